#include "base/loudness.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <memory>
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

// One K-weighting filter: shelf then high-pass, transposed direct form II, rounding to 32-bit
// between the stages and at the output. A stretch of frames runs through a local copy, so the
// coefficients and the state stay in registers instead of being written back after every frame.
struct KWeighter {
    double s0, s1c, s2c, s3, s4, h0, h1c, h2c, h3, h4;
    double s1 = 0.0, s2 = 0.0, h1 = 0.0, h2 = 0.0;
    KWeighter(const double shelf[5], const double highPass[5])
        : s0(shelf[0]), s1c(shelf[1]), s2c(shelf[2]), s3(shelf[3]), s4(shelf[4]), h0(highPass[0]),
          h1c(highPass[1]), h2c(highPass[2]), h3(highPass[3]), h4(highPass[4])
    {
    }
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

typedef double Double2 __attribute__((vector_size(16)));
typedef float Float2 __attribute__((vector_size(8)));

// The coefficients in both lanes of a vector.
struct KCoefficients {
    Double2 s0, s1, s2, s3, s4, h0, h1, h2, h3, h4;
    KCoefficients(const double shelf[5], const double highPass[5])
    {
        auto splat = [](double v) { return Double2{v, v}; };
        s0 = splat(shelf[0]), s1 = splat(shelf[1]), s2 = splat(shelf[2]), s3 = splat(shelf[3]), s4 = splat(shelf[4]);
        h0 = splat(highPass[0]), h1 = splat(highPass[1]), h2 = splat(highPass[2]), h3 = splat(highPass[3]),
        h4 = splat(highPass[4]);
    }
};

// The left and right channel of a stereo signal side by side in the two lanes of one vector (the
// same double operations as KWeighter::Step, half the instructions), with their running squares.
struct StereoLanes {
    const float* left;
    const float* right;
    Double2 s1 = {0.0, 0.0}, s2 = {0.0, 0.0}, h1 = {0.0, 0.0}, h2 = {0.0, 0.0};
    Double2 acc = {0.0, 0.0};

    void Step(const KCoefficients& c, int i)
    {
        const Double2 in = __builtin_convertvector((Float2{left[i], right[i]}), Double2);
        const Double2 u = c.s0 * in + s1;
        s1 = c.s1 * in - c.s3 * u + s2;
        s2 = c.s2 * in - c.s4 * u;
        const Double2 mid = __builtin_convertvector(__builtin_convertvector(u, Float2), Double2);
        const Double2 z = c.h0 * mid + h1;
        h1 = c.h1 * mid - c.h3 * z + h2;
        h2 = c.h2 * mid - c.h4 * z;
        const Double2 out = __builtin_convertvector(__builtin_convertvector(z, Float2), Double2);
        acc += out * out;
    }
    double Squares() const { return acc[0] + acc[1]; }
};

// One signal on its way through the meter: its filter states and the squares of every hop (and
// of each hop's first frames). A block is whole hops plus at most a few frames: the squares are
// summed once while filtering, then added up per block, instead of summing every frame four
// times. Nothing of the signal's length is kept: a hop may be handed in on its own (left and
// right then point at the hop's first frame, start 0).
struct SignalMeter {
    const float* left;
    const float* right;
    int frames;
    int block, hop, blocks = 0, hopsPerBlock = 0, rest = 0, hops = 0;
    const KCoefficients& coefficients;  // the stereo lanes'
    KWeighter kl;                       // the mono filter
    StereoLanes lanes;
    std::vector<double> hopSums, headSums;

    SignalMeter(const float* l, const float* r, int n, int rate, const double* shelf, const double* highPass,
                const KCoefficients& c)
        : left(l), right(r), frames(n), block(std::max(1, static_cast<int>(rate * 0.4))),
          hop(std::max(1, static_cast<int>(rate * 0.1))), coefficients(c), kl(shelf, highPass), lanes{l, r}
    {
        if (frames < block) return;
        blocks = (frames - block) / hop + 1;
        hopsPerBlock = block / hop;
        rest = block - hopsPerBlock * hop;
        hops = blocks - 1 + hopsPerBlock + (rest > 0 ? 1 : 0);
        hopSums.resize(static_cast<size_t>(hops));
        headSums.resize(static_cast<size_t>(hops));
    }
    bool Hopped() const { return frames >= block; }
    int HopLength(int k) const { return std::min(hop, frames - k * hop); }

    // Filters frames [start, start + length) (continuing the states); the summed squares of the
    // first `head` frames and of all of them.
    void Weigh(int start, int length, int head, double& headSum, double& fullSum)
    {
        const int split = std::min(head, length);
        if (right) {
            lanes.acc = Double2{0.0, 0.0};
            for (int i = start; i < start + split; ++i) lanes.Step(coefficients, i);
            headSum = lanes.Squares();
            for (int i = start + split; i < start + length; ++i) lanes.Step(coefficients, i);
            fullSum = lanes.Squares();
            return;
        }
        KWeighter l = kl;
        double a = 0.0;
        for (int i = start; i < start + split; ++i) {
            const double p = l.Step(left[i]);
            a += p * p;
        }
        headSum = a + 0.0;
        for (int i = start + split; i < start + length; ++i) {
            const double p = l.Step(left[i]);
            a += p * p;
        }
        kl = l;
        fullSum = a + 0.0;
    }
    void WeighHop(int k) { Weigh(k * hop, HopLength(k), rest, headSums[k], hopSums[k]); }
    // Hop k held on its own.
    void WeighHopAt(int k, const float* l, const float* r)
    {
        left = lanes.left = l;
        right = lanes.right = r;
        Weigh(0, HopLength(k), rest, headSums[k], hopSums[k]);
    }

    // The gating blocks' mean squares.
    std::vector<double> Energies()
    {
        std::vector<double> energies;
        if (!Hopped()) {
            double head = 0.0, full = 0.0;
            Weigh(0, frames, 0, head, full);
            energies.push_back(full / frames);
            return energies;
        }
        energies.resize(static_cast<size_t>(blocks));
        for (int b = 0; b < blocks; ++b) {
            double z = 0.0;
            for (int k = 0; k < hopsPerBlock; ++k) z += hopSums[b + k];
            if (rest > 0) z += headSums[b + hopsPerBlock];
            energies[b] = z / block;
        }
        return energies;
    }
};

// Both signals' hop k, side by side: four lanes keep the processor busy where one signal's
// filters would wait on their own results.
void WeighHopPair(SignalMeter& a, SignalMeter& b, int k)
{
    const KCoefficients& c = a.coefficients;
    const int start = k * a.hop, split = std::min(a.rest, a.hop);
    a.lanes.acc = b.lanes.acc = Double2{0.0, 0.0};
    for (int i = start; i < start + split; ++i) {
        a.lanes.Step(c, i);
        b.lanes.Step(c, i);
    }
    a.headSums[k] = a.lanes.Squares();
    b.headSums[k] = b.lanes.Squares();
    for (int i = start + split; i < start + a.hop; ++i) {
        a.lanes.Step(c, i);
        b.lanes.Step(c, i);
    }
    a.hopSums[k] = a.lanes.Squares();
    b.hopSums[k] = b.lanes.Squares();
}

float GatedLoudness(const std::vector<double>& energies)
{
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

}  // namespace

float MeasureIntegratedLoudness(const float* left, const float* right, int frames, int sampleRate)
{
    if (frames < 1 || sampleRate < 1 || !left) return -100.0f;
    double shelf[5], highPass[5];
    KWeightingCoefficients(sampleRate, shelf, highPass);
    const KCoefficients coefficients(shelf, highPass);
    SignalMeter meter(left, right, frames, sampleRate, shelf, highPass, coefficients);
    for (int k = 0; k < meter.hops; ++k) meter.WeighHop(k);
    return GatedLoudness(meter.Energies());
}

struct LoudnessStream::Meter {
    KCoefficients coefficients;
    SignalMeter meter;
    Meter(int frames, int rate, const double* shelf, const double* highPass)
        : coefficients(shelf, highPass), meter(nullptr, nullptr, frames, rate, shelf, highPass, coefficients)
    {
    }
};

LoudnessStream::LoudnessStream(int64_t frames, int sampleRate, bool stereo)
    : total(std::max<int64_t>(0, frames)), rate(sampleRate), stereo(stereo)
{
    if (total < 1 || rate < 1 || total > INT32_MAX) return;
    double shelf[5], highPass[5];
    KWeightingCoefficients(rate, shelf, highPass);
    meter = std::make_unique<Meter>(static_cast<int>(total), rate, shelf, highPass);
    // A signal shorter than one gating block is weighed whole.
    const size_t held = meter->meter.Hopped() ? static_cast<size_t>(meter->meter.hop) : static_cast<size_t>(total);
    heldLeft.reserve(held);
    if (stereo) heldRight.reserve(held);
}

LoudnessStream::~LoudnessStream() = default;

void LoudnessStream::Add(const float* left, const float* right, int64_t count)
{
    if (!meter) return;
    SignalMeter& m = meter->meter;
    count = std::min(count, total - added);
    for (int64_t at = 0; at < count;) {
        // Frames past the last gating block weigh nothing.
        if (m.Hopped() && hopsDone >= m.hops) {
            added += count - at;
            return;
        }
        const int64_t length = m.Hopped() ? m.HopLength(hopsDone) : total;
        const int64_t take = std::min(length - static_cast<int64_t>(heldLeft.size()), count - at);
        heldLeft.insert(heldLeft.end(), left + at, left + at + take);
        if (stereo) heldRight.insert(heldRight.end(), right + at, right + at + take);
        at += take;
        added += take;
        // A hop is weighed once it is whole.
        if (m.Hopped() && static_cast<int64_t>(heldLeft.size()) == length) {
            m.WeighHopAt(hopsDone++, heldLeft.data(), stereo ? heldRight.data() : nullptr);
            heldLeft.clear();
            heldRight.clear();
        }
    }
}

float LoudnessStream::Loudness()
{
    if (!meter || added < total) return -100.0f;
    SignalMeter& m = meter->meter;
    if (!m.Hopped()) {
        m.left = m.lanes.left = heldLeft.data();
        m.right = m.lanes.right = stereo ? heldRight.data() : nullptr;
    }
    return GatedLoudness(m.Energies());
}

void MeasureIntegratedLoudnessPair(const LoudnessSignal& a, const LoudnessSignal& b, int sampleRate, float out[2])
{
    const bool pairable = sampleRate >= 1 && a.left && a.right && b.left && b.right;
    if (!pairable) {
        out[0] = MeasureIntegratedLoudness(a.left, a.right, a.frames, sampleRate);
        out[1] = MeasureIntegratedLoudness(b.left, b.right, b.frames, sampleRate);
        return;
    }
    double shelf[5], highPass[5];
    KWeightingCoefficients(sampleRate, shelf, highPass);
    const KCoefficients coefficients(shelf, highPass);
    SignalMeter ma(a.left, a.right, std::max(a.frames, 0), sampleRate, shelf, highPass, coefficients);
    SignalMeter mb(b.left, b.right, std::max(b.frames, 0), sampleRate, shelf, highPass, coefficients);
    // The whole hops both signals have run side by side; the rest of each runs alone.
    int k = 0;
    for (; k < ma.hops && k < mb.hops && ma.HopLength(k) == ma.hop && mb.HopLength(k) == mb.hop; ++k)
        WeighHopPair(ma, mb, k);
    for (int j = k; j < ma.hops; ++j) ma.WeighHop(j);
    for (int j = k; j < mb.hops; ++j) mb.WeighHop(j);
    out[0] = a.frames < 1 ? -100.0f : GatedLoudness(ma.Energies());
    out[1] = b.frames < 1 ? -100.0f : GatedLoudness(mb.Energies());
}
