// The rendered-audio budget: the load render keeps only the voices near the playhead and within
// the budget, and what it released comes back as it was rendered.
#include <gtest/gtest.h>

#include <sndfile.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <map>
#include <set>
#include <memory>
#include <random>

#include "audio/mix_engine.h"
#include "audio/voice_edit.h"
#include "audio/voice_residency.h"
#include "export/bounce_file.h"
#include "export/export_state.h"
#include "export/export_workers.h"
#include "model/app_state.h"
#include "model/event.h"
#include "model/project.h"
#include "render/cache_integrity.h"
#include "render/job_voices.h"
#include "render/layer_chain.h"
#include "render/render_caches.h"
#include "render/render_fixtures.h"
#include "render/source_cache.h"
#include "render/voice_feed.h"
#include "session/export_job.h"
#include "support/test_env.h"

using zkrender::WriteFloatWav;

namespace {

constexpr int kRate = 48000;

const std::string& BudgetSource()
{
    // Three seconds of a stereo tone with a little movement, so that sections and fills differ.
    static const std::string path = WriteFloatWav("budget_source.wav", 2, kRate, 3 * kRate, [](int c, long i) {
        const float t = (float)i / kRate;
        return (0.3f + 0.1f * std::sin(t * 3.0f)) * std::sin(2.0f * (float)M_PI * (220.0f + 110.0f * c) * t);
    });
    return path;
}

// The samples of every WAV file under root, by path below it, read as integers (exact for 24 bits).
std::map<std::string, std::vector<int>> WavSamplesUnder(const std::filesystem::path& root)
{
    std::map<std::string, std::vector<int>> files;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(root)) {
        if (entry.path().extension() != ".wav") continue;
        SF_INFO info{};
        SNDFILE* f = sf_open(entry.path().c_str(), SFM_READ, &info);
        if (!f) continue;
        std::vector<int> samples((size_t)(info.frames * info.channels));
        sf_read_int(f, samples.data(), (sf_count_t)samples.size());
        sf_close(f);
        files[std::filesystem::relative(entry.path(), root).string()] = std::move(samples);
    }
    return files;
}

uint64_t HeldBytes(const MixEngine& engine)
{
    uint64_t held = 0;
    for (const MixVoice& v : engine.voices) held += VoiceAudioBytes(v);
    return held;
}

}  // namespace

// Released at load (outside the window or beyond the budget) and rendered again, every voice is
// what the unbounded render made of it: the same gains, overview and samples to the bit.
TEST(AudioBudget, VoicesReleasedByTheLoadRenderComeBackAsRendered)
{
    for (uint32_t seed = 1; seed <= 12; seed++) {
        SCOPED_TRACE(seed);
        Project whole, bounded;
        zkrender::MakeSeededLayerSession(whole, BudgetSource(), seed, 24, 120.0f);
        zkrender::MakeSeededLayerSession(bounded, BudgetSource(), seed, 24, 120.0f);

        auto all = std::make_unique<MixEngine>();
        all->residentWindow = 1e6f;
        all->audioBudget = uint64_t(1) << 40;
        RebuildRenderCacheOf(*all, whole, kRate, true, nullptr);

        auto held = std::make_unique<MixEngine>();
        held->audioBudget = uint64_t(600) << 10;  // about two seconds of stereo
        RebuildRenderCacheOf(*held, bounded, kRate, true, nullptr);
        ASSERT_EQ(held->voices.size(), all->voices.size());
        EXPECT_LE(HeldBytes(*held), held->audioBudget.load());
        size_t released = 0;
        for (const MixVoice& v : held->voices) released += v.evicted;
        EXPECT_GT(released, held->voices.size() / 2);

        // The voices the load left unrendered get their first render on the engine's worker.
        WaitForFirstRenders(*held, bounded.layers, bounded.events);
        EXPECT_EQ(held->unrenderedVoices.load(), 0);
        zkrender::RestoreEveryReleasedVoice(*held, bounded.layers);
        EXPECT_EQ(CountUnreadableVoices(*held, bounded.layers, nullptr), 0);
        for (size_t k = 0; k < all->voices.size(); k++) {
            const MixVoice& a = all->voices[k];
            const Layer& layer = bounded.layers[(size_t)a.layerIndex];
            SCOPED_TRACE(testing::Message() << "voice " << k << ": mode " << layer.procMode << ", fmt " << layer.fmt
                                            << ", pitch " << layer.pitchShift << ", eq " << (int)layer.hasEqGains);
            const MixVoice& b = held->voices[k];
            EXPECT_EQ(a.gain, b.gain);
            EXPECT_EQ(a.normGain, b.normGain);
            EXPECT_TRUE(VoiceOverviewValues(a) == VoiceOverviewValues(b));
            EXPECT_EQ(a.frameCount, b.frameCount);
            EXPECT_EQ(a.stereo, b.stereo);
            EXPECT_TRUE(a.samples == b.samples);
            EXPECT_TRUE(a.samplesRight == b.samplesRight);
        }
    }
}

namespace {

// Near layers at 2..2+near seconds and far fills of 5 to 20 s from two minutes on, one event each.
void MakeNearAndFarSession(Project& project, int near, int far)
{
    zkrender::MakeSeededLayerSession(project, BudgetSource(), 7, near + far, 1.0f);
    for (int i = 0; i < near + far; i++) {
        Layer& layer = project.layers[(size_t)i];
        if (i < near) {
            layer.startTime = 2.0f + (float)i;
        } else {
            layer.procMode = 1;
            layer.duration = 5.0f + (float)(i % 4) * 5.0f;
            layer.startTime = 120.0f + 25.0f * (float)(i - near);
        }
        project.events[(size_t)i].time = layer.startTime;
    }
}

// The near-and-far session loaded twice: every voice rendered at load (all), and as a stored
// project's load renders it, near the playhead first (engine).
void LoadWholeAndNearFirst(Project& project, Project& whole, std::unique_ptr<MixEngine>& all,
                           std::unique_ptr<MixEngine>& engine)
{
    MakeNearAndFarSession(project, 4, 3);
    MakeNearAndFarSession(whole, 4, 3);
    all = std::make_unique<MixEngine>();
    all->residentWindow = 1e6f;
    ASSERT_TRUE(RebuildRenderCacheOf(*all, whole, kRate, true, nullptr));
    engine = std::make_unique<MixEngine>();
    ASSERT_TRUE(RebuildRenderCacheOf(*engine, project, kRate, true, nullptr));
}

}  // namespace

// Open to playable does not grow with the film: a stored project's load renders the layers whose
// span meets the resident window around the playhead, however many lie beyond it.
TEST(LoadRender, RendersOnlyTheLayersNearThePlayheadWhateverTheFilmLength)
{
    for (int far : {4, 24}) {
        SCOPED_TRACE(far);
        Project project;
        MakeNearAndFarSession(project, 6, far);
        auto engine = std::make_unique<MixEngine>();
        ASSERT_TRUE(RebuildRenderCacheOf(*engine, project, kRate, true, nullptr));
        ASSERT_TRUE(engine->voicesReady.load());
        ASSERT_EQ(engine->voices.size(), (size_t)(6 + far));
        int rendered = 0;
        for (size_t k = 0; k < engine->voices.size(); k++) {
            const MixVoice& v = engine->voices[k];
            if (v.frameCount > 0) rendered++;
            if (k < 6) EXPECT_FALSE(v.evicted) << k;
        }
        EXPECT_EQ(rendered, 6);
    }
}

// A voice the load left unrendered is rendered, by the engine's worker the frames feed, before
// the playhead playing on reaches it, and plays what a whole load would have given it.
TEST(LoadRender, AFarVoiceIsRenderedBeforeThePlayheadReachesIt)
{
    Project project, whole;
    std::unique_ptr<MixEngine> all, engine;
    LoadWholeAndNearFirst(project, whole, all, engine);
    ASSERT_FALSE(HasFatalFailure());
    const size_t farthest = engine->voices.size() - 1;
    ASSERT_TRUE(engine->voices[farthest].unrendered);
    const float start = engine->voices[farthest].startTime;
    // Frames while playing: a pass, the feed, and the worker's time to render what it was given.
    for (double t = 0.0; t <= (double)start + 0.5; t += 0.5) {
        engine->playPosition = (int64_t)(t * kRate);
        UpdateVoiceResidency(*engine, project.layers, (int32_t)project.layers.size());
        FeedFirstRenders(*engine, project.layers, project.events);
        WaitForVoiceWindows(*engine);
    }
    const MixVoice& v = engine->voices[farthest];
    EXPECT_FALSE(v.unrendered);
    EXPECT_FALSE(v.evicted);
    EXPECT_GT(v.samples.size(), 0u);
    EXPECT_EQ(engine->unrenderedVoices.load(), 0);
    // Every voice rendered once, the gains are a whole load's.
    for (size_t k = 0; k < engine->voices.size(); k++) {
        SCOPED_TRACE(k);
        EXPECT_EQ(engine->voices[k].gain, all->voices[k].gain);
        EXPECT_EQ(engine->voices[k].normGain, all->voices[k].normGain);
        EXPECT_TRUE(VoiceOverviewValues(engine->voices[k]) == VoiceOverviewValues(all->voices[k]));
    }
    EXPECT_TRUE(v.samples == all->voices[farthest].samples);
}

// A voice the load left unrendered holds no overview (a film has tens of thousands of them) and
// reads as silent until its first render, which brings the overview the load render would have
// made; a job's copy of the voices takes none for it either.
TEST(LoadRender, AnUnrenderedVoiceHoldsNoOverviewUntilItsFirstRender)
{
    Project project, whole;
    std::unique_ptr<MixEngine> all, engine;
    LoadWholeAndNearFirst(project, whole, all, engine);
    ASSERT_FALSE(HasFatalFailure());
    ASSERT_EQ(engine->unrenderedVoices.load(), 3);
    const auto holdsNone = [](const MixVoice& v) { return v.peakEnvelope.capacity() == 0; };
    for (size_t k = 0; k < engine->voices.size(); k++) {
        const MixVoice& v = engine->voices[k];
        SCOPED_TRACE(k);
        EXPECT_EQ(holdsNone(v), v.unrendered != 0);
        const std::vector<float> overview = VoiceOverviewValues(v);
        if (v.unrendered) EXPECT_TRUE(std::all_of(overview.begin(), overview.end(), [](float x) { return x == 0; }));
    }
    const std::unique_ptr<MixEngine> copy = CopyVoicesForJob(*engine, project);
    ASSERT_EQ(copy->voices.size(), engine->voices.size());
    for (size_t k = 0; k < copy->voices.size(); k++)
        EXPECT_EQ(holdsNone(copy->voices[k]), engine->voices[k].unrendered != 0) << k;

    WaitForFirstRenders(*engine, project.layers, project.events);
    ASSERT_EQ(engine->unrenderedVoices.load(), 0);
    for (size_t k = 0; k < engine->voices.size(); k++) {
        SCOPED_TRACE(k);
        ASSERT_FALSE(holdsNone(engine->voices[k]));
        EXPECT_TRUE(VoiceOverviewValues(engine->voices[k]) == VoiceOverviewValues(all->voices[k]));
    }
    EXPECT_GT(VoiceOverviewPeak(engine->voices.back()), 0.0f);
}

// The first renders the worker gives the voices the load left unrendered keep no more than the
// load render would: far from the playhead a voice keeps its figures alone and its sections are
// not kept in the source cache (a film's worth would hold the cache's whole budget); near it, with
// the playhead moved there before the worker came to it, the audio held stays within the budget.
TEST(LoadRender, FirstRendersHoldWhatTheLoadRenderWouldHold)
{
    for (const bool playheadMoved : {false, true}) {
        SCOPED_TRACE(playheadMoved);
        Project project;
        MakeNearAndFarSession(project, 4, 4);
        EmptySourceCache();
        auto engine = std::make_unique<MixEngine>();
        engine->audioBudget = uint64_t(1) << 20;  // the near voices and a couple of seconds more
        ASSERT_TRUE(RebuildRenderCacheOf(*engine, project, kRate, true, nullptr));
        ASSERT_EQ(engine->unrenderedVoices.load(), 4);
        const SourceCacheStats afterLoad = GetSourceCacheStats();
        if (playheadMoved) {
            engine->playPosition = (int64_t)150 * kRate;
            engine->residentWindow = 1000.0f;  // every far voice near it now
        }
        WaitForFirstRenders(*engine, project.layers, project.events);
        ASSERT_EQ(engine->unrenderedVoices.load(), 0);
        EXPECT_LE(HeldBytes(*engine), engine->audioBudget.load());
        if (!playheadMoved) {
            EXPECT_EQ(GetSourceCacheStats().bytes, afterLoad.bytes);
            for (size_t k = 4; k < engine->voices.size(); k++) EXPECT_TRUE(engine->voices[k].evicted) << k;
        }
    }
}

// Clips released as the playhead went away and brought back by the residency's worker as it
// returns hold their sections alone: the source cache keeps no second copy of them (a film's
// ambiences passed by in play held the cache's whole budget beside the voices), and each voice
// plays the samples its first render gave it.
TEST(ResidencyPass, ClipsBroughtBackLeaveTheSourceCacheAsItWas)
{
    Project project;
    zkrender::MakeSeededLayerSession(project, BudgetSource(), 5, 8, 1.0f);
    for (int i = 0; i < 8; i++) {
        Layer& layer = project.layers[(size_t)i];
        layer.procMode = i % 2 == 0 ? 0 : 2;  // both ways a clip reads its section
        layer.startTime = 2.0f + (float)i;
        project.events[(size_t)i].time = layer.startTime;
    }
    auto engine = std::make_unique<MixEngine>();
    ASSERT_TRUE(RebuildRenderCacheOf(*engine, project, kRate, true, nullptr));
    std::vector<VoiceChannel> left, right;
    for (const MixVoice& v : engine->voices) {
        ASSERT_FALSE(v.evicted);
        left.push_back(v.samples);
        right.push_back(v.samplesRight);
    }
    auto pass = [&](double seconds) {
        engine->playPosition = (int64_t)(seconds * kRate);
        UpdateVoiceResidency(*engine, project.layers, (int32_t)project.layers.size());
        WaitForVoiceWindows(*engine);
    };
    pass(600.0);
    for (const MixVoice& v : engine->voices) ASSERT_TRUE(v.evicted);
    EmptySourceCache();
    for (int k = 0; k < 8; k++) pass(0.0);  // a few restores a pass
    for (size_t k = 0; k < engine->voices.size(); k++) {
        SCOPED_TRACE(k);
        const MixVoice& v = engine->voices[k];
        EXPECT_FALSE(v.evicted);
        EXPECT_TRUE(v.samples == left[k]);
        EXPECT_TRUE(v.samplesRight == right[k]);
    }
    EXPECT_EQ(GetSourceCacheStats().bytes, 0u);
}

// Near the playhead the budget decides: the load render keeps the nearest voices that fit and
// counts the rest; the residency pass brings back only what fits, nearest first.
TEST(AudioBudget, TheNearestVoicesThatFitKeepTheirAudio)
{
    Project project;
    zkrender::MakeSeededLayerSession(project, BudgetSource(), 99, 10, 1.0f);
    for (int i = 0; i < 10; i++) {  // one-second stereo sections at 10, 11, ... 19 s
        Layer& layer = project.layers[(size_t)i];
        layer.procMode = 0;
        layer.fmt = 1;
        layer.pitchShift = 0.0f;
        layer.sourceDuration = layer.duration = 1.0f;
        layer.startTime = 10.0f + (float)i;
    }
    const uint64_t voiceBytes = uint64_t(kRate) * 2 * sizeof(float);
    auto engine = std::make_unique<MixEngine>();
    engine->audioBudget = 4 * voiceBytes + voiceBytes / 2;
    engine->playPosition = (int64_t)5 * kRate;  // the playhead at 5 s: every voice in the window
    RebuildRenderCacheOf(*engine, project, kRate, true, nullptr);
    for (int i = 0; i < 10; i++) EXPECT_EQ(engine->voices[(size_t)i].evicted, i < 4 ? 0 : 1) << i;
    EXPECT_EQ(engine->voicesOverBudget.load(), 6u);
    EXPECT_LE(HeldBytes(*engine), engine->audioBudget.load());

    // The playhead moves to 19 s: the far voices go and the nearest come back within the budget.
    engine->playPosition = (int64_t)19 * kRate;
    engine->residentWindow = 3.0f;  // 16..22 s: voices 6 to 9 near it
    UpdateVoiceResidency(*engine, project.layers, 10);
    WaitForVoiceWindows(*engine);
    for (int i = 0; i < 10; i++) EXPECT_EQ(engine->voices[(size_t)i].evicted, i < 6 ? 1 : 0) << i;
    EXPECT_EQ(engine->voicesOverBudget.load(), 0u);

    // A lower budget: the pass lets the farthest go and brings nothing back over it.
    engine->audioBudget = 2 * voiceBytes + voiceBytes / 2;
    for (int pass = 0; pass < 2; pass++) {
        UpdateVoiceResidency(*engine, project.layers, 10);
        WaitForVoiceWindows(*engine);
    }
    for (int i = 0; i < 10; i++) EXPECT_EQ(engine->voices[(size_t)i].evicted, i < 8 ? 1 : 0) << i;
    EXPECT_EQ(engine->voicesOverBudget.load(), 2u);
    EXPECT_LE(HeldBytes(*engine), engine->audioBudget.load());
}

// A pass looks only at the voices near the playhead and those that may hold audio. Against a pass
// that walks every voice (the first pass of an engine does, as does one after any change of the
// list) it must leave every voice the same: through small moves and jumps of the playhead, changes
// of the window and the budget, voices moved on the timeline, released by others, handed their
// audio by an export, and voices removed. Fills longer than two seconds are held as windows.
TEST(ResidencyPass, LooksAtTheVoicesNearThePlayheadAndLeavesAllAsAWalkOfAllDoes)
{
    size_t fewerPasses = 0;
    for (uint32_t seed = 1; seed <= 5; seed++) {
        SCOPED_TRACE(seed);
        Project project;
        zkrender::MakeSeededLayerSession(project, BudgetSource(), seed, 48, 240.0f);
        std::unique_ptr<MixEngine> engines[2] = {std::make_unique<MixEngine>(), std::make_unique<MixEngine>()};
        for (auto& e : engines) {
            e->wholeVoiceLimit = 2.0f;
            e->residentWindow = 10.0f;
            e->audioBudget = uint64_t(2) << 20;
            e->playPosition = (int64_t)30 * kRate;
            ASSERT_TRUE(RebuildRenderCacheOf(*e, project, kRate, true, nullptr));
        }
        MixEngine& walked = *engines[0];
        MixEngine& indexed = *engines[1];
        ASSERT_EQ(walked.voices.size(), indexed.voices.size());
        std::mt19937 rng(seed * 7919u);
        auto pick = [&](size_t n) { return (size_t)(rng() % std::max<size_t>(n, 1)); };
        double playhead = 30.0;
        for (int step = 0; step < 60; step++) {
            SCOPED_TRACE(step);
            const size_t count = indexed.voices.size();
            switch (rng() % 10) {
            case 0: playhead = std::uniform_real_distribution<double>(-20.0, 260.0)(rng); break;
            case 1: {
                const float window = std::uniform_real_distribution<float>(1.0f, 40.0f)(rng);
                for (auto& e : engines) e->residentWindow = window;
                break;
            }
            case 2: {
                const uint64_t budget = (uint64_t)std::uniform_int_distribution<int>(200, 4000)(rng) << 10;
                for (auto& e : engines) e->audioBudget = budget;
                break;
            }
            case 3: {  // the timeline moves a few voices (or all of them) by the same time
                const float d = std::uniform_real_distribution<float>(-30.0f, 30.0f)(rng);
                const bool all = rng() % 4 == 0;
                for (size_t n = all ? count : 1 + pick(4), k = 0; k < n && count > 0; k++) {
                    const size_t i = all ? k : pick(count);
                    for (auto& e : engines) e->voices[i].startTime += d;
                }
                break;
            }
            case 4:
                if (count > 0) {
                    const size_t i = pick(count);
                    for (auto& e : engines) {
                        std::lock_guard<std::mutex> lock(e->mutex);
                        ReleaseVoiceAudio(*e, e->voices[i]);
                    }
                }
                break;
            case 5:
                if (rng() % 3 == 0)
                    for (auto& e : engines) {
                        zkrender::RestoreEveryReleasedVoice(*e, project.layers);
                        EXPECT_EQ(CountUnreadableVoices(*e, project.layers, nullptr), 0);
                    }
                break;
            case 6:
                if (rng() % 3 == 0 && count > 4) {
                    const size_t drop = pick(count);
                    for (auto& e : engines) {
                        std::lock_guard<std::mutex> lock(e->mutex);
                        RemovedVoices removed = CompactVoices(*e, [&](const MixVoice& v) { return &v == &e->voices[drop]; });
                    }
                }
                break;
            default: playhead += std::uniform_real_distribution<double>(0.0, 4.0)(rng); break;
            }
            for (auto& e : engines) e->playPosition = (int64_t)std::llround(playhead * kRate);
            walked.residencyIndex.reset();  // no voices in order: the pass walks them all
            for (auto& e : engines) {
                UpdateVoiceResidency(*e, project.layers, (int32_t)project.layers.size());
                WaitForVoiceWindows(*e);
            }
            ASSERT_EQ(ResidencyPassVoicesLookedAt(walked), walked.voices.size());
            fewerPasses += ResidencyPassVoicesLookedAt(indexed) < indexed.voices.size() / 2;
            ASSERT_EQ(walked.voices.size(), indexed.voices.size());
            EXPECT_EQ(walked.voicesOverBudget.load(), indexed.voicesOverBudget.load());
            EXPECT_EQ(walked.pendingRestores, indexed.pendingRestores);
            EXPECT_EQ(walked.restores.load(), indexed.restores.load());
            for (size_t i = 0; i < walked.voices.size(); i++) {
                const MixVoice& a = walked.voices[i];
                const MixVoice& b = indexed.voices[i];
                ASSERT_EQ(a.evicted, b.evicted) << "voice " << i;
                ASSERT_EQ(a.windowStart, b.windowStart) << "voice " << i;
                ASSERT_EQ(a.samples.size(), b.samples.size()) << "voice " << i;
            }
        }
    }
    EXPECT_GT(fewerPasses, 60u);  // most passes looked at under half the voices
}

// A session whose voices residency released exports, through the export job, the same files to
// the sample as when every voice held its audio, while the audio held stays within the budget: the
// released voices are rendered again as the writers reach them and let go once passed, never all
// brought back into the engine. Cases: the stereo delivery of every kind with the reverb and its
// stem and the loudness step, a 5.1 delivery, a dry stereo one, and one whose unrendered voices
// the residency's worker rendered first (far ones keeping their figures alone).
TEST(ExportWithinBudget, ReleasedVoicesExportTheSameFilesWithinTheBudget)
{
    struct Case {
        uint32_t seed;
        int32_t layout;  // 0 stereo, 1 the 5.1 layout
        int32_t lufs;    // the loudness target's index, 0 none
        bool reverb;
        bool firstOnWorker = false;
    };
    const Case cases[] = {{3, 0, 2, true}, {8, 1, 0, true}, {13, 0, 0, false}, {21, 0, 2, true, true}};
    const int32_t previousLayout = appState.exportWavLayout, previousLufs = appState.exportWavLUFSIndex;
    const int previousWriters = ExportWriterThreads;
    ExportWriterThreads = 2;  // what is held at once grows with the files written side by side
    for (const Case& k : cases) {
        SCOPED_TRACE(testing::Message() << "seed " << k.seed << ", layout " << k.layout << ", lufs " << k.lufs);
        appState.exportWavLayout = k.layout;
        appState.exportWavLUFSIndex = k.lufs;
        std::map<std::string, std::vector<int>> delivered[2];
        uint64_t allAudio = 0;  // what every voice holds
        for (int bounded = 0; bounded < 2; bounded++) {
            Project& project = activeProject;
            zkrender::MakeSeededLayerSession(project, BudgetSource(), k.seed, 30, 60.0f);
            TrackLayout& tracks = project.trackLayout;
            tracks.busCount = 2;
            for (int b = 0; b < 2; b++) {
                std::snprintf(tracks.busses[b].name, sizeof tracks.busses[b].name, "Bus %d", b + 1);
                tracks.busses[b].laneCount = 2;
            }
            for (Layer& layer : project.layers) {
                layer.group = (int32_t)(layer.eventIdx / 2 % 2);
                layer.groupTrack = (int32_t)(layer.eventIdx % 2);
                layer.track = layer.group * 2 + layer.groupTrack;
                layer.name = "hit";
            }
            MixEngine& engine = liveMixEngine;
            engine.reverbSettings.enabled = k.reverb ? 1 : 0;
            engine.playPosition = 0;
            engine.residentWindow = bounded ? 30.0f : 1e6f;
            engine.audioBudget = bounded ? uint64_t(600) << 10 : uint64_t(1) << 40;  // about two seconds of stereo
            RebuildRenderCacheOf(engine, project, kRate, true, nullptr);
            size_t released = 0;
            for (const MixVoice& v : engine.voices) released += v.evicted;
            if (!bounded) allAudio = HeldBytes(engine);
            EXPECT_EQ(released > engine.voices.size() / 2, bounded == 1);
            if (bounded && k.firstOnWorker) {
                WaitForFirstRenders(engine, project.layers, project.events);
                EXPECT_LE(HeldBytes(engine), engine.audioBudget.load());
            }

            ExportJobOptions options;
            const std::filesystem::path folder = zktest::MakeScratchDir("budget_export");
            options.outputFolder = folder.string();
            options.sessionName = "reel";
            options.formatWAV = true;
            options.wavMixdown = options.wavStems = options.wavTracks = options.wavClips = true;
            options.reverbStem = k.reverb;
            options.sampleRate = kRate;
            options.totalDuration = 64.0f;
            options.busNames = {"Bus 1", "Bus 2"};
            exportState.exportDone.store(false);
            exportState.exportFailed.store(false);
            RunExportJob(options);
            ASSERT_TRUE(exportState.exportDone.load());
            ASSERT_FALSE(exportState.exportFailed.load()) << exportState.exportStatusText.Get();
            delivered[bounded] = WavSamplesUnder(folder);
            if (bounded) {
                const VoiceFeedStats feed = GetVoiceFeedStats();
                EXPECT_GT(feed.rendered, 0u);
                // A few voices per writer at once, never most of the session.
                EXPECT_LT(feed.peakHeldBytes, allAudio / 2) << allAudio;
                EXPECT_LE(HeldBytes(engine), engine.audioBudget.load());
                EXPECT_EQ(feed.heldBytes, 0u);  // every copy let go
            }
            std::filesystem::remove_all(folder);
        }
        ASSERT_EQ(delivered[0].size(), delivered[1].size());
        EXPECT_GE(delivered[0].size(), 30u + 4u + 1u);  // the clips, the tracks, the mix
        for (const auto& [name, samples] : delivered[0]) {
            SCOPED_TRACE(name);
            ASSERT_TRUE(delivered[1].count(name));
            EXPECT_TRUE(samples == delivered[1].at(name));
        }
    }
    ExportWriterThreads = previousWriters;
    appState.exportWavLayout = previousLayout;
    appState.exportWavLUFSIndex = previousLufs;
    activeProject.layers.clear();
    activeProject.events.clear();
    activeProject.trackLayout = TrackLayout();
    liveMixEngine.voices.clear();
    liveMixEngine.audioBudget = 0;
    liveMixEngine.residentWindow = 30.0f;
}

// A released voice is not rendered again before the export, so the export asks its file: a source
// gone since the load render stops the export before anything is written, as a missing one did
// when every voice was brought back.
TEST(ExportWithinBudget, ASourceGoneSinceTheLoadStopsTheExport)
{
    const std::string gone = WriteFloatWav("gone_take.wav", 2, kRate, kRate, [](int, long i) { return 0.1f * (float)(i % 50); });
    Project& project = activeProject;
    zkrender::MakeSeededLayerSession(project, BudgetSource(), 21, 12, 10.0f);
    for (int i = 0; i < 3; i++) {  // far beyond the resident window: released at load
        Layer& layer = project.layers[(size_t)i];
        layer.filepath = gone;
        layer.procMode = 0;
        layer.sourceOffset = 0.0f;
        layer.startTime = 100.0f + (float)i;
    }
    MixEngine& engine = liveMixEngine;
    engine.playPosition = 0;
    engine.residentWindow = 30.0f;
    engine.audioBudget = uint64_t(1) << 30;
    RebuildRenderCacheOf(engine, project, kRate, true, nullptr);
    for (int i = 0; i < 3; i++) ASSERT_TRUE(engine.voices[(size_t)i].evicted);
    std::filesystem::remove(gone);

    ExportJobOptions options;
    const std::filesystem::path folder = zktest::MakeScratchDir("gone_export") / "delivery";
    options.outputFolder = folder.string();
    options.sessionName = "reel";
    options.formatWAV = options.wavMixdown = true;
    options.sampleRate = kRate;
    options.totalDuration = 110.0f;
    exportState.exportDone.store(false);
    exportState.exportFailed.store(false);
    RunExportJob(options);
    EXPECT_TRUE(exportState.exportFailed.load());
    EXPECT_EQ(exportState.exportStatusText.Get(), "Export FAILED - no files were written - 3 layer(s) could not be read "
                                                  "from disk (first: gone_take.wav) - reconnect the source drive");
    EXPECT_FALSE(std::filesystem::exists(folder));
    activeProject.layers.clear();
    activeProject.events.clear();
    liveMixEngine.voices.clear();
    liveMixEngine.audioBudget = 0;
}

// A bounce of events whose voices residency released renders them again through the feed: the
// bounced file is the one the resident voices make.
TEST(ExportWithinBudget, ABounceOfReleasedVoicesIsTheResidentOne)
{
    Project whole, bounded;
    zkrender::MakeSeededLayerSession(whole, BudgetSource(), 31, 16, 90.0f);
    zkrender::MakeSeededLayerSession(bounded, BudgetSource(), 31, 16, 90.0f);
    auto all = std::make_unique<MixEngine>();
    all->residentWindow = 1e6f;
    all->audioBudget = uint64_t(1) << 40;
    RebuildRenderCacheOf(*all, whole, kRate, true, nullptr);
    auto held = std::make_unique<MixEngine>();
    held->audioBudget = uint64_t(600) << 10;
    RebuildRenderCacheOf(*held, bounded, kRate, true, nullptr);

    const std::set<int32_t> events = {2, 5, 9, 14};
    size_t released = 0;
    for (const MixVoice& v : held->voices) released += events.count(v.eventIndex) && v.evicted;
    ASSERT_GT(released, 0u);
    const std::filesystem::path folder = zktest::MakeScratchDir("budget_bounce");
    double start[2] = {}, seconds[2] = {};
    const std::string a = RenderBounceFile(*all, events, folder.string(), "resident", start[0], seconds[0], "");
    std::string b;
    {
        const VoiceFeedScope feed(*held, bounded.layers, bounded.events);
        b = RenderBounceFile(*held, events, folder.string(), "released", start[1], seconds[1], "");
    }
    ASSERT_FALSE(a.empty());
    ASSERT_FALSE(b.empty());
    EXPECT_EQ(start[0], start[1]);
    EXPECT_EQ(seconds[0], seconds[1]);
    const auto files = WavSamplesUnder(folder);
    ASSERT_EQ(files.size(), 2u);
    EXPECT_TRUE(files.begin()->second == std::next(files.begin())->second);
    EXPECT_GE(GetVoiceFeedStats().rendered, released);
    for (const MixVoice& v : held->voices) released -= events.count(v.eventIndex) && v.evicted;
    EXPECT_EQ(released, 0u);  // the engine's voices stay released
}
