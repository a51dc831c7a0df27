/*
 * Works out, per block and voice, what the live mixes need before they touch samples.
 * ReadLiveBlock takes the block's time span and the solo, bypass and fold switches into a view.
 * PlanLiveVoice reads that view for one list position, rejects a voice that is silent in the block
 * and otherwise fills in its fades, gain, curves and frame span. The view has to be filled first:
 * positions from its mainCount on mean fold-preview voices.
 */
#include "audio/live_voice.h"

#include "audio/level_primitives.h"

#if defined(__SSE__) || defined(__x86_64__)
#include <xmmintrin.h>
#endif

Relaxed<float> liveSpatialAmount{0.0f};
Relaxed<float> liveSpatialDiffuse{0.0f};

void SetAudioThreadDenormalsOff()
{
#if defined(__SSE__) || defined(__x86_64__)
    _mm_setcsr(_mm_getcsr() | 0x8040u);  // FTZ and DAZ
#elif defined(__aarch64__)
    uint64_t fpcr;
    __asm__ __volatile__("mrs %0, fpcr" : "=r"(fpcr));
    __asm__ __volatile__("msr fpcr, %0" : : "r"(fpcr | (1ull << 24)));
#endif
}

void ClearLiveMeters(MixEngine& engine)
{
    engine.masterPeak[0] = 0.0f;
    engine.masterPeak[1] = 0.0f;
    for (int b = 0; b < kMixBusses; b++) {
        engine.busPeakLeft[b] = 0.0f;
        engine.busPeakRight[b] = 0.0f;
    }
    engine.limiterReduction = 0.0f;
}

namespace {

// A request that is not a number or lies below the floor gives the floor.
float ClampFade(float request, float floor, float ceiling)
{
    if (std::isnan(request) || request < floor) return floor;
    // The floor wins over a lower ceiling: a 0.02 s voice has a ceiling of 0.009 s but still gets
    // 0.015 s here.
    return std::min(request, std::max(floor, ceiling));
}

}  // namespace

void LiveVoiceFades(const MixVoice& v, float requestIn, float requestOut, float& fadeIn, float& fadeOut)
{
    const float ceiling = 0.45f * v.duration;
    const float floorIn = v.shortFades ? 0.0015f : 0.015f;
    const float ceilingIn = v.shortFades ? std::min(std::max(v.fadeInLimit, 0.0015f), ceiling) : ceiling;
    fadeIn = ClampFade(requestIn, floorIn, ceilingIn);
    fadeOut = ClampFade(requestOut, 0.015f, ceiling);
    const float sum = fadeIn + fadeOut;
    // Each ceiling is at most 0.45 of the duration, so the sum passes 0.9 of it when a floor has
    // won. For a 0.02 s voice 0.03 exceeds 0.018, k is 0.6 and both fades become 0.009 s.
    if (sum > 0.9f * v.duration) {
        const float k = 0.9f * v.duration / sum;
        fadeIn *= k;
        fadeOut *= k;
    }
}

void ReadLiveBlock(MixEngine& engine, int64_t start, int frames, LiveBlockView& b)
{
    b.start = start;
    b.frames = frames;
    b.rate = (double)engine.sampleRate.load();
    b.invRate = 1.0 / b.rate;
    b.t0 = (double)start * b.invRate;
    b.t1 = (double)(start + frames) * b.invRate;
    b.solo = engine.soloVoice.load();
    b.bypass = engine.deconflictBypassActive != 0;
    b.anySolo = false;
    for (int i = 0; i < kMixBusses; i++)
        if (engine.busSolo[i].load()) b.anySolo = true;
    b.foldActive = engine.foldPreviewActive != 0;
    b.mainCount = engine.voices.size();
}

const MixVoice* LiveVoiceAt(const MixEngine& engine, const LiveBlockView& b, size_t k, bool& isFold)
{
    isFold = k >= b.mainCount;
    if (!isFold) return &engine.voices[k];
    const size_t f = k - b.mainCount;
    return f < engine.foldPreviewVoices.size() ? &engine.foldPreviewVoices[f] : nullptr;
}

bool PlanLiveVoice(const MixEngine& engine, const LiveBlockView& b, size_t k, LiveVoicePlan& p)
{
    bool isFold = false;
    const MixVoice* vp = LiveVoiceAt(engine, b, k, isFold);
    if (!vp) return false;
    const MixVoice& v = *vp;
    if (b.solo >= 0 && (size_t)b.solo != k) return false;
    // The time test first: it reads the front of the record, and most voices fail it.
    const float s32 = b.bypass ? v.rawStartTime.load() : v.startTime.load();
    const double s = (double)s32;
    const double e = (double)(s32 + v.duration);
    // The negated form also drops a voice whose start or duration is NaN. A voice that ends
    // exactly at t0 or starts exactly at t1 is out.
    if (!(s < b.t1 && b.t0 < e)) return false;
    if (!isFold && b.foldActive && k < engine.voiceReplaced.size() && engine.voiceReplaced[k]) return false;
    // A soloed voice sounds even when muted, since the solo test above has dropped the others; a
    // mute of its bus still silences it below.
    if (v.muted && b.solo < 0) return false;
    if (v.evicted) return false;

    const std::vector<float>& fin = isFold ? engine.foldPreviewFadeIn : engine.voiceFadeIn;
    const std::vector<float>& fout = isFold ? engine.foldPreviewFadeOut : engine.voiceFadeOut;
    const size_t fi = isFold ? k - b.mainCount : k;
    LiveVoiceFades(v, fi < fin.size() ? fin[fi] : 0.04f, fi < fout.size() ? fout[fi] : 0.05f, p.fadeIn, p.fadeOut);

    const int bus = std::clamp(v.bus, 0, kMixBusses - 1);
    if (engine.busMute[bus].load()) return false;
    if (b.anySolo && !engine.busSolo[bus].load()) return false;

    p.voice = &v;
    p.bus = bus;
    p.gain = v.normGain * v.gain * v.eventGain * engine.busGain[bus].load();
    // A right channel too short for the left makes the voice play as mono. A window holds only
    // part of frameCount, so it is measured against its held samples.
    p.stereo = v.stereo != 0 && v.samplesRight.size() >= (v.windowed ? v.samples.size() : (size_t)std::max(v.frameCount, 0));
    const float send = v.reverbSend >= 0.0f ? v.reverbSend : engine.reverbSettings.sends[bus].load();
    p.send = send * 0.5f;
    // Without a positive duration the curves stay off and invDur stays 0, which avoids a division
    // by zero.
    const bool timed = v.duration > 0.0f;
    p.intensity = v.intensityCurve && v.intensityPointCount >= 2 && timed;
    p.envelope = !p.intensity && v.hasEnvelope && timed;
    p.shape = v.hasShapeCurve && timed;
    p.decon = !b.bypass && v.hasDeconGain && timed;
    p.invDur = timed ? 1.0f / v.duration : 0.0f;
    p.start = s;

    // The voice plays from the frame of its start time, whole frames after it: the frames the
    // export renders it on, with no fraction of a frame between them.
    const int64_t first = TimelineFrame(s, b.rate);
    int64_t i0 = std::max<int64_t>(first - b.start, 0);
    int64_t i1 = e < b.t1 ? (int64_t)((e - b.t0) * b.rate + 0.5) : b.frames;
    i0 = std::clamp<int64_t>(i0, 0, std::max(b.frames, 0));
    i1 = std::clamp<int64_t>(i1, i0, std::max<int64_t>(b.frames, i0));
    p.i0 = (int)i0;
    p.i1 = (int)i1;
    // Whole frames since the voice's first one: with a block at 48000, a first frame of 48100
    // gives i0 100 and tv 0, one of 47000 gives i0 0 and tv 1000 frames.
    p.tv = (double)(i0 + b.start - first) * b.invRate;
    return true;
}
