/*
 * Checks a real-input FFT by running the same seeded random signals through different entry points
 * and comparing the results. Single transforms serve as the reference for batches, and magnitude
 * calls of four signals as the reference for the wider passes. A directly summed DFT ties both
 * single and batch forward transforms to the definition. A plan has to be made for a size before
 * any transform of that size. Signals and outputs go in as arrays of pointers to separate buffers,
 * except in the lane form, where the test interleaves the samples itself. Forward and inverse
 * batches are compared within a tolerance, the wider magnitude passes and the lane form bit for
 * bit.
 */
#include "base/fft.h"

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstring>
#include <random>
#include <vector>

#include <gtest/gtest.h>

namespace {

// The seed fixes the signal, so a failure comes back with the same samples on the next run. Values
// lie between -1 and 1.
std::vector<float> RandomSignal(int n, unsigned seed)
{
    std::mt19937 rng(seed);
    std::uniform_real_distribution<float> uniform(-1.0f, 1.0f);
    std::vector<float> x(static_cast<size_t>(n));
    for (float& v : x) v = uniform(rng);
    return x;
}

// The scale for RelativeError. An empty or all-zero spectrum gives 0, which cannot serve as a
// divisor, so reference signals must not be silent.
float PeakMagnitude(const std::vector<FftComplex>& spectrum)
{
    float peak = 0.0f;
    for (const FftComplex& c : spectrum) peak = std::max(peak, std::hypot(c.re, c.im));
    return peak;
}

// Largest difference between two spectra, relative to the peak magnitude of the first.
float RelativeError(const std::vector<FftComplex>& reference, const std::vector<FftComplex>& other)
{
    float worst = 0.0f;
    for (size_t k = 0; k < reference.size(); ++k)
        worst = std::max(worst, std::hypot(reference[k].re - other[k].re, reference[k].im - other[k].im));
    // Dividing by the peak, not by each bin's own magnitude, keeps bins near zero from blowing up
    // the error. With a peak of 50, a bin that is off by 0.0002 counts as 4e-6 and passes the 1e-5
    // limit.
    return worst / PeakMagnitude(reference);
}

TEST(RealFft, BatchEqualsFourSingleTransforms)
{
    for (int n : {256, 512, 1024, 2048, 4096}) {
        SCOPED_TRACE(n);
        RealFftPlan plan;
        ASSERT_TRUE(MakeRealFftPlan(plan, n));
        std::vector<float> signals[kRealFftBatch];
        std::vector<FftComplex> single[kRealFftBatch], batch[kRealFftBatch];
        const float* in[kRealFftBatch];
        FftComplex* out[kRealFftBatch];
        // The single transforms are made once per size and stay the reference for every batch
        // count below.
        for (int s = 0; s < kRealFftBatch; ++s) {
            signals[s] = RandomSignal(n, 100 * n + s);
            signals[s][0] *= 1 + s;  // no two lanes alike
            single[s].resize(RealFftBins(n));
            RealFftForward(plan, signals[s].data(), single[s].data());
            in[s] = signals[s].data();
        }
        // Full batches and the partial ones at the end of an analysis.
        for (int count = 1; count <= kRealFftBatch; ++count) {
            SCOPED_TRACE(count);
            for (int s = 0; s < kRealFftBatch; ++s) {
                // Refilled for every count, so a result left by the previous count cannot pass for
                // a new one. The -7 also shows whether a partial batch writes to the outputs past
                // its count, which are valid buffers here.
                batch[s].assign(RealFftBins(n), FftComplex{-7.0f, -7.0f});
                out[s] = batch[s].data();
            }
            RealFftForwardBatch(plan, in, out, count);
            for (int s = 0; s < count; ++s) EXPECT_LT(RelativeError(single[s], batch[s]), 1e-5f) << "signal " << s;
            for (int s = count; s < kRealFftBatch; ++s) EXPECT_EQ(batch[s][0].re, -7.0f) << "signal " << s << " written";

            // Magnitudes, as imaginary-free spectra.
            std::vector<float> magnitudes[kRealFftBatch];
            float* mag[kRealFftBatch];
            for (int s = 0; s < kRealFftBatch; ++s) {
                magnitudes[s].assign(RealFftBins(n), -7.0f);
                mag[s] = magnitudes[s].data();
            }
            RealFftMagnitudeBatch(plan, in, mag, count);
            for (int s = 0; s < count; ++s) {
                // Only re is filled in. The im parts of both vectors keep the same initial value
                // and cancel in the difference, so RelativeError compares plain magnitudes.
                std::vector<FftComplex> expected(RealFftBins(n)), got(RealFftBins(n));
                for (int k = 0; k < RealFftBins(n); ++k) {
                    expected[k].re = std::hypot(single[s][k].re, single[s][k].im);
                    got[k].re = magnitudes[s][k];
                }
                EXPECT_LT(RelativeError(expected, got), 1e-5f) << "magnitudes of signal " << s;
            }
            for (int s = count; s < kRealFftBatch; ++s) EXPECT_EQ(magnitudes[s][0], -7.0f) << "signal " << s << " written";
        }
    }
}

// The library analysis takes magnitudes up to sixteen signals at a time: whatever pass runs them
// (one eight-lane pass where the processor has AVX, one sixteen-lane pass with AVX-512F), each
// signal's values are those of calls with four signals at a time, to the bit.
TEST(RealFft, ManySignalMagnitudesAreThoseOfFourSignalCallsToTheBit)
{
    for (int n : {2048, 256, 24, 10}) {
        SCOPED_TRACE(n);
        RealFftPlan plan;
        ASSERT_TRUE(MakeRealFftPlan(plan, n));
        const int bins = RealFftBins(n);
        std::vector<float> signals[kRealFftMagnitudeBatch], together[kRealFftMagnitudeBatch], apart[kRealFftMagnitudeBatch];
        const float* in[kRealFftMagnitudeBatch];
        float* outTogether[kRealFftMagnitudeBatch];
        float* outApart[kRealFftMagnitudeBatch];
        for (int count = 1; count <= kRealFftMagnitudeBatch; ++count) {
            SCOPED_TRACE(count);
            for (int s = 0; s < kRealFftMagnitudeBatch; ++s) {
                // The step of 17 is larger than the sixteen signals of a round, so no two counts
                // share a seed.
                signals[s] = RandomSignal(n, 500 + 17 * count + s);
                in[s] = signals[s].data();
                together[s].assign(bins, -7.0f);
                apart[s].assign(bins, -7.0f);
                outTogether[s] = together[s].data();
                outApart[s] = apart[s].data();
            }
            RealFftMagnitudeBatch(plan, in, outTogether, count);
            // Splits the same signals into groups of four with a shorter last one: a count of 6
            // becomes a call for 4 and a call for 2.
            for (int first = 0; first < count; first += kRealFftBatch)
                RealFftMagnitudeBatch(plan, in + first, outApart + first, std::min(kRealFftBatch, count - first));
            // Runs over the signals past count as well. Both sides still hold -7 there, so a stray
            // write by the joint call alone shows up as a mismatch.
            for (int s = 0; s < kRealFftMagnitudeBatch; ++s)
                for (int k = 0; k < bins; ++k)
                    ASSERT_EQ(std::memcmp(&together[s][k], &apart[s][k], sizeof(float)), 0)
                        << "signal " << s << " bin " << k << ": " << together[s][k] << " vs " << apart[s][k];
        }
    }
}

// Signals written straight into the eight- or sixteen-lane transform's input come out, lane by
// lane, as the magnitudes of four-signal calls square and root them, to the bit.
TEST(RealFft, LaneTransformsGiveTheSpectraOfFourSignalCalls)
{
    constexpr int n = 2048;
    RealFftPlan plan;
    ASSERT_TRUE(MakeRealFftPlan(plan, n));
    const int bins = RealFftBins(n);
    for (int lanes : {8, 16}) {
        SCOPED_TRACE(lanes);
        // Asked for once per lane count. Every round then rewrites all lanes * n values through
        // this pointer before the transform runs.
        float* input = RealFftLaneInput(plan, lanes);
        if (!input) continue;  // no such form on this processor
        for (int round = 0; round < 3; ++round) {
            std::vector<float> signals[16], expected[16];
            const float* in[16];
            float* out[16];
            for (int j = 0; j < lanes; ++j) {
                signals[j] = RandomSignal(n, 900 + 31 * round + j);
                if (round == 1) signals[j][j] = 0.0f;  // a zero and a tiny value in some lane
                // Lane j starts with 64 * j tiny samples, so lane 0 has none and lane 15 has 960
                // of its 2048.
                if (round == 2) std::fill(signals[j].begin(), signals[j].begin() + 64 * j, 1e-30f);
                expected[j].assign(bins, -7.0f);
                in[j] = signals[j].data();
                out[j] = expected[j].data();
                // All lanes of one sample stand side by side: with 8 lanes, sample 3 of lane 2
                // goes to index 26.
                for (int t = 0; t < n; ++t) input[lanes * t + j] = signals[j][t];
            }
            // Eight and sixteen are multiples of four, so every call here is a full batch.
            for (int first = 0; first < lanes; first += kRealFftBatch)
                RealFftMagnitudeBatch(plan, in + first, out + first, kRealFftBatch);
            // Only the input written above: the magnitude calls leave the lane input alone.
            const float* spectra = RealFftTransformLanes(plan, lanes);
            for (int j = 0; j < lanes; ++j)
                for (int k = 0; k < bins; ++k) {
                    // Each bin holds the real parts of all lanes, then their imaginary parts. With
                    // 8 lanes, bin 3 of lane 2 has re at index 50 and im at 58.
                    const float re = spectra[2 * lanes * k + j], im = spectra[2 * lanes * k + lanes + j];
                    // Not std::hypot, which may round differently and so break the comparison to
                    // the bit.
                    const float got = std::sqrt(re * re + im * im);
                    ASSERT_EQ(std::memcmp(&got, &expected[j][k], sizeof(float)), 0)
                        << "lane " << j << " bin " << k << ": " << got << " vs " << expected[j][k];
                }
        }
    }
}

// The single inverse is first checked against the original signal, and only then used as the
// reference for the batch. Both tolerances grow with n because the output is n times the signal.
TEST(RealFft, InverseBatchEqualsSingleInverses)
{
    for (int n : {256, 2048, 24}) {
        SCOPED_TRACE(n);
        RealFftPlan plan;
        ASSERT_TRUE(MakeRealFftPlan(plan, n));
        std::vector<FftComplex> spectra[kRealFftBatch];
        std::vector<float> single[kRealFftBatch], batch[kRealFftBatch];
        const FftComplex* in[kRealFftBatch];
        float* out[kRealFftBatch];
        for (int s = 0; s < kRealFftBatch; ++s) {
            const std::vector<float> signal = RandomSignal(n, 300 + s);
            spectra[s].resize(RealFftBins(n));
            RealFftForward(plan, signal.data(), spectra[s].data());
            single[s].resize(n);
            RealFftInverse(plan, spectra[s].data(), single[s].data());
            for (int t = 0; t < n; ++t) ASSERT_NEAR(single[s][t], n * signal[t], 1e-3f * n);  // forward then inverse scales by n
            in[s] = spectra[s].data();
        }
        for (int count = 1; count <= kRealFftBatch; ++count) {
            SCOPED_TRACE(count);
            for (int s = 0; s < kRealFftBatch; ++s) {
                batch[s].assign(n, -7.0f);
                out[s] = batch[s].data();
            }
            RealFftInverseBatch(plan, in, out, count);
            for (int s = 0; s < count; ++s)
                for (int t = 0; t < n; ++t) ASSERT_NEAR(batch[s][t], single[s][t], 1e-5f * n) << "signal " << s << " sample " << t;
            for (int s = count; s < kRealFftBatch; ++s) EXPECT_EQ(batch[s][0], -7.0f) << "signal " << s << " written";
        }
    }
}

// The other tests compare library calls with each other and would miss an error common to both
// sides. This one fixes the sign of the exponent and the missing scale factor.
TEST(RealFft, AgreesWithANaiveDft)
{
    // 32 is all radix-4 work; 24 and 10 go through radix 3 and 5 butterflies.
    for (int n : {32, 24, 10}) {
        SCOPED_TRACE(n);
        RealFftPlan plan;
        ASSERT_TRUE(MakeRealFftPlan(plan, n));
        std::vector<float> signals[kRealFftBatch];
        std::vector<FftComplex> single(RealFftBins(n)), batch[kRealFftBatch];
        const float* in[kRealFftBatch];
        FftComplex* out[kRealFftBatch];
        for (int s = 0; s < kRealFftBatch; ++s) {
            signals[s] = RandomSignal(n, 7 + s);
            batch[s].resize(RealFftBins(n));
            in[s] = signals[s].data();
            out[s] = batch[s].data();
        }
        RealFftForwardBatch(plan, in, out, kRealFftBatch);
        for (int s = 0; s < kRealFftBatch; ++s) {
            std::vector<FftComplex> naive(RealFftBins(n));
            for (int k = 0; k < RealFftBins(n); ++k) {
                std::complex<double> sum = 0.0;
                // Summed in double so that the reference's own rounding stays far below the 1e-5
                // limit. For n = 32 and k = 8 the angle moves by a quarter turn per sample.
                for (int t = 0; t < n; ++t) sum += static_cast<double>(signals[s][t]) * std::polar(1.0, -2.0 * M_PI * k * t / n);
                naive[k] = FftComplex{static_cast<float>(sum.real()), static_cast<float>(sum.imag())};
            }
            RealFftForward(plan, signals[s].data(), single.data());
            EXPECT_LT(RelativeError(naive, single), 1e-5f) << "single, signal " << s;
            EXPECT_LT(RelativeError(naive, batch[s]), 1e-5f) << "batch, signal " << s;
        }
    }
}

// A refused size must also clear the plan. It is made valid for 64 first, so the refusal of 0 has
// a live plan to reset.
TEST(RealFft, RejectsSizesItCannotTransform)
{
    RealFftPlan plan;
    ASSERT_TRUE(MakeRealFftPlan(plan, 64));
    // Zero, a negative size, odd sizes and one above the maximum.
    for (int n : {0, -2, 1, 63, kRealFftMaxSize + 2}) {
        EXPECT_FALSE(MakeRealFftPlan(plan, n)) << n;
        EXPECT_EQ(plan.size, 0);
        EXPECT_EQ(plan.state, nullptr);
    }
    // A plan cleared by refusals can be made again, here with the small even size 2.
    EXPECT_TRUE(MakeRealFftPlan(plan, 2));
}

}  // namespace
