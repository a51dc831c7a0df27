#pragma once

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstring>
#include <functional>
#include <initializer_list>
#include <limits>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "base/relaxed_atomic.h"
#include "audio/reverb.h"
#include "audio/reverb_settings.h"
#include "audio/voice_list.h"
#include "model/layer.h"

// The mix engine: one voice per rendered layer (the render cache and what the audio thread
// plays), the transport, bus gains, mutes and solos, the reverb, the monitor paths, the test
// tone and the audio statistics. The live engine is a global; offline jobs make private ones.

constexpr int kMixBlockFrames = 4096;  // the largest block the mixes process
constexpr int kMixBusses = 16;
constexpr int kMonitorChannels = 12;
constexpr int64_t kNoPendingSeek = std::numeric_limits<int64_t>::min();

//-----------------------------------------------------------------------------
// Voice
//-----------------------------------------------------------------------------

// One channel of a voice's audio: a buffer made once and never written after, shared by the live
// voice and by the jobs that copied the voice, so that a job's copy takes a reference and not the
// samples, and what a job read stays as it read it. A writer makes a new buffer and sets it in
// place of the old one (under the engine mutex for a listed voice); the old one is freed by
// whoever lets go of it last: the writer, or a job when it ends. The audio thread reads through
// the pointer held beside the reference and never copies, sets or clears one.
class VoiceChannel {
public:
    using value_type = float;
    using const_iterator = const float*;
    using iterator = const float*;

    VoiceChannel() = default;
    VoiceChannel(std::vector<float>&& frames) { Set(std::move(frames)); }
    VoiceChannel(const std::vector<float>& frames) { Set(std::vector<float>(frames)); }
    VoiceChannel(std::initializer_list<float> frames) { Set(std::vector<float>(frames)); }
    VoiceChannel(const VoiceChannel&) = default;
    VoiceChannel(VoiceChannel&& other) noexcept { swap(other); }
    VoiceChannel& operator=(const VoiceChannel&) = default;
    VoiceChannel& operator=(VoiceChannel&& other) noexcept
    {
        VoiceChannel(std::move(other)).swap(*this);
        return *this;
    }
    VoiceChannel& operator=(std::vector<float>&& frames)
    {
        Set(std::move(frames));
        return *this;
    }
    VoiceChannel& operator=(const std::vector<float>& frames)
    {
        Set(std::vector<float>(frames));
        return *this;
    }
    VoiceChannel& operator=(std::initializer_list<float> frames)
    {
        Set(std::vector<float>(frames));
        return *this;
    }

    // A new buffer of count frames of value, or of [first, last).
    void assign(size_t count, float value) { Set(std::vector<float>(count, value)); }
    template <class It>
    void assign(It first, It last)
    {
        Set(std::vector<float>(first, last));
    }
    void clear() noexcept { VoiceChannel().swap(*this); }
    void swap(VoiceChannel& other) noexcept
    {
        buffer_.swap(other.buffer_);
        std::swap(data_, other.data_);
        std::swap(size_, other.size_);
    }

    const float* data() const noexcept { return data_; }
    size_t size() const noexcept { return size_; }
    bool empty() const noexcept { return size_ == 0; }
    size_t capacity() const noexcept { return buffer_ ? buffer_->capacity() : 0; }
    const float& operator[](size_t i) const noexcept { return data_[i]; }
    const float& front() const noexcept { return data_[0]; }
    const float& back() const noexcept { return data_[size_ - 1]; }
    const float* begin() const noexcept { return data_; }
    const float* end() const noexcept { return data_ + size_; }
    // The frames as a vector of the caller's own, to change.
    std::vector<float> Frames() const { return std::vector<float>(begin(), end()); }
    // The frames as a vector of the caller's own, the channel left empty: a render that goes on
    // working on its voice's audio takes it, changes it and sets it back. The buffer is moved out
    // when this channel holds its only reference (nobody else reads it), copied otherwise.
    std::vector<float> TakeFrames()
    {
        std::vector<float> frames;
        if (buffer_ && buffer_.use_count() == 1) {
            std::atomic_thread_fence(std::memory_order_acquire);  // after the last other holder's reads
            frames = std::move(const_cast<std::vector<float>&>(*buffer_));
        } else {
            frames = Frames();
        }
        clear();
        return frames;
    }
    // Whether the two hold the one buffer (a copy that took a reference).
    bool SharesBufferWith(const VoiceChannel& other) const noexcept { return buffer_ && buffer_ == other.buffer_; }

    friend bool operator==(const VoiceChannel& a, const VoiceChannel& b) noexcept
    {
        return a.size_ == b.size_ && (a.data_ == b.data_ || std::equal(a.begin(), a.end(), b.begin()));
    }
    friend bool operator==(const VoiceChannel& a, const std::vector<float>& b) noexcept
    {
        return a.size_ == b.size() && std::equal(a.begin(), a.end(), b.begin());
    }

private:
    void Set(std::vector<float>&& frames)
    {
        if (frames.empty()) {
            clear();
            return;
        }
        auto buffer = std::make_shared<std::vector<float>>(std::move(frames));  // const once shared
        data_ = buffer->data();
        size_ = buffer->size();
        buffer_ = std::move(buffer);  // the old buffer is let go of last, by this thread
    }

    std::shared_ptr<const std::vector<float>> buffer_;
    const float* data_ = nullptr;
    size_t size_ = 0;
};


// Grows with every change of a voice's start time, of any engine's voices (a voice does not know
// its engine): the residency pass keeps the voices ordered by time while it holds.
inline std::atomic<uint64_t> voiceStartEdits{0};

// A voice's start time: a relaxed atomic, as the timeline moves voices while the audio thread
// plays them, without the engine mutex. Every store that changes it moves voiceStartEdits.
struct VoiceStartTime : Relaxed<float> {
    using Relaxed<float>::Relaxed;
    VoiceStartTime(const VoiceStartTime&) noexcept = default;
    VoiceStartTime& operator=(const VoiceStartTime& other) noexcept { store(other.load()); return *this; }
    VoiceStartTime& operator=(float v) noexcept { store(v); return *this; }
    VoiceStartTime& operator+=(float v) noexcept { store(load() + v); return *this; }
    VoiceStartTime& operator-=(float v) noexcept { store(load() - v); return *this; }
    void store(float v) noexcept
    {
        if (!(load() == v)) voiceStartEdits.fetch_add(1, std::memory_order_relaxed);
        Relaxed<float>::store(v);
    }
};

struct MixVoice {
    // The span and the residency flag come first, in one cache line: the audio thread's time test
    // and the residency pass read them of every voice (tens of thousands on a feature film), and
    // most voices go no further.
    // The timeline moves voices while the audio thread plays them, without the engine mutex. A
    // writer that changes the duration of a voice in the list in place also gives the list a new
    // generation (voices.NoteIdentityChanged) or says so to the residency pass.
    VoiceStartTime startTime{0.0f};     // the layer's startTime + deconOffset
    Relaxed<float> rawStartTime{0.0f};  // the layer's startTime alone
    float duration = 0.0f;
    uint8_t evicted = 0;  // its audio released (residency)
    // Never rendered yet: the load render left it (far from the playhead) to the residency's
    // worker. Evicted too; its overview, peak, loudness and gains come with its first render.
    uint8_t unrendered = 0;
    VoiceChannel samples;       // channel 1 (mono or left) at the engine rate
    VoiceChannel samplesRight;  // channel 2 of a stereo voice
    uint32_t stereo = 0;
    std::vector<VoiceChannel> extraChannels;
    std::vector<int32_t> extraChannelRoles;
    uint8_t hasExtraChannels = 0;
    uint8_t extraChannelsAmbisonic = 0;
    float fadeInLimit = 0.0f;
    uint8_t shortFades = 0;
    uint8_t sCurveFadeOut = 0;
    int32_t frameCount = 0;
    float gain = 1.0f;
    float baseGain = 1.0f;
    float normGain = 1.0f;
    float loudness = -1000.0f;  // below -900: not measured yet
    float peak = -1.0f;         // negative: not measured
    float eventGain = 1.0f;
    float pan = 0.0f;
    float azimuth = 0.0f;
    float elevation = 0.0f;
    float width = 0.0f;
    float spread = 0.5f;
    float bandWeights[5] = {};
    uint32_t placementSeed = 0;
    float rearAmount = 0.0f;
    float distance = 1.0f;
    uint8_t explicitPosition = 0;
    int32_t bus = 0;
    int32_t track = 0;
    uint8_t muted = 0;
    int32_t eventIndex = -1;
    // 2048 peaks, then 2048 RMS values (kVoiceOverviewSize), held once a render stores them
    // (SetVoiceOverview) and read through VoiceOverviewOf: empty until then, which reads as zeros,
    // so that the tens of thousands of voices a film has not rendered yet hold no overview. Held as
    // 16-bit steps of the largest value, half the memory of floats. A hand-over moves it.
    std::vector<uint16_t> peakEnvelope;
    int32_t layerIndex = -1;
    uint32_t layerUid = 0;
    // The gain curves, each held only while its switch is on: 128, 256 and 32 points. Set by the
    // render before the voice joins the list, so the audio thread never sees one change size.
    std::vector<float> shapeCurve;
    uint8_t hasShapeCurve = 0;
    float shapeCurveLength = 0.0f;
    std::vector<float> envelope;
    uint8_t hasEnvelope = 0;
    std::vector<float> deconGain;
    uint8_t hasDeconGain = 0;
    // The timeline's splice marks of a fill (VoiceSpliceCount): held only by a voice that has some.
    std::vector<float> spliceTimes;
    std::vector<float> spliceLengths;
    int32_t spliceCount = 0;
    std::vector<FillChunk> segments;
    int32_t segmentCount = 0;
    // Points into the voice's event inside the project's event vector. Valid only while the
    // engine mutex is held; edits that move the vector re-point it (RelinkVoicesAndUnlock).
    const float* intensityCurve = nullptr;
    int32_t intensityPointCount = 0;
    uint8_t intensityFullRange = 0;
    float intensityScale = 1.0f;
    float reverbSend = -1.0f;
    // A voice too long to hold whole (a fill hours long) keeps a window of its audio around the
    // playhead: samples (and samplesRight) hold its frames [windowStart, windowStart +
    // samples.size()) of frameCount, and the residency pass renders the next window ahead. The
    // mixes play silence outside the window. A whole voice has windowed 0 and windowStart 0.
    uint8_t windowed = 0;
    int64_t windowStart = 0;
    uint8_t sourceMissing = 0;
    uint8_t sourceTruncated = 0;
    // The layer's whole render would take more than the rendered-audio budget and it cannot be
    // held as a window: it was never rendered and the voice is silent.
    uint8_t overBudget = 0;
};

constexpr int kVoiceOverviewBins = 2048;
constexpr int kVoiceOverviewSize = 2 * kVoiceOverviewBins;

// A voice's overview as held: kVoiceOverviewSize codes, each a step of top / 65535 (the largest
// value itself is code 65535, kept exact, so the peaks read off an overview are the measured ones),
// then top's bits; or, when a value is negative, NaN or infinite (a source with broken samples),
// the floats' bits as they were, so that what the readers tell from such values stays as it was.
constexpr uint16_t kOverviewTopCode = 65535;
constexpr size_t kOverviewCodedSize = kVoiceOverviewSize + 2;
constexpr size_t kOverviewFloatSize = 2 * kVoiceOverviewSize;

struct VoiceOverviewView {
    const uint16_t* held = nullptr;  // null: zeros
    bool floats = false;
    float top = 0.0f;
    float unit = 0.0f;  // top / 65535
    float operator[](int i) const
    {
        if (!held) return 0.0f;
        if (floats) {
            float x;
            std::memcpy(&x, held + 2 * i, sizeof x);
            return x;
        }
        return held[i] == kOverviewTopCode ? top : float(held[i]) * unit;
    }
};

// The voice's overview to read; zeros while it holds none, as its overview would before its render.
inline VoiceOverviewView VoiceOverviewOf(const MixVoice& v)
{
    VoiceOverviewView view;
    if (v.peakEnvelope.size() == kOverviewFloatSize) {
        view.held = v.peakEnvelope.data();
        view.floats = true;
    } else if (v.peakEnvelope.size() == kOverviewCodedSize) {
        view.held = v.peakEnvelope.data();
        std::memcpy(&view.top, view.held + kVoiceOverviewSize, sizeof view.top);
        view.unit = view.top / float(kOverviewTopCode);
    }
    return view;
}

// The largest of the overview's 2048 peaks, at least 0 (a NaN peak counts as none).
float VoiceOverviewPeak(const MixVoice& v);
// Stores kVoiceOverviewSize values as the voice's overview, held from now on. Never on the audio
// thread: a render stores it before the voice is handed over.
void SetVoiceOverview(MixVoice& v, const float* values);
// The overview's values, kVoiceOverviewSize of them.
std::vector<float> VoiceOverviewValues(const MixVoice& v);

// How many splice marks the voice holds (at most 256).
inline int32_t VoiceSpliceCount(const MixVoice& v)
{
    const size_t held = std::min({v.spliceTimes.size(), v.spliceLengths.size(), size_t(256)});
    return std::clamp(v.spliceCount, 0, (int32_t)held);
}

// The frames of a voice a mix plays: [low, end), each with its next frame held up to last. A whole
// voice plays from frame 0; a window plays its own frames, and its last frame only where the voice
// ends (inside the voice it serves as the next frame of the one before), so that every frame it
// plays is the whole voice's.
struct VoicePlayRange {
    int64_t low = 0, end = 0, last = -1;
};
inline VoicePlayRange VoicePlayableRange(const MixVoice& v)
{
    const int64_t held = (int64_t)v.samples.size(), frames = v.frameCount;
    if (!v.windowed) return {0, std::min<int64_t>(frames, held), std::min<int64_t>(held - 1, frames - 1)};
    const int64_t low = v.windowStart, top = std::min<int64_t>(frames, low + held);
    const int64_t end = top < frames ? top - 1 : top;
    return {low, std::max(end, low), top - 1};
}

//-----------------------------------------------------------------------------
// Working states held inside the engine
//-----------------------------------------------------------------------------

struct BiquadState {
    float b0 = 1.0f, b1 = 0.0f, b2 = 0.0f, a1 = 0.0f, a2 = 0.0f;
    float z1 = 0.0f, z2 = 0.0f;
};

struct MonitorChannelState {
    uint8_t active = 0;
    uint8_t direct = 0;
    uint8_t nearEarLeft = 1;
    uint32_t interauralDelay = 0;
    float nearGain = 1.0f;
    float farGain = 1.0f;
    float nearCoef = 1.0f;
    float farCoef = 1.0f;
    float delayLine[128] = {};
    uint32_t writeIndex = 0;
    float filterState[4] = {};
    uint8_t hasEq = 0;
    BiquadState eq[3];
};

struct BinauralReflections {
    float historyLeft[8192] = {};
    float historyRight[8192] = {};
    uint32_t writeIndex = 0;
    uint32_t tapDelays[12] = {};
    float tapGains[6] = {};
    float crossFeed = 0.15f;
    float damping = 0.4f;
    float lowpassState[2] = {};
    float outputGain = 0.24f;
};

struct DiffuserBank {
    std::vector<float> lines[4];
    uint32_t writePos[4] = {};
    float feedback[4] = {0.6f, 0.6f, 0.6f, 0.6f};
};

//-----------------------------------------------------------------------------
// Engine
//-----------------------------------------------------------------------------

struct VoiceWindowSlides;
struct VoiceResidencyIndex;

struct MixEngine {
    // Voices, guarded by mutex. Each record stays where it is while the list grows and shrinks.
    // A writer that changes a voice's layerIndex calls voices.NoteIdentityChanged() under the
    // mutex: the timeline keeps which voice each layer draws until the list's generation changes.
    StableVector<MixVoice> voices;
    std::vector<float> voiceFadeIn;   // a missing entry reads as 0.04 s
    std::vector<float> voiceFadeOut;  // a missing entry reads as 0.05 s
    std::vector<std::string> voiceTexts;
    uint8_t foldPreviewActive = 0;
    std::vector<MixVoice> foldPreviewVoices;
    std::vector<float> foldPreviewFadeIn;
    std::vector<float> foldPreviewFadeOut;
    std::vector<uint8_t> voiceReplaced;
    std::mutex mutex;  // the UI and the render lock it; the audio thread only tries it

    // Transport and publication.
    Relaxed<int64_t> playPosition{0};  // frames; the UI seeks, the audio thread advances it
    std::atomic<uint8_t> playing{0};
    float playFade = 0.0f;             // audio thread only
    int64_t blockEndPosition = 0;      // audio thread only
    std::atomic<uint8_t> voicesReady{0};
    std::atomic<int32_t> voiceCount{0};
    std::atomic<int32_t> renderedLayerCount{0};  // the render worker counts, the UI shows progress
    std::atomic<int32_t> voicesRevision{0};      // bumped by whichever thread replaced the voices

    // Gains and switches: written by the UI, read by the audio thread every block.
    Relaxed<float> masterGain{1.0f};
    Relaxed<float> monitorGain{1.0f};
    Relaxed<uint8_t> monitorMute{0};
    // Copies of the settings' spatial amount and diffusion (0..1) for the real-time mixes.
    Relaxed<float> spatialAmount{0.0f};
    Relaxed<float> spatialDiffuse{0.0f};
    Relaxed<int32_t> soloVoice{-1};
    Relaxed<int32_t> busId[kMixBusses];  // id of the bus at each index, -1 none
    Relaxed<float> busGain[kMixBusses];
    Relaxed<uint8_t> busMute[kMixBusses];
    Relaxed<uint8_t> busSolo[kMixBusses];
    Relaxed<uint8_t> referenceMute{0};
    Relaxed<uint8_t> masterMute{0};
    Relaxed<float> busTargetLufs[kMixBusses];
    Relaxed<uint8_t> normaliseToTargets{1};
    Relaxed<float> referenceGain{1.0f};
    std::atomic<uint8_t> deconflictBypassRequested{0};
    uint8_t deconflictBypassActive = 0;  // audio thread only
    float modeSwitchGain = 1.0f;         // audio thread only
    Relaxed<float> residentWindow{30.0f};
    // Rendered audio the voices may hold at once, in bytes (0: a quarter of the memory the process may use).
    // Beyond it the voices farthest from the playhead give up their audio, during the load
    // render as after it; voicesOverBudget counts those near the playhead left without it.
    Relaxed<uint64_t> audioBudget{0};
    // The most one layer's whole render may take, in bytes (0: the budget, never less than 256 MB,
    // the least the budget defaults to). A layer past it that cannot be held as a window is left
    // silent (MixVoice::overBudget).
    Relaxed<uint64_t> layerRenderLimit{0};
    // A fill longer than this (seconds) is held as a window of its audio around the playhead.
    Relaxed<float> wholeVoiceLimit{600.0f};
    // A clip longer than this (seconds) keeps a window of its whole render around the playhead: a
    // film holds dozens of minutes-long ambiences near it, whose audio doubles with the rate.
    Relaxed<float> wholeClipLimit{90.0f};
    std::atomic<uint32_t> voicesOverBudget{0};
    // Layers left silent since the last full render because their whole render would pass the
    // budget (MixVoice::overBudget).
    std::atomic<uint32_t> layersOverBudget{0};

    // Audition (library preview sound): two mono buffers that the UI fills through
    // PublishAuditionBuffer and the audio thread plays through MixAuditionIntoOutput.
    std::vector<float> auditionBuffers[2];
    std::atomic<int32_t> auditionFront{0};          // the buffer that plays (lowest bit)
    std::atomic<int32_t> auditionReadPosition{0};   // output frames played
    std::atomic<int32_t> auditionLength{0};         // frames of the buffer; 0 stops it
    std::atomic<int32_t> auditionSampleRate{48000};
    std::atomic<uint8_t> auditionMixing{0};         // set while the audio thread reads a buffer

    // Reverb.
    ReverbSettings reverbSettings;
    ReverbProcessor reverb;

    // Scratch blocks of the audio thread.
    float reverbSendLeft[kMixBlockFrames] = {};
    float reverbSendRight[kMixBlockFrames] = {};
    float reverbOutLeft[kMixBlockFrames] = {};
    float reverbOutRight[kMixBlockFrames] = {};
    float reverbOutChannels[8][kMixBlockFrames] = {};
    float bassFilterBuffers[2][kMixBlockFrames] = {};
    float auditionChannels[kMonitorChannels][kMixBlockFrames] = {};
    float stereoScratch[4][kMixBlockFrames] = {};
    float voiceScratch[2][kMixBlockFrames] = {};  // one voice's block in the multichannel mix

    // Monitor.
    Relaxed<int32_t> monitorFormat{0};
    Relaxed<uint8_t> monitorPathActive{0};
    int32_t monitorChannelCount = kMonitorChannels;
    MonitorChannelState monitorChannels[kMonitorChannels];
    int32_t monitorChannelsInUse = 0;
    float farEarFilterCoef = 0.1f;
    BinauralReflections reflections;
    std::vector<float> multichannelScratch;

    // Test tone.
    Relaxed<int32_t> testToneChannel{-1};
    float testToneGain = 0.0f;
    int32_t testTonePlayingChannel = -1;
    uint32_t testToneSeed = 0x01234567u;
    float testToneFilter[3] = {};

    // Channel routing.
    Relaxed<int32_t> channelMap[kMonitorChannels];
    DiffuserBank diffusersA[kMonitorChannels];
    DiffuserBank diffusersB[kMonitorChannels];

    // Multichannel state.
    BiquadState bassFilterA;
    BiquadState bassFilterB;
    int32_t bassFilterRate = 0;
    uint8_t monitorPrepared = 0;
    std::vector<float> speakerTables[7];

    // Limiters and monitor-path history.
    float limiterEnvelope = 0.0f;
    float monitorEnvelope = 0.0f;
    float monitorHistory[2][48] = {};
    int32_t monitorHistoryIndex = 0;
    float limiterThreshold = 0.85f;
    // Written by a rate change on the UI thread, read by blocks that run without the mutex.
    Relaxed<float> limiterAttack{0.0f};
    Relaxed<float> limiterRelease{0.0f};
    Relaxed<float> limiterReduction{0.0f};

    // Meters: written by the audio thread, read by the mixer panel.
    Relaxed<float> masterPeak[2];
    Relaxed<float> busPeakLeft[kMixBusses];
    Relaxed<float> busPeakRight[kMixBusses];
    struct MeterDisplay {
        float smoothed[2 + 2 * kMixBusses] = {};
        float held[2 + 2 * kMixBusses] = {};
        double holdUntil[2 + 2 * kMixBusses] = {};
    } meterDisplay;

    // Statistics.
    std::atomic<uint64_t> blocksMixed{0};
    std::atomic<uint64_t> lockMisses{0};
    std::atomic<uint64_t> restores{0};
    double evictPassLastMs = 0.0;
    double evictPassMaxMs = 0.0;
    uint32_t pendingRestores = 0;
    int64_t diagnosticsLastLogNs = 0;
    int64_t diagnosticsFirstLogNs = 0;
    uint8_t diagnosticsStarted = 0;
    uint64_t diagnosticsLastBlocks = 0;
    uint64_t diagnosticsLastMisses = 0;
    uint64_t diagnosticsLastRestores = 0;
    std::function<std::string()> diagnosticsExtra;

    // Sample rate and transport hand-over.
    Relaxed<int32_t> sampleRate{48000};
    uint8_t diagnosticsPending = 0;
    std::atomic<uint8_t> reverbResetPending{0};
    std::atomic<int64_t> pendingSeek{kNoPendingSeek};

    // The residency pass's voices by time and its record of the voices that may hold audio
    // (voice_residency.cpp); guarded by mutex.
    std::shared_ptr<VoiceResidencyIndex> residencyIndex;
    // Voices of the list still unrendered (MixVoice::unrendered); guarded by mutex for writes.
    // While any are, the gains are provisional: the last first render normalises them all again.
    std::atomic<int32_t> unrenderedVoices{0};
    // While the UI thread counts the unrendered voices a slice at a time: the voices before this
    // position are counted, so a first render handed over there meanwhile was counted unrendered
    // (countedThenRendered); -1 when no count is under way. Guarded by mutex.
    int64_t unrenderedCountedTo = -1;
    int32_t countedThenRendered = 0;

    // The worker that renders the next windows of voices held as a window (voice residency); last,
    // so that it stops before anything it hands windows to goes.
    std::shared_ptr<VoiceWindowSlides> windowSlides;

    MixEngine();
    MixEngine(const MixEngine&) = delete;
    MixEngine& operator=(const MixEngine&) = delete;
};

// The engine the audio thread plays.
extern MixEngine liveMixEngine;

// The session sample rate that mixing, rendering and building read; 0 until the program entry
// sets it from the project sample rate, before the audio output starts.
extern Relaxed<uint32_t> sessionSampleRate;

// One-time set-up of the live engine before the first audio callback.
void PrepareMixEngine(MixEngine& engine);
// The live limiter's 2 ms attack and 200 ms release at the engine's rate.
void PrepareLiveLimiter(MixEngine& engine);
void InitDiffuserBank(DiffuserBank& bank, uint32_t seed);
