#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "base/timecode.h"

struct AppState;
struct CandidateSummary;
struct Event;
struct Layer;
struct Project;
struct TraceAnalysis;

// The selection of the timeline and the event list, and small queries over events, layers and
// the application state. UI thread.

//-----------------------------------------------------------------------------
// Selection
//-----------------------------------------------------------------------------

void SelectEvent(AppState& state, int32_t eventIndex);
// As SelectEvent, then (unless noExpand) the other events of a linked group join the selection
// and the earliest of them becomes the focused event.
void SelectEventEx(AppState& state, int32_t eventIndex, const std::vector<Event>& events, bool noExpand);
// Shift-click: everything between the focused event and this one in the display order.
void SelectEventRange(AppState& state, int32_t eventIndex, const std::vector<int32_t>& displayOrder);
// Ctrl-click: toggles the event; it becomes the focused one either way.
void SelectionAdd(AppState& state, int32_t eventIndex);
bool SelectionContains(const AppState& state, int32_t eventIndex);
// After event removedIndex was deleted: drop it and lower every later index.
void ShiftSelectionAfterDelete(AppState& state, int32_t removedIndex);
bool IsLinkedGroup(const AppState& state, const std::string& folder);
void ExpandSelectionToFolders(AppState& state, const std::vector<Event>& events);

//-----------------------------------------------------------------------------
// View and content
//-----------------------------------------------------------------------------

// Lengthens the project to hold the trace events and imported markers.
void GrowTotalDurationToContent(const TraceAnalysis& trace);
bool HasWorkArea(const AppState& state);
// Earliest start and latest end (time - syncOffset, + duration) of the selected valid events;
// false when no selected event is valid.
bool SelectionTimeExtent(float* start, float* end);
// Dirty, and there is something to lose: events or a project file.
bool ProjectHasUnsavedContent();

//-----------------------------------------------------------------------------
// Event and layer predicates
//-----------------------------------------------------------------------------

bool IsSoundEventSelected();
int32_t SelectedSoundEventIndex();
bool EventShowsCurves(const Event& event);
const char* EventSoundName(const Project& project, const Event& event);
bool LayerEventIsHero(const std::vector<Event>& events, const Layer& layer);
// Sort class of a layer for display and export: 3 low-band, 2 fill or sustained, 1 transient of
// a non-hero event, 0 transient of a hero event.
int32_t LayerStatus(const std::vector<Layer>& layers, const std::vector<Event>& events, int32_t layerIndex);
// How many library sounds match the event; recomputed after the keywords have stood still for a
// quarter second. Null for Clip and Bed events and while nothing valid is known.
const CandidateSummary* EventCandidateSummary(const Event& event);
const CandidateSummary* EventCandidateSummary(const Event& event, double nowSeconds);

//-----------------------------------------------------------------------------
// Text and timecode
//-----------------------------------------------------------------------------

// Appends the lower-case runs of ASCII letters and digits of at least 2 characters, without repeats.
void SplitKeywordTokens(std::vector<std::string>& words, const std::string& text);
int64_t TimecodeSecondsToFrames(double seconds, double rate, TimecodeBase base);
