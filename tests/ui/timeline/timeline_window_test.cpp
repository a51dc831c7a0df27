// The timeline in a real window: a fixture project rendered and kept as a PNG beside the tests,
// with pixel checks of the playhead, a Fill event's kind colour and the Weight lane's heat colours.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>

#include "imgui.h"
#include "imgui_internal.h"
#include "model/selection.h"
#include "pixel_checks.h"
#include "support/gl_capture.h"
#include "support/test_env.h"
#include "timeline_project_fixture.h"
#include "ui/panels/ui_layout.h"
#include "ui/timeline/bus_lanes.h"
#include "ui/timeline/timeline.h"
#include "ui/timeline/timeline_colors.h"

namespace {

using zktest::At;
using zktest::Near;
using zktest::Rgb;

// The rows where one of the columns x - 1 .. x + 1 holds a pixel within tol of the colour
// (a 1 px line at a fractional x spreads over two columns).
int RowsWithColour(const zktest::CapturedImage& img, float x, int y0, int y1, Rgb c, int tol)
{
    int n = 0;
    for (int y = y0; y < y1; ++y) {
        bool hit = false;
        for (int dx = -1; dx <= 1; ++dx) hit = hit || Near(At(img, int(x) + dx, y), c, tol);
        n += hit;
    }
    return n;
}

// A 1000 px wide timeline 460 px high under a 100 px panel row.
UILayout TimelineLayout()
{
    UILayout layout;
    layout.windowWidth = 1000;
    layout.panelHeight = 100;
    layout.timelineHeight = 460;
    return layout;
}

// The vertices the timeline's window drew in the current frame.
int TimelineVertices()
{
    int n = 0;
    for (ImGuiWindow* w : ImGui::GetCurrentContext()->Windows)
        if (std::strstr(w->Name, "##timeline")) n += w->DrawList->VtxBuffer.Size;
    return n;
}

TEST(TimelineWindow, FixtureProjectScreenshot)
{
    if (!zktest::DisplayAvailable()) GTEST_SKIP() << "no display";
    zktest::BuildTimelineFixtureProject(7, 28, 30.0f);
    appState.weightColorLow = {68, 1, 84, 255};
    appState.weightColorMid = {33, 145, 140, 255};
    appState.weightColorHigh = {253, 231, 37, 255};
    appState.laneMode = 2;
    // The Fill event (shape 3) is selected: opaque marker, emphasised curves.
    Event& fill = activeProject.events[3];
    for (float& w : fill.weight) w = 0.95f;
    SelectEvent(appState, 3);
    const UILayout layout = TimelineLayout();
    float playheadX = 0, fillX = 0, fillMidX = 0;
    auto body = [&] {
        zktest::DrawTimelineInMainWindow(layout);
        playheadX = TimeToX(appState.playhead);
        fillX = TimeToX(fill.time);
        fillMidX = TimeToX(fill.time - fill.syncOffset + fill.duration * 0.5f);
    };
    const std::filesystem::path dir = zktest::ExeDir() / "screenshots";
    std::filesystem::create_directories(dir);
    const std::string png = (dir / "timeline_fixture.png").string();
    zktest::CapturedImage img;
    std::string error;
    ASSERT_TRUE(zktest::RenderGuiFrames(1000, 600, 4, body, img, png, error)) << error;
    EXPECT_TRUE(std::filesystem::exists(png));

    const int top = int(layout.panelHeight), bottom = top + int(layout.timelineHeight);
    // The playhead: a 1 px line in the playhead colour down the lanes.
    EXPECT_GT(RowsWithColour(img, int(playheadX), top + 30, bottom - 30, {255, 80, 60}, 40), 300);
    // The selected Fill event's sync marker (its solid head) in its kind colour.
    EXPECT_GT(RowsWithColour(img, int(fillX), top + 25, top + 80, {200, 195, 185}, 20), 4);
    // The Weight lane: the high end of the heat ramp along the painted line of the Fill event.
    EXPECT_GT(RowsWithColour(img, int(fillMidX), top + 60, bottom, {253, 231, 37}, 60), 0);
    // and none of that colour in the ruler.
    EXPECT_EQ(RowsWithColour(img, int(fillMidX), top, top + 24, {253, 231, 37}, 40), 0);
}

// A curve lane is drawn to the event's end at every width: a 300 px event needs 151 points of its
// 2 px steps (the lane once stopped at 130, 258 px in).
TEST(TimelineWindow, WeightLaneReachesTheEndOfAWideEvent)
{
    if (!zktest::DisplayAvailable()) GTEST_SKIP() << "no display";
    zktest::BuildTimelineFixtureProject(7, 28, 30.0f);
    appState.weightColorLow = {68, 1, 84, 255};
    appState.weightColorMid = {33, 145, 140, 255};
    appState.weightColorHigh = {253, 231, 37, 255};
    appState.laneMode = 2;
    for (Event& e : activeProject.events)
        for (float& w : e.weight) w = 0.05f;
    Event& fill = activeProject.events[3];
    for (float& w : fill.weight) w = 0.95f;
    fill.time = 6.0f;  // inside the fixture's work area, which the lanes show undimmed
    SelectEvent(appState, 3);
    const UILayout layout = TimelineLayout();
    float startX = 0, endX = 0;
    auto body = [&] {
        // 300 px wide at the frame's zoom (the first frame sets the zoom up).
        const float pxPerSecond = TimeToX(1.0f) - TimeToX(0.0f);
        if (pxPerSecond > 0) fill.duration = 300.0f / pxPerSecond;
        zktest::DrawTimelineInMainWindow(layout);
        startX = TimeToX(fill.time - fill.syncOffset);
        endX = TimeToX(fill.time - fill.syncOffset + fill.duration);
    };
    zktest::CapturedImage img;
    std::string error;
    ASSERT_TRUE(zktest::RenderGuiFrames(1000, 600, 4, body, img, "", error)) << error;
    ASSERT_NEAR(endX - startX, 300.0f, 1.0f);
    ASSERT_LT(endX, 990.0f);

    const int top = int(layout.panelHeight), bottom = top + int(layout.timelineHeight);
    for (float at : {0.1f, 0.5f, 0.9f, 0.98f})
        EXPECT_GT(RowsWithColour(img, startX + at * (endX - startX), top + 60, bottom, {253, 231, 37}, 60), 0)
            << "at " << at << " of the event";
}

// Over a two-hour view several events and many blocks share each pixel column. What the timeline
// draws grows with the view's columns, not with the project: four times the events and layers
// draw about as much. Every column under the events still shows a marker in the event lane, and a
// Clip block too narrow to draw shows no corner marks of its own.
TEST(TimelineWindow, ALongViewDrawsAboutOnceAPixelColumn)
{
    if (!zktest::DisplayAvailable()) GTEST_SKIP() << "no display";
    const UILayout layout = TimelineLayout();
    int vertices[2] = {};
    for (int run = 0; run < 2; ++run) {
        const int events = run == 0 ? 2000 : 8000;
        zktest::BuildTimelineFixtureProject(events, events, 7200.0f);
        float firstX = 0, lastX = 0;
        auto body = [&] {
            zktest::DrawTimelineInMainWindow(layout);
            vertices[run] = TimelineVertices();
            firstX = TimeToX(activeProject.events.front().time);
            lastX = TimeToX(activeProject.events.back().time);
        };
        zktest::CapturedImage img;
        std::string error;
        ASSERT_TRUE(zktest::RenderGuiFrames(1000, 600, 3, body, img, "", error)) << error;
        if (run == 0) continue;
        // The collapsed event lane's middle row, under the scenes lane.
        const ImU32 laneFill = SlotColor(TimelineSlot::LaneFill, 255);
        const zktest::Rgb lane = {int(laneFill & 0xFF), int((laneFill >> 8) & 0xFF), int((laneFill >> 16) & 0xFF)};
        const int y = int(layout.panelHeight) + 25 + 21 + 12;
        int columns = 0, marked = 0;
        for (int x = int(firstX) + 1; x < int(lastX); ++x, ++columns) marked += !zktest::Near(At(img, x, y), lane, 6);
        EXPECT_GT(marked, columns * 9 / 10) << marked << " of " << columns << " columns";
    }
    EXPECT_LT(vertices[1], vertices[0] * 3 / 2) << vertices[0] << " then " << vertices[1];
    activeProject.events.clear();
    activeProject.layers.clear();
    liveMixEngine.voices.clear();
}

// Over a two-hour view a block is under a pixel wide. Its voice's looks add nothing there but its
// splice marks: a voice for every layer draws the same picture as no voices at all, and a Fill
// voice's splice marks still show at its block.
TEST(TimelineWindow, NarrowBlocksShowOnlyTheirVoicesSpliceMarks)
{
    if (!zktest::DisplayAvailable()) GTEST_SKIP() << "no display";
    const UILayout layout = TimelineLayout();
    constexpr int kEvents = 700;
    // 0: no voices; 1: a voice for every layer, no splices; 2: as 1, one Fill voice with splices.
    zktest::CapturedImage img[3];
    int vertices[3] = {};
    int32_t marked = -1;
    float markedX0 = 0, markedX1 = 0;
    for (int run = 0; run < 3; ++run) {
        zktest::BuildTimelineFixtureProject(kEvents, kEvents * 3, 7200.0f);
        const Project& p = activeProject;
        liveMixEngine.voices.resize(run == 0 ? 0 : p.layers.size());
        for (size_t i = 0; run > 0 && i < p.layers.size(); ++i) {
            MixVoice& v = liveMixEngine.voices[i];
            v = MixVoice{};
            v.layerIndex = int32_t(i);
            v.eventIndex = p.layers[i].eventIdx;
            v.startTime = p.layers[i].startTime;
            v.duration = p.layers[i].duration;
            v.frameCount = 48000;
            SetVoiceOverview(v, std::vector<float>(kVoiceOverviewSize, 0.8f).data());
            if (run == 2 && marked < 0 && i > p.layers.size() / 2 && p.events[size_t(v.eventIndex)].shape == ShapeType_Fill) {
                marked = int32_t(i);
                v.spliceCount = 2;
                v.spliceTimes = {0.3f, 0.7f};
                v.spliceLengths = {0.1f, 0.1f};
            }
        }
        auto body = [&] {
            zktest::DrawTimelineInMainWindow(layout);
            vertices[run] = TimelineVertices();
            if (marked >= 0) {
                float y0, y1;
                LastBlockRect(marked, markedX0, y0, markedX1, y1);
            }
        };
        std::string error;
        ASSERT_TRUE(zktest::RenderGuiFrames(1000, 600, 3, body, img[run], "", error)) << error;
    }
    ASSERT_GE(marked, 0);
    ASSERT_LT(markedX1 - markedX0, 2.0f) << "the marked block is drawn narrow";
    EXPECT_EQ(vertices[1], vertices[0]);
    EXPECT_TRUE(img[1].rgba == img[0].rgba) << "voices without splices change nothing on a narrow block";
    EXPECT_GT(vertices[2], vertices[1]);
    int changed = 0, outside = 0;
    for (int y = 0; y < img[2].height; ++y)
        for (int x = 0; x < img[2].width; ++x) {
            if (img[2].Pixel(x, y) == img[1].Pixel(x, y)) continue;
            const bool near = float(x) >= markedX0 - 6 && float(x) <= markedX1 + 6;
            changed += near;
            outside += !near;
        }
    EXPECT_GT(changed, 0) << "the splice marks show";
    EXPECT_EQ(outside, 0);
    activeProject.events.clear();
    activeProject.layers.clear();
    liveMixEngine.voices.clear();
}

}  // namespace
