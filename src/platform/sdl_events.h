#pragma once

// The event side of the main window: takes SDL's events and does what the window does with them
// (accelerators, close requests, resizes, drops, mouse scaling into GUI units) before handing the
// rest to the current GUI context.
#include <string>
#include <vector>

union SDL_Event;

// Keys of the accelerator table, independent of the platform's key codes.
enum class AccelKey { None, N, O, S, E, W, Digit1, Digit0, Comma, Equals, Minus, F1 };

// What the pump hands on to the program. The table is defined, filled, by the program's window
// side (app/frame_loop.cpp); an empty slot drops what it would carry.
struct WindowEventHooks {
    // The window's close button, or the end of the session (SDL_QUIT, also SIGINT and SIGTERM).
    void (*closeRequested)() = nullptr;
    // The paths of one finished drop, with the pointer in GUI units and the Alt key when it landed.
    void (*filesDropped)(const std::vector<std::string>& paths, float x, float y, bool alt) = nullptr;
    // An accelerator key: posts its command and returns true, or returns false (the key goes on
    // to the GUI) when it has none.
    bool (*acceleratorKey)(AccelKey key, bool ctrl, bool shift, bool alt) = nullptr;
    // A display was added, removed or changed, or a window moved to another display.
    void (*displaysChanged)() = nullptr;
};

extern WindowEventHooks windowEventHooks;

// Called at the end of every PumpEvents (the main loop's and those of modal dialogs): the program
// entry takes the requests that arrive outside the window system here (projects handed over by
// another instance, termination signals). Empty: nothing.
extern void (*afterEventsHook)();

// Ends a PumpEvents that waits, from any thread (a request that arrived outside the window system).
void WakeEventPump();

// Where the GUI's pointer is for the frame about to start, in physical window pixels. Mouse events
// carry their place relative to the window: when some reached the GUI since the last frame, the
// last of them decides. Otherwise, while the window has the keyboard focus, the display is asked
// where the pointer is relative to the window (inside it or not). False: nothing to add to what
// the events said.
bool PointerForGuiFrame(int& x, int& y);

// Waits up to waitMs for an event (0 = do not wait), then takes every waiting event.
// With applyAccelerators false (modal dialogs) key presses all go to the GUI.
// Returns true when at least one event was taken.
bool PumpEvents(int waitMs, bool applyAccelerators);

// One event, as PumpEvents handles it (also for tests that synthesise events).
void HandleEvent(const SDL_Event& event, bool applyAccelerators);

// The accelerator key of an SDL key press: letters and punctuation by their symbol (layout),
// digits by their position on the number row.
AccelKey AccelKeyFromSdl(int keycode, int scancode);
