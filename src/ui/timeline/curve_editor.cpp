/*
 * Draws a curve of 256 values as a filled graph and lets the mouse paint it. Each frame
 * DrawCurveEditor draws the graph first, then reads the mouse, so a painted bin shows in the next
 * frame's drawing. While the button is held, PaintCurveBrush stamps from the last pointer position
 * kept in curveStroke and widens its dirty range. When the hold or the permission to paint ends,
 * EndStroke smooths that range and resets the stroke. The undo hook runs once per stroke, before
 * its first stamp.
 */
#include "ui/timeline/curve_editor.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <vector>

#include "ui/shell/theme.h"
#include "ui/panels/corner_arcs.h"
#include "ui/timeline/curve_lanes.h"
#include "ui/timeline/timeline_colors.h"

CurveStroke curveStroke;
void (*curveUndoHook)() = nullptr;

namespace {

// alpha is in bytes, 0 to 255, and is masked rather than clamped: 256 would come out as 0.
ImU32 Rgba(int r, int g, int b, float alpha) { return IM_COL32(r, g, b, int(alpha) & 0xFF); }

// std::clamp would pass a NaN through, and the result feeds conversions to int, so NaN becomes 0.
float Clamp01(float v) { return std::isnan(v) ? 0.0f : std::clamp(v, 0.0f, 1.0f); }

void EndStroke(bool smooth)
{
    // A fresh stroke has dirtyMin 256 and dirtyMax -1, an empty range, so a stroke without stamps
    // smooths nothing.
    if (smooth && curveStroke.curve && curveStroke.dirtyMin <= curveStroke.dirtyMax)
        SmoothCurveBins(curveStroke.curve, curveStroke.dirtyMin, curveStroke.dirtyMax);
    // The reset also puts prevT back to -1, so the next stroke does not join onto this one.
    curveStroke = CurveStroke{};
}

// level is the band's centre as a fraction of the height from the bottom.
struct BandLabel {
    float level;
    const char* left;
    const char* right;
};
constexpr BandLabel kBandLabels[5] = {
    {0.9f, "Air", "6k"}, {0.7f, "High", "2k"}, {0.5f, "Mid", "750"}, {0.3f, "Low", "150"}, {0.1f, "Sub", "20"},
};

}  // namespace

BandLabelFit FitBandLabels(float fontSize, float height)
{
    // The five bands are a fifth of the height apart; a label keeps a 2 px gap to its neighbours.
    // Below a legible size every other band is labelled (Air, Mid, Sub), twice as far apart.
    constexpr float kGap = 2.0f, kSmallest = 9.0f;
    const float band = height * 0.2f;
    BandLabelFit fit;
    // With a 13 px font, a height of 60 gives bands of 12 and text of 10; a height of 50 gives 8,
    // too small, so every other band is labelled at the full 13.
    fit.size = std::min(fontSize, band - kGap);
    if (fit.size < kSmallest) {
        fit.every = 2;
        fit.size = std::min(fontSize, 2.0f * band - kGap);
    }
    // Very low boxes make the size zero or negative; text needs a positive one.
    fit.size = std::max(fit.size, 1.0f);
    return fit;
}

void PaintCurveBrush(float* curve, float t, float v, float prevT, float prevV, int32_t& dirtyMin, int32_t& dirtyMax)
{
    const bool hasPrev = prevT >= 0.0f;
    // Two stamps per bin travelled: a move of 0.01 is 2.56 bins and gives 5 stamps.
    const int n = hasPrev ? std::max(int(2.0f * std::fabs(t - prevT) * 256.0f), 1) : 1;
    for (int s = 0; s < n; ++s) {
        float ts = t, vs = v;
        if (hasPrev && n >= 2) {
            // f runs from 1/n to 1: the previous position was stamped by the last call, and the
            // last stamp lands on t.
            const float f = float(s + 1) / float(n);
            ts = prevT + (t - prevT) * f;
            vs = prevV + (v - prevV) * f;
        }
        // t = 1 gives c = 256, one past the last bin; the clamped range still paints 253 to 255.
        const int c = int(ts * 256.0f);
        const int lo = std::max(c - 3, 0), hi = std::min(c + 3, kCurveBins - 1);
        for (int i = lo; i <= hi; ++i) {
            const float d = float(std::abs(i - c)) / 3.0f;
            // The centre bin takes vs whole, its neighbours 8/9 and then 5/9 of it, and the bins 3
            // away keep their value.
            curve[i] = d * d * curve[i] + (1.0f - d * d) * vs;
        }
        if (lo <= hi) {
            dirtyMin = std::min(dirtyMin, lo);
            dirtyMax = std::max(dirtyMax, hi);
        }
    }
}

void SmoothCurveBins(float* curve, int32_t from, int32_t to)
{
    const int lo = std::max(from, 0), hi = std::min(to, kCurveBins - 1);
    if (lo > hi) return;
    float weights[7], sum = 0.0f;
    for (int k = -3; k <= 3; ++k) sum += weights[k + 3] = std::exp(-2.0f * (k / 3.0f) * (k / 3.0f));
    float copy[kCurveBins];
    for (int pass = 0; pass < 2; ++pass) {
        // Each pass reads from a copy, so bins already smoothed do not feed their neighbours. Past
        // the ends the edge bin repeats.
        std::copy(curve, curve + kCurveBins, copy);
        for (int i = lo; i <= hi; ++i) {
            float acc = 0.0f;
            for (int k = -3; k <= 3; ++k) acc += copy[std::clamp(i + k, 0, kCurveBins - 1)] * weights[k + 3];
            curve[i] = acc / sum;
        }
    }
}

bool DrawCurveEditor(const char* id, float* curve, ImVec2 pos, ImVec2 size, ImU32 color, ImDrawList* dl, float offset,
                     float scale, bool readOnly, bool heat, float* dragOut, bool drawMode, float alpha,
                     const float* distribution, int32_t distributionCount, bool hideTopRightLabel)
{
    const ImVec2 outerMax(pos.x + size.x, pos.y + size.y);
    dl->AddRectFilled(pos, outerMax, themePalette.WithAlpha(TimelineSlot::NearBlack, 255), 2.0f);
    const float il = pos.x + 1, it = pos.y + 1;
    // At least one pixel, as both are divided by below.
    const float iw = std::max(size.x - 2, 1.0f), ih = std::max(size.y - 2, 1.0f);
    const float ir = il + iw, ib = it + ih;
    dl->PushClipRect(ImVec2(il, it), ImVec2(ir, ib), true);

    float stripWidth = 0.0f;
    if (distribution && distributionCount >= 2) {
        stripWidth = std::min(iw * 0.1f, 16.0f);
        DrawValueDistribution(dl, il + 1, it, ih, stripWidth, distribution, distributionCount, alpha);
    }
    if (heat)
        for (float f : {0.8f, 0.6f, 0.4f, 0.2f})
            dl->AddLine(ImVec2(il, it + ih * (1 - f)), ImVec2(ir, it + ih * (1 - f)), Rgba(230, 230, 232, alpha * 30));

    // Points stand at least 2 px apart: a width of 600 gives steps of 5 px and 121 points.
    const int step = std::max(int(iw / 120.0f), 2);
    const int n = std::max(int(iw / float(step)), 1);
    std::vector<ImVec2> pts(n + 1);
    std::vector<float> vals(n + 1);
    for (int j = 0; j <= n; ++j) {
        const float x = std::min(il + float(j * step), ir);
        const float t = (x - il) / iw;
        float v;
        if (t < 0) {
            v = curve[0];
        } else {
            const float u = std::min(t, 1.0f) * 255.0f;
            // Stopping at 254 keeps i + 1 inside the curve; at t = 1 the fraction is then 1, which
            // yields bin 255 exactly.
            const int i = std::min(int(u), 254);
            v = curve[i] + (curve[i + 1] - curve[i]) * (u - float(i));
        }
        v = Clamp01(v * scale + offset);
        vals[j] = v;
        const float y = it + (1 - v) * ih;
        // Half the line's 1.8 px thickness is kept free, so a curve at 0 or 1 is not cut by the
        // clip rectangle.
        pts[j] = ImVec2(x, std::max(std::min(y, ib - 0.9f), it + 0.9f));
    }
    // The caller's alpha is dropped; opacity comes from the alpha parameter alone.
    const ImU32 rgb = color & ~IM_COL32_A_MASK;
    for (int j = 0; j < n; ++j) {
        const ImU32 fill = heat ? ((HeatColor(0.5f * (vals[j] + vals[j + 1])) & ~IM_COL32_A_MASK) |
                                   (ImU32(int(alpha * 68) & 0xFF) << 24))
                                : rgb | (ImU32(int(alpha * 25) & 0xFF) << 24);
        dl->AddQuadFilled(pts[j], pts[j + 1], ImVec2(pts[j + 1].x, ib), ImVec2(pts[j].x, ib), fill);
    }
    if (heat)
        DrawHeatPolyline(dl, pts.data(), vals.data(), n + 1, alpha, 1.8f, 235);
    else
        dl->AddPolyline(pts.data(), n + 1, rgb | (ImU32(int(alpha * 190) & 0xFF) << 24), ImDrawFlags_None, 1.8f);
    dl->AddLine(ImVec2(il, it + ih * 0.5f), ImVec2(ir, it + ih * 0.5f), IM_COL32(95, 95, 105, 18));
    if (heat) {
        ImFont* font = ImGui::GetFont();
        const BandLabelFit fit = FitBandLabels(ImGui::GetFontSize(), ih);
        const int la = int(alpha * 95) & 0xFF, ra = int(alpha * 80) & 0xFF;
        for (int k = 0; k < 5; k += fit.every) {
            const BandLabel& b = kBandLabels[k];
            const float y = it + (1 - b.level) * ih - fit.size * 0.5f;
            if (la) dl->AddText(font, fit.size, ImVec2(il + 4 + stripWidth, y), IM_COL32(230, 230, 232, la), b.left);
            // Only Air, at level 0.9, passes 0.85, so the flag hides just the top right label.
            if (ra && !(hideTopRightLabel && b.level > 0.85f)) {
                const float w = std::ceil(font->CalcTextSizeA(fit.size, FLT_MAX, 0.0f, b.right).x);
                dl->AddText(font, fit.size, ImVec2(ir - 3 - w, y), IM_COL32(230, 230, 232, ra), b.right);
            }
        }
    }
    dl->PopClipRect();
    DrawCornerArcs(dl, pos, outerMax, 2.0f, IM_COL32(24, 24, 27, 255));
    dl->AddRect(pos, outerMax, IM_COL32(0, 0, 0, 170), 2.0f, ImDrawFlags_None, 1.0f);

    // Interaction.
    ImGui::SetCursorScreenPos(pos);
    // ImGui asserts on a button of zero size. An active button stays held when the pointer leaves
    // the box, hence the clamped t and v below.
    ImGui::InvisibleButton(id, ImVec2(std::max(size.x, 1.0f), std::max(size.y, 1.0f)));
    const bool hovered = ImGui::IsItemHovered(), held = ImGui::IsItemActive();
    const bool alt = ImGui::GetIO().KeyAlt;
    bool changed = false;
    if (!readOnly) {
        const bool allowed = alt || drawMode;
        if (hovered && !held && allowed)
            dl->AddText(ImVec2(outerMax.x - 70, outerMax.y - 14), IM_COL32(95, 95, 105, 50), drawMode ? "Draw" : "Alt+draw");
        if (held && allowed) {
            if (!curveStroke.active || curveStroke.curve != curve) {
                // A stroke still open on another curve is dropped without smoothing, so this call
                // writes to its own curve only.
                if (curveStroke.active) EndStroke(false);
                // Must run before the brush, so that a snapshot taken here holds the unpainted
                // curve.
                if (curveUndoHook) curveUndoHook();
                curveStroke.active = true;
                curveStroke.curve = curve;
            }
            const ImVec2 m = ImGui::GetIO().MousePos;
            const float t = Clamp01((m.x - il) / iw), v = Clamp01(1 - (m.y - it) / ih);
            PaintCurveBrush(curve, t, v, curveStroke.prevT, curveStroke.prevV, curveStroke.dirtyMin, curveStroke.dirtyMax);
            curveStroke.prevT = t;
            curveStroke.prevV = v;
            changed = true;
        } else if (curveStroke.active && curveStroke.curve == curve) {
            // Reached when the button or, outside draw mode, Alt is let go.
            EndStroke(true);
        }
    }
    if (dragOut) {
        if (hovered && !alt) ImGui::SetMouseCursor(ImGuiMouseCursor_ResizeNS);
        // Written only while dragging, in pixels of this frame with down positive; otherwise the
        // caller's value stays.
        if (held && !alt) *dragOut = ImGui::GetIO().MouseDelta.y;  // the box is dragged up and down
    }
    return changed;
}
