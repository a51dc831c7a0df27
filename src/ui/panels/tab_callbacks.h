#pragma once

// What the events tab hands to its widgets instead of acting at once: the pan pad's callbacks
// for the selected event and for a multi-selection, and the layer actions that run as busy work
// (stepping through a layer's recorded sounds, or asking for another one).
#include <cstdint>
#include <functional>

// Pad of the selected event (selectedEvent): each re-positions the event's voices and marks the
// project changed. Automatic acts only on a hand-set event: an undo step, the position kept to
// return to, then automatic placement. Height makes the event hand-set.
void PadMoveSelectedEvent(float x, float y);
void PadAutomaticSelectedEvent();
void PadHeightSelectedEvent(float z);

// Pad of the selection: the same for every selected event (ascending, out-of-range skipped);
// the project is marked changed even when nothing is selected.
void PadMoveSelection(float x, float y);
void PadAutomaticSelection();
void PadHeightSelection(float z);

// Busy-work bodies for layer i: the previous or next recorded sound, or another sound chosen
// from the library; each renders the layer's event again when the sound changed and marks the
// busy work finished whatever happened.
std::function<void()> PreviousCandidateJob(int32_t layerIndex);
std::function<void()> NextCandidateJob(int32_t layerIndex);
std::function<void()> AnotherSoundJob(int32_t layerIndex);
