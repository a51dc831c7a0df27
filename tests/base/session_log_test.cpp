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

// A log line formats as printf does, except that what %s and %c bring in stays on the line.
TEST(SessionLog, LogLinesFormatAsPrintfAndKeepOutsideTextOnTheLine)
{
    testing::internal::CaptureStdout();
    LogLine("[Export] %d files, %u left, %ld, %lld, %zu, %5.2f s, %-4d|, %04x, %e, %g, %%, %p\n", -3, 7u, -9L, 1LL << 40,
            size_t(12), 3.14159, 8, 255, 1.5e-7, 0.25, static_cast<void*>(nullptr));
    LogLine("[Library] skipped %s: %s\n", "odd\nname.wav", "not audio");
    LogLine("[AAF] %.*s|%8s|%-6s|%.3s|%c|%c\n", 4, "abcdefgh", "r", "l", "x\ny", 'k', '\n');
    LogLine("[Video] %*d|%-*d|%s\n", 5, 42, 4, 7, static_cast<const char*>(nullptr));
    const std::string out = testing::internal::GetCapturedStdout();
    char expected[512];
    std::snprintf(expected, sizeof expected, "[Export] %d files, %u left, %ld, %lld, %zu, %5.2f s, %-4d|, %04x, %e, %g, %%, %p\n",
                  -3, 7u, -9L, 1LL << 40, size_t(12), 3.14159, 8, 255, 1.5e-7, 0.25, static_cast<void*>(nullptr));
    EXPECT_EQ(out, std::string(expected) + "[Library] skipped odd\\nname.wav: not audio\n" +
                       "[AAF] abcd|       r|l     |x\\ny|k|\\n\n" + "[Video]    42|7   |(null)\n");
}
