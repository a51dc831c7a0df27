// The side tab buttons, the recent-project dates, the audio driver list, and the drawing
// primitives' shapes and colours.
#include <gtest/gtest.h>

#include <clocale>
#include <cmath>
#include <functional>
#include <numbers>
#include <set>
#include <filesystem>
#include <fstream>
#include <regex>

#include "ui/shell/theme.h"
#include "model/app_state.h"
#include "support/imgui_harness.h"
#include "support/test_env.h"
#include "ui/panels/corner_arcs.h"
#include "ui/panels/power_button.h"
#include "ui/panels/root_widgets.h"

namespace {

namespace fs = std::filesystem;

// Checks small widgets and helpers without the whole program: most tests draw into ImGuiHarness
// frames, then look at the items, the app state or the raw vertices. Clicks go through the
// harness, which needs the widget drawn beforehand to know its place. The shape tests share
// Record, which returns what one drawing call added to the draw list, so colours and areas can be
// compared with computed values. The active tab, the selection and the date cache are global and
// are set up by the tests that use them.
TEST(RecentProjectDate, EnglishMonthsAndMissingFilesStayDateless)
{
    // Results are cached, so the test starts from an empty cache.
    ClearRecentProjectDates();
    const fs::path dir = zktest::MakeScratchDir("recent");
    const fs::path there = dir / "a.zkproj";
    std::ofstream(there) << "{}";
    // If the locale is missing, setlocale returns null and changes nothing, so the test still
    // holds. The C locale is put back before the check, which keeps a failure from leaking the
    // German one.
    std::setlocale(LC_ALL, "de_DE.UTF-8");  // when installed; the month stays English either way
    const std::string date = RecentProjectDate(there.string());
    std::setlocale(LC_ALL, "C");
    EXPECT_TRUE(std::regex_match(date, std::regex("(Jan|Feb|Mar|Apr|May|Jun|Jul|Aug|Sep|Oct|Nov|Dec) "
                                                  "[0-9]{2}, [0-9]{4}  [0-9]{2}:[0-9]{2}")))
        << date;

    // Asked for once before the file exists and once after: a fresh look at the disk would give a
    // date the second time, so the empty answer must have been remembered.
    const fs::path missing = dir / "b.zkproj";
    EXPECT_EQ(RecentProjectDate(missing.string()), "");
    std::ofstream(missing) << "{}";
    EXPECT_EQ(RecentProjectDate(missing.string()), "");  // cached for the run
}

TEST(SupportedAudioApis, TheLinuxDriversInOrder)
{
    // Debian's audio library is built with all three; the list keeps the settings' order.
    EXPECT_EQ(SupportedAudioApis(), (std::vector<AudioApiId>{AudioApi_Pulse, AudioApi_Alsa, AudioApi_Jack}));
}

TEST(SideTabButton, ClickingTheActiveTabReturnsToEventsAndTraceClearsTheSelection)
{
    zktest::ImGuiHarness h;
    const int savedTab = appState.activeTab;
    auto body = [&] {
        ImGui::SetNextWindowPos(ImVec2(0, 0));
        ImGui::SetNextWindowSize(ImVec2(600, 100));
        ImGui::Begin("strip");
        SideTabStrip strip;
        strip.fullLabels = true;
        strip.padding = 8;
        strip.collapsedWidth = 30;
        strip.x = 580;
        strip.y = 10;
        strip.height = 24;
        strip.drawList = ImGui::GetWindowDrawList();
        DrawSideTabButton(strip, "A  Events", SideTab_Events, true);
        DrawSideTabButton(strip, "B  Trace", SideTab_Trace, true);
        DrawSideTabButton(strip, "Library", SideTab_Library, false);
        ImGui::End();
    };
    appState.activeTab = SideTab_Events;
    appState.selection = {1, 2};
    // ImGui picks the window under the mouse at the start of a frame from windows it already
    // knows, so the strip is drawn before the first click.
    h.Frame(body);
    h.Frame(body);
    // The item label is the drawn text plus a ## suffix with the tab's number. Clicking Events
    // while it is active changes nothing, and both selected events stay.
    ASSERT_TRUE(h.ClickItem("A  Events##sidetab0", body));
    EXPECT_EQ(appState.activeTab, SideTab_Events);
    EXPECT_EQ(appState.selection.size(), 2u);
    ASSERT_TRUE(h.ClickItem("B  Trace##sidetab1", body));
    EXPECT_EQ(appState.activeTab, SideTab_Trace);
    EXPECT_TRUE(appState.selection.empty());
    ASSERT_TRUE(h.ClickItem("B  Trace##sidetab1", body));
    EXPECT_EQ(appState.activeTab, SideTab_Events);
    // Library was passed false as its last argument, so its click leaves the tab on Events.
    ASSERT_TRUE(h.ClickItem("Library##sidetab2", body));
    EXPECT_EQ(appState.activeTab, SideTab_Events);
    appState.activeTab = savedTab;
}

TEST(CenteredLink, ReportsThePressNotTheRelease)
{
    zktest::ImGuiHarness h;
    std::vector<bool> clicks;
    auto body = [&] {
        ImGui::SetNextWindowPos(ImVec2(0, 0));
        ImGui::SetNextWindowSize(ImVec2(400, 100));
        ImGui::Begin("about");
        DrawCenteredText(400, "Version 1.0", IM_COL32(200, 200, 200, 255));
        clicks.push_back(DrawCenteredLink(400, ImGui::GetWindowDrawList(), "Legal information",
                                          IM_COL32(150, 150, 150, 255), IM_COL32(255, 255, 255, 255)));
        ImGui::End();
    };
    h.Frame(body);
    h.Frame(body);
    const zktest::DrawnItem* link = h.FindItem("Legal information");
    ASSERT_NE(link, nullptr);
    EXPECT_NEAR(link->rect.GetCenter().x, 200.0f, 1.0f);
    // body appends one entry per frame, so the entries of the layout frames are dropped before the
    // click's three are compared.
    clicks.clear();
    h.Click(link->rect.GetCenter(), body);  // move, press, release
    EXPECT_EQ(clicks, (std::vector<bool>{false, true, false}));
    EXPECT_NE(h.DrawnText().find("Version 1.0"), std::string::npos);
}

}  // namespace

namespace {

// The vertices and triangles a drawing call adds to the window's draw list, with anti-aliasing
// off so that only the shapes' own points are recorded.
struct DrawnShapes {
    std::vector<ImDrawVert> vertices;
    // Sum of the triangles' areas; where triangles overlap, the shared part counts twice.
    float area = 0.0f;
    // Duplicates collapse, so a comparison tells which colours occur, not how often or in what
    // order.
    std::set<ImU32> colors() const
    {
        std::set<ImU32> c;
        for (const ImDrawVert& v : vertices) c.insert(v.col);
        return c;
    }
};

DrawnShapes Record(zktest::ImGuiHarness& h, const std::function<void(ImDrawList*)>& draw)
{
    DrawnShapes out;
    h.Frame([&] {
        ImGui::SetNextWindowPos(ImVec2(0, 0));
        ImGui::SetNextWindowSize(ImVec2(300, 200));
        ImGui::Begin("shapes", nullptr, ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoBackground);
        ImDrawList* dl = ImGui::GetWindowDrawList();
        // Anti-aliasing would add fringe vertices with zero alpha, which would bring extra colours
        // and points outside the shape. The flags are cleared inside the frame because ImGui
        // resets them for each new one.
        dl->Flags &= ~(ImDrawListFlags_AntiAliasedFill | ImDrawListFlags_AntiAliasedLines |
                       ImDrawListFlags_AntiAliasedLinesUseTex);
        // Buffer sizes before the call mark where its own vertices and indices begin, leaving out
        // anything the window drew earlier.
        const int v0 = dl->VtxBuffer.Size, i0 = dl->IdxBuffer.Size;
        draw(dl);
        out.vertices.assign(dl->VtxBuffer.Data + v0, dl->VtxBuffer.Data + dl->VtxBuffer.Size);
        for (int i = i0; i + 2 < dl->IdxBuffer.Size; i += 3) {
            const ImVec2 a = dl->VtxBuffer[dl->IdxBuffer[i]].pos, b = dl->VtxBuffer[dl->IdxBuffer[i + 1]].pos,
                         c = dl->VtxBuffer[dl->IdxBuffer[i + 2]].pos;
            // Half the cross product of two edges; fabs makes the winding irrelevant. Corners
            // (0,0), (2,0), (0,2) give |2*2 - 0*0| * 0.5 = 2.
            out.area += std::fabs((b.x - a.x) * (c.y - a.y) - (c.x - a.x) * (b.y - a.y)) * 0.5f;
        }
        ImGui::End();
    });
    return out;
}

// The corners are painted outside their quarter circles, so a fill drawn before looks rounded:
// only the four r x r corner squares are touched, each outside its quarter circle.
TEST(CornerArcs, PaintOnlyTheCornersOutsideTheQuarterCircles)
{
    zktest::ImGuiHarness h;
    const ImU32 color = IM_COL32(24, 24, 27, 255);
    // A radius of half a pixel draws nothing at all.
    EXPECT_TRUE(Record(h, [&](ImDrawList* dl) { DrawCornerArcs(dl, ImVec2(10, 10), ImVec2(110, 60), 0.5f, color); })
                    .vertices.empty());
    const float r = 2.0f;
    const DrawnShapes s =
        Record(h, [&](ImDrawList* dl) { DrawCornerArcs(dl, ImVec2(10, 10), ImVec2(110, 60), r, color); });
    ASSERT_FALSE(s.vertices.empty());
    for (const ImDrawVert& v : s.vertices) {
        // With r = 2 a vertex must have x at most 12 or at least 108, and y at most 12 or at least
        // 58; needing both rules out points along the edges between corners.
        const bool nearX = v.pos.x <= 10 + r + 1e-3f || v.pos.x >= 110 - r - 1e-3f;
        const bool nearY = v.pos.y <= 10 + r + 1e-3f || v.pos.y >= 60 - r - 1e-3f;
        EXPECT_TRUE(nearX && nearY) << v.pos.x << ", " << v.pos.y;
        EXPECT_EQ(v.col, color);
    }
    // Each quarter circle is 8 chords: the square minus 8 triangles of the centre.
    const float quarter = 8 * 0.5f * r * r * std::sin(std::numbers::pi_v<float> / 16);
    // With r = 2 the eight triangles, each spanning pi/16, cover about 3.121 of the 4 in a corner
    // square. That leaves about 0.879 per corner and 3.514 for all four.
    EXPECT_NEAR(s.area, 4 * (r * r - quarter), 0.01f);
}

// The power switch's face in each state: what is filled and in which colour the glyph is lit.
TEST(PowerToggle, BackdropHoverAndGlyphColours)
{
    zktest::ImGuiHarness h;
    const ThemePalette& pal = themePalette;
    const ImU32 bluish = IM_COL32(179, 191, 217, 255);  // (0.70, 0.75, 0.85)
    // Without a backdrop an idle switch shows its glyph alone, and hovering adds a face that is
    // stronger while pressed (alpha 153 against 102). With a backdrop there are three colours, and
    // a lit glyph takes the theme's text colour instead of the bluish one.
    const struct {
        bool on, hovered, active, backdrop;
        std::set<ImU32> colors;
    } cases[] = {
        {false, false, false, false, {pal.WithAlpha(Theme::textDisabled, 96)}},
        {true, false, false, false, {bluish}},
        {true, true, false, false, {pal.WithAlpha(Theme::textDisabled, 102), bluish}},
        {false, true, true, false, {pal.WithAlpha(Theme::textDisabled, 153), pal.WithAlpha(Theme::textDisabled, 96)}},
        {false, false, false, true,
         {pal.WithAlpha(5, 235), pal.WithAlpha(Theme::textDisabled, 90), pal.WithAlpha(Theme::textDisabled, 200)}},
        {true, false, false, true, {pal.WithAlpha(5, 235), pal.WithAlpha(Theme::textDisabled, 90), pal[Theme::text]}},
    };
    for (const auto& c : cases) {
        const DrawnShapes s = Record(h, [&](ImDrawList* dl) {
            DrawPowerToggle(dl, ImVec2(20, 20), c.on, c.hovered, c.active, 18.0f, c.backdrop);
        });
        // The sets must be equal, so an extra colour fails as surely as a missing one.
        EXPECT_EQ(s.colors(), c.colors) << "on " << c.on << " hovered " << c.hovered << " active " << c.active
                                        << " backdrop " << c.backdrop;
        // The switch is 18 wide from x = 20, so points must stay within 20 to 38, with half a
        // pixel of slack.
        for (const ImDrawVert& v : s.vertices) {
            EXPECT_GE(v.pos.x, 20.0f - 0.5f);
            EXPECT_LE(v.pos.x, 38.0f + 0.5f);
        }
    }
}

}  // namespace
