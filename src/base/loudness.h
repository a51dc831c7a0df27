#pragma once
// Integrated loudness of a mono or stereo signal in LUFS: K-weighting, 400 ms gating blocks with
// 75 % overlap, an absolute gate at -70 LUFS and a relative gate 10 LU below. The one loudness
// meter of the program (voice normalisation, strip sync, export targets).

// The two K-weighting biquads for a sample rate, each as b0, b1, b2, a1, a2 (a0 = 1). The
// high-pass numerator is normalised as well, so the meter reads about 0.04 dB under the reference.
void KWeightingCoefficients(int sampleRate, double shelf[5], double highPass[5]);

// Loudness in LUFS, or -100 when it cannot be measured (no frames, no rate, everything gated).
// right may be null for a mono signal. The inputs are not changed.
float MeasureIntegratedLoudness(const float* left, const float* right, int frames, int sampleRate);

// Two signals at one rate measured together, each figure the same as MeasureIntegratedLoudness
// gives it alone; two stereo signals run side by side, which takes little more than one alone.
struct LoudnessSignal {
    const float* left = nullptr;
    const float* right = nullptr;  // null for mono
    int frames = 0;
};
void MeasureIntegratedLoudnessPair(const LoudnessSignal& a, const LoudnessSignal& b, int sampleRate, float out[2]);
