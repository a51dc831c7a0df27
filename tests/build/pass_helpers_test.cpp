/*
 * Tests the small helpers of a build pass one by one: random draws and jitter, curve lookups,
 * narrowing and picking candidates, pool use, and placing a section on the timeline. The random
 * helpers share a caller-owned generator state, and the tests compare that state as well as the
 * results. This pins down how many draws a call makes, since one draw more or less would change
 * the choices that come after it. The placement tests use small made-up fits whose results can be
 * worked out by hand.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "build/pass_helpers.h"
#include "library/library_manager.h"
#include "model/event.h"
#include "model/layer.h"

namespace {

// A second copy of the generator step, so that a test can say how many draws a helper must have
// made from a given seed.
uint32_t Advanced(uint32_t state, int steps)
{
    for (int i = 0; i < steps; ++i) state = state * 1103515245u + 12345u;
    return state;
}

TEST(PassRandom, StepsTheGeneratorAndReachesOneExactly)
{
    // 1 * 1103515245 + 12345 is 1103527590, whose upper 16 bits are 16838, so the result is about
    // 0.257. Dividing by 65535 rather than 65536 is what lets a draw reach exactly 1.
    uint32_t state = 1;
    const float r = PassRandom(state);
    EXPECT_EQ(state, 1103527590u);
    EXPECT_FLOAT_EQ(r, (float)(1103527590u >> 16) / 65535.0f);
    state = 286434947u;  // the next state has all upper 16 bits set
    EXPECT_EQ(PassRandom(state), 1.0f);
    EXPECT_EQ(state >> 16, 0xFFFFu);
}

TEST(PassHelpers, LevelsAndJitter)
{
    // A value on a threshold belongs to the level above it: 0.75 gives 4 while 0.7499 gives 3.
    // Values outside the range end at level 1 or 5.
    const struct {
        float v;
        int level;
    } levels[] = {{1.2f, 5}, {1.0f, 5}, {0.75f, 4}, {0.7499f, 3}, {0.5f, 3}, {0.25f, 2}, {0.1f, 1}, {-1.0f, 1}};
    for (const auto& c : levels) EXPECT_EQ(LevelFromValue(c.v), c.level) << c.v;

    uint32_t state = 7;
    EXPECT_EQ(JitterValue(-1.0f, 1.0f, state), -1.0f);  // unset values stay unset
    // An amount this small counts as off: the value comes back as it was and no draw is made, so
    // the state is still 7.
    EXPECT_EQ(JitterValue(0.5f, 0.0005f, state), 0.5f);
    EXPECT_EQ(state, 7u);
    for (uint32_t seed = 1; seed < 200; ++seed) {
        state = seed;
        const float v = JitterValue(0.5f, 1.0f, state);
        EXPECT_EQ(state, Advanced(seed, 1));
        EXPECT_LE(std::fabs(v - 0.5f), 0.15f + 1e-6f);
    }
    // The largest jitter is 0.15, so 0.95 would become 1.10 without the clamp.
    state = 286434947u;  // r = 1 pushes 0.95 above 1: clamped
    EXPECT_EQ(JitterValue(0.95f, 1.0f, state), 1.0f);
}

TEST(PassHelpers, CurveValueAndFormat)
{
    Event event;
    for (int i = 0; i < kCurvePoints; ++i) event.weight[i] = (float)i / 255.0f;
    // On this ramp 0.5 lies between points 127 (0.498) and 128 (0.502), so the tolerance demands
    // interpolation rather than the nearest point.
    EXPECT_NEAR(CurveValueAt(event, 0.5f), 0.5f, 1e-5f);
    event.weightOffset = 0.7f;
    EXPECT_EQ(CurveValueAt(event, 0.5f), 1.0f);
    event.weightOffset = -2.0f;
    EXPECT_EQ(CurveValueAt(event, 0.5f), 0.0f);
    EXPECT_EQ(CurveValueAt(event, NAN), 0.0f);

    // An override of 0 or 1 wins over the channel count; -1 follows the file, with mono giving 0
    // and the 2 and 6 channel files giving 1.
    const struct {
        int8_t fmtOverride;
        int channels, fmt;
    } formats[] = {{0, 2, 0}, {1, 1, 1}, {-1, 2, 1}, {-1, 6, 1}, {-1, 1, 0}};
    for (const auto& c : formats) {
        event.fmtOverride = c.fmtOverride;
        EXPECT_EQ(LayerFormatForEvent(event, c.channels), c.fmt) << (int)c.fmtOverride << " " << c.channels;
    }
}

// Where the source moment at the layer's sync point lands on the timeline.
float SyncedMoment(const Layer& layer, float sourceMoment, float ratio)
{
    // Shifted audio runs through the source ratio times as fast: at ratio 2, a moment 0.6 s into
    // the section is heard 0.3 s after the start.
    return layer.startTime + (sourceMoment - layer.sourceOffset) / ratio;
}

TEST(ApplyPitchVariation, KeepsTheSyncedMomentInPlace)
{
    Layer untouched;
    untouched.sourceOffset = 1.0f;
    uint32_t state = 3;
    Layer layer = untouched;
    ApplyPitchVariation(layer, 0.0005f, state);
    EXPECT_EQ(state, 3u);
    EXPECT_EQ(layer.sourceOffset, 1.0f);
    EXPECT_EQ(layer.pitchShift, 0.0f);

    // A late stretch moves in the source; one at the file's start moves on the timeline instead.
    for (float offset : {2.0f, 0.0f, 0.05f}) {
        // At ratio 2 the 0.3 s before the sync point use up 0.6 s of source. With an offset of 2.0
        // the section can begin earlier, at 1.7. With an offset of 0 there is nothing earlier, so
        // the layer has to start at 10.15 instead of 10 for the moment to stay at 10.3.
        for (uint32_t seed = 1; seed < 60; ++seed) {
            layer = Layer();
            layer.sourceOffset = offset;
            layer.sourceDuration = 1.0f;
            layer.audioSyncOffset = 0.3f;
            layer.startTime = 10.0f;
            layer.pitchShift = 1.0f;
            const float sourceMoment = layer.sourceOffset + layer.audioSyncOffset;
            state = seed;
            ApplyPitchVariation(layer, 1.0f, state);
            ASSERT_EQ(state, Advanced(seed, 1));
            ASSERT_LE(std::fabs(layer.pitchVarShift), 24.0f);
            EXPECT_FLOAT_EQ(layer.pitchShift, 1.0f + layer.pitchVarShift);
            const float ratio = std::pow(2.0f, layer.pitchVarShift / 12.0f);
            EXPECT_GE(layer.sourceOffset, 0.0f);
            EXPECT_NEAR(SyncedMoment(layer, sourceMoment, ratio), 10.3f, 1e-4f) << offset << " " << seed;
            // The source stretch grows with the ratio, so the layer lasts as long on the timeline
            // as before.
            EXPECT_NEAR(layer.sourceDuration, ratio, 1e-5f);
        }
    }
}

TEST(NarrowByWeight, KeepsTheClosestWeightsAndNeverEmpties)
{
    // The candidates point into this array, so it has to outlive the lists.
    LibraryFile files[4];
    const float weights[4] = {0.5f, 0.52f, 0.7f, 0.9f};
    for (int i = 0; i < 4; ++i) files[i].weight = weights[i];
    const std::vector<RankedCandidate> all = {{&files[0], 1}, {&files[1], 1}, {&files[2], 1}, {&files[3], 1}};
    struct Case {
        float t, tolerance;
        size_t size;
        std::vector<RankedCandidate> input;
    } cases[] = {
        {-1.0f, 0.0f, 4, all},             // no target
        {0.5f, 0.05f, 1, {all[0]}},        // a single entry stays
        {0.5f, 0.05f, 2, all},             // target 0.5: 0.5 and 0.52 within 0.05
        {0.5f, 0.0f, 1, all},              // only the closest
        {1.0f, 0.0f, 1, all},              // target 0.9
        {0.75f, 0.25f, 4, all},            // target 0.7, all within 0.2 + 0.25
    };
    for (Case& c : cases) {
        // The list is narrowed in place, which is why each case carries its own copy. Even a
        // tolerance of 0 leaves the closest entry.
        NarrowByWeight(c.input, c.t, c.tolerance);
        EXPECT_EQ(c.input.size(), c.size) << c.t << " " << c.tolerance;
    }
}

TEST(PickCandidate, DropsSortsAndRoulettes)
{
    LibraryFile a, b, c;
    std::vector<RankedCandidate> list = {{&a, 0.0f}, {&b, 1.0f}, {&c, 3.0f}};
    uint32_t state = 11;
    // The zero score is dropped and the rest sorted from high to low, so the returned index refers
    // to the changed list, not to the order passed in. Seed 11 draws about 0.826; times the total
    // of 4 that is 3.3, beyond the 3 of the first entry, so the second is picked.
    const int pick = PickCandidate(list, state);
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(list[0].file, &c);
    EXPECT_EQ(state, Advanced(11, 1));
    // r * 4 <= 3 picks the first entry.
    EXPECT_EQ(pick, (Advanced(11, 1) >> 16) / 65535.0 * 4.0 <= 3.0 ? 0 : 1);

    std::vector<RankedCandidate> one = {{&a, 2.0f}, {&b, -1.0f}};
    state = 11;
    EXPECT_EQ(PickCandidate(one, state), 0);
    EXPECT_EQ(state, 11u);  // one entry: no draw
    std::vector<RankedCandidate> none = {{&a, 0.0f}};
    EXPECT_EQ(PickCandidate(none, state), -1);

    int counts[2] = {};
    for (uint32_t seed = 1; seed <= 4000; ++seed) {
        std::vector<RankedCandidate> l = {{&b, 1.0f}, {&c, 3.0f}};
        state = seed;
        counts[PickCandidate(l, state)]++;
    }
    // Index 0 is the file with score 3 after sorting, so it should win 3 of 4 draws.
    EXPECT_NEAR(counts[0] / 4000.0, 0.75, 0.03);
}

TEST(PassHelpers, SpanHitsAndPoolCover)
{
    int bins[10] = {};
    CountSpanHits(bins, 10, 0.35f, 0.35f);  // s = e: one hit
    CountSpanHits(bins, 10, 0.0f, 0.3f);    // bins 0..2
    CountSpanHits(bins, 10, 0.8f, 1.5f);    // clipped at the last bin
    // The end of a span is exclusive: 0 to 0.3 leaves bin 3 alone, and its single hit comes from
    // the empty span at 0.35.
    const int expected[10] = {1, 1, 1, 1, 0, 0, 0, 0, 1, 1};
    for (int i = 0; i < 10; ++i) EXPECT_EQ(bins[i], expected[i]) << i;

    // Uses of other pool entries don't count, and neither does one that only touches the new span,
    // as 1 to 3 touches 3 to 4. For 1.5 to 3.5 the two overlapping uses and the new one make three
    // shares of 2 s, and 90% of those 6 s is 5.4. Without overlap even a 0.1 s source is accepted
    // for 5 s.
    const std::vector<PoolSpan> uses = {{0, 0.0f, 2.0f}, {0, 1.0f, 3.0f}, {1, 0.0f, 5.0f}};
    EXPECT_TRUE(PoolCanCover(uses, 0, 1.0f, 3.0f, 4.0f));   // nothing overlaps
    EXPECT_FALSE(PoolCanCover(uses, 0, 5.0f, 1.5f, 3.5f));  // two overlap: needs 2 * 3 * 0.9
    EXPECT_TRUE(PoolCanCover(uses, 0, 5.4f, 1.5f, 3.5f));
    EXPECT_TRUE(PoolCanCover(uses, 2, 0.1f, 0.0f, 5.0f));
}

TEST(PassHelpers, TargetEnvelopeFollowsIntensityAndWeight)
{
    Event event;
    for (int i = 0; i < kCurvePoints; ++i) {
        event.intensity[i] = (float)i / 255.0f;
        event.weight[i] = 0.2f;
    }
    event.intensityScale = 2.0f;
    float out[16];
    TargetEnvelope16(event, 0.2f, 0.0f, 1.0f, out);
    EXPECT_FLOAT_EQ(out[15], 1.0f);
    // Each of the 16 values is read at the middle of its slice and divided by the peak, here the
    // last one at 15.5 / 16. The intensity scale of 2 therefore cancels out.
    for (int k = 0; k < 16; ++k) EXPECT_NEAR(out[k], ((float)k + 0.5f) / 16.0f / (15.5f / 16.0f), 1e-5f);
    // A weight far from the curve keeps the floor of 0.05 before normalising: same shape.
    float far[16];
    TargetEnvelope16(event, 1.0f, 0.0f, 1.0f, far);
    for (int k = 0; k < 16; ++k) EXPECT_NEAR(far[k], out[k], 1e-5f);
    // Silence stays silent.
    for (float& v : event.intensity) v = 0.0f;
    // With a peak of 0 there is nothing to normalise by, and the result must be zeros rather than
    // NaN.
    TargetEnvelope16(event, 0.2f, 0.0f, 1.0f, out);
    for (float v : out) EXPECT_EQ(v, 0.0f);
}

TEST(PlaceHitSection, LimitsAroundTheHitAndScalesFades)
{
    SectionFit fit{2.0f, 10.0f, 4.0f, 0.5f, 0.5f};
    // Sync lands on 5 s: the section would begin at 1 s and run to 11 s.
    SectionPlacement p = PlaceHitSection(fit, 5.0f, 5.0f, 1.0f, 10.0f, kExactPinHitFades);
    // The hit lasts from 5 s to 6 s and gets 0.12 s on either side, so the section runs from 4.88
    // to 6.12. Cutting 3.88 s off its head moves the source offset by the same amount, which keeps
    // the sync point at 5 s.
    EXPECT_FLOAT_EQ(p.start, 4.88f);
    EXPECT_FLOAT_EQ(p.duration, 1.24f);
    EXPECT_FLOAT_EQ(p.sourceOffset, 2.0f + 3.88f);
    // 0.5 + 0.5 exceeds 0.75 * 1.24: both scaled to share it.
    EXPECT_FLOAT_EQ(p.fadeIn + p.fadeOut, 0.75f * 1.24f);
    EXPECT_FLOAT_EQ(p.fadeIn, p.fadeOut);

    // A section that begins after the hit's lead-in keeps its head; fades from the rule.
    fit = {0.0f, 0.5f, 0.1f, 0.0f, 0.0f};
    p = PlaceHitSection(fit, 5.0f, 5.0f, 1.0f, 0.5f, kSpotRecipeHitFades);
    // The sync point is 0.1 s into the section, so it begins at 4.9, already inside the 0.12 s
    // lead-in, and nothing is cut.
    EXPECT_FLOAT_EQ(p.start, 4.9f);
    EXPECT_FLOAT_EQ(p.duration, 0.5f);
    EXPECT_FLOAT_EQ(p.sourceOffset, 0.0f);
    EXPECT_FLOAT_EQ(p.fadeIn, 0.01f);
    EXPECT_FLOAT_EQ(p.fadeOut, 0.03f);
    // Never shorter than 0.1 s.
    p = PlaceHitSection(fit, 5.0f, 5.0f, 1.0f, 0.02f, kSpotRecipeHitFades);
    EXPECT_FLOAT_EQ(p.duration, 0.1f);
}

TEST(PlaceContourSection, FadesFollowTheIntensityCurve)
{
    Event event;
    event.time = 5.0f;
    event.duration = 2.0f;
    for (int i = 0; i < kCurvePoints; ++i) event.intensity[i] = i < 128 ? 0.0f : 1.0f;  // silent first half
    const SectionFit fit{0.0f, 4.0f, 0.0f, 0.0f, 0.0f};
    const SectionPlacement p = PlaceContourSection(fit, event, 5.0f, 2.0f, 2.0f);
    EXPECT_FLOAT_EQ(p.start, 5.0f);
    EXPECT_FLOAT_EQ(p.duration, 2.0f);
    EXPECT_NEAR(p.fadeIn, 0.8f, 0.02f);  // the silent half, limited to 0.4 of the layer
    // The curve is at full level up to its end, so there is no silent tail to cover and the
    // fade-out is 0.12 of the 2 s layer.
    EXPECT_FLOAT_EQ(p.fadeOut, 2.0f * 0.12f);
}

}  // namespace
