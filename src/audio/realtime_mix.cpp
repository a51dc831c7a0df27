/*
 * Mixes the engine's voices into stereo blocks for the audio output, from the device callbacks
 * down to the samples of one voice. The entry points clear the buffers and cut long pulls into
 * pieces, and each piece tries for the engine mutex before it touches the voices. Planned voices
 * are added into the output, the bus peaks and the reverb sends; reverb, play and bypass ramps,
 * audition, limiter, meters and reference audio follow in that order. The play position, both
 * ramps and the limiter envelope live in the engine and carry over, so pieces must be mixed one
 * after another in time order.
 */
#include "audio/realtime_mix.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <mutex>

#include "audio/audio_lock.h"
#include "audio/audition_mix.h"
#include "audio/live_voice.h"
#include "audio/mix_engine.h"
#include "audio/multichannel_mix.h"
#include "audio/reference_mix.h"
#include "audio/reverb.h"
#include "audio/test_tone.h"
#include "audio/transport.h"
#include "audio/voice_residency.h"
#include "audio/level_primitives.h"

namespace {




// Adds one planned voice into left and right and the reverb sends.
void MixStereoVoice(MixEngine& engine, const LiveVoicePlan& p, const LiveBlockView& b, float* left, float* right,
                    float peaks[kMixBusses][2])
{
    const MixVoice& v = *p.voice;
    const float amount = VoiceSpatialAmount(v, liveSpatialAmount.load());
    float gLL, gLR, gRL, gRR;
    // The first letter is the source channel and the second the output: gRL carries the right
    // source into the left output. A mono voice uses only gLL and gLR.
    PanLawGains(v.azimuth, v.width, p.stereo, amount, gLL, gLR, gRL, gRR);

    // Frames [low, length) play; a window's frames are held from low on (samples[0] is frame low).
    const VoicePlayRange range = VoicePlayableRange(v);
    const int64_t low = range.low, length = range.end, lastIndex = range.last;
    const float* a = v.samples.data();
    const float* r = v.samplesRight.data();
    double tv = p.tv;
    // tv counts seconds within the voice and pos the same moment in frames; the general loop below
    // advances both together.
    double pos = tv * b.rate;
    float peakL = peaks[p.bus][0], peakR = peaks[p.bus][1];

    // Steady stretch: no fade or curve inside the block and every frame has its next sample.
    // The position advances by whole frames, so the fraction stays; the sum is the same as below.
    const int64_t first = (int64_t)pos;
    const int count = p.i1 - p.i0;
    // The interpolation reads one sample past the last frame played, so first + count itself must
    // not exceed lastIndex. With lastIndex 999 and first 900, a count of 99 reads up to frame 999
    // and qualifies, while 100 would need frame 1000 and goes to the general loop. The limit on
    // p.i1 keeps the unchecked writes below within the block length used for the reverb sends.
    if (count > 0 && LiveVoiceSteady(p, b) && pos >= 0.0 && first >= low && first + count <= lastIndex &&
        first + count <= length && p.i1 <= kMixBlockFrames) {
        const float frac = (float)(pos - (double)first);
        const float amp = p.gain;
        const float* __restrict sa = a + (first - low);
        const float* __restrict sr = r + (first - low);
        float* __restrict l = left + p.i0;
        float* __restrict rr = right + p.i0;
        float* __restrict sendL = engine.reverbSendLeft + p.i0;
        float* __restrict sendR = engine.reverbSendRight + p.i0;
        const float send = p.send;
        // Fraction and gain are constant here and the restrict pointers promise that the buffers
        // do not overlap, which leaves the compiler free to vectorise the loop.
        for (int k = 0; k < count; k++) {
            const float x = ((1.0f - frac) * sa[k] + frac * sa[k + 1]) * amp;
            float outL = x * gLL, outR = x * gLR;
            if (p.stereo) {
                const float y = (frac * sr[k + 1] + (1.0f - frac) * sr[k]) * amp;
                outL = y * gRL + outL;
                outR = y * gRR + outR;
            }
            l[k] += outL;
            rr[k] += outR;
            // The bus meter keeps the loudest single contribution, not the sum: two voices peaking
            // at 0.5 on one bus show 0.5. It is taken before the master gain.
            peakL = std::max(peakL, std::fabs(outL));
            peakR = std::max(peakR, std::fabs(outR));
            sendL[k] += outL * send;
            sendR[k] += outR * send;
        }
        peaks[p.bus][0] = peakL;
        peaks[p.bus][1] = peakR;
        return;
    }

    for (int i = p.i0; i < p.i1; i++, tv += b.invRate, pos += 1.0) {
        const int64_t ip = (int64_t)pos;
        // Frames outside the playable range add nothing, but the loop header still advances the
        // time, so later frames stay in place.
        if (ip < low || ip >= length) continue;
        const float frac = (float)(pos - (double)ip);
        const float t = (float)tv;
        const float amp = LiveFadeFactor(p, t) * p.gain * LiveCurveFactor(p, t);
        // At lastIndex both reads land on the same sample, so the interpolation holds the last
        // value instead of reading past the end.
        const int64_t i0 = ip - low, jn = std::min(ip + 1, lastIndex) - low;
        const float x = ((1.0f - frac) * a[i0] + frac * a[jn]) * amp;
        float outL, outR;
        if (p.stereo) {
            const float y = (frac * r[jn] + (1.0f - frac) * r[i0]) * amp;
            outL = y * gRL + x * gLL;
            outR = y * gRR + x * gLR;
        } else {
            outL = x * gLL;
            outR = x * gLR;
        }
        left[i] += outL;
        right[i] += outR;
        peakL = std::max(peakL, std::fabs(outL));
        peakR = std::max(peakR, std::fabs(outR));
        if (i < kMixBlockFrames) {
            engine.reverbSendLeft[i] += outL * p.send;
            engine.reverbSendRight[i] += outR * p.send;
        }
    }
    peaks[p.bus][0] = peakL;
    peaks[p.bus][1] = peakR;
}

// The silent path: meters at 0, the audition, and the reference audio while playing.
void MixSilentBlock(MixEngine& engine, float* left, float* right, int frames, bool playing)
{
    ClearLiveMeters(engine);
    if (AuditionSounding(engine)) {
        MixAuditionScaled(engine, left, right, frames);
        LiveLimitStereo(engine, left, right, frames);
    }
    // Reached while playing when the voices are not ready: the reference audio still runs, and the
    // playhead moves on with it. Without a hook this function does not advance the playhead.
    if (referenceAudioMixHook && playing) {
        const int64_t position = TakePlayPosition(engine, true);
        MixVideoReferenceAudio(engine, left, right, frames, position);
        engine.playPosition = position + frames;
    }
}

// One block of at most kMixBlockFrames frames; left and right are cleared.
void MixStereoPiece(MixEngine& engine, float* left, float* right, int frames, bool monitorPath)
{
    if (engine.sampleRate.load() < 1) return;
    if (monitorPath && engine.monitorPathActive.load()) {
        MixMonitorPath(engine, left, right, frames);
        return;
    }
    SetAudioThreadDenormalsOff();
    const bool playing = engine.playing.load() != 0;
    // After a stop the voices go on being mixed until the ramp kept in playFade has run out; only
    // then does the piece take the silent path.
    if (!playing && engine.playFade <= 0.0001f) {
        engine.playFade = 0.0f;
        MixSilentBlock(engine, left, right, frames, playing);
        return;
    }
    if (!engine.voicesReady.load()) {
        if (!playing) engine.playFade = 0.0f;
        MixSilentBlock(engine, left, right, frames, playing);
        return;
    }

    const int sendFrames = std::min(frames, kMixBlockFrames);
    // The voices add into the sends, so these must be empty before the first voice is mixed.
    std::fill(engine.reverbSendLeft, engine.reverbSendLeft + sendFrames, 0.0f);
    std::fill(engine.reverbSendRight, engine.reverbSendRight + sendFrames, 0.0f);
    engine.blocksMixed.fetch_add(1);
    std::unique_lock<std::mutex> lock(engine.mutex, std::try_to_lock);
    // A piece that gets no lock is counted and plays no voices; left and right are still clear,
    // and only the audition is added. The playhead is not advanced on this path.
    if (!lock.owns_lock() && !TryLockForAudio(engine, lock, frames)) {
        engine.lockMisses.fetch_add(1);
        if (AuditionSounding(engine)) {
            MixAuditionScaled(engine, left, right, frames);
            LiveLimitStereo(engine, left, right, frames);
        }
        return;
    }

    const int64_t start = TakePlayPosition(engine, playing);
    const float master = engine.masterGain.load();
    LiveBlockView block;
    ReadLiveBlock(engine, start, frames, block);
    float peaks[kMixBusses][2] = {};
    // Main and fold-preview voices share one index range: with 100 main voices and 3 previews, the
    // previews are 100 to 102. The near list stands in for the main voices only, so its branch
    // walks the previews separately.
    const size_t count = block.mainCount + (block.foldActive ? engine.foldPreviewVoices.size() : 0);
    LiveVoicePlan plan;
    // A film holds tens of thousands of voices, a few dozen of them near the block: the residency
    // pass's order by time names those, unless it is out of date (then every voice is tested).
    // The bypass plays the voices at their raw start times, which that order does not follow.
    const uint32_t* near = nullptr;
    size_t nearCount = 0;
    if (!block.bypass && VoicesNearSpan(engine, block.t0, block.t1, near, nearCount)) {
        for (size_t j = 0; j < nearCount; j++)
            if (PlanLiveVoice(engine, block, near[j], plan)) MixStereoVoice(engine, plan, block, left, right, peaks);
        for (size_t k = block.mainCount; k < count; k++)
            if (PlanLiveVoice(engine, block, k, plan)) MixStereoVoice(engine, plan, block, left, right, peaks);
    } else {
        for (size_t k = 0; k < count; k++)
            if (PlanLiveVoice(engine, block, k, plan)) MixStereoVoice(engine, plan, block, left, right, peaks);
    }

    for (int i = 0; i < frames; i++) {
        left[i] *= master;
        right[i] *= master;
    }
    const ReverbSettings& settings = engine.reverbSettings;
    if (settings.enabled.load() && sendFrames > 0) {
        ApplyReverbSettings(engine.reverb, settings);
        // The exchange consumes a reset request exactly once. While the reverb is disabled this is
        // not reached, so the request waits until it is enabled again.
        if (engine.reverbResetPending.exchange(0)) RestartReverb(engine.reverb);
        ProcessReverbBlock(engine.reverb, engine.reverbSendLeft, engine.reverbSendRight, engine.reverbOutLeft,
                           engine.reverbOutRight, sendFrames);
        for (int i = 0; i < sendFrames; i++) {
            left[i] += engine.reverbOutLeft[i];
            right[i] += engine.reverbOutRight[i];
        }
    }

    // Play/stop ramp (S-shaped), then the bypass dip (linear), both 6 ms.
    const float step = 1.0f / std::max((float)block.rate * 0.006f, 1.0f);
    float fade = engine.playFade;
    const float fadeTarget = playing ? 1.0f : 0.0f;
    for (int i = 0; i < frames; i++) {
        fade = StepTowards(fade, fadeTarget, step);
        // The curve is flat at both ends: 0.25 gives about 0.156 and 0.5 gives 0.5. playFade
        // stores the linear value, so a ramp reversed halfway continues from the same level
        // without a jump.
        const float g = fade * fade * (3.0f - 2.0f * fade);
        left[i] *= g;
        right[i] *= g;
    }
    engine.playFade = fade;
    const uint8_t requested = engine.deconflictBypassRequested.load();
    float dip = engine.modeSwitchGain;
    // A requested bypass change first pulls the dip to 0, and the active flag changes only there,
    // at the end of a piece. The next piece finds both equal and rises again. A request withdrawn
    // earlier simply lets the dip rise.
    const float dipTarget = requested == engine.deconflictBypassActive ? 1.0f : 0.0f;
    for (int i = 0; i < frames; i++) {
        dip = StepTowards(dip, dipTarget, step);
        left[i] *= dip;
        right[i] *= dip;
    }
    engine.modeSwitchGain = dip;
    if (dip <= 0.0f && requested != engine.deconflictBypassActive) engine.deconflictBypassActive = requested;

    // The audition comes after both ramps, so stopping or switching the bypass does not fade it,
    // and the limiter then sees it together with the voices.
    MixAuditionScaled(engine, left, right, frames);
    LiveLimitStereo(engine, left, right, frames);
    float peakL = 0.0f, peakR = 0.0f;
    for (int i = 0; i < frames; i++) {
        peakL = std::max(peakL, std::fabs(left[i]));
        peakR = std::max(peakR, std::fabs(right[i]));
    }
    // The master meter reads the limited signal, so it shows 0 while muted even though the bus
    // meters still move. The reference audio is added later and does not count.
    engine.masterPeak[0] = peakL;
    engine.masterPeak[1] = peakR;
    for (int bus = 0; bus < kMixBusses; bus++) {
        engine.busPeakLeft[bus] = peaks[bus][0];
        engine.busPeakRight[bus] = peaks[bus][1];
    }
    MixVideoReferenceAudio(engine, left, right, frames, start);  // silent while monitoring is muted
    engine.blockEndPosition = start + frames;
    // Only a playing block moves the playhead: the stop ramp's tail leaves it where it stopped.
    if (playing) engine.playPosition = start + frames;
}

}  // namespace

void MixAuditionScaled(MixEngine& engine, float* left, float* right, int frames)
{
    if (!AuditionSounding(engine) || frames < 1) return;
    const float gain = engine.masterGain.load();
    if (gain == 1.0f) {
        MixAuditionIntoOutput(engine, left, right, frames, engine.sampleRate.load());
        return;
    }
    // The hand-over adds at unity: mix into a cleared scratch block and add it scaled.
    float* scratch = engine.stereoScratch[2];
    // Scratch block 2 is used because MixStereoOntoPair passes blocks 0 and 1 in as left and
    // right.
    for (int done = 0; done < frames; done += kMixBlockFrames) {
        const int n = std::min(kMixBlockFrames, frames - done);
        std::fill(scratch, scratch + n, 0.0f);
        // With no right buffer the audition arrives as one channel, which is then added equally to
        // both sides.
        MixAuditionIntoOutput(engine, scratch, nullptr, n, engine.sampleRate.load());
        for (int i = 0; i < n; i++) {
            left[done + i] += gain * scratch[i];
            if (right) right[done + i] += gain * scratch[i];
        }
    }
}

void LiveLimitStereo(MixEngine& engine, float* left, float* right, int frames)
{
    // The monitor gain is applied ahead of the limiter, so turning it up can bring on more
    // reduction.
    const float monitor = engine.monitorGain.load();
    if (monitor != 1.0f)
        for (int i = 0; i < frames; i++) {
            left[i] *= monitor;
            right[i] *= monitor;
        }
    for (int i = 0; i < frames; i++) {
        // Non-finite samples are silenced before they can reach the envelope, where a NaN would
        // persist from block to block.
        if (!std::isfinite(left[i])) left[i] = 0.0f;
        if (!std::isfinite(right[i])) right[i] = 0.0f;
    }
    float env = std::isfinite(engine.limiterEnvelope) ? engine.limiterEnvelope : 0.0f;
    const float threshold = engine.limiterThreshold;
    float smallest = 1.0f;
    for (int i = 0; i < frames; i++) {
        // Both channels share one envelope and one gain, so limiting does not shift the stereo
        // image.
        const float peak = std::max(std::fabs(left[i]), std::fabs(right[i]));
        env += (peak - env) * (peak > env ? engine.limiterAttack.load() : engine.limiterRelease.load());
        if (env < 1e-15f) env = 0.0f;
        // An envelope of 1.0 over a threshold of 0.5 gives a gain of 0.5, reported afterwards as a
        // reduction of 0.5.
        const float gain = env > threshold ? threshold / env : 1.0f;
        smallest = std::min(smallest, gain);
        // The envelope follows a sudden peak gradually, so the knee still shapes what the gain
        // lets through.
        left[i] = SoftKnee(left[i] * gain);
        right[i] = SoftKnee(right[i] * gain);
    }
    engine.limiterEnvelope = env;
    engine.limiterReduction = 1.0f - smallest;
    // Muting comes last, so the envelope keeps following the signal and is up to date when the
    // mute ends.
    if (engine.masterMute.load() || engine.monitorMute.load()) {
        std::fill(left, left + frames, 0.0f);
        std::fill(right, right + frames, 0.0f);
    }
}

void MixStereoBlock(MixEngine& engine, float* left, float* right, int frames)
{
    MixStereoBlockAs(engine, left, right, frames, true);
}

void MixStereoBlockAs(MixEngine& engine, float* left, float* right, int frames, bool monitorPath)
{
    if (frames < 1) return;
    // The pieces mostly add into the buffers, and their early returns rely on this clearing for
    // silence. A pull of 10000 frames becomes pieces of 4096, 4096 and 1808.
    std::fill(left, left + frames, 0.0f);
    std::fill(right, right + frames, 0.0f);
    // Longer pulls are mixed piece by piece so that every frame gets voices and reverb.
    for (int done = 0; done < frames; done += kMixBlockFrames)
        MixStereoPiece(engine, left + done, right + done, std::min(kMixBlockFrames, frames - done), monitorPath);
}

void AudioOutputCallback(MixEngine& engine, float* out, int channels, int frames)
{
    if (channels < 1 || frames < 1) return;
    // The multichannel mix runs only with a monitor format set and the headphone path off.
    // Otherwise a test tone that reports true has filled the block, and the stereo mix is skipped.
    if (!engine.monitorPathActive.load() && engine.monitorFormat.load() != 0) {
        MixMultichannelBlock(engine, out, channels, frames);
        return;
    }
    if (RenderTestTone(engine, out, channels, frames)) return;
    MixStereoOntoPair(engine, out, channels, frames);
}

void MixStereoOntoPair(MixEngine& engine, float* out, int channels, int frames)
{
    int leftChannel = 0, rightChannel = 1;
    if (engine.monitorPrepared) {
        leftChannel = engine.channelMap[0].load();
        rightChannel = engine.channelMap[1].load();
    }
    // A mapped channel the device does not have falls back to the first pair: on two channels, a
    // left entry of 6 becomes 0.
    if (leftChannel < 0 || leftChannel >= channels) leftChannel = 0;
    if (rightChannel < 0 || rightChannel >= channels) rightChannel = channels > 1 ? 1 : 0;
    float* left = engine.stereoScratch[0];
    float* right = engine.stereoScratch[1];
    // Pieces of at most 4096 frames so that a long pull keeps its sound.
    for (int done = 0; done < frames; done += kMixBlockFrames) {
        const int n = std::min(kMixBlockFrames, frames - done);
        MixStereoBlock(engine, left, right, n);
        float* o = out + (size_t)done * channels;
        // Only the mapped pair is written below, so the other channels need these zeros.
        std::memset(o, 0, sizeof(float) * (size_t)n * channels);
        for (int i = 0; i < n; i++) {
            o[(size_t)i * channels + leftChannel] = left[i];
            o[(size_t)i * channels + rightChannel] = right[i];
        }
    }
}

void LiveStereoCallback(float* left, float* right, int frames) { MixStereoBlock(liveMixEngine, left, right, frames); }

void LiveInterleavedCallback(float* interleaved, int frames, int channels)
{
    // The two signatures order their counts differently: frames come first here, channels first in
    // the call.
    AudioOutputCallback(liveMixEngine, interleaved, channels, frames);
}

void SetEngineReverbSampleRate(MixEngine& engine, uint32_t sampleRate)
{
    // The mixing piece begins with a try on this mutex, so a block falling into the change may
    // lose its voices but never meets a half-prepared reverb. The caller must not already hold the
    // mutex, which is not recursive.
    std::lock_guard<std::mutex> lock(engine.mutex);
    SetReverbSampleRate(engine.reverb, sampleRate);
    PrepareLiveLimiter(engine);
}
