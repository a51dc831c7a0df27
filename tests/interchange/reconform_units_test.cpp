// The reconform's small pieces: names, sample arithmetic, the fingerprint, layer-move grouping,
// the exact and correlation searches against naive forms, the audio cache and its budget, the
// mix fit and the original-delivery search.

#include <gtest/gtest.h>

#include <sndfile.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>

#include "interchange/original_delivery.h"
#include "interchange/reconform_align.h"
#include "interchange/reconform_builder.h"
#include "interchange/reconform_compare.h"
#include "interchange/reconform_plan.h"
#include "support/sound_fixtures.h"
#include "support/test_env.h"

namespace fs = std::filesystem;

namespace {

// The four tables below hold plain input and wanted output, and the input name is streamed into
// each failure so that the broken row can be told from the log.
TEST(ReconformNames, EditLabelsReverbStemsSuffixesAndTrackGroups)
{
    // A number may follow "Fade" with or without a space, but other letters or words may not, so
    // "Fader" and "Fade in" stay ordinary names. "Sample accurate" without the rest of the phrase
    // is not a label either.
    const struct { const char* name; bool label; } labels[] = {
        {"Sample accurate edit (2)", true}, {"Sample accurate", false}, {"Fade", true},
        {"Fade 3", true}, {"Fade12", true}, {"Fader", false}, {"Fade in", false},
    };
    for (const auto& c : labels) EXPECT_EQ(IsEditLabelName(c.name), c.label) << c.name;

    // The match is case-sensitive and takes only some channel endings: "Reverb.L" and "Reverb.R"
    // pass, with or without ".wav", while "Reverb.C" does not.
    const struct { const char* name; bool stem; } reverbs[] = {
        {"Reverb.L.wav", true}, {"Reverb", true}, {"Reverb.R", true}, {"reverb", false}, {"Reverb.C", false},
    };
    for (const auto& c : reverbs) EXPECT_EQ(IsReverbStemName(c.name), c.stem) << c.name;

    // The suffix is what follows the stem once ".wav" is dropped, whichever side of the channel
    // letter it stands on: "Door.L.wav" and "Door.wav.R" give ".L" and ".R". The stem must open
    // the name, so "XDoor.wav" gives nothing, and an empty stem gives an empty suffix rather than
    // the whole name.
    const struct { const char* name; const char* stem; const char* suffix; } suffixes[] = {
        {"Door.L.wav", "Door", ".L"},   {"Door.wav.R", "Door", ".R"}, {"Door.wav", "Door", ""},
        {"XDoor.wav", "Door", ""},      {"Door", "", ""},             {"Door-x", "Door", "-x"},
        {"Door.wav.LFE", "Door", ".LFE"},
    };
    for (const auto& c : suffixes) EXPECT_EQ(ClipNameSuffix(c.name, c.stem), c.suffix) << c.name;

    // Trailing numbers, separators, a channel letter and the extension are cut, so "Amb 3.L"
    // becomes "Amb". Names that would be cut down to nothing, such as "12" and " - ", come back
    // whole, which keeps a group from having an empty name.
    const struct { const char* track; const char* group; } groups[] = {
        {"FX 1", "FX"}, {"FX 2", "FX"}, {"FX-3", "FX"}, {"12", "12"}, {"Amb 3.L", "Amb"}, {" - ", " - "},
        {"Dialog.wav", "Dialog"},
    };
    for (const auto& c : groups) EXPECT_EQ(TrackGroupName(c.track), c.group) << c.track;
}

TEST(ReconformNames, SampleArithmetic)
{
    // A source rate of 0 leaves the count as it is instead of dividing by it.
    EXPECT_EQ(RescaleSampleCount(1000, 0.0, 48000), 1000);
    // 441 samples at 44100 last 10 ms, which is 480 samples at 48000.
    EXPECT_EQ(RescaleSampleCount(441, 44100.0, 48000), 480);
    ImportedClip clip;
    clip.editRate = 25;
    clip.timelineStart = 50;  // 2 s
    clip.sourceOffset = 25;   // 1 s into the media
    // The origin is where the first sample of the media would fall on the timeline: 2 s minus 1 s
    // is 1 s, or 48000 samples.
    EXPECT_EQ(ClipMediaOrigin(clip, 48000), 48000);
}

// The same hash in a few lines of Python, run once by hand: the byte layout is what matters.
TEST(ReconformNames, EventsFingerprintHashesCountShapeTimesAndCurve)
{
    // The shell sees the program inside double quotes, so the Python in it uses single quotes
    // only. The "<" formats fix little-endian order without padding, and the mask keeps Python's
    // unbounded integers to 64 bits, as uint64_t wraps by itself.
    const char* script = R"PY(python3 -c "
import struct
h=0x5a656c6b6f726131
def f(b):
    global h
    for x in b:
        h^=x; h=(h*0x100000001b3)&0xffffffffffffffff
f(struct.pack('<I',1)); f(struct.pack('<i',2)); f(struct.pack('<ff',1.5,0.25)); f(struct.pack('<f',1.0))
f(struct.pack('<256f',*[i/255.0 for i in range(256)]))
print('%016x'%h)")PY";
    // popen starts a shell, so it succeeds even where python3 is absent; that case shows up only
    // as no output, which the read below turns into a skip.
    std::FILE* p = popen(script, "r");
    ASSERT_NE(p, nullptr);
    char out[64] = {};
    const bool read = std::fgets(out, sizeof out, p) != nullptr;
    // Closed before the skip is decided, so the child is reaped on both paths.
    pclose(p);
    if (!read) GTEST_SKIP() << "python3 not available";
    // These values must equal the ones packed in the script. The times and scale are exact in
    // binary, so no rounding can come between the two hashes.
    Event e;
    e.shape = 2;
    e.time = 1.5f;
    e.duration = 0.25f;
    e.intensityScale = 1.0f;
    // Divided in double and then narrowed, as Python does when it packs the curve; a division in
    // float could round differently and change the hash. The script packs 256 points, so
    // kCurvePoints has to be 256 for the two to agree.
    for (int i = 0; i < kCurvePoints; ++i) e.intensity[i] = (float)(i / 255.0);
    char mine[32];
    // The newline is here because fgets keeps the one that print wrote.
    std::snprintf(mine, sizeof mine, "%016llx\n", (unsigned long long)EventsFingerprint({e}));
    EXPECT_STREQ(mine, out);

    // An empty list hashes only the four bytes of the count.
    uint64_t h = 0x5a656c6b6f726131ull;
    for (int i = 0; i < 4; ++i) {
        // A zero byte leaves h unchanged by the xor, so the wanted value is the seed multiplied
        // four times by the prime. The step is kept to show the byte loop whole.
        h ^= 0;
        h *= 0x100000001b3ull;
    }
    EXPECT_EQ(EventsFingerprint({}), h);
}

TEST(ReconformNames, GroupLayerMovesClustersWithinTolerance)
{
    // Event 0 owns both layers, so a group holding both covers the whole event and a group holding
    // one does not.
    std::vector<Layer> layers(2);
    layers[0].eventIdx = layers[1].eventIdx = 0;
    layers[0].filepath = "/a.wav";
    layers[1].filepath = "/b.wav";
    auto move = [](int32_t layer, double seconds) {
        LayerMove m;
        m.layerIndex = layer;
        m.moveSeconds = seconds;
        m.toleranceSeconds = 0.002;
        m.trackName = "FX 1";
        return m;
    };
    // The moves differ by 0.0004 s, inside the 0.002 s tolerance, so they form one placement.
    std::vector<EventPlacement> one = GroupLayerMoves(0, {move(0, 1.0), move(1, 1.0004)}, layers);
    ASSERT_EQ(one.size(), 1u);
    EXPECT_TRUE(one[0].layerPaths.empty()) << "the whole event moves together";
    EXPECT_EQ(one[0].trackName, "FX 1");

    // The moves are 0.5 s apart and passed latest first; the checks below want them back in order
    // of time, 1.0 before 1.5.
    std::vector<EventPlacement> two = GroupLayerMoves(0, {move(1, 1.5), move(0, 1.0)}, layers);
    ASSERT_EQ(two.size(), 2u);
    EXPECT_FLOAT_EQ(two[0].moveSeconds, 1.0f);
    EXPECT_EQ(two[0].layerPaths, (std::vector<std::string>{"/a.wav"}));
    EXPECT_EQ(two[1].layerPaths, (std::vector<std::string>{"/b.wav"}));

    // One of two layers moved: that layer alone is named.
    std::vector<EventPlacement> part = GroupLayerMoves(0, {move(1, 2.0)}, layers);
    ASSERT_EQ(part.size(), 1u);
    EXPECT_EQ(part[0].layerPaths, (std::vector<std::string>{"/b.wav"}));
}

// A fixed seed lets a failure be repeated. Values spread over plus and minus 2^30, so a 64-sample
// window is loud and almost surely has no zero in it, which the exact search needs for its anchor;
// two unrelated stretches practically never match.
std::vector<int32_t> RandomSamples(size_t n, unsigned seed)
{
    std::mt19937 rng(seed);
    std::uniform_int_distribution<int32_t> d(-(1 << 30), 1 << 30);
    std::vector<int32_t> v(n);
    for (int32_t& x : v) x = d(rng);
    return v;
}

TEST(ReconformAlign, ExactOffsetAgreesWithANaiveScanAndPrefersTheExpectedPlace)
{
    std::vector<int32_t> delivered = RandomSamples(20000, 3);
    // The same stretch twice: at 1000 and at 9000.
    std::copy(delivered.begin() + 1000, delivered.begin() + 3000, delivered.begin() + 9000);
    const std::vector<int32_t> returned(delivered.begin() + 1000, delivered.begin() + 3000);
    // The strict comparison keeps the earlier of two equally near matches, since d only grows; -1
    // stands for no match yet.
    auto naive = [&](int64_t expected) {
        int64_t best = -1;
        for (int64_t d = 0; d + (int64_t)returned.size() <= (int64_t)delivered.size(); ++d)
            if (std::equal(returned.begin(), returned.end(), delivered.begin() + d) &&
                (best < 0 || std::llabs(d - expected) < std::llabs(best - expected)))
                best = d;
        return best;
    };
    // 5000 lies 4000 from both copies, and 20000 is beyond the last offset that fits, 18000, yet
    // must still pick 9000.
    for (int64_t expected : {0, 1000, 5000, 8000, 9000, 20000}) {
        // -7 can't be a real offset, so a search that returned true without setting d would be
        // caught.
        int64_t d = -7;
        ASSERT_TRUE(FindExactOffset(returned, 0, (int64_t)returned.size(), delivered, expected, d));
        EXPECT_EQ(d, naive(expected)) << expected;
    }
    int64_t d = 0;
    EXPECT_TRUE(FindExactOffset(returned, 0, (int64_t)returned.size(), delivered, 5000, d));
    EXPECT_EQ(d, 1000) << "equally far: the earlier one";

    // No loud gap-free window: no anchor, even for identical data.
    const std::vector<int32_t> quiet(5000, 1000);
    // A constant run has no spread between its largest and smallest sample, so it cannot anchor
    // even though it holds no zero; the second vector fails as one long gap.
    EXPECT_FALSE(FindExactOffset(quiet, 0, 5000, quiet, 0, d));
    const std::vector<int32_t> zeros(5000, 0);
    EXPECT_FALSE(FindExactOffset(zeros, 0, 5000, zeros, 0, d));
}

// The exact search sample by sample: the first loud gap-free 64-sample window as the anchor, every
// delivered position compared in turn, at most 64 occurrences examined.
bool NaiveExactOffset(const std::vector<int32_t>& returned, int64_t from, int64_t to,
                      const std::vector<int32_t>& delivered, int64_t expected, int64_t& offset)
{
    // The range is clamped to the returned samples, so callers may pass an end past the last one.
    const int64_t s = std::max<int64_t>(from, 0), e = std::min<int64_t>(to, (int64_t)returned.size());
    int64_t a = -1;
    // Candidate windows start every 16 samples from s, and the loop ends at the first that
    // qualifies.
    for (int64_t w = s; w + 64 <= e && a < 0; w += 16) {
        const auto first = returned.begin() + w, last = first + 64;
        // No zero may occur in the window, and its spread must exceed 0x40000. The subtraction is
        // done in 64 bits because the difference of two int32 values can overflow 32.
        if (std::find(first, last, 0) == last && (int64_t)*std::max_element(first, last) - *std::min_element(first, last) > 0x40000)
            a = w;
    }
    if (a < 0) return false;
    const int64_t dn = (int64_t)delivered.size();
    bool found = false;
    int occurrences = 0;
    for (int64_t p = 0; p + 64 <= dn && occurrences < 64; ++p) {
        if (!std::equal(returned.begin() + a, returned.begin() + a + 64, delivered.begin() + p)) continue;
        // Counted before the full comparison, so an anchor hit whose surroundings differ still
        // uses up one of the 64.
        ++occurrences;
        // The offset maps returned sample i to delivered sample i + d: an anchor at 48 found at
        // 1048 gives 1000.
        const int64_t d = p - a;
        // The bounds are tested first because the comparison would otherwise read outside
        // delivered when the range sticks out at either end.
        if (s + d < 0 || e + d > dn || !std::equal(returned.begin() + s, returned.begin() + e, delivered.begin() + s + d))
            continue;
        // The found flag keeps the caller's initial offset out of the first distance comparison.
        // With no match, offset is left untouched.
        if (!found || std::llabs(d - expected) < std::llabs(offset - expected)) offset = d;
        found = true;
    }
    return found;
}

// The search reads one delivered sample in 64: matches at either end, at every phase against that
// stride, lengths that are no multiple of it, near misses and many false hits of single values.
TEST(ReconformAlign, ExactOffsetEdgesAgainstTheSampleBySampleScan)
{
    struct Case {
        const char* what;
        int64_t deliveredLength, returnedLength, at;  // at < 0: counted from the end
        int64_t from, to, expected;
    };
    // A negative place counts from the end: 5000 - 700 starts at 4300. In the anchor-only case 64
    // * 9 + 1 is 577 samples, so the copy sits at 513, the last position where 64 samples fit. For
    // the sub-range the offset still refers to returned sample 0, hence 1234 and not 1534.
    const Case cases[] = {
        {"at the very start", 5000, 700, 0, 0, 700, 100},
        {"at the very end", 5000, 700, -700, 0, 700, 0},
        {"at the very end, length 64k + 1", 64 * 77 + 1, 333, -333, 0, 333, 0},
        {"at the very end, length 64k - 1", 64 * 77 - 1, 333, -333, 0, 333, 0},
        {"exactly the anchor, last position", 64 * 9 + 1, 64, -64, 0, 64, 0},
        {"the whole delivered file", 64 * 5 + 3, 64 * 5 + 3, 0, 0, 64 * 5 + 3, 0},
        {"a sub-range", 6000, 2000, 1234, 300, 1700, 1234},
        {"a range past the returned end", 6000, 500, 4321, 0, 9999, 0},
        {"delivered shorter than 64", 63, 63, 0, 0, 63, 0},
    };
    for (const Case& c : cases) {
        std::vector<int32_t> delivered = RandomSamples((size_t)c.deliveredLength, 17);
        const int64_t at = c.at < 0 ? c.deliveredLength + c.at : c.at;
        const std::vector<int32_t> returned(delivered.begin() + at, delivered.begin() + at + c.returnedLength);
        int64_t want = -1, got = -1;
        const bool naive = NaiveExactOffset(returned, c.from, c.to, delivered, c.expected, want);
        EXPECT_EQ(FindExactOffset(returned, c.from, c.to, delivered, c.expected, got), naive) << c.what;
        // Compared even when both searches fail, so a failed search must leave its output at -1.
        EXPECT_EQ(got, want) << c.what;
        // Below 64 samples no anchor window fits, so both searches report failure and there is no
        // place to check.
        if (c.deliveredLength >= 64) {
            EXPECT_TRUE(naive) << c.what;
            EXPECT_EQ(got, at) << c.what;
        }
    }

    // Every phase of the match against the 64-sample stride, with a quiet lead-in so the anchor is
    // not the range's first window, and a near miss differing only in its last sample placed
    // nearer the expected offset.
    const std::vector<int32_t> source = RandomSamples(300, 5);
    // 200 positions pass through the 64 phases just over three times, and the copy ends by 499,
    // well before the near miss at 900.
    for (int64_t at = 0; at < 200; ++at) {
        std::vector<int32_t> delivered = RandomSamples(1400 + (size_t)at % 7, 100 + (unsigned)at);
        std::vector<int32_t> returned(source);
        // Windows starting at 0, 16 and 32 touch the zeros, so the anchor is taken at 48.
        std::fill(returned.begin(), returned.begin() + 40, 0);
        std::copy(returned.begin(), returned.end(), delivered.begin() + at);
        std::copy(returned.begin(), returned.end(), delivered.begin() + 900);
        // Flipping the lowest bit of the last sample means only a comparison carried to the very
        // end can reject this copy, which lies exactly at the expected offset.
        delivered[900 + returned.size() - 1] ^= 1;
        int64_t got = -1, want = -1;
        ASSERT_TRUE(NaiveExactOffset(returned, 0, (int64_t)returned.size(), delivered, 900, want));
        ASSERT_TRUE(FindExactOffset(returned, 0, (int64_t)returned.size(), delivered, 900, got)) << at;
        EXPECT_EQ(got, at);
        EXPECT_EQ(want, at);
        delivered[(size_t)at + returned.size() - 1] ^= 1;  // now both miss by their last sample
        EXPECT_FALSE(FindExactOffset(returned, 0, (int64_t)returned.size(), delivered, 900, got)) << at;
    }

    // A delivered file made only of the anchor's own values, in 16-bit steps: nearly every sample
    // the search reads passes its filter and most fail the anchor; a few true copies are found,
    // the one nearest the expected offset kept.
    std::mt19937 rng(9);
    std::vector<int32_t> returned(1000);
    // Multiples of 65536 from 1 to 40, with either sign: never zero, so every window is gap-free,
    // and only 80 different values, so chance hits are common.
    for (int32_t& x : returned) x = (int32_t)((rng() % 40 + 1) * 65536) * (rng() % 2 ? 1 : -1);
    std::vector<int32_t> delivered(200000);
    // Drawn from the first 64 samples only, which are the anchor window.
    for (int32_t& x : delivered) x = returned[rng() % 64];
    for (int64_t at : {3, 70000, 150001}) std::copy(returned.begin(), returned.end(), delivered.begin() + at);
    // 110000 is the tight case: 40000 from the copy at 70000 and 40001 from the one at 150001, so
    // the former must win by one sample.
    for (int64_t expected : {0, 100000, 110000, 190000}) {
        int64_t got = -1, want = -1;
        ASSERT_TRUE(NaiveExactOffset(returned, 0, 1000, delivered, expected, want));
        ASSERT_TRUE(FindExactOffset(returned, 0, 1000, delivered, expected, got));
        EXPECT_EQ(got, want) << expected;
    }

    // A stretch repeating every 10 samples: copies 10 apart, several inside one 64-sample stride,
    // and ties at equal distance going to the earlier copy.
    std::vector<int32_t> periodic = RandomSamples(3000, 13);
    // Copying upwards from ten samples back spreads samples 1000 to 1009 over the whole stretch up
    // to 1599. The 200-sample cycle then fits at 1000, 1010 and so on to 1400: 41 places, below
    // the limit of 64 occurrences.
    for (size_t i = 1010; i < 1600; ++i) periodic[i] = periodic[i - 10];
    const std::vector<int32_t> cycle(periodic.begin() + 1000, periodic.begin() + 1200);
    // The expected offset runs from before the first copy to past the last. At 1005, for instance,
    // 1000 and 1010 are both 5 away and 1000 is wanted.
    for (int64_t expected = 950; expected < 1450; ++expected) {
        int64_t got = -1, want = -1;
        ASSERT_TRUE(NaiveExactOffset(cycle, 0, 200, periodic, expected, want));
        ASSERT_TRUE(FindExactOffset(cycle, 0, 200, periodic, expected, got));
        ASSERT_EQ(got, want) << expected;
    }

    // Past 64 occurrences of the anchor nothing more is examined: the 65th copy, the only whole
    // one, is never reached.
    std::vector<int32_t> looped = RandomSamples(70 * 200 + 500, 21);
    const std::vector<int32_t> clip(looped.begin(), looped.begin() + 150);
    // Only the 64 anchor samples are planted in each slot of 200, so these places count as
    // occurrences but fail the full 150-sample comparison.
    for (int k = 1; k < 70; ++k) std::copy(clip.begin(), clip.begin() + 64, looped.begin() + k * 200);
    std::copy(clip.begin(), clip.end(), looped.begin() + 64 * 200);
    int64_t got = -1, want = -1;
    // The expected offset is exactly on the 65th copy, yet the answer is 0: the limit outranks
    // nearness.
    EXPECT_TRUE(FindExactOffset(clip, 0, 150, looped, 64 * 200, got)) << "the 1st occurrence is whole";
    EXPECT_EQ(got, 0);
    std::vector<int32_t> broken(clip);
    // Sample 100 lies after the anchor, so the first place still counts as an occurrence while no
    // longer being a whole match.
    broken[100] ^= 1;
    std::copy(broken.begin(), broken.end(), looped.begin());
    EXPECT_FALSE(NaiveExactOffset(clip, 0, 150, looped, 0, want));
    EXPECT_FALSE(FindExactOffset(clip, 0, 150, looped, 0, got));
    // Slot 63 is the 64th occurrence, counting slot 0, so it is the last one looked at.
    std::copy(clip.begin(), clip.end(), looped.begin() + 63 * 200);
    EXPECT_TRUE(FindExactOffset(clip, 0, 150, looped, 0, got)) << "the 64th occurrence is examined";
    EXPECT_EQ(got, 63 * 200);
}

TEST(ReconformAlign, CrossCorrelationAgreesWithPearsonInDoubles)
{
    std::mt19937 rng(11);
    std::normal_distribution<float> g(0.0f, 0.3f);
    std::vector<float> reference(6000), query(700);
    for (float& x : reference) x = g(rng);
    for (float& x : query) x = g(rng);
    // Half-strength noise over the reference slice gives an expected correlation of 1 / sqrt(1 +
    // 0.25), about 0.89, which is why the check below asks for more than 0.85 and not for nearly
    // 1.
    for (size_t i = 0; i < query.size(); ++i) query[i] = 0.5f * query[i] + reference[2500 + i];
    // A flat window in the reference.
    std::fill(reference.begin() + 4000, reference.begin() + 4800, 0.125f);
    const std::vector<double> c = NormalisedCrossCorrelation(query, reference);
    // One score for each place the query fits whole: 6000 - 700 + 1 = 5301.
    ASSERT_EQ(c.size(), reference.size() - query.size() + 1);
    const size_t n = query.size();
    // Each check costs a full pass over the query, so only every 37th place is recomputed. The
    // stride still lands in the flat windows, which start from 4000 to 4100, at 4033 for one.
    for (size_t k = 0; k < c.size(); k += 37) {
        double mq = 0, mr = 0;
        for (size_t i = 0; i < n; ++i) {
            mq += query[i];
            mr += reference[k + i];
        }
        mq /= n;
        mr /= n;
        double sqr = 0, sqq = 0, srr = 0;
        for (size_t i = 0; i < n; ++i) {
            sqr += (query[i] - mq) * (reference[k + i] - mr);
            sqq += (query[i] - mq) * (query[i] - mq);
            srr += (reference[k + i] - mr) * (reference[k + i] - mr);
        }
        // A flat window has no variance, and dividing by it would give no number; 0 is the agreed
        // score.
        const double pearson = srr <= 1e-20 ? 0.0 : sqr / std::sqrt(sqq * srr);
        EXPECT_NEAR(c[k], pearson, 1e-4) << k;
    }
    EXPECT_EQ(c[4000], 0.0) << "a flat window gives 0";
    EXPECT_GT(c[2500], 0.85);
    EXPECT_TRUE(NormalisedCrossCorrelation(std::vector<float>(63, 0.1f), reference).empty());
    EXPECT_TRUE(NormalisedCrossCorrelation(std::vector<float>(100, 0.1f), reference).empty()) << "flat query";
}

TEST(ReconformAlign, CorrelationFindsProcessedAndReversedAudio)
{
    const std::vector<int32_t> delivered = RandomSamples(40000, 5);
    std::vector<int32_t> processed(delivered.begin() + 10000, delivered.begin() + 14000);
    // Scaling and truncation change nearly every sample, so an exact comparison would fail here,
    // while correlation does not depend on gain.
    for (int32_t& x : processed) x = (int32_t)(x * 0.7);  // a gain change
    CorrelationAlignment a = AlignByCorrelation(processed, 0, (int64_t)processed.size(), delivered, 0, 40000);
    ASSERT_TRUE(a.found);
    EXPECT_FALSE(a.reversed);
    EXPECT_EQ(a.offset, 10000);
    EXPECT_GT(a.score, 0.99);

    std::vector<int32_t> reversed(processed.rbegin(), processed.rend());
    a = AlignByCorrelation(reversed, 0, (int64_t)reversed.size(), delivered, 0, 40000);
    ASSERT_TRUE(a.found);
    EXPECT_TRUE(a.reversed);
    // returned[e - 1] lines up with delivered[offset].
    EXPECT_EQ(a.offset, 10000);

    // 2047 samples are not correlated; 2048 are.
    a = AlignByCorrelation(processed, 0, 2047, delivered, 0, 40000);
    EXPECT_FALSE(a.found);
    // A correlation can't go below -1, so -2 shows that no score was computed.
    EXPECT_EQ(a.forwardBest, -2.0);
    a = AlignByCorrelation(processed, 0, 2048, delivered, 0, 40000);
    EXPECT_TRUE(a.found);
}

TEST(ReconformCompare, MixFitBlocksAndTheAudioCache)
{
    // 255 samples: one block, fewer than two scores; 256: two.
    std::vector<int32_t> A = RandomSamples(256, 1), B = RandomSamples(256, 2), x(256);
    // The weights add up to 0.9, so the sum stays within 0.9 * 2^30 and fits in int32.
    for (size_t i = 0; i < x.size(); ++i) x[i] = (int32_t)(0.5 * A[i] + 0.4 * B[i]);
    // The fit has three answers: -1 when there is too little audio to decide, 1 for a mix of the
    // two, 0 for anything else.
    EXPECT_EQ(FitAsMixOfTwo(std::vector<int32_t>(x.begin(), x.begin() + 255), A, B), -1);
    EXPECT_EQ(FitAsMixOfTwo(x, A, B), 1);
    EXPECT_EQ(FitAsMixOfTwo(RandomSamples(256, 9), A, B), 0);

    const fs::path dir = zktest::MakeScratchDir("cmp");
    zktest::SoundSpec spec;
    spec.channels = 2;
    spec.frames = 10;
    spec.format = SF_FORMAT_WAV | SF_FORMAT_PCM_24;
    // The channels have opposite signs, so the sign of the first loaded sample tells which one was
    // kept.
    spec.sample = [](int c, long i) { return c == 0 ? 0.25f : -0.5f + 0 * i; };
    zktest::WriteSound((dir / "st.wav").string(), spec);
    spec.channels = 1;
    spec.frames = 100;
    zktest::WriteSound((dir / "big.wav").string(), spec);

    std::vector<std::string> warnings;
    ComparisonAudioCache cache;
    cache.warnings = &warnings;
    // Room for the 10 samples of the first file but not for the 100 of the second.
    cache.budgetSamples = 50;
    const ComparisonAudio* st = LoadComparisonAudio(cache, (dir / "st.wav").string());
    ASSERT_NE(st, nullptr);
    EXPECT_EQ(st->samples.size(), 10u) << "the left channel";
    EXPECT_GT(st->samples[0], 0);
    EXPECT_EQ(LoadComparisonAudio(cache, (dir / "big.wav").string()), nullptr);
    ASSERT_EQ(warnings.size(), 1u);
    // The warning gives the file name without its folder.
    EXPECT_EQ(warnings[0], "audio comparison budget reached at \"big.wav\" - placed by its edges");
    EXPECT_EQ(LoadComparisonAudio(cache, (dir / "big.wav").string()), nullptr);
    EXPECT_EQ(warnings.size(), 1u) << "a failed file is not tried again";
    EXPECT_EQ(LoadComparisonAudio(cache, (dir / "none.wav").string()), nullptr);

    ImportedClip clip;
    clip.mediaPath = (dir / "none.wav").string();
    clip.editRate = 25;
    // With no readable media the rate has to come from the clip. 25 is a frame rate, not a sample
    // rate, so 48000 stands in for it; 44100 below is taken as it is.
    EXPECT_EQ(ClipSourceRate(cache, clip), 48000);
    clip.editRate = 44100;
    EXPECT_EQ(ClipSourceRate(cache, clip), 44100);
}

TEST(OriginalDelivery, FoundBesideTheReturnedFileOrOneLevelDown)
{
    const fs::path root = zktest::MakeScratchDir("orig");
    fs::create_directories(root / "mix" / "returned");
    fs::create_directories(root / "mix" / "sub" / "deeper");
    // Named differently from the file searched for, so the returned file can't be mistaken for the
    // original beside it.
    const std::string returned = (root / "mix" / "returned" / "Reel 1 returned.aaf").string();
    // The temporary stream closes at the end of the statement, so the file is on disk before the
    // next lookup.
    std::ofstream(returned) << "x";

    // This folder does not exist, so only the file name at the end of the path can help the
    // search.
    const std::string recorded = "/no/such/place/Reel 1.aaf";
    EXPECT_EQ(ResolveOriginalDeliveryPath(recorded, returned), "");
    std::ofstream(root / "mix" / "sub" / "deeper" / "Reel 1.aaf") << "x";
    EXPECT_EQ(ResolveOriginalDeliveryPath(recorded, returned), "") << "two levels down is not searched";
    std::ofstream(root / "mix" / "sub" / "Reel 1.aaf") << "x";
    // "sub" is a neighbour of the returned file's folder, one level below their common parent
    // "mix".
    EXPECT_EQ(ResolveOriginalDeliveryPath(recorded, returned), (root / "mix" / "sub" / "Reel 1.aaf").string());
    std::ofstream(root / "mix" / "returned" / "Reel 1.aaf") << "x";
    // Both copies exist now, and the one in the returned file's own folder is preferred.
    EXPECT_EQ(ResolveOriginalDeliveryPath(recorded, returned), (root / "mix" / "returned" / "Reel 1.aaf").string());
    // A recorded path that exists is used as it is; a network path is searched for, not probed.
    EXPECT_EQ(ResolveOriginalDeliveryPath(returned, "/elsewhere/x.aaf"), returned);
    EXPECT_EQ(ResolveOriginalDeliveryPath("//server/share/Reel 1.aaf", returned),
              (root / "mix" / "returned" / "Reel 1.aaf").string());
    EXPECT_EQ(ResolveOriginalDeliveryPath("", returned), "");

    // One lookup per print: a missing delivery warns once.
    ReconformPlan plan;
    AafImportSession session;
    session.sourcePath = returned;
    OriginalDeliveryLookup lookup;
    // The lookup holds pointers, so the session and plan must outlive it, and clips added to the
    // session later are seen through it.
    lookup.returned = &session;
    lookup.plan = &plan;
    DeliveredProvenance p;
    p.printKey = "abc";
    // No output path is set on this provenance, which is the reason the warning gives in brackets.
    EXPECT_TRUE(ReadOriginalDelivery(lookup, p).empty());
    EXPECT_TRUE(ReadOriginalDelivery(lookup, p).empty());
    ASSERT_EQ(plan.warnings.size(), 1u);
    EXPECT_EQ(plan.warnings[0], "the original delivery was not found (no path recorded) - moves measured from clip edges");

    // The returned file is itself the original: its own clips are indexed.
    ImportedClip clip;
    clip.clipName = "Door ~ZK1A2B3C4D-t000001000.L.wav";
    session.clips = {clip};
    DeliveredProvenance self;
    // A key other than "abc", so that the failure remembered above does not answer this lookup.
    self.printKey = "self";
    // Equal to the session's source path, which selects the clips already in memory. The file on
    // disk holds just "x", so they could not have been read from it.
    self.outputPath = returned;
    const OriginalClipIndex& index = ReadOriginalDelivery(lookup, self);
    ASSERT_EQ(index.size(), 1u);
    // The key joins the clip name, without channel and extension, to its channel suffix by a
    // newline, so the channels of one clip get separate entries.
    EXPECT_EQ(index.begin()->first, "Door ~ZK1A2B3C4D-t000001000\n.L");
}

}  // namespace
