#pragma once

// Drives the real program in this process as a person would: RunProgram runs its own window, frame
// loop, worker and audio threads on a thread of its own, and the test, on its thread, finds items
// by the labels the last frame laid out, moves the pointer, clicks and types through the window's
// input events, and waits for conditions a bounded number of frames. Everything that touches the
// program's state runs on the program's thread between two frames (OnProgram, WaitUntil).
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "support/imgui_harness.h"

namespace zktest {

struct DrawnText {
    std::string text;
    ImRect rect;                 // GUI units
    int px = 0, py = 0, pw = 0, ph = 0;  // the rectangle in framebuffer pixels
    std::vector<float> coverage;  // pw * ph, row by row, 0..1
    ImU32 colour = 0;             // the colour its first glyph was drawn in
};

class ProgramDriver {
public:
    ProgramDriver() = default;
    ~ProgramDriver();
    ProgramDriver(const ProgramDriver&) = delete;
    ProgramDriver& operator=(const ProgramDriver&) = delete;

    // Starts RunProgram with the arguments and waits (at most timeoutSeconds) for its first frames.
    bool Start(const std::vector<std::string>& args = {}, double timeoutSeconds = 60);
    // Asks the program to quit as the window's close button does and waits for RunProgram's exit
    // code; -1 when it did not end in time.
    int Quit(double timeoutSeconds = 60);
    bool Running() const { return running_; }
    // Whether Start also waits for the start-up read of the library indexes to end.
    bool waitForLibraries = true;
    int ExitCode() const { return exitCode_; }

    // Runs fn on the program's thread after the next frame and waits for it; false when the
    // program ended or did not get there in time.
    bool OnProgram(const std::function<void()>& fn, double timeoutSeconds = 30);
    // Lets n frames pass.
    bool Frames(int n, double timeoutSeconds = 30);
    // Checks the condition on the program's thread after each frame until it holds (true), or
    // until maxFrames frames or timeoutSeconds seconds passed (false).
    bool WaitUntil(const std::function<bool()>& condition, int maxFrames, double timeoutSeconds);

    // The items of the last frame; an item's label is what it was given ("Build##x" included).
    std::vector<DrawnItem> Items();
    // The first item whose label is label, or whose visible text (before "##") ends with it after
    // an icon and a space (so "Library" finds "<icon>  Library##sidetab2"); false when the last
    // frame laid out none.
    bool FindItem(const std::string& label, DrawnItem& out);
    // Waits up to maxFrames frames for the item to be laid out.
    bool WaitForItem(const std::string& label, DrawnItem& out, int maxFrames = 60);
    // The first item whose visible text (before "##") contains text, waiting as WaitForItem does:
    // for labels that carry a count ("Import  3  Events").
    bool WaitForItemWithText(const std::string& text, DrawnItem& out, int maxFrames = 60);

    // Input, in GUI units of the window, as the window's own events.
    bool MoveMouse(float x, float y);
    bool ClickAt(float x, float y, int button = 1, int clicks = 1);
    // Moves to the centre of the labelled item (waiting for it) and clicks it.
    bool Click(const std::string& label, int clicks = 1);
    // The same click (or clicks) as one burst of events the window takes in one go, as a touchpad's
    // tap or a fast hand gives them: the move, every press and every release at once.
    bool TapAt(float x, float y, int clicks = 1);
    // A key pressed and released as one burst (no modifiers).
    bool TapKey(int sdlKey);
    // Presses a button (1 left, 2 middle, 3 right) at one point, moves to the other over steps
    // frames with the button held, and releases it there.
    bool Drag(float x0, float y0, float x1, float y1, int steps = 8, int button = 1);
    // A button pressed at a point and left down (for what shows while it is held: a drag's
    // tooltip), and its release at a point.
    bool PressAt(float x, float y, int button = 1);
    bool ReleaseAt(float x, float y, int button = 1);
    // Turns the mouse wheel over a point (positive: away from the user, scrolling up).
    bool Wheel(float x, float y, int notches);
    // A key (SDL key code) with modifiers (SDL KMOD_ flags), pressed and released.
    bool PressKey(int sdlKey, int sdlMods = 0);
    // Presses (down) or releases a modifier key and leaves it so, for clicks and drags made while
    // it is held; sdlMods is the modifier state the event carries (KMOD_LCTRL while Ctrl is down).
    bool HoldModifier(int sdlKey, int sdlMods, bool down);
    bool TypeText(const std::string& utf8);
    // Files dropped from a file manager onto a point of the window, as one drop.
    bool DropFiles(const std::vector<std::string>& paths, float x, float y);

    // Runs check on the program's thread after every frame from now on (before the queued work),
    // until the program ends or another check replaces it; an empty function stops it. Given
    // before Start, it runs from the first frame on.
    void EveryFrame(std::function<void()> check);

    // Writes the labels and rectangles of the last frame's items to a text file (for writing steps).
    void DumpItems(const std::string& path);

    // The runs of text in the last frame's draw data, read back from its glyph quads: glyphs in
    // drawing order on one line, a gap read as a space. With each run, the coverage the font
    // atlas gives every framebuffer pixel of its rectangle: what a screenshot must show there.
    std::vector<DrawnText> DrawnTexts();

    // Renders the last frame again and writes it at the window's full size as a PNG.
    bool SaveWindowPng(const std::string& path, std::vector<uint8_t>* rgba = nullptr, int* width = nullptr,
                       int* height = nullptr);

private:
    void AfterFrame();  // the program's thread
    void RestoreOutput();

    std::thread thread_;
    std::mutex mutex_;
    std::condition_variable cv_;
    std::vector<std::function<void()>> queue_;
    std::function<void()> everyFrame_;  // the program's thread only, set through OnProgram
    std::vector<DrawnItem> items_;
    std::vector<DrawnItem> pending_;
    long long frame_ = 0;
    bool running_ = false;
    int exitCode_ = -1;
    int savedStdout_ = -1, savedStderr_ = -1;  // the program sends both to its session log
    friend struct ProgramDriverHooks;
};

// Starts the program as a returning user does, with preferences that keep the update check off
// and show the launcher at start or not.
bool StartWithoutUpdateCheck(ProgramDriver& program, bool launcher = false);

// Waits up to maxFrames frames for an item laid out under exactly this label; false when none.
bool WaitForExactItem(ProgramDriver& program, const std::string& label, DrawnItem& out, int maxFrames = 60);

// Clicks the side tab whose visible name ends with name ("Export" finds "<icon>  Export"),
// waiting up to 60 frames for it; false when none shows.
bool ClickSideTab(ProgramDriver& program, const std::string& name);

// Whether a run of the last frame's text contains part, or one does within maxFrames more frames
// (tooltips show after a short hover); false when none does.
bool WaitForDrawnText(ProgramDriver& program, const std::string& part, int maxFrames = 60);

// Scrolls the child window whose label contains region with the wheel until the labelled item
// lies inside it, then clicks the item. An item scrolled out of sight may carry no label: the
// wheel then turns down until it shows.
bool ClickInView(ProgramDriver& program, const std::string& label, const std::string& region);
// The same without the click: true once the labelled item lies inside the region, with its place.
bool ScrollIntoView(ProgramDriver& program, const std::string& label, const std::string& region, DrawnItem& item);

}  // namespace zktest
