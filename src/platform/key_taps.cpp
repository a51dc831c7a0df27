#include "platform/key_taps.h"

#include <SDL.h>
#include <SDL_syswm.h>

#include <cstring>

namespace {

// The display's own events, seen by this watch before SDL handles them, tell which releases SDL
// dropped.
struct KeyTapRepair {
    unsigned pendingRelease = 0;  // the key code of a display release SDL has not passed on yet
    bool pressAfterDroppedRelease = false;
};
KeyTapRepair keyTapRepair;  // used under SDL's lock of its event watchers only

// An event watch, not a filter: setting a filter would throw away what is queued. A watch sees
// each event just before it is queued and may still change it.
int RepairKeyTaps(void*, SDL_Event* e)
{
    KeyTapRepair& r = keyTapRepair;
    switch (e->type) {
    case SDL_SYSWMEVENT: {
        if (e->syswm.msg && e->syswm.msg->subsystem == SDL_SYSWM_X11) {
            const XEvent& x = e->syswm.msg->msg.x11.event;
            if (x.type == KeyRelease) {
                r.pendingRelease = x.xkey.keycode;
            } else if (x.type == KeyPress) {
                r.pressAfterDroppedRelease = r.pendingRelease == x.xkey.keycode;
                r.pendingRelease = 0;
            }
        }
        break;
    }
    case SDL_KEYUP:
        r.pendingRelease = 0;
        break;
    case SDL_KEYDOWN:
        if (r.pressAfterDroppedRelease && e->key.repeat) {
            r.pressAfterDroppedRelease = false;
            SDL_Event up = *e;
            up.type = SDL_KEYUP;
            up.key.state = SDL_RELEASED;
            up.key.repeat = 0;
            SDL_PushEvent(&up);  // queued ahead of this press, which is queued when the watch returns
            e->key.repeat = 0;
        }
        r.pressAfterDroppedRelease = false;
        break;
    default:
        break;
    }
    return 1;
}

}  // namespace

void KeepKeyTapsApart()
{
    // SDL turns the display's events off again, and forgets its watches, when it restarts.
    if (SDL_EventState(SDL_SYSWMEVENT, SDL_QUERY) == SDL_ENABLE) return;
    const char* driver = SDL_GetCurrentVideoDriver();
    if (!driver || std::strcmp(driver, "x11") != 0) return;
    SDL_DelEventWatch(RepairKeyTaps, nullptr);
    keyTapRepair = {};
    SDL_AddEventWatch(RepairKeyTaps, nullptr);
    SDL_EventState(SDL_SYSWMEVENT, SDL_ENABLE);
}
