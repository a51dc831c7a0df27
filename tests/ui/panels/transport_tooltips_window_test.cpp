// The transport's glyph buttons in the real program: the pointer resting on each names what it
// does and its key.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>

#include "base/paths.h"
#include "support/gl_capture.h"
#include "support/program_driver.h"
#include "support/test_env.h"

namespace {

namespace fs = std::filesystem;

// The glyph reader takes a narrow gap for no space ("Play(Space)"): compare without them.
std::string NoSpaces(std::string text)
{
    text.erase(std::remove(text.begin(), text.end(), ' '), text.end());
    return text;
}

TEST(TransportTooltipsWindow, EachGlyphButtonSaysWhatItDoes)
{
    if (!zktest::DisplayAvailable()) GTEST_SKIP() << "no display";
    fs::create_directories(AppDataFolder());
    std::ofstream(fs::path(AppDataFolder()) / "com.zelkora.prefs") << "updateCheckEnabled=0\nshowLauncherOnStartup=0\n";

    zktest::ProgramDriver program;
    ASSERT_TRUE(program.Start());
    const std::pair<const char*, const char*> buttons[] = {
        {"##play", "Play (Space)"}, {"##stop", "Stop"}, {"##fback", "Back one frame (,)"}, {"##ffwd", "Forward one frame (.)"}};
    for (const auto& [id, tip] : buttons) {
        SCOPED_TRACE(id);
        zktest::DrawnItem item;
        ASSERT_TRUE(program.WaitForItem(id, item));
        ASSERT_TRUE(program.MoveMouse(item.rect.GetCenter().x, item.rect.GetCenter().y));
        ASSERT_TRUE(program.Frames(4));
        bool shown = false;
        for (const zktest::DrawnText& run : program.DrawnTexts()) shown = shown || NoSpaces(run.text) == NoSpaces(tip);
        EXPECT_TRUE(shown) << tip;
    }
    EXPECT_EQ(program.Quit(), 0);
}

}  // namespace
