/*
 * Moves the window and feeds pointer and key input over an X connection separate from SDL's. The
 * constructor opens the display and finds the XTEST functions, and Attach fetches the window's id;
 * calls that place or measure the window or aim the pointer need both to have succeeded. XSync
 * after a change waits until the server has handled it, though the program may still have the
 * events to read.
 */
#include "support/outside_hand.h"

#include <SDL.h>
#include <SDL_syswm.h>
#include <X11/Xlib.h>
#include <dlfcn.h>

#include "platform/main_window.h"
#include "support/program_driver.h"

namespace zktest {

OutsideHand::OutsideHand()
{
    dpy_ = XOpenDisplay(nullptr);
    if (!dpy_) {
        error_ = "no display";
        return;
    }
    // The extension's client library is looked up at run time, as the program does with libX11:
    // nothing else of the tests links it.
    xtst_ = dlopen("libXtst.so.6", RTLD_NOW | RTLD_LOCAL);
    if (xtst_) {
        fakeMotion_ = reinterpret_cast<decltype(fakeMotion_)>(dlsym(xtst_, "XTestFakeMotionEvent"));
        fakeButton_ = reinterpret_cast<decltype(fakeButton_)>(dlsym(xtst_, "XTestFakeButtonEvent"));
        fakeKey_ = reinterpret_cast<decltype(fakeKey_)>(dlsym(xtst_, "XTestFakeKeyEvent"));
    }
    int event = 0, error = 0, major = 0;
    // A library that did not load leaves the pointers null too, so one test covers both cases. The
    // server is asked separately, as it can lack the extension when the client library is there.
    if (!fakeMotion_ || !fakeButton_ || !fakeKey_)
        error_ = "libXtst.so.6 is missing";
    else if (!XQueryExtension(dpy_, "XTEST", &major, &event, &error))
        error_ = "the display has no XTEST extension";
}

OutsideHand::~OutsideHand()
{
    // The connection closes first, because an extension library can have its own close-down
    // function called from XCloseDisplay.
    if (dpy_) XCloseDisplay(dpy_);
    if (xtst_) dlclose(xtst_);
}

bool OutsideHand::Attach(ProgramDriver& program)
{
    unsigned long window = 0;
    // Runs on the program's thread; if it does not get to run, window stays 0 and Attach returns
    // false.
    program.OnProgram([&] {
        SDL_SysWMinfo info;
        // SDL needs the version filled in before the query.
        SDL_VERSION(&info.version);
        if (mainWindow && SDL_GetWindowWMInfo(mainWindow, &info) && info.subsystem == SDL_SYSWM_X11)
            window = info.info.x11.window;
    });
    window_ = window;
    return window_ != 0;
}

void OutsideHand::MoveResize(int x, int y, int width, int height)
{
    XMoveResizeWindow(dpy_, Window(window_), x, y, unsigned(width), unsigned(height));
    XSync(dpy_, False);
}

void OutsideHand::Geometry(int& x, int& y, int& width, int& height)
{
    Window child = 0;
    x = y = width = height = 0;
    // Translating the window's own origin gives root coordinates, whatever its parent is.
    XTranslateCoordinates(dpy_, Window(window_), DefaultRootWindow(dpy_), 0, 0, &x, &y, &child);
    XWindowAttributes a;
    if (XGetWindowAttributes(dpy_, Window(window_), &a)) {
        width = a.width;
        height = a.height;
    }
}

int OutsideHand::ScreenWidth() const { return DisplayWidth(dpy_, DefaultScreen(dpy_)); }
int OutsideHand::ScreenHeight() const { return DisplayHeight(dpy_, DefaultScreen(dpy_)); }

void OutsideHand::MovePointer(int windowX, int windowY)
{
    int x = 0, y = 0, w = 0, h = 0;
    Geometry(x, y, w, h);
    // XTEST takes root coordinates: with the window at 100,50 the point 20,30 becomes 120,80. The
    // -1 means the screen the pointer is on.
    fakeMotion_(dpy_, -1, x + windowX, y + windowY, 0);
    XSync(dpy_, False);
}

void OutsideHand::Button(bool down)
{
    fakeButton_(dpy_, 1, down ? True : False, 0);
    XSync(dpy_, False);
}

void OutsideHand::Key(unsigned long keysym, bool down)
{
    fakeKey_(dpy_, XKeysymToKeycode(dpy_, KeySym(keysym)), down ? True : False, 0);
    XSync(dpy_, False);
}

}  // namespace zktest
