// The library tab in the real program, driven as a person would: Save Palette is inert for a
// project without layers, two folders dropped on the panel at once both become libraries (the
// window is kept mid-scan as a PNG), a folder dropped again with a trailing "/" does nothing, and
// Add Folder scans the folder the dialog picks.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>

#include "library/library_manager.h"
#include "model/app_state.h"
#include "platform/file_dialog_hooks.h"
#include "session/project_commands.h"
#include "support/gl_capture.h"
#include "support/program_driver.h"
#include "support/quiet_start.h"
#include "support/sound_fixtures.h"
#include "support/test_env.h"
#include "ui/panels/library_tab.h"

namespace {

namespace fs = std::filesystem;

constexpr double kWait = 60;

std::string pickedFolder;
std::string PickFolder() { return pickedFolder; }

bool HasLibrary(const fs::path& folder)
{
    return std::any_of(libraryManager.libraries.begin(), libraryManager.libraries.end(),
                       [&](const SoundLibrary& l) { return fs::path(l.folder) == folder; });
}

TEST(LibraryTabWindow, DroppedFoldersAndAddFolderBecomeLibraries)
{
    if (!zktest::DisplayAvailable()) GTEST_SKIP() << "no display";
    const fs::path scratch = zktest::MakeScratchDir("library_tab_window");
    const fs::path a = scratch / "Rain", b = scratch / "Steps", c = scratch / "Doors";
    for (const fs::path& folder : {a, b, c}) {
        fs::create_directories(folder);
        zktest::SoundSpec spec;
        spec.sample = zktest::Noise(0.3);
        for (int i = 0; i < 3; i++) zktest::WriteSound((folder / (folder.filename().string() + std::to_string(i) + ".wav")).string(), spec);
    }

    zktest::ProgramDriver program;
    ASSERT_TRUE(zktest::StartQuietProgram(program));
    ASSERT_TRUE(program.WaitUntil([] { return !libraryManager.scanning.load() && libraryManager.queuedFolders.empty(); },
                                  100000, kWait));
    size_t before = 0;
    ASSERT_TRUE(program.OnProgram([&] {
        NewProject();
        fileDialogHooks.pickFolder = PickFolder;
        before = libraryManager.libraries.size();
    }));
    ASSERT_TRUE(zktest::ClickSideTab(program, "Library"));
    zktest::DrawnItem save;
    ASSERT_TRUE(program.WaitForItem("Save Palette", save));

    // Save Palette with no layers: nothing opens, no notice.
    ASSERT_TRUE(program.Click("Save Palette"));
    ASSERT_TRUE(program.Frames(3));
    ASSERT_TRUE(program.OnProgram([] {
        EXPECT_FALSE(libraryPanel.paletteSaveMode);
        EXPECT_TRUE(libraryPanel.panelNotice.empty());
    }));

    // Two folders dropped at once on the panel: both are scanned, one after the other.
    const ImVec2 panel = save.rect.GetCenter();
    ASSERT_TRUE(program.DropFiles({a.string(), b.string()}, panel.x, panel.y - 80));
    ASSERT_TRUE(program.WaitUntil([] { return libraryManager.scanning.load(); }, 30, kWait)) << "no scan started";
    const fs::path png = zktest::ExeDir() / "screenshots" / "library_tab_scanning.png";
    fs::create_directories(png.parent_path());
    EXPECT_TRUE(program.SaveWindowPng(png.string()));
    ASSERT_TRUE(program.WaitUntil(
        [&] { return !libraryManager.scanning.load() && libraryManager.queuedFolders.empty() && HasLibrary(a) && HasLibrary(b); },
        100000, kWait))
        << "the dropped folders did not both become libraries";

    // The same folder dropped again, with a trailing "/": no scan, nothing queued, no new library.
    ASSERT_TRUE(program.DropFiles({a.string() + "/"}, panel.x, panel.y - 80));
    ASSERT_TRUE(program.Frames(4));
    ASSERT_TRUE(program.OnProgram([&] {
        EXPECT_FALSE(libraryManager.scanning.load());
        EXPECT_TRUE(libraryManager.queuedFolders.empty());
        EXPECT_EQ(libraryManager.libraries.size(), before + 2);
    }));

    // Add Folder scans what the dialog picks.
    pickedFolder = c.string();
    ASSERT_TRUE(program.Click("Add Folder"));
    ASSERT_TRUE(program.WaitUntil([&] { return !libraryManager.scanning.load() && HasLibrary(c); }, 100000, kWait))
        << "Add Folder did not scan the picked folder";

    ASSERT_TRUE(program.OnProgram([] { fileDialogHooks.pickFolder = nullptr; }));
    EXPECT_EQ(program.Quit(), 0);
}

}  // namespace
