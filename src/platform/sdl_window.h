#pragma once

// The main window on SDL2: a borderless, resizable window whose title bar is drawn by the GUI.
// The window manager learns where the caption, the resize edges and the buttons are from the
// hit test of platform/main_window.h.
#include <string>

struct SDL_Window;

// Starts SDL's video (and events). False with a reason when there is no display.
bool InitVideo(std::string& error);
void ShutdownVideo();

// Creates the hidden main window at width x height physical pixels and installs the hit test.
SDL_Window* CreateMainWindow(const char* title, int width, int height, std::string& error);
// Sizes the window for the UI scale: width x height GUI units, at least 960 x 540 units.
void ApplyWindowScale(SDL_Window* window, int widthUnits, int heightUnits, float scale);
void ShowMainWindow(SDL_Window* window);
void DestroyMainWindow(SDL_Window* window);

// The scale for GUI units on this desktop: the X resource "Xft.dpi" (what desktops set for their
// scaling) divided by 96, else 1.
// The UI scale from a desktop DPI: dpi / 96; 0 or less (unknown) gives 1.
float UiScaleFromDpi(float dpi);
// The value of "Xft.dpi" in an X resource text ("Xft.dpi:\t144\n..."); 0 when absent or bad.
float ParseXftDpi(const char* resources);
float QueryDesktopUiScale(SDL_Window* window);

// The window as the desktop portal names a parent: "x11:<hex id>"; empty off X11.
std::string PortalParentWindow(SDL_Window* window);

// The refresh rate of the window's display in Hz; 60 when unknown.
int DisplayRefreshRate(SDL_Window* window);

bool IsWindowMaximised(SDL_Window* window);
void MinimiseWindow(SDL_Window* window);
void ToggleMaximiseWindow(SDL_Window* window);
// Restores a minimised window and brings it to the front.
void RaiseWindow(SDL_Window* window);
// Hides the window at once (the close is decided; the process tears down after the loop).
void HideWindow(SDL_Window* window);

// The pointer relative to the window's top-left corner, in physical pixels, as the display has it
// now (it may lie outside the window); false when it cannot be asked. Asked of the display, not
// worked out from the window position SDL keeps: that one can be stale after the window was
// moved from outside.
bool PointerInWindow(SDL_Window* window, int& x, int& y);

// The window size in physical pixels.
void WindowSize(SDL_Window* window, int& width, int& height);
