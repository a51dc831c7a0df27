// The trace's two sources in the real program, reached by the window's own input: trace files
// dropped on the window (read, refused, read again while the picture side is hidden), the trace
// keys (Ctrl+A, Minus, Equal, Semicolon) acting on what was read, a recipe picked for the traced items, and the video's unload button
// while only the picture side shows. After each, every source still held is in view.
#include <gtest/gtest.h>

#include <SDL.h>

#include <cstdio>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

#include "imgui_internal.h"
#include "model/app_state.h"
#include "model/project.h"
#include "session/project_commands.h"
#include "picture/video_fixtures.h"
#include "picture/video_player.h"
#include "support/gl_capture.h"
#include "support/program_driver.h"
#include "support/test_env.h"
#include "support/window_steps.h"
#include "presets/preset_lists.h"
#include "ui/panels/trace_recipe.h"
#include "ui/panels/trace_widgets.h"
#include "ui/panels/video_handback.h"

namespace {

namespace fs = std::filesystem;

constexpr double kWait = 60;

struct TraceView {
    int32_t filter = 0, events = 0, tab = 0, projectEvents = 0;
    size_t selectedEvents = 0, selectedMarkers = 0;
    int accepted = 0, included = 0;
    std::string status;
};

TraceView Look(zktest::ProgramDriver& program)
{
    TraceView v;
    program.OnProgram([&] {
        v.filter = appState.traceSourceFilter;
        v.events = int32_t(appState.trace.valid ? appState.trace.events.size() : 0);
        v.tab = appState.activeTab;
        v.projectEvents = int32_t(activeProject.events.size());
        v.selectedEvents = appState.selectedTraceEvents.size();
        v.selectedMarkers = appState.selectedImportedMarkers.size();
        for (const TraceEvent& e : appState.trace.events) v.accepted += e.accepted ? 1 : 0;
        for (const ImportedMarker& m : appState.importedMarkers.markers) v.included += m.include ? 1 : 0;
        v.status = appState.statusMessage;
    });
    return v;
}

// A trace file of n picture events, 0.5 s apart from 0.5 s.
fs::path WriteTrace(const fs::path& file, int n)
{
    std::string events;
    for (int i = 0; i < n; i++)
        events += std::string(i ? ", " : "") + "{\"time\": " + std::to_string(0.5 * (i + 1)) + ", \"type\": \"Spot\", \"layer\": \"FG\"}";
    std::ofstream(file) << "{\"analysis\": {}, \"frames\": [[0.0, 0.5], [0.1, 0.7], [0.2, 0.9]], \"events\": [" << events
                        << "]}";
    return file;
}

TEST(TraceSourcesWindow, DroppedTraceFilesKeysAndTheUnloadButtonLeaveEverySourceInView)
{
    if (!zktest::DisplayAvailable()) GTEST_SKIP() << "no display";
    const fs::path dir = zktest::MakeScratchDir("trace_sources_window");
    const fs::path clip = dir / "reel.mp4";
    ASSERT_TRUE(zktest::MakeColourVideo(clip, 320, 180, false));
    const fs::path three = WriteTrace(dir / "three.zktrace", 3), four = WriteTrace(dir / "four.zktrace", 4);
    std::ofstream(dir / "broken.zktrace") << "{ not a trace";

    zktest::ProgramDriver program;
    ASSERT_TRUE(zktest::StartQuietProgram(program));
    // Two markers imported earlier from a session's marker list.
    ASSERT_TRUE(program.OnProgram([] {
        appState.importedMarkers.markers.resize(2);
        appState.importedMarkers.markers[0].time = 2.5f;
        appState.importedMarkers.markers[1].time = 3.5f;
        std::strcpy(appState.importedMarkers.markers[0].name, "door");
        std::strcpy(appState.importedMarkers.markers[1].name, "car");
    }));
    const float cx = 400, cy = 300;  // anywhere on the window
    ASSERT_TRUE(program.DropFiles({clip.string()}, cx, cy));
    ASSERT_TRUE(program.WaitUntil([] { return videoPlayer.loaded && videoLoadState.load() == 0; }, 600, kWait));

    // A trace file: read, the Trace tab shows it, the status line counts it.
    ASSERT_TRUE(program.DropFiles({three.string()}, cx, cy));
    ASSERT_TRUE(program.WaitUntil([] { return appState.trace.valid && appState.trace.events.size() == 3; }, 60, kWait));
    TraceView v = Look(program);
    EXPECT_EQ(v.tab, SideTab_Trace);
    EXPECT_EQ(v.status, "Imported trace data - 3 events.");
    EXPECT_EQ(v.filter, -1);

    // The trace keys: Ctrl+A takes both sources, Minus leaves them out, Equal takes them back in,
    // Semicolon imports the selection as events.
    struct KeyCase {
        const char* name;
        int key, mods;
        size_t selectedEvents, selectedMarkers;
        int accepted, included;
    };
    const KeyCase keys[] = {
        {"Ctrl+A", SDLK_a, KMOD_LCTRL, 3, 2, 3, 2},
        {"Minus", SDLK_MINUS, 0, 3, 2, 0, 0},
        {"Equal", SDLK_EQUALS, 0, 3, 2, 3, 2},
    };
    for (const KeyCase& k : keys) {
        SCOPED_TRACE(k.name);
        ASSERT_TRUE(program.PressKey(k.key, k.mods));
        ASSERT_TRUE(program.Frames(2));
        v = Look(program);
        EXPECT_EQ(v.selectedEvents, k.selectedEvents);
        EXPECT_EQ(v.selectedMarkers, k.selectedMarkers);
        EXPECT_EQ(v.accepted, k.accepted);
        EXPECT_EQ(v.included, k.included);
    }
    // A recipe picked in the footer's chooser gives its band to every included item at once.
    const std::string recipe = "Door slam";
    const float band = 0.7f;
    ASSERT_TRUE(program.OnProgram([&] {
        EventPreset door;
        std::snprintf(door.name, sizeof door.name, "%s", recipe.c_str());
        door.weightCenter = band;
        RecipeList.insert(RecipeList.begin(), door);
        ImGui::GetCurrentContext()->DebugLogBuf.clear();
    }));
    ImRect chooser;
    ASSERT_TRUE(zktest::FindDrawnText(program, "Apply a recipe", chooser));
    ASSERT_TRUE(program.ClickAt(chooser.Min.x + 4, chooser.GetCenter().y));
    ASSERT_TRUE(program.Frames(2));
    ASSERT_TRUE(zktest::ClickItemById(program, "##r0"));
    ASSERT_TRUE(program.Frames(2));
    ASSERT_TRUE(program.OnProgram([&] {
        EXPECT_EQ(traceRecipeIndex, 0);
        // Only the picture events above the trace line take it.
        for (const TraceEvent& e : appState.trace.events)
            EXPECT_FLOAT_EQ(e.suggestedWeightCenter, TraceEventPassesThreshold(e) ? band : 0.3f);
        for (const ImportedMarker& m : appState.importedMarkers.markers) EXPECT_FLOAT_EQ(m.band, band);
    }));
    EXPECT_TRUE(zktest::ShowsText(program, recipe)) << "the chooser names the recipe";
    ASSERT_TRUE(program.OnProgram([] {
        const std::string log = ImGui::GetCurrentContext()->DebugLogBuf.c_str();
        EXPECT_EQ(log.find("imgui-error"), std::string::npos) << "the chooser's popup left the GUI's style stacks uneven:\n" << log;
        RecipeList.erase(RecipeList.begin());
    }));

    const int32_t before = Look(program).projectEvents;
    ASSERT_TRUE(program.PressKey(SDLK_SEMICOLON));
    EXPECT_TRUE(program.WaitUntil([&] { return int32_t(activeProject.events.size()) == before + 5; }, 30, kWait))
        << "Semicolon imports the three picture events and the two markers";

    // The picture side hidden: a file that is no trace says so and changes nothing; a new trace
    // file shows both sides again.
    ASSERT_TRUE(zktest::ClickItemById(program, "##srcTogPic"));
    ASSERT_TRUE(program.Frames(2));
    ASSERT_EQ(Look(program).filter, 1) << "the PICTURE card's switch hides the picture side";
    ASSERT_TRUE(program.DropFiles({(dir / "broken.zktrace").string()}, cx, cy));
    ASSERT_TRUE(program.Frames(3));
    v = Look(program);
    EXPECT_EQ(v.status, kTraceReadFailedText);
    EXPECT_EQ(v.events, 3);
    EXPECT_EQ(v.filter, 1);
    ASSERT_TRUE(program.DropFiles({four.string()}, cx, cy));
    ASSERT_TRUE(program.WaitUntil([] { return appState.trace.events.size() == 4; }, 60, kWait));
    ASSERT_TRUE(program.Frames(2));
    v = Look(program);
    EXPECT_EQ(v.status, "Imported trace data - 4 events.");
    EXPECT_EQ(v.filter, -1) << "the new trace is hidden behind the markers-only view";
    EXPECT_TRUE(zktest::ShowsText(program, "4 events"));

    // Only the picture side shown, then the video unloaded: its reading goes, the markers show.
    ASSERT_TRUE(zktest::ClickItemById(program, "##srcTogMk"));
    ASSERT_TRUE(program.Frames(2));
    ASSERT_EQ(Look(program).filter, 0) << "the MARKERS card's switch hides the markers";
    ASSERT_TRUE(program.Click("\xC3\x97##unloadvideo"));
    ASSERT_TRUE(program.WaitUntil([] { return !videoPlayer.loaded; }, 60, kWait));
    ASSERT_TRUE(program.Frames(2));
    v = Look(program);
    EXPECT_EQ(v.events, 0) << "unloading the video empties its reading";
    EXPECT_EQ(v.tab, SideTab_Trace) << "the markers keep the Trace tab";
    EXPECT_EQ(v.filter, -1) << "the markers stay hidden with nothing else to show";
    EXPECT_TRUE(zktest::ShowsText(program, "2 markers"));

    ASSERT_TRUE(program.OnProgram([] { NewProject(); }));  // the import left unsaved changes
    EXPECT_EQ(program.Quit(), 0);
}

}  // namespace
