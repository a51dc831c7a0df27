#include "export/offline_render.h"

#include <ebur128.h>
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <random>
#include <thread>

#include "audio/mix_engine.h"
#include "audio/reverb_settings.h"
#include "export/bwf_writer.h"
#include "audio/channel_map.h"
#include "export/channel_plan.h"
#include "export/export_workers.h"
#include "audio/spatial_format.h"
#include "model/app_state.h"
#include "model/layer.h"
#include "support/test_env.h"
#include "support/voice_frames.h"

namespace {

constexpr int kRate = 48000;

std::unique_ptr<MixVoice> ConstantVoice(float value, float seconds, float start)
{
    auto v = std::make_unique<MixVoice>();
    v->frameCount = static_cast<int32_t>(seconds * kRate);
    v->samples.assign(static_cast<size_t>(v->frameCount), value);
    v->duration = seconds;
    v->startTime = v->rawStartTime = start;
    return v;
}

double Energy(const std::vector<float>& x)
{
    double e = 0;
    for (float s : x) e += double(s) * s;
    return e;
}

std::vector<float> Sine(float amplitude, float seconds)
{
    std::vector<float> x(static_cast<size_t>(seconds * kRate));
    for (size_t i = 0; i < x.size(); ++i) x[i] = amplitude * std::sin(2.0 * M_PI * 1000.0 * i / kRate);
    return x;
}

double Ebur128Loudness(const std::vector<float>& left, const std::vector<float>& right)
{
    ebur128_state* st = ebur128_init(2, kRate, EBUR128_MODE_I);
    std::vector<float> interleaved;
    for (size_t i = 0; i < left.size(); ++i) {
        interleaved.push_back(left[i]);
        interleaved.push_back(right[i]);
    }
    ebur128_add_frames_float(st, interleaved.data(), left.size());
    double out = 0;
    ebur128_loudness_global(st, &out);
    ebur128_destroy(&st);
    return out;
}

struct OfflineRender : ::testing::Test {
    std::unique_ptr<MixEngine> engine = std::make_unique<MixEngine>();
    void SetUp() override { appState.spatialAmount = 0.0f; }
};

}  // namespace

TEST_F(OfflineRender, PlacementFades)
{
    const struct {
        const char* name;
        float length;
        float fadeIn, fadeOut;  // engine entries; negative: no entry
        bool own;
        float ownFadeIn;
        float wantIn, wantOut;
    } cases[] = {
        {"zero fade-in gets the 15 ms floor", 1.0f, 0.0f, 0.1f, false, 0, 0.015f, 0.1f},
        {"own short fade", 1.0f, 0.0f, 0.1f, true, 0.001f, 0.0015f, 0.1f},
        {"20 ms voice, default fades scaled", 0.02f, -1, -1, false, 0, 0.009f, 0.009f},
        {"half-second fades capped", 1.0f, 0.5f, 0.5f, false, 0, 0.45f, 0.45f},
        {"NaN fades take the floor", 1.0f, NAN, NAN, false, 0, 0.015f, 0.015f},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto v = ConstantVoice(0.5f, c.length, 0.0f);
        v->shortFades = c.own;
        v->fadeInLimit = c.ownFadeIn;
        engine->voiceFadeIn.clear();
        engine->voiceFadeOut.clear();
        if (c.fadeIn >= 0 || std::isnan(c.fadeIn)) {
            engine->voiceFadeIn = {c.fadeIn};
            engine->voiceFadeOut = {c.fadeOut};
        }
        const ClipPlacement p = PlaceClipForExport(*v, 0, *engine, 1.0f, kRate, 0.0);
        ASSERT_TRUE(p.valid);
        EXPECT_NEAR(p.fadeIn, c.wantIn, 1e-6f);
        EXPECT_NEAR(p.fadeOut, c.wantOut, 1e-6f);
    }
    auto v = ConstantVoice(0.5f, 1.0f, 3.0f);
    EXPECT_EQ(PlaceClipForExport(*v, 0, *engine, 1.0f, kRate, 5.0).startSample, -2 * kRate);
    v->gain = 1e-7f;
    EXPECT_FALSE(PlaceClipForExport(*v, 0, *engine, 1.0f, kRate, 0.0).valid);
    v->gain = 1.0f;
    v->muted = 1;
    EXPECT_FALSE(PlaceClipForExport(*v, 0, *engine, 1.0f, kRate, 0.0).valid);
}

// A voice that starts before the range contributes from the range start on; one after its end
// contributes nothing.
TEST_F(OfflineRender, StereoRenderHonoursTheRange)
{
    const int64_t frames = kRate;
    std::vector<float> left(frames, 0.0f), right(frames, 0.0f);
    auto early = ConstantVoice(0.5f, 4.0f, 3.0f);
    RenderVoiceStereo(*early, 0, *engine, left.data(), right.data(), frames, kRate, 1.0f, 5.0);
    EXPECT_NEAR(left[0], 0.5f * 0.70710677f, 1e-5f);
    EXPECT_NEAR(right[kRate / 2], 0.5f * 0.70710677f, 1e-5f);
    auto late = ConstantVoice(0.5f, 1.0f, 6.5f);
    std::vector<float> l2(frames, 0.0f), r2(frames, 0.0f);
    RenderVoiceStereo(*late, 0, *engine, l2.data(), r2.data(), frames, kRate, 1.0f, 5.0);
    EXPECT_EQ(Energy(l2) + Energy(r2), 0.0);
}

TEST_F(OfflineRender, TrackRenderPicksTheLayoutByChannelCount)
{
    for (int channels : {6, 8, 12}) {
        SCOPED_TRACE(channels);
        auto v = ConstantVoice(0.5f, 0.5f, 0.0f);
        std::vector<std::vector<float>> out(static_cast<size_t>(channels), std::vector<float>(kRate / 2, 0.0f));
        std::vector<float*> ptrs;
        for (auto& c : out) ptrs.push_back(c.data());
        float fadeIn = -1, fadeOut = -1;
        RenderVoiceIntoChannels(*v, 0, *engine, ptrs.data(), channels, kRate / 2, kRate, 1.0f, 0.0, 0.0f, 0, kLfeSendGain, false,
                                false, &fadeIn, &fadeOut, false);
        EXPECT_NEAR(fadeIn, 0.04f, 1e-6f);
        EXPECT_NEAR(fadeOut, 0.05f, 1e-6f);
        const int mid = kRate / 4;
        EXPECT_NEAR(out[2][mid], 0.5f, 1e-5f);                 // a mono source sits on C
        EXPECT_NEAR(out[3][mid], 0.5f * kLfeSendGain, 1e-5f);  // and feeds the LFE
        for (int c = 0; c < channels; ++c)
            if (c != 2 && c != 3) EXPECT_EQ(Energy(out[c]), 0.0) << c;
    }
}

TEST_F(OfflineRender, LoudnessTargetGain)
{
    // The measured loudness agrees with libebur128.
    const float amp20 = 0.1f;  // about -20 LUFS on both channels
    const std::vector<float> tone = Sine(amp20, 5.0f);
    const double reference = Ebur128Loudness(tone, tone);
    const float gain = LUFSNormaliseGain(tone.data(), tone.data(), static_cast<int64_t>(tone.size()), kRate, -14.0f);
    const double measured = -14.0 - 20.0 * std::log10(gain);
    EXPECT_NEAR(measured, reference, 0.1);

    const float quiet = amp20 * std::pow(10.0f, (-60.0f - static_cast<float>(reference)) / 20.0f);
    const std::vector<float> faint = Sine(quiet, 5.0f);
    EXPECT_NEAR(20.0f * std::log10(LUFSNormaliseGain(faint.data(), faint.data(), faint.size(), kRate, -14.0f)), 30.0f, 1e-3f);
    const std::vector<float> silence(kRate * 2, 0.0f);
    EXPECT_EQ(LUFSNormaliseGain(silence.data(), silence.data(), silence.size(), kRate, -14.0f), 1.0f);

    std::vector<std::vector<float>> six(6, tone);
    six[5].assign(tone.size(), 0.9f);  // measured on the first two channels only
    NormaliseToLUFS(six, static_cast<int64_t>(tone.size()), kRate, -14.0f);
    EXPECT_NEAR(six[5][0], 0.9f * gain, 1e-5f);
    EXPECT_NEAR(Ebur128Loudness(six[0], six[1]), -14.0, 0.1);
}

TEST_F(OfflineRender, DitherIsDeterministicAndBounded)
{
    std::vector<float> in = {0.0f, 0.5f, -0.5f, 2.0f, -2.0f, NAN, INFINITY, 1e-6f, 0.25f};
    std::vector<int16_t> a(in.size()), b(in.size());
    FloatToPCM16Dithered(in.data(), a.data(), in.size(), 42);
    FloatToPCM16Dithered(in.data(), b.data(), in.size(), 42);
    EXPECT_EQ(a, b);
    EXPECT_EQ(a[0], 0);
    EXPECT_EQ(a[3], 32767);
    EXPECT_EQ(a[4], -32768);
    EXPECT_EQ(a[5], 0);
    EXPECT_EQ(a[6], 0);
    EXPECT_NEAR(a[1], 16384, 1);
    // The dither is triangular over +-1 LSB: a quarter-LSB value averages to a quarter.
    std::vector<float> quarter(100000, 0.25f / 32767.0f);
    std::vector<int16_t> q(quarter.size());
    FloatToPCM16Dithered(quarter.data(), q.data(), q.size(), 7);
    double mean = 0;
    for (int16_t s : q) mean += s;
    EXPECT_NEAR(mean / q.size(), 0.25, 0.02);
}

// The bed keeps the LFE dry, leans each speaker to its side, and keeps roughly the energy of the
// high-passed input spread over the bed speakers.
TEST_F(OfflineRender, DiffuseBedEnergyPerChannel)
{
    std::mt19937 rng(3);
    std::normal_distribution<float> noise(0.0f, 0.1f);
    const int64_t frames = kRate * 2;
    std::vector<float> left(frames), right(frames, 0.0f);
    for (float& x : left) x = noise(rng);
    const SpatialFormat s51 = GetSpatialFormat(1);
    std::vector<std::vector<float>> out(6, std::vector<float>(frames, 0.0f));
    std::vector<float> l = left, r = right;
    RenderDiffuseBed(l, r, frames, kRate, s51, out);
    const double in = Energy(l);  // high-passed in place
    EXPECT_GT(in, 0.5 * Energy(left));
    EXPECT_EQ(Energy(out[3]), 0.0);
    const double eL = Energy(out[0]), eR = Energy(out[1]), eC = Energy(out[2]), eLs = Energy(out[4]), eRs = Energy(out[5]);
    // p = 0.5 + 0.5 sin(azimuth): L 0.75, R 0.25, C 0.5, Ls ~0.97, Rs ~0.03; gain sqrt(1/5).
    EXPECT_NEAR(eL / in, 0.2 * 0.75 * 0.75, 0.02);
    EXPECT_NEAR(eR / in, 0.2 * 0.25 * 0.25, 0.01);
    EXPECT_NEAR(eC / in, 0.2 * 0.25, 0.015);
    EXPECT_GT(eLs, 10 * eRs);

    const SpatialFormat ambix = GetSpatialFormat(3);
    std::vector<std::vector<float>> b(4, std::vector<float>(frames, 0.0f));
    l = left;
    r = left;
    RenderDiffuseBed(l, r, frames, kRate, ambix, b);
    EXPECT_GT(Energy(b[0]), Energy(b[1]));  // W carries both sides, Y their difference
    EXPECT_GT(Energy(b[1]), 0.0);
}

// Every tap's pan gains keep its power: the layout's total energy is 2/N of the taps' energy.
TEST_F(OfflineRender, ReverbTapsSpreadWithConstantPower)
{
    std::mt19937 rng(5);
    std::normal_distribution<float> noise(0.0f, 0.1f);
    const int64_t frames = kRate;
    std::vector<std::vector<float>> taps(8, std::vector<float>(frames));
    double tapEnergy = 0;
    for (auto& t : taps) {
        for (float& x : t) x = noise(rng);
        tapEnergy += Energy(t);
    }
    for (int index : {0, 1, 2, 4}) {
        SCOPED_TRACE(index);
        const SpatialFormat layout = GetSpatialFormat(index);
        std::vector<std::vector<float>> out(layout.speakers.size(), std::vector<float>(frames, 0.0f));
        SpreadReverbIntoLayout(taps, frames, layout, out);
        double total = 0;
        for (size_t c = 0; c < out.size(); ++c) {
            if (layout.speakers[c] == kSpeakerLFE) EXPECT_EQ(Energy(out[c]), 0.0);
            total += Energy(out[c]);
        }
        // Taps are independent noise, so their energies add.
        EXPECT_NEAR(total / tapEnergy, 2.0 / 8.0, 0.02);
    }
    // One front-left tap lands left of centre in stereo.
    std::vector<std::vector<float>> one = {taps[0]};
    std::vector<std::vector<float>> stereo(2, std::vector<float>(frames, 0.0f));
    SpreadReverbIntoLayout(one, frames, GetSpatialFormat(0), stereo);
    EXPECT_GT(Energy(stereo[0]), Energy(stereo[1]));
}

// A 5.1 file of our own, re-read from the layer: each channel stays on its speaker. Without a
// readable file the voice's own mono channel is encoded at the front of an AmbiX layout.
TEST_F(OfflineRender, SpatialRenderKeepsNativeChannelsOnTheirSpeakers)
{
    const SpatialFormat s51 = GetSpatialFormat(1);
    const std::string path = (zktest::MakeScratchDir("spatial") / "six.wav").string();
    std::vector<std::vector<float>> six(6);
    for (int c = 0; c < 6; ++c) six[c].assign(kRate, float(c + 1) / 16.0f);
    ASSERT_TRUE(WriteBWFMulti(path, six, s51.channelMask, kRate, 0.0, nullptr, false, true, nullptr));
    std::vector<Layer> layers(1);
    layers[0].filepath = path;
    layers[0].sourceDuration = 1.0f;
    layers[0].duration = 1.0f;
    layers[0].fmt = 2;
    auto v = ConstantVoice(0.05f, 1.0f, 0.0f);
    v->layerIndex = 0;
    std::vector<std::vector<float>> out(6, std::vector<float>(kRate, 0.0f));
    RenderVoiceSpatial(*v, 0, *engine, layers, s51, out, kRate, kRate, 1.0f, 0.0, 0, 0.0f, 0.0f, nullptr, nullptr);
    for (int c = 0; c < 6; ++c) EXPECT_NEAR(out[c][kRate / 2], float(c + 1) / 16.0f, 1e-4f) << c;

    layers[0].filepath = path + ".gone";
    const SpatialFormat ambix = GetSpatialFormat(3);
    std::vector<std::vector<float>> b(4, std::vector<float>(kRate, 0.0f));
    RenderVoiceSpatial(*v, 0, *engine, layers, ambix, b, kRate, kRate, 1.0f, 0.0, 0, 0.0f, 0.0f, nullptr, nullptr);
    EXPECT_NEAR(b[0][kRate / 2], 0.05f, 1e-5f);  // W
    EXPECT_NEAR(b[1][kRate / 2], 0.0f, 1e-5f);   // Y: straight ahead
    EXPECT_NEAR(b[3][kRate / 2], 0.05f, 1e-5f);  // X
}

// The reverb return alone: a voice with a send rings on after it ends; without a send, or with
// the gains not ready, there is no return.
TEST_F(OfflineRender, BusMixReturnsTheReverbOfTheSends)
{
    std::mt19937 rng(9);
    std::normal_distribution<float> noise(0.0f, 0.1f);
    engine->voices.emplace_back();
    MixVoice& v = engine->voices.back();
    v.frameCount = kRate / 2;
    v.duration = 0.5f;
    v.samples = DrawnChannel(kRate / 2, [&] { return noise(rng); });
    for (auto& g : engine->busGain) g = 1.0f;
    ReverbSettings settings;
    std::vector<float> wetL, wetR;
    std::vector<std::vector<float>> taps;
    EXPECT_FALSE(MixBusesOffline(*engine, settings, kRate, 2.0, 0.0, wetL, wetR, &taps));  // gains not ready
    engine->voicesReady = 1;
    EXPECT_FALSE(MixBusesOffline(*engine, settings, kRate, 0.0, 0.0, wetL, wetR, &taps));
    ASSERT_TRUE(MixBusesOffline(*engine, settings, kRate, 2.0, 0.0, wetL, wetR, &taps));
    ASSERT_EQ(wetL.size(), static_cast<size_t>(2 * kRate));
    ASSERT_EQ(taps.size(), 8u);
    const std::vector<float> tail(wetL.begin() + kRate, wetL.begin() + kRate + kRate / 4);
    EXPECT_GT(Energy(tail), 0.0);  // still ringing half a second after the voice
    EXPECT_GT(Energy(wetR), 0.0);
    for (const auto& tap : taps) EXPECT_GT(Energy(tap), 0.0);

    v.reverbSend = 0.0f;
    ASSERT_TRUE(MixBusesOffline(*engine, settings, kRate, 2.0, 0.0, wetL, wetR, nullptr));
    EXPECT_EQ(Energy(wetL) + Energy(wetR), 0.0);
}

// The export runs the reverb's input half and feedback network on two threads: the same values,
// taps included, as the one-thread block loop, over more chunks than its ring holds.
using OfflineRenderRace = OfflineRender;

TEST_F(OfflineRenderRace, ReverbOnTwoThreadsMatchesOneThread)
{
    std::mt19937 rng(4);
    std::normal_distribution<float> noise(0.0f, 0.1f);
    for (int i = 0; i < 6; i++) {
        engine->voices.push_back(*ConstantVoice(0.0f, 0.7f, 0.9f * (float)i));
        VoiceChannel& left = engine->voices.back().samples;
        left = DrawnChannel(left.size(), [&] { return noise(rng); });
        engine->voices.back().bus = i % 3;
    }
    for (auto& g : engine->busGain) g = 1.0f;
    engine->voicesReady = 1;
    ReverbSettings settings;
    settings.preDelay.store(0.0123f);
    const int saved = ExportWriterThreads;
    std::vector<float> l1, r1, l2, r2;
    std::vector<std::vector<float>> t1, t2;
    ExportWriterThreads = 1;
    ASSERT_TRUE(MixBusesOffline(*engine, settings, kRate, 6.0, 0.25, l1, r1, &t1));
    ExportWriterThreads = 3;
    ASSERT_TRUE(MixBusesOffline(*engine, settings, kRate, 6.0, 0.25, l2, r2, &t2));
    ExportWriterThreads = saved;
    EXPECT_GT(Energy(l1), 0.0);
    EXPECT_TRUE(l1 == l2);
    EXPECT_TRUE(r1 == r2);
    EXPECT_TRUE(t1 == t2);
}

// The sends of a long range are summed in stretches of time side by side: on seeded sessions of
// voices that cross the stretches' edges, start before the range or run past it, mono and stereo,
// panned and faded, every count of stretches gives the values of one pass.
TEST_F(OfflineRenderRace, ReverbSendsInStretchesAreThoseOfOnePass)
{
    for (auto& g : engine->busGain) g = 1.0f;
    engine->voicesReady = 1;
    ReverbSettings settings;
    for (unsigned seed = 1; seed <= 12; ++seed) {
        SCOPED_TRACE(seed);
        std::mt19937 rng(seed);
        std::uniform_real_distribution<float> unit(0.0f, 1.0f);
        std::normal_distribution<float> noise(0.0f, 0.2f);
        engine->voices.clear();
        const int voices = 3 + static_cast<int>(rng() % 10);
        for (int i = 0; i < voices; ++i) {
            auto v = ConstantVoice(0.0f, 0.05f + 6.0f * unit(rng), -2.0f + 30.0f * unit(rng));
            v->samples = DrawnChannel(v->samples.size(), [&] { return noise(rng); });
            if (rng() % 2) {
                v->stereo = 1;
                v->samplesRight = DrawnChannel(v->samples.size(), [&] { return noise(rng); });
            }
            v->azimuth = -90.0f + 180.0f * unit(rng);
            v->width = unit(rng);
            v->gain = 0.2f + unit(rng);
            v->bus = static_cast<int32_t>(rng() % 3);
            engine->voices.push_back(std::move(*v));
        }
        const double rangeStart = 0.5 * unit(rng);
        const size_t frames = static_cast<size_t>((20.0 + 10.0 * unit(rng)) * kRate);
        const bool speakerMix = seed % 3 == 0;
        std::vector<float> onePassL(frames, 0.0f), onePassR(frames, 0.0f);
        SumReverbSends(*engine, settings, kRate, rangeStart, speakerMix, 1, onePassL, onePassR);
        ASSERT_GT(Energy(onePassL) + Energy(onePassR), 0.0);
        const int64_t stretches = 2 + static_cast<int64_t>(rng() % 15);
        std::vector<float> l(frames, 0.0f), r(frames, 0.0f);
        SumReverbSends(*engine, settings, kRate, rangeStart, speakerMix, stretches, l, r);
        EXPECT_TRUE(l == onePassL && r == onePassR) << stretches << " stretches";
    }
}

// A reader of the streamed return, taking each stretch as soon as it is final, while the reverb
// renders on another thread: it reads the whole return's values, on one thread or two.
TEST_F(OfflineRenderRace, AStreamedReturnIsReadAsTheWholeReturn)
{
    std::mt19937 rng(5);
    std::normal_distribution<float> noise(0.0f, 0.1f);
    for (int i = 0; i < 5; i++) {
        engine->voices.push_back(*ConstantVoice(0.0f, 0.6f, 1.1f * (float)i));
        VoiceChannel& left = engine->voices.back().samples;
        left = DrawnChannel(left.size(), [&] { return noise(rng); });
        engine->voices.back().bus = i % 2;
    }
    for (auto& g : engine->busGain) g = 1.0f;
    engine->voicesReady = 1;
    ReverbSettings settings;
    std::vector<float> wholeL, wholeR;
    ASSERT_TRUE(MixBusesOffline(*engine, settings, kRate, 6.0, 0.1, wholeL, wholeR, nullptr));
    const int saved = ExportWriterThreads;
    for (int threads : {1, 3}) {
        SCOPED_TRACE(threads);
        ExportWriterThreads = threads;
        ReverbReturnProgress stream;
        std::vector<float> l, r, readL, readR;
        bool rendered = false;
        std::thread render([&] { rendered = MixBusesOffline(*engine, settings, kRate, 6.0, 0.1, l, r, nullptr, &stream); });
        const int64_t frames = (int64_t)wholeL.size();
        for (int64_t at = 0; at < frames; at += 1000) {
            const int64_t end = std::min<int64_t>(frames, at + 1000);
            ASSERT_TRUE(WaitForReverbReturn(stream, end));
            readL.insert(readL.end(), stream.left + at, stream.left + end);
            readR.insert(readR.end(), stream.right + at, stream.right + end);
        }
        render.join();
        EXPECT_TRUE(rendered);
        EXPECT_TRUE(readL == wholeL && readR == wholeR);
        EXPECT_TRUE(l == wholeL && r == wholeR);
        EXPECT_FALSE(WaitForReverbReturn(stream, frames + 1));
    }
    ExportWriterThreads = saved;

    // No return (gains not ready): the reader is let go at once.
    engine->voicesReady = 0;
    ReverbReturnProgress none;
    std::vector<float> l, r;
    EXPECT_FALSE(MixBusesOffline(*engine, settings, kRate, 6.0, 0.1, l, r, nullptr, &none));
    EXPECT_FALSE(WaitForReverbReturn(none, 1));
}

TEST_F(OfflineRender, SpatialDiffuseSendFeedsTheBed)
{
    auto v = ConstantVoice(0.2f, 0.5f, 0.0f);
    v->spread = 1.0f;
    const SpatialFormat s51 = GetSpatialFormat(1);
    std::vector<std::vector<float>> out(6, std::vector<float>(kRate, 0.0f));
    std::vector<float> dl(kRate, 0.0f), dr(kRate, 0.0f);
    RenderVoiceSpatial(*v, 0, *engine, {}, s51, out, kRate, kRate, 1.0f, 0.0, 0, 0.0f, 1.0f, &dl, &dr);
    EXPECT_GT(Energy(dl), 0.0);
    EXPECT_EQ(dl, dr);  // a mono source feeds both sides alike
    std::vector<float> nl(kRate, 0.0f), nr(kRate, 0.0f);
    RenderVoiceSpatial(*v, 0, *engine, {}, s51, out, kRate, kRate, 1.0f, 0.0, 0, 0.0f, 0.0f, &nl, &nr);
    EXPECT_EQ(Energy(nl), 0.0);
}
