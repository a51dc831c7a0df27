// A layer whose whole render would take more than the rendered-audio budget, and that cannot be
// held as a window, is never rendered: its voice is silent and says why, the live render, a
// released voice's render and the export's feed all refuse it before reading anything, and a
// budget that holds it renders it as before.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "audio/mix_engine.h"
#include "audio/voice_residency.h"
#include "model/layer.h"
#include "render/layer_chain.h"
#include "render/layer_render.h"
#include "render/render_fixtures.h"
#include "render/render_caches.h"
#include "render/source_cache.h"
#include "render/voice_feed.h"

namespace {

constexpr int kRate = 48000;
constexpr float kSeconds = 20.0f;

const std::string& TinySource()
{
    // Half a second of a wandering stereo tone: every long layer here is made of it.
    static const std::string path = zkrender::WriteFloatWav("budget_tiny.wav", 2, kRate, kRate / 2, [](int c, long i) {
        const float t = (float)i / kRate;
        return (0.3f + 0.2f * std::sin(t * 9.0f)) * std::sin(2.0f * (float)M_PI * (180.0f + 70.0f * c) * t);
    });
    return path;
}

std::unique_ptr<MixEngine> NewEngine(uint64_t budget, float wholeVoiceLimit)
{
    auto e = std::make_unique<MixEngine>();
    e->sampleRate = kRate;
    PrepareMixEngine(*e);
    e->layerRenderLimit = budget;
    e->wholeVoiceLimit = wholeVoiceLimit;
    return e;
}

struct LongLayerCase {
    const char* name;
    int procMode;
    bool eq;
    float pitch;
    float wholeVoiceLimit;
    bool refused;  // under the small budget
};

Layer MakeLayer(const LongLayerCase& c)
{
    Layer layer;
    layer.name = c.name;
    layer.filepath = TinySource();
    layer.procMode = c.procMode;
    layer.fmt = 1;
    layer.weight = 0.5f;
    layer.sourceDuration = 0.5f;
    layer.duration = kSeconds;
    layer.pitchShift = c.pitch;
    if (c.eq) {
        layer.hasEqGains = 1;
        const float gains[5] = {1.4f, 0.7f, 1.2f, 0.5f, 1.1f};
        std::copy(gains, gains + 5, layer.eqGains);
    }
    if (c.procMode == 3) {
        for (LayerSourceRef* ref : {&layer.alloyMid, &layer.alloyHigh, &layer.alloyEnv}) {
            ref->filepath = TinySource();
            ref->duration = 0.5f;
        }
    }
    return layer;
}

}  // namespace

TEST(LongLayerBudget, LayersPastTheBudgetAreRefusedBeforeRenderingAndRenderWithinIt)
{
    const LongLayerCase cases[] = {
        {"alloy", 3, false, 0.0f, 600.0f, true},
        {"fill with eq", 1, true, 0.0f, 600.0f, true},
        {"fill pitched", 1, false, 2.0f, 600.0f, true},
        {"fill with eq and pitched down", 1, true, -3.0f, 600.0f, true},
        // Held as a window: never rendered whole, so never refused.
        {"windowed fill", 1, false, 0.0f, 5.0f, false},
        {"windowed fill with eq, pitched down", 1, true, -3.0f, 5.0f, false},
        {"windowed fill pitched up", 1, false, 4.0f, 5.0f, false},
    };
    constexpr uint64_t kSmall = uint64_t(2) << 20;
    for (const LongLayerCase& c : cases) {
        SCOPED_TRACE(c.name);
        EmptySourceCache();
        auto tight = NewEngine(kSmall, c.wholeVoiceLimit);
        auto roomy = NewEngine(uint64_t(1) << 30, c.wholeVoiceLimit);
        std::vector<Layer> tightLayers{MakeLayer(c)}, roomyLayers{MakeLayer(c)};
        RenderLayerToVoice(*tight, tightLayers[0], 0, kRate, nullptr, 0, nullptr, 0, 0, false);
        RenderLayerToVoice(*roomy, roomyLayers[0], 0, kRate, nullptr, 0, nullptr, 0, 0, false);
        ASSERT_EQ(tight->voices.size(), 1u);
        ASSERT_EQ(roomy->voices.size(), 1u);
        const MixVoice& refused = tight->voices[0];
        const MixVoice& rendered = roomy->voices[0];

        // Within the budget the layer renders as it always did; the estimate covers what it holds.
        EXPECT_FALSE(rendered.overBudget);
        EXPECT_FALSE(rendered.sourceMissing);
        EXPECT_GT(rendered.frameCount, (int32_t)(0.9f * kSeconds * kRate));
        if (!rendered.windowed) {
            EXPECT_GE(WholeRenderBytes(*roomy, roomyLayers[0], kRate), VoiceAudioBytes(rendered));
            EXPECT_GT(WholeRenderBytes(*tight, tightLayers[0], kRate), kSmall);
        }

        if (!c.refused) {
            EXPECT_FALSE(refused.overBudget);
            EXPECT_TRUE(refused.windowed);
            EXPECT_EQ(tight->layersOverBudget.load(), 0u);
            continue;
        }
        // Past it: a silent voice of the layer's length that holds nothing, not a missing source
        // and not a placeholder (a larger budget renders it), and the engine counts it.
        EXPECT_TRUE(refused.overBudget);
        EXPECT_FALSE(refused.sourceMissing);
        EXPECT_FALSE(tightLayers[0].auxFlag1);
        EXPECT_FALSE(tightLayers[0].auxFlag2);
        EXPECT_EQ(refused.duration, kSeconds);
        EXPECT_LE(VoiceAudioBytes(refused), 64u);
        EXPECT_FALSE(refused.hasExtraChannels);
        EXPECT_EQ(std::count_if(refused.samples.begin(), refused.samples.end(), [](float x) { return x != 0.0f; }), 0);
        EXPECT_EQ(tight->layersOverBudget.load(), 1u);
        EXPECT_EQ(roomy->layersOverBudget.load(), 0u);

        // A released voice comes back as the same silence, and so does the export's copy of it.
        MixVoice again;
        RenderLayerOffline(*tight, again, tightLayers[0], kRate, true);
        EXPECT_TRUE(again.overBudget);
        EXPECT_LE(VoiceAudioBytes(again), 64u);
        ReleaseVoiceAudio(*tight, tight->voices[0]);
        {
            const VoiceFeedScope feed(*tight, tightLayers);
            const MixVoice& held = HoldVoice(*tight, 0);
            EXPECT_TRUE(held.overBudget);
            EXPECT_LE(VoiceAudioBytes(held), 64u);
            LetVoiceGo(*tight, 0);
        }
    }
}
