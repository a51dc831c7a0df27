#include "audio/resample.h"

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

void ResampleWindowedSincChannels(const float* const* in, float* const* out, int channels, int count, int newLength,
                                  double step)
{
    // Every tap of one output shares the fraction f = p - b, so with x = m - f:
    // sin(pi x) = -(-1)^m sin(pi f) and sin(pi x / 8) = sin(pi m/8) cos(pi f/8) - cos(pi m/8) sin(pi f/8).
    // The weights are worked out once per output and applied to every channel.
    double w[16];
    for (int i = 0; i < newLength; ++i) {
        const double p = i * step;
        const int b = static_cast<int>(p);
        const double f = p - b;
        const double sinF = std::sin(M_PI * f);
        const double sinF8 = std::sin(M_PI * f / 8.0), cosF8 = std::cos(M_PI * f / 8.0);
        const int first = std::max(-7, -b), last = std::min(8, count - 1 - b);
        double weights = 0.0;
        for (int m = first; m <= last; ++m) {
            const int t = m + 7;
            const double x = m - f;
            const double sinPiX = (m & 1) ? sinF : -sinF;
            const double sinPiX8 = kTaps.sinM[t] * cosF8 - kTaps.cosM[t] * sinF8;
            w[t] = std::fabs(x) < 1e-9 ? 1.0 : sinPiX * sinPiX8 * 8.0 / (M_PI * M_PI * x * x);
            weights += w[t];
        }
        for (int c = 0; c < channels; ++c) {
            if (!(weights > 1e-12)) {
                out[c][i] = 0.0f;
                continue;
            }
            const float* src = in[c] + b;
            double acc = 0.0;
            for (int m = first; m <= last; ++m) acc += w[m + 7] * src[m];
            out[c][i] = static_cast<float>(acc / weights);
        }
    }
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
            const int k = std::min(n - 1, static_cast<int>(p));
            const double f = p - k;
            out[i] = static_cast<float>((1.0 - f) * samples[k] + f * samples[std::min(n - 1, k + 1)]);
        }
    samples.swap(out);
}
