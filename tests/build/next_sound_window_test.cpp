// Next sound and Previous sound on a layer row of the events tab, in the real program: the forward
// button asks for another sound as busy work and the event's voices follow it; the back button
// brings the first sound back and the forward button then steps to the recorded one.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

#include "base/paths.h"
#include "audio/mix_engine.h"
#include "audio/voice_edit.h"
#include "build/build_requests.h"
#include "library/library_manager.h"
#include "library/library_scan.h"
#include "model/app_state.h"
#include "model/event_edits.h"
#include "model/project.h"
#include "session/project_commands.h"
#include "render/cache_integrity.h"
#include "support/gl_capture.h"
#include "support/program_driver.h"
#include "support/sound_fixtures.h"
#include "support/test_env.h"
#include "ui/panels/list_pane_icons.h"

namespace {

namespace fs = std::filesystem;

constexpr double kWait = 60;

// Six metal hits of different pitch and length, so that every one can serve the event.
void WriteMetalHits(const fs::path& folder) { zktest::WriteDecayingHits(folder.string(), "IMPTMetl_Metal Hit ", 6); }

struct LayerSound {
    std::string path;
    size_t history = 0;
    int32_t shown = -2;
};

LayerSound SoundOfLayer0()
{
    std::lock_guard<std::recursive_mutex> lock(activeProject.layersLock);
    if (activeProject.layers.empty()) return {};
    const Layer& l = activeProject.layers[0];
    return {l.filepath, l.candidates.size(), l.candidateIdx};
}

// Waits until the busy work is over and the voices match the layers again.
bool Settled(zktest::ProgramDriver& program)
{
    return program.WaitUntil(
        [] {
            if (appState.busyWork.busy.load() || !liveMixEngine.voicesReady.load()) return false;
            std::lock_guard<std::recursive_mutex> lock(activeProject.layersLock);
            return CheckRenderCacheIntegrity();
        },
        100000, kWait);
}

TEST(NextSoundWindow, ForwardPicksAnotherSoundAndBackBringsTheFirstOne)
{
    if (!zktest::DisplayAvailable()) GTEST_SKIP() << "no display";
    fs::create_directories(AppDataFolder());
    std::ofstream(fs::path(AppDataFolder()) / "com.zelkora.prefs") << "updateCheckEnabled=0\nshowLauncherOnStartup=0\n";
    const fs::path folder = zktest::MakeScratchDir("next_sound_window") / "Metal";
    WriteMetalHits(folder);

    zktest::ProgramDriver program;
    ASSERT_TRUE(program.Start());
    // The demo library a first start installs is scanned first.
    ASSERT_TRUE(program.WaitUntil([] { return !libraryManager.scanning.load() && libraryManager.queuedFolders.empty(); },
                                  100000, kWait));
    ASSERT_TRUE(program.OnProgram([&] { StartLibraryScan(libraryManager, folder.string(), true, -1, false); }));
    std::string libraryName;
    ASSERT_TRUE(program.WaitUntil(
        [&] {
            if (libraryManager.scanning.load()) return false;
            for (const SoundLibrary& l : libraryManager.libraries)
                if (l.folder == folder.string()) {
                    libraryName = l.name;
                    return l.files.size() == 6;
                }
            return false;
        },
        100000, kWait))
        << "the scan of the library";

    // One Spot event asking the Metal library for a metal hit, built with the Build button's request.
    ASSERT_TRUE(program.OnProgram([&] {
        int32_t k;
        {
            ScopedEventEdit edit;
            k = AddEvent(activeProject, 1.0f, ShapeType_Spot, 0.3f);
        }
        std::strcpy(activeProject.events[size_t(k)].keywords, "metal hit");
        std::snprintf(activeProject.events[size_t(k)].libFilter, sizeof(Event::libFilter), "%s", libraryName.c_str());
        PostBuildButton();
    }));
    ASSERT_TRUE(program.WaitUntil([] { return !SoundOfLayer0().path.empty(); }, 100000, kWait)) << "the build";
    ASSERT_TRUE(Settled(program)) << "the build's voices";
    const LayerSound first = SoundOfLayer0();
    ASSERT_EQ(first.path.rfind(folder.string() + "/", 0), 0u) << first.path;
    EXPECT_EQ(first.history, 0u);

    // The event's layers on the events tab.
    ASSERT_TRUE(program.OnProgram([] {
        appState.activeTab = SideTab_Events;
        appState.selection = {0};
        appState.selectedEvent = 0;
        appState.expandedEvent = 0;
    }));
    ASSERT_TRUE(program.Frames(12));

    // Forward without a later entry: another sound, the first one kept as the history's entry.
    ASSERT_TRUE(program.Click(LP_ICON_NEXT "##fw0"));
    ASSERT_TRUE(program.WaitUntil([] { return SoundOfLayer0().history == 1; }, 600, kWait)) << "the request ran";
    ASSERT_TRUE(Settled(program)) << "the event's voices follow the new sound";
    const LayerSound second = SoundOfLayer0();
    EXPECT_EQ(second.path.rfind(folder.string() + "/", 0), 0u) << second.path;
    // Never a sound another layer of the event plays (its own stays possible, at a hundredth of
    // its score).
    ASSERT_TRUE(program.OnProgram([&] {
        std::lock_guard<std::recursive_mutex> lock(activeProject.layersLock);
        for (size_t i = 1; i < activeProject.layers.size(); i++)
            if (activeProject.layers[i].eventIdx == 0) EXPECT_NE(activeProject.layers[i].filepath, second.path);
    }));
    EXPECT_EQ(second.shown, -1);

    // Back records the new sound and shows the first; forward then shows the recorded one.
    ASSERT_TRUE(program.Click(LP_ICON_PREVIOUS "##bk0"));
    ASSERT_TRUE(program.WaitUntil([] { return SoundOfLayer0().shown == 0; }, 600, kWait)) << "the step back ran";
    ASSERT_TRUE(Settled(program));
    EXPECT_EQ(SoundOfLayer0().path, first.path);
    EXPECT_EQ(SoundOfLayer0().history, 2u);

    ASSERT_TRUE(program.Click(LP_ICON_NEXT "##fw0"));
    ASSERT_TRUE(program.WaitUntil([] { return SoundOfLayer0().shown == 1; }, 600, kWait)) << "the step forward ran";
    ASSERT_TRUE(Settled(program));
    EXPECT_EQ(SoundOfLayer0().path, second.path);
    EXPECT_EQ(SoundOfLayer0().history, 2u);

    // The session is left unsaved: a new project, so that quitting asks nothing.
    ASSERT_TRUE(program.OnProgram([] { NewProject(); }));
    EXPECT_EQ(program.Quit(), 0);
}

}  // namespace
