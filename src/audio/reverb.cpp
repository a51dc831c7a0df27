/*
 * A stereo reverb whose whole state lives in a ReverbProcessor record. SetReverbSampleRate
 * prepares the record and must come before ApplyReverbSettings, which turns the settings into
 * parameter targets that processing glides towards. Each block runs in two halves:
 * ProcessReverbInput applies pre-delay, tone and three diffusion stages and writes its results to
 * a stage buffer, then ProcessReverbNetwork feeds them into eight modulated feedback delay lines
 * and mixes the output. Both halves take their 32-frame glide steps from the network's write
 * index, so they stay in step however the audio is cut into blocks.
 */
#include "audio/reverb.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "audio/reverb_settings.h"

namespace {

constexpr float kTwoPi = 6.28318530717958647692f;
constexpr uint32_t kHashMultiplier = 0x45D9F3Bu;
// Wrapping an index with a mask works only while the ring lengths are powers of two.
constexpr uint32_t kLineMask = kReverbLineLength - 1;
constexpr uint32_t kDiffuserMask = kReverbDiffuserLength - 1;
constexpr float kDcPole = 0.9995f;

// Pure unsigned arithmetic that wraps on overflow, so a given seed gives the same delays and signs
// on each run.
uint32_t HashMix(uint32_t x)
{
    const uint32_t a = ((x >> 16) ^ x) * kHashMultiplier;
    return ((a >> 16) ^ a) * kHashMultiplier;
}

float HashFraction(uint32_t x)
{
    const uint32_t b = HashMix(x);
    // The numerator is a 16-bit value, so the result lies in [0, 1) and never reaches 1.
    return (float)((b >> 16) ^ (b & 0xFFFFu)) / 65536.0f;
}

int32_t HashSign(uint32_t x)
{
    const uint32_t b = HashMix(x);
    return (((b >> 16) ^ b) & 1u) ? -1 : 1;
}

int32_t HashOffset(uint32_t x)
{
    const uint32_t b = HashMix(x);
    // The remainder 0 to 130 becomes an offset of -65 to 65 samples.
    return (int32_t)(((b >> 16) ^ b) % 131u) - 65;
}

// A value that is not a number maps to the lower bound.
float Clamp(float v, float lo, float hi)
{
    if (std::isnan(v)) return lo;
    return std::min(std::max(v, lo), hi);
}

// Used where a NaN or infinity would otherwise enter a recursive filter and stay in its state.
float Finite(float v) { return std::isfinite(v) ? v : 0.0f; }

// Positional: the entries must follow the order of the ReverbParam indices, with the eight line
// lengths and the 24 diffuser delays as contiguous runs.
const float kInitialTargets[kReverbParams] = {
    0.0f, 0.5f, 0.85f, 0.7f, 0.8f, 1.0f,
    2000.0f, 2000.0f, 2000.0f, 2000.0f, 2000.0f, 2000.0f, 2000.0f, 2000.0f,
    100.0f, 100.0f, 100.0f, 100.0f, 100.0f, 100.0f, 100.0f, 100.0f,
    100.0f, 100.0f, 100.0f, 100.0f, 100.0f, 100.0f, 100.0f, 100.0f,
    100.0f, 100.0f, 100.0f, 100.0f, 100.0f, 100.0f, 100.0f, 100.0f,
    0.0f, 0.04f,
};

// Oscillator rates in cycles per second, a different one for each line and oscillator, so the
// lines do not sway together.
const float kLfoRateA[kReverbLines] = {0.31f, 0.43f, 0.67f, 0.37f, 0.53f, 0.71f, 0.47f, 0.59f};
const float kLfoRateB[kReverbLines] = {1.13f, 0.89f, 1.31f, 0.97f, 1.07f, 1.23f, 0.83f, 1.19f};
const float kHouseholderSigns[kReverbLines] = {1, -1, -1, 1, 1, -1, -1, 1};

#if defined(__SSE2__)
// The oscillators four lines at a time, each lane the operations of the scalar form below.
inline void RotatePhasors(__m128& s, __m128& c, __m128 ss, __m128 cs)
{
    // Angle addition advances the oscillator by one frame without calling sin or cos. The new sine
    // is kept aside because the cosine still needs the old one.
    const __m128 sine = _mm_add_ps(_mm_mul_ps(s, cs), _mm_mul_ps(c, ss));
    c = _mm_sub_ps(_mm_mul_ps(c, cs), _mm_mul_ps(s, ss));
    s = sine;
}

inline void RenormalisePhasors(__m128& s, __m128& c)
{
    // One Newton step towards 1 / sqrt(s*s + c*c), which pulls the rounding drift of many
    // rotations back to unit length. A squared length of 1.02 gives k = 0.99 and ends at about
    // 0.9997.
    const __m128 k =
        _mm_sub_ps(_mm_set1_ps(1.5f), _mm_mul_ps(_mm_set1_ps(0.5f), _mm_add_ps(_mm_mul_ps(s, s), _mm_mul_ps(c, c))));
    s = _mm_mul_ps(s, k);
    c = _mm_mul_ps(c, k);
}
#else
inline void RotatePhasor(float* phasor, const float* step, int i)
{
    const float s = phasor[i], c = phasor[kReverbLines + i];
    const float ss = step[i], cs = step[kReverbLines + i];
    phasor[i] = s * cs + c * ss;
    phasor[kReverbLines + i] = c * cs - s * ss;
}

void RenormalisePhasors(float* phasor)
{
    for (int i = 0; i < kReverbLines; i++) {
        float& s = phasor[i];
        float& c = phasor[kReverbLines + i];
        const float k = 1.5f - 0.5f * (s * s + c * c);
        s *= k;
        c *= k;
    }
}
#endif

// Unnormalised Walsh-Hadamard transform of eight values in natural order (butterflies of span 1,
// 2 and 4), each output then multiplied by its scale. Written out, and the lines' loops around it
// unrolled, so that the values stay in registers: scaled in a loop of its own, the outputs were
// stored one by one and read back four at a time, a load the processor cannot forward from the
// smaller stores before them (it waits for them to reach the cache, several times a frame).
inline void ScaledHadamard8(float* v, const float* scale)
{
    // All eight inputs are read into locals before the first store, so the transform can work in
    // place. An input of 1 in v[0] and 0 elsewhere comes out as the eight scales themselves.
    const float a0 = v[0] + v[1], a1 = v[0] - v[1], a2 = v[2] + v[3], a3 = v[2] - v[3];
    const float a4 = v[4] + v[5], a5 = v[4] - v[5], a6 = v[6] + v[7], a7 = v[6] - v[7];
    const float b0 = a0 + a2, b2 = a0 - a2, b1 = a1 + a3, b3 = a1 - a3;
    const float b4 = a4 + a6, b6 = a4 - a6, b5 = a5 + a7, b7 = a5 - a7;
    v[0] = (b0 + b4) * scale[0];
    v[4] = (b0 - b4) * scale[4];
    v[1] = (b1 + b5) * scale[1];
    v[5] = (b1 - b5) * scale[5];
    v[2] = (b2 + b6) * scale[2];
    v[6] = (b2 - b6) * scale[6];
    v[3] = (b3 + b7) * scale[3];
    v[7] = (b3 - b7) * scale[7];
}

}  // namespace

// Clears the audio memory only: rings, filter states and DC blockers. Write positions, parameters
// and oscillators keep their values.
void ResetReverbState(ReverbProcessor& r)
{
    std::memset(r.fdnLines, 0, sizeof r.fdnLines);
    std::memset(r.dampState, 0, sizeof r.dampState);
    std::memset(r.lowState, 0, sizeof r.lowState);
    std::memset(r.diffuserLines, 0, sizeof r.diffuserLines);
    std::memset(r.preDelayLeft, 0, sizeof r.preDelayLeft);
    std::memset(r.preDelayRight, 0, sizeof r.preDelayRight);
    std::memset(r.toneState, 0, sizeof r.toneState);
    std::memset(r.dcState, 0, sizeof r.dcState);
    std::memset(r.channelDcPrevious, 0, sizeof r.channelDcPrevious);
    std::memset(r.channelDcState, 0, sizeof r.channelDcState);
}

// Besides the coefficients this puts both targets and current values back to the initial table, so
// settings applied earlier are lost and ApplyReverbSettings has to run again. It does not set
// diffuserSigns; that call does.
void SetReverbSampleRate(ReverbProcessor& r, uint32_t sampleRate)
{
    r.sampleRate = sampleRate;
    // A rate of 0 would divide by zero in the coefficients and oscillator steps below.
    const double rate = std::max<double>(sampleRate, 1.0);
    // One-pole coefficients with time constants of 5 ms and 50 ms, and a 300 Hz low-pass. At 48000
    // Hz they are about 0.0042, 0.00042 and 0.0385.
    r.fastCoef = (float)(1.0 - std::exp(-1.0 / (rate * 0.005)));
    r.slowCoef = (float)(1.0 - std::exp(-1.0 / (rate * 0.05)));
    r.lowCoef = (float)(1.0 - std::exp(-2.0 * M_PI * 300.0 / rate));
    std::copy(kInitialTargets, kInitialTargets + kReverbParams, r.target);
    std::copy(kInitialTargets, kInitialTargets + kReverbParams, r.current);
    ResetReverbState(r);
    r.fdnWriteIndex = 0;
    r.preDelayWriteIndex = 0;
    for (uint32_t& w : r.diffuserWriteIndex) w = 0;
    for (int i = 0; i < kReverbLines; i++) {
        // Line i starts i/8 of a turn into its cycle and the second oscillator half a turn further
        // on. Sines fill the first half of each array and cosines the second, the layout the
        // rotation code expects.
        const double phaseA = 2.0 * M_PI * i / 8.0;
        const double phaseB = 2.0 * M_PI * (i / 8.0 + 0.5);
        const double stepA = 2.0 * M_PI * kLfoRateA[i] / rate;
        const double stepB = 2.0 * M_PI * kLfoRateB[i] / rate;
        r.lfoA[i] = (float)std::sin(phaseA);
        r.lfoA[kReverbLines + i] = (float)std::cos(phaseA);
        r.lfoAStep[i] = (float)std::sin(stepA);
        r.lfoAStep[kReverbLines + i] = (float)std::cos(stepA);
        r.lfoB[i] = (float)std::sin(phaseB);
        r.lfoB[kReverbLines + i] = (float)std::cos(phaseB);
        r.lfoBStep[i] = (float)std::sin(stepB);
        r.lfoBStep[kReverbLines + i] = (float)std::cos(stepB);
    }
    // The delays start settled on their initial values until the first glide step.
    for (int k = 0; k < 24; k++) {
        r.diffuserDelayInt[k] = (int32_t)r.current[ReverbParam_DiffuserDelay + k];
        r.diffuserDelayFrac[k] = 0.0f;
    }
    r.preDelayInt = 0;
    r.preDelayFrac = 0.0f;
    r.delaysSettled = 1;
}

// Empties the tail and starts again directly on the current targets, without a glide. The targets
// are saved first because SetReverbSampleRate overwrites them. The integer diffuser delays still
// hold their initial values afterwards; as the write index is 0, the first frame of
// ProcessReverbBlock takes a glide step that reloads them.
void RestartReverb(ReverbProcessor& r)
{
    float target[kReverbParams];
    std::copy(r.target, r.target + kReverbParams, target);
    SetReverbSampleRate(r, r.sampleRate);
    std::copy(target, target + kReverbParams, r.target);
    std::copy(target, target + kReverbParams, r.current);
}

// Writes targets, not current values, so a change of setting is heard as a glide. The exception is
// diffuserSigns, which takes effect at the next call of ProcessReverbInput. The results depend on
// r.sampleRate, so they go stale when the rate changes.
void ApplyReverbSettings(ReverbProcessor& r, const ReverbSettings& s)
{
    const float rate = (float)r.sampleRate;
    const float size = s.size.load(), decay = s.decay.load(), damping = s.damping.load();
    const float t60 = decay * 9.7f + 0.3f;
    // The limit keeps the base length within 7680 samples at full size, so that the longest line,
    // about 1.83 times as long, still fits its ring. At 48000 Hz the cap of 135 wins and size 0.5
    // gives 82.5 ms; at 96000 Hz full size gives 80 ms.
    const float meanDelayMs = std::min(135.0f, 15360.0f / (0.002f * rate) - 15.0f) * size + 15.0f;

    float span = size * 130.0f + 30.0f;
    for (int k = 0; k < 3; k++) {
        // Halved before use, so size 0.5 gives stages of 47.5, 23.75 and 11.875 ms.
        span *= 0.5f;
        const float samples = span * 0.001f * rate;
        for (int j = 0; j < kReverbLines; j++) {
            // Each stage is cut into eight equal slots and the hash picks a point inside slot j,
            // which spreads the delays irregularly without bunching them. At 48000 Hz the 47.5 ms
            // stage has slots of 285 samples, so j = 2 falls between 570 and 855.
            const float lo = j * samples / 8.0f, hi = (j + 1) * samples / 8.0f;
            r.target[ReverbParam_DiffuserDelay + 8 * k + j] =
                Clamp(lo + (hi - lo) * HashFraction(42u + 1000u * k + 137u * j), 1.0f, 8191.0f);
            r.diffuserSigns[k][j] = HashSign(777u * k + 31u * j);
        }
    }
    const float lineLength = meanDelayMs * 0.001f * rate;
    for (int i = 0; i < kReverbLines; i++)
        r.target[ReverbParam_LineLength + i] =
            Clamp(std::exp2(i / 8.0f) * lineLength + (float)HashOffset(12345u + 997u * i), 64.0f, 16320.0f);

    // Loss per pass that gives a 60 dB fall in t60 seconds, taking one pass as 1.5 times the mean
    // delay. For 82.5 ms and a t60 of 5.15 s it is about 0.847. The cap below 1 keeps the loop
    // losing energy at the longest decays.
    r.target[ReverbParam_Feedback] = std::min(0.9995f, std::pow(10.0f, -3.0f * (1.5f * meanDelayMs * 0.001f) / t60));
    // The cutoff falls from 18000 Hz at damping 0 to about 544 Hz at damping 1 and is turned into
    // a one-pole coefficient. The input tone below works the same way, from 16000 Hz down to about
    // 3570 Hz.
    r.target[ReverbParam_Damping] =
        1.0f - std::exp(-kTwoPi * std::max(200.0f, 18000.0f * std::exp(-3.5f * damping)) / rate);
    r.target[ReverbParam_InputTone] =
        1.0f - std::exp(-kTwoPi * std::max(3000.0f, 16000.0f * std::exp(-1.5f * damping)) / rate);
    r.target[ReverbParam_PreDelay] = Clamp(s.preDelay.load() * rate, 0.0f, (float)(kReverbPreDelayLength - 1));
    // A fraction of each line's length. The constant 0.005 leaves a slight movement even when
    // modulation is 0.
    r.target[ReverbParam_ModDepth] = (size * 0.06f + 0.03f + decay * 0.06f) * s.modulation.load() + 0.005f;
    r.target[ReverbParam_DiffusionMix] = s.diffusion.load() * 0.55f + 0.45f;
    // Small sizes keep less of the lows: 0.4 at size 0 and 1.0 at size 1. The inner maximum
    // prevents a negative base, for which pow with exponent 1.5 gives NaN.
    r.target[ReverbParam_LowRetention] = 1.0f - 0.6f * std::pow(std::max(0.0f, 1.0f - size), 1.5f);
    const float x = (size * 0.7f + 0.3f) * (decay * 0.8f + 0.2f);
    // Makes up for the quieter tail of small, short settings: 3 at full size and decay, capped at
    // 5 at the other end, where the formula alone would give about 12.
    r.target[ReverbParam_OutputGain] = std::min(5.0f, 3.0f / std::max(0.15f, std::sqrt(x)));
}

namespace {

// Compounds 32 single-frame steps into one, since the delays glide only once every 32 frames. At
// 48000 Hz the step is about 0.0132.
float SlowGlideStep(const ReverbProcessor& r) { return 1.0f - std::pow(1.0f - r.slowCoef, 32.0f); }

// The glide of what the input half reads: pre-delay and diffuser delays.
void SmoothReverbInputParams(ReverbProcessor& r)
{
    const float c = SlowGlideStep(r);
    r.current[ReverbParam_PreDelay] += (r.target[ReverbParam_PreDelay] - r.current[ReverbParam_PreDelay]) * c;
    bool settled = true;
    for (int d = 0; d < 24; d++) {
        const int k = ReverbParam_DiffuserDelay + d;
        r.current[k] += (r.target[k] - r.current[k]) * c;
        r.diffuserDelayInt[d] = (int32_t)r.current[k];
        r.diffuserDelayFrac[d] = r.current[k] - (float)r.diffuserDelayInt[d];
        // One delay still more than 0.01 sample from its target keeps interpolation on for all 24.
        if (std::fabs(r.target[k] - r.current[k]) > 0.01f) settled = false;
    }
    r.delaysSettled = settled ? 1 : 0;
    // Once settled, the whole-sample delays are used alone, which lets the diffuser loop skip its
    // second ring read.
    if (settled)
        for (float& f : r.diffuserDelayFrac) f = 0.0f;
    r.preDelayInt = (int32_t)r.current[ReverbParam_PreDelay];
    r.preDelayFrac = r.current[ReverbParam_PreDelay] - (float)r.preDelayInt;
}

// The glide of what the network half reads: the line lengths.
void SmoothReverbNetworkParams(ReverbProcessor& r)
{
    const float c = SlowGlideStep(r);
    for (int i = 0; i < kReverbLines; i++) {
        const int k = ReverbParam_LineLength + i;
        r.current[k] += (r.target[k] - r.current[k]) * c;
    }
}

}  // namespace

// Both halves work on local copies of the fields they carry from frame to frame and write them back
// at the end: a store into a ring could otherwise be any float of the record, and the compiler would
// reload every field after each one. The arithmetic is the same, operation for operation.
void ProcessReverbInput(ReverbProcessor& r, uint32_t index, const float* sendLeft, const float* sendRight,
                        float* stage, int frames)
{
    // index must be the network's write index for the first of these frames. Each frame fills
    // kReverbStageValues floats of stage: the two toned channels, then the eight diffused signals.
    const float fast = r.fastCoef;
    const float toneTarget = r.target[ReverbParam_InputTone];
    float tone = r.current[ReverbParam_InputTone];
    float toneL = r.toneState[0], toneR = r.toneState[1];
    uint32_t pw = r.preDelayWriteIndex;
    uint32_t dw[3] = {r.diffuserWriteIndex[0], r.diffuserWriteIndex[1], r.diffuserWriteIndex[2]};
    float* const preLeft = r.preDelayLeft;
    float* const preRight = r.preDelayRight;
    float scale[24];
    // 0.35355338 is 1 / sqrt(8), which makes the eight-point transform preserve energy; the signs
    // vary the mixing from stage to stage.
    for (int k = 0; k < 3; k++)
        for (int j = 0; j < 8; j++) scale[8 * k + j] = 0.35355338f * (float)r.diffuserSigns[k][j];

    // What the glide sets every 32 frames.
    int32_t preInt = 0;
    float preFrac = 0.0f;
    uint32_t delay[24];
    float frac[24];
    bool settled = true;
    auto loadDelays = [&] {
        preInt = r.preDelayInt;
        preFrac = r.preDelayFrac;
        for (int d = 0; d < 24; d++) {
            delay[d] = (uint32_t)r.diffuserDelayInt[d];
            frac[d] = r.diffuserDelayFrac[d];
        }
        settled = r.delaysSettled != 0;
    };
    // The loop reads only the local copies, so they are loaded here for a call that begins between
    // glide steps and again after each step.
    loadDelays();

    for (int f = 0; f < frames; f++, index++, stage += kReverbStageValues) {
        // Tested on the running index and not on f, so the glide falls on the same frames whatever
        // the block size.
        if ((index & 31u) == 0) {
            SmoothReverbInputParams(r);
            loadDelays();
        }
        tone += (toneTarget - tone) * fast;

        // Pre-delay and tone.
        const float inL = Finite(sendLeft[f]), inR = Finite(sendRight[f]);
        preLeft[pw] = inL;
        preRight[pw] = inR;
        float xL = inL, xR = inR;
        if (preInt >= 1) {
            // Adding the ring length before subtracting keeps the unsigned value from wrapping,
            // which the modulo could not undo for a length that is not a power of two. The delay
            // is at most the length minus 1.
            const uint32_t p = (pw + kReverbPreDelayLength - (uint32_t)preInt) % kReverbPreDelayLength;
            xL = preLeft[p];
            xR = preRight[p];
            if (preFrac >= 0.001f) {
                // The fraction blends towards the sample one frame older: a delay of 480.25 takes
                // three quarters of the value 480 back and one quarter of that 481 back.
                const uint32_t older = (p + kReverbPreDelayLength - 1) % kReverbPreDelayLength;
                xL += (preLeft[older] - xL) * preFrac;
                xR += (preRight[older] - xR) * preFrac;
            }
        }
        toneL += (xL - toneL) * tone;
        toneR += (xR - toneR) * tone;
        pw = (pw + 1) % kReverbPreDelayLength;
        const float yL = toneL, yR = toneR;

        // Spread and diffuse.
        float d[8] = {yL, yR, 0.92f * yL + 0.08f * yR, 0.92f * yR + 0.08f * yL,
                      0.84f * yL + 0.16f * yR, 0.84f * yR + 0.16f * yL,
                      0.76f * yL + 0.24f * yR, 0.76f * yR + 0.24f * yL};
#pragma GCC unroll 3
        // Each stage writes its eight signals to their rings, reads them back at eight delays and
        // mixes them, so one echo becomes eight in each signal before the next stage. The eight
        // rings of a stage share one write position.
        for (int k = 0; k < 3; k++) {
            const uint32_t w = dw[k];
#pragma GCC unroll 8
            for (int j = 0; j < 8; j++) {
                float* ring = r.diffuserLines[k][j];
                ring[w] = d[j];
                // The subtraction may wrap below zero; the mask still finds the right slot. With w
                // = 5 and a delay of 100 it lands 95 slots before the end of the ring.
                const uint32_t p = (w - delay[8 * k + j]) & kDiffuserMask;
                float v = ring[p];
                if (!settled) v += (ring[(p - 1) & kDiffuserMask] - v) * frac[8 * k + j];
                d[j] = v;
            }
            dw[k] = (w + 1) & kDiffuserMask;
            ScaledHadamard8(d, scale + 8 * k);
        }
        stage[0] = yL;
        stage[1] = yR;
        std::copy(d, d + 8, stage + 2);
    }

    r.current[ReverbParam_InputTone] = tone;
    r.toneState[0] = toneL;
    r.toneState[1] = toneR;
    r.preDelayWriteIndex = pw;
    for (int k = 0; k < 3; k++) r.diffuserWriteIndex[k] = dw[k];
}

// Hands over what ProcessReverbInput carries from frame to frame, so that another record can
// continue the input half. Targets, diffuser signs and coefficients are not copied and must
// already agree, or the continuation will differ. The two records must be distinct, because memcpy
// does not allow overlap.
void CopyReverbInputState(ReverbProcessor& to, const ReverbProcessor& from)
{
    std::memcpy(to.diffuserLines, from.diffuserLines, sizeof to.diffuserLines);
    std::memcpy(to.diffuserWriteIndex, from.diffuserWriteIndex, sizeof to.diffuserWriteIndex);
    std::memcpy(to.preDelayLeft, from.preDelayLeft, sizeof to.preDelayLeft);
    std::memcpy(to.preDelayRight, from.preDelayRight, sizeof to.preDelayRight);
    to.preDelayWriteIndex = from.preDelayWriteIndex;
    std::memcpy(to.toneState, from.toneState, sizeof to.toneState);
    to.current[ReverbParam_InputTone] = from.current[ReverbParam_InputTone];
    to.current[ReverbParam_PreDelay] = from.current[ReverbParam_PreDelay];
    for (int d = 0; d < 24; d++) to.current[ReverbParam_DiffuserDelay + d] = from.current[ReverbParam_DiffuserDelay + d];
    std::memcpy(to.diffuserDelayInt, from.diffuserDelayInt, sizeof to.diffuserDelayInt);
    std::memcpy(to.diffuserDelayFrac, from.diffuserDelayFrac, sizeof to.diffuserDelayFrac);
    to.preDelayInt = from.preDelayInt;
    to.preDelayFrac = from.preDelayFrac;
    to.delaysSettled = from.delaysSettled;
}

void ProcessReverbNetwork(ReverbProcessor& r, const float* stage, float* outLeft, float* outRight, int frames,
                          float* const* lineOutputs, int lineCount)
{
    // Without lineOutputs no separate line signals are made, and a count outside 0 to kReverbLines
    // is limited.
    const int lines = lineOutputs ? std::min(kReverbLines, std::max(lineCount, 0)) : 0;
    const float fast = r.fastCoef;
    const float lowCoef = r.lowCoef;
    const float gainTarget = r.target[ReverbParam_OutputGain], dampTarget = r.target[ReverbParam_Damping];
    const float feedbackTarget = r.target[ReverbParam_Feedback], mixTarget = r.target[ReverbParam_DiffusionMix];
    const float lowTarget = r.target[ReverbParam_LowRetention], depthTarget = r.target[ReverbParam_ModDepth];
    float gainNow = r.current[ReverbParam_OutputGain], dampNow = r.current[ReverbParam_Damping];
    float feedbackNow = r.current[ReverbParam_Feedback], mixNow = r.current[ReverbParam_DiffusionMix];
    float lowNow = r.current[ReverbParam_LowRetention], depthNow = r.current[ReverbParam_ModDepth];
    float lfoA[2 * kReverbLines], lfoB[2 * kReverbLines], stepA[2 * kReverbLines], stepB[2 * kReverbLines];
    std::copy(r.lfoA, r.lfoA + 2 * kReverbLines, lfoA);
    std::copy(r.lfoB, r.lfoB + 2 * kReverbLines, lfoB);
    std::copy(r.lfoAStep, r.lfoAStep + 2 * kReverbLines, stepA);
    std::copy(r.lfoBStep, r.lfoBStep + 2 * kReverbLines, stepB);
    float dampA[8], dampB[8], low[8];
    for (int i = 0; i < 8; i++) {
        dampA[i] = r.dampState[i][0];
        dampB[i] = r.dampState[i][1];
        low[i] = r.lowState[i];
    }
    // Entries 0 and 1 are the previous inputs of the left and right DC blockers, 2 and 3 their
    // previous outputs.
    float dc[4] = {r.dcState[0], r.dcState[1], r.dcState[2], r.dcState[3]};
    uint32_t W = r.fdnWriteIndex;
    float len[8];
    auto loadLengths = [&] {
        for (int i = 0; i < 8; i++) len[i] = r.current[ReverbParam_LineLength + i];
    };
    loadLengths();
#if defined(__SSE2__)
    // Lines 0-3 and 4-7: oscillator sines and cosines, their steps, the damping and trim states.
    __m128 sA[2], cA[2], ssA[2], csA[2], sB[2], cB[2], ssB[2], csB[2], dA[2], dB[2], lw[2], signs[2];
    for (int h = 0; h < 2; h++) {
        sA[h] = _mm_loadu_ps(lfoA + 4 * h), cA[h] = _mm_loadu_ps(lfoA + kReverbLines + 4 * h);
        ssA[h] = _mm_loadu_ps(stepA + 4 * h), csA[h] = _mm_loadu_ps(stepA + kReverbLines + 4 * h);
        sB[h] = _mm_loadu_ps(lfoB + 4 * h), cB[h] = _mm_loadu_ps(lfoB + kReverbLines + 4 * h);
        ssB[h] = _mm_loadu_ps(stepB + 4 * h), csB[h] = _mm_loadu_ps(stepB + kReverbLines + 4 * h);
        dA[h] = _mm_loadu_ps(dampA + 4 * h), dB[h] = _mm_loadu_ps(dampB + 4 * h), lw[h] = _mm_loadu_ps(low + 4 * h);
        signs[h] = _mm_loadu_ps(kHouseholderSigns + 4 * h);
    }
#endif

    for (int f = 0; f < frames; f++, stage += kReverbStageValues) {
        // W has the value that ProcessReverbInput was given as index for this frame, so both
        // halves glide together.
        if ((W & 31u) == 0) {
            SmoothReverbNetworkParams(r);
            loadLengths();
        }
        gainNow += (gainTarget - gainNow) * fast;
        dampNow += (dampTarget - dampNow) * fast;
        feedbackNow += (feedbackTarget - feedbackNow) * fast;
        mixNow += (mixTarget - mixNow) * fast;
        lowNow += (lowTarget - lowNow) * fast;
        depthNow += (depthTarget - depthNow) * fast;

        const float yL = stage[0], yR = stage[1];
        // The same spread as in the input half, rebuilt from the two toned channels. The weights
        // must match there and here, as these values are blended with the diffused ones.
        const float u[8] = {yL, yR, 0.92f * yL + 0.08f * yR, 0.92f * yR + 0.08f * yL,
                            0.84f * yL + 0.16f * yR, 0.84f * yR + 0.16f * yL,
                            0.76f * yL + 0.24f * yR, 0.76f * yR + 0.24f * yL};
        const float* d = stage + 2;

        // Feedback network.
        float o[8];
#if defined(__SSE2__)
        {
            // The eight lines four at a time, each lane the same operations in the same order as
            // the scalar form below, so the values are the same to the bit.
            const __m128 depth = _mm_set1_ps(depthNow);
            // The two oscillators add up to at most 1.75, so a line of 4000 samples at depth 0.05
            // moves by up to 350 samples either way.
            const __m128 threeQuarters = _mm_set1_ps(0.75f);
            alignas(16) int32_t n[8];
            alignas(16) float frac[8], a[8], b[8];
            for (int h = 0; h < 2; h++) {
                RotatePhasors(sA[h], cA[h], ssA[h], csA[h]);
                RotatePhasors(sB[h], cB[h], ssB[h], csB[h]);
                const __m128 lengths = _mm_loadu_ps(len + 4 * h);
                __m128 x = _mm_add_ps(lengths, _mm_mul_ps(_mm_mul_ps(lengths, depth),
                                                          _mm_add_ps(sA[h], _mm_mul_ps(threeQuarters, sB[h]))));
                // The mask is taken before the limits hide a NaN, and those lanes then become 1,
                // as Clamp does in the scalar form. The upper limit of 16382 leaves room for the
                // neighbour one sample older.
                const __m128 nan = _mm_cmpunord_ps(x, x);
                x = _mm_min_ps(_mm_max_ps(x, _mm_set1_ps(1.0f)), _mm_set1_ps(16382.0f));
                x = _mm_or_ps(_mm_and_ps(nan, _mm_set1_ps(1.0f)), _mm_andnot_ps(nan, x));
                const __m128i whole = _mm_cvttps_epi32(x);
                _mm_store_si128(reinterpret_cast<__m128i*>(n + 4 * h), whole);
                _mm_store_ps(frac + 4 * h, _mm_sub_ps(x, _mm_cvtepi32_ps(whole)));
            }
            // The lines are read one at a time because SSE2 has no gather instruction.
            for (int i = 0; i < 8; i++) {
                const float* line = r.fdnLines[i];
                a[i] = line[(W - (uint32_t)n[i]) & kLineMask];
                b[i] = line[(W - (uint32_t)n[i] - 1u) & kLineMask];
            }
            float sum = 0.0f;
            for (int h = 0; h < 2; h++) {
                const __m128 av = _mm_load_ps(a + 4 * h);
                _mm_storeu_ps(o + 4 * h, _mm_add_ps(av, _mm_mul_ps(_mm_sub_ps(_mm_load_ps(b + 4 * h), av),
                                                                   _mm_load_ps(frac + 4 * h))));
            }
            // Added in line order, since float addition in another order could round differently
            // from the scalar form.
            for (int i = 0; i < 8; i++) sum += o[i];
            // Subtracting a quarter of the sum is a Householder reflection for eight lines: it
            // mixes each line into the others without changing the energy. A single 1 becomes 0.75
            // and seven times -0.25, whose squares again add up to 1.
            const __m128 q = _mm_set1_ps(-0.25f * sum);
            const __m128 trim = _mm_set1_ps(1.0f - lowNow);
            const __m128 damp = _mm_set1_ps(dampNow), feedback = _mm_set1_ps(feedbackNow);
            const __m128 mix = _mm_set1_ps(mixNow), dry = _mm_set1_ps(1.0f - mixNow);
            const __m128 lowStep = _mm_set1_ps(lowCoef);
            alignas(16) float y[8];
            for (int h = 0; h < 2; h++) {
                const __m128 fi = _mm_mul_ps(signs[h], _mm_add_ps(_mm_loadu_ps(o + 4 * h), q));
                // Two low-pass steps in a row darken the tail with each pass. The third filter
                // follows the lows, and the share 1 - lowNow of them is taken out before the
                // feedback gain.
                dA[h] = _mm_add_ps(dA[h], _mm_mul_ps(_mm_sub_ps(fi, dA[h]), damp));
                dB[h] = _mm_add_ps(dB[h], _mm_mul_ps(_mm_sub_ps(dA[h], dB[h]), damp));
                lw[h] = _mm_add_ps(lw[h], _mm_mul_ps(_mm_sub_ps(dB[h], lw[h]), lowStep));
                const __m128 v = _mm_add_ps(_mm_mul_ps(mix, _mm_loadu_ps(d + 4 * h)), _mm_mul_ps(dry, _mm_loadu_ps(u + 4 * h)));
                __m128 out = _mm_add_ps(_mm_mul_ps(_mm_sub_ps(dB[h], _mm_mul_ps(trim, lw[h])), feedback), v);
                // A NaN becomes 0 and other values are held within -8 to 8, so one bad sample
                // cannot circulate in the loop.
                const __m128 nan = _mm_cmpunord_ps(out, out);
                out = _mm_min_ps(_mm_max_ps(out, _mm_set1_ps(-8.0f)), _mm_set1_ps(8.0f));
                _mm_store_ps(y + 4 * h, _mm_andnot_ps(nan, out));
            }
            // Stored only after all lines have been read, and before W moves on to the next slot.
            for (int i = 0; i < 8; i++) r.fdnLines[i][W & kLineMask] = y[i];
            W++;
            // Every 1024 frames is often enough for the slow rounding drift, and costs next to
            // nothing per frame.
            if ((W & 1023u) == 0)
                for (int h = 0; h < 2; h++) {
                    RenormalisePhasors(sA[h], cA[h]);
                    RenormalisePhasors(sB[h], cB[h]);
                }
        }
#else
        float sum = 0.0f;
        for (int i = 0; i < 8; i++) RotatePhasor(lfoA, stepA, i);
        for (int i = 0; i < 8; i++) RotatePhasor(lfoB, stepB, i);
        for (int i = 0; i < 8; i++) {
            float m = len[i] + len[i] * depthNow * (lfoA[i] + 0.75f * lfoB[i]);
            // With the lower bound of 1, a read never falls on the slot that this frame has yet to
            // write.
            m = Clamp(m, 1.0f, 16382.0f);
            const int n = (int)m;
            const float* line = r.fdnLines[i];
            const float a = line[(W - (uint32_t)n) & kLineMask];
            const float b = line[(W - (uint32_t)n - 1u) & kLineMask];
            o[i] = a + (b - a) * (m - (float)n);
            sum += o[i];
        }
        const float q = -0.25f * sum;
        const float trim = 1.0f - lowNow;
        for (int i = 0; i < 8; i++) {
            // Reflection, damping, low trim and feedback in the same order as the vector form;
            // reordering them would change the rounding.
            const float fi = kHouseholderSigns[i] * (o[i] + q);
            dampA[i] += (fi - dampA[i]) * dampNow;
            dampB[i] += (dampA[i] - dampB[i]) * dampNow;
            low[i] += (dampB[i] - low[i]) * lowCoef;
            const float v = mixNow * d[i] + (1.0f - mixNow) * u[i];
            float y = (dampB[i] - trim * low[i]) * feedbackNow + v;
            y = std::isnan(y) ? 0.0f : std::min(std::max(y, -8.0f), 8.0f);
            r.fdnLines[i][W & kLineMask] = y;
        }
        W++;
        if ((W & 1023u) == 0) {
            RenormalisePhasors(lfoA);
            RenormalisePhasors(lfoB);
        }

#endif

        const float outGain = 0.25f * gainNow;
        // Each line signal has its own DC blocker, separate from the stereo one. A null entry
        // skips only the store: the filter still advances, so its state stays current.
        for (int k = 0; k < lines; k++) {
            const float e = (0.07f * d[k] + o[k]) * outGain;
            // Passes changes and lets a constant offset die away; with the pole at 0.9995 the
            // corner is near 4 Hz at 48000 Hz.
            float y = (e - r.channelDcPrevious[k]) + kDcPole * r.channelDcState[k];
            if (!std::isfinite(y)) y = 0.0f;
            r.channelDcPrevious[k] = std::isfinite(e) ? e : 0.0f;
            r.channelDcState[k] = y;
            if (lineOutputs[k]) lineOutputs[k][f] = y;
        }
        float sL = 0.0f, sR = 0.0f;
        // Even lines feed the left and odd lines the right, matching the spread above, where even
        // entries lean left.
        for (int i = 0; i < 8; i += 2) {
            sL += o[i] + 0.07f * d[i];
            sR += o[i + 1] + 0.07f * d[i + 1];
        }
        const float eL = (sL + 0.18f * sR) * outGain, eR = (sR + 0.18f * sL) * outGain;
        float oL = (eL - dc[0]) + kDcPole * dc[2];
        float oR = (eR - dc[1]) + kDcPole * dc[3];
        // Both the output and the remembered input are cleaned, otherwise one infinite value would
        // keep the blocker from recovering.
        if (!std::isfinite(oL)) oL = 0.0f;
        if (!std::isfinite(oR)) oR = 0.0f;
        dc[0] = Finite(eL);
        dc[1] = Finite(eR);
        dc[2] = oL;
        dc[3] = oR;
        outLeft[f] = oL;
        outRight[f] = oR;
    }

#if defined(__SSE2__)
    // Brings the registers back into the local arrays, so that the write-back below serves both
    // forms.
    for (int h = 0; h < 2; h++) {
        _mm_storeu_ps(lfoA + 4 * h, sA[h]), _mm_storeu_ps(lfoA + kReverbLines + 4 * h, cA[h]);
        _mm_storeu_ps(lfoB + 4 * h, sB[h]), _mm_storeu_ps(lfoB + kReverbLines + 4 * h, cB[h]);
        _mm_storeu_ps(dampA + 4 * h, dA[h]), _mm_storeu_ps(dampB + 4 * h, dB[h]), _mm_storeu_ps(low + 4 * h, lw[h]);
    }
#endif
    r.current[ReverbParam_OutputGain] = gainNow;
    r.current[ReverbParam_Damping] = dampNow;
    r.current[ReverbParam_Feedback] = feedbackNow;
    r.current[ReverbParam_DiffusionMix] = mixNow;
    r.current[ReverbParam_LowRetention] = lowNow;
    r.current[ReverbParam_ModDepth] = depthNow;
    std::copy(lfoA, lfoA + 2 * kReverbLines, r.lfoA);
    std::copy(lfoB, lfoB + 2 * kReverbLines, r.lfoB);
    for (int i = 0; i < 8; i++) {
        r.dampState[i][0] = dampA[i];
        r.dampState[i][1] = dampB[i];
        r.lowState[i] = low[i];
    }
    std::copy(dc, dc + 4, r.dcState);
    // Stored last, as the starting point for the next call and its glide steps.
    r.fdnWriteIndex = W;
}

// Runs both halves in chunks of 64 frames, which bounds the stage buffer on the stack. A chunk's
// sends are read completely before its outputs are written, so the output buffers may be the send
// buffers themselves.
void ProcessReverbBlock(ReverbProcessor& r, const float* sendLeft, const float* sendRight, float* outLeft,
                        float* outRight, int frames, float* const* lineOutputs, int lineCount)
{
    constexpr int kChunk = 64;
    float stage[kChunk * kReverbStageValues];
    float* chunkOutputs[kReverbLines] = {};
    const int lines = lineOutputs ? std::min(kReverbLines, std::max(lineCount, 0)) : 0;
    for (int at = 0; at < frames; at += kChunk) {
        const int n = std::min(kChunk, frames - at);
        // The index is read before ProcessReverbNetwork advances it, so this order of calls
        // matters.
        ProcessReverbInput(r, r.fdnWriteIndex, sendLeft + at, sendRight + at, stage, n);
        // Null entries stay null instead of becoming null plus an offset.
        for (int k = 0; k < lines; k++) chunkOutputs[k] = lineOutputs[k] ? lineOutputs[k] + at : nullptr;
        ProcessReverbNetwork(r, stage, outLeft + at, outRight + at, n, lineOutputs ? chunkOutputs : nullptr, lines);
    }
}

// The share of a source to send to the reverb, never above 0.67. Spread and rear amount scale it
// within 0.68 to 1 and 0.7 to 1: a diffuse of 0.5 with spread 0.5 and no rear gives about 0.212,
// while all three at 1 would give 0.72 and are capped.
float ReverbSendAmount(float diffuse, float spread, float rearAmount)
{
    // Written as a negated comparison so that NaN also returns 0.
    if (!(diffuse > 0.0f)) return 0.0f;
    const float s = Clamp(spread, 0.0f, 1.0f), b = Clamp(rearAmount, 0.0f, 1.0f);
    return std::min(0.67f, std::min(1.0f, diffuse) * 0.72f * (0.68f + 0.32f * s) * (0.7f + 0.3f * b));
}
