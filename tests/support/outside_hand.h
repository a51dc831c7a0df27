#pragma once

// What a script or a kiosk does to the program's window on a display without a window manager,
// from an X client of its own: the display moves and sizes the window at once (as `xdotool
// windowmove` and `windowsize` do), and the pointer moves and clicks as a real mouse's do (the
// XTEST extension), so the window gets the server's own events, not events made up for it.
#include <string>

typedef struct _XDisplay Display;

namespace zktest {

class ProgramDriver;

class OutsideHand {
public:
    OutsideHand();
    ~OutsideHand();
    OutsideHand(const OutsideHand&) = delete;
    OutsideHand& operator=(const OutsideHand&) = delete;

    // A connection to the display and the XTEST extension; why not when false.
    bool Ok() const { return error_.empty(); }
    const std::string& Error() const { return error_; }

    // Takes the program's main window; false when it has none on X11.
    bool Attach(ProgramDriver& program);

    // Moves and sizes the window as an outside client does (no window manager asked).
    void MoveResize(int x, int y, int width, int height);
    // Where the display has the window now: its top-left corner on the root and its size.
    void Geometry(int& x, int& y, int& width, int& height);
    int ScreenWidth() const;
    int ScreenHeight() const;

    // The pointer to a point of the window given in its pixels, as the mouse moves it there.
    void MovePointer(int windowX, int windowY);
    // The left button pressed or released where the pointer is.
    void Button(bool down);
    // A key (an X key symbol, XK_Down) pressed or released on the keyboard; the window under the
    // pointer takes it while nothing else holds the focus.
    void Key(unsigned long keysym, bool down);

private:
    Display* dpy_ = nullptr;
    unsigned long window_ = 0;
    void* xtst_ = nullptr;
    int (*fakeMotion_)(Display*, int, int, int, unsigned long) = nullptr;
    int (*fakeButton_)(Display*, unsigned int, int, unsigned long) = nullptr;
    int (*fakeKey_)(Display*, unsigned int, int, unsigned long) = nullptr;
    std::string error_;
};

}  // namespace zktest
