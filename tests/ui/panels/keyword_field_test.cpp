// The keyword field with completion, driven through a headless GUI: when the list shows, what
// the keys and a click insert, that Enter keeps the typed words unless the user picked a
// completion, and that Escape closes the list.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "support/imgui_harness.h"
#include "ui/panels/keyword_field.h"

namespace {

// Types into a keyword field in a headless GUI and compares the text buffer, the commit result and
// the autocomplete state after each step. Field owns the vocabulary and the buffer, and its Body
// draws the field once a frame and stores what came back; a test calls Focus first, then Type and
// Press. Suggestions come out by count and not in the vocabulary's order: "fo" gives footstep
// (10), forest (7), foley (5).
std::vector<KeywordIndexEntry> Vocabulary()
{
    // Sorted by key, as the library manager keeps it.
    return {{"fo", "fo", 3}, {"foley", "foley", 5}, {"footstep", "footstep", 10}, {"forest", "forest", 7},
            {"wind", "wind", 2}};
}

// Body captures this, so a Field has to stay where it is while its frames are drawn.
struct Field {
    zktest::ImGuiHarness h;
    std::vector<KeywordIndexEntry> vocabulary = Vocabulary();
    // Holds 63 bytes and the terminator; the test of a completion that does not fit depends on
    // this size.
    char buffer[64] = {};
    ImGuiInputTextFlags flags = ImGuiInputTextFlags_EnterReturnsTrue;
    // Stays true once any frame reported a commit, so a test that needs a fresh answer starts a
    // new Field.
    bool committed = false;
    bool active = false;
    // Null until the first frame has run, and looked up again in each frame.
    AutocompleteState* state = nullptr;

    std::function<void()> Body()
    {
        return [this] {
            ImGui::SetNextWindowPos(ImVec2(0, 0));
            ImGui::SetNextWindowSize(ImVec2(400, 300));
            ImGui::Begin("panel");
            ImGui::SetCursorPos(ImVec2(20, 40));
            committed |= KeywordCompletionField("##kw", "keywords", buffer, sizeof buffer, vocabulary, 200, flags);
            active = ImGui::IsItemActive();
            state = FindAutocompleteState("##kw");
            ImGui::End();
        };
    }
    void Focus()
    {
        h.Frame(Body());
        ASSERT_TRUE(h.ClickItem("##kw", Body()));
        ASSERT_TRUE(active);
    }
    void Type(const char* text)
    {
        h.Chars(text);
        h.Frame(Body());
    }
    void Press(ImGuiKey key) { h.PressKey(key, Body()); }
    AutocompleteState* State() { return state; }
};

TEST(KeywordCompletionField, ListNeedsTwoBytesAndLeavesTheExactKeyOut)
{
    Field f;
    f.Focus();
    f.Type("f");
    ASSERT_NE(f.State(), nullptr);
    EXPECT_EQ(f.State()->suggestionCount, 0);
    f.Type("o");
    const AutocompleteState* s = f.State();
    // The vocabulary has four keys that begin with "fo", but "fo" itself is already typed in full
    // and is left out.
    ASSERT_EQ(s->suggestionCount, 3);
    EXPECT_EQ(s->suggestions, (std::vector<std::string>{"footstep", "forest", "foley"}));
    EXPECT_TRUE(s->listOpen);
}

TEST(KeywordCompletionField, EnterCommitsTheTypedWordsUntilTheUserPicksACompletion)
{
    Field f;
    f.Focus();
    f.Type("rain fo");
    ASSERT_EQ(f.State()->suggestionCount, 3);
    EXPECT_EQ(f.State()->completion.highlighted, -1);
    f.Press(ImGuiKey_Enter);
    EXPECT_STREQ(f.buffer, "rain fo");
    EXPECT_TRUE(f.committed);

    // A second Field is needed because committed is already true in the first.
    Field g;
    g.Focus();
    g.Type("rain fo");
    g.Press(ImGuiKey_DownArrow);  // picks the first
    g.Press(ImGuiKey_Enter);
    EXPECT_STREQ(g.buffer, "rain footstep ");
    // The Enter that inserts a completion is not passed on as a commit; the next one, with nothing
    // highlighted, is.
    EXPECT_FALSE(g.committed);
    EXPECT_TRUE(g.active);
    g.Press(ImGuiKey_Enter);
    EXPECT_TRUE(g.committed);
}

TEST(KeywordCompletionField, ArrowsMoveTheHighlightAndEscapeClosesTheListUntilTheWordChanges)
{
    Field f;
    f.Focus();
    f.Type("fo");
    // The highlight goes from none to rows 0, 1, 2 and stays at 2, and Up brings it to 1, forest.
    // If the list wrapped round, the fourth Down would land on row 0 and Tab would insert another
    // word.
    f.Press(ImGuiKey_DownArrow);
    f.Press(ImGuiKey_DownArrow);
    f.Press(ImGuiKey_DownArrow);
    f.Press(ImGuiKey_DownArrow);  // stops at the last row
    f.Press(ImGuiKey_UpArrow);
    f.Press(ImGuiKey_Tab);
    EXPECT_STREQ(f.buffer, "forest ");
    EXPECT_TRUE(f.active);

    f.Type("fo");
    ASSERT_TRUE(f.State()->listOpen);
    f.Press(ImGuiKey_Escape);
    // The unchanged word still matches, so the list would come back in the next frame if the
    // Escape were not remembered.
    for (int i = 0; i < 3; i++) f.h.Frame(f.Body());
    EXPECT_EQ(f.State()->suggestionCount, 0);
    EXPECT_STREQ(f.buffer, "forest fo");
    EXPECT_TRUE(f.active);  // the Escape closed the list, not the field
    f.Press(ImGuiKey_Enter);
    EXPECT_STREQ(f.buffer, "forest fo");
    f.Focus();
    // The word becomes "for": the change reopens the list, and foley no longer matches.
    f.Type("r");
    EXPECT_EQ(f.State()->suggestions, (std::vector<std::string>{"forest"}));
}

TEST(KeywordCompletionField, OperatorStaysAndMidWordCompletionReplacesTheWholeWord)
{
    struct Case {
        const char* typed;
        // For "rain fost wind", 7 of 14 characters to the left puts the cursor after "rain fo".
        // The part before the cursor picks the completion and the whole of "fost" is replaced.
        int left;  // cursor moves to the left before completing
        const char* expected;
    } cases[] = {
        {"+fo", 0, "+footstep "},
        {"rain -fo", 0, "rain -footstep "},
        {"rain fost wind", 7, "rain footstep wind"},  // cursor after "fo", a blank already follows
        {"fox", 1, "footstep "},
    };
    for (const Case& c : cases) {
        Field f;
        f.Focus();
        f.Type(c.typed);
        for (int i = 0; i < c.left; i++) f.Press(ImGuiKey_LeftArrow);
        f.Press(ImGuiKey_Tab);
        EXPECT_STREQ(f.buffer, c.expected) << c.typed;
        EXPECT_FALSE(f.committed) << c.typed;
    }
}

TEST(KeywordCompletionField, ARowClickCompletesAndKeepsTheFieldActive)
{
    Field f;
    f.Focus();
    f.Type("fo");
    f.h.Frame(f.Body());  // the list fits its rows
    const AutocompleteState* s = f.State();
    ASSERT_EQ(s->suggestionCount, 3);
    const float rowHeight = (s->listRect[3] - s->listRect[1] - 8) / 3;
    // listRect holds left, top, right, bottom, with 4 of padding above and below the rows. One and
    // a half row heights below the padding is the middle of the second row.
    const ImVec2 second((s->listRect[0] + s->listRect[2]) / 2, s->listRect[1] + 4 + rowHeight * 1.5f);
    f.h.MoveMouse(second);
    f.h.Frame(f.Body());
    EXPECT_EQ(f.State()->completion.highlighted, 1);  // hovering highlights, the text stays
    EXPECT_STREQ(f.buffer, "fo");
    f.h.Click(second, f.Body());
    EXPECT_STREQ(f.buffer, "forest ");
    EXPECT_TRUE(f.active);
    EXPECT_FALSE(f.committed);
}

TEST(KeywordCompletionField, ACompletionThatDoesNotFitLeavesTheTextAlone)
{
    Field f;
    f.vocabulary = {{"foundationsoundscapes", "foundationsoundscapes", 4}};
    f.Focus();
    // This is 56 characters. Replacing "fo" by the 21-character keyword would need 75, more than
    // the 63 the buffer can hold, and the field must not insert a cut word.
    f.Type("abcdefghijklmnopqrstuvwxyz abcdefghijklmnopqrstuvwxyz fo");
    const std::string before = f.buffer;
    f.Press(ImGuiKey_Tab);
    EXPECT_EQ(std::string(f.buffer), before);
}

}  // namespace
