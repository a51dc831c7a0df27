/*
 * Draws the mixer's reverb controls and writes mouse edits straight into the given ReverbSettings.
 * The section is laid out from the top: power button, space view, label and two rows of three
 * knobs. A sideways drag over the view changes the macro, and MorphReverbFromMacro then overwrites
 * all six knob parameters from the preset table; a knob changes its own field and leaves the macro
 * alone, so a later macro drag replaces what the knobs set. With the power off the view and knobs
 * are drawn dimmed and ignore the mouse. Each edit marks the project dirty.
 */
#include "ui/panels/reverb_section.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "ui/shell/theme.h"
#include "audio/reverb_settings.h"
#include "model/app_state.h"
#include "ui/panels/power_button.h"

namespace {

constexpr int kReverbAccent = 73, kReverbOff = 74, kReverbPointer = 75;

struct SpacePreset {
    const char* name;
    float size, decay, damping, preDelay, diffusion, modulation;
};
// Entry i belongs to macro i / 4, in order of growing size. The macro functions below spell out 4
// and 3 as literals, so another entry needs those changed along with the count.
constexpr SpacePreset kPresets[kSpacePresetCount] = {
    {"Booth", 0.0f, 0.0f, 0.0f, 0.0f, 0.4f, 0.0f},
    {"Room", 0.4f, 0.1f, 0.4f, 0.01f, 0.7f, 0.25f},
    {"Warehouse", 0.6f, 0.35f, 0.2f, 0.015f, 0.7f, 0.3f},
    {"Cathedral", 0.75f, 0.65f, 0.45f, 0.026f, 0.8f, 0.5f},
    {"Sky", 1.0f, 1.0f, 0.08f, 0.06f, 0.9f, 0.8f},
};

// A pointer to member lets one table serve whichever settings are passed in; reset is the value a
// double click stores, in the same units as min and max.
struct Knob {
    const char* label;
    const char* id;
    Relaxed<float> ReverbSettings::*field;
    float min, max, reset;
    bool milliseconds;
};
constexpr Knob kKnobs[6] = {
    {"Size", "##kSize", &ReverbSettings::size, 0, 1, 0.5f, false},
    {"Decay", "##kDecay", &ReverbSettings::decay, 0, 1, 0.5f, false},
    {"Damp", "##kDamp", &ReverbSettings::damping, 0, 1, 0.5f, false},
    {"Pre-Dly", "##kPreDly", &ReverbSettings::preDelay, 0, 0.2f, 0.015f, true},
    {"Density", "##kDiffuse", &ReverbSettings::diffusion, 0, 1, 0.5f, false},
    {"Mod", "##kMod", &ReverbSettings::modulation, 0, 1, 0.5f, false},
};

ImU32 Rgba(int r, int g, int b, float alpha)
{
    // Alpha runs from 0 to 255 here, not 0 to 1, and is clamped because IM_COL32 only shifts it
    // into place.
    return IM_COL32(r, g, b, (int)std::clamp(alpha, 0.0f, 255.0f));
}

ImVec2 Lerp(ImVec2 a, ImVec2 b, float t)
{
    return ImVec2(a.x + (b.x - a.x) * t, a.y + (b.y - a.y) * t);
}

void DrawSpaceView(ImDrawList* draw, const ReverbSettings& s, float vx, float vy, float iw, float vh)
{
    const bool on = s.enabled.load() != 0;
    const float a = on ? 1.0f : 0.25f;
    const float x0 = vx + 4, y0 = vy + 4, x1 = x0 + iw - 8, y1 = y0 + vh - 8;
    const float cx = x0 + (iw - 8) / 2, cy = y0 + 0.42f * (vh - 8);
    // The back wall is the front rectangle shrunk towards (cx, cy): macro 0 gives 0.92, 0.5 gives
    // 0.56 and 1 gives 0.2, so a larger macro looks deeper.
    const float k = 1.0f - (0.08f + 0.72f * s.macro.load());
    auto back = [&](float x, float y) { return ImVec2(cx + (x - cx) * k, cy + (y - cy) * k); };
    const ImVec2 ftl(x0, y0), ftr(x1, y0), fbl(x0, y1), fbr(x1, y1);
    const ImVec2 btl = back(x0, y0), btr = back(x1, y0), bbl = back(x0, y1), bbr = back(x1, y1);

    ImU32 floorC = on ? Rgba(60, 50, 90, a * 25) : Rgba(50, 50, 55, a * 25);
    ImU32 ceilC = on ? Rgba(80, 65, 120, a * 15) : Rgba(55, 55, 60, a * 15);
    ImU32 wallC = on ? Rgba(70, 55, 105, a * 18) : Rgba(50, 50, 55, a * 18);
    ImU32 backC = on ? Rgba(90, 75, 130, a * 35) : Rgba(60, 60, 65, a * 35);
    draw->AddQuadFilled(fbl, fbr, bbr, bbl, floorC);
    draw->AddQuadFilled(ftl, ftr, btr, btl, ceilC);
    draw->AddQuadFilled(ftl, btl, bbl, fbl, wallC);
    draw->AddQuadFilled(ftr, btr, bbr, fbr, wallC);
    draw->AddQuadFilled(btl, btr, bbr, bbl, backC);

    ImU32 edge = on ? Rgba(120, 100, 170, a * 80) : Rgba(80, 80, 85, a * 60);
    draw->AddQuad(btl, btr, bbr, bbl, edge);
    ImU32 depth = on ? Rgba(100, 80, 140, a * 40) : Rgba(65, 65, 70, a * 30);
    draw->AddLine(ftl, btl, depth);
    draw->AddLine(ftr, btr, depth);
    draw->AddLine(fbl, bbl, depth);
    draw->AddLine(fbr, bbr, depth);
    const int r = on ? 100 : 70, g = on ? 80 : 70, b = on ? 150 : 75;
    for (int i = 1; i <= 4; ++i) {
        float t = i / 5.0f;
        draw->AddLine(Lerp(fbl, bbl, t), Lerp(fbr, bbr, t), Rgba(r, g, b, (1 - t / 2) * a * 30));
    }
    for (float f : {1.0f / 3.0f, 2.0f / 3.0f})
        draw->AddLine(Lerp(fbl, fbr, f), Lerp(bbl, bbr, f), Rgba(r, g, b, a * 20));
}

void DrawKnob(ImDrawList* draw, ReverbSettings& s, const Knob& knob, float cx, float cy, float radius)
{
    const ThemePalette& pal = themePalette;
    const bool on = s.enabled.load() != 0;
    Relaxed<float>& field = s.*knob.field;
    float t = std::clamp((field.load() - knob.min) / (knob.max - knob.min), 0.0f, 1.0f);
    // std::clamp lets NaN through, which would then reach the angles below.
    if (std::isnan(t)) t = 0.0f;
    // 135 to 405 degrees; with y pointing down the arc runs clockwise from lower left over the top
    // to lower right.
    const float start = 2.356f, end = 7.068f;
    const float fade = on ? 1.0f : 0.3f;

    ImGui::SetCursorScreenPos(ImVec2(cx - radius, cy - radius));
    ImGui::InvisibleButton(knob.id, ImVec2(std::max(1.0f, 2 * radius), std::max(1.0f, 2 * radius)));
    if (on) {
        ImVec2 delta = ImGui::GetIO().MouseDelta;
        if (ImGui::IsItemActive() && (std::fabs(delta.x) > 0.2f || std::fabs(delta.y) > 0.2f)) {
            // Moving up raises the value; 250 px cover the range.
            t = std::clamp(t - delta.y * 0.004f, 0.0f, 1.0f);
            // An upward move of 25 px adds 0.1 to t, which is 0.02 s on the pre-delay knob.
            field.store(knob.min + (knob.max - knob.min) * t);
            appState.dirty = true;  // the reverb is saved with the project
        }
        // Placed after the drag, so the reset wins when both happen in one frame; t is set again
        // so the knob is drawn at its new place at once.
        if (ImGui::IsItemHovered() && ImGui::IsMouseDoubleClicked(ImGuiMouseButton_Left)) {
            field.store(knob.reset);
            appState.dirty = true;
            t = std::clamp((knob.reset - knob.min) / (knob.max - knob.min), 0.0f, 1.0f);
        }
    }
    const float angle = start + 4.712f * t;

    draw->PathArcTo(ImVec2(cx, cy), radius, start, end, 32);
    draw->PathStroke(pal[Theme::controlBg], 0, 2.5f);
    if (t > 0.01f) {
        draw->PathArcTo(ImVec2(cx, cy), radius, start, angle, 32);
        draw->PathStroke(pal.WithAlpha(kReverbAccent, (int)(200 * fade)), 0, 2.5f);
    }
    draw->AddCircleFilled(ImVec2(cx, cy), std::max(0.0f, radius - 3), pal[Theme::panelBg]);
    draw->AddCircleFilled(ImVec2(cx + std::cos(angle) * radius, cy + std::sin(angle) * radius), 3.0f,
                          pal.WithAlpha(kReverbPointer, (int)(240 * fade)));
    char value[16];
    std::snprintf(value, sizeof value, "%.0f", knob.milliseconds ? field.load() * 1000.0f : t * 100.0f);
    ImVec2 vs = ImGui::CalcTextSize(value);
    draw->AddText(ImVec2(cx - vs.x / 2, cy - vs.y / 2), pal.WithAlpha(Theme::textMuted, (int)(255 * fade)), value);
    ImVec2 ls = ImGui::CalcTextSize(knob.label);
    draw->AddText(ImVec2(cx - ls.x / 2, cy + radius + 4), pal.WithAlpha(Theme::textDisabled, (int)(255 * fade)),
                  knob.label);
}

}  // namespace

const char* SpacePresetName(int index)
{
    return kPresets[std::clamp(index, 0, kSpacePresetCount - 1)].name;
}

int SpacePresetForMacro(float macro)
{
    if (std::isnan(macro)) return 0;
    // Macro 0.6 gives 2.4 and so 2, Warehouse; 0.65 gives 2.6 and so 3, Cathedral.
    return std::clamp((int)std::lround(macro * 4.0f), 0, 4);
}

void MorphReverbFromMacro(ReverbSettings& s)
{
    float macro = std::clamp(s.macro.load(), 0.0f, 1.0f);
    if (std::isnan(macro)) macro = 0.0f;
    // The limit of 3 keeps kPresets[k + 1] inside the table: macro 1 gives k = 3 and f = 1, the
    // last preset. Macro 0.6 gives k = 2 and f = 0.4, so size is 0.6 + 0.15 x 0.4 = 0.66.
    int k = std::min(3, (int)std::floor(macro * 4.0f));
    float f = macro * 4.0f - k;
    const SpacePreset& a = kPresets[k];
    const SpacePreset& b = kPresets[k + 1];
    s.size.store(a.size + (b.size - a.size) * f);
    s.decay.store(a.decay + (b.decay - a.decay) * f);
    s.damping.store(a.damping + (b.damping - a.damping) * f);
    s.preDelay.store(a.preDelay + (b.preDelay - a.preDelay) * f);
    s.diffusion.store(a.diffusion + (b.diffusion - a.diffusion) * f);
    s.modulation.store(a.modulation + (b.modulation - a.modulation) * f);
}

void FormatSpaceLabel(const ReverbSettings& s, char* out, int size)
{
    if (!s.enabled.load())
        std::snprintf(out, size, "Off");
    else
        std::snprintf(out, size, "%s  %.0f%%", SpacePresetName(SpacePresetForMacro(s.macro.load())),
                      s.macro.load() * 100.0f);
}

void DrawReverbSection(ImDrawList* draw, ReverbSettings& s, float px, float py, float pw, float ph)
{
    const ThemePalette& pal = themePalette;
    draw->AddRectFilled(ImVec2(px, py), ImVec2(px + pw, py + ph), pal[Theme::windowBg], 4.0f);
    draw->PushClipRect(ImVec2(px, py), ImVec2(px + pw, py + ph), true);

    const char* title = "REVERB";
    ImVec2 ts = ImGui::CalcTextSize(title);
    draw->AddText(ImVec2(px + (pw - ts.x) / 2, py + 4), pal[Theme::textMuted], title);

    bool hovered = false, held = false;
    ImVec2 powerPos(px + pw - 22, py + 2);
    if (SquareButtonAt("##rvPower", powerPos, &hovered, &held, 18)) {
        s.enabled.store(s.enabled.load() ? 0 : 1);
        appState.dirty = true;
    }
    DrawPowerToggle(draw, powerPos, s.enabled.load() != 0, hovered, held, 18, false);
    const bool on = s.enabled.load() != 0;

    const float fontSize = ImGui::GetFontSize();
    const float iw = pw - 12;
    const float r = std::min(15.0f, (iw - 12) / 6);
    const float cw = iw / 3;
    const float rh = 2 * r + 4 + fontSize + 12;
    // The view takes the height the knobs leave: with ph = 300, r = 15 and a 13 px font, rh is 59
    // and vh is 300 - (118 + 48) = 134. A short section keeps 20 px.
    const float vh = std::max(20.0f, ph - (2 * rh + 48));
    const float vx = px + 6, vy = py + 22;

    DrawSpaceView(draw, s, vx, vy, iw, vh);
    char label[48];
    FormatSpaceLabel(s, label, sizeof label);
    ImVec2 ls = ImGui::CalcTextSize(label);
    draw->AddText(ImVec2(px + pw / 2 - ls.x / 2, vy + vh + 4), pal[on ? Theme::textMuted : Theme::textDisabled], label);

    ImGui::SetCursorScreenPos(ImVec2(vx, vy));
    // The view and label were drawn before this input is read, so they follow a drag one frame
    // later than the knobs.
    ImGui::InvisibleButton("##rvspaceMx", ImVec2(std::max(1.0f, iw), vh));
    if (ImGui::IsItemActive() && on) {
        float dx = ImGui::GetIO().MouseDelta.x;
        if (std::fabs(dx) > 0.5f) {
            // The full range takes a drag of twice the view's width: at iw = 200, 40 px move the
            // macro by 0.1.
            float macro = std::clamp(s.macro.load() + dx / (2 * iw), 0.0f, 1.0f);
            s.macro.store(std::isnan(macro) ? 0.0f : macro);
            // Reads the macro back from s, so the store has to come first.
            MorphReverbFromMacro(s);
            appState.dirty = true;
        }
    }
    if (ImGui::IsItemHovered() && on) ImGui::SetMouseCursor(ImGuiMouseCursor_ResizeEW);

    const float ky = vy + vh + 24;
    for (int i = 0; i < 6; ++i) {
        // Three per row: i = 4 is the middle knob of the second row.
        float cx = vx + (i % 3) * cw + cw / 2;
        float cy = ky + (i / 3) * rh + r + 2;
        DrawKnob(draw, s, kKnobs[i], cx, cy, std::max(1.0f, r));
    }
}
