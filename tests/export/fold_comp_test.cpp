#include "export/fold_comp.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>

#include "audio/mix_engine.h"
#include "export/channel_plan.h"
#include "model/app_state.h"

namespace {

constexpr int kRate = 48000;

struct FoldCompRender : ::testing::Test {
    std::unique_ptr<MixEngine> engine = std::make_unique<MixEngine>();
    std::unique_ptr<MixVoice> out = std::make_unique<MixVoice>();
    float fadeIn = -1, fadeOut = -1;
    bool hasEnvelope = false;
    float envelope[256] = {};
    std::vector<int32_t> missing;

    void SetUp() override { appState.spatialAmount = 0.0f; }

    // A voice of layer `layer` holding value on every frame (a stereo voice: value left, right on the right).
    MixVoice& AddVoice(int layer, float value, double start, int64_t frames, float right = NAN)
    {
        engine->voices.emplace_back();
        MixVoice& v = engine->voices.back();
        v.layerIndex = layer;
        v.eventIndex = 0;
        v.frameCount = static_cast<int32_t>(frames);
        v.samples.assign(static_cast<size_t>(frames), value);
        if (!std::isnan(right)) {
            v.stereo = 1;
            v.samplesRight.assign(static_cast<size_t>(frames), right);
        }
        v.startTime = v.rawStartTime = static_cast<float>(start);
        v.duration = static_cast<float>(frames) / kRate;
        return v;
    }
    void Render(std::vector<int32_t> members, int format = 1, bool automation = false, float lfe = 0.0f)
    {
        missing.clear();
        RenderFoldComp(FoldComp{members}, *engine, kRate, format, lfe, *out, fadeIn, fadeOut, automation, &hasEnvelope, envelope,
                       &missing);
    }
    // A sample as it plays: the stored audio times the restored gain.
    float Played(const VoiceChannel& x, int64_t i) const { return x[i] * out->gain; }
};

}  // namespace

// Members that start together lose their own fade-in to the comp's; only the one that ends last
// loses its fade-out.
TEST_F(FoldCompRender, SharedEdgesTakeTheCompFades)
{
    AddVoice(0, 0.2f, 1.0, kRate);
    AddVoice(1, 0.2f, 1.0, kRate / 2);
    engine->voiceFadeIn = {0.02f, 0.05f};
    engine->voiceFadeOut = {0.1f, 0.2f};
    Render({0, 1});
    ASSERT_EQ(out->frameCount, kRate);
    EXPECT_FLOAT_EQ(fadeIn, 0.05f);
    EXPECT_FLOAT_EQ(fadeOut, 0.1f);
    const float pan = 0.70710677f;  // mono members at the centre
    EXPECT_NEAR(Played(out->samples, 0), 0.4f * pan, 1e-5f);                // no fade-in at the comp start
    EXPECT_NEAR(Played(out->samples, kRate - 1), 0.2f * pan, 1e-5f);        // no fade-out at the comp end
    EXPECT_LT(Played(out->samples, kRate / 2 - 10), 0.3f * pan);            // the shorter member fades out
    EXPECT_FLOAT_EQ(out->startTime, 1.0f);
    EXPECT_FLOAT_EQ(out->duration, 1.0f);
}

TEST_F(FoldCompRender, HalfASampleLateStillStartsTheComp)
{
    for (const auto& c : {std::make_pair(0.5, 0.05f), std::make_pair(1.0, 0.02f)}) {
        SCOPED_TRACE(c.first);
        engine->voices.clear();
        AddVoice(0, 0.2f, 1.0, kRate);
        AddVoice(1, 0.2f, 1.0 + c.first / kRate, kRate / 2);
        engine->voiceFadeIn = {0.02f, 0.05f};
        Render({0, 1});
        EXPECT_FLOAT_EQ(fadeIn, c.second);
    }
}

// One shared intensity curve with volume automation on: handed out as the envelope and left out
// of the audio; with automation off, or members two samples apart, it stays in the audio.
TEST_F(FoldCompRender, SharedAutomationBecomesTheEnvelopeOnce)
{
    static const float curve[2] = {0.0f, 1.0f};
    const struct {
        const char* name;
        bool automation;
        double offset;
        bool wantEnvelope;
    } cases[] = {{"shared", true, 0.0, true}, {"automation off", false, 0.0, false}, {"two samples apart", true, 2.0, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        engine->voices.clear();
        for (int m = 0; m < 2; ++m) {
            MixVoice& v = AddVoice(m, 0.2f, 1.0 + (m ? c.offset / kRate : 0.0), kRate);
            v.intensityCurve = curve;
            v.intensityPointCount = 2;
        }
        Render({0, 1}, 1, c.automation);
        EXPECT_EQ(hasEnvelope, c.wantEnvelope);
        if (c.wantEnvelope) {
            EXPECT_FLOAT_EQ(envelope[0], 0.3f);
            EXPECT_FLOAT_EQ(envelope[255], 1.0f);
            EXPECT_NEAR(envelope[128], 0.3f + 0.7f * 128.0f / 255.0f, 1e-5f);
        }
        // A quarter in, the curve would give 0.3 + 0.7 * 0.25; without it the level is flat.
        const float quarter = Played(out->samples, kRate / 4) / Played(out->samples, kRate / 2);
        EXPECT_NEAR(quarter, c.wantEnvelope ? 1.0f : (0.3f + 0.7f * 0.25f) / (0.3f + 0.7f * 0.5f), 2e-3f);
        EXPECT_EQ(out->intensityCurve, nullptr);
    }
}

TEST_F(FoldCompRender, PeakNormalisationIsLimitedAndRestoredByTheGain)
{
    const struct {
        float value;  // each of two stereo channels, hard left and right
        float gain;
    } cases[] = {{0.5f, 0.8913f / 0.5f}, {0.01f, 15.85f}, {0.0f, 1.0f}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value);
        engine->voices.clear();
        AddVoice(0, c.value, 0.0, kRate, c.value);
        Render({0});
        EXPECT_NEAR(out->samples[kRate / 2], c.value * c.gain, 1e-5f);
        EXPECT_NEAR(out->gain, 1.0f / c.gain, 1e-5f);
    }
}

TEST_F(FoldCompRender, MonoCompSumsThePair)
{
    AddVoice(0, 0.3f, 0.0, kRate, 0.1f);
    Render({0}, 0);
    EXPECT_TRUE(out->samplesRight.empty());
    EXPECT_EQ(out->stereo, 0u);
    EXPECT_NEAR(Played(out->samples, kRate / 2), (0.3f + 0.1f) * 0.70710677f, 1e-5f);
}

TEST_F(FoldCompRender, SurroundCompFeedsTheLfeAndKeepsThePair)
{
    AddVoice(0, 0.3f, 0.0, kRate);
    Render({0}, 2, false, kLfeSendGain);
    ASSERT_EQ(out->extraChannels.size(), 6u);
    EXPECT_EQ(out->hasExtraChannels, 1);
    EXPECT_EQ(out->stereo, 2u);
    EXPECT_NEAR(Played(out->extraChannels[2], kRate / 2), 0.3f, 1e-5f);
    EXPECT_NEAR(Played(out->extraChannels[3], kRate / 2), 0.3f * kLfeSendGain, 1e-5f);
    EXPECT_EQ(out->samplesRight.size(), static_cast<size_t>(kRate));
    EXPECT_NEAR(Played(out->samplesRight, kRate / 2), 0.3f * 0.70710677f, 1e-5f);
}

TEST_F(FoldCompRender, MembersWithoutVoicesAreReported)
{
    AddVoice(5, 0.3f, 0.0, 0);  // no frames: not a usable voice
    Render({4, 5});
    EXPECT_EQ(missing, (std::vector<int32_t>{4, 5}));
    EXPECT_EQ(out->frameCount, 0);
}

// Without the export's feed (the live preview) a member held as a window has only the window
// around the playhead: it is reported with the missing instead of leaving silence in the comp.
// A comp that would hold more than one layer may is not mixed at all.
TEST_F(FoldCompRender, AWindowWithoutTheFeedIsMissingAndACompPastTheLayerLimitIsRefused)
{
    AddVoice(0, 0.2f, 0.0, kRate, 0.2f);
    MixVoice& held = AddVoice(1, 0.3f, 0.0, kRate, 0.3f);
    held.frameCount = 90 * kRate;
    held.duration = 90.0f;
    held.windowed = 1;
    held.windowStart = 30 * kRate;
    Render({0, 1});
    EXPECT_EQ(missing, (std::vector<int32_t>{1}));
    EXPECT_EQ(out->frameCount, kRate);
    EXPECT_FALSE(out->overBudget);

    engine->voices.pop_back();
    AddVoice(1, 0.3f, 0.5, 2 * kRate, 0.3f);  // the comp: 2.5 s, 960 kB held in stereo, 3.84 MB in 5.1
    engine->layerRenderLimit = 1u << 20;
    Render({0, 1}, 1);
    EXPECT_TRUE(missing.empty());
    EXPECT_EQ(out->frameCount, 2.5 * kRate);
    Render({0, 1}, 2);
    EXPECT_EQ(out->frameCount, 0);
    EXPECT_TRUE(out->overBudget);
    EXPECT_FLOAT_EQ(out->duration, 2.5f);
    EXPECT_TRUE(out->samples.empty() && out->extraChannels.empty());
}
