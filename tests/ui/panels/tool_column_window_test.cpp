// The inspector's tool column in the real program, driven with the window's own mouse and keys:
// the recipe button's popup saves the event under a typed name (Enter, no undo step), applies a
// chosen recipe without moving the event (one undo step), and its edit mode deletes recipes and
// ends with the last one; the palette button's right click clears the filter; the scale-tuning
// toggle switches off and back; a Clip's replace button takes the new file and its length, and a
// cancelled dialog changes nothing; the file card names the new file and tells its path on hover.
#include <gtest/gtest.h>

#include <SDL.h>

#include <cstring>
#include <filesystem>
#include <string>

#include "model/app_state.h"
#include "model/event_edits.h"
#include "model/project.h"
#include "model/undo.h"
#include "platform/file_dialog_hooks.h"
#include "presets/preset_lists.h"
#include "session/project_commands.h"
#include "ui/panels/recipe_panel.h"
#include "support/gl_capture.h"
#include "support/program_driver.h"
#include "support/sound_fixtures.h"
#include "support/test_env.h"
#include "support/window_steps.h"

namespace {

namespace fs = std::filesystem;

std::string dialogAnswer;
std::string ScriptedOpen(const char*, const char*) { return dialogAnswer; }

void ShowOneEvent(int32_t shape)
{
    NewProject();
    activeProject.totalDuration = 20.0f;
    AddEvent(activeProject, 3.0f, shape, 0.5f);
    appState.activeTab = SideTab_Events;
    appState.pannerOpen = false;
    appState.selection = {0};
    appState.selectedEvent = 0;
}

bool PopupOpen() { return ImGui::IsPopupOpen("", ImGuiPopupFlags_AnyPopupId); }

TEST(ToolColumnWindow, RecipesPaletteScaleTuningAndReplaceDoWhatTheySay)
{
    if (!zktest::DisplayAvailable()) GTEST_SKIP() << "no display";
    const fs::path scratch = zktest::MakeScratchDir("tool_column_window");
    const fs::path longer = scratch / "longer.wav";
    zktest::SoundSpec spec;
    spec.frames = 48000 * 5 / 2;
    spec.sample = zktest::Sine(440.0, 48000);
    zktest::WriteSound(longer.string(), spec);

    zktest::ProgramDriver program;
    ASSERT_TRUE(zktest::StartQuietProgram(program));
    auto (*saved)(const char*, const char*) -> std::string = nullptr;
    ASSERT_TRUE(program.OnProgram([&] {
        saved = fileDialogHooks.openFile;
        fileDialogHooks.openFile = ScriptedOpen;
        ShowOneEvent(ShapeType_Scatter);
        std::snprintf(activeProject.events[0].keywords, sizeof activeProject.events[0].keywords, "%s", "door slam");
        RecipeList.clear();
    }));

    // The recipe button opens the popup with a suggested name and the empty list's hint.
    ASSERT_TRUE(zktest::ClickItemById(program, "##presetdrop"));
    ASSERT_TRUE(program.WaitUntil(PopupOpen, 10, 30)) << "no recipe popup";
    EXPECT_TRUE(zktest::WaitForDrawnText(program, "No recipes saved yet"));
    ASSERT_TRUE(program.OnProgram([] { EXPECT_NE(recipeNameBuffer[0], 0) << "no suggested name"; }));

    // A typed name and Enter save the event as a recipe, select it, close the popup, no undo step.
    size_t undo = 0;
    ASSERT_TRUE(program.OnProgram([&] { undo = UndoStackSize(); }));
    ASSERT_TRUE(zktest::ClickItemById(program, "##pname"));
    ASSERT_TRUE(program.PressKey(SDLK_a, KMOD_LCTRL));
    ASSERT_TRUE(program.TypeText("Heavy door"));
    ASSERT_TRUE(program.PressKey(SDLK_RETURN));
    ASSERT_TRUE(program.Frames(3));
    ASSERT_TRUE(program.OnProgram([&] {
        ASSERT_EQ(RecipeList.size(), 1u);
        EXPECT_STREQ(RecipeList[0].name, "Heavy door");
        EXPECT_STREQ(activeProject.events[0].presetName, "Heavy door");
        EXPECT_FALSE(PopupOpen());
        EXPECT_EQ(UndoStackSize(), undo);
        // The event changes and moves; the recipe brings back its settings, not its place.
        Event& e = activeProject.events[0];
        std::snprintf(e.keywords, sizeof e.keywords, "%s", "rain");
        e.time = 7.5f;
        undo = UndoStackSize();
    }));

    // Choosing the recipe applies it where the event stands, one undo step, and closes the popup.
    ASSERT_TRUE(zktest::ClickItemById(program, "##presetdrop"));
    ASSERT_TRUE(program.WaitUntil(PopupOpen, 10, 30));
    zktest::DrawnItem row;
    ASSERT_TRUE(program.WaitForItemWithText("Heavy door", row)) << "no recipe row";
    ASSERT_TRUE(program.Frames(1));
    ASSERT_TRUE(program.WaitForItemWithText("Heavy door", row));
    ASSERT_TRUE(program.ClickAt(row.rect.GetCenter().x, row.rect.GetCenter().y));
    ASSERT_TRUE(program.Frames(3));
    ASSERT_TRUE(program.OnProgram([&] {
        const Event& e = activeProject.events[0];
        EXPECT_STREQ(e.keywords, "door slam");
        EXPECT_FLOAT_EQ(e.time, 7.5f) << "the recipe moved the event";
        EXPECT_EQ(UndoStackSize(), undo + 1);
        EXPECT_FALSE(PopupOpen());
    }));

    // Edit, then a click on the row deletes the recipe; the popup stays and edit mode ends.
    ASSERT_TRUE(zktest::ClickItemById(program, "##presetdrop"));
    ASSERT_TRUE(program.WaitUntil(PopupOpen, 10, 30));
    ASSERT_TRUE(zktest::ClickItemById(program, "Edit##pe"));
    ASSERT_TRUE(program.Frames(2));
    ASSERT_TRUE(program.WaitForItemWithText("Heavy door", row));
    ASSERT_TRUE(program.ClickAt(row.rect.GetCenter().x, row.rect.GetCenter().y));
    ASSERT_TRUE(program.Frames(3));
    ASSERT_TRUE(program.OnProgram([] {
        EXPECT_TRUE(RecipeList.empty());
        EXPECT_TRUE(PopupOpen()) << "deleting closed the popup";
    }));
    zktest::DrawnItem edit;
    EXPECT_TRUE(zktest::FindItemById(program, "Edit##pe", edit)) << "edit mode did not end with the last recipe";
    EXPECT_TRUE(zktest::ShowsText(program, "No recipes saved yet"));
    // Escape closes the popup (the first one leaves the list the click went into) and reaches
    // nothing else: the event stays selected.
    for (int i = 0; i < 2; i++) {
        bool open = false;
        ASSERT_TRUE(program.OnProgram([&] { open = PopupOpen(); }));
        if (!open) break;
        ASSERT_TRUE(program.PressKey(SDLK_ESCAPE));
        ASSERT_TRUE(program.Frames(2));
    }
    ASSERT_TRUE(program.OnProgram([] {
        EXPECT_FALSE(PopupOpen()) << "Escape left the popup open";
        EXPECT_EQ(appState.selectedEvent, 0) << "the Escape that closed the popup also cancelled the selection";
    }));

    // The palette button's right click clears the filter.
    ASSERT_TRUE(program.OnProgram([] { std::snprintf(activeProject.events[0].libFilter, 512, "%s", "Foley"); }));
    zktest::DrawnItem palette;
    ASSERT_TRUE(zktest::FindItemById(program, "##libfilterpanel", palette));
    ASSERT_TRUE(program.ClickAt(palette.rect.GetCenter().x, palette.rect.GetCenter().y, 3));
    ASSERT_TRUE(program.Frames(2));
    ASSERT_TRUE(program.OnProgram([] { EXPECT_STREQ(activeProject.events[0].libFilter, ""); }));

    // Scale tuning: off, then following the project again, one undo step each.
    for (int32_t expect : {2, 0}) {
        ASSERT_TRUE(program.OnProgram([&] { undo = UndoStackSize(); }));
        ASSERT_TRUE(zktest::ClickItemById(program, "##scaletune"));
        ASSERT_TRUE(program.Frames(2));
        ASSERT_TRUE(program.OnProgram([&] {
            EXPECT_EQ(activeProject.events[0].scaleTuneOverride, expect);
            EXPECT_EQ(UndoStackSize(), undo + 1);
        }));
    }

    // A Clip's replace button: a cancelled dialog changes nothing; a chosen file becomes the clip,
    // its length the event's.
    ASSERT_TRUE(program.OnProgram([&] {
        ShowOneEvent(ShapeType_Clip);
        activeProject.events[0].duration = 1.0f;
        dialogAnswer.clear();
        undo = UndoStackSize();
    }));
    ASSERT_TRUE(zktest::ClickItemById(program, "##clipreplace"));
    ASSERT_TRUE(program.Frames(2));
    ASSERT_TRUE(program.OnProgram([&] {
        EXPECT_STREQ(activeProject.events[0].pinnedFile, "");
        EXPECT_EQ(UndoStackSize(), undo);
        dialogAnswer = longer.string();
    }));
    ASSERT_TRUE(zktest::ClickItemById(program, "##clipreplace"));
    ASSERT_TRUE(program.Frames(3));
    ASSERT_TRUE(program.OnProgram([&] {
        const Event& e = activeProject.events[0];
        EXPECT_EQ(std::string(e.pinnedFile), longer.string());
        EXPECT_NEAR(e.duration, 2.5f, 0.01f);
        EXPECT_EQ(UndoStackSize(), undo + 1);
    }));
    // The card names the file; hovering the name tells its whole path.
    ImRect name;
    ASSERT_TRUE(zktest::FindDrawnText(program, "longer.wav", name, true));
    ASSERT_TRUE(program.MoveMouse(name.GetCenter().x, name.GetCenter().y));
    EXPECT_TRUE(zktest::WaitForDrawnText(program, "tool_column_window")) << "no tooltip with the path";

    ASSERT_TRUE(program.OnProgram([&] {
        fileDialogHooks.openFile = saved;
        NewProject();
    }));
    EXPECT_EQ(program.Quit(), 0);
}

}  // namespace
