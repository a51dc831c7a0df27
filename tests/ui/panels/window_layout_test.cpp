// The main window's regions, the tab strip's folding and clicks, and the project name in the
// title bar.
#include <gtest/gtest.h>

#include <cstdio>
#include <sstream>
#include <string>

#include "ui/shell/icons.h"
#include "platform/shell_hooks.h"
#include "model/app_state.h"
#include "model/event.h"
#include "model/project.h"
#include "support/imgui_harness.h"
#include "ui/panels/project_sounds.h"
#include "ui/panels/shared_widgets.h"
#include "ui/panels/tab_strip.h"
#include "ui/panels/ui_root.h"
#include "ui/panels/window_regions.h"

namespace {

// Checks how the main window divides its space and how the tab strip behaves, in two ways. The
// layout, easing and name functions are called directly with tables of inputs and hand-worked
// results. The remaining tests draw the whole UI with DrawUI in an ImGui harness, click tabs or
// read the drawn text, and then look at appState. That state, shellHooks, tabStripExpansion and
// activeProject are globals, so a test has to set what it depends on before its first frame.
TEST(WindowRegions, FixedHeightsFollowTheFontWithFloors)
{
    struct Case {
        float F;
        bool captionButtons;
        float title, transport, footer;
    };
    // At font size 18 the heights are multiples of the font: 1.8 x 18 = 32.4 for the title, 2.3 x
    // 18 = 41.4 for the transport, 1.4 x 18 = 25.2 for the footer. Caption buttons add 8 to the
    // title bar, on top of its floor too, hence 40 and 32 in the small rows.
    const Case cases[] = {
        {18, true, 40.4f, 41.4f, 25.2f},
        {18, false, 32.4f, 41.4f, 25.2f},
        {14, true, 40.0f, 40.0f, 24.0f},  // small fonts: the floors
        {12, false, 32.0f, 40.0f, 24.0f},
    };
    for (const Case& c : cases) {
        WindowRegionInputs in;
        in.width = 1280;
        in.height = 720;
        in.fontSize = c.F;
        in.captionButtons = c.captionButtons;
        const UILayout l = ComputeWindowRegions(in);
        EXPECT_NEAR(l.titleBarHeight, c.title, 1e-4) << c.F;
        EXPECT_NEAR(l.transportHeight, c.transport, 1e-4) << c.F;
        EXPECT_NEAR(l.footerHeight, c.footer, 1e-4) << c.F;
        EXPECT_NEAR(l.panelHeight, 0.38f * 720, 1e-3);
        // The timeline takes what the other four leave, so the regions fill the window without gap
        // or overlap. In the first row that is 720 - 40.4 - 273.6 - 41.4 - 25.2 = 339.4.
        EXPECT_NEAR(l.titleBarHeight + l.panelHeight + l.transportHeight + l.timelineHeight + l.footerHeight, 720, 1e-3);
    }
}

TEST(WindowRegions, VideoAreaFitsWidePicturesUnlessTheMixerIsPinned)
{
    const float h = 0.38f * 720;
    const float computed = 2.4f * h + 16;  // 672.64, below 0.6 x 1280
    struct Case {
        const char* name;
        float width;
        float aspect;
        bool hasVideo, pinned;
        float videoWidth;
    };
    // With h = 273.6, a 16:9 picture needs 486.4 and 2.39:1 needs 653.9, both below the computed
    // 672.64, so the area shrinks to them. At width 1000 the cap of 0.6 x 1000 = 600 is below
    // 653.9 and wins. A 4:3 picture would need only 364.8, but the area is not narrowed that far.
    const Case cases[] = {
        {"4:3 is pillarboxed", 1280, 4.0f / 3.0f, true, false, computed},
        {"16:9 shrinks to its aspect", 1280, 16.0f / 9.0f, true, false, (16.0f / 9.0f) * h},
        {"2.39:1 in a narrower area", 1000, 2.39f, true, false, 600},
        {"2.39:1 in a wider area", 1280, 2.39f, true, false, 2.39f * h},
        {"pinned mixer never fits", 1280, 16.0f / 9.0f, true, true, computed},
        {"no video", 1280, 16.0f / 9.0f, false, false, computed},
    };
    for (const Case& c : cases) {
        WindowRegionInputs in;
        in.width = c.width;
        in.height = 720;
        in.hasVideo = c.hasVideo;
        in.mixerPinned = c.pinned;
        in.videoAspect = c.aspect;
        const UILayout l = ComputeWindowRegions(in);
        EXPECT_NEAR(l.videoWidth, c.videoWidth, 0.01) << c.name;
        EXPECT_NEAR(l.sidePanelWidth, c.width - c.videoWidth, 0.01) << c.name;
        // The inspector and the event list share whatever width the video area gives up, so a
        // narrower picture widens them.
        EXPECT_NEAR(l.inspectorWidth + l.eventListWidth, l.sidePanelWidth, 1e-3) << c.name;
    }
}

TEST(TabStripExpansion, EasesWithCappedFrameTimeAndSnaps)
{
    // A 30 ms frame moves as a 25 ms one: 0.325 of the remaining distance.
    EXPECT_NEAR(StepTabStripExpansion(1.0f, 0.0f, 0.030f), 0.675f, 1e-5);
    // The step is 13 x frame time x remaining distance: 13 x 0.025 = 0.325 here and 13 x 0.010 =
    // 0.13 on the next line.
    EXPECT_NEAR(StepTabStripExpansion(1.0f, 0.0f, 0.025f), 0.675f, 1e-5);
    EXPECT_NEAR(StepTabStripExpansion(0.0f, 1.0f, 0.010f), 0.13f, 1e-5);
    // Easing alone would approach the target without landing on it. The exact comparison matters
    // because the folding test below expects precisely 0 and no animation left running.
    EXPECT_EQ(StepTabStripExpansion(0.997f, 1.0f, 0.001f), 1.0f);  // within 0.004: snapped
    EXPECT_EQ(StepTabStripExpansion(0.0f, 0.0f, 0.016f), 0.0f);
    EXPECT_FALSE(TabStripLabelsShown(0.55f));
    EXPECT_TRUE(TabStripLabelsShown(0.56f));
}

TEST(ProjectDisplayName, FileNameWithoutItsLastExtension)
{
    // Both slash styles separate folders, whatever the platform. Only the last dot counts, so
    // "reel.2.v3.zkproj" keeps its inner dots, and an empty path gives an empty name.
    const std::pair<const char*, const char*> cases[] = {
        {"/home/a/Chase Scene.zkproj", "Chase Scene"},
        {"C:\\work\\reel.2.v3.zkproj", "reel.2.v3"},
        {"plain", "plain"},
        {"/folder/noext", "noext"},
        {"", ""},
    };
    for (const auto& [path, name] : cases) EXPECT_EQ(ProjectDisplayName(path), name) << path;
}

// Starts with an unpinned mixer, the Events tab, no project path and a fully unfolded strip,
// because the previous test may have left other values in the globals. TearDown puts back the ones
// that would change what later tests draw.
class TabStrip : public ::testing::Test {
protected:
    void SetUp() override
    {
        appState.activeTab = SideTab_Events;
        appState.mixerPinned = false;
        appState.projectPath.clear();
        appState.selection.clear();
        shellHooks = ShellHooks{};
        tabStripExpansion = 1.0f;
    }
    void TearDown() override
    {
        appState.mixerPinned = false;
        appState.activeTab = SideTab_Events;
        appState.projectPath.clear();
    }
    // Compares only the end of the label, so the visible text in front of the "##" part may change
    // without breaking the lookup. Returns null when the tab was not drawn, which also means that
    // a frame must have run first.
    const zktest::DrawnItem* Tab(int tab) const
    {
        const std::string id = "##sidetab" + std::to_string(tab);
        for (const zktest::DrawnItem& item : gui.Items())
            if (item.label.size() >= id.size() && item.label.compare(item.label.size() - id.size(), id.size(), id) == 0)
                return &item;
        return nullptr;
    }
    // Returns false instead of clicking when the tab is missing, so callers wrap it in
    // ASSERT_TRUE.
    bool ClickTab(int tab)
    {
        const zktest::DrawnItem* item = Tab(tab);
        if (!item) return false;
        gui.Click(item->rect.GetCenter(), DrawUI);
        return true;
    }
    zktest::ImGuiHarness gui;
};

TEST_F(TabStrip, ClickSelectsAndClickingTheSelectedTabReturnsToEvents)
{
    gui.Frame(DrawUI);
    // Tabs read Events, Project, Trace, Mixer, Library, Export, Settings from the left.
    const int order[] = {SideTab_Events, SideTab_Project, SideTab_Trace, SideTab_Mixer, SideTab_Library, SideTab_Export,
                         SideTab_Settings};
    for (int i = 0; i + 1 < 7; i++) {
        // Stops the test before the next line dereferences a null item.
        ASSERT_TRUE(Tab(order[i]) && Tab(order[i + 1])) << i;
        EXPECT_LT(Tab(order[i])->rect.Min.x, Tab(order[i + 1])->rect.Min.x) << i;
    }
    ASSERT_TRUE(ClickTab(SideTab_Library));
    EXPECT_EQ(appState.activeTab, SideTab_Library);
    ASSERT_TRUE(ClickTab(SideTab_Library));
    EXPECT_EQ(appState.activeTab, SideTab_Events);
    ASSERT_TRUE(ClickTab(SideTab_Events));
    EXPECT_EQ(appState.activeTab, SideTab_Events);

    appState.selection = {0, 1};
    ASSERT_TRUE(ClickTab(SideTab_Trace));
    EXPECT_EQ(appState.activeTab, SideTab_Trace);
    EXPECT_TRUE(appState.selection.empty()) << "switching to Trace clears the selection";
}

TEST_F(TabStrip, PinnedMixerLeavesSixTabsAndTheMixerValueShowsEvents)
{
    appState.mixerPinned = true;
    appState.activeTab = SideTab_Mixer;
    gui.Frame(DrawUI);
    gui.Frame(DrawUI);
    EXPECT_EQ(Tab(SideTab_Mixer), nullptr);
    // The numbers skip 3, the mixer's value. If the tabs are renumbered, this list has to follow.
    for (int t : {0, 1, 2, 4, 5, 6}) EXPECT_NE(Tab(t), nullptr) << t;
    // Drawing must not rewrite the stored tab although it has no button now.
    EXPECT_EQ(appState.activeTab, SideTab_Mixer);
}

// Sounds the project uses but nobody can find are counted on the Library tab, also while it is
// selected, and the count goes when they are found or gone.
TEST_F(TabStrip, TheLibraryTabCountsTheProjectSoundsThatCannotBeFound)
{
    activeProject.events.clear();
    activeProject.events.resize(3);
    for (int i = 0; i < 3; i++) {
        Event& e = activeProject.events[size_t(i)];
        e.hasPinnedFile = 1;
        std::snprintf(e.pinnedFile, sizeof e.pinnedFile, "/nowhere/lost-%d.wav", i);
        // Different ids and paths keep the three sounds apart, so the list gets three entries and
        // not one shared by all events.
        e.pinnedFileId = "lost-" + std::to_string(i);
    }
    RefreshProjectSounds(true);
    ASSERT_EQ(projectSounds.size(), 3u);
    // The count stands alone on its line of drawn text.
    auto badgeShown = [&] {
        std::istringstream lines(gui.DrawnText());
        for (std::string line; std::getline(lines, line);)
            if (line == "3") return true;
        return false;
    };
    gui.Frame(DrawUI);
    gui.Frame(DrawUI);
    EXPECT_TRUE(badgeShown()) << gui.DrawnText();
    appState.activeTab = SideTab_Library;
    gui.Frame(DrawUI);
    EXPECT_TRUE(badgeShown());
    activeProject.events.clear();
    // The list is rebuilt after the events change and before the next frame, so that the strip
    // draws from the new state.
    RefreshProjectSounds(true);
    gui.Frame(DrawUI);
    EXPECT_FALSE(badgeShown());
}

TEST(TabStripNarrow, FoldsToGlyphsAndTheNameIsCutOnACharacter)
{
    appState.activeTab = SideTab_Events;
    appState.mixerPinned = false;
    shellHooks = ShellHooks{};
    tabStripExpansion = 1.0f;
    // A long name of two-byte characters in a window too narrow for the labelled strip.
    std::string name;
    for (int i = 0; i < 60; i++) name += "\xC3\xA9";
    appState.projectPath = "/p/" + name + ".zkproj";
    zktest::ImGuiHarness narrow(ImVec2(700, 500));
    // Folding is eased over frames. Even at the 25 ms cap the remaining distance, 0.675 to the
    // power n, drops below the snap limit of 0.004 only after 15 steps, and shorter frames need
    // more.
    for (int i = 0; i < 40; i++) narrow.Frame(DrawUI);
    EXPECT_EQ(tabStripExpansion, 0.0f);
    EXPECT_FALSE(uiAnimating);
    const std::string text = narrow.DrawnText();
    EXPECT_EQ(text.find("Settings"), std::string::npos) << "labels hidden";
    const size_t cut = text.find(kEllipsis);
    ASSERT_NE(cut, std::string::npos) << text;
    // Everything before the ellipsis on its line is whole characters of the name.
    size_t start = text.rfind('\n', cut);
    // With no line break before the ellipsis, the text itself is the start of the line.
    start = start == std::string::npos ? 0 : start + 1;
    const std::string head = text.substr(start, cut - start);
    // Skips whatever is drawn ahead of the name on the same line.
    const size_t at = head.find("\xC3\xA9");
    ASSERT_NE(at, std::string::npos) << head;
    const std::string shown = head.substr(at);
    // The name consists of two-byte characters, so an odd length would mean that the cut left a
    // lone \xC3 behind.
    EXPECT_EQ(shown.size() % 2, 0u);
    EXPECT_EQ(name.compare(0, shown.size(), shown), 0);
    appState.projectPath.clear();
}

}  // namespace
