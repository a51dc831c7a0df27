// The material search in the real program, driven with the window's own mouse and keys: the
// face opened by a click takes typing at once, the first Escape closes the open completions and
// keeps the face, the next one leaves it for the event list.
#include <gtest/gtest.h>

#include <SDL.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

#include "base/paths.h"
#include "library/library_manager.h"
#include "library/material_search.h"
#include "model/app_state.h"
#include "session/project_commands.h"
#include "support/gl_capture.h"
#include "support/program_driver.h"
#include "support/test_env.h"

namespace {

namespace fs = std::filesystem;

// Goes through one session in the running program: settle the library, open the material face,
// type, then press Escape twice. Input goes through the driver as mouse and key events, and
// program state is read only inside OnProgram or WaitUntil, while ClickText and Shows look at the
// text drawn on screen. Frames pass between an input and the look at its result, because the
// program has to handle the one and draw the other first.
constexpr double kWait = 30;

// Clicks the middle of the first run whose whole text matches. It looks up to 60 times with a
// frame between, so text that is not drawn yet has time to appear; false means it never did, or
// the driver failed.
bool ClickText(zktest::ProgramDriver& program, const std::string& text)
{
    for (int attempt = 0; attempt < 60; attempt++) {
        for (const zktest::DrawnText& run : program.DrawnTexts())
            if (run.text == text) return program.ClickAt(run.rect.GetCenter().x, run.rect.GetCenter().y);
        if (!program.Frames(1)) return false;
    }
    return false;
}

// Looks once without waiting, so it can also show that a text is gone; the caller lets the frames
// pass first.
bool Shows(zktest::ProgramDriver& program, const std::string& text)
{
    for (const zktest::DrawnText& run : program.DrawnTexts())
        if (run.text == text) return true;
    return false;
}

TEST(MaterialSearchWindow, EscapeClosesTheCompletionsFirstThenTheFace)
{
    if (!zktest::DisplayAvailable()) GTEST_SKIP() << "no display";
    fs::create_directories(AppDataFolder());
    // The stream is a temporary and closes at the end of this statement, so the settings are on
    // disk before the program starts.
    std::ofstream(fs::path(AppDataFolder()) / "com.zelkora.prefs") << "updateCheckEnabled=0\nshowLauncherOnStartup=0\n";

    zktest::ProgramDriver program;
    ASSERT_TRUE(program.Start());
    // The test puts in its own keyword index below, so no scan may be running or queued by then.
    ASSERT_TRUE(program.WaitUntil([] { return !libraryManager.scanning.load() && libraryManager.queuedFolders.empty(); },
                                  100000, kWait));
    ASSERT_TRUE(program.OnProgram([] {
        NewProject();
        appState.activeTab = SideTab_Events;
        // Two of the words begin with the typed "wh" and one does not.
        libraryManager.keywordIndex = {{"whoosh", "Whoosh", 9}, {"whistle", "Whistle", 4}, {"wind", "Wind", 3}};
    }));

    ASSERT_TRUE(ClickText(program, "MATERIAL"));
    ASSERT_TRUE(program.WaitUntil([] { return appState.materialFace; }, 30, kWait));
    ASSERT_TRUE(program.Frames(2));
    // Nothing clicks the query field first, so the letters arrive only if opening the face gave it
    // the keyboard.
    ASSERT_TRUE(program.TypeText("wh"));
    ASSERT_TRUE(program.Frames(4));
    std::string query;
    ASSERT_TRUE(program.OnProgram([&] { query = materialSearch.query; }));
    EXPECT_EQ(query, "wh") << "typing right after the face opened";
    EXPECT_TRUE(Shows(program, "Whoosh")) << "the completions of the word";

    ASSERT_TRUE(program.PressKey(SDLK_ESCAPE));
    ASSERT_TRUE(program.Frames(3));
    bool face = false;
    ASSERT_TRUE(program.OnProgram([&] { face = appState.materialFace; }));
    EXPECT_TRUE(face) << "the Escape meant for the completions left the material face";
    EXPECT_FALSE(Shows(program, "Whoosh")) << "the completions close";

    ASSERT_TRUE(program.PressKey(SDLK_ESCAPE));
    EXPECT_TRUE(program.WaitUntil([] { return !appState.materialFace; }, 10, kWait)) << "the next Escape leaves";

    ASSERT_TRUE(program.OnProgram([] { NewProject(); }));
    EXPECT_EQ(program.Quit(), 0);
}

}  // namespace
