/*
 * Draws the lower part of the tool column each frame and applies its clicks straight to the event
 * passed in. DrawDrawModeTools sets the draw-mode button in a fixed slot counted from the top and
 * stacks the other tools upward from the bottom row; SceneToolsFit decides whether they stand as
 * separate buttons or fold into one popup. Both forms call the same helpers for linking, layer
 * count and tracing, so an edit has the same effect in either. Those helpers also change the
 * event's lock and set appState.dirty, and they read scenes and picture data from the globals
 * activeProject and appState.
 */
#include "ui/panels/draw_mode_tools.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "ui/panels/trace_import.h"
#include "ui/shell/icons.h"
#include "ui/shell/theme.h"
#include "model/app_state.h"
#include "model/event_curves.h"
#include "model/project.h"
#include "model/selection.h"
#include "ui/panels/curve_boxes.h"
#include "ui/panels/selection_edits.h"
#include "ui/panels/style_scopes.h"
#include "ui/timeline/timeline.h"

namespace {

constexpr const char* kTraceGlyph = "\xEF\x85\x80";     // U+F140
constexpr const char* kOverflowGlyph = "\xEF\x85\x81";  // U+F141

bool PictureAvailable() { return TraceResultReady(appState) && appState.trace.frames.size() > 1; }

// Checks the index against the current scene list, so a link past its end counts as unlinked.
// ShowSceneLinkTooltip relies on this before it indexes the list.
bool Linked(const Event& e) { return e.sceneLink >= 0 && e.sceneLink < int32_t(activeProject.scenes.size()); }

// A scene of -1 unlinks and leaves the lock as it was. Linking locks a Bed and unlocks any other
// shape.
void LinkToScene(Event& e, int32_t scene)
{
    e.sceneLink = scene;
    if (scene >= 0) e.locked = e.shape == ShapeType_Bed ? 1 : 0;
    appState.dirty = true;
}

// The scene list of the link popup and of the "Link to scene" submenu.
void SceneLinkItems(Event& e, bool menuItems)
{
    const auto& scenes = activeProject.scenes;
    if (Linked(e)) {
        if (menuItems ? ImGui::MenuItem("Unlink") : ImGui::Selectable("Unlink")) LinkToScene(e, -1);
        ImGui::Separator();
    }
    for (int32_t i = 0; i < int32_t(scenes.size()); i++) {
        // The index goes into the ID because two scenes may share a name, and equal labels would
        // otherwise collide.
        ImGui::PushID(i);
        const bool current = e.sceneLink == i;
        if (menuItems ? ImGui::MenuItem(scenes[size_t(i)].name, nullptr, current)
                      : ImGui::Selectable(scenes[size_t(i)].name, current))
            LinkToScene(e, i);
        ImGui::PopID();
    }
}

void SpectralLayersDrag(Event& e, const char* id, float width)
{
    // A count of 0 means Auto and is shown as 3, so the first drag starts from 3. The event keeps
    // its 0 until the value really changes; from then on this field stores 1 to 24. At 0.15 per
    // pixel, one layer takes about 7 pixels.
    int shown = e.fillLayers > 0 ? e.fillLayers : 3;
    ImGui::SetNextItemWidth(width);
    const bool changed = ImGui::DragInt(id, &shown, 0.15f, 1, 24, "%d", ImGuiSliderFlags_AlwaysClamp);
    // Runs before the new count is written: the drag edits a local copy, so the event still holds
    // its old value here.
    PushUndoAtFieldEdit(changed);
    if (changed) {
        e.fillLayers = std::clamp(shown, 1, 24);
        e.locked = 0;
        appState.dirty = true;
    }
}

void DrawModeButton(Event& e, float h)
{
    IconButtonScope scope;
    // Counts the pushed colours, 1 normally and 4 in draw mode. The click below flips drawMode, so
    // testing the mode again at the pop could unbalance the style stack.
    int pushed = 1;
    if (appState.drawMode) {
        ImGui::PushStyleColor(ImGuiCol_Button, PaletteColor(Theme::accent, 130));
        ImGui::PushStyleColor(ImGuiCol_ButtonHovered, PaletteColor(Theme::accent, 175));
        ImGui::PushStyleColor(ImGuiCol_ButtonActive, PaletteColor(Theme::accent, 175));
        pushed += 3;
    }
    ImGui::PushStyleColor(ImGuiCol_Text, PaletteColor(Theme::text));
    ImGui::BeginDisabled(!EventShowsCurves(e));
    if (ImGui::Button(ICON_PEN "##drawmode", ImVec2(h, h))) ToggleDrawMode(appState, activeProject);
    ImGui::EndDisabled();
    ImGui::PopStyleColor(pushed);
    if (ImGui::IsItemHovered(ImGuiHoveredFlags_AllowWhenDisabled))
        ShowStyledTooltip("%s", appState.drawMode ? "Exit draw mode (D)" : "Draw mode (D)");
}

}  // namespace

// Tests nothing about the event itself: the button is disabled for an event without curves, and
// the edit command's version without arguments checks the selection first.
void ToggleDrawMode(AppState& state, const Project& project)
{
    if (state.drawMode) LeaveDrawMode(state);
    else EnterDrawMode(state, project);
}

void TraceCurvesFromPicture(Event& e)
{
    const TraceAnalysis& trace = appState.trace;
    float weight[kCurvePoints], intensity[kCurvePoints];
    for (int i = 0; i < kCurvePoints; i++) {
        // Point 0 samples the event's start and point 255 its end. For a 4 s event at 10 s, point
        // 51 reads the picture at 10 + 51 * 4 / 255 = 10.8 s.
        const float t = e.time + float(i) * e.duration / 255.0f;
        // A brightness of 0 gives weight 0.3 and 1 gives 0.8. The composite is doubled, so a
        // reading of 0.5 already reaches full intensity.
        const float w = SampleTraceFeature(trace, t, TraceMeasure_Brightness) * 0.5f + 0.3f;
        const float v = 2.0f * SampleTraceFeature(trace, t, TraceMeasure_Composite);
        // NaN is tested first because std::clamp would pass it through into the curve.
        weight[i] = std::isnan(w) ? 0.05f : std::clamp(w, 0.05f, 0.95f);
        intensity[i] = std::isnan(v) ? 0.05f : std::clamp(v, 0.05f, 1.0f);
    }
    // Both curves are finished in local arrays before the stores begin, so a reader of the event
    // meets old or new points, not unclamped ones.
    StoreCurveRelaxed(e.weight, weight);
    StoreCurveRelaxed(e.intensity, intensity);
    e.locked = 0;
    appState.dirty = true;
}

void ShowSceneLinkTooltip(const Event& e)
{
    if (!ImGui::IsItemHovered(ImGuiHoveredFlags_AllowWhenDisabled)) return;
    if (Linked(e)) ShowStyledTooltip("Linked: %s", activeProject.scenes[size_t(e.sceneLink)].name);
    else ShowStyledTooltip("%s", "Link to scene");
}

bool SceneToolsFit(const InspectorMetrics& m, int k)
{
    // With b = 24, s = 6, p = 10 and k = 3 the pitch is 30: the stack may start no higher than 10
    // + 5 * 30 = 160, so bottomY must be at least 250 and the panel at least 284 high.
    const float pitch = m.b + m.s;
    const float bottomY = m.panelHeight - m.p - m.b;
    return m.p + float(k + 2) * pitch <= bottomY - float(k) * pitch;
}

void DrawDrawModeTools(Event& e, int32_t eventIndex, const InspectorMetrics& m)
{
    (void)eventIndex;
    if (e.shape == ShapeType_Clip || appState.pannerOpen) return;
    const float h = m.b, pitch = m.b + m.s;
    const float colX = m.p + m.w - m.b;
    ImGui::SetCursorPos(ImVec2(colX, m.p + 3 * pitch));
    DrawModeButton(e, h);

    if (e.shape != ShapeType_Fill && e.shape != ShapeType_Bed) return;
    const bool fill = e.shape == ShapeType_Fill;
    // The number of stacked tools: link, layers and trace for a Fill, link and trace for a Bed.
    const int k = fill ? 3 : 2;
    const float bottomY = m.panelHeight - m.p - m.b;
    const bool picture = PictureAvailable();
    const bool scenes = !activeProject.scenes.empty();
    // The top edge of the highest tool, which places the divider. The folded menu fills just this
    // one slot; the full stack raises it below.
    float highest = bottomY - pitch;
    if (SceneToolsFit(m, k)) {
        IconButtonScope scope;
        ImGui::SetCursorPos(ImVec2(colX, bottomY - pitch));
        ImGui::BeginDisabled(!scenes);
        if (ImGui::Button(ICON_ARM_TARGET "##scenelink", ImVec2(h, h))) ImGui::OpenPopup("##scenelinkpop");
        ImGui::EndDisabled();
        // Must come before the popup is drawn, since the tooltip asks about the last item and the
        // popup's rows would take the button's place.
        ShowSceneLinkTooltip(e);
        {
            PopupScope popup;
            if (ImGui::BeginPopup("##scenelinkpop")) {
                SceneLinkItems(e, false);
                ImGui::EndPopup();
            }
        }
        // The trace button goes in the second slot from the bottom for a Bed, and in the third for
        // a Fill, whose layer field takes the second.
        int slot = 2;
        if (fill) {
            ImGui::SetCursorPos(ImVec2(colX, bottomY - 2 * pitch));
            ImGui::PushStyleColor(ImGuiCol_FrameBg, PaletteColor(Theme::frameBgHovered));
            ImGui::PushStyleColor(ImGuiCol_FrameBgHovered, PaletteColor(Theme::frameBgActive));
            ImGui::PushStyleColor(ImGuiCol_FrameBgActive, PaletteColor(Theme::frameBgActive));
            ImGui::PushStyleColor(ImGuiCol_Text, PaletteColor(Theme::textMuted));
            SpectralLayersDrag(e, "##layers", h);
            ImGui::PopStyleColor(4);
            if (ImGui::IsItemHovered()) {
                char n[16];
                std::snprintf(n, sizeof n, "%d", e.fillLayers);
                ShowStyledTooltip("Spectral layers: %s", e.fillLayers == 0 ? "Auto" : n);
            }
            slot = 3;
        }
        ImGui::SetCursorPos(ImVec2(colX, bottomY - float(slot) * pitch));
        highest = bottomY - float(slot) * pitch;
        char label[32];
        std::snprintf(label, sizeof label, "%s##sample", kTraceGlyph);
        ImGui::BeginDisabled(!picture);
        if (ImGui::Button(label, ImVec2(h, h))) TraceCurvesFromPicture(e);
        ImGui::EndDisabled();
        if (ImGui::IsItemHovered(ImGuiHoveredFlags_AllowWhenDisabled)) ShowStyledTooltip("%s", "Trace picture");
    } else {
        IconButtonScope scope;
        ImGui::SetCursorPos(ImVec2(colX, bottomY - pitch));
        char label[32];
        std::snprintf(label, sizeof label, "%s##ctxovf", kOverflowGlyph);
        if (ImGui::Button(label, ImVec2(h, h))) ImGui::OpenPopup("##ctxovfpop");
        if (ImGui::IsItemHovered()) ShowStyledTooltip("%s", "More tools");
        PopupScope popup;
        if (ImGui::BeginPopup("##ctxovfpop")) {
            if (ImGui::MenuItem("Trace picture to curves", nullptr, false, picture)) TraceCurvesFromPicture(e);
            if (fill) SpectralLayersDrag(e, "Spectral layers", 120.0f);
            if (ImGui::BeginMenu("Link to scene", scenes)) {
                SceneLinkItems(e, true);
                ImGui::EndMenu();
            }
            ImGui::EndPopup();
        }
    }
    // Cursor positions are relative to the window but the draw list takes screen coordinates, so
    // the window position is added.
    const float y = ImGui::GetWindowPos().y + highest - ImGui::GetStyle().ItemSpacing.y;
    const float x = ImGui::GetWindowPos().x + colX;
    ImGui::GetWindowDrawList()->AddLine(ImVec2(x + 2, y), ImVec2(x + h - 2, y), themePalette[Theme::divider], 1.0f);
}
