// The events tab's list pane in the headless GUI harness (the whole GUI frame is timed): the
// events face with 1,000, 10,000 and 50,000 events in folders, one of them expanded with 200
// layers, scrolled to the middle; and one keystroke in the material query (edit, search, draw)
// over 100,000 and 500,000 library files. An empty frame runs beside them for comparison.
// Targets: 1, 3 and 10 ms per frame; 10 ms and 50 ms per keystroke.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>

#include "audio/mix_engine.h"
#include "library/library_manager.h"
#include "library/material_search.h"
#include "model/app_state.h"
#include "model/project.h"
#include "support/imgui_harness.h"
#include "synthetic_library.h"
#include "ui/panels/events_tab.h"

namespace {

UILayout PaneLayout()
{
    UILayout layout;
    layout.fontSize = 15;
    layout.panelHeight = 700;
    layout.inspectorWidth = 340;
    layout.eventListWidth = 420;
    return layout;
}

std::function<void()> TabBody(const UILayout& layout)
{
    return [layout] {
        ImGui::SetNextWindowPos(ImVec2(0, 0));
        ImGui::SetNextWindowSize(ImVec2(800, 720));
        ImGui::Begin("side", nullptr, ImGuiWindowFlags_NoDecoration);
        DrawEventsTab(ImGui::GetWindowDrawList(), layout);
        ImGui::End();
    };
}

void MakeProject(int events, int expandedLayers)
{
    Project& p = activeProject;
    p.events.assign(size_t(events), Event{});
    p.layers.clear();
    for (int i = 0; i < events; ++i) {
        Event& e = p.events[size_t(i)];
        e.time = float((i * 7919) % events) * 0.1f;  // not in index order
        e.shape = i % 5;
        if (i % 4 != 0) std::snprintf(e.folder, sizeof e.folder, "Folder %d", (i / 50) % 40);
        Layer l;
        l.eventIdx = i;
        l.srcW = float(i % 10) / 10.0f;
        p.layers.push_back(l);
    }
    const int expanded = events / 2;
    for (int k = 0; k < expandedLayers; ++k) {
        Layer l;
        l.eventIdx = expanded;
        l.name = "layer " + std::to_string(k);
        l.filepath = "/sfx/layer" + std::to_string(k) + ".wav";
        p.layers.push_back(l);
    }
    appState.selection = {expanded};
    appState.selectedEvent = expanded;
    appState.expandedEvent = expanded;
    appState.selectionChanged = true;  // the list scrolls to it
    appState.materialFace = false;
}

void BM_EmptyGuiFrame(benchmark::State& state)
{
    zktest::ImGuiHarness gui(ImVec2(800, 720));
    auto body = [] {
        ImGui::SetNextWindowPos(ImVec2(0, 0));
        ImGui::SetNextWindowSize(ImVec2(800, 720));
        ImGui::Begin("side", nullptr, ImGuiWindowFlags_NoDecoration);
        ImGui::End();
    };
    for (auto _ : state) gui.Frame(body);
}
BENCHMARK(BM_EmptyGuiFrame)->Unit(benchmark::kMillisecond);

void BM_EventsTabFrame(benchmark::State& state)
{
    MakeProject(int(state.range(0)), 200);
    zktest::ImGuiHarness gui(ImVec2(800, 720));
    const auto body = TabBody(PaneLayout());
    gui.Frame(body);
    gui.Frame(body);
    for (auto _ : state) gui.Frame(body);
    state.counters["items"] = double(gui.Items().size());
    activeProject.events.clear();
    activeProject.layers.clear();
    appState.selection.clear();
    appState.selectedEvent = appState.expandedEvent = -1;
}
BENCHMARK(BM_EventsTabFrame)->Arg(1000)->Arg(10000)->Arg(50000)->Unit(benchmark::kMillisecond);

void BM_MaterialQueryKeystroke(benchmark::State& state)
{
    std::vector<SoundLibrary> saved;
    saved.swap(libraryManager.libraries);
    SoundLibrary library;
    library.name = "Bench";
    library.files = MakeSyntheticLibraryFiles(size_t(state.range(0)));
    libraryManager.libraries.push_back(std::move(library));
    MarkLibrariesChanged(libraryManager);
    activeProject.events.clear();
    appState.selectedEvent = -1;
    appState.materialFace = true;
    appState.materialFocusRequest = true;
    std::strcpy(materialSearch.query, "metal hi");

    zktest::ImGuiHarness gui(ImVec2(800, 720));
    const auto body = TabBody(PaneLayout());
    gui.Frame(body);
    gui.Frame(body);
    bool typed = false;
    double hits = 0;
    int64_t searches = 0;
    for (auto _ : state) {
        // Alternately type "t" and take it back: every frame edits the query once.
        if (!typed) gui.Chars("t");
        else gui.Key(ImGuiKey_Backspace, true);
        gui.Frame(body);
        if (typed) gui.Key(ImGuiKey_Backspace, false);
        typed = !typed;
        hits += materialSearch.matchCount;
        ++searches;
    }
    state.counters["hits"] = searches ? hits / double(searches) : 0.0;
    state.SetLabel(materialSearch.query);
    appState.materialFace = false;
    libraryManager.libraries.swap(saved);
    MarkLibrariesChanged(libraryManager);
    materialSearch = MaterialSearchState();
}
BENCHMARK(BM_MaterialQueryKeystroke)->Arg(100000)->Arg(500000)->Unit(benchmark::kMillisecond);

}  // namespace
