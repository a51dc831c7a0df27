// CPU time of building the timeline's draw list in the headless harness for a large project:
// 2,000 events and 10,000 layers, with the whole project in view and with a 30 s view.
// Target: under 4 ms a frame.
#include <benchmark/benchmark.h>

#include "imgui.h"
#include "model/app_state.h"
#include "support/imgui_harness.h"
#include "ui/panels/ui_layout.h"
#include "ui/timeline/timeline.h"
#include "ui/timeline/timeline_project_fixture.h"

namespace {

void RunTimelineFrames(benchmark::State& state, float viewLength)
{
    zktest::ImGuiHarness gui(ImVec2(1600, 900));
    ImGui::GetIO().BackendFlags |= ImGuiBackendFlags_RendererHasVtxOffset;
    zktest::BuildTimelineFixtureProject(2000, 10000, 3600.0f);
    appState.viewLength = viewLength;
    appState.viewStart = 1200.0f;
    appState.laneMode = 2;
    UILayout layout;
    layout.windowWidth = 1600;
    layout.panelHeight = 300;
    layout.timelineHeight = 560;
    auto body = [&] { zktest::DrawTimelineInMainWindow(layout); };
    gui.Frame(body);
    for (auto _ : state) gui.Frame(body);
    state.counters["vertices"] = double(gui.LastDrawData()->TotalVtxCount);
}

void BM_TimelineFrameWholeProject(benchmark::State& state) { RunTimelineFrames(state, 3600.0f); }
void BM_TimelineFrame30Seconds(benchmark::State& state) { RunTimelineFrames(state, 30.0f); }

BENCHMARK(BM_TimelineFrameWholeProject)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TimelineFrame30Seconds)->Unit(benchmark::kMillisecond);

}  // namespace
