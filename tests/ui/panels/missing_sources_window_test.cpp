// The library tab's missing sources in the real program, on a project opened again after its door
// sound moved away: "Relink all" finds nothing where the file used to be, a located file
// of other content asks first and Cancel leaves everything, and the folder the file moved to
// relinks it (the entry goes, the status line says so).
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "model/app_state.h"
#include "model/project.h"
#include "platform/file_dialog_hooks.h"
#include "session/project_commands.h"
#include "support/gl_capture.h"
#include "support/program_driver.h"
#include "support/sound_fixtures.h"
#include "support/test_env.h"
#include "support/window_steps.h"
#include "ui/panels/library_missing_sources.h"
#include "ui/panels/project_sounds.h"

namespace {

namespace fs = std::filesystem;

constexpr double kWait = 30;

std::string chosenFile, chosenFolder;
std::string OpenChosenFile(const char*, const char*) { return chosenFile; }
std::string PickChosenFolder() { return chosenFolder; }

std::string Status(zktest::ProgramDriver& program)
{
    std::string out;
    program.OnProgram([&] { out = appState.statusMessage; });
    return out;
}

// Whether the last frame drew text inside the Library tab's button (its badge).
bool LibraryTabBadge(zktest::ProgramDriver& program, const std::string& text)
{
    zktest::DrawnItem tab;
    if (!program.WaitForItem("Library", tab, 10)) return false;
    for (const zktest::DrawnText& run : program.DrawnTexts())
        if (tab.rect.Overlaps(run.rect) &&
            (run.text == text || (run.text.size() > text.size() &&
                                  run.text.compare(run.text.size() - text.size() - 1, text.size() + 1, " " + text) == 0)))
            return true;
    return false;
}

TEST(MissingSourcesWindow, RelinkAllLocateConflictAndLocateFolder)
{
    if (!zktest::DisplayAvailable()) GTEST_SKIP() << "no display";
    const fs::path scratch = zktest::MakeScratchDir("missing_sources_window");
    const fs::path door = scratch / "door.wav", wind = scratch / "wind.wav";
    zktest::SoundSpec spec;
    // A tone no other test writes: the file registry outlives a test and knows sounds by content.
    spec.sample = zktest::Sine(523.0, 48000);
    zktest::WriteSound(door.string(), spec);
    spec.sample = zktest::Noise(0.3);
    zktest::WriteSound(wind.string(), spec);
    fs::create_directories(scratch / "other");
    zktest::WriteSound((scratch / "other" / "door.wav").string(), spec);  // the name, not the content

    zktest::ProgramDriver program;
    ASSERT_TRUE(zktest::StartQuietProgram(program));
    ASSERT_TRUE(zktest::OpenPlacedSounds(program, scratch / "Missing.zkproj",
                                         {{door, "knock", 0, 1.0f, 1.0f}, {wind, "wind", 1, 3.0f, 1.0f}}, 10.0f));
    // While the project is closed, the door it uses moves to another folder.
    fs::path used;
    std::string project;
    ASSERT_TRUE(program.OnProgram([&] {
        used = activeProject.layers[0].filepath;
        project = appState.projectPath;
        fileDialogHooks.openFile = OpenChosenFile;
        fileDialogHooks.pickFolder = PickChosenFolder;
        NewProject();
    }));
    // Both copies go: the one the project was made from and the one saving collected beside it.
    fs::create_directories(scratch / "moved");
    fs::rename(door, scratch / "moved" / "door.wav");
    fs::remove(scratch / "Missing" / "Audio" / "door.wav");
    fs::remove(used);
    ASSERT_TRUE(program.OnProgram([&] { OpenProjectCommand(project); }));
    ASSERT_TRUE(program.WaitUntil([] { return activeProject.layers.size() == 2 && !appState.busyWork.busy.load(); }, 100000, 60));
    // The refresh runs on its own while the events tab shows: the Library tab carries the count.
    ASSERT_TRUE(program.WaitUntil([] { return projectSounds.size() == 1; }, 600, kWait)) << "the moved door is not listed";
    ASSERT_TRUE(program.Frames(2));
    EXPECT_TRUE(LibraryTabBadge(program, "1")) << "the Library tab's badge";
    ASSERT_TRUE(zktest::ClickSideTab(program, "Library"));
    ASSERT_TRUE(program.Frames(2));
    EXPECT_TRUE(zktest::ShowsText(program, "MISSING SOURCES (1)"));
    ImRect usedBy;
    EXPECT_TRUE(zktest::FindDrawnText(program, "used by 1 event", usedBy, true)) << "held by no library: no palette count";

    // Nothing is where the registry knew the door.
    ASSERT_TRUE(program.Click("Relink all##msRelinkAll"));
    ASSERT_TRUE(program.Frames(2));
    EXPECT_EQ(Status(program), "No matching files found");

    // A file of the same name but other content: the prompt, then Cancel changes nothing.
    chosenFile = (scratch / "other" / "door.wav").string();
    ASSERT_TRUE(program.Click("Locate...##msFile"));
    ASSERT_TRUE(program.Frames(2));
    EXPECT_TRUE(zktest::ShowsText(program, "Selected file has different content."));
    ASSERT_TRUE(program.Click("Cancel##msForceCancel"));
    ASSERT_TRUE(program.Frames(2));
    EXPECT_FALSE(zktest::ShowsText(program, "Selected file has different content."));
    ASSERT_TRUE(program.OnProgram([] {
        EXPECT_EQ(projectSounds.size(), 1u);
        EXPECT_TRUE(relinkConflict.relinkConflictPath.empty());
    }));

    // The folder it moved to relinks it.
    chosenFolder = (scratch / "moved").string();
    ASSERT_TRUE(program.Click("Locate folder...##msFolder"));
    ASSERT_TRUE(program.WaitUntil([] { return projectSounds.empty(); }, 30, kWait)) << "the door is still missing";
    EXPECT_EQ(Status(program), "Relinked 1 file");
    ASSERT_TRUE(program.Frames(2));
    EXPECT_FALSE(LibraryTabBadge(program, "1")) << "the relink refreshed the list at once";

    ASSERT_TRUE(program.OnProgram([] {
        fileDialogHooks.openFile = nullptr;
        fileDialogHooks.pickFolder = nullptr;
        NewProject();
    }));
    EXPECT_EQ(program.Quit(), 0);
}

}  // namespace
