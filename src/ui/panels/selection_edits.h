#pragma once

// Edits the events tab hands to its callbacks, and the one way panels walk the live voices.
#include <functional>

struct MixVoice;

// Pans every selected event (hand-set x, y, or automatic) and moves its live voices; sets the
// dirty flag, also when nothing is selected. Switching to automatic keeps a hand-set position.
void ApplyPanToSelection(float x, float y, bool automatic);

// Walks the live engine's voices under its mutex, held for the walk alone: a worker's render
// may append to the vector at any time.
void ForEachLiveVoice(const std::function<void(MixVoice&)>& visit);

// After an event's or one of its layers' muted state changed: every live voice of the event
// whose layer is valid gets (event muted) or (layer muted).
void SyncEventMuteToVoices(int eventIndex);

// One undo step for each edit a field makes: called right after a drag or input widget with its
// changed result, before the change is applied; pushes at the first change after the field
// became active, so a whole drag is one step and a click that changes nothing is none.
void PushUndoAtFieldEdit(bool changed);
