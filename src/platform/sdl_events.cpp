#include "platform/sdl_events.h"

#include <SDL.h>

#include <string>
#include <utility>
#include <vector>

#include "platform/key_taps.h"
#include "platform/main_window.h"
#include "imgui.h"
#include "imgui_impl_sdl2.h"
#include "platform/sdl_window.h"

void (*afterEventsHook)() = nullptr;

namespace {

std::vector<std::string> dropPaths;  // the paths of the drop in progress
Uint32 lastCaptionPress = 0;         // for double clicks on the caption

// The place, in physical window pixels, of the last mouse event handed to the GUI since the last
// frame began.
struct EventPointer {
    bool fresh = false;
    int x = 0, y = 0;
};
EventPointer eventPointer;

void NoteEventPointer(const SDL_Event& e)
{
    if (!mainWindow) return;
    switch (e.type) {
    case SDL_MOUSEMOTION:
        if (e.motion.windowID != SDL_GetWindowID(mainWindow)) return;
        eventPointer = {true, e.motion.x, e.motion.y};
        break;
    case SDL_MOUSEBUTTONDOWN:
    case SDL_MOUSEBUTTONUP:
        if (e.button.windowID != SDL_GetWindowID(mainWindow)) return;
        eventPointer = {true, e.button.x, e.button.y};
        break;
    default:
        break;
    }
}

// Mouse positions reach the GUI in GUI units; wheel events carry no position and stay as they are.
SDL_Event ScaledForGui(const SDL_Event& e)
{
    SDL_Event s = e;
    if (uiScale == 1.0f) return s;
    switch (e.type) {
    case SDL_MOUSEMOTION:
        s.motion.x = ScaleMouseCoordinate(e.motion.x, uiScale);
        s.motion.y = ScaleMouseCoordinate(e.motion.y, uiScale);
        break;
    case SDL_MOUSEBUTTONDOWN:
    case SDL_MOUSEBUTTONUP:
        s.button.x = ScaleMouseCoordinate(e.button.x, uiScale);
        s.button.y = ScaleMouseCoordinate(e.button.y, uiScale);
        break;
    default:
        break;
    }
    return s;
}

void FinishDrop()
{
    // The pointer and the Alt key are read when the drop lands; the pointer relative to the
    // window as the display has it, right also just after the window was moved from outside.
    float x = 0, y = 0;
    int px = 0, py = 0;
    if (PointerInWindow(mainWindow, px, py)) {
        x = float(px) / uiScale;
        y = float(py) / uiScale;
    }
    const bool alt = (SDL_GetModState() & KMOD_ALT) != 0;
    if (!dropPaths.empty() && windowEventHooks.filesDropped) windowEventHooks.filesDropped(dropPaths, x, y, alt);
    dropPaths.clear();
}

void HandleWindowEvent(const SDL_WindowEvent& w)
{
    switch (w.event) {
    case SDL_WINDOWEVENT_CLOSE:
        if (windowEventHooks.closeRequested) windowEventHooks.closeRequested();
        break;
    case SDL_WINDOWEVENT_EXPOSED:
    case SDL_WINDOWEVENT_SHOWN:
    case SDL_WINDOWEVENT_RESTORED:
    case SDL_WINDOWEVENT_MAXIMIZED:
    case SDL_WINDOWEVENT_SIZE_CHANGED:  // the next frame draws at the drawable's new size
        repaintRequested = true;
        break;
    case SDL_WINDOWEVENT_HIT_TEST: {
        // A press on the caption went to the window manager; two of them in quick succession are
        // the double click that maximises or restores.
        int x = 0, y = 0, ww = 0, wh = 0;
        SDL_GetMouseState(&x, &y);
        WindowSize(mainWindow, ww, wh);
        if (HitTestMainWindow(x, y, ww, wh, IsWindowMaximised(mainWindow)) != HitZone::Caption) break;
        const Uint32 now = SDL_GetTicks();
        if (lastCaptionPress && now - lastCaptionPress < 400) {
            ToggleMaximiseWindow(mainWindow);
            lastCaptionPress = 0;
        } else {
            lastCaptionPress = now;
        }
        break;
    }
    default:
        break;
    }
}

}  // namespace

AccelKey AccelKeyFromSdl(int keycode, int scancode)
{
    switch (scancode) {
    case SDL_SCANCODE_1: return AccelKey::Digit1;
    case SDL_SCANCODE_0: return AccelKey::Digit0;
    case SDL_SCANCODE_F1: return AccelKey::F1;
    default: break;
    }
    switch (keycode) {
    case SDLK_n: return AccelKey::N;
    case SDLK_o: return AccelKey::O;
    case SDLK_s: return AccelKey::S;
    case SDLK_e: return AccelKey::E;
    case SDLK_w: return AccelKey::W;
    case SDLK_COMMA: return AccelKey::Comma;
    case SDLK_EQUALS: case SDLK_PLUS: case SDLK_KP_EQUALS: return AccelKey::Equals;
    case SDLK_MINUS: return AccelKey::Minus;
    default: return AccelKey::None;
    }
}

void HandleEvent(const SDL_Event& e, bool applyAccelerators)
{
    switch (e.type) {
    case SDL_QUIT:  // also what SIGINT and SIGTERM turn into
        if (windowEventHooks.closeRequested) windowEventHooks.closeRequested();
        return;
    case SDL_DISPLAYEVENT:
        if (windowEventHooks.displaysChanged) windowEventHooks.displaysChanged();
        break;
    case SDL_WINDOWEVENT:
        // The picture output's window: its close is ignored, a move to another display noted.
        if (mainWindow && e.window.windowID != SDL_GetWindowID(mainWindow)) {
            if (e.window.event == SDL_WINDOWEVENT_DISPLAY_CHANGED && windowEventHooks.displaysChanged)
                windowEventHooks.displaysChanged();
            break;
        }
        HandleWindowEvent(e.window);
        break;
    case SDL_KEYDOWN:
        if (applyAccelerators) {
            const SDL_Keymod mod = SDL_Keymod(e.key.keysym.mod);
            const AccelKey key = AccelKeyFromSdl(e.key.keysym.sym, e.key.keysym.scancode);
            if (windowEventHooks.acceleratorKey &&
                windowEventHooks.acceleratorKey(key, (mod & KMOD_CTRL) != 0, (mod & KMOD_SHIFT) != 0, (mod & KMOD_ALT) != 0))
                return;  // a translated key does not reach the GUI
        }
        break;
    case SDL_SYSWMEVENT:  // the display's own events, turned on for the key taps' watch alone
        return;
    case SDL_DROPBEGIN:
        dropPaths.clear();
        return;
    case SDL_DROPFILE:
        if (e.drop.file) {
            dropPaths.emplace_back(e.drop.file);
            SDL_free(e.drop.file);
        }
        return;
    case SDL_DROPTEXT:
        if (e.drop.file) SDL_free(e.drop.file);
        return;
    case SDL_DROPCOMPLETE:
        FinishDrop();
        return;
    default:
        break;
    }
    if (ImGui::GetCurrentContext()) {
        const SDL_Event scaled = ScaledForGui(e);
        ImGui_ImplSDL2_ProcessEvent(&scaled);
        NoteEventPointer(e);
    }
}

bool PointerForGuiFrame(int& x, int& y)
{
    const EventPointer events = eventPointer;
    eventPointer.fresh = false;
    // The GUI back end adds, after the events, a place of its own worked out from the global
    // pointer and the window position SDL keeps, which can be stale: what is added here comes
    // last and wins.
    if (events.fresh) {
        x = events.x;
        y = events.y;
        return true;
    }
    return mainWindow && SDL_GetKeyboardFocus() == mainWindow && PointerInWindow(mainWindow, x, y);
}

void WakeEventPump()
{
    SDL_Event e{};
    e.type = SDL_USEREVENT;  // taken like any event, and no more
    SDL_PushEvent(&e);
}

namespace {

// The buttons and keys an event of this pump has already pressed or released. The GUI reads their
// state once a frame: a press and its release handed over in one frame (a quick tap on a touchpad,
// a key tapped while a frame took long) would leave nothing pressed to see, so an event that turns
// back what this pump already turned waits in the queue for the next frame. A quick drag is kept
// apart the same way: the pointer's moves after a press wait for the frame that saw the press (or
// the press would land where the drag ended), and a release after moves with a button held waits
// for the frame that saw the moves (or the drag would end before it moved anything).
struct PumpChanges {
    std::vector<std::pair<int, bool>> changed;  // (key: scancode, button: -button), down
    bool pressed = false;  // a mouse button went down
    bool dragged = false;  // the pointer moved with a button held
};

bool TurnsBack(PumpChanges& c, const SDL_Event& e)
{
    int id = 0;
    bool down = false;
    switch (e.type) {
    case SDL_MOUSEMOTION:
        if (c.pressed) return true;
        if (e.motion.state != 0) c.dragged = true;
        return false;
    case SDL_MOUSEBUTTONDOWN:
    case SDL_MOUSEBUTTONUP:
        if (e.type == SDL_MOUSEBUTTONUP && c.dragged) return true;
        id = -int(e.button.button);
        down = e.type == SDL_MOUSEBUTTONDOWN;
        break;
    case SDL_KEYDOWN:
    case SDL_KEYUP:
        id = int(e.key.keysym.scancode);
        down = e.type == SDL_KEYDOWN;
        break;
    default:
        return false;
    }
    for (auto& [seen, seenDown] : c.changed)
        if (seen == id) return seenDown != down;  // a repeat of the same state goes through
    c.changed.emplace_back(id, down);
    if (id < 0 && down) c.pressed = true;
    return false;
}

}  // namespace

bool PumpEvents(int waitMs, bool applyAccelerators)
{
    KeepKeyTapsApart();
    if (waitMs > 0 && !SDL_WaitEventTimeout(nullptr, waitMs)) {  // waits without taking the event
        if (afterEventsHook) afterEventsHook();
        return false;
    }
    SDL_PumpEvents();
    SDL_Event e;
    PumpChanges changes;
    bool any = false, heldBack = false;
    while (SDL_PeepEvents(&e, 1, SDL_PEEKEVENT, SDL_FIRSTEVENT, SDL_LASTEVENT) == 1) {
        if (TurnsBack(changes, e)) {
            heldBack = true;
            break;
        }
        if (SDL_PeepEvents(&e, 1, SDL_GETEVENT, SDL_FIRSTEVENT, SDL_LASTEVENT) != 1) break;
        HandleEvent(e, applyAccelerators);
        any = true;
    }
    // A drop delivered without its begin (older window managers) ends when the queue does.
    if (!heldBack && !dropPaths.empty()) FinishDrop();
    if (afterEventsHook) afterEventsHook();
    return any;
}
