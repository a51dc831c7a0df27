#include "render/layer_render.h"

#include <gtest/gtest.h>

#include <cfloat>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <random>

#include "audio/mix_engine.h"
#include "library/voice_overview.h"
#include "model/event.h"
#include "model/layer.h"
#include "render/fill_render.h"
#include "render/layer_chain.h"
#include "render/voice_feed.h"
#include "base/loudness.h"
#include "render/render_caches.h"
#include "render/render_fixtures.h"
#include "support/voice_frames.h"

using zkrender::WriteFloatWav;

namespace {

constexpr int kRate = 48000;

std::function<float(int, long)> Sine(float hz, float level)
{
    return [=](int, long i) { return level * std::sin(2.0f * (float)M_PI * hz * (float)i / kRate); };
}

Layer ClipLayer(const std::string& path, float seconds)
{
    Layer layer;
    layer.filepath = path;
    layer.sourceDuration = seconds;
    layer.duration = seconds;
    layer.weight = 0.5f;
    return layer;
}

// A private engine with normalisation off, so gains are the render's own.
std::unique_ptr<MixEngine> NewEngine()
{
    auto engine = std::make_unique<MixEngine>();
    engine->normaliseToTargets = 0;
    return engine;
}

}  // namespace

TEST(LayerRender, SketchLayersGetNoVoiceAndFailuresBecomePlaceholders)
{
    auto engine = NewEngine();
    Layer sketch;
    RenderLayerToVoice(*engine, sketch, 0, kRate, nullptr, 0, nullptr, 0, 0, false);
    EXPECT_TRUE(engine->voices.empty());

    struct Case {
        const char* name;
        bool restoring;
        uint8_t placeholderAfter;
    } cases[] = {{"fresh render", false, 1}, {"restoring", true, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto e = NewEngine();
        Layer layer = ClipLayer("/nonexistent/dir/boom.wav", 0.5f);
        RenderLayerToVoice(*e, layer, 3, kRate, nullptr, 0, nullptr, 0, 0, c.restoring);
        ASSERT_EQ(e->voices.size(), 1u);
        EXPECT_EQ(e->voices[0].frameCount, 1) << "an unreadable source costs one frame of silence";
        EXPECT_EQ(e->voices[0].layerIndex, 3);
        EXPECT_EQ(e->voices[0].sourceMissing, 1);
        EXPECT_EQ(e->voiceTexts, std::vector<std::string>{"boom.wav"});
        EXPECT_EQ(layer.auxFlag1, c.placeholderAfter);
        EXPECT_EQ(e->voiceCount.load(), 1);
        if (!c.restoring) {
            // A placeholder stays silence, even without a path, and names nothing.
            layer.filepath.clear();
            layer.duration = 0.0f;
            RenderLayerToVoice(*e, layer, 3, kRate, nullptr, 0, nullptr, 0, 0, false);
            ASSERT_EQ(e->voices.size(), 2u);
            EXPECT_EQ(e->voices[1].frameCount, 1);
            EXPECT_EQ(e->voiceTexts.size(), 1u);
        }
    }
}

// Hours of an unreadable source, or a length beyond any buffer (clip, fill or alloy), cost one
// frame of silence: two such layers once took gigabytes, and a huge length overflowed.
TEST(LayerRender, UnreadableLongLayersCostNothing)
{
    for (int procMode : {0, 1, 2, 3})
        for (float duration : {20000.0f, 172800.0f, FLT_MAX}) {
            SCOPED_TRACE(testing::Message() << "mode " << procMode << ", " << duration << " s");
            auto e = NewEngine();
            Layer layer = ClipLayer("/nonexistent/dir/long.wav", duration);
            layer.procMode = procMode;
            layer.alloyAttackGraft = FLT_MAX;
            RenderLayerToVoice(*e, layer, 0, kRate, nullptr, 0, nullptr, 0, 0, false);
            ASSERT_EQ(e->voices.size(), 1u);
            EXPECT_EQ(e->voices[0].frameCount, 1);
            EXPECT_LE(e->voices[0].samples.capacity(), 1u);
        }
}

// A fill layer of a readable source whose length, offset or stored chunks lie beyond any buffer
// (48 h, FLT_MAX, NaN, the pitch at its limits): the live and the export render stay within the
// three hours a section read may take, and no length converts out of range (run under UBSan).
TEST(LayerRender, HugeFillLayersOfAReadableSourceStayWithinTheReadCap)
{
    constexpr int rate = 100;  // three hours are 1.08 M frames here
    constexpr int64_t cap = int64_t(rate) * 10800;
    const std::string mono = WriteFloatWav("huge_fill.wav", 1, kRate, kRate * 2, Sine(330.0f, 0.4f));
    const std::string quad = WriteFloatWav("huge_fill_quad.wav", 4, kRate, kRate * 2,
                                           [](int c, long i) { return 0.1f * (c + 1) * std::sin(i * 0.02f); });
    const FillChunk hugeChunk{0, 268435456, 0};  // the longest chunk a project can hold
    struct Case {
        const char* name;
        float duration, offset, pitch;
        bool storedChunks;
    } cases[] = {
        {"48 h", 172800.0f, 0.0f, 0.0f, false},
        {"48 h two octaves down", 172800.0f, 0.0f, -24.0f, false},
        {"48 h two octaves up, huge chunks", 172800.0f, 0.0f, 24.0f, true},
        {"FLT_MAX at FLT_MAX", FLT_MAX, FLT_MAX, 0.0f, false},
        {"FLT_MAX, huge chunks, down", FLT_MAX, 0.0f, -24.0f, true},
        {"NaN", NAN, NAN, 0.0f, false},
    };
    for (const std::string& path : {mono, quad})
        for (const Case& c : cases) {
            SCOPED_TRACE(testing::Message() << path << ": " << c.name);
            Layer layer = ClipLayer(path, c.duration);
            layer.procMode = 1;
            layer.sourceOffset = c.offset;
            layer.pitchShift = c.pitch;
            if (c.storedChunks) layer.fillChunks = {hugeChunk, hugeChunk, {100, 268435456, 268435456}};
            auto e = NewEngine();
            RenderLayerToVoice(*e, layer, 0, rate, nullptr, 0, nullptr, 0, 0, false);
            ASSERT_EQ(e->voices.size(), 1u);
            EXPECT_LE(e->voices[0].frameCount, cap);
            EXPECT_LE(e->voices[0].samples.size(), size_t(cap));

            MixVoice offline;
            RenderLayerOffline(*e, offline, layer, rate, true);
            EXPECT_LE(offline.frameCount, cap);
            EXPECT_LE(offline.samples.size(), size_t(cap));
            for (const VoiceChannel& channel : offline.extraChannels) EXPECT_LE(channel.size(), size_t(cap));
        }

    // A source of one frame repeated over three hours: the repetitions stop at the limit.
    const std::string click = WriteFloatWav("huge_fill_click.wav", 1, kRate, 1, [](int, long) { return 0.5f; });
    Layer layer = ClipLayer(click, 172800.0f);
    layer.procMode = 1;
    auto e = NewEngine();
    RenderLayerToVoice(*e, layer, 0, rate, nullptr, 0, nullptr, 0, 0, false);
    ASSERT_EQ(e->voices.size(), 1u);
    EXPECT_EQ(e->voices[0].segments.size(), kMaxFillChunks);
    EXPECT_EQ(layer.fillChunks.size(), kMaxFillChunks) << "what the project keeps";
}

TEST(LayerRender, GainIsWeightTrimTimesGainsThenTheHeadroomTrim)
{
    struct Case {
        float weight, level, expectedGain;
    } cases[] = {
        {0.7f, 0.4f, 1.0f},     {0.775f, 0.4f, 0.85f}, {1.0f, 0.4f, 0.7f},
        {0.5f, 0.8f, 0.625f},   {0.5f, 0.5f, 1.0f},    {NAN, 0.4f, 1.0f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.weight);
        SCOPED_TRACE(c.level);
        const std::string path = WriteFloatWav("level.wav", 1, kRate, kRate / 4, [&](int, long i) {
            return i == 100 ? c.level : 0.1f * std::sin(i * 0.01f);
        });
        EmptySourceCache();
        auto engine = NewEngine();
        Layer layer = ClipLayer(path, 0.25f);
        layer.weight = c.weight;
        RenderLayerToVoice(*engine, layer, 0, kRate, nullptr, 0, nullptr, 0, 0, false);
        ASSERT_EQ(engine->voices.size(), 1u);
        EXPECT_NEAR(engine->voices[0].gain, c.expectedGain, 1e-5f);
        EXPECT_EQ(engine->voices[0].baseGain, engine->voices[0].gain);
        EXPECT_EQ(engine->voices[0].spread, std::isnan(c.weight) ? 0.0f : std::clamp(c.weight, 0.0f, 1.0f));
    }
}

TEST(LayerRender, EventFieldsOnlyForAValidEventIndex)
{
    const std::string path = WriteFloatWav("event.wav", 1, kRate, kRate, Sine(220.0f, 0.3f));
    std::vector<Event> events(2);
    events[1].muted = 1;
    events[1].reverbSend = 0.4f;
    const float gains[2] = {1.0f, 0.5f};
    struct Case {
        int eventIdx;
        float eventGain, reverbSend;
        uint8_t muted;
    } cases[] = {{1, 0.5f, 0.4f, 1}, {2, 1.0f, -1.0f, 0}, {-1, 1.0f, -1.0f, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.eventIdx);
        auto engine = NewEngine();
        Layer layer = ClipLayer(path, 0.5f);
        layer.eventIdx = c.eventIdx;
        RenderLayerToVoice(*engine, layer, 0, kRate, gains, 2, events.data(), 0, 0, false);
        ASSERT_EQ(engine->voices.size(), 1u);
        EXPECT_EQ(engine->voices[0].eventGain, c.eventGain);
        EXPECT_EQ(engine->voices[0].reverbSend, c.reverbSend);
        EXPECT_EQ(engine->voices[0].muted, c.muted);
    }
}

TEST(LayerRender, PitchShiftResamplesAndScaleTuningFollowsTheScale)
{
    const std::string path = WriteFloatWav("pitch.wav", 1, kRate, kRate, Sine(440.0f, 0.3f));
    auto engine = NewEngine();
    Layer layer = ClipLayer(path, 1.0f);
    layer.pitchShift = 12.0f;
    RenderLayerToVoice(*engine, layer, 0, kRate, nullptr, 0, nullptr, 0, 0, false);
    ASSERT_EQ(engine->voices.size(), 1u);
    EXPECT_EQ(engine->voices[0].frameCount, kRate / 2);
    EXPECT_NEAR(engine->voices[0].duration, 0.5f, 1e-6f);

    // The scale tuning: an A (note 69) in a C major scale stays; with override 2 it is not tuned.
    std::vector<Event> events(1);
    for (int override : {0, 2}) {
        SCOPED_TRACE(override);
        Layer tuned = ClipLayer(path, 1.0f);
        tuned.pitchVarShift = 0.5f;
        events[0].scaleTuneOverride = override;
        RenderLayerToVoice(*engine, tuned, 0, kRate, nullptr, 1, events.data(), 1, 0, false);
        EXPECT_GT(tuned.pitchConfidence, 0.5f) << "the A is heard as a pitch";
        EXPECT_NEAR(tuned.pitchShift, override == 2 ? 0.5f : 0.0f, 0.05f);  // 69.5 is tuned to 69
    }
    // Restoring keeps the stored tuning.
    Layer stored = ClipLayer(path, 1.0f);
    stored.pitchShift = 3.0f;
    RenderLayerToVoice(*engine, stored, 0, kRate, nullptr, 0, nullptr, 1, 0, true);
    EXPECT_EQ(stored.pitchShift, 3.0f);
    EXPECT_EQ(stored.pitchConfidence, 0.0f) << "a restore detects nothing";
}

TEST(LayerRender, ScaleShiftsAndPitchEstimates)
{
    struct ShiftCase {
        float q;
        int type, root;
        float shift;
    } shifts[] = {
        {61.0f, 1, 0, -1.0f},  // C# in C major: C wins the tie (first step)
        {66.0f, 1, 0, -1.0f},  // F# -> F
        {70.4f, 1, 2, 0.6f},   // D major: A# (0.4 above A) -> B at +0.6
        {60.0f, 0, 0, 0.0f},   // scale off
    };
    for (const ShiftCase& c : shifts)
        EXPECT_NEAR(ScaleShiftFor(c.q, c.type, c.root), c.shift, 1e-4f) << c.q;

    struct EstimateCase {
        std::vector<PitchEstimate> in;
        bool ok;
        float hz;
    } estimates[] = {
        {{{19.9f, 0.9f}, {10000.0f, 0.9f}, {300.0f, 0.25f}}, false, 0.0f},
        {{{100.0f, 0.5f}, {300.0f, 0.9f}, {200.0f, 0.3f}}, true, 200.0f},  // the median
        {{{100.0f, 0.5f}, {300.0f, 0.5f}}, true, 100.0f},                 // a tie: the first
        {{{100.0f, 0.5f}, {300.0f, 0.6f}, {5.0f, 0.9f}}, true, 300.0f},   // the more confident
    };
    for (const EstimateCase& c : estimates) {
        PitchEstimate chosen;
        EXPECT_EQ(ChoosePitchEstimate(c.in.data(), (int)c.in.size(), chosen), c.ok);
        if (c.ok) EXPECT_EQ(chosen.hz, c.hz);
    }
}

TEST(LayerRender, PlacementSeedFollowsTheSourceSection)
{
    Layer a = ClipLayer("/x/a.wav", 1.0f), b = ClipLayer("/y/b.wav", 1.0f);
    a.fileId = b.fileId = "00000000000000aa";
    a.sourceOffset = b.sourceOffset = 1.25f;
    EXPECT_EQ(LayerPlacementSeed(a), LayerPlacementSeed(b));
    b.sourceOffset = 1.3f;
    EXPECT_NE(LayerPlacementSeed(a), LayerPlacementSeed(b));
    Layer c = ClipLayer("/x/a.wav", 1.0f), d = ClipLayer("/x/a.wav", 1.0f);
    c.sourceOffset = d.sourceOffset = 1.25f;
    EXPECT_EQ(LayerPlacementSeed(c), LayerPlacementSeed(d));
    EXPECT_NE(LayerPlacementSeed(c), LayerPlacementSeed(a));  // no id: the path is hashed
    EXPECT_NE(LayerPlacementSeed(Layer{}), 0u);
}

TEST(LayerRender, FillChunksReplayOnlyWhenTheyCoverTheLength)
{
    const std::string path = WriteFloatWav("fill_src.wav", 1, kRate, kRate * 3, [](int, long i) {
        return 0.3f * std::sin(i * 0.013f) * (0.5f + 0.5f * std::sin(i * 0.0003f));
    });
    for (int offMs : {50, 51}) {
        SCOPED_TRACE(offMs);
        auto engine = NewEngine();
        Layer layer = ClipLayer(path, 2.0f);
        layer.procMode = 1;
        layer.sourceDuration = 3.0f;
        const int frames = 2 * kRate + offMs * kRate / 1000;
        layer.fillChunks = {FillChunk{0, frames, 0}};
        RenderLayerToVoice(*engine, layer, 0, kRate, nullptr, 0, nullptr, 0, 0, false);
        ASSERT_EQ(engine->voices.size(), 1u);
        if (offMs == 50)
            EXPECT_EQ(layer.fillChunks, (std::vector<FillChunk>{FillChunk{0, frames, 0}}));
        else
            EXPECT_NE(layer.fillChunks, (std::vector<FillChunk>{FillChunk{0, frames, 0}}));
    }
}

TEST(LayerChain, EqualiserIsNeutralAtUnityAndSplitsAt200Hz)
{
    std::vector<float> x(kRate / 2);
    for (size_t i = 0; i < x.size(); i++) x[i] = 0.3f * std::sin(i * 0.37f) + 0.2f * std::sin(i * 0.011f);
    std::vector<float> y = x;
    const float nearUnity[5] = {1.0f, 1.005f, 0.995f, 1.01f, 1.0f};
    ApplyFiveBandEq(y.data(), (int)y.size(), kRate, nearUnity);
    EXPECT_EQ(x, y);

    const float lowOnly[5] = {1.0f, 0.0f, 0.0f, 0.0f, 0.0f};
    auto level = [&](float hz) {
        std::vector<float> s(kRate / 2);
        for (size_t i = 0; i < s.size(); i++) s[i] = std::sin(2.0f * (float)M_PI * hz * i / kRate);
        ApplyFiveBandEq(s.data(), (int)s.size(), kRate, lowOnly);
        float peak = 0.0f;
        for (size_t i = s.size() / 2; i < s.size(); i++) peak = std::max(peak, std::fabs(s[i]));
        return peak;
    };
    EXPECT_GT(level(40.0f), 0.95f);
    EXPECT_LT(level(5000.0f), 0.05f);
}

// What an export or a bounce finds before it reads the voices: the unreadable sources counted by
// name, and released voices rendered again exactly as they were heard (a placeholder as silence).
TEST(LayerChain, OfflineRenderRefillsReleasedVoicesAndMissingSourcesAreCounted)
{
    const std::string path = WriteFloatWav("offline.wav", 2, kRate, kRate, Sine(300.0f, 0.4f));
    auto engine = NewEngine();
    std::vector<Layer> layers = {ClipLayer(path, 0.5f), ClipLayer("/nonexistent/gone.wav", 0.25f), ClipLayer("", 0.1f)};
    layers[0].fmt = 1;
    layers[0].pitchShift = 12.0f;
    layers[2].auxFlag1 = 1;  // placeholder
    for (int i = 0; i < 3; i++) RenderLayerToVoice(*engine, layers[i], i, kRate, nullptr, 0, nullptr, 0, 0, true);
    ASSERT_EQ(engine->voices.size(), 3u);
    const VoiceChannel first = engine->voices[0].samples;
    EXPECT_EQ(engine->voices[0].frameCount, kRate / 4);

    std::vector<std::string> missing;
    EXPECT_EQ(CountUnreadableVoices(*engine, layers, &missing), 1);
    EXPECT_EQ(missing, std::vector<std::string>{"gone.wav"});
    EXPECT_EQ(engine->voices[0].samples, first);  // nothing evicted: nothing rendered again

    ReleaseVoiceAudio(*engine, engine->voices[0]);
    ReleaseVoiceAudio(*engine, engine->voices[2]);
    EXPECT_TRUE(engine->voices[0].samples.empty());
    EXPECT_EQ(zkrender::RestoreEveryReleasedVoice(*engine, layers), 2u);
    EXPECT_EQ(CountUnreadableVoices(*engine, layers, nullptr), 1);
    EXPECT_EQ(engine->voices[0].evicted, 0);
    EXPECT_EQ(engine->voices[0].samples, first);
    EXPECT_EQ(engine->voices[2].frameCount, 1);  // a placeholder is one frame of silence
    EXPECT_EQ(engine->voices[2].sourceMissing, 0);
}

TEST(VoiceOverview, PeaksAndRmsPerBin)
{
    auto voice = std::make_unique<MixVoice>();
    BuildVoiceOverview(*voice);
    EXPECT_EQ(VoiceOverviewOf(*voice)[0], 0.0f);
    voice->frameCount = 4096;
    voice->stereo = 1;
    voice->samples = ChannelOf(4096, [](size_t i) { return i == 4095 ? 1.0f : 0.25f; });
    voice->samplesRight.assign(2048, -0.5f);  // a shorter right channel counts where it exists
    BuildVoiceOverview(*voice);
    // Held in steps of the largest value, which is kept exact.
    const float step = 1.0f / 65535.0f;
    EXPECT_NEAR(VoiceOverviewOf(*voice)[0], 0.5f, step);
    EXPECT_EQ(VoiceOverviewOf(*voice)[2047 + 0], 1.0f);
    EXPECT_NEAR(VoiceOverviewOf(*voice)[1500], 0.25f, step);
    EXPECT_NEAR(VoiceOverviewOf(*voice)[2048 + 2047], std::sqrt((0.25f * 0.25f + 1.0f) / 2.0f), step);
    EXPECT_NEAR(VoiceOverviewOf(*voice)[2048 + 3], 0.5f, step);
}

// A second voice of a cached section takes the first one's overview, loudness and peak; a voice
// whose samples the equaliser or a pitch shift changed is measured on its own samples, and does
// not replace what the section keeps.
TEST(LayerRender, VoicesOfOneSectionShareItsMeasurementsUnlessTheirSamplesChanged)
{
    const std::string path = WriteFloatWav("shared.wav", 2, kRate, kRate / 2, [](int c, long i) {
        return (c == 0 ? 0.3f : 0.2f) * std::sin(0.02f * (float)i) + (i == 7000 && c == 1 ? 0.6f : 0.0f);
    });
    EmptySourceCache();
    auto engine = NewEngine();
    engine->normaliseToTargets = 1;
    auto render = [&](Layer layer) -> const MixVoice& {
        RenderLayerToVoice(*engine, layer, 0, kRate, nullptr, 0, nullptr, 0, 0, false);
        return engine->voices.back();
    };
    // What a voice's own samples measure.
    auto expectOwnFigures = [&](const MixVoice& v) {
        auto fresh = std::make_unique<MixVoice>();
        fresh->samples = v.samples;
        fresh->samplesRight = v.samplesRight;
        fresh->stereo = v.stereo;
        fresh->frameCount = v.frameCount;
        BuildVoiceOverview(*fresh);
        EXPECT_TRUE(VoiceOverviewValues(*fresh) == VoiceOverviewValues(v));
        EXPECT_EQ(v.loudness, MeasureIntegratedLoudness(v.samples.data(), v.samplesRight.data(), v.frameCount, kRate));
        float peak = 0.0f;
        for (int i = 0; i < v.frameCount; i++) peak = std::max({peak, std::fabs(v.samples[i]), std::fabs(v.samplesRight[i])});
        EXPECT_EQ(v.peak, peak);
    };
    Layer plain = ClipLayer(path, 0.5f);
    plain.fmt = 1;
    Layer equalised = plain;
    equalised.hasEqGains = 1;
    const float eq[5] = {2.0f, 1.0f, 1.0f, 1.0f, 0.25f};
    std::copy(eq, eq + 5, equalised.eqGains);
    Layer shifted = plain;
    shifted.pitchShift = 3.0f;

    const MixVoice& first = render(plain);
    expectOwnFigures(first);
    EXPECT_EQ(first.peak, 0.6f + 0.2f * std::sin(0.02f * 7000.0f));
    const float loudness = first.loudness;
    for (const Layer* changed : {&equalised, &shifted}) {
        const MixVoice& v = render(*changed);
        expectOwnFigures(v);
        EXPECT_NE(v.loudness, loudness);
    }
    const MixVoice& again = render(plain);
    EXPECT_EQ(again.loudness, loudness);
    expectOwnFigures(again);
}

// The peak read off the overview must equal the scan's: a NaN in the left channel hides the right
// channel's frame from the overview, so such a voice is scanned.
TEST(LayerRender, ANaNSampleLeavesThePeakToTheScan)
{
    const std::string path = WriteFloatWav("nan-left.wav", 2, kRate, kRate / 4, [](int c, long i) {
        if (i == 300) return c == 0 ? NAN : 0.9f;
        return (c == 0 ? 0.1f : 0.2f) * std::sin(0.01f * (float)i);
    });
    EmptySourceCache();
    auto engine = NewEngine();
    engine->normaliseToTargets = 1;
    Layer layer = ClipLayer(path, 0.25f);
    layer.fmt = 1;
    RenderLayerToVoice(*engine, layer, 0, kRate, nullptr, 0, nullptr, 0, 0, false);
    ASSERT_EQ(engine->voices.size(), 1u);
    const MixVoice& v = engine->voices[0];
    ASSERT_TRUE(std::isnan(v.samples[300]));
    float left = 0.0f, right = 0.0f;
    for (int i = 0; i < v.frameCount; i++) {
        left = std::max(left, std::fabs(v.samples[i]));
        right = std::max(right, std::fabs(v.samplesRight[i]));
    }
    EXPECT_EQ(v.peak, std::max(left, right));
    EXPECT_GT(v.peak, 0.19f);
}

// A voice released and rendered again, and the offline render an export makes, sound as the voice
// first did: on seeded sessions of clips whose sections start less than a millisecond apart (the
// source cache must not hand one the other's frames) and of fills that start at an offset into
// their source (their stored chunks are replayed), at the render rate and converted from 44.1 kHz.
TEST(LayerRender, VoicesRenderedAgainSoundAsTheyFirstDid)
{
    const auto wander = [](int c, long i) {
        const float t = (float)i / 44100.0f;
        return (0.25f + 0.2f * std::sin(t * 2.3f + c)) * std::sin(2.0f * (float)M_PI * (180.0f + 90.0f * c) * t +
                                                              4.0f * std::sin(t * 5.0f));
    };
    const std::string sources[2] = {WriteFloatWav("again_48k.wav", 2, kRate, 8 * kRate, wander),
                                    WriteFloatWav("again_44k.wav", 2, 44100, 8 * 44100, wander)};
    for (uint32_t seed = 1; seed <= 6; seed++) {
        SCOPED_TRACE(testing::Message() << "seed " << seed);
        std::mt19937 rng(seed);
        auto uniform = [&](float lo, float hi) { return std::uniform_real_distribution<float>(lo, hi)(rng); };
        std::vector<Layer> layers;
        const std::string& path = sources[seed % 2];
        const float near = uniform(0.2f, 3.0f);
        for (int k = 0; k < 4; k++) {  // one section and three more under a millisecond after it
            Layer clip = ClipLayer(path, 0.5f);
            clip.fmt = (int)(rng() % 2);
            clip.sourceOffset = near + (k == 0 ? 0.0f : uniform(0.00002f, 0.00099f));
            layers.push_back(clip);
        }
        for (int k = 0; k < 3; k++) {
            Layer fill = ClipLayer(path, uniform(0.8f, 4.0f));
            fill.procMode = 1;
            fill.fmt = (int)(rng() % 2);
            fill.sourceOffset = uniform(0.05f, 5.0f);
            fill.sourceDuration = 8.0f;
            fill.groupTrack = (int)(rng() % 4);
            layers.push_back(fill);
        }
        EmptySourceCache();
        auto engine = NewEngine();
        for (int i = 0; i < (int)layers.size(); i++)
            RenderLayerToVoice(*engine, layers[(size_t)i], i, kRate, nullptr, 0, nullptr, 0, 0, false);
        ASSERT_EQ(engine->voices.size(), layers.size());
        std::vector<VoiceChannel> heardL, heardR;
        for (const MixVoice& v : engine->voices) {
            heardL.push_back(v.samples);
            heardR.push_back(v.samplesRight);
        }
        for (size_t k = 0; k < layers.size(); k++) {
            SCOPED_TRACE(testing::Message() << "layer " << k << ": mode " << layers[k].procMode << ", offset "
                                            << layers[k].sourceOffset << ", fmt " << layers[k].fmt);
            // Each voice alone, with the cache dropped (as at its limits) so that nothing read for
            // another voice stands in for its own section.
            EmptySourceCache();
            ReleaseVoiceAudio(*engine, engine->voices[k]);
            EXPECT_EQ(zkrender::RestoreEveryReleasedVoice(*engine, layers), 1u);
            EXPECT_TRUE(engine->voices[k].samples == heardL[k]);
            EXPECT_TRUE(engine->voices[k].samplesRight == heardR[k]);

            EmptySourceCache();
            auto offline = std::make_unique<MixVoice>();
            RenderLayerOffline(*engine, *offline, layers[k], kRate, false);
            EXPECT_TRUE(offline->samples == heardL[k]);
            EXPECT_TRUE(offline->samplesRight == heardR[k]);
        }
    }
}
