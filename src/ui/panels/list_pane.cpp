/*
 * Shows one of two faces in the same rectangle, the event list or the material search, as
 * appState.materialFace says. DrawListPane reads that flag before the tabs are drawn, so a click
 * on a tab changes the tab at once and the body on the next frame. The list is fed by folder
 * groups that EventListGroupsFor keeps between frames, rebuilding or re-sorting them when the
 * signatures in AppState differ from those it stored. The drop target works apart from the pane,
 * over the inspector, and is fed by the drag that the search rows start.
 */
#include "ui/panels/list_pane.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string_view>
#include <unordered_map>

#include "ui/shell/theme.h"
#include "audio/mix_engine.h"
#include "library/library_manager.h"
#include "library/material_search.h"
#include "model/app_state.h"
#include "model/event_edits.h"
#include "model/project.h"
#include "ui/panels/event_list.h"
#include "ui/panels/event_summaries.h"
#include "ui/panels/material_search_pane.h"
#include "ui/panels/scenes_row.h"
#include "ui/panels/style_scopes.h"
#include "session/sound_placing.h"

namespace {

// The tab counts as active while material equals appState.materialFace, so the two tabs need
// opposite values.
struct FaceTab {
    const char* id;
    bool material;
};

// Draws one face tab at x and returns its width.
float DrawFaceTab(ImDrawList* drawList, const char* label, const FaceTab& tab, float x, float y0, float h)
{
    // Rounds the text width up to a whole pixel and adds 7 px on either side: 41.2 becomes 42 + 14
    // = 56, while an exact 41.0 stays 41 and gives 55.
    const float w = float(int(ImGui::CalcTextSize(label).x + 0.99999f)) + 14.0f;
    ImGui::SetCursorScreenPos(ImVec2(x, y0));
    ImGui::InvisibleButton(tab.id, ImVec2(w, h));
    const bool hovered = ImGui::IsItemHovered();
    AppState& s = appState;
    // Acts on the press, not on the release that InvisibleButton reports. It runs before active is
    // computed below, so the clicked tab is already drawn as the active one.
    if (hovered && ImGui::IsMouseClicked(ImGuiMouseButton_Left)) {
        if (tab.material) {
            s.materialFace = true;
            // One-shot request: the search pane moves the keyboard to its query field and clears
            // it.
            s.materialFocusRequest = true;
            s.materialPanelFocused = true;
            // The pane searches by itself after an edit, a changed context event or a finished
            // load, so opening the face has to ask for results here.
            SearchMaterials();
        } else {
            // The same three steps as LeaveMaterialFace, which Escape uses; a change to one
            // belongs in the other too.
            s.materialFace = false;
            s.materialPanelFocused = false;
            liveMixEngine.auditionLength.store(0);  // the audition stops
        }
    }
    const bool active = tab.material == s.materialFace;
    const ImVec2 a(x, y0), b(x + w, y0 + h);
    ImU32 textColor;
    if (active) {
        drawList->AddRectFilled(a, b, themePalette.WithAlpha(Theme::text, 16), 3.0f);
        drawList->AddRectFilled(ImVec2(x + 2, y0 + h - 1.5f), ImVec2(x + w - 2, y0 + h),
                                themePalette.WithAlpha(Theme::accent, 220));
        textColor = themePalette[Theme::textMuted];
    } else if (hovered) {
        drawList->AddRectFilled(a, b, themePalette.WithAlpha(Theme::text, 10), 3.0f);
        drawList->AddRectFilled(ImVec2(x + 2, y0 + h - 1.5f), ImVec2(x + w - 2, y0 + h),
                                themePalette.WithAlpha(Theme::accent, 70));
        textColor = themePalette.WithAlpha(Theme::text, 190);
    } else {
        textColor = themePalette.WithAlpha(Theme::text, 110);
    }
    if (hovered) ImGui::SetMouseCursor(ImGuiMouseCursor_Hand);
    drawList->AddText(ImVec2(x + 7, y0 + 3), textColor, label);
    return w;
}

}  // namespace

void DrawPanelFaceSwitch()
{
    ImDrawList* drawList = ImGui::GetWindowDrawList();
    const ImVec2 origin = ImGui::GetCursorScreenPos();
    const ImVec2 local = ImGui::GetCursorPos();
    const float h = ImGui::GetFontSize() + 6.0f;
    char events[40];
    std::snprintf(events, sizeof events, "EVENTS (%d)", int(activeProject.events.size()));
    float x = origin.x;
    // The second tab starts 4 px after the first one's measured width, so it shifts right when the
    // event count gains a digit.
    x += DrawFaceTab(drawList, events, FaceTab{"##faceEvents", false}, x, origin.y, h) + 4.0f;
    DrawFaceTab(drawList, "  MATERIAL", FaceTab{"##faceMaterial", true}, x, origin.y, h);
    // Drawing the tabs moved the cursor, so it goes back to the left edge below them. The Dummy
    // submits an item there, which makes the window count the row; callers place their next row
    // from the cursor it leaves.
    ImGui::SetCursorPos(ImVec2(local.x, local.y + h));
    ImGui::Dummy(ImVec2(1, 1));
}

// The first event met in a folder creates its group and sets firstTime, even if a later one is
// earlier in time. With order {2, 0, 1}, event 2 in A at 5 s, event 0 in B at 3 s and event 1 in A
// at 9 s, the groups form as A {2, 1}, B {0} and sort to B, A.
std::vector<EventListGroup> BuildEventListGroups(const std::vector<Event>& events,
                                                 const std::vector<int32_t>& displayOrder, bool sceneChosen,
                                                 float sceneIn, float sceneOut)
{
    std::vector<EventListGroup> groups;
    // Keyed by views into the events' folder fields, which stay put while the groups are built.
    std::unordered_map<std::string_view, size_t> byName;
    constexpr size_t kAhead = 64;  // events are large: fetch a few ahead so the misses overlap
    for (size_t k = 0; k < displayOrder.size(); ++k) {
        if (k + kAhead < displayOrder.size()) {
            const int32_t ahead = displayOrder[k + kAhead];
            if (ahead >= 0 && ahead < int32_t(events.size())) {
                __builtin_prefetch(&events[size_t(ahead)].time);
                __builtin_prefetch(events[size_t(ahead)].folder);
            }
        }
        const int32_t i = displayOrder[k];
        // An index outside the events is skipped, so an order that does not match the event list
        // cannot read past its end.
        if (i < 0 || i >= int32_t(events.size())) continue;
        const Event& e = events[size_t(i)];
        if (sceneChosen && (e.time < sceneIn || e.time > sceneOut)) continue;
        // strnlen stops at the end of the array, so a name that fills it without a terminator
        // still reads correctly. Events without a folder share the empty name and so one group.
        const std::string_view name(e.folder, strnlen(e.folder, sizeof e.folder));
        // Stores the index the new group is about to get; a known folder keeps its old one. An
        // index survives the vector growing, where a pointer to a group would not.
        auto [it, added] = byName.try_emplace(name, groups.size());
        if (added) {
            EventListGroup g;
            g.name = std::string(name);
            g.firstTime = e.time;
            groups.push_back(std::move(g));
        }
        groups[it->second].events.push_back(i);
    }
    // Groups with equal first times stay in the order they were met; the re-sort in
    // EventListGroupsFor reproduces this tie rule.
    std::stable_sort(groups.begin(), groups.end(),
                     [](const EventListGroup& a, const EventListGroup& b) { return a.firstTime < b.firstTime; });
    return groups;
}

// Returns a reference into a static cache, which a later call may re-sort or replace in place, so
// callers should not hold it across calls.
const std::vector<EventListGroup>& EventListGroupsFor(const AppState& state, const std::vector<Event>& events,
                                                      bool sceneChosen, float sceneIn, float sceneOut)
{
    struct Cache {
        uint64_t signature = 0, folderSignature = 0;
        size_t events = 0;
        bool valid = false, sceneChosen = false;
        float sceneIn = 0, sceneOut = 0;
        std::vector<int32_t> order;    // the display order the groups were built from
        std::vector<int32_t> placeOf;  // by event: its place in that order
        std::vector<EventListGroup> groups;
    };
    static Cache cache;
    // Without a chosen scene the range is not compared, as the builder ignores it then. An order
    // whose length differs from the event count rules out both shortcuts and forces a build.
    const bool sameShape = cache.valid && cache.events == events.size() &&
                           state.eventListOrder.size() == events.size() && cache.sceneChosen == sceneChosen &&
                           (!sceneChosen || (cache.sceneIn == sceneIn && cache.sceneOut == sceneOut));
    if (sameShape && cache.signature == state.eventListSignature) return cache.groups;
    // Times moved but no folder, no scene filter and not the order: the members and their
    // sequence are those of a new build, only the first times differ (a drag does this each frame).
    if (sameShape && !sceneChosen && cache.folderSignature == state.eventListFolderSignature &&
        cache.order == state.eventListOrder) {
        // front() is valid because a group is created only together with its first event.
        for (EventListGroup& g : cache.groups) g.firstTime = events[size_t(g.events.front())].time;
        // A new build meets the groups in the order of their first events and sorts them stably.
        const std::vector<int32_t>& place = cache.placeOf;
        // The groups come in sorted by their old times, so stability alone would keep old ties. If
        // B stood before A and a drag makes their times equal, A still has to come first when its
        // first event has the lower place.
        std::stable_sort(cache.groups.begin(), cache.groups.end(),
                         [&place](const EventListGroup& a, const EventListGroup& b) {
                             if (a.firstTime != b.firstTime) return a.firstTime < b.firstTime;
                             return place[size_t(a.events.front())] < place[size_t(b.events.front())];
                         });
        cache.signature = state.eventListSignature;
        return cache.groups;
    }
    // With a scene chosen, a moved event can enter or leave its range, so changed times need a
    // full build there.
    cache.groups = BuildEventListGroups(events, state.eventListOrder, sceneChosen, sceneIn, sceneOut);
    cache.order = state.eventListOrder;
    // The inverse of the order: {2, 0, 1} gives placeOf[2] = 0, placeOf[0] = 1 and placeOf[1] = 2.
    cache.placeOf.assign(events.size(), 0);
    for (size_t k = 0; k < cache.order.size(); ++k)
        if (cache.order[k] >= 0 && size_t(cache.order[k]) < events.size())
            cache.placeOf[size_t(cache.order[k])] = int32_t(k);
    cache.folderSignature = state.eventListFolderSignature;
    cache.signature = state.eventListSignature;
    cache.events = events.size();
    cache.sceneChosen = sceneChosen;
    cache.sceneIn = sceneIn;
    cache.sceneOut = sceneOut;
    cache.valid = true;
    return cache.groups;
}

void DrawMaterialDropTarget(const UILayout& layout)
{
    const auto& events = activeProject.events;
    const int32_t selected = appState.selectedEvent;
    if (selected < 0 || selected >= int32_t(events.size())) return;
    const ImGuiPayload* payload = ImGui::GetDragDropPayload();
    // The button exists only during a material drag; at other times it would lie over the
    // inspector's controls. The hit comes from appState.materialDrag, not from the row number in
    // the payload, so results that change during the drag do not matter.
    if (!payload || !payload->IsDataType(kMaterialFilePayload)) return;
    ImGui::SetCursorPos(ImVec2(0, 0));
    ImGui::InvisibleButton("##matdrop", ImVec2(layout.inspectorWidth, layout.panelHeight));
    NoDropTargetScope noHighlight;
    if (ImGui::BeginDragDropTarget()) {
        // The drop applies as the double-click does, with the same refusal while work runs.
        if (ImGui::AcceptDragDropPayload(kMaterialFilePayload)) ApplyMaterialHit(appState.materialDrag);
        ImGui::EndDragDropTarget();
    }
}

void DrawListPane(ImDrawList* drawList, const UILayout& layout)
{
    AppState& s = appState;
    Project& p = activeProject;
    UpdateEventLayerSummaries(s, p.events, p.layers, libraryManager, LayerEditCount(p, libraryManager));

    ImGui::SameLine(0, 0);
    const float width = layout.eventListWidth;
    const float height = layout.panelHeight;
    // Leaves before BeginChild, since the search opens and closes a child of its own.
    if (s.materialFace) {
        DrawMaterialSearch(drawList, width, height);
        return;
    }
    ImGui::BeginChild("##eventlist", ImVec2(width, height), ImGuiChildFlags_None,
                      ImGuiWindowFlags_NoScrollbar | ImGuiWindowFlags_NoScrollWithMouse);
    const ImVec2 pos = ImGui::GetWindowPos();
    drawList->AddRectFilled(pos, ImVec2(pos.x + width, pos.y + height), themePalette[Theme::panelBg], 0.0f);
    const float contentWidth = width - 16.0f;
    {
        FontScope font(PopupFont());
        ImGui::SetCursorPos(ImVec2(8, 8));
        DrawPanelFaceSwitch();
        ImGui::SetCursorPos(ImVec2(8, ImGui::GetCursorPosY() + 2));
        DrawScenesRow(contentWidth);
    }

    const int32_t scene = s.selectedScene;
    // An index out of range means no scene filter; the zero range that follows is then ignored.
    const bool sceneChosen = scene >= 0 && scene < int32_t(p.scenes.size());
    const float sceneIn = sceneChosen ? p.scenes[size_t(scene)].inTime : 0.0f;
    const float sceneOut = sceneChosen ? p.scenes[size_t(scene)].outTime : 0.0f;
    DrawEventList(drawList, layout, EventListGroupsFor(s, p.events, sceneChosen, sceneIn, sceneOut), contentWidth, height);
    ImGui::EndChild();
}
