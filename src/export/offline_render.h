#pragma once
// The offline render of the WAV export: where a voice lands in the export range and with which
// fades, the voice renderers that add a voice into full-length output buffers or a window of them
// at a time, the diffuse bed, the reverb and its taps spread into a layout (whole or a stretch at
// a time, the same samples either way), loudness normalisation and dithered 16-bit conversion.
// Plain computation on buffers handed in by the caller; all renderers add into their outputs.

#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

struct Layer;
struct MixEngine;
struct MixVoice;
struct ReverbSettings;
struct SpatialFormat;

// One voice in one render range.
struct ClipPlacement {
    bool valid = false;
    float gain = 0.0f;     // the voice's gain factors times the caller's gain
    float fadeIn = 0.0f;   // seconds
    float fadeOut = 0.0f;  // seconds
    float invRate = 0.0f;
    float invLength = 0.0f;  // 1 / clip length, 0 for a zero length
    int64_t startSample = 0;  // where the voice's first sample lands; negative before the range
    bool skipIntensityCurve = false;
};

ClipPlacement PlaceClipForExport(const MixVoice& voice, int voiceIndex, const MixEngine& engine, float gain, int sampleRate,
                                 double rangeStart);

// The voice's level at one of its frames under a placement.
float PlacedLevel(const MixVoice& voice, const ClipPlacement& placement, int64_t frame);

// Adds the voice into a delivery track of 2 to 12 channels: pan law for two, the layout of the
// channel count (5.1 below 8, 7.1 for 8 to 11, 7.1.4 from 12) otherwise.
void RenderVoiceIntoChannels(const MixVoice& voice, int voiceIndex, const MixEngine& engine, float* const* outputs,
                             int channelCount, int64_t frames, int sampleRate, float gain, double rangeStart,
                             float spatialScale, int channelOrderFallback, float lfeSend, bool zeroFadeIn, bool zeroFadeOut,
                             float* fadeInOut, float* fadeOutOut, bool skipIntensityCurve);
// A voice placed for a delivery track of 3 to 12 channels, added a window at a time: the same
// sums as RenderVoiceIntoChannels. Refers to the voice's audio.
struct ChannelsVoicePlan {
    const MixVoice* voice = nullptr;
    ClipPlacement placement;
    std::vector<std::vector<float>> g;  // gain of each source channel into each output
    int outs = 0;
    bool stereo = false;
    int64_t count = 0;  // frames of the voice
};
// False when the voice adds nothing or the channel count holds no layout.
bool PlanVoiceChannels(const MixVoice& voice, int voiceIndex, const MixEngine& engine, int channelCount, int sampleRate,
                       float gain, double rangeStart, float spatialScale, float lfeSend, ChannelsVoicePlan& plan);
// Adds the voice's frames that land in [windowStart, windowStart + windowFrames) of a range of
// frames; outputs (plan.outs of them) hold the window.
void AddVoiceChannelsWindow(const ChannelsVoicePlan& plan, float* const* outputs, int64_t windowStart, int64_t windowFrames,
                            int64_t frames);
// A voice placed for a left/right pair with the engine's spatialAmount, added a window at a time:
// the same sums as RenderVoiceStereo, so a file can be rendered while it is written.
struct StereoVoicePlan {
    const MixVoice* voice = nullptr;
    ClipPlacement placement;
    float a = 0.0f, b = 0.0f, c = 0.0f, d = 0.0f;  // pan-law gains
    bool stereo = false;
    int64_t count = 0;  // frames of the voice
};
// False when the voice adds nothing.
bool PlanVoiceStereo(const MixVoice& voice, int voiceIndex, const MixEngine& engine, int sampleRate, float gain,
                     double rangeStart, StereoVoicePlan& plan);
// Adds the voice's frames that land in [windowStart, windowStart + windowFrames) of a range of
// frames; left and right hold the window.
void AddVoiceStereoWindow(const StereoVoicePlan& plan, float* left, float* right, int64_t windowStart,
                          int64_t windowFrames, int64_t frames);
// A left/right pair with the engine's spatialAmount.
void RenderVoiceStereo(const MixVoice& voice, int voiceIndex, const MixEngine& engine, float* left, float* right,
                       int64_t frames, int sampleRate, float gain, double rangeStart);

// Adds the voice into a SpatialFormat layout: source-native channels re-read from the layer's file
// (multichannel and B-format sounds keep their channels), otherwise the voice's own pair; the
// diffuse part goes into the two diffuse buffers when given.
void RenderVoiceSpatial(const MixVoice& voice, int voiceIndex, const MixEngine& engine, const std::vector<Layer>& layers,
                        const SpatialFormat& layout, std::vector<std::vector<float>>& outputs, int64_t frames, int sampleRate,
                        float gain, double rangeStart, int channelOrderFallback, float spatialScale, float diffuseAmount,
                        std::vector<float>* diffuseLeft, std::vector<float>* diffuseRight);

// A voice prepared for a SpatialFormat layout as RenderVoiceSpatial adds it: its levels, its source
// channels (copies: the plan no longer needs the voice's audio) and their speaker gains, so that it
// can be added a window at a time while a file is written.
struct SpatialVoicePlan {
    ClipPlacement placement;
    int64_t first = 0;                      // the voice's frame env[0] is (a window's first frame)
    std::vector<float> env;                 // the level at each of the voice's frames from first
    std::vector<std::vector<float>> src;    // source channels, env's length each
    std::vector<std::vector<float>> g;      // gain of each source into each speaker
    int outs = 0;                           // speakers fed
    float diffuseSend = 0.0f;               // > 0: the first two sources feed the diffuse bed
};
// False when the voice adds nothing. diffuseBed: a bed is rendered beside the speakers. A voice held
// as a window is prepared for the frames its window holds only.
bool PlanVoiceSpatial(const MixVoice& voice, int voiceIndex, const MixEngine& engine, const std::vector<Layer>& layers,
                      const SpatialFormat& layout, int outputCount, int sampleRate, float gain, double rangeStart,
                      int channelOrderFallback, float spatialScale, float diffuseAmount, bool diffuseBed,
                      SpatialVoicePlan& plan);
// Adds the voice's frames that land in [windowStart, windowStart + windowFrames) of a range of
// frames; outputs (plan.outs of them) and the diffuse pair (may be null) hold the window.
void AddVoiceSpatialWindow(const SpatialVoicePlan& plan, float* const* outputs, float* diffuseLeft, float* diffuseRight,
                           int64_t windowStart, int64_t windowFrames, int64_t frames);

// The diffuse bed a stretch at a time, its filters and all-pass chains running on from one stretch
// to the next: stretches in order give what RenderDiffuseBed gives the whole.
class DiffuseBedStream {
public:
    DiffuseBedStream(int sampleRate, const SpatialFormat& layout);
    ~DiffuseBedStream();
    // The next count frames: both diffuse buffers are high-passed in place, then spread into
    // outputs (outputCount channels of count frames).
    void Add(float* diffuseLeft, float* diffuseRight, int64_t count, float* const* outputs, int outputCount);

private:
    struct State;
    std::unique_ptr<State> state;
};

// The decorrelated diffuse bed: both buffers high-passed at 250 Hz (in place), then spread over
// the layout's speakers through seeded all-pass chains.
void RenderDiffuseBed(std::vector<float>& diffuseLeft, std::vector<float>& diffuseRight, int64_t frames, int sampleRate,
                      const SpatialFormat& layout, std::vector<std::vector<float>>& outputs);

// Every voice's reverb send over the range's first frames (the buffers' size), at the network's
// input level: summed in stretches of time side by side, each frame taking its voices in their
// order with the same operations, so any count of stretches gives the same values. speakerMix:
// fed as the live speaker mix feeds the reverb (else as the stereo mix does).
void SumReverbSends(const MixEngine& engine, const ReverbSettings& reverbSettings, int sampleRate, double rangeStart,
                    bool speakerMix, int64_t stretches, std::vector<float>& sendL, std::vector<float>& sendR);

// The reverb return of the whole session (not the dry voices) over the range: every voice's send
// through a private reverb, fed as the live stereo mix feeds it, or, when the taps are asked for
// (a speaker layout), as the live speaker mix does. False for an empty range or an engine whose
// gains are not ready.
// With a stream (and no taps) the return is published a stretch at a time as it is finished.
bool MixBusesOffline(const MixEngine& engine, const ReverbSettings& reverbSettings, int sampleRate, double durationSeconds,
                     double rangeStart, std::vector<float>& wetLeft, std::vector<float>& wetRight,
                     std::vector<std::vector<float>>* taps, struct ReverbReturnProgress* stream = nullptr);

// The reverb return handed to a reader while MixBusesOffline still renders it, so the mix is
// written beside the reverb instead of after it. Frames below ready hold their final values (those
// wetLeft and wetRight return with) and stay in place: left and right point into the buffers that
// MixBusesOffline then moves into wetLeft and wetRight.
struct ReverbReturnProgress {
    std::mutex mutex;
    std::condition_variable changed;
    const float* left = nullptr;
    const float* right = nullptr;
    int64_t frames = 0;     // the return's length
    int64_t ready = 0;      // frames [0, ready) are final
    bool ended = false;     // MixBusesOffline has returned
    bool rendered = false;  // ... true: there is a return
};
// Waits until frames [0, upTo) are final or the render has ended; true when they are there (false:
// no return, or a shorter one than upTo).
bool WaitForReverbReturn(ReverbReturnProgress& stream, int64_t upTo);

// A voice's reverb send as MixBusesOffline takes it: the gain of its send (0: it sends nothing).
float VoiceReverbSendGain(const MixVoice& voice, const MixEngine& engine, const ReverbSettings& reverbSettings);
// The voice placed for its send at sendGain; speakerMix pans it as the live speaker mix feeds the
// reverb (MixBusesOffline with taps). False when it adds nothing.
bool PlanVoiceReverbSend(const MixVoice& voice, int voiceIndex, const MixEngine& engine, float sendGain, int sampleRate,
                         double rangeStart, bool speakerMix, StereoVoicePlan& plan);

// The reverb of MixBusesOffline a stretch at a time, its state running on from one stretch to the
// next: stretches in order (each starting on a multiple of 64 frames) give the whole return.
class ReverbReturnStream {
public:
    ReverbReturnStream(const ReverbSettings& reverbSettings, int sampleRate);
    ~ReverbReturnStream();
    // The sends of the next count frames in left and right become the return in place; taps, when
    // given, receive the eight line outputs (count frames each).
    void Process(float* left, float* right, int64_t count, float* const* taps);

private:
    struct State;
    std::unique_ptr<State> state;
};

// Places the reverb's eight delay-line taps around the listener in the layout: count frames of
// tapCount taps added into outputCount outputs.
void SpreadReverbWindow(const float* const* taps, int tapCount, int64_t count, const SpatialFormat& layout,
                        float* const* outputs, int outputCount);
// Places the reverb's eight delay-line taps around the listener in the layout.
void SpreadReverbIntoLayout(const std::vector<std::vector<float>>& taps, int64_t frames, const SpatialFormat& layout,
                            std::vector<std::vector<float>>& outputs);

// The linear gain that brings the mix to targetLUFS, limited to +-30 dB; 1 for silence.
float LUFSNormaliseGain(const float* left, const float* right, int64_t frames, int sampleRate, float targetLUFS);
// The same gain from a loudness already measured (-100 or below: not measurable, gain 1).
float LoudnessTargetGain(float loudness, float targetLUFS);
// Measured on the first two channels, applied to all; returns the gain applied (1: none).
float NormaliseToLUFS(std::vector<std::vector<float>>& channels, int64_t frames, int sampleRate, float targetLUFS);

// Float to 16-bit with TPDF dither from a splitmix64 generator started at seed for every call.
void FloatToPCM16Dithered(const float* input, int16_t* output, int64_t count, uint64_t seed);
