#pragma once

// The dispatcher's edit and view commands: selection and clipboard (with the rendered voices of
// the copied layers), undo, event creation, locking, muting, grouping, the work area and scenes,
// draw mode, the panner, zoom, the event lane, the side tabs and the Cancel key. UI thread.
#include <cstdint>

// Runs id when it is one of these commands; false otherwise.
bool RunEditCommand(int32_t id);

// clamp(x, lo, hi) of the commands: lo when x is not a number or below lo, else min(x, max(lo, hi)).
float CommandClamp(float x, float lo, float hi);

// Draw mode on one selected event that shows curves: the view zooms to it with 5 % room and the
// lanes show "Curves+"; again (or Cancel) puts back the view saved when it began.
void ToggleDrawMode();
// Leaves draw mode and puts back the view saved when it began.
void LeaveDrawModeCommand();
// Empties the selection: no selected events, no focused one.
void ClearEventSelection();

void CopySelectedEvents();
void DeleteSelectedEvents(bool pushUndo);
void PasteCopiedEvents();
void ToggleMuteSelected();
