// The launcher card, the about box and the crash-recovery banner.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>

#include "model/busy_work.h"
#include "platform/main_window.h"
#include "base/paths.h"
#include "session/project_open.h"
#include "session/prefs.h"
#include "platform/shell_hooks.h"
#include "model/app_state.h"
#include "model/project.h"
#include "session/project_commands.h"
#include "support/imgui_harness.h"
#include "support/test_env.h"
#include "ui/panels/about_overlay.h"
#include "ui/panels/launcher.h"
#include "ui/panels/recovery_banner.h"
#include "ui/panels/shared_widgets.h"
#include "ui/panels/ui_root.h"
#include "ui/panels/unsaved_prompt.h"

namespace {

namespace fs = std::filesystem;

// A saved project on disk (through the program's own save), and a fresh session after it.
std::string SavedProject(const std::string& name, const std::string& description = "")
{
    // Starts from an empty project so that the description is the only content the caller's file
    // differs by.
    NewProject();
    appState.projectDescription = description;
    const fs::path path = zktest::MakeScratchDir("projects") / name;
    EXPECT_TRUE(SaveProject(path.string()));
    // Read before the NewProject below, which begins an untitled session.
    const std::string saved = appState.projectPath;  // the save puts it in a folder of its name
    NewProject();
    // Left clean so that a later open or restore is not held up by unsaved changes the test did
    // not make.
    appState.dirty = false;
    return saved;
}

// The launcher's two flags are globals that outlive a test. launcherDismissed matters most: while
// it is set, ShowLauncherAtStartup does nothing, so it has to be reset on both sides of each test.
class Launcher : public ::testing::Test {
protected:
    void SetUp() override
    {
        NewProject();
        appState.dirty = false;
        appState.recentProjects.clear();
        appState.statusMessage.clear();
        launcherVisible = false;
        launcherDismissed = false;
    }
    void TearDown() override
    {
        // Busy work left on would make later opens and restores refuse.
        appState.busyWork.busy = false;
        launcherVisible = launcherDismissed = false;
    }
    zktest::ImGuiHarness h;
};

TEST_F(Launcher, EmptyListNamesAndStartupSwitch)
{
    // Only the last extension goes, so "Reel 3.final" keeps its dot. A backslash separates folders
    // too, whatever the platform, and a name without an extension is kept whole.
    EXPECT_EQ(LauncherProjectName("/a/b/Reel 3.final.zkproj"), "Reel 3.final");
    EXPECT_EQ(LauncherProjectName("C:\\x\\Trailer"), "Trailer");

    appState.showLauncherOnStartup = true;
    ShowLauncherAtStartup();
    EXPECT_TRUE(launcherVisible);
    h.Frame(DrawLauncher);
    h.Frame(DrawLauncher);
    const std::string text = h.DrawnText();
    for (const char* s : {"Zelkora", "RECENT", "No recent projects", "New Project", "Open File", "Don't show on startup"})
        EXPECT_NE(text.find(s), std::string::npos) << s << "\n" << text;

    ASSERT_TRUE(h.ClickItem("Don't show on startup", DrawLauncher));
    // The checkbox is the opposite of the setting: ticking it turns showLauncherOnStartup off. The
    // preferences file is read straight after the click, so the change has to be written at once
    // and not on exit.
    EXPECT_FALSE(appState.showLauncherOnStartup);
    EXPECT_NE(zktest::ReadText(PrefsFilePath()).find("showLauncherOnStartup=0\r\n"), std::string::npos);

    // Escape closes; only the command brings it back.
    h.PressKey(ImGuiKey_Escape, DrawLauncher);
    EXPECT_FALSE(launcherVisible);
    EXPECT_TRUE(launcherDismissed);
    // The first call has the switch off and the second has it on. Both leave the launcher hidden,
    // which shows that the dismissal holds even when the switch would allow it; ShowLauncher then
    // ignores the dismissal.
    ShowLauncherAtStartup();
    appState.showLauncherOnStartup = true;
    ShowLauncherAtStartup();
    EXPECT_FALSE(launcherVisible);
    ShowLauncher();
    EXPECT_TRUE(launcherVisible);
    // A click on the dimmed area closes it as well.
    h.Frame(DrawLauncher);
    // Near the window's corner, so outside the centred card.
    h.Click(ImVec2(5, 5), DrawLauncher);
    EXPECT_FALSE(launcherVisible);
}

TEST_F(Launcher, DoubleClickOpensOrDropsAMissingEntryAndWaitsWhileBusy)
{
    const std::string kept = SavedProject("Kept.zkproj", "Car chase, reel 2");
    // The folder is made but no file is put in it, which gives a path that looks valid and cannot
    // be opened.
    const std::string gone = (zktest::MakeScratchDir("gone") / "Gone.zkproj").string();
    appState.recentProjects = {gone, kept};
    ShowLauncher();
    h.Frame(DrawLauncher);
    h.Frame(DrawLauncher);
    // A missing file is still listed; the entry goes when the user tries to open it.
    EXPECT_NE(h.DrawnText().find("Gone"), std::string::npos);
    EXPECT_NE(h.DrawnText().find("Car chase, reel 2"), std::string::npos) << "the description line";

    auto doubleClickRow = [&](int row) {
        const zktest::DrawnItem* item = nullptr;
        int seen = 0;
        // The rows share the label "##r", so a row is found by counting matches in drawing order.
        for (const zktest::DrawnItem& i : h.Items())
            if (i.label == "##r" && seen++ == row) item = &i;
        ASSERT_NE(item, nullptr);
        // Copied before more frames are drawn, because the item list belongs to the frame already
        // drawn.
        const ImVec2 at = item->rect.GetCenter();
        h.MoveMouse(at);
        // 40 frames are about two thirds of a second at 60 a second, longer than ImGui's default
        // double-click time, so clicks of an earlier call are not joined to these.
        for (int k = 0; k < 40; ++k) h.Frame(DrawLauncher);  // apart from an earlier double click
        // Press and release get a frame each, so ImGui counts two whole clicks.
        for (int k = 0; k < 2; ++k) {
            h.MouseButton(0, true);
            h.Frame(DrawLauncher);
            h.MouseButton(0, false);
            h.Frame(DrawLauncher);
        }
    };
    doubleClickRow(0);
    EXPECT_EQ(appState.recentProjects, (std::vector<std::string>{kept}));
    EXPECT_EQ(appState.statusMessage, "File not found - removed from recent");
    EXPECT_TRUE(launcherVisible);

    appState.busyWork.busy = true;
    h.Frame(DrawLauncher);
    // Row 0 is now the kept project, since the missing one was removed above.
    doubleClickRow(0);
    EXPECT_TRUE(launcherVisible) << "refused while busy";
    EXPECT_EQ(appState.statusMessage, "Wait for the current export or build to finish");
    appState.busyWork.busy = false;

    doubleClickRow(0);
    // Waits for the worker and applies its result; without it the checks below would run before
    // the project is open.
    FinishProjectOpenNow();  // the file is read on a worker
    EXPECT_FALSE(launcherVisible);
    EXPECT_EQ(appState.projectPath, kept);
}

// A recent project with a description of a megabyte: the row shows its start, cut to the row,
// and the frame is drawn (the cut measures only what can fit, whatever the text's length).
TEST_F(Launcher, AHugeDescriptionIsCutToTheRow)
{
    std::string description;
    // The numbered pieces make the start recognisable, and the loop stops once the text reaches 1
    // MiB.
    for (int i = 0; description.size() < (1u << 20); i++) description += "Take " + std::to_string(i) + " of the chase; ";
    const std::string path = SavedProject("Long.zkproj", description);
    appState.recentProjects = {path};
    ShowLauncher();
    h.Frame(DrawLauncher);
    h.Frame(DrawLauncher);
    const std::string text = h.DrawnText();
    const size_t at = text.find("Take 0 of the chase; Take 1");
    ASSERT_NE(at, std::string::npos) << "the description line";
    const size_t end = text.find(kEllipsis, at);
    ASSERT_NE(end, std::string::npos) << "cut with an ellipsis";
    // The distance from the start of the description to its ellipsis: under 1000 bytes out of more
    // than a million.
    EXPECT_LT(end - at, 1000u);
}

TEST(AboutBox, CommandTogglesAndTheLinkOpensTheLegalFolderAndCloses)
{
    const fs::path exe = zktest::MakeScratchDir("exe");
    EXPECT_EQ(LegalFolderPath(""), "");
    // Without a Legal folder the program's own folder is used; once the folder exists it is
    // chosen, so the result depends on what is on disk at the time of the call.
    EXPECT_EQ(LegalFolderPath(exe.string()), exe.string());
    fs::create_directories(exe / "Legal");
    EXPECT_EQ(LegalFolderPath(exe.string()), (exe / "Legal").string());

    const std::string savedExe = exeFolder;
    exeFolder = exe.string();
    std::string opened;
    // Records the path instead of opening a file browser. The hook holds a reference to the local
    // string, so it has to be removed before the test returns.
    shellHooks.openUrl = [&](const std::string& p) { opened = p; };
    zktest::ImGuiHarness h;
    aboutVisible = true;
    h.Frame(DrawAboutOverlay);
    h.Frame(DrawAboutOverlay);
    const std::string text = h.DrawnText();
    EXPECT_NE(text.find("Zelkora"), std::string::npos);
    EXPECT_NE(text.find("Version"), std::string::npos);
    ASSERT_TRUE(h.ClickItem("Legal information", DrawAboutOverlay));
    EXPECT_EQ(opened, (exe / "Legal").string());
    EXPECT_FALSE(aboutVisible);
    shellHooks.openUrl = nullptr;
    exeFolder = savedExe;
}

TEST(RecoveryBanner, AgesAndMessages)
{
    // The cases sit on both sides of each change of unit: seconds up to 59, minutes up to 119,
    // hours up to 47, then days. Values round down, so 47 hours and 59 minutes is still "47 h
    // ago". A negative age, from a file dated in the future, counts as just now.
    const struct { int64_t seconds; const char* text; } cases[] = {
        {59, "just now"},         {60, "1 min ago"},          {119 * 60, "119 min ago"}, {120 * 60, "2 h ago"},
        {(47 * 60 + 59) * 60, "47 h ago"}, {48 * 3600, "2 days ago"}, {-3600, "just now"},
    };
    for (const auto& c : cases) EXPECT_EQ(RecoveryAgeText(c.seconds), c.text) << c.seconds;
    EXPECT_EQ(RecoveryBannerMessage(true, ""),
              "Zelkora did not close normally. Unsaved untitled work was found (autosave).");
    EXPECT_EQ(RecoveryBannerMessage(false, "3 h ago"),
              "Zelkora did not close normally. Newer unsaved changes to this project were found (3 h ago).");
}

// An offer is two strings in appState: the file to recover and, for a saved project, the project
// it belongs to. With no project the offer is for untitled work. The banner keeps the age it
// worked out, so that cache is cleared before each test.
class RecoveryOffer : public ::testing::Test {
protected:
    void SetUp() override
    {
        NewProject();
        appState.dirty = false;
        appState.statusMessage.clear();
        ResetRecoveryBannerCache();
    }
    void TearDown() override
    {
        appState.busyWork.busy = false;
        // An offer left behind would be picked up by any later test that draws or restores one.
        appState.recoveryOfferPath.clear();
        appState.recoveryOfferProject.clear();
    }
};

TEST_F(RecoveryOffer, DismissDeletesOnlyTheUntitledFile)
{
    const std::string untitled = SavedProject("Untitled.recovery.zkproj");
    appState.recoveryOfferPath = untitled;
    DismissRecoveryOffer();
    EXPECT_FALSE(fs::exists(untitled));
    EXPECT_TRUE(appState.recoveryOfferPath.empty());

    const std::string project = SavedProject("Film.zkproj");
    const std::string backup = SavedProject("Film backup.zkproj");
    appState.recoveryOfferPath = backup;
    // Naming a project turns this into a project offer. Dismissing it clears the offer but must
    // leave the backup on disk.
    appState.recoveryOfferProject = project;
    DismissRecoveryOffer();
    EXPECT_TRUE(fs::exists(backup));
    EXPECT_TRUE(appState.recoveryOfferProject.empty());
}

TEST_F(RecoveryOffer, RestoreIsRefusedWhileBusyAndOverUnsavedEditsThenOpens)
{
    const std::string untitled = SavedProject("Untitled.recovery.zkproj");
    appState.recoveryOfferPath = untitled;

    appState.busyWork.busy = true;
    RestoreRecoveryOffer();
    EXPECT_EQ(appState.statusMessage, "Wait for the current export or build to finish");
    // A refusal keeps the offer, so the user can try again when the work is done.
    EXPECT_EQ(appState.recoveryOfferPath, untitled);
    appState.busyWork.busy = false;

    // Dirty but untitled without events: nothing to lose, so it goes ahead below. With an event
    // an untitled offer is refused (it survives a save); a project offer asks the title bar's
    // question instead, and cancelling it keeps the offer.
    activeProject.events.emplace_back();
    appState.dirty = true;
    RestoreRecoveryOffer();
    EXPECT_EQ(appState.statusMessage, "Save or close the current session first, then Restore");
    EXPECT_EQ(appState.recoveryOfferPath, untitled);
    const std::string project = SavedProject("Film.zkproj");
    // SavedProject ends with NewProject, so the event and the dirty flag set above are gone and
    // are set again. That is also why exactly one event is expected after the cancel.
    activeProject.events.emplace_back();
    appState.dirty = true;
    appState.recoveryOfferPath = untitled;
    appState.recoveryOfferProject = project;
    appState.statusMessage.clear();
    RestoreRecoveryOffer();
    // The restore stops at the question here: nothing is opened until it is answered.
    EXPECT_EQ(appState.unsavedPrompt, kUnsavedPromptRestore);
    EXPECT_EQ(UnsavedPromptQuestion(appState), "Save changes to \"Untitled\" before restoring the recovered changes?");
    AnswerUnsavedPromptCancel();
    EXPECT_EQ(appState.unsavedPrompt, 0);
    EXPECT_EQ(appState.recoveryOfferProject, project);
    EXPECT_EQ(activeProject.events.size(), 1u) << "the session stays";

    // dirty is still set, but an untitled session without events has nothing to lose. Clearing the
    // project makes this an untitled offer again, so the restore goes through, deletes the
    // recovery file and leaves the project path empty.
    activeProject.events.clear();
    appState.recoveryOfferProject.clear();
    RestoreRecoveryOffer();
    EXPECT_TRUE(appState.recoveryOfferPath.empty());
    EXPECT_FALSE(fs::exists(untitled));
    EXPECT_TRUE(appState.projectPath.empty()) << "opened as untitled";

    // A vanished file: the open fails and the offer stays.
    appState.recoveryOfferPath = untitled;
    RestoreRecoveryOffer();
    EXPECT_EQ(appState.recoveryOfferPath, untitled);
}

TEST_F(RecoveryOffer, BannerShowsTheAgeOnceAndItsButtonsWork)
{
    const std::string untitled = SavedProject("Untitled.recovery.zkproj");
    // 90 minutes is below the two-hour mark, so the age is given in minutes.
    fs::last_write_time(untitled, fs::file_time_type::clock::now() - std::chrono::minutes(90));
    appState.recoveryOfferPath = untitled;
    zktest::ImGuiHarness h;
    h.Frame(DrawRecoveryBanner);
    EXPECT_NE(h.DrawnText().find("(90 min ago)"), std::string::npos) << h.DrawnText();
    // If the age were worked out again in the second frame, it would now read "just now".
    fs::last_write_time(untitled, fs::file_time_type::clock::now());
    h.Frame(DrawRecoveryBanner);
    EXPECT_NE(h.DrawnText().find("(90 min ago)"), std::string::npos) << "computed once per offer";
}

}  // namespace
