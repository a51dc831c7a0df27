// A stand-in audio thread reads the voices the way the mixes do (bounded try of the engine mutex)
// while renders, event re-renders, event deletions and residency passes change them.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <memory>
#include <thread>

#include "audio/audio_lock.h"
#include "audio/mix_engine.h"
#include "audio/voice_edit.h"
#include "session/voice_management.h"
#include "audio/voice_residency.h"
#include "model/event.h"
#include "model/project.h"
#include "render/cache_integrity.h"
#include "render/render_fixtures.h"

namespace {

constexpr int kRate = 48000;

// Starts reading in its constructor and stops in its destructor. It keeps a reference to the
// engine, so it must be destroyed before the engine and before the events whose curves the voices
// point to.
struct AudioStandIn {
    MixEngine& engine;
    std::atomic<bool> stop{false};
    std::atomic<uint64_t> blocks{0};
    // Touched by the thread alone once it runs, so it needs no atomic.
    double sink = 0.0;
    std::thread thread;

    explicit AudioStandIn(MixEngine& e) : engine(e)
    {
        thread = std::thread([this] {
            while (!stop.load()) {
                std::unique_lock<std::mutex> lock(engine.mutex, std::defer_lock);
                // A failed try reads nothing and is not counted; the loop simply tries again.
                if (!TryLockForAudio(engine, lock, 128)) continue;
                if (engine.voicesReady.load()) {
                    for (const MixVoice& v : engine.voices) {
                        if (!v.evicted && !v.samples.empty()) sink += v.samples[v.samples.size() / 2];
                        // Follows the raw pointer into the event's curve, so a pointer left behind
                        // by a moved event vector would be read here.
                        if (v.intensityCurve) sink += v.intensityCurve[v.intensityPointCount - 1];
                        sink += VoiceOverviewOf(v)[7] * v.gain;
                    }
                }
                // Counts blocks that got the lock, even if the voices were not ready. The test
                // waits for ten of them before it ends.
                blocks.fetch_add(1);
            }
        });
    }
    ~AudioStandIn()
    {
        // The stop flag must come before the join, or the loop would never end and the join would
        // wait forever.
        stop.store(true);
        thread.join();
    }
};

}  // namespace

TEST(VoiceRace, AudioReadsWhileVoicesChange)
{
    const std::string path = zkrender::WriteFloatWav("race.wav", 2, kRate, kRate * 2, [](int c, long i) {
        return 0.3f * std::sin(i * (0.01f + 0.002f * c));
    });
    auto engine = std::make_unique<MixEngine>();
    Project project;
    project.trackLayout.busCount = 1;
    // Eight events 20 s apart with three layers each make 24 voices, mixing both shapes,
    // processing modes and formats.
    for (int e = 0; e < 8; e++) {
        Event ev;
        ev.shape = e % 2 ? ShapeType_Fill : ShapeType_Spot;
        ev.time = (float)e * 20.0f;
        ev.duration = 1.0f;
        project.events.push_back(ev);
        for (int k = 0; k < 3; k++) {
            Layer layer;
            layer.filepath = path;
            layer.eventIdx = e;
            layer.startTime = ev.time + 0.1f * (float)k;
            layer.duration = 0.5f;
            layer.sourceDuration = 0.5f;
            layer.procMode = e % 2;
            layer.fmt = k % 2;
            project.layers.push_back(layer);
        }
    }
    // Started before the first render so that it reads during that one too. Declared after the
    // engine and project, it is joined before they are destroyed.
    AudioStandIn audio(*engine);
    RebuildRenderCacheOf(*engine, project, kRate, false, nullptr);

    std::vector<float> gains(project.events.size(), 1.0f);
    for (int round = 0; round < 3; round++) {
        RerenderEventVoices(*engine, 1, project.layers, kRate, gains, project.events, 0, 0);
        // The playhead goes to 0, 60 and 120 s, far enough for voices to leave the window behind
        // it and others to come in.
        engine->playPosition = (int64_t)(round * 60) * kRate;
        UpdateVoiceResidency(*engine, project.layers, (int32_t)project.layers.size());
        UpdateVoiceResidency(*engine, project.layers, (int32_t)project.layers.size());
    }
    // Deleting an event moves the event vector: under the lock, as every edit does.
    {
        std::lock_guard<std::mutex> lock(engine->mutex);
        project.layers.erase(std::remove_if(project.layers.begin(), project.layers.end(),
                                            [](const Layer& l) { return l.eventIdx == 3; }),
                             project.layers.end());
        // Events after 3 move down by one, so layers of 4 to 7 now belong to 3 to 6.
        for (Layer& l : project.layers)
            if (l.eventIdx > 3) l.eventIdx--;
        // Seven events remain, so a voice still numbered 7 has no entry and gets a null curve
        // until the refresh. Voices numbered 3 to 6 point at valid memory, though for the moment
        // at a neighbour's curve.
        project.events.erase(project.events.begin() + 3);
        // The curve pointers follow the moved vector before the lock is let go (the refresh below
        // then renumbers the voices and points them at their own events).
        for (MixVoice& v : engine->voices)
            if (v.intensityCurve)
                v.intensityCurve = v.eventIndex < (int32_t)project.events.size() ? project.events[v.eventIndex].intensity : nullptr;
    }
    // As the voices still carry the old numbers, the call takes the deleted index and the old
    // count of 8.
    RefreshEventVoicesOf(*engine, project, {3}, 8);
    RebuildRenderCacheOf(*engine, project, kRate, false, nullptr);
    EXPECT_TRUE(CheckVoicesMatchLayers(*engine, project.layers, project.events.size(), nullptr));
    while (audio.blocks.load() < 10) std::this_thread::yield();
}
