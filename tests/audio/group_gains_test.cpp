#include "audio/group_gains.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstring>
#include <memory>
#include <mutex>
#include <thread>
#include <random>
#include <vector>

#include "audio/mix_engine.h"

namespace {

// One value of the voice's overview set, the others kept.
void SetOverviewValue(MixVoice& v, int i, float value)
{
    std::vector<float> values = VoiceOverviewValues(v);
    values[(size_t)i] = value;
    SetVoiceOverview(v, values.data());
}

std::unique_ptr<MixEngine> EngineWithVoices(int count)
{
    auto engine = std::make_unique<MixEngine>();
    engine->voices.resize(static_cast<size_t>(count));
    return engine;
}

// The sweep exactly as described: every 20 ms grid point, every unmuted voice.
double BruteForceLargestPeak(const MixEngine& engine)
{
    double t0 = 1e30, t1 = -1e30;
    for (const MixVoice& v : engine.voices)
        if (!v.muted) {
            t0 = std::min<double>(t0, v.startTime);
            t1 = std::max<double>(t1, static_cast<double>(v.startTime) + v.duration);
        }
    double best = 0.0;
    for (int64_t k = 0; t0 + k * 0.02 < t1; ++k) {
        const double t = t0 + k * 0.02;
        double sum = 0.0;
        for (const MixVoice& v : engine.voices) {
            if (v.muted || !(v.startTime <= t && t < static_cast<double>(v.startTime) + v.duration)) continue;
            float p = 0.0f;
            for (int i = 0; i < 2048; ++i) p = std::max(p, VoiceOverviewOf(v)[i]);
            sum += static_cast<double>(v.gain) * v.normGain * v.eventGain * engine.busGain[std::clamp(v.bus, 0, 15)].load() *
                   std::max(0.001f, p);
        }
        best = std::max(best, sum);
    }
    return best;
}

}  // namespace

TEST(VoiceNormGain, BusTargetPeakAndRangeLimits)
{
    struct Case {
        float target, loudness, peak, expected;
    };
    const Case cases[] = {
        {-16.0f, -26.0f, 0.1f, 3.1623f},   // +10 dB, below the peak bound of 8.91
        {-16.0f, -26.0f, 0.5f, 1.782f},    // the peak bound 0.891 / 0.5 wins
        {-48.0f, -10.0f, 0.5f, 0.03162f},  // -38 dB is limited to -30 dB
        {-0.0f, -40.0f, 0.01f, 7.943f},    // +40 dB is limited to +18 dB
        {-16.0f, -95.0f, 0.5f, 1.0f},      // not measurable: no normalisation
    };
    auto engine = EngineWithVoices(0);
    for (const Case& c : cases) {
        engine->busTargetLufs[2] = c.target;
        MixVoice voice;
        voice.bus = 2;
        voice.frameCount = 10;
        voice.loudness = c.loudness;
        voice.peak = c.peak;
        float out = 0.0f;
        ComputeVoiceNormGain(*engine, voice, 48000, &out);
        EXPECT_NEAR(voice.normGain, c.expected, c.expected * 1e-3f) << c.target << " " << c.loudness;
        EXPECT_EQ(out, voice.normGain);
    }
    // Switched off, or no frames: 1.
    engine->normaliseToTargets = 0;
    MixVoice voice;
    voice.frameCount = 10;
    voice.loudness = -40.0f;
    ComputeVoiceNormGain(*engine, voice, 48000, nullptr);
    EXPECT_EQ(voice.normGain, 1.0f);
}

TEST(VoiceNormGain, MeasuresOnceAndKeepsTheMeasurement)
{
    auto engine = EngineWithVoices(0);
    engine->busTargetLufs[0] = -20.0f;
    MixVoice voice;
    std::vector<float> tone(48000);
    for (int i = 0; i < 48000; ++i) tone[i] = 0.25f * std::sin(2.0 * M_PI * 1000.0 * i / 48000);
    voice.samples = std::move(tone);
    voice.frameCount = 48000;
    ComputeVoiceNormGain(*engine, voice, 48000, nullptr);
    EXPECT_NEAR(voice.loudness, -3.05f + 20.0f * std::log10(0.25f), 0.05f);
    EXPECT_NEAR(voice.peak, 0.25f, 1e-3f);
    const float measured = voice.loudness;
    voice.samples.assign(48000, 0.0f);  // a stored measurement is not redone
    engine->busTargetLufs[0] = -30.0f;
    ComputeVoiceNormGain(*engine, voice, 48000, nullptr);
    EXPECT_EQ(voice.loudness, measured);
    EXPECT_NEAR(voice.normGain, std::pow(10.0f, (-30.0f - measured) / 20.0f), 1e-4f);
}

TEST(GroupGains, EventPowerSums)
{
    auto engine = EngineWithVoices(6);
    auto& v = engine->voices;
    for (int i = 0; i < 4; ++i) v[i].eventIndex = 0;  // three unmuted and one muted layer
    v[3].muted = 1;
    v[4].eventIndex = 1;
    v[4].baseGain = 0.6f;
    v[5].eventIndex = 1;
    v[5].baseGain = 0.8f;
    for (auto& voice : v) voice.gain = 99.0f;  // fromBase restarts from baseGain
    const int revision = engine->voicesRevision.load();
    NormaliseGroupGains(*engine, true);
    for (int i = 0; i < 4; ++i) EXPECT_NEAR(v[i].gain, 1.0f / std::sqrt(3.0f), 1e-5f) << i;
    EXPECT_FLOAT_EQ(v[4].gain, 0.6f);  // 0.36 + 0.64 = 1: unchanged
    EXPECT_FLOAT_EQ(v[5].gain, 0.8f);
    EXPECT_EQ(engine->voicesRevision.load(), revision + 1);
    EXPECT_EQ(engine->voicesReady.load(), 1);

    // Without fromBase the present gains are the start, and no sweep runs.
    v[0].gain = 2.0f;
    NormaliseGroupGains(*engine, false);
    EXPECT_LT(v[0].gain, 2.0f);
}

TEST(GroupGains, PeakSweepLimitsTheLoudestMoment)
{
    auto engine = EngineWithVoices(3);
    auto& v = engine->voices;
    for (int i = 0; i < 3; ++i) {
        v[i].startTime = static_cast<float>(i);
        v[i].duration = 1.5f;  // at most two voices overlap
        SetOverviewValue(v[i], 7, 0.9f);
        v[i].eventIndex = -1;
    }
    engine->masterGain = 1.0f;
    NormaliseGroupGains(*engine, true);
    EXPECT_NEAR(BruteForceLargestPeak(*engine), 0.7, 1e-5);

    // A master gain of 0.05 counts as 0.1: the limit is 7, not 14.
    engine->masterGain = 0.05f;
    for (auto& voice : v) voice.baseGain = 5.0f;
    NormaliseGroupGains(*engine, true);
    EXPECT_NEAR(BruteForceLargestPeak(*engine), 7.0, 1e-4);

    // A silent voice counts with a peak of 0.001.
    auto quiet = EngineWithVoices(1);
    quiet->voices[0].duration = 1.0f;
    EXPECT_NEAR(LargestSimultaneousPeak(*quiet), 0.001, 1e-9);
}

TEST(GroupGains, SweepGridDoesNotDriftOverLongSpans)
{
    // Two hours in: a 15 ms voice sits on the grid point t0 + 350000 x 0.02. A grid stepped by
    // adding 0.02 in 32-bit drifts by far more than 15 ms there and would never see it.
    auto engine = EngineWithVoices(2);
    auto& v = engine->voices;
    v[0].duration = 0.001f;
    SetOverviewValue(v[0], 0, 0.1f);
    v[1].startTime = 7000.0f;
    v[1].duration = 0.015f;
    SetOverviewValue(v[1], 0, 0.9f);
    EXPECT_NEAR(LargestSimultaneousPeak(*engine), 0.9, 1e-6);
}

TEST(GroupGains, SweepEqualsTheBruteForceSweep)
{
    std::mt19937 random(7);
    std::uniform_real_distribution<float> unit(0.0f, 1.0f);
    for (int round = 0; round < 20; ++round) {
        auto engine = EngineWithVoices(30);
        for (int b = 0; b < 16; ++b) engine->busGain[b] = 0.5f + unit(random);
        for (auto& voice : engine->voices) {
            voice.startTime = unit(random) * 20.0f - 5.0f;
            voice.duration = round == 0 ? 0.0f : unit(random) * 6.0f;
            voice.gain = unit(random) * 2.0f;
            voice.normGain = 0.5f + unit(random);
            voice.eventGain = unit(random);
            voice.bus = static_cast<int>(unit(random) * 20.0f) - 2;  // some outside 0..15
            voice.muted = unit(random) < 0.2f;
            const float peak = unit(random);
            SetOverviewValue(voice, static_cast<int>(unit(random) * 2047), peak);
        }
        EXPECT_NEAR(LargestSimultaneousPeak(*engine), BruteForceLargestPeak(*engine), 1e-6) << round;
    }
}

// Render workers hand voices over (a first render: a new base gain, overview and length) while the
// gains are normalised: the gains handed back are those of the voices as they were at one moment,
// never a mix of the voices before and after a hand-over.
TEST(GroupGains, HandOversDuringANormalisationLeaveTheGainsOfOneMoment)
{
    struct HandOver {
        size_t voice;
        float baseGain, peak, duration;
    };
    auto apply = [](MixVoice& v, const HandOver& h) {
        v.baseGain = h.baseGain;
        SetOverviewValue(v, 11, h.peak);
        v.duration = h.duration;
    };
    size_t matchedLater = 0;
    for (uint32_t seed = 1; seed <= 6; ++seed) {
        SCOPED_TRACE(seed);
        std::mt19937 rng(seed);
        std::uniform_real_distribution<float> unit(0.0f, 1.0f);
        auto engine = EngineWithVoices(1500);
        for (size_t i = 0; i < engine->voices.size(); ++i) {
            MixVoice& v = engine->voices[i];
            v.startTime = unit(rng) * 600.0f;
            v.duration = 0.5f + unit(rng) * 8.0f;
            v.baseGain = 0.5f + unit(rng);
            v.eventIndex = static_cast<int>(i / 6);
            v.bus = static_cast<int>(i % 3);
            v.muted = unit(rng) < 0.05f;
            const float peak = 0.2f + unit(rng);
            SetOverviewValue(v, static_cast<int>(unit(rng) * 2047), peak);
        }
        std::vector<HandOver> handOvers;
        for (int k = 0; k < 24; ++k)
            handOvers.push_back({rng() % engine->voices.size(), 0.5f + 2.0f * unit(rng), 0.5f + unit(rng),
                                 0.5f + unit(rng) * 30.0f});
        // The gains of the voices after each count of hand-overs, normalised with nothing running.
        std::vector<std::vector<float>> expected;
        {
            auto alone = EngineWithVoices(0);
            alone->voices = engine->voices;
            for (size_t j = 0; j <= handOvers.size(); ++j) {
                if (j > 0) apply(alone->voices[handOvers[j - 1].voice], handOvers[j - 1]);
                NormaliseGroupGains(*alone, true);
                std::vector<float> gains;
                for (const MixVoice& v : alone->voices) gains.push_back(v.gain);
                expected.push_back(std::move(gains));
            }
        }
        std::atomic<bool> done{false}, started{false};
        std::thread worker([&] {
            started.store(true);
            for (const HandOver& h : handOvers) {
                if (done.load()) break;
                {
                    std::lock_guard<std::mutex> lock(engine->mutex);
                    apply(engine->voices[h.voice], h);
                    engine->voicesRevision++;
                }
                std::this_thread::sleep_for(std::chrono::microseconds(50 + rng() % 200));
            }
        });
        // A loaded machine may start the worker only after a normalisation as short as this one.
        while (!started.load()) std::this_thread::yield();
        NormaliseGroupGains(*engine, true);
        done.store(true);
        worker.join();
        std::vector<float> gains;
        for (const MixVoice& v : engine->voices) gains.push_back(v.gain);
        bool matched = false;
        for (size_t j = 0; j < expected.size() && !matched; ++j) {
            matched = std::memcmp(gains.data(), expected[j].data(), gains.size() * sizeof(float)) == 0;
            matchedLater += matched && j > 0 ? 1 : 0;
        }
        EXPECT_TRUE(matched) << "gains of no single moment";
    }
    EXPECT_GT(matchedLater, 0u);  // some normalisations took in hand-overs made while they ran
}
