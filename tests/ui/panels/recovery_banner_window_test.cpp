// The crash-recovery banner in the real program: a project offer restored over unsaved edits.
// The banner's Restore asks the title bar's question; Save keeps the edits in the project file
// and the newer backup then opens in their place. Dismiss takes the banner away, and with it the
// backup of an untitled session only.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "base/paths.h"
#include "model/app_state.h"
#include "model/project.h"
#include "session/project_commands.h"
#include "model/project_loader.h"
#include "support/gl_capture.h"
#include "support/program_driver.h"
#include "support/test_env.h"
#include "support/window_steps.h"
#include "ui/panels/unsaved_prompt.h"

namespace {

namespace fs = std::filesystem;

constexpr double kWait = 30;

// Clicks a word the banner draws (it holds no items, only text and frames).
bool ClickBannerWord(zktest::ProgramDriver& program, const std::string& word)
{
    for (int attempt = 0; attempt < 60; attempt++) {
        for (const zktest::DrawnText& run : program.DrawnTexts())
            if (run.text == word) return program.ClickAt(run.rect.GetCenter().x, run.rect.GetCenter().y);
        if (!program.Frames(1)) return false;
    }
    return false;
}

void PutEvents(int count)
{
    activeProject.events.assign(size_t(count), Event{});
    for (int i = 0; i < count; i++) activeProject.events[size_t(i)].time = 1.0f + float(i);
}

TEST(RecoveryBannerWindow, RestoreOverUnsavedEditsAsksSavesThenRestores)
{
    if (!zktest::DisplayAvailable()) GTEST_SKIP() << "no display";
    fs::create_directories(AppDataFolder());
    std::ofstream(fs::path(AppDataFolder()) / "com.zelkora.prefs") << "updateCheckEnabled=0\nshowLauncherOnStartup=0\n";
    const fs::path scratch = zktest::MakeScratchDir("recovery_banner_window");

    zktest::ProgramDriver program;
    ASSERT_TRUE(program.Start());
    std::string film, backup;
    // The newer work a crashed run left (three events), the project file (one event), and the
    // session open on it with an unsaved second event.
    ASSERT_TRUE(program.OnProgram([&] {
        NewProject();
        PutEvents(3);
        SaveProject((scratch / "Film backup.zkproj").string());
        backup = appState.projectPath;
        NewProject();
        PutEvents(1);
        SaveProject((scratch / "Film.zkproj").string());
        film = appState.projectPath;
        PutEvents(2);
        appState.dirty = true;
        appState.recoveryOfferPath = backup;
        appState.recoveryOfferProject = film;
    }));

    ASSERT_TRUE(ClickBannerWord(program, "Restore")) << "the banner's Restore";
    ASSERT_TRUE(program.WaitUntil([] { return appState.unsavedPrompt == kUnsavedPromptRestore; }, 60, kWait))
        << "Restore asks about the unsaved edits first";
    size_t events = 0;
    ASSERT_TRUE(program.OnProgram([&] { events = activeProject.events.size(); }));
    EXPECT_EQ(events, 2u) << "nothing replaced before the answer";

    ASSERT_TRUE(program.Click("Save##cnf"));
    ASSERT_TRUE(program.WaitUntil(
        [&] { return appState.unsavedPrompt == 0 && appState.projectPath == film && activeProject.events.size() == 3; }, 60,
        kWait))
        << "the backup's three events open in the project";
    bool offerGone = false, dirty = false;
    size_t saved = 0;
    ASSERT_TRUE(program.OnProgram([&] {
        offerGone = appState.recoveryOfferPath.empty();
        dirty = appState.dirty;
        Project onDisk;
        ProjectLoadResult result;
        LoadProjectFile(result, film, onDisk);
        saved = onDisk.events.size();
        NewProject();  // leave nothing to ask about at quit
    }));
    EXPECT_TRUE(offerGone);
    EXPECT_TRUE(dirty) << "recovered work is unsaved until the user saves it";
    EXPECT_EQ(saved, 2u) << "the answer Save kept the session's edits in the project file";
    EXPECT_TRUE(fs::exists(backup)) << "a project's backup stays";

    // Dismiss: the banner goes; an untitled session's backup goes with it, a project's stays.
    const struct {
        const char* name;
        bool untitled;
    } offers[] = {{"a project's backup", false}, {"an untitled session's backup", true}};
    for (const auto& offer : offers) {
        SCOPED_TRACE(offer.name);
        const fs::path file = scratch / (std::string(offer.untitled ? "Untitled" : "Film") + " offer.zkproj");
        std::ofstream(file) << "{}";
        ASSERT_TRUE(program.OnProgram([&] {
            appState.recoveryOfferPath = file.string();
            appState.recoveryOfferProject = offer.untitled ? std::string() : film;
        }));
        ASSERT_TRUE(ClickBannerWord(program, "Dismiss"));
        ASSERT_TRUE(program.Frames(2));
        ASSERT_TRUE(program.OnProgram([] {
            EXPECT_TRUE(appState.recoveryOfferPath.empty());
            EXPECT_TRUE(appState.recoveryOfferProject.empty());
        }));
        EXPECT_EQ(fs::exists(file), !offer.untitled);
        EXPECT_FALSE(zktest::ShowsText(program, "Dismiss")) << "the banner is gone";
    }
    EXPECT_EQ(program.Quit(), 0);
}

}  // namespace
