#pragma once

// The command of a frame: the key maps give at most one key command, which wins over the menu
// command posted in pendingCommand (taken by an atomic exchange either way); then the export
// gate and the busy gate hold back what may not run while an export or busy work runs.
#include <cstdint>

inline constexpr const char* kEditingResumesText = "Editing resumes when the export finishes";

// The commands that pass while an export runs, and the smaller set that passes busy work.
bool PassesExportGate(int32_t command);
bool PassesBusyGate(int32_t command);

// Steps 2 and 3 on given inputs: the key command wins, then the gates. A command refused by the
// export gate shows kEditingResumesText for 3 s; one refused by the busy gate is dropped quietly.
int32_t GateCommand(int32_t keyCommand, int32_t menuCommand, bool exporting, bool busy);

// The last left or right click landed inside the material search panel while its face shows.
void TrackMaterialPanelClick();

// Once per frame, before the dispatcher: reads the keys (not while a text field has the keyboard
// or busy work runs), takes pendingCommand, applies the gates and tracks the material panel focus.
// Returns the frame's command, 0 for none.
int32_t TakeFrameCommand();

// Once per frame, after everything is drawn: notes whether a menu, a popup or the launcher card is
// open, so that the Escape that closes it next frame is not also taken as Cancel.
void NotePopupsAtFrameEnd();
