// Variations exported in the real program as a person exports them: the event's context menu,
// its Export Variations submenu with the proposed name, the export item; then the takes on disk
// beside the project, the file shown in the file manager, the status line, and the project's
// layers as they were.
#include <gtest/gtest.h>
#include <sndfile.h>

#include <filesystem>
#include <fstream>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "base/paths.h"
#include "platform/shell_hooks.h"
#include "audio/mix_engine.h"
#include "model/app_state.h"
#include "model/project.h"
#include "session/project_commands.h"
#include "support/gl_capture.h"
#include "support/program_driver.h"
#include "support/sound_fixtures.h"
#include "support/test_env.h"
#include "support/window_steps.h"
#include "ui/timeline/timeline_frame.h"

namespace {

namespace fs = std::filesystem;

constexpr double kWait = 60;

// The hook appends under this lock and the last check reads under it, so the hook may run on
// another thread than the test body.
std::mutex revealMutex;
std::vector<std::string> revealed;

}  // namespace

TEST(VariationsWindow, TakesOfAClipLandBesideTheProjectAndTheFirstIsShown)
{
    // The skip comes before the preferences are written, so a machine with no display leaves the
    // application data folder untouched.
    if (!zktest::DisplayAvailable()) GTEST_SKIP() << "no display";
    fs::create_directories(AppDataFolder());
    // The unnamed stream is destroyed at the end of this statement, which flushes and closes the
    // file before the program starts. varCount=3 is what the menu label, the status line and the
    // list of files are checked against below.
    std::ofstream(fs::path(AppDataFolder()) / "com.zelkora.prefs")
        << "updateCheckEnabled=0\nshowLauncherOnStartup=0\nvarCount=3\nvarChannels=2\nvarNameStyle=0\n";
    const fs::path scratch = zktest::MakeScratchDir("variations_window");
    const fs::path door = scratch / "door creak.wav";
    {
        zktest::SoundSpec spec;
        spec.channels = 2;
        spec.frames = 48000;
        spec.sample = zktest::Sine(220.0, 48000);
        zktest::WriteSound(door.string(), spec);
    }

    zktest::ProgramDriver program;
    ASSERT_TRUE(program.Start());
    std::vector<Layer> layersBefore;
    // The hook is in place before the project opens, and it captures nothing: it writes to the
    // globals above, so it refers to no local of this test.
    ASSERT_TRUE(program.OnProgram([&] {
        shellHooks.revealInExplorer = [](const std::string& path) {
            std::lock_guard<std::mutex> lock(revealMutex);
            revealed.push_back(path);
        };
    }));
    ASSERT_TRUE(zktest::OpenPinnedClip(program, door, scratch / "Reel 3.zkproj"));
    std::string projectPath;
    // Each poll copies the path, so the value kept is the one from the poll that succeeded. The
    // layer count alone is not enough: the sound must be rendered and the background work over
    // before the layers are copied for comparison.
    ASSERT_TRUE(program.WaitUntil(
        [&] {
            projectPath = appState.projectPath;
            return activeProject.layers.size() == 1 && !appState.busyWork.busy.load() &&
                   liveMixEngine.voicesReady.load() && liveMixEngine.voices.size() == 1;
        },
        100000, kWait))
        << "the project opens and its sound is rendered";
    ASSERT_TRUE(program.OnProgram([&] { layersBefore = activeProject.layers; }));

    // The event's menu: a click selects it, the right button opens the menu.
    TimelineFrame f;
    ASSERT_TRUE(program.OnProgram([&] { f = LastTimelineFrame(); }));
    // Four pixels right of the one-second mark, and at most 12 pixels below the event's top: a
    // height of 60 gives 0.5 * 24 = 12, a height of 16 gives 8.
    const float x = f.TimeToX(1.0f) + 4, y = f.eventTop + 0.5f * std::min(f.eventHeight, 24.0f);
    ASSERT_TRUE(program.ClickAt(x, y));
    ASSERT_TRUE(program.WaitUntil([] { return appState.selection.size() == 1; }, 30, kWait));
    ASSERT_TRUE(program.ClickAt(x, y, 3));
    ASSERT_TRUE(program.Click("Export Variations"));
    zktest::DrawnItem exportItem;
    ASSERT_TRUE(program.WaitForItemWithText("Export 3", exportItem)) << "the submenu's export item counts the takes";
    std::string name;
    // Read before the export is clicked, because the folder and all three file names are built
    // from it.
    ASSERT_TRUE(program.OnProgram([&] { name = appState.varName; }));
    ASSERT_FALSE(name.empty()) << "a proposed name";
    ASSERT_TRUE(program.ClickAt(exportItem.rect.GetCenter().x, exportItem.rect.GetCenter().y));

    std::string status;
    // Any status that begins with "Exported" ends the wait, so a wrong count fails at the exact
    // comparison below and not as a timeout.
    ASSERT_TRUE(program.WaitUntil(
        [&] {
            status = appState.statusMessage;
            return status.rfind("Exported", 0) == 0;
        },
        100000, kWait))
        << "the export runs and says so";
    EXPECT_EQ(status, "Exported 3 variations");

    const fs::path folder = fs::path(projectPath).parent_path() / "Variations" / name;
    // Directory order is unspecified, so the names go into a set. Comparing whole sets also fails
    // on an extra file, not just on a missing one.
    std::set<std::string> takes;
    for (const auto& entry : fs::directory_iterator(folder)) takes.insert(entry.path().filename().string());
    EXPECT_EQ(takes, (std::set<std::string>{name + "_01.wav", name + "_02.wav", name + "_03.wav"}));
    for (const std::string& take : takes) {
        // libsndfile wants the format field zero when it opens a file for reading, hence the
        // braces. It fills info in sf_open, so the fields stay valid after sf_close.
        SF_INFO info{};
        SNDFILE* file = sf_open((folder / take).string().c_str(), SFM_READ, &info);
        ASSERT_NE(file, nullptr) << take;
        sf_close(file);
        EXPECT_EQ(info.channels, 2) << take;
        EXPECT_EQ(info.samplerate, 48000) << take;
        // The mask drops the container and byte order bits and leaves the sample encoding alone to
        // compare.
        EXPECT_EQ(info.format & SF_FORMAT_SUBMASK, SF_FORMAT_PCM_24) << take;
    }
    {
        std::lock_guard<std::mutex> lock(revealMutex);
        // Comparing the whole vector also proves that the hook ran once, not once for each take.
        EXPECT_EQ(revealed, std::vector<std::string>{(folder / (name + "_01.wav")).string()}) << "the first take is shown";
    }
    std::vector<Layer> layersAfter;
    ASSERT_TRUE(program.OnProgram([&] { layersAfter = activeProject.layers; }));
    // The clip's spectral weight is measured in the background after the load, whenever that ends.
    for (std::vector<Layer>* layers : {&layersBefore, &layersAfter})
        for (Layer& l : *layers) l.weight = 0.0f;
    EXPECT_TRUE(layersAfter == layersBefore) << "the project's layers are as they were";
    ASSERT_TRUE(program.OnProgram([] { NewProject(); }));
    EXPECT_EQ(program.Quit(), 0);
}
