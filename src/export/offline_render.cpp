/*
 * Renders timeline voices, their reverb and their diffuse bed into float buffers, and holds the
 * loudness and 16-bit steps that follow. A voice is first placed (start frame, gain, fades), then
 * planned (source channels and gains into the output), and then added window by window, so a long
 * output can be mixed in pieces from one plan. The adding functions sum into their outputs, which
 * the caller must have cleared or filled beforehand. Reverb takes its own route: the voices are
 * summed into a stereo send, the send runs through the reverb, and the return is either kept as
 * stereo or spread over a layout from the reverb's taps. The reverb and bed streams carry filter
 * state, so their stretches must be given in time order.
 */
#include "export/offline_render.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

#include "audio/mix_engine.h"
#include "audio/panning.h"
#include "audio/reverb.h"
#include "audio/reverb_settings.h"
#include "audio/channel_map.h"
#include "export/channel_plan.h"
#include "export/export_workers.h"
#include "audio/spatial_format.h"
#include "model/layer.h"
#include "render/export_reads.h"
#include "render/voice_feed.h"
#include "audio/level_primitives.h"
#include "base/loudness.h"
#include "base/parallel_parts.h"
#include "base/session_log.h"
#include "platform/heap_settings.h"

namespace {

constexpr float kPi = 3.14159265358979f;

// A voice marked stereo whose right channel is too short counts as mono, so the mixing loops that
// rely on this do not read past the end of samplesRight.
bool StereoSource(const MixVoice& voice)
{
    // A window holds both channels for its own frames.
    const int64_t needed = voice.windowed ? static_cast<int64_t>(voice.samples.size()) : voice.frameCount;
    return voice.stereo != 0 && static_cast<int64_t>(voice.samplesRight.size()) >= needed;
}

}  // namespace

// Works out where a voice starts in the output, its gain and its fades. Every early return leaves
// the placement not marked valid, and the plan functions then give up on the voice.
ClipPlacement PlaceClipForExport(const MixVoice& voice, int voiceIndex, const MixEngine& engine, float gain, int sampleRate,
                                 double rangeStart)
{
    ClipPlacement p;
    if (voice.muted || voice.frameCount < 1 || sampleRate < 1) return p;
    // Each time is turned into a frame before the subtraction, so the distance between two voices
    // is the same whatever the range start. The result is negative for a voice that begins before
    // the range.
    p.startSample = TimelineFrame(voice.startTime, sampleRate) - TimelineFrame(rangeStart, sampleRate);
    p.gain = voice.gain * voice.normGain * voice.eventGain * gain;
    // Written as a negated test so that a NaN gain is refused along with one that is too small.
    if (!(p.gain >= 1e-6f)) return p;
    const float length = voice.duration;
    // An index without an entry in the engine's fade lists gets 40 ms in and 50 ms out.
    float fadeIn = voiceIndex >= 0 && voiceIndex < static_cast<int>(engine.voiceFadeIn.size()) ? engine.voiceFadeIn[voiceIndex] : 0.04f;
    float fadeOut =
        voiceIndex >= 0 && voiceIndex < static_cast<int>(engine.voiceFadeOut.size()) ? engine.voiceFadeOut[voiceIndex] : 0.05f;
    float minIn = 0.015f, maxIn = 0.45f * length;
    // Short fades lower the floor from 15 ms to 1.5 ms and cap the fade-in at the voice's own
    // limit, still within 45% of its length.
    if (voice.shortFades) {
        minIn = 0.0015f;
        maxIn = std::min(std::max(voice.fadeInLimit, 0.0015f), 0.45f * length);
    }
    // The inner max keeps the cap from falling below the floor on very short clips. At a length of
    // 0.02 s the 45% cap is 0.009 s, so the 0.015 s floor wins. A NaN fade also takes the floor.
    p.fadeIn = std::isnan(fadeIn) || fadeIn < minIn ? minIn : std::min(fadeIn, std::max(minIn, maxIn));
    p.fadeOut = std::isnan(fadeOut) || fadeOut < 0.015f ? 0.015f : std::min(fadeOut, std::max(0.015f, 0.45f * length));
    // The two 45% caps add up to 90%, so this matters when a floor has won. For the 0.02 s clip
    // both fades are 0.015 s, together 0.03 s against an allowed 0.018 s; the scale is 0.6 and
    // each fade ends at 0.009 s.
    if (p.fadeIn + p.fadeOut > 0.9f * length) {
        const float scale = 0.9f * length / (p.fadeIn + p.fadeOut);
        p.fadeIn *= scale;
        p.fadeOut *= scale;
    }
    p.invRate = 1.0f / static_cast<float>(sampleRate);
    p.invLength = length > 0.0f ? 1.0f / length : 0.0f;
    p.valid = true;
    return p;
}

namespace {

// Single-frame and block levels both take their parameters from here, so the stereo and the
// multichannel paths follow the same fades and curves. curvePerSecond is one over the clip length,
// which turns seconds into a position from 0 to 1 along the clip.
VoiceGainParams PlacedGainParams(const ClipPlacement& placement)
{
    VoiceGainParams params;
    params.baseGain = placement.gain;
    params.fadeIn = placement.fadeIn;
    params.fadeOut = placement.fadeOut;
    params.secondsPerFrame = placement.invRate;
    params.curvePerSecond = placement.invLength;
    params.noIntensity = placement.skipIntensityCurve ? 1 : 0;
    return params;
}

}  // namespace

// The frame counts from the start of the voice, not of the output or of a held window.
float PlacedLevel(const MixVoice& voice, const ClipPlacement& placement, int64_t frame)
{
    return LevelCurveGain(voice, PlacedGainParams(placement), frame);
}

// Prepares a voice for AddVoiceStereoWindow. The plan keeps a pointer to the voice, so the voice
// must outlive it. False means there is nothing to add, either because the placement failed or
// because no frames are held.
bool PlanVoiceStereo(const MixVoice& voice, int voiceIndex, const MixEngine& engine, int sampleRate, float gain,
                     double rangeStart, StereoVoicePlan& plan)
{
    plan.voice = &voice;
    plan.placement = PlaceClipForExport(voice, voiceIndex, engine, gain, sampleRate, rangeStart);
    if (!plan.placement.valid) return false;
    plan.stereo = StereoSource(voice);
    // A voice held whole is limited to the samples it really has. A windowed one keeps its full
    // length here, and the mixing step limits it to the window.
    plan.count = voice.windowed ? voice.frameCount : std::min<int64_t>(voice.frameCount, static_cast<int64_t>(voice.samples.size()));
    PanLawGains(voice.azimuth, voice.width, plan.stereo, VoiceSpatialAmount(voice, engine.spatialAmount.load()), plan.a, plan.b,
                plan.c, plan.d);
    return plan.count > 0;
}

// Adds the part of a planned voice that falls in one output window. left[0] and right[0] stand for
// output frame windowStart, while frames is the length of the whole output.
void AddVoiceStereoWindow(const StereoVoicePlan& plan, float* left, float* right, int64_t windowStart,
                          int64_t windowFrames, int64_t frames)
{
    const MixVoice& voice = *plan.voice;
    const ClipPlacement& p = plan.placement;
    // The voice's frames that land inside the output and the window, mixed a block of levels at a time.
    const VoiceGainParams params = PlacedGainParams(p);
    // A voice held as a window adds the frames it holds (samples[0] is its frame `low`).
    const int64_t low = voice.windowed ? voice.windowStart : 0;
    const int64_t high = voice.windowed ? low + static_cast<int64_t>(voice.samples.size()) : plan.count;
    // All bounds are converted to voice frames. With a start at output frame 1000 and a window of
    // 4096 frames from 4096, the voice adds its frames 3096 up to 7192, and frame 3096 lands at
    // index 0. A negative start skips the frames that lie before the output.
    const int64_t begin = std::max<int64_t>({low, -p.startSample, windowStart - p.startSample});
    const int64_t end = std::min<int64_t>(
        {plan.count, high, frames - p.startSample, windowStart + windowFrames - p.startSample});
    const float* l0 = voice.samples.data();
    const float* r0 = plan.stereo ? voice.samplesRight.data() : nullptr;
    constexpr int kBlock = 1024;
    float level[kBlock];
    // Levels are computed into a fixed block on the stack, so the length of the window costs no
    // allocation. If begin is not below end the loop does not run.
    for (int64_t at = begin; at < end; at += kBlock) {
        const int n = static_cast<int>(std::min<int64_t>(kBlock, end - at));
        LevelCurveGains(voice, params, at, n, level);
        const int64_t o = p.startSample + at - windowStart;
        MixPannedFrames(level, l0 + (at - low), r0 ? r0 + (at - low) : nullptr, n, plan.a, plan.b, plan.c, plan.d,
                        left + o, right + o);
    }
}

namespace {

// The layout of the channel count (5.1 below 8, 7.1 for 8 to 11, 7.1.4 from 12) and the voice's
// gains into it; false when the layout is wider than the channels.
bool FillChannelsPlan(const MixVoice& voice, const ClipPlacement& p, int channelCount, float spatialScale, float lfeSend,
                      ChannelsVoicePlan& plan)
{
    // Channel counts of 3 to 5 pick the 5.1 layout and are then refused, because it needs six.
    // With 9 channels the 7.1 layout fills the first eight and the last is left as it was.
    const SpatialFormat layout = GetSpatialFormat(channelCount < 8 ? 1 : channelCount < 12 ? 4 : 2);
    if (static_cast<int>(layout.speakers.size()) > channelCount) return false;
    plan.voice = &voice;
    plan.placement = p;
    plan.stereo = StereoSource(voice);
    plan.count = voice.windowed ? voice.frameCount
                                : std::min<int64_t>(voice.frameCount, static_cast<int64_t>(voice.samples.size()));
    plan.outs = static_cast<int>(layout.speakers.size());
    // Rows of g are source channels and columns are the layout's speakers.
    BuildChannelGainMatrix(plan.g, voice, plan.stereo, layout, spatialScale, lfeSend);
    return true;
}

}  // namespace

// Plans one voice and adds it over the whole output in a single call. The fade and intensity
// switches change the placement between planning and mixing, which is why this function fills its
// plans itself instead of calling PlanVoiceStereo or PlanVoiceChannels.
void RenderVoiceIntoChannels(const MixVoice& voice, int voiceIndex, const MixEngine& engine, float* const* outputs,
                             int channelCount, int64_t frames, int sampleRate, float gain, double rangeStart,
                             float spatialScale, int channelOrderFallback, float lfeSend, bool zeroFadeIn, bool zeroFadeOut,
                             float* fadeInOut, float* fadeOutOut, bool skipIntensityCurve)
{
    (void)channelOrderFallback;  // the voice's own channels are always L R or C
    if (channelCount < 2 || !outputs) return;
    ClipPlacement p = PlaceClipForExport(voice, voiceIndex, engine, gain, sampleRate, rangeStart);
    // Reported before the zero switches take effect, so a caller that asks for an unfaded render
    // still learns which fades the clip would have had.
    if (fadeInOut) *fadeInOut = p.fadeIn;
    if (fadeOutOut) *fadeOutOut = p.fadeOut;
    if (zeroFadeIn) p.fadeIn = 0.0f;
    if (zeroFadeOut) p.fadeOut = 0.0f;
    p.skipIntensityCurve = skipIntensityCurve;
    if (!p.valid) return;
    const bool stereo = StereoSource(voice);
    const int64_t count = voice.windowed ? voice.frameCount
                                         : std::min<int64_t>(voice.frameCount, static_cast<int64_t>(voice.samples.size()));
    // Two channels use the stereo pan law and take no LFE send; wider outputs go through the gain
    // matrix. The pan follows the spatialScale passed in, not the engine's own amount.
    if (channelCount == 2) {
        StereoVoicePlan plan;
        plan.voice = &voice;
        plan.placement = p;
        plan.count = count;
        plan.stereo = stereo;
        PanLawGains(voice.azimuth, voice.width, stereo, VoiceSpatialAmount(voice, spatialScale), plan.a, plan.b, plan.c,
                    plan.d);
        AddVoiceStereoWindow(plan, outputs[0], outputs[1], 0, frames, frames);
        return;
    }
    ChannelsVoicePlan plan;
    if (!FillChannelsPlan(voice, p, channelCount, spatialScale, lfeSend, plan)) return;
    AddVoiceChannelsWindow(plan, outputs, 0, frames, frames);
}

// Like PlanVoiceStereo for wider outputs, except that it does not test the frame count. A voice
// without samples can still return true, and adding it then does nothing.
bool PlanVoiceChannels(const MixVoice& voice, int voiceIndex, const MixEngine& engine, int channelCount, int sampleRate,
                       float gain, double rangeStart, float spatialScale, float lfeSend, ChannelsVoicePlan& plan)
{
    const ClipPlacement p = PlaceClipForExport(voice, voiceIndex, engine, gain, sampleRate, rangeStart);
    if (!p.valid) return false;
    return FillChannelsPlan(voice, p, channelCount, spatialScale, lfeSend, plan);
}

// The multichannel counterpart of AddVoiceStereoWindow, with the same meaning of windowStart and
// frames. It takes the level one frame at a time, since each frame goes to several speakers.
void AddVoiceChannelsWindow(const ChannelsVoicePlan& plan, float* const* outputs, int64_t windowStart, int64_t windowFrames,
                            int64_t frames)
{
    const MixVoice& voice = *plan.voice;
    const ClipPlacement& p = plan.placement;
    const float* sources[2] = {voice.samples.data(), plan.stereo ? voice.samplesRight.data() : nullptr};
    const int sourceCount = plan.stereo ? 2 : 1;
    const std::vector<std::vector<float>>& g = plan.g;
    const int64_t end = std::min<int64_t>(frames, windowStart + windowFrames);
    // A voice held as a window adds the frames it holds (samples[0] is its frame `low`).
    const int64_t low = voice.windowed ? voice.windowStart : 0;
    const int64_t high = voice.windowed ? low + static_cast<int64_t>(voice.samples.size()) : plan.count;
    // The start is the latest of three limits: the first held frame, the first frame inside the
    // output and the first inside the window.
    for (int64_t i = std::max<int64_t>({low, -p.startSample, windowStart - p.startSample}); i < std::min(plan.count, high);
         ++i) {
        const int64_t o = p.startSample + i;
        // The output frame rises with i, so nothing after this one can land in the window either.
        if (o >= end) break;
        const float e = PlacedLevel(voice, p, i);
        for (int s = 0; s < sourceCount; ++s) {
            // low is subtracted because a windowed voice stores its frame low at index 0. The
            // level still uses i, since fades and curves run over the whole voice.
            const float x = e * sources[s][i - low];
            for (int k = 0; k < plan.outs; ++k)
                if (g[s][k] != 0.0f) outputs[k][o - windowStart] += g[s][k] * x;
        }
    }
}

// A two-channel call of RenderVoiceIntoChannels with the engine's current spatial amount, the
// fades kept and the intensity curve on.
void RenderVoiceStereo(const MixVoice& voice, int voiceIndex, const MixEngine& engine, float* left, float* right,
                       int64_t frames, int sampleRate, float gain, double rangeStart)
{
    float* outputs[2] = {left, right};
    RenderVoiceIntoChannels(voice, voiceIndex, engine, outputs, 2, frames, sampleRate, gain, rangeStart, engine.spatialAmount.load(), 0,
                            0.0f, false, false, nullptr, nullptr, false);
}

// Plans a voice for any layout, ambisonic ones included, using the layer's own file where it can
// be read. It works in three steps: the level of each held frame, the source channels, and the
// gain of each source into each output. The plan holds its own copies of the levels and audio, so
// mixing from it no longer touches the voice.
bool PlanVoiceSpatial(const MixVoice& voice, int voiceIndex, const MixEngine& engine, const std::vector<Layer>& layers,
                      const SpatialFormat& layout, int outputCount, int sampleRate, float gain, double rangeStart,
                      int channelOrderFallback, float spatialScale, float diffuseAmount, bool diffuseBed,
                      SpatialVoicePlan& plan)
{
    // The plan is cleared first, so nothing from a voice planned earlier in the same object
    // survives, its diffuse send included.
    plan = SpatialVoicePlan();
    const ClipPlacement p = PlaceClipForExport(voice, voiceIndex, engine, gain, sampleRate, rangeStart);
    if (!p.valid) return false;
    plan.placement = p;
    // A window's frames only: the rest of the voice is never held.
    const int64_t first = voice.windowed ? std::max<int64_t>(voice.windowStart, 0) : 0;
    // Window frames past the end of the voice are dropped: 48000 samples held from frame 48000 of
    // a 60000-frame voice leave 12000.
    const int64_t held = voice.windowed ? std::min<int64_t>(static_cast<int64_t>(voice.samples.size()),
                                                            static_cast<int64_t>(voice.frameCount) - first)
                                        : static_cast<int64_t>(voice.frameCount);
    plan.first = first;
    std::vector<float>& env = plan.env;
    env.resize(static_cast<size_t>(std::max<int64_t>(held, 0)));
    // Fades, gains and curves are evaluated once here and reused for each output and for the
    // diffuse bed.
    for (size_t i = 0; i < env.size(); ++i) env[i] = PlacedLevel(voice, p, first + static_cast<int64_t>(i));
    if (env.empty()) return false;

    // Source channels: the layer's own file at its own channel count when it can be read again.
    std::vector<std::vector<float>>& src = plan.src;
    ChannelMap map;
    bool native = false;
    if (voice.layerIndex >= 0 && voice.layerIndex < static_cast<int>(layers.size())) {
        const Layer& layer = layers[voice.layerIndex];
        // Without a usable file path, or with procMode 3, the voice's cached samples are used
        // further down.
        if (layer.procMode != 3 && !layer.filepath.empty()) {
            // The replay is handed the window and its length, with -1 for the whole voice. The
            // plain file read delivers whole channels, so its front has to be cut off afterwards.
            if (layer.procMode == 1)
                native = voice.segmentCount >= 1 &&
                         ReplayFillChannelsForExport(layer, voice, sampleRate, channelOrderFallback, src, map, first,
                                                     voice.windowed ? static_cast<int64_t>(env.size()) : -1);
            else
                native = ReadLayerChannelsForExport(layer, sampleRate, channelOrderFallback, src, map);
            native = native && !src.empty();
            // The ratio is two to the power of shift over 12, so 12 gives 2 and -12 gives 0.5.
            // Shifts below 0.01 are skipped. Resampling moves every frame, so it has to come
            // before the cut, which counts in frames of the finished voice.
            if (native && std::fabs(layer.pitchShift) >= 0.01f)
                for (auto& channel : src) ResampleByRatio(channel, std::pow(2.0, layer.pitchShift / 12.0));
            // A long clip held as a window: the window's frames of its whole channels.
            if (native && layer.procMode != 1 && first > 0)
                for (auto& channel : src)
                    channel.erase(channel.begin(), channel.begin() + std::min<int64_t>(first, static_cast<int64_t>(channel.size())));
        }
    }
    // The fallback takes the cached audio, one channel as the centre and two as left and right.
    // src is cleared first because a failed read may have left channels in it.
    if (!native) {
        src.clear();
        src.push_back(voice.samples.Frames());
        map = ChannelMap();
        map.speakers = {kSpeakerC};
        if (voice.stereo != 0 && !voice.samplesRight.empty()) {
            src.push_back(voice.samplesRight.Frames());
            map.speakers = {kSpeakerL, kSpeakerR};
        }
    }
    // Every source is cut or padded with silence to the length of the envelope, so the mixing loop
    // can use one index for both.
    for (auto& channel : src) channel.resize(env.size(), 0.0f);
    const int sources = static_cast<int>(src.size());
    // Never more outputs than the caller has buffers for, and never more than the layout has
    // speakers.
    plan.outs = static_cast<int>(std::min(layout.speakers.size(), static_cast<size_t>(std::max(outputCount, 0))));
    // Only audio read from the file can be treated as B-format, and only with the four channels
    // that the matrices below need.
    const bool bFormat = native && map.ambisonic && sources >= 4;

    const float amount = VoiceSpatialAmount(voice, spatialScale);
    // Simple means a mono source or an ordinary left and right pair. In the ambisonic case only
    // these are turned to the voice's position, and only these can feed the diffuse bed.
    const bool simple = sources <= 2 && (sources == 1 || map.speakers.size() != 2 ||
                                         (map.speakers[0] == kSpeakerL && map.speakers[1] == kSpeakerR));

    std::vector<std::vector<float>>& g = plan.g;
    g.assign(static_cast<size_t>(sources), std::vector<float>(layout.speakers.size(), 0.0f));
    // Four cases follow: speaker channels into speakers, speaker channels into an ambisonic
    // output, B-format decoded to speakers, and B-format passed straight through.
    if (!bFormat && !layout.ambisonic) {
        for (int s = 0; s < sources; ++s)
            SpeakerChannelGains(s < static_cast<int>(map.speakers.size()) ? map.speakers[s] : kSpeakerNone, layout, g[s]);
        // The voice's own elevation: the spatialiser pans a hand-placed voice level and raises it
        // by spreading toward the height speakers, as the live mix does.
        SpatialiseSourceToLayout(g, voice, sources, static_cast<int>(layout.speakers.size()), layout, amount,
                                 voice.elevation, simple);
    } else if (!bFormat) {
        std::vector<std::array<float, 4>> d;
        SourceChannelAmbisonicGains(sources, sources == 2 && !native, map.speakers, d);
        for (int s = 0; s < sources; ++s) {
            float row[4] = {d[s][0], d[s][1], d[s][2], d[s][3]};
            // The amount blends the channel's own direction (0) with the voice's placed direction
            // (1).
            if (simple && amount > 0.0f) {
                // A pair opens around the azimuth by the width on each side: azimuth 0.5 with
                // width 0.3 puts the left channel at 0.8 and the right at 0.2.
                const float az = voice.azimuth + (sources == 2 ? (s == 0 ? voice.width : -voice.width) : 0.0f);
                float pan[4];
                EncodeFirstOrderAmbisonic(az, voice.elevation, pan);
                for (int k = 0; k < 4; ++k) row[k] = amount * pan[k] + (1.0f - amount) * row[k];
            }
            if (voice.explicitPosition && voice.elevation > 0.0001f && simple) {
                const float el = std::min(voice.elevation, kPi / 2);
                if (el >= 0.0001f) {
                    // The height component is set outright from the elevation instead of being
                    // blended, so a hand-placed height does not shrink at a low spatial amount.
                    row[2] = std::sin(el) * row[0];
                    row[1] *= std::cos(el);
                    row[3] *= std::cos(el);
                }
            }
            for (int k = 0; k < 4 && k < static_cast<int>(g[s].size()); ++k) g[s][k] = row[k];
        }
    } else if (!layout.ambisonic) {
        // The weights come as four values a speaker, one for each B-format channel, hence the
        // index k * 4 + s.
        std::vector<float> weights;
        SpeakerDecodeWeights(layout, weights);
        for (int s = 0; s < 4; ++s)
            for (size_t k = 0; k < layout.speakers.size(); ++k) g[s][k] = weights[k * 4 + s];
    } else {
        // An identity matrix: each B-format channel goes to the output of the same number at full
        // gain.
        for (int s = 0; s < 4 && s < static_cast<int>(layout.speakers.size()); ++s) g[s][s] = 1.0f;
    }

    // The diffuse part of a simple source feeds the bed (not a decoded or passed-through B-format).
    const float diffuse = std::clamp(diffuseAmount, 0.0f, 1.0f);
    if (diffuseBed && diffuse > 0.001f && simple && !bFormat) {
        // The send is stored only when positive, and AddVoiceSpatialWindow leaves the bed alone
        // without one.
        const float send = ReverbSendAmount(diffuse, voice.spread, voice.rearAmount);
        if (send > 0.0f) plan.diffuseSend = send;
    }
    return true;
}

// Adds one window of a planned voice to the outputs and, when both diffuse buffers are given, to
// the bed's input. Index 0 of each buffer stands for output frame windowStart.
void AddVoiceSpatialWindow(const SpatialVoicePlan& plan, float* const* outputs, float* diffuseLeft, float* diffuseRight,
                           int64_t windowStart, int64_t windowFrames, int64_t frames)
{
    const ClipPlacement& p = plan.placement;
    const std::vector<float>& env = plan.env;
    const std::vector<std::vector<float>>& src = plan.src;
    const int sources = static_cast<int>(src.size());
    // i counts the plan's frames; the voice's frame is plan.first + i.
    const int64_t count = static_cast<int64_t>(env.size());
    // The output frame of the plan's frame 0. For a windowed voice that is later than the voice's
    // own start by the frames before the window.
    const int64_t placed = p.startSample + plan.first;
    const int64_t first = std::max<int64_t>({0, -placed, windowStart - placed});
    const int64_t end = std::min<int64_t>(frames, windowStart + windowFrames);
    // Source and output form the outer loops, so a pair with zero gain is skipped for the whole
    // window at once.
    for (int s = 0; s < sources; ++s) {
        for (int k = 0; k < plan.outs; ++k) {
            const float w = plan.g[s][k];
            if (w == 0.0f) continue;
            // Shifted back by windowStart so that the loop can index with the output frame itself.
            float* out = outputs[k] - windowStart;
            for (int64_t i = first; i < count; ++i) {
                const int64_t o = placed + i;
                if (o >= end) break;
                out[o] += env[i] * src[s][i] * w;
            }
        }
    }
    // The bed takes the source with its envelope but without the speaker gains, since the bed does
    // its own spreading.
    if (!diffuseLeft || !diffuseRight || !(plan.diffuseSend > 0.0f) || sources < 1) return;
    const float send = plan.diffuseSend;
    const std::vector<float>& src0 = src[0];
    // A mono source feeds both sides of the bed with the same signal.
    const std::vector<float>& src1 = sources > 1 ? src[1] : src[0];
    float* dl = diffuseLeft - windowStart;
    float* dr = diffuseRight - windowStart;
    for (int64_t i = first; i < count; ++i) {
        const int64_t o = placed + i;
        if (o >= end) break;
        dl[o] += send * env[i] * src0[i];
        dr[o] += send * env[i] * src1[i];
    }
}

// Plans and mixes one voice over the whole output in one call. The output vectors may differ in
// length; the shortest one sets the end.
void RenderVoiceSpatial(const MixVoice& voice, int voiceIndex, const MixEngine& engine, const std::vector<Layer>& layers,
                        const SpatialFormat& layout, std::vector<std::vector<float>>& outputs, int64_t frames, int sampleRate,
                        float gain, double rangeStart, int channelOrderFallback, float spatialScale, float diffuseAmount,
                        std::vector<float>* diffuseLeft, std::vector<float>* diffuseRight)
{
    SpatialVoicePlan plan;
    // The bed needs both sides; with only one buffer given it is left out.
    const bool bed = diffuseLeft && diffuseRight;
    if (!PlanVoiceSpatial(voice, voiceIndex, engine, layers, layout, static_cast<int>(outputs.size()), sampleRate, gain,
                          rangeStart, channelOrderFallback, spatialScale, diffuseAmount, bed, plan))
        return;
    int64_t end = frames;
    std::vector<float*> pointers;
    for (int k = 0; k < plan.outs; ++k) {
        pointers.push_back(outputs[k].data());
        end = std::min<int64_t>(end, static_cast<int64_t>(outputs[k].size()));
    }
    if (bed)
        end = std::min<int64_t>({end, static_cast<int64_t>(diffuseLeft->size()), static_cast<int64_t>(diffuseRight->size())});
    AddVoiceSpatialWindow(plan, pointers.data(), bed ? diffuseLeft->data() : nullptr, bed ? diffuseRight->data() : nullptr,
                          0, end, end);
}

namespace {

// Four Schroeder all-pass stages in series, their delays drawn from seed.
struct Decorrelator {
    // One ring a stage; at[j] is both the oldest sample, read next, and the place where the new
    // one is written.
    std::vector<float> lines[4];
    size_t at[4] = {};
    explicit Decorrelator(uint32_t seed)
    {
        static const int base[4] = {43, 67, 97, 131};
        for (int j = 0; j < 4; ++j) {
            // Five bits of the seed, a different group for each stage, lengthen the base delay by
            // 0 to 31 frames, and later stages get 7 more each. The seed 0x9E3779B1 gives delays
            // of 60, 87, 141 and 166 frames.
            const int delay = std::max(8, base[j] + static_cast<int>((seed >> (5 * j)) & 31u) + 7 * j);
            lines[j].assign(static_cast<size_t>(delay), 0.0f);
        }
    }
    float Process(float x)
    {
        for (int j = 0; j < 4; ++j) {
            const float v = lines[j][at[j]];
            // With the same 0.6 fed forward and back, a stage changes phase but not the level of
            // any frequency. A single impulse of 1 comes out of the first stage as -0.6 at once,
            // and out of all four as 0.1296, followed by its echoes.
            const float y = v - 0.6f * x;
            lines[j][at[j]] = x + 0.6f * y;
            at[j] = (at[j] + 1) % lines[j].size();
            x = y;
        }
        return x;
    }
};

// In place: x - lowpass(x), the cookbook second-order low-pass at 250 Hz with Q = 1/sqrt(2); its
// state runs on from one stretch to the next.
struct HighPass250 {
    double b0 = 0.0, b1 = 0.0, b2 = 0.0, a1 = 0.0, a2 = 0.0;
    double z1 = 0.0, z2 = 0.0;
    explicit HighPass250(int sampleRate)
    {
        const double w = 2.0 * 3.14159265358979323846 * 250.0 / sampleRate;
        // The cookbook's alpha is sin(w) / (2Q); with Q = 1/sqrt(2) the divisor becomes sqrt(2).
        const double alpha = std::sin(w) / std::sqrt(2.0);
        const double cw = std::cos(w), a0 = 1.0 + alpha;
        b0 = (1.0 - cw) / 2.0 / a0, b1 = (1.0 - cw) / a0, b2 = b0;
        a1 = -2.0 * cw / a0, a2 = (1.0 - alpha) / a0;
    }
    void Run(float* x, int64_t n)
    {
        // The low-pass passes a constant signal at gain 1, so the subtraction removes it entirely.
        // At 250 Hz the low-pass is a quarter turn late at 0.707, so the difference there comes
        // out at about 1.22, not reduced. The state is kept in double, although the samples are
        // float.
        for (int64_t i = 0; i < n; ++i) {
            const double in = x[i];
            const double y = b0 * in + z1;
            z1 = b1 * in - a1 * y + z2;
            z2 = b2 * in - a2 * y;
            x[i] = static_cast<float>(in - y);
        }
    }
};

// Positive angles are to the left. Speaker numbers outside the table count as straight ahead.
float SpeakerAzimuthDegrees(int32_t speaker)
{
    static const float az[12] = {30, -30, 0, 0, 110, -110, 150, -150, 45, -45, 135, -135};
    return speaker >= 0 && speaker < 12 ? az[speaker] : 0.0f;
}

}  // namespace

struct DiffuseBedStream::State {
    HighPass250 highPass[2];
    bool ambisonic = false;
    // The first-order gains of the two sides, used only for an ambisonic layout.
    float enc[2][4] = {};
    std::vector<std::unique_ptr<Decorrelator>> lines;  // one a side (ambisonic) or a speaker (none for LFE)
    // The share of the left input that each speaker hears; the remainder comes from the right
    // input.
    std::vector<float> pans;
    float g = 1.0f;
    explicit State(int sampleRate) : highPass{HighPass250(sampleRate), HighPass250(sampleRate)} {}
};

// Prepares the filters and gains for one layout, and Add must later be given outputs in that
// layout's channel order. The rate is raised to at least 1 because the filter divides by it.
DiffuseBedStream::DiffuseBedStream(int sampleRate, const SpatialFormat& layout)
    : state(std::make_unique<State>(std::max(sampleRate, 1)))
{
    State& st = *state;
    st.ambisonic = layout.ambisonic;
    if (layout.ambisonic) {
        // In an ambisonic layout the bed becomes two sources, hard left and hard right, raised 15
        // degrees. The left one has gains of about 1, 0.966, 0.259 and 0.
        const float el = 15.0f * kPi / 180.0f;
        // Different seeds give the two sides different delays, so the same signal on both inputs
        // does not come out alike.
        const uint32_t seeds[2] = {0x9E3779B1u, 606290984u};
        const float azimuths[2] = {kPi / 2, -kPi / 2};
        for (int side = 0; side < 2; ++side) {
            const float enc[4] = {1.0f, std::sin(azimuths[side]) * std::cos(el), std::sin(el),
                                  std::cos(azimuths[side]) * std::cos(el)};
            std::copy(enc, enc + 4, st.enc[side]);
            st.lines.push_back(std::make_unique<Decorrelator>(seeds[side]));
        }
        return;
    }
    int bed = 0;
    for (size_t c = 0; c < layout.speakers.size() && c < 12; ++c)
        bed += layout.speakers[c] != kSpeakerLFE && layout.speakers[c] != kSpeakerNone;
    // The decorrelated speakers add in power, so each gets the root of its share: five speakers
    // get 0.447 each, which keeps the total power from growing with their number.
    st.g = bed > 0 ? std::sqrt(1.0f / bed) : 1.0f;
    uint32_t seed = 0x9E3779B1u;
    // The seed moves on for every speaker, including those that are skipped, so each channel
    // position has its own seed.
    for (size_t c = 0; c < layout.speakers.size(); ++c, seed += 0x85EBCA77u) {
        const int32_t speaker = layout.speakers[c];
        if (speaker == kSpeakerLFE || speaker == kSpeakerNone) {
            // Empty entries keep lines and pans in step with the output channel numbers.
            st.lines.push_back(nullptr);
            st.pans.push_back(0.0f);
            continue;
        }
        // A speaker at 30 degrees takes 0.75 from the left and 0.25 from the right, and one
        // straight ahead takes half of each.
        st.pans.push_back(0.5f + 0.5f * std::sin(SpeakerAzimuthDegrees(speaker) * kPi / 180.0f));
        st.lines.push_back(std::make_unique<Decorrelator>(seed));
    }
}

// Defined here because destroying the unique_ptr needs the complete State, which only this file
// has.
DiffuseBedStream::~DiffuseBedStream() = default;

// Filters both inputs in place, so the caller's diffuse buffers are changed, and adds the
// decorrelated bed to the outputs. Consecutive stretches must follow each other in time without
// gaps, because the filters and delay lines continue from the last call.
void DiffuseBedStream::Add(float* diffuseLeft, float* diffuseRight, int64_t count, float* const* outputs, int outputCount)
{
    State& st = *state;
    if (count < 1 || outputCount < 1) return;
    st.highPass[0].Run(diffuseLeft, count);
    st.highPass[1].Run(diffuseRight, count);
    if (st.ambisonic) {
        const float* inputs[2] = {diffuseLeft, diffuseRight};
        for (int side = 0; side < 2; ++side) {
            Decorrelator& d = *st.lines[side];
            for (int64_t i = 0; i < count; ++i) {
                // Each side is decorrelated once and the result encoded into the four channels, so
                // they stay in phase with one another and keep a clear direction.
                const float y = d.Process(inputs[side][i]);
                for (int c = 0; c < 4 && c < outputCount; ++c) outputs[c][i] += st.enc[side][c] * y;
            }
        }
        return;
    }
    for (size_t c = 0; c < st.lines.size() && c < static_cast<size_t>(outputCount); ++c) {
        if (!st.lines[c]) continue;
        Decorrelator& d = *st.lines[c];
        const float p = st.pans[c];
        float* out = outputs[c];
        for (int64_t i = 0; i < count; ++i) out[i] += st.g * d.Process(p * diffuseLeft[i] + (1.0f - p) * diffuseRight[i]);
    }
}

// The one-call form of DiffuseBedStream, run over the length of the shortest buffer. Both diffuse
// buffers are left high-passed.
void RenderDiffuseBed(std::vector<float>& diffuseLeft, std::vector<float>& diffuseRight, int64_t frames, int sampleRate,
                      const SpatialFormat& layout, std::vector<std::vector<float>>& outputs)
{
    if (frames < 1 || outputs.empty() || sampleRate < 1) return;
    int64_t n = std::min<int64_t>({frames, static_cast<int64_t>(diffuseLeft.size()), static_cast<int64_t>(diffuseRight.size())});
    std::vector<float*> pointers;
    for (std::vector<float>& out : outputs) {
        pointers.push_back(out.data());
        n = std::min<int64_t>(n, static_cast<int64_t>(out.size()));
    }
    DiffuseBedStream bed(sampleRate, layout);
    bed.Add(diffuseLeft.data(), diffuseRight.data(), n, pointers.data(), static_cast<int>(pointers.size()));
}

namespace {

// The live speaker mix feeds the reverb a stereo voice's channels as they are and pans any other
// voice between the two sends by the sine of its placed azimuth.
void SpeakerMixSendGains(const MixVoice& voice, float spatialAmount, StereoVoicePlan& plan)
{
    if (plan.stereo) {
        plan.a = 1.0f, plan.b = 0.0f, plan.c = 0.0f, plan.d = 1.0f;
        return;
    }
    // The sine folds the rear onto the front: a voice straight behind pans to the centre, like one
    // straight ahead.
    const float pan = std::clamp(std::sin(VoiceSpatialAmount(voice, spatialAmount) * voice.azimuth), -1.0f, 1.0f);
    // An equal-power pan, with the squares of both gains adding up to 1. Pan 1 gives 1 and 0, pan
    // 0 gives 0.707 on each side, and pan -1 gives 0 and 1.
    const float theta = (1.0f - pan) * kPi * 0.25f;
    plan.a = std::cos(theta), plan.b = std::sin(theta), plan.c = 0.0f, plan.d = 0.0f;
}

}  // namespace

// The gain from a voice into the reverb, without the voice's own gains, which PlaceClipForExport
// multiplies in when the send is planned. Zero means that the voice sends nothing.
float VoiceReverbSendGain(const MixVoice& voice, const MixEngine& engine, const ReverbSettings& reverbSettings)
{
    if (voice.muted || voice.frameCount < 1) return 0.0f;
    const int bus = std::clamp(voice.bus, 0, kMixBusses - 1);
    // A negative value on the voice means that the bus setting applies; zero is a setting of its
    // own and turns the send off.
    float send = voice.reverbSend >= 0.0f ? voice.reverbSend : reverbSettings.sends[bus].load();
    send *= 0.5f;
    // Tested after the halving and before the bus gain, and a NaN send is refused too. A send of
    // 0.8 on a bus at 0.5 ends as 0.2.
    if (!(send >= 1e-6f)) return 0.0f;
    return send * engine.busGain[bus].load();
}

bool PlanVoiceReverbSend(const MixVoice& voice, int voiceIndex, const MixEngine& engine, float sendGain, int sampleRate,
                         double rangeStart, bool speakerMix, StereoVoicePlan& plan)
{
    // The send carries the voice at the level it is heard at (fades, gains and every curve) and
    // panned as the live mix of the same output pans it.
    if (!PlanVoiceStereo(voice, voiceIndex, engine, sampleRate, sendGain, rangeStart, plan)) return false;
    // Replaces the pan gains that PlanVoiceStereo has just set, so it has to come second; it also
    // depends on the plan's stereo flag.
    if (speakerMix) SpeakerMixSendGains(voice, engine.spatialAmount.load(), plan);
    return true;
}

struct ReverbReturnStream::State {
    ReverbProcessor reverb;
};

// Sets up the reverb with the same calls in the same order as RenderReverbReturn, so a streamed
// return starts from the same state as one rendered whole.
ReverbReturnStream::ReverbReturnStream(const ReverbSettings& reverbSettings, int sampleRate)
    : state(std::make_unique<State>())
{
    ReverbProcessor& reverb = state->reverb;
    SetReverbSampleRate(reverb, static_cast<uint32_t>(sampleRate));
    ApplyReverbSettings(reverb, reverbSettings);
    RestartReverb(reverb);  // as the live reverb starts where play starts
}

ReverbReturnStream::~ReverbReturnStream() = default;

// Replaces the send in left and right with the reverb's return. The state runs on between calls,
// so stretches must come in time order. With taps, each of the kReverbLines buffers must hold
// count frames.
void ReverbReturnStream::Process(float* left, float* right, int64_t count, float* const* taps)
{
    for (int64_t i = 0; i < count; ++i) {
        // The reverb runs on a signal 16 times smaller, about 24 dB down, and the result is raised
        // by the same factor at the end.
        left[i] *= 0.0625f;
        right[i] *= 0.0625f;
    }
    // Whatever the tap buffers held before is wiped, so the caller need not clear them.
    if (taps)
        for (int k = 0; k < kReverbLines; ++k) std::fill(taps[k], taps[k] + count, 0.0f);
    float* tapPointers[kReverbLines] = {};
    // Blocks of at most 2048 frames; a count of 5000 runs as 2048, 2048 and 904.
    for (int64_t at = 0; at < count; at += 2048) {
        const int n = static_cast<int>(std::min<int64_t>(2048, count - at));
        if (taps)
            for (int k = 0; k < kReverbLines; ++k) tapPointers[k] = taps[k] + at;
        ProcessReverbBlock(state->reverb, left + at, right + at, left + at, right + at, n, taps ? tapPointers : nullptr,
                           taps ? kReverbLines : 0);
    }
    for (int64_t i = 0; i < count; ++i) {
        left[i] *= 16.0f;
        right[i] *= 16.0f;
    }
    // The taps come from the same reduced signal and need the same factor of 16.
    if (taps)
        for (int k = 0; k < kReverbLines; ++k)
            for (int64_t i = 0; i < count; ++i) taps[k][i] *= 16.0f;
}

namespace {

// The whole range through the reverb with its two halves on two threads: the input half (pre-delay,
// tone, diffusion) fills a ring of chunks a few chunks ahead of the feedback network, which the
// calling thread runs. The same values as ProcessReverbBlock over the range. False, with nothing
// done, when export workers are off or no thread can be had.
bool RunReverbOnTwoThreads(ReverbProcessor& reverb, const std::vector<float>& sendL, const std::vector<float>& sendR,
                           std::vector<float>& wetLeft, std::vector<float>& wetRight,
                           std::vector<std::vector<float>>* taps, int64_t frames,
                           const std::function<void(int64_t, int64_t)>& finished)
{
    if (ExportWriterCount() < 2) return false;
    constexpr int kChunk = 4096;
    // Sixteen chunks of 4096 frames let the input half run at most 65536 frames ahead, and the
    // stage memory stays the same size however long the range is.
    constexpr int64_t kRing = 16;
    // Rounded up: 10000 frames make three chunks, the last with 1808 frames.
    const int64_t chunks = (frames + kChunk - 1) / kChunk;
    std::vector<float> stage(static_cast<size_t>(kChunk * kRing * kReverbStageValues));
    std::mutex mutex;
    std::condition_variable changed;
    // Both counters are read and written under the mutex, the first moved on by the input thread
    // and the second by the calling thread.
    int64_t filled = 0, drained = 0;  // chunks
    // Taken before either half starts. The input thread counts on from this value by itself and
    // does not look at the index in the shared record.
    const uint32_t firstIndex = reverb.fdnWriteIndex;
    // The input half runs on its own copy of the record: the halves' fields share cache lines.
    std::unique_ptr<ReverbProcessor> inputSide;
    try {
        inputSide = std::make_unique<ReverbProcessor>(reverb);
    } catch (...) {
        // Nothing in the reverb or the buffers has changed yet, so the caller can still run the
        // whole range on one thread.
        return false;
    }
    auto chunkFrames = [&](int64_t j) { return static_cast<int>(std::min<int64_t>(kChunk, frames - j * kChunk)); };
    // Slots are reused in turn, so chunk 17 sits where chunk 1 was.
    auto chunkStage = [&](int64_t j) { return stage.data() + (j % kRing) * kChunk * kReverbStageValues; };
    std::thread input;
    try {
        input = std::thread([&] {
            uint32_t index = firstIndex;
            for (int64_t j = 0; j < chunks; j++) {
                {
                    std::unique_lock<std::mutex> lock(mutex);
                    // Chunk 16 waits until chunk 0 has been drained; otherwise it would overwrite
                    // stage values that the network has yet to read.
                    changed.wait(lock, [&] { return j - drained < kRing; });
                }
                const int n = chunkFrames(j);
                ProcessReverbInput(*inputSide, index, sendL.data() + j * kChunk, sendR.data() + j * kChunk,
                                   chunkStage(j), n);
                index += static_cast<uint32_t>(n);
                {
                    // The chunk is counted as filled only after its stage values are complete, so
                    // the network cannot see a half-written slot.
                    std::lock_guard<std::mutex> lock(mutex);
                    filled = j + 1;
                }
                changed.notify_all();
            }
        });
    } catch (...) {
        return false;
    }
    float* tapPointers[kReverbLines] = {};
    for (int64_t j = 0; j < chunks; j++) {
        {
            std::unique_lock<std::mutex> lock(mutex);
            // Besides guarding the stage, this wait lets the wet buffers be the send buffers: the
            // input half has read chunk j of the sends before the network writes chunk j of the
            // return.
            changed.wait(lock, [&] { return filled > j; });
        }
        const int64_t at = j * kChunk;
        if (taps)
            for (int k = 0; k < kReverbLines; ++k) tapPointers[k] = (*taps)[k].data() + at;
        ProcessReverbNetwork(reverb, chunkStage(j), wetLeft.data() + at, wetRight.data() + at, chunkFrames(j),
                             taps ? tapPointers : nullptr, taps ? kReverbLines : 0);
        // Called outside the lock, so the callback can take its own lock without holding up the
        // input thread.
        if (finished) finished(at, chunkFrames(j));
        {
            std::lock_guard<std::mutex> lock(mutex);
            // Raised only after the network has finished with the slot, since this is what allows
            // the input half to reuse it.
            drained = j + 1;
        }
        changed.notify_all();
    }
    // The join must come before the copy, because until then the other thread may still be
    // changing inputSide. Afterwards reverb holds the state of both halves.
    input.join();
    CopyReverbInputState(reverb, *inputSide);
    return true;
}

}  // namespace

// Blocks until the first upTo frames of the return are final or the render has ended. False means
// that those frames will not come, because the render failed, produced taps, or is shorter than
// asked.
bool WaitForReverbReturn(ReverbReturnProgress& stream, int64_t upTo)
{
    std::unique_lock<std::mutex> lock(stream.mutex);
    // The ended flag is part of the test so that a render that fails before publishing its buffers
    // still wakes the reader.
    stream.changed.wait(lock, [&] { return stream.ended || (stream.left && stream.ready >= upTo); });
    return stream.left && stream.ready >= upTo && (!stream.ended || stream.rendered);
}

// Sums the reverb sends of all voices into two buffers, with the range split into stretches that
// run side by side. The buffers are added to, so they must start at zero, and they leave here
// scaled by 1/16, ready for the reverb.
void SumReverbSends(const MixEngine& engine, const ReverbSettings& reverbSettings, int sampleRate, double rangeStart,
                    bool speakerMix, int64_t stretches, std::vector<float>& sendL, std::vector<float>& sendR)
{
    const int64_t frames = static_cast<int64_t>(std::min(sendL.size(), sendR.size()));
    // At least one stretch, and no more stretches than frames unless there are no frames at all.
    stretches = std::max<int64_t>(1, std::min(stretches, frames));
    const size_t voiceCount = engine.voices.size();
    // Gains and start frames are worked out once, before the parallel part, so every stretch uses
    // the same values even if a setting changes meanwhile.
    std::vector<float> sendGains(voiceCount);
    std::vector<int64_t> voiceStarts(voiceCount);
    for (size_t index = 0; index < voiceCount; ++index) {
        sendGains[index] = VoiceReverbSendGain(engine.voices[index], engine, reverbSettings);
        voiceStarts[index] = TimelineFrame(engine.voices[index].startTime, sampleRate) - TimelineFrame(rangeStart, sampleRate);
    }
    RunParallelParts(static_cast<size_t>(stretches), [&](size_t part) {
        // Neighbouring stretches share their boundary, so no frame is missed or done twice: 10
        // frames in 3 stretches split into 0 to 3, 3 to 6 and 6 to 10. Each part writes only its
        // own frames, so the sums need no lock.
        const int64_t from = frames * static_cast<int64_t>(part) / stretches;
        const int64_t to = frames * static_cast<int64_t>(part + 1) / stretches;
        for (size_t index = 0; index < voiceCount; ++index) {
            const float send = sendGains[index];
            const int64_t at = voiceStarts[index];
            // Skips silent sends and voices that lie wholly before or after the stretch, before
            // any audio is read.
            if (!(send > 0.0f) || at >= to || at + engine.voices[index].frameCount <= from) continue;
            // The voice's frames inside the stretch (a voice held as a window is read a window at a time).
            ReadVoiceWindows(engine, index, from - at, to - at, [&](const MixVoice& voice) {
                // Planned anew for each piece, because the voice passed in may hold just one
                // window and the plan points at it.
                StereoVoicePlan plan;
                if (PlanVoiceReverbSend(voice, static_cast<int>(index), engine, send, sampleRate, rangeStart, speakerMix, plan))
                    AddVoiceStereoWindow(plan, sendL.data() + from, sendR.data() + from, from, to - from, frames);
            });
        }
        // Scaled after all voices have been added, by the part that owns these frames.
        for (int64_t i = from; i < to; ++i) {
            sendL[i] *= 0.0625f;
            sendR[i] *= 0.0625f;
        }
    });
}

namespace {

// Renders the stereo reverb return of the range and, if asked, the separate taps. It sums the
// sends, sets up a fresh reverb and runs it on two threads or, failing that, on one. False means
// an empty range or voices that are not ready, and the outputs are then untouched.
bool RenderReverbReturn(const MixEngine& engine, const ReverbSettings& reverbSettings, int sampleRate,
                        double durationSeconds, double rangeStart, std::vector<float>& wetLeft,
                        std::vector<float>& wetRight, std::vector<std::vector<float>>* taps,
                        ReverbReturnProgress* stream)
{
    const int64_t frames = static_cast<int64_t>(static_cast<double>(sampleRate) * durationSeconds);
    if (frames < 1 || !engine.voicesReady.load()) return false;
    std::vector<float> sendL, sendR;
    ResizeLargeBuffer(sendL, static_cast<size_t>(frames), 0.0f);
    ResizeLargeBuffer(sendR, static_cast<size_t>(frames), 0.0f);
    // The network waits for the whole of the sends: they are summed side by side.
    constexpr int64_t kMinStretchFrames = int64_t(1) << 18;
    // A stretch has at least 262144 frames, and there are at most four a core. One minute at 48000
    // Hz is 2880000 frames, which allows 10 stretches if the cores do.
    const int64_t stretches = std::max<int64_t>(1, std::min<int64_t>(4 * UsableCoreCount(), frames / kMinStretchFrames));
    // Asking for taps means the return will be spread over speakers, so the sends are then panned
    // as the speaker mix does it.
    SumReverbSends(engine, reverbSettings, sampleRate, rangeStart, taps != nullptr, stretches, sendL, sendR);

    auto reverb = std::make_unique<ReverbProcessor>();
    SetReverbSampleRate(*reverb, static_cast<uint32_t>(sampleRate));
    ApplyReverbSettings(*reverb, reverbSettings);
    RestartReverb(*reverb);  // as the live reverb starts where play starts
    if (taps) taps->assign(kReverbLines, std::vector<float>(static_cast<size_t>(frames), 0.0f));
    // A stream's reader gets each stretch once the network has passed it, brought to its final
    // level there instead of over the whole return at the end.
    const bool streamed = stream && !taps;
    std::function<void(int64_t, int64_t)> finished;
    if (streamed) {
        {
            // The reader gets pointers into the send buffers, where the return will appear, and
            // ready tells it how far it may read.
            std::lock_guard<std::mutex> lock(stream->mutex);
            stream->left = sendL.data();
            stream->right = sendR.data();
            stream->frames = frames;
        }
        finished = [&sendL, &sendR, stream](int64_t at, int64_t n) {
            // The samples are raised before ready moves on. In the other order a reader could pick
            // up frames at a sixteenth of their level or while they change.
            for (int64_t i = at; i < at + n; ++i) {
                sendL[i] *= 16.0f;
                sendR[i] *= 16.0f;
            }
            {
                std::lock_guard<std::mutex> lock(stream->mutex);
                stream->ready = at + n;
            }
            stream->changed.notify_all();
        };
    }
    // The return replaces the sends in place (each frame's send is read before its return is
    // written): one pair of full-length buffers fewer.
    if (!RunReverbOnTwoThreads(*reverb, sendL, sendR, sendL, sendR, taps, frames, finished)) {
        // The single-threaded way, with the same reverb state and the same callback, so a stream's
        // reader notices no difference.
        float* tapPointers[kReverbLines] = {};
        for (int64_t at = 0; at < frames; at += 2048) {
            const int n = static_cast<int>(std::min<int64_t>(2048, frames - at));
            if (taps)
                for (int k = 0; k < kReverbLines; ++k) tapPointers[k] = (*taps)[k].data() + at;
            ProcessReverbBlock(*reverb, sendL.data() + at, sendR.data() + at, sendL.data() + at, sendR.data() + at, n,
                               taps ? tapPointers : nullptr, taps ? kReverbLines : 0);
            if (finished) finished(at, n);
        }
    }
    // Moving a vector hands over its memory without copying, so the pointers a stream's reader
    // already holds stay good as long as the caller keeps wetLeft and wetRight as they are.
    wetLeft = std::move(sendL);
    wetRight = std::move(sendR);
    // A streamed return was already raised stretch by stretch; doing it again would make it 16
    // times too loud.
    if (!streamed) {
        for (float& x : wetLeft) x *= 16.0f;
        for (float& x : wetRight) x *= 16.0f;
    }
    if (taps)
        for (auto& tap : *taps)
            for (float& x : tap) x *= 16.0f;
    return true;
}

}  // namespace

// Renders the reverb return of the voices, not their dry sound, and closes the stream whatever the
// outcome, so that a waiting reader is released.
bool MixBusesOffline(const MixEngine& engine, const ReverbSettings& reverbSettings, int sampleRate, double durationSeconds,
                     double rangeStart, std::vector<float>& wetLeft, std::vector<float>& wetRight,
                     std::vector<std::vector<float>>* taps, ReverbReturnProgress* stream)
{
    const bool rendered =
        RenderReverbReturn(engine, reverbSettings, sampleRate, durationSeconds, rangeStart, wetLeft, wetRight, taps, stream);
    if (stream) {
        {
            std::lock_guard<std::mutex> lock(stream->mutex);
            stream->ended = true;
            // With taps no stretches were published, so a stream's reader is told that there is
            // nothing to read even though the render worked.
            stream->rendered = rendered && !taps;
        }
        stream->changed.notify_all();
    }
    return rendered;
}

// Gives each reverb tap a fixed direction and adds it to the outputs with that direction's gains.
// It keeps no state between calls, so windows can be done in any order.
void SpreadReverbWindow(const float* const* taps, int tapCount, int64_t count, const SpatialFormat& layout,
                        float* const* outputs, int outputCount)
{
    const int n = tapCount;
    if (n < 1 || outputCount < 1) return;
    // Eight taps get a gain of 0.5 each.
    const float g = std::sqrt(2.0f / n);
    // The directions stand 45 degrees apart all round, alternating left and right from front to
    // back, with the left ones at 12 degrees of elevation and the right ones at 28.
    static const float azimuths[8] = {22.5f, -22.5f, 67.5f, -67.5f, 112.5f, -112.5f, 157.5f, -157.5f};
    static const float elevations[8] = {12, 28, 12, 28, 12, 28, 12, 28};
    std::vector<float> gains;
    for (int k = 0; k < n && k < 8; ++k) {
        const float az = azimuths[k] * kPi / 180.0f, el = elevations[k] * kPi / 180.0f;
        if (layout.ambisonic) {
            gains = {1.0f, std::sin(az) * std::cos(el), std::sin(el), std::cos(az) * std::cos(el)};
        } else {
            PanGainsForSpeakers(az, el, layout, gains);
        }
        for (size_t c = 0; c < gains.size() && c < static_cast<size_t>(outputCount); ++c) {
            const float w = g * gains[c];
            // Ambisonic gains may rightly be negative, so this test applies only to speaker
            // layouts, where it saves a pass over the frames for speakers the tap does not reach.
            if (!layout.ambisonic && !(w > 1e-6f)) continue;
            float* out = outputs[c];
            const float* tap = taps[k];
            for (int64_t i = 0; i < count; ++i) out[i] += w * tap[i];
        }
    }
}

// Spreads a whole return at once, up to the end of the shortest tap or output.
void SpreadReverbIntoLayout(const std::vector<std::vector<float>>& taps, int64_t frames, const SpatialFormat& layout,
                            std::vector<std::vector<float>>& outputs)
{
    int64_t count = frames;
    std::vector<const float*> tapPointers;
    for (const std::vector<float>& tap : taps) {
        tapPointers.push_back(tap.data());
        count = std::min<int64_t>(count, static_cast<int64_t>(tap.size()));
    }
    std::vector<float*> pointers;
    for (std::vector<float>& out : outputs) {
        pointers.push_back(out.data());
        count = std::min<int64_t>(count, static_cast<int64_t>(out.size()));
    }
    SpreadReverbWindow(tapPointers.data(), static_cast<int>(tapPointers.size()), count, layout, pointers.data(),
                       static_cast<int>(pointers.size()));
}

// Measures one or two channels and returns the gain toward the target without applying it. A null
// right channel means mono, and with nothing to measure the gain is 1.
float LUFSNormaliseGain(const float* left, const float* right, int64_t frames, int sampleRate, float targetLUFS)
{
    if (frames < 1 || !left) return 1.0f;
    return LoudnessTargetGain(MeasureIntegratedLoudness(left, right, static_cast<int>(frames), sampleRate), targetLUFS);
}

float LoudnessTargetGain(float loudness, float targetLUFS)
{
    // A loudness at or below -100, or NaN, counts as silence and is left alone instead of being
    // raised by the full 30 dB.
    if (!(loudness > -100.0f)) return 1.0f;
    float d = targetLUFS - loudness;
    // The change is held within 30 dB either way, and a NaN target ends at -30 dB. From -29 to -23
    // LUFS is 6 dB, a gain of about 1.995.
    if (std::isnan(d) || d < -30.0f) d = -30.0f;
    if (d > 30.0f) d = 30.0f;
    LogLine("[ExportWAV] LUFS normalise: %.1f \xE2\x86\x92 %.1f LUFS (%.1f dB)\n", loudness, targetLUFS, d);
    return std::pow(10.0f, d / 20.0f);
}

// Measures the first two channels only, then applies that one gain to all channels, so the balance
// between them is kept. The measured channels must hold at least frames samples. Returns the gain
// applied.
float NormaliseToLUFS(std::vector<std::vector<float>>& channels, int64_t frames, int sampleRate, float targetLUFS)
{
    if (channels.empty()) return 1.0f;
    const float gain = LUFSNormaliseGain(channels[0].data(), channels.size() >= 2 ? channels[1].data() : nullptr, frames,
                                         sampleRate, targetLUFS);
    // A change this small leaves the samples untouched, and the returned 1 says so.
    if (std::fabs(gain - 1.0f) < 0.0001f) return 1.0f;
    for (auto& channel : channels)
        for (float& x : channel) x *= gain;
    return gain;
}

// Converts to 16 bits with triangular dither. The noise depends only on the seed and the input, so
// the same call gives the same samples each time; channels that should not share their noise need
// different seeds.
void FloatToPCM16Dithered(const float* input, int16_t* output, int64_t count, uint64_t seed)
{
    uint64_t state = seed;
    for (int64_t i = 0; i < count; ++i) {
        const float x = input[i];
        // Exact zeros stay zero, so digital silence gets no noise, and NaN or infinite samples
        // also become 0. The generator does not advance for these samples.
        if (x == 0.0f || !std::isfinite(x)) {
            output[i] = 0;
            continue;
        }
        uint64_t z = (state += 0x9E3779B97F4A7C15ull);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
        z ^= z >> 31;
        // The two halves of one 64-bit draw give two even values from 0 up to 1. Their difference
        // lies between -1 and 1 output steps and is most often near 0, which makes the noise
        // triangular.
        const double a = static_cast<double>(z & 0xFFFFFFFFull) / 4294967296.0;
        const double b = static_cast<double>(z >> 32) / 4294967296.0;
        // Adding 0.5 before floor rounds to the nearest step. An input of 0.5 is 16383.5 steps, so
        // a dither of 0.3 gives 16384 and one of -0.8 gives 16383.
        const double v = std::floor(static_cast<double>(x) * 32767.0 + (a - b) + 0.5);
        // Clamped before the cast, because full-scale input plus dither can exceed the 16-bit
        // range, and casting such a value is undefined.
        output[i] = static_cast<int16_t>(std::clamp(v, -32768.0, 32767.0));
    }
}
