// The trace tab and the shared panel widgets: the missing-sources refresh over 5,000 present
// sources, one frame of the keyword field over 100,000 keys, and the trace import of 2,000 events
// beside 10,000 playing voices, with the longest hold of the mix engine lock among its appends.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>

#include "audio/mix_engine.h"
#include "audio/voice_edit.h"
#include "model/app_state.h"
#include "model/event_edits.h"
#include "model/project.h"
#include "model/undo.h"
#include "support/imgui_harness.h"
#include "support/test_env.h"
#include "ui/panels/keyword_field.h"
#include "ui/panels/project_sounds.h"
#include "ui/panels/trace_import.h"

namespace {

using Clock = std::chrono::steady_clock;

// Every layer's file really exists on disk, so the refresh has to check 5,000 present paths. The
// files are written before the timed loop and removed after it.
void BM_RefreshProjectSounds5000Present(benchmark::State& state)
{
    // A folder of its own under the system's temporary folder (the benchmarks have no test home).
    const std::filesystem::path dir =
        std::filesystem::temp_directory_path() / ("zk_projsounds_bench_" + std::to_string(getpid()));
    std::filesystem::create_directories(dir);
    activeProject.layers.clear();
    // Layer i belongs to event i % 500, which gives each event ten layers.
    activeProject.events.assign(500, Event{});
    for (int i = 0; i < 5000; i++) {
        const std::string path = (dir / ("s" + std::to_string(i) + ".wav")).string();
        // The temporary stream closes at the end of the statement, so the loop never holds more
        // than one file open.
        std::ofstream(path) << i;
        Layer l;
        l.eventIdx = i % 500;
        // The folder name contains the process id, so the ids differ between processes as well as
        // between files.
        l.fileId = "bench-" + dir.filename().string() + "-" + std::to_string(i);
        l.filepath = path;
        activeProject.layers.push_back(l);
    }
    RefreshProjectSounds(true);  // registers the ids once
    for (auto _ : state) RefreshProjectSounds(true);
    state.counters["missing"] = double(projectSounds.size());
    state.counters["target_ms"] = 5.0;
    // With an error code, a failed removal does not throw out of the benchmark.
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
    activeProject.layers.clear();
    activeProject.events.clear();
}
BENCHMARK(BM_RefreshProjectSounds5000Present)->Unit(benchmark::kMillisecond);

// Reports the time of the field's own call, not of the whole GUI frame: the body measures it into
// spent, and the loop hands that to the manual timer.
void BM_KeywordFieldFrame100kKeys(benchmark::State& state)
{
    std::vector<KeywordIndexEntry> vocabulary;
    for (int i = 0; i < 100000; i++) {
        char key[16];
        // The letters cycle and the number keeps keys unique: i = 27 gives "bb00027". Keys
        // starting with "ab" come from i = 26, 702, 1378 and so on, 148 of them.
        std::snprintf(key, sizeof key, "%c%c%05d", 'a' + i % 26, 'a' + (i / 26) % 26, i);
        vocabulary.push_back({key, key, i % 97});
    }
    // The loop makes "aa00000", "ba00001" and only later "ab00026", so the keys are out of order
    // until this sort.
    std::sort(vocabulary.begin(), vocabulary.end(),
              [](const KeywordIndexEntry& a, const KeywordIndexEntry& b) { return a.key < b.key; });
    zktest::ImGuiHarness gui;
    char buffer[192] = {};
    double spent = 0.0;
    auto body = [&] {
        ImGui::SetNextWindowPos(ImVec2(0, 0));
        ImGui::SetNextWindowSize(ImVec2(600, 400));
        ImGui::Begin("search");
        ImGui::SetCursorPos(ImVec2(20, 40));
        const auto t0 = Clock::now();
        KeywordCompletionField("##findq", "Search", buffer, sizeof buffer, vocabulary, 240,
                               ImGuiInputTextFlags_EnterReturnsTrue);
        spent = std::chrono::duration<double>(Clock::now() - t0).count();
        ImGui::End();
    };
    // The field must have been drawn once before the click has an item to find. The text is typed
    // after the click has given it focus, and two more frames take it in before timing starts.
    gui.Frame(body);
    gui.ClickItem("##findq", body);
    gui.Chars("ab");
    gui.Frame(body);
    gui.Frame(body);
    for (auto _ : state) {
        gui.Frame(body);
        state.SetIterationTime(spent);
    }
    // The lookup happens inside the same "search" window, because an ImGui id depends on the
    // window it is made in. A count of -1 means no state was found, which differs from 0
    // suggestions.
    const AutocompleteState* s = nullptr;
    gui.Frame([&] {
        ImGui::Begin("search");
        s = FindAutocompleteState("##findq");
        ImGui::End();
    });
    state.counters["suggestions"] = s ? double(s->suggestionCount) : -1.0;
    state.counters["target_us"] = 50.0;
}
BENCHMARK(BM_KeywordFieldFrame100kKeys)->UseManualTime()->Unit(benchmark::kMicrosecond);

// Playing voices of the first 100 events, each pointing into its event's intensity curve.
void FillVoices(int count)
{
    // The voices hold pointers into activeProject.events, so that vector must be filled first,
    // with at least 100 events for counts of 100 or more. Any later reallocation leaves the
    // pointers dangling until the voices are linked again.
    std::lock_guard<std::mutex> lock(liveMixEngine.mutex);
    liveMixEngine.voices.assign(size_t(count), MixVoice{});
    for (int i = 0; i < count; i++) {
        MixVoice& v = liveMixEngine.voices[size_t(i)];
        v.eventIndex = i % 100;
        v.intensityCurve = activeProject.events[size_t(v.eventIndex)].intensity;
    }
}

void BM_TraceImport2000Beside10000Voices(benchmark::State& state)
{
    appState.trace = TraceAnalysis();
    appState.trace.valid = 1;
    appState.trace.analysisFps = 10.0f;
    // 6,000 frames 0.1 s apart match the 10 fps above and cover 600 s; the 2,000 events at 0.3 s
    // steps end at 599.7 s, inside that span.
    for (int i = 0; i < 6000; i++) {
        TraceFrame f;
        f.time = float(i) * 0.1f;
        f.composite = float(i % 17) / 17.0f;
        appState.trace.frames.push_back(f);
    }
    for (int i = 0; i < 2000; i++) {
        TraceEvent e;
        e.time = float(i) * 0.3f;
        appState.trace.events.push_back(e);
    }
    appState.traceSourceFilter = 0;
    for (auto _ : state) {
        state.PauseTiming();
        activeProject.events.assign(100, Event{});
        // assign keeps the capacity grown by the previous iteration. Asking to drop it lets each
        // import start with little spare room, so the events have to move while voices point at
        // them. It comes before FillVoices, since shrinking may move them too.
        activeProject.events.shrink_to_fit();
        FillVoices(10000);
        // Keeps the undo history from piling up from one iteration to the next.
        ClearUndoHistory();
        state.ResumeTiming();
        ImportTracedItems(appState, activeProject);
    }
    // Includes the 100 events that were there before the import.
    state.counters["events"] = double(activeProject.events.size());
    state.counters["target_ms"] = 100.0;
}
BENCHMARK(BM_TraceImport2000Beside10000Voices)->Unit(benchmark::kMillisecond)->Iterations(5);

// The holds of the mix engine lock as the import takes them: once to make room for 2,000 events
// beside 100 (the voices re-pointed), then once per append. The longest hold is reported.
void BM_TraceImportLockHold(benchmark::State& state)
{
    // The maximum over all iterations, not a mean: one slow hold is enough to raise it.
    double longest = 0.0;
    for (auto _ : state) {
        state.PauseTiming();
        activeProject.events.assign(100, Event{});
        activeProject.events.shrink_to_fit();
        FillVoices(10000);
        state.ResumeTiming();
        // The clock starts before the lock is requested, so any wait for it counts as part of the
        // hold.
        auto t0 = Clock::now();
        LockMixEngine();
        // 100 existing events plus 2,000 appends. Growing here moves the events once, and the
        // voices must be re-pointed before the lock is released, or they would read freed curves.
        activeProject.events.reserve(2100);
        RelinkVoicesAndUnlock();
        longest = std::max(longest, std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
        for (int i = 0; i < 2000; i++) {
            t0 = Clock::now();
            LockMixEngine();
            // The address before the append is what tells the relink whether the vector moved.
            // With the room reserved above, 2,000 appends fit without a move.
            const Event* before = activeProject.events.data();
            AddEvent(activeProject, float(i), 0, 0.3f);
            RelinkVoicesIfMovedAndUnlock(before);
            longest = std::max(longest, std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
        }
    }
    state.counters["longest_hold_ms"] = longest;
    state.counters["target_ms"] = 1.0;
}
BENCHMARK(BM_TraceImportLockHold)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace
