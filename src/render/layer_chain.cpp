#include "render/layer_chain.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>

#include "base/paths.h"
#include "audio/mix_engine.h"
#include "audio/voice_residency.h"
#include "model/layer.h"
#include "render/alloy.h"
#include "render/fill_render.h"
#include "render/render_caches.h"
#include "audio/resample.h"
#include "audio/voice_residency.h"
#include "base/loudness.h"
#include "render/source_cache.h"
#include "render/source_channels.h"

//-----------------------------------------------------------------------------
// Alloy result cache
//-----------------------------------------------------------------------------

namespace {

struct AlloyCacheKey {
    uint32_t uid = 0;
    int32_t rate = 0;
    uint64_t inputs = 0;
    bool operator<(const AlloyCacheKey& o) const
    {
        return std::tie(uid, rate, inputs) < std::tie(o.uid, o.rate, o.inputs);
    }
};

struct AlloyCacheEntry {
    std::vector<float> left, right;
    uint8_t stereo = 0;
    int32_t frames = 0;
    size_t Bytes() const { return (left.size() + right.size()) * sizeof(float); }
};

struct AlloyResultCache {
    std::mutex mutex;
    std::map<AlloyCacheKey, AlloyCacheEntry> entries;
    std::deque<AlloyCacheKey> order;  // oldest first
    size_t bytes = 0;
    size_t budget = size_t(256) << 20;
    int32_t rate = 0;

    void Clear()
    {
        entries.clear();
        order.clear();
        bytes = 0;
    }
    // A new render rate makes every entry useless.
    void NoteRate(int32_t r)
    {
        if (rate != r) {
            Clear();
            rate = r;
        }
    }
    void Store(const AlloyCacheKey& key, AlloyCacheEntry entry)
    {
        auto it = entries.find(key);
        if (it != entries.end()) {
            bytes -= it->second.Bytes();
            entries.erase(it);
            order.erase(std::remove_if(order.begin(), order.end(),
                                       [&](const AlloyCacheKey& k) { return !(k < key) && !(key < k); }),
                        order.end());
        }
        if (entry.Bytes() > budget)
            return;
        while (bytes + entry.Bytes() > budget && !order.empty()) {
            auto old = entries.find(order.front());
            if (old != entries.end()) {
                bytes -= old->second.Bytes();
                entries.erase(old);
            }
            order.pop_front();
        }
        bytes += entry.Bytes();
        order.push_back(key);
        entries.emplace(key, std::move(entry));
    }
};

AlloyResultCache& AlloyCache()
{
    static AlloyResultCache cache;
    return cache;
}

struct Fnv64 {
    uint64_t h = 1469598103934665603ull;
    void Bytes(const void* data, size_t n)
    {
        const unsigned char* p = static_cast<const unsigned char*>(data);
        for (size_t i = 0; i < n; i++) {
            h ^= p[i];
            h *= 1099511628211ull;
        }
    }
    template <typename T>
    void Value(const T& v) { Bytes(&v, sizeof v); }
    void Text(const std::string& s)
    {
        Value(s.size());
        Bytes(s.data(), s.size());
    }
    void Ref(const LayerSourceRef& r)
    {
        Text(r.filepath);
        Value(r.offset);
        Value(r.duration);
    }
};

}  // namespace

uint64_t AlloyInputsHash(const Layer& layer, int rate, bool wantStereo)
{
    Fnv64 f;
    f.Value(rate);
    f.Value(wantStereo);
    f.Text(layer.filepath);
    f.Value(layer.sourceOffset);
    f.Value(layer.sourceDuration);
    f.Value(layer.duration);
    f.Ref(layer.alloyMid);
    f.Ref(layer.alloyHigh);
    f.Ref(layer.alloyEnv);
    f.Value(layer.alloyAlgo);
    f.Value(layer.alloyMorph);
    f.Value(layer.alloyTransferDepth);
    f.Value(layer.alloyAttackGraft);
    f.Value(layer.alloyMicroPitch);
    f.Value(layer.alloyFilterBands);
    f.Value(layer.hasAlloyBandTables);
    if (layer.hasAlloyBandTables) {
        f.Value(layer.alloyBandTable1);
        f.Value(layer.alloyBandTable2);
    }
    return f.h;
}

void EmptyAlloyResultCache()
{
    AlloyResultCache& cache = AlloyCache();
    std::lock_guard<std::mutex> lock(cache.mutex);
    cache.Clear();
}

AlloyCacheStats GetAlloyCacheStats()
{
    AlloyResultCache& cache = AlloyCache();
    std::lock_guard<std::mutex> lock(cache.mutex);
    return {cache.entries.size(), cache.bytes};
}

void SetAlloyCacheByteBudget(size_t bytes)
{
    AlloyResultCache& cache = AlloyCache();
    std::lock_guard<std::mutex> lock(cache.mutex);
    cache.budget = bytes;
    cache.Clear();
}

bool RenderAlloyLayer(const Layer& layer, int rate, bool wantStereo, MixVoice& voice)
{
    AlloyResultCache& cache = AlloyCache();
    const bool cacheable = (int32_t)layer.uid >= 1;
    AlloyCacheKey key{layer.uid, rate, cacheable ? AlloyInputsHash(layer, rate, wantStereo) : 0};
    if (cacheable) {
        std::lock_guard<std::mutex> lock(cache.mutex);
        cache.NoteRate(rate);
        auto it = cache.entries.find(key);
        if (it != cache.entries.end()) {
            voice.samples = it->second.left;  // the cache keeps its own frames
            voice.samplesRight = it->second.right;
            voice.stereo = it->second.stereo;
            voice.frameCount = it->second.frames;
            return it->second.frames > 0;
        }
    }
    bool ok;
    switch (layer.alloyAlgo) {
    case 1: ok = RenderAlloyAlgo1(layer, rate, wantStereo, voice); break;
    case 2: ok = RenderAlloyAlgo2(layer, rate, wantStereo, voice); break;
    case 3: ok = RenderAlloyAlgo3(layer, rate, wantStereo, voice); break;
    default: ok = RenderAlloyDefault(layer, rate, wantStereo, voice); break;
    }
    if (ok && cacheable && voice.frameCount >= 1) {
        AlloyCacheEntry entry{voice.samples.Frames(), voice.samplesRight.Frames(), (uint8_t)voice.stereo, voice.frameCount};
        std::lock_guard<std::mutex> lock(cache.mutex);
        cache.NoteRate(rate);
        cache.Store(key, std::move(entry));
    }
    return ok;
}

// Frames of a graft length read from a file: NaN, negative and huge lengths stay in range.
static int GraftFrames(int rate, float seconds)
{
    const double frames = (double)rate * (double)seconds;
    return frames > 0.0 ? (int)std::min(frames, (double)INT32_MAX) : 0;
}

//-----------------------------------------------------------------------------
// Alloy wrappers
//-----------------------------------------------------------------------------

namespace {

using AlloyChannelsPass = void (*)(const AlloyChannelParams&, const AlloyChannelSources*, std::vector<float>* const*,
                                   int);

AlloyChannelParams BaseParams(const Layer& layer, const AlloySourceSet& sources, int rate)
{
    AlloyChannelParams p;
    p.frames = sources.frames;
    p.rate = rate;
    p.sources = &sources;
    p.layer = &layer;
    p.m = AlloyMorphAmount(layer);
    p.graft = std::min(p.frames / 4, GraftFrames(rate, layer.alloyAttackGraft));
    p.drift = 0.02f * p.m + layer.alloyMicroPitch;
    return p;
}

// Runs the pass on the left and (stereo) right channel, then the level match and the fades.
bool RunAlloyChannels(const Layer& layer, int rate, const AlloySourceSet& sources, const AlloyChannelParams& params,
                      AlloyChannelsPass pass, MixVoice& voice)
{
    AlloyChannelSources src[2];
    for (int s = 0; s < 4; s++) {
        src[0].slot[s] = &sources.left[s];
        src[1].slot[s] = &sources.right[s];
    }
    std::vector<float> left = voice.samples.TakeFrames(), right = voice.samplesRight.TakeFrames();
    std::vector<float>* out[2] = {&left, &right};
    pass(params, src, out, sources.stereo ? 2 : 1);
    voice.samples = std::move(left);
    if (sources.stereo)
        voice.samplesRight = std::move(right);
    MatchAlloyLevel(sources, voice, sources.frames, sources.stereo != 0);
    ApplyAlloyFades(layer, rate, voice, sources.frames, sources.stereo != 0);
    voice.stereo = sources.stereo;
    voice.frameCount = sources.frames;
    return true;
}

}  // namespace

bool RenderAlloyAlgo1(const Layer& layer, int rate, bool wantStereo, MixVoice& voice)
{
    AlloySourceSet sources;
    if (!ReadAlloySources(layer, rate, wantStereo, sources))
        return false;
    AlloyChannelParams p = BaseParams(layer, sources, rate);
    p.depth = 0.2f * p.m + layer.alloyTransferDepth;
    return RunAlloyChannels(layer, rate, sources, p, AlloySpectralTransferChannels, voice);
}

bool RenderAlloyAlgo3(const Layer& layer, int rate, bool wantStereo, MixVoice& voice)
{
    AlloySourceSet sources;
    if (!ReadAlloySources(layer, rate, wantStereo, sources))
        return false;
    AlloyChannelParams p = BaseParams(layer, sources, rate);
    p.depth = 0.15f * p.m + layer.alloyTransferDepth;
    p.weave = 0.2f * p.m + 0.15f;
    return RunAlloyChannels(layer, rate, sources, p, AlloyBandWeaveChannels, voice);
}

bool RenderAlloyAlgo2(const Layer& layer, int rate, bool wantStereo, MixVoice& voice)
{
    AlloySourceSet sources;
    if (!ReadAlloySources(layer, rate, wantStereo, sources))
        return false;
    AlloyChannelParams p = BaseParams(layer, sources, rate);
    p.bands = std::clamp(layer.alloyFilterBands, 4, 24);
    const float top = std::min(0.9f * (float)rate / 2.0f, 16000.0f);
    p.edges.resize(p.bands - 1);
    for (int i = 1; i <= p.bands - 1; i++)
        p.edges[i - 1] = 200.0f * std::pow(top / 200.0f, (float)i / (float)p.bands);
    p.curve.resize(p.frames);
    for (int i = 0; i < p.frames; i++)
        p.curve[i] = AlloyMorphAt(layer, (float)i / (float)std::max(p.frames - 1, 1));
    return RunAlloyChannels(layer, rate, sources, p, AlloyBandSwitchChannels, voice);
}

bool RenderAlloyDefault(const Layer& layer, int rate, bool wantStereo, MixVoice& voice)
{
    AlloySourceSet sources;
    if (!ReadAlloySources(layer, rate, wantStereo, sources))
        return false;
    RealFftPlan plan;
    if (!MakeRealFftPlan(plan, kAlloyFftSize))
        return false;
    AlloyChannelParams p = BaseParams(layer, sources, rate);
    p.plan = &plan;
    p.window.resize(kAlloyFftSize);
    for (int j = 0; j < kAlloyFftSize; j++)
        p.window[j] = (1.0f - std::cos(2.0f * (float)M_PI * (float)j / (float)kAlloyFftSize)) * 0.5f;
    p.halfWidth.resize(kAlloyBins);
    for (int k = 0; k < kAlloyBins; k++)
        p.halfWidth[k] = std::clamp(k / 2, 2, 256);
    const std::string* paths[3] = {&layer.filepath, &layer.alloyMid.filepath, &layer.alloyHigh.filepath};
    const uint32_t offsetMs = (uint32_t)(int64_t)(layer.sourceOffset * 1000.0f);
    for (int s = 0; s < 3; s++) {
        p.phases[s] = 0.0f;
        if (sources.loaded[s] && !paths[s]->empty()) {
            const uint32_t v = (offsetMs ^ Djb2Hash(*paths[s])) % 10000u;
            p.phases[s] = (float)v / 10000.0f * 2.0f * (float)M_PI;
        }
    }
    return RunAlloyChannels(layer, rate, sources, p, AlloyCrossoverChannels, voice);
}

//-----------------------------------------------------------------------------
// Equaliser, channels, offline render
//-----------------------------------------------------------------------------

bool FiveBandEqIsNeutral(const float gains[5])
{
    bool neutral = true;
    for (int i = 0; i < 5; i++)
        neutral = neutral && std::fabs(gains[i] - 1.0f) <= 0.01f;
    return neutral;
}

namespace {

void FiveBandEqCoefficients(int rate, float a[4])
{
    const float twoPiF[4] = {1256.636f, 5026.544f, 18849.541f, 50265.44f};
    for (int k = 0; k < 4; k++)
        a[k] = 1.0f - std::exp(-twoPiF[k] / (float)rate);
}

// The equaliser over frames with its four low-pass outputs l carried in and out: a channel split
// into blocks gives the samples it gives in one piece.
void RunFiveBandEq(float* samples, int64_t frames, const float a[4], const float gains[5], float l[4])
{
    for (int64_t i = 0; i < frames; i++) {
        const float x = samples[i];
        for (int k = 0; k < 4; k++)
            l[k] += (x - l[k]) * a[k];
        samples[i] = gains[0] * l[0] + gains[1] * (l[1] - l[0]) + gains[2] * (l[2] - l[1]) + gains[3] * (l[3] - l[2]) +
                     gains[4] * (x - l[3]);
    }
}

}  // namespace

void ApplyFiveBandEq(float* samples, int frames, int rate, const float gains[5])
{
    if (frames < 1 || FiveBandEqIsNeutral(gains))
        return;
    float a[4];
    FiveBandEqCoefficients(rate, a);
    float l[4] = {};
    RunFiveBandEq(samples, frames, a, gains, l);
}

void AttachVoiceChannels(MixEngine& engine, MixVoice& voice, const Layer& layer, int rate)
{
    voice.hasExtraChannels = 0;
    std::vector<VoiceChannel>().swap(voice.extraChannels);
    voice.extraChannelRoles.clear();
    voice.extraChannelsAmbisonic = 0;
    if (layer.auxFlag1 || layer.filepath.empty() || layer.procMode == 3 || voice.frameCount < 1)
        return;
    std::vector<std::vector<float>> channels;
    std::vector<int32_t> roles;
    bool ambisonic = false;
    bool ok;
    if (layer.procMode == 1) {
        ok = ReplayFillChunksMultichannel(layer, voice, (uint32_t)rate, channels, roles);
    } else {
        const float length = layer.sourceDuration > 0.01f ? layer.sourceDuration : layer.duration;
        ok = ReadMultichannelSource(layer.filepath, layer.sourceOffset, length, rate, channels, roles, &ambisonic);
    }
    if (!ok || channels.empty())
        return;
    const bool eq = layer.hasEqGains && !engine.deconflictBypassRequested.load();
    const int n = voice.frameCount;
    for (std::vector<float>& c : channels) {
        if (eq)
            ApplyFiveBandEq(c.data(), (int)c.size(), rate, layer.eqGains);
        const int len = (int)c.size();
        if (len == n || len < 2) {
            c.resize(n, 0.0f);
            continue;
        }
        std::vector<float> out(n);
        const double r = (double)len / (double)n;
        for (int i = 0; i < n; i++) {
            const double p = i * r;
            const int k = (int)p;
            const float f = (float)(p - k);
            out[i] = (1.0f - f) * c[k] + f * c[std::min(len - 1, k + 1)];
        }
        c.swap(out);
    }
    voice.extraChannels.assign(std::make_move_iterator(channels.begin()), std::make_move_iterator(channels.end()));
    voice.extraChannelRoles = std::move(roles);
    voice.extraChannelsAmbisonic = layer.procMode == 1 ? 0 : (ambisonic ? 1 : 0);
    voice.hasExtraChannels = 1;
}

bool RenderLayerSource(const Layer& layer, int rate, bool wantStereo, MixVoice& voice, SectionTicket* ticket)
{
    if (ticket)
        *ticket = SectionTicket();
    switch (layer.procMode) {
    case 2:
        return RenderClipLayerAt(layer.filepath, layer.sourceOffset, layer.sourceDuration, layer.duration, rate,
                                 wantStereo, voice, ticket);
    case 3: return RenderAlloyLayer(layer, rate, wantStereo, voice);
    default:
        return RenderClipLayer(layer.filepath, layer.sourceOffset, layer.sourceDuration, rate, wantStereo, voice, ticket);
    }
}

void MakeSilentVoice(MixVoice& voice, int, float)
{
    // A layer whose source cannot be read sounds as silence either way: one frame of it costs
    // nothing, where its full length (hours, from a file) would take gigabytes.
    const int n = 1;
    voice.samples.assign(n, 0.0f);
    voice.samplesRight.clear();
    voice.frameCount = n;
    voice.stereo = 0;
}

void ApplyFiveBandEqToVoice(MixVoice& voice, int rate, const float gains[5])
{
    if (FiveBandEqIsNeutral(gains)) return;
    std::vector<float> left = voice.samples.TakeFrames();
    ApplyFiveBandEq(left.data(), std::min(voice.frameCount, (int)left.size()), rate, gains);
    voice.samples = std::move(left);
    if (voice.stereo && !voice.samplesRight.empty()) {
        std::vector<float> right = voice.samplesRight.TakeFrames();
        ApplyFiveBandEq(right.data(), (int)right.size(), rate, gains);
        voice.samplesRight = std::move(right);
    }
}

bool ApplyPitchShift(MixVoice& voice, float pitchShift, float layerDuration, int rate)
{
    if (!(std::fabs(pitchShift) > 0.01f) || voice.frameCount <= 64)
        return false;
    const double ratio = std::pow(2.0, (double)pitchShift / 12.0);
    // Lowered, the voice grows: like every section read it stays within three hours.
    const double stretched = std::min((double)voice.frameCount / ratio + 0.5, std::max(rate, 1) * kMaxSourceReadSeconds);
    const int n = stretched >= 1.0 ? (int)stretched : 0;
    if (n <= 0)
        return false;
    std::vector<float> left = voice.samples.TakeFrames();
    if (voice.stereo && !voice.samplesRight.empty()) {
        std::vector<float> right = voice.samplesRight.TakeFrames();
        ResampleWindowedSincPair(n, ratio, left, right);
        voice.samplesRight = std::move(right);
    } else {
        ResampleWindowedSinc(n, ratio, left);
    }
    voice.samples = std::move(left);
    voice.frameCount = n;
    voice.duration = std::min(layerDuration, (float)n / (float)rate);
    return true;
}

void RenderLayerOffline(MixEngine& engine, MixVoice& voice, const Layer& layer, int rate, bool attachChannels)
{
    const bool stereo = layer.fmt != 0;
    if (LayerOverRenderBudget(engine, layer, rate)) {
        MakeOverBudgetVoice(voice, rate, layer.duration);
        return;
    }
    voice.overBudget = 0;
    if (layer.auxFlag1) {
        MakeSilentVoice(voice, rate, layer.duration);
        voice.sourceMissing = 0;
    } else {
        bool ok;
        switch (layer.procMode) {
        case 1: {
            // The length and looping the live render gave the fill: the pitch shift below brings
            // it back to the layer's duration, so a released fill comes back as it was heard.
            const float len = std::fabs(layer.pitchShift) > 0.01f ? std::pow(2.0f, layer.pitchShift / 12.0f) * layer.duration
                                                                   : layer.duration;
            if (!layer.fillChunks.empty())
                ok = ReplayFillChunks(layer, (uint32_t)rate, voice, nullptr, nullptr, false, len);
            else
                ok = RenderFillLayer(layer.filepath, layer.sourceOffset, len, (uint32_t)rate, stereo, voice,
                                     (uint32_t)layer.groupTrack, layer.fillLoop != 0);
            break;
        }
        default: ok = RenderLayerSource(layer, rate, stereo, voice);
        }
        voice.sourceMissing = (!ok && !layer.filepath.empty()) ? 1 : 0;
        if (!ok)
            MakeSilentVoice(voice, rate, layer.duration);
    }
    if (layer.hasEqGains && voice.frameCount > 0) ApplyFiveBandEqToVoice(voice, rate, layer.eqGains);
    ApplyPitchShift(voice, layer.pitchShift, layer.duration, rate);
    if (attachChannels)
        AttachVoiceChannels(engine, voice, layer, rate);
}

void ReleaseVoiceAudio(MixEngine&, MixVoice& voice)
{
    // The buffers are freed here unless a job that copied the voice still reads them.
    voice.samples.clear();
    voice.samplesRight.clear();
    std::vector<VoiceChannel>().swap(voice.extraChannels);
    voice.hasExtraChannels = 0;
    voice.evicted = 1;
}

void HandOverRenderedAudio(MixVoice& to, MixVoice& from)
{
    to.samples.swap(from.samples);
    to.samplesRight.swap(from.samplesRight);
    to.extraChannels.swap(from.extraChannels);
    to.extraChannelRoles.swap(from.extraChannelRoles);
    to.frameCount = from.frameCount;
    to.duration = from.duration;
    to.stereo = from.stereo;
    to.hasExtraChannels = from.hasExtraChannels;
    to.extraChannelsAmbisonic = from.extraChannelsAmbisonic;
    to.sourceMissing = from.sourceMissing;
    to.sourceTruncated = from.sourceTruncated;
    to.overBudget = from.overBudget;
    to.windowed = from.windowed;
    to.windowStart = from.windowStart;
    to.evicted = 0;
}

FillVoiceShape FillVoiceShapeOf(const Layer& layer, int rate)
{
    // The live and the offline render's arithmetic: the fill at the pitch-scaled length, then
    // ApplyPitchShift's length.
    FillVoiceShape shape;
    const uint32_t r = (uint32_t)std::max(rate, 1);
    const bool pitched = std::fabs(layer.pitchShift) > 0.01f;
    const float len = pitched ? std::pow(2.0f, layer.pitchShift / 12.0f) * layer.duration : layer.duration;
    shape.fillFrames = FillFrames(r, len);
    shape.frames = shape.fillFrames;
    shape.duration = layer.duration;
    if (!pitched || shape.fillFrames <= 64)
        return shape;
    const double ratio = std::pow(2.0, (double)layer.pitchShift / 12.0);
    const double stretched = std::min((double)shape.fillFrames / ratio + 0.5, (double)r * kMaxSourceReadSeconds);
    const int64_t n = stretched >= 1.0 ? (int64_t)stretched : 0;
    if (n <= 0)
        return shape;
    shape.frames = n;
    shape.step = ratio;
    shape.pitched = true;
    shape.duration = std::min(layer.duration, (float)n / (float)r);
    return shape;
}

bool LayerPlaysAsWindow(const MixEngine& engine, const Layer& layer, int rate)
{
    if (layer.procMode != 1 || layer.auxFlag1 || layer.filepath.empty())
        return false;
    const float limit = engine.wholeVoiceLimit.load();
    const FillVoiceShape shape = FillVoiceShapeOf(layer, rate);
    return std::max(shape.frames, shape.fillFrames) > (int64_t)((double)limit * std::max(rate, 1));
}

uint64_t WholeRenderBytes(const MixEngine& engine, const Layer& layer, int rate)
{
    if (layer.auxFlag1 || layer.filepath.empty() || LayerPlaysAsWindow(engine, layer, rate))
        return 0;
    const double r = std::max(rate, 1);
    const double channelBytes = (layer.fmt != 0 ? 2.0 : 1.0) * sizeof(float);
    const double duration = std::isfinite(layer.duration) ? std::max(0.0, (double)layer.duration) : 0.0;
    double bytes = 0.0;
    if (layer.procMode == 3) {
        // Four sources looped to the layer's length, the output, and its copy in the result cache.
        bytes = 6.0 * duration * r * channelBytes;
    } else if (layer.procMode == 1) {
        const bool pitched = std::fabs(layer.pitchShift) > 0.01f;
        const double ratio = pitched ? std::pow(2.0, (double)layer.pitchShift / 12.0) : 1.0;
        const double frames = (double)FillFrames((uint32_t)r, (float)(ratio * duration));
        bytes = frames * channelBytes;
        if (pitched) bytes += std::min(frames / ratio, r * kMaxSourceReadSeconds) * channelBytes;
    }
    return bytes >= 1.8e19 ? UINT64_MAX : (uint64_t)bytes;
}

bool LayerOverRenderBudget(const MixEngine& engine, const Layer& layer, int rate, uint64_t* bytes)
{
    const uint64_t need = WholeRenderBytes(engine, layer, rate);
    if (bytes) *bytes = need;
    return need > LayerRenderLimitOf(engine);
}

uint64_t LayerRenderLimitOf(const MixEngine& engine)
{
    const uint64_t set = engine.layerRenderLimit.load();
    return set > 0 ? set : std::max<uint64_t>(AudioBudgetOf(engine), uint64_t(256) << 20);
}

void MakeOverBudgetVoice(MixVoice& voice, int rate, float duration)
{
    MakeSilentVoice(voice, rate, duration);
    voice.sourceMissing = 0;
    voice.overBudget = 1;
}

int64_t VoiceWindowFrames(int rate) { return (int64_t)((double)kVoiceWindowSeconds * std::max(rate, 1)); }

int64_t VoiceWindowFirst(int64_t at, int rate)
{
    return std::max<int64_t>(0, at - (int64_t)((double)kVoiceWindowLead * std::max(rate, 1)));
}

bool VoiceWindowCovers(const MixVoice& voice, int64_t at, int rate)
{
    const int64_t end = voice.windowStart + (int64_t)voice.samples.size();
    const int64_t need = std::min<int64_t>(std::max<int64_t>(at, 0) + (int64_t)((double)kVoiceWindowAhead * std::max(rate, 1)),
                                           voice.frameCount);
    return !voice.samples.empty() && voice.windowStart <= std::max<int64_t>(at, 0) && end >= need;
}

const float* VoiceWindowEqGains(const MixEngine& engine, const Layer& layer)
{
    // EqualiseVoice's rule for a whole voice.
    return layer.hasEqGains && !engine.deconflictBypassRequested.load() && !FiveBandEqIsNeutral(layer.eqGains)
               ? layer.eqGains
               : nullptr;
}

namespace {

// The equaliser of a windowed fill runs from the fill's first frame: a window starts from its
// state there. The walk that measures the voice keeps the state at every kEqStride-th frame, so a
// window replays at most kEqStride frames before its own.
constexpr int64_t kEqStride = int64_t(1) << 18;
constexpr size_t kMaxEqCheckpointFills = 64;
using EqState = std::array<float, 8>;  // the left channel's four low-pass outputs, then the right's

struct EqCheckpoints {
    uint64_t key = 0;
    std::vector<EqState> states;  // states[k]: before frame k * kEqStride, from frame 0 on
};

struct EqCheckpointStore {
    std::mutex mutex;
    std::deque<EqCheckpoints> fills;  // the most recently used last
};

EqCheckpointStore& EqCheckpointsOfFills()
{
    static EqCheckpointStore store;
    return store;
}

uint64_t EqWalkKey(const Layer& layer, const std::vector<FillChunk>& chunks, uint32_t rate, int64_t frames,
                   const float* gains)
{
    Fnv64 f;
    f.Text(layer.filepath);
    f.Value(layer.fmt);
    f.Value(rate);
    f.Value(frames);
    f.Bytes(gains, 5 * sizeof(float));
    f.Value(chunks.size());
    if (!chunks.empty()) f.Bytes(chunks.data(), chunks.size() * sizeof(FillChunk));
    return f.h;
}

// The states kept for key (empty when none).
std::vector<EqState> KeptEqStates(uint64_t key)
{
    EqCheckpointStore& store = EqCheckpointsOfFills();
    std::lock_guard<std::mutex> lock(store.mutex);
    for (auto it = store.fills.begin(); it != store.fills.end(); ++it) {
        if (it->key != key) continue;
        EqCheckpoints found = std::move(*it);
        store.fills.erase(it);
        store.fills.push_back(std::move(found));
        return store.fills.back().states;
    }
    return {};
}

void KeepEqStates(uint64_t key, std::vector<EqState> states)
{
    if (states.empty()) return;
    EqCheckpointStore& store = EqCheckpointsOfFills();
    std::lock_guard<std::mutex> lock(store.mutex);
    for (auto it = store.fills.begin(); it != store.fills.end(); ++it) {
        if (it->key != key) continue;
        if (states.size() < it->states.size()) states = std::move(it->states);
        store.fills.erase(it);
        break;
    }
    store.fills.push_back({key, std::move(states)});
    while (store.fills.size() > kMaxEqCheckpointFills) store.fills.pop_front();
}

// The equaliser's state before frame `at` of the fill, from the nearest kept state before it.
bool EqStateOfFillAt(const Layer& layer, const std::vector<FillChunk>& chunks, uint32_t rate, int64_t frames,
                     const float* gains, bool stereo, int64_t at, EqState& state)
{
    const uint64_t key = EqWalkKey(layer, chunks, rate, frames, gains);
    std::vector<EqState> states = KeptEqStates(key);
    if (states.empty()) states.push_back(EqState{});
    const size_t k = (size_t)std::min<int64_t>(at / kEqStride, (int64_t)states.size() - 1);
    state = states[k];
    int64_t p = (int64_t)k * kEqStride;
    if (p >= at) return true;
    std::vector<float> left, right;
    int outRate = 0;
    bool sourceStereo = false;
    if (!ReadSourceSection(layer.filepath, 0.0f, FillChunksReadSeconds(chunks, rate), (int)rate, layer.fmt != 0, left,
                           right, outRate, sourceStereo, nullptr))
        return false;
    float a[4];
    FiveBandEqCoefficients((int)rate, a);
    std::vector<float> block((size_t)kEqStride);
    const bool extends = k + 1 == states.size();
    while (p < at) {
        const int64_t count = std::min(kEqStride, at - p);
        PlaceFillChunksWindow(chunks, left.data(), (int64_t)left.size(), frames, p, block.data(), count);
        RunFiveBandEq(block.data(), count, a, gains, state.data());
        if (stereo) {
            PlaceFillChunksWindow(chunks, right.data(), (int64_t)right.size(), frames, p, block.data(), count);
            RunFiveBandEq(block.data(), count, a, gains, state.data() + 4);
        }
        p += count;
        if (extends && count == kEqStride) states.push_back(state);
    }
    if (extends) KeepEqStates(key, std::move(states));
    return true;
}

}  // namespace

namespace {

// Frames [first, first + count) of the fill's chunks, of frames frames, through the equaliser.
bool RenderEqualisedFillWindow(const MixEngine& engine, const Layer& layer, uint32_t rate, int64_t frames,
                               int64_t first, int64_t count, MixVoice& voice)
{
    if (!RenderFillWindow(layer, layer.fillChunks, rate, frames, first, count, voice)) return false;
    const float* gains = VoiceWindowEqGains(engine, layer);
    if (!gains || voice.samples.empty()) return true;
    const bool stereo = voice.stereo && !voice.samplesRight.empty();
    EqState state;
    if (!EqStateOfFillAt(layer, layer.fillChunks, rate, frames, gains, stereo, voice.windowStart, state)) return false;
    float a[4];
    FiveBandEqCoefficients((int)rate, a);
    std::vector<float> left = voice.samples.TakeFrames();
    RunFiveBandEq(left.data(), (int64_t)left.size(), a, gains, state.data());
    voice.samples = std::move(left);
    if (stereo) {
        std::vector<float> right = voice.samplesRight.TakeFrames();
        RunFiveBandEq(right.data(), (int64_t)right.size(), a, gains, state.data() + 4);
        voice.samplesRight = std::move(right);
    }
    return true;
}

}  // namespace

bool ClipPlaysAsWindow(const MixEngine& engine, const Layer& layer, const MixVoice& voice, int rate)
{
    if (layer.procMode == 1 || layer.procMode == 3 || layer.auxFlag1 || layer.filepath.empty()) return false;
    if (voice.windowed || voice.overBudget || voice.hasExtraChannels || voice.sourceMissing) return false;
    return (int64_t)voice.samples.size() >= (int64_t)voice.frameCount &&
           voice.frameCount > (int64_t)((double)engine.wholeClipLimit.load() * std::max(rate, 1));
}

void KeepVoiceWindow(MixVoice& voice, int64_t first, int64_t count)
{
    const int64_t frames = std::max<int64_t>(voice.frameCount, 0);
    first = std::clamp<int64_t>(first, 0, std::max<int64_t>(frames - 1, 0));
    count = std::clamp<int64_t>(count, 0, frames - first);
    auto cut = [first, count](VoiceChannel& samples) {
        if (samples.empty()) return;
        const int64_t end = std::min<int64_t>(first + count, (int64_t)samples.size());
        samples.assign(samples.begin() + std::min<int64_t>(first, end), samples.begin() + end);  // the whole render's memory goes
    };
    cut(voice.samples);
    cut(voice.samplesRight);
    voice.windowed = 1;
    voice.windowStart = first;
}

namespace {

// A clip's window cut from its whole render as its first render made it (the section, the
// equaliser by the window's rule, the pitch shift): for a source whose frames cannot be read from
// any place exactly. What it reads is not kept in the source cache: the window is all the voice keeps.
bool RenderWholeClipWindow(const MixEngine& engine, const Layer& layer, uint32_t rate, int64_t first, int64_t count,
                           MixVoice& voice)
{
    SourceCacheKeepsNothing keepNothing;
    MixVoice whole;
    whole.duration = layer.duration;
    if (!RenderLayerSource(layer, (int)rate, layer.fmt != 0, whole) || whole.frameCount < 1) return false;
    if (const float* gains = VoiceWindowEqGains(engine, layer)) ApplyFiveBandEqToVoice(whole, (int)rate, gains);
    ApplyPitchShift(whole, layer.pitchShift, layer.duration, (int)rate);
    KeepVoiceWindow(whole, first, count);
    voice.samples.swap(whole.samples);
    voice.samplesRight.swap(whole.samplesRight);
    voice.stereo = whole.stereo;
    voice.frameCount = whole.frameCount;
    voice.duration = whole.duration;
    voice.sourceTruncated = whole.sourceTruncated;
    voice.windowed = 1;
    voice.windowStart = whole.windowStart;
    return true;
}

uint64_t EqClipKey(const Layer& layer, uint32_t rate, int64_t sectionFrames, const float* gains)
{
    Fnv64 f;
    f.Text("clip");
    f.Text(layer.filepath);
    f.Value(layer.fmt);
    f.Value(rate);
    f.Value(layer.sourceOffset);
    f.Value(layer.sourceDuration);
    f.Value(sectionFrames);
    f.Bytes(gains, 5 * sizeof(float));
    return f.h;
}

// The equaliser over section frames [p, p + count) from state, keeping the state before each
// multiple of kEqStride it reaches in states while they run on from frame 0.
void RunClipEq(float* left, float* right, int64_t p, int64_t count, const float a[4], const float* gains,
               EqState& state, std::vector<EqState>& states)
{
    for (int64_t done = 0; done < count;) {
        const int64_t at = p + done;
        if (at % kEqStride == 0 && (int64_t)states.size() == at / kEqStride) states.push_back(state);
        const int64_t n = std::min(kEqStride - at % kEqStride, count - done);
        RunFiveBandEq(left + done, n, a, gains, state.data());
        if (right) RunFiveBandEq(right + done, n, a, gains, state.data() + 4);
        done += n;
    }
    const int64_t end = p + count;
    if (count > 0 && end % kEqStride == 0 && (int64_t)states.size() == end / kEqStride) states.push_back(state);
}

// A clip's window from only the section it reaches: the section's frames the window's pitch-shift
// taps read, equalised from the equaliser's state before the first of them (kept at every
// kEqStride-th frame as windows and walks pass, so a window runs it over at most kEqStride frames
// of its own), then resampled as the whole voice is. Every frame is the whole render's. frames > 0
// is the voice's length as its first render made it: a section that no longer gives that length
// is rendered whole. False when the source needs the whole render.
bool RenderClipWindowFromSection(const MixEngine& engine, const Layer& layer, uint32_t rate, int64_t frames,
                                 int64_t first, int64_t count, MixVoice& voice)
{
    SourceSectionWindows section;
    if (!section.Open(layer.filepath, layer.sourceOffset, layer.sourceDuration, (int)rate, layer.fmt != 0)) return false;
    const int64_t sectionFrames = section.Frames();
    // ApplyPitchShift's arithmetic on a voice of sectionFrames frames.
    int64_t length = sectionFrames;
    double ratio = 1.0;
    bool pitched = false;
    float duration = layer.duration;
    if (std::fabs(layer.pitchShift) > 0.01f && sectionFrames > 64) {
        ratio = std::pow(2.0, (double)layer.pitchShift / 12.0);
        const double stretched =
            std::min((double)sectionFrames / ratio + 0.5, std::max((int)rate, 1) * kMaxSourceReadSeconds);
        const int n = stretched >= 1.0 ? (int)stretched : 0;
        if (n > 0) {
            pitched = true;
            length = n;
            duration = std::min(layer.duration, (float)n / (float)rate);
        }
    }
    if (length > INT32_MAX || (frames > 0 && frames != length)) return false;
    first = std::clamp<int64_t>(first, 0, std::max<int64_t>(length - 1, 0));
    count = std::clamp<int64_t>(count, 0, length - first);
    int64_t from = first, to = first + count;
    if (pitched) ResampleWindowedSincReach(sectionFrames, first, count, ratio, from, to);
    const bool stereo = section.Stereo();
    std::vector<float> left, right;
    const float* gains = VoiceWindowEqGains(engine, layer);
    if (gains && to > from) {
        float a[4];
        FiveBandEqCoefficients((int)rate, a);
        const uint64_t key = EqClipKey(layer, rate, sectionFrames, gains);
        std::vector<EqState> states = KeptEqStates(key);
        const size_t kept = states.size();
        if (states.empty()) states.push_back(EqState{});
        const size_t k = (size_t)std::min<int64_t>(from / kEqStride, (int64_t)states.size() - 1);
        EqState state = states[k];
        // From the nearest kept state up to the window, a block at a time.
        for (int64_t p = (int64_t)k * kEqStride; p < from;) {
            const int64_t n = std::min(kEqStride - p % kEqStride, from - p);
            if (!section.Read(p, n, left, right)) return false;
            RunClipEq(left.data(), stereo ? right.data() : nullptr, p, n, a, gains, state, states);
            p += n;
        }
        if (!section.Read(from, to - from, left, right)) return false;
        RunClipEq(left.data(), stereo ? right.data() : nullptr, from, to - from, a, gains, state, states);
        if (states.size() > kept) KeepEqStates(key, std::move(states));
    } else if (!section.Read(from, to - from, left, right)) {
        return false;
    }
    if (pitched) {
        std::vector<float> outLeft((size_t)count, 0.0f), outRight(stereo ? (size_t)count : 0, 0.0f);
        const float* in[2] = {left.data(), right.data()};
        float* out[2] = {outLeft.data(), outRight.data()};
        if (count > 0) ResampleWindowedSincRange(in, from, sectionFrames, out, stereo ? 2 : 1, first, count, ratio);
        voice.samples = std::move(outLeft);
        voice.samplesRight = std::move(outRight);
    } else {
        voice.samples = std::move(left);
        if (stereo) voice.samplesRight = std::move(right);
        else voice.samplesRight.clear();
    }
    voice.stereo = stereo ? 1 : 0;
    voice.frameCount = (int32_t)length;
    voice.duration = duration;
    voice.sourceTruncated = section.Truncated() ? 1 : 0;
    voice.windowed = 1;
    voice.windowStart = first;
    return true;
}

}  // namespace

void EqualiseLayerVoice(const MixEngine& engine, const Layer& layer, MixVoice& voice, int rate, const float gains[5])
{
    const int64_t n = voice.frameCount;
    const bool stereo = voice.stereo && !voice.samplesRight.empty();
    bool clip = layer.procMode != 1 && layer.procMode != 3 && !layer.auxFlag1 && !voice.windowed &&
                (int64_t)voice.samples.size() == n && (!stereo || (int64_t)voice.samplesRight.size() == n) &&
                !FiveBandEqIsNeutral(gains);
    if (clip) {
        // Only a clip that will be held as a window: its length once pitched over the limit.
        double frames = (double)n;
        if (std::fabs(layer.pitchShift) > 0.01f && n > 64) frames = frames / std::pow(2.0, (double)layer.pitchShift / 12.0);
        clip = frames > (double)engine.wholeClipLimit.load() * std::max(rate, 1);
    }
    if (!clip) {
        ApplyFiveBandEqToVoice(voice, rate, gains);
        return;
    }
    float a[4];
    FiveBandEqCoefficients(rate, a);
    EqState state{};
    std::vector<EqState> states;
    std::vector<float> left = voice.samples.TakeFrames(), right = stereo ? voice.samplesRight.TakeFrames() : std::vector<float>();
    RunClipEq(left.data(), stereo ? right.data() : nullptr, 0, n, a, gains, state, states);
    voice.samples = std::move(left);
    if (stereo) voice.samplesRight = std::move(right);
    KeepEqStates(EqClipKey(layer, (uint32_t)rate, n, gains), std::move(states));
}

namespace {

// A clip's window: from the section it reaches where the source allows, else cut from the whole
// render (a lossy source, or a file that no longer reads as it did).
bool RenderClipWindow(const MixEngine& engine, const Layer& layer, uint32_t rate, int64_t frames, int64_t first,
                      int64_t count, MixVoice& voice)
{
    return RenderClipWindowFromSection(engine, layer, rate, frames, first, count, voice) ||
           RenderWholeClipWindow(engine, layer, rate, first, count, voice);
}

}  // namespace

bool RenderVoiceWindow(const MixEngine& engine, const Layer& layer, uint32_t rate, int64_t frames, int64_t first,
                       int64_t count, MixVoice& voice)
{
    if (layer.procMode != 1)
        return RenderClipWindow(engine, layer, rate, frames, first, count, voice);
    const FillVoiceShape shape = FillVoiceShapeOf(layer, (int)rate);
    if (!shape.pitched) return RenderEqualisedFillWindow(engine, layer, rate, frames, first, count, voice);
    // The pitch shift reads the equalised fill around each frame's planned position: the window
    // replays the fill's frames its taps reach and resamples them as the whole voice is.
    frames = shape.frames;
    first = std::clamp<int64_t>(first, 0, std::max<int64_t>(frames - 1, 0));
    count = std::clamp<int64_t>(count, 0, frames - first);
    int64_t from = 0, to = 0;
    ResampleWindowedSincReach(shape.fillFrames, first, count, shape.step, from, to);
    MixVoice fill;
    if (!RenderEqualisedFillWindow(engine, layer, rate, shape.fillFrames, from, std::max<int64_t>(to - from, 1), fill))
        return false;
    const bool stereo = fill.stereo && !fill.samplesRight.empty();
    std::vector<float> left((size_t)count, 0.0f), right(stereo ? (size_t)count : 0, 0.0f);
    const float* in[2] = {fill.samples.data(), fill.samplesRight.data()};
    float* out[2] = {left.data(), right.data()};
    if (count > 0 && !fill.samples.empty())
        ResampleWindowedSincRange(in, fill.windowStart, shape.fillFrames, out, stereo ? 2 : 1, first, count, shape.step);
    voice.samples = std::move(left);
    voice.samplesRight = std::move(right);
    voice.stereo = fill.stereo;
    voice.frameCount = (int32_t)frames;
    voice.duration = shape.duration;
    voice.windowed = 1;
    voice.windowStart = first;
    return true;
}

void MeasureWindowedVoice(const MixEngine& engine, const Layer& layer, int rate, MixVoice& voice)
{
    // As BuildVoiceOverview bins and sums the whole voice, frame by frame in order.
    constexpr int kBins = 2048;
    // Zeros held until the walk's values replace them.
    std::vector<float> values((size_t)kVoiceOverviewSize, 0.0f);
    float* const overview = values.data();
    SetVoiceOverview(voice, overview);
    voice.peak = 0.0f;
    voice.loudness = -100.0f;
    const FillVoiceShape shape = FillVoiceShapeOf(layer, rate);
    const int64_t n = shape.pitched ? shape.frames : voice.frameCount;
    const int64_t fillFrames = shape.pitched ? shape.fillFrames : n;
    if (n <= 0) return;
    std::vector<float> left, right;
    int outRate = 0;
    bool stereo = false;
    if (!ReadSourceSection(layer.filepath, 0.0f, FillChunksReadSeconds(layer.fillChunks, (uint32_t)rate), rate,
                           layer.fmt != 0, left, right, outRate, stereo, nullptr))
        return;
    stereo = stereo && voice.stereo && right.size() >= left.size();
    LoudnessStream loudness(n, rate, stereo);
    constexpr int64_t kBlock = int64_t(1) << 18;
    std::vector<float> blockL((size_t)kBlock), blockR(stereo ? (size_t)kBlock : 0);
    int bin = 0;
    int64_t binEnd = std::min<int64_t>(n, n / kBins);
    int64_t binFrom = 0;
    float peak = 0.0f;
    double sum = 0.0;
    auto closeBins = [&](int64_t f) {
        while (bin < kBins && f >= binEnd) {
            overview[bin] = peak;
            overview[kBins + bin] = binEnd > binFrom ? (float)std::sqrt(sum / (double)(binEnd - binFrom)) : 0.0f;
            bin++;
            peak = 0.0f;
            sum = 0.0;
            binFrom = (int64_t)bin * n / kBins;
            binEnd = std::min<int64_t>(n, (int64_t)(bin + 1) * n / kBins);
        }
    };
    // The equaliser runs through the walk as through the whole voice; its state at each block's
    // start is kept for the windows.
    const float* gains = VoiceWindowEqGains(engine, layer);
    float a[4];
    FiveBandEqCoefficients(rate, a);
    EqState eq{};
    std::vector<EqState> eqStates;
    // The equalised fill, placed and equalised in order; a pitched voice holds only the part of it
    // the next block's taps reach (from heldFirst on).
    std::vector<float> heldL, heldR;
    int64_t heldFirst = 0;
    auto growFill = [&](int64_t to) {
        for (int64_t next = heldFirst + (int64_t)heldL.size(); next < to;) {
            const int64_t count = std::min(kEqStride - next % kEqStride, to - next);
            if (gains && next % kEqStride == 0 && (int64_t)eqStates.size() == next / kEqStride) eqStates.push_back(eq);
            const size_t at = heldL.size();
            heldL.resize(at + (size_t)count);
            PlaceFillChunksWindow(layer.fillChunks, left.data(), (int64_t)left.size(), fillFrames, next,
                                  heldL.data() + at, count);
            if (gains) RunFiveBandEq(heldL.data() + at, count, a, gains, eq.data());
            if (stereo) {
                heldR.resize(at + (size_t)count);
                PlaceFillChunksWindow(layer.fillChunks, right.data(), (int64_t)right.size(), fillFrames, next,
                                      heldR.data() + at, count);
                if (gains) RunFiveBandEq(heldR.data() + at, count, a, gains, eq.data() + 4);
            }
            next += count;
        }
    };
    static_assert(kBlock == kEqStride, "the walk keeps a state per block");
    for (int64_t at = 0; at < n; at += kBlock) {
        const int64_t count = std::min(kBlock, n - at);
        if (!shape.pitched) {
            PlaceFillChunksWindow(layer.fillChunks, left.data(), (int64_t)left.size(), n, at, blockL.data(), count);
            if (stereo)
                PlaceFillChunksWindow(layer.fillChunks, right.data(), (int64_t)right.size(), n, at, blockR.data(),
                                      count);
            if (gains) {
                eqStates.push_back(eq);
                RunFiveBandEq(blockL.data(), count, a, gains, eq.data());
                if (stereo) RunFiveBandEq(blockR.data(), count, a, gains, eq.data() + 4);
            }
        } else {
            int64_t from = 0, to = 0;
            ResampleWindowedSincReach(fillFrames, at, count, shape.step, from, to);
            growFill(to);
            const int64_t drop = std::clamp<int64_t>(from - heldFirst, 0, (int64_t)heldL.size());
            heldL.erase(heldL.begin(), heldL.begin() + drop);
            if (stereo) heldR.erase(heldR.begin(), heldR.begin() + drop);
            heldFirst += drop;
            const float* in[2] = {heldL.data(), heldR.data()};
            float* out[2] = {blockL.data(), blockR.data()};
            ResampleWindowedSincRange(in, heldFirst, fillFrames, out, stereo ? 2 : 1, at, count, shape.step);
        }
        loudness.Add(blockL.data(), stereo ? blockR.data() : nullptr, count);
        for (int64_t i = 0; i < count; i++) {
            closeBins(at + i);
            float v = std::fabs(blockL[(size_t)i]);
            if (stereo) v = std::max(v, std::fabs(blockR[(size_t)i]));
            peak = std::max(peak, v);
            sum += (double)v * v;
        }
    }
    closeBins(n);
    if (gains) KeepEqStates(EqWalkKey(layer, layer.fillChunks, (uint32_t)rate, fillFrames, gains), std::move(eqStates));
    float top = 0.0f;
    for (int i = 0; i < kBins; i++) top = std::max(top, overview[i]);
    SetVoiceOverview(voice, overview);
    voice.peak = top;
    voice.loudness = loudness.Loudness();
}

void RenderReleasedVoice(MixEngine& engine, const Layer& layer, const VoiceRestore& r, int rate, bool attachChannels,
                         MixVoice& made)
{
    made.duration = r.duration;
    if (r.windowFirst >= 0) {
        // Only a window of it: the rest of the voice is never held.
        const int64_t frames = layer.procMode == 1 ? FillVoiceShapeOf(layer, rate).frames : r.frames;
        made.sourceMissing =
            RenderVoiceWindow(engine, layer, (uint32_t)rate, frames, r.windowFirst, VoiceWindowFrames(rate), made) ? 0 : 1;
    } else {
        // A clip comes back as its section was read, and the voice holds that section now: kept in
        // the source cache as well, the sections of the voices a playing playhead brings back
        // doubled the audio near it (outside the rendered-audio budget) and pushed out the ones
        // edits render again. It still takes what the cache holds. A fill or an alloy keeps its
        // sources, which its windows and loops read again.
        std::optional<SourceCacheKeepsNothing> keepNothing;
        if (layer.procMode != 1 && layer.procMode != 3) keepNothing.emplace();
        RenderLayerOffline(engine, made, layer, rate, attachChannels);
    }
}

bool HandOverReleasedVoice(MixEngine& engine, const VoiceRestore& r, int32_t chunkCount, MixVoice& made)
{
    if (r.position >= engine.voices.size()) return false;
    MixVoice& v = engine.voices[r.position];
    if (v.layerIndex != r.layerIndex || r.layerIndex < 0) return false;
    if (r.windowFirst >= 0) {
        // A window is handed only to the voice it was made for: still held as a window, of the
        // same length and chunks (an edit in between renders the voice anew).
        if (!v.windowed || !made.windowed || made.frameCount != v.frameCount || v.segmentCount != chunkCount)
            return false;
    } else if (!v.evicted || v.unrendered) {
        return false;  // an unrendered voice's first render brings its figures too (FeedFirstRenders)
    }
    const float before = v.duration;
    HandOverRenderedAudio(v, made);
    NoteVoiceAudioHandedOver(engine, r.position, !(v.duration == before));
    return true;
}

uint32_t RestoreReleasedVoices(MixEngine& engine, const std::vector<Layer>& layers,
                               const std::vector<VoiceRestore>& restores, int rate, bool attachChannels)
{
    std::vector<std::unique_ptr<MixVoice>> fresh;
    for (const VoiceRestore& r : restores) {
        fresh.push_back(std::make_unique<MixVoice>());
        fresh.back()->duration = r.duration;
        if (r.layerIndex < 0 || r.layerIndex >= (int32_t)layers.size()) continue;
        RenderReleasedVoice(engine, layers[(size_t)r.layerIndex], r, rate, attachChannels, *fresh.back());
    }
    uint32_t restored = 0;
    {
        std::lock_guard<std::mutex> lock(engine.mutex);
        for (size_t k = 0; k < restores.size(); k++) {
            const VoiceRestore& r = restores[k];
            if (r.layerIndex < 0 || r.layerIndex >= (int32_t)layers.size()) continue;
            const int32_t chunks = (int32_t)layers[(size_t)r.layerIndex].fillChunks.size();
            if (HandOverReleasedVoice(engine, r, chunks, *fresh[k])) restored++;
        }
    }
    return restored;  // the fresh voices, holding the old buffers, go after the lock
}

uint32_t RestoreReleasedVoice(MixEngine& engine, const Layer& layer, const VoiceRestore& r, uint64_t generation, int rate)
{
    MixVoice made;  // after the lock goes, it holds whatever the voice held before
    RenderReleasedVoice(engine, layer, r, rate, true, made);
    std::lock_guard<std::mutex> lock(engine.mutex);
    // The layer was copied when the voice was asked for: an edit since (a voice linked, removed or
    // moved to another layer, which every edit of a layer's sound does) leaves the audio stale.
    if (engine.voices.Generation() != generation || r.position >= engine.voices.size() ||
        engine.voices[r.position].layerUid != layer.uid)
        return 0;
    return HandOverReleasedVoice(engine, r, (int32_t)layer.fillChunks.size(), made) ? 1 : 0;
}

uint32_t RestoreVoiceWindow(MixEngine& engine, const Layer& layer, const VoiceRestore& r, uint64_t generation, int rate)
{
    MixVoice made;  // after the lock goes, it holds the voice's old window
    made.duration = r.duration;
    const int64_t frames = layer.procMode == 1 ? FillVoiceShapeOf(layer, rate).frames : r.frames;
    if (!RenderVoiceWindow(engine, layer, (uint32_t)rate, frames, std::max<int64_t>(r.windowFirst, 0),
                           VoiceWindowFrames(rate), made))
        return 0;
    std::lock_guard<std::mutex> lock(engine.mutex);
    // As with a restore: the list changed since the ask (a voice removed puts another layer's voice,
    // perhaps of the same length, at this position) leaves the window stale.
    if (engine.voices.Generation() != generation || r.position >= engine.voices.size()) return 0;
    MixVoice& v = engine.voices[r.position];
    if (v.layerUid != layer.uid || v.layerIndex != r.layerIndex || !v.windowed || made.frameCount != v.frameCount ||
        v.segmentCount != (int32_t)layer.fillChunks.size())
        return 0;
    const float before = v.duration;
    HandOverRenderedAudio(v, made);
    NoteVoiceAudioHandedOver(engine, r.position, !(v.duration == before));
    return 1;
}

