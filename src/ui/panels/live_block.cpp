/*
 * Covers the window with an invisible input-catching layer while a build runs, and paints ripples
 * and progress text on the foreground list above it. DrawLiveBlock has to run each frame: it polls
 * LiveBlockActive and the progress counters, and keeps no state of its own.
 */
#include "ui/panels/live_block.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "model/busy_work.h"
#include "ui/shell/theme.h"
#include "audio/mix_engine.h"
#include "imgui.h"
#include "imgui_internal.h"
#include "model/app_state.h"
#include "ui/panels/busy_overlay.h"

bool LiveBlockActive()
{
    const BusyWorkState& bw = appState.busyWork;
    return bw.buildRunning && bw.busy.load();
}

// ("Build", 3, 12, 40) gives "Build  event 3 / 12,  40 clips"; a total of 0 gives "Build  40
// clips". Text beyond 159 bytes is cut.
std::string LiveBlockProgressText(const char* label, int eventsDone, int eventsTotal, int clips)
{
    char text[160];
    if (eventsTotal > 0)
        std::snprintf(text, sizeof text, "%s  event %d / %d,  %d clips", label, eventsDone, eventsTotal, clips);
    else
        std::snprintf(text, sizeof text, "%s  %d clips", label, clips);
    return text;
}

void DrawLiveBlock()
{
    if (!LiveBlockActive()) return;
    const BusyWorkState& bw = appState.busyWork;
    const ImVec2 size = ImGui::GetIO().DisplaySize;
    ImGui::SetNextWindowPos(ImVec2(0, 0));
    ImGui::SetNextWindowSize(size);
    ImGui::SetNextWindowBgAlpha(0.0f);
    // A window over everything takes every mouse event, so nothing beneath can be hovered or clicked.
    ImGui::Begin("##liveblock", nullptr,
                 ImGuiWindowFlags_NoTitleBar | ImGuiWindowFlags_NoResize | ImGuiWindowFlags_NoScrollbar |
                     ImGuiWindowFlags_NoScrollWithMouse | ImGuiWindowFlags_NoCollapse |
                     ImGuiWindowFlags_NoBringToFrontOnFocus | ImGuiWindowFlags_NoNav | ImGuiWindowFlags_NoMove |
                     ImGuiWindowFlags_NoSavedSettings);
    // Not raised by focus, so raised here: it must lie over every window, including ones opened
    // after it.
    ImGui::BringWindowToDisplayFront(ImGui::GetCurrentWindow());
    ImGui::End();

    const double T = ImGui::GetTime();
    const float a = BusyOverlayAlpha(T - bw.startTime);  // the same fade as the overlay
    // The layer above is already in place, so input is blocked even while the ripples are still
    // too faint to draw.
    if (a <= 0.01f) return;
    ImDrawList* fg = ImGui::GetForegroundDrawList();
    const ImVec2 c(size.x * 0.5f, size.y * 0.5f - 24);
    DrawBusyRipples(fg, c, float(0.5 * T), int(180 * a));
    if (bw.label[0] == '\0') return;
    const std::string text = LiveBlockProgressText(bw.label, bw.eventsDone.load(), bw.eventsTotal.load(),
                                                   liveMixEngine.renderedLayerCount.load());
    const float w = ImGui::CalcTextSize(text.c_str()).x;
    // Centred on the ripples, whose centre lies 24 px above the window's middle, so the text
    // starts 116 - 24 = 92 px below the middle.
    fg->AddText(ImVec2(c.x - w * 0.5f, c.y + 116), themePalette.WithAlpha(Theme::textMuted, int(200 * a)), text.c_str());
}
