#pragma once
// Real-input FFTs for every analysis in the program (library descriptors, pitch, spectral layers,
// correlation), on KISS FFT built from source at -O3.
//
//   RealFftPlan plan;
//   if (!MakeRealFftPlan(plan, 2048)) ...;           // sizes: even, 2 .. kRealFftMaxSize
//   RealFftForward(plan, signal, spectrum);          // spectrum holds RealFftBins(2048) = 1025 values
//   RealFftForwardBatch(plan, signals, spectra, 4);  // up to four independent signals in one pass
//   RealFftMagnitudeBatch(plan, signals, magnitudes, 4);  // |X[k]| of each, k = 0 .. N/2
//   RealFftInverseBatch(plan, spectra, signals, 4);       // up to four inverse transforms in one pass
//
// Unnormalised forward transform: X[k] = sum x[n] e^(-2 pi i k n / N) for k = 0 .. N/2; X[0] and
// X[N/2] have a zero imaginary part. The batch call gives the same values as single calls within
// float rounding; on x86 it runs KISS FFT's SSE form (four signals in the lanes of one vector),
// elsewhere it makes the single calls. A plan holds scratch memory: one thread uses it at a time.

#include <memory>

struct FftComplex {
    float re = 0.0f;
    float im = 0.0f;
};

constexpr int kRealFftBatch = 4;           // signals of one batch call at most
constexpr int kRealFftEightLanes = 8;       // signals of the AVX form's pass
constexpr int kRealFftMagnitudeBatch = 16;  // signals of one magnitude batch call at most
constexpr int kRealFftMaxSize = 1 << 24;   // largest transform size

struct RealFftState;
struct RealFftStateDeleter {
    void operator()(RealFftState* state) const;
};

// A transform size with its KISS FFT states and batch scratch. Empty (size 0) until made.
struct RealFftPlan {
    int size = 0;
    std::unique_ptr<RealFftState, RealFftStateDeleter> state;
};

// Number of output values of a transform of size n: n / 2 + 1.
constexpr int RealFftBins(int n) { return n / 2 + 1; }

// Makes (or remakes) plan for size n. False, with the plan left empty, when n is odd, below 2,
// above kRealFftMaxSize or out of memory.
bool MakeRealFftPlan(RealFftPlan& plan, int n);

// Spectrum of in[0 .. size) into out[0 .. RealFftBins(size)). in and out must not overlap.
void RealFftForward(RealFftPlan& plan, const float* in, FftComplex* out);

// Spectra of count (1 .. kRealFftBatch) independent signals: out[s] receives the spectrum of in[s].
void RealFftForwardBatch(RealFftPlan& plan, const float* const* in, FftComplex* const* out, int count);

// Magnitude spectra |X[k]| of count (1 .. kRealFftMagnitudeBatch) independent signals: mag[s]
// receives RealFftBins(size) values for in[s]. Cheaper than the complex spectra when only
// magnitudes count. Every signal's values are those of calls of four signals at a time, to the
// bit: on a processor with AVX, 6 .. 8 signals go through one eight-lane pass, and with AVX-512F
// 9 .. 16 through one sixteen-lane pass, whose lanes compute exactly what the four-lane pass does.
void RealFftMagnitudeBatch(RealFftPlan& plan, const float* const* in, float* const* mag, int count);

// The eight-lane (lanes 8) or sixteen-lane (lanes 16) transform's own buffers, for callers that
// write signals straight into its lane layout: sample n of signal j at input[lanes * n + j]
// (size * lanes floats, 32-byte aligned). Null where the processor has no AVX (AVX-512F for 16) or
// the build has no such form.
float* RealFftLaneInput(RealFftPlan& plan, int lanes = 8);

// Spectra of the signals in RealFftLaneInput(plan, lanes), which it leaves as they are: the real
// parts of bin k at out[2 * lanes * k + j], the imaginary parts at out[2 * lanes * k + lanes + j].
// Each lane's values are those RealFftMagnitudeBatch squares for the same signal. Only where
// RealFftLaneInput(plan, lanes) is not null.
const float* RealFftTransformLanes(RealFftPlan& plan, int lanes = 8);

// Signal of in[0 .. RealFftBins(size)) into out[0 .. size), unnormalised: the forward transform
// followed by this one multiplies a signal by size. The imaginary parts of in[0] and in[N/2] are
// ignored.
void RealFftInverse(RealFftPlan& plan, const FftComplex* in, float* out);

// Signals of count (1 .. kRealFftBatch) independent spectra: out[s] receives the inverse of in[s],
// the same values as single calls within float rounding.
void RealFftInverseBatch(RealFftPlan& plan, const FftComplex* const* in, float* const* out, int count);
