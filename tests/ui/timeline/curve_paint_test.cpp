// The soft brush and the smoothing of curves, the curve editor's strokes, the band overlap
// measure and the waveform column caps.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "model/project.h"
#include "platform/gui_backend.h"
#include "support/imgui_harness.h"
#include "ui/shell/theme.h"
#include "ui/timeline/curve_editor.h"
#include "ui/timeline/curve_lanes.h"

namespace {

std::vector<int> ChangedBins(const float* a, const float* b)
{
    std::vector<int> out;
    for (int i = 0; i < kCurveBins; ++i)
        if (a[i] != b[i]) out.push_back(i);
    return out;
}

TEST(CurveBrush, StampsAndDirtyRange)
{
    struct Case {
        float t, prevT;
        int first, last;
    };
    const Case cases[] = {
        {0.5f, -1.0f, 125, 131},  // one stamp touches 7 bins around bin 128
        {1.0f, -1.0f, 253, 255},  // the end clips the brush
        {0.0f, -1.0f, 0, 3},
    };
    for (const Case& c : cases) {
        float curve[kCurveBins] = {}, before[kCurveBins] = {};
        int32_t lo = kCurveBins, hi = -1;
        PaintCurveBrush(curve, c.t, 1.0f, c.prevT, 0.0f, lo, hi);
        // The bins 3 away keep their value (weight 0), so only the inner ones change.
        const std::vector<int> changed = ChangedBins(curve, before);
        ASSERT_FALSE(changed.empty());
        EXPECT_GE(changed.front(), c.first) << c.t;
        EXPECT_LE(changed.back(), c.last) << c.t;
        EXPECT_EQ(lo, c.first) << c.t;
        EXPECT_EQ(hi, c.last) << c.t;
    }
    // The centre bin takes the value exactly.
    float curve[kCurveBins] = {};
    int32_t lo = kCurveBins, hi = -1;
    PaintCurveBrush(curve, 0.5f, 0.7f, -1.0f, 0.0f, lo, hi);
    EXPECT_FLOAT_EQ(curve[128], 0.7f);
}

TEST(CurveBrush, FastMoveLeavesNoGaps)
{
    // 0.5 of travel is 256 stamps, one per half bin: every bin along the way is painted.
    float curve[kCurveBins] = {};
    int32_t lo = kCurveBins, hi = -1;
    PaintCurveBrush(curve, 0.75f, 1.0f, 0.25f, 1.0f, lo, hi);
    for (int i = 64 + 1; i <= 192; ++i) EXPECT_FLOAT_EQ(curve[i], 1.0f) << i;
    EXPECT_EQ(lo, 64 - 3);
    EXPECT_EQ(hi, 192 + 3);
}

TEST(CurveSmoothing, RangeOnlyAndConstantCurves)
{
    float flat[kCurveBins];
    std::fill(flat, flat + kCurveBins, 0.4f);
    SmoothCurveBins(flat, 0, 255);
    for (float v : flat) EXPECT_NEAR(v, 0.4f, 1e-6);

    float step[kCurveBins] = {}, copy[kCurveBins];
    std::fill(step + 128, step + kCurveBins, 1.0f);
    std::copy(step, step + kCurveBins, copy);
    SmoothCurveBins(step, 300, 400);
    SmoothCurveBins(step, -20, -1);
    EXPECT_TRUE(ChangedBins(step, copy).empty());
    SmoothCurveBins(step, 120, 135);
    const std::vector<int> changed = ChangedBins(step, copy);
    ASSERT_FALSE(changed.empty());
    EXPECT_GE(changed.front(), 120);
    EXPECT_LE(changed.back(), 135);
    EXPECT_GT(step[128], 0.5f);
    EXPECT_LT(step[128], 1.0f);
}

int undoCalls = 0;
void CountUndo() { ++undoCalls; }

// The weight box and the Curves lanes label five bands a fifth of their height apart: the text
// shrinks so that neighbours keep a 2 px gap, and a box too low for legible text labels every
// other band.
TEST(CurveEditor, BandLabelsFitTheirBands)
{
    struct Case { float fontSize, height, size; int every; };
    const Case cases[] = {
        {18, 200, 18, 1},    // room to spare: the font's own size
        {18, 72, 12.4f, 1},  // the weight box at the default window size
        {16, 64, 10.8f, 1},  // a "Curves" lane
        {16, 50, 16, 2},     // too low for five rows of 9 px text: Air, Mid, Sub only
        {16, 40, 14, 2},
    };
    for (const Case& c : cases) {
        const BandLabelFit fit = FitBandLabels(c.fontSize, c.height);
        EXPECT_NEAR(fit.size, c.size, 1e-4f) << c.height;
        EXPECT_EQ(fit.every, c.every) << c.height;
        EXPECT_LE(fit.size + 2.0f, 0.2f * c.height * float(fit.every) + 1e-4f) << c.height;
    }
}

TEST(CurveEditor, OneUndoPerStrokeAndSmoothingOnRelease)
{
    zktest::ImGuiHarness gui;
    float curve[kCurveBins] = {};
    float drag = 0.0f;
    bool readOnly = false, drawMode = true;
    curveUndoHook = CountUndo;
    undoCalls = 0;
    auto body = [&] {
        ImGui::SetNextWindowPos(ImVec2(0, 0));
        ImGui::SetNextWindowSize(ImVec2(600, 300));
        ImGui::Begin("host", nullptr, ImGuiWindowFlags_NoDecoration);
        DrawCurveEditor("##cI", curve, ImVec2(44, 50), ImVec2(258, 102), IM_COL32(200, 100, 50, 255),
                        ImGui::GetWindowDrawList(), 0.0f, 1.0f, readOnly, false, &drag, drawMode, 1.0f, nullptr, 0, false);
        ImGui::End();
    };
    gui.Frame(body);
    // A drag across the editor: one undo, the painted values at the top, smoothing afterwards.
    gui.MoveMouse(ImVec2(60, 51));
    gui.Frame(body);
    gui.MouseButton(0, true);
    gui.Frame(body);
    for (int x = 60; x <= 200; x += 20) {
        gui.MoveMouse(ImVec2(float(x), 51));
        gui.Frame(body);
    }
    EXPECT_EQ(undoCalls, 1);
    EXPECT_TRUE(curveStroke.active);
    gui.MouseButton(0, false);
    gui.Frame(body);
    gui.Frame(body);
    EXPECT_FALSE(curveStroke.active);
    EXPECT_GT(curve[128], 0.9f);
    EXPECT_EQ(curve[250], 0.0f);

    // Read only: the curve never changes, the vertical drag is still reported.
    readOnly = true;
    drawMode = false;
    float before[kCurveBins];
    std::copy(curve, curve + kCurveBins, before);
    gui.MoveMouse(ImVec2(100, 120));
    gui.Frame(body);
    gui.MouseButton(0, true);
    gui.Frame(body);
    gui.MoveMouse(ImVec2(100, 140));
    gui.Frame(body);
    EXPECT_FLOAT_EQ(drag, 20.0f);
    gui.MouseButton(0, false);
    gui.Frame(body);
    EXPECT_TRUE(ChangedBins(curve, before).empty());
    EXPECT_EQ(undoCalls, 1);
    curveUndoHook = nullptr;
}

TEST(CurveLanes, BandOverlapOfSoundingLayers)
{
    Project p;
    auto addLayer = [&](float start, float weight) {
        Layer l;
        l.startTime = start;
        l.duration = 2.0f;
        l.weight = weight;
        p.layers.push_back(l);
    };
    addLayer(0.0f, 0.5f);
    EXPECT_EQ(BandEnergyAt(p, 1.0f, 2, false), 0.0f);  // one layer
    addLayer(0.5f, 0.5f);
    EXPECT_NEAR(BandEnergyAt(p, 1.0f, 2, false), 1.0f, 1e-5);
    addLayer(0.9f, 0.5f);
    EXPECT_NEAR(BandEnergyAt(p, 1.0f, 2, false), 2.0f, 1e-5);
    EXPECT_EQ(BandEnergyAt(p, 1.0f, 5, false), 0.0f);
    // A muted layer and one that has not started yet do not count; the offset is ignored when raw.
    p.layers[2].muted = 1;
    p.layers[1].deconOffset = 0.6f;
    EXPECT_EQ(BandEnergyAt(p, 1.0f, 2, false), 0.0f);
    EXPECT_NEAR(BandEnergyAt(p, 1.0f, 2, true), 1.0f, 1e-5);
}

TEST(CurveLanes, WaveformColumnCaps)
{
    EXPECT_EQ(LayerBlockColumns(100000.0f, 40.0f, false), kMaxWaveColumns);
    EXPECT_EQ(kMaxWaveColumns, 2048);
    EXPECT_EQ(LayerBlockColumns(100000.0f, 40.0f, true), 150);
    EXPECT_EQ(LayerBlockColumns(3.0f, 40.0f, false), 2);
    EXPECT_EQ(LayerBlockColumns(300.0f, 16.0f, false), 100);  // 3 px columns for a low block
}


// The one-colour band draws the very triangles of the band with a colour per quad, in the same
// order and with the same corners, from half the vertices (seeded random bands).
TEST(CurveLanes, OneColourBandDrawsTheBandsTriangles)
{
    zktest::ImGuiHarness gui;
    std::mt19937 rng(1215);
    std::uniform_real_distribution<float> unit(0.0f, 1.0f);
    // Each triangle's corners in order: position and colour.
    auto triangles = [](const ImDrawList* dl, int firstIndex) {
        std::vector<float> out;
        for (int i = firstIndex; i < dl->IdxBuffer.Size; ++i) {
            const ImDrawVert& v = dl->VtxBuffer[int(dl->IdxBuffer[i])];
            out.insert(out.end(), {v.pos.x, v.pos.y, v.uv.x, v.uv.y, float(v.col)});
        }
        return out;
    };
    for (int round = 0; round < 50; ++round) {
        const int n = 1 + int(unit(rng) * 300.0f);
        std::vector<ImVec2> upper(static_cast<size_t>(n)), lower(static_cast<size_t>(n));
        for (int j = 0; j < n; ++j) {
            const float x = 10.0f + 2.3f * float(j), half = 20.0f * unit(rng);
            upper[size_t(j)] = ImVec2(x, 100.0f - half);
            lower[size_t(j)] = ImVec2(x, 100.0f + half);
        }
        const ImU32 color = IM_COL32(255, 255, 255, int(unit(rng) * 255.0f));
        const std::vector<ImU32> colors(size_t(n), color);
        std::vector<float> each, one;
        int eachVertices = 0, oneVertices = 0;
        gui.Frame([&] {
            ImDrawList* dl = ImGui::GetForegroundDrawList();
            int first = dl->IdxBuffer.Size, vertices = dl->VtxBuffer.Size;
            FillBand(dl, upper.data(), lower.data(), colors.data(), n);
            each = triangles(dl, first);
            eachVertices = dl->VtxBuffer.Size - vertices;
            first = dl->IdxBuffer.Size;
            vertices = dl->VtxBuffer.Size;
            FillBandOneColor(dl, upper.data(), lower.data(), color, n);
            one = triangles(dl, first);
            oneVertices = dl->VtxBuffer.Size - vertices;
        });
        EXPECT_EQ(each, one) << n << " points";
        EXPECT_EQ(oneVertices, n >= 2 ? 2 * n : 0);
        EXPECT_EQ(eachVertices, n >= 2 ? 4 * (n - 1) : 0);
    }
}

// A curve drawn for a few columns (a band or a patch of the kept lanes) draws, of the whole curve's
// triangles, those that may light a pixel of the columns, with the same corners and in the same
// order, and no others: seeded curves and columns, plain and heat-coloured, emphasised or not,
// over spans inside and past the visible edges.
TEST(CurveLanes, ACurveDrawnForSomeColumnsDrawsTheWholeCurvesTrianglesThere)
{
    zktest::ImGuiHarness gui;
    std::mt19937 rng(8213);
    std::uniform_real_distribution<float> unit(0.0f, 1.0f);
    struct Triangle {
        float corner[3][2];
        ImU32 color[3];
        bool operator==(const Triangle& o) const
        {
            return std::memcmp(corner, o.corner, sizeof corner) == 0 && std::memcmp(color, o.color, sizeof color) == 0;
        }
    };
    auto trianglesOf = [](const ImDrawList* dl, int firstIndex) {
        std::vector<Triangle> out;
        for (int i = firstIndex; i + 2 < dl->IdxBuffer.Size; i += 3) {
            Triangle t;
            for (int k = 0; k < 3; ++k) {
                const ImDrawVert& v = dl->VtxBuffer[int(dl->IdxBuffer[i + k])];
                t.corner[k][0] = v.pos.x, t.corner[k][1] = v.pos.y, t.color[k] = v.col;
            }
            out.push_back(t);
        }
        return out;
    };
    // Whether a triangle may light a pixel whose centre lies between x0 and x1.
    auto reaches = [](const Triangle& t, float x0, float x1) {
        const float lo = std::min({t.corner[0][0], t.corner[1][0], t.corner[2][0]});
        const float hi = std::max({t.corner[0][0], t.corner[1][0], t.corner[2][0]});
        return hi > x0 && lo < x1;
    };
    float curve[kCurveBins];
    for (int round = 0; round < 200; ++round) {
        for (float& v : curve) v = unit(rng) < 0.1f ? unit(rng) * 1.4f - 0.2f : std::sin(unit(rng) * 6.0f) * 0.5f + 0.5f;
        const float visL = 60.0f, visR = 60.0f + 200.0f + unit(rng) * 1600.0f;
        const float x0 = visL - 300.0f + unit(rng) * (visR - visL + 300.0f);
        const float x1 = x0 + 2.0f + unit(rng) * 3000.0f;
        const float need0 = std::floor(visL + unit(rng) * (visR - visL)), need1 = need0 + std::floor(1.0f + unit(rng) * 300.0f);
        const ImVec4 needed(need0, 100.0f, need1, 160.0f);
        const bool heat = unit(rng) < 0.5f, emphasised = unit(rng) < 0.5f;
        std::vector<Triangle> whole, some;
        gui.Frame([&] {
            ImDrawList* dl = ImGui::GetForegroundDrawList();
            int first = dl->IdxBuffer.Size;
            DrawCurveLane(dl, curve, x0, x1, 100, 60, visL, visR, IM_COL32(80, 180, 130, 255), emphasised, 1, 0, heat,
                          0.8f, nullptr, 0, visL);
            whole = trianglesOf(dl, first);
            first = dl->IdxBuffer.Size;
            DrawCurveLane(dl, curve, x0, x1, 100, 60, visL, visR, IM_COL32(80, 180, 130, 255), emphasised, 1, 0, heat,
                          0.8f, nullptr, 0, visL, &needed);
            some = trianglesOf(dl, first);
        });
        // Every triangle of the whole curve that reaches the columns (a pixel's centre lies half a
        // pixel in), in order, among those drawn for them, which are all the whole curve's.
        size_t at = 0;
        for (const Triangle& t : whole) {
            const bool mustBeThere = reaches(t, need0 - 0.5f, need1 + 0.5f);
            if (at < some.size() && some[at] == t) {
                ++at;
            } else {
                ASSERT_FALSE(mustBeThere) << "round " << round << ": a triangle lighting the columns was left out";
            }
        }
        ASSERT_EQ(at, some.size()) << "round " << round << ": triangles the whole curve does not draw";
        if (!whole.empty() && need1 - need0 < 40.0f && x1 - x0 > 1000.0f && std::min(x1, visR) - std::max(x0, visL) > 1000.0f)
            EXPECT_LT(some.size() * 4, whole.size()) << "round " << round << ": a few columns of a long curve";
    }
}

// What a layer block's overlay draws, read from the window's list: each triangle after the
// block's fill and the clip rectangle of the command it sits in.
struct OverlayTriangle {
    ImVec2 corner[3];
    ImVec4 clip;
};

std::vector<OverlayTriangle> DrawBlockUnder(const ImVec4& outer, ImVec2 p, ImVec2 size, const float* peaks, int count,
                                            float fadeIn, float fadeOut, float scale)
{
    std::vector<OverlayTriangle> out;
    ImGui::GetIO().DisplayFramebufferScale = ImVec2(scale, scale);
    ImDrawList* dl = ImGui::GetForegroundDrawList();
    dl->PushClipRect(ImVec2(outer.x, outer.y), ImVec2(outer.z, outer.w), true);
    const unsigned firstIndex = unsigned(dl->IdxBuffer.Size) + 6;  // the block's fill is one plain rectangle
    DrawLayerBlock(dl, p, size, IM_COL32(80, 140, 210, 255), peaks, count, fadeIn, fadeOut, false, 0.0f, 1.0f, false,
                   false, 1.0f);
    dl->PopClipRect();
    for (const ImDrawCmd& cmd : dl->CmdBuffer)
        for (unsigned i = std::max(cmd.IdxOffset, firstIndex); i + 2 < cmd.IdxOffset + cmd.ElemCount; i += 3) {
            OverlayTriangle t;
            for (int k = 0; k < 3; ++k) t.corner[k] = dl->VtxBuffer[int(cmd.VtxOffset + dl->IdxBuffer[int(i) + k])].pos;
            t.clip = cmd.ClipRect;
            out.push_back(t);
        }
    ImGui::GetIO().DisplayFramebufferScale = ImVec2(1, 1);
    return out;
}

bool Within(const ScissorPixels& s, int x, int y) { return x >= s.x0 && x < s.x1 && y >= s.y0 && y < s.y1; }

// Pixels whose centre lies within the triangle, edges included: all a rasteriser may cover, and
// then some.
template <typename F>
void ForEachCoveredPixel(const OverlayTriangle& t, float scale, F&& visit)
{
    ImVec2 c[3];
    for (int k = 0; k < 3; ++k) c[k] = ImVec2(t.corner[k].x * scale, t.corner[k].y * scale);
    auto edge = [](ImVec2 a, ImVec2 b, float x, float y) { return (b.x - a.x) * (y - a.y) - (b.y - a.y) * (x - a.x); };
    const int x0 = int(std::floor(std::min({c[0].x, c[1].x, c[2].x}))) - 1, x1 = int(std::ceil(std::max({c[0].x, c[1].x, c[2].x}))) + 1;
    const int y0 = int(std::floor(std::min({c[0].y, c[1].y, c[2].y}))) - 1, y1 = int(std::ceil(std::max({c[0].y, c[1].y, c[2].y}))) + 1;
    for (int y = y0; y <= y1; ++y)
        for (int x = x0; x <= x1; ++x) {
            const float px = float(x) + 0.5f, py = float(y) + 0.5f;
            const float e0 = edge(c[0], c[1], px, py), e1 = edge(c[1], c[2], px, py), e2 = edge(c[2], c[0], px, py);
            if ((e0 >= 0 && e1 >= 0 && e2 >= 0) || (e0 <= 0 && e1 <= 0 && e2 <= 0)) visit(x, y);
        }
}

// A block's waveform shares the lanes' draw call wherever that keeps the pixels the block's own
// clip rectangle would, or only pixels of the block itself: for every covered pixel of every
// overlay triangle, one the block's own clip keeps within the lanes is kept, and one it does not
// keep is kept only inside the block (seeded random blocks across the lanes' edges, with and
// without fades, at three frame-buffer scales). Blocks of a minute of a long project, at
// fractional places and cut by the lanes' edges, share the lanes' call.
TEST(CurveLanes, BlockOverlayKeepsItsPixelsUnderTheCallItJoins)
{
    zktest::ImGuiHarness gui;
    std::mt19937 rng(20261215);
    std::uniform_real_distribution<float> unit(0.0f, 1.0f);
    // Loud peaks reach the block's edges (their lines' fringes past them); quiet ones keep clear.
    float loud[64], quiet[64];
    for (float& v : loud) v = 0.05f + 0.95f * unit(rng);
    for (float& v : quiet) v = 0.1f + 0.4f * unit(rng);
    const float scales[3] = {1.0f, 1.25f, 2.0f};
    int joined = 0, cutJoined = 0, cut = 0;
    for (int round = 0; round < 600; ++round) {
        const float scale = scales[round % 3];
        const ImVec4 outer(40.0f + 60.0f * unit(rng), 300.0f + 60.0f * unit(rng), 1200.0f + 70.0f * unit(rng),
                           600.0f + 80.0f * unit(rng));
        // Blocks near an edge of the lanes, inside, across or beyond it.
        const ImVec2 size(2.0f + 120.0f * unit(rng), 4.0f + 40.0f * unit(rng));
        const int side = int(unit(rng) * 4.0f);
        const float slack = 1.2f * std::max(size.x, size.y);
        ImVec2 p(outer.x + (outer.z - outer.x - size.x) * unit(rng), outer.y + (outer.w - outer.y - size.y) * unit(rng));
        if (side == 0) p.x = outer.x - slack + 2.0f * slack * unit(rng);
        if (side == 1) p.x = outer.z - slack + 1.5f * slack * unit(rng);
        if (side == 2) p.y = outer.y - slack + 2.0f * slack * unit(rng);
        if (side == 3) p.y = outer.w - slack + 1.5f * slack * unit(rng);
        const bool fades = round % 5 == 0, isQuiet = round % 2 == 0;
        std::vector<OverlayTriangle> tris;
        gui.Frame([&] { tris = DrawBlockUnder(outer, p, size, isQuiet ? quiet : loud, 64, fades ? 0.2f : 0.0f, fades ? 0.3f : 0.0f, scale); });
        // The block's own clip rectangle (cut to pixels from the whole block: corner down, size
        // down) within the lanes', and the pixels it keeps.
        const float ox = std::floor(p.x * scale), oy = std::floor(p.y * scale);
        ImVec4 inner(std::max(ox / scale, outer.x), std::max(oy / scale, outer.y),
                     std::min((ox + std::floor(size.x * scale)) / scale, outer.z),
                     std::min((oy + std::floor(size.y * scale)) / scale, outer.w));
        inner.z = std::max(inner.x, inner.z);
        inner.w = std::max(inner.y, inner.w);
        ImGui::GetIO().DisplayFramebufferScale = ImVec2(scale, scale);
        const ScissorPixels own = ScissorOfClipRect(inner.x, inner.y, inner.z, inner.w);
        const ScissorPixels lanes = ScissorOfClipRect(outer.x, outer.y, outer.z, outer.w);
        // A pixel of the block: its centre inside the block, clear of its edges.
        auto ofBlock = [&](int x, int y) {
            const float cx = (float(x) + 0.5f) / scale, cy = (float(y) + 0.5f) / scale;
            return cx > p.x + 0.01f && cx < p.x + size.x - 0.01f && cy > p.y + 0.01f && cy < p.y + size.y - 0.01f;
        };
        int lost = 0, strays = 0;
        for (const OverlayTriangle& t : tris) {
            const ScissorPixels kept = ScissorOfClipRect(t.clip.x, t.clip.y, t.clip.z, t.clip.w);
            ForEachCoveredPixel(t, scale, [&](int x, int y) {
                lost += Within(own, x, y) && Within(lanes, x, y) && !Within(kept, x, y);
                strays += Within(kept, x, y) && !Within(own, x, y) && !ofBlock(x, y);
            });
        }
        ImGui::GetIO().DisplayFramebufferScale = ImVec2(1, 1);
        EXPECT_EQ(lost + strays, 0) << lost << " lost, " << strays << " strays; round " << round << " block " << p.x << "," << p.y << " size " << size.x << "x"
                                 << size.y << " scale " << scale;
        // An overlay wholly outside the lanes adds no triangle, so no call of its own.
        const bool shares = tris.empty() || (tris.front().clip.x == outer.x && tris.front().clip.z == outer.z &&
                                             tris.front().clip.y == outer.y && tris.front().clip.w == outer.w);
        joined += shares;
        const bool isCut = p.x < outer.x || p.x + size.x > outer.z || p.y < outer.y || p.y + size.y > outer.w;
        if (isCut && !fades && isQuiet && size.y >= 12.0f) {
            ++cut;
            cutJoined += shares;
        }
    }
    EXPECT_GT(joined, 300);
    // A quiet waveform keeps clear of its block's edges, so mostly of the lanes' edges that cut it
    // (its lines' fringes at the block's ends can reach the column the block's left edge shares).
    EXPECT_GT(cutJoined * 5, cut * 4) << cutJoined << " of " << cut;

    // Blocks of a minute of a long project that the lanes' left, right and bottom edges cut.
    const ImVec4 lanes(66.9f, 474.0f, 1272.0f, 673.4f);
    // The last, inside the lanes, is one whose own scissor loses its last column (22.946 px wide
    // from x 264.92: columns 264 to 285 of the 265 to 287 its fill covers).
    const ImVec4 edgeBlocks[4] = {{52.25f, 530.0f, 23.13f, 13.0f},
                                  {1268.71f, 516.0f, 23.13f, 13.0f},
                                  {160.36f, 670.0f, 23.13f, 13.0f},
                                  {264.922668f, 478.0f, 22.946045f, 18.0f}};
    for (const ImVec4& b : edgeBlocks) {
        const ImVec2 p(b.x, b.y);
        std::vector<OverlayTriangle> tris;
        gui.Frame([&] { tris = DrawBlockUnder(lanes, p, ImVec2(b.z, b.w), quiet, 64, 0.0f, 0.0f, 1.0f); });
        ASSERT_FALSE(tris.empty());
        for (const OverlayTriangle& t : tris) EXPECT_EQ(t.clip.x, lanes.x) << p.x << "," << p.y;
    }
}
}  // namespace

namespace {

// Vertices a drawing call adds to a fresh foreground list.
int VerticesDrawn(zktest::ImGuiHarness& gui, const std::function<void(ImDrawList*)>& draw)
{
    int added = 0;
    gui.Frame([&] {
        ImDrawList* dl = ImGui::GetForegroundDrawList();
        const int before = dl->VtxBuffer.Size;
        draw(dl);
        added = dl->VtxBuffer.Size - before;
    });
    return added;
}

// A block far longer than the lanes (a long ambience at one minute) gives the renderer the
// waveform's vertices where the lanes show it, not its columns beyond their edges; a caller that
// keeps only a few pixels of it (a patch of the kept lanes) gets those pixels' columns, under the
// same clip rectangles.
TEST(CurveLanes, ALongBlocksWaveformAddsVerticesOnlyWhereTheLanesShowIt)
{
    zktest::ImGuiHarness gui;
    float peaks[2048];
    for (int i = 0; i < 2048; ++i) peaks[i] = 0.5f + 0.4f * std::sin(float(i) * 0.05f);
    std::vector<ImVec4> clips;
    auto drawn = [&](float lanesRight, const ImVec4* needed) {
        return VerticesDrawn(gui, [&](ImDrawList* dl) {
            dl->PushClipRect(ImVec2(0, 0), ImVec2(lanesRight, 400), false);
            const int firstCommand = dl->CmdBuffer.Size - 1;
            DrawLayerBlock(dl, ImVec2(10, 100), ImVec2(8000, 40), IM_COL32(80, 140, 210, 200), peaks, 2048, 0.0f, 0.0f, false,
                           0.0f, 1.0f, false, false, 1.0f, nullptr, needed);
            clips.clear();
            for (int c = firstCommand; c < dl->CmdBuffer.Size; ++c)
                if (dl->CmdBuffer[c].ElemCount > 0) clips.push_back(dl->CmdBuffer[c].ClipRect);
            dl->PopClipRect();
        });
    };
    const int whole = drawn(9000, nullptr), shown = drawn(1000, nullptr);
    const std::vector<ImVec4> shownClips = clips;
    EXPECT_GT(shown, 0);
    EXPECT_LT(shown * 4, whole) << "an eighth of the block in view";
    const ImVec4 few(500, 100, 520, 140);
    const int patched = drawn(1000, &few);
    EXPECT_GT(patched, 0);
    EXPECT_LT(patched * 8, shown) << "20 of 1,000 pixels kept";
    ASSERT_EQ(clips.size(), shownClips.size());
    for (size_t c = 0; c < clips.size(); ++c)
        EXPECT_TRUE(clips[c].x == shownClips[c].x && clips[c].z == shownClips[c].z) << "the clip rectangles changed";
}

TEST(CurveLanes, NothingDrawnForTinyOrHiddenShapes)
{
    zktest::ImGuiHarness gui;
    float curve[kCurveBins];
    std::fill(curve, curve + kCurveBins, 0.5f);
    auto lane = [&](float x0, float x1) {
        return VerticesDrawn(gui, [&](ImDrawList* dl) {
            DrawCurveLane(dl, curve, x0, x1, 100, 60, 50, 500, IM_COL32_WHITE, false, 1, 0, false, 1, nullptr, 0, 40);
        });
    };
    EXPECT_GT(lane(100, 300), 0);
    EXPECT_EQ(lane(100, 101.5f), 0);  // narrower than 2 px
    EXPECT_EQ(lane(600, 700), 0);     // outside the visible area

    const float peaks[4] = {0.5f, 0.2f, 0.9f, 0.1f};
    auto block = [&](float width, const float* p, int n) {
        return VerticesDrawn(gui, [&](ImDrawList* dl) {
            DrawLayerBlock(dl, ImVec2(100, 100), ImVec2(width, 40), IM_COL32(80, 140, 210, 255), p, n, 0.2f, 0.2f, false,
                           0.0f, 1.0f, false, false, 1.0f);
        });
    };
    EXPECT_EQ(block(1.0f, peaks, 4), 0);
    const int bare = block(200.0f, nullptr, 0);
    EXPECT_GT(bare, 4);  // the block and its two fades
    EXPECT_GT(block(200.0f, peaks, 4), bare);
}

// A block's waveform drawn from the maxima of aligned runs of its 2048 peaks is the waveform drawn
// from every peak: seeded peaks (runs of equal values, spikes at run edges, zeros) at widths from
// a pixel or two per block to more columns than peaks, over whole and partial sections.
TEST(CurveLanes, BlockWaveformFromRunMaximaIsTheWaveformFromEveryPeak)
{
    zktest::ImGuiHarness gui;
    std::mt19937 rng(82);
    std::vector<float> peaks(2048), maxima(2047);
    auto verticesOf = [&](float width, float height, float start, float end, bool coarse, const float* runMaxima) {
        std::vector<ImDrawVert> out;
        gui.Frame([&] {
            ImDrawList* dl = ImGui::GetForegroundDrawList();
            const int before = dl->VtxBuffer.Size;
            DrawLayerBlock(dl, ImVec2(10.25f, 30.5f), ImVec2(width, height), IM_COL32(80, 140, 210, 255), peaks.data(), 2048,
                           0.1f, 0.2f, false, start, end, coarse, false, 0.7f, runMaxima);
            out.assign(dl->VtxBuffer.Data + before, dl->VtxBuffer.Data + dl->VtxBuffer.Size);
        });
        return out;
    };
    for (int round = 0; round < 40; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        std::uniform_real_distribution<float> unit(0.0f, 1.0f);
        const int run = 1 << std::uniform_int_distribution<int>(0, 8)(rng);
        for (int i = 0; i < 2048; ++i) peaks[size_t(i)] = i % run == 0 ? unit(rng) : peaks[size_t(i - 1)];
        for (int k = 0; k < 12; ++k) peaks[size_t(std::uniform_int_distribution<int>(0, 2047)(rng))] = unit(rng) < 0.5f ? 1.0f : 0.0f;
        const float* below = peaks.data();
        for (int level = 1; level <= 11; ++level) {
            float* row = maxima.data() + (2048 - (2048 >> (level - 1)));
            for (int k = 0; k < (2048 >> level); ++k) row[k] = std::max(below[2 * k], below[2 * k + 1]);
            below = row;
        }
        const float width = std::uniform_real_distribution<float>(2.0f, 2600.0f)(rng);
        const float height = std::uniform_real_distribution<float>(6.0f, 64.0f)(rng);
        const float start = round % 3 == 0 ? unit(rng) * 0.5f : 0.0f;
        const float end = round % 3 == 0 ? 0.5f + unit(rng) * 0.5f : 1.0f;
        const bool coarse = round % 4 == 1;
        const std::vector<ImDrawVert> every = verticesOf(width, height, start, end, coarse, nullptr);
        const std::vector<ImDrawVert> fromMaxima = verticesOf(width, height, start, end, coarse, maxima.data());
        ASSERT_EQ(every.size(), fromMaxima.size()) << "width " << width;
        EXPECT_EQ(0, std::memcmp(every.data(), fromMaxima.data(), every.size() * sizeof(ImDrawVert))) << "width " << width;
    }
}

// The distribution strip is drawn in the theme's text colours: in the light theme its bars are
// dark on the light lane, not the dark themes' near-white.
TEST(CurveLanes, DistributionStripTakesTheThemesColours)
{
    zktest::ImGuiHarness gui;
    const float values[8] = {0.1f, 0.9f, 0.5f, 0.3f, 1.0f, 0.7f, 0.2f, 0.6f};
    for (int theme : {0, 1}) {
        SetThemeColors(theme);
        const ImU32 rgb = IM_COL32(255, 255, 255, 0);
        const ImU32 bar = themePalette[Theme::text] & rgb, line = themePalette[Theme::textDisabled] & rgb;
        int bars = 0;
        gui.Frame([&] {
            ImDrawList* dl = ImGui::GetForegroundDrawList();
            const int before = dl->VtxBuffer.Size;
            DrawValueDistribution(dl, 50, 50, 100, 16, values, 8, 1.0f);
            for (int i = before; i < dl->VtxBuffer.Size; i++) {
                const ImU32 col = dl->VtxBuffer[i].col & rgb;
                EXPECT_TRUE(col == bar || col == line) << "theme " << theme << ": vertex colour " << std::hex << col;
                bars += col == bar ? 1 : 0;
            }
        });
        EXPECT_GT(bars, 0) << "theme " << theme;
    }
    ResetThemePalette();
}

}  // namespace
