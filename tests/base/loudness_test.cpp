/*
 * Checks an integrated loudness meter (the gated LUFS figure of a whole signal) against fixed
 * values, against libebur128 and against its own other entry points. Synthetic sines and seeded
 * noise go through MeasureIntegratedLoudness, whose result is then the yardstick for the pair call
 * and for the stream fed in pieces. Comparisons with known levels or with the library allow a
 * small tolerance, while comparisons between the meter's own entry points demand equal floats. A
 * reading of -100 stands for no measurable loudness.
 */
#include "base/loudness.h"

#include <ebur128.h>
#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

namespace {

std::vector<float> Sine(double hz, int rate, double seconds, double amplitude)
{
    std::vector<float> v(static_cast<size_t>(rate * seconds));
    // The phase is computed from the index in double, not summed step by step, so rounding does
    // not build up over a long signal.
    for (size_t i = 0; i < v.size(); ++i) v[i] = static_cast<float>(amplitude * std::sin(2.0 * M_PI * hz * i / rate));
    return v;
}

// Feeds the whole signal to libebur128 in one call and reads its gated loudness. A null right
// means mono; otherwise right must be at least as long as left, since left's size drives the loop.
double ReferenceLoudness(const std::vector<float>& left, const std::vector<float>* right, int rate)
{
    const unsigned channels = right ? 2 : 1;
    // The integrated mode has to be asked for here, or the global loudness query below has nothing
    // to answer from.
    ebur128_state* st = ebur128_init(channels, rate, EBUR128_MODE_I);
    std::vector<float> interleaved(left.size() * channels);
    for (size_t i = 0; i < left.size(); ++i) {
        interleaved[i * channels] = left[i];
        if (right) interleaved[i * channels + 1] = (*right)[i];
    }
    // The library counts frames, not samples: a stereo buffer of 2 * left.size() floats is still
    // left.size() frames.
    ebur128_add_frames_float(st, interleaved.data(), left.size());
    double out = 0.0;
    ebur128_loudness_global(st, &out);
    ebur128_destroy(&st);
    return out;
}

}  // namespace

TEST(IntegratedLoudness, KnownSignals)
{
    const std::vector<float> sine = Sine(1000.0, 48000, 2.0, 1.0);
    EXPECT_NEAR(MeasureIntegratedLoudness(sine.data(), nullptr, 48000 * 2, 48000), -3.05f, 0.01f);
    // The same sine in both channels doubles the summed power, which adds 3.01 dB: -3.05 becomes
    // -0.04.
    EXPECT_NEAR(MeasureIntegratedLoudness(sine.data(), sine.data(), 48000 * 2, 48000), -0.04f, 0.01f);

    // Shorter than one 400 ms block: one block over the whole signal, same level.
    const std::vector<float> shortSine = Sine(1000.0, 48000, 0.2, 1.0);
    EXPECT_NEAR(MeasureIntegratedLoudness(shortSine.data(), nullptr, 9600, 48000), -3.05f, 0.05f);

    const std::vector<float> silence(48000, 0.0f);
    EXPECT_EQ(MeasureIntegratedLoudness(silence.data(), nullptr, 48000, 48000), -100.0f);
    // Every block between -80 and -70 LUFS falls under the absolute gate.
    const std::vector<float> faint = Sine(1000.0, 48000, 2.0, std::pow(10.0, (-75.0 + 3.05) / 20.0));
    EXPECT_EQ(MeasureIntegratedLoudness(faint.data(), nullptr, 96000, 48000), -100.0f);

    // No frames, and below a rate of zero, give the floor value instead of a division by zero or a
    // NaN.
    EXPECT_EQ(MeasureIntegratedLoudness(sine.data(), nullptr, 0, 48000), -100.0f);
    EXPECT_EQ(MeasureIntegratedLoudness(sine.data(), nullptr, 100, 0), -100.0f);
}

TEST(IntegratedLoudness, ReadsTheReferenceMeterMinusTheHighPassNormalisation)
{
    struct Case {
        const char* name;
        int rate;
        bool stereo;
    };
    const Case cases[] = {{"44.1k stereo", 44100, true}, {"48k mono", 48000, false}, {"96k stereo", 96000, true}};
    for (const Case& c : cases) {
        // Seeding with the rate gives a case the same noise on each run, so a failure can be
        // repeated.
        std::mt19937 random(c.rate);
        std::uniform_real_distribution<float> noise(-0.5f, 0.5f);
        const int rate = c.rate;
        struct Signal {
            const char* kind;
            std::vector<float> left, right;
        };
        std::vector<Signal> signals;
        // White noise.
        Signal n{"noise", {}, {}};
        for (int i = 0; i < rate * 5; ++i) {
            n.left.push_back(noise(random));
            n.right.push_back(noise(random) * 0.5f);
        }
        signals.push_back(n);
        // A loud burst and ten seconds 20 dB lower: the quiet part falls under the relative gate.
        Signal b{"burst", {}, {}};
        for (int i = 0; i < rate * 11; ++i) {
            const float g = i < rate ? 1.0f : 0.1f;
            b.left.push_back(noise(random) * g);
            b.right.push_back(noise(random) * g);
        }
        signals.push_back(b);
        // Noise with silent gaps and a stretch under the absolute gate.
        Signal g{"gated", {}, {}};
        for (int i = 0; i < rate * 8; ++i) {
            const int second = i / rate;
            // Seconds 1, 4 and 7 are silent, second 5 is faint and 0, 2, 3 and 6 are loud. Noise
            // within 0.5 has an RMS near 0.29, so a gain of 0.0002 leaves about -85 dB, well below
            // the -70 gate even after weighting.
            const float gain = second % 3 == 1 ? 0.0f : (second == 5 ? 0.0002f : 0.8f);
            g.left.push_back(noise(random) * gain);
            g.right.push_back(noise(random) * gain * 0.7f);
        }
        signals.push_back(g);

        for (const Signal& s : signals) {
            const std::vector<float>* right = c.stereo ? &s.right : nullptr;
            const float ours = MeasureIntegratedLoudness(s.left.data(), right ? right->data() : nullptr,
                                                         static_cast<int>(s.left.size()), rate);
            const double theirs = ReferenceLoudness(s.left, right, rate);
            // The meter is expected to sit 0.04 below the library, the same offset that makes the
            // full-scale sine above read -3.05 and not -3.01.
            EXPECT_NEAR(ours, theirs - 0.04, 0.05) << c.name << " " << s.kind;
        }
    }
}

// Two signals measured side by side give each the figure it gets alone, whatever their lengths
// (whole hops, a short tail, shorter than one block, empty) and channels.
TEST(IntegratedLoudness, APairMeasuresLikeEachAlone)
{
    std::mt19937 rng(3);
    std::normal_distribution<float> noise(0.0f, 0.1f);
    // Calls share one generator, so signals differ from each other, and reordering the calls
    // changes all the later ones.
    auto signal = [&](size_t frames) {
        std::vector<float> v(frames);
        for (size_t i = 0; i < frames; ++i) v[i] = noise(rng) + 0.3f * std::sin(0.05f * float(i));
        return v;
    };
    const int rate = 44100;
    // At 44100 Hz a 400 ms block is 17640 frames: al has 133077, a tail past whole hops, while cl
    // has 8820, half a block. These vectors must outlive the cases, which are built from their
    // data pointers.
    const std::vector<float> al = signal(rate * 3 + 777), ar = signal(al.size()), bl = signal(rate * 2), br = signal(bl.size()),
                             cl = signal(rate / 5), cr = signal(cl.size());
    struct Case {
        const char* name;
        LoudnessSignal a, b;
    } cases[] = {
        {"two stereo lengths", {al.data(), ar.data(), int(al.size())}, {bl.data(), br.data(), int(bl.size())}},
        {"one shorter than a block", {al.data(), ar.data(), int(al.size())}, {cl.data(), cr.data(), int(cl.size())}},
        {"one empty", {bl.data(), br.data(), int(bl.size())}, {cl.data(), cr.data(), 0}},
        {"stereo and mono", {al.data(), ar.data(), int(al.size())}, {bl.data(), nullptr, int(bl.size())}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        float pair[2];
        MeasureIntegratedLoudnessPair(c.a, c.b, rate, pair);
        // Exact equality is meant: even a last-bit difference from summing in another order fails.
        EXPECT_EQ(pair[0], MeasureIntegratedLoudness(c.a.left, c.a.right, c.a.frames, rate));
        EXPECT_EQ(pair[1], MeasureIntegratedLoudness(c.b.left, c.b.right, c.b.frames, rate));
    }
}

// A signal handed in stretches of any size (one frame, a hop's edge, a whole file's blocks)
// measures exactly as the whole signal: stereo and mono, rates whose hop is not a divisor of the
// block, signals shorter than a gating block, and frames beyond the last block.
TEST(IntegratedLoudness, AStreamMeasuresLikeTheWholeSignal)
{
    std::mt19937 rng(11);
    std::normal_distribution<float> noise(0.0f, 0.2f);
    const int rates[] = {48000, 44100, 96000, 22050, 8001};
    for (int trial = 0; trial < 40; ++trial) {
        const int rate = rates[trial % 5];
        // One trial in seven is at most a third of a second long, shorter than a 400 ms block; the
        // others run from 0.5 to just under 4.5 seconds.
        const size_t frames = trial % 7 == 0 ? 1 + rng() % (rate / 3) : rate / 2 + rng() % (rate * 4);
        const bool stereo = trial % 3 != 0;
        std::vector<float> left(frames), right(stereo ? frames : 0);
        for (size_t i = 0; i < frames; ++i) {
            const float swell = (i / (rate / 2)) % 3 == 0 ? 0.01f : 1.0f;  // quiet stretches for the gates
            left[i] = swell * noise(rng);
            if (stereo) right[i] = swell * noise(rng);
        }
        // A 1 is replaced below by a random length from 1 to 3000. At 48000 Hz, 100 ms is 4800
        // frames, so pieces of 4799 end one frame earlier against that grid each time. With 4
        // sizes and 5 rates, 40 trials meet each pairing twice.
        const size_t pieces[] = {1, 4799, 8192, frames};
        const size_t piece = pieces[trial % 4];
        // The stream is told the total length up front, and the pieces added below sum to exactly
        // that.
        LoudnessStream stream(static_cast<int64_t>(frames), rate, stereo);
        for (size_t at = 0; at < frames;) {
            const size_t n = std::min(frames - at, piece == 1 ? 1 + rng() % 3000 : piece);
            stream.Add(left.data() + at, stereo ? right.data() + at : nullptr, static_cast<int64_t>(n));
            at += n;
        }
        SCOPED_TRACE(testing::Message() << "trial " << trial << ", " << frames << " frames at " << rate);
        EXPECT_EQ(stream.Loudness(), MeasureIntegratedLoudness(left.data(), stereo ? right.data() : nullptr,
                                                               static_cast<int>(frames), rate));
    }
    // Half of the promised 1000 frames arrive, so the stream must report the floor value and not a
    // figure for the part it has.
    LoudnessStream partial(1000, 48000, true);
    const std::vector<float> some(500, 0.5f);
    partial.Add(some.data(), some.data(), 500);
    EXPECT_EQ(partial.Loudness(), -100.0f) << "not every frame was handed in";
}
