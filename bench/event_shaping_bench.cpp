// Frames of the events tab's inspector for a Bed event of 200 layers (each row tests whether its
// file exists), in the headless GUI harness (the whole GUI frame is timed).
#include <benchmark/benchmark.h>

#include <cstdio>
#include <filesystem>
#include <fstream>

#include "model/app_state.h"
#include "model/project.h"
#include "model/track_layout.h"
#include "support/imgui_harness.h"
#include "ui/panels/events_tab.h"

namespace {

// Times whole GUI frames that draw the events tab while a Bed event of 200 layers is selected. It
// fills a temp folder and the global project and app state first, draws through one harness
// window, then empties the event list and selection and deletes the folder.
void BM_InspectorFrameBed200Layers(benchmark::State& state)
{
    const std::filesystem::path folder = std::filesystem::temp_directory_path() / "zk_bench_bed_layers";
    std::filesystem::create_directories(folder);
    Event bed;
    bed.shape = ShapeType_Bed;
    bed.duration = 30.0f;
    for (int i = 0; i < 200; ++i) {
        char name[64];
        std::snprintf(name, sizeof name, "ambience_room_tone_%03d.wav", i);
        const std::filesystem::path path = folder / name;
        if (i % 2 == 0) std::ofstream(path).put('x');  // every other file is missing
        bed.pinnedFiles.push_back(path.string());
        // The three lists grow in step, so one index means one layer: layer 37 has no file, does
        // not loop and weighs 0.7.
        bed.bedLayerLoop.push_back(uint8_t(i % 3 == 0));
        bed.bedLayerWeight.push_back(float(i % 10) / 10.0f);
    }
    activeProject.events = {bed};
    activeProject.trackLayout = TrackLayout();
    InitDefaultBuses(activeProject.trackLayout);
    appState.selection = {0};
    appState.selectedEvent = 0;
    appState.fonts = UiFonts{};

    UILayout layout;
    layout.fontSize = 15;
    layout.panelHeight = 420;
    layout.inspectorWidth = 340;
    layout.eventListWidth = 340;
    zktest::ImGuiHarness gui(ImVec2(1280, 720));
    auto body = [&] {
        // ImGui applies these to the next Begin only, so they are set again each frame.
        ImGui::SetNextWindowPos(ImVec2(0, 0));
        ImGui::SetNextWindowSize(ImVec2(700, 440));
        ImGui::Begin("side", nullptr, ImGuiWindowFlags_NoDecoration);
        DrawEventsTab(ImGui::GetWindowDrawList(), layout);
        ImGui::End();
    };
    // Two untimed frames keep first-frame work, such as creating the window, out of the
    // measurement.
    gui.Frame(body);
    gui.Frame(body);
    for (auto _ : state) gui.Frame(body);
    state.counters["items"] = double(gui.Items().size());
    activeProject.events.clear();
    appState.selection.clear();
    // No index may point into the emptied event list.
    appState.selectedEvent = -1;
    std::filesystem::remove_all(folder);
}
BENCHMARK(BM_InspectorFrameBed200Layers)->Unit(benchmark::kMicrosecond);

}  // namespace
