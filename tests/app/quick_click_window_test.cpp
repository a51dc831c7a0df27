// A quick click in the real program: a press and its release that reach the window within one
// frame (a tap, or a click during a slow frame) still click.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include <SDL.h>

#include "base/paths.h"
#include "model/app_state.h"
#include "platform/main_window.h"
#include "platform/sdl_window.h"
#include "support/gl_capture.h"
#include "support/program_driver.h"
#include "support/test_env.h"

namespace {

namespace fs = std::filesystem;

// The button's press and release (or a whole double click) queued together, in window pixels.
void QueueClick(float x, float y, int presses)
{
    const int px = int(x * uiScale + 0.5f), py = int(y * uiScale + 0.5f);
    for (int c = 1; c <= presses; c++)
        for (const bool down : {true, false}) {
            SDL_Event e{};
            e.type = down ? SDL_MOUSEBUTTONDOWN : SDL_MOUSEBUTTONUP;
            e.button.windowID = SDL_GetWindowID(mainWindow);
            e.button.button = SDL_BUTTON_LEFT;
            e.button.state = down ? SDL_PRESSED : SDL_RELEASED;
            e.button.clicks = uint8_t(c);
            e.button.x = px;
            e.button.y = py;
            SDL_PushEvent(&e);
        }
}

bool SideTabCentre(zktest::ProgramDriver& program, const std::string& name, ImVec2& centre)
{
    for (int attempt = 0; attempt < 60; attempt++) {
        for (const zktest::DrawnItem& item : program.Items()) {
            const std::string visible = item.label.substr(0, item.label.find("##"));
            if (item.label.find("##sidetab") != std::string::npos && visible.size() >= name.size() &&
                visible.compare(visible.size() - name.size(), name.size(), name) == 0) {
                centre = item.rect.GetCenter();
                return true;
            }
        }
        if (!program.Frames(1)) return false;
    }
    return false;
}

}  // namespace

TEST(QuickClickWindow, APressAndReleaseInOneFrameStillClick)
{
    if (!zktest::DisplayAvailable()) GTEST_SKIP() << "no display";
    fs::create_directories(AppDataFolder());
    std::ofstream(fs::path(AppDataFolder()) / "com.zelkora.prefs") << "updateCheckEnabled=0\nshowLauncherOnStartup=0\n";

    zktest::ProgramDriver program;
    ASSERT_TRUE(program.Start());
    struct Case {
        const char* tab;
        int32_t shown;
        int presses;
    } cases[] = {{"Mixer", SideTab_Mixer, 1},
                 {"Library", SideTab_Library, 1},
                 // Two clicks in one frame are two clicks: the second closes the tab the first showed.
                 {"Export", SideTab_Events, 2}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.tab);
        ImVec2 centre;
        ASSERT_TRUE(SideTabCentre(program, c.tab, centre));
        ASSERT_TRUE(program.MoveMouse(centre.x, centre.y));
        ASSERT_TRUE(program.Frames(20));  // the strip widens under the pointer
        ASSERT_TRUE(SideTabCentre(program, c.tab, centre));
        ASSERT_TRUE(program.MoveMouse(centre.x, centre.y));
        ASSERT_TRUE(program.Frames(2));
        ASSERT_TRUE(program.OnProgram([&] { QueueClick(centre.x, centre.y, c.presses); }));
        int32_t tab = -1;
        ASSERT_TRUE(program.WaitUntil([&] { return (tab = appState.activeTab) == c.shown; }, 10, 30))
            << "the tab shown is " << tab;
    }
    EXPECT_EQ(program.Quit(), 0);
}
