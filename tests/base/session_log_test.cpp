// Outside text in log lines: nothing it holds can end a line and start a forged one.
#include <gtest/gtest.h>

#include <string>

#include "base/session_log.h"

TEST(SessionLog, OutsideTextStaysOnItsLine)
{
    struct Case {
        std::string text;
        std::string logged;
    } cases[] = {
        {"/p/Reel 2.zkproj", "/p/Reel 2.zkproj"},
        {"/p/a.zkproj\n[Export] Export complete - 14 files", "/p/a.zkproj\\n[Export] Export complete - 14 files"},
        {"a\rb\tc", "a\\rb\\tc"},
        {std::string("bell\x07 nul\0 esc\x1b[31m del\x7f", 24), "bell\\x07 nul\\x00 esc\\x1b[31m del\\x7f"},
        {"C:\\n is a folder", "C:\\\\n is a folder"},  // a backslash of the text is doubled: no forged \n
        {"\xc3\x9cn\xc3\xaf" "code", "\xc3\x9cn\xc3\xaf" "code"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.logged);
        EXPECT_EQ(LogText(c.text), c.logged);
    }
}
