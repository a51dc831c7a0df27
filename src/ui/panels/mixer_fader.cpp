/*
 * Converts between linear gain and fader travel, smooths meter levels, and draws and operates one
 * channel fader. The conversions share one law in two pieces: travel is linear in dB from -60 dB
 * up to unity, and linear again from there to the strip's maximum. The fader derives its scale
 * from the maximum gain, paints scale, meter and cap, and only then lets the mouse write a new
 * gain. It only reads the meter values, so the caller has to advance them once per frame
 * beforehand.
 */
#include "ui/panels/mixer_fader.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdio>

#include "ui/shell/theme.h"
#include "model/app_state.h"
#include "ui/panels/style_scopes.h"

namespace {

constexpr float kFloorDb = -60.0f;

// Theme entries of the meter and the muted cap.
constexpr int kMuteOn = 37, kMuteOnActive = 39, kMuteOnText = 41;
constexpr int kMeterLow = 60, kMeterMid = 61, kMeterHot = 62;

struct ScaleMark {
    float db;
    const char* label;
};
// Runs from loud to quiet, thus from top to bottom on screen; the overlap test for labels compares
// with the previous one and relies on this order.
constexpr ScaleMark kScaleMarks[8] = {{6, "+6"},    {0, "0"},     {-6, "-6"},   {-12, "-12"},
                                      {-18, "-18"}, {-24, "-24"}, {-36, "-36"}, {-48, "-48"}};

}  // namespace

FaderScale FaderScaleForMaxGain(float maxGain)
{
    FaderScale scale;
    scale.maxDb = 20.0f * std::log10(maxGain);
    // A maximum gain of 2 gives 6.02 dB and 1.5 gives 3.52 dB, so both leave the top fifth of the
    // travel for boost. A maximum of 1 gives 0 dB and unity sits at the very top.
    scale.unity = scale.maxDb > 0.5f ? 0.8f : 1.0f;
    return scale;
}

float FaderPositionForDb(float db, float maxDb, float unity, float unityComplement, float floorDb)
{
    if (db >= 0.0f && maxDb > 0.5f)
        return unity + std::clamp(db / maxDb, 0.0f, 1.0f) * unityComplement;
    // With unity at 0.8, -12 dB lands at (1 - 12/60) * 0.8 = 0.64. A NaN level passes through
    // std::clamp, hence the check after it.
    float p = std::clamp((1.0f - db / floorDb) * unity, 0.0f, unity);
    return std::isnan(p) ? 0.0f : p;
}

float FaderPositionForGain(float gain, const FaderScale& scale)
{
    // 0.001 is -60 dB, the floor of the law. The negated test also sends NaN to the bottom and
    // keeps zero away from log10.
    if (!(gain >= 0.001f)) return 0.0f;
    return FaderPositionForDb(20.0f * std::log10(gain), scale.maxDb, scale.unity, 1.0f - scale.unity,
                              kFloorDb);
}

float FaderGainForPosition(float p, const FaderScale& scale)
{
    // The bottom of the travel is true silence rather than -60 dB.
    if (!(p > 0.001f)) return 0.0f;
    float db;
    // With unity 0.8 and 6.02 dB of boost, p = 0.4 gives -30 dB and p = 0.9 gives +3.01 dB. The
    // second test avoids dividing by zero when unity is 1. The 60 here has to match kFloorDb, or a
    // dragged cap would not stay under the pointer.
    if (p < scale.unity || scale.maxDb <= 0.5f)
        db = (p / scale.unity - 1.0f) * 60.0f;
    else
        db = (p - scale.unity) / (1.0f - scale.unity) * scale.maxDb;
    return std::pow(10.0f, db / 20.0f);
}

void FormatFaderReadout(float gain, char* out, int size)
{
    float db = gain > 0.001f ? 20.0f * std::log10(gain) : kFloorDb;
    if (gain <= 0.001f || db <= -59.0f)
        std::snprintf(out, size, "-inf");
    else
        std::snprintf(out, size, "%.1f", db);
}

void UpdateMeterDisplay(MeterDisplay& meter, float targetL, float targetR, float dt)
{
    // The exponential form makes the speed independent of the frame rate. At 60 frames per second
    // a rising level covers about 67 % of the gap per frame, a falling one about 6 %.
    float attack = 1.0f - std::exp(-dt / 0.015f);
    float release = 1.0f - std::exp(-dt / 0.28f);
    meter.levelL += (targetL - meter.levelL) * (targetL > meter.levelL ? attack : release);
    meter.levelR += (targetR - meter.levelR) * (targetR > meter.levelR ? attack : release);
    // Both channels count the one timer down, so quiet holds start to fall after half of it.
    auto hold = [&](float target, float& held) {
        if (target > held) {
            held = target;
            meter.holdTimer = 1.5f;
            return;
        }
        meter.holdTimer -= dt;
        // Falls in proportion to its height, 6 % in a 20 ms frame; the max stops a very long frame
        // from taking it below zero.
        if (meter.holdTimer <= 0.0f) held = std::max(0.0f, held - dt * 3.0f * held);
    };
    hold(targetL, meter.holdL);
    hold(targetR, meter.holdR);
}

float MeterFraction(float v)
{
    if (!(v >= 0.004f)) return 0.0f;
    // A level of 0.5 is -6.02 dB and fills about 0.875 of the height.
    return std::clamp((20.0f * std::log10(v) + 48.0f) / 48.0f, 0.0f, 1.0f);
}

bool DrawChannelFader(ImDrawList* draw, const FaderStripGeometry& geo, const FaderStripTarget& target,
                      FaderKeptState& kept)
{
    const ThemePalette& pal = themePalette;
    const FaderScale scale = FaderScaleForMaxGain(target.maxGain);
    const float cx = geo.x + geo.w * 0.5f;
    const float faderTop = geo.faderTop, faderBottom = geo.faderBottom;
    // The minimum also keeps the division by faderH in the drag code away from zero.
    const float faderH = std::max(30.0f, faderBottom - faderTop);
    const float meterBottom = faderBottom - 14.0f;
    const float meterH = meterBottom - (faderTop + 14.0f);

    draw->AddRectFilled(ImVec2(cx - 3, faderTop + 14), ImVec2(cx + 3, faderBottom - 14), pal[Theme::wellBg], 2.0f);

    ImFont* font = PopupFont();
    float labelsEnd = -FLT_MAX;  // bottom of the last label drawn: a short fader keeps only labels that fit
    for (const ScaleMark& mark : kScaleMarks) {
        if (mark.db > scale.maxDb + 0.1f) continue;
        float y = faderBottom - faderH * FaderPositionForDb(mark.db, scale.maxDb, scale.unity,
                                                            1.0f - scale.unity, kFloorDb);
        if (y < faderTop + 4 || y > faderBottom - 4) continue;
        bool zero = mark.db == 0.0f;
        draw->AddLine(ImVec2(cx - 12, y), ImVec2(cx - 9, y), pal.WithAlpha(Theme::textDisabled, zero ? 0xB4 : 0x8C));
        if (font) {
            float size = font->LegacySize * 0.9f;
            ImVec2 ts = ImGui::CalcTextSize(mark.label);
            ts.x *= 0.9f;
            ts.y *= 0.9f;
            float lx = cx - 13 - ts.x;
            // Only the label is dropped when it lacks room; its tick is already drawn.
            if (lx < geo.x || y - ts.y * 0.5f < labelsEnd) continue;
            labelsEnd = y + ts.y * 0.5f;
            draw->AddText(font, size, ImVec2(lx, y - ts.y * 0.5f),
                          pal.WithAlpha(Theme::textDisabled, zero ? 0xA0 : 0x78), mark.label);
        }
    }

    if (target.meter) {
        const MeterDisplay& m = *target.meter;
        float height = meterH * std::max(MeterFraction(m.levelL), MeterFraction(m.levelR));
        if (height > 0.5f) {
            float loud = std::max(m.levelL, m.levelR);
            // These limits are linear levels, about -0.9 and -3.1 dB, whereas the 0.94 for the
            // hold line below is a height fraction, about -2.9 dB.
            int col = loud > 0.9f ? kMeterHot : loud > 0.7f ? kMeterMid : kMeterLow;
            draw->AddRectFilled(ImVec2(cx - 3, meterBottom - height), ImVec2(cx + 3, meterBottom), pal[col], 2.0f);
        }
        float h = std::max(MeterFraction(m.holdL), MeterFraction(m.holdR));
        if (h > 0.01f) {
            float y = meterBottom - meterH * h;
            ImU32 col = h > 0.94f ? pal.WithAlpha(kMeterHot, 0xF0) : pal.WithAlpha(Theme::highlightLine, 0xB4);
            draw->AddLine(ImVec2(cx - 3, y), ImVec2(cx + 3, y), col, 1.5f);
        }
    }

    float gain = target.gain->load();
    float capY = faderBottom - faderH * FaderPositionForGain(gain, scale);
    // Keeps the 28 px cap inside the track, so at the ends its centre stops short of the true
    // travel position. The inner max keeps the bounds in order on a very short fader.
    capY = std::clamp(capY, faderTop + 14, std::max(faderTop + 14, faderBottom - 14));
    ImU32 upper = target.muted ? pal.WithAlpha(kMuteOn, 0xDC) : IM_COL32(105, 105, 110, 230);
    ImU32 lower = target.muted ? pal.WithAlpha(kMuteOnActive, 0xDC) : IM_COL32(55, 55, 58, 230);
    ImU32 grips = target.muted ? pal.WithAlpha(kMuteOnText, 0xB4) : IM_COL32(200, 200, 200, 200);
    draw->AddRectFilled(ImVec2(cx - 8, capY - 14), ImVec2(cx + 8, capY), upper, 4.0f, ImDrawFlags_RoundCornersTop);
    draw->AddRectFilled(ImVec2(cx - 8, capY), ImVec2(cx + 8, capY + 14), lower, 4.0f, ImDrawFlags_RoundCornersBottom);
    draw->AddRect(ImVec2(cx - 8, capY - 14), ImVec2(cx + 8, capY + 14), IM_COL32(80, 80, 85, 120), 4.0f);
    for (float dy : {-3.0f, 0.0f, 3.0f})
        draw->AddLine(ImVec2(cx - 4, capY + dy), ImVec2(cx + 4, capY + dy), grips);

    const int strip = target.stripPosition;
    ImGui::SetCursorScreenPos(ImVec2(geo.x, faderTop));
    char id[24];
    std::snprintf(id, sizeof id, "##fader%d", strip);
    ImGui::InvisibleButton(id, ImVec2(std::max(1.0f, geo.w), faderH));
    bool changed = false;
    const bool active = ImGui::IsItemActive();
    const float mouseY = ImGui::GetIO().MousePos.y;
    if (ImGui::IsItemHovered() && ImGui::IsMouseDoubleClicked(ImGuiMouseButton_Left)) {
        target.gain->store(1.0f);
        appState.dirty = true;
        // The button is still down after the double click; this mark blocks the drag branch until
        // release, or the drag would overwrite the reset at once.
        kept.resetFaderStrip = strip;
        changed = true;
    } else if (active && kept.resetFaderStrip != strip && strip >= 0 && strip < 18) {
        // Keep the pointer's offset from the cap so a grab never makes the cap jump.
        if (ImGui::IsItemActivated()) kept.faderGrabOffset[strip] = mouseY - capY;
        float p = 1.0f - std::clamp((mouseY - kept.faderGrabOffset[strip] - faderTop) / faderH, 0.0f, 1.0f);
        float newGain = FaderGainForPosition(p, scale);
        if (newGain != gain) {
            target.gain->store(newGain);
            changed = true;
        }
        appState.dirty = true;
    }
    if (!active && kept.resetFaderStrip == strip) kept.resetFaderStrip = -1;

    char readout[16];
    // Loaded again so the number already shows this frame's change, while the cap was drawn from
    // the earlier value.
    FormatFaderReadout(target.gain->load(), readout, sizeof readout);
    ImVec2 rs = ImGui::CalcTextSize(readout);
    draw->AddText(ImVec2(geo.x + (geo.w - rs.x) * 0.5f, faderBottom + 2), pal[Theme::textDisabled], readout);
    return changed;
}
