// The stereo and the speaker mixes take the voices near their block from the residency pass's
// order by time; a mix that tests every voice must come out the same to the bit, through moves of
// voices, seeks, solos and passes that find the order out of date.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <mutex>
#include <random>
#include <vector>

#include "audio/mix_engine.h"
#include "audio/multichannel_mix.h"
#include "audio/realtime_mix.h"
#include "audio/voice_residency.h"

namespace {

constexpr int kRate = 8000;  // a small rate keeps two engines of a few hundred voices light
constexpr int kBlock = 512;

constexpr int kSpeakers = 6;  // the 5.1 monitor

std::unique_ptr<MixEngine> PlayingEngine(int32_t monitorFormat)
{
    auto e = std::make_unique<MixEngine>();
    e->sampleRate = kRate;
    e->monitorFormat = monitorFormat;
    PrepareMixEngine(*e);
    SetEngineReverbSampleRate(*e, kRate);
    e->reverbSettings.enabled = 1;
    e->playing = 1;
    e->playFade = 1.0f;
    e->voicesReady = 1;
    e->residentWindow = 1e6f;  // the pass keeps every voice's audio
    e->audioBudget = uint64_t(1) << 40;
    return e;
}

// Voices of every length class over ten minutes: hits, medium sounds and long ambiences, mono and
// stereo, some with fades and curves, some muted.
void AddSeededVoices(MixEngine& e, std::mt19937& rng, int count)
{
    auto uniform = [&](float lo, float hi) { return std::uniform_real_distribution<float>(lo, hi)(rng); };
    for (int k = 0; k < count; k++) {
        MixVoice v;
        const int kind = (int)(rng() % 20);
        v.duration = kind < 14 ? uniform(0.1f, 2.0f) : kind < 19 ? uniform(2.0f, 30.0f) : uniform(30.0f, 200.0f);
        v.startTime = v.rawStartTime = uniform(0.0f, 600.0f);
        v.frameCount = (int32_t)(v.duration * kRate);
        std::vector<float> left((size_t)std::min(v.frameCount, 4 * kRate));  // silence past four seconds
        for (float& s : left) s = uniform(-0.2f, 0.2f);
        v.samples = left;
        if (rng() % 2) {
            v.stereo = 1;
            for (float& s : left) s *= 0.7f;
            v.samplesRight = std::move(left);
        }
        v.azimuth = uniform(-1.0f, 1.0f);
        v.gain = uniform(0.2f, 1.0f);
        v.bus = (int32_t)(rng() % 4);
        v.muted = rng() % 17 == 0;
        if (rng() % 5 == 0) {
            v.hasShapeCurve = 1;
            v.shapeCurve.resize(128);
            for (float& s : v.shapeCurve) s = uniform(0.0f, 1.0f);
        }
        e.voices.push_back(std::move(v));
        e.voiceFadeIn.push_back(uniform(0.0f, 0.3f));
        e.voiceFadeOut.push_back(uniform(0.0f, 0.3f));
    }
}

}  // namespace

// The stereo mix (monitor format 0) and the speaker mix of a 5.1 monitor (format 1).
class NearVoicesMix : public ::testing::TestWithParam<int32_t> {};

TEST_P(NearVoicesMix, MixesTheSameAsATestOfEveryVoice)
{
    const int32_t format = GetParam();
    const int channels = format == 0 ? 2 : kSpeakers;
    size_t nearBlocks = 0, blocks = 0;
    for (uint32_t seed = 1; seed <= 8; seed++) {
        SCOPED_TRACE(seed);
        std::mt19937 rng(seed);
        auto indexed = PlayingEngine(format);
        AddSeededVoices(*indexed, rng, 240);
        auto walked = PlayingEngine(format);
        walked->voices = indexed->voices;  // no pass runs on it: its mix tests every voice
        walked->voiceFadeIn = indexed->voiceFadeIn;
        walked->voiceFadeOut = indexed->voiceFadeOut;
        UpdateVoiceResidency(*indexed, {}, 0);
        std::vector<float> la(kBlock), ra(kBlock), lb(kBlock), rb(kBlock);
        std::vector<float> sa((size_t)kSpeakers * kBlock), sb((size_t)kSpeakers * kBlock);
        int64_t position = 0;
        for (int step = 0; step < 100; step++) {
            SCOPED_TRACE(step);
            switch (rng() % 12) {
            case 0: {  // a seek to where a voice starts or ends
                const MixVoice& v = indexed->voices[rng() % indexed->voices.size()];
                const double at = v.startTime + (rng() % 2 ? v.duration : 0.0f) - 0.05;
                position = std::max<int64_t>(0, (int64_t)(at * kRate));
                break;
            }
            case 1: {  // the timeline moves a voice; a later pass orders it again
                const size_t i = rng() % indexed->voices.size();
                const float d = std::uniform_real_distribution<float>(-5.0f, 5.0f)(rng);
                indexed->voices[i].startTime += d;
                walked->voices[i].startTime += d;
                break;
            }
            case 2: {
                // A frame without its pass: the order stays as it was, moves and all.
                break;
            }
            case 3: {  // a solo, or none
                const int32_t solo = rng() % 3 == 0 ? (int32_t)(rng() % indexed->voices.size()) : -1;
                indexed->soloVoice = solo;
                walked->soloVoice = solo;
                break;
            }
            default: break;
            }
            // The UI thread's frames run the pass (most blocks see one since the last move).
            if (rng() % 3 != 0) UpdateVoiceResidency(*indexed, {}, 0);
            for (MixEngine* e : {indexed.get(), walked.get()}) e->playPosition = position;
            const uint32_t* near = nullptr;
            size_t nearCount = 0;
            nearBlocks += VoicesNearSpan(*indexed, (double)position / kRate, (double)(position + kBlock) / kRate,
                                         near, nearCount);
            blocks++;
            if (format == 0) {
                MixStereoBlock(*indexed, la.data(), ra.data(), kBlock);
                MixStereoBlock(*walked, lb.data(), rb.data(), kBlock);
                ASSERT_EQ(0, std::memcmp(la.data(), lb.data(), sizeof(float) * kBlock)) << "left at " << position;
                ASSERT_EQ(0, std::memcmp(ra.data(), rb.data(), sizeof(float) * kBlock)) << "right at " << position;
            } else {
                std::fill(sa.begin(), sa.end(), 0.0f);
                std::fill(sb.begin(), sb.end(), 0.0f);
                MixMultichannelBlock(*indexed, sa.data(), channels, kBlock);
                MixMultichannelBlock(*walked, sb.data(), channels, kBlock);
                ASSERT_EQ(0, std::memcmp(sa.data(), sb.data(), sizeof(float) * sa.size())) << "at " << position;
            }
            ASSERT_EQ(indexed->playPosition.load(), walked->playPosition.load());
            position = indexed->playPosition.load();
        }
    }
    EXPECT_GT(nearBlocks, blocks / 2);  // most blocks took the voices near them from the order
}

INSTANTIATE_TEST_SUITE_P(Mixes, NearVoicesMix, ::testing::Values(0, 1));

// A restore or a window that hands a voice audio of another length moves that voice in the order by
// time alone: the order stays current for the audio thread and the next pass looks at the voices
// near the playhead only, and it names the same voices near any span as an order made anew.
TEST(NearVoicesOrder, LengthChangesKeepTheOrderOfOneMadeAnew)
{
    for (uint32_t seed = 1; seed <= 8; seed++) {
        SCOPED_TRACE(seed);
        std::mt19937 rng(seed);
        auto indexed = PlayingEngine(0);
        indexed->residentWindow = 30.0f;
        AddSeededVoices(*indexed, rng, 240);
        indexed->playPosition = (int64_t)300 * kRate;
        UpdateVoiceResidency(*indexed, {}, 0);
        for (int step = 0; step < 40; step++) {
            SCOPED_TRACE(step);
            const uint32_t changed = (uint32_t)(rng() % indexed->voices.size());
            const float duration = rng() % 4 == 0 ? indexed->voices[changed].duration * 0.5f
                                                  : std::uniform_real_distribution<float>(0.05f, 250.0f)(rng);
            {
                std::lock_guard<std::mutex> lock(indexed->mutex);
                indexed->voices[changed].duration = duration;
                NoteVoiceAudioHandedOver(*indexed, changed, true);
                const uint32_t* near = nullptr;
                size_t count = 0;
                ASSERT_TRUE(VoicesNearSpan(*indexed, 300.0, 300.1, near, count)) << "the order went out of date";
            }
            if (rng() % 2) {
                UpdateVoiceResidency(*indexed, {}, 0);
                EXPECT_LT(ResidencyPassVoicesLookedAt(*indexed), indexed->voices.size());
            }
            // The same voices ordered anew by a first pass.
            auto anew = std::make_unique<MixEngine>();
            anew->sampleRate = kRate;
            anew->voicesReady = 1;
            anew->residentWindow = 30.0f;
            anew->voices.resize(indexed->voices.size());
            for (size_t i = 0; i < indexed->voices.size(); i++) {
                anew->voices[i].startTime = indexed->voices[i].startTime.load();
                anew->voices[i].duration = indexed->voices[i].duration;
            }
            anew->playPosition = indexed->playPosition.load();
            UpdateVoiceResidency(*anew, {}, 0);
            UpdateVoiceResidency(*indexed, {}, 0);  // takes in the starts the copy counted as moves
            for (int span = 0; span < 12; span++) {
                const double t0 = std::uniform_real_distribution<double>(-10.0, 620.0)(rng);
                const double t1 = t0 + std::uniform_real_distribution<double>(0.0, 2.0)(rng);
                const uint32_t *a = nullptr, *b = nullptr;
                size_t ca = 0, cb = 0;
                ASSERT_TRUE(VoicesNearSpan(*indexed, t0, t1, a, ca));
                const std::vector<uint32_t> kept(a, a + ca);
                ASSERT_TRUE(VoicesNearSpan(*anew, t0, t1, b, cb));
                ASSERT_EQ(kept, std::vector<uint32_t>(b, b + cb)) << "near " << t0;
            }
        }
    }
}
