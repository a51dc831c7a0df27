/*
 * Writes short synthetic sounds with tones or swells at known times, fits a wanted length onto
 * them and checks the stretch, sync point and fades that come back, so the expected numbers can be
 * worked out by hand. The fit advances the random state passed to it, which lets a test count
 * draws by comparing states. What is learned about a sound is cached across calls, so the caches
 * are cleared before each fitting test, and the race test clears them while two threads fit. The
 * curve fade tests need no sound and work on an event's weight or intensity points alone.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "build/pass_helpers.h"
#include "build/section_fit.h"
#include "build/source_sections.h"
#include "library/library_manager.h"
#include "model/event.h"
#include "render/render_caches.h"
#include "support/sound_fixtures.h"
#include "support/test_env.h"

namespace {

using zktest::SoundSpec;

constexpr int kRate = 48000;

// Steps the random state by hand, so a test can tell from the state a fit leaves how many draws it
// made. The constants must equal those of the generator behind the fit, since the states are
// compared for equality. Zero steps return the state unchanged.
uint32_t Advanced(uint32_t state, int steps)
{
    for (int i = 0; i < steps; ++i) state = state * 1103515245u + 12345u;
    return state;
}

// A mono file of `seconds` with a 0.5 sine over each listed span.
LibraryFile WriteSpans(const std::filesystem::path& dir, const std::string& name, double seconds,
                       std::vector<std::pair<double, double>> spans, int rate = kRate)
{
    LibraryFile file;
    file.path = (dir / name).string();
    file.duration = (float)seconds;
    zktest::WriteSound(file.path, zktest::ToneSpans(seconds, rate, std::move(spans)));
    return file;
}

class FitLayer : public ::testing::Test {
protected:
    void SetUp() override
    {
        ClearRenderCaches();
        dir = zktest::MakeScratchDir("fit");
    }
    std::filesystem::path dir;
};

TEST_F(FitLayer, StrategiesTakeTheirDraws)
{
    const LibraryFile one = WriteSpans(dir, "one.wav", 10.0, {{2.0, 4.0}});
    const LibraryFile two = WriteSpans(dir, "two.wav", 10.0, {{1.0, 2.0}, {6.0, 7.0}});
    // Keeps the 10 s length but names a file that is never written, so the source has a known
    // duration and yet neither sections nor an envelope.
    LibraryFile missing = one;
    missing.path = (dir / "missing.wav").string();
    float curve[256];
    for (int i = 0; i < 256; ++i) curve[i] = std::sin((float)M_PI * (float)i / 255.0f);
    // The last field is the number of draws a strategy may take. A wanted 10 s is the whole file
    // and leaves nothing to choose; one section needs no draw, two need one to pick between them.
    // An envelope match draws nothing, but falls back to one draw without a curve or envelope, or
    // when the room to slide is as small as 10 - 9.995 = 0.005 s.
    const struct Case {
        const char* what;
        const LibraryFile& file;
        float want;
        int shape;
        const float* curve;
        int draws;
    } cases[] = {
        {"whole file", one, 10.0f, ShapeType_Spot, nullptr, 0},
        {"fill", one, 2.0f, ShapeType_Fill, nullptr, 1},
        {"one section", one, 1.0f, ShapeType_Spot, nullptr, 0},
        {"two sections", two, 0.5f, ShapeType_Scatter, nullptr, 1},
        {"no sections", missing, 1.0f, ShapeType_Spot, nullptr, 0},
        {"envelope match", two, 2.0f, ShapeType_Bloom, curve, 0},
        {"no curve: random fallback", two, 2.0f, ShapeType_Contour, nullptr, 1},
        {"no envelope: random fallback", missing, 2.0f, ShapeType_Bloom, curve, 1},
        {"too short to search: random fallback", one, 9.995f, ShapeType_Bloom, curve, 1},
    };
    for (const Case& c : cases) {
        uint32_t seed = 99;
        SectionFit fit;
        FitLayerToSound(fit, c.file, c.want, c.shape, seed, c.curve, 1.0f, 0.5f, nullptr, nullptr);
        EXPECT_EQ(seed, Advanced(99, c.draws)) << c.what;
        EXPECT_GE(fit.sourceOffset, 0.0f) << c.what;
        EXPECT_LE(fit.sourceOffset + fit.sourceDuration, c.file.duration + 1e-4f) << c.what;
    }
}

TEST_F(FitLayer, WholeFileFillAndUnreadableSources)
{
    const LibraryFile file = WriteSpans(dir, "src.wav", 10.0, {{3.0, 5.0}});
    uint32_t seed = 5;
    SectionFit fit;
    FitLayerToSound(fit, file, 10.0f, ShapeType_Bloom, seed, nullptr, 1.0f, 0.5f, nullptr, nullptr);
    EXPECT_EQ(fit.sourceOffset, 0.0f);
    EXPECT_EQ(fit.sourceDuration, 10.0f);
    EXPECT_GE(fit.syncOffset, 3.0f);  // the peak of the tone
    EXPECT_LT(fit.syncOffset, 5.0f);
    FitLayerToSound(fit, file, 12.0f, ShapeType_Spot, seed, nullptr, 1.0f, 0.5f, nullptr, nullptr);
    EXPECT_FLOAT_EQ(fit.syncOffset, 3.0f);  // Spot syncs on the onset

    seed = 5;
    uint32_t expected = 5;
    FitLayerToSound(fit, file, 2.0f, ShapeType_Fill, seed, nullptr, 1.0f, 0.5f, nullptr, nullptr);
    // The start can slide over 10 - 2 = 8 s, so a draw between 0 and 1 is scaled by 8 and the 2 s
    // stretch still ends inside the file.
    EXPECT_FLOAT_EQ(fit.sourceOffset, PassRandom(expected) * 8.0f);
    EXPECT_EQ(fit.sourceDuration, 2.0f);
    EXPECT_EQ(fit.syncOffset, 0.0f);
    EXPECT_EQ(fit.fadeOut, FadeOutLength(file.path, fit.sourceOffset, 2.0f, 1.0f));

    // A source of no length, readable or not.
    LibraryFile empty = file;
    // Only the recorded length is 0; the file on disk still holds 10 s. The stretch comes back
    // empty with fixed fades, and the fade-out tells the two cases apart: 0.01 s when the file can
    // be read, 0.05 s when it can't.
    empty.duration = 0.0f;
    FitLayerToSound(fit, empty, 1.0f, ShapeType_Spot, seed, nullptr, 1.0f, 0.5f, nullptr, nullptr);
    EXPECT_EQ(fit.sourceDuration, 0.0f);
    EXPECT_EQ(fit.syncOffset, 0.0f);
    EXPECT_EQ(fit.fadeIn, 0.005f);
    EXPECT_EQ(fit.fadeOut, 0.01f);
    empty.path = (dir / "gone.wav").string();
    FitLayerToSound(fit, empty, 1.0f, ShapeType_Spot, seed, nullptr, 1.0f, 0.5f, nullptr, nullptr);
    EXPECT_EQ(fit.fadeOut, 0.05f);
    // Without sections: the start, the wanted length plus its tail allowance.
    empty.duration = 5.0f;
    FitLayerToSound(fit, empty, 1.0f, ShapeType_Spot, seed, nullptr, 1.0f, 0.5f, nullptr, nullptr);
    EXPECT_EQ(fit.sourceOffset, 0.0f);
    EXPECT_FLOAT_EQ(fit.sourceDuration, 1.15f);
}

TEST_F(FitLayer, SectionPickAvoidsUsedSectionsAndEntersLongOnesAtThePeak)
{
    const LibraryFile two = WriteSpans(dir, "two.wav", 10.0, {{1.0, 2.0}, {6.0, 7.0}});
    // The first entry lies over the section at 1..2 s and lowers its weight. The second carries
    // the numbers of the section at 6 s but another path, so it must not count against this file.
    const std::vector<UsedSection> used = {{two.path, 0.9f, 0.5f, 0.0f, 0}, {"other.wav", 6.0f, 1.0f, 0.0f, 0}};
    int first = 0;
    for (uint32_t s = 1; s <= 400; ++s) {
        uint32_t seed = s;
        SectionFit fit;
        FitLayerToSound(fit, two, 0.5f, ShapeType_Scatter, seed, nullptr, 1.0f, 0.5f, &used, nullptr);
        first += fit.sourceOffset < 3.0f;
    }
    EXPECT_LT(first, 20);  // 2 % of the weight: about 8 of 400
    EXPECT_GT(first, 0);

    // A 6 s section with its loudest moment at 4 s: the stretch starts 0.4 * want before it.
    SoundSpec spec;
    spec.frames = 8 * kRate;
    const auto sine = zktest::Sine(330.0, kRate, 0.2);
    spec.sample = [&](int c, long i) {
        const double t = (double)i / kRate;
        if (t < 1.0 || t >= 7.0) return 0.0f;
        return (float)(sine(c, i) * (t >= 4.0 && t < 4.01 ? 4.0 : 1.0));
    };
    LibraryFile longer;
    longer.path = (dir / "long.wav").string();
    longer.duration = 8.0f;
    zktest::WriteSound(longer.path, spec);
    uint32_t seed = 1;
    SectionFit fit;
    FitLayerToSound(fit, longer, 1.0f, ShapeType_Scatter, seed, nullptr, 1.0f, 0.5f, nullptr, nullptr);
    // The peak at 4 s less 0.4 * 1 s gives a start of 3.6 s, and the sync point lands on the peak,
    // 4 - 3.6 = 0.4 s into the stretch.
    EXPECT_NEAR(fit.sourceOffset, 3.6f, 0.01f);
    EXPECT_FLOAT_EQ(fit.sourceDuration, 1.15f);
    EXPECT_NEAR(fit.syncOffset, 0.4f, 0.01f);

    // Near the end of the section the start is held so the stretch stays inside it.
    spec.sample = [&](int c, long i) {
        const double t = (double)i / kRate;
        if (t < 1.0 || t >= 7.0) return 0.0f;
        return (float)(sine(c, i) * (t >= 6.98 ? 4.0 : 1.0));
    };
    zktest::WriteSound(longer.path, spec);
    // The sound was rewritten under the same path, so anything cached for its first version has to
    // go before the next fit.
    ClearRenderCaches();
    FitLayerToSound(fit, longer, 1.0f, ShapeType_Scatter, seed, nullptr, 1.0f, 0.5f, nullptr, nullptr);
    // Starting 0.4 s before the peak at 6.98 s would mean 6.58 s, and 1.15 s more ends at 7.73 s,
    // past the tone's end at 7 s. The slack of about 0.011 s here and 0.021 s below allows for
    // section edges that are not sample exact.
    EXPECT_LE(fit.sourceOffset + fit.sourceDuration, 7.0f + 512.0f / kRate);
    EXPECT_GE(fit.sourceOffset, 1.0f - 1024.0f / kRate);
}

TEST_F(FitLayer, EnvelopeMatchFindsTheSwellInSilence)
{
    // 10 s of silence with a 2 s swell (up and down) at 6..8 s; the event wants a hump in its middle.
    SoundSpec spec;
    spec.frames = 10 * kRate;
    const auto noise = zktest::Noise(0.8);
    spec.sample = [&](int c, long i) {
        const double t = (double)i / kRate;
        if (t < 6.0 || t >= 8.0) return 0.0f;
        return (float)(noise(c, i) * std::sin(M_PI * (t - 6.0) / 2.0));
    };
    LibraryFile file;
    file.path = (dir / "swell.wav").string();
    file.duration = 10.0f;
    zktest::WriteSound(file.path, spec);
    float curve[256];
    for (int i = 0; i < 256; ++i) curve[i] = std::sin((float)M_PI * (float)i / 255.0f);
    uint32_t seed = 1;
    SectionFit fit;
    FitLayerToSound(fit, file, 2.0f, ShapeType_Bloom, seed, curve, 1.0f, 0.5f, nullptr, nullptr);
    EXPECT_NEAR(fit.sourceOffset, 6.0f, 0.25f);
    EXPECT_FLOAT_EQ(fit.sourceDuration, 2.24f);  // want + min(0.12 * want, 0.3)
    EXPECT_NEAR(fit.syncOffset, 1.0f, 0.3f);
    // A ready target with its peak late pulls the stretch earlier.
    float target[16] = {};
    // Point 13 of 16 lies about 0.85 of the way through. To bring the swell's top at 7 s there, a
    // 2 s stretch has to start near 7 - 1.7 = 5.3 s. No curve is passed, so the match rests on the
    // target alone.
    target[13] = 1.0f;
    target[12] = 0.5f;
    FitLayerToSound(fit, file, 2.0f, ShapeType_Contour, seed, nullptr, 1.0f, 0.5f, nullptr, target);
    EXPECT_LT(fit.sourceOffset, 6.0f);
    EXPECT_GT(fit.sourceOffset, 4.5f);
}

TEST_F(FitLayer, EnvelopeMatchStaysWithinTheAnalysedAudio)
{
    // The low rate keeps a 301 s file small. A start near the end matches the rise best, but all 2
    // s must lie in the first 300 s, so the latest start is 298 s and not 301 - 2 = 299 s.
    const LibraryFile file = WriteSpans(dir, "long.wav", 301.0, {{299.0, 301.0}}, 8000);
    float curve[256];
    for (int i = 0; i < 256; ++i) curve[i] = (float)i / 255.0f;  // a rise: matches the end best
    uint32_t seed = 1;
    SectionFit fit;
    FitLayerToSound(fit, file, 2.0f, ShapeType_Bloom, seed, curve, 1.0f, 0.5f, nullptr, nullptr);
    EXPECT_LE(fit.sourceOffset, 298.0f + 1e-3f);
    EXPECT_GT(fit.sourceOffset, 296.0f);
}

TEST(CurveFades, WeightCurve)
{
    Event event;
    event.duration = 2.0f;
    for (float& w : event.weight) w = 0.3f;
    LibraryFile file;  // flatness 0, flux 0, zero-crossing rate 0: q = 0.3
    float in = 0, out = 0;
    WeightCurveFades(event, 0.0f, file, 0.3f, 0.0f, 2.0f, in, out);
    EXPECT_FLOAT_EQ(in, 0.2f * 0.3f + 0.04f);
    EXPECT_FLOAT_EQ(out, 0.2f * 0.3f + 0.06f);
    // The fades above, 0.1 s and 0.12 s, would need 0.22 s of a 0.1 s layer. Together they are cut
    // to (0.036 + 0.8) * 0.1 = 0.0836 s.
    WeightCurveFades(event, 0.0f, file, 0.3f, 0.0f, 0.1f, in, out);  // too short: scaled together
    EXPECT_FLOAT_EQ(in + out, (0.12f * 0.3f + 0.8f) * 0.1f);
    for (float& w : event.weight) w = 1.0f;
    WeightCurveFades(event, 0.0f, file, -1.0f, 0.0f, 2.0f, in, out);  // never near the target
    EXPECT_FLOAT_EQ(in, 0.8f);
    EXPECT_FLOAT_EQ(out, 0.8f);
    // The curve meets the target only at the layer's end: a long fade-in, the shortest fade-out.
    for (int i = 0; i < kCurvePoints; ++i) event.weight[i] = (float)i / 255.0f;
    WeightCurveFades(event, 0.0f, file, 1.0f, 0.0f, 2.0f, in, out);
    EXPECT_GT(in, 0.3f);
    EXPECT_FLOAT_EQ(out, 0.2f * 0.3f + 0.06f);
}

TEST(CurveFades, IntensityCurve)
{
    Event event;
    for (float& v : event.intensity) v = 1.0f;
    float in = 0, out = 0;
    IntensityCurveFades(event, 0.0f, 1.0f, 0.03f, 2.0f, in, out);
    EXPECT_EQ(in, 0.01f);
    EXPECT_EQ(out, 0.02f);
    for (float& v : event.intensity) v = 0.1f;
    IntensityCurveFades(event, 0.0f, 1.0f, 0.03f, 2.0f, in, out);
    EXPECT_FLOAT_EQ(in, 0.8f);
    EXPECT_FLOAT_EQ(out, 0.8f);
    // The curve is still at 0.1, which gave 0.8 s just before, so the short fades come from the
    // span having no length and not from the level.
    IntensityCurveFades(event, 0.5f, 0.5f, 0.03f, 2.0f, in, out);  // an empty span
    EXPECT_EQ(in, 0.01f);
    EXPECT_EQ(out, 0.02f);
}

// Two build passes fit on the same sources while a third thread clears the caches.
TEST(FitRace, FitsWhileTheCachesAreCleared)
{
    ClearRenderCaches();
    const auto dir = zktest::MakeScratchDir("fitrace");
    std::vector<LibraryFile> files;
    for (int i = 0; i < 3; ++i)
        files.push_back(WriteSpans(dir, "s" + std::to_string(i) + ".wav", 3.0, {{0.5, 1.0}, {1.5 + 0.2 * i, 2.5}}));
    float curve[256];
    for (int i = 0; i < 256; ++i) curve[i] = (float)i / 255.0f;
    std::atomic<bool> stop{false};
    std::atomic<int> bad{0};
    auto pass = [&](uint32_t seed) {
        for (int round = 0; round < 40; ++round) {
            for (const LibraryFile& f : files) {
                for (int shape : {ShapeType_Spot, ShapeType_Bloom, ShapeType_Fill}) {
                    SectionFit fit;
                    FitLayerToSound(fit, f, 0.4f, shape, seed, curve, 1.0f, 0.5f, nullptr, nullptr);
                    if (!(fit.sourceDuration > 0.0f) || fit.sourceOffset + fit.sourceDuration > 3.0f + 1e-4f) bad++;
                    // Each file holds two tones with at least 0.5 s of silence between them, so a
                    // count other than two means a clear disturbed the analysis.
                    if (FindActiveSections(f.path, 3.0f, 0.05f).size() != 2) bad++;
                }
            }
        }
    };
    std::thread clearer([&] {
        while (!stop.load()) {
            ClearRenderCaches();
            std::this_thread::yield();
        }
    });
    std::thread a(pass, 1u), b(pass, 2u);
    a.join();
    b.join();
    // The passes are joined first so that clearing goes on for as long as they fit. The flag must
    // be set before the clearer is joined, or that join would never return.
    stop = true;
    clearer.join();
    EXPECT_EQ(bad.load(), 0);
}

}  // namespace
