/*
 * Shows and edits gain, pitch variation and bus of all selected events at once. Each frame
 * DrawBatchMixRow reads the combined values afresh from the events, puts them in widgets and
 * passes a change to the matching setter, so no copy of a value can go stale between frames. The
 * gain and pitch setters take no undo step of their own and rely on the PushUndoAtFieldEdit call
 * made before them, while SetSelectionBusOverride pushes its own.
 */
#include "ui/panels/batch_mix_row.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "ui/shell/theme.h"
#include "audio/mix_engine.h"
#include "library/ucs_categories.h"
#include "model/app_state.h"
#include "model/project.h"
#include "model/track_layout.h"
#include "model/undo.h"
#include "ui/panels/batch_editor.h"
#include "ui/panels/event_mix_row.h"
#include "ui/panels/pan_pad.h"
#include "ui/panels/root_widgets.h"
#include "ui/panels/selection_edits.h"
#include "ui/panels/style_scopes.h"

namespace {

// Hover results of the previous frame: a field's text colour must be pushed before it is drawn,
// but its hover state is known only afterwards.
bool gainHovered = false, pitchHovered = false;

// Does no range check; pass only indices that come from ValidSelection.
Event& At(int32_t i) { return activeProject.events[size_t(i)]; }

// The threshold keeps zero and negative gains away from log10. A gain of 0.5 gives about -6.0 dB.
float LevelDb(float gain) { return gain > 0.001f ? 20.0f * std::log10(gain) : -24.0f; }

void BusPickPopup(int32_t common)
{
    PopupScope popup;
    if (!ImGui::BeginPopup("##batchbuspick")) return;
    const TrackLayout& layout = activeProject.trackLayout;
    // -2 means nothing was picked, because -1 is itself a choice (automatic). The pick is applied
    // after EndPopup, when the loop has finished reading the layout that the edit rearranges.
    int32_t chosen = -2;
    for (int32_t k = 0; k < layout.busCount; k++) {
        const int32_t b = BusAtOrderPosition(layout, k);
        if (b < 0 || b >= layout.busCount) continue;
        ImGui::PushID(k);
        // The tick compares bus indices, but the pick carries the bus's busId, which is what
        // groupOverride stores.
        if (ImGui::MenuItem(layout.busses[b].name, nullptr, b == common)) chosen = layout.busses[b].busId;
        ImGui::PopID();
    }
    // Auto is offered only when at least one selected event has an override to remove.
    bool anyExplicit = false;
    for (int32_t i : ValidSelection()) anyExplicit = anyExplicit || At(i).groupOverride >= 0;
    if (anyExplicit) {
        ImGui::Separator();
        if (ImGui::MenuItem("Auto (by shape)")) chosen = -1;
    }
    ImGui::EndPopup();
    if (chosen != -2) SetSelectionBusOverride(chosen);
}

}  // namespace

float BatchShownGainDb()
{
    const auto sel = ValidSelection();
    if (sel.empty()) return -24.0f;
    // Averages the linear gains and converts afterwards: 1.0 and 0.25 give 0.625, shown as about
    // -4.1 dB, not the -6.0 that averaging the two dB values would give.
    double sum = 0;
    for (int32_t i : sel) sum += At(i).gain;
    const float mean = float(sum / double(sel.size()));
    return mean > 0.001f ? 20.0f * std::log10(mean) : -24.0f;
}

void ShiftSelectionGainDb(float delta)
{
    // Differences between events survive until one meets a limit: -3 and -10 dB shifted by +5
    // become 0 and -5.
    for (int32_t i : ValidSelection()) {
        float level = LevelDb(At(i).gain) + delta;
        // NaN is tested first because std::clamp would let it through.
        level = std::isnan(level) ? -24.0f : std::clamp(level, -24.0f, 0.0f);
        SetEventGainLive(i, std::pow(10.0f, level / 20.0f));
    }
    appState.dirty = true;
}

float BatchShownPitch()
{
    const auto sel = ValidSelection();
    if (sel.empty()) return 0.0f;
    // pitchVariation is a fraction of 24 semitones, so 0.25 and 0.75 average 0.5 and show as 12.
    double sum = 0;
    for (int32_t i : sel) sum += At(i).pitchVariation;
    return float(sum / double(sel.size())) * 24.0f;
}

void SetSelectionPitch(float semitones)
{
    // Unlike the gain shift this overwrites: 6 semitones stores 0.25 in each selected event,
    // whatever it held before.
    const float v = std::isnan(semitones) ? 0.0f : std::clamp(semitones / 24.0f, 0.0f, 1.0f);
    for (int32_t i : ValidSelection()) {
        At(i).pitchVariation = v;
        At(i).locked = 0;
    }
    appState.dirty = true;
}

int32_t SelectionCommonBus()
{
    const TrackLayout& layout = activeProject.trackLayout;
    int32_t common = -1;
    bool first = true;
    for (int32_t i : ValidSelection()) {
        // Compares the bus an event ends up on, not its groupOverride, so an overridden event and
        // an automatic one still agree when both land on the same bus.
        const int32_t bus = BusIndexForEvent(layout, At(i));
        if (first) {
            common = bus;
            first = false;
        } else if (bus != common) {
            return -1;
        }
    }
    return common;
}

void SetSelectionBusOverride(int32_t busId)
{
    // Must come before the loop, so that the undo step holds the old overrides and locks.
    PushUndo();
    for (int32_t i : ValidSelection()) {
        At(i).groupOverride = busId;
        At(i).locked = 0;
    }
    RelayoutAfterEdit();
}

void DrawBatchMixRow(const InspectorMetrics& m, float actionRowsBottom)
{
    const float h = m.b;
    const float spacing = ImGui::GetStyle().ItemSpacing.x;
    const float W = m.w;
    const float rowY = m.panelHeight - m.p - m.b;
    const ImVec2 origin = ImGui::GetWindowPos();
    ImDrawList* draw = ImGui::GetWindowDrawList();
    const auto sel = ValidSelection();
    // The first selected event stands for the whole selection in the pan pad and the panner
    // button; the defaults below apply when nothing is selected.
    const Event* rep = sel.empty() ? nullptr : &At(sel.front());
    const bool repManual = rep && rep->panManual;
    const float repX = rep ? rep->panX : 0.0f, repY = rep ? rep->panY : 1.0f, repZ = rep ? rep->panZ : 0.0f;
    const float separatorY = rowY - ImGui::GetStyle().ItemSpacing.y;

    if (!appState.pannerOpen) {
        const float freeTop = actionRowsBottom, freeBottom = separatorY;
        if (freeBottom - freeTop > h) {
            char text[64];
            std::snprintf(text, sizeof text, "%d events selected", int(appState.selection.size()));
            const ImVec2 ts = ImGui::CalcTextSize(text);
            ImGui::SetCursorPos(ImVec2(m.p + (W - ts.x) * 0.5f, freeTop + (freeBottom - freeTop - ts.y) * 0.5f));
            ImGui::TextColored(PaletteColor(Theme::textDisabled), "%s", text);
        }
    } else {
        const ImVec2 lo(origin.x + m.p, origin.y + m.p + h + ImGui::GetStyle().ItemSpacing.y);
        const ImVec2 hi(origin.x + m.p + W - (h + spacing), origin.y + separatorY);
        DrawRoundedOutline(draw, lo, hi, themePalette[Theme::accent], 150);
        // The pad must fit both ways: an area of 200 by 150 gives min(182, 150) / 2 - 8 = 67. At a
        // radius of 16 or less it is left out.
        const float R = std::min(hi.x - lo.x - 18.0f, hi.y - lo.y) * 0.5f - 8.0f;
        if (R > 16.0f)
            DrawPanPad(kPanPadColor, ImVec2((lo.x + hi.x) * 0.5f, (lo.y + hi.y) * 0.5f), R, "##batchspacepan", repManual, repX, repY,
                       repZ, SelectionPadCallbacks());
    }

    draw->AddLine(ImVec2(origin.x + m.p, origin.y + separatorY), ImVec2(origin.x + m.p + W, origin.y + separatorY),
                  themePalette.WithAlpha(Theme::border, 60), 1.0f);

    // Bottom row.
    const float d = (std::max(W - 2 * (h + spacing), 2 * h) - spacing) * 0.5f;
    ImGui::PushStyleVar(ImGuiStyleVar_FrameRounding, 3.0f);
    ImGui::PushStyleColor(ImGuiCol_FrameBg, PaletteColor(Theme::frameBgHovered));
    ImGui::PushStyleColor(ImGuiCol_FrameBgHovered, PaletteColor(Theme::frameBgActive));
    ImGui::PushStyleColor(ImGuiCol_FrameBgActive, PaletteColor(Theme::frameBgActive));
    ImGui::SetCursorPos(ImVec2(m.p, rowY));
    ImGui::PushStyleColor(ImGuiCol_Text, PaletteColor(gainHovered ? Theme::text : Theme::textMuted));
    // Both fields share what the two square buttons leave: with W 300, h 24 and spacing 6 that is
    // 240, so d is (240 - 6) / 2 = 117.
    ImGui::SetNextItemWidth(d);
    const float shownGain = BatchShownGainDb();
    float gain = shownGain;
    const bool gainChanged = ImGui::DragFloat("##batchgain", &gain, 0.1f, -24.0f, 0.0f, "%.1f dB", ImGuiSliderFlags_AlwaysClamp);
    PushUndoAtFieldEdit(gainChanged);
    // Only the difference is passed on. A dB shift scales the gains by one factor, so the shown
    // mean moves by the same amount as long as no event is clamped.
    if (gainChanged) ShiftSelectionGainDb(gain - shownGain);
    gainHovered = ImGui::IsItemHovered();
    ImGui::PopStyleColor();
    ImGui::SameLine(0, spacing);
    ImGui::PushStyleColor(ImGuiCol_Text, PaletteColor(pitchHovered ? Theme::text : Theme::textMuted));
    ImGui::SetNextItemWidth(d);
    float pitch = BatchShownPitch();
    const bool pitchChanged = ImGui::DragFloat("##batchpitch", &pitch, 0.5f, 0.0f, 24.0f, "\xC2\xB1%.0f semi", ImGuiSliderFlags_AlwaysClamp);
    PushUndoAtFieldEdit(pitchChanged);
    if (pitchChanged) SetSelectionPitch(pitch);
    pitchHovered = ImGui::IsItemHovered();
    // Four colours: the pitch text and the three frame backgrounds. The gain text colour is
    // already popped.
    ImGui::PopStyleColor(4);
    ImGui::PopStyleVar();

    const float right = m.p + W;
    if (PannerToggleButton(draw, kPanPadColor, ImVec2(origin.x + right - 2 * h - spacing, origin.y + rowY), repManual, repX, repY))
        appState.pannerOpen = !appState.pannerOpen;
    if (ImGui::IsItemHovered()) ShowStyledTooltip("%s", PannerToggleTooltip());

    const TrackLayout& layout = activeProject.trackLayout;
    const int32_t common = SelectionCommonBus();
    int32_t shown = common;
    // Without a common bus the button shows a dash and borrows the colour of the first bus in
    // order, or of index 0 when that entry is out of range.
    if (shown < 0) {
        const int32_t first = layout.busOrder[0];
        shown = first >= 0 && first < layout.busCount ? first : 0;
    }
    shown = std::clamp(shown, 0, std::max(layout.busCount - 1, 0));
    char label[4] = "";
    if (common >= 0) NormalizeCatIdToken(layout.busses[common].name, label, sizeof label);
    ImGui::SetCursorPos(ImVec2(right - h, rowY));
    if (DrawBusButton("##batchbusmenu", h, layout.busses[shown].colorIdx, common >= 0 ? label : "\xE2\x80\x94", 1.0f, 255))
        ImGui::OpenPopup("##batchbuspick");
    // Called each frame and not just on the click, since OpenPopup only marks the popup as open
    // and BeginPopup has to draw it while it stays open.
    BusPickPopup(common);
}
