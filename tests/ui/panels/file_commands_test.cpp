// The dispatcher's file and session commands with scripted dialogs: saving, closing during an
// export or with unsaved work, importing markers and returned sessions.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "ui/shell/command_ids.h"
#include "platform/file_dialog_hooks.h"
#include "platform/shell_hooks.h"
#include "export/export_state.h"
#include "model/app_state.h"
#include "model/project.h"
#include "support/imgui_harness.h"
#include "support/test_env.h"
#include "ui/panels/command_dispatch.h"
#include "ui/panels/command_fixture.h"
#include "ui/panels/export_watch.h"
#include "ui/panels/file_commands.h"
#include "ui/panels/ui_root.h"
#include "session/project_open.h"
#include "session/pending_work.h"

namespace {

namespace fs = std::filesystem;
using C = CommandId;

// Runs commands through Dispatch while Scripted takes the place of the file dialogs: it records
// the title and answers with scriptedPath, where an empty path plays a cancelled dialog.
// Dispatching C::None gives the dispatcher a turn without a command, which is how a raised
// closeRequested or a waiting externalOpenPath gets acted on. The results are read from appState,
// exportState and the counters here, all of them global, so SetUp has to reset them before each
// test.
std::vector<std::string> dialogTitles;
std::string scriptedPath;
int windowCloses = 0;

// Serves as both the save and the open dialog, so only the recorded title tells which one was
// asked for.
std::string Scripted(const char* title, const char*)
{
    dialogTitles.push_back(title);
    return scriptedPath;
}

using zktest::Dispatch;

// The running export ends the way the export watch ends it: done, then past its linger time.
void EndExport()
{
    // Two calls are needed: the first sees the export done at 100.0 and starts the hold, the
    // second comes 0.1 s after the linger time has passed and completes it.
    exportState.exportDone.store(true);
    WatchExport(100.0);
    WatchExport(100.0 + ExportLingerSeconds + 0.1);
}

// Starts each test with an untitled, unchanged project without events, no export or busy work, and
// a closeMainWindow hook that counts calls instead of closing anything.
class FileCommands : public ::testing::Test {
protected:
    // One test also calls this halfway through to start over, so whatever a test depends on must
    // be reset here and not left to the construction of a new fixture.
    void SetUp() override
    {
        AppState& s = appState;
        s.dirty = false;
        s.projectPath.clear();
        s.unsavedPrompt = 0;
        s.quitAfterPrompt = false;
        s.pendingOpenPath.clear();
        s.closeRequested = false;
        s.statusMessage.clear();
        s.statusMessageTime = 0;
        s.activeTab = SideTab_Events;
        s.traceSourceFilter = 0;
        s.importedMarkers = ImportedMarkers();
        s.pendingReconformPath.clear();
        s.busyWork.busy.store(false);
        activeProject.events.clear();
        exportState.exporting.store(false);
        exportState.exportDone.store(false);
        exportState.exportFinishTime = 0.0;
        exportState.closeAfterExport = false;
        dialogTitles.clear();
        scriptedPath.clear();
        windowCloses = 0;
        shellHooks = ShellHooks{};
        shellHooks.closeMainWindow = [] { windowCloses++; };
        fileDialogHooks = FileDialogHooks{};
        fileDialogHooks.saveFile = Scripted;
        fileDialogHooks.openFile = Scripted;
        dir = zktest::MakeScratchDir("filecommands");
        gui.Frame([] {});
    }
    void TearDown() override
    {
        // The hooks are global, so the scripted dialogs and the counting close would otherwise
        // stay in place for tests that run later in the same process.
        shellHooks = ShellHooks{};
        fileDialogHooks = FileDialogHooks{};
        exportState.exporting.store(false);
        exportState.closeAfterExport = false;
    }
    zktest::ImGuiHarness gui;
    fs::path dir;
};

TEST_F(FileCommands, SaveAsksForAPlaceOnlyWithEventsSaveAsAlways)
{
    Dispatch(C::Save);
    EXPECT_TRUE(dialogTitles.empty()) << "an untitled project without events is not saved";

    // One event is enough to make Save ask. scriptedPath is still empty, so the dialog is shown
    // but cancelled, and the project stays untitled.
    activeProject.events.push_back(Event{});
    Dispatch(C::Save);
    EXPECT_EQ(dialogTitles, std::vector<std::string>{"Save Zelkora Project"});
    EXPECT_TRUE(appState.projectPath.empty()) << "cancelled";

    // Without events Save would ask nothing, so the second title can only come from Save As.
    activeProject.events.clear();
    scriptedPath = (dir / "Empty Reel").string();
    Dispatch(C::SaveAs);
    ASSERT_EQ(dialogTitles.size(), 2u);
    EXPECT_EQ(dialogTitles[1], "Save Zelkora Project As");
    // The scripted answer has no extension: "Empty Reel" is saved as "Empty Reel.zkproj".
    EXPECT_EQ(fs::path(appState.projectPath).filename(), "Empty Reel.zkproj");
    EXPECT_TRUE(fs::exists(appState.projectPath)) << appState.projectPath;
}

// The close request is used up at once and remembered in closeAfterExport. When the export ends,
// the watch raises closeRequested again, and the next dispatch closes the window.
TEST_F(FileCommands, CloseDuringAnExportWaitsForItWithAMessage)
{
    exportState.exporting.store(true);
    appState.closeRequested = true;
    Dispatch(C::None);
    EXPECT_FALSE(appState.closeRequested);
    EXPECT_TRUE(exportState.closeAfterExport);
    EXPECT_EQ(appState.statusMessage, kFinishingExportText);
    EXPECT_FLOAT_EQ(appState.statusMessageTime, 6.0f);
    EXPECT_EQ(windowCloses, 0);

    // Cleared so that the next check cannot pass on the text left by the first close.
    appState.statusMessage.clear();
    appState.closeRequested = true;
    Dispatch(C::None);
    EXPECT_EQ(appState.statusMessage, kFinishingExportText) << "a second close says it again";
    // A further turn with no new request shows that the remembered close does not act while the
    // export runs.
    Dispatch(C::None);
    EXPECT_EQ(windowCloses, 0);

    EndExport();
    EXPECT_FALSE(exportState.exporting.load());
    Dispatch(C::None);
    EXPECT_EQ(windowCloses, 1) << "ends once the export has ended";
    EXPECT_FALSE(exportState.closeAfterExport);
}

// A close resumed after the export goes through the same unsaved check as a direct one, so it ends
// in the prompt and not in a closed window.
TEST_F(FileCommands, UnsavedWorkIsAskedAboutAfterTheExportToo)
{
    activeProject.events.push_back(Event{});
    appState.dirty = true;
    exportState.exporting.store(true);
    appState.closeRequested = true;
    Dispatch(C::None);
    EndExport();
    Dispatch(C::None);
    EXPECT_EQ(windowCloses, 0);
    EXPECT_EQ(appState.unsavedPrompt, 1);
    EXPECT_TRUE(appState.quitAfterPrompt);
}

// Both ways raise the same prompt; quitAfterPrompt tells them apart. It is true when the window
// was asked to close and must be false again for the Close command, or answering the prompt would
// end the program.
TEST_F(FileCommands, DirtyCloseAndCloseCommandAskWithTheirOwnHeldBackAction)
{
    // The event matters: with the dirty flag alone, an untitled project closes without a question,
    // as the last part shows.
    activeProject.events.push_back(Event{});
    appState.dirty = true;
    appState.closeRequested = true;
    Dispatch(C::None);
    EXPECT_EQ(appState.unsavedPrompt, 1);
    EXPECT_TRUE(appState.quitAfterPrompt);
    EXPECT_EQ(windowCloses, 0);

    // Escape cancels; Close (Ctrl+W) then asks about a new project, not the end of the program.
    Dispatch(C::Cancel);
    EXPECT_EQ(appState.unsavedPrompt, 0);
    Dispatch(C::Close);
    EXPECT_EQ(appState.unsavedPrompt, 1);
    EXPECT_FALSE(appState.quitAfterPrompt);
    EXPECT_NE(UnsavedPromptQuestion(appState).find("before starting a new project"), std::string::npos);

    // A dirty project without events or file closes at once.
    SetUp();
    // SetUp has just removed the events, the prompt and the earlier close count, so the dirty flag
    // is all that could hold this close back.
    appState.dirty = true;
    appState.closeRequested = true;
    Dispatch(C::None);
    EXPECT_EQ(windowCloses, 1);
}

TEST_F(FileCommands, ImportMarkersWithoutMarkersShowsTheTraceTab)
{
    const fs::path text = dir / "empty.txt";
    // The temporary stream is closed at the end of this statement, so the text is on disk before
    // the import reads it. It has a session name but no markers.
    std::ofstream(text) << "SESSION NAME:\tEmpty\n";
    scriptedPath = text.string();
    Dispatch(C::ImportMarkers);
    EXPECT_EQ(dialogTitles, std::vector<std::string>{"Import Pro Tools Session Text"});
    EXPECT_EQ(appState.activeTab, SideTab_Trace);
    EXPECT_EQ(appState.traceSourceFilter, 0) << "the filter stays";

    // A cancelled dialog changes nothing.
    appState.activeTab = SideTab_Events;
    scriptedPath.clear();
    Dispatch(C::ImportMarkers);
    EXPECT_EQ(appState.activeTab, SideTab_Events);
}

// The command only stores the chosen path; TakePendingReconform picks it up later. The file is
// never created, so the path is expected to be cleared even though there is nothing to read.
TEST_F(FileCommands, ImportAafLeavesThePathForTheReconform)
{
    scriptedPath = (dir / "returned.aaf").string();
    Dispatch(C::ImportAaf);
    EXPECT_EQ(dialogTitles, std::vector<std::string>{"Import AAF Session or Session Info"});
    EXPECT_EQ(appState.pendingReconformPath, scriptedPath);
    appState.busyWork.busy.store(true);
    TakePendingReconform();
    EXPECT_EQ(appState.pendingReconformPath, scriptedPath) << "waits for busy work";
    appState.busyWork.busy.store(false);
    TakePendingReconform();
    EXPECT_TRUE(appState.pendingReconformPath.empty());
}

// While busy is set, a dispatch leaves externalOpenPath alone, so the request is kept and not
// lost. The first dispatch after that takes it and starts the open.
TEST_F(FileCommands, AnExternalPathWaitsForTheBuild)
{
    const fs::path project = dir / "Handed.zkproj";
    // A small project with empty event and result lists is enough, since only the taking of the
    // path and the resulting projectPath are checked.
    std::ofstream(project) << "{\"format\":\"Zelkora\",\"version\":10,\"minReaderVersion\":1,\"events\":[],\"results\":[]}";
    appState.externalOpenPath = project.string();
    appState.busyWork.busy.store(true);
    Dispatch(C::None);
    EXPECT_EQ(appState.externalOpenPath, project.string());
    appState.busyWork.busy.store(false);
    Dispatch(C::None);
    FinishProjectOpenNow();  // the file is read on a worker
    EXPECT_TRUE(appState.externalOpenPath.empty());
    EXPECT_EQ(appState.projectPath, project.string());
}

}  // namespace
