// How long the edit commands hold the engine mutex the audio thread tries: 500 selected events of
// 5,000 voices; a watcher thread that tries the mutex in a loop measures the longest time it
// stayed taken while Copy, Paste, Mute and a frame step ran.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>

#include "ui/shell/command_ids.h"
#include "audio/mix_engine.h"
#include "model/app_state.h"
#include "model/project.h"
#include "model/undo.h"
#include "support/imgui_harness.h"
#include "ui/panels/command_dispatch.h"
#include "ui/panels/playback_commands.h"

namespace {

constexpr int kEvents = 500;
constexpr int kVoicesPerEvent = 10;
constexpr int kVoiceFrames = 48000;  // 1 s: 5,000 voices of 10 s would not fit beside the other jobs

void FillProject()
{
    Project& p = activeProject;
    std::lock_guard<std::mutex> lock(liveMixEngine.mutex);
    p.events.assign(size_t(kEvents), Event{});
    p.layers.clear();
    liveMixEngine.voices.clear();
    liveMixEngine.voices.shrink_to_fit();
    p.totalDuration = 2000.0f;
    for (int i = 0; i < kEvents; i++) {
        p.events[size_t(i)].time = float(i);
        for (int k = 0; k < kVoicesPerEvent; k++) {
            Layer l;
            l.eventIdx = i;
            l.startTime = float(i);
            p.layers.push_back(l);
            MixVoice v;
            v.eventIndex = i;
            v.layerIndex = int(p.layers.size()) - 1;
            v.layerUid = l.uid;
            v.samples.assign(size_t(kVoiceFrames), 0.1f);
            liveMixEngine.voices.push_back(std::move(v));
        }
    }
    liveMixEngine.voiceCount.store(int32_t(liveMixEngine.voices.size()));
}

// The longest time the engine mutex stayed taken while body ran, in microseconds.
template <typename Body>
double LongestHold(Body body)
{
    std::atomic<bool> stop{false};
    std::atomic<bool> ready{false};
    double longest = 0.0;
    std::thread watcher([&] {
        // A run of failed tries, from its first to its last failure; a try that succeeds ends it.
        // The watcher's own time off the processor between two runs thus never counts.
        using Clock = std::chrono::steady_clock;
        bool failing = false;
        Clock::time_point first, last;
        ready = true;
        while (!stop.load(std::memory_order_relaxed)) {
            if (liveMixEngine.mutex.try_lock()) {
                liveMixEngine.mutex.unlock();
                if (failing) longest = std::max(longest, std::chrono::duration<double, std::micro>(last - first).count());
                failing = false;
            } else {
                last = Clock::now();
                if (!failing) first = last;
                failing = true;
            }
        }
        if (failing) longest = std::max(longest, std::chrono::duration<double, std::micro>(last - first).count());
    });
    while (!ready.load()) std::this_thread::yield();
    body();
    stop = true;
    watcher.join();
    return longest;
}

void BM_CommandLongestEngineHold(benchmark::State& state)
{
    zktest::ImGuiHarness gui;
    gui.Frame([] {});
    const CommandId command = CommandId(state.range(0));
    double worst = 0.0;
    for (auto _ : state) {
        state.PauseTiming();
        ClearUndoHistory();
        FillProject();
        appState.selection.clear();
        for (int i = 0; i < kEvents; i += 1) appState.selection.insert(i);
        appState.selectedEvent = 0;
        appState.playhead = 1200.0f;
        if (command == CommandId::Paste) DispatchCommand(CommandValue(CommandId::Copy));
        state.ResumeTiming();
        const double held = LongestHold([&] {
            if (command == CommandId::StepForward) StepFrames(1, 100.0f);
            else DispatchCommand(CommandValue(command));
        });
        worst = std::max(worst, held);
        state.PauseTiming();
        appState.copyBuffer = CopyBuffer();
        state.ResumeTiming();
    }
    state.counters["longest_hold_us"] = worst;
    state.counters["target_us"] = 1000.0;
}

BENCHMARK(BM_CommandLongestEngineHold)
    ->Arg(CommandValue(CommandId::Copy))
    ->Arg(CommandValue(CommandId::Paste))
    ->Arg(CommandValue(CommandId::Mute))
    ->Arg(CommandValue(CommandId::StepForward))
    ->Iterations(3)
    ->Unit(benchmark::kMillisecond);

}  // namespace
