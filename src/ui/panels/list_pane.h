#pragma once

// The events tab's list pane beside the inspector: the face switch between the event list and
// the material search, the scenes row, and the folder groups the event list draws.
#include <cstdint>
#include <string>
#include <vector>

#include "imgui.h"
#include "ui/panels/ui_layout.h"

struct AppState;
struct Event;

// One folder of the event list, rebuilt every frame.
struct EventListGroup {
    std::string name;             // empty for the events without a folder
    std::vector<int32_t> events;  // event indices in display order
    float firstTime = 0.0f;       // time of the first event put into the group
};

// The payload types of the pane's drags.
inline constexpr const char* kEventToFolderPayload = "EVENT_TO_FOLDER";
inline constexpr const char* kMaterialFilePayload = "MATERIAL_FILE";

// Drawn by the events tab right after the inspector child, on the same line.
void DrawListPane(ImDrawList* drawList, const UILayout& layout);

// The invisible drop target over the inspector while a material search result is dragged; drawn
// inside the inspector child just before it ends.
void DrawMaterialDropTarget(const UILayout& layout);

// The two face tabs "EVENTS (n)" and "  MATERIAL" at the cursor.
void DrawPanelFaceSwitch();

// The events of the display order (only those of the chosen scene, both ends included, when one
// is chosen) grouped by folder, the groups sorted stably by their first time.
std::vector<EventListGroup> BuildEventListGroups(const std::vector<Event>& events,
                                                 const std::vector<int32_t>& displayOrder, bool sceneChosen,
                                                 float sceneIn, float sceneOut);

// The groups of the display order, kept from the last call unless an event's time or folder, the
// event count or the chosen scene changed (eventListSignature, refreshed just before). When only
// times changed and the order held (an event dragged along the timeline), the kept groups only
// take their new first times. UI thread.
const std::vector<EventListGroup>& EventListGroupsFor(const AppState& state, const std::vector<Event>& events,
                                                      bool sceneChosen, float sceneIn, float sceneOut);
