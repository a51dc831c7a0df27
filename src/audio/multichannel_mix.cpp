/*
 * Mixes voices into one block per speaker, held in engine.auditionChannels, and writes those
 * blocks interleaved to the output. A block is cut into pieces; each piece plans its voices, pans
 * them to the speakers, collects reverb and diffuse feeds on the side, then adds those returns,
 * the play ramp, the audition and the limiter in that order. The reference sound joins after the
 * limiter, directly in the output. The headphone path runs the same mix into a scratch buffer
 * under the engine mutex, folds it to two ears and applies its own delayed limiter. The engine's
 * scratch buffers and speaker tables are shared between these stages, so their order matters.
 */
#include "audio/multichannel_mix.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <mutex>

#include "audio/audio_lock.h"
#include "audio/audition_mix.h"
#include "audio/live_voice.h"
#include "audio/mix_engine.h"
#include "audio/monitor_format.h"
#include "audio/panning.h"
#include "audio/realtime_mix.h"
#include "audio/reference_mix.h"
#include "audio/reverb.h"
#include "audio/test_tone.h"
#include "audio/transport.h"
#include "audio/voice_residency.h"
#include "audio/spatial_format.h"
#include "audio/level_primitives.h"

namespace {

constexpr float kPi = 3.14159265f;
constexpr float kDegree = kPi / 180.0f;

// Reverb line directions (azimuth, elevation), degrees.
const float kLineDirections[8][2] = {{22.5f, 12}, {-22.5f, 28}, {67.5f, 12}, {-67.5f, 28},
                                     {112.5f, 12}, {-112.5f, 28}, {157.5f, 12}, {-157.5f, 28}};

// Angle in radians, positive to the left: role 0 gives +30 degrees and role 1 gives -30. The table
// is indexed unchecked, so callers must pass a role from 0 to 11.
float RoleAzimuth(int32_t role)
{
    static const float kAzimuths[12] = {30, -30, 0, 0, 110, -110, 150, -150, 45, -45, 135, -135};
    return kAzimuths[role] * kDegree;
}




// Limits the ch channel blocks and writes them interleaved (stride) through the channel map;
// true when the output is muted.
bool LiveLimitMultichannel(MixEngine& engine, float* out, int ch, int stride, int n)
{
    const float monitor = engine.monitorGain.load();
    if (monitor != 1.0f)
        for (int j = 0; j < ch; j++)
            for (int i = 0; i < n; i++) engine.auditionChannels[j][i] *= monitor;
    // The envelope feeds back into itself, so one NaN or infinity left here would spoil the gain
    // of all later blocks.
    if (!std::isfinite(engine.limiterEnvelope)) engine.limiterEnvelope = 0.0f;
    const bool monitorPath = engine.monitorPathActive.load() != 0;
    float env = engine.limiterEnvelope;
    // Lowest gain of the block; it stays 1 when the limiter never acts, which makes the reported
    // reduction 0.
    float smallest = 1.0f;
    for (int i = 0; i < n; i++) {
        float peak = 0.0f;
        for (int j = 0; j < ch; j++) {
            float& x = engine.auditionChannels[j][i];
            // Bad samples are silenced before the peak is taken, on the headphone path too,
            // because its ear filters and limiter come after this.
            if (!std::isfinite(x)) x = 0.0f;
            peak = std::max(peak, std::fabs(x));
        }
        // With the headphone path active, limiting is left to MixMonitorPath; this loop then only
        // cleans samples and the stored envelope stays as it was.
        if (monitorPath) continue;
        // One-pole follower of the loudest speaker: it moves by the attack share when the peak is
        // above the envelope and by the release share otherwise.
        env += (peak - env) * (peak > env ? engine.limiterAttack.load() : engine.limiterRelease.load());
        // Stops a long decay from creeping down into denormal numbers, which are slow to compute
        // with.
        if (env < 1e-15f) env = 0.0f;
        // One gain serves all speakers, so limiting doesn't shift the image. With a threshold of
        // 0.5 and an envelope of 0.8 the gain is 0.625.
        const float gain = env > engine.limiterThreshold ? engine.limiterThreshold / env : 1.0f;
        smallest = std::min(smallest, gain);
        // The envelope lags behind a sudden peak, so the gain alone can let samples past the
        // threshold; the knee shapes what remains.
        for (int j = 0; j < ch; j++) engine.auditionChannels[j][i] = SoftKnee(engine.auditionChannels[j][i] * gain);
    }
    if (!monitorPath) {
        engine.limiterEnvelope = env;
        engine.limiterReduction = 1.0f - smallest;
    }
    // Mute is applied only at the write below, so the envelope keeps following the signal and is
    // current when the sound returns.
    const bool muted = engine.masterMute.load() || engine.monitorMute.load();
    int destination[kMonitorChannels];
    for (int j = 0; j < ch; j++) {
        // The channel map counts only once the monitor is prepared. An entry outside 0 to ch - 1
        // falls back to the channel's own slot, so no write leaves the frame.
        const int mapped = engine.monitorPrepared ? engine.channelMap[j].load() : j;
        destination[j] = mapped >= 0 && mapped < ch ? mapped : j;
    }
    float largest = 0.0f;
    for (int i = 0; i < n; i++)
        for (int j = 0; j < ch; j++) {
            const float v = muted ? 0.0f : engine.auditionChannels[j][i];
            // stride is the full frame width and may exceed ch: with a stride of 16, channel 5 of
            // frame 2 lands at 2 * 16 + 5 = 37. Slots past ch keep the caller's zeros.
            out[(size_t)i * stride + destination[j]] = v;
            largest = std::max(largest, std::fabs(v));
        }
    // Both meter sides get the loudest sample of all speakers, measured after limiting and mute.
    engine.masterPeak[0] = n < 1 ? 0.0f : largest;
    engine.masterPeak[1] = n < 1 ? 0.0f : largest;
    return muted;
}

// The video's own sound on the front pair, after the limiter as in the stereo mix: the two
// interleaved channels are taken out, the reference is added with the monitor gain and its soft
// clip, and they are put back. Every monitor layout has a front pair.
void AddReferenceToSpeakers(MixEngine& engine, const SpatialFormat& layout, float* out, int ch, int stride, int n,
                            int64_t start)
{
    if (!referenceAudioMixHook || n < 1) return;
    const int count = std::min<int>(ch, (int)layout.speakers.size());
    // Indices into the layout, found by role: 0 is front left and 1 is front right. Without both
    // of them the reference is not added.
    int left = -1, right = -1;
    for (int j = 0; j < count; j++) {
        if (layout.speakers[(size_t)j] == 0) left = j;
        if (layout.speakers[(size_t)j] == 1) right = j;
    }
    if (left < 0 || right < 0) return;
    // Must resolve slots exactly as LiveLimitMultichannel does, otherwise the reference would be
    // added to speakers other than the front pair.
    auto destination = [&](int j) {
        const int mapped = engine.monitorPrepared ? engine.channelMap[j].load() : j;
        return mapped >= 0 && mapped < ch ? mapped : j;
    };
    const size_t dl = (size_t)destination(left), dr = (size_t)destination(right);
    float* refLeft = engine.reverbOutLeft;  // free once the reverb has been added
    float* refRight = engine.reverbOutRight;
    for (int i = 0; i < n; i++) {
        refLeft[i] = out[(size_t)i * stride + dl];
        refRight[i] = out[(size_t)i * stride + dr];
    }
    MixVideoReferenceAudio(engine, refLeft, refRight, n, start);
    for (int i = 0; i < n; i++) {
        out[(size_t)i * stride + dl] = refLeft[i];
        out[(size_t)i * stride + dr] = refRight[i];
    }
}

// Per-frame work of one voice into the speaker blocks.
struct VoiceFeed {
    int kind = 0;  // 0 mono/stereo, 1 multichannel source
    // Number of leading layout speakers this voice is mixed into.
    int speakers = 0;
    // Source channels in use; only read when kind is 1.
    int inputs = 0;
    // Gain from source channel (first index) to speaker (second index), filled for kind 1 only.
    float matrix[kMonitorChannels][kMonitorChannels] = {};
    // Level into the shared diffuse pair, from 0 to 0.67; 0 leaves the voice out of it.
    float diffuse = 0.0f;
    // How far the voice is moved from its plain front position towards its own position.
    float amount = 0.0f;
};

// One piece of at most kMixBlockFrames frames; out is zeroed by the caller.
void MixMultichannelPiece(MixEngine& engine, float* out, int ch, int stride, int n, std::unique_lock<std::mutex>& lock)
{
    const SpatialFormat& layout = MonitorLayout(engine.monitorFormat.load());
    const bool playing = engine.playing.load() != 0;
    // Nothing of the voices can be heard once playback has stopped and the ramp has run out, so
    // the lock and the mix are skipped. A ramp at or below 0.0001 counts as finished and is set to
    // 0, so the next start rises from silence.
    if ((!playing && engine.playFade <= 0.0001f) || !engine.voicesReady.load()) {
        if (!playing) engine.playFade = 0.0f;
        ClearLiveMeters(engine);
        // Auditions sound without playback, so they still pass through the limiter here; otherwise
        // the output stays at the caller's zeros.
        if (AuditionSounding(engine)) {
            for (int j = 0; j < ch; j++) std::fill(engine.auditionChannels[j], engine.auditionChannels[j] + n, 0.0f);
            MixAuditionIntoChannels(engine, layout, ch, n);
            LiveLimitMultichannel(engine, out, ch, stride, n);
        }
        // While voices are rebuilt (or before the first build) the playhead and the picture's own
        // sound keep running, as in the stereo mix.
        if (referenceAudioMixHook && playing) {
            const int64_t position = TakePlayPosition(engine, true);
            AddReferenceToSpeakers(engine, layout, out, ch, stride, n, position);
            engine.playPosition = position + n;
        }
        return;
    }
    for (int j = 0; j < ch; j++) std::fill(engine.auditionChannels[j], engine.auditionChannels[j] + n, 0.0f);
    std::fill(engine.reverbSendLeft, engine.reverbSendLeft + n, 0.0f);
    std::fill(engine.reverbSendRight, engine.reverbSendRight + n, 0.0f);
    // Table roles: 0 to 3 are scratch for the panning code, 4 and 5 hold a voice's left and right
    // speaker gains, and 6 holds the ambisonic decode weights. The panning code may shrink a table
    // to the layout's size; growing it back reuses the kept capacity.
    for (int t = 0; t < 6; t++)
        if (engine.speakerTables[t].size() < (size_t)kMonitorChannels) engine.speakerTables[t].resize(kMonitorChannels);
    engine.blocksMixed.fetch_add(1);
    // The caller owns the lock object, so once taken it stays held for the remaining pieces. The
    // ownership test is required, since try_lock on a lock already owned throws.
    if (!lock.owns_lock()) lock.try_lock();
    if (!lock.owns_lock() && !TryLockForAudio(engine, lock, n)) {
        engine.lockMisses.fetch_add(1);
        // Without the lock the voices are left out of this piece, but an audition still sounds.
        if (AuditionSounding(engine)) {
            MixAuditionIntoChannels(engine, layout, ch, n);
            LiveLimitMultichannel(engine, out, ch, stride, n);
        }
        return;
    }

    // Bounded by both the output channels and the layout, so a narrow device never makes the loops
    // read past either.
    const int nSpk = std::min<int>(ch, (int)layout.speakers.size());
    std::vector<float>& decode = engine.speakerTables[6];
    SpeakerDecodeWeights(layout, decode);
    int leftIndex = -1, rightIndex = -1;
    bool hasHeight = false;
    for (int j = 0; j < (int)layout.speakers.size(); j++) {
        const int32_t role = layout.speakers[(size_t)j];
        if (role == 0) leftIndex = j;
        if (role == 1) rightIndex = j;
        if (role >= 8 && role <= 11) hasHeight = true;
    }
    const int64_t start = TakePlayPosition(engine, playing);
    // Read once per piece, so all its voices and the diffuse stage agree even if the setting
    // changes meanwhile.
    const float diffusion = liveSpatialDiffuse.load();
    const float spatialAmount = liveSpatialAmount.load();
    const bool diffuseOn = diffusion > 0.001f;
    if (diffuseOn) {
        std::fill(engine.bassFilterBuffers[0], engine.bassFilterBuffers[0] + n, 0.0f);
        std::fill(engine.bassFilterBuffers[1], engine.bassFilterBuffers[1] + n, 0.0f);
    }

    LiveBlockView block;
    ReadLiveBlock(engine, start, n, block);
    block.foldActive = false;
    float peaks[kMixBusses] = {};
    bool anyDiffuse = false;
    LiveVoicePlan plan;
    VoiceFeed feed;
    // The voices near the block, from the residency pass's order by time, as the stereo mix takes
    // them; every voice is tested when that order is out of date or the bypass plays raw starts.
    const uint32_t* near = nullptr;
    size_t nearCount = 0;
    const bool indexed = !block.bypass && VoicesNearSpan(engine, block.t0, block.t1, near, nearCount);
    const size_t planned = indexed ? nearCount : block.mainCount;
    for (size_t j = 0; j < planned; j++) {
        // In the indexed case near holds voice numbers, so j is only a position in that list and k
        // is the voice.
        const size_t k = indexed ? near[j] : j;
        if (!PlanLiveVoice(engine, block, k, plan)) continue;
        const MixVoice& v = *plan.voice;
        // Clamped before the cast, because a negative count would turn into a huge unsigned one.
        const size_t frameCount = (size_t)std::max(v.frameCount, 0);
        // feed is reused from voice to voice, so kind and diffuse must be reset or a multichannel
        // or diffuse voice would affect the next one.
        feed.kind = 0;
        feed.diffuse = 0.0f;
        feed.amount = VoiceSpatialAmount(v, spatialAmount);
        // Extra channels count only if the first is at least as long as the voice; otherwise the
        // voice is panned as plain mono or stereo.
        const bool extra = v.hasExtraChannels && !v.extraChannels.empty() && v.extraChannels[0].size() >= frameCount;
        if (extra && v.extraChannelsAmbisonic) {
            feed.kind = 1;
            feed.inputs = std::min<int>((int)v.extraChannels.size(), kMonitorChannels);
            feed.speakers = nSpk;
            // The decode table holds four weights per speaker, so channel 1 of speaker 2 is at 2 *
            // 4 + 1 = 9. Channels past the fourth have no weight and stay silent.
            for (int c = 0; c < feed.inputs; c++)
                for (int j = 0; j < nSpk; j++)
                    feed.matrix[c][j] = c < 4 && (size_t)(j * 4 + c) < decode.size() ? decode[(size_t)(j * 4 + c)] : 0.0f;
        } else if (extra && v.extraChannelRoles.size() == v.extraChannels.size()) {
            feed.kind = 1;
            feed.inputs = std::min<int>((int)v.extraChannels.size(), kMonitorChannels);
            feed.speakers = nSpk;
            std::vector<float>& row = engine.speakerTables[0];
            for (int c = 0; c < feed.inputs; c++) {
                // Each source channel carries its own speaker role, so it is spread over the
                // layout by role and the voice's own azimuth isn't used.
                SpeakerChannelGains(v.extraChannelRoles[(size_t)c], layout, row);
                for (int j = 0; j < nSpk; j++) feed.matrix[c][j] = (size_t)j < row.size() ? row[(size_t)j] : 0.0f;
            }
        } else {
            VoiceSpeakerGains(engine, v, plan.stereo, layout, feed.amount, engine.speakerTables[4],
                              engine.speakerTables[5]);
            feed.speakers = std::min<int>((int)engine.speakerTables[4].size(), nSpk);
            if (diffuseOn && diffusion > 0.0f)
                feed.diffuse = std::min(0.67f, (0.7f + 0.3f * std::clamp(v.rearAmount, 0.0f, 1.0f)) * 0.72f *
                                                   std::clamp(diffusion, 0.0f, 1.0f) *
                                                   (0.68f + 0.32f * std::clamp(v.spread, 0.0f, 1.0f)));
        }
        if (feed.diffuse > 0.0f) anyDiffuse = true;
        const float* gainFirst = engine.speakerTables[4].data();
        const float* gainSecond = engine.speakerTables[5].data();
        // Constant-power reverb send pan for mono voices. An azimuth of 0 gives theta 45 degrees
        // and 0.707 per side; +90 degrees at amount 1 gives theta 0, so the whole send goes left.
        const float pan = std::clamp(std::sin(feed.amount * v.azimuth), -1.0f, 1.0f);
        const float theta = (1.0f - pan) * kPi * 0.25f;
        const float sendL = std::cos(theta) * plan.send, sendR = std::sin(theta) * plan.send;

        // First the voice's own block (x, y), then one contiguous pass per speaker and feed.
        const VoicePlayRange range = VoicePlayableRange(v);  // a window's frames are held from low on
        const int64_t low = range.low, length = range.end, lastIndex = range.last;
        float* xs = engine.voiceScratch[0];
        float* ys = engine.voiceScratch[1];
        double tv = plan.tv;
        // Position in source frames. It advances by exactly 1 per output frame, so the fraction
        // between frames stays the same through the block.
        double pos = tv * block.rate;
        // Starts from the bus's running peak, so the meter ends with the loudest single voice
        // rather than the sum of voices.
        float peak = peaks[plan.bus];
        const int64_t firstIndex = (int64_t)pos;
        const int span = plan.i1 - plan.i0;
        // The fast path reads one frame past the span for interpolation, hence the tests against
        // lastIndex and length. Multichannel voices are excluded because their channels are mixed
        // in the per-frame loop below.
        if (feed.kind == 0 && span > 0 && LiveVoiceSteady(plan, block) && pos >= 0.0 && firstIndex >= low &&
            firstIndex + span <= lastIndex && firstIndex + span <= length) {
            // Steady stretch: constant gain and fraction (see the stereo mix).
            const float frac = (float)(pos - (double)firstIndex);
            const float g = plan.gain;
            const float* __restrict sa = v.samples.data() + (firstIndex - low);
            float* __restrict xo = xs + plan.i0;
            for (int k = 0; k < span; k++) xo[k] = ((1.0f - frac) * sa[k] + frac * sa[k + 1]) * g;
            float* __restrict yo = ys + plan.i0;
            if (plan.stereo) {
                const float* __restrict sr = v.samplesRight.data() + (firstIndex - low);
                for (int k = 0; k < span; k++) yo[k] = ((1.0f - frac) * sr[k] + frac * sr[k + 1]) * g;
            } else {
                // The peak pass reads yo for mono voices too, and the scratch still holds an
                // earlier voice's samples.
                for (int k = 0; k < span; k++) yo[k] = 0.0f;
            }
            for (int k = 0; k < span; k++) peak = std::max(peak, std::max(std::fabs(xo[k]), std::fabs(yo[k])));
            tv = plan.tv;  // nothing further per frame
        } else
        for (int i = plan.i0; i < plan.i1; i++, tv += block.invRate, pos += 1.0) {
            const int64_t ip = (int64_t)pos;
            if (ip < low || ip >= length) {
                // Zeros must be written, not just skipped: the speaker, send and diffuse passes
                // read the whole stretch from i0 to i1.
                xs[i] = ys[i] = 0.0f;
                continue;
            }
            const float frac = (float)(pos - (double)ip);
            const float t = (float)tv;
            const float a = LiveFadeFactor(plan, t) * plan.gain * LiveCurveFactor(plan, t);
            // The last frame interpolates with itself: with lastIndex 999, position 999.25 reads
            // frame 999 twice instead of frame 1000.
            const int64_t jn = std::min(ip + 1, lastIndex);
            // The sample arrays begin at frame low: with low 48000, source frame 48010 is element
            // 10.
            const size_t hi = (size_t)(ip - low), hj = (size_t)(jn - low);  // held positions
            const float x = ((1.0f - frac) * v.samples[hi] + frac * v.samples[hj]) * a;
            const float y = plan.stereo ? ((1.0f - frac) * v.samplesRight[hi] + frac * v.samplesRight[hj]) * a : 0.0f;
            xs[i] = x;
            ys[i] = y;
            peak = std::max(peak, std::max(std::fabs(x), std::fabs(y)));
            // Multichannel sources go straight to the speakers here through the matrix; their x
            // and y then serve only the bus meter and the reverb send.
            if (feed.kind == 1) {
                for (int c = 0; c < feed.inputs; c++) {
                    const VoiceChannel& src = v.extraChannels[(size_t)c];
                    // An extra channel that is shorter than the voice simply stops contributing.
                    if ((size_t)ip >= src.size()) continue;
                    const size_t cj = std::min((size_t)jn, src.size() - 1);
                    const float z = ((1.0f - frac) * src[(size_t)ip] + frac * src[cj]) * a;
                    for (int j = 0; j < feed.speakers; j++) engine.auditionChannels[j][i] += z * feed.matrix[c][j];
                }
            }
        }
        peaks[plan.bus] = peak;
        const int i0 = plan.i0, i1 = plan.i1;
        if (feed.kind == 0) {
            for (int j = 0; j < feed.speakers; j++) {
                float* dst = engine.auditionChannels[j];
                // For a mono voice the second table isn't written and may hold the previous stereo
                // voice's gains, so it must be ignored.
                const float g1 = gainFirst[j], g2 = plan.stereo ? gainSecond[j] : 0.0f;
                if (g1 == 0.0f && g2 == 0.0f) continue;
                if (plan.stereo)
                    for (int i = i0; i < i1; i++) dst[i] += ys[i] * g2 + xs[i] * g1;
                else
                    for (int i = i0; i < i1; i++) dst[i] += xs[i] * g1;
            }
        }
        // Sends are taken before the master gain, which is applied when the reverb output is
        // added. Stereo voices keep their own sides; mono ones use the pan worked out above.
        float* sl = engine.reverbSendLeft;
        float* sr = engine.reverbSendRight;
        if (plan.stereo) {
            const float send = plan.send;
            for (int i = i0; i < i1; i++) {
                sl[i] += xs[i] * send;
                sr[i] += ys[i] * send;
            }
        } else {
            for (int i = i0; i < i1; i++) {
                sl[i] += sendL * xs[i];
                sr[i] += sendR * xs[i];
            }
        }
        if (feed.diffuse > 0.0f) {
            const float d = feed.diffuse;
            float* dl = engine.bassFilterBuffers[0];
            float* dr = engine.bassFilterBuffers[1];
            // A mono voice feeds both diffuse sides from its single block.
            const float* yr = plan.stereo ? ys : xs;
            for (int i = i0; i < i1; i++) {
                dl[i] += xs[i] * d;
                dr[i] += yr[i] * d;
            }
        }
    }

    const float master = engine.masterGain.load();
    // Only the direct sound is scaled here; the diffuse and reverb stages carry master in their
    // own weights, so it isn't applied twice.
    for (int j = 0; j < ch; j++)
        for (int i = 0; i < n; i++) engine.auditionChannels[j][i] *= master;

    // Diffuse share: above about 250 Hz, decorrelated onto every pannable speaker.
    const int32_t rate = engine.sampleRate.load();
    if (diffuseOn && anyDiffuse && engine.monitorPrepared && n >= 1) {
        // The coefficients depend only on the sample rate, so they are worked out once per rate.
        // They form a second-order low-pass at 250 Hz with a Q of 0.707; at 48000 Hz, b0 is about
        // 0.00026.
        if (engine.bassFilterRate != rate) {
            const double w = 2.0 * 3.141592653589793 * 250.0 / rate;
            const double alpha = std::sin(w) / std::sqrt(2.0), c = std::cos(w), a0 = 1.0 + alpha;
            BiquadState q;
            q.b0 = q.b2 = (float)((1.0 - c) / 2.0 / a0);
            q.b1 = (float)((1.0 - c) / a0);
            q.a1 = (float)(-2.0 * c / a0);
            q.a2 = (float)((1.0 - alpha) / a0);
            engine.bassFilterA = engine.bassFilterB = q;
            engine.bassFilterRate = rate;
        }
        BiquadState* filters[2] = {&engine.bassFilterA, &engine.bassFilterB};
        for (int s = 0; s < 2; s++) {
            BiquadState& q = *filters[s];
            float* d = engine.bassFilterBuffers[s];
            for (int i = 0; i < n; i++) {
                const float x = d[i];
                const float y = q.b0 * x + q.z1;
                q.z1 = q.b1 * x - q.a1 * y + q.z2;
                q.z2 = q.b2 * x - q.a2 * y;
                // Subtracting the low-passed signal leaves the upper part; a constant input
                // settles to 0.
                d[i] = x - y;
            }
        }
        // Role 3 has no direction and takes no diffuse sound, so it must not count towards the
        // level either.
        int count = 0;
        for (int j = 0; j < nSpk; j++) {
            const int32_t role = layout.speakers[(size_t)j];
            if (role >= 0 && role <= 11 && role != 3) count++;
        }
        // Decorrelated signals add in power, so dividing by the root of the count keeps the total
        // level steady: 11 speakers get about 0.30 each.
        const float weight = std::sqrt(1.0f / (float)std::max(count, 1)) * master;
        for (int j = 0; j < nSpk; j++) {
            const int32_t role = layout.speakers[(size_t)j];
            if (role < 0 || role > 11 || role == 3) continue;
            // Left share by direction: front left at +30 degrees takes 0.75 of the left feed and
            // 0.25 of the right, and the centre takes half of each.
            const float b = 0.5f + 0.5f * std::sin(RoleAzimuth(role));
            // Each speaker has its own bank; keeping the banks and their write positions per
            // speaker is what holds the outputs apart.
            DiffuserBank& bank = engine.diffusersB[j];
            for (int i = 0; i < n; i++) {
                float s = (1.0f - b) * engine.bassFilterBuffers[1][i] + b * engine.bassFilterBuffers[0][i];
                for (int st = 0; st < 4; st++) {
                    std::vector<float>& line = bank.lines[st];
                    if (line.empty()) continue;
                    uint32_t& p = bank.writePos[st];
                    const float g = bank.feedback[st];
                    // One all-pass stage: it reads the oldest sample, then stores the input plus
                    // feedback in its place. This shifts phase without colouring the level, and
                    // the line's length sets the delay.
                    const float v = line[p] - g * s;
                    line[p] = v * g + s;
                    if (++p >= line.size()) p = 0;
                    s = v;
                }
                engine.auditionChannels[j][i] += weight * s;
            }
        }
    } else {
        // While the stage is idle the filter memory is cleared, so that it doesn't restart with a
        // remnant of old sound.
        engine.bassFilterA.z1 = engine.bassFilterA.z2 = 0.0f;
        engine.bassFilterB.z1 = engine.bassFilterB.z2 = 0.0f;
    }

    const ReverbSettings& settings = engine.reverbSettings;
    if (settings.enabled.load()) {
        ApplyReverbSettings(engine.reverb, settings);
        // The exchange takes each restart request once. A request made while the reverb is off
        // stays pending until it is enabled again.
        if (engine.reverbResetPending.exchange(0)) RestartReverb(engine.reverb);
        // Before the monitor is prepared the reverb returns as plain stereo on the front pair.
        if (!engine.monitorPrepared) {
            ProcessReverbBlock(engine.reverb, engine.reverbSendLeft, engine.reverbSendRight, engine.reverbOutLeft,
                               engine.reverbOutRight, n);
            for (int i = 0; i < n; i++) {
                if (leftIndex >= 0 && leftIndex < ch) engine.auditionChannels[leftIndex][i] += master * engine.reverbOutLeft[i];
                if (rightIndex >= 0 && rightIndex < ch) engine.auditionChannels[rightIndex][i] += master * engine.reverbOutRight[i];
            }
        } else {
            float* lines[8];
            for (int r = 0; r < 8; r++) lines[r] = engine.reverbOutChannels[r];
            ProcessReverbBlock(engine.reverb, engine.reverbSendLeft, engine.reverbSendRight, engine.reverbOutLeft,
                               engine.reverbOutRight, n, lines, 8);
            // Table 4 is free again because all voices have been mixed by now.
            std::vector<float>& table = engine.speakerTables[4];
            for (int r = 0; r < 8; r++) {
                // Cleared for each line, since the panning below adds to whatever the table holds.
                table.assign(layout.speakers.size(), 0.0f);
                const float e = std::clamp(kLineDirections[r][1] * kDegree, 0.0f, kPi / 2.0f);
                // Splits a line between the ear and height rings at constant power: 28 degrees
                // gives 0.88 and 0.47. Without height speakers the ear ring gets the full gain.
                const float horizontal = hasHeight ? std::cos(e) : 1.0f;
                const float height = hasHeight ? std::sin(e) : 0.0f;
                const float az = kLineDirections[r][0] * kDegree;
                AddPairwisePanGains(az, layout, SpeakerRing::Ear, horizontal, table);
                if (height > 0.0f) AddPairwisePanGains(az, layout, SpeakerRing::Height, height, table);
                for (int j = 0; j < std::min<int>(ch, (int)table.size()); j++) {
                    const float w = 0.5f * master * table[(size_t)j];
                    if (w <= 0.000001f) continue;
                    for (int i = 0; i < n; i++) engine.auditionChannels[j][i] += w * lines[r][i];
                }
            }
        }
    }

    // Play/stop ramp and bypass dip.
    const float step = 1.0f / std::max((float)rate * 0.006f, 1.0f);
    float fade = engine.playFade;
    float dip = engine.modeSwitchGain;
    const uint8_t requested = engine.deconflictBypassRequested.load();
    // While a bypass change is pending the gain heads for 0; after the switch the two values match
    // and it rises again.
    const float dipTarget = requested == engine.deconflictBypassActive ? 1.0f : 0.0f;
    for (int i = 0; i < n; i++) {
        fade = StepTowards(fade, playing ? 1.0f : 0.0f, step);
        dip = StepTowards(dip, dipTarget, step);
        // The play ramp is eased at both ends, so a fade of 0.25 gives 0.156, while the bypass dip
        // stays linear.
        const float g = fade * fade * (3.0f - 2.0f * fade) * dip;
        for (int j = 0; j < ch; j++) engine.auditionChannels[j][i] *= g;
    }
    engine.playFade = fade;
    engine.modeSwitchGain = dip;
    // The mode changes only when the mix has reached silence, and at the end of the piece, so no
    // piece is mixed half in each mode.
    if (dip <= 0.0f && requested != engine.deconflictBypassActive) engine.deconflictBypassActive = requested;

    // Added after the ramp and the dip, so auditions sound at full level while playback is stopped
    // or switching, yet still pass the limiter.
    MixAuditionIntoChannels(engine, layout, ch, n);
    const bool muted = LiveLimitMultichannel(engine, out, ch, stride, n);
    for (int b = 0; b < kMixBusses; b++) {
        // Bus meters show the voices after master gain but before speaker gains, ramp and limiter,
        // with the same value on both sides.
        engine.busPeakLeft[b] = muted ? 0.0f : master * peaks[b];
        engine.busPeakRight[b] = muted ? 0.0f : master * peaks[b];
    }
    AddReferenceToSpeakers(engine, layout, out, ch, stride, n, start);
    // Set even when stopped, so it also covers the pieces that play out the stop ramp.
    engine.blockEndPosition = start + n;
    // Only a playing block moves the playhead (as in the stereo mix).
    if (playing) engine.playPosition = start + n;
}

// The whole interleaved block; the lock may already be held (the monitor path).
void MixMultichannelLocked(MixEngine& engine, float* out, int channels, int frames, std::unique_lock<std::mutex>& lock)
{
    if (channels < 1 || frames < 1) return;
    const int ch = std::min(channels, kMonitorChannels);
    // Clears the full width of each frame, including device channels past ch, which nothing below
    // writes. The early returns that follow rely on this for silence.
    std::memset(out, 0, sizeof(float) * (size_t)frames * (size_t)channels);
    if (engine.sampleRate.load() < 1) return;
    SetAudioThreadDenormalsOff();
    // A test tone replaces the whole mix, so the playhead isn't moved here.
    if (RenderTestTone(engine, out, channels, frames)) return;
    // Long pulls are mixed in pieces so that every frame keeps its sound.
    for (int done = 0; done < frames; done += kMixBlockFrames)
        MixMultichannelPiece(engine, out + (size_t)done * channels, ch, channels, std::min(kMixBlockFrames, frames - done),
                             lock);
}

}  // namespace

const SpatialFormat& MonitorLayout(int index)
{
    // Built on the first call, under the language's guard for local statics; that is the work an
    // early call keeps off the audio thread.
    static const SpatialFormat kLayouts[5] = {GetSpatialFormat(0), GetSpatialFormat(1), GetSpatialFormat(2),
                                              GetSpatialFormat(3), GetSpatialFormat(4)};
    // An index outside 0 to 4 falls back to format 0, so callers get a valid layout without
    // checking.
    return kLayouts[index >= 0 && index < 5 ? index : 0];
}

void MixMultichannelBlock(MixEngine& engine, float* out, int channels, int frames)
{
    // Deferred, so a stopped block can finish without touching the mutex; the first piece that
    // needs voices takes it, and it is released on return.
    std::unique_lock<std::mutex> lock(engine.mutex, std::defer_lock);
    MixMultichannelLocked(engine, out, channels, frames, lock);
}

void MixAuditionIntoChannels(MixEngine& engine, const SpatialFormat& layout, int channels, int frames)
{
    const int count = std::min<int>(channels, (int)layout.speakers.size());
    int left = -1, right = -1, centre = -1;
    for (int j = 0; j < count; j++) {
        const int32_t role = layout.speakers[(size_t)j];
        if (role == 0) left = j;
        if (role == 1) right = j;
        if (role == 2) centre = j;
    }
    if (left >= 0 && right >= 0) {
        MixAuditionScaled(engine, engine.auditionChannels[left], engine.auditionChannels[right], frames);
        return;
    }
    // Reached only when the front pair is incomplete: the centre comes first, then whichever front
    // speaker exists, then channel 0. The null second pointer asks for a single-channel mix.
    const int mono = centre >= 0 ? centre : left < 0 && right >= 0 ? right : left >= 0 ? left : 0;
    MixAuditionScaled(engine, engine.auditionChannels[mono], nullptr, frames);
}

void MixMonitorPath(MixEngine& engine, float* left, float* right, int frames)
{
    // The whole path runs under the engine mutex: a monitor set-up on the main thread takes it,
    // so a block never folds through half-written speaker states.
    std::unique_lock<std::mutex> lock(engine.mutex, std::try_to_lock);
    if (!lock.owns_lock() && !TryLockForAudio(engine, lock, frames)) {
        engine.lockMisses.fetch_add(1);
        // The buffers are overwritten on failure, so the listener gets silence and not whatever
        // they held before.
        std::fill(left, left + frames, 0.0f);
        std::fill(right, right + frames, 0.0f);
        return;
    }
    const int count = engine.monitorChannelCount;
    // The scratch must hold count * frames floats, for example 12 * 512 = 6144. A pull that is too
    // long gives silence, since growing the buffer here would allocate on the audio thread.
    if (count < 1 || engine.multichannelScratch.size() < (size_t)count * (size_t)frames) {
        std::fill(left, left + frames, 0.0f);
        std::fill(right, right + frames, 0.0f);
        return;
    }
    float* scratch = engine.multichannelScratch.data();
    // The lock is passed in already held, so the pieces don't try to take it again, and it stays
    // held for the fold below.
    MixMultichannelLocked(engine, scratch, count, frames, lock);
    RenderBinauralMonitor(engine.monitorChannels, engine.monitorChannelsInUse, engine.farEarFilterCoef, scratch, count,
                          frames, left, right);
    AddBinauralEarlyReflections(engine.reflections, left, right, frames);

    // Look-ahead limiter: 48 frames of history, 0.6 ms attack, 120 ms release, -3 dB.
    const double rate = std::max<int32_t>(engine.sampleRate.load(), 1);
    // Per-frame shares of the two time constants: at 48000 Hz attack is about 0.034 and release
    // about 0.00017.
    const float attack = (float)(1.0 - std::exp(-1.0 / (rate * 0.0006)));
    const float release = (float)(1.0 - std::exp(-1.0 / (rate * 0.12)));
    float env = std::isfinite(engine.monitorEnvelope) ? engine.monitorEnvelope : 0.0f;
    int index = engine.monitorHistoryIndex;
    for (int f = 0; f < frames; f++) {
        float l = left[f] * 0.70710677f, r = right[f] * 0.70710677f;
        if (!std::isfinite(l)) l = 0.0f;
        if (!std::isfinite(r)) r = 0.0f;
        // One peak for both ears gives one gain, so limiting doesn't pull the image to a side.
        const float peak = std::max(std::fabs(l), std::fabs(r));
        env += (peak - env) * (peak > env ? attack : release);
        if (env < 1e-15f) env = 0.0f;
        const float gain = env > engine.limiterThreshold ? engine.limiterThreshold / env : 1.0f;
        // The history slot is read before it is overwritten, so the output is the input of 48
        // frames ago, 1 ms at 48000 Hz. By then the envelope has covered about 81 percent of a
        // sudden rise.
        const float outL = engine.monitorHistory[0][index] * gain;
        const float outR = engine.monitorHistory[1][index] * gain;
        engine.monitorHistory[0][index] = l;
        engine.monitorHistory[1][index] = r;
        index = (index + 1) % 48;
        left[f] = SoftKnee(outL);
        right[f] = SoftKnee(outR);
    }
    // Envelope and position carry over to the next block, so the delay line continues without a
    // break.
    engine.monitorEnvelope = env;
    engine.monitorHistoryIndex = index;
}
