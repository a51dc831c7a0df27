// The window moved and sized from outside, as a script or a kiosk does on a display without a
// window manager (`xdotool windowmove` / `windowsize`): real clicks afterwards, through the
// display's own pointer, must land where they are aimed, and a drop must land where the pointer
// let go of it.
#include <gtest/gtest.h>

#include <SDL.h>

#include <cstdlib>
#include <fstream>
#include <random>
#include <string>

#include "model/app_state.h"
#include "platform/main_window.h"
#include "session/project_commands.h"
#include "support/gl_capture.h"
#include "support/outside_hand.h"
#include "support/program_driver.h"
#include "support/test_env.h"
#include "support/walk_steps.h"
#include "support/window_steps.h"
#include "ui/panels/launcher.h"

namespace {

using zktest::OutsideHand;
using zktest::ProgramDriver;

// The side tab of that number as the last frame laid it out; false when none was.
bool FindSideTab(ProgramDriver& program, int tab, ImRect& rect)
{
    const std::string id = "##sidetab" + std::to_string(tab);
    for (const zktest::DrawnItem& item : program.Items())
        if (item.label.size() >= id.size() && item.label.compare(item.label.size() - id.size(), id.size(), id) == 0) {
            rect = item.rect;
            return true;
        }
    return false;
}

// Waits until the program has taken the window's new size and laid its frame out for it.
bool SettleAfterOutsideChange(ProgramDriver& program, int width, int height)
{
    return program.WaitUntil(
               [&] {
                   int w = 0, h = 0;
                   SDL_GetWindowSize(mainWindow, &w, &h);
                   return w == width && h == height;
               },
               120, 30) &&
           program.Frames(3);
}

// A click on side tab `tab` with the display's pointer, as a hand gives it: the pointer goes
// there, the strip settles under it, the button goes down and up over frames of their own. The
// tab shown afterwards, or -1 when the tab is not on screen (false: nothing was clicked).
bool ClickSideTabFromOutside(ProgramDriver& program, OutsideHand& hand, int tab, int32_t& shown)
{
    shown = -1;
    ImRect rect;
    int wx = 0, wy = 0, ww = 0, wh = 0;
    hand.Geometry(wx, wy, ww, wh);
    for (int pass = 0; pass < 2; pass++) {  // the strip widens under the pointer: aim again
        if (!program.Frames(2)) return false;
        if (!FindSideTab(program, tab, rect)) return false;
        const int px = int(rect.GetCenter().x * uiScale), py = int(rect.GetCenter().y * uiScale);
        if (wx + px < 0 || wy + py < 0 || wx + px >= hand.ScreenWidth() || wy + py >= hand.ScreenHeight()) return false;
        hand.MovePointer(px, py);
        if (!program.Frames(pass == 0 ? 20 : 3)) return false;
    }
    hand.Button(true);
    if (!program.Frames(3)) return false;
    hand.Button(false);
    program.WaitUntil([&] { return (shown = appState.activeTab) == tab; }, 10, 30);
    return true;
}

// A quiet program with an empty project and nothing over the window, and a hand on its window.
bool StartForOutsideHand(ProgramDriver& program, OutsideHand& hand)
{
    if (!zktest::StartQuietProgram(program)) return false;
    if (!program.OnProgram([] {
            NewProject();
            launcherVisible = false;
            appState.activeTab = SideTab_Events;
        }))
        return false;
    return hand.Attach(program) && program.Frames(3);
}

TEST(OutsideMoveWindow, ClicksLandWhereAimedAfterTheWindowIsMovedOrSizedFromOutside)
{
    if (!zktest::DisplayAvailable()) GTEST_SKIP() << "no display";
    OutsideHand hand;
    ASSERT_TRUE(hand.Ok()) << hand.Error();
    ProgramDriver program;
    ASSERT_TRUE(StartForOutsideHand(program, hand));
    int x0 = 0, y0 = 0, w0 = 0, h0 = 0;
    hand.Geometry(x0, y0, w0, h0);

    // Each change as one outside request, in the order a kiosk's start script gives them (to the
    // corner, then the whole screen), then as other scripts do; two tabs clicked after each.
    const struct {
        const char* what;
        int x, y, w, h;
    } cases[] = {
        {"moved to the top-left corner", 0, 0, w0, h0},
        {"sized to the whole screen in the corner", 0, 0, hand.ScreenWidth(), hand.ScreenHeight()},
        {"moved by 320,180 and sized back", 320, 180, w0, h0},
        {"moved and sized down", 200, 150, 1000, 600},
        {"sized to 1920x1080 where it stands", 200, 150, 1920, 1080},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        hand.MoveResize(c.x, c.y, c.w, c.h);
        ASSERT_TRUE(SettleAfterOutsideChange(program, c.w, c.h));
        for (const int tab : {SideTab_Library, SideTab_Mixer}) {
            int32_t shown = -1;
            ASSERT_TRUE(ClickSideTabFromOutside(program, hand, tab, shown)) << "tab " << tab << " not on screen";
            EXPECT_EQ(shown, tab) << "a click aimed at side tab " << tab;
        }
    }
    ASSERT_TRUE(program.OnProgram([] { NewProject(); }));
    EXPECT_EQ(program.Quit(), 0);
}

TEST(OutsideMoveWindow, SeededWalkOfOutsideMovesSizesAndClicks)
{
    if (!zktest::DisplayAvailable()) GTEST_SKIP() << "no display";
    OutsideHand hand;
    ASSERT_TRUE(hand.Ok()) << hand.Error();
    ProgramDriver program;
    ASSERT_TRUE(StartForOutsideHand(program, hand));
    const unsigned seed = 8402;
    std::mt19937 rng(seed);
    auto pick = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };
    const int sw = hand.ScreenWidth(), sh = hand.ScreenHeight();
    int x = 0, y = 0, w = 0, h = 0;
    hand.Geometry(x, y, w, h);
    const int tabs[] = {SideTab_Events, SideTab_Library, SideTab_Mixer, SideTab_Export, SideTab_Settings, SideTab_Project};
    const int steps = zktest::WalkSteps(24);
    int clicks = 0;
    for (int step = 0; step < steps; step++) {
        SCOPED_TRACE("seed " + std::to_string(seed) + ", step " + std::to_string(step));
        switch (step == 0 ? -1 : pick(0, 3)) {
        case -1:  // a kiosk's start: the window to the corner, over the whole screen
            x = y = 0;
            w = sw;
            h = sh;
            break;
        case 3:  // back to the corner, as scripts often put it
            x = y = 0;
            break;
        case 0:  // a move, now and then partly off the screen
            x = pick(-200, sw - 400);
            y = pick(-40, sh - 300);
            break;
        case 1:  // a new size (never below the window's smallest)
            w = pick(960, sw);
            h = pick(540, sh);
            break;
        default:  // both at once
            x = pick(0, sw / 3);
            y = pick(0, sh / 3);
            w = pick(960, sw);
            h = pick(540, sh);
            break;
        }
        hand.MoveResize(x, y, w, h);
        ASSERT_TRUE(SettleAfterOutsideChange(program, w, h));
        int32_t current = SideTab_Events;
        ASSERT_TRUE(program.OnProgram([&] { current = appState.activeTab; }));
        int tab = tabs[pick(0, 5)];
        if (tab == current) tab = tab == SideTab_Library ? SideTab_Mixer : SideTab_Library;
        int32_t shown = -1;
        if (!ClickSideTabFromOutside(program, hand, tab, shown)) continue;  // off the screen: no click
        clicks++;
        EXPECT_EQ(shown, tab) << "window at " << x << "," << y << " size " << w << "x" << h;
    }
    EXPECT_GT(clicks, 0);
    ASSERT_TRUE(program.OnProgram([] { NewProject(); }));
    EXPECT_EQ(program.Quit(), 0);
}

TEST(OutsideMoveWindow, AFileDroppedAfterAnOutsideMoveLandsWhereThePointerLetGo)
{
    if (!zktest::DisplayAvailable()) GTEST_SKIP() << "no display";
    OutsideHand hand;
    ASSERT_TRUE(hand.Ok()) << hand.Error();
    ProgramDriver program;
    ASSERT_TRUE(StartForOutsideHand(program, hand));
    const std::string file = (zktest::MakeScratchDir("outside-drop") / "notes.txt").string();
    std::ofstream(file) << "not a sound";
    int x0 = 0, y0 = 0, w0 = 0, h0 = 0;
    hand.Geometry(x0, y0, w0, h0);
    const struct {
        int x, y;
        float dropX, dropY;  // GUI units
    } cases[] = {{0, 0, 400, 300}, {300, 200, 250, 120}, {0, 0, 600, 400}};
    for (const auto& c : cases) {
        SCOPED_TRACE("window at " + std::to_string(c.x) + "," + std::to_string(c.y));
        hand.MoveResize(c.x, c.y, w0, h0);
        ASSERT_TRUE(SettleAfterOutsideChange(program, w0, h0));
        // Right after the move, as a file manager's drag lets go over the window.
        ASSERT_TRUE(program.DropFiles({file}, c.dropX, c.dropY));
        float px = 0, py = 0;
        ASSERT_TRUE(program.OnProgram([&] {
            px = appState.dropState.dropPointX;
            py = appState.dropState.dropPointY;
        }));
        EXPECT_NEAR(px, c.dropX, 1.0f);
        EXPECT_NEAR(py, c.dropY, 1.0f);
    }
    ASSERT_TRUE(program.OnProgram([] { NewProject(); }));
    EXPECT_EQ(program.Quit(), 0);
}

}  // namespace
