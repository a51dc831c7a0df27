#include "ui/timeline/curve_lanes.h"

#include <algorithm>
#include <cfloat>
#include <cstring>

#include "imgui_internal.h"
#include <cmath>
#include <vector>

#include "platform/gui_backend.h"
#include "ui/shell/theme.h"
#include "library/band_weights.h"
#include "model/event_curves.h"
#include "model/project.h"
#include "ui/timeline/timeline_colors.h"

namespace {

float Clamp01(float v) { return std::isnan(v) ? 0.0f : std::clamp(v, 0.0f, 1.0f); }

ImU32 WithAlphaByte(ImU32 c, float alpha) { return (c & ~IM_COL32_A_MASK) | (ImU32(int(alpha) & 0xFF) << 24); }

}  // namespace

// Quads from each pair of upper points down to the matching lower points, one colour each.
void FillBand(ImDrawList* dl, const ImVec2* upper, const ImVec2* lower, const ImU32* colors, int n)
{
    if (n < 2) return;
    const ImVec2 uv = dl->_Data->TexUvWhitePixel;
    dl->PrimReserve(6 * (n - 1), 4 * (n - 1));
    for (int j = 0; j < n - 1; ++j) {
        const ImDrawIdx b = ImDrawIdx(dl->_VtxCurrentIdx);
        const ImU32 c = colors[j];
        dl->PrimWriteVtx(upper[j], uv, c);
        dl->PrimWriteVtx(upper[j + 1], uv, c);
        dl->PrimWriteVtx(lower[j + 1], uv, c);
        dl->PrimWriteVtx(lower[j], uv, c);
        const ImDrawIdx idx[6] = {b, ImDrawIdx(b + 1), ImDrawIdx(b + 2), b, ImDrawIdx(b + 2), ImDrawIdx(b + 3)};
        for (ImDrawIdx i : idx) dl->PrimWriteIdx(i);
    }
}

// The same quads in one colour: neighbours share their common side's two corners, so the band
// takes two vertices a point rather than four a quad (the same triangles, in the same order).
void FillBandOneColor(ImDrawList* dl, const ImVec2* upper, const ImVec2* lower, ImU32 color, int n)
{
    if (n < 2) return;
    const ImVec2 uv = dl->_Data->TexUvWhitePixel;
    dl->PrimReserve(6 * (n - 1), 2 * n);
    const ImDrawIdx b = ImDrawIdx(dl->_VtxCurrentIdx);
    for (int j = 0; j < n; ++j) {
        dl->PrimWriteVtx(upper[j], uv, color);
        dl->PrimWriteVtx(lower[j], uv, color);
    }
    // Quad j: upper j, upper j+1, lower j+1 and upper j, lower j+1, lower j, as the band draws it.
    for (int j = 0; j + 1 < n; ++j) {
        const ImDrawIdx u0 = ImDrawIdx(b + 2 * j), l0 = ImDrawIdx(u0 + 1), u1 = ImDrawIdx(u0 + 2), l1 = ImDrawIdx(u0 + 3);
        const ImDrawIdx idx[6] = {u0, u1, l1, u0, l1, l0};
        for (ImDrawIdx i : idx) dl->PrimWriteIdx(i);
    }
}

namespace {

// What a layer block draws over its fill (waveform, fade shading) stays within the block. It is
// made in a scratch list first and joins the window's list under the window's clip rectangle when
// that keeps the pixels the block's own would, or only pixels of the block, so that it shares a
// draw call with its neighbours; else under the block's own. Every clip rectangle is a draw call,
// and a minute of a feature film shows hundreds of blocks at fractional places.
// The scratch list takes the window list's shared data, flags and fringe only while in use: GUI
// contexts, and their shared data, come and go.
ImDrawList& BeginBlockOverlay(const ImDrawList* window)
{
    static thread_local ImDrawList overlay(nullptr);
    overlay._Data = window->_Data;
    overlay._ResetForNewFrame();
    overlay.Flags = window->Flags;
    overlay._FringeScale = window->_FringeScale;
    return overlay;
}

bool NoPixels(const ScissorPixels& s) { return s.x1 <= s.x0 || s.y1 <= s.y0; }

ScissorPixels PixelsOfBoth(const ScissorPixels& a, const ScissorPixels& b)
{
    return {std::max(a.x0, b.x0), std::max(a.y0, b.y0), std::min(a.x1, b.x1), std::min(a.y1, b.y1)};
}

bool SamePixels(const ScissorPixels& a, const ScissorPixels& b)
{
    if (NoPixels(a) || NoPixels(b)) return NoPixels(a) && NoPixels(b);
    return a.x0 == b.x0 && a.y0 == b.y0 && a.x1 == b.x1 && a.y1 == b.y1;
}

}  // namespace

// The block's own clip rectangle: the whole pixels its fill lights (those whose centre lies
// inside). A rectangle cut to pixels by the back end (corner and size each on its own) would keep
// a pixel more or less at a fractional edge depending on where the lanes' edge cuts it.
static void BlockOwnClip(ImVec2 p, ImVec2 q, ImVec2& a, ImVec2& b)
{
    const ImVec2 off = ImGui::GetMainViewport()->Pos, scale = ImGui::GetIO().DisplayFramebufferScale;
    // As the back end cuts the block's own rectangle (corner down, size down), but from the block
    // itself rather than from its part within the lanes: the same pixels wherever the lanes cut it.
    const float x0 = std::floor((p.x - off.x) * scale.x), y0 = std::floor((p.y - off.y) * scale.y);
    const float x1 = x0 + std::floor((q.x - p.x) * scale.x), y1 = y0 + std::floor((q.y - p.y) * scale.y);
    a = ImVec2(x0 / scale.x + off.x, y0 / scale.y + off.y);
    b = ImVec2(x1 / scale.x + off.x, y1 / scale.y + off.y);
}

bool BlockOverlayJoinsWindowClip(const ImDrawVert* vertices, int count, ImVec2 p, ImVec2 q, const ImVec4& outer)
{
    // The block's clip rectangle as FinishBlockOverlay would make it, and the pixels each keeps.
    ImVec2 pa, qb;
    BlockOwnClip(p, q, pa, qb);
    ImVec4 inner(std::max(pa.x, outer.x), std::max(pa.y, outer.y), std::min(qb.x, outer.z), std::min(qb.y, outer.w));
    inner.z = std::max(inner.x, inner.z);
    inner.w = std::max(inner.y, inner.w);
    const ScissorPixels own = ScissorOfClipRect(inner.x, inner.y, inner.z, inner.w);
    const ScissorPixels window = ScissorOfClipRect(outer.x, outer.y, outer.z, outer.w);
    // A triangle covers a pixel only when its centre lies within the triangle, so within the
    // corners' bounds, widened by a rasteriser's sub-pixel snap (1/256 pixel or finer).
    if (count <= 0) return true;
    const ImVec2 off = ImGui::GetMainViewport()->Pos, scale = ImGui::GetIO().DisplayFramebufferScale;
    float x0 = FLT_MAX, y0 = FLT_MAX, x1 = -FLT_MAX, y1 = -FLT_MAX;
    for (int i = 0; i < count; ++i) {
        const float x = (vertices[i].pos.x - off.x) * scale.x, y = (vertices[i].pos.y - off.y) * scale.y;
        x0 = std::min(x0, x);
        x1 = std::max(x1, x);
        y0 = std::min(y0, y);
        y1 = std::max(y1, y);
    }
    const float bx0 = (p.x - off.x) * scale.x, by0 = (p.y - off.y) * scale.y;
    const float bx1 = (q.x - off.x) * scale.x, by1 = (q.y - off.y) * scale.y;
    // Far outside the frame buffer (or not a number) the pixel arithmetic below would overflow.
    constexpr float kFar = 1e6f;
    if (!(x0 > -kFar && y0 > -kFar && x1 < kFar && y1 < kFar && bx0 > -kFar && by0 > -kFar && bx1 < kFar && by1 < kFar))
        return false;
    constexpr float kSnap = 1.0f / 16.0f;
    const ScissorPixels reach{int(std::ceil(x0 - 0.5f - kSnap)), int(std::ceil(y0 - 0.5f - kSnap)),
                              int(std::floor(x1 - 0.5f + kSnap)) + 1, int(std::floor(y1 - 0.5f + kSnap)) + 1};
    // Where those pixels meet either scissor alike, the two clips keep the same pixels: a block
    // wholly inside the lanes, or one cut by their edges short of what its overlay reaches.
    const ScissorPixels kept = PixelsOfBoth(reach, window);
    if (SamePixels(PixelsOfBoth(reach, own), kept)) return true;
    // Else the window's clip does no harm where it keeps only pixels of the block itself (whose
    // centres lie inside it by more than the snap): its fill, drawn under that clip, covers each.
    // The block's own scissor can lose its last column or row there (the back end cuts corner and
    // size to whole pixels each on its own); its overlay then keeps it, as its fill does.
    const ScissorPixels inside{int(std::floor(bx0 - 0.5f + kSnap)) + 1, int(std::floor(by0 - 0.5f + kSnap)) + 1,
                               int(std::ceil(bx1 - 0.5f - kSnap)), int(std::ceil(by1 - 0.5f - kSnap))};
    return NoPixels(kept) || SamePixels(PixelsOfBoth(kept, inside), kept);
}

namespace {

// Appends the overlay's triangles that can light a pixel of the scissor, with only the corners
// they use, to the window's list (the scratch list holds one command from vertex 0: a block has far
// fewer than 64k vertices). A long block's waveform runs far past the lanes' edges: its columns
// there would cost the rasteriser and the frame's fingerprint vertices that light nothing.
void AppendTrianglesInScissor(ImDrawList* window, const ImDrawList& overlay, const ScissorPixels& s)
{
    static std::vector<int> slot;
    static std::vector<int> corners;
    static std::vector<ImDrawIdx> kept;
    const ImDrawVert* v = overlay.VtxBuffer.Data;
    const ImDrawIdx* idx = overlay.IdxBuffer.Data;
    const int indices = overlay.IdxBuffer.Size;
    slot.assign(size_t(overlay.VtxBuffer.Size), -1);
    corners.clear();
    kept.clear();
    const ImVec2 off = ImGui::GetMainViewport()->Pos, scale = ImGui::GetIO().DisplayFramebufferScale;
    // A pixel is lit only when its centre lies inside a triangle: a pixel's width of slack on every
    // side leaves any snapping of the corners no way in.
    const float x0 = float(s.x0) - 1, x1 = float(s.x1) + 1, y0 = float(s.y0) - 1, y1 = float(s.y1) + 1;
    for (int t = 0; t + 2 < indices; t += 3) {
        float lx = FLT_MAX, hx = -FLT_MAX, ly = FLT_MAX, hy = -FLT_MAX;
        for (int j = 0; j < 3; ++j) {
            const ImVec2 pos = v[idx[t + j]].pos;
            const float x = (pos.x - off.x) * scale.x, y = (pos.y - off.y) * scale.y;
            lx = std::min(lx, x), hx = std::max(hx, x), ly = std::min(ly, y), hy = std::max(hy, y);
        }
        if (hx < x0 || lx > x1 || hy < y0 || ly > y1) continue;
        for (int j = 0; j < 3; ++j) {
            const ImDrawIdx k = idx[t + j];
            if (slot[k] < 0) {
                slot[k] = int(corners.size());
                corners.push_back(k);
            }
            kept.push_back(ImDrawIdx(slot[k]));
        }
    }
    if (kept.empty()) return;
    window->PrimReserve(int(kept.size()), int(corners.size()));
    const unsigned base = window->_VtxCurrentIdx;
    for (int k : corners) *window->_VtxWritePtr++ = v[k];
    for (ImDrawIdx i : kept) *window->_IdxWritePtr++ = ImDrawIdx(base + i);
    window->_VtxCurrentIdx += unsigned(corners.size());
}

void FinishBlockOverlay(ImDrawList* window, ImDrawList& overlay, ImVec2 p, ImVec2 q, const ImVec4* needed)
{
    const int vertices = overlay.VtxBuffer.Size, indices = overlay.IdxBuffer.Size;
    if (indices > 0) {
        const bool own = !BlockOverlayJoinsWindowClip(overlay.VtxBuffer.Data, vertices, p, q, window->_CmdHeader.ClipRect);
        ImVec2 pa, qb;
        BlockOwnClip(p, q, pa, qb);
        if (own) window->PushClipRect(pa, qb, true);
        const ImVec4& clip = window->_CmdHeader.ClipRect;
        ScissorPixels kept = ScissorOfClipRect(clip.x, clip.y, clip.z, clip.w);
        if (needed) kept = PixelsOfBoth(kept, ScissorOfClipRect(needed->x, needed->y, needed->z, needed->w));
        AppendTrianglesInScissor(window, overlay, kept);
        if (own) window->PopClipRect();
    }
    overlay._Data = nullptr;
}

}  // namespace

int CurveLanePoints(float x0, float x1, float visL, float visR)
{
    const float a = std::max(visL, x0), b = std::min(visR, x1);
    if (x1 - x0 < 2 || a >= b) return 0;
    const int n = int((b - a) / float(std::max(int((b - a) / 120.0f), 2)));
    return n < 1 ? 0 : std::min(n + 1, 181);
}

void DrawCurveLane(ImDrawList* dl, const float* curve, float x0, float x1, float top, float h, float visL, float visR,
                   ImU32 color, bool emphasised, float scale, float offset, bool heat, float alphaFactor,
                   const float* distribution, int32_t distributionCount, float laneLeft, const ImVec4* needed)
{
    const float w = x1 - x0;
    const float a = std::max(visL, x0), b = std::min(visR, x1);
    if (CurveLanePoints(x0, x1, visL, visR) == 0) return;
    const int step = std::max(int((b - a) / 120.0f), 2);
    const int n = int((b - a) / float(step));
    if (distribution && distributionCount >= 2)
        DrawValueDistribution(dl, laneLeft + 3, top, h, 16, distribution, distributionCount, alphaFactor);
    // The step rule gives at most 180 points: 179 steps of 2 px just below 360 px.
    constexpr int kMaxPoints = 181;
    ImVec2 pts[kMaxPoints], bottoms[kMaxPoints];
    float vals[kMaxPoints];
    ImU32 fills[kMaxPoints];
    const int count = std::min(n + 1, kMaxPoints);
    for (int j = 0; j < count; ++j) {
        const float x = a + float(j * step);
        float v;
        if (j == 0) {
            v = SampleCurve256(curve, (a - x0) / w);
        } else {
            const float u = (x - x0) / w * 255.0f;
            const int i = std::clamp(int(u), 0, 254);
            v = curve[i] + (curve[i + 1] - curve[i]) * (u - float(i));
        }
        v = Clamp01(v * scale + offset);
        vals[j] = v;
        pts[j] = ImVec2(x, top + (1 - v) * h);
        bottoms[j] = ImVec2(x, top + h);
    }
    for (int j = 0; j + 1 < count; ++j)
        fills[j] = heat ? WithAlphaByte(HeatColor(0.5f * (vals[j] + vals[j + 1])), (emphasised ? 80 : 50) * alphaFactor)
                        : WithAlphaByte(color, (emphasised ? 55 : 30) * alphaFactor);
    // The segments that may light a needed column: a segment's fill lies between its points, its
    // line at most half its thickness twice over (a sharp turn) and its one-pixel fringe past them.
    int first = 0, last = count - 2;
    if (needed) {
        constexpr float kReach = 3.0f;
        while (first <= last && pts[first + 1].x + kReach <= needed->x) ++first;
        while (last >= first && pts[last].x - kReach >= needed->z) --last;
        if (first > last) return;
    }
    FillBand(dl, pts + first, bottoms + first, fills + first, last - first + 2);
    if (heat) {
        DrawHeatPolyline(dl, pts, vals, count, alphaFactor, emphasised ? 1.5f : 1.2f, emphasised ? 215 : 150, first, last);
    } else {
        ImU32 cols[kMaxPoints];
        std::fill(cols, cols + count, WithAlphaByte(color, (emphasised ? 220 : 140) * alphaFactor));
        DrawThickPolylineSegments(dl, pts, cols, count, emphasised ? 1.8f : 1.2f, first, last);
    }
}

namespace {

// The largest of amp and bins [b0, b1) of 2048, from the maxima of aligned runs of 2^level bins
// (DrawLayerBlock's peakMaxima): each step takes the longest run that starts at i and ends by b1.
float MaxOfBins(const float* peaks, const float* maxima, int b0, int b1, float amp)
{
    int i = b0;
    while (i < b1) {
        int level = 0;
        while (level < 11 && (i & ((2 << level) - 1)) == 0 && i + (2 << level) <= b1) ++level;
        amp = std::max(amp, level == 0 ? peaks[i] : maxima[(2048 - (2048 >> (level - 1))) + (i >> level)]);
        i += 1 << level;
    }
    return amp;
}

}  // namespace

int LayerBlockColumns(float width, float height, bool coarse)
{
    const float colW = coarse ? 4.0f : std::clamp(48.0f / std::max(height, 1.0f), 1.0f, 3.0f);
    return std::clamp(int(width / colW), 2, coarse ? kMaxCoarseWaveColumns : kMaxWaveColumns);
}

void DrawLayerBlock(ImDrawList* dl, ImVec2 p, ImVec2 size, ImU32 color, const float* peaks, int32_t count, float fadeIn,
                    float fadeOut, bool dimmed, float start, float end, bool coarse, bool selected, float opacity,
                    const float* peakMaxima, const ImVec4* needed)
{
    if (count != 2048) peakMaxima = nullptr;
    if (int(size.x) < 2) return;
    int alpha = dimmed ? 40 : selected ? 255 : 230;
    auto scaled = [&](int a) { return opacity < 0.999f ? std::clamp(int(float(a) * opacity + 0.5f), 0, 255) : a; };
    alpha = scaled(alpha);
    const ImVec2 q(p.x + size.x, p.y + size.y);
    dl->AddRectFilled(p, q, WithAlphaByte(color, float(alpha)));
    ImDrawList* const over = &BeginBlockOverlay(dl);
    if (peaks && count >= 1) {
        const float midY = p.y + size.y * 0.5f;
        if (!coarse) over->AddRectFilled(ImVec2(p.x + 1, midY), ImVec2(q.x - 1, midY + 1), IM_COL32(255, 255, 255, 20));
        const int cols = LayerBlockColumns(size.x, size.y, coarse);
        const float cw = size.x / float(cols);
        // Only the columns that can light a pixel of the list's clip rectangle: a long block runs
        // far past it (an ambience at a minute's view), and a patch of the kept lanes clips every
        // block it meets to a few pixels. The band's quads stand each on their own; a polyline's
        // corner depends on its neighbours, and its ends (up to ten times its width from the
        // point, as the library bounds a miter) stay a margin outside the clip, so the pixels
        // inside are those of the whole block.
        constexpr float kMargin = 24.0f;
        ImVec4 clip = dl->_CmdHeader.ClipRect;
        if (needed)
            clip = ImVec4(std::max(clip.x, needed->x), std::max(clip.y, needed->y), std::min(clip.z, needed->z),
                          std::min(clip.w, needed->w));
        const int c0 = std::max(0, int(std::floor((clip.x - kMargin - p.x) / cw)) - 1);
        const int c1 = std::min(cols - 1, int(std::ceil((clip.z + kMargin - p.x) / cw)) + 1);
        const int shown = c1 - c0 + 1;
        static thread_local std::vector<ImVec2> upper, lower;
        upper.resize(size_t(std::max(shown, 0)));
        lower.resize(size_t(std::max(shown, 0)));
        for (int c = c0; c <= c1; ++c) {
            const float e0 = float(c) * cw, e1 = float(c + 1) * cw;
            const float f0 = e0 / size.x * (end - start) + start, f1 = e1 / size.x * (end - start) + start;
            const float mid = 0.5f * (f0 + f1);
            float amp = 0.0f;
            if ((f1 - f0) * float(count) >= 1.0f) {
                const int b0 = std::clamp(int(float(count) * f0), 0, count - 1);
                const int b1 = std::clamp(int(std::ceil(float(count) * f1)), b0 + 1, count);
                if (peakMaxima)
                    amp = MaxOfBins(peaks, peakMaxima, b0, b1, amp);
                else
                    for (int i = b0; i < b1; ++i) amp = std::max(amp, peaks[i]);
            } else {
                const float pos = std::clamp(float(count) * mid - 0.5f, 0.0f, float(count - 1));
                const int i = int(pos);
                const int j = std::min(i + 1, count - 1);
                amp = peaks[i] + (peaks[j] - peaks[i]) * (pos - float(i));
            }
            amp = std::max(amp, 0.02f);
            float g = 1.0f;
            if (fadeIn > 0 && mid < fadeIn) g = mid / fadeIn;
            if (fadeOut > 0 && mid > 1 - fadeOut) g *= ((1 - mid) / fadeOut) * ((1 - mid) / fadeOut);
            const float half = g * amp * 0.44f * size.y;
            const float x = AlongFrom(p.x, e0 + 0.5f * cw);
            upper[size_t(c - c0)] = ImVec2(x, midY - half);
            lower[size_t(c - c0)] = ImVec2(x, midY + half);
        }
        if (shown >= 2) {
            FillBandOneColor(over, upper.data(), lower.data(), IM_COL32(255, 255, 255, scaled(dimmed ? 25 : 100)), shown);
            if (!coarse) {
                const ImU32 edge = IM_COL32(255, 255, 255, scaled(dimmed ? 35 : 130));
                over->AddPolyline(upper.data(), shown, edge, ImDrawFlags_None, 0.8f);
                over->AddPolyline(lower.data(), shown, edge, ImDrawFlags_None, 0.8f);
            }
        }
    }
    if (!coarse) {
        const float px = (end - start) <= 0.0001f ? size.x : size.x / (end - start);
        const float sx0 = p.x - px * start, sx1 = sx0 + px;
        const ImU32 shade = themePalette[TimelineSlot::NearBlack];
        const ImU32 line = IM_COL32(255, 255, 255, dimmed ? 20 : 50);
        if (fadeIn > 0 && px * fadeIn > 0.75f) {
            if (shade & IM_COL32_A_MASK)
                over->AddTriangleFilled(ImVec2(sx0 - 1.5f, p.y), ImVec2(sx0 + px * fadeIn, p.y), ImVec2(sx0 - 1.5f, q.y), shade);
            over->AddLine(ImVec2(sx0 + px * fadeIn, p.y), ImVec2(sx0 - 1.5f, q.y), line);
        }
        if (fadeOut > 0 && px * fadeOut > 0.75f) {
            if (shade & IM_COL32_A_MASK)
                over->AddTriangleFilled(ImVec2(sx1 - px * fadeOut, p.y), ImVec2(sx1 + 1.5f, p.y), ImVec2(sx1 + 1.5f, q.y), shade);
            over->AddLine(ImVec2(sx1 - px * fadeOut, p.y), ImVec2(sx1 + 1.5f, q.y), line);
        }
    }
    FinishBlockOverlay(dl, *over, p, q, needed);
}

void DrawValueDistribution(ImDrawList* dl, float x, float y, float height, float width, const float* values,
                           int32_t count, float alphaFactor)
{
    if (!values || count < 2 || width <= 1 || height <= 4) return;
    const float r = height / 20.0f, barH = std::max(r - 2.0f, 2.0f);
    // The theme's text colours: the light bars of the dark themes would vanish on a light one.
    dl->AddLine(ImVec2(x, y + 2), ImVec2(x, y + height - 2), WithAlphaByte(themePalette[Theme::textDisabled], alphaFactor * 40));
    for (int k = 1; k <= 20; ++k) {
        const int first = (k - 1) * count / 20;
        const int last = std::max(first + 1, k * count / 20);
        float m = 0.0f;
        for (int i = first; i < last && i < count; ++i) m = std::max(m, Clamp01(values[i]));
        if (m <= 0.001f) continue;
        const float by = y + (1.0f - float(k) / 20.0f) * height + (r - barH) * 0.5f;
        dl->AddRectFilled(ImVec2(x, by), ImVec2(x + 2 + std::pow(m, 0.7f) * (width - 3), by + barH),
                          WithAlphaByte(themePalette[Theme::text], (m * 130 + 90) * alphaFactor), 1.0f);
    }
}

float BandEnergyAt(const Project& project, float time, int32_t band, bool raw)
{
    if (band < 0 || band > 4) return 0.0f;
    float sum = 0.0f, largest = 0.0f;
    int layers = 0;
    for (const Layer& l : project.layers) {
        if (l.muted) continue;
        const float start = l.startTime + (raw ? 0.0f : l.deconOffset);
        if (!(start <= time && time < start + l.duration)) continue;
        float bands[5];
        BandWeightsFromPosition(l.weight, bands);
        float e = bands[band] * l.layerGain * l.userVolume;
        if (!raw && l.hasDeconGain && l.duration > 0) {
            const float pos = (time - start) / l.duration * 31.0f;
            const int i = std::clamp(int(pos), 0, 30);
            const float f = std::clamp(pos - float(i), 0.0f, 1.0f);
            e *= l.deconGain[i] + (l.deconGain[i + 1] - l.deconGain[i]) * f;
        }
        sum += e;
        largest = std::max(largest, e);
        ++layers;
    }
    if (layers < 2 || largest < 0.01f) return 0.0f;
    return std::max(sum / largest - 1.0f, 0.0f);
}
