// Generates the demo content shipped beside the executable: a small library of synthesised
// sound effects (48 kHz, 24-bit WAV with a broadcast-extension description, UCS-style names),
// the empty "Projects", "Recipes" and "Chains" folders and "launcher_order.txt".
// Output is deterministic: the same build gives the same files.
//   zk_demo_sounds <DemoContent folder>
#include <sndfile.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

// Seconds become sample counts through this rate, and the filter and phase formulas divide by it.
// AddThud's 48-sample ramp and AddSweptNoise's 32-sample step are plain counts, so they would not
// follow a change of rate.
constexpr int kRate = 48000;
constexpr double kPi = 3.14159265358979323846;
const char* const kLibraryName = "Zelkora Demo Sounds";

// ---------------------------------------------------------------------------------------------
// Building blocks

struct Rng
{
    // Xorshift state. It must not be 0, because the shift-and-xor steps map 0 to 0 and the
    // generator would repeat one value.
    uint64_t s;
    // The multiply spreads small neighbouring seeds over the 64-bit word, and the added 1 gives
    // seed 0 the state 1.
    explicit Rng(uint64_t seed) : s(seed * 0x9E3779B97F4A7C15ull + 1) {}
    uint64_t Next()
    {
        s ^= s << 13;
        s ^= s >> 7;
        s ^= s << 17;
        return s;
    }
    // The shift keeps the top 53 bits, as many as a double holds exactly, and the factor is 1 /
    // 2^53, so the result can be 0 but stays below 1.
    double Uni() { return static_cast<double>(Next() >> 11) * (1.0 / 9007199254740992.0); }  // 0..1
    double Bi() { return Uni() * 2.0 - 1.0; }                                                    // -1..1
};

// One sound in the making. The generators add into these buffers, so layers pile up and may pass
// 1.0 until Normalise scales the result. In a stereo sound both channels have the same length,
// which loops over N() rely on when they index r.
struct Sound
{
    std::vector<float> l, r;  // r empty for mono
    // l is declared before r and so is built first, which makes l.size() valid when r is sized.
    explicit Sound(double seconds, bool stereo = false)
        : l(static_cast<size_t>(seconds * kRate)), r(stereo ? l.size() : 0)
    {
    }
    size_t N() const { return l.size(); }
    bool Stereo() const { return !r.empty(); }
};

// RBJ biquad.
struct Biquad
{
    // The defaults pass the input through unchanged. z1 and z2 are the filter's memory; the
    // setters leave them alone, so a running filter can be retuned without losing its ringing.
    double b0 = 1, b1 = 0, b2 = 0, a1 = 0, a2 = 0, z1 = 0, z2 = 0;
    void BandPass(double f, double q)
    {
        // The upper limit is 0.45 * 48000 = 21600 Hz, below the 24000 Hz Nyquist limit where
        // sin(w) reaches 0 and the formulas stop working.
        f = std::clamp(f, 20.0, kRate * 0.45);
        double w = 2 * kPi * f / kRate, alpha = std::sin(w) / (2 * q), a0 = 1 + alpha;
        // These terms give a gain of 1 at the centre frequency whatever q is, so a higher q
        // narrows the band and lets less noise through in total.
        b0 = alpha / a0;
        b1 = 0;
        b2 = -alpha / a0;
        a1 = -2 * std::cos(w) / a0;
        a2 = (1 - alpha) / a0;
    }
    void LowPass(double f, double q)
    {
        f = std::clamp(f, 20.0, kRate * 0.45);
        double w = 2 * kPi * f / kRate, alpha = std::sin(w) / (2 * q), c = std::cos(w), a0 = 1 + alpha;
        // The three b terms add up to 1 + a1 + a2, which makes the gain at 0 Hz exactly 1.
        b0 = (1 - c) / 2 / a0;
        b1 = (1 - c) / a0;
        b2 = b0;
        a1 = -2 * c / a0;
        a2 = (1 - alpha) / a0;
    }
    void HighPass(double f, double q)
    {
        f = std::clamp(f, 20.0, kRate * 0.45);
        double w = 2 * kPi * f / kRate, alpha = std::sin(w) / (2 * q), c = std::cos(w), a0 = 1 + alpha;
        // The three b terms add up to 0, so a constant offset in the input is removed.
        b0 = (1 + c) / 2 / a0;
        b1 = -(1 + c) / a0;
        b2 = b0;
        a1 = -2 * c / a0;
        a2 = (1 - alpha) / a0;
    }
    double Run(double x)
    {
        // Transposed direct form II. y needs z1 from the previous sample, z1 then needs the old
        // z2, and z2 is replaced last; another order would mix values of different samples.
        double y = b0 * x + z1;
        z1 = b1 * x - a1 * y + z2;
        z2 = b2 * x - a2 * y;
        return y;
    }
};

struct OnePole
{
    double a = 0, y = 0;
    // a is the share of the distance to the input that is closed per sample: for 180 Hz it is 1 -
    // exp(-0.0236), about 0.023.
    explicit OnePole(double cutoff) { a = 1 - std::exp(-2 * kPi * cutoff / kRate); }
    double Run(double x) { return y += a * (x - y); }
};

// A decaying sine mode of a struck body.
struct Mode
{
    double freq, gain, decay;  // decay: seconds to fall by 60 dB
};

void AddModes(std::vector<float>& out, size_t start, const std::vector<Mode>& modes, double amp)
{
    for (const Mode& m : modes) {
        // ln(1000) is a drop of 60 dB, spread here over decay * kRate samples, so decay must be
        // above 0. The phase starts at 0, so a mode sets in without a jump.
        double k = std::log(1000.0) / (m.decay * kRate), ph = 0, inc = 2 * kPi * m.freq / kRate;
        for (size_t i = start; i < out.size(); ++i) {
            double env = std::exp(-k * static_cast<double>(i - start));
            // 1e-5 is -100 dB, reached after 5/3 of the decay time: a mode with a 0.18 s decay
            // stops after 0.3 s. The remainder is too quiet to be worth computing.
            if (env < 1e-5) break;
            out[i] += static_cast<float>(amp * m.gain * env * std::sin(ph));
            ph += inc;
        }
    }
}

// A burst of filtered noise: the contact of a hit.
void AddNoiseBurst(std::vector<float>& out, size_t start, double seconds, double lowCut, double highCut, double amp, Rng& rng)
{
    // Fresh filters per burst, so nothing rings over from an earlier one. The pair leaves the band
    // between lowCut and highCut.
    Biquad hp, lp;
    hp.HighPass(lowCut, 0.7);
    lp.LowPass(highCut, 0.7);
    size_t n = static_cast<size_t>(seconds * kRate);
    // A burst that would run past the buffer is cut at its end. One that comes to 0 samples skips
    // the loop, so the division by n is not reached.
    for (size_t i = 0; i < n && start + i < out.size(); ++i) {
        double env = std::exp(-6.0 * static_cast<double>(i) / static_cast<double>(n));
        out[start + i] += static_cast<float>(amp * env * lp.Run(hp.Run(rng.Bi())));
    }
}

// A falling sine: the body of a thud or a boom.
void AddThud(std::vector<float>& out, size_t start, double f0, double f1, double seconds, double amp)
{
    double ph = 0;
    size_t n = static_cast<size_t>(seconds * kRate);
    for (size_t i = 0; i < n && start + i < out.size(); ++i) {
        double t = static_cast<double>(i) / static_cast<double>(n);
        // The pitch drops fast at first and then settles near f1: from 140 to 55 Hz it is already
        // at about 62 Hz halfway through.
        double f = f1 + (f0 - f1) * std::exp(-5 * t);
        // The level falls to exp(-4), about 2 %, by the end. The ramp over the first 48 samples (1
        // ms) softens the onset.
        out[start + i] += static_cast<float>(amp * std::exp(-4 * t) * std::min(1.0, i / 48.0) * std::sin(ph));
        // Adding up the phase step by step keeps the wave continuous while f changes; computing
        // sin(2 * pi * f * time) directly would distort the sweep.
        ph += 2 * kPi * f / kRate;
    }
}

// Band-passed noise whose centre and level follow the given curves over the sound (0..1).
void AddSweptNoise(Sound& s, const std::function<double(double)>& centre, const std::function<double(double)>& level,
                   double q, Rng& rng, double pan = 0.0)
{
    // Each channel draws its own noise and the right filter sits 3 % higher, so a stereo result
    // sounds wide instead of coming from one point.
    Biquad bl, br;
    for (size_t i = 0; i < s.N(); ++i) {
        double t = static_cast<double>(i) / static_cast<double>(s.N());
        // Retuning 1500 times a second saves the sine and cosine work of doing it per sample. i =
        // 0 is included, so the filters are tuned before their first use.
        if (i % 32 == 0) {
            bl.BandPass(centre(t), q);
            br.BandPass(centre(t) * 1.03, q);
        }
        double a = level(t);
        // The lean to one side is 0 at both ends and reaches pan in the middle. With pan 0.8 the
        // gains there are 0.2 left and 1.8 right; a negative pan mirrors this.
        double p = s.Stereo() ? pan * std::sin(kPi * t) : 0.0;
        s.l[i] += static_cast<float>(a * (1 - p) * bl.Run(rng.Bi()));
        if (s.Stereo()) s.r[i] += static_cast<float>(a * (1 + p) * br.Run(rng.Bi()));
    }
}

// Brown-ish noise bed for ambiences, independent per channel.
void AddBed(Sound& s, double cutoff, double amp, Rng& rng)
{
    OnePole fl(cutoff), fr(cutoff);
    for (size_t i = 0; i < s.N(); ++i) {
        // At 180 Hz the filter keeps about 11 % of the noise's level, and the factor 8 brings it
        // back near the input level. Higher cutoffs keep more, so the same amp comes out louder
        // there.
        s.l[i] += static_cast<float>(amp * fl.Run(rng.Bi()) * 8);
        if (s.Stereo()) s.r[i] += static_cast<float>(amp * fr.Run(rng.Bi()) * 8);
    }
}

void AddTone(Sound& s, double freq, double amp, double wobble = 0.0)
{
    double ph = 0;
    for (size_t i = 0; i < s.N(); ++i) {
        double t = static_cast<double>(i) / kRate;
        float v = static_cast<float>(amp * std::sin(ph));
        // wobble is a fraction of the pitch, swung 0.3 times a second: 55 Hz with 0.003 moves
        // between about 54.8 and 55.2 Hz.
        ph += 2 * kPi * freq * (1 + wobble * std::sin(2 * kPi * 0.3 * t)) / kRate;
        s.l[i] += v;
        if (s.Stereo()) s.r[i] += v;
    }
}

// A bird-like chirp: a short sine sweep with a bell envelope.
void AddChirp(Sound& s, size_t start, double f0, double f1, double seconds, double amp, double pan)
{
    double ph = 0;
    size_t n = static_cast<size_t>(seconds * kRate);
    for (size_t i = 0; i < n && start + i < s.N(); ++i) {
        double t = static_cast<double>(i) / static_cast<double>(n);
        double v = amp * std::sin(kPi * t) * std::sin(ph);
        ph += 2 * kPi * (f0 + (f1 - f0) * t) / kRate;
        // The two gains add up to 2, so pan -0.4 gives 1.4 left and 0.6 right.
        s.l[start + i] += static_cast<float>(v * (1 - pan));
        if (s.Stereo()) s.r[start + i] += static_cast<float>(v * (1 + pan));
    }
}

// Stick-slip friction: a train of pulses at a slowly changing rate, each ringing a resonator.
void AddCreak(Sound& s, double rate0, double rate1, double resonance, double q, double amp, Rng& rng)
{
    Biquad body, body2;
    body.BandPass(resonance, q);
    body2.BandPass(resonance * 2.7, q);
    double phase = 0;
    for (size_t i = 0; i < s.N(); ++i) {
        double t = static_cast<double>(i) / static_cast<double>(s.N());
        // t spans the whole sound, so the sway of 8 pulses per second makes 1.3 turns whatever the
        // length. The jitter draws a random number on each sample, which ties the sequence to the
        // sound's length.
        double rate = rate0 + (rate1 - rate0) * t + 8 * std::sin(2 * kPi * 1.3 * t + rng.Uni() * 0.02);
        phase += rate / kRate;
        double pulse = 0;
        if (phase >= 1.0) {
            // Keeping the remainder instead of resetting to 0 holds the average pulse rate exact.
            // At most one pulse fires per sample, which is enough while rate stays far below
            // kRate.
            phase -= 1.0;
            pulse = 1.0 + 0.3 * rng.Bi();
        }
        double env = std::sin(kPi * t);
        // Both filters also run on the zero samples between pulses, because that is when the
        // resonance rings out.
        double v = amp * env * (body.Run(pulse) + 0.5 * body2.Run(pulse));
        s.l[i] += static_cast<float>(v);
        if (s.Stereo()) s.r[i] += static_cast<float>(v);
    }
}

void Reverse(Sound& s)
{
    std::reverse(s.l.begin(), s.l.end());
    std::reverse(s.r.begin(), s.r.end());
}

void FadeEdges(Sound& s, double inSeconds, double outSeconds)
{
    size_t fi = static_cast<size_t>(inSeconds * kRate), fo = static_cast<size_t>(outSeconds * kRate);
    for (size_t i = 0; i < s.N(); ++i) {
        double g = 1.0;
        // A fade length of 0 samples never enters its branch, so there is no division by 0. Where
        // the two fades overlap, the smaller gain wins.
        if (i < fi) g = static_cast<double>(i) / fi;
        if (i + fo > s.N()) g = std::min(g, static_cast<double>(s.N() - i) / fo);
        s.l[i] = static_cast<float>(s.l[i] * g);
        if (s.Stereo()) s.r[i] = static_cast<float>(s.r[i] * g);
    }
}

void Normalise(Sound& s, double peak)
{
    float m = 0;
    // One peak is taken over both channels and one gain applied to both, so the stereo balance is
    // kept.
    for (float v : s.l) m = std::max(m, std::fabs(v));
    for (float v : s.r) m = std::max(m, std::fabs(v));
    // A silent sound stays silent; dividing by its peak of 0 would fill the buffers with invalid
    // numbers.
    if (m <= 0) return;
    float g = static_cast<float>(peak / m);
    for (float& v : s.l) v *= g;
    for (float& v : s.r) v *= g;
}

size_t At(double seconds)
{
    return static_cast<size_t>(seconds * kRate);
}

// ---------------------------------------------------------------------------------------------
// The sounds

Sound MetalHit(double base, double decay, uint64_t seed)
{
    Rng rng(seed);
    // The extra 0.3 s lets the lowest mode fade further: with decay 2.4 the sound lasts 2.7 s and
    // that mode is about 67 dB down at the cut.
    Sound s(decay + 0.3);
    // The multiples are not whole numbers, which makes the ring sound like struck metal rather
    // than a musical note. Higher modes are weaker and die sooner.
    std::vector<Mode> modes = {{base, 1.0, decay}, {base * 2.76, 0.6, decay * 0.7}, {base * 5.40, 0.4, decay * 0.5},
                               {base * 8.93, 0.25, decay * 0.35}, {base * 13.3, 0.15, decay * 0.2}};
    AddModes(s.l, 0, modes, 0.5);
    AddNoiseBurst(s.l, 0, 0.02, 800, 12000, 0.8, rng);
    return s;
}

Sound DoorSlam(bool metal, uint64_t seed)
{
    Rng rng(seed);
    Sound s(metal ? 2.2 : 1.4);
    AddThud(s.l, 0, 140, 55, 0.5, 0.9);
    AddNoiseBurst(s.l, 0, 0.08, 60, metal ? 9000 : 3500, 0.9, rng);
    if (metal) AddModes(s.l, 0, {{180, 1, 1.6}, {497, 0.5, 1.1}, {1210, 0.3, 0.6}}, 0.3);
    else AddModes(s.l, 0, {{95, 1, 0.35}, {260, 0.5, 0.2}}, 0.3);
    // Latch rattle shortly after the slam.
    for (int k = 0; k < 3; ++k) AddNoiseBurst(s.l, At(0.12 + 0.05 * k), 0.01, 2000, 9000, 0.3 / (k + 1), rng);
    return s;
}

Sound WoodKnock(double base, int knocks, double gap, uint64_t seed)
{
    Rng rng(seed);
    // Three knocks 0.28 s apart give 1.34 s. The last starts at 0.56 s, and its longest mode stops
    // 0.3 s later, well inside the buffer.
    Sound s(gap * knocks + 0.5);
    for (int k = 0; k < knocks; ++k) {
        AddModes(s.l, At(gap * k), {{base, 1, 0.18}, {base * 2.3, 0.5, 0.1}, {base * 4.1, 0.3, 0.06}}, 0.6);
        AddNoiseBurst(s.l, At(gap * k), 0.012, 300, 5000, 0.6, rng);
    }
    return s;
}

Sound CrateDrop(uint64_t seed)
{
    Rng rng(seed);
    Sound s(1.6);
    AddThud(s.l, 0, 120, 60, 0.35, 0.8);
    AddNoiseBurst(s.l, 0, 0.15, 150, 4000, 0.9, rng);
    AddModes(s.l, 0, {{210, 1, 0.3}, {455, 0.5, 0.2}, {890, 0.3, 0.1}}, 0.3);
    AddNoiseBurst(s.l, At(0.22), 0.08, 200, 4000, 0.4, rng);  // bounce
    // The bounce repeats the two lower body modes at half the level and with shorter decays.
    AddModes(s.l, At(0.22), {{210, 1, 0.2}, {455, 0.4, 0.1}}, 0.15);
    return s;
}

Sound StoneHit(uint64_t seed)
{
    Rng rng(seed);
    Sound s(1.0);
    AddThud(s.l, 0, 200, 90, 0.2, 0.6);
    AddNoiseBurst(s.l, 0, 0.06, 400, 7000, 1.0, rng);
    AddModes(s.l, 0, {{620, 1, 0.08}, {1430, 0.6, 0.05}, {2810, 0.4, 0.03}}, 0.3);
    return s;
}

Sound GlassTap(uint64_t seed)
{
    Rng rng(seed);
    Sound s(1.8);
    AddModes(s.l, 0, {{1870, 1, 1.4}, {4130, 0.5, 0.9}, {7020, 0.3, 0.5}, {9650, 0.2, 0.3}}, 0.5);
    AddNoiseBurst(s.l, 0, 0.004, 3000, 16000, 0.4, rng);
    return s;
}

Sound CinematicHit(uint64_t seed)
{
    Rng rng(seed);
    Sound s(3.5, true);
    AddThud(s.l, 0, 90, 32, 3.0, 1.0);
    AddNoiseBurst(s.l, 0, 0.4, 40, 6000, 0.9, rng);
    AddModes(s.l, 0, {{110, 1, 2.5}, {233, 0.4, 1.8}, {587, 0.2, 1.0}}, 0.3);
    // The hit is built on the left and copied, so it sits in the centre. The copy has to come
    // before the swept tail, which differs per channel and would otherwise be overwritten on the
    // right.
    s.r = s.l;
    // A separate generator keeps the tail's noise independent of how many numbers the hit has
    // drawn.
    Rng tail(seed + 7);
    AddSweptNoise(s, [](double) { return 900.0; }, [](double t) { return 0.25 * std::exp(-5 * t); }, 0.5, tail, 0.3);
    return s;
}

Sound SubBoom(uint64_t seed)
{
    Rng rng(seed);
    Sound s(4.0, true);
    AddThud(s.l, 0, 70, 28, 3.8, 1.0);
    AddNoiseBurst(s.l, 0, 0.6, 30, 400, 0.6, rng);
    s.r = s.l;
    return s;
}

Sound Clicks(int count, double gap, double freq, uint64_t seed)
{
    Rng rng(seed);
    Sound s(gap * count + 0.25);
    for (int k = 0; k < count; ++k) {
        AddNoiseBurst(s.l, At(gap * k), 0.004, 1500, 14000, 1.0, rng);
        AddModes(s.l, At(gap * k), {{freq, 1, 0.05}, {freq * 2.4, 0.5, 0.03}}, 0.4);
    }
    return s;
}

Sound Whoosh(double seconds, double f0, double fPeak, double q, double pan, uint64_t seed)
{
    Rng rng(seed);
    Sound s(seconds, true);
    // The centre frequency peaks where t^0.8 is 0.5, at about 42 % of the sound, a little before
    // the level peaks at 50 %. That makes the pitch already fall as the whoosh is loudest.
    AddSweptNoise(
        s, [=](double t) { return f0 + (fPeak - f0) * std::sin(kPi * std::pow(t, 0.8)); },
        [](double t) { return std::pow(std::sin(kPi * t), 3.0) * 2.5; }, q, rng, pan);
    return s;
}

Sound WhooshIntoHit(uint64_t seed)
{
    Rng rng(seed);
    Sound s(2.6, true);
    // The noise grows until t = 0.5 and then stops dead. Half of 2.6 s is 1.3 s, the start of the
    // hit below, so the length and the At(1.3) calls must change together.
    AddSweptNoise(s, [](double t) { return 300 + 2500 * t * t; },
                  [](double t) { return t < 0.5 ? std::pow(t / 0.5, 3.0) * 2.0 : 0.0; }, 1.2, rng, 0.4);
    // The hit gets its own mono buffer so that the same samples can be added to both channels.
    std::vector<float> hit(s.N());
    AddThud(hit, At(1.3), 110, 40, 1.2, 0.9);
    AddNoiseBurst(hit, At(1.3), 0.2, 50, 8000, 0.8, rng);
    AddModes(hit, At(1.3), {{160, 1, 1.0}, {410, 0.4, 0.6}}, 0.3);
    for (size_t i = 0; i < s.N(); ++i) {
        s.l[i] += hit[i];
        s.r[i] += hit[i];
    }
    return s;
}

Sound FireWhoosh(uint64_t seed)
{
    Rng rng(seed);
    Sound s(2.4, true);
    // The level peaks where sqrt(t) is 0.5, at a quarter of the sound or 0.6 s, and dies away more
    // slowly than it rose.
    AddSweptNoise(s, [](double t) { return 500 + 900 * std::sin(kPi * t); },
                  [](double t) { return std::sin(kPi * std::sqrt(t)) * 1.5; }, 0.6, rng, 0.2);
    for (int k = 0; k < 40; ++k) {  // crackle
        size_t at = At(rng.Uni() * 2.2);
        std::vector<float> c(s.N());
        AddNoiseBurst(c, at, 0.003, 2000, 12000, 0.3 * rng.Uni(), rng);
        // The burst fills 0.003 s from its start, so mixing a 0.01 s window covers it without
        // walking the whole buffer.
        for (size_t i = at; i < std::min(s.N(), at + At(0.01)); ++i) {
            s.l[i] += c[i];
            s.r[i] += c[i] * 0.8f;
        }
    }
    return s;
}

// fill draws its noise from the generator made here, so the seed alone decides the result. The
// fades come after fill and thus cover its layers, which would otherwise start and stop abruptly.
Sound Ambience(double seconds, uint64_t seed, const std::function<void(Sound&, Rng&)>& fill)
{
    Rng rng(seed);
    Sound s(seconds, true);
    fill(s, rng);
    FadeEdges(s, 0.5, 0.5);
    return s;
}

Sound Riser(double seconds, bool tonal, uint64_t seed)
{
    Rng rng(seed);
    Sound s(seconds, true);
    AddSweptNoise(s, [](double t) { return 200 + 6000 * t * t; }, [](double t) { return std::pow(t, 2.5) * 2.0; }, 1.5,
                  rng, 0.2);
    if (tonal) {
        double ph = 0;
        for (size_t i = 0; i < s.N(); ++i) {
            double t = static_cast<double>(i) / static_cast<double>(s.N());
            // 80 Hz at the start becomes 80 * 2^4 = 1280 Hz at the end.
            double f = 80 * std::pow(2.0, 4 * t);  // four octaves up
            double v = 0.4 * std::pow(t, 2.0) * (std::sin(ph) + 0.3 * std::sin(2 * ph) + 0.15 * std::sin(3 * ph));
            ph += 2 * kPi * f / kRate;
            s.l[i] += static_cast<float>(v);
            s.r[i] += static_cast<float>(v);
        }
    }
    // The short fade at the end keeps the abrupt stop at the loudest point while avoiding a click.
    FadeEdges(s, 0.05, 0.02);
    return s;
}

Sound ReverseRiser(uint64_t seed)
{
    Sound s = MetalHit(310, 1.8, seed);
    Rng rng(seed + 3);
    std::vector<float> shimmer(s.N());
    AddNoiseBurst(shimmer, 0, 1.5, 4000, 15000, 0.4, rng);
    // The shimmer is added while the sound still runs forward, so its decay becomes a swell once
    // reversed.
    for (size_t i = 0; i < s.N(); ++i) s.l[i] += shimmer[i];
    Reverse(s);
    // This has to follow Reverse: the long fade belongs on the faint old tail, now the start, and
    // the 0.01 s one on the attack, now the end.
    FadeEdges(s, 0.1, 0.01);
    return s;
}

Sound Stinger(uint64_t seed)
{
    Rng rng(seed);
    Sound s(3.0, true);
    AddModes(s.l, 0, {{392, 1, 2.5}, {587, 0.7, 2.2}, {1180, 0.5, 1.6}, {2650, 0.3, 0.9}}, 0.4);
    AddNoiseBurst(s.l, 0, 0.05, 1000, 14000, 0.6, rng);
    s.r = s.l;
    return s;
}

// ---------------------------------------------------------------------------------------------

struct Entry
{
    const char* catId;
    const char* name;
    int take;
    const char* description;
    // Deferred, so a sound's buffers are built when main reaches its entry rather than all at
    // once.
    std::function<Sound()> make;
    double peakDb = -1.0;  // beds and drones sit lower than hits
};

// The order of entries matters: main numbers them from 1 and WriteWav stores the number as the
// reference, so an entry inserted in the middle shifts those after it. catId, name and take
// together form the file name and must differ between entries, or one file replaces another.
std::vector<Entry> Catalogue()
{
    std::vector<Entry> e;
    e.push_back({"METLImpt", "Heavy Metal Hit", 1, "Heavy metal plate hit, long ringing tail", [] { return MetalHit(180, 2.4, 1); }});
    e.push_back({"METLImpt", "Heavy Metal Hit", 2, "Heavy metal plate hit, darker, long ringing tail", [] { return MetalHit(150, 2.8, 2); }});
    e.push_back({"METLImpt", "Pipe Clank Light", 1, "Light metal pipe clank, bright", [] { return MetalHit(540, 0.9, 3); }});
    e.push_back({"DOORMetl", "Heavy Door Slam", 1, "Heavy metal door slam with latch rattle", [] { return DoorSlam(true, 4); }});
    e.push_back({"DOORWood", "Door Slam Hard", 1, "Wooden door slammed hard, short room tail", [] { return DoorSlam(false, 5); }});
    e.push_back({"WOODImpt", "Wood Knock Hollow", 1, "Three hollow knocks on a wooden panel", [] { return WoodKnock(240, 3, 0.28, 6); }});
    e.push_back({"WOODImpt", "Crate Drop", 1, "Wooden crate dropped on a floor, one bounce", [] { return CrateDrop(7); }});
    e.push_back({"ROCKImpt", "Stone Hit Dull", 1, "Dull stone hit, short and dry", [] { return StoneHit(8); }});
    e.push_back({"GLASImpt", "Glass Tap Bright", 1, "Bright glass tap, ringing", [] { return GlassTap(9); }});
    e.push_back({"DSGNImpt", "Cinematic Hit Deep", 1, "Deep designed cinematic hit with sub drop", [] { return CinematicHit(10); }});
    e.push_back({"DSGNBoom", "Sub Boom Long", 1, "Long low sub boom", [] { return SubBoom(11); }});
    e.push_back({"MECHLtch", "Latch Click Metal", 1, "Metal latch opened and closed, two clicks", [] { return Clicks(2, 0.35, 2400, 12); }});
    e.push_back({"MECHClik", "Switch Click Small", 1, "Small switch clicked four times", [] { return Clicks(4, 0.22, 3900, 13); }});
    e.push_back({"WHSH", "Fast Pass By", 1, "Fast airy whoosh passing left to right", [] { return Whoosh(1.2, 300, 2400, 1.1, 0.8, 14); }});
    e.push_back({"WHSH", "Fast Pass By", 2, "Fast airy whoosh passing right to left", [] { return Whoosh(1.0, 350, 2800, 1.1, -0.8, 15); }});
    e.push_back({"WHSH", "Slow Heavy Whoosh", 1, "Slow heavy whoosh, low and wide", [] { return Whoosh(2.4, 120, 900, 0.8, 0.3, 16); }});
    e.push_back({"SWSH", "Swish Thin Short", 1, "Thin short swish, stick through air", [] { return Whoosh(0.45, 1500, 5200, 2.5, 0.2, 17); }});
    e.push_back({"SWSH", "Swish Thin Short", 2, "Thin short swish, faster", [] { return Whoosh(0.35, 1800, 6000, 2.5, -0.2, 18); }});
    e.push_back({"DSGNWhsh", "Whoosh Into Hit", 1, "Designed whoosh building into a heavy hit", [] { return WhooshIntoHit(19); }});
    e.push_back({"FIREWhsh", "Fire Whoosh Burst", 1, "Burst of fire whooshing with crackle", [] { return FireWhoosh(20); }});
    e.push_back({"WHSH", "Airy Swirl", 1, "Airy swirling whoosh, soft", [] { return Whoosh(3.0, 600, 1800, 3.0, 0.9, 21); }});
    e.push_back({"AMBRoom", "Quiet Room Tone", 1, "Quiet interior room tone, steady", [] {
        // The amplitudes here only set the balance between layers. The final level comes from
        // peakDb, here -26 dB or a peak of about 0.05.
        return Ambience(6.0, 22, [](Sound& s, Rng& r) { AddBed(s, 180, 0.05, r); AddTone(s, 60, 0.004); });
    }, -26.0});
    e.push_back({"AMBForst", "Forest Morning Birds", 1, "Forest morning with distant birds and soft wind", [] {
        return Ambience(6.0, 23, [](Sound& s, Rng& r) {
            AddBed(s, 400, 0.06, r);
            for (int k = 0; k < 26; ++k) {
                // A chirp starts between 2500 and 5000 Hz and ends at 0.8 to 1.3 times that, so
                // some fall and others rise. Starting by 5.6 s and lasting at most 0.15 s, it fits
                // into the 6 s.
                double f = 2500 + 2500 * r.Uni();
                AddChirp(s, At(r.Uni() * 5.6), f, f * (0.8 + 0.5 * r.Uni()), 0.05 + 0.1 * r.Uni(), 0.15 * r.Uni(), r.Bi() * 0.7);
            }
        });
    }});
    e.push_back({"AMBInd", "Factory Hum Distant", 1, "Distant factory hum with machinery rumble", [] {
        return Ambience(6.0, 24, [](Sound& s, Rng& r) {
            AddBed(s, 250, 0.08, r);
            AddTone(s, 50, 0.08, 0.002);
            AddTone(s, 100, 0.05, 0.002);
            AddTone(s, 150, 0.02);
        });
    }, -9.0});
    e.push_back({"AMBUrbn", "City Traffic Distant", 1, "Distant city traffic, steady wash", [] {
        return Ambience(6.0, 25, [](Sound& s, Rng& r) {
            AddBed(s, 700, 0.08, r);
            // The factors count turns over the sound: the pitch makes 0.25 * 6 = 1.5 and the level
            // 3, so the two do not repeat in step.
            AddSweptNoise(s, [](double t) { return 300 + 200 * std::sin(2 * kPi * 0.25 * 6 * t); },
                          [](double t) { return 0.4 + 0.3 * std::sin(2 * kPi * 3 * t); }, 0.7, r, 0.5);
        });
    }});
    e.push_back({"WIND", "Wind Steady Soft", 1, "Soft steady wind", [] {
        return Ambience(6.0, 26, [](Sound& s, Rng& r) {
            AddSweptNoise(s, [](double t) { return 500 + 150 * std::sin(2 * kPi * 2 * t); },
                          [](double t) { return 0.8 + 0.2 * std::sin(2 * kPi * 1.5 * t); }, 1.5, r, 0.3);
        });
    }});
    e.push_back({"WINDGust", "Wind Gusts Strong", 1, "Strong wind gusts rising and falling", [] {
        return Ambience(6.0, 27, [](Sound& s, Rng& r) {
            // The squared sine gives three swells, at 1, 3 and 5 s. Level and pitch share the
            // curve, so a stronger gust is also brighter.
            AddSweptNoise(s, [](double t) { return 400 + 700 * std::pow(std::sin(kPi * 3 * t), 2.0); },
                          [](double t) { return 0.3 + 1.2 * std::pow(std::sin(kPi * 3 * t), 2.0); }, 1.2, r, 0.6);
        });
    }});
    e.push_back({"RAIN", "Light Rain Steady", 1, "Light steady rain with droplets", [] {
        return Ambience(6.0, 28, [](Sound& s, Rng& r) {
            AddBed(s, 3000, 0.03, r);
            for (int k = 0; k < 900; ++k) {
                size_t at = At(r.Uni() * 5.9);
                // A 0.02 s scratch buffer per droplet keeps 900 of them cheap, and the same
                // droplet can then be split between the channels.
                std::vector<float> d(At(0.02));
                AddNoiseBurst(d, 0, 0.004, 2500, 12000, 0.2 * r.Uni(), r);
                float pan = static_cast<float>(r.Uni());
                for (size_t i = 0; i < d.size() && at + i < s.N(); ++i) {
                    s.l[at + i] += d[i] * (1 - pan);
                    s.r[at + i] += d[i] * pan;
                }
            }
        });
    }});
    e.push_back({"AMBSci", "Spaceship Interior Drone", 1, "Spaceship interior drone with slow beating", [] {
        return Ambience(6.0, 29, [](Sound& s, Rng& r) {
            AddBed(s, 120, 0.05, r);
            AddTone(s, 55, 0.1, 0.003);
            // Against the 55 Hz tone this beats about 0.7 times a second, and the wobble of that
            // tone moves the rate between roughly 0.5 and 0.9.
            AddTone(s, 55.7, 0.08);
            AddTone(s, 220.4, 0.015, 0.004);
        });
    }, -9.0});
    e.push_back({"DSGNRise", "Tension Riser Noise", 1, "Noise riser building tension", [] { return Riser(4.0, false, 30); }});
    e.push_back({"DSGNRise", "Tonal Riser Sweep", 1, "Tonal riser sweeping up four octaves", [] { return Riser(4.0, true, 31); }});
    e.push_back({"DSGNRise", "Short Riser Reverse", 1, "Short reversed metal swell into a cut", [] { return ReverseRiser(32); }});
    e.push_back({"DSGNDron", "Dark Drone Low", 1, "Dark low drone, slowly moving", [] {
        return Ambience(6.0, 33, [](Sound& s, Rng& r) {
            AddTone(s, 41, 0.2, 0.01);
            AddTone(s, 61.7, 0.1, 0.008);
            AddBed(s, 90, 0.05, r);
        });
    }, -8.0});
    e.push_back({"DSGNRmbl", "Distant Rumble", 1, "Distant low rumble swelling and fading", [] {
        return Ambience(5.0, 34, [](Sound& s, Rng& r) {
            AddSweptNoise(s, [](double) { return 60.0; }, [](double t) { return 3.0 * std::sin(kPi * t); }, 0.7, r, 0.2);
        });
    }});
    e.push_back({"DSGNStngr", "Stinger Metallic", 1, "Metallic stinger, bright ringing accent", [] { return Stinger(35); }});
    e.push_back({"DOORCreak", "Old Door Creak Slow", 1, "Old wooden door creaking open slowly", [] {
        Rng r(36);
        Sound s(3.0);
        AddCreak(s, 35, 70, 620, 8, 1.0, r);
        return s;
    }});
    e.push_back({"DOORCreak", "Old Door Creak Fast", 1, "Old door creaking open quickly, higher", [] {
        Rng r(37);
        Sound s(1.4);
        AddCreak(s, 80, 160, 900, 8, 1.0, r);
        return s;
    }});
    e.push_back({"WOODFric", "Wood Floor Creak", 1, "Wooden floorboard creak under weight", [] {
        Rng r(38);
        Sound s(1.2);
        AddCreak(s, 60, 40, 380, 6, 1.0, r);
        return s;
    }});
    e.push_back({"METLFric", "Metal Scrape Squeal", 1, "Metal scraping with a squeal", [] {
        Rng r(39);
        Sound s(2.0);
        AddCreak(s, 400, 650, 2300, 20, 0.8, r);
        std::vector<float> grit(s.N());
        AddNoiseBurst(grit, 0, 2.0, 1500, 9000, 0.2, r);
        // The same bell shape as AddCreak's envelope, so the grit rises and fades with the squeal.
        for (size_t i = 0; i < s.N(); ++i) s.l[i] += grit[i] * static_cast<float>(std::sin(kPi * i / s.N()));
        return s;
    }});
    e.push_back({"WATRDrip", "Water Drip Cave", 1, "Slow water drips in a cave", [] {
        Sound s(4.0, true);
        double times[] = {0.2, 1.1, 1.9, 2.6, 3.3};
        for (int k = 0; k < 5; ++k) {
            // Even drips lean left and odd ones right, and both pitches climb with k: 900 to 1900
            // Hz for the first, 1380 to 2500 Hz for the last.
            AddChirp(s, At(times[k]), 900 + 120 * k, 1900 + 150 * k, 0.03, 0.6, (k % 2 ? 0.4 : -0.4));
            std::vector<float> ring(s.N());
            // The ring starts as the 0.03 s chirp ends, like a drop followed by its echo, and is
            // equal in both channels.
            AddModes(ring, At(times[k] + 0.03), {{1400.0 + 90 * k, 1, 0.35}}, 0.15);
            for (size_t i = 0; i < s.N(); ++i) {
                s.l[i] += ring[i];
                s.r[i] += ring[i];
            }
        }
        return s;
    }});
    return e;
}

// Changes s by scaling it. Returns true only if the full number of frames was written and the file
// closed without error.
bool WriteWav(const fs::path& path, Sound& s, const Entry& e, int index)
{
    // Summed layers can exceed 1.0, which 24-bit samples cannot hold, so the peak is set first: -1
    // dB gives about 0.89.
    Normalise(s, std::pow(10.0, e.peakDb / 20.0));
    SF_INFO info{};
    info.samplerate = kRate;
    info.channels = s.Stereo() ? 2 : 1;
    info.format = SF_FORMAT_WAV | SF_FORMAT_PCM_24;
    SNDFILE* f = sf_open(path.c_str(), SFM_WRITE, &info);
    if (!f) {
        std::fprintf(stderr, "zk_demo_sounds: cannot write %s: %s\n", path.c_str(), sf_strerror(nullptr));
        return false;
    }
    SF_BROADCAST_INFO bext{};
    std::snprintf(bext.description, sizeof bext.description, "%s", e.description);
    std::snprintf(bext.originator, sizeof bext.originator, "Zelkora");
    std::snprintf(bext.originator_reference, sizeof bext.originator_reference, "ZKDEMO%04d", index);
    // These fields are 10 and 8 characters wide with no room for a terminator, so snprintf would
    // lose the last character. Fixed values keep the output the same from run to run.
    std::memcpy(bext.origination_date, "2026-01-01", 10);
    std::memcpy(bext.origination_time, "00:00:00", 8);
    // The description and strings are set before the samples, so they go into the header ahead of
    // the audio data.
    sf_command(f, SFC_SET_BROADCAST_INFO, &bext, sizeof bext);
    std::string title = e.name;
    sf_set_string(f, SF_STR_TITLE, title.c_str());
    sf_set_string(f, SF_STR_ARTIST, "Zelkora");

    std::vector<float> frames(s.N() * static_cast<size_t>(info.channels));
    for (size_t i = 0; i < s.N(); ++i) {
        if (s.Stereo()) {
            frames[2 * i] = s.l[i];
            frames[2 * i + 1] = s.r[i];
        } else {
            frames[i] = s.l[i];
        }
    }
    // Counts frames, not single values, so a stereo file passes N() here although the buffer holds
    // twice as many.
    sf_count_t written = sf_writef_float(f, frames.data(), static_cast<sf_count_t>(s.N()));
    int rc = sf_close(f);
    return written == static_cast<sf_count_t>(s.N()) && rc == 0;
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: zk_demo_sounds <DemoContent folder>\n");
        return 2;
    }
    fs::path root = argv[1];
    fs::path library = root / "Libraries" / kLibraryName;
    std::error_code ec;
    // Clears files left by renamed or dropped entries, along with anything else placed in this
    // folder. A first run with no such folder is not an error.
    fs::remove_all(library, ec);
    for (const char* kind : {"Recipes", "Chains", "Projects"}) fs::create_directories(root / kind);
    fs::create_directories(library);

    int index = 0;
    for (const Entry& e : Catalogue()) {
        char name[160];
        // The first entry becomes "METLImpt_Heavy Metal Hit_ZK_01.wav".
        std::snprintf(name, sizeof name, "%s_%s_ZK_%02d.wav", e.catId, e.name, e.take);
        Sound s = e.make();
        // The first failure ends the run with exit code 1 and leaves the files written so far.
        if (!WriteWav(library / name, s, e, ++index)) return 1;
    }
    // Rewritten on each run, so names added to an existing list are lost. Binary mode keeps the
    // line ending a single newline on every platform.
    std::ofstream order(root / "launcher_order.txt", std::ios::binary | std::ios::trunc);
    order << "# Demo projects in the order the launcher lists them, one project folder name per line.\n";
    if (!order) return 1;
    return 0;
}
