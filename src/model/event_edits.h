#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

struct Event;
struct Project;

// Creating, removing and changing events on the UI thread: the building blocks the placing of
// sounds (session/sound_placing.h), the builds and the imports use. Additions to the event list
// hold the engine mutex (ScopedEventEdit) while the list grows.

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
// Longer paths are never placed: an event's pinned file holds at most this many bytes, and a cut
// path would name another file.
inline constexpr size_t kMaxPinnedPathBytes = 511;
// Selects exactly the given events, the first of them in the events tab, and marks the project dirty.
void SelectNewEvents(const std::vector<int32_t>& events);

// Scene events span a scene; they return the new event's index or -1. The caller holds the lock.
int32_t AddSceneBed(Project& project, int32_t sceneIndex);
int32_t AddSceneFill(Project& project, int32_t sceneIndex);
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
