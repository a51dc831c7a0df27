#include <gtest/gtest.h>
#include <sndfile.h>

#include <cmath>
#include <filesystem>
#include <string>

#include "build/source_sections.h"
#include "audio/envelope_match.h"
#include "render/render_caches.h"
#include "support/sound_fixtures.h"
#include "support/test_env.h"

namespace {

using zktest::SoundSpec;

constexpr int kRate = 48000;

class SourceSections : public ::testing::Test {
protected:
    void SetUp() override
    {
        ClearRenderCaches();
        dir = zktest::MakeScratchDir("sections");
    }
    std::string Write(const std::string& name, const SoundSpec& spec)
    {
        const std::string path = (dir / name).string();
        zktest::WriteSound(path, spec);
        return path;
    }
    // A mono file of seconds, sounding with a 0.5 sine from `from` to `to` seconds.
    std::string Burst(const std::string& name, double seconds, double from, double to, int rate = kRate)
    {
        return Write(name, zktest::ToneSpans(seconds, rate, {{from, to}}, 440.0));
    }
    std::filesystem::path dir;
};

TEST_F(SourceSections, LoneClickBecomesOneWholeFileSection)
{
    SoundSpec spec;
    spec.frames = kRate;
    // 960 frames (20 ms) of full level starting on a window boundary: the window at 24576 holds
    // 960 of its 1024 samples.
    spec.sample = [](int, long i) { return i >= 24576 && i < 24576 + 960 ? 0.5f : 0.0f; };
    const std::string path = Write("click.wav", spec);
    const auto sections = FindActiveSections(path, 1.0f, 0.05f);
    ASSERT_EQ(sections.size(), 1u);
    EXPECT_EQ(sections[0].start, 0.0f);
    EXPECT_EQ(sections[0].end, 1.0f);
    EXPECT_NEAR(sections[0].level, 960.0f / 1024.0f, 1e-6f);
}

TEST_F(SourceSections, BurstAndSoundToTheEnd)
{
    const float hop = 512.0f / kRate;
    auto sections = FindActiveSections(Burst("burst.wav", 3.0, 1.0, 2.0), 3.0f, 0.05f);
    ASSERT_EQ(sections.size(), 1u);
    EXPECT_GE(sections[0].start, 1.0f - 2 * hop);
    EXPECT_LE(sections[0].start, 1.0f);
    EXPECT_GE(sections[0].end, 2.0f);
    EXPECT_LE(sections[0].end, 2.0f + hop);
    EXPECT_NEAR(sections[0].level, 0.5f, 0.01f);  // a normalised sine's mean square

    // Sound that lasts to the end: the section ends at the duration the caller passes.
    sections = FindActiveSections(Burst("tail.wav", 3.0, 2.0, 3.0), 3.25f, 0.05f);
    ASSERT_EQ(sections.size(), 1u);
    EXPECT_EQ(sections[0].end, 3.25f);

    // Two bursts, and the first analysis stays cached whatever the minimum length.
    const std::string two = Write("two.wav", zktest::ToneSpans(3.0, kRate, {{0.0, 0.5}, {2.0, 2.5}}));
    EXPECT_EQ(FindActiveSections(two, 3.0f, 0.05f).size(), 2u);
    EXPECT_EQ(FindActiveSections(two, 3.0f, 1.0f).size(), 2u);
}

TEST_F(SourceSections, OnlyTheFirst300SecondsCount)
{
    // 301 s at 8 kHz: a tone at 100..101 s and one at 300.2..300.8 s, past the analysed audio.
    const std::string path = Write("long.wav", zktest::ToneSpans(301.0, 8000, {{100.0, 101.0}, {300.2, 300.8}}, 200.0));
    const auto sections = FindActiveSections(path, 301.0f, 0.05f);
    ASSERT_EQ(sections.size(), 1u);
    EXPECT_NEAR(sections[0].start, 100.0f, 0.2f);
    EXPECT_NEAR(sections[0].end, 101.0f, 0.2f);
    const std::vector<float> envelope = SourceEnvelope(path, 20);
    ASSERT_EQ(envelope.size(), 6000u);
    EXPECT_NEAR(envelope[2010], 0.5f / std::sqrt(2.0f), 0.01f);  // the RMS of the tone at 100.5 s
    EXPECT_EQ(envelope[5999], 0.0f);
}

TEST_F(SourceSections, LfeIsLeftOutOfTheSectionsButNotTheEnvelope)
{
    const std::vector<int> surround51 = {SF_CHANNEL_MAP_LEFT, SF_CHANNEL_MAP_RIGHT, SF_CHANNEL_MAP_CENTER,
                                         SF_CHANNEL_MAP_LFE, SF_CHANNEL_MAP_REAR_LEFT, SF_CHANNEL_MAP_REAR_RIGHT};
    const struct {
        const char* name;
        int soundingChannel;
        size_t sections;
    } cases[] = {{"lfe.wav", 3, 0}, {"centre.wav", 2, 1}};
    for (const auto& c : cases) {
        SoundSpec spec;
        spec.channels = 6;
        spec.frames = kRate;
        spec.format = SF_FORMAT_WAVEX | SF_FORMAT_PCM_16;
        spec.channelMap = surround51;
        const auto sine = zktest::Sine(60.0, kRate, 0.5);
        const int sounding = c.soundingChannel;
        spec.sample = [=](int ch, long i) { return ch == sounding ? sine(ch, i) : 0.0f; };
        const std::string path = Write(c.name, spec);
        EXPECT_EQ(FindActiveSections(path, 1.0f, 0.05f).size(), c.sections) << c.name;
        const std::vector<float> envelope = SourceEnvelope(path, 20);
        ASSERT_EQ(envelope.size(), 20u);
        EXPECT_GT(envelope[10], 0.01f) << c.name;
    }
}

TEST_F(SourceSections, FailuresAreNeutralAndTriedAgain)
{
    const std::string path = (dir / "later.wav").string();
    EXPECT_TRUE(FindActiveSections(path, 3.0f, 0.05f).empty());
    EXPECT_TRUE(SourceEnvelope(path, 20).empty());
    EXPECT_EQ(PeakOffset(path, 0.0f, 1.0f), 0.0f);
    EXPECT_EQ(OnsetOffset(path, 0.0f, 1.0f), 0.0f);
    EXPECT_EQ(FadeInLength(path, 0.0f, 1.0f), 0.02f);
    EXPECT_EQ(FadeInLength(path, 0.0f, 0.01f), 0.005f);
    EXPECT_EQ(FadeOutLength(path, 0.0f, 1.0f, 0.0f), 0.05f);

    Burst("later.wav", 3.0, 1.0, 2.0);  // the file appears: analysed on the next call
    EXPECT_EQ(FindActiveSections(path, 3.0f, 0.05f).size(), 1u);
    EXPECT_EQ(SourceEnvelope(path, 20).size(), 60u);

    // Silence: no sections (not cached), an envelope of zeros, neutral measurements.
    const std::string quiet = Burst("quiet.wav", 1.0, 0.0, 0.0);
    EXPECT_TRUE(FindActiveSections(quiet, 1.0f, 0.05f).empty());
    EXPECT_EQ(SourceEnvelope(quiet, 20), std::vector<float>(20, 0.0f));
    EXPECT_EQ(FadeInLength(quiet, 0.0f, 1.0f), 0.02f);
    EXPECT_EQ(FadeOutLength(quiet, 0.0f, 1.0f, 0.0f), 0.01f);
    Burst("quiet.wav", 1.0, 0.2, 0.8);
    EXPECT_EQ(FindActiveSections(quiet, 1.0f, 0.05f).size(), 1u);
}

TEST_F(SourceSections, CachesHoldUntilCleared)
{
    const std::string path = Burst("change.wav", 3.0, 1.0, 2.0);
    const auto first = FindActiveSections(path, 3.0f, 0.05f);
    const auto envelope = SourceEnvelope(path, 20);
    Burst("change.wav", 3.0, 0.0, 0.5);
    EXPECT_EQ(FindActiveSections(path, 3.0f, 0.05f)[0].start, first[0].start);
    EXPECT_EQ(SourceEnvelope(path, 20), envelope);
    ClearRenderCaches();
    EXPECT_EQ(FindActiveSections(path, 3.0f, 0.05f)[0].start, 0.0f);
    EXPECT_NE(SourceEnvelope(path, 20), envelope);
}

TEST_F(SourceSections, SyncPointsOfABurst)
{
    const std::string path = Burst("sync.wav", 3.0, 1.0, 2.0);
    EXPECT_FLOAT_EQ(OnsetOffset(path, 0.0f, 3.0f), 1.0f);  // 2 ms hops of 96 frames: hop 500
    EXPECT_FLOAT_EQ(OnsetOffset(path, 0.5f, 2.5f), 0.5f);
    const float peak = PeakOffset(path, 0.0f, 3.0f);
    EXPECT_GE(peak, 1.0f);
    EXPECT_LT(peak, 2.0f);
    // A stretch shorter than two hops gives the peak of that stretch.
    EXPECT_FLOAT_EQ(OnsetOffset(path, 1.0f, 0.003f), PeakOffset(path, 1.0f, 0.003f));
}

TEST_F(SourceSections, FadeLengthsFromAttackAndTail)
{
    SoundSpec spec;
    spec.frames = 4 * kRate;
    // A hit (instant attack, 0.3 s decay) at 0 s; a 1.5 s linear swell from 2 s to 3.5 s.
    const auto sine = zktest::Sine(500.0, kRate, 0.8);
    spec.sample = [&](int c, long i) {
        const double t = (double)i / kRate;
        if (t < 1.0) return (float)(sine(c, i) * std::exp(-t / 0.06));
        if (t >= 2.0 && t < 3.5) return (float)(sine(c, i) * (t - 2.0) / 1.5);
        return 0.0f;
    };
    const std::string path = Write("fades.wav", spec);
    const float hitIn = FadeInLength(path, 0.0f, 1.0f);
    EXPECT_GE(hitIn, 0.008f);
    EXPECT_LE(hitIn, 0.06f);
    const float swellIn = FadeInLength(path, 2.0f, 1.5f);
    EXPECT_GE(swellIn, 0.03f);
    EXPECT_LE(swellIn, 0.45f * 1.5f);

    // The hit has decayed by the end of its second: a short fade-out after its tail.
    const float hitOut = FadeOutLength(path, 0.0f, 1.0f, 0.0f);
    EXPECT_GE(hitOut, 0.02f);
    EXPECT_LE(hitOut, 0.85f);
    // Still sounding at the cut: 0.7 of the tail, capped at 3 s.
    EXPECT_FLOAT_EQ(FadeOutLength(path, 2.0f, 1.4f, 0.4f), 0.7f);
    EXPECT_FLOAT_EQ(FadeOutLength(path, 2.0f, 9.0f, 0.0f), 3.0f);
    EXPECT_EQ(FadeOutLength(path, 0.0f, 1.0f, 0.99f), 0.01f);  // tail under 0.02 s
}

// A fit reads its source once through one reader, which serves later stretches from the one it
// decoded: every measurement must come out as from a reader of its own, whatever came before.
TEST_F(SourceSections, OneReaderMeasuresAsFreshOpensDo)
{
    for (int channels : {1, 2, 3}) {
        SoundSpec spec;
        spec.channels = channels;
        spec.rate = 44100;
        spec.frames = 6 * 44100;
        // Noise bursts under decaying envelopes, a little different on each channel.
        spec.sample = [](int c, long i) {
            const double t = (double)i / 44100.0, phase = std::fmod(t + 0.13 * c, 1.3);
            const uint32_t h = (uint32_t)i * 2654435761u ^ (uint32_t)c * 40503u;
            return (float)(std::exp(-4.0 * phase) * (phase < 0.8) * ((double)(h >> 8) / 8388608.0 - 1.0) * 0.6);
        };
        const std::string path = Write("noise" + std::to_string(channels) + ".wav", spec);
        SourceReader shared(path);
        uint32_t seed = 7u + (uint32_t)channels;
        auto draw = [&](float most) {
            seed = seed * 1103515245u + 12345u;
            return (float)(seed >> 8) / 16777216.0f * most;
        };
        for (int i = 0; i < 300; ++i) {
            const float start = draw(6.2f), length = draw(i % 7 == 0 ? 6.5f : 1.5f), sync = draw(length);
            SCOPED_TRACE(testing::Message() << channels << " channels, call " << i << ": " << start << " + " << length);
            switch (i % 5) {
            case 0: EXPECT_EQ(PeakOffset(shared, start, length), PeakOffset(path, start, length)); break;
            case 1: EXPECT_EQ(OnsetOffset(shared, start, length), OnsetOffset(path, start, length)); break;
            case 2: EXPECT_EQ(FadeInLength(shared, start, length), FadeInLength(path, start, length)); break;
            case 3:
                EXPECT_EQ(FadeOutLength(shared, start, length, sync), FadeOutLength(path, start, length, sync));
                break;
            default: {
                ClearSourceSectionCaches();
                const std::vector<SoundSection> sections = FindActiveSections(shared, 6.0f, 0.05f);
                const std::vector<float> envelope = SourceEnvelope(shared, 20);
                ClearSourceSectionCaches();
                const std::vector<SoundSection> fresh = FindActiveSections(path, 6.0f, 0.05f);
                ASSERT_EQ(sections.size(), fresh.size());
                for (size_t k = 0; k < fresh.size(); ++k) {
                    EXPECT_EQ(sections[k].start, fresh[k].start);
                    EXPECT_EQ(sections[k].level, fresh[k].level);
                }
                EXPECT_EQ(envelope, SourceEnvelope(path, 20));
                break;
            }
            }
        }
    }
}

TEST(EnvelopeBins, EmptyShortAndNormalised)
{
    float out[4] = {1, 1, 1, 1};
    EnvelopeBins({}, 1.0f, 0.0f, 1.0f, out, 4);
    for (float v : out) EXPECT_EQ(v, 0.0f);
    EnvelopeBins({1.0f, 2.0f}, 0.0f, 0.0f, 1.0f, out, 4);
    for (float v : out) EXPECT_EQ(v, 0.0f);

    const std::vector<float> envelope = {0.1f, 0.2f, 0.4f, 0.8f};  // 4 bins over 2 s
    EnvelopeBins(envelope, 2.0f, 1.0f, 0.1f, out, 4);  // inside one envelope bin
    for (float v : out) EXPECT_EQ(v, 1.0f);
    float two[2];
    EnvelopeBins(envelope, 2.0f, 0.0f, 2.0f, two, 2);
    EXPECT_FLOAT_EQ(two[0], 0.15f / 0.6f);
    EXPECT_FLOAT_EQ(two[1], 1.0f);

    float curve[256];
    for (int i = 0; i < 256; ++i) curve[i] = (float)i;
    float bins[2];
    ResampleCurve(curve, 3.0f, bins, 2);
    EXPECT_FLOAT_EQ(bins[0], 63.75f / 191.25f);
    EXPECT_FLOAT_EQ(bins[1], 1.0f);
}

TEST(EnvelopeCompare, CorrelationAndSimilarity)
{
    const float rise[4] = {0, 1, 2, 3}, fall[4] = {3, 2, 1, 0}, flat[4] = {1, 1, 1, 1}, scaled[4] = {0, 2, 4, 6};
    EXPECT_FLOAT_EQ(EnvelopeCorrelation(rise, scaled, 4), 1.0f);
    EXPECT_FLOAT_EQ(EnvelopeCorrelation(rise, fall, 4), 0.0f);
    EXPECT_FLOAT_EQ(EnvelopeCorrelation(rise, flat, 4), 0.5f);
    EXPECT_FLOAT_EQ(EnvelopeSimilarity(rise, scaled, 4), 1.0f);
    EXPECT_FLOAT_EQ(EnvelopeSimilarity(rise, fall, 4), 4.0f / 14.0f);
    const float zero[4] = {};
    EXPECT_EQ(EnvelopeSimilarity(rise, zero, 4), 0.0f);  // not a number becomes 0
}

}  // namespace
