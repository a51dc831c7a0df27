/*
 * Wraps the program's SDL window and reaches past SDL where X11 knows more. InitVideo comes first,
 * then CreateMainWindow, which leaves the window hidden so that it can be scaled before it is
 * shown. While it is open, SDL calls back into the hit test to learn which parts drag or resize
 * it. For the desktop scale, the portal name and the pointer, the X11 handles are taken from SDL;
 * on other systems those functions return a default or use SDL's own state. The window belongs to
 * the caller and is passed in.
 */
#include "platform/sdl_window.h"

#include <SDL.h>
#include <SDL_syswm.h>
#include <dlfcn.h>

#include <cstdio>
#include <cstring>

#include "platform/main_window.h"
#include "base/session_log.h"

bool InitVideo(std::string& error)
{
    // Keep the desktop's compositor running while the program is open.
    SDL_SetHint(SDL_HINT_VIDEO_X11_NET_WM_BYPASS_COMPOSITOR, "0");
    // A click that focuses the window also reaches the GUI (buttons work on the first click).
    SDL_SetHint(SDL_HINT_MOUSE_FOCUS_CLICKTHROUGH, "1");
    if (SDL_Init(SDL_INIT_VIDEO | SDL_INIT_EVENTS) != 0) {
        // Copied at once, because a later SDL call can replace the text.
        error = SDL_GetError();
        return false;
    }
    // HandleEvent builds one drop from these three: begin empties the path list, a file event adds
    // a path, complete delivers the list.
    SDL_EventState(SDL_DROPFILE, SDL_ENABLE);
    SDL_EventState(SDL_DROPBEGIN, SDL_ENABLE);
    SDL_EventState(SDL_DROPCOMPLETE, SDL_ENABLE);
    return true;
}

// Ends all of SDL, so no window may be used afterwards.
void ShutdownVideo() { SDL_Quit(); }

namespace {

// Asks for size and maximised state on each call, so the zones follow a resize without being
// installed again.
SDL_HitTestResult HitTestCallback(SDL_Window* window, const SDL_Point* area, void*)
{
    int w = 0, h = 0;
    SDL_GetWindowSize(window, &w, &h);
    switch (HitTestMainWindow(area->x, area->y, w, h, IsWindowMaximised(window))) {
    case HitZone::Caption: return SDL_HITTEST_DRAGGABLE;
    case HitZone::ResizeTop: return SDL_HITTEST_RESIZE_TOP;
    case HitZone::ResizeBottom: return SDL_HITTEST_RESIZE_BOTTOM;
    case HitZone::ResizeLeft: return SDL_HITTEST_RESIZE_LEFT;
    case HitZone::ResizeRight: return SDL_HITTEST_RESIZE_RIGHT;
    case HitZone::ResizeTopLeft: return SDL_HITTEST_RESIZE_TOPLEFT;
    case HitZone::ResizeTopRight: return SDL_HITTEST_RESIZE_TOPRIGHT;
    case HitZone::ResizeBottomLeft: return SDL_HITTEST_RESIZE_BOTTOMLEFT;
    case HitZone::ResizeBottomRight: return SDL_HITTEST_RESIZE_BOTTOMRIGHT;
    default: return SDL_HITTEST_NORMAL;  // client area and the caption buttons: the GUI handles them
    }
}

}  // namespace

// On failure returns null and fills error; otherwise the caller ends the window with
// DestroyMainWindow.
SDL_Window* CreateMainWindow(const char* title, int width, int height, std::string& error)
{
    // GL attributes count when a window is created, so they must be set before SDL_CreateWindow.
    SDL_GL_SetAttribute(SDL_GL_DOUBLEBUFFER, 1);
    SDL_GL_SetAttribute(SDL_GL_DEPTH_SIZE, 0);
    SDL_GL_SetAttribute(SDL_GL_STENCIL_SIZE, 0);
    const Uint32 flags = SDL_WINDOW_OPENGL | SDL_WINDOW_BORDERLESS | SDL_WINDOW_RESIZABLE | SDL_WINDOW_HIDDEN;
    SDL_Window* window = SDL_CreateWindow(title, SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED, width, height, flags);
    if (!window) {
        error = SDL_GetError();
        return nullptr;
    }
    // Failure here is logged and the window kept: it still draws, but its caption and edges are
    // then not announced for moving and resizing.
    if (SDL_SetWindowHitTest(window, HitTestCallback, nullptr) != 0)
        LogLine("[Window] hit test not supported: %s\n", SDL_GetError());
    return window;
}

void ShowMainWindow(SDL_Window* window) { SDL_ShowWindow(window); }
void DestroyMainWindow(SDL_Window* window) { if (window) SDL_DestroyWindow(window); }
// At scale 1.5, 1280 x 720 units become 1920 x 1080 pixels, with a minimum of 1440 x 810. At
// exactly 1 no new size or position is requested.
void ApplyWindowScale(SDL_Window* window, int widthUnits, int heightUnits, float scale)
{
    if (!window) return;
    // The minimum goes first because SDL holds a requested size to the minimum in force.
    SDL_SetWindowMinimumSize(window, int(960 * scale), int(540 * scale));
    if (scale != 1.0f) {
        SDL_SetWindowSize(window, int(widthUnits * scale), int(heightUnits * scale));
        SDL_SetWindowPosition(window, SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED);
    }
}

float UiScaleFromDpi(float dpi)
{
    const float scale = dpi / 96.0f;
    // A NaN also fails this comparison and gives 1.
    return scale > 0 ? scale : 1.0f;
}

// Looks for the key at the start of a line. The first line that has it decides, even if its value
// is bad.
float ParseXftDpi(const char* resources)
{
    if (!resources) return 0;
    const char* key = "Xft.dpi:";
    for (const char* line = resources; *line;) {
        if (std::strncmp(line, key, std::strlen(key)) == 0) {
            const char* p = line + std::strlen(key);
            while (*p == ' ' || *p == '\t') p++;
            // Digits and one decimal point, read without the C locale.
            double value = 0, frac = 0.1;
            bool digits = false, point = false;
            for (; *p && *p != '\n'; p++) {
                if (*p >= '0' && *p <= '9') {
                    digits = true;
                    // Each further decimal weighs a tenth of the one before: "96.5" gives 96 + 5 *
                    // 0.1.
                    if (point) { value += (*p - '0') * frac; frac /= 10; }
                    else value = value * 10 + (*p - '0');
                } else if (*p == '.' && !point) {
                    point = true;
                } else {
                    // Anything else ends the number, a second point included: "144 dpi" still
                    // reads as 144.
                    break;
                }
            }
            // A lone "." has no digits and counts as bad; so does a value of 10000 or more.
            return digits && value > 0 && value < 10000 ? float(value) : 0.0f;
        }
        const char* nl = std::strchr(line, '\n');
        if (!nl) break;
        line = nl + 1;
    }
    return 0;
}

float QueryDesktopUiScale(SDL_Window* window)
{
    // Desktops publish their scaling as the X resource "Xft.dpi". libX11 is already loaded by SDL
    // on X11; it is looked up at run time so that nothing links against it directly.
    SDL_SysWMinfo info;
    // SDL_GetWindowWMInfo reads the version to know the struct's layout, so it must be filled in
    // before the call.
    SDL_VERSION(&info.version);
    if (!window || !SDL_GetWindowWMInfo(window, &info) || info.subsystem != SDL_SYSWM_X11) return 1.0f;
    void* x11 = dlopen("libX11.so.6", RTLD_LAZY | RTLD_NOLOAD);
    if (!x11) x11 = dlopen("libX11.so.6", RTLD_LAZY);
    if (!x11) return 1.0f;
    using ResourceManagerString = char* (*)(void*);
    auto rms = reinterpret_cast<ResourceManagerString>(dlsym(x11, "XResourceManagerString"));
    // The string belongs to Xlib and must not be freed. It dates from when the display was opened,
    // so a later change of the desktop's scaling does not show.
    const char* resources = rms ? rms(info.info.x11.display) : nullptr;
    const float dpi = resources ? ParseXftDpi(resources) : 0.0f;
    return UiScaleFromDpi(dpi);
}

// A window id of 0x3a00007 gives "x11:3a00007".
std::string PortalParentWindow(SDL_Window* window)
{
    SDL_SysWMinfo info;
    SDL_VERSION(&info.version);
    if (!window || !SDL_GetWindowWMInfo(window, &info) || info.subsystem != SDL_SYSWM_X11) return {};
    // Enough for the prefix, 16 hex digits and the terminator, 21 bytes.
    char text[32];
    std::snprintf(text, sizeof(text), "x11:%lx", static_cast<unsigned long>(info.info.x11.window));
    return text;
}

int DisplayRefreshRate(SDL_Window* window)
{
    SDL_DisplayMode mode;
    // SDL reports 0 for an unspecified rate, so the result is always positive.
    if (window && SDL_GetWindowDisplayMode(window, &mode) == 0 && mode.refresh_rate > 0) return mode.refresh_rate;
    return 60;
}

bool IsWindowMaximised(SDL_Window* window)
{
    return window && (SDL_GetWindowFlags(window) & SDL_WINDOW_MAXIMIZED) != 0;
}

void MinimiseWindow(SDL_Window* window) { if (window) SDL_MinimizeWindow(window); }

void ToggleMaximiseWindow(SDL_Window* window)
{
    if (!window) return;
    if (IsWindowMaximised(window))
        SDL_RestoreWindow(window);
    else
        SDL_MaximizeWindow(window);
}

void RaiseWindow(SDL_Window* window)
{
    if (!window) return;
    // Raising alone does not bring back a minimised window.
    if (SDL_GetWindowFlags(window) & SDL_WINDOW_MINIMIZED) SDL_RestoreWindow(window);
    SDL_RaiseWindow(window);
}

void HideWindow(SDL_Window* window) { if (window) SDL_HideWindow(window); }

namespace {

// libX11's XQueryPointer, looked up at run time like the resource string above.
using QueryPointerFn = int (*)(void* display, unsigned long window, unsigned long* root, unsigned long* child,
                               int* rootX, int* rootY, int* winX, int* winY, unsigned int* mask);

// The lookup runs once, on first use, and its result is kept, null included. The library handle
// stays open so that the pointer remains valid.
QueryPointerFn XQueryPointerFunction()
{
    static QueryPointerFn fn = [] {
        void* x11 = dlopen("libX11.so.6", RTLD_LAZY | RTLD_NOLOAD);
        if (!x11) x11 = dlopen("libX11.so.6", RTLD_LAZY);
        return x11 ? reinterpret_cast<QueryPointerFn>(dlsym(x11, "XQueryPointer")) : nullptr;
    }();
    return fn;
}

}  // namespace

// Use x and y only after true: a failed X11 query may have written to them.
bool PointerInWindow(SDL_Window* window, int& x, int& y)
{
    if (!window) return false;
    SDL_SysWMinfo info;
    SDL_VERSION(&info.version);
    if (SDL_GetWindowWMInfo(window, &info) && info.subsystem == SDL_SYSWM_X11) {
        // SDL misses an outside move whose first stop is the screen's origin (a kiosk's
        // `windowmove 0 0`) and keeps the old position: the display itself knows better.
        QueryPointerFn query = XQueryPointerFunction();
        // Xlib writes through all of these pointers, so the unused results need a place too.
        unsigned long root = 0, child = 0;
        int rootX = 0, rootY = 0;
        unsigned int mask = 0;
        if (query && query(info.info.x11.display, info.info.x11.window, &root, &child, &rootX, &rootY, &x, &y, &mask))
            return true;
        return false;  // the pointer is on another screen
    }
    // Elsewhere: where the last mouse event left the pointer, relative to the window.
    if (SDL_GetMouseFocus() != window) return false;
    SDL_GetMouseState(&x, &y);
    return true;
}

void WindowSize(SDL_Window* window, int& width, int& height)
{
    // A null window thus gives 0 x 0, not the caller's old values.
    width = height = 0;
    if (window) SDL_GetWindowSize(window, &width, &height);
}
