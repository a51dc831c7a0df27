// Kind, lane and heat colours, the thick polyline's geometry and draw data, the display curve
// and the keep-above test.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "model/app_state.h"
#include "picture/trace_analysis.h"
#include "support/imgui_harness.h"
#include "ui/timeline/timeline_colors.h"

namespace {

// Plain int channels make a failed comparison print readable numbers.
struct Rgba {
    int r, g, b, a;
};
// ImGui's default packing keeps red in the lowest byte and alpha in the highest. Alpha needs no
// mask, because ImU32 is unsigned and the shift leaves just those eight bits.
Rgba Split(ImU32 c) { return {int(c & 0xFF), int((c >> 8) & 0xFF), int((c >> 16) & 0xFF), int(c >> 24)}; }

// Evaluates the colour once and compares channel by channel, so a failure shows which one is off.
#define EXPECT_RGBA(c, R, G, B, A)                       \
    do {                                                 \
        const Rgba v_ = Split(c);                        \
        EXPECT_EQ(v_.r, R);                              \
        EXPECT_EQ(v_.g, G);                              \
        EXPECT_EQ(v_.b, B);                              \
        EXPECT_EQ(v_.a, A);                              \
    } while (0)

TEST(TimelineColors, KindLaneAndHeatColours)
{
    EXPECT_RGBA(KindColor(3, 70), 200, 195, 185, 70);
    EXPECT_RGBA(KindColor(7, 90), 150, 150, 150, 90);
    EXPECT_RGBA(KindColor(-1, 90), 150, 150, 150, 90);
    // Alpha is not clamped to 255: 256 keeps only its low eight bits and comes out as 0.
    EXPECT_RGBA(KindColor(0, 256), 80, 180, 130, 0);

    // Lane colours repeat after 13 lanes, below zero too: -14 + 2 * 13 = 12, so lanes -14 and 12
    // match.
    EXPECT_EQ(LaneColor(13), LaneColor(0));
    EXPECT_RGBA(LaneColor(0), 125, 115, 100, 200);
    EXPECT_RGBA(LaneColor(-1), 150, 140, 200, 200);
    EXPECT_EQ(LaneColor(-14), LaneColor(12));

    // HeatColor reads its three stops from the shared appState, so the expected values below hold
    // only for these settings.
    appState.weightColorLow = {68, 1, 84, 255};
    appState.weightColorMid = {33, 145, 140, 255};
    appState.weightColorHigh = {253, 231, 37, 255};
    EXPECT_RGBA(HeatColor(0.1f), 68, 1, 84, 200);
    EXPECT_RGBA(HeatColor(-3.0f), 68, 1, 84, 200);
    EXPECT_RGBA(HeatColor(0.5f), 33, 145, 140, 200);
    // Halfway from the low stop at 0.1 to the middle stop at 0.5: red is (68 + 33) / 2 = 50.5, cut
    // to 50.
    EXPECT_RGBA(HeatColor(0.3f), 50, 73, 112, 200);
    EXPECT_RGBA(HeatColor(0.95f), 253, 231, 37, 200);
}

TEST(TimelineColors, DisplayCurveAndKeepAboveTest)
{
    EXPECT_NEAR(CompressedRatio(0.5f, 1.0f), 0.6071f, 1e-3);
    // A zero second argument must give 0 instead of dividing by it, and a ratio above 1 is held at
    // 1.
    EXPECT_EQ(CompressedRatio(0.5f, 0.0f), 0.0f);
    EXPECT_EQ(CompressedRatio(3.0f, 1.0f), 1.0f);

    TraceEvent e;
    e.sliceHeight = 0.5f;
    // The flag picks the side of the line that is kept. Both sides allow a margin of about 0.0001,
    // so 0.5 still passes a line at 0.50009 but not one at 0.5002.
    EXPECT_TRUE(SliceHeightPasses(e, 0.50009f, true));
    EXPECT_FALSE(SliceHeightPasses(e, 0.5002f, true));
    EXPECT_TRUE(SliceHeightPasses(e, 0.49991f, false));
    EXPECT_FALSE(SliceHeightPasses(e, 0.4998f, false));
}

// Runs body with a fresh foreground draw list and returns the vertices and indices it added.
struct Emitted {
    std::vector<ImDrawVert> vtx;
    std::vector<ImDrawIdx> idx;
    int baseVertex = 0;
};

// Notes the buffer sizes before drawing and copies only what lies beyond them. The copy is made
// inside the frame, while the draw list still holds this data.
Emitted DrawLine(zktest::ImGuiHarness& gui, std::vector<ImVec2> pts, float thickness)
{
    Emitted out;
    gui.Frame([&] {
        ImDrawList* dl = ImGui::GetForegroundDrawList();
        const int v0 = dl->VtxBuffer.Size, i0 = dl->IdxBuffer.Size;
        std::vector<ImU32> colors(pts.size(), IM_COL32(200, 100, 50, 255));
        DrawThickPolyline(dl, pts.data(), colors.data(), int(pts.size()), thickness);
        out.vtx.assign(dl->VtxBuffer.Data + v0, dl->VtxBuffer.Data + dl->VtxBuffer.Size);
        out.idx.assign(dl->IdxBuffer.Data + i0, dl->IdxBuffer.Data + dl->IdxBuffer.Size);
        // Indices count from the current command's vertex offset, not from the start of the
        // buffer, so that offset is subtracted to get the value the first index should have.
        out.baseVertex = v0 - int(dl->_CmdHeader.VtxOffset);
    });
    return out;
}

// Half the core width at point i: the distance between its two solid vertices, halved.
float CoreHalfWidth(const Emitted& e, int i)
{
    // Each point owns four vertices in a row; 1 and 2 bound the solid core, and vertex 0 is on the
    // transparent edge.
    const ImVec2 a = e.vtx[4 * i + 1].pos, b = e.vtx[4 * i + 2].pos;
    return 0.5f * std::hypot(b.x - a.x, b.y - a.y);
}

TEST(TimelinePolyline, CountsJoinsAndFallbacks)
{
    zktest::ImGuiHarness gui;
    // 4n vertices and 18(n-1) indices, indices counted from the list's current vertex.
    const Emitted straight = DrawLine(gui, {{10, 10}, {20, 10}, {30, 12}, {40, 10}}, 3.0f);
    ASSERT_EQ(straight.vtx.size(), 16u);
    // Each segment takes 18 indices, or six triangles, so three segments give 54.
    ASSERT_EQ(straight.idx.size(), 54u);
    EXPECT_EQ(straight.idx.front(), ImDrawIdx(straight.baseVertex));
    EXPECT_EQ(Split(straight.vtx[0].col).a, 0);
    EXPECT_EQ(Split(straight.vtx[1].col).a, 255);
    EXPECT_NEAR(CoreHalfWidth(straight, 0), 1.0f, 1e-4);

    struct JoinCase {
        std::vector<ImVec2> pts;
        float factor;
    };
    // At thickness 3 the plain half width is 1, so the measured value is the join factor itself. A
    // right angle gives 1 / cos(45°) = 1.41421.
    const JoinCase joins[] = {
        {{{0, 0}, {10, 0}, {10, 10}}, 1.41421f},  // right angle
        {{{0, 0}, {10, 0}, {0, 1}}, 2.0f},        // hairpin, capped at twice the half width
        {{{0, 0}, {5, 0}, {5, 0}, {10, 0}}, 1.0f}, // repeated point: plain offset
    };
    for (const JoinCase& c : joins) {
        const Emitted e = DrawLine(gui, c.pts, 3.0f);
        EXPECT_NEAR(CoreHalfWidth(e, 1), c.factor, 2e-3);
        for (const ImDrawVert& v : e.vtx) EXPECT_TRUE(std::isfinite(v.pos.x) && std::isfinite(v.pos.y));
    }
    // Two identical points: the offset falls back to (0, -h), thin lines keep a 0.7 px core.
    const Emitted same = DrawLine(gui, {{5, 5}, {5, 5}}, 1.0f);
    EXPECT_NEAR(same.vtx[1].pos.y, 5.35f, 1e-4);
    EXPECT_NEAR(same.vtx[2].pos.y, 4.65f, 1e-4);
    // A single point has no segment, so nothing is emitted.
    EXPECT_EQ(DrawLine(gui, {{5, 5}}, 2.0f).vtx.size(), 0u);
}

TEST(TimelinePolyline, LongLineGivesValidSixteenBitDrawData)
{
    zktest::ImGuiHarness gui;
    ImGui::SetCurrentContext(gui.Context());
    // 20000 points need 80000 vertices, more than a 16-bit index can reach. With this flag ImGui
    // may split the list into commands that have their own vertex offsets.
    ImGui::GetIO().BackendFlags |= ImGuiBackendFlags_RendererHasVtxOffset;
    std::vector<ImVec2> pts(20000);
    std::vector<float> values(pts.size());
    for (size_t i = 0; i < pts.size(); ++i) {
        pts[i] = ImVec2(float(i) * 0.05f, 100 + 40 * std::sin(float(i) * 0.01f));
        values[i] = float(i % 100) / 100.0f;
    }
    gui.Frame([&] {
        ImDrawList* dl = ImGui::GetForegroundDrawList();
        // The rectangle goes first so that the line does not start at vertex 0.
        dl->AddRectFilled(ImVec2(0, 0), ImVec2(10, 10), IM_COL32_WHITE);
        DrawHeatPolyline(dl, pts.data(), values.data(), int(pts.size()), 1.0f, 2.0f, 235);
    });
    const ImDrawData* data = gui.LastDrawData();
    ASSERT_NE(data, nullptr);
    size_t drawnIndices = 0;
    for (const ImDrawList* list : data->CmdLists) {
        for (const ImDrawCmd& cmd : list->CmdBuffer) {
            for (unsigned k = 0; k < cmd.ElemCount; ++k) {
                // The real vertex is the stored index plus its command's offset; a wrong split
                // would point past the buffer.
                const unsigned v = unsigned(list->IdxBuffer[int(cmd.IdxOffset + k)]) + cmd.VtxOffset;
                ASSERT_LT(v, unsigned(list->VtxBuffer.Size));
            }
            drawnIndices += cmd.ElemCount;
        }
    }
    // At least, not exactly, because the rectangle's indices are counted as well.
    EXPECT_GE(drawnIndices, size_t(18) * (pts.size() - 1));
}

}  // namespace
