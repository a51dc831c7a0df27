/*
 * Converts audio to a new length by reading the input at fractional positions i * step, where i is
 * the output frame. The sinc entry points all end in ResampleWindowedSincRange; the vector
 * versions allocate an output, convert from frame 0 and swap the result in. Converting in pieces
 * starts with ResampleWindowedSincReach, which tells which input frames must be in memory for the
 * range call. Linear interpolation is a separate path. Apart from the constant tap table, no state
 * is shared between calls.
 */
#include "audio/resample.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

namespace {

// sin(pi m / 8) and cos(pi m / 8) for the taps m = -7 .. 8.
struct TapTable {
    double sinM[16], cosM[16];
    TapTable()
    {
        for (int t = 0; t < 16; ++t) {
            const int m = t - 7;
            sinM[t] = std::sin(M_PI * m / 8.0);
            cosM[t] = std::cos(M_PI * m / 8.0);
        }
    }
};
const TapTable kTaps;

}  // namespace

void ResampleWindowedSincRange(const float* const* in, int64_t inFirst, int64_t inLength, float* const* out,
                               int channels, int64_t outFirst, int64_t outCount, double step)
{
    // Every tap of one output shares the fraction f = p - b, so with x = m - f:
    // sin(pi x) = -(-1)^m sin(pi f) and sin(pi x / 8) = sin(pi m/8) cos(pi f/8) - cos(pi m/8) sin(pi f/8).
    // The weights are worked out once per output and applied to every channel. An output's value
    // depends only on its own position, so a range is the whole conversion's frames.
    double w[16];
    for (int64_t i = outFirst; i < outFirst + outCount; ++i) {
        const double p = static_cast<double>(i) * step;
        const int64_t b = static_cast<int64_t>(p);
        const double f = p - static_cast<double>(b);
        const double sinF = std::sin(M_PI * f);
        const double sinF8 = std::sin(M_PI * f / 8.0), cosF8 = std::cos(M_PI * f / 8.0);
        // Taps outside the input are dropped rather than read as zeros. With step 0.5, output 3
        // sits at p = 1.5, so b = 1 and the taps start at m = -1, input frame 0.
        const int first = static_cast<int>(std::max<int64_t>(-7, -b));
        const int last = static_cast<int>(std::min<int64_t>(8, inLength - 1 - b));
        double weights = 0.0;
        for (int m = first; m <= last; ++m) {
            const int t = m + 7;
            const double x = m - f;
            const double sinPiX = (m & 1) ? sinF : -sinF;
            const double sinPiX8 = kTaps.sinM[t] * cosF8 - kTaps.cosM[t] * sinF8;
            // At x = 0 the quotient would be 0 / 0, so its limit of 1 is used. When f is 0 the
            // other weights vanish and the output is input frame b itself.
            w[t] = std::fabs(x) < 1e-9 ? 1.0 : sinPiX * sinPiX8 * 8.0 / (M_PI * M_PI * x * x);
            weights += w[t];
        }
        for (int c = 0; c < channels; ++c) {
            float& o = out[c][i - outFirst];
            // A position so far past the end that no tap is left has a weight sum of 0 and gives
            // silence instead of a division by zero.
            if (!(weights > 1e-12)) {
                o = 0.0f;
                continue;
            }
            // src points at frame b inside the caller's window: with b = 100 and inFirst = 93,
            // src[-7] is in[c][0].
            const float* src = in[c] + (b - inFirst);
            double acc = 0.0;
            for (int m = first; m <= last; ++m) acc += w[m + 7] * src[m];
            // Dividing by the weight sum keeps a constant input constant, also near the ends where
            // taps are missing.
            o = static_cast<float>(acc / weights);
        }
    }
}

void ResampleWindowedSincChannels(const float* const* in, float* const* out, int channels, int count, int newLength,
                                  double step)
{
    ResampleWindowedSincRange(in, 0, count, out, channels, 0, newLength, step);
}

void ResampleWindowedSincInto(const float* in, int count, int newLength, double step, float* out)
{
    ResampleWindowedSincChannels(&in, &out, 1, count, newLength, step);
}

void ResampleWindowedSincPair(int newLength, double step, std::vector<float>& left, std::vector<float>& right)
{
    if (newLength < 0) newLength = 0;
    const int count = static_cast<int>(std::min(left.size(), right.size()));
    std::vector<float> outL(static_cast<size_t>(newLength)), outR(static_cast<size_t>(newLength));
    const float* in[2] = {left.data(), right.data()};
    float* out[2] = {outL.data(), outR.data()};
    ResampleWindowedSincChannels(in, out, 2, count, newLength, step);
    left.swap(outL);
    right.swap(outR);
}

void ResampleWindowedSinc(int newLength, double step, std::vector<float>& samples)
{
    if (newLength < 0) newLength = 0;
    std::vector<float> out(static_cast<size_t>(newLength));
    ResampleWindowedSincInto(samples.data(), static_cast<int>(samples.size()), newLength, step, out.data());
    samples.swap(out);
}

void ResampleLinear(int newLength, double step, std::vector<float>& samples)
{
    if (newLength < 0) newLength = 0;
    const int n = static_cast<int>(samples.size());
    std::vector<float> out(static_cast<size_t>(newLength), 0.0f);
    if (n > 0)
        for (int i = 0; i < newLength; ++i) {
            const double p = i * step;
            // Past the end both neighbours are the last sample, so its value is held whatever f
            // becomes.
            const int k = std::min(n - 1, static_cast<int>(p));
            const double f = p - k;
            out[i] = static_cast<float>((1.0 - f) * samples[k] + f * samples[std::min(n - 1, k + 1)]);
        }
    samples.swap(out);
}

void ResampleWindowedSincReach(int64_t inLength, int64_t outFirst, int64_t outCount, double step, int64_t& first,
                               int64_t& end)
{
    if (outCount <= 0 || inLength <= 0) {
        first = end = 0;
        return;
    }
    const int64_t lastOut = outFirst + outCount - 1;
    first = std::clamp<int64_t>(static_cast<int64_t>(static_cast<double>(outFirst) * step) - 7, 0, inLength);
    // The furthest tap is 8 frames on and end is exclusive, hence 9. Output frames 100 to 149 at
    // step 0.5 need input [43, 83).
    end = std::clamp<int64_t>(static_cast<int64_t>(static_cast<double>(lastOut) * step) + 9, first, inLength);
}
