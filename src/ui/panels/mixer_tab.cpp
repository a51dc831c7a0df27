/*
 * Lays out and draws the mixer: one strip per bus, a reference strip while a video with its
 * picture is loaded, the master, and the reverb section beside them. Each frame the panel advances
 * the meters, builds a table of strips that point into liveMixEngine, fits their widths, and draws
 * them from that table. Controls write straight to the engine values, except that the reference
 * player must be sent its gain separately. Rename, scroll, fader and placement state sits in the
 * global mixerPanel, which the tab and the pinned panel share. Placement is a single setting in
 * appState, edited from the master strip.
 */
#include "ui/panels/mixer_tab.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "platform/main_window.h"
#include "session/prefs.h"
#include "base/text_utils.h"
#include "ui/shell/theme.h"
#include "audio/mix_engine.h"
#include "model/app_state.h"
#include "model/project.h"
#include "session/picture_output.h"
#include "picture/picture_output_state.h"
#include "picture/ref_audio.h"
#include "picture/video_player.h"
#include "ui/panels/reverb_section.h"
#include "ui/panels/shared_widgets.h"
#include "ui/panels/style_scopes.h"

MixerPanelState mixerPanel;

namespace {

// Indices into the theme palette. The values 37, 39 and 41 are repeated in mixer_fader.cpp for the
// muted cap, so both places have to change together.
constexpr int kMuteOn = 37, kMuteOnHovered = 38, kMuteOnActive = 39, kMuteOffHovered = 40, kMuteOnText = 41;
constexpr int kSoloOn = 42, kSoloOnHovered = 43, kSoloOnActive = 44, kSoloOffHovered = 45, kSoloOnText = 46;
constexpr int kReverbAccent = 73, kReverbOff = 74;
constexpr int kPictureCommand = 66;

enum StripKind { Strip_Bus, Strip_Reference, Strip_Master };

// One row of the table DrawStrips builds anew each frame. The pointers refer to live engine and
// panel values and own nothing. A null meter, send or solo means the strip has no such part; gain
// and mute are read without a check and must be set.
struct MixerStrip {
    StripKind kind = Strip_Bus;
    const char* name = "";
    // Index of the bus in the layout, which differs from the place on screen once the busses are
    // reordered. The reference uses -1 and the master -2.
    int32_t busIndex = -1;
    Relaxed<float>* gain = nullptr;
    float maxGain = 1.0f;
    const MeterDisplay* meter = nullptr;
    Relaxed<float>* send = nullptr;
    Relaxed<uint8_t>* mute = nullptr;
    Relaxed<uint8_t>* solo = nullptr;
};

bool ReferenceLoaded()
{
    return videoPlayer.loaded && videoPlayer.pictureOpen;
}

// The reference player follows the effective gain: silent while muted.
void SendReferenceGain()
{
    if (!ReferenceLoaded()) return;
    SetRefAudioGain(videoPlayer, liveMixEngine.referenceMute.load() ? 0.0f : liveMixEngine.referenceGain.load());
}

void UpdateMeters(TrackLayout& layout)
{
    const float dt = ImGui::GetIO().DeltaTime;
    const bool playing = liveMixEngine.playing.load() != 0;
    const int count = std::clamp(layout.busCount, 0, 16);
    // While stopped, the target is 0 instead of the last published peak, so the meters fall away
    // with their normal release rather than freeze or snap to the bottom.
    for (int i = 0; i < count; ++i)
        UpdateMeterDisplay(mixerPanel.busMeters[i], playing ? liveMixEngine.busPeakLeft[i].load() : 0.0f,
                           playing ? liveMixEngine.busPeakRight[i].load() : 0.0f, dt);
    UpdateMeterDisplay(mixerPanel.masterMeter, playing ? liveMixEngine.masterPeak[0].load() : 0.0f,
                       playing ? liveMixEngine.masterPeak[1].load() : 0.0f, dt);
}

void DrawStripName(ImDrawList* draw, TrackLayout& layout, const MixerStrip& strip, float x, float w, float top,
                   bool muted)
{
    const ThemePalette& pal = themePalette;
    MixerPanelState& st = mixerPanel;
    // At most one bus is being renamed; renameBus is -1 otherwise. The static name gives way to
    // the text field in that strip alone.
    const bool editing = strip.kind == Strip_Bus && st.renameBus == strip.busIndex;
    if (!editing) {
        std::string shown = FitStripName(strip.name, strip.kind == Strip_Reference, w - 4);
        ImVec2 ts = ImGui::CalcTextSize(shown.c_str());
        draw->AddText(ImVec2(x + (w - ts.x) / 2, top + 4), muted ? pal.WithAlpha(kMuteOn, 0xC8) : pal[Theme::text],
                      shown.c_str());
    }
    if (strip.kind != Strip_Bus) return;
    char id[32];
    if (!editing) {
        ImGui::SetCursorScreenPos(ImVec2(x, top));
        std::snprintf(id, sizeof id, "##mixname%d", strip.busIndex);
        ImGui::InvisibleButton(id, ImVec2(std::max(1.0f, w), 24));
        if (ImGui::IsItemHovered() && ImGui::IsMouseDoubleClicked(ImGuiMouseButton_Left)) {
            st.renameBus = strip.busIndex;
            // The edit works on a copy, so the bus keeps its old name until the edit is committed.
            // The field itself appears in the next frame, because this branch returns.
            CopyUtf8ToFixed(st.renameBuffer, sizeof st.renameBuffer, layout.busses[strip.busIndex].name);
            st.renameFocusPending = true;
        }
        return;
    }
    ImGui::SetCursorScreenPos(ImVec2(x + 2, top + 2));
    // Focus has to be requested just before the field is submitted, and only once: asking again in
    // each frame would keep the user from leaving the field.
    if (st.renameFocusPending) {
        ImGui::SetKeyboardFocusHere();
        st.renameFocusPending = false;
        st.renameSelectAll = true;
    }
    ImGui::SetNextItemWidth(w - 4);
    std::snprintf(id, sizeof id, "##mixrn%d", strip.busIndex);
    bool enter = ImGui::InputText(id, st.renameBuffer, sizeof st.renameBuffer,
                                  ImGuiInputTextFlags_EnterReturnsTrue | ImGuiInputTextFlags_CallbackAlways,
                                  ClearAndSelectAllCallback, &st.renameSelectAll);
    // Enter and leaving the field both commit. An empty text is not taken over, so the bus then
    // keeps its previous name, and the edit ends in either case.
    if (enter || ImGui::IsItemDeactivated()) {
        if (st.renameBuffer[0] != 0) {
            CopyUtf8ToFixed(layout.busses[strip.busIndex].name, sizeof layout.busses[strip.busIndex].name,
                            st.renameBuffer);
            appState.dirty = true;
        }
        st.renameBus = -1;
    }
}

void DrawMuteSolo(const MixerStrip& strip, int position, float x, float w, float faderBottom)
{
    ImGui::PushStyleVar(ImGuiStyleVar_FramePadding, ImVec2(0, 0));
    // Two buttons with 2 px at each side and between them: a 46 px strip gets 20 px each. A strip
    // without solo leaves the right half empty.
    const float bw = (w - 6) / 2;
    char id[24];
    bool muted = strip.mute->load() != 0;
    ImGui::SetCursorScreenPos(ImVec2(x + 2, faderBottom + 16));
    PushMuteButtonColors(muted);
    // ImGui shows only the part before ## but builds the id from the whole string, so the position
    // keeps the buttons of different strips apart.
    std::snprintf(id, sizeof id, "M##m%d", position);
    if (ImGui::Button(id, ImVec2(bw, 16))) {
        strip.mute->store(muted ? 0 : 1);
        // The reference sound has its own player, which gets its gain by a call; storing the mute
        // flag alone would not reach it.
        if (strip.kind == Strip_Reference) SendReferenceGain();
    }
    // Matches the four colours PushToggleColors pushes, and must change with it.
    ImGui::PopStyleColor(4);
    if (strip.solo) {
        bool soloed = strip.solo->load() != 0;
        ImGui::SetCursorScreenPos(ImVec2(x + 4 + bw, faderBottom + 16));
        PushSoloButtonColors(soloed);
        std::snprintf(id, sizeof id, "S##s%d", position);
        if (ImGui::Button(id, ImVec2(bw, 16))) strip.solo->store(soloed ? 0 : 1);
        ImGui::PopStyleColor(4);
    }
    ImGui::PopStyleVar();
}

void DrawSendRow(ImDrawList* draw, const MixerStrip& strip, int position, float x, float w, float y)
{
    const ThemePalette& pal = themePalette;
    const bool on = liveMixEngine.reverbSettings.enabled.load() != 0;
    // "Reverb", or shorter forms in a narrow strip.
    const char* label = "R";
    // Tried from longest to shortest; if neither fits, "R" stays, whatever its width.
    for (const char* form : {"Reverb", "Rev"})
        if (ImGui::CalcTextSize(form).x <= w - 4) {
            label = form;
            break;
        }
    ImVec2 ls = ImGui::CalcTextSize(label);
    draw->AddText(ImVec2(x + 3, y), on ? pal[kReverbAccent] : pal[kReverbOff], label);
    const float y2 = y + ls.y + 1;
    const float bar = w - 6;
    draw->AddRectFilled(ImVec2(x + 3, y2), ImVec2(x + 3 + bar, y2 + 5), pal[Theme::frameBg], 2.0f);
    // With the reverb off the empty bar remains, but neither the level nor the button follows, so
    // the send can be neither read nor changed here.
    if (!on) return;
    float send = std::clamp(strip.send->load(), 0.0f, 1.0f);
    if (send * bar > 0.5f)
        draw->AddRectFilled(ImVec2(x + 3, y2), ImVec2(x + 3 + send * bar, y2 + 5), pal.WithAlpha(kReverbAccent, 0xB4), 2.0f);
    char id[24];
    std::snprintf(id, sizeof id, "##send%d", position);
    ImGui::SetCursorScreenPos(ImVec2(x + 3, y2));
    ImGui::InvisibleButton(id, ImVec2(std::max(1.0f, bar), 5));
    if (ImGui::IsItemActive()) {
        float v = std::clamp((ImGui::GetIO().MousePos.x - (x + 3)) / bar, 0.0f, 1.0f);
        // A bar of zero width could give 0 / 0, and std::clamp lets NaN through.
        float nv = std::isnan(v) ? 0.0f : v;
        // Holding the pointer still neither writes to the engine nor marks the project as changed.
        if (nv != strip.send->load()) {
            strip.send->store(nv);
            appState.dirty = true;  // the sends are saved with the project
        }
    }
}

void DrawPlacementRow(ImDrawList* draw, int position, float x, float w, float y)
{
    const ThemePalette& pal = themePalette;
    const float lh = ImGui::GetFontSize();
    char id[32];

    const char* glyph = "\xEF\x9D\x9B";  // U+F75B
    const float gw = ImGui::CalcTextSize(glyph).x;
    const float ix = x + w - gw - 2;
    ImGui::SetCursorScreenPos(ImVec2(ix - 3, y));
    std::snprintf(id, sizeof id, "##diffuseTog%d", position);
    if (ImGui::InvisibleButton(id, ImVec2(gw + 6, lh))) {
        // Switches between none and full: a partial value such as 0.4 goes to 0 first, and the
        // next click gives 1.
        float diffuse = appState.spatialDiffuse <= 0.0001f ? 1.0f : 0.0f;
        appState.dirty = true;
        SetSpatialSettings(appState, appState.spatialAmount, diffuse);
        SavePrefs();
    }
    bool hovered = ImGui::IsItemHovered();
    ImU32 col = appState.spatialDiffuse <= 0.0001f
                    ? (hovered ? pal[Theme::text] : pal.WithAlpha(Theme::textDisabled, 0x8C))
                    : (hovered ? IM_COL32(120, 192, 182, 255) : IM_COL32(84, 154, 146, 255));
    draw->AddText(ImVec2(ix, y), col, glyph);

    // The label gets the room left of the glyph, less a small gap. When not even the shortest form
    // fits, the bypass button is left out along with it.
    const char* label = PlacementBypassLabel((ix - (x + 3)) - 4);
    if (label) {
        float lw = ImGui::CalcTextSize(label).x;
        ImGui::SetCursorScreenPos(ImVec2(x + 3, y));
        std::snprintf(id, sizeof id, "##placeByp%d", position);
        if (ImGui::InvisibleButton(id, ImVec2(lw + 4, lh))) TogglePlacementBypass(position);
        hovered = ImGui::IsItemHovered();
        col = appState.spatialAmount <= 0.0001f
                  ? (hovered ? pal[Theme::text] : pal.WithAlpha(Theme::textDisabled, 0x8C))
                  : (hovered ? IM_COL32(140, 194, 250, 255) : IM_COL32(96, 162, 232, 255));
        draw->AddText(ImVec2(x + 3, y), col, label);
    }

    const float y2 = y + lh + 1;
    const float bar = w - 6;
    draw->AddRectFilled(ImVec2(x + 3, y2), ImVec2(x + 3 + bar, y2 + 5), pal[Theme::wellBg], 2.0f);
    float amount = std::clamp(appState.spatialAmount, 0.0f, 1.0f);
    if (amount * bar > 0.5f)
        draw->AddRectFilled(ImVec2(x + 3, y2), ImVec2(x + 3 + amount * bar, y2 + 5), IM_COL32(96, 162, 232, 0xD2), 2.0f);
    ImGui::SetCursorScreenPos(ImVec2(x + 3, y2));
    std::snprintf(id, sizeof id, "##placeAmt%d", position);
    ImGui::InvisibleButton(id, ImVec2(std::max(1.0f, bar), 5));
    // Remembers over the frames of a drag that the amount moved, so the preferences are written
    // once on release instead of in every frame, and not at all after a click that changed
    // nothing.
    static bool amountChanged = false;
    if (ImGui::IsItemActive()) {
        float v = std::clamp((ImGui::GetIO().MousePos.x - (x + 3)) / bar, 0.0f, 1.0f);
        if (std::isnan(v)) v = 0.0f;
        if (v != appState.spatialAmount) amountChanged = true;
        SetSpatialSettings(appState, v, appState.spatialDiffuse);
        appState.dirty = true;
    }
    if (ImGui::IsItemDeactivated() && amountChanged) {
        amountChanged = false;
        SavePrefs();
    }
    if (ImGui::IsItemHovered()) ShowStyledTooltip("Placement amount: %.0f%%", appState.spatialAmount * 100.0f);
}

void DrawStrip(ImDrawList* draw, TrackLayout& layout, const MixerStrip& strip, int position, float x, float w,
               float top, float bottom)
{
    const ThemePalette& pal = themePalette;
    const bool muted = strip.mute->load() != 0;
    draw->AddRectFilled(ImVec2(x, top), ImVec2(x + w, bottom),
                        pal[strip.kind == Strip_Master ? Theme::frameBg : Theme::windowBg], 4.0f);
    DrawStripName(draw, layout, strip, x, w, top, muted);

    // Leaves 26 px above for the name and 64 px below the fader: the readout directly under it,
    // the buttons from 16 to 32 px, and the send or placement row from 36 px on.
    FaderStripGeometry geo{x, w, top + 26, bottom - 64};
    FaderStripTarget target{strip.gain, strip.maxGain, muted, strip.meter, position};
    // The draw call has to stand first in the condition. With the kind tested first,
    // short-circuiting would leave every other strip without a fader.
    if (DrawChannelFader(draw, geo, target, mixerPanel.fader) && strip.kind == Strip_Reference) SendReferenceGain();

    DrawMuteSolo(strip, position, x, w, geo.faderBottom);
    if (strip.kind == Strip_Bus)
        DrawSendRow(draw, strip, position, x, w, geo.faderBottom + 36);
    else if (strip.kind == Strip_Master)
        DrawPlacementRow(draw, position, x, w, geo.faderBottom + 36);
}

void DrawStrips(ImDrawList* draw, TrackLayout& layout, float left, float top, float S, float H)
{
    // Room for 16 busses, the reference and the master. The fader's grab offsets and the limit in
    // TogglePlacementBypass use the same 18 positions.
    MixerStrip strips[18];
    int n = 0;
    const int busCount = std::clamp(layout.busCount, 0, 16);
    for (int p = 0; p < busCount; ++p) {
        int idx = layout.busOrder[p];
        // An order entry outside the bus range falls back to the bus at that position, so the
        // arrays below are never indexed with it.
        if (idx < 0 || idx >= busCount) idx = p;
        MixerStrip& s = strips[n++];
        s.kind = Strip_Bus;
        s.name = layout.busses[idx].name;
        s.busIndex = idx;
        s.gain = &liveMixEngine.busGain[idx];
        // Busses can be raised to about +6 dB and the master to about +3.5 dB, while the
        // reference, with a maximum of 1, can only be lowered.
        s.maxGain = 2.0f;
        s.meter = &mixerPanel.busMeters[idx];
        s.send = &liveMixEngine.reverbSettings.sends[idx];
        s.mute = &liveMixEngine.busMute[idx];
        s.solo = &liveMixEngine.busSolo[idx];
    }
    const bool hasReference = ReferenceLoaded();
    MixEngine& e = liveMixEngine;
    if (hasReference)
        strips[n++] = MixerStrip{Strip_Reference, "Reference", -1, &e.referenceGain, 1.0f, nullptr, nullptr,
                                 &e.referenceMute, nullptr};
    strips[n++] = MixerStrip{Strip_Master, "Master", -2, &e.masterGain, 1.5f, &mixerPanel.masterMeter, nullptr,
                             &e.masterMute, nullptr};

    const float bottom = top + H;
    MixerStripLayout lay = LayoutMixerStrips(busCount, hasReference, left, S, mixerPanel.busScroll);
    // Both clips are needed: the one on the draw list cuts the painting, and ImGui's also keeps
    // controls that are scrolled out of sight from taking the mouse.
    if (lay.narrow) {
        draw->PushClipRect(ImVec2(left, top), ImVec2(left + lay.visibleWidth, bottom), true);
        ImGui::PushClipRect(ImVec2(left, top), ImVec2(left + lay.visibleWidth, bottom), true);
    }
    for (int p = 0; p < busCount; ++p) {
        ImGui::PushID(p);
        DrawStrip(draw, layout, strips[p], p, left + p * lay.pitch - mixerPanel.busScroll, lay.width, top, bottom);
        ImGui::PopID();
    }
    if (lay.narrow) {
        ImGui::PopClipRect();
        draw->PopClipRect();
    }
    // Positions continue after the busses: with four of them the reference is 4 and the master 5,
    // or the master is 4 when there is no reference.
    int position = busCount;
    // The comma operator puts the increment under the if, so the position moves on only when a
    // reference strip was drawn.
    if (hasReference) DrawStrip(draw, layout, strips[position], position, lay.fixedBase, lay.width, top, bottom), ++position;
    DrawStrip(draw, layout, strips[position], position, lay.masterX, lay.width, top, bottom);

    if (!lay.narrow || lay.overflow <= 0) return;
    const ThemePalette& pal = themePalette;
    const float V = lay.visibleWidth, O = lay.overflow;
    draw->AddRectFilled(ImVec2(left, bottom + 2), ImVec2(left + V, bottom + 10), pal.WithAlpha(Theme::frameBg, 0xB4), 3.0f);
    // The thumb shows the visible share: 200 px of view over 8 busses at a pitch of 49 gives 200 /
    // 392 * 200 = 102 px. Scrolled halfway, it starts (200 - 102) / 2 = 49 px in.
    const float tw = std::max(24.0f, V / (busCount * lay.pitch) * V);
    const float thumbX = left + (V - tw) * (mixerPanel.busScroll / O);
    draw->AddRectFilled(ImVec2(thumbX, bottom + 2), ImVec2(thumbX + tw, bottom + 10),
                        pal.WithAlpha(Theme::textDisabled, 0xC8), 3.0f);
    ImGui::SetCursorScreenPos(ImVec2(left, bottom + 2));
    ImGui::InvisibleButton("##busscroll", ImVec2(V, 8));
    // The thumb centres itself on the pointer. Without free travel there is nothing to drag, and
    // the division would blow up.
    if (ImGui::IsItemActive() && V - tw > 0.5f)
        mixerPanel.busScroll = std::clamp((ImGui::GetIO().MousePos.x - left - tw / 2) / (V - tw), 0.0f, 1.0f) * O;
    const ImGuiIO& io = ImGui::GetIO();
    const float wheel = io.MouseWheel + io.MouseWheelH;
    // One wheel step moves by one strip. The new offset is used from the next frame on, as the
    // strips are already drawn.
    if (wheel != 0.0f && ImGui::IsMouseHoveringRect(ImVec2(left, top), ImVec2(left + V, bottom)))
        mixerPanel.busScroll = std::clamp(mixerPanel.busScroll - wheel * lay.pitch, 0.0f, O);
}

void DrawPinnedHeader(ImDrawList* draw, float x0, float y0, float width, float height)
{
    const ThemePalette& pal = themePalette;
    MixerPanelState& st = mixerPanel;
    PictureOutputStatus status;
    GetPictureOutputStatus(status);
    ImGui::SetCursorPos(ImVec2(width - 36, 6));
    // Only posts the command; whoever takes pendingCommand does the switching.
    if (ImGui::InvisibleButton("##pictureback", ImVec2(20, 20))) pendingCommand.store(kPictureCommand);
    bool hovered = ImGui::IsItemHovered();
    const char* tv = "\xEF\x89\xAC";  // U+F26C
    ImVec2 gs = ImGui::CalcTextSize(tv);
    ImVec2 bmin = ImGui::GetItemRectMin();
    draw->AddText(ImVec2(bmin.x + (20 - gs.x) / 2, bmin.y + (20 - gs.y) / 2),
                  hovered ? pal.WithAlpha(Theme::accent, 255) : pal[Theme::accent], tv);
    if (hovered) ShowStyledTooltip("Picture to main window (V)");

    // The items are placed from right to left, each 12 px before the previous one, so the ones
    // further left close up when no dropped count shows. Cursor positions are relative to the
    // window, while drawing needs x0 and y0 added.
    float leftEdge = width - 36;  // left edge of the previous item, window coordinates
    const uint64_t base = pictureManager.pictureDropBaseline;
    // Counts only drops after the baseline: 123 against a baseline of 120 reads "3 dropped". The
    // comparison also keeps the unsigned subtraction from wrapping.
    if (pictureManager.pictureOutputActive && status.droppedFrames > base) {
        char dropped[48];
        std::snprintf(dropped, sizeof dropped, "%llu dropped",
                      (unsigned long long)(status.droppedFrames - base));
        float tw = ImGui::CalcTextSize(dropped).x;
        leftEdge = leftEdge - 12 - tw;
        draw->AddText(ImVec2(x0 + leftEdge, y0 + 10), pal[Theme::accent], dropped);
    }
    const char* quality = pictureOutputPrefs.pictureQuality == 0 ? "NATIVE" : "DRAFT";
    ImVec2 qs = ImGui::CalcTextSize(quality);
    leftEdge = leftEdge - 12 - qs.x;
    ImGui::SetCursorPos(ImVec2(leftEdge, 10));
    if (ImGui::InvisibleButton("##picturequality", qs)) {
        pictureOutputPrefs.pictureQuality = 1 - pictureOutputPrefs.pictureQuality;
        SavePrefs();
    }
    draw->AddText(ImVec2(x0 + leftEdge, y0 + 10), pal[ImGui::IsItemHovered() ? Theme::text : Theme::textMuted], quality);

    if (status.displayName[0]) {
        const float right = leftEdge - 12;
        const float leftLimit = 58 + ImGui::CalcTextSize("MIXER").x;
        if (leftLimit + 20 < right) {
            float nw = ImGui::CalcTextSize(status.displayName).x;
            // Right-aligned while it fits. A longer name starts after the title instead and is cut
            // off at its end by the clip, and with 20 px or less of room it is left out.
            float start = std::max(leftLimit, right - nw);
            draw->PushClipRect(ImVec2(x0 + start, y0), ImVec2(x0 + right, y0 + 28), true);
            draw->AddText(ImVec2(x0 + start, y0 + 10), pal[Theme::textDisabled], status.displayName);
            draw->PopClipRect();
        }
    }
    if (ImGui::GetTime() < st.mixerFlashUntil)
        draw->AddRect(ImVec2(x0, y0), ImVec2(x0 + width, y0 + height), pal[Theme::accent], 0.0f, 0, 2.0f);
}

}  // namespace

MixerStripLayout LayoutMixerStrips(int busCount, bool hasReference, float left, float S, float& busScroll)
{
    MixerStripLayout lay;
    const int n = busCount + (hasReference ? 1 : 0) + 1;
    // Strips stand 3 px apart, with 6 px more before the master. Four busses with a reference make
    // n = 6 and 21 px of gaps, so S = 400 gives strips of about 63 px.
    lay.width = (S - ((n - 2) * 3 + 9)) / n;
    // Below 46 px the strips stop shrinking and the busses scroll instead. The negated test sends
    // a NaN width the same way.
    if (!(lay.width >= 46.0f)) {
        lay.narrow = true;
        lay.width = 46.0f;
    }
    lay.pitch = lay.width + 3;
    const float fixed = hasReference ? 2 * lay.width + 3 : lay.width;
    if (!lay.narrow) {
        busScroll = 0.0f;
        lay.fixedBase = left + busCount * lay.pitch;
    } else {
        // The reference and the master stay fixed at the right and the busses share the rest. With
        // 12 busses, a reference and S = 400, that is 400 - 101 - 3 = 296 px for 588 px of strips,
        // an overflow of 292.
        lay.visibleWidth = std::max(lay.width, S - (fixed + 6) - 3);
        lay.overflow = std::max(0.0f, busCount * lay.pitch - lay.visibleWidth);
        // Has to come before the clamp, which would pass NaN on into every strip's position.
        if (std::isnan(busScroll)) busScroll = 0.0f;
        busScroll = std::clamp(busScroll, 0.0f, lay.overflow);
        lay.fixedBase = left + lay.visibleWidth + 3;
    }
    lay.masterX = lay.fixedBase + (hasReference ? lay.pitch : 0.0f) + 6;
    return lay;
}

std::string FitStripName(const char* name, bool reference, float maxWidth)
{
    std::string text = name;
    if (ImGui::CalcTextSize(text.c_str()).x <= maxWidth) return text;
    if (reference && ImGui::CalcTextSize("Ref").x <= maxWidth) return "Ref";
    // Shorten on character boundaries so a name never ends in half a character.
    size_t len = text.size();
    // Drops characters from the end and measures again with the dots added, until the result fits
    // or one byte is left.
    while (len > 1) {
        size_t k = Utf8CutLength(text, len - 1);
        if (k == 0) break;
        std::string cut = text.substr(0, k) + "..";
        if (ImGui::CalcTextSize(cut.c_str()).x <= maxWidth) return cut;
        len = k;
    }
    // Last resort: the first character with its UTF-8 continuation bytes, plus the dots, even if
    // that is too wide. A two-byte first character moves first to 2.
    size_t first = 1;
    while (first < text.size() && (static_cast<unsigned char>(text[first]) & 0xC0) == 0x80) ++first;
    return text.substr(0, first) + "..";
}

const char* PlacementBypassLabel(float maxWidth)
{
    for (const char* label : {"Placement", "Place", "P"})
        if (ImGui::CalcTextSize(label).x <= maxWidth) return label;
    return nullptr;
}

void TogglePlacementBypass(int position)
{
    if (position < 0 || position >= 18) return;
    MixerPanelState& st = mixerPanel;
    float amount, diffuse;
    // Either value above zero counts as switched on, and both are stored before both are cleared.
    // Amount 0.6 with diffuse 1 thus becomes 0 and 0, and the next call at the same position
    // brings 0.6 and 1 back.
    if (appState.spatialAmount > 0.0001f || appState.spatialDiffuse > 0.0001f) {
        st.savedPlacementAmount[position] = appState.spatialAmount;
        st.savedPlacementDiffuse[position] = appState.spatialDiffuse;
        amount = diffuse = 0.0f;
    } else {
        // Without a stored amount, switching on gives the full amount, since restoring 0 would
        // make the click do nothing.
        amount = st.savedPlacementAmount[position] <= 0.0001f ? 1.0f : st.savedPlacementAmount[position];
        diffuse = st.savedPlacementDiffuse[position];
    }
    appState.dirty = true;
    SetSpatialSettings(appState, amount, diffuse);
    SavePrefs();
}

namespace {

// The four colours of a lit or unlit strip toggle; only the lit set and the hover differ.
void PushToggleColors(bool on, int onColour, int onHovered, int onActive, int offHovered, int onText)
{
    const ThemePalette& pal = themePalette;
    ImGui::PushStyleColor(ImGuiCol_Button, on ? pal[onColour] : pal.WithAlpha(Theme::controlBg, 0xC8));
    ImGui::PushStyleColor(ImGuiCol_ButtonHovered, on ? pal[onHovered] : pal[offHovered]);
    ImGui::PushStyleColor(ImGuiCol_ButtonActive, on ? pal[onActive] : pal.WithAlpha(Theme::controlBg, 0xA0));
    ImGui::PushStyleColor(ImGuiCol_Text, on ? pal[onText] : pal[Theme::textDisabled]);
}

}  // namespace

void PushMuteButtonColors(bool on)
{
    PushToggleColors(on, kMuteOn, kMuteOnHovered, kMuteOnActive, kMuteOffHovered, kMuteOnText);
}

void PushSoloButtonColors(bool on)
{
    PushToggleColors(on, kSoloOn, kSoloOnHovered, kSoloOnActive, kSoloOffHovered, kSoloOnText);
}

void DrawMixerPanel(ImDrawList* draw, const UILayout& layout, float width, bool pinned)
{
    const float height = layout.panelHeight;
    // Separate names give the tab and the pinned panel separate child windows, so equal control
    // ids inside them do not clash.
    ImGui::BeginChild(pinned ? "##mixer_pinned" : "##mixer_panel", ImVec2(width, height), 0,
                      ImGuiWindowFlags_NoScrollbar | ImGuiWindowFlags_NoScrollWithMouse);
    const ImVec2 origin = ImGui::GetCursorScreenPos();
    const float x0 = origin.x, y0 = origin.y;
    draw->AddRectFilled(ImVec2(x0, y0), ImVec2(x0 + width, y0 + height), themePalette[Theme::panelBg]);
    const bool fontPushed = PushFontIfLoaded(PopupFont());

    ImGui::SetCursorPos(ImVec2(16, 10));
    ImGui::TextColored(PaletteColor(Theme::textMuted), "MIXER");
    if (pinned) DrawPinnedHeader(draw, x0, y0, width, height);

    TrackLayout& tracks = activeProject.trackLayout;
    // Must run before the strips are drawn, which only read the meters. Each call advances them by
    // a whole frame's time.
    UpdateMeters(tracks);

    const float W = width - 32;
    // The strips take 58 % of the inner width and the reverb the rest less an 8 px gap: a width of
    // 1032 gives 580 and 412.
    const float S = 0.58f * W, R = W - S;
    // 28 px go to the header; the 16 px at the bottom hold the scroll bar drawn below the strips.
    const float H = height - 28 - 16;
    DrawStrips(draw, tracks, x0 + 16, y0 + 28, S, H);
    DrawReverbSection(draw, liveMixEngine.reverbSettings, x0 + 16 + S + 8, y0 + 28, R - 8, H);

    draw->PopClipRect();
    if (fontPushed) ImGui::PopFont();
    ImGui::EndChild();
}

void DrawMixerTab(ImDrawList* draw, const UILayout& layout)
{
    DrawMixerPanel(draw, layout, layout.sidePanelWidth, false);
}
