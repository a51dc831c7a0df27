/*
 * Draws the waveform of a candidate sound and turns the mouse over it into zooming, panning,
 * selecting and auditioning. View, selection and peaks live in the global auditionState, while the
 * drag under way is kept in two file statics. Each frame first decides whether a load should
 * start, then polls it, and goes no further until peaks are there. Painting comes before the mouse
 * handling, so a zoom, pan or drag shows in the next frame. Releasing the button ends the drag,
 * which becomes either a section or a click.
 */
#include "ui/panels/material_strip.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "ui/shell/theme.h"
#include "library/audition_player.h"
#include "library/material_search.h"

namespace {

constexpr float kLoadDelay = 0.12f;
constexpr float kClickSeconds = 20.0f;

bool stripDragActive = false;
float stripDragOrigin = 0.0f;

// The floor keeps every division by the span finite while both view ends are still equal.
float ViewSpan(const AuditionState& s) { return std::max(s.viewEnd - s.viewStart, 0.0001f); }

}  // namespace

void ZoomAuditionView(AuditionState& s, float t, bool forward)
{
    const float duration = s.duration;
    const float span = ViewSpan(s);
    // 1.2820513 is 1 / 0.78, so one step in and one step out cancel unless a limit was hit. The
    // inner max keeps the upper bound from falling below 0.02, which std::clamp requires.
    const float next = std::clamp(forward ? span * 0.78f : span * 1.2820513f, 0.02f, std::max(duration, 0.02f));
    // Keeps t at the same fraction of the view. With a view of 2..6 s and t = 3, zooming in gives
    // a span of 3.12 and a start of 3 - 0.25 * 3.12 = 2.22, so t is still a quarter of the way in.
    const float start = std::clamp(t - (t - s.viewStart) / span * next, 0.0f, std::max(0.0f, duration - next));
    s.viewStart = start;
    s.viewEnd = start + next;
}

void FinishStripDrag(AuditionState& s, const MaterialHit& candidate)
{
    stripDragActive = false;
    // The limit follows the zoom: 0.1 s with 10 s shown, 0.01 s with 1 s shown, which is the same
    // distance in pixels.
    if (s.selectionEnd - s.selectionStart >= 0.01f * ViewSpan(s)) {
        AuditionSound(candidate);
        return;
    }
    // The drag times are not limited to the sound, because the pointer may leave the strip while
    // the button is held.
    const float t = std::clamp((s.selectionStart + s.selectionEnd) / 2.0f, 0.0f, s.duration);
    s.selectionStart = s.selectionEnd = -1.0f;
    ReadAuditionSound(candidate, t, kClickSeconds);
}

void RightClickStrip(AuditionState& s)
{
    // One click does one thing: with a selection and a zoomed view it takes two right clicks to
    // see the whole sound again.
    if (AuditionHasSelection(s)) {
        s.selectionStart = s.selectionEnd = -1.0f;
        return;
    }
    s.viewStart = 0.0f;
    s.viewEnd = s.duration;
}

void DrawMaterialPreviewStrip(ImDrawList* dl, ImVec2 pos, ImVec2 size, const MaterialHit& candidate)
{
    AuditionState& s = auditionState;
    const ImVec2 end(pos.x + size.x, pos.y + size.y);
    dl->AddRectFilled(pos, end, themePalette[Theme::wellBg], 2.0f);

    const double now = ImGui::GetTime();
    if (s.path != candidate.path) {
        if (s.pendingPath == candidate.path) {
            if (now > s.pendingSince + kLoadDelay) StartAuditionLoad(candidate.path, candidate.duration);
        } else {
            s.pendingPath = candidate.path;
            s.pendingSince = now;
        }
    } else {
        // Back on the sound shown: a sound passed over on the way counts from zero when it is
        // chosen again, or moving to and fro over it would read it at once.
        s.pendingPath.clear();
    }
    PollAuditionLoad();

    // Until the load starts, s still describes the previous sound, so the path test keeps that
    // waveform from being drawn for the new candidate.
    const bool ready = s.path == candidate.path && s.loaded && s.duration > 0.001f && !s.peaks.empty();
    if (!ready) {
        if (s.path == candidate.path) {
            const char* text = "reading\xE2\x80\xA6";
            const ImVec2 ts = ImGui::CalcTextSize(text);
            dl->AddText(ImVec2(pos.x + (size.x - ts.x) / 2, pos.y + (size.y - ts.y) / 2),
                        themePalette.WithAlpha(Theme::textDisabled, 140), text);
        }
        dl->AddRect(pos, end, IM_COL32(0, 0, 0, 170), 2.0f, 0, 1.0f);
        return;
    }

    if (s.viewEnd <= s.viewStart + 0.0001f) {
        s.viewStart = 0.0f;
        s.viewEnd = s.duration;
    }
    const float duration = s.duration;
    float span = ViewSpan(s);
    const bool selection = AuditionHasSelection(s);
    const float centre = pos.y + size.y / 2;
    const int columns = int(size.x);
    const int last = int(s.peaks.size()) - 1;
    for (int i = 0; i < columns; i++) {
        const float t0 = s.viewStart + float(i) / size.x * span;
        const float t1 = s.viewStart + float(i + 1) / size.x * span;
        // Peaks are addressed as 4000 steps over the whole sound. For 10 s shown on 400 px, column
        // 100 covers 2.5..2.525 s and takes the loudest of steps 999 to 1008. Zoomed far in, k1
        // still gives each column one step.
        const int k0 = int(std::clamp(t0 / duration, 0.0f, 1.0f) * 3999);
        const int k1 = std::max(k0 + 1, int(std::clamp(t1 / duration, 0.0f, 1.0f) * 3999));
        float peak = 0.0f;
        for (int k = k0; k < k1 && k <= std::min(3999, last); k++) peak = std::max(peak, s.peaks[size_t(k)]);
        const float h = std::max(peak * (size.y - 4) / 2, 0.5f);
        int alpha = 150;
        if (selection) alpha = t0 >= s.selectionStart && t0 <= s.selectionEnd ? 215 : 70;
        const float x = pos.x + float(i) + 0.5f;
        dl->AddLine(ImVec2(x, centre - h), ImVec2(x, centre + h), themePalette.WithAlpha(Theme::text, alpha), 1.0f);
    }
    if (selection) {
        auto toX = [&](float t) { return std::clamp(pos.x + (t - s.viewStart) / span * size.x, pos.x, end.x); };
        const float x0 = toX(s.selectionStart), x1 = toX(s.selectionEnd);
        dl->AddRectFilled(ImVec2(x0, pos.y + 1), ImVec2(x1, end.y - 1), themePalette.WithAlpha(Theme::accent, 40));
        dl->AddLine(ImVec2(x0, pos.y), ImVec2(x0, end.y), themePalette.WithAlpha(Theme::accent, 230), 1.0f);
        dl->AddLine(ImVec2(x1, pos.y), ImVec2(x1, end.y), themePalette.WithAlpha(Theme::accent, 230), 1.0f);
    }
    if (span < 0.999f * duration) {
        char range[48];
        std::snprintf(range, sizeof range, "%.1f\xE2\x80\x93%.1fs", s.viewStart, s.viewEnd);
        const ImVec2 ts = ImGui::CalcTextSize(range);
        dl->AddText(ImVec2(end.x - 3 - ts.x, pos.y + (size.y - ts.y) / 2), themePalette.WithAlpha(Theme::textDisabled, 120),
                    range);
    }

    const ImGuiIO& io = ImGui::GetIO();
    // These ask about the last submitted item, so no other ImGui item may be submitted between the
    // caller's button and here.
    const bool hovered = ImGui::IsItemHovered();
    const bool active = ImGui::IsItemActive();
    if (hovered) {
        ImGui::SetMouseCursor(ImGuiMouseCursor_ResizeEW);
        if (std::fabs(io.MouseWheel) > 0.01f) {
            const float t = s.viewStart + (io.MousePos.x - pos.x) / size.x * span;
            ZoomAuditionView(s, t, io.MouseWheel > 0.0f);
            // The pan and the drag below must use the span the wheel has just changed.
            span = ViewSpan(s);
        }
        if (ImGui::IsMouseDragging(ImGuiMouseButton_Middle)) {
            // The sound follows the pointer: with 4 s on 400 px, moving 40 px to the right shows a
            // range 0.4 s earlier.
            const float start = s.viewStart - io.MouseDelta.x / size.x * span;
            s.viewStart = std::clamp(start, 0.0f, std::max(0.0f, duration - span));
            s.viewEnd = s.viewStart + span;
        }
    }
    if (active) {
        const float t = s.viewStart + (io.MousePos.x - pos.x) / size.x * span;
        if (!stripDragActive) {
            stripDragActive = true;
            // The origin is kept in seconds, not pixels, so it stays on the same point of the
            // sound when the wheel zooms during a drag.
            stripDragOrigin = t;
        }
        s.selectionStart = std::min(t, stripDragOrigin);
        s.selectionEnd = std::max(t, stripDragOrigin);
    } else if (stripDragActive) {
        FinishStripDrag(s, candidate);
    }
    if (hovered && ImGui::IsMouseClicked(ImGuiMouseButton_Right)) RightClickStrip(s);
    dl->AddRect(pos, end, IM_COL32(0, 0, 0, 170), 2.0f, 0, 1.0f);
}
