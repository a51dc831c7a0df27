// The library tab's save-palette screen in the real program, on a project opened from disk:
// "Save Palette" collects the project's sounds into groups by the recipe that placed their event
// (a sound used twice counts once), Cancel leaves, unticking every group disables Save, and Save
// with one group ticked adds a palette of its file and opens the new row's name for editing.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include "library/library_manager.h"
#include "model/app_state.h"
#include "model/project.h"
#include "session/project_commands.h"
#include "support/gl_capture.h"
#include "support/program_driver.h"
#include "support/sound_fixtures.h"
#include "support/test_env.h"
#include "support/window_steps.h"
#include "ui/panels/library_rows.h"
#include "ui/panels/library_tab.h"

namespace {

namespace fs = std::filesystem;

constexpr double kWait = 30;

bool SaveScreen(zktest::ProgramDriver& program)
{
    bool shown = false;
    program.OnProgram([&] { shown = libraryPanel.paletteSaveMode; });
    return shown;
}

TEST(SavePaletteWindow, CollectCancelUntickAndSave)
{
    if (!zktest::DisplayAvailable()) GTEST_SKIP() << "no display";
    const fs::path scratch = zktest::MakeScratchDir("save_palette_window");
    const fs::path door = scratch / "door.wav", wind = scratch / "wind.wav";
    zktest::SoundSpec spec;
    spec.sample = zktest::Sine(220.0, 48000);
    zktest::WriteSound(door.string(), spec);
    spec.sample = zktest::Noise(0.3);
    zktest::WriteSound(wind.string(), spec);

    zktest::ProgramDriver program;
    ASSERT_TRUE(zktest::StartQuietProgram(program));
    ASSERT_TRUE(program.WaitUntil([] { return !libraryManager.scanning.load() && libraryManager.queuedFolders.empty(); },
                                  100000, kWait));
    // Two knocks on the door placed by the recipe "Doors", a wind placed by none.
    ASSERT_TRUE(zktest::OpenPlacedSounds(program, scratch / "Palette.zkproj",
                                         {{door, "knock", 0, 1.0f, 1.0f}, {door, "slam", 0, 3.0f, 1.0f}, {wind, "wind", 1, 5.0f, 1.0f}},
                                         10.0f));
    size_t libraries = 0;
    ASSERT_TRUE(program.OnProgram([&] {
        for (int e : {0, 1}) std::snprintf(activeProject.events[size_t(e)].presetName, 64, "%s", "Doors");
        libraries = libraryManager.libraries.size();
    }));
    ASSERT_TRUE(zktest::ClickSideTab(program, "Library"));

    // Collected: the door once in "Doors", the wind in the renamed group of sounds without a recipe.
    ASSERT_TRUE(program.Click("Save Palette"));
    ASSERT_TRUE(program.WaitUntil([] { return libraryPanel.paletteSaveMode; }, 10, kWait)) << "no save-palette screen";
    ASSERT_TRUE(program.Frames(2));
    EXPECT_TRUE(zktest::ShowsText(program, "SAVE PALETTE"));
    zktest::DrawnItem box;
    ASSERT_TRUE(program.WaitForItem("Doors  -  1 file", box)) << "the door is not counted once in its recipe's group";
    EXPECT_TRUE(zktest::ShowsText(program, "2 files selected"));
    EXPECT_FALSE(zktest::ShowsText(program, "Unassigned")) << "the group without a recipe kept its placeholder name";

    // Cancel leaves the screen; opened again, unticking both groups disables Save.
    ASSERT_TRUE(program.Click("Cancel"));
    ASSERT_TRUE(program.Frames(2));
    EXPECT_FALSE(SaveScreen(program));
    ASSERT_TRUE(program.Click("Save Palette"));
    ASSERT_TRUE(program.WaitUntil([] { return libraryPanel.paletteSaveMode; }, 10, kWait));
    ASSERT_TRUE(program.Click("Doors  -  1 file"));
    ASSERT_TRUE(program.Frames(2));
    std::string other;
    for (const zktest::DrawnItem& item : program.Items())
        if (item.label.find("  -  1 file") != std::string::npos && item.label.find("Doors") == std::string::npos) other = item.label;
    ASSERT_FALSE(other.empty()) << "no second group";
    ASSERT_TRUE(program.Click(other));
    ASSERT_TRUE(program.Frames(2));
    EXPECT_TRUE(zktest::ShowsText(program, "0 files selected"));
    ASSERT_TRUE(program.Click("Save 0 files"));
    ASSERT_TRUE(program.Frames(2));
    EXPECT_TRUE(SaveScreen(program)) << "Save ran with nothing ticked";

    // Ticked again, "Doors" alone is saved as a palette of its one file, named after the recipe.
    ASSERT_TRUE(program.Click("Doors  -  1 file"));
    ASSERT_TRUE(program.Click("Save 1 file"));
    ASSERT_TRUE(program.WaitUntil([] { return !libraryPanel.paletteSaveMode; }, 10, kWait));
    ASSERT_TRUE(program.OnProgram([&] {
        ASSERT_EQ(libraryManager.libraries.size(), libraries + 1);
        const SoundLibrary& palette = libraryManager.libraries.back();
        EXPECT_TRUE(palette.savedPalette);
        EXPECT_EQ(palette.files.size(), 1u);
        EXPECT_EQ(palette.name.rfind("Doors", 0), 0u) << palette.name;
        EXPECT_EQ(libraryRows.renamingLibrary, int32_t(libraryManager.libraries.size()) - 1) << "the new row's name is not open";
        EXPECT_EQ(libraryPanel.panelNotice, palette.name + ": 1 files");
    }));

    ASSERT_TRUE(program.OnProgram([] { NewProject(); }));
    EXPECT_EQ(program.Quit(), 0);
}

}  // namespace
