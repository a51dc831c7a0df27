// Frames of the mixer panel with 16 busses, of the project tab with 16 expanded busses of 8 track
// groups each, and of the library tab with 20 libraries of 25,000 files, in the headless GUI
// harness (the whole GUI frame is timed).
#include <benchmark/benchmark.h>

#include <cstdio>

#include "audio/mix_engine.h"
#include "library/library_manager.h"
#include "model/app_state.h"
#include "model/project.h"
#include "model/track_layout.h"
#include "support/imgui_harness.h"
#include "synthetic_library.h"
#include "ui/panels/library_tab.h"
#include "ui/panels/mixer_tab.h"
#include "ui/panels/project_tab.h"

namespace {

// Rewrites the global activeProject layout and the live engine's bus peaks, so a benchmark calls
// it before drawing. groups must stay within the range of bus.trackGroups; 0 gives busses without
// track groups.
void SixteenBusses(int groups)
{
    TrackLayout& layout = activeProject.trackLayout;
    layout = TrackLayout();
    InitDefaultBuses(layout);
    layout.busCount = 16;
    for (int i = 0; i < 16; ++i) {
        Bus& bus = layout.busses[i];
        std::snprintf(bus.name, sizeof bus.name, "Bus number %d", i + 1);
        bus.busId = i;
        bus.colorIdx = i;
        bus.trackGroupCount = groups;
        for (int g = 0; g < groups; ++g) bus.trackGroups[g] = BusTrackGroup{2, 1, "Stem"};
        layout.busOrder[i] = i;
        liveMixEngine.busPeakLeft[i] = 0.5f;
        liveMixEngine.busPeakRight[i] = 0.4f;
    }
    // Ids 0 to 15 are taken by the loop above, so the next free one is 16.
    layout.nextBusId = 16;
}

// Draws the panel in one borderless window that fills the 1600 x 1200 display. The state that draw
// captures by reference must outlive this call, as the layouts in the callers do.
template <typename Body>
void Run(benchmark::State& state, Body draw)
{
    zktest::ImGuiHarness gui(ImVec2(1600, 1200));
    auto body = [&] {
        ImGui::SetNextWindowPos(ImVec2(0, 0));
        ImGui::SetNextWindowSize(ImVec2(1600, 1200));
        ImGui::Begin("side", nullptr, ImGuiWindowFlags_NoDecoration);
        draw();
        ImGui::End();
    };
    // Two untimed frames first, so that one-time work (window creation, the project tab's opening
    // of its rows) stays out of the measurement.
    gui.Frame(body);
    gui.Frame(body);
    for (auto _ : state) gui.Frame(body);
    // Read after the loop, so this is the item count of the last frame. A sudden drop means the
    // panel drew less, not that it got faster.
    state.counters["items"] = double(gui.Items().size());
}

void BM_MixerPanelFrame16Busses(benchmark::State& state)
{
    SixteenBusses(0);
    liveMixEngine.playing.store(1);
    UILayout layout;
    layout.panelHeight = 420;
    layout.sidePanelWidth = 700;
    Run(state, [&] { DrawMixerTab(ImGui::GetWindowDrawList(), layout); });
    // The engine is global to the process: left at 1, the flag would carry over into the
    // benchmarks that run next.
    liveMixEngine.playing.store(0);
}

void BM_ProjectTabFrame16ExpandedBusses(benchmark::State& state)
{
    SixteenBusses(8);
    UILayout layout;
    layout.panelHeight = 1150;
    layout.sidePanelWidth = 520;
    layout.fontSize = 15;
    bool expanded = false;
    Run(state, [&] {
        // Runs in the first warm-up frame only; timed frames skip it.
        if (!expanded) {
            // Open every row through the GUI's own storage, as the arrow does.
            ImGui::BeginChild("##project_tab", ImVec2(layout.sidePanelWidth, layout.panelHeight));
            ImGui::BeginChild("##projectscroll", ImVec2(layout.sidePanelWidth - 32, layout.panelHeight - 38));
            for (int b = 0; b < 16; ++b) {
                ImGui::PushID(b);
                // ImGui derives an id from the window and the id stack, and keeps the state per
                // window. The child names, the pushed index and "open" must therefore match those
                // DrawProjectTab uses, or the rows stay closed and the benchmark times a collapsed
                // list.
                ImGui::GetStateStorage()->SetBool(ImGui::GetID("open"), true);
                ImGui::PopID();
            }
            ImGui::EndChild();
            ImGui::EndChild();
            expanded = true;
        }
        DrawProjectTab(ImGui::GetWindowDrawList(), layout);
    });
}

// Every frame after the first: the coverage and the rows' band profiles are cached by then.
void BM_LibraryTabFrame20x25000Files(benchmark::State& state)
{
    libraryManager.scanning.store(false);
    libraryManager.libraries.clear();
    // Built once and copied into each library below, which makes 20 x 25,000 = 500,000 records in
    // memory.
    const std::vector<LibraryFile> files = MakeSyntheticLibraryFiles(25000);
    for (int i = 0; i < 20; ++i) {
        SoundLibrary library;
        library.name = "Library " + std::to_string(i + 1);
        library.folder = "/home/designer/Sound Effects/" + library.name;
        library.enabled = true;
        // Exactly one library, the eighth, is marked as having lost its folder.
        library.folderMissing = i == 7;
        library.files = files;
        libraryManager.libraries.push_back(std::move(library));
    }
    UILayout layout;
    layout.panelHeight = 1150;
    layout.sidePanelWidth = 520;
    layout.fontSize = 15;
    Run(state, [&] { DrawLibraryPanel(ImGui::GetWindowDrawList(), layout); });
    // Frees the half million records before another benchmark runs.
    libraryManager.libraries.clear();
}

}  // namespace

BENCHMARK(BM_MixerPanelFrame16Busses)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ProjectTabFrame16ExpandedBusses)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LibraryTabFrame20x25000Files)->Unit(benchmark::kMillisecond);
