// The UI root's stand-in: closing the window with unsaved work goes through the prompt, the
// project commands reach the project, and paths handed in from outside are opened when the
// program is free to.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <thread>
#include <fstream>
#include <string>

#include "model/busy_work.h"
#include "ui/shell/command_ids.h"
#include "platform/file_dialog_hooks.h"
#include "ui/shell/icons.h"
#include "platform/main_window.h"
#include "platform/shell_hooks.h"
#include "export/export_state.h"
#include "model/app_state.h"
#include "model/auto_save.h"
#include "session/project_commands.h"
#include "session/project_open.h"
#include "model/project.h"
#include "support/imgui_harness.h"
#include "support/test_env.h"
#include "ui/panels/busy_overlay.h"
#include "ui/panels/file_commands.h"
#include "ui/panels/recovery_banner.h"
#include "ui/panels/ui_root.h"
#include "ui/panels/unsaved_prompt.h"

namespace {

namespace fs = std::filesystem;

int windowCloses = 0;
std::string scriptedSavePath, scriptedOpenPath;

std::string ScriptedSave(const char*, const char*) { return scriptedSavePath; }
std::string ScriptedOpen(const char*, const char*) { return scriptedOpenPath; }

void WriteProject(const fs::path& path)
{
    std::ofstream(path) << "{\"format\":\"Zelkora\",\"version\":10,\"minReaderVersion\":1,\"events\":[],\"results\":[]}";
}

class UiRoot : public ::testing::Test {
protected:
    void SetUp() override
    {
        AppState& s = appState;
        s.dirty = false;
        s.projectPath.clear();
        s.unsavedPrompt = 0;
        s.quitAfterPrompt = false;
        s.pendingOpenPath.clear();
        s.externalOpenPath.clear();
        s.closeRequested = false;
        s.statusMessage.clear();
        s.statusMessageTime = 0;
        s.recentProjects.clear();
        s.busyWork.busy.store(false);
        activeProject.events.clear();
        exportState.exporting.store(false);
        exportState.closeAfterExport = false;
        pendingCommand.store(0);
        windowCloses = 0;
        scriptedSavePath.clear();
        scriptedOpenPath.clear();
        shellHooks = ShellHooks{};
        shellHooks.closeMainWindow = [] { windowCloses++; };
        fileDialogHooks = FileDialogHooks{};
        fileDialogHooks.saveFile = ScriptedSave;
        fileDialogHooks.openFile = ScriptedOpen;
        dir = zktest::MakeScratchDir("uiroot");
    }
    void TearDown() override
    {
        shellHooks = ShellHooks{};
        fileDialogHooks = FileDialogHooks{};
        exportState.exporting.store(false);
        appState.busyWork.busy.store(false);
    }
    // Unsaved work in an untitled project.
    void MakeUnsavedWork()
    {
        activeProject.events.push_back(Event{});
        appState.dirty = true;
    }
    void Frames(int n)
    {
        for (int i = 0; i < n; i++) gui.Frame(DrawUI);
    }

    zktest::ImGuiHarness gui;
    fs::path dir;
};

TEST_F(UiRoot, ClosingWithUnsavedWorkAsksAndCancelKeepsEverything)
{
    MakeUnsavedWork();
    appState.closeRequested = true;
    Frames(2);
    EXPECT_EQ(appState.unsavedPrompt, 1);
    EXPECT_TRUE(appState.quitAfterPrompt);
    EXPECT_EQ(windowCloses, 0);
    EXPECT_NE(gui.DrawnText().find("Unsaved"), std::string::npos) << gui.DrawnText();
    EXPECT_EQ(UnsavedPromptQuestion(appState), "Save changes to \"Untitled\" before closing?");

    ASSERT_TRUE(gui.ClickItem(ICON_CLOSE "##cnfx", DrawUI));
    EXPECT_EQ(appState.unsavedPrompt, 0);
    EXPECT_FALSE(appState.quitAfterPrompt);
    EXPECT_FALSE(appState.closeRequested);
    EXPECT_EQ(windowCloses, 0);
    EXPECT_TRUE(appState.dirty);
    EXPECT_EQ(activeProject.events.size(), 1u);
    Frames(1);
    EXPECT_EQ(gui.FindItem("Discard"), nullptr) << "the prompt is gone";
}

TEST_F(UiRoot, DiscardShutsTheProjectDownAndClosesTheWindow)
{
    // A lock this window holds is released by the project's shutdown.
    const fs::path project = dir / "Reel.zkproj";
    WriteProject(project);
    appState.projectPath = project.string();
    appState.lockPath = project.string() + ".lock";
    std::ofstream(appState.lockPath) << "pid=1\n";
    MakeUnsavedWork();
    appState.closeRequested = true;
    Frames(2);
    EXPECT_EQ(UnsavedPromptQuestion(appState), "Save changes to \"Reel\" before closing?");
    ASSERT_TRUE(gui.ClickItem("Discard##cnf", DrawUI));
    EXPECT_EQ(windowCloses, 1);
    EXPECT_FALSE(fs::exists(project.string() + ".lock"));
    EXPECT_EQ(appState.unsavedPrompt, 0);
}

TEST_F(UiRoot, SaveAnswerSavesThenCloses_ACancelledDialogKeepsThePrompt)
{
    MakeUnsavedWork();
    appState.closeRequested = true;
    Frames(2);
    ASSERT_TRUE(gui.ClickItem("Save##cnf", DrawUI));  // the dialog is cancelled
    EXPECT_EQ(appState.unsavedPrompt, 1);
    EXPECT_EQ(windowCloses, 0);
    EXPECT_TRUE(appState.dirty);

    scriptedSavePath = (dir / "Night Walk.zkproj").string();
    Frames(1);
    ASSERT_TRUE(gui.ClickItem("Save##cnf", DrawUI));
    EXPECT_EQ(windowCloses, 1);
    EXPECT_FALSE(appState.dirty);
    ASSERT_FALSE(appState.projectPath.empty());
    EXPECT_TRUE(fs::exists(appState.projectPath)) << appState.projectPath;
}

// New or Open asked under unsaved work, then an export started while the prompt was up: the
// answer must not replace the project the export still reads.
TEST_F(UiRoot, AHeldBackNewOrOpenWaitsForAnExportStartedUnderThePrompt)
{
    const fs::path other = dir / "Other.zkproj";
    WriteProject(other);
    for (const char* answer : {"Discard##cnf", "Save##cnf"}) {
        for (const bool open : {false, true}) {
            SCOPED_TRACE(std::string(answer) + (open ? " open" : " new"));
            appState.projectPath.clear();
            activeProject.events.clear();
            MakeUnsavedWork();
            ASSERT_TRUE(open ? OpenProjectCommand(other.string()) : NewProjectCommand());
            ASSERT_EQ(appState.unsavedPrompt, 1);
            scriptedSavePath = (dir / "Saved.zkproj").string();
            Frames(1);
            exportState.exporting.store(true);
            ASSERT_TRUE(gui.ClickItem(answer, DrawUI));
            EXPECT_EQ(activeProject.events.size(), 1u);
            EXPECT_EQ(appState.unsavedPrompt, 1);
            EXPECT_EQ(appState.statusMessage, "Wait for the current export or build to finish");

            exportState.exporting.store(false);
            Frames(1);
            ASSERT_TRUE(gui.ClickItem(answer, DrawUI));
            if (open) FinishProjectOpenNow();  // the file is read on a worker
            EXPECT_EQ(appState.unsavedPrompt, 0);
            EXPECT_TRUE(activeProject.events.empty());
            EXPECT_EQ(appState.projectPath, open ? other.string() : std::string());
        }
    }
}

TEST_F(UiRoot, CloseDecisions)
{
    struct Case {
        bool exporting;
        bool unsaved;
        int closes;
        int prompt;
        bool stillRequested;
        const char* status;
    };
    const Case cases[] = {
        {false, false, 1, 0, false, ""},                  // nothing to lose: closes at once
        {false, true, 0, 1, false, ""},                   // asks first
        {true, false, 0, 0, false, kFinishingExportText},  // the export finishes first
        {true, true, 0, 0, false, kFinishingExportText},
    };
    for (const Case& c : cases) {
        SetUp();
        if (c.unsaved) MakeUnsavedWork();
        exportState.exporting.store(c.exporting);
        appState.closeRequested = true;
        TakeCloseRequest();
        EXPECT_EQ(windowCloses, c.closes) << c.exporting << c.unsaved;
        EXPECT_EQ(exportState.closeAfterExport, c.exporting) << c.exporting << c.unsaved;
        EXPECT_EQ(appState.unsavedPrompt, c.prompt) << c.exporting << c.unsaved;
        EXPECT_EQ(appState.closeRequested, c.stillRequested) << c.exporting << c.unsaved;
        EXPECT_EQ(appState.statusMessage, c.status) << c.exporting << c.unsaved;
    }
}

TEST_F(UiRoot, ExternalPathOpensOnceTheProgramIsFree)
{
    const fs::path project = dir / "Handed.zkproj";
    WriteProject(project);
    appState.externalOpenPath = project.string();
    appState.busyWork.busy.store(true);
    OpenExternalPath();
    EXPECT_EQ(appState.externalOpenPath, project.string()) << "kept while busy work runs";
    appState.busyWork.busy.store(false);
    exportState.exporting.store(true);
    OpenExternalPath();
    EXPECT_EQ(appState.externalOpenPath, project.string()) << "kept while an export runs";
    exportState.exporting.store(false);

    Frames(1);  // the UI root takes it on its frame
    FinishProjectOpenNow();  // the file is read on a worker
    EXPECT_TRUE(appState.externalOpenPath.empty());
    EXPECT_EQ(appState.projectPath, project.string());
    EXPECT_EQ(appState.statusMessage, "Project opened");

    // With unsaved work it waits for the prompt's answer.
    const fs::path other = dir / "Other.zkproj";
    WriteProject(other);
    MakeUnsavedWork();
    appState.externalOpenPath = other.string();
    Frames(2);
    EXPECT_EQ(appState.unsavedPrompt, 1);
    EXPECT_EQ(appState.pendingOpenPath, other.string());
    EXPECT_NE(UnsavedPromptQuestion(appState).find("before opening another project?"), std::string::npos);
    ASSERT_TRUE(gui.ClickItem("Discard##cnf", DrawUI));
    FinishProjectOpenNow();  // the file is read on a worker
    EXPECT_EQ(appState.projectPath, other.string());
    EXPECT_EQ(windowCloses, 0);
}

TEST_F(UiRoot, ProjectCommands)
{
    const fs::path a = dir / "A" / "A.zkproj";
    const fs::path b = dir / "B.zkproj";
    fs::create_directories(a.parent_path());
    WriteProject(a);
    WriteProject(b);

    // Open asks for the file; a cancelled dialog changes nothing.
    RunFileCommand(CommandValue(CommandId::Open));
    EXPECT_TRUE(appState.projectPath.empty());
    scriptedOpenPath = a.string();
    pendingCommand.store(CommandValue(CommandId::Open));
    Frames(1);
    FinishProjectOpenNow();  // the file is read on a worker
    EXPECT_EQ(appState.projectPath, a.string());

    // Save writes the project's own file without asking (a project without events is not saved).
    activeProject.events.push_back(Event{});
    appState.dirty = true;
    const auto before = fs::last_write_time(a);
    scriptedSavePath = (dir / "must-not-be-used.zkproj").string();
    RunFileCommand(CommandValue(CommandId::Save));
    EXPECT_FALSE(appState.dirty);
    EXPECT_EQ(appState.projectPath, a.string());
    EXPECT_GE(fs::last_write_time(a), before);
    EXPECT_FALSE(fs::exists(dir / "must-not-be-used"));

    // Save As asks for a new place.
    scriptedSavePath = (dir / "Copy.zkproj").string();
    RunFileCommand(CommandValue(CommandId::SaveAs));
    EXPECT_NE(appState.projectPath, a.string());
    EXPECT_TRUE(fs::exists(appState.projectPath)) << appState.projectPath;

    // Recent projects by position; a position past the list does nothing.
    appState.recentProjects = {b.string(), a.string()};
    RunFileCommand(CommandValue(CommandId::OpenRecent) + 5);
    EXPECT_NE(appState.projectPath, b.string());
    RunFileCommand(CommandValue(CommandId::OpenRecent) + 0);
    FinishProjectOpenNow();  // the file is read on a worker
    EXPECT_EQ(appState.projectPath, b.string());

    // New starts an untitled project; Exit asks for the close like the close button.
    RunFileCommand(CommandValue(CommandId::New));
    EXPECT_TRUE(appState.projectPath.empty());
    EXPECT_EQ(appState.statusMessage, "New project");
    RunFileCommand(CommandValue(CommandId::Exit));
    EXPECT_TRUE(appState.closeRequested);
}

}  // namespace

namespace {

TEST_F(UiRoot, FailedSaveKeepsThePromptAndEscapeCancels)
{
    // The project's folder is a file: the save cannot succeed.
    const fs::path blocker = dir / "blocker";
    std::ofstream(blocker) << "x";
    MakeUnsavedWork();
    appState.projectPath = (blocker / "Reel.zkproj").string();
    appState.closeRequested = true;
    Frames(2);
    ASSERT_EQ(appState.unsavedPrompt, 1);
    ASSERT_TRUE(gui.ClickItem("Save##cnf", DrawUI));
    EXPECT_EQ(appState.unsavedPrompt, 1);
    EXPECT_EQ(windowCloses, 0);
    EXPECT_TRUE(appState.dirty);
    EXPECT_EQ(appState.statusMessage, kSaveFailedText);
    EXPECT_GT(appState.statusMessageTime, 7.5f);

    gui.PressKey(ImGuiKey_Escape, DrawUI);
    EXPECT_EQ(appState.unsavedPrompt, 0);
    EXPECT_FALSE(appState.quitAfterPrompt);
    EXPECT_EQ(windowCloses, 0);
}

TEST_F(UiRoot, AutoSaveCountsOnlyDirtyIdleTime)
{
    appState.autoSaveEnabled = true;
    appState.autoSaveInterval = 300;
    appState.autoSaveTimer = 0;
    // Dirty without events or a path: nothing to keep, nothing counted.
    appState.dirty = true;
    TickAutoSave(400);
    EXPECT_EQ(appState.autoSaveTimer, 0);

    MakeUnsavedWork();
    TickAutoSave(200);
    appState.busyWork.busy.store(true);
    TickAutoSave(300);  // a long busy job pauses the count without resetting it
    EXPECT_DOUBLE_EQ(appState.autoSaveTimer, 200);
    appState.busyWork.busy.store(false);
    TickAutoSave(99);
    EXPECT_TRUE(appState.statusMessage.empty());
    TickAutoSave(1);
    EXPECT_EQ(appState.statusMessage, kAutoSavedText);
    EXPECT_FLOAT_EQ(appState.statusMessageTime, 2.0f);
    EXPECT_EQ(appState.autoSaveTimer, 0);
    EXPECT_TRUE(appState.dirty) << "a backup is not a save";

    // A backup that cannot be written: the failure text, and the next try a full interval later.
    const fs::path blocker = dir / "blocker";
    std::ofstream(blocker) << "x";
    appState.projectPath = (blocker / "Reel.zkproj").string();
    TickAutoSave(300);
    EXPECT_EQ(appState.statusMessage, kAutoSaveFailedText);
    EXPECT_FLOAT_EQ(appState.statusMessageTime, 8.0f);
    EXPECT_EQ(appState.autoSaveTimer, 0);
    appState.projectPath.clear();
}

// A project's newer backup is offered on opening; the session's auto-saves then rotate the
// backups. The offer (and a Restore held back by the prompt) keeps naming the offered work, and
// the rotation never deletes it.
TEST_F(UiRoot, AnOfferedBackupIsFollowedThroughAutoSaves)
{
    std::string film;
    const auto putEvents = [](int count) {
        activeProject.events.assign(size_t(count), Event{});
        for (int i = 0; i < count; i++) activeProject.events[size_t(i)].time = 1.0f + float(i);
    };
    const auto offerBackup = [&](int number) {
        NewProject();
        putEvents(3);  // the crashed run's newer work
        ASSERT_TRUE(SaveProject((dir / ("work" + std::to_string(number) + ".zkproj")).string()));
        const std::string work = appState.projectPath;
        NewProject();
        putEvents(1);
        ASSERT_TRUE(SaveProject((dir / ("Film" + std::to_string(number) + ".zkproj")).string()));
        film = appState.projectPath;
        fs::create_directories(fs::path(BackupPath(film, number)).parent_path());
        fs::copy_file(work, BackupPath(film, number), fs::copy_options::overwrite_existing);
        putEvents(2);  // unsaved edits of this session
        appState.dirty = true;
        appState.recoveryOfferPath = BackupPath(film, number);
        appState.recoveryOfferProject = film;
    };
    appState.autoSaveEnabled = true;
    appState.autoSaveInterval = 300;

    offerBackup(1);
    RestoreRecoveryOffer();
    ASSERT_EQ(appState.unsavedPrompt, kUnsavedPromptRestore) << "Restore asks about the unsaved edits";
    appState.autoSaveTimer = 0;
    TickAutoSave(300);  // the session's auto-save becomes backup 1
    ASSERT_EQ(appState.statusMessage, kAutoSavedText);
    EXPECT_EQ(appState.recoveryOfferPath, BackupPath(film, 2));
    AnswerUnsavedPromptDiscard();
    EXPECT_EQ(activeProject.events.size(), 3u) << "the offered work opens, not the session's own backup";
    EXPECT_TRUE(appState.recoveryOfferPath.empty());

    // The offered work sits in the last backup: the rotation would delete it, so it is kept aside.
    offerBackup(kProjectBackupCount);
    RestoreRecoveryOffer();
    appState.autoSaveTimer = 0;
    TickAutoSave(300);
    ASSERT_EQ(appState.statusMessage, kAutoSavedText);
    ASSERT_FALSE(appState.recoveryOfferPath.empty()) << "the offer stays";
    EXPECT_TRUE(fs::exists(appState.recoveryOfferPath));
    EXPECT_EQ(appState.unsavedPrompt, kUnsavedPromptRestore);
    AnswerUnsavedPromptDiscard();
    EXPECT_EQ(activeProject.events.size(), 3u) << "the offered work survives a full rotation";
    NewProject();
    appState.dirty = false;
}

}  // namespace

namespace {

TEST(BusyOverlay, FadesInFromAFifthOfASecond)
{
    const std::pair<double, float> cases[] = {{0.0, 0.0f}, {0.1, 0.0f}, {0.35, 0.5f}, {0.5, 1.0f}, {3.0, 1.0f}};
    for (const auto& [e, a] : cases) EXPECT_NEAR(BusyOverlayAlpha(e), a, 1e-5) << e;
}

TEST_F(UiRoot, BusyOverlayHidesTheWindowAndHoldsCommandsUntilTheWorkHasEnded)
{
    std::atomic<bool> release{false};
    std::atomic<bool> started{false};
    BusyWorkState& bw = appState.busyWork;
    Frames(1);
    StartBusyWork("Updating audio", [&] {
        started = true;
        while (!release.load() && !appState.busyWork.cancelRequested.load())
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }, true, -1.0f);
    ASSERT_TRUE(bw.busy.load());
    Frames(1);  // the frame whose picture becomes the backdrop: the window as it was
    EXPECT_FALSE(bw.workerStarted);
    EXPECT_NE(gui.DrawnText().find("Events"), std::string::npos);
    bw.backdropRequested = false;  // what the frame loop does once it has the picture

    // Esc on a job that cannot be cancelled leaves it alone.
    bw.cancellable = false;
    gui.PressKey(ImGuiKey_Escape, DrawUI);
    EXPECT_FALSE(bw.cancelRequested.load());
    bw.cancellable = true;
    EXPECT_TRUE(bw.workerStarted) << "the worker starts the frame after the capture";

    // A menu command posted under the overlay stays in its slot.
    pendingCommand.store(CommandValue(CommandId::Exit));
    bw.startTime = ImGui::GetTime() - 0.3;
    Frames(1);
    EXPECT_EQ(gui.DrawnText().find("Events"), std::string::npos) << "nothing of the window under the overlay";
    EXPECT_EQ(gui.FindItem("Cancel"), nullptr) << "no Cancel before the overlay is half in";
    EXPECT_EQ(pendingCommand.load(), CommandValue(CommandId::Exit));
    EXPECT_FALSE(appState.closeRequested);

    bw.startTime = ImGui::GetTime() - 0.6;
    Frames(1);
    EXPECT_NE(gui.DrawnText().find("Updating audio"), std::string::npos) << gui.DrawnText();
    ASSERT_TRUE(gui.ClickItem("Cancel", DrawUI));
    EXPECT_TRUE(bw.cancelRequested.load());

    // The job ends; the overlay lingers 0.8 s, then the window and the held command come back.
    for (int i = 0; i < 200 && !bw.finished.load(); i++) std::this_thread::sleep_for(std::chrono::milliseconds(2));
    ASSERT_TRUE(bw.finished.load());
    Frames(1);
    EXPECT_TRUE(bw.busy.load()) << "lingers";
    bw.finishTime = ImGui::GetTime() - 1.0;
    Frames(2);
    EXPECT_FALSE(bw.busy.load());
    EXPECT_EQ(pendingCommand.load(), 0);
    EXPECT_EQ(windowCloses, 1) << "the Exit posted under the overlay ran after it";
    EXPECT_TRUE(started.load());
    JoinBusyWorker(bw);
}

// An Escape already held when a job becomes cancellable cancels it on the key's repeat.
TEST_F(UiRoot, AHeldEscapeCancelsOnItsRepeat)
{
    std::atomic<bool> release{false};
    BusyWorkState& bw = appState.busyWork;
    Frames(1);
    StartBusyWork("Updating audio", [&] {
        while (!release.load()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }, true, -1.0f);
    Frames(1);
    bw.backdropRequested = false;  // what the frame loop does once it has the picture
    bw.cancellable = false;
    gui.Key(ImGuiKey_Escape, true);
    Frames(1);
    EXPECT_FALSE(bw.cancelRequested.load());
    bw.cancellable = true;
    Frames(30);  // half a second of frames: past the key repeat delay
    gui.Key(ImGuiKey_Escape, false);
    Frames(1);
    EXPECT_TRUE(bw.cancelRequested.load());
    release = true;
    for (int i = 0; i < 500 && !bw.finished.load(); i++) std::this_thread::sleep_for(std::chrono::milliseconds(2));
    ASSERT_TRUE(bw.finished.load());
    Frames(1);
    bw.finishTime = ImGui::GetTime() - 1.0;
    Frames(2);
    EXPECT_FALSE(bw.busy.load());
    JoinBusyWorker(bw);
}

}  // namespace
