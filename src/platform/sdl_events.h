#pragma once

// The event side of the main window: takes SDL's events and does what the window does with them
// (accelerators, close requests, resizes, drops, mouse scaling into GUI units) before handing the
// rest to the current GUI context.
#include "app/app_menu.h"

union SDL_Event;

// Called at the end of every PumpEvents (the main loop's and those of modal dialogs): the program
// entry takes the requests that arrive outside the window system here (projects handed over by
// another instance, termination signals). Empty: nothing.
extern void (*afterEventsHook)();

// Waits up to waitMs for an event (0 = do not wait), then takes every waiting event.
// With applyAccelerators false (modal dialogs) key presses all go to the GUI.
// Returns true when at least one event was taken.
bool PumpEvents(int waitMs, bool applyAccelerators);

// One event, as PumpEvents handles it (also for tests that synthesise events).
void HandleEvent(const SDL_Event& event, bool applyAccelerators);

// The accelerator key of an SDL key press: letters and punctuation by their symbol (layout),
// digits by their position on the number row.
AccelKey AccelKeyFromSdl(int keycode, int scancode);
