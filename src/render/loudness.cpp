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

typedef double Double2 __attribute__((vector_size(16)));
typedef float Float2 __attribute__((vector_size(8)));

// One filter state held in locals while a stretch of frames runs through it: the coefficients
// and the state stay in registers instead of being written back after every frame.
struct KWeighterRun {
    double s0, s1c, s2c, s3, s4, h0, h1c, h2c, h3, h4;
    double s1, s2, h1, h2;
    explicit KWeighterRun(const KWeighter& k)
        : s0(k.s[0]), s1c(k.s[1]), s2c(k.s[2]), s3(k.s[3]), s4(k.s[4]), h0(k.h[0]), h1c(k.h[1]), h2c(k.h[2]),
          h3(k.h[3]), h4(k.h[4]), s1(k.s1), s2(k.s2), h1(k.h1), h2(k.h2)
    {
    }
    void Save(KWeighter& k) const
    {
        k.s1 = s1;
        k.s2 = s2;
        k.h1 = h1;
        k.h2 = h2;
    }
    // KWeighter::Step, operation for operation.
    float Step(float in)
    {
        const double x = in;
        const double y = s0 * x + s1;
        s1 = s1c * x - s3 * y + s2;
        s2 = s2c * x - s4 * y;
        const double mid = static_cast<float>(y);
        const double z = h0 * mid + h1;
        h1 = h1c * mid - h3 * z + h2;
        h2 = h2c * mid - h4 * z;
        return static_cast<float>(z);
    }
};

// Filters frames [start, start + length) of one or two channels (continuing the states) and
// returns the summed squares of the first `head` frames and of all of them.
void WeighSegment(const float* left, const float* right, int start, int length, int head, KWeighter& kl,
                  KWeighter& kr, double& headSum, double& fullSum)
{
    KWeighterRun l(kl);
    double a = 0.0;
    const int split = std::min(head, length);
    const float* x = left + start;
    if (right) {
        // Left and right side by side in the two lanes of one vector: the same double operations,
        // half the instructions.
        const float* y = right + start;
        const KWeighterRun r(kr);
        auto pair = [](double u, double v) { return Double2{u, v}; };
        Double2 s0 = pair(l.s0, r.s0), s1c = pair(l.s1c, r.s1c), s2c = pair(l.s2c, r.s2c), s3 = pair(l.s3, r.s3),
                s4 = pair(l.s4, r.s4), h0 = pair(l.h0, r.h0), h1c = pair(l.h1c, r.h1c), h2c = pair(l.h2c, r.h2c),
                h3 = pair(l.h3, r.h3), h4 = pair(l.h4, r.h4);
        Double2 s1 = pair(l.s1, r.s1), s2 = pair(l.s2, r.s2), h1 = pair(l.h1, r.h1), h2 = pair(l.h2, r.h2);
        Double2 acc = {0.0, 0.0};
        auto run = [&](int from, int to) {
            for (int i = from; i < to; ++i) {
                const Double2 in = __builtin_convertvector((Float2{x[i], y[i]}), Double2);
                const Double2 u = s0 * in + s1;
                s1 = s1c * in - s3 * u + s2;
                s2 = s2c * in - s4 * u;
                const Double2 mid = __builtin_convertvector(__builtin_convertvector(u, Float2), Double2);
                const Double2 z = h0 * mid + h1;
                h1 = h1c * mid - h3 * z + h2;
                h2 = h2c * mid - h4 * z;
                const Double2 out = __builtin_convertvector(__builtin_convertvector(z, Float2), Double2);
                acc += out * out;
            }
        };
        run(0, split);
        headSum = acc[0] + acc[1];
        run(split, length);
        fullSum = acc[0] + acc[1];
        kl.s1 = s1[0];
        kl.s2 = s2[0];
        kl.h1 = h1[0];
        kl.h2 = h2[0];
        kr.s1 = s1[1];
        kr.s2 = s2[1];
        kr.h1 = h1[1];
        kr.h2 = h2[1];
        return;
    } else {
        for (int i = 0; i < split; ++i) {
            const double p = l.Step(x[i]);
            a += p * p;
        }
        headSum = a + 0.0;
        for (int i = split; i < length; ++i) {
            const double p = l.Step(x[i]);
            a += p * p;
        }
    }
    l.Save(kl);
    fullSum = a + 0.0;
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
