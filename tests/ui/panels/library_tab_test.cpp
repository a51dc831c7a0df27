// The library tab: dropped folders, status lines, the empty state, the scan card and the queue.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <thread>

#include "library/library_manager.h"
#include "library/library_scan.h"
#include "model/app_state.h"
#include "support/imgui_harness.h"
#include "ui/panels/panel_test_clicks.h"
#include "ui/panels/library_scan_card.h"
#include "ui/panels/library_tab.h"

namespace {

// Scans start without a thread: `scanning` stays set, as while a real scan runs.
struct StubbedScans : ::testing::Test {
    // A copy of all the hooks, put back in TearDown so that the stub doesn't reach tests that run
    // later in the same process.
    LibraryScanHooks saved;
    void SetUp() override
    {
        saved = libraryScanHooks;
        // The work passed in is dropped without being run, and the empty std::thread returned is
        // not joinable. So no scan finishes by itself, and a test that starts one has to see to
        // the flag.
        libraryScanHooks.startScanThread = [](std::function<void()>) { return std::thread(); };
    }
    void TearDown() override { libraryScanHooks = saved; }
};

TEST_F(StubbedScans, DroppedFoldersScanQueueOrAreSkipped)
{
    LibraryManager m;
    SoundLibrary known;
    known.name = "Foley";
    // Two trailing slashes here and one in the dropped path: the folder counts as known only if
    // both sides are compared without them.
    known.folder = "/sfx/Foley//";
    m.libraries.push_back(known);
    // In order: Foley is known, "///" names no folder, Wind starts the scan, Rain has to wait,
    // "/sfx/Rain/" equals the queued Rain, and Loose, a path without a slash, is its own display
    // name.
    std::vector<std::string> dropped{"/sfx/Foley/", "///", "/sfx/Wind/", "/sfx/Rain", "/sfx/Rain/", "Loose"};
    TakeDroppedFolders(m, dropped);
    EXPECT_TRUE(dropped.empty());
    EXPECT_TRUE(m.scanning.load());  // Wind started at once
    EXPECT_EQ(m.scanFolderName.Get(), "Wind");
    EXPECT_EQ(m.queuedFolders, (std::vector<std::string>{"/sfx/Rain", "Loose"}));  // the second Rain is queued already
    EXPECT_EQ(m.queuedFolderNames, (std::vector<std::string>{"Rain", "Loose"}));
    // No thread exists to clear the flag, so it is cleared by hand before m is destroyed.
    m.scanning.store(false);
}

TEST(LibraryTab, SkippedLineAndNoticeLifetime)
{
    const std::string u = kSkippedUnsupported, d = kSkippedDamaged, t = kSkippedTooShort;
    struct Case {
        std::vector<std::string> reasons;
        const char* line;
    };
    // A single kind of reason is named without a count. Mixed kinds each get theirs, and equal
    // reasons are merged even when apart: d, u, d, t gives 2 + 1 + 1 = 4 files.
    const Case cases[] = {
        {{u}, "1 file skipped (unsupported format)"},
        {{u, u}, "2 files skipped (unsupported format)"},
        {{d}, "1 file skipped (damaged)"},
        {{d, u, d, t}, "4 files skipped (2 damaged, 1 unsupported format, 1 too short to analyse)"},
    };
    for (const Case& c : cases) EXPECT_EQ(SkippedFilesLine(c.reasons), c.line);
    EXPECT_EQ(SkippedFilesTooltip({"Phone Ring.m4a", "Click.wav"}), "Phone Ring.m4a\nClick.wav");
    // Twenty names are listed at most: 19 line breaks between them and one before the closing line
    // make 20, and 23 - 20 leaves "and 3 more".
    std::vector<std::string> many(23, "x.wma");
    const std::string tooltip = SkippedFilesTooltip(many);
    EXPECT_EQ(std::count(tooltip.begin(), tooltip.end(), '\n'), 20);
    EXPECT_NE(tooltip.find("\nand 3 more"), std::string::npos);
    LibraryPanelState panel;
    panel.panelNotice = "No audio files to save.";
    // A notice lasts four seconds, end excluded: set at 10.0, it still shows at 13.9 and is gone
    // at 14.0. Asking for it after that also empties the stored text, so the last check depends on
    // the call before it.
    panel.panelNoticeTime = 10.0;
    EXPECT_EQ(CurrentPanelNotice(panel, 13.9), "No audio files to save.");
    EXPECT_EQ(CurrentPanelNotice(panel, 14.0), "");
    EXPECT_TRUE(panel.panelNotice.empty());
}

TEST(ScanCard, ProgressBarShare)
{
    // NaN needs its own case because every ordered comparison with it is false, so a plain clamp
    // would let it through to the bar's width.
    const std::pair<float, float> cases[] = {
        {1.5f, 1.0f}, {-0.2f, 0.0f}, {std::numeric_limits<float>::quiet_NaN(), 0.0f}, {0.25f, 0.25f}};
    for (const auto& [progress, share] : cases) EXPECT_FLOAT_EQ(ScanBarFraction(progress), share) << progress;
}

// The frame body given to the harness. Fixed position and size keep item rectangles the same from
// frame to frame, so a position read after one frame can be clicked in the next.
struct PanelWindow {
    void operator()() const
    {
        ImGui::SetNextWindowPos(ImVec2(0, 0));
        ImGui::SetNextWindowSize(ImVec2(640, 600));
        ImGui::Begin("side", nullptr, ImGuiWindowFlags_NoTitleBar | ImGuiWindowFlags_NoMove);
        UILayout layout;
        layout.sidePanelWidth = 607;  // the default window's
        layout.panelHeight = 560;
        DrawLibraryPanel(ImGui::GetWindowDrawList(), layout);
        ImGui::End();
    }
};

// The panel draws from the global libraryManager, so its state is cleared both before and after
// each test.
struct LibraryPanelGui : StubbedScans {
    void SetUp() override
    {
        StubbedScans::SetUp();
        ResetManager();
    }
    void TearDown() override
    {
        ResetManager();
        StubbedScans::TearDown();
    }
    // Leaves the scan's folder name and progress counts alone; a test that shows the scan card
    // sets them itself.
    static void ResetManager()
    {
        libraryManager.scanning.store(false);
        libraryManager.libraries.clear();
        libraryManager.queuedFolders.clear();
        libraryManager.queuedFolderNames.clear();
        libraryManager.scanMessage.Clear();
        std::lock_guard<std::mutex> lock(libraryManager.scanFailedMutex);
        libraryManager.scanFailedFiles.clear();
        libraryManager.scanFailedReasons.clear();
    }
};

TEST_F(LibraryPanelGui, EmptyStateAndResultLines)
{
    zktest::ImGuiHarness h;
    PanelWindow body;
    libraryManager.scanMessage.Set("Scan cancelled - nothing was changed");
    {
        std::lock_guard<std::mutex> lock(libraryManager.scanFailedMutex);
        // No reason is stored for this file, yet the line expected below says "unsupported
        // format": a failed file without a reason is reported that way.
        libraryManager.scanFailedFiles = {"/a/x.mp3"};
    }
    h.Frame(body);
    h.Frame(body);
    const std::string text = h.DrawnText();
    // The hint names the button below it.
    for (const char* line : {"LIBRARY", "No palettes yet.", "Drop a folder here, or use Add Folder,", "to index your sounds.",
                             "Scan cancelled - nothing was changed", "1 file skipped (unsupported format)"})
        EXPECT_NE(text.find(line), std::string::npos) << line;
    const zktest::DrawnItem* add = nullptr;
    for (const zktest::DrawnItem& item : h.Items())
        if (item.label.find("Add Folder##libscan") != std::string::npos) add = &item;
    ASSERT_NE(add, nullptr);
    EXPECT_EQ(add->statusFlags & ImGuiItemStatusFlags_Deactivated, 0);
}

TEST_F(LibraryPanelGui, WhileScanningTheCardShowsAndResultLinesHide)
{
    zktest::ImGuiHarness h;
    PanelWindow body;
    libraryManager.scanMessage.Set("Old result");
    libraryManager.scanning.store(true);
    libraryManager.scanFolderName.Set("Thunder");
    libraryManager.scanDone.store(3);
    libraryManager.scanTotal.store(12);
    for (const char* name : {"One", "Two", "Three"}) {
        // The two queue lists run in parallel: the same index must mean the same folder in both.
        libraryManager.queuedFolders.push_back(std::string("/q/") + name);
        libraryManager.queuedFolderNames.push_back(name);
    }
    h.Frame(body);
    h.Frame(body);
    std::string text = h.DrawnText();
    EXPECT_NE(text.find("Thunder"), std::string::npos);
    EXPECT_NE(text.find("3 / 12"), std::string::npos);
    EXPECT_NE(text.find("queued"), std::string::npos);
    EXPECT_EQ(text.find("Old result"), std::string::npos);
    EXPECT_EQ(text.find("No palettes yet."), std::string::npos);

    // The second queue row's remove button (the rows are in queue order).
    int seen = 0;
    ImVec2 second;
    // The size check comes first because size() - 5 would wrap around for a shorter label. seen
    // goes up only on a match, so it ends as the number of queue rows while index 1 gives the
    // second.
    for (const zktest::DrawnItem& item : h.Items())
        if (item.label.size() >= 5 && item.label.compare(item.label.size() - 5, 5, "##qrm") == 0 && seen++ == 1)
            second = item.rect.GetCenter();
    ASSERT_EQ(seen, 3);
    h.MoveMouse(second);
    h.Frame(body);
    h.Click(second, body);
    EXPECT_EQ(libraryManager.queuedFolderNames, (std::vector<std::string>{"One", "Three"}));
    EXPECT_EQ(libraryManager.queuedFolders, (std::vector<std::string>{"/q/One", "/q/Three"}));

    // With no thread to end the scan, the click itself has to clear the flag.
    ASSERT_TRUE(zktest::ClickItemEndingWith(h, "##scancancel", body));
    EXPECT_FALSE(libraryManager.scanning.load());
    h.Frame(body);
    text = h.DrawnText();
    EXPECT_EQ(text.find("Thunder"), std::string::npos);  // no card without a scan
    EXPECT_NE(text.find("Old result"), std::string::npos);
    EXPECT_NE(text.find("queued"), std::string::npos);  // the queue stays between scans
}

}  // namespace
