/*
 * Resamples float signals, either with a 16-tap windowed sinc or by linear interpolation. The
 * caller gives both the output length and the step, in input samples per output sample, and
 * neither is derived from the other. The kernel's sines come from a table built once, so the tap
 * loop calls no trigonometric function.
 */
#include "render/resample.h"

#include <algorithm>
#include <cmath>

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

void ResampleWindowedSincInto(const float* in, int count, int newLength, double step, float* out)
{
    // Every tap of one output shares the fraction f = p - b, so with x = m - f:
    // sin(pi x) = -(-1)^m sin(pi f) and sin(pi x / 8) = sin(pi m/8) cos(pi f/8) - cos(pi m/8) sin(pi f/8).
    for (int i = 0; i < newLength; ++i) {
        const double p = i * step;
        const int b = static_cast<int>(p);
        const double f = p - b;
        const double sinF = std::sin(M_PI * f);
        const double sinF8 = std::sin(M_PI * f / 8.0), cosF8 = std::cos(M_PI * f / 8.0);
        // Clips the taps to the input: with count 100, b = 2 runs m from -2 to 8 and b = 97 from
        // -7 to 2. With no input the range is empty.
        const int first = std::max(-7, -b), last = std::min(8, count - 1 - b);
        double acc = 0.0, weights = 0.0;
        for (int m = first; m <= last; ++m) {
            const double x = m - f;
            double w;
            // At x = 0 the formula below would be 0 / 0; the kernel's limit there is 1.
            if (std::fabs(x) < 1e-9) {
                w = 1.0;
            } else {
                const int t = m + 7;
                const double sinPiX = (m & 1) ? sinF : -sinF;
                const double sinPiX8 = kTaps.sinM[t] * cosF8 - kTaps.cosM[t] * sinF8;
                w = sinPiX * sinPiX8 * 8.0 / (M_PI * M_PI * x * x);
            }
            acc += w * in[b + m];
            weights += w;
        }
        // Dividing by the weight sum holds a constant input at its level even where taps were
        // clipped; without taps the output is silence.
        out[i] = weights > 1e-12 ? static_cast<float>(acc / weights) : 0.0f;
    }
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
            // Past the end k stays at n - 1 and both terms read the last sample, which is then
            // held whatever f is.
            const int k = std::min(n - 1, static_cast<int>(p));
            const double f = p - k;
            out[i] = static_cast<float>((1.0 - f) * samples[k] + f * samples[std::min(n - 1, k + 1)]);
        }
    samples.swap(out);
}
