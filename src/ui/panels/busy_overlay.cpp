/*
 * Covers the window with the captured backdrop, a dimming layer and the job's progress while busy
 * work runs. Everything is driven by appState.busyWork: the fade follows its startTime, and Esc
 * and the Cancel button merely raise cancelRequested, without waiting for the work to stop. The
 * key is handled ahead of the visibility test, so it also counts in frames where nothing is drawn.
 */
#include "ui/panels/busy_overlay.h"

#include <algorithm>
#include <cmath>

#include "model/busy_work.h"
#include "ui/shell/theme.h"
#include "imgui.h"
#include "model/app_state.h"

// Linear between the two times: 0.35 s gives (0.35 - 0.2) / 0.3 = 0.5.
float BusyOverlayAlpha(double e)
{
    if (e < 0.2) return 0.0f;
    return float(std::clamp((e - 0.2) / 0.3, 0.0, 1.0));
}

void DrawBusyRipples(ImDrawList* drawList, ImVec2 centre, float phase, int alpha)
{
    constexpr float kPi = 3.14159265358979f;
    for (int i = 0; i < 3; i++) {
        // The angle wraps at a quarter turn, so the sine only rises from 0 to 1 and the ring then
        // restarts at the centre. At phase 0 the three radii are 0, 50 and about 87.
        const float s = std::sin(std::fmod(i * kPi / 6 + phase, kPi / 2));
        const float r = 100 * s;
        // The fade joins without a jump: at s = 0.5 the factor is 1, at 0.75 it is 0.5, at 1 it is
        // 0.
        const int ringAlpha = s > 0.5f ? int(alpha * (2 - 2 * s)) : alpha;
        if (ringAlpha < 2 || r < 0.5f) continue;
        // Forty segments need 41 points; the last repeats the first, which closes the ring without
        // the closed flag.
        ImVec2 points[41];
        for (int j = 0; j <= 40; j++) {
            const float angle = j * kPi / 20 + phase;
            points[j] = ImVec2(centre.x + r * std::cos(angle), centre.y + r * std::sin(angle));
        }
        drawList->AddPolyline(points, 41, IM_COL32(255, 255, 255, ringAlpha), ImDrawFlags_None, 10.0f);
    }
}

bool BusyOverlayShown()
{
    const BusyWorkState& bw = appState.busyWork;
    return bw.busy.load() && !bw.buildRunning && !bw.backdropRequested;
}

bool DrawBusyOverlay()
{
    BusyWorkState& bw = appState.busyWork;
    if (bw.busy.load() && bw.cancellable && !bw.finished.load() && ImGui::IsKeyPressed(ImGuiKey_Escape, true))
        bw.cancelRequested.store(true);
    if (!BusyOverlayShown()) return false;

    const ImVec2 size = ImGui::GetIO().DisplaySize;
    const double now = ImGui::GetTime();
    const float alpha = BusyOverlayAlpha(now - bw.startTime);
    // A set finishTime means the work is over but the overlay is still up; it then takes no input
    // and offers no Cancel.
    const bool lingering = bw.finishTime != 0.0;
    ImGuiWindowFlags flags = ImGuiWindowFlags_NoTitleBar | ImGuiWindowFlags_NoResize | ImGuiWindowFlags_NoScrollbar |
                             ImGuiWindowFlags_NoCollapse | ImGuiWindowFlags_NoBringToFrontOnFocus |
                             ImGuiWindowFlags_NoMove | ImGuiWindowFlags_NoSavedSettings;
    if (!bw.cancellable || lingering)
        flags |= ImGuiWindowFlags_NoMouseInputs | ImGuiWindowFlags_NoNavInputs | ImGuiWindowFlags_NoNavFocus;
    ImGui::SetNextWindowPos(ImVec2(0, 0));
    ImGui::SetNextWindowSize(size);
    ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(0, 0));
    ImGui::Begin("##busy", nullptr, flags);
    // Begin has already taken the padding, so it is popped here and does not reach widgets inside.
    ImGui::PopStyleVar();
    ImDrawList* dl = ImGui::GetWindowDrawList();
    // The capture holds the bottom row first.
    if (bw.backdropTexture) dl->AddImage(bw.backdropTexture, ImVec2(0, 0), size, ImVec2(0, 1), ImVec2(1, 0));
    dl->AddRectFilled(ImVec2(0, 0), size, themePalette.WithAlpha(9, int(alpha * 140)));

    if (alpha > 0.01f) {
        // Raised 24 px above the middle to leave room for the label, bar and button below the
        // rings.
        const ImVec2 c(size.x * 0.5f, size.y * 0.5f - 24);
        const int a = int(alpha * 220);
        DrawBusyRipples(dl, c, float(now * 0.5), a);
        if (bw.label[0]) {
            const float w = ImGui::CalcTextSize(bw.label).x;
            dl->AddText(ImVec2(c.x - w * 0.5f, c.y + 116), themePalette.WithAlpha(Theme::textMuted, a), bw.label);
        }
        // A negative progress means the job reports none, so the bar is left out and the button
        // moves up.
        const float progress = bw.progress.load();
        const bool bar = progress >= 0.0f;
        if (bar) {
            dl->AddRectFilled(ImVec2(c.x - 100, c.y + 140), ImVec2(c.x + 100, c.y + 143),
                              themePalette.WithAlpha(Theme::controlBg, int(alpha * 120)), 2.0f);
            dl->AddRectFilled(ImVec2(c.x - 100, c.y + 140), ImVec2(c.x - 100 + 200 * std::clamp(progress, 0.0f, 1.0f), c.y + 143),
                              themePalette.WithAlpha(Theme::textMuted, int(alpha * 200)), 2.0f);
        }
        // The button appears only past half opacity, about 0.35 s in, so a short job never flashes
        // it.
        if (bw.cancellable && !lingering && alpha > 0.5f) {
            ImGui::SetCursorScreenPos(ImVec2(c.x - 40, c.y + (bar ? 156 : 140)));
            ImGui::PushStyleColor(ImGuiCol_Button, themePalette[Theme::button]);
            ImGui::PushStyleColor(ImGuiCol_ButtonHovered, themePalette[Theme::buttonHovered]);
            ImGui::PushStyleColor(ImGuiCol_Text, themePalette[Theme::textMuted]);
            if (ImGui::Button("Cancel", ImVec2(80, 24))) bw.cancelRequested.store(true);
            ImGui::PopStyleColor(3);
        }
    }
    ImGui::End();
    return true;
}
