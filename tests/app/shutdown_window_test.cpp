// The end of a run of the real program: after a lost graphics device, unsaved work is backed up,
// the run ends, and the project's lock stays for the recovery on the next start; a session that
// ends (a termination signal) saves unsaved work before it asks about it. (This file runs after
// the other window tests of the folder: the runs leave a recent project and a recovery file.)
#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "app/frame_loop.h"
#include "platform/main_window.h"
#include "base/paths.h"
#include "model/app_state.h"
#include "model/auto_save.h"
#include "model/project.h"
#include "session/project_commands.h"
#include "model/project_lock.h"
#include "platform/message_box.h"
#include "support/gl_capture.h"
#include "support/program_driver.h"
#include "support/test_env.h"

namespace {

namespace fs = std::filesystem;

TEST(ShutdownWindow, AfterADeviceLossUnsavedWorkIsBackedUpAndKeepsItsLock)
{
    if (!zktest::DisplayAvailable()) GTEST_SKIP() << "no display";
    fs::create_directories(AppDataFolder());
    std::ofstream(fs::path(AppDataFolder()) / "com.zelkora.prefs") << "updateCheckEnabled=0\nshowLauncherOnStartup=1\n";  // as a first start has it, whatever ran before
    const fs::path scratch = zktest::MakeScratchDir("device_loss_window");
    std::string project;

    zktest::ProgramDriver program;
    ASSERT_TRUE(program.Start());
    ASSERT_TRUE(program.OnProgram([&] {
        NewProject();
        activeProject.events.assign(1, Event{});
        SaveProject((scratch / "Reel 1.zkproj").string());
        project = appState.projectPath;
        // An edit after the save, then the driver reports a reset.
        Event second;
        second.time = 4.0f;
        activeProject.events.push_back(second);
        appState.dirty = true;
        messageBoxesAllowed = false;
        OnDeviceLost(0x8254);
    }));
    EXPECT_EQ(program.Quit(), 0);
    messageBoxesAllowed = true;
    deviceLost = false;  // the next window of this process starts with a working device

    ASSERT_FALSE(project.empty());
    EXPECT_TRUE(fs::exists(LockPath(project))) << "the lock stays for the recovery offer";
    EXPECT_TRUE(fs::exists(BackupPath(project, 1))) << "the unsaved work was backed up";
}

TEST(ShutdownWindow, ASessionEndSavesUnsavedWorkBeforeItAsks)
{
    if (!zktest::DisplayAvailable()) GTEST_SKIP() << "no display";
    fs::create_directories(AppDataFolder());
    std::ofstream(fs::path(AppDataFolder()) / "com.zelkora.prefs") << "updateCheckEnabled=0\nshowLauncherOnStartup=1\n";  // as a first start has it, whatever ran before
    std::error_code ec;
    fs::remove(RecoveryPath(), ec);

    zktest::ProgramDriver program;
    ASSERT_TRUE(program.Start());
    ASSERT_TRUE(program.OnProgram([] {
        NewProject();
        activeProject.events.assign(2, Event{});
        appState.dirty = true;
    }));
    kill(getpid(), SIGTERM);  // what the session manager sends before it ends the session
    EXPECT_TRUE(program.WaitUntil([] { return fs::exists(RecoveryPath()) && appState.unsavedPrompt != 0; }, 200, 30))
        << "the untitled work is in the recovery file and the question is asked";
    EXPECT_TRUE(fs::exists(LockPath(RecoveryPath())));
    EXPECT_TRUE(program.Running()) << "unsaved work is never dropped without the question";

    ASSERT_TRUE(program.OnProgram([] { quitRequested = true; }));
    EXPECT_EQ(program.Quit(), 0);
    EXPECT_TRUE(fs::exists(RecoveryPath())) << "kept for the next start";
}

}  // namespace
