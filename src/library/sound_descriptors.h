#pragma once
// The sound descriptors of a library file, measured once over its first 30 seconds in consecutive
// 2048-frame hops with one real FFT per included channel per hop: spectral bands, brightness,
// weight, level, crest, noisiness, temporal shape, flux, flatness, pitch, harmonicity and attack.

#include <cstdint>
#include <string>
#include <vector>

#include "base/atomic_file.h"
#include "base/fft.h"

typedef struct sf_private_tag SNDFILE;
struct ChannelMap;
struct LibraryFile;

constexpr int kAnalysisHop = 2048;            // hop and FFT size in frames
constexpr int kAnalysisBins = 1024;           // bins 0..1023 (the Nyquist bin is dropped)
constexpr float kAnalysisSeconds = 30.0f;     // only the first 30 s are measured

// A scan worker's reusable FFT plan, window and read buffers (kept from file to file, so a file's
// blocks are not allocated and cleared again). Belongs to one thread; never shared.
struct FftScratch {
    RealFftPlan fft;            // kAnalysisHop points
    std::vector<float> window;  // periodic Hann, 2048 values
    std::vector<float> pairWindow;  // each of its values twice, for interleaved stereo frames
    // pairWindow times 2^-15 (16-bit samples) and 2^-31 (24-bit): the windowed pair of a sample's
    // integer, the same float as the converted sample times the window (both products exact).
    std::vector<float> pairWindow16, pairWindow24;
    std::vector<float> window16, window24;  // window times 2^-15 and 2^-31, for one-channel samples
    std::vector<float> block;   // decoded frames of one read
    std::vector<unsigned char> raw;  // the read's bytes, on the PCM path
    std::vector<float> frames;       // windowed channel frames waiting for their transforms
    std::vector<float> magnitudes;   // their magnitude spectra
    // The worker's next files, fingerprinted side by side ahead of their analysis and kept open;
    // an entry's path is cleared once it was used.
    std::vector<std::string> fingerprintPaths;
    std::vector<FingerprintedFile> fingerprints;
    FingerprintedFile ownFile;  // a file analysed without a read-ahead
};

// What the measuring pass needs to know of the open file.
struct SoundStreamInfo {
    int64_t frames = 0;
    float sampleRate = 0.0f;
    int channels = 0;
    int64_t bytePosition = -1;  // the file offset the handle's next read starts at, where known
};

// The measuring pass: reads the open handle from its current position, fills the descriptor fields
// of file and closes the handle. False (descriptors untouched) when no FFT plan can be made or no
// full hop was analysed.
bool MeasureSoundDescriptors(SNDFILE* handle, const SoundStreamInfo& stream, const ChannelMap& map, LibraryFile& file,
                             FftScratch* scratch);

// YIN fundamental frequency of the first min(maxWindow, count) samples; 0 with confidence 0 when
// none is found.
float YinPitch(const float* samples, int count, float rate, float& confidence, int maxWindow);
// YIN's difference function over a window of w samples: differences[tau] for tau in 1 .. w - 1,
// each a sum of squared differences of samples[j] and samples[j + tau] (j < w) taken as four
// partial sums s0 .. s3 (sk of the terms j = k mod 4, the window's rest in s0) added as
// (s0 + s3) + (s1 + s2). samples holds 2w - 1 values at least.
void YinDifferences(const float* samples, int w, double* differences);
// The same values for the lags fromTau .. toTau - 1 only (within 1 .. w - 1): a lag's value does
// not depend on which lags are taken with it.
void YinDifferences(const float* samples, int w, int fromTau, int toTau, double* differences);

// MIDI note (clamped to 0..127) and cents of a frequency; note -1 and cents 0 for hz <= 0. The cents
// are taken from the unclamped note.
void FrequencyToNote(float hz, int& note, float& cents);
