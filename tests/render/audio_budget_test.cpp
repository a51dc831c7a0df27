// The rendered-audio budget: the load render keeps only the voices near the playhead and within
// the budget, and what it released comes back as it was rendered.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <random>

#include "audio/mix_engine.h"
#include "audio/voice_residency.h"
#include "model/event.h"
#include "model/project.h"
#include "render/cache_integrity.h"
#include "render/layer_chain.h"
#include "render/render_fixtures.h"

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

// Seeded layers of every kind the load render makes (sections, whole sections, fills; mono and
// stereo; pitch shifts; equalised), one event each, spread over startSpan seconds.
void MakeRandomSession(Project& project, uint32_t seed, int count, float startSpan)
{
    std::mt19937 rng(seed);
    auto uniform = [&](float lo, float hi) { return std::uniform_real_distribution<float>(lo, hi)(rng); };
    project.events.assign((size_t)count, Event{});
    project.layers.clear();
    project.trackLayout.busCount = 1;
    for (int i = 0; i < count; i++) {
        Layer layer;
        layer.filepath = BudgetSource();
        layer.procMode = std::uniform_int_distribution<int>(0, 2)(rng);
        layer.fmt = (int)(rng() % 2);
        layer.sourceOffset = uniform(0.0f, 1.5f);
        layer.sourceDuration = uniform(0.2f, 1.2f);
        layer.duration = layer.procMode == 1 ? uniform(0.5f, 6.0f) : layer.sourceDuration;
        layer.startTime = uniform(0.0f, startSpan);
        layer.weight = uniform(0.2f, 0.9f);
        if (rng() % 3 == 0) layer.pitchShift = uniform(-3.0f, 3.0f);
        if (rng() % 3 == 0) {
            layer.hasEqGains = 1;
            for (float& g : layer.eqGains) g = uniform(0.5f, 1.5f);
        }
        layer.eventIdx = i;
        project.events[(size_t)i].time = layer.startTime;
        project.layers.push_back(layer);
    }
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
        MakeRandomSession(whole, seed, 24, 120.0f);
        MakeRandomSession(bounded, seed, 24, 120.0f);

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

        EXPECT_EQ(EnsureVoicesRendered(*held, bounded.layers, nullptr), 0);
        for (size_t k = 0; k < all->voices.size(); k++) {
            const MixVoice& a = all->voices[k];
            const Layer& layer = bounded.layers[(size_t)a.layerIndex];
            SCOPED_TRACE(testing::Message() << "voice " << k << ": mode " << layer.procMode << ", fmt " << layer.fmt
                                            << ", pitch " << layer.pitchShift << ", eq " << (int)layer.hasEqGains);
            const MixVoice& b = held->voices[k];
            EXPECT_EQ(a.gain, b.gain);
            EXPECT_EQ(a.normGain, b.normGain);
            EXPECT_EQ(0, std::memcmp(a.peakEnvelope, b.peakEnvelope, sizeof a.peakEnvelope));
            EXPECT_EQ(a.frameCount, b.frameCount);
            EXPECT_EQ(a.stereo, b.stereo);
            EXPECT_TRUE(a.samples == b.samples);
            EXPECT_TRUE(a.samplesRight == b.samplesRight);
        }
    }
}

// Near the playhead the budget decides: the load render keeps the nearest voices that fit and
// counts the rest; the residency pass brings back only what fits, nearest first.
TEST(AudioBudget, TheNearestVoicesThatFitKeepTheirAudio)
{
    Project project;
    MakeRandomSession(project, 99, 10, 1.0f);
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
    for (int i = 0; i < 10; i++) EXPECT_EQ(engine->voices[(size_t)i].evicted, i < 6 ? 1 : 0) << i;
    EXPECT_EQ(engine->voicesOverBudget.load(), 0u);

    // A lower budget: the pass lets the farthest go and brings nothing back over it.
    engine->audioBudget = 2 * voiceBytes + voiceBytes / 2;
    UpdateVoiceResidency(*engine, project.layers, 10);
    UpdateVoiceResidency(*engine, project.layers, 10);
    for (int i = 0; i < 10; i++) EXPECT_EQ(engine->voices[(size_t)i].evicted, i < 8 ? 1 : 0) << i;
    EXPECT_EQ(engine->voicesOverBudget.load(), 2u);
    EXPECT_LE(HeldBytes(*engine), engine->audioBudget.load());
}
