#pragma once
// Sample-rate conversion of one channel: a 16-tap windowed sinc for playback renders and pitch
// shifts, linear interpolation for export essence and stretched extra channels.

#include <cstdint>
#include <vector>

// Replaces samples by newLength values read at positions i * step (source frames per output frame).
void ResampleWindowedSinc(int newLength, double step, std::vector<float>& samples);
void ResampleLinear(int newLength, double step, std::vector<float>& samples);

// The same sinc conversion into a separate output; out must not alias in.
void ResampleWindowedSincInto(const float* in, int count, int newLength, double step, float* out);
// Both channels of a stereo pair at once (the kernel weights are shared); the same results.
void ResampleWindowedSincPair(int newLength, double step, std::vector<float>& left, std::vector<float>& right);

// Output frames [outFirst, outFirst + outCount) of the sinc conversion of an input of inLength
// frames into out[c][0 .. outCount), each equal to the whole conversion's frame. in[c] points at
// input frame inFirst and holds every frame the range's taps reach (7 before the first output's
// position, 8 after the last's, within the input).
void ResampleWindowedSincRange(const float* const* in, int64_t inFirst, int64_t inLength, float* const* out,
                               int channels, int64_t outFirst, int64_t outCount, double step);
// The input frames [first, end) that output frames [outFirst, outFirst + outCount) read.
void ResampleWindowedSincReach(int64_t inLength, int64_t outFirst, int64_t outCount, double step, int64_t& first,
                               int64_t& end);
