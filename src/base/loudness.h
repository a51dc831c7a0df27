#pragma once
// Integrated loudness of a mono or stereo signal in LUFS: K-weighting, 400 ms gating blocks with
// 75 % overlap, an absolute gate at -70 LUFS and a relative gate 10 LU below. The one loudness
// meter of the program (voice normalisation, strip sync, export targets).

#include <cstdint>
#include <memory>
#include <vector>

// The two K-weighting biquads for a sample rate, each as b0, b1, b2, a1, a2 (a0 = 1). The
// high-pass numerator is normalised as well, so the meter reads about 0.04 dB under the reference.
void KWeightingCoefficients(int sampleRate, double shelf[5], double highPass[5]);

// Loudness in LUFS, or -100 when it cannot be measured (no frames, no rate, everything gated).
// right may be null for a mono signal. The inputs are not changed.
float MeasureIntegratedLoudness(const float* left, const float* right, int frames, int sampleRate);

// The same measure taken as a signal of a known length is handed in a stretch at a time (a file
// rendered block by block): the figure equals MeasureIntegratedLoudness of the whole signal, and
// only one 100 ms hop of frames is held.
class LoudnessStream {
public:
    LoudnessStream(int64_t frames, int sampleRate, bool stereo);
    ~LoudnessStream();
    // The next count frames; right is ignored for a mono signal. Frames past the length are dropped.
    void Add(const float* left, const float* right, int64_t count);
    // Loudness in LUFS once every frame was added, else -100.
    float Loudness();

private:
    struct Meter;
    std::unique_ptr<Meter> meter;
    int64_t total = 0, added = 0;
    int rate = 0;
    bool stereo = false;
    int hopsDone = 0;
    std::vector<float> heldLeft, heldRight;
};

// Two signals at one rate measured together, each figure the same as MeasureIntegratedLoudness
// gives it alone; two stereo signals run side by side, which takes little more than one alone.
struct LoudnessSignal {
    const float* left = nullptr;
    const float* right = nullptr;  // null for mono
    int frames = 0;
};
void MeasureIntegratedLoudnessPair(const LoudnessSignal& a, const LoudnessSignal& b, int sampleRate, float out[2]);
