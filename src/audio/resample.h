#pragma once
// Sample-rate conversion of one channel: a 16-tap windowed sinc for playback renders and pitch
// shifts, linear interpolation for export essence and stretched extra channels.

#include <vector>

// Replaces samples by newLength values read at positions i * step (source frames per output frame).
void ResampleWindowedSinc(int newLength, double step, std::vector<float>& samples);
void ResampleLinear(int newLength, double step, std::vector<float>& samples);

// The same sinc conversion into a separate output; out must not alias in.
void ResampleWindowedSincInto(const float* in, int count, int newLength, double step, float* out);
// Both channels of a stereo pair at once (the kernel weights are shared); the same results.
void ResampleWindowedSincPair(int newLength, double step, std::vector<float>& left, std::vector<float>& right);
