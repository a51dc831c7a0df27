// "Show in file manager" in the real program, chosen with the window's own mouse from each menu
// that offers it: a layer row of the event list, a Bed layer row of the inspector and a library
// row. Each opens the folder that holds the item, the one the file manager would show it selected
// in; a library's folder counts the same written with or without a trailing slash. A stand-in
// xdg-open early in PATH records what the program asked to open, so no file manager starts.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "library/event_files.h"
#include "library/library_manager.h"
#include "model/app_state.h"
#include "model/event_edits.h"
#include "model/project.h"
#include "session/project_commands.h"
#include "support/gl_capture.h"
#include "support/program_driver.h"
#include "support/sound_fixtures.h"
#include "support/stand_in_xdg_open.h"
#include "support/test_env.h"
#include "support/window_steps.h"
#include "ui/panels/library_rows.h"

namespace {

namespace fs = std::filesystem;

// Clicks the n-th item whose label ends with id, then the menu's "Show in file manager".
bool ShowInFileManager(zktest::ProgramDriver& program, const std::string& id, int n)
{
    for (int attempt = 0; attempt < 60; attempt++) {
        int seen = 0;
        for (const zktest::DrawnItem& item : program.Items())
            if (item.label.size() >= id.size() && item.label.compare(item.label.size() - id.size(), id.size(), id) == 0 &&
                seen++ == n) {
                zktest::DrawnItem choice;
                return program.ClickAt(item.rect.GetCenter().x, item.rect.GetCenter().y) &&
                       program.WaitForItem("Show in file manager", choice) && program.Frames(1) &&
                       program.WaitForItem("Show in file manager", choice) &&
                       program.ClickAt(choice.rect.GetCenter().x, choice.rect.GetCenter().y) && program.Frames(2);
            }
        if (!program.Frames(1)) return false;
    }
    return false;
}

TEST(ShowInFileManagerWindow, EachMenuOpensTheFolderThatHoldsItsItem)
{
    if (!zktest::DisplayAvailable()) GTEST_SKIP() << "no display";
    const fs::path scratch = zktest::MakeScratchDir("show_in_file_manager_window");
    const fs::path sounds = scratch / "Sounds", libraries = scratch / "Libraries";
    fs::create_directories(sounds);
    // Tones no other test of the run writes: a sound of the same content elsewhere would be found
    // as the same sound.
    const fs::path door = zktest::WriteToneFile(sounds / "door.wav", 263.0);
    const fs::path rain = zktest::WriteToneFile(sounds / "rain.wav", 347.0);
    zktest::StandInXdgOpen xdg(scratch);

    zktest::ProgramDriver program;
    ASSERT_TRUE(zktest::StartQuietProgram(program));
    ASSERT_TRUE(zktest::OpenPlacedSounds(program, scratch / "Reveal.zkproj", {{door, "knock", 0, 1.0f, 1.0f}}, 10.0f));

    // A layer row of the event list: the folder of the layer's sound.
    ASSERT_TRUE(program.OnProgram([] {
        appState.activeTab = SideTab_Events;
        appState.selection = {0};
        appState.selectedEvent = 0;
        appState.expandedEvent = 0;
    }));
    std::string layerFile;
    ASSERT_TRUE(program.OnProgram([&] { layerFile = activeProject.layers[0].filepath; }));
    ASSERT_EQ(fs::path(layerFile).filename(), "door.wav");
    ASSERT_TRUE(ShowInFileManager(program, "##lm0", 0));
    EXPECT_EQ(xdg.Received(), "[" + fs::path(layerFile).parent_path().string() + "]") << "a layer row";

    // A Bed layer row of the inspector: the folder of that layer's sound.
    ASSERT_TRUE(program.OnProgram([&] {
        Project& p = activeProject;
        const int32_t bed = AddEvent(p, 4.0f, ShapeType_Bed, 0.5f);
        SetBedFiles(p, bed, {rain.string()}, &libraryManager);
        appState.pannerOpen = false;
        appState.selection = {bed};
        appState.selectedEvent = bed;
        appState.expandedEvent = -1;
    }));
    ASSERT_TRUE(ShowInFileManager(program, "##lmenu", 0));
    EXPECT_EQ(xdg.Received(), "[" + sounds.string() + "]") << "a Bed layer row";

    // Library rows: the folder that holds the library, whether or not its folder was kept with a
    // trailing slash (libraries shown Birds, Wind).
    ASSERT_TRUE(program.OnProgram([&] {
        libraryManager.libraries.clear();
        for (const char* name : {"Birds", "Wind"}) {
            fs::create_directories(libraries / name);
            SoundLibrary l;
            l.name = name;
            l.folder = (libraries / name).string() + (name[0] == 'W' ? "/" : "");
            l.enabled = true;
            libraryManager.libraries.push_back(l);
        }
        libraryRows = LibraryRowsState();
    }));
    ASSERT_TRUE(zktest::ClickSideTab(program, "Library"));
    for (int row : {0, 1}) {
        SCOPED_TRACE(row == 0 ? "Birds" : "Wind, kept with a trailing slash");
        zktest::DrawnItem box;
        ASSERT_TRUE(zktest::FindItemById(program, "##en", box));
        // The row's menu button shows while the pointer is over the row.
        int seen = 0;
        for (const zktest::DrawnItem& item : program.Items())
            if (item.label.size() >= 4 && item.label.compare(item.label.size() - 4, 4, "##en") == 0 && seen++ == row)
                box = item;
        ASSERT_TRUE(program.MoveMouse(box.rect.Max.x + 3, box.rect.GetCenter().y));
        ASSERT_TRUE(program.Frames(2));
        ASSERT_TRUE(ShowInFileManager(program, "##ctx", 0));
        EXPECT_EQ(xdg.Received(), "[" + libraries.string() + "]");
    }

    ASSERT_TRUE(program.OnProgram([] {
        libraryManager.libraries.clear();
        NewProject();
    }));
    EXPECT_EQ(program.Quit(), 0);
}

}  // namespace
