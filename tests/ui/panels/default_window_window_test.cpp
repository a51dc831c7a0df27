// The side panels of the real program in its default 1280 x 720 window: the texts of each panel
// stay apart and its controls are in view. Screenshots of the tabs land in the build folder
// ("default_window").
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "base/paths.h"
#include "model/app_state.h"
#include "model/event_edits.h"
#include "model/project.h"
#include "support/gl_capture.h"
#include "support/program_driver.h"
#include "support/test_env.h"
#include "ui/panels/launcher.h"

namespace {

namespace fs = std::filesystem;

const zktest::DrawnText* RunWith(const std::vector<zktest::DrawnText>& runs, const std::string& text)
{
    for (const zktest::DrawnText& r : runs)
        if (r.text.find(text) != std::string::npos) return &r;
    return nullptr;
}

// Runs whose rectangles overlap the given one by more than a pixel each way.
std::vector<std::string> Overlapping(const std::vector<zktest::DrawnText>& runs, const zktest::DrawnText& run)
{
    std::vector<std::string> out;
    for (const zktest::DrawnText& r : runs) {
        if (&r == &run) continue;
        const float w = std::min(r.rect.Max.x, run.rect.Max.x) - std::max(r.rect.Min.x, run.rect.Min.x);
        const float h = std::min(r.rect.Max.y, run.rect.Max.y) - std::max(r.rect.Min.y, run.rect.Min.y);
        if (w > 1.0f && h > 1.0f) out.push_back(r.text);
    }
    return out;
}

TEST(DefaultWindow, EveryPanelIsUsableAtTheDefaultSize)
{
    if (!zktest::DisplayAvailable()) GTEST_SKIP() << "no display";
    fs::create_directories(AppDataFolder());
    // The launcher is asked for: an earlier run in this process may have turned it off.
    std::ofstream(fs::path(AppDataFolder()) / "com.zelkora.prefs") << "updateCheckEnabled=0\nshowLauncherOnStartup=1\n";
    const fs::path outFolder = zktest::ExeDir().parent_path() / "default_window";
    fs::create_directories(outFolder);

    zktest::ProgramDriver program;
    ASSERT_TRUE(program.Start()) << "the program's first frames";
    ASSERT_TRUE(program.WaitUntil([] { return launcherVisible; }, 200, 60)) << "the launcher";
    ASSERT_TRUE(program.ClickAt(100, 650));
    ASSERT_TRUE(program.WaitUntil([] { return !launcherVisible; }, 60, 60)) << "the launcher closes";
    ASSERT_TRUE(program.OnProgram([] {
        AddEvent(activeProject, 1.0f, ShapeType_Spot, 0.5f);
        appState.selection = {0};
        appState.selectedEvent = 0;
    }));

    auto show = [&](const char* tab) {
        EXPECT_TRUE(zktest::ClickSideTab(program, tab)) << tab;
        EXPECT_TRUE(program.Frames(12));  // the tab's slide and first layout
        EXPECT_TRUE(program.SaveWindowPng((outFolder / (std::string("tab_") + tab + ".png")).string()));
        return program.DrawnTexts();
    };

    {
        SCOPED_TRACE("Events: the weight box's title and band labels stand clear");
        const std::vector<zktest::DrawnText> runs = show("Events");
        const zktest::DrawnText* weight = RunWith(runs, "WEIGHT");
        ASSERT_NE(weight, nullptr);
        EXPECT_EQ(weight->text, "WEIGHT");
        EXPECT_EQ(Overlapping(runs, *weight), std::vector<std::string>{});
        // The band labels down both sides of the box keep two pixels between each other.
        std::vector<const zktest::DrawnText*> bands;
        for (const char* label : {"Air", "High", "Mid", "Low", "Sub", "2k", "750", "150", "20"}) {
            const zktest::DrawnText* run = nullptr;
            for (const zktest::DrawnText& r : runs)
                if (r.text == label && r.rect.Min.y >= weight->rect.Min.y - 4 && r.rect.Min.y < weight->rect.Min.y + 120)
                    run = &r;
            ASSERT_NE(run, nullptr) << label;
            bands.push_back(run);
        }
        for (const zktest::DrawnText* a : bands)
            for (const zktest::DrawnText* b : bands) {
                if (a == b) continue;
                const float w = std::min(a->rect.Max.x, b->rect.Max.x) - std::max(a->rect.Min.x, b->rect.Min.x);
                const float gap = std::max(a->rect.Min.y, b->rect.Min.y) - std::min(a->rect.Max.y, b->rect.Max.y);
                if (w > 0) EXPECT_GE(gap, 2.0f) << a->text << " and " << b->text;
            }
    }
    {
        SCOPED_TRACE("Library: the coverage title and the band labels stand apart");
        const std::vector<zktest::DrawnText> runs = show("Library");
        const zktest::DrawnText* title = RunWith(runs, "SPECTRAL COVERAGE");
        ASSERT_NE(title, nullptr);
        EXPECT_EQ(title->text, "SPECTRAL COVERAGE");
        EXPECT_EQ(Overlapping(runs, *title), std::vector<std::string>{});
        // The band labels stand clear of each other and of the rest.
        for (const char* label : {"Sub", "Low", "Mid", "High", "Air"}) {
            const zktest::DrawnText* run = RunWith(runs, label);
            ASSERT_NE(run, nullptr) << label;
            EXPECT_EQ(Overlapping(runs, *run), std::vector<std::string>{}) << label;
        }
        for (const char* glued : {"SubLow", "LowMid", "MidHigh", "HighAir"}) EXPECT_EQ(RunWith(runs, glued), nullptr) << glued;
    }
    {
        SCOPED_TRACE("Trace: both source cards and their buttons in view");
        show("Trace");
        // Above the panel's footer (at least 40 px high): the panel starts under the tab strip and
        // is 0.38 of the window high.
        zktest::DrawnItem tab;
        ASSERT_TRUE(program.FindItem("Trace", tab));
        const float footerTop = tab.rect.Max.y + 0.38f * 720 - 40;
        for (const char* button : {"##srcActPic", "##srcActMk"}) {
            const zktest::DrawnItem* item = nullptr;
            const std::vector<zktest::DrawnItem> items = program.Items();
            for (const zktest::DrawnItem& i : items)
                if (i.label.find(button) != std::string::npos) item = &i;
            ASSERT_NE(item, nullptr) << button;
            EXPECT_LT(item->rect.Max.y, footerTop) << button;
            EXPECT_LE(item->rect.Max.x, 1280.0f) << button;
        }
    }
    // The other tabs are written for a look (no check of their own here).
    for (const char* tab : {"Mixer", "Project", "Export"}) show(tab);
    EXPECT_EQ(program.Quit(), 0);
}

}  // namespace
