/*
 * Draws the layer rows of one event and carries out their clicks. The rows are drawn under the
 * layers lock: project changes are made on the spot, while voice changes and a wanted audition
 * gather in a LayerVoiceEdits and sound switches in a LayerSwitchRequests. After the last row one
 * switch request is served, the lock is let go, and only then do the collected edits reach the
 * live voices. Mute and volume therefore exist twice, in the project's layer and in the mixer's
 * voices, and an edit here has to change both.
 */
#include "ui/panels/layer_rows.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <mutex>

#include "platform/shell_hooks.h"
#include "ui/shell/theme.h"
#include "audio/mix_engine.h"
#include "audio/transport.h"
#include "export/delivery_preview.h"
#include "library/event_files.h"
#include "library/library_index.h"
#include "library/library_manager.h"
#include "library/multi_mono.h"
#include "model/app_state.h"
#include "model/event_edits.h"
#include "model/project.h"
#include "model/project_settings.h"
#include "model/undo.h"
#include "picture/video_player.h"
#include "ui/panels/event_list.h"
#include "ui/panels/layer_switching.h"
#include "ui/panels/list_pane_icons.h"
#include "ui/panels/selection_edits.h"
#include "ui/panels/shared_widgets.h"
#include "ui/panels/event_summaries.h"
#include "ui/panels/style_scopes.h"

namespace {

// The single place that flips one layer's mute: flag, generation counter and voice edit go
// together, so the project and the sounding voices can't drift apart. It pushes no undo step;
// callers that need one push it first.
void SetMuted(Project& p, int32_t li, bool muted, LayerVoiceEdits& edits)
{
    p.layers[size_t(li)].muted = muted ? 1 : 0;
    p.muteGeneration++;
    edits.muted.emplace_back(li, muted ? 1 : 0);
}

ImVec4 Rgba(int r, int g, int b, int a) { return ImVec4(r / 255.0f, g / 255.0f, b / 255.0f, a / 255.0f); }

// A small row button with the glyph label in a text colour and its tooltip; true when clicked.
bool RowButton(const char* label, ImVec2 pos, ImVec2 size, ImVec4 textColor, const char* tooltip)
{
    ImGui::SetCursorScreenPos(pos);
    ImGui::PushStyleColor(ImGuiCol_Text, textColor);
    const bool clicked = ImGui::Button(label, size);
    ImGui::PopStyleColor();
    if (ImGui::IsItemHovered()) ShowStyledTooltip("%s", tooltip);
    return clicked;
}

// Draws the menu button and, while its popup is open, the entries. The button takes the accent
// colour once the file's channel layout is set to something other than 0 (Auto).
void DrawLayerMenu(Project& p, int32_t e, int32_t li, ImVec2 pos, float bw, float bh)
{
    Layer& layer = p.layers[size_t(li)];
    LibraryManager& manager = libraryManager;
    RebuildLibraryEntryIndex(manager);
    LibraryEntryRef entry;
    // A file the library doesn't know counts as 0 channels, which leaves out the channel layout
    // menu further down.
    const int32_t channels = FindLibraryEntry(manager, layer.filepath, entry) ? entry.channels : 0;
    const LibraryFile* file = FindLibraryFile(manager, layer.filepath);
    const int32_t interpretation = file ? file->interpretation : 0;

    char label[32], popup[32];
    // The layer index after ## gives each row's button and popup its own ImGui id, though all rows
    // show the same glyph.
    std::snprintf(label, sizeof label, LP_ICON_MENU "##lm%d", li);
    std::snprintf(popup, sizeof popup, "##laymenu%d", li);
    if (RowButton(label, pos, ImVec2(bw, bh),
                  interpretation == 0 ? PaletteColor(Theme::textDisabled, 150) : PaletteColor(Theme::accent, 220),
                  "More\xE2\x80\xA6"))
        ImGui::OpenPopup(popup);

    PopupScope scope;
    if (!ImGui::BeginPopup(popup)) return;
    if (ImGui::BeginMenu("Delivery")) {
        if (ImGui::MenuItem("Never fold", nullptr, layer.foldPin == 1)) ToggleNeverFold(p, li);
        if (ImGui::BeginMenu("Fold into\xE2\x80\xA6")) {
            bool any = false;
            for (int32_t k = 0; k < int32_t(p.layers.size()); ++k) {
                // Only the other layers of the same event can be fold targets.
                if (k == li || p.layers[size_t(k)].eventIdx != e) continue;
                any = true;
                // Two layers may carry the same name, so the index is pushed as id to keep their
                // menu items apart.
                ImGui::PushID(k);
                const Layer& other = p.layers[size_t(k)];
                // The target is compared by uid, not by its position in the layer list.
                const bool checked = layer.foldPin == 2 && layer.foldTarget == int32_t(other.uid);
                if (ImGui::MenuItem(other.name.c_str(), nullptr, checked)) ToggleFoldInto(p, li, k);
                ImGui::PopID();
            }
            if (!any) ImGui::TextColored(PaletteColor(Theme::textDisabled), "No other layer on this event");
            ImGui::EndMenu();
        }
        ImGui::EndMenu();
    }
    // With fewer than two channels the test stops before BeginMenu, so EndMenu is only reached for
    // a menu that was really opened.
    if (channels >= 2 && ImGui::BeginMenu("Channel layout")) {
        static const char* const kModes[4] = {"Auto", "Surround", "Discrete (multi-mono)", "Ambisonic"};
        for (int mode = 0; mode < 4; ++mode)
            if (ImGui::MenuItem(kModes[mode], nullptr, interpretation == mode) && mode != interpretation) {
                // The choice belongs to the file, not to this layer, so it counts for other layers
                // playing the same file too. Picking the mode already set does nothing and causes
                // no rebuild.
                SetFileInterpretation(manager, layer.filepath, mode);
                appState.deferredRebuild.store(1, std::memory_order_release);
            }
        ImGui::EndMenu();
    }
    // Without a platform hook the entry isn't shown at all.
    if (shellHooks.revealInExplorer && ImGui::MenuItem("Show in file manager"))
        shellHooks.revealInExplorer(layer.filepath);
    ImGui::EndPopup();
}

// Lays the row out from both ends: the switching and mute buttons advance cx from the left, the
// menu, ban, like and volume controls move rr in from the right, and the name gets what remains.
// The cursor ends exactly one row height lower, whatever was drawn.
void DrawLayerRow(Project& p, int32_t e, int32_t li, const EventListMetrics& m, LayerSwitchRequests& requests,
                  LayerVoiceEdits& edits)
{
    AppState& s = appState;
    ImDrawList* dl = ImGui::GetWindowDrawList();
    const float F = m.fontSize, W = m.width, hl = m.layerHeight;
    const float bh = hl - 2, bw = std::max(1.1f * F, 16.0f), vw = std::max(3.0f * F, 40.0f);
    const ImVec2 origin = ImGui::GetCursorScreenPos();
    const float x = origin.x, y = origin.y;
    const bool auditioned = li == s.auditionLayer;

    // Runs before the muted flag is read, so a banned layer is already drawn as muted in this
    // frame.
    MuteIfBanned(p, li, edits);
    const Layer& layer = p.layers[size_t(li)];
    const bool muted = layer.muted != 0;
    const bool banned = IsSoundBanned(p, layer.filepath);
    // The box ends 3 px before the next row starts (hl + 11 against hl + 14), which makes the gap
    // between rows.
    dl->AddRectFilled(ImVec2(x + 10, y + 1), ImVec2(x + W - 2, y + hl + 11),
                      muted ? themePalette.WithAlpha(Theme::panelBg, 160) : themePalette.WithAlpha(Theme::controlBg, 100),
                      4.0f);
    // The playing audition wins over the last auditioned layer, and that one over the plain
    // border.
    const ImU32 outline = auditioned                    ? themePalette.WithAlpha(Theme::accent, 100)
                          : li == s.lastAuditionedLayer ? themePalette.WithAlpha(Theme::text, 50)
                                                        : themePalette.WithAlpha(Theme::border, muted ? 40 : 70);
    dl->AddRect(ImVec2(x + 10, y + 1), ImVec2(x + W - 2, y + hl + 11), outline, 4.0f, ImDrawFlags_None, 1.0f);

    float cx = x + 15;
    const float t = y + 6, r = x + W - 7;
    // These two style variables and the three colours after them hold for the whole row and are
    // popped by count at its end, so a push added or removed here needs the same change there.
    ImGui::PushStyleVar(ImGuiStyleVar_FrameRounding, 2.0f);
    ImGui::PushStyleVar(ImGuiStyleVar_FramePadding, ImVec2(2, std::max((bh - F) * 0.5f, 0.0f)));
    ImGui::PushStyleColor(ImGuiCol_Button, ImVec4(0, 0, 0, 0));
    ImGui::PushStyleColor(ImGuiCol_ButtonHovered, ImVec4(1, 1, 1, 0.06f));
    ImGui::PushStyleColor(ImGuiCol_ButtonActive, ImVec4(1, 1, 1, 0.03f));
    const bool normal = IsNormalLayer(p, layer);
    char label[48];

    if (normal) {
        // Without an earlier sound the button is only dimmed; a click still gets through and
        // RequestPreviousSound ignores it.
        const bool hasPrev = LayerHasPrevCandidate(layer);
        std::snprintf(label, sizeof label, LP_ICON_PREVIOUS "##bk%d", li);
        if (RowButton(label, ImVec2(cx, t), ImVec2(bw, bh),
                      hasPrev ? PaletteColor(Theme::textMuted, 180) : PaletteColor(Theme::textDisabled, 60),
                      "Previous sound"))
            RequestPreviousSound(requests, layer, li);
        cx += bw + 1;
        std::snprintf(label, sizeof label, LP_ICON_NEXT "##fw%d", li);
        if (RowButton(label, ImVec2(cx, t), ImVec2(bw, bh), PaletteColor(Theme::textMuted, 180), "Next sound"))
            RequestNextSound(requests, layer, li);
        cx += bw + 2;
    }

    // Mute.
    const float muteW = ImGui::CalcTextSize(LP_ICON_VOLUME).x + 4;
    // The part before ## changes with the state, so the icon is part of the button's id as well.
    std::snprintf(label, sizeof label, "%s##mu%d", muted ? LP_ICON_MUTED : LP_ICON_VOLUME, li);
    const ImVec4 muteColor = muted        ? PaletteColor(Theme::textDisabled, 80)
                             : auditioned ? PaletteColor(Theme::accent, 220)
                                          : PaletteColor(Theme::text, 200);
    if (RowButton(label, ImVec2(cx, t), ImVec2(muteW, bh), muteColor,
                  banned ? "Banned" : muted ? "Unmute layer" : "Mute layer"))
        ToggleLayerMute(p, li, edits);
    cx += muteW + 2;

    // Right-hand positions.
    float rr = r;
    // -1 means the control is absent. The menu needs a file path, ban and like need a normal
    // layer, and each absent control leaves its room to the name.
    float menuX = -1, banX = -1, likeX = -1;
    if (!layer.filepath.empty()) {
        menuX = rr - bw;
        rr = menuX - 2;
    }
    if (normal) {
        banX = rr - bw;
        likeX = banX - 2 - bw;
        rr = likeX - 2;
    }
    const float volX = rr - vw;
    // Example with F = 14, W = 300, x = 0 and a 12 px volume icon: bw is 16 and vw 42, the menu
    // sits at 277, ban at 259, like at 241 and volume at 197. The left side has reached cx = 68,
    // so the name gets 197 - 3 - 68 - 2 = 124 px.
    const float nw = volX - 3 - cx - 2;

    // Name: plays the layer alone, or stops that.
    if (nw > 20) {
        // The name is left out at 20 px or less, and with it the click that starts or stops the
        // audition.
        const ImVec4 nameColor = auditioned    ? PaletteColor(Theme::accent)
                                 : layer.support ? PaletteColor(Theme::text, 140)
                                 : muted         ? PaletteColor(Theme::textDisabled, 60)
                                                 : PaletteColor(Theme::text, 200);
        ImGui::SetCursorScreenPos(ImVec2(cx, t + (bh - 0.9f * F) * 0.5f));
        FontScope font(PopupFont());
        // Names of up to three bytes are shown whole even when they are too wide.
        const std::string shown = ImGui::CalcTextSize(layer.name.c_str()).x <= nw || layer.name.size() <= 3
                                      ? layer.name
                                      : TruncateToWidth(layer.name, nw);
        ImGui::PushStyleColor(ImGuiCol_Text, nameColor);
        const std::string selectable = shown + "##nm";
        if (ImGui::Selectable(selectable.c_str(), auditioned, ImGuiSelectableFlags_None, ImVec2(nw, bh))) {
            // Stopping only stores a few values and can be done at once. Starting needs the engine
            // mutex, so it is recorded and waits until the layers lock is released.
            if (auditioned) StopLayerAudition();
            else edits.auditionLayer = li;
        }
        ImGui::PopStyleColor();
        if (ImGui::IsItemHovered()) {
            const std::string desc = DescribeFileChannels(libraryManager, layer.filepath);
            const char* sep = desc.empty() ? "" : ", ";
            const char* sup = layer.support ? "\nSupport: cast for the weight your keywords could not reach" : "";
            if (std::fabs(layer.pitchShift) > 0.01f)
                ShowStyledTooltip("%s (%+.1f semi)%s%s%s", layer.name.c_str(), layer.pitchShift, sep, desc.c_str(), sup);
            else
                ShowStyledTooltip("%s%s%s%s", layer.name.c_str(), sep, desc.c_str(), sup);
        }
    }

    // Volume.
    {
        ImGui::SetCursorScreenPos(ImVec2(volX, t + (bh - F) * 0.5f));
        ImGui::SetNextItemWidth(vw);
        ImGui::PushStyleColor(ImGuiCol_FrameBg, PaletteColor(Theme::frameBg));
        ImGui::PushStyleColor(ImGuiCol_FrameBgHovered, ImVec4(0.10f, 0.12f, 0.16f, 1.0f));
        ImGui::PushStyleColor(ImGuiCol_FrameBgActive, ImVec4(0.12f, 0.14f, 0.20f, 1.0f));
        // A copy in dB: the layer's linear volume is written back only when the field reports a
        // change, so showing the value never rounds it.
        float db = LayerVolumeDb(layer);
        std::snprintf(label, sizeof label, "##vol%d", li);
        const bool changed = ImGui::DragFloat(label, &db, 0.1f, -24.0f, 6.0f, "%.1f dB", ImGuiSliderFlags_AlwaysClamp);
        // Called every frame, changed or not, and before the new volume is stored, so the layer
        // still holds its old value at this point.
        PushUndoAtFieldEdit(changed);
        if (changed) SetLayerVolumeDb(p, li, edits, db);
        ImGui::PopStyleColor(3);
    }

    if (normal) {
        // The cast turns a negative event index into a huge one, so this single comparison covers
        // both ends of the range.
        const bool pinned = size_t(e) < p.events.size() && EventPinsFile(p.events[size_t(e)], layer.filepath);
        std::snprintf(label, sizeof label, LP_ICON_LIKE "##up%d", li);
        if (RowButton(label, ImVec2(likeX, t), ImVec2(bw, bh),
                      pinned ? PaletteColor(Theme::accent) : PaletteColor(Theme::textDisabled, 100),
                      pinned ? "Unpin" : "Like"))
            ToggleLayerLike(p, li, edits);
        std::snprintf(label, sizeof label, LP_ICON_BAN "##dn%d", li);
        ImGui::PushStyleColor(ImGuiCol_ButtonHovered, ImVec4(0.35f, 0.10f, 0.10f, 1.0f));
        if (RowButton(label, ImVec2(banX, t), ImVec2(bw, bh),
                      banned ? Rgba(220, 60, 60, 255) : PaletteColor(Theme::textDisabled, 100), banned ? "Unban" : "Ban")) {
            if (banned) UnbanLayerSound(p, li, edits);
            else BanLayerSound(p, li, edits);
        }
        ImGui::PopStyleColor();
    }
    if (menuX >= 0) DrawLayerMenu(p, e, li, ImVec2(menuX, t), bw, bh);

    ImGui::PopStyleColor(3);
    ImGui::PopStyleVar(2);
    // SetScrollHereY centres on the last item, so a dummy spanning the row is placed first.
    // Clearing the request makes it work once; otherwise the list would jump back here every
    // frame.
    if (li == s.scrollToLayer) {
        ImGui::SetCursorScreenPos(origin);
        ImGui::Dummy(ImVec2(0, hl + 12));
        ImGui::SetScrollHereY(0.5f);
        s.scrollToLayer = -1;
    }
    // This step of hl + 14 must stay equal to rowHeight in DrawLayerRows, or the list would change
    // height as rows scroll in and out of view.
    ImGui::SetCursorScreenPos(ImVec2(x, y + hl + 14));
}

}  // namespace

// procMode 3 is ruled out before the event is looked at. A layer whose event index is outside the
// list has no shape to check and counts as normal.
bool IsNormalLayer(const Project& p, const Layer& layer)
{
    if (layer.procMode == 3) return false;
    if (layer.eventIdx < 0 || layer.eventIdx >= int32_t(p.events.size())) return true;
    const int32_t shape = p.events[size_t(layer.eventIdx)].shape;
    return shape != ShapeType_Clip && shape != ShapeType_Bed;
}

// Runs for each row in every frame. A layer that is already muted returns first, so the mute
// generation rises once and not per frame.
bool MuteIfBanned(Project& p, int32_t li, LayerVoiceEdits& edits)
{
    Layer& layer = p.layers[size_t(li)];
    if (layer.muted || !IsSoundBanned(p, layer.filepath)) return false;
    SetMuted(p, li, true, edits);
    return true;
}

bool ToggleLayerMute(Project& p, int32_t li, LayerVoiceEdits& edits)
{
    Layer& layer = p.layers[size_t(li)];
    // Checked before the undo step, so a refused click leaves nothing on the undo stack.
    if (IsSoundBanned(p, layer.filepath)) return false;
    PushUndo();
    SetMuted(p, li, !layer.muted, edits);
    return true;
}

void BanLayerSound(Project& p, int32_t li, LayerVoiceEdits& edits)
{
    PushUndo();
    // Path and id are copied, so the calls below and the final comparison don't depend on the
    // layer's own strings.
    const std::string path = p.layers[size_t(li)].filepath;
    const std::string fileId = p.layers[size_t(li)].fileId;
    const int32_t e = p.layers[size_t(li)].eventIdx;
    if (e >= 0 && e < int32_t(p.events.size()) && EventPinsFile(p.events[size_t(e)], path))
        RemovePinnedFile(p.events[size_t(e)], path);
    BanSound(p, path, fileId);  // mutes every layer of the file
    // BanSound knows nothing of the collected edits, so the voices of each layer with this path
    // are recorded here. A layer that was muted before is recorded again, which changes nothing.
    for (int32_t k = 0; k < int32_t(p.layers.size()); ++k)
        if (p.layers[size_t(k)].filepath == path) edits.muted.emplace_back(k, 1);
    p.muteGeneration++;
}

void UnbanLayerSound(Project& p, int32_t li, LayerVoiceEdits& edits)
{
    PushUndo();
    UnbanSound(p, p.layers[size_t(li)].filepath);
    // Only this layer is unmuted here and only its voices get an edit.
    SetMuted(p, li, false, edits);
}

// A layer without a valid event has nothing to pin to and returns before the undo step. Unpinning
// ends early; pinning lifts a ban first and unmutes the layer, so a liked sound isn't left silent
// by its old ban.
void ToggleLayerLike(Project& p, int32_t li, LayerVoiceEdits& edits)
{
    Layer& layer = p.layers[size_t(li)];
    const int32_t e = layer.eventIdx;
    if (e < 0 || e >= int32_t(p.events.size())) return;
    Event& event = p.events[size_t(e)];
    PushUndo();
    if (EventPinsFile(event, layer.filepath)) {
        RemovePinnedFile(event, layer.filepath);
        return;
    }
    if (IsSoundBanned(p, layer.filepath)) {
        UnbanSound(p, layer.filepath);
        SetMuted(p, li, false, edits);
    }
    PinSoundToEvent(event, layer.filepath, layer.fileId);
}

// Full volume 1.0 gives 0 dB and 0.5 about -6 dB. The limit keeps log10 away from zero and meets
// the curve exactly, as 0.001 is itself -60 dB.
float LayerVolumeDb(const Layer& layer)
{
    return layer.userVolume > 0.001f ? 20.0f * std::log10(layer.userVolume) : -60.0f;
}

float LayerVoiceGain(const Layer& layer)
{
    const float f = layer.weight > 0.7f ? 0.7f : 1.0f;
    return f * layer.layerGain * layer.userVolume;
}

void SetLayerVolumeDb(Project& p, int32_t li, LayerVoiceEdits& edits, float db)
{
    Layer& layer = p.layers[size_t(li)];
    float v = std::pow(10.0f, db / 20.0f);
    // std::clamp would let NaN through, since every comparison with it is false. As for the range,
    // the field's top of 6 dB gives 1.995, while 12 dB would give 3.98 and is cut to 2.
    if (std::isnan(v)) v = 0.0f;
    layer.userVolume = std::clamp(v, 0.0f, 2.0f);
    edits.gains.emplace_back(li, LayerVoiceGain(layer));
    appState.dirty = true;
}

// Also replaces a fold into another layer: foldPin 2 becomes 1 and its target is dropped.
void ToggleNeverFold(Project& p, int32_t li)
{
    PushUndo();
    Layer& layer = p.layers[size_t(li)];
    layer.foldPin = layer.foldPin == 1 ? 0 : 1;
    layer.foldTarget = -1;
    deliveryPreview.previewSignature = ~0u;
    appState.dirty = true;
}

// With layer uid 7 as target, the first click sets foldPin 2 and foldTarget 7, and a second one
// goes back to 0 and -1. Choosing another layer meanwhile just replaces the target.
void ToggleFoldInto(Project& p, int32_t li, int32_t target)
{
    PushUndo();
    Layer& layer = p.layers[size_t(li)];
    const int32_t uid = int32_t(p.layers[size_t(target)].uid);
    if (layer.foldPin == 2 && layer.foldTarget == uid) {
        layer.foldPin = 0;
        layer.foldTarget = -1;
    } else {
        layer.foldPin = 2;
        layer.foldTarget = uid;
    }
    deliveryPreview.previewSignature = ~0u;
    appState.dirty = true;
}

bool StartLayerAudition(int32_t li, float t0)
{
    int32_t voice = -1;
    {
        std::lock_guard<std::mutex> lock(liveMixEngine.mutex);
        for (size_t v = 0; v < liveMixEngine.voices.size(); ++v)
            if (liveMixEngine.voices[v].layerIndex == li) {
                voice = int32_t(v);
                break;
            }
    }
    if (voice < 0) return false;
    AppState& s = appState;
    // The solo voice is set before playback starts, so a stopped transport doesn't begin with the
    // full mix.
    liveMixEngine.soloVoice.store(voice);
    s.auditionLayer = s.lastAuditionedLayer = li;
    SetPlayPosition(liveMixEngine, t0);
    liveMixEngine.playing.exchange(1);
    s.playing = true;
    s.playhead = t0;
    if (videoPlayer.loaded) {
        // The picture plays only if the start lies inside it. With a video from 2 s lasting 10 s,
        // 5 s plays and 12 s merely seeks, as the end is excluded.
        if (t0 >= videoPlayer.startTime && t0 < videoPlayer.startTime + videoPlayer.durationSec) PlayVideoFrom(videoPlayer, t0);
        else SeekVideo(videoPlayer, t0);
    }
    return true;
}

void StopLayerAudition()
{
    AppState& s = appState;
    liveMixEngine.soloVoice.store(-1);
    // The index has to be copied before it is cleared; the row outline uses it to mark the last
    // auditioned layer.
    s.lastAuditionedLayer = s.auditionLayer;
    s.auditionLayer = -1;
}

void ApplyLayerVoiceEdits(const LayerVoiceEdits& edits)
{
    // In a frame without mute or volume edits the voices aren't walked at all.
    if (!edits.muted.empty() || !edits.gains.empty()) {
        ForEachLiveVoice([&](MixVoice& v) {
            // Edits are applied in the order they were recorded, so the last one for a layer wins:
            // a banned layer muted at the start of its row (3, 1) and unbanned by a click (3, 0)
            // ends up sounding. Every voice of the layer is changed, not just the first.
            for (const auto& [li, muted] : edits.muted)
                if (v.layerIndex == li) v.muted = muted;
            for (const auto& [li, gain] : edits.gains)
                if (v.layerIndex == li) v.gain = gain;
        });
    }
    if (edits.auditionLayer >= 0) {
        float t0 = 0.0f;
        {
            std::lock_guard<std::recursive_mutex> lock(activeProject.layersLock);
            // The lock was free in between, so the layer list may have shrunk since the click. The
            // start time is copied out and the lock dropped again before StartLayerAudition takes
            // the engine mutex.
            if (edits.auditionLayer >= int32_t(activeProject.layers.size())) return;
            t0 = activeProject.layers[size_t(edits.auditionLayer)].startTime;
        }
        StartLayerAudition(edits.auditionLayer, t0);
    }
}

void DrawLayerRows(int32_t e, const EventListMetrics& m)
{
    Project& p = activeProject;
    LayerVoiceEdits edits;
    {
        // Trying instead of waiting keeps the UI thread from stalling for the length of a build.
        std::unique_lock<std::recursive_mutex> lock(p.layersLock, std::try_to_lock);
        if (!lock.owns_lock()) return;  // a build holds the layers: no rows this frame
        LayerSwitchRequests requests;
        const int32_t count = int32_t(p.layers.size());
        // Rows scrolled out of view only reserve their height, one dummy item per run of them.
        const float rowHeight = m.layerHeight + 14.0f;
        const float spacing = ImGui::GetStyle().ItemSpacing.y;
        float skipped = 0.0f;
        const auto reserveSkipped = [&] {
            if (skipped <= 0.0f) return;
            // ImGui adds the item spacing after the dummy, so it is taken off first. Five rows of
            // 34 px with 4 px spacing make a dummy of 166, and the cursor still moves 170.
            ImGui::Dummy(ImVec2(m.width, std::max(skipped - spacing, 0.0f)));
            skipped = 0.0f;
        };
        for (int32_t li : EventLayerIndices(appState, e)) {
            if (li >= count || p.layers[size_t(li)].eventIdx != e) continue;  // stale while a build ran
            const ImVec2 at = ImGui::GetCursorScreenPos();
            // The cursor stays put while rows are skipped, so their height so far is added to the
            // tested rectangle. The scroll target is drawn even when out of view, because only
            // DrawLayerRow performs the scroll.
            if (li != appState.scrollToLayer &&
                !ImGui::IsRectVisible(ImVec2(at.x, at.y + skipped), ImVec2(at.x + m.width, at.y + skipped + rowHeight))) {
                MuteIfBanned(p, li, edits);  // as a drawn row does
                skipped += rowHeight;
                continue;
            }
            reserveSkipped();
            ImGui::PushID(li + 1000);
            DrawLayerRow(p, e, li, m, requests, edits);
            ImGui::PopID();
        }
        // A run of hidden rows at the end is reserved too, or the scroll range would shrink while
        // they are out of view.
        reserveSkipped();
        ServeLayerSwitchRequests(requests, int32_t(p.layers.size()));
    }
    ApplyLayerVoiceEdits(edits);
}
