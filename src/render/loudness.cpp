#include "render/loudness.h"

#include <algorithm>
#include <cmath>
#include <vector>

void KWeightingCoefficients(int sampleRate, double shelf[5], double highPass[5])
{
    const double rate = sampleRate > 0 ? sampleRate : 48000.0;
    {
        const double k = std::tan(M_PI * 1681.974450955533 / rate);
        const double q = 0.7071752369554196;
        const double vh = std::pow(10.0, 3.999843853973347 / 20.0);
        const double vb = std::pow(vh, 0.4996667741545416);
        const double a0 = 1.0 + k / q + k * k;
        shelf[0] = (vh + vb * k / q + k * k) / a0;
        shelf[1] = 2.0 * (k * k - vh) / a0;
        shelf[2] = (vh - vb * k / q + k * k) / a0;
        shelf[3] = 2.0 * (k * k - 1.0) / a0;
        shelf[4] = (1.0 - k / q + k * k) / a0;
    }
    {
        const double k = std::tan(M_PI * 38.13547087602444 / rate);
        const double q = 0.5003270373238773;
        const double a0 = 1.0 + k / q + k * k;
        highPass[0] = 1.0 / a0;
        highPass[1] = -2.0 / a0;
        highPass[2] = 1.0 / a0;
        highPass[3] = 2.0 * (k * k - 1.0) / a0;
        highPass[4] = (1.0 - k / q + k * k) / a0;
    }
}

namespace {

// Shelf then high-pass, transposed direct form II, rounding to 32-bit between the stages.
void KWeight(const float* in, int frames, const double* s, const double* h, float* out)
{
    double s1 = 0.0, s2 = 0.0, h1 = 0.0, h2 = 0.0;
    for (int i = 0; i < frames; ++i) {
        const double x = in[i];
        const double y = s[0] * x + s1;
        s1 = s[1] * x - s[3] * y + s2;
        s2 = s[2] * x - s[4] * y;
        const double mid = static_cast<float>(y);
        const double z = h[0] * mid + h1;
        h1 = h[1] * mid - h[3] * z + h2;
        h2 = h[2] * mid - h[4] * z;
        out[i] = static_cast<float>(z);
    }
}

double MeanSquare(const float* x, int n)
{
    // Four running sums keep the loop vectorisable; the blocks are short enough for doubles.
    double a = 0.0, b = 0.0, c = 0.0, d = 0.0;
    int i = 0;
    for (; i + 4 <= n; i += 4) {
        a += static_cast<double>(x[i]) * x[i];
        b += static_cast<double>(x[i + 1]) * x[i + 1];
        c += static_cast<double>(x[i + 2]) * x[i + 2];
        d += static_cast<double>(x[i + 3]) * x[i + 3];
    }
    for (; i < n; ++i) a += static_cast<double>(x[i]) * x[i];
    return (a + b + c + d) / n;
}

}  // namespace

float MeasureIntegratedLoudness(const float* left, const float* right, int frames, int sampleRate)
{
    if (frames < 1 || sampleRate < 1 || !left) return -100.0f;
    double shelf[5], highPass[5];
    KWeightingCoefficients(sampleRate, shelf, highPass);
    std::vector<float> wl(static_cast<size_t>(frames)), wr;
    KWeight(left, frames, shelf, highPass, wl.data());
    if (right) {
        wr.resize(static_cast<size_t>(frames));
        KWeight(right, frames, shelf, highPass, wr.data());
    }

    const int block = std::max(1, static_cast<int>(sampleRate * 0.4));
    const int hop = std::max(1, static_cast<int>(sampleRate * 0.1));
    std::vector<double> energies;
    auto blockEnergy = [&](int start, int length) {
        double z = MeanSquare(wl.data() + start, length);
        if (right) z += MeanSquare(wr.data() + start, length);
        return z;
    };
    if (frames < block)
        energies.push_back(blockEnergy(0, frames));
    else
        for (int start = 0; start + block <= frames; start += hop) energies.push_back(blockEnergy(start, block));

    const double absoluteGate = std::pow(10.0, -6.9309);
    double sum = 0.0;
    int count = 0;
    for (double z : energies)
        if (z > absoluteGate) {
            sum += z;
            ++count;
        }
    if (count == 0) return -100.0f;
    const double relativeGate = (sum / count) / 10.0;
    sum = 0.0;
    count = 0;
    for (double z : energies)
        if (z > absoluteGate && z > relativeGate) {
            sum += z;
            ++count;
        }
    if (count == 0) return -100.0f;
    return static_cast<float>(10.0 * std::log10(sum / count) - 0.691);
}
