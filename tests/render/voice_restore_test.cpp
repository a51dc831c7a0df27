// Released voices that come back near the playhead are rendered on the residency worker, never on
// the UI thread's pass: the worker's audio is the audio the pass's own restore gave, and a voice
// edited or deleted while its restore renders never receives the stale render.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <memory>
#include <random>
#include <thread>
#include <vector>

#include "audio/mix_engine.h"
#include "audio/voice_edit.h"
#include "audio/voice_residency.h"
#include "base/job_step.h"
#include "model/event.h"
#include "model/event_edits.h"
#include "model/project.h"
#include "render/cache_integrity.h"
#include "render/layer_chain.h"
#include "render/render_fixtures.h"
#include "session/voice_management.h"

namespace {

constexpr int kRate = 48000;

const std::string& RestoreSource()
{
    static const std::string path = zkrender::WriteFloatWav("restore_source.wav", 2, kRate, 3 * kRate, [](int c, long i) {
        const float t = (float)i / kRate;
        return (0.3f + 0.1f * std::sin(t * 5.0f)) * std::sin(2.0f * (float)M_PI * (180.0f + 90.0f * c) * t);
    });
    return path;
}

// Every voice rendered whole at load, then a window of window seconds from here on.
std::unique_ptr<MixEngine> LoadWhole(Project& project, float window)
{
    auto engine = std::make_unique<MixEngine>();
    engine->residentWindow = 1e6f;
    engine->audioBudget = uint64_t(1) << 40;
    EXPECT_TRUE(RebuildRenderCacheOf(*engine, project, kRate, true, nullptr));
    engine->residentWindow = window;
    return engine;
}

void Pass(MixEngine& engine, const Project& project, double playhead)
{
    engine.playPosition = (int64_t)std::llround(playhead * kRate);
    UpdateVoiceResidency(engine, project.layers, (int32_t)project.layers.size());
}

// Frames of the program: a pass, then the worker's time to render what it was asked for, until
// nothing is left to bring back.
void PassUntilRestored(MixEngine& engine, const Project& project, double playhead)
{
    for (int frame = 0; frame < 40; frame++) {
        Pass(engine, project, playhead);
        WaitForVoiceWindows(engine);
        if (engine.pendingRestores == 0 && frame > 0) break;
    }
}

void ExpectSameAudio(const MixVoice& a, const MixVoice& b, size_t i)
{
    ASSERT_EQ(a.evicted, b.evicted) << "voice " << i;
    EXPECT_EQ(a.frameCount, b.frameCount) << "voice " << i;
    EXPECT_EQ(a.duration, b.duration) << "voice " << i;
    EXPECT_EQ(a.stereo, b.stereo) << "voice " << i;
    EXPECT_EQ(a.sourceMissing, b.sourceMissing) << "voice " << i;
    EXPECT_EQ(a.windowed, b.windowed) << "voice " << i;
    EXPECT_TRUE(a.samples == b.samples) << "voice " << i;
    EXPECT_TRUE(a.samplesRight == b.samplesRight) << "voice " << i;
    EXPECT_TRUE(a.extraChannels == b.extraChannels) << "voice " << i;
}

// The worker's hold at its job step: the first residency job waits there until let go.
std::atomic<bool> holdEntered{false}, holdLetGo{false}, holding{false};

void HoldFirstResidencyJob(JobKind kind)
{
    if (kind != JobKind::Residency || !holding.exchange(false)) return;
    holdEntered = true;
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!holdLetGo.load() && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

struct HeldWorker {
    HeldWorker()
    {
        holdEntered = false;
        holdLetGo = false;
        holding = true;
        jobStepHook.store(&HoldFirstResidencyJob);
    }
    bool Entered()
    {
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (!holdEntered.load() && std::chrono::steady_clock::now() < until)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        return holdEntered.load();
    }
    void LetGo() { holdLetGo = true; }
    ~HeldWorker()
    {
        holdLetGo = true;
        holding = false;
        jobStepHook.store(nullptr);
    }
};

}  // namespace

// Seeded sessions: the voices the worker brings back hold, to the bit, what the restore on the
// calling thread (RestoreReleasedVoices, as the pass used to run it) makes of the same voices.
TEST(VoiceRestore, TheWorkerGivesTheAudioTheCallingThreadsRestoreGives)
{
    size_t restored = 0;
    for (uint32_t seed = 1; seed <= 4; seed++) {
        SCOPED_TRACE(seed);
        Project project;
        zkrender::MakeSeededLayerSession(project, RestoreSource(), seed, 30, 200.0f);
        auto worker = LoadWhole(project, 15.0f);
        auto caller = LoadWhole(project, 15.0f);
        for (MixEngine* e : {worker.get(), caller.get()}) {
            PassUntilRestored(*e, project, 0.0);  // everything beyond 15 s is released
            e->playing = seed % 2;                // the order of the asks differs; the audio must not
        }
        const double playhead = 60.0 + 20.0 * seed;
        PassUntilRestored(*worker, project, playhead);
        ASSERT_EQ(worker->pendingRestores, 0u);

        std::vector<VoiceRestore> same;
        ASSERT_EQ(worker->voices.size(), caller->voices.size());
        for (size_t i = 0; i < caller->voices.size(); i++) {
            const MixVoice& back = worker->voices[i];
            const MixVoice& v = caller->voices[i];
            if (v.evicted && !back.evicted) same.push_back({(uint32_t)i, v.layerIndex, v.duration});
        }
        restored += same.size();
        EXPECT_EQ(RestoreReleasedVoices(*caller, project.layers, same, kRate, true), same.size());
        for (const VoiceRestore& r : same) ExpectSameAudio(worker->voices[r.position], caller->voices[r.position], r.position);
    }
    EXPECT_GT(restored, 12u);
}

// A voice whose restore is on the worker is edited (its event rendered again with another sound)
// or deleted (the next voice takes its place in the list and its layer position) before the render
// ends: the render is dropped, and the voice there gets the audio of its own layer as it is now.
TEST(VoiceRestore, AVoiceEditedOrDeletedWhileItsRestoreRendersNeverGetsTheStaleAudio)
{
    struct Case {
        const char* name;
        int nearest;  // the event whose voice the worker renders first
        bool deleted;
    } cases[] = {{"rendered again with another sound", 1, false}, {"deleted", 0, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Project project;
        zkrender::MakeSeededLayerSession(project, RestoreSource(), 77, 2, 1.0f);
        for (int e = 0; e < 2; e++) {
            Layer& layer = project.layers[(size_t)e];
            layer.procMode = 0;
            layer.fmt = 1;
            layer.pitchShift = 0.0f;
            layer.hasEqGains = 0;
            layer.sourceOffset = 0.5f * (float)e;
            layer.sourceDuration = layer.duration = 1.0f;
            layer.startTime = project.events[(size_t)e].time = e == c.nearest ? 100.0f : 100.5f;
        }
        auto engine = LoadWhole(project, 10.0f);
        PassUntilRestored(*engine, project, 0.0);
        for (const MixVoice& v : engine->voices) ASSERT_TRUE(v.evicted);

        HeldWorker held;
        Pass(*engine, project, 100.0);
        // The pass only asked: nothing was rendered on this thread.
        for (const MixVoice& v : engine->voices) EXPECT_TRUE(v.evicted);
        ASSERT_TRUE(held.Entered()) << "the restore never reached the worker";

        std::vector<float> gains(project.events.size(), 1.0f);
        if (c.deleted) {
            {
                std::lock_guard<std::mutex> lock(engine->mutex);
                project.layers.erase(project.layers.begin());
                project.events.erase(project.events.begin());
                project.layers[0].eventIdx = 0;
            }
            RefreshEventVoicesOf(*engine, project, {0}, 2);
        } else {
            Layer& layer = project.layers[(size_t)c.nearest];
            layer.hasEqGains = 1;
            for (float& g : layer.eqGains) g = 0.25f;
            RerenderEventVoices(*engine, c.nearest, project.layers, kRate, gains, project.events, 0, 0);
        }
        Pass(*engine, project, 0.0);  // the edited voice is released again where the stale one was
        for (const MixVoice& v : engine->voices) ASSERT_TRUE(v.evicted);
        held.LetGo();
        WaitForVoiceWindows(*engine);
        for (const MixVoice& v : engine->voices) EXPECT_TRUE(v.evicted) << "a stale render was handed over";

        PassUntilRestored(*engine, project, 100.0);
        ASSERT_EQ(engine->voices.size(), project.layers.size());
        for (size_t i = 0; i < engine->voices.size(); i++) {
            const MixVoice& v = engine->voices[i];
            ASSERT_FALSE(v.evicted) << i;
            ASSERT_GE(v.layerIndex, 0);
            const Layer& layer = project.layers[(size_t)v.layerIndex];
            EXPECT_EQ(v.layerUid, layer.uid);
            MixVoice fresh;
            fresh.duration = v.duration;
            RenderLayerOffline(*engine, fresh, layer, kRate, true);
            EXPECT_TRUE(v.samples == fresh.samples) << "voice " << i << " holds another layer's audio";
            EXPECT_TRUE(v.samplesRight == fresh.samplesRight) << "voice " << i;
        }
    }
}

// The first renders the worker makes in the background (a film's tens of thousands of voices, long
// after the voices are ready) build new voices: none of them is a move of a voice in the list, so
// the order by time the pass keeps stays current, and the mix keeps taking its voices from it.
TEST(VoiceRestore, FirstRendersOnTheWorkerLeaveTheOrderByTimeCurrent)
{
    Project project;
    zkrender::MakeSeededLayerSession(project, RestoreSource(), 5, 30, 200.0f);
    auto engine = std::make_unique<MixEngine>();
    engine->residentWindow = 15.0f;
    engine->playPosition = 0;
    ASSERT_TRUE(RebuildRenderCacheOf(*engine, project, kRate, true, nullptr));
    const int32_t unrendered = engine->unrenderedVoices.load();
    ASSERT_GT(unrendered, 0);
    Pass(*engine, project, 0.0);
    const uint32_t* near = nullptr;
    size_t count = 0;
    ASSERT_TRUE(VoicesNearSpan(*engine, 0.0, 0.01, near, count));
    FeedFirstRenders(*engine, project.layers, project.events);
    WaitForVoiceWindows(*engine);
    ASSERT_LT(engine->unrenderedVoices.load(), unrendered);
    std::lock_guard<std::mutex> lock(engine->mutex);
    EXPECT_TRUE(VoicesNearSpan(*engine, 0.0, 0.01, near, count)) << "a first render counted as a move";
}

// The count of voices left unrendered (it keeps the gains provisional and the status line saying
// so) is counted again, a slice at a time, whenever the list changes: deleting events whose voices
// are unrendered takes them off it, and first renders the worker hands over meanwhile, before or
// after the walk has passed their voices, leave it exact; it reaches 0 with the last render.
TEST(VoiceRestore, TheCountOfVoicesLeftUnrenderedStaysExactAsTheListChangesUnderFirstRenders)
{
    Project project;
    zkrender::MakeSeededLayerSession(project, RestoreSource(), 19, 1500, 3000.0f);
    auto engine = std::make_unique<MixEngine>();
    engine->residentWindow = 5.0f;
    engine->playPosition = 0;
    ASSERT_TRUE(RebuildRenderCacheOf(*engine, project, kRate, true, nullptr));
    ASSERT_GT(engine->unrenderedVoices.load(), 1000);
    const auto left = [&] {
        std::lock_guard<std::mutex> lock(engine->mutex);
        int32_t n = 0;
        for (const MixVoice& v : engine->voices) n += v.unrendered;
        return n;
    };
    std::mt19937 random(19);
    for (int round = 0; round < 15; round++) {
        SCOPED_TRACE(round);
        // Frames of the program: an event far from the playhead is deleted while the renders asked
        // for last frame are on the worker, and the next feed walks the changed list.
        for (int frame = 0; frame < 3; frame++) {
            const int32_t count = (int32_t)project.events.size();
            const int32_t e = count / 2 + (int32_t)(random() % (uint32_t)(count / 2));
            {
                std::lock_guard<std::mutex> lock(engine->mutex);
                DeleteEvent(project, e);
            }
            RefreshEventVoicesOf(*engine, project, {e}, count);
            FeedFirstRenders(*engine, project.layers, project.events);
        }
        // The next frame's feed, with no render left on the worker, counts the list it finds.
        WaitForVoiceWindows(*engine);
        FeedFirstRenders(*engine, project.layers, project.events);
        WaitForVoiceWindows(*engine);
        ASSERT_EQ(engine->unrenderedVoices.load(), left());
    }
    WaitForFirstRenders(*engine, project.layers, project.events);
    EXPECT_EQ(left(), 0);
    EXPECT_EQ(engine->unrenderedVoices.load(), 0);
}

// Two long fills held as windows; the nearer one's event is deleted while the windows the pass
// asked for render on the worker: the fill that takes its place in the list (and its layer
// position) never gets the deleted fill's window, and holds its own layer's frames.
TEST(VoiceRestore, AWindowRenderedForADeletedFillNeverReachesTheFillInItsPlace)
{
    const std::string noise = zkrender::WriteFloatWav("restore_fill.wav", 2, kRate, kRate / 2, [](int c, long i) {
        uint32_t h = static_cast<uint32_t>(i) * 2654435761u ^ (c * 97u + 5u);
        h ^= h >> 13;
        h *= 0x5bd1e995u;
        h ^= h >> 15;
        return 0.4f * ((h & 0xFFFF) / 32768.0f - 1.0f);
    });
    Project project;
    for (int e = 0; e < 2; e++) {
        Event event;
        event.time = 1.0f + 0.5f * (float)e;
        project.events.push_back(event);
        Layer layer;
        layer.filepath = noise;
        layer.procMode = 1;
        layer.fmt = 1;
        layer.weight = 0.5f;
        layer.eventIdx = e;
        layer.startTime = event.time;
        layer.duration = layer.sourceDuration = 150.0f;
        if (e == 1) {  // the same chunks, other samples
            layer.hasEqGains = 1;
            for (float& g : layer.eqGains) g = 0.25f;
        }
        project.layers.push_back(layer);
    }
    auto engine = std::make_unique<MixEngine>();
    engine->wholeVoiceLimit = 60.0f;
    engine->residentWindow = 1e6f;
    engine->audioBudget = uint64_t(1) << 40;
    ASSERT_TRUE(RebuildRenderCacheOf(*engine, project, kRate, true, nullptr));
    ASSERT_EQ(engine->voices.size(), 2u);
    for (const MixVoice& v : engine->voices) ASSERT_TRUE(v.windowed);
    ASSERT_EQ(engine->voices[0].frameCount, engine->voices[1].frameCount);
    ASSERT_EQ(project.layers[0].fillChunks.size(), project.layers[1].fillChunks.size());
    PassUntilRestored(*engine, project, 0.0);

    HeldWorker held;
    Pass(*engine, project, 100.0);  // both windows move on: asked for, the first held on the worker
    ASSERT_TRUE(held.Entered()) << "the window never reached the worker";
    {
        std::lock_guard<std::mutex> lock(engine->mutex);
        project.layers.erase(project.layers.begin());
        project.events.erase(project.events.begin());
        project.layers[0].eventIdx = 0;
    }
    RefreshEventVoicesOf(*engine, project, {0}, 2);
    held.LetGo();
    WaitForVoiceWindows(*engine);
    PassUntilRestored(*engine, project, 100.0);

    ASSERT_EQ(engine->voices.size(), 1u);
    const MixVoice& v = engine->voices[0];
    ASSERT_TRUE(v.windowed);
    ASSERT_EQ(v.layerUid, project.layers[0].uid);
    MixVoice own;
    ASSERT_TRUE(RenderVoiceWindow(*engine, project.layers[0], kRate, v.frameCount, v.windowStart,
                                  (int64_t)v.samples.size(), own));
    EXPECT_TRUE(own.samples == v.samples) << "the fill holds the deleted fill's window";
    EXPECT_TRUE(own.samplesRight == v.samplesRight);
}
