/*
 * Checks pitch detection, windowed loudness and spectrum figures, the search for the sounding
 * region, and the peak and RMS columns of a voice, mostly on synthetic signals whose answers are
 * known. The YIN code is held to bit equality with two plain forms written here, one for the
 * difference function and one for the whole search. EstimatePitch, which builds on that result, is
 * held to tolerances and to an external pitch tool when one is installed.
 */
#include "library/signal_analysis.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <random>
#include <string>

#include <gtest/gtest.h>

#include "audio/mix_engine.h"
#include "library/sound_descriptors.h"
#include "library/voice_overview.h"
#include "support/sound_fixtures.h"
#include "support/test_env.h"
#include "support/voice_frames.h"

namespace {

using zktest::HarmonicTone;
using zktest::SineBuffer;

// The cents belong to the nearest note before it is limited to 0..127. For 4 Hz the note is 69 +
// 12 * log2(4 / 440), about -12.38: the nearest is -12, which leaves -37.6 cents, while the note
// returned is 0. 15000 Hz gives 130.1 and so 127 with 9.6 cents.
TEST(FrequencyToNote, NotesAndCentsFromTheUnclampedNote)
{
    struct Case {
        float hz;
        int note;
        float cents;
    } cases[] = {
        {440.0f, 69, 0.0f}, {1000.0f, 83, 21.3f}, {4.0f, 0, -37.6f}, {15000.0f, 127, 9.6f}, {0.0f, -1, 0.0f}, {-5.0f, -1, 0.0f},
    };
    for (const Case& c : cases) {
        // Starting values no case expects, so an output left unwritten shows, also for zero and
        // negative frequencies.
        int note = 99;
        float cents = 99.0f;
        FrequencyToNote(c.hz, note, cents);
        EXPECT_EQ(note, c.note) << c.hz;
        EXPECT_NEAR(cents, c.cents, 0.1f) << c.hz;
    }
}

TEST(YinPitch, FindsSinesAndRefusesShortBuffers)
{
    // Starts at 1 so that the refusal has to reset it.
    float confidence = 1.0f;
    std::vector<float> tiny = SineBuffer(1000, 48000, 100);
    EXPECT_EQ(YinPitch(tiny.data(), 100, 48000, confidence, 8192), 0.0f);
    EXPECT_EQ(confidence, 0.0f);

    for (double hz : {80.0, 440.0, 1000.0, 5000.0}) {
        std::vector<float> tone = SineBuffer(hz, 48000, 8192);
        const float f = YinPitch(tone.data(), 8192, 48000, confidence, 8192);
        // At 5000 Hz the period is 9.6 samples. The nearest whole lag, 10, would give 4800 Hz, 4
        // percent off, so the tolerance of 1 percent also requires interpolation between lags.
        EXPECT_NEAR(f, hz, hz * 0.01) << hz;
        EXPECT_GT(confidence, 0.9f);
    }
    // Silence has no period.
    std::vector<float> silence(4096, 0.0f);
    EXPECT_EQ(YinPitch(silence.data(), 4096, 48000, confidence, 8192), 0.0f);
}

// YIN's difference function as the analysis has always taken it, one lag at a time in scalar sums
// added as (s0 + s3) + (s1 + s2).
// YinDifferences takes four lags at once in vector lanes and must give these values to the bit,
// or a rescanned library's pitches could change.
TEST(YinPitch, DifferencesAreTheScalarSumsToTheBit)
{
    std::mt19937 random(70);
    std::uniform_real_distribution<float> noise(-1.0f, 1.0f);
    for (int round = 0; round < 60; ++round) {
        // Windows of every remainder by four; tones with noise, and noise alone.
        const int w = 2 + static_cast<int>(random() % 1500);
        const double hz = 60.0 + random() % 2000;
        const float noiseLevel = round % 5 == 0 ? 1.0f : 0.05f * (round % 4);
        // The furthest sample read is j + tau = (w - 1) + (w - 1), so two windows of samples are
        // enough.
        std::vector<float> signal(static_cast<size_t>(2 * w));
        for (size_t i = 0; i < signal.size(); ++i)
            signal[i] = static_cast<float>(0.6 * std::sin(2.0 * M_PI * hz * i / 48000.0)) + noiseLevel * noise(random);
        std::vector<double> differences(static_cast<size_t>(w), -1.0);
        YinDifferences(signal.data(), w, differences.data());
        for (int tau = 1; tau < w; ++tau) {
            double s[4] = {};
            int j = 0;
            for (; j + 4 <= w; j += 4)
                for (int k = 0; k < 4; ++k) {
                    // The subtraction happens in float and only its result is widened. Subtracting
                    // in double would round differently and break the bit comparison.
                    const double d = signal[j + k] - signal[j + k + tau];
                    s[k] += d * d;
                }
            // The samples left over after the groups of four all go into the first sum. Spreading
            // them over the four would change the rounding.
            for (; j < w; ++j) {
                const double d = signal[j] - signal[j + tau];
                s[0] += d * d;
            }
            // The grouping is part of the expected value, since floating-point addition is not
            // associative.
            const double expected = (s[0] + s[3]) + (s[1] + s[2]);
            ASSERT_EQ(std::memcmp(&differences[tau], &expected, sizeof expected), 0)
                << "round " << round << " w " << w << " tau " << tau << ": " << differences[tau] << " vs " << expected;
        }
    }
}

// YIN as defined: the whole difference function first, then the search. YinPitch makes the
// function only as far as its search reads it, and must find the same pitch and confidence to the
// bit.
float YinPitchOfEveryLag(const float* samples, int count, float rate, float& confidence)
{
    // Set first, so each early return below reports no confidence.
    confidence = 0.0f;
    // Half the samples form the window and the other half leave room for the lag, so w is at most
    // 4096 and fewer than 128 samples are refused.
    const int w = std::min(8192, count) / 2;
    if (w < 64) return 0.0f;
    // The lags span pitches from 10 kHz down to 30 Hz: at 48000 that is 4 up to, but not
    // including, 1600. The lower limit of 2 keeps the left neighbour read by the interpolation at
    // lag 1 or later, and w - 1 keeps the right one inside the array.
    const int tauMin = std::max(2, static_cast<int>(rate / 10000.0f));
    const int tauMax = std::min(static_cast<int>(rate / 30.0f), w - 1);
    if (tauMin >= tauMax) return 0.0f;
    std::vector<double> cmnd(static_cast<size_t>(w), 1.0);
    YinDifferences(samples, w, cmnd.data());
    double running = 0.0;
    for (int lag = 1; lag < w; ++lag) {
        // The raw difference must be added before the next line overwrites it.
        running += cmnd[lag];
        // Divides each difference by the mean of those up to its lag. Differences 4, 2 and 0
        // become 1, 2 * 2 / 6 = 0.67 and 0. Silence keeps the sum at zero, so each lag gets 1 and
        // none looks like a period.
        cmnd[lag] = running > 0.0 ? lag * cmnd[lag] / running : 1.0;
    }
    int tau = -1;
    // Takes the first lag under 0.15 and then walks down to the bottom of that dip. The lowest dip
    // overall could lie at a multiple of the period and give a pitch an octave or more too low.
    // Setting tau also ends the outer loop.
    for (int t = tauMin; t < tauMax && tau < 0; ++t)
        if (cmnd[t] < 0.15)
            for (tau = t; tau + 1 < tauMax && cmnd[tau + 1] < cmnd[tau];) ++tau;
    if (tau < 0) {
        // With no clear dip the lowest lag in the range still counts, up to 0.5. Such a pitch
        // therefore has a confidence of at least 0.5 but no more than 0.85.
        tau = static_cast<int>(std::min_element(cmnd.begin() + tauMin, cmnd.begin() + tauMax) - cmnd.begin());
        if (cmnd[tau] > 0.5) return 0.0f;
    }
    double period = tau;
    if (tau < w - 1) {
        const double a = cmnd[tau - 1], b = cmnd[tau], e = cmnd[tau + 1];
        // Places the bottom of a parabola through the three values. With 0.3, 0.1 and 0.2, g is
        // 0.3 and the shift is 0.1 / 0.6, about 0.17 of a lag towards the lower neighbour. A
        // nearly flat curve keeps the whole lag, which avoids dividing by almost zero.
        const double g = a - 2.0 * b + e;
        if (std::fabs(2.0 * g) > 1e-9) period = tau + (a - e) / (2.0 * g);
    }
    // Uses the value at the whole lag, not the interpolated bottom.
    confidence = 1.0f - std::clamp(static_cast<float>(cmnd[tau]), 0.0f, 1.0f);
    return static_cast<float>(rate / period);
}

TEST(YinPitch, FindsWhatTheWholeDifferenceFunctionGives)
{
    std::mt19937 random(71);
    std::uniform_real_distribution<float> noise(-1.0f, 1.0f);
    const float rates[] = {8000.0f, 22050.0f, 44100.0f, 48000.0f, 96000.0f, 192000.0f};
    int pitched = 0, unpitched = 0;
    for (int round = 0; round < 400; ++round) {
        // Periods from two samples to past the search's end, the period's dip falling anywhere
        // among the lags made at once; pure tones, tones with harmonics or noise, and noise alone.
        const float rate = rates[random() % 6];
        // Lengths reach 9127, so some rounds exceed the limit of 8192 and check that only the
        // first 8192 samples count.
        int count = round % 3 == 0 ? 2048 : 128 + static_cast<int>(random() % 9000);
        double period = 2.0 + (random() % 100000) / 100.0;
        if (round % 5 == 1) {
            // The dip at the search's last lag, w - 2, where the lags are made 32 at a time from 1.
            count = 4 + 64 * (2 + static_cast<int>(random() % 60));
            // With count = 4 + 64k the window w is 32k + 2, so lag w - 2 = 32k closes a group of
            // 32 while its right neighbour, needed for the interpolation, opens the next. Periods
            // from 0.9 to about 1.1 times w put the dip around that place.
            period = (count / 2) * (0.9 + 0.002 * (random() % 100));
        }
        const float noiseLevel = round % 7 == 0 ? 1.0f : 0.1f * static_cast<float>(random() % 6);
        const double second = 0.1 * (random() % 8);
        std::vector<float> signal(static_cast<size_t>(count));
        for (int i = 0; i < count; ++i)
            signal[i] = static_cast<float>(0.5 * std::sin(2.0 * M_PI * i / period) + second * std::sin(4.0 * M_PI * i / period)) +
                        noiseLevel * noise(random);
        // The two start apart, so a confidence written by neither function cannot pass as equal.
        float expectedConfidence = -1.0f, confidence = -2.0f;
        const float expected = YinPitchOfEveryLag(signal.data(), count, rate, expectedConfidence);
        const float found = YinPitch(signal.data(), count, rate, confidence, 8192);
        ASSERT_EQ(std::memcmp(&found, &expected, sizeof found), 0) << "round " << round << ": " << found << " vs " << expected;
        ASSERT_EQ(std::memcmp(&confidence, &expectedConfidence, sizeof confidence), 0) << "round " << round;
        (expected > 0.0f ? pitched : unpitched) += 1;
    }
    // Guards the test itself: agreement means little if nearly every round ended the same way.
    EXPECT_GT(pitched, 100);
    EXPECT_GT(unpitched, 20);

    // Any range of lags gives the values of the whole function.
    for (int round = 0; round < 40; ++round) {
        const int w = 2 + static_cast<int>(random() % 1500);
        std::vector<float> signal(static_cast<size_t>(2 * w));
        for (float& v : signal) v = noise(random);
        std::vector<double> whole(static_cast<size_t>(w), -1.0), ranged(static_cast<size_t>(w), -1.0);
        YinDifferences(signal.data(), w, whole.data());
        for (int from = 1; from < w;) {
            // The end of a range is exclusive, since the next one starts there. The last may lie
            // past w, as with from = 45, to = 70 and w = 50. The test relies on YinDifferences
            // ending at w, because ranged holds only w values.
            const int to = from + 1 + static_cast<int>(random() % 40);
            YinDifferences(signal.data(), w, from, to, ranged.data());
            from = to;
        }
        // Lag 0 is left out of the comparison, as the ranges start at 1.
        ASSERT_EQ(std::memcmp(whole.data() + 1, ranged.data() + 1, (w - 1) * sizeof(double)), 0) << "round " << round;
    }
}

TEST(EstimatePitch, WithinOnePercentOnSinesAndHarmonicTones)
{
    struct Case {
        const char* what;
        std::vector<float> samples;
        double hz;
    } cases[] = {
        {"100 Hz sine, 10000 samples (no octave check)", SineBuffer(100, 48000, 10000), 100},
        {"110 Hz sine, 20000 samples (octave check)", SineBuffer(110, 48000, 20000), 110},
        {"440 Hz sine", SineBuffer(440, 48000, 8192), 440},
        {"1 kHz sine", SineBuffer(1000, 48000, 8192), 1000},
        {"3.5 kHz sine at 44.1 kHz", SineBuffer(3500, 44100, 8192), 3500},
        {"220 Hz, weak fundamental", HarmonicTone(220, 48000, 8192, {0.05, 0.5, 0.4, 0.3, 0.2}), 220},
        {"110 Hz, weak fundamental, 20000 samples", HarmonicTone(110, 48000, 20000, {0.04, 0.4, 0.4, 0.3, 0.2, 0.1}), 110},
        {"987 Hz, weak fundamental", HarmonicTone(987, 48000, 8192, {0.1, 0.6, 0.3}), 987},
    };
    for (const Case& c : cases) {
        float confidence = 0.0f;
        // The rate is picked by the frequency of the single case made at 44.1 kHz. Another case at
        // that rate, or a 3500 Hz case at 48 kHz, needs this condition changed.
        const float f = EstimatePitch(c.samples.data(), static_cast<int>(c.samples.size()), c.hz == 3500 ? 44100.0f : 48000.0f, confidence);
        EXPECT_NEAR(f, c.hz, c.hz * 0.01) << c.what;
        EXPECT_GT(confidence, 0.15f) << c.what;
    }
    float confidence = 1.0f;
    std::vector<float> silence(8192, 0.0f);
    EXPECT_EQ(EstimatePitch(silence.data(), 8192, 48000, confidence), 0.0f);
    EXPECT_EQ(confidence, 0.0f);
}

TEST(EstimatePitch, ShortLowTonesReturnTheYinResult)
{
    std::vector<float> tone = SineBuffer(100, 48000, 10000);
    float yinConfidence = 0.0f, confidence = 0.0f;
    const float yin = YinPitch(tone.data(), 10000, 48000, yinConfidence, 8192);
    // Exact equality is meant: at this length and pitch the estimate has to be the YIN value
    // itself, not one merely close to it.
    EXPECT_EQ(EstimatePitch(tone.data(), 10000, 48000, confidence), yin);
    EXPECT_EQ(confidence, yinConfidence);
}

TEST(EstimatePitch, AgreeingHarmonicsRaiseTheConfidence)
{
    // Noise lowers the YIN confidence below 1 so that the raise shows.
    std::vector<float> tone = HarmonicTone(440, 48000, 8192, {0.5, 0.3, 0.25, 0.2, 0.15, 0.1});
    auto noise = zktest::Noise(0.25);
    for (size_t i = 0; i < tone.size(); ++i) tone[i] += noise(0, static_cast<long>(i));
    float yinConfidence = 0.0f, confidence = 0.0f;
    YinPitch(tone.data(), 8192, 48000, yinConfidence, 8192);
    // A precondition of the checks below: a confidence already near 1 would leave no room for the
    // raise of 0.04.
    ASSERT_LT(yinConfidence, 0.95f);
    EXPECT_NEAR(EstimatePitch(tone.data(), 8192, 48000, confidence), 440.0f, 4.4f);
    EXPECT_GT(confidence, yinConfidence + 0.04f);  // at least one harmonic agreed
    // The raise is limited to 0.15 in total and the result to 1. The small addition allows for
    // float rounding.
    EXPECT_LE(confidence, std::min(1.0f, yinConfidence + 0.15f) + 1e-6f);
}

// The median pitch that aubio's YIN reports for a file, or 0 when the tool is absent.
double AubioYinMedian(const std::string& path)
{
    // The path stands in single quotes for the shell, so it must not contain one itself.
    std::string command = "aubiopitch -p yin -B 2048 -H 1024 -i '" + path + "' 2>/dev/null";
    FILE* pipe = popen(command.c_str(), "r");
    // popen starts a shell, so a missing tool still gives a stream here. It merely delivers no
    // values, which the check for an empty list turns into 0.
    if (!pipe) return 0.0;
    std::vector<double> values;
    double time = 0.0, hz = 0.0;
    // Reads pairs of time and pitch until the first text that is not two numbers. Frames without a
    // usable pitch fall outside 20 to 10000 Hz and would otherwise pull the median down.
    while (std::fscanf(pipe, "%lf %lf", &time, &hz) == 2)
        if (hz > 20.0 && hz < 10000.0) values.push_back(hz);
    pclose(pipe);
    if (values.empty()) return 0.0;
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

TEST(EstimatePitch, AgreesWithAnIndependentYin)
{
    if (std::system("command -v aubiopitch >/dev/null 2>&1") != 0) GTEST_SKIP() << "aubiopitch (aubio-tools) not installed";
    const auto dir = zktest::MakeScratchDir("aubio");
    struct Fixture {
        const char* name;
        std::vector<float> samples;
    } fixtures[] = {
        {"sine330.wav", SineBuffer(330, 48000, 48000)},
        {"tone196.wav", HarmonicTone(196, 48000, 48000, {0.4, 0.3, 0.2, 0.1})},
        {"tone523.wav", HarmonicTone(523.25, 48000, 48000, {0.1, 0.5, 0.2})},
        {"sine1760.wav", SineBuffer(1760, 48000, 48000)},
    };
    for (const Fixture& fixture : fixtures) {
        const std::string path = (dir / fixture.name).string();
        zktest::SoundSpec spec;
        spec.frames = static_cast<long>(fixture.samples.size());
        // Holds the fixture by reference, so the sound must be written within this pass of the
        // loop. The channel is ignored.
        spec.sample = [&](int, long i) { return fixture.samples[i]; };
        zktest::WriteSound(path, spec);
        const double aubio = AubioYinMedian(path);
        ASSERT_GT(aubio, 0.0) << fixture.name;
        float confidence = 0.0f;
        // One stretch, samples 4096 to 20480, stands against the tool's median over the whole
        // file. That is fair only because the fixtures are steady tones.
        const float ours = EstimatePitch(fixture.samples.data() + 4096, 16384, 48000, confidence);
        EXPECT_NEAR(ours, aubio, aubio * 0.01) << fixture.name;
    }
}

TEST(PeakBinNear, InterpolatesAndRejects)
{
    std::vector<float> mag(64, 0.0f);
    mag[20] = 1.0f;
    mag[19] = 0.5f;
    mag[21] = 0.5f;
    SpectrumView view{10.0f, 64, mag.data()};
    // Bins are 10 Hz wide, so the peak in bin 20 is at 200 Hz. Equal neighbours leave it there,
    // although 205 Hz was asked for.
    EXPECT_NEAR(PeakBinNear(view, 205.0f, 0.06f), 200.0f, 1e-3f);
    mag[21] = 0.9f;  // the vertex moves towards the stronger neighbour
    EXPECT_GT(PeakBinNear(view, 205.0f, 0.06f), 200.0f);
    EXPECT_EQ(PeakBinNear(view, 400.0f, 0.06f), 0.0f);  // nothing near 400 Hz
    std::vector<float> silent(64, 0.0f);
    EXPECT_EQ(PeakBinNear(SpectrumView{10.0f, 64, silent.data()}, 200.0f, 0.06f), 0.0f);
}

TEST(AnalyzeWindows, WindowsHopsAndShortRanges)
{
    // A low sine followed by a high one: later windows are brighter and hold more high energy.
    std::vector<float> low = SineBuffer(200, 48000, 24000), high = SineBuffer(8000, 48000, 24000, 0.25);
    std::vector<float> samples = low;
    samples.insert(samples.end(), high.begin(), high.end());
    int hop = 0, window = 0;
    std::vector<WindowStats> stats;
    AnalyzeWindows(samples, 48000, 0, 48000, hop, window, stats);
    EXPECT_EQ(hop, 2400);
    EXPECT_EQ(window, 9600);
    // Windows of 9600 samples start every 2400 while they fit: (48000 - 9600) / 2400 + 1 = 17. The
    // first lies wholly in the low sine and the last, from 38400, wholly in the high one.
    ASSERT_EQ(stats.size(), 17u);
    EXPECT_EQ(stats[16].start, 16 * 2400);
    // The level is relative to the loudest window, so the low sine gives 1 and the quieter high
    // one about half.
    EXPECT_FLOAT_EQ(stats[0].rms, 1.0f);
    EXPECT_NEAR(stats[16].rms, 0.5f, 0.02f);
    EXPECT_LT(stats[0].brightness, 0.05f);  // mean bin of 200 Hz: about 2 of 256
    EXPECT_GT(stats[16].brightness, 0.3f);  // 8 kHz: about 85 of 256
    EXPECT_LT(stats[0].hfRatio, 0.3f);
    EXPECT_GT(stats[16].hfRatio, 0.9f);
    EXPECT_FLOAT_EQ(stats[16].zcr, 1.0f);

    // A range shorter than 4 hops: one window over the whole range; under 512 samples the
    // brightness comes from the raw zero-crossing rate.
    std::vector<float> noise(400);
    auto gen = zktest::Noise();
    for (size_t i = 0; i < noise.size(); ++i) noise[i] = gen(0, static_cast<long>(i));
    int crossings = 0;
    // Starts at 101 so that the first pair compared is the first inside the range: 300 samples
    // make 299 pairs. Zero counts as positive.
    for (size_t i = 101; i < 400; ++i) crossings += (noise[i] >= 0) != (noise[i - 1] >= 0);
    AnalyzeWindows(noise, 1000, 100, 400, hop, window, stats);
    // At a rate of 1000 the hop is held at 64 samples. Four hops are 256, which fits once into the
    // 300 samples; a second window would need 320.
    EXPECT_EQ(hop, 64);
    EXPECT_EQ(window, 256);
    ASSERT_EQ(stats.size(), 1u);
    EXPECT_EQ(stats[0].start, 100);
    AnalyzeWindows(noise, 48000, 100, 400, hop, window, stats);
    ASSERT_EQ(stats.size(), 1u);
    // At 48000 four hops would be 9600 samples, so the window shrinks to the whole range.
    EXPECT_EQ(window, 300);
    // The value is capped at 1, which is reached from 60 crossings among the 299 pairs.
    EXPECT_FLOAT_EQ(stats[0].brightness, std::min(1.0f, 5.0f * crossings / 299.0f));
}

TEST(AnalyzeWindows, BatchedSpectraMatchWindowsMeasuredAlone)
{
    // Six windows: one batch of four spectra and a batch of two. Each brightness must equal that of
    // its window measured on its own, with a single transform.
    std::vector<float> samples = HarmonicTone(180, 48000, 21600, {0.4, 0.2, 0.1});
    auto gen = zktest::Noise(0.05);
    // The growing level and the noise swelling anew every 7000 samples give each window its own
    // spectrum, so results put in the wrong place within a batch would show.
    for (size_t i = 0; i < samples.size(); ++i) samples[i] *= 1.0f + static_cast<float>(i) / 8000.0f;
    for (size_t i = 0; i < samples.size(); ++i) samples[i] += gen(0, static_cast<long>(i)) * static_cast<float>(i % 7000) / 7000.0f;
    int hop = 0, window = 0;
    std::vector<WindowStats> stats, alone;
    AnalyzeWindows(samples, 48000, 0, 21600, hop, window, stats);
    ASSERT_EQ(stats.size(), 6u);
    for (size_t w = 0; w < stats.size(); ++w) {
        int h = 0, n = 0;
        // The range is exactly one window of four hops, so a single window comes back. Only
        // brightness is compared, because levels are relative to the loudest window of their own
        // range.
        AnalyzeWindows(samples, 48000, stats[w].start, stats[w].start + window, h, n, alone);
        ASSERT_EQ(alone.size(), 1u);
        EXPECT_NEAR(stats[w].brightness, alone[0].brightness, 1e-6f) << "window " << w;
        if (w > 0) EXPECT_NE(stats[w].brightness, stats[w - 1].brightness) << "window " << w;
    }
}

TEST(FindActiveRegion, FindsTheSoundingPart)
{
    int start = -1, end = -1;
    std::vector<float> shortSound = SineBuffer(300, 48000, 19200);
    FindActiveRegion(shortSound, 48000, start, end);
    EXPECT_EQ(start, 0);
    EXPECT_EQ(end, 19200);

    std::vector<float> samples(4 * 48000, 0.0f);
    auto noise = zktest::Noise();
    for (int i = 48000; i < 3 * 48000; ++i) samples[i] = noise(0, i);
    FindActiveRegion(samples, 48000, start, end);
    // The tolerance is 2400 samples, one hop of the window analysis at this rate.
    EXPECT_NEAR(start, 48000, 2400);
    EXPECT_NEAR(end, 3 * 48000, 2400);

    std::vector<float> silence(96000, 0.0f);
    FindActiveRegion(silence, 48000, start, end);
    // Silence yields the whole range, not an empty one.
    EXPECT_EQ(start, 0);
    EXPECT_EQ(end, 96000);
}

TEST(BuildVoiceOverview, ColumnPeaksAndRms)
{
    auto voice = std::make_unique<MixVoice>();
    // Fills the overview with nonzero values first, so that zeros afterwards prove that a voice
    // without frames is cleared.
    SetVoiceOverview(*voice, std::vector<float>(kVoiceOverviewSize, 7.0f).data());
    voice->frameCount = 0;
    BuildVoiceOverview(*voice);
    const std::vector<float> cleared = VoiceOverviewValues(*voice);
    EXPECT_TRUE(std::all_of(cleared.begin(), cleared.end(), [](float v) { return v == 0.0f; }));

    // 1000 frames over 2048 columns: each column holds 0 or 1 frame.
    voice->frameCount = 1000;
    voice->samples = ChannelOf(1000, [](size_t i) { return (i % 2 ? -1.0f : 1.0f) * static_cast<float>(i) / 1000.0f; });
    BuildVoiceOverview(*voice);
    std::vector<float> values = VoiceOverviewValues(*voice);
    // The peaks come first and the RMS values follow 2048 entries later. Both pointers refer into
    // values, so reread copies into the same storage; assigning a new vector could leave them
    // dangling.
    const float* peaks = values.data();
    const float* rms = peaks + 2048;
    auto reread = [&] {
        const std::vector<float> now = VoiceOverviewValues(*voice);
        std::copy(now.begin(), now.end(), values.begin());
    };
    int filled = 0;
    for (int c = 0; c < 2048; ++c) {
        EXPECT_EQ(peaks[c], rms[c]) << c;  // one frame: its magnitude is both
        filled += peaks[c] > 0.0f;
    }
    EXPECT_EQ(filled, 999);  // frame 0 is silent
    // Fits column c running from floor(c * 1000 / 2048) up to floor((c + 1) * 1000 / 2048). For
    // 2047 that is frame 999 alone, and for 2046 it is 999 to 999, which is empty.
    EXPECT_FLOAT_EQ(peaks[2047], 0.999f);
    EXPECT_EQ(peaks[2046], 0.0f);  // an empty column

    // Stereo: the larger magnitude of both channels, over many frames per column.
    voice->frameCount = 2048 * 4;
    voice->samples.assign(2048 * 4, 0.5f);
    // With four frames to a column, frame 5 falls in column 1. Its negative sign checks that
    // magnitudes are compared, not signed values.
    voice->samplesRight = ChannelOf(2048 * 4, [](size_t i) { return i == 5 ? -0.9f : -0.25f; });
    voice->stereo = 1;
    BuildVoiceOverview(*voice);
    reread();
    // Held in steps of the largest value (0.9), which is kept exact.
    const float step = 0.9f / 65535.0f;
    EXPECT_FLOAT_EQ(peaks[1], 0.9f);
    // The louder channel is taken frame by frame before squaring: 0.9 once and 0.5 three times, so
    // the root of 1.56 / 4, about 0.6245.
    EXPECT_NEAR(rms[1], std::sqrt((0.81f + 3 * 0.25f) / 4), step);
    EXPECT_NEAR(peaks[0], 0.5f, step);
    // The right channel keeps its samples, so the peak falling to 0.5 shows that the flag alone
    // decides whether they count.
    voice->stereo = 0;
    BuildVoiceOverview(*voice);
    reread();
    EXPECT_FLOAT_EQ(peaks[1], 0.5f);
}


}  // namespace
