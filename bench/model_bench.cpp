// The document's hot operations on a synthetic project of 2,000 events and 10,000 layers:
// undo snapshots (time and memory), undo and redo (with the time the engine mutex is held),
// repacking all tracks, and deleting an event. The snapshot a drag takes at its start is also
// timed on a feature film's size (5,000 events, 50,000 layers), also as the first edit after a
// whole build.
#include <benchmark/benchmark.h>

#include <malloc.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <random>
#include <string>

#include "audio/mix_engine.h"
#include "audio/voice_edit.h"
#include "model/app_state.h"
#include "model/event_curves.h"
#include "model/event_edits.h"
#include "model/project.h"
#include "model/track_packing.h"
#include "model/undo.h"
#include "model/undo_baseline.h"

namespace {

constexpr int kEvents = 2000;
constexpr int kLayersPerEvent = 5;
constexpr int kFilmEvents = 5000;
constexpr int kFilmLayersPerEvent = 10;

void BuildSyntheticProject(int events = kEvents, int layersPerEvent = kLayersPerEvent)
{
    Project& p = activeProject;
    ClearUndoHistory();
    p.events.clear();
    p.layers.clear();
    p.trackLayout = TrackLayout();
    std::mt19937 rng(7);
    std::uniform_real_distribution<float> unit(0.0f, 1.0f);
    p.events.reserve(events);
    p.layers.reserve(events * layersPerEvent);
    for (int e = 0; e < events; e++) {
        const int32_t index = AddEvent(p, unit(rng) * 1200.0f, (int32_t)(rng() % 7), unit(rng));
        Event& event = p.events[index];
        event.hero = (rng() % 50) == 0;
        std::snprintf(event.keywords, sizeof(event.keywords), "impact metal door %d", e);
        for (int k = 0; k < layersPerEvent; k++) {
            Layer layer;
            layer.eventIdx = index;
            layer.startTime = event.time + unit(rng) * event.duration * 0.5f;
            layer.duration = 0.2f + unit(rng) * event.duration;
            layer.layerGain = 0.5f + unit(rng);
            layer.name = "Metal Door Slam Heavy Take " + std::to_string(e * layersPerEvent + k);
            layer.filepath = "/home/designer/Libraries/Foley/Doors/Metal Door Slam Heavy Take " +
                             std::to_string(e * layersPerEvent + k) + ".wav";
            for (int j = 0; j < 32; j++)
                layer.deconGain[j] = unit(rng);
            layer.hasDeconGain = 1;
            p.layers.push_back(std::move(layer));
        }
    }
    // Quietly settle the lanes once so that the measured repacks start from a packed layout.
    std::FILE* saved = stdout;
    stdout = std::fopen("/dev/null", "w");
    RepackAllTracks(p);
    std::fclose(stdout);
    stdout = saved;
}

size_t HeapInUse()
{
    return mallinfo2().uordblks;
}

// A small edit of the kind a user makes: one point of one event's curve.
void SmallEdit(int i)
{
    Event& event = activeProject.events[(i * 37) % activeProject.events.size()];
    event.intensity[i % kCurvePoints] = 0.25f + 0.001f * (float)(i % 100);
}

void BM_PushUndo(benchmark::State& state)
{
    BuildSyntheticProject();
    int i = 0;
    for (auto _ : state) {
        SmallEdit(i++);
        PushUndo();
    }
    ClearUndoHistory();
}
BENCHMARK(BM_PushUndo)->Unit(benchmark::kMillisecond);

// An event drag's first frame on a film: the snapshot taken before the move, after the previous
// drag moved another event and its layers.
void BM_PushUndoFilmEventMove(benchmark::State& state)
{
    BuildSyntheticProject(kFilmEvents, kFilmLayersPerEvent);
    Project& p = activeProject;
    PushUndo();  // the history already holds the film
    int i = 0;
    double worstMs = 0.0;  // the frame target is a maximum
    for (auto _ : state) {
        state.PauseTiming();
        const int32_t moved = (int32_t)((i++ * 131) % p.events.size());
        p.events[moved].time += 0.5f;
        for (Layer& layer : p.layers)
            if (layer.eventIdx == moved)
                layer.startTime += 0.5f;
        state.ResumeTiming();
        const auto start = std::chrono::steady_clock::now();
        PushUndo();
        worstMs = std::max(worstMs, std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
    }
    state.counters["layers"] = (double)p.layers.size();
    state.counters["maxMs"] = worstMs;
    ClearUndoHistory();
}
BENCHMARK(BM_PushUndoFilmEventMove)->Unit(benchmark::kMillisecond);

// The first edit after a whole build on a film: the history holds the film as it was before the
// build, every layer is new and every event locked. With range(0) set the build handed back its copies of the layers (as
// the build job does), else the snapshot copies them itself.
void BM_PushUndoFilmAfterBuild(benchmark::State& state)
{
    BuildSyntheticProject(kFilmEvents, kFilmLayersPerEvent);
    Project& p = activeProject;
    double worstMs = 0.0;
    for (auto _ : state) {
        state.PauseTiming();
        ClearUndoHistory();
        for (Event& event : p.events)
            event.locked = 0;
        PushUndo();  // before the build
        for (Layer& layer : p.layers) {
            layer.uid = DrawLayerUid();
            layer.layerGain *= 0.5f;
        }
        if (state.range(0))
            OfferUndoBaseline(MakeUndoBaseline(p, false));
        for (Event& event : p.events)
            event.locked = 1;  // as the end of the build marks them built
        state.ResumeTiming();
        const auto start = std::chrono::steady_clock::now();
        PushUndo();
        worstMs = std::max(worstMs, std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
    }
    state.counters["maxMs"] = worstMs;
    ClearUndoHistory();
}
BENCHMARK(BM_PushUndoFilmAfterBuild)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(5);

// The end of a build on a film just opened: the build hands back its copies of the layers, which
// replace the open's copies of the whole film that no edit has used yet (maxMs, on the UI thread).
void BM_OfferUndoBaselineReplacingFilm(benchmark::State& state)
{
    BuildSyntheticProject(kFilmEvents, kFilmLayersPerEvent);
    Project& p = activeProject;
    double worstMs = 0.0;
    for (auto _ : state) {
        state.PauseTiming();
        ClearUndoHistory();
        OfferUndoBaseline(MakeUndoBaseline(p, true));  // the open's
        UndoBaseline built = MakeUndoBaseline(p, false);
        state.ResumeTiming();
        const auto start = std::chrono::steady_clock::now();
        OfferUndoBaseline(std::move(built));
        worstMs = std::max(worstMs, std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
    }
    state.counters["maxMs"] = worstMs;
    ClearUndoHistory();
}
BENCHMARK(BM_OfferUndoBaselineReplacingFilm)->Unit(benchmark::kMillisecond)->Iterations(5);

void BM_UndoRedo(benchmark::State& state)
{
    BuildSyntheticProject();
    for (int i = 0; i < 10; i++) {
        PushUndo();
        SmallEdit(i);
    }
    int64_t worstLockNs = 0;
    for (auto _ : state) {
        Undo();
        worstLockNs = std::max(worstLockNs, LastUndoLockHeldNanoseconds());
        Redo();
        worstLockNs = std::max(worstLockNs, LastUndoLockHeldNanoseconds());
    }
    state.counters["engineLockHeldMaxUs"] = (double)worstLockNs / 1000.0;
    ClearUndoHistory();
}
BENCHMARK(BM_UndoRedo)->Unit(benchmark::kMillisecond);

void BM_RepackAllTracks(benchmark::State& state)
{
    BuildSyntheticProject();
    for (auto _ : state)
        RepackAllTracks(activeProject);
    state.counters["layers"] = (double)activeProject.layers.size();
}
BENCHMARK(BM_RepackAllTracks)->Unit(benchmark::kMillisecond);

void BM_RepackAllTracksAfterMove(benchmark::State& state)
{
    BuildSyntheticProject();
    int i = 0;
    for (auto _ : state) {
        Layer& layer = activeProject.layers[(i++ * 97) % activeProject.layers.size()];
        layer.startTime += 0.5f;  // a move that changes the packed layout
        RepackAllTracks(activeProject);
    }
}
BENCHMARK(BM_RepackAllTracksAfterMove)->Unit(benchmark::kMillisecond);

void BM_DeleteEvent(benchmark::State& state)
{
    BuildSyntheticProject();
    int i = 0;
    for (auto _ : state) {
        if (activeProject.events.size() < kEvents / 2) {
            state.PauseTiming();
            BuildSyntheticProject();
            state.ResumeTiming();
        }
        ScopedEventEdit edit;
        DeleteEvent(activeProject, (i++ * 131) % (int)activeProject.events.size());
    }
}
BENCHMARK(BM_DeleteEvent)->Unit(benchmark::kMillisecond);

// Heap held by 50 snapshots, each taken after an edit, beside the heap of the project itself.
void UndoMemory(benchmark::State& state, void (*edit)(int))
{
    for (auto _ : state) {
        state.PauseTiming();
        ClearUndoHistory();
        activeProject.events.clear();
        activeProject.layers.clear();
        activeProject.events.shrink_to_fit();
        activeProject.layers.shrink_to_fit();
        malloc_trim(0);
        const size_t empty = HeapInUse();
        BuildSyntheticProject();
        const size_t withProject = HeapInUse();
        state.ResumeTiming();
        for (int i = 0; i < 50; i++) {
            PushUndo();
            edit(i);
        }
        state.PauseTiming();
        const size_t withSnapshots = HeapInUse();
        state.counters["projectMB"] = (double)(withProject - empty) / 1048576.0;
        state.counters["snapshots50MB"] = (double)(withSnapshots - withProject) / 1048576.0;
        state.counters["snapshots50PerProject"] = (double)(withSnapshots - withProject) / (double)(withProject - empty);
        ClearUndoHistory();
        state.ResumeTiming();
    }
}

void DeleteEdit(int i)
{
    ScopedEventEdit edit;
    DeleteEvent(activeProject, (i * 131) % (int)activeProject.events.size());
}

void BM_UndoMemory50_CurveEdits(benchmark::State& state) { UndoMemory(state, SmallEdit); }
void BM_UndoMemory50_EventDeletes(benchmark::State& state) { UndoMemory(state, DeleteEdit); }
BENCHMARK(BM_UndoMemory50_CurveEdits)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_UndoMemory50_EventDeletes)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace
