#pragma once
// The mix's one algorithmic reverb: a stereo-in network of a pre-delay, a tone filter, three
// diffusion stages of eight lines with Hadamard mixing and an eight-line feedback delay network
// with Householder feedback, modulated lengths, damping and a low-frequency trim. It returns a
// stereo pair and, on request, the eight line outputs. All memory lives in the record (about
// 1.4 MB), so it is only ever held inside an engine or on the heap, never on a stack.

#include <cstdint>

struct ReverbSettings;

constexpr int kReverbLines = 8;
constexpr int kReverbLineLength = 16384;      // FDN ring, a power of two
constexpr int kReverbDiffuserLength = 8192;   // diffuser ring, a power of two
constexpr int kReverbPreDelayLength = 19200;  // 0.4 s at 48 kHz
// Unused floats after each ring: rings a power of two apart, all written at the same position
// every sample, would otherwise meet in the same few cache sets and evict one another.
constexpr int kReverbRingPad = 16;
constexpr int kReverbParams = 40;

// Indices of target and current.
enum ReverbParam : int {
    ReverbParam_OutputGain = 0,
    ReverbParam_Damping = 1,
    ReverbParam_Feedback = 2,
    ReverbParam_DiffusionMix = 3,
    ReverbParam_InputTone = 4,
    ReverbParam_LowRetention = 5,
    ReverbParam_LineLength = 6,      // 6..13
    ReverbParam_DiffuserDelay = 14,  // 14..37: stage 0 lines 0..7, stage 1, stage 2
    ReverbParam_PreDelay = 38,
    ReverbParam_ModDepth = 39,
};

struct ReverbProcessor {
    float fdnLines[kReverbLines][kReverbLineLength + kReverbRingPad] = {};
    uint32_t fdnWriteIndex = 0;
    float dampState[kReverbLines][2] = {};
    float lowState[kReverbLines] = {};
    float lowCoef = 0.0f;
    float lfoA[2 * kReverbLines] = {};  // 8 sines, then 8 cosines
    float lfoAStep[2 * kReverbLines] = {};
    float lfoB[2 * kReverbLines] = {};
    float lfoBStep[2 * kReverbLines] = {};
    float diffuserLines[3][kReverbLines][kReverbDiffuserLength + kReverbRingPad] = {};
    uint32_t diffuserWriteIndex[3] = {};
    int32_t diffuserSigns[3][kReverbLines] = {};
    float preDelayLeft[kReverbPreDelayLength] = {};
    float preDelayRight[kReverbPreDelayLength] = {};
    uint32_t preDelayWriteIndex = 0;
    float toneState[2] = {};
    float dcState[4] = {};  // previous input left, right, then output left, right
    float channelDcPrevious[kReverbLines] = {};
    float channelDcState[kReverbLines] = {};
    float target[kReverbParams] = {};
    float current[kReverbParams] = {};
    float fastCoef = 0.0f;
    float slowCoef = 0.0f;
    uint32_t sampleRate = 48000;
    int32_t diffuserDelayInt[24] = {};
    float diffuserDelayFrac[24] = {};
    int32_t preDelayInt = 0;
    float preDelayFrac = 0.0f;
    uint8_t delaysSettled = 0;
};

// Set-up for a sample rate: coefficients, initial targets, oscillators and a silent state.
void SetReverbSampleRate(ReverbProcessor& reverb, uint32_t sampleRate);
// Silences the rings, filters and DC blockers; positions, oscillators and parameters stay.
void ResetReverbState(ReverbProcessor& reverb);
// Starts the reverb over where play starts: silent, its oscillators and write positions where a
// new processor has them and its parameters settled on their targets. A mix played from a seek
// then rings exactly as the export's reverb of the same range, which starts the same way.
void RestartReverb(ReverbProcessor& reverb);
// Turns the user's settings into parameter targets (the expensive work, once per block).
void ApplyReverbSettings(ReverbProcessor& reverb, const ReverbSettings& settings);
// The two halves of a block, which touch separate parts of the record and may run on two threads
// one after the other over the same frames: the input half (pre-delay, tone, diffusion) leaves
// kReverbStageValues values a frame in stage for the feedback network. index is the network's
// write index (fdnWriteIndex) at the input's first frame. ProcessReverbBlock runs both.
constexpr int kReverbStageValues = 10;
void ProcessReverbInput(ReverbProcessor& reverb, uint32_t index, const float* sendLeft, const float* sendRight,
                        float* stage, int frames);
void ProcessReverbNetwork(ReverbProcessor& reverb, const float* stage, float* outLeft, float* outRight, int frames,
                          float* const* lineOutputs = nullptr, int lineCount = 0);
// Copies what the input half keeps (rings, filters, positions, its parameters) from one record to
// another. Two threads running the halves on one record would share cache lines frame by frame;
// the input thread runs on a copy and hands its state back at the end.
void CopyReverbInputState(ReverbProcessor& to, const ReverbProcessor& from);
// One block; lineOutputs, when given, receive up to eight line outputs of frames samples each. The
// outputs may be the sends themselves.
void ProcessReverbBlock(ReverbProcessor& reverb, const float* sendLeft, const float* sendRight, float* outLeft,
                        float* outRight, int frames, float* const* lineOutputs = nullptr, int lineCount = 0);
// The diffuse reverb send of a spatialised voice.
float ReverbSendAmount(float diffuse, float spread, float rearAmount);
