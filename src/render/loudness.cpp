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

// One K-weighting filter state: shelf then high-pass, transposed direct form II, rounding to
// 32-bit between the stages and at the output.
struct KWeighter {
    const double* s;
    const double* h;
    double s1 = 0.0, s2 = 0.0, h1 = 0.0, h2 = 0.0;
    float Step(float in)
    {
        const double x = in;
        const double y = s[0] * x + s1;
        s1 = s[1] * x - s[3] * y + s2;
        s2 = s[2] * x - s[4] * y;
        const double mid = static_cast<float>(y);
        const double z = h[0] * mid + h1;
        h1 = h[1] * mid - h[3] * z + h2;
        h2 = h[2] * mid - h[4] * z;
        return static_cast<float>(z);
    }
};

// Filters frames [start, start + length) of one or two channels (continuing the states) and
// returns the summed squares of the first `head` frames and of all of them.
void WeighSegment(const float* left, const float* right, int start, int length, int head, KWeighter& kl,
                  KWeighter& kr, double& headSum, double& fullSum)
{
    double a = 0.0, b = 0.0;
    int i = 0;
    auto step = [&](int n, double& acc) {
        for (; i < n; ++i) {
            const double l = kl.Step(left[start + i]);
            acc += l * l;
            if (right) {
                const double r = kr.Step(right[start + i]);
                b += r * r;
            }
        }
    };
    step(std::min(head, length), a);
    headSum = a + b;
    step(length, a);
    fullSum = a + b;
}

}  // namespace

float MeasureIntegratedLoudness(const float* left, const float* right, int frames, int sampleRate)
{
    if (frames < 1 || sampleRate < 1 || !left) return -100.0f;
    double shelf[5], highPass[5];
    KWeightingCoefficients(sampleRate, shelf, highPass);
    KWeighter kl{shelf, highPass}, kr{shelf, highPass};
    const int block = std::max(1, static_cast<int>(sampleRate * 0.4));
    const int hop = std::max(1, static_cast<int>(sampleRate * 0.1));
    std::vector<double> energies;
    double head = 0.0, full = 0.0;
    if (frames < block) {
        WeighSegment(left, right, 0, frames, 0, kl, kr, head, full);
        energies.push_back(full / frames);
    } else {
        // A block is whole hops plus at most a few frames: the squares of every hop (and of its
        // first few frames) are summed once while filtering, then added up per block, instead of
        // summing every frame four times. Nothing of the signal's length is kept.
        const int blocks = (frames - block) / hop + 1;
        const int hopsPerBlock = block / hop, rest = block - hopsPerBlock * hop;
        const int hops = blocks - 1 + hopsPerBlock + (rest > 0 ? 1 : 0);
        std::vector<double> hopSums(static_cast<size_t>(hops)), headSums(static_cast<size_t>(hops));
        for (int k = 0; k < hops; ++k) {
            const int start = k * hop;
            WeighSegment(left, right, start, std::min(hop, frames - start), rest, kl, kr, headSums[k], hopSums[k]);
        }
        energies.resize(static_cast<size_t>(blocks));
        for (int b = 0; b < blocks; ++b) {
            double z = 0.0;
            for (int k = 0; k < hopsPerBlock; ++k) z += hopSums[b + k];
            if (rest > 0) z += headSums[b + hopsPerBlock];
            energies[b] = z / block;
        }
    }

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
