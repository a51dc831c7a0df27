// The custom title bar of the real program, driven in the window: what the caption buttons, the
// caption and the top edge ask of the window manager. The virtual display runs none, so the test
// stands in for it: it listens on the root window for the requests a client sends there (the
// minimise and maximise requests, and the move or resize a press on the caption or an edge hands
// over), which is all the program can do about them.
#include <gtest/gtest.h>

#include <SDL.h>
#include <SDL_syswm.h>
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "model/app_state.h"
#include "platform/main_window.h"
#include "session/project_commands.h"
#include "support/gl_capture.h"
#include "support/program_driver.h"
#include "support/test_env.h"
#include "support/window_steps.h"
#include "ui/panels/launcher.h"

namespace {

// A request the program sent to the root window: its type and its first three numbers.
struct Request {
    std::string type;
    long l0 = 0, l1 = 0, l2 = 0;
};

class RootListener {
public:
    RootListener() : dpy_(XOpenDisplay(nullptr))
    {
        if (!dpy_) return;
        XSelectInput(dpy_, DefaultRootWindow(dpy_), SubstructureNotifyMask);
        // The names a window manager would have made known: a client asks for the move only by
        // a name the display already knows.
        for (const char* name : {"_NET_WM_MOVERESIZE", "_NET_WM_STATE", "WM_CHANGE_STATE"}) XInternAtom(dpy_, name, False);
        XSync(dpy_, False);
    }
    ~RootListener()
    {
        if (dpy_) XCloseDisplay(dpy_);
    }
    bool Ok() const { return dpy_ != nullptr; }
    Display* Dpy() const { return dpy_; }

    // The first request about window w that arrives within a few seconds; type "" when none.
    Request Next(Window w, double seconds = 3.0)
    {
        const auto until = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
        while (std::chrono::steady_clock::now() < until) {
            while (XPending(dpy_)) {
                XEvent e;
                XNextEvent(dpy_, &e);
                if (e.type != ClientMessage || e.xclient.window != w || e.xclient.message_type == None) continue;
                char* name = XGetAtomName(dpy_, e.xclient.message_type);
                Request r{name ? name : "", e.xclient.data.l[0], e.xclient.data.l[1], e.xclient.data.l[2]};
                if (name) XFree(name);
                return r;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return {};
    }
    // Forgets what came so far.
    void Drain()
    {
        XSync(dpy_, False);
        while (XPending(dpy_)) {
            XEvent e;
            XNextEvent(dpy_, &e);
        }
    }
    long Atom(const char* name) { return long(XInternAtom(dpy_, name, False)); }

    // The pointer moved to a point of the window and the left button pressed there, as the
    // display delivers them.
    void Press(Window w, int x, int y)
    {
        XWarpPointer(dpy_, None, w, 0, 0, 0, 0, x, y);
        XSync(dpy_, False);
        XEvent e{};
        e.xbutton.type = ButtonPress;
        e.xbutton.display = dpy_;
        e.xbutton.window = w;
        e.xbutton.root = DefaultRootWindow(dpy_);
        e.xbutton.x = x;
        e.xbutton.y = y;
        e.xbutton.button = Button1;
        e.xbutton.same_screen = True;
        e.xbutton.time = CurrentTime;
        XSendEvent(dpy_, w, True, ButtonPressMask, &e);
        e.xbutton.type = ButtonRelease;
        e.xbutton.state = Button1Mask;
        XSendEvent(dpy_, w, True, ButtonReleaseMask, &e);
        XFlush(dpy_);
    }

private:
    Display* dpy_ = nullptr;
};

TEST(TitleBarWindow, CaptionButtonsCaptionAndTopEdgeAskTheWindowManager)
{
    if (!zktest::DisplayAvailable()) GTEST_SKIP() << "no display";
    RootListener wm;
    ASSERT_TRUE(wm.Ok());
    zktest::ProgramDriver program;
    ASSERT_TRUE(zktest::StartQuietProgram(program));
    // An empty project and no launcher card over it: a click outside the card only closes it, and
    // an earlier test of the run may have left work that the start offers back with the card.
    ASSERT_TRUE(program.OnProgram([] {
        NewProject();
        launcherVisible = false;
    }));
    Window window = 0;
    float scale = 1, captionLeft = 0, captionRight = 0, captionBottom = 0;
    ASSERT_TRUE(program.OnProgram([&] {
        SDL_SysWMinfo info;
        SDL_VERSION(&info.version);
        if (SDL_GetWindowWMInfo(mainWindow, &info) && info.subsystem == SDL_SYSWM_X11) window = info.info.x11.window;
        scale = uiScale;
        captionLeft = captionRect.left;
        captionRight = captionRect.right;
        captionBottom = captionRect.bottom;
    }));
    ASSERT_NE(window, 0u) << "not an X11 window";
    ASSERT_GT(captionBottom, 0.0f);
    const long remove = 0, add = 1, iconic = IconicState;
    const long maxV = wm.Atom("_NET_WM_STATE_MAXIMIZED_VERT"), maxH = wm.Atom("_NET_WM_STATE_MAXIMIZED_HORZ");

    // The caption buttons, clicked with the window's own mouse.
    const struct {
        const char* button;
        Request expected;
    } buttons[] = {
        {"##minimise", {"WM_CHANGE_STATE", iconic, 0, 0}},
        {"##maximise", {"_NET_WM_STATE", add, maxV, maxH}},
    };
    for (const auto& b : buttons) {
        SCOPED_TRACE(b.button);
        wm.Drain();
        ASSERT_TRUE(zktest::ClickItemById(program, b.button));
        const Request r = wm.Next(window);
        EXPECT_EQ(r.type, b.expected.type);
        EXPECT_EQ(r.l0, b.expected.l0);
        if (b.expected.type == "_NET_WM_STATE") {
            EXPECT_EQ(r.l1, b.expected.l1);
            EXPECT_EQ(r.l2, b.expected.l2);
        }
        ASSERT_TRUE(program.Frames(2));
        bool closing = true;
        ASSERT_TRUE(program.OnProgram([&] { closing = appState.closeRequested; }));
        EXPECT_FALSE(closing);
    }

    // Presses as the display delivers them: on the caption the window manager moves the window
    // (a second press soon after is the double click that restores the maximised window); on the
    // top edge of the restored window it resizes it.
    const int captionX = int((captionLeft + captionRight) / 2 * scale), captionY = int(captionBottom / 2 * scale);
    wm.Drain();
    wm.Press(window, captionX, captionY);
    Request r = wm.Next(window);
    EXPECT_EQ(r.type, "_NET_WM_MOVERESIZE") << "a press on the caption";
    EXPECT_EQ(r.l2, 8) << "a move";
    ASSERT_TRUE(program.Frames(2));
    wm.Press(window, captionX, captionY);
    bool restored = false;  // the maximise button above maximised the window
    for (Request next = wm.Next(window); !next.type.empty(); next = wm.Next(window, 0.5))
        if (next.type == "_NET_WM_STATE" && next.l0 == remove && next.l1 == maxV) restored = true;
    EXPECT_TRUE(restored) << "a double click on the caption of the maximised window";

    wm.Drain();
    wm.Press(window, captionX, 2);
    r = wm.Next(window);
    EXPECT_EQ(r.type, "_NET_WM_MOVERESIZE") << "a press on the top edge";
    EXPECT_EQ(r.l2, 1) << "a resize at the top";

    ASSERT_TRUE(program.OnProgram([] { NewProject(); }));
    EXPECT_EQ(program.Quit(), 0);
}

}  // namespace
