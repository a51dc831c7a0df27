/*
 * Draws the scenes lane and turns mouse input on it into selection, zoom, edge trims, new scenes,
 * renames and background events. DrawScenesLane drives it each frame: it paints first, noting the
 * hovered scene and the work area band, then takes presses, then advances a running edge or draw
 * drag, and last shows the two popups. What must outlast a frame is kept in timelineLanes (the
 * view to return to, drags, gap limits) and in the app state (selection, work area, name edit).
 * Popups and renames are requested by setting an index or a flag there, which the matching
 * function picks up.
 */
#include "ui/timeline/scenes_lane.h"

#include <algorithm>
#include <cmath>

#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>

#include "imgui.h"

#include "ui/shell/icons.h"
#include "platform/main_window.h"
#include "base/text_utils.h"
#include "ui/shell/theme.h"
#include "audio/mix_engine.h"
#include "audio/voice_edit.h"
#include "session/voice_management.h"
#include "model/app_state.h"
#include "model/event_edits.h"
#include "model/project.h"
#include "session/scene_edits.h"
#include "model/selection.h"
#include "model/track_layout.h"
#include "model/undo.h"
#include "presets/preset_services.h"
#include "render/cache_integrity.h"
#include "ui/panels/events_tab.h"
#include "ui/panels/style_scopes.h"
#include "ui/timeline/timeline.h"
#include "ui/timeline/timeline_colors.h"
#include "ui/timeline/timeline_frame.h"
#include "ui/timeline/timeline_state.h"
#include "session/sound_placing.h"

int32_t SceneAtTime(const std::vector<Scene>& scenes, float time)
{
    // Both ends count as inside, so the search runs backwards to settle shared edges: with scenes
    // 0..5 and 5..10, time 5 gives the second.
    for (int32_t i = int32_t(scenes.size()) - 1; i >= 0; --i)
        if (time >= scenes[size_t(i)].inTime && time <= scenes[size_t(i)].outTime) return i;
    return -1;
}


namespace {

// Snaps to the nearest frame: 1.03 s at 25 fps is frame 25.75, so 26, so 1.04 s. The rate must not
// be 0.
float FrameRound(float t, float fps) { return std::round(t * fps) / fps; }

// Scene indices are stored across frames and -1 stands for none, so they pass through here before
// they index the scenes.
bool ValidScene(const Project& p, int32_t i) { return i >= 0 && i < int32_t(p.scenes.size()); }

// The scene a menu is opened for (right click or its menu glyph): selected with the work area
// on it and nothing else, so the playhead stays where "Split Scene at Playhead" needs it.
void MarkScene(AppState& s, const Project& p, int32_t i)
{
    const Scene& sc = p.scenes[size_t(i)];
    s.workAreaIn = sc.inTime;
    s.workAreaOut = sc.outTime;
    s.selectedScene = i;
}

// Selecting a scene: the work area mirrors it, any zoom ends, the playhead goes to its start and
// its keywords become the active ones.
void ChooseScene(AppState& s, const Project& p, int32_t i)
{
    const Scene& sc = p.scenes[size_t(i)];
    MarkScene(s, p, i);
    // A negative start means there is no view to return to; the visible range itself is not moved
    // here.
    timelineLanes.sceneZoomStart = -1.0f;
    TimelineSeek(sc.inTime);
    // A scene without keywords leaves the active ones as they were.
    if (sc.keywords[0]) CopyUtf8ToFixed(s.activeSceneKeywords, FixedText(sc.keywords));
}

void ZoomToScene(AppState& s, const Project& p, int32_t i)
{
    const Scene& sc = p.scenes[size_t(i)];
    // The view is saved before it is overwritten, and a stored start of 0 or more is also what
    // marks the lane as zoomed.
    timelineLanes.sceneZoomStart = s.viewStart;
    timelineLanes.sceneZoomSpan = s.viewLength;
    s.viewStart = sc.inTime;
    // The minimum keeps a scene of no length from giving an empty view.
    s.viewLength = std::max(sc.outTime - sc.inTime, 0.01f);
}

// Undoes the selection side of ChooseScene only: playhead, view and active keywords stay where
// they are.
void ClearSceneChoice(AppState& s)
{
    s.selectedScene = -1;
    s.workAreaIn = s.workAreaOut = -1.0f;
    timelineLanes.sceneZoomStart = -1.0f;
}

int32_t InsertNamedScene(AppState& s, Project& p, float in, float out, const char* keywords)
{
    Scene sc;
    // The number is the scene count plus one, whatever the place in time: with three scenes the
    // new one is "Scene 4".
    std::snprintf(sc.name, sizeof sc.name, "Scene %d", int(p.scenes.size()) + 1);
    sc.inTime = in;
    sc.outTime = out;
    // At most 127 bytes are read, so a keyword buffer that is full to its end is not overrun.
    if (keywords) CopyUtf8ToFixed(sc.keywords, std::string(keywords, strnlen(keywords, 127)));
    // InsertScene decides the place, so the selection takes the index it returns and not the end
    // of the list.
    const int32_t i = InsertScene(p, sc);
    s.selectedScene = i;
    s.workAreaIn = in;
    s.workAreaOut = out;
    s.dirty = true;
    return i;
}

// Deletes the scene and its background events (as the list pane's scenes row does), then
// forgets the scene choice and its work area.
void RemoveScene(AppState& s, Project& p, int32_t scene)
{
    // When the delete reports failure, the selection and its work area are kept.
    if (DeleteSceneWithBackground(p, s, scene)) ClearSceneChoice(s);
}

// The in or out edge of the selected scene within 5 px of x: 0 none, 1 in, 2 out.
int EdgeAt(const TimelineFrame& f, const AppState& s, const Project& p, float x)
{
    if (!ValidScene(p, s.selectedScene)) return 0;
    const Scene& sc = p.scenes[size_t(s.selectedScene)];
    // The in edge is tested first and wins where both are in reach: with edges at x 100 and 104, a
    // pointer at 103 gives 1. Only x is looked at, so the caller has to check that the pointer is
    // over the lane.
    if (std::fabs(x - f.TimeToX(sc.inTime)) <= 5) return 1;
    if (std::fabs(x - f.TimeToX(sc.outTime)) <= 5) return 2;
    return 0;
}

// The work area as a band where it is no scene and no scene is selected.
bool WorkAreaBand(const TimelineFrame& f, const AppState& s, const Project& p, float& a, float& b)
{
    if (!HasWorkArea(s) || s.selectedScene >= 0) return false;
    // A span within 0.01 s of a scene at both ends counts as that scene, which already has its own
    // box; an exact comparison of the floats could miss it.
    for (const Scene& sc : p.scenes)
        if (std::fabs(sc.inTime - s.workAreaIn) < 0.01f && std::fabs(sc.outTime - s.workAreaOut) < 0.01f) return false;
    // The band is cut to the visible track before it is measured. One from x 90 to 125 on a track
    // starting at 110 keeps 15 px and is dropped, as it needs more than 20.
    a = std::max(f.TimeToX(s.workAreaIn), f.trackX);
    b = std::min(f.TimeToX(s.workAreaOut), f.TrackRight());
    return b - a > 20;
}

// Measures any text, not just an icon, in the small font or in the current one when that is null.
// Labels and the menu glyph's press zone are both placed from it.
float GlyphWidth(const char* glyph)
{
    ImFont* font = appState.fonts.fontSmall ? appState.fonts.fontSmall : ImGui::GetFont();
    const float size = appState.fonts.fontSmall ? appState.fonts.fontSmall->LegacySize : ImGui::GetFontSize();
    return font->CalcTextSizeA(size, FLT_MAX, 0, glyph).x;
}

void SceneContextMenu(TimelineFrame& f, AppState& s, Project& p)
{
    const bool fontPushed = PushPopupStyle();
    // The style goes on before BeginPopup because it has to be in place when the popup window
    // begins; each way out pops it again with the same flag.
    if (!ImGui::BeginPopup("##sceneCtx")) {
        PopPopupStyle(fontPushed);
        return;
    }
    // A right press on empty lane leaves the earlier selection alone, so the menu may act on a
    // scene away from the pointer, or on none.
    const bool sel = ValidScene(p, s.selectedScene);
    if (ImGui::MenuItem("New Scene from Work Area", nullptr, false, HasWorkArea(s) && f.editable)) {
        PushUndo();
        const int32_t i = InsertNamedScene(s, p, s.workAreaIn, s.workAreaOut, s.activeSceneKeywords);
        StartSceneRename(i, true);
    }
    // The index is used only after sel has proved it valid, so the order of the two tests matters.
    const bool canSplit = sel && SceneSplitAllowed(p.scenes[size_t(s.selectedScene)], s.playhead, f.fps);
    if (ImGui::MenuItem("Split Scene at Playhead", nullptr, false, canSplit && f.editable)) {
        PushUndo();
        SplitSceneAt(p, s.selectedScene, s.playhead, f.fps);
        // The selected index still names the first half, whose end has moved, so the work area
        // follows it: scene 2..10 split at 6 leaves 2..6.
        s.workAreaIn = p.scenes[size_t(s.selectedScene)].inTime;
        s.workAreaOut = p.scenes[size_t(s.selectedScene)].outTime;
        s.dirty = true;
    }
    if (ImGui::MenuItem("Rename", nullptr, false, sel)) StartSceneRename(s.selectedScene, false);
    // This only files the request; BackgroundPopup, which runs after this menu in the same frame,
    // opens the popup.
    if (ImGui::MenuItem("Set Background\xE2\x80\xA6", nullptr, false, sel && f.editable)) s.sceneBackgroundScene = s.selectedScene;
    ImGui::Separator();
    ImGui::PushStyleColor(ImGuiCol_Text, ImGui::ColorConvertU32ToFloat4(SlotColor(TimelineSlot::Warning, 255)));
    // The click is held in a variable so that the warning colour is popped before the delete runs.
    const bool remove = ImGui::MenuItem("Delete Scene", nullptr, false, sel && f.editable);
    ImGui::PopStyleColor();
    if (remove) {
        PushUndo();
        RemoveScene(s, p, s.selectedScene);
    }
    ImGui::EndPopup();
    PopPopupStyle(fontPushed);
}

// Two indices steer this popup: the scene asked for, and the scene it was last opened for. They
// differ on the frame of a new request and are both set to -1 when the popup ends.
void BackgroundPopup(TimelineFrame& f, AppState& s, Project& p)
{
    TimelineLaneState& st = timelineLanes;
    const int32_t scene = s.sceneBackgroundScene;
    // The requested scene may have been deleted since, in which case the request is dropped before
    // anything is read from it.
    if (!ValidScene(p, scene)) {
        s.sceneBackgroundScene = -1;
        st.sceneBackgroundOpened = -1;
        return;
    }
    const ImGuiIO& io = ImGui::GetIO();
    // OpenPopup runs only on the frame the request changes. Called on every frame, it would bring
    // the popup back after a press outside had closed it.
    if (st.sceneBackgroundOpened != scene) {
        st.sceneBackgroundOpened = scene;
        // A scene that starts left of the visible track gets its popup at the track's left edge.
        const float x = std::max(f.trackX, f.TimeToX(p.scenes[size_t(scene)].inTime));
        ImGui::SetNextWindowPos(ImVec2(x, f.sceneTop + f.sceneHeight + 2));
        ImGui::OpenPopup("##sceneRecipe");
    }
    const float maxW = std::min(0.28f * io.DisplaySize.x, std::max(17.0f * uiScale, 220.0f));
    ImGui::SetNextWindowSizeConstraints(ImVec2(0, 0), ImVec2(maxW, 0.5f * io.DisplaySize.y));
    const bool fontPushed = PushPopupStyle();
    if (!ImGui::BeginPopup("##sceneRecipe")) {
        PopPopupStyle(fontPushed);
        // The popup was closed from outside this code, so both indices are reset; otherwise the
        // same scene could not be asked for again.
        s.sceneBackgroundScene = -1;
        st.sceneBackgroundOpened = -1;
        return;
    }
    bool close = ImGui::IsKeyPressed(ImGuiKey_Escape);
    ImGui::TextColored(ImGui::ColorConvertU32ToFloat4(SlotColor(TimelineSlot::Dim, 255)), "Background - %s",
                       p.scenes[size_t(scene)].name);
    ImGui::SameLine();
    if (ImGui::Selectable(ICON_CLOSE "##closescenerec", false, ImGuiSelectableFlags_None, ImVec2(GlyphWidth(ICON_CLOSE) + 4, 0)))
        close = true;
    if (ImGui::IsItemHovered()) ImGui::SetTooltip("Done");

    ImGui::BeginDisabled(!f.editable);
    bool rows = false;
    for (int32_t i = 0; i < int32_t(p.events.size()); ++i) {
        const Event& e = p.events[size_t(i)];
        // Only background events of this scene are listed; other events linked to it are left out.
        if (!e.sceneFill || e.sceneLink != scene) continue;
        rows = true;
        // The remove buttons share one label, so the event index is what tells them apart.
        ImGui::PushID(i);
        ImGui::Text("%s  %s", ShapeIcon(e.shape), e.presetName[0] ? e.presetName : EventDisplayName(p, e));
        ImGui::SameLine();
        // Just the index is queued, so the event list keeps its size while this loop walks it.
        if (ImGui::Selectable(ICON_CLOSE "##rmbg", false, ImGuiSelectableFlags_NoAutoClosePopups,
                              ImVec2(GlyphWidth(ICON_CLOSE) + 4, 0)))
            s.pendingDeleteEvent = i;  // the UI root removes it once nothing is busy
        if (ImGui::IsItemHovered(ImGuiHoveredFlags_AllowWhenDisabled)) ImGui::SetTooltip("Remove background");
        ImGui::PopID();
    }
    ImGui::EndDisabled();
    if (rows) ImGui::Separator();

    for (const auto& [shape, label] : {std::pair<int32_t, const char*>{ShapeType_Fill, "Empty Fill"}, {ShapeType_Bed, "Empty Bed"}}) {
        char text[64];
        std::snprintf(text, sizeof text, "%s  %s", ShapeIcon(shape), label);
        // The popup stays open after a choice, so several backgrounds can be added in one visit.
        // When editing is off the row still draws but its press does nothing.
        if (ImGui::Selectable(text, false, ImGuiSelectableFlags_NoAutoClosePopups) && f.editable) {
            PushUndo();
            // The event list changes under the mix engine's lock, and RelinkVoicesAndUnlock is
            // what releases it, so no return may come between the two.
            LockMixEngine();
            if (shape == ShapeType_Fill)
                AddSceneFill(p, scene);
            else
                AddSceneBed(p, scene);
            RelinkVoicesAndUnlock();
            s.dirty = true;
        }
    }
    for (const auto& [shape, header] : {std::pair<int32_t, const char*>{ShapeType_Fill, "FILL RECIPES"}, {ShapeType_Bed, "BED RECIPES"}}) {
        // The heading is shown only when at least one recipe has this shape.
        bool any = false;
        for (const EventPreset& r : RecipeList) any = any || r.shape == shape;
        if (!any) continue;
        ImGui::TextColored(ImGui::ColorConvertU32ToFloat4(SlotColor(TimelineSlot::Dim, 120)), "%s", header);
        for (size_t k = 0; k < RecipeList.size(); ++k) {
            if (RecipeList[k].shape != shape) continue;
            // Recipe names may repeat, so the index makes the id; the offset keeps the two lists
            // in separate ranges, such as 3 for a fill and 100003 for a bed.
            ImGui::PushID(int(k) + (shape == ShapeType_Bed ? 100000 : 0));
            if (ImGui::Selectable(RecipeList[k].name, false, ImGuiSelectableFlags_NoAutoClosePopups) && f.editable)
                AddSceneEventFromPreset(scene, RecipeList[k]);
            ImGui::PopID();
        }
    }
    if (close) {
        // CloseCurrentPopup acts on the popup being built, so it has to come before EndPopup.
        ImGui::CloseCurrentPopup();
        s.sceneBackgroundScene = -1;
        st.sceneBackgroundOpened = -1;
    }
    ImGui::EndPopup();
    PopPopupStyle(fontPushed);
}

// The inline name field over the scene being renamed.
void InlineRename(TimelineFrame& f, AppState& s, Project& p)
{
    AppState::SceneNameEdit& ed = s.sceneNameEdit;
    if (!ed.open) return;
    if (!ValidScene(p, ed.scene)) {
        ed.open = false;
        return;
    }
    const Scene& sc = p.scenes[size_t(ed.scene)];
    const float x0 = std::max(f.TimeToX(sc.inTime), f.trackX), x1 = std::min(f.TimeToX(sc.outTime), f.TrackRight());
    // A scene scrolled off or squeezed to 24 px or less has no room for the field; the edit ends
    // and the typed text is not applied.
    if (x1 - x0 <= 24) {
        ed.open = false;
        return;
    }
    const float fontSize = ImGui::GetFontSize();
    ImGui::SetCursorScreenPos(ImVec2(x0 + 2, f.sceneTop + 1));
    // The padding centres the text in the lane: height 24 with a 14 px font gives (24 - 14) / 2 -
    // 1 = 4.
    ImGui::PushStyleVar(ImGuiStyleVar_FramePadding, ImVec2(2, std::max((f.sceneHeight - fontSize) * 0.5f - 1, 0.0f)));
    ImGui::PushStyleColor(ImGuiCol_FrameBg, ImVec4(0, 0, 0, 0.5f));
    ImGui::PushStyleColor(ImGuiCol_Text, ImGui::ColorConvertU32ToFloat4(SlotColor(TimelineSlot::Text, 255)));
    ImGui::SetNextItemWidth(x1 - x0 - 4);
    // A rename started from the scene menu begins while that popup is still open. The focus
    // request waits until no popup is left, then is used up so that it does not take the keyboard
    // on later frames.
    if (ed.focus && !ImGui::IsPopupOpen("", ImGuiPopupFlags_AnyPopupId)) {
        ImGui::SetKeyboardFocusHere();
        ed.focus = false;
    }
    const bool enter = ImGui::InputText("##sceneNameInline", ed.text, sizeof ed.text, ImGuiInputTextFlags_EnterReturnsTrue);
    // This query refers to the last item submitted, so it must directly follow the text field.
    const bool left = ImGui::IsItemDeactivated();
    ImGui::PopStyleColor(2);
    ImGui::PopStyleVar();
    // Enter and leaving the field both apply the text, and an empty text keeps the old name. For a
    // new scene the background popup is then requested and opens later in this frame.
    if (enter || left) {
        if (ed.text[0]) RenameScene(p, ed.scene, ed.text);
        ed.open = false;
        if (ed.offerBackground) s.sceneBackgroundScene = ed.scene;
        ed.offerBackground = false;
    }
}

}  // namespace

// Narrows the whole content to the free stretch around a time: with scenes 0..10 and 20..30 and
// time 14 it gives 10..20. A scene that strictly contains the time limits neither side, so the
// time should lie in a gap.
void SceneGapAround(const std::vector<Scene>& scenes, float time, float contentLength, float& gapStart, float& gapEnd)
{
    gapStart = 0.0f;
    gapEnd = contentLength;
    for (const Scene& sc : scenes) {
        if (sc.outTime <= time) gapStart = std::max(gapStart, sc.outTime);
        if (sc.inTime >= time) gapEnd = std::min(gapEnd, sc.inTime);
    }
}

bool SceneSplitAllowed(const Scene& scene, float playhead, float fps)
{
    const float frame = 1.0f / (fps > 0 ? fps : 25.0f);
    // Each half must be longer than two frames. At 25 fps a scene 2..10 can be split strictly
    // between 2.08 and 9.92.
    return scene.inTime + 2 * frame < playhead && playhead < scene.outTime - 2 * frame;
}

int32_t SplitSceneAt(Project& p, int32_t i, float playhead, float fps)
{
    if (!ValidScene(p, i) || !SceneSplitAllowed(p.scenes[size_t(i)], playhead, fps)) return -1;
    // The test above used the raw playhead; rounding moves it by half a frame at most, so each
    // half still keeps about a frame and a half.
    const float t = FrameRound(playhead, fps > 0 ? fps : 25.0f);
    // Copied before the first half is shortened, so the second half keeps the old end time and the
    // keywords.
    Scene second = p.scenes[size_t(i)];
    std::string name = std::string(FixedText(second.name)) + " (B)";
    CopyUtf8ToFixed(second.name, name);
    second.inTime = t;
    // Both halves meet at the same time, leaving no gap. The insert comes last because it may move
    // the scenes in memory.
    p.scenes[size_t(i)].outTime = t;
    return InsertScene(p, second);
}

// Editing works on a copy of the name, and the project is untouched until InlineRename applies it.
// An invalid index leaves any edit already open as it is.
void StartSceneRename(int32_t scene, bool backgroundAfter)
{
    AppState::SceneNameEdit& ed = appState.sceneNameEdit;
    if (!ValidScene(activeProject, scene)) return;
    ed.scene = scene;
    CopyUtf8ToFixed(ed.text, FixedText(activeProject.scenes[size_t(scene)].name));
    ed.open = true;
    ed.focus = true;
    ed.offerBackground = backgroundAfter;
}

void DrawScenesLane(TimelineFrame& f)
{
    AppState& s = appState;
    Project& p = activeProject;
    TimelineLaneState& st = timelineLanes;
    ImDrawList* dl = f.dl;
    const float top = f.sceneTop, h = f.sceneHeight, bottom = top + h, right = f.TrackRight();
    const ImGuiIO& io = ImGui::GetIO();
    const ImVec2 m = io.MousePos;
    const float fps = f.fps;

    dl->AddRectFilled(ImVec2(f.trackX, top), ImVec2(right, bottom), SlotColor(TimelineSlot::LaneFill, 255));
    dl->AddLine(ImVec2(f.x0 + 8, bottom), ImVec2(right, bottom), SlotColor(TimelineSlot::Separator, 255));
    // Scenes may have gone since the last frame, so both stored indices are checked before
    // anything below uses them.
    if (!ValidScene(p, s.selectedScene)) s.selectedScene = -1;
    if (!ValidScene(p, st.sceneEdgeDrag)) st.sceneEdgeDrag = -1;
    // In trace mode the lane is only its background and separator, with no scenes, input or
    // popups.
    if (f.traceMode) return;

    // Gutter: the label and the arm button.
    const float labelY = top + std::floor((h - ImGui::GetFontSize() * 0.8f) * 0.5f);
    TimelineText(dl, ImVec2(f.x0 + 12, labelY), SlotColor(TimelineSlot::Text, 160), "Scenes");
    const float armX = f.x0 + 12 + GlyphWidth("Scenes") + 6, armW = GlyphWidth(ICON_ARM_TARGET);
    ImGui::SetCursorScreenPos(ImVec2(armX - 2, top));
    if (ImGui::InvisibleButton("##scArm", ImVec2(armW + 4, h))) s.sceneDrawArmed = !s.sceneDrawArmed;
    const bool armHovered = ImGui::IsItemHovered();
    TimelineText(dl, ImVec2(armX, labelY),
                 s.sceneDrawArmed ? SlotColor(TimelineSlot::Highlight, 255)
                 : armHovered     ? SlotColor(TimelineSlot::SecondaryText, 200)
                                  : SlotColor(TimelineSlot::Dim, 100),
                 ICON_ARM_TARGET);
    if (armHovered) ImGui::SetTooltip("%s", s.sceneDrawArmed ? "Disarm scene drawing" : "Arm scene drawing");

    // Scenes.
    const bool brightTheme = themeIndex == 5 || themeIndex == 6;
    const int32_t hoverTarget = st.placementArmed ? SceneAtTime(p.scenes, f.XToTime(m.x)) : -1;
    int32_t hovered = -1;
    dl->PushClipRect(ImVec2(f.trackX, top), ImVec2(right, bottom + 1), true);
    for (int32_t i = 0; i < int32_t(p.scenes.size()); ++i) {
        const Scene& sc = p.scenes[size_t(i)];
        const float a = f.TimeToX(sc.inTime), b = f.TimeToX(sc.outTime);
        if (b < f.trackX || a > right) continue;
        const bool sel = i == s.selectedScene;
        const ImU32 fill = sel ? SlotColor(TimelineSlot::Scene, brightTheme ? 110 : 30) : SlotColor(TimelineSlot::Panel, brightTheme ? 90 : 40);
        const ImU32 line = sel ? SlotColor(TimelineSlot::Scene, brightTheme ? 180 : 100) : SlotColor(TimelineSlot::Dim, brightTheme ? 70 : 40);
        dl->AddRectFilled(ImVec2(a, top), ImVec2(b, bottom), fill);
        dl->AddRect(ImVec2(a, top), ImVec2(b, bottom), line);
        if (i == hoverTarget) dl->AddRect(ImVec2(a - 1, top - 1), ImVec2(b + 1, bottom + 1), SlotColor(TimelineSlot::Accent, 200), 0, 0, 4);
        const bool renaming = s.sceneNameEdit.open && s.sceneNameEdit.scene == i;
        const float tw = GlyphWidth(sc.name);
        // The name is centred but starts at least 3 px inside the scene, and is drawn only when it
        // fits whole. For a scene from x 100 to 200, a 60 px name starts at 120, while a 96 px one
        // would end at 199, past the limit of 198, and is left out.
        const float tx = std::max(a + 0.5f * (b - a - tw), a + 3);
        if (!renaming && tx + tw <= b - 2) {
            const ImU32 tc = brightTheme    ? (sel ? SlotColor(TimelineSlot::Text, 200) : SlotColor(TimelineSlot::Dark, 240))
                             : themeIndex == 0 ? SlotColor(TimelineSlot::Text, sel ? 255 : 180)
                                               : (sel ? SlotColor(TimelineSlot::SecondaryText, 200) : SlotColor(TimelineSlot::Dim, 120));
            TimelineText(dl, ImVec2(tx, labelY), tc, sc.name);
        }
        if (!renaming && m.x >= a && m.x <= b && m.y >= top && m.y <= bottom && ImGui::IsWindowHovered()) {
            // A later scene replaces an earlier one, so on a shared edge the higher index wins, as
            // in SceneAtTime.
            hovered = i;
            const float gw = GlyphWidth(ICON_ELLIPSIS_V), gx = b - 8 - gw;
            const bool onGlyph = m.x >= gx - 4;
            TimelineText(dl, ImVec2(gx, labelY), onGlyph ? SlotColor(TimelineSlot::Text, 255) : SlotColor(TimelineSlot::Dim, 160),
                         ICON_ELLIPSIS_V);
        }
    }
    float bandA = 0, bandB = 0;
    // Found once per frame, so the band that is painted is also the one a press is tested against.
    const bool band = WorkAreaBand(f, s, p, bandA, bandB);
    if (band) {
        const bool over = m.x >= bandA && m.x <= bandB && m.y >= top && m.y <= bottom;
        if (over) dl->AddRectFilled(ImVec2(bandA, top), ImVec2(bandB, bottom), SlotColor(TimelineSlot::Highlight, 15));
        dl->AddRect(ImVec2(bandA, top), ImVec2(bandB, bottom), over ? SlotColor(TimelineSlot::Highlight, 140) : SlotColor(TimelineSlot::Accent, 60));
        TimelineText(dl, ImVec2(std::floor(0.5f * (bandA + bandB) - 3), labelY), SlotColor(TimelineSlot::Text, 160), "+");
    }
    if (st.sceneDrawing) {
        // The pointer is held inside the gap found at the press, so the preview cannot cover a
        // neighbouring scene.
        const float t = std::clamp(ClampToContent(f.XToTime(m.x)), st.sceneGapStart, st.sceneGapEnd);
        const float lo = std::min(st.sceneAnchor, t), hi = std::max(st.sceneAnchor, t);
        if (hi - lo >= 1.0f / fps) {
            dl->AddRectFilled(ImVec2(f.TimeToX(lo), top), ImVec2(f.TimeToX(hi), bottom), SlotColor(TimelineSlot::Accent, 40));
            dl->AddRect(ImVec2(f.TimeToX(lo), top), ImVec2(f.TimeToX(hi), bottom), SlotColor(TimelineSlot::Highlight, 180));
        }
    }
    dl->PopClipRect();
    if (s.sceneDrawArmed) dl->AddRect(ImVec2(f.trackX, top), ImVec2(right, bottom), SlotColor(TimelineSlot::Accent, 140));

    // The hint over an empty armed lane.
    const bool laneHovered = ImGui::IsWindowHovered() && m.x >= f.trackX && m.x <= right && m.y >= top && m.y <= bottom;
    const float dt = io.DeltaTime;
    // The fade runs at 4 per second, so the hint takes a quarter of a second to appear or vanish
    // at any frame rate.
    st.sceneHintFade = std::clamp(st.sceneHintFade + ((p.scenes.empty() && laneHovered && s.sceneDrawArmed) ? 4 : -4) * dt, 0.0f, 1.0f);
    if (st.sceneHintFade > 0.01f) {
        const char* hint = "Drag to create a scene";
        const float w = GlyphWidth(hint);
        TimelineText(dl, ImVec2(std::floor(f.trackX + 0.5f * (f.trackW - w)), labelY),
                     SlotColor(TimelineSlot::Dim, int(120 * st.sceneHintFade)), hint);
    }

    // Stepping between scenes while zoomed to one.
    bool navClicked = false;
    if (st.sceneZoomStart >= 0 && s.selectedScene >= 0 && p.scenes.size() >= 2) {
        const float w = h + 24;
        for (int dir = -1; dir <= 1; dir += 2) {
            const int32_t next = s.selectedScene + dir;
            const bool exists = ValidScene(p, next);
            const float x = dir < 0 ? f.trackX : right - w;
            ImGui::SetCursorScreenPos(ImVec2(x, top));
            const bool clicked = ImGui::InvisibleButton(dir < 0 ? "##scPrev" : "##scNext", ImVec2(w, h));
            const char* glyph = dir < 0 ? ICON_PREV_CIRCLE : ICON_NEXT_CIRCLE;
            TimelineText(dl, ImVec2(std::floor(x + 0.5f * (w - GlyphWidth(glyph))), labelY),
                         exists ? SlotColor(TimelineSlot::Text, 160) : SlotColor(TimelineSlot::Dim, 40), glyph);
            if (exists && ImGui::IsItemHovered()) ImGui::SetTooltip("%s", p.scenes[size_t(next)].name);
            if (clicked && exists) {
                // Stepping stays in the zoom: a later click on the scene returns to the view from
                // before the first zoom, not to the scene stepped from.
                const float start = st.sceneZoomStart, span = st.sceneZoomSpan;
                ChooseScene(s, p, next);
                ZoomToScene(s, p, next);
                // ChooseScene cleared the stored start and ZoomToScene stored the view of the
                // scene just left. Zoomed from a view at 0 with length 60, stepping from scene to
                // scene thus still returns to 0 and 60.
                st.sceneZoomStart = start;
                st.sceneZoomSpan = span;
                navClicked = true;
            }
        }
    }

    InlineRename(f, s, p);

    ImGui::SetCursorScreenPos(ImVec2(f.trackX, top));
    // Submitted after the arrows and the name field, which as earlier items keep the mouse where
    // they overlap the lane.
    ImGui::InvisibleButton("##scenelane", ImVec2(f.trackW, h), ImGuiButtonFlags_MouseButtonLeft | ImGuiButtonFlags_MouseButtonRight);
    const bool zoneHovered = ImGui::IsItemHovered();
    const int edge = EdgeAt(f, s, p, m.x);
    if (zoneHovered && (edge || st.sceneEdgeDrag >= 0))
        ImGui::SetMouseCursor(ImGuiMouseCursor_ResizeEW);
    else if (zoneHovered && s.sceneDrawArmed)
        ImGui::SetMouseCursor(ImGuiMouseCursor_TextInput);

    const float mt = ClampToContent(f.XToTime(m.x));
    // Targets are tried in order: band, edge of the selected scene, scene, empty lane. With
    // editing off, a press on band or edge falls through to the plain scene handling. An open name
    // edit blocks all of them.
    if (zoneHovered && !navClicked && !s.sceneNameEdit.open && ImGui::IsMouseClicked(ImGuiMouseButton_Left)) {
        const bool onBand = band && m.x >= bandA && m.x <= bandB;
        if (onBand && f.editable) {
            const int32_t i = InsertNamedScene(s, p, s.workAreaIn, s.workAreaOut, s.activeSceneKeywords);
            StartSceneRename(i, true);
        } else if (edge && f.editable) {
            // Undo is recorded once at the press, so the whole drag is a single step; the drag
            // code below records none.
            PushUndo();
            st.sceneEdgeDrag = s.selectedScene;
            st.sceneEdgeOut = edge == 2;
        } else if (hovered >= 0) {
            const Scene& sc = p.scenes[size_t(hovered)];
            // This repeats the glyph zone used when drawing and must stay in step with it: a scene
            // ending at x 500 with a 6 px glyph opens its menu from 482.
            const float gx = f.TimeToX(sc.outTime) - 8 - 4 - GlyphWidth(ICON_ELLIPSIS_V);
            if (m.x >= gx) {
                MarkScene(s, p, hovered);
                ImGui::OpenPopup("##sceneCtx");
            } else if (hovered == s.selectedScene) {
                // A press on the already selected scene toggles: it zooms in, or returns to the
                // stored view when zoomed.
                if (st.sceneZoomStart >= 0) {
                    s.viewStart = st.sceneZoomStart;
                    s.viewLength = st.sceneZoomSpan;
                    st.sceneZoomStart = -1.0f;
                } else {
                    ZoomToScene(s, p, hovered);
                }
            } else {
                ChooseScene(s, p, hovered);
            }
        } else if (!s.sceneDrawArmed) {
            ClearSceneChoice(s);
        } else if (f.editable) {
            st.sceneDrawing = true;
            st.sceneAnchor = FrameRound(mt, fps);
            // The limits are taken once and hold for the whole drag: pressed at 14 between scenes
            // 0..10 and 20..30, a pointer at 25 still ends at 20.
            SceneGapAround(p.scenes, st.sceneAnchor, std::max(p.totalDuration, 0.0f), st.sceneGapStart, st.sceneGapEnd);
            // Frame rounding can carry the anchor past the content: at 25 fps, 10.03 s rounds to
            // 10.04 and is brought back to 10.03.
            st.sceneAnchor = std::clamp(st.sceneAnchor, st.sceneGapStart, st.sceneGapEnd);
            s.sceneNameEdit.open = false;
        }
    }
    if (zoneHovered && ImGui::IsMouseClicked(ImGuiMouseButton_Right)) {
        if (hovered >= 0) MarkScene(s, p, hovered);
        ImGui::OpenPopup("##sceneCtx");
    }

    const bool held = ImGui::IsMouseDown(ImGuiMouseButton_Left);
    if (st.sceneEdgeDrag >= 0) {
        if (held && f.editable) {
            Scene& sc = p.scenes[size_t(st.sceneEdgeDrag)];
            // The frame time comes first, then an edge of another scene within 8 px replaces it,
            // so neighbours can meet exactly even where their edge is not on a frame.
            float t = FrameRound(mt, fps);
            for (int32_t i = 0; i < int32_t(p.scenes.size()); ++i) {
                if (i == st.sceneEdgeDrag) continue;
                for (float edgeTime : {p.scenes[size_t(i)].inTime, p.scenes[size_t(i)].outTime})
                    if (std::fabs(f.TimeToX(t) - f.TimeToX(edgeTime)) <= 8) t = edgeTime;
            }
            // The moved edge stays at least one frame from the other: at 25 fps the start of a
            // scene ending at 10 stops at 9.96.
            if (st.sceneEdgeOut)
                sc.outTime = std::max(sc.inTime + 1.0f / fps, t);
            else
                sc.inTime = std::min(t, sc.outTime - 1.0f / fps);
            if (st.sceneEdgeDrag == s.selectedScene) {
                s.workAreaIn = sc.inTime;
                s.workAreaOut = sc.outTime;
            }
            TimelineSeek(t);
            s.timelineDragging = true;
            ImGui::SetMouseCursor(ImGuiMouseCursor_ResizeEW);
        } else {
            // Releasing the button, or losing the right to edit, ends the drag, and the project is
            // marked changed once here.
            st.sceneEdgeDrag = -1;
            s.dirty = true;
        }
    }
    if (st.sceneDrawing && !held) {
        st.sceneDrawing = false;
        const float t = std::clamp(FrameRound(mt, fps), st.sceneGapStart, st.sceneGapEnd);
        const float lo = std::min(st.sceneAnchor, t), hi = std::max(st.sceneAnchor, t);
        // A span under two frames counts as a click and clears the choice. The small slack lets
        // exactly two frames pass, as 0.08 s at 25 fps may come out a little lower in floats.
        if (hi - lo < 2.0f / fps - 1e-4f || !f.editable) {
            ClearSceneChoice(s);
        } else {
            // Recorded only now that a scene is really made, so a stray click leaves no undo step.
            PushUndo();
            const int32_t i = InsertNamedScene(s, p, lo, hi, nullptr);
            StartSceneRename(i, true);
            // Arming lasts for one scene; the next press on empty lane clears the choice again.
            s.sceneDrawArmed = false;
        }
    }

    // The popups come last so that a menu or background request made above opens in this same
    // frame.
    SceneContextMenu(f, s, p);
    BackgroundPopup(f, s, p);
}
