// The library tab in the real program, driven as a person would: Save Palette is inert for a
// project without layers, two folders dropped on the panel at once both become libraries, a folder dropped again with a trailing "/" does nothing, and
// Add Folder scans the folder the dialog picks. Then, with a scan held running and two folders
// queued behind it, the first queued row's remove button takes that folder out of the queue and
// the scan card's cancel button stops the scan: only the last folder becomes a library (the
// window is kept mid-scan as a PNG).
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "library/library_manager.h"
#include "library/library_scan.h"
#include "library/sound_file_reader.h"
#include "model/app_state.h"
#include "platform/file_dialog_hooks.h"
#include "session/project_commands.h"
#include "support/gl_capture.h"
#include "support/program_driver.h"
#include "support/window_steps.h"
#include "support/sound_fixtures.h"
#include "support/test_env.h"
#include "ui/panels/library_tab.h"

namespace {

namespace fs = std::filesystem;

constexpr double kWait = 60;

std::string pickedFolder;
std::string PickFolder() { return pickedFolder; }

// The scan of the folder named "Crowd" waits in its analysis until the scan is cancelled, so that
// its card stays on screen for the clicks.
bool AnalyzeHoldingCrowd(const std::string& path, LibraryFile& file, FftScratch* scratch)
{
    while (path.find("/Crowd/") != std::string::npos && libraryManager.scanning.load())
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    return AnalyzeLibraryFile(path, file, scratch);
}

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
    const fs::path big = scratch / "Crowd", wind = scratch / "Wind", hum = scratch / "Hum";
    for (const fs::path& folder : {a, b, c, big, wind, hum}) {
        fs::create_directories(folder);
        zktest::SoundSpec spec;
        spec.sample = zktest::Noise(0.3);
        const int files = folder == big ? 40 : 3;  // more than the scan's workers hold at once
        for (int i = 0; i < files; i++)
            zktest::WriteSound((folder / (folder.filename().string() + std::to_string(i) + ".wav")).string(), spec);
    }

    zktest::ProgramDriver program;
    ASSERT_TRUE(zktest::StartQuietProgram(program));
    ASSERT_TRUE(program.WaitUntil([] { return !libraryManager.scanning.load() && libraryManager.queuedFolders.empty(); },
                                  100000, kWait));
    size_t before = 0;
    ASSERT_TRUE(program.OnProgram([&] {
        NewProject();
        fileDialogHooks.pickFolder = PickFolder;
        libraryScanHooks.analyze = AnalyzeHoldingCrowd;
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


    ASSERT_TRUE(program.DropFiles({big.string(), wind.string(), hum.string()}, panel.x, panel.y - 80));
    ASSERT_TRUE(program.WaitUntil([] { return libraryManager.scanning.load() && libraryManager.queuedFolders.size() == 2; }, 30, kWait));
    ASSERT_TRUE(zktest::ClickItemById(program, "##qrm"));
    ASSERT_TRUE(program.Frames(2));
    ASSERT_TRUE(program.OnProgram([&] {
        EXPECT_EQ(libraryManager.queuedFolders, std::vector<std::string>{hum.string()}) << "the wrong folder left the queue";
        EXPECT_TRUE(libraryManager.scanning.load()) << "the scan ended before its cancel was tried";
    }));
    // Mid-scan: the card's counts end a pad (0.6 of the font size) left of its cancel button.
    const fs::path png = zktest::ExeDir() / "screenshots" / "library_tab_scanning.png";
    fs::create_directories(png.parent_path());
    EXPECT_TRUE(program.SaveWindowPng(png.string()));
    zktest::DrawnItem cancel;
    ASSERT_TRUE(zktest::FindItemById(program, "##scancancel", cancel));
    bool counts = false;
    for (const zktest::DrawnText& run : program.DrawnTexts())
        if (run.text.find(" / 40") != std::string::npos) {
            counts = true;
            EXPECT_LE(run.rect.Max.x, cancel.rect.Min.x - 4) << "the counts \"" << run.text << "\" run into the cancel button";
        }
    EXPECT_TRUE(counts) << "no counts on the scan card";
    ASSERT_TRUE(zktest::ClickItemById(program, "##scancancel"));
    ASSERT_TRUE(program.WaitUntil([&] { return !libraryManager.scanning.load() && libraryManager.queuedFolders.empty() && HasLibrary(hum); },
                                  100000, kWait))
        << "the queued folder was not scanned after the cancel";
    ASSERT_TRUE(program.OnProgram([&] {
        EXPECT_FALSE(HasLibrary(big)) << "the cancelled scan left a library";
        EXPECT_FALSE(HasLibrary(wind)) << "the removed folder was scanned";
    }));

    ASSERT_TRUE(program.OnProgram([] {
        fileDialogHooks.pickFolder = nullptr;
        libraryScanHooks.analyze = nullptr;
    }));
    EXPECT_EQ(program.Quit(), 0);
}

}  // namespace
