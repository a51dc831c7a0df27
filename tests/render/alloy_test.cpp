/*
 * Checks the alloy renderer at two levels: whole layers through RenderAlloyLayer, and single
 * passes called directly. Layers come from one helper over four generated WAV files;
 * ReadAlloySources turns a layer into a source set, or a test fills a set by hand, and the passes
 * read it through slot pointers and a parameter struct. Those structs hold plain pointers to the
 * set, the layer and the plan, so these must outlive the call. The cache test works on state
 * shared by the process: it empties the cache first and sets the budget again at its end.
 */
#include "render/alloy.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <random>

#include "audio/mix_engine.h"
#include "model/layer.h"
#include "render/layer_chain.h"
#include "render/render_caches.h"
#include "render/render_fixtures.h"
#include "support/voice_frames.h"

using zkrender::WriteFloatWav;

namespace {

constexpr int kRate = 48000;

// One algorithm's pass over any number of channels, and the same pass over one channel alone.
using AlloyPass = void (*)(const AlloyChannelParams&, const AlloyChannelSources*, std::vector<float>* const*, int);
// The pass takes an array of sources and an array of output pointers, so a lone channel is passed
// as the address of one source struct and an array of one.
void OneChannel(AlloyPass pass, const AlloyChannelParams& params, const AlloyChannelSources& src, std::vector<float>& out)
{
    std::vector<float>* outs[1] = {&out};
    pass(params, &src, outs, 1);
}

// The phase moves by 0.3 radians per channel, so left and right differ and a test that compares
// channels can tell them apart.
std::function<float(int, long)> Tone(float hz, float level)
{
    return [=](int c, long i) { return level * std::sin(2.0f * (float)M_PI * hz * (float)i / kRate + 0.3f * c); };
}

// Hashes seed, channel and sample index and keeps no running state, so a sample has the same value
// in whatever order it is asked for. The low 16 bits map to [-level, level): 0 gives -level, 32768
// gives 0. The unsigned products wrap, which is well defined.
std::function<float(int, long)> Noise(uint32_t seed, float level)
{
    return [=](int c, long i) {
        uint32_t h = (uint32_t)i * 2654435761u ^ (seed * 7919u + (uint32_t)c * 97u);
        h ^= h >> 13;
        h *= 0x5bd1e995u;
        h ^= h >> 15;
        return level * ((float)(h & 0xFFFF) / 32768.0f - 1.0f);
    };
}

struct AlloyFiles {
    std::string low, mid, high, env;
};

// The static is initialised on the first call, so the files are written once and shared by the
// tests that follow in the same process.
const AlloyFiles& Files()
{
    static AlloyFiles f{WriteFloatWav("alloy_low.wav", 2, kRate, kRate * 2, Tone(150.0f, 0.4f)),
                        WriteFloatWav("alloy_mid.wav", 2, kRate, kRate * 2, Tone(1500.0f, 0.3f)),
                        WriteFloatWav("alloy_high.wav", 2, kRate, kRate * 2, Noise(3, 0.2f)),
                        WriteFloatWav("alloy_env.wav", 1, kRate, kRate * 2, [](int, long i) {
                            // Stretches of 4800 samples, 0.1 s at 48 kHz, alternate between
                            // silence and tone, silence first: samples 0 to 4799 are 0, 4800 to
                            // 9599 sound. The envelope therefore has clear onsets.
                            return (i / 4800) % 2 ? 0.5f * std::sin(i * 0.05f) : 0.0f;
                        })};
    return f;
}

// Each source is two seconds long and seconds sets only the length of the render, which the tests
// keep shorter than the sources. Fields not set here keep their defaults, and the tests change
// them on the returned copy.
Layer AlloyLayer(int algo, float seconds)
{
    const AlloyFiles& f = Files();
    Layer layer;
    layer.procMode = 3;
    layer.alloyAlgo = algo;
    layer.filepath = f.low;
    layer.sourceDuration = 2.0f;
    layer.duration = seconds;
    layer.fmt = 1;
    layer.alloyMid.filepath = f.mid;
    layer.alloyMid.duration = 2.0f;
    layer.alloyHigh.filepath = f.high;
    layer.alloyHigh.duration = 2.0f;
    layer.alloyEnv.filepath = f.env;
    layer.alloyEnv.duration = 2.0f;
    layer.alloyMorph = 0.6f;
    return layer;
}

// Needed beside the peak check: std::max(peak, NaN) returns peak, so a NaN sample would slip
// through that loop unseen.
bool AllFinite(const VoiceChannel& v)
{
    for (float x : v)
        if (!std::isfinite(x))
            return false;
    return true;
}

// An empty channel gives 0 instead of 0/0, so a lower bound on the level fails plainly for a
// render that made nothing.
double Rms(const VoiceChannel& v)
{
    double s = 0.0;
    for (float x : v)
        s += (double)x * x;
    return v.empty() ? 0.0 : std::sqrt(s / v.size());
}

}  // namespace

TEST(Alloy, EveryAlgorithmRendersBothChannelsAtTheLayerLength)
{
    for (int algo : {1, 2, 3, 0}) {
        SCOPED_TRACE(algo);
        Layer layer = AlloyLayer(algo, 0.5f);
        layer.uid = 0;  // no cache
        auto voice = std::make_unique<MixVoice>();
        ASSERT_TRUE(RenderAlloyLayer(layer, kRate, true, *voice));
        EXPECT_EQ(voice->frameCount, kRate / 2);
        EXPECT_EQ(voice->stereo, 1u);
        // These sizes are asserted, not just expected, because front() below is undefined on an
        // empty channel.
        ASSERT_EQ(voice->samples.size(), size_t(kRate / 2));
        ASSERT_EQ(voice->samplesRight.size(), size_t(kRate / 2));
        EXPECT_TRUE(AllFinite(voice->samples) && AllFinite(voice->samplesRight));
        // Silence would pass the finite and peak checks, so a minimum level is asked for as well.
        EXPECT_GT(Rms(voice->samples), 0.01);
        // The fades start and end the render in silence.
        EXPECT_EQ(voice->samples.front(), 0.0f);
        float peak = 0.0f;
        for (float x : voice->samples) peak = std::max(peak, std::fabs(x));
        EXPECT_LE(peak, 0.9801f);
    }
}

TEST(Alloy, SourceReadingFallsBackAndNeedsASoundingSource)
{
    struct Case {
        const char* name;
        bool primary, mid, high;
        bool ok;
    } cases[] = {
        {"all", true, true, true, true},
        {"no primary", false, true, true, true},
        {"high only", false, false, true, true},
        {"envelope only", false, false, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Layer layer = AlloyLayer(1, 0.25f);
        // A source can be missing in two ways, a path that cannot be opened or an empty path. The
        // cases use both, and reading must treat them alike.
        if (!c.primary) layer.filepath = "/nonexistent/a.wav";
        if (!c.mid) layer.alloyMid.filepath.clear();
        if (!c.high) layer.alloyHigh.filepath = "/nonexistent/c.wav";
        AlloySourceSet set;
        ASSERT_EQ(ReadAlloySources(layer, kRate, true, set), c.ok);
        if (!c.ok) continue;
        EXPECT_EQ(set.loaded[0], c.primary);
        EXPECT_EQ(set.loaded[1], c.mid);
        for (int s = 0; s < 4; s++) {
            EXPECT_EQ(set.left[s].size(), size_t(kRate / 4));
            EXPECT_EQ(set.right[s].size(), size_t(kRate / 4));  // missing sources are silence
        }
        // The base of the passes is the first loaded of primary, mid, high.
        AlloyChannelParams p;
        p.frames = set.frames;
        p.rate = kRate;
        p.sources = &set;
        p.layer = &layer;
        AlloyChannelSources src;
        // Slots 0 to 3 are primary, mid, high and envelope. They point into set, so set must stay
        // alive and its vectors in place until the pass is done.
        for (int s = 0; s < 4; s++) src.slot[s] = &set.left[s];
        std::vector<float> out;
        OneChannel(AlloySpectralTransferChannels, p, src, out);  // depth, drift and graft 0: the base as it is, then the envelope
        // With primary and mid both missing the base is 2, the high source; with only the primary
        // missing it is 1.
        const int base = c.primary ? 0 : c.mid ? 1 : 2;
        std::vector<float> expected = set.left[base];
        AlloyEnvelopeImprint(set.left[3], kRate, 0.3f, expected);
        EXPECT_EQ(out, expected);
    }
    // A layer of no length is refused even though all its files can be read.
    Layer empty = AlloyLayer(1, 0.0f);
    AlloySourceSet set;
    EXPECT_FALSE(ReadAlloySources(empty, kRate, false, set));
}

TEST(Alloy, TransferHopsCoverShortRendersOnce)
{
    // With no transfer amount the overlap-add gives the input back wherever a window covers it
    // (away from the lone window edges).
    for (int frames : {2000, 2148}) {
        SCOPED_TRACE(frames);
        Layer layer;
        AlloySourceSet set;
        set.frames = frames;
        AlloyChannelParams p;
        p.frames = frames;
        p.rate = kRate;
        p.sources = &set;
        p.layer = &layer;
        std::vector<float> out(frames), donor(frames, 0.1f);
        // The 0.1 offset makes the first input sample nonzero, so a 0 in out[0] comes from the
        // window and not from the input.
        for (int i = 0; i < frames; i++) out[i] = 0.5f * std::sin(i * 0.01f) + 0.1f;
        const std::vector<float> in = out;
        AlloyEnvelopeTransfer(p, donor, 0.6f, 0.3f, 2.5f, out);
        ASSERT_EQ((int)out.size(), frames);
        EXPECT_EQ(out[0], 0.0f);  // the window is 0 at its first sample
        for (int i = 256; i < std::min(frames, 2048 - 256); i++) ASSERT_NEAR(out[i], in[i], 2e-3f) << i;
        for (int i = 2048; i < frames; i++) ASSERT_EQ(out[i], 0.0f) << i;
    }
}

TEST(Alloy, BothChannelsInOnePassRenderAsEachAlone)
{
    // The two-channel passes share their drift, filters, shares and rotations between the
    // channels: each channel must come out exactly as a pass of its own makes it.
    const struct {
        // The algorithm number goes into the layer, while the pass is called through its pointer,
        // so RenderAlloyLayer plays no part here.
        int algo;
        AlloyPass both;
    } cases[] = {{1, AlloySpectralTransferChannels},
                 {2, AlloyBandSwitchChannels},
                 {3, AlloyBandWeaveChannels},
                 {0, AlloyCrossoverChannels}};
    RealFftPlan plan;
    ASSERT_TRUE(MakeRealFftPlan(plan, kAlloyFftSize));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.algo);
        Layer layer = AlloyLayer(c.algo, 0.37f);
        layer.hasAlloyBandTables = 1;
        for (int k = 0; k < 32; k++) {
            // The first table swings between 0.1 and 0.9 over the bands and the second is flat, so
            // the two cannot stand in for each other.
            layer.alloyBandTable1[k] = 0.5f + 0.4f * std::sin(0.5f * k);
            layer.alloyBandTable2[k] = 0.8f;
        }
        AlloySourceSet set;
        ASSERT_TRUE(ReadAlloySources(layer, kRate, true, set));
        AlloyChannelParams p;
        p.frames = set.frames;
        p.rate = kRate;
        p.sources = &set;
        p.layer = &layer;
        // Morph, depth, graft, drift and weave are all nonzero, so that what the channels share is
        // in use. At 0 a mix-up in the shared state could go unnoticed.
        p.m = 0.6f;
        p.depth = 0.4f;
        p.graft = 300;
        p.drift = 0.05f;
        p.weave = 0.3f;
        p.bands = 6;
        // Inner edges in equal ratios between 200 Hz and 16 kHz: six bands need five edges, the
        // first at about 415 Hz and the third at about 1789 Hz.
        for (int i = 1; i < p.bands; i++) p.edges.push_back(200.0f * std::pow(80.0f, i / (float)p.bands));
        for (int i = 0; i < p.frames; i++) p.curve.push_back(AlloyMorphAt(layer, (float)i / (float)(p.frames - 1)));
        p.plan = &plan;
        // A periodic Hann window, divided by the size and not by size - 1: it is 0 at j = 0 and 1
        // at the middle.
        for (int j = 0; j < kAlloyFftSize; j++)
            p.window.push_back((1.0f - std::cos(2.0f * (float)M_PI * (float)j / (float)kAlloyFftSize)) * 0.5f);
        // Half the bin number, held to 2..256: bin 3 gives 2, bin 100 gives 50, bin 600 gives 256.
        for (int k = 0; k < kAlloyBins; k++) p.halfWidth.push_back(std::clamp(k / 2, 2, 256));
        p.phases[0] = 0.3f;
        p.phases[1] = 1.9f;
        p.phases[2] = 4.1f;
        AlloyChannelSources src[2];
        for (int s = 0; s < 4; s++) {
            src[0].slot[s] = &set.left[s];
            src[1].slot[s] = &set.right[s];
        }
        std::vector<float> left, right, bothLeft, bothRight;
        OneChannel(c.both, p, src[0], left);
        OneChannel(c.both, p, src[1], right);
        std::vector<float>* outs[2] = {&bothLeft, &bothRight};
        c.both(p, src, outs, 2);
        // Two silent renders would be equal too, so the lone pass must first be shown to sound.
        EXPECT_GT(Rms(left), 0.01);
        EXPECT_NE(left, right);  // the channels differ, so a mix-up would show
        EXPECT_EQ(bothLeft, left);
        EXPECT_EQ(bothRight, right);
    }
}

TEST(Alloy, TriangularSmoothingMatchesTheDirectSum)
{
    std::mt19937 gen(7);
    std::uniform_real_distribution<float> dist(0.0f, 3.0f);
    std::vector<float> mag(kAlloyBins), other(kAlloyBins), pairA(kAlloyBins), pairB(kAlloyBins);
    for (float& m : mag) m = dist(gen);
    for (float& m : other) m = dist(gen);
    for (int rate : {48000, 22050}) {
        const std::vector<int32_t> hw = TransferHalfWidths(rate);
        SmoothTriangularPair(mag.data(), other.data(), hw.data(), pairA.data(), pairB.data());
        // Bins 0 and 1024 are the two ends of the spectrum, where the triangle reaches past the
        // array; the rest lie near the ends and between them.
        for (int k : {0, 1, 2, 5, 40, 300, 511, 700, 1000, 1023, 1024}) {
            const int w = hw[k];
            double s = 0.0, so = 0.0, ws = 0.0;
            for (int d = -w; d <= w; d++) {
                // For w = 2 the weights are 1/3, 2/3, 1, 2/3, 1/3, which sum to 3. Dividing by
                // that sum keeps a flat spectrum flat.
                const double wd = 1.0 - std::abs(d) / (double)(w + 1);
                // Indices past an end repeat the end bin: at k = 0 with w = 2, bin 0 gets weight 2
                // out of 3.
                s += wd * mag[std::clamp(k + d, 0, kAlloyBins - 1)];
                so += wd * other[std::clamp(k + d, 0, kAlloyBins - 1)];
                ws += wd;
            }
            EXPECT_NEAR(pairA[k], s / ws, 1e-4) << "rate " << rate << " bin " << k;
            EXPECT_NEAR(pairB[k], so / ws, 1e-4) << "rate " << rate << " bin " << k;
        }
    }
}

TEST(Alloy, DriftAtSpeedOneEndsOneSampleEarly)
{
    std::vector<float> base(1000), out;
    for (int i = 0; i < 1000; i++) base[i] = 0.001f * i + 0.1f;
    const std::vector<float>* bases[1] = {&base};
    std::vector<float>* outs[1] = {&out};
    AlloyDriftChannels(bases, 1, 1000, kRate, 0.0f, 12345u, outs);
    for (int i = 0; i < 999; i++) ASSERT_EQ(out[i], base[i]);
    // The input's last sample is about 1.099, so this 0 is the drift's own ending and not a copied
    // value.
    EXPECT_EQ(out[999], 0.0f);
}

TEST(Alloy, AttackGraftAndLevelMatch)
{
    std::vector<float> out(100, 1.0f), donor(100, -1.0f);
    // A graft of 4 samples is too short to act and leaves the output as it was. One of 10 starts
    // wholly on the donor and is back on the original at sample 10.
    AlloyAttackGraft(donor, 4, out);
    EXPECT_EQ(out, std::vector<float>(100, 1.0f));
    AlloyAttackGraft(donor, 10, out);
    EXPECT_EQ(out[0], -1.0f);
    EXPECT_EQ(out[10], 1.0f);

    // The expected gain is the source level over the result level, then limited. 0.01 / 0.5 gives
    // 0.02; 0.5 / 0.001 would be 500 and stops at 10; 0.5 / 0.2 would be about 2.5 and lift the
    // 0.5 spike past full scale, so the peak limit gives 0.98 / 0.5 = 1.96.
    struct Case {
        const char* name;
        float source, result;  // constant levels
        float spike;           // the result's first sample
        float expectedGain;
    } cases[] = {
        {"loud result comes down to the sources", 0.01f, 0.5f, 0.5f, 0.02f},
        {"quiet result rises at most 20 dB", 0.5f, 0.001f, 0.001f, 10.0f},
        {"never above a peak of 0.98", 0.5f, 0.2f, 0.5f, 0.98f / 0.5f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        AlloySourceSet set;
        set.frames = 64;
        set.loaded[0] = 1;
        set.left[0].assign(64, c.source);
        auto voice = std::make_unique<MixVoice>();
        voice->samples = ChannelOf(64, [&c](size_t i) { return i == 0 ? c.spike : c.result; });
        MatchAlloyLevel(set, *voice, 64, false);
        // Sample 5 lies past the spike, so it shows the gain on the constant level.
        EXPECT_NEAR(voice->samples[5], c.result * c.expectedGain, 1e-4f);
    }
}

TEST(Alloy, CrossoverRendersAtTheSourcesLevelAtEveryRate)
{
    // At 24 kHz and below the share drift above 6 kHz has no span: those bins take equal shares.
    for (int rate : {48000, 24000, 16000}) {
        SCOPED_TRACE(rate);
        Layer layer = AlloyLayer(0, 0.3f);
        layer.uid = 0;
        auto voice = std::make_unique<MixVoice>();
        ASSERT_TRUE(RenderAlloyLayer(layer, rate, false, *voice));
        EXPECT_TRUE(AllFinite(voice->samples));
        // Near the sources' level: no edge residue of the overlap-add scales the render down.
        EXPECT_GT(Rms(voice->samples), 0.1);
    }
}

TEST(Alloy, BandSwitchKeepsTheChosenSourceUnlessAnotherIsClearlyLouder)
{
    // Two broadband sources: the primary throughout, the mid louder by a ratio after 0.25 s. Below
    // 1.4 the primary keeps every block; above it the mid takes over.
    for (float ratio : {1.3f, 1.6f}) {
        SCOPED_TRACE(ratio);
        const int frames = kRate / 2;
        AlloySourceSet set;
        set.frames = frames;
        set.loaded[0] = set.loaded[1] = 1;
        set.left[0].resize(frames);
        set.left[1].resize(frames);
        for (int i = 0; i < frames; i++) {
            const float n = Noise(1, 0.1f)(0, i);
            set.left[0][i] = n;
            // The mid is silent in the first half, so the primary is the chosen source by the time
            // the mid comes in, and the test shows whether it is kept.
            set.left[1][i] = i < frames / 2 ? 0.0f : -n * ratio;  // opposite sign: the switch is audible
        }
        Layer layer;
        AlloyChannelParams p;
        p.frames = frames;
        p.rate = kRate;
        p.sources = &set;
        p.layer = &layer;
        p.bands = 4;
        for (int i = 1; i < 4; i++) p.edges.push_back(200.0f * std::pow(80.0f, i / 4.0f));
        p.curve.assign(frames, 0.5f);
        AlloyChannelSources src;
        for (int s = 0; s < 4; s++) src.slot[s] = &set.left[s];
        // Filled after the slots were set, which works because a slot holds the vector's address
        // and not its data. It must still happen before the pass runs.
        set.left[2].assign(frames, 0.0f);
        set.left[3].assign(frames, 0.0f);
        std::vector<float> out;
        OneChannel(AlloyBandSwitchChannels, p, src, out);
        // The sources have opposite signs: the sign of the late output's correlation with the
        // primary says which one every band plays.
        double corr = 0.0;
        // Only the last quarter counts, 6000 samples after the mid enters, which leaves time for a
        // switch. Playing the primary sums n * n and is positive; playing the mid sums -ratio * n
        // * n and is negative.
        for (int i = frames * 3 / 4; i < frames; i++) corr += (double)out[i] * set.left[0][i];
        if (ratio < 1.4f)
            EXPECT_GT(corr, 0.0);
        else
            EXPECT_LT(corr, 0.0);
    }
}

TEST(Alloy, ResultCacheFollowsSettingsRateAndBudget)
{
    // The cache is shared by the process, so it is emptied to make the entry counts below start
    // from zero.
    EmptyAlloyResultCache();
    Layer layer = AlloyLayer(1, 0.2f);
    auto a = std::make_unique<MixVoice>(), b = std::make_unique<MixVoice>(), c = std::make_unique<MixVoice>();
    ASSERT_TRUE(RenderAlloyLayer(layer, kRate, true, *a));
    EXPECT_EQ(GetAlloyCacheStats().entries, 1u);
    ASSERT_TRUE(RenderAlloyLayer(layer, kRate, true, *b));
    EXPECT_EQ(a->samples, b->samples);
    EXPECT_EQ(GetAlloyCacheStats().entries, 1u);  // a hit

    layer.alloyMorph = 0.1f;  // a changed setting never plays the old audio
    ASSERT_TRUE(RenderAlloyLayer(layer, kRate, true, *c));
    EXPECT_NE(a->samples, c->samples);
    EXPECT_EQ(GetAlloyCacheStats().entries, 2u);

    ASSERT_TRUE(RenderAlloyLayer(layer, 44100, true, *c));  // a new rate forgets the old entries
    EXPECT_EQ(c->frameCount, (int)(44100 * 0.2f));
    EXPECT_EQ(GetAlloyCacheStats().entries, 1u);

    const size_t one = GetAlloyCacheStats().bytes;
    SetAlloyCacheByteBudget(one * 2 + 16);
    // None of these values was rendered at this rate before, so each is a miss that adds an entry
    // of equal size. With the one already there that makes five, and the budget has room for two.
    for (float m : {0.2f, 0.3f, 0.4f, 0.5f}) {
        layer.alloyMorph = m;
        ASSERT_TRUE(RenderAlloyLayer(layer, 44100, true, *c));
    }
    EXPECT_EQ(GetAlloyCacheStats().entries, 2u);
    EXPECT_LE(GetAlloyCacheStats().bytes, one * 2 + 16);
    // The budget outlives the test, so it is set to 256 MiB again for whatever runs next in the
    // process.
    SetAlloyCacheByteBudget(size_t(256) << 20);
}
