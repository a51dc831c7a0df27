#pragma once

// The main window's shared state and its pure logic: the hit test that tells the window manager
// where the caption, the resize edges and the caption buttons are, and the scaling of mouse
// coordinates into GUI units. The SDL side (src/platform/sdl_window.*) answers from these.
#include <atomic>
#include <cstdint>
#include <string>

struct SDL_Window;

// ---------------------------------------------------------------------------------------------
// Globals written by the program entry and the event handling, read by the UI root
// ---------------------------------------------------------------------------------------------

extern SDL_Window* mainWindow;        // the one top-level window; null until created
extern float uiScale;                 // physical pixels per GUI unit, fixed for the run; never <= 0
extern bool mainLoopRunning;          // frames are rendered only while set
extern std::string exeFolder;         // folder of the executable, without a trailing "/"
extern std::atomic<int> pendingCommand;  // command id for the next frame; 0 = none
// A close request (appState.closeRequested) and a project path handed in from outside
// (appState.externalOpenPath) are fields of the application state.
extern bool quitRequested;            // the window may close: the main loop ends after this pass

// The window's picture must be drawn again even when the GUI's draw data did not change (the
// window was uncovered, shown, resized or restored).
extern bool repaintRequested;

// Caption buttons in physical pixels relative to the title bar's top-left corner;
// index 0 minimise, 1 maximise or restore, 2 close. Written by DrawCaptionButtons.
struct PixelRect {
    int left = 0, top = 0, right = 0, bottom = 0;
};
extern PixelRect captionButtonRects[3];

// The draggable caption of the title bar in GUI units, written by the UI root every frame.
// The caption starts at the top edge of the window.
struct CaptionArea {
    float left = 0, right = 0, bottom = 0;
};
extern CaptionArea captionRect;

// Set by the menu button: show the application menu at menuPopupPos (GUI units) this frame.
extern bool menuPopupRequested;
extern float menuPopupPosX, menuPopupPosY;
// The application menu was open at the end of the last frame. Like a tracked menu it holds the
// keyboard: no key reaches the keyboard map while it is open.
extern bool appMenuOpen;

// ---------------------------------------------------------------------------------------------
// Hit test
// ---------------------------------------------------------------------------------------------

enum class HitZone {
    Client,
    Caption,         // drags the window; a double click maximises or restores
    ResizeTop,
    ResizeBottom,
    ResizeLeft,
    ResizeRight,
    ResizeTopLeft,
    ResizeTopRight,
    ResizeBottomLeft,
    ResizeBottomRight,
    MinimiseButton,  // the caption buttons are ordinary client area for input: the GUI clicks them
    MaximiseButton,
    CloseButton,
};

struct HitTestInput {
    int px = 0, py = 0;              // point in physical pixels relative to the window's top-left
    int windowWidth = 0, windowHeight = 0;
    bool maximised = false;
    float scale = 1.0f;
    const PixelRect* buttons = nullptr;  // three rectangles, or null
    CaptionArea caption;
};

// The top resize edge is 6 GUI units high. The side and bottom edges lie inside the client area
// (the window has no frame), so they are kept narrower to leave scroll bars at the edge usable.
// Corners reach twice as far along the edge.
inline constexpr float kTopEdgeUnits = 6.0f;
inline constexpr float kSideEdgeUnits = 4.0f;

// Where a point of the window lies. The window has no frame of its own, so the edges inside the
// window resize it; a maximised window has no resize edges.
HitZone HitTestWindow(const HitTestInput& in);

// The same, from the globals above.
HitZone HitTestMainWindow(int px, int py, int windowWidth, int windowHeight, bool maximised);

// Mouse coordinates in physical pixels to GUI units: divided by the scale, truncated toward zero.
int ScaleMouseCoordinate(int physical, float scale);
