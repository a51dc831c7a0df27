#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

struct Event;
struct EventPreset;
struct Project;

// Creating, removing and changing events on the UI thread. The placing operations that are whole
// user actions push an undo snapshot first; the building blocks leave that to their caller.
// Additions to the event list hold the engine mutex (ScopedEventEdit) while the list grows.

// A sound offered by the material panel: its path and file id.
struct AuditionedItem {
    std::string path;
    std::string fileId;
};

// Appends an event of the shape with its new-event defaults; returns its index. The caller holds
// the engine lock.
int32_t AddEvent(Project& project, float time, int32_t shape, float weightCenter);
// Removes the event and its layers and renumbers the later layers. Out of range: nothing.
void DeleteEvent(Project& project, int32_t eventIndex);
// Replaces event `index` of the active project by copies of the given events placed t0 later
// (Revert to Recipe, restoring a delivered file): the deletion and every addition run under the
// mix engine's lock, the selection and the voices follow, and each copy gets its file ids (and
// the lock flag when lockCopies is set). Returns the new events' indices.
std::vector<int32_t> ReplaceEventByCopies(int32_t index, const std::vector<Event>& copies, float t0, bool lockCopies);
// Selects exactly the given events, the first of them in the events tab, and marks the project dirty.
void SelectNewEvents(const std::vector<int32_t>& events);

// Longer paths are never placed: an event's pinned file holds at most this many bytes, and a cut
// path would name another file.
inline constexpr size_t kMaxPinnedPathBytes = 511;
// Adds a locked Clip event playing the sound file at the time (not below 0; not a number counts as
// 0): the path and its file id pinned, the provenance the file carries, the Clip's layer built and
// its waveform overview loaded; the event lasts as long as its layer but at least 0.1 s. With
// useAuditionRegion, and the file held by the audition player with a region selected, the Clip
// plays that region. Selecting, repacking and voices are the caller's. Returns the new index, or
// -1 (nothing added) for a path longer than kMaxPinnedPathBytes.
int32_t AddClipEventForFile(Project& project, const std::string& path, float time, bool useAuditionRegion);
// Places the file as a Clip (the audition region counts), selected alone; its voices follow on the
// next frame. The caller pushes the undo step.
void PlaceFileAsClipEvent(const std::string& path, float time);
void PlaceBedAtPlayhead();
// Asks for a file with the open-file hook and places it as a Clip at the playhead.
void PlaceAudioFileAtPlayhead();
void ApplyAuditionToSelectedEvent(const AuditionedItem& item);
void AssignFileToBedEvent(const AuditionedItem& item, int32_t eventIndex);
// Scene events span a scene; they return the new event's index or -1. The caller holds the lock.
int32_t AddSceneBed(Project& project, int32_t sceneIndex);
int32_t AddSceneFill(Project& project, int32_t sceneIndex);
void AddSceneEventFromPreset(int32_t sceneIndex, const EventPreset& preset);
void CopyPresetIntoEvent(Event& event, const EventPreset& preset);
// Pins the file to a Clip event: its path, its file id (empty when it cannot be fingerprinted)
// and the pinned flag.
void PinFileToClip(Event& event, const std::string& path);
// After a Clip or Bed build: the event's duration becomes its first layer's (unchanged without
// one). Takes the layers lock.
void TakeDurationFromFirstLayer(Project& project, int32_t eventIndex);
void RenameScene(Project& project, int32_t sceneIndex, const std::string& name);
// Unpins every copy of the path, with its id, loop flag and weight.
void RemovePinnedFile(Event& event, const std::string& path);
// After an edit of an event's layers: repack and re-render that event's voices.
void SyncEventToMixer(int32_t eventIndex);
// After new analysis results: rebuild Bed layers, pass Clip weights to their layers.
void SyncLinkedLayers();
