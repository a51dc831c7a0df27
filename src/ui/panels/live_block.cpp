#include "ui/panels/live_block.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "app/busy_work.h"
#include "app/theme.h"
#include "audio/mix_engine.h"
#include "imgui.h"
#include "imgui_internal.h"
#include "model/app_state.h"

bool LiveBlockActive()
{
    const BusyWorkState& bw = appState.busyWork;
    return bw.buildRunning && bw.busy.load();
}

float LiveBlockFade(double t)
{
    if (t < 0.2) return 0.0f;
    return float(std::clamp((t - 0.2) / 0.3, 0.0, 1.0));
}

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
    const float a = LiveBlockFade(T - bw.startTime);
    if (a <= 0.01f) return;
    ImDrawList* fg = ImGui::GetForegroundDrawList();
    const ImVec2 c(size.x * 0.5f, size.y * 0.5f - 24);
    const float theta = float(0.5 * T);
    const int A = int(180 * a);
    constexpr float kPi = 3.14159265358979f;
    for (int k = 0; k < 3; k++) {
        const float s = std::sin(std::fmod(k * kPi / 6 + theta, kPi / 2));
        const float radius = 100 * s;
        const int alpha = s > 0.5f ? int(A * (2 - 2 * s)) : A;
        if (alpha < 2 || radius < 0.5f) continue;
        ImVec2 points[41];
        for (int j = 0; j <= 40; j++) {
            const float angle = j * kPi / 20 + theta;
            points[j] = ImVec2(c.x + radius * std::cos(angle), c.y + radius * std::sin(angle));
        }
        fg->AddPolyline(points, 41, IM_COL32(255, 255, 255, alpha), ImDrawFlags_None, 10.0f);
    }
    if (bw.label[0] == '\0') return;
    const std::string text = LiveBlockProgressText(bw.label, bw.eventsDone.load(), bw.eventsTotal.load(),
                                                   liveMixEngine.renderedLayerCount.load());
    const float w = ImGui::CalcTextSize(text.c_str()).x;
    fg->AddText(ImVec2(c.x - w * 0.5f, c.y + 116), themePalette.WithAlpha(Theme::textMuted, int(200 * a)), text.c_str());
}
