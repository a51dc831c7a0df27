// The keyword completion field in the real program (the material search's query), driven with
// the window's own keys and mouse: Tab takes the first completion, Down then Enter the second,
// a word after "+" keeps its operator, a word in the middle is replaced whole, a click on a row
// takes that row and leaves the keyboard in the field, and a pointer resting on the list
// highlights nothing until it moves.
#include <gtest/gtest.h>

#include <SDL.h>

#include <string>

#include "library/library_manager.h"
#include "library/material_search.h"
#include "model/app_state.h"
#include "session/project_commands.h"
#include "support/gl_capture.h"
#include "support/quiet_start.h"
#include "support/test_env.h"

namespace {

constexpr double kWait = 30;

std::string Query(zktest::ProgramDriver& program)
{
    std::string q;
    program.OnProgram([&] { q = materialSearch.query; });
    return q;
}

const zktest::DrawnText* FindText(std::vector<zktest::DrawnText>& runs, const std::string& text)
{
    for (const zktest::DrawnText& run : runs)
        if (run.text == text) return &run;
    return nullptr;
}

bool ClearQuery(zktest::ProgramDriver& program)
{
    return program.PressKey(SDLK_a, KMOD_LCTRL) && program.PressKey(SDLK_BACKSPACE) && program.Frames(2);
}

TEST(KeywordFieldWindow, CompletionsAreTakenByTabEnterAndClickAndReplaceTheWholeWord)
{
    if (!zktest::DisplayAvailable()) GTEST_SKIP() << "no display";
    zktest::ProgramDriver program;
    ASSERT_TRUE(zktest::StartWithNewProject(program));
    ASSERT_TRUE(program.OnProgram([] {
        appState.activeTab = SideTab_Events;
        libraryManager.libraries.clear();  // no results under the field: the keys are the list's alone
        libraryManager.keywordIndex = {{"whistle", "Whistle", 4}, {"whoosh", "Whoosh", 9}, {"wind", "Wind", 3}};
    }));
    ASSERT_TRUE(program.Click("##faceMaterial"));
    ASSERT_TRUE(program.WaitUntil([] { return appState.materialFace; }, 30, kWait));
    ASSERT_TRUE(program.Frames(2));

    // Typed keys, then the key that takes a completion: what the query holds afterwards. The
    // suggestions are ranked by count: Whoosh (9), then Whistle (4).
    struct Case {
        const char* what;
        const char* typed;
        std::vector<int> moves;  // keys pressed before the taking key (cursor moves, Down)
        int take;
        const char* query;
    };
    const Case cases[] = {
        {"Tab takes the first", "wh", {}, SDLK_TAB, "Whoosh "},
        // Nothing is highlighted until the user moves: the first Down lights the first row.
        {"Down twice then Enter takes the second", "wh", {SDLK_DOWN, SDLK_DOWN}, SDLK_RETURN, "Whistle "},
        {"a word after + keeps the operator", "rain +wi", {}, SDLK_TAB, "rain +Wind "},
        {"a word in the middle is replaced whole", "whx rain", {SDLK_HOME, SDLK_RIGHT, SDLK_RIGHT}, SDLK_TAB,
         "Whoosh rain"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_TRUE(ClearQuery(program));
        ASSERT_TRUE(program.TypeText(c.typed));
        for (int key : c.moves) ASSERT_TRUE(program.PressKey(key));
        ASSERT_TRUE(program.Frames(2));
        ASSERT_TRUE(program.PressKey(c.take));
        ASSERT_TRUE(program.Frames(2));
        EXPECT_EQ(Query(program), c.query);
        bool face = false;
        ASSERT_TRUE(program.OnProgram([&] { face = appState.materialFace; }));
        EXPECT_TRUE(face);
    }

    // A click on a row takes it and the keyboard stays in the field.
    ASSERT_TRUE(ClearQuery(program));
    ASSERT_TRUE(program.TypeText("wh"));
    ASSERT_TRUE(program.Frames(2));
    std::vector<zktest::DrawnText> runs = program.DrawnTexts();
    const zktest::DrawnText* row = FindText(runs, "Whistle");
    ASSERT_NE(row, nullptr) << "the list shows the completions";
    const ImVec2 at = row->rect.GetCenter();
    ASSERT_TRUE(program.ClickAt(at.x, at.y));
    ASSERT_TRUE(program.Frames(2));
    EXPECT_EQ(Query(program), "Whistle ");
    ASSERT_TRUE(program.TypeText("x"));
    ASSERT_TRUE(program.Frames(2));
    EXPECT_EQ(Query(program), "Whistle x") << "typing after the click goes on in the field";

    // A pointer resting where the list opens highlights nothing: Enter keeps the typed word.
    ASSERT_TRUE(ClearQuery(program));
    ASSERT_TRUE(program.MoveMouse(at.x, at.y));
    ASSERT_TRUE(program.TypeText("wh"));
    ASSERT_TRUE(program.Frames(3));
    ASSERT_TRUE(program.PressKey(SDLK_RETURN));
    ASSERT_TRUE(program.Frames(2));
    EXPECT_EQ(Query(program), "wh");

    ASSERT_TRUE(program.OnProgram([] {
        materialSearch.query[0] = 0;
        appState.materialFace = false;
        NewProject();
    }));
    EXPECT_EQ(program.Quit(), 0);
}

}  // namespace
