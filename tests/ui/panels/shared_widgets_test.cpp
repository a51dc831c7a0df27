// Text fitting, the completion of the keyword box and the timecode filters.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "support/imgui_harness.h"
#include "ui/panels/shared_widgets.h"

namespace {

// The measuring happens inside a frame, where a current font exists. Limits are derived from
// measured widths and not written as pixel numbers, so the checks do not depend on the font.
TEST(FitTextToWidth, CutsBytewiseOnCharacterBoundariesAndAppendsDots)
{
    zktest::ImGuiHarness h;
    h.Frame([&] {
        const float dots = MeasureTextWidth("...");
        const std::string text = "footsteps on gravel";
        const float full = MeasureTextWidth(text);
        EXPECT_EQ(FitTextToWidth("", 0), "");
        EXPECT_EQ(FitTextToWidth(text, full), text);  // exact fit
        // Even when the dots themselves do not fit, they are returned whole, so the result can be
        // wider than the limit.
        EXPECT_EQ(FitTextToWidth(text, dots - 1), "...");
        // One pixel too narrow for the full text, which forces a cut; what remains must be a true
        // prefix followed by the dots.
        const std::string cut = FitTextToWidth(text, full - 1);
        ASSERT_GT(cut.size(), 3u);
        EXPECT_EQ(cut.substr(cut.size() - 3), "...");
        EXPECT_LE(MeasureTextWidth(cut), full - 1);
        EXPECT_EQ(text.compare(0, cut.size() - 3, cut, 0, cut.size() - 3), 0);
        // The longest prefix: one byte more would not fit.
        EXPECT_GT(MeasureTextWidth(text.substr(0, cut.size() - 2)) + dots, full - 1);

        // Multi-byte text never ends in half a character.
        const std::string umlauts = "\xC3\xA4\xC3\xB6\xC3\xBC\xC3\xA4\xC3\xB6\xC3\xBC\xE2\x80\x94\xE2\x80\x94";
        // Tries each width in steps of one pixel, from where only the dots fit up to just below
        // the full text, so cuts fall at many places among the two- and three-byte characters.
        for (float w = dots; w < MeasureTextWidth(umlauts); w += 1.0f) {
            const std::string r = FitTextToWidth(umlauts, w);
            const std::string head = r.substr(0, r.size() - 3);
            EXPECT_EQ(umlauts.compare(0, head.size(), head), 0);
            // The first byte cut off must start a character. UTF-8 continuation bytes have the
            // form 10xxxxxx, so a masked value of 0x80 would mean a character was split.
            if (head.size() < umlauts.size())
                EXPECT_NE(static_cast<unsigned char>(umlauts[head.size()]) & 0xC0, 0x80) << w;
        }
    });
}

// One run of the replacement: the text and cursor before, the chosen word, the buffer size and the
// outcome. Cursors are byte offsets, and bufSize includes the terminating zero.
struct CompletionCase {
    const char* text;
    int cursor;
    const char* pending;
    int bufSize;
    const char* expected;
    int expectedCursor;
};

class Completion : public ::testing::TestWithParam<CompletionCase> {};

// Calls the callback directly with hand-filled data, as ImGui would on an edit. Whether or not the
// word fits, the pending word is used up and the highlight cleared, so it is not inserted again on
// the next call.
TEST_P(Completion, ReplacesTheWordUnderTheCursor)
{
    const CompletionCase& c = GetParam();
    char buf[64] = {};
    std::strcpy(buf, c.text);
    KeywordCompletionState state;
    state.pending = c.pending;
    state.highlighted = 2;
    ImGuiInputTextCallbackData data;
    data.EventFlag = ImGuiInputTextFlags_CallbackAlways;
    data.UserData = &state;
    data.Buf = buf;
    // May be smaller than the real 64-byte array, so a case can have a full buffer without risking
    // an overrun.
    data.BufSize = c.bufSize;
    data.BufTextLen = int(std::strlen(buf));
    data.CursorPos = data.SelectionStart = data.SelectionEnd = c.cursor;
    EXPECT_EQ(SearchWordReplaceCallback(&data), 0);
    EXPECT_STREQ(buf, c.expected);
    EXPECT_EQ(data.BufTextLen, int(std::strlen(c.expected)));
    EXPECT_EQ(data.CursorPos, c.expectedCursor);
    // Holds the cursor as it was on entry, before the replacement moved it.
    EXPECT_EQ(state.cursor, c.cursor);
    EXPECT_TRUE(state.pending.empty());
    EXPECT_EQ(state.highlighted, -1);
}

// A word ends at a space or a plus sign, and the part after the cursor is replaced too: in
// "wind+rain" with the cursor at 2, all of "wind" becomes "windy ". In "rain wi car" the space
// already there is reused, so the cursor stops at 9 without a second space.
INSTANTIATE_TEST_SUITE_P(
    Cases, Completion,
    ::testing::Values(CompletionCase{"+fo", 3, "footsteps", 64, "+footsteps ", 11},
                      CompletionCase{"wind+rain", 2, "windy", 64, "windy +rain", 6},
                      CompletionCase{"", 0, "door", 64, "door ", 5},
                      CompletionCase{"rain wi car", 7, "wind", 64, "rain wind car", 9},
                      // Too long for the buffer: the typed text stays as it was.
                      CompletionCase{"+fo", 3, "footsteps", 8, "+fo", 3}));

// Without a pending word the text must stay untouched. BufDirty staying false tells ImGui that
// there is nothing to take over from the buffer.
TEST(Completion, NothingPendingOnlyCopiesTheCursor)
{
    char buf[16] = "abc";
    KeywordCompletionState state;
    ImGuiInputTextCallbackData data;
    data.UserData = &state;
    data.Buf = buf;
    data.BufSize = 16;
    data.BufTextLen = 3;
    data.CursorPos = 2;
    SearchWordReplaceCallback(&data);
    EXPECT_STREQ(buf, "abc");
    EXPECT_EQ(state.cursor, 2);
    EXPECT_FALSE(data.BufDirty);
}

// A return of 0 keeps the typed character. The two filters differ only at the full stop, which the
// transport accepts and the field does not. 0x131 is there because its low byte is 0x31, the digit
// 1: a filter that narrowed the character to a byte would let it in.
TEST(TimecodeFilters, AcceptDigitsAndSeparatorsOnly)
{
    struct Case {
        ImWchar c;
        bool field, transport;
    };
    const Case cases[] = {{'0', true, true}, {'9', true, true}, {':', true, true}, {';', true, true},
                          {'.', false, true}, {'a', false, false}, {' ', false, false}, {'/', false, false},
                          {0x0660, false, false}, {0x131, false, false}};
    for (const Case& c : cases) {
        ImGuiInputTextCallbackData data;
        data.EventFlag = ImGuiInputTextFlags_CallbackCharFilter;
        data.EventChar = c.c;
        EXPECT_EQ(TimecodeCharFilter(&data) == 0, c.field) << int(c.c);
        EXPECT_EQ(TimecodeInputCallback(&data) == 0, c.transport) << int(c.c);
    }
}

// The request flag is passed in through UserData. The first call selects all 11 characters and
// clears the flag, so the selection is not forced again on later calls.
TEST(TimecodeFilters, SelectAllRequestSelectsOnceAndClearsTheFlag)
{
    char buf[32] = "01:00:10:00";
    bool request = true;
    ImGuiInputTextCallbackData data;
    data.EventFlag = ImGuiInputTextFlags_CallbackAlways;
    data.UserData = &request;
    data.Buf = buf;
    data.BufTextLen = 11;
    data.CursorPos = data.SelectionStart = data.SelectionEnd = 4;
    TimecodeInputCallback(&data);
    EXPECT_EQ(data.SelectionStart, 0);
    EXPECT_EQ(data.SelectionEnd, 11);
    EXPECT_EQ(data.CursorPos, 11);
    EXPECT_FALSE(request);
    // Collapses the selection again; with the flag now false, the other callback must leave both
    // it and the text alone.
    data.CursorPos = data.SelectionStart = data.SelectionEnd = 4;
    ClearAndSelectAllCallback(&data);
    EXPECT_EQ(data.SelectionStart, 4);
    EXPECT_STREQ(buf, "01:00:10:00");
}

}  // namespace
