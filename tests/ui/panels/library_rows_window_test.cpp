// The library tab's rows in the real program, driven with the window's own mouse and keys:
// click, Shift, Super and Ctrl selection on the rows' background, the checkbox over a
// multi-selection, and the row menu's project toggle, rename (Enter and Escape) and two-step
// removal.
#include <gtest/gtest.h>

#include <SDL.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "base/paths.h"
#include "library/library_manager.h"
#include "model/app_state.h"
#include "session/project_commands.h"
#include "support/gl_capture.h"
#include "support/quiet_start.h"
#include "support/test_env.h"
#include "ui/panels/library_rows.h"

namespace {

constexpr double kWait = 30;

struct Rows {
    std::vector<std::string> names;  // by library index
    std::vector<bool> enabled;
    std::vector<int> selected;        // by name order: ambience, Birds, Wind -> their indices
    int renaming = -2;
};

Rows ReadRows(zktest::ProgramDriver& program)
{
    Rows r;
    program.OnProgram([&] {
        for (const SoundLibrary& l : libraryManager.libraries) {
            r.names.push_back(l.name);
            r.enabled.push_back(l.enabled);
        }
        for (int i : libraryRows.selectedLibraries) r.selected.push_back(i);
        r.renaming = libraryRows.renamingLibrary;
    });
    return r;
}

std::vector<std::string> SelectedNames(zktest::ProgramDriver& program)
{
    const Rows r = ReadRows(program);
    std::vector<std::string> names;
    for (int i : r.selected) names.push_back(r.names[size_t(i)]);
    std::sort(names.begin(), names.end());
    return names;
}

// The n-th item of the last frame whose label ends with id (the rows repeat their ids).
bool NthWithId(zktest::ProgramDriver& program, const std::string& id, int n, zktest::DrawnItem& out)
{
    for (int attempt = 0; attempt < 60; attempt++) {
        int seen = 0;
        for (const zktest::DrawnItem& item : program.Items())
            if (item.label.size() >= id.size() && item.label.compare(item.label.size() - id.size(), id.size(), id) == 0 &&
                seen++ == n) {
                out = item;
                return true;
            }
        if (!program.Frames(1)) return false;
    }
    return false;
}

// A click on the background of the row of display position n: right of its checkbox, left of
// its profile.
bool ClickRow(zktest::ProgramDriver& program, int n, int modifierKey = 0, int modifierMods = 0)
{
    zktest::DrawnItem box;
    if (!NthWithId(program, "##en", n, box)) return false;
    if (modifierKey && !program.HoldModifier(modifierKey, modifierMods, true)) return false;
    const bool ok = program.ClickAt(box.rect.Max.x + 3, box.rect.GetCenter().y);
    if (modifierKey && !program.HoldModifier(modifierKey, 0, false)) return false;
    return ok && program.Frames(2);
}

bool OpenMenu(zktest::ProgramDriver& program, int n)
{
    zktest::DrawnItem box, button;
    if (!NthWithId(program, "##en", n, box)) return false;
    // The menu button shows while the pointer is over the row.
    if (!program.MoveMouse(box.rect.Max.x + 3, box.rect.GetCenter().y) || !program.Frames(1)) return false;
    return NthWithId(program, "##ctx", 0, button) &&
           program.ClickAt(button.rect.GetCenter().x, button.rect.GetCenter().y) && program.Frames(1);
}

TEST(LibraryRowsWindow, SelectionCheckboxAndRowMenuDoWhatTheySay)
{
    if (!zktest::DisplayAvailable()) GTEST_SKIP() << "no display";
    namespace fs = std::filesystem;
    zktest::ProgramDriver program;
    ASSERT_TRUE(zktest::StartWithNewProject(program));
    const fs::path root = fs::path(AppDataFolder()) / "rows";
    ASSERT_TRUE(program.OnProgram([&] {
        libraryManager.libraries.clear();
        for (const char* name : {"Wind", "ambience", "Birds"}) {  // shown as ambience, Birds, Wind
            fs::create_directories(root / name);
            SoundLibrary l;
            l.name = name;
            l.folder = (root / name).string();
            l.enabled = true;
            libraryManager.libraries.push_back(l);
        }
        libraryRows = LibraryRowsState();
    }));
    ASSERT_TRUE(zktest::ClickSideTab(program, "Library"));
    zktest::DrawnItem item;
    ASSERT_TRUE(NthWithId(program, "##en", 2, item));

    // Selection by clicks on the rows' background.
    using Names = std::vector<std::string>;
    ASSERT_TRUE(ClickRow(program, 1));
    EXPECT_EQ(SelectedNames(program), (Names{"Birds"}));
    ASSERT_TRUE(ClickRow(program, 2, SDLK_LSHIFT, KMOD_LSHIFT));
    EXPECT_EQ(SelectedNames(program), (Names{"Birds", "Wind"})) << "Shift: the range from the anchor";
    ASSERT_TRUE(ClickRow(program, 0, SDLK_LGUI, KMOD_LGUI));
    EXPECT_EQ(SelectedNames(program), (Names{"Birds", "Wind", "ambience"})) << "Super adds";
    ASSERT_TRUE(ClickRow(program, 0, SDLK_LGUI, KMOD_LGUI));
    EXPECT_EQ(SelectedNames(program), (Names{"Birds", "Wind"})) << "Super takes away";
    ASSERT_TRUE(ClickRow(program, 0, SDLK_LCTRL, KMOD_LCTRL));
    EXPECT_EQ(SelectedNames(program), (Names{"ambience"})) << "Ctrl selects only the row";

    // The checkbox of a selected row sets every selected row and leaves the selection.
    ASSERT_TRUE(ClickRow(program, 1));
    ASSERT_TRUE(ClickRow(program, 2, SDLK_LSHIFT, KMOD_LSHIFT));
    ASSERT_TRUE(NthWithId(program, "##en", 2, item));
    ASSERT_TRUE(program.ClickAt(item.rect.GetCenter().x, item.rect.GetCenter().y));
    ASSERT_TRUE(program.Frames(2));
    Rows r = ReadRows(program);
    for (size_t i = 0; i < r.names.size(); i++) EXPECT_EQ(r.enabled[i], r.names[i] == "ambience") << r.names[i];
    EXPECT_EQ(SelectedNames(program), (Names{"Birds", "Wind"}));

    // The menu's project toggle changes only its own row, also within a selection.
    ASSERT_TRUE(OpenMenu(program, 1));
    ASSERT_TRUE(program.Click("In this project"));
    ASSERT_TRUE(program.Frames(2));
    r = ReadRows(program);
    for (size_t i = 0; i < r.names.size(); i++) EXPECT_EQ(r.enabled[i], r.names[i] != "Wind") << r.names[i];

    // Rename: Escape keeps the old name and closes the field; Enter renames.
    struct Rename {
        const char* what;
        int key;
        const char* expect;
    };
    for (const Rename& c : {Rename{"Escape", SDLK_ESCAPE, "Birds"}, Rename{"Enter", SDLK_RETURN, "Rain"}}) {
        SCOPED_TRACE(c.what);
        ASSERT_TRUE(OpenMenu(program, 1));
        ASSERT_TRUE(program.Click("Rename"));
        ASSERT_TRUE(program.WaitForItem("##libren", item));
        ASSERT_TRUE(program.Frames(2));
        ASSERT_TRUE(program.TypeText("Rain"));
        ASSERT_TRUE(program.PressKey(c.key));
        ASSERT_TRUE(program.WaitUntil([] { return libraryRows.renamingLibrary == -1; }, 10, kWait));
        r = ReadRows(program);
        EXPECT_NE(std::find(r.names.begin(), r.names.end(), c.expect), r.names.end());
    }

    // Removal takes two steps in the open menu; the selection keeps its libraries.
    ASSERT_TRUE(ClickRow(program, 2));  // Wind (Rain now sorts second)
    const Names selectedBefore = SelectedNames(program);
    ASSERT_TRUE(OpenMenu(program, 0));  // ambience
    ASSERT_TRUE(program.Click("Remove"));
    ASSERT_TRUE(program.Click("Confirm remove?"));
    ASSERT_TRUE(program.Frames(2));
    r = ReadRows(program);
    EXPECT_EQ(r.names.size(), 2u);
    EXPECT_EQ(std::find(r.names.begin(), r.names.end(), "ambience"), r.names.end());
    EXPECT_EQ(SelectedNames(program), selectedBefore);

    ASSERT_TRUE(program.OnProgram([] {
        libraryManager.libraries.clear();
        libraryRows = LibraryRowsState();
        NewProject();
    }));
    EXPECT_EQ(program.Quit(), 0);
}

}  // namespace
