#pragma once

// The UI root's upkeep of the model at the top of a frame: scene-linked events follow their
// scenes, and an event the timeline asked to delete is deleted once nothing is busy.

// Scene-linked events take their scene's in-time and length (sync offset 0); a link past the end
// of the scene list becomes -1. Skipped while busy work or an export runs: both read the events
// without a lock.
void RefreshSceneLinkedEvents();

// Brings every Bed event's layers in line with its files while the mouse is up and nothing is
// busy; a Bed whose inputs did not move since its last refresh is passed over. Any change asks
// for a cache rebuild.
void RefreshBedEvents(bool mouseHeld);

// Carries out pendingDeleteEvent when no busy work and no export runs (it waits otherwise; an
// index no longer valid is dropped): an undo step, the selection shifted, the event and its
// layers removed under the engine and layers locks, the cache rebuilt later, the project marked
// changed.
void TakePendingEventDeletion();
