// The inspector's live edits against a stand-in audio thread that try-locks the engine mutex and
// reads the voices, and reads an event's curves through a pointer as the voices do.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>

#include "audio/live_voice.h"
#include "audio/mix_engine.h"
#include "model/app_state.h"
#include "model/project.h"
#include "ui/panels/curve_boxes.h"
#include "ui/panels/draw_mode_tools.h"
#include "ui/panels/event_mix_row.h"

namespace {

// Drives four of the inspector's edits 200 times from the test thread while a second thread loops
// over curve reads without a lock and voice reads under a try-lock. The events, the layer and the
// trace are set up before the thread starts, because its pointers lead into the events' own curve
// arrays. After the edits the test waits until at least one locked pass has been counted, then
// stops and joins the thread before it compares gains and clears the shared state.
TEST(InspectorToolsRace, CurveGainAndOffsetEditsWhileTheAudioThreadReads)
{
    activeProject.events.assign(2, Event{});
    Event& fill = activeProject.events[0];
    fill.shape = ShapeType_Contour;
    fill.duration = 2.0f;
    Event& clip = activeProject.events[1];
    clip.shape = ShapeType_Clip;
    clip.duration = 3.0f;
    activeProject.layers.assign(1, Layer{});
    activeProject.layers[0].eventIdx = 1;
    appState.trace = TraceAnalysis{};
    appState.trace.valid = 1;
    appState.trace.analysisFps = 10.0f;
    appState.trace.frames.resize(40);
    for (size_t i = 0; i < appState.trace.frames.size(); i++) appState.trace.frames[i].brightness = float(i % 7) / 7.0f;
    {
        std::lock_guard<std::mutex> lock(liveMixEngine.mutex);
        liveMixEngine.voices.clear();
        for (int32_t e : {0, 1}) {
            MixVoice v;
            v.eventIndex = e;
            v.layerIndex = 0;
            v.intensityCurve = activeProject.events[size_t(e)].intensity;
            liveMixEngine.voices.push_back(v);
        }
    }
    // Points into events[0], so the events vector must not be resized until the thread has been
    // joined.
    const float* weight = fill.weight;

    std::atomic<bool> stop{false};
    std::atomic<long> reads{0};
    std::thread audio([&] {
        while (!stop.load()) {
            float sum = 0;
            for (int i = 0; i < kCurvePoints; i++) sum += LoadCurvePoint(weight + i);
            // A pass that misses the mutex is dropped uncounted, so reads counts passes that also
            // went over the voices.
            if (!liveMixEngine.mutex.try_lock()) continue;
            for (const MixVoice& v : liveMixEngine.voices) {
                sum += v.eventGain + v.startTime.load() + v.rawStartTime.load();
                if (v.intensityCurve) sum += LoadCurvePoint(v.intensityCurve + 100);
            }
            liveMixEngine.mutex.unlock();
            reads += sum > -1.0f ? 1 : 0;
        }
    });

    // The last round, i = 199, leaves the gain at 4/5 = 0.8.
    for (int i = 0; i < 200; i++) {
        DragSyncMarker(fill, float(i % 11) / 10.0f);
        TraceCurvesFromPicture(fill);
        SetEventGainLive(0, float(i % 5) / 5.0f);
        ApplyClipOffset(1, float(i % 3));
    }
    // The 200 edits can end before the thread has once won the mutex, so it gets up to ten seconds
    // more.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (reads.load() == 0 && std::chrono::steady_clock::now() < deadline) std::this_thread::yield();
    stop = true;
    audio.join();
    EXPECT_GT(reads.load(), 0);
    EXPECT_FLOAT_EQ(liveMixEngine.voices[0].eventGain, activeProject.events[0].gain);

    {
        // The voices go before the events, since their intensityCurve points into them.
        std::lock_guard<std::mutex> lock(liveMixEngine.mutex);
        liveMixEngine.voices.clear();
    }
    activeProject.events.clear();
    activeProject.layers.clear();
    appState.trace = TraceAnalysis{};
}

}  // namespace
