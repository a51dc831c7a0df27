#include "platform/key_taps.h"

#include <SDL.h>
#include <SDL_syswm.h>

#include <cstring>

namespace {

// The display's own events, seen by this filter before SDL handles them, tell which releases SDL
// dropped.
struct KeyTapRepair {
    unsigned pendingRelease = 0;  // the key code of a display release SDL has not passed on yet
    bool pressAfterDroppedRelease = false;
};
KeyTapRepair keyTapRepair;  // used under SDL's event filter lock only
SDL_EventFilter chainedFilter = nullptr;
void* chainedFilterData = nullptr;

int RepairKeyTaps(void*, SDL_Event* e)
{
    KeyTapRepair& r = keyTapRepair;
    switch (e->type) {
    case SDL_SYSWMEVENT: {
        // Seen, never queued: these events are enabled for this filter alone.
        if (e->syswm.msg && e->syswm.msg->subsystem == SDL_SYSWM_X11) {
            const XEvent& x = e->syswm.msg->msg.x11.event;
            if (x.type == KeyRelease) {
                r.pendingRelease = x.xkey.keycode;
            } else if (x.type == KeyPress) {
                r.pressAfterDroppedRelease = r.pendingRelease == x.xkey.keycode;
                r.pendingRelease = 0;
            }
        }
        return 0;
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
            SDL_PushEvent(&up);  // queued ahead of this press, which is queued when the filter returns
            e->key.repeat = 0;
        }
        r.pressAfterDroppedRelease = false;
        break;
    default:
        break;
    }
    return chainedFilter ? chainedFilter(chainedFilterData, e) : 1;
}

}  // namespace

void KeepKeyTapsApart()
{
    SDL_EventFilter filter = nullptr;
    void* data = nullptr;
    if (SDL_GetEventFilter(&filter, &data) && filter == RepairKeyTaps && SDL_EventState(SDL_SYSWMEVENT, SDL_QUERY) == SDL_ENABLE)
        return;
    const char* driver = SDL_GetCurrentVideoDriver();
    if (!driver || std::strcmp(driver, "x11") != 0) return;
    if (filter != RepairKeyTaps) {
        chainedFilter = filter;
        chainedFilterData = data;
        SDL_SetEventFilter(RepairKeyTaps, nullptr);
    }
    keyTapRepair = {};
    SDL_EventState(SDL_SYSWMEVENT, SDL_ENABLE);
}
