/*
 * Packs palette, kind, lane and weight colours into 32-bit values and writes thick lines as
 * triangles straight into an ImGui draw list. DrawHeatPolyline colours the points and hands them
 * on; DrawThickPolyline cuts long lines into pieces, and DrawThickPolylineSegments is where the
 * vertices and indices are written. The colours packed here hold alpha in the top byte, which the
 * line code masks out for its fading edge. The heat colours are read from appState on every call,
 * so a changed preference shows at the next draw.
 */
#include "ui/timeline/timeline_colors.h"

#include <algorithm>

#include "imgui_internal.h"
#include <cmath>

#include "ui/shell/theme.h"
#include "model/app_state.h"
#include "picture/trace_analysis.h"

namespace {

struct Rgb {
    uint8_t r, g, b;
};

constexpr Rgb kKindColors[7] = {
    {80, 180, 130}, {80, 140, 210}, {160, 135, 100}, {200, 195, 185}, {240, 180, 80}, {140, 140, 145}, {150, 175, 165},
};

constexpr Rgb kLaneColors[13] = {
    {125, 115, 100}, {80, 140, 210}, {80, 180, 130}, {200, 130, 80}, {170, 110, 200}, {210, 100, 140}, {120, 175, 200},
    {200, 180, 90},  {140, 190, 110}, {200, 120, 110}, {110, 150, 190}, {190, 150, 120}, {150, 140, 200},
};

ImU32 Pack(int r, int g, int b, uint32_t alpha)
{
    return ImU32(r & 0xFF) | (ImU32(g & 0xFF) << 8) | (ImU32(b & 0xFF) << 16) | ((alpha & 0xFFu) << 24);
}

int Blend(uint8_t a, uint8_t b, float t) { return int(float(a) * (1.0f - t) + float(b) * t); }

}  // namespace

ImU32 SlotColor(int slot, int alpha) { return themePalette.WithAlpha(slot, alpha); }

ImU32 KindColor(int32_t kind, int32_t alpha)
{
    const Rgb c = (kind >= 0 && kind < 7) ? kKindColors[kind] : Rgb{150, 150, 150};
    return Pack(c.r, c.g, c.b, uint32_t(alpha));
}

ImU32 LaneColor(int32_t index)
{
    // A negative index leaves a remainder of zero or less in C++, so 13 is added before the second
    // one: -1 gives 12, the last colour, and 13 gives 0.
    const Rgb c = kLaneColors[((index % 13) + 13) % 13];
    return Pack(c.r, c.g, c.b, 200);
}

ImU32 HeatColor(float value)
{
    const WeightColor& lo = appState.weightColorLow;
    const WeightColor& mid = appState.weightColorMid;
    const WeightColor& hi = appState.weightColorHigh;
    const float v = std::clamp(value, 0.0f, 1.0f);
    // The ramp is flat over its outer tenths, which leaves two blends of width 0.4: 0.3 lies
    // halfway from low to mid, 0.7 halfway from mid to high.
    if (v <= 0.1f) return Pack(lo.r, lo.g, lo.b, 200);
    if (v >= 0.9f) return Pack(hi.r, hi.g, hi.b, 200);
    const WeightColor& a = v < 0.5f ? lo : mid;
    const WeightColor& b = v < 0.5f ? mid : hi;
    const float t = v < 0.5f ? (v - 0.1f) / 0.4f : (v - 0.5f) / 0.4f;
    return Pack(Blend(a.r, b.r, t), Blend(a.g, b.g, t), Blend(a.b, b.b, t), 200);
}

void DrawThickPolyline(ImDrawList* dl, const ImVec2* p, const ImU32* colors, int n, float thickness)
{
    if (n < 2) return;
    // Draw data uses 16-bit indices: a long line is cut into pieces that each fit one command,
    // sharing their end points so the line stays continuous.
    constexpr int kMaxPointsPerPiece = 16000;
    if (n > kMaxPointsPerPiece) {
        // Steps by one point less than a piece holds: 16,001 points become 0..15,999 and
        // 15,999..16,000. At four vertices a point, a full piece takes 64,000, within the 65,536
        // that 16-bit indices reach.
        for (int first = 0; first < n - 1; first += kMaxPointsPerPiece - 1) {
            const int count = std::min(kMaxPointsPerPiece, n - first);
            DrawThickPolyline(dl, p + first, colors + first, count, thickness);
        }
        return;
    }
    DrawThickPolylineSegments(dl, p, colors, n, thickness, 0, n - 2);
}

void DrawThickPolylineSegments(ImDrawList* dl, const ImVec2* p, const ImU32* colors, int n, float thickness, int first,
                               int last)
{
    first = std::max(first, 0);
    last = std::min(last, n - 2);
    if (n < 2 || first > last) return;
    // Half the solid core, with the one-pixel fringe added outside it: thickness 3 gives a 2 px
    // core. The minimum keeps thin lines visible.
    const float h = std::max((thickness - 1.0f) * 0.5f, 0.35f);
    const ImVec2 uv = dl->_Data->TexUvWhitePixel;
    const int points = last - first + 2;
    dl->PrimReserve(18 * (points - 1), 4 * points);
    // Read after PrimReserve, which may start a new vertex offset and reset this index, and before
    // the vertex writes, which advance it. The counts reserved must match what the loops write.
    const ImDrawIdx base = ImDrawIdx(dl->_VtxCurrentIdx);
    // Each point's corners from its neighbours in the whole line (its ends square), whichever
    // segments are drawn.
    for (int i = first; i <= last + 1; ++i) {
        ImVec2 d;
        if (i == 0)
            d = ImVec2(p[1].x - p[0].x, p[1].y - p[0].y);
        else if (i == n - 1)
            d = ImVec2(p[n - 1].x - p[n - 2].x, p[n - 1].y - p[n - 2].y);
        else
            d = ImVec2(p[i + 1].x - p[i - 1].x, p[i + 1].y - p[i - 1].y);
        const float dlen = std::sqrt(d.x * d.x + d.y * d.y);
        ImVec2 o;
        // Without a direction there is nothing to divide by, so coinciding points get a vertical
        // offset.
        if (dlen < 0.00001f) {
            o = ImVec2(0.0f, -h);
        } else {
            float m = 1.0f;
            if (i > 0 && i < n - 1) {
                const ImVec2 a(p[i].x - p[i - 1].x, p[i].y - p[i - 1].y);
                const ImVec2 b(p[i + 1].x - p[i].x, p[i + 1].y - p[i].y);
                const float la = std::sqrt(a.x * a.x + a.y * a.y), lb = std::sqrt(b.x * b.x + b.y * b.y);
                if (la >= 0.00001f && lb >= 0.00001f) {
                    // (cos + 1) / 2 is the squared cosine of half the turn, so 1 / s stretches the
                    // corner enough to keep the line's width: a right angle gives c = 0.5 and m =
                    // 1.41. The cap of 2 stops spikes where the line nearly doubles back.
                    const float cosAngle = (a.x * b.x + a.y * b.y) / (la * lb);
                    const float c = std::max((cosAngle + 1.0f) * 0.5f, 0.0f);
                    const float s = std::sqrt(c);
                    m = s > 0.25f ? std::min(2.0f, 1.0f / s) : 2.0f;
                }
            }
            o = ImVec2(-d.y / dlen * h * m, d.x / dlen * h * m);
        }
        const float olen = std::sqrt(o.x * o.x + o.y * o.y);
        const ImVec2 u = olen > 0.00001f ? ImVec2(o.x / olen, o.y / olen) : ImVec2(0.0f, 1.0f);
        const ImU32 col = colors[i];
        // Same colour with zero alpha, so the fringe fades out without shifting in hue.
        const ImU32 clear = col & ~IM_COL32_A_MASK;
        dl->PrimWriteVtx(ImVec2(p[i].x - o.x - u.x, p[i].y - o.y - u.y), uv, clear);
        dl->PrimWriteVtx(ImVec2(p[i].x - o.x, p[i].y - o.y), uv, col);
        dl->PrimWriteVtx(ImVec2(p[i].x + o.x, p[i].y + o.y), uv, col);
        dl->PrimWriteVtx(ImVec2(p[i].x + o.x + u.x, p[i].y + o.y + u.y), uv, clear);
    }
    for (int i = 0; i < points - 1; ++i) {
        // Vertices b to b+3 belong to this point, b+4 to b+7 to the next; the six triangles fill
        // fringe, core and fringe.
        const ImDrawIdx b = ImDrawIdx(base + 4 * i);
        const ImDrawIdx tri[18] = {
            ImDrawIdx(b), ImDrawIdx(b + 4), ImDrawIdx(b + 5), ImDrawIdx(b), ImDrawIdx(b + 5), ImDrawIdx(b + 1),
            ImDrawIdx(b + 1), ImDrawIdx(b + 5), ImDrawIdx(b + 6), ImDrawIdx(b + 1), ImDrawIdx(b + 6), ImDrawIdx(b + 2),
            ImDrawIdx(b + 2), ImDrawIdx(b + 6), ImDrawIdx(b + 7), ImDrawIdx(b + 2), ImDrawIdx(b + 7), ImDrawIdx(b + 3),
        };
        for (ImDrawIdx idx : tri) dl->PrimWriteIdx(idx);
    }
}

void DrawHeatPolyline(ImDrawList* dl, const ImVec2* points, const float* values, int count, float alphaFactor,
                      float thickness, int alpha, int first, int last)
{
    if (count < 2) return;
    ImVector<ImU32> colors;
    colors.resize(count);
    // Replaces the ramp's own alpha. Only the low byte is kept, so the product has to stay within
    // 0..255.
    const uint32_t a = uint32_t(int(float(alpha) * alphaFactor)) & 0xFFu;
    for (int i = 0; i < count; ++i) colors[i] = (HeatColor(values[i]) & ~IM_COL32_A_MASK) | (a << 24);
    if (last < 0) DrawThickPolyline(dl, points, colors.Data, count, thickness);
    else DrawThickPolylineSegments(dl, points, colors.Data, count, thickness, first, last);
}

float CompressedRatio(float value, float maximum)
{
    if (maximum < 0.000001f) return 0.0f;
    // An exponent below 1 lifts low levels: a quarter of the maximum draws at about 0.37.
    return std::pow(std::clamp(value / maximum, 0.0f, 1.0f), 0.72f);
}

bool SliceHeightPasses(const TraceEvent& event, float threshold, bool keepAbove)
{
    // The tolerance lets a height equal to the level pass on either side despite rounding.
    if (keepAbove) return event.sliceHeight >= threshold - 0.0001f;
    return event.sliceHeight <= threshold + 0.0001f;
}
