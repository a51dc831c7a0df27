#include "export/fold_comp.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>

#include "audio/mix_engine.h"
#include "export/channel_plan.h"
#include "export/offline_render.h"
#include "audio/spatial_format.h"
#include "model/layer.h"
#include "render/layer_chain.h"
#include "render/voice_feed.h"

namespace {

struct CompMember {
    const MixVoice* voice;
    int index;
    bool atStart = false, atEnd = false;
};

enum class Automation { None, Curve, Table };

Automation AutomationKind(const MixVoice& v)
{
    if (v.intensityCurve && v.intensityPointCount >= 2 && v.duration > 0.0f) return Automation::Curve;
    if (v.hasEnvelope && v.duration > 0.0f) return Automation::Table;
    return Automation::None;
}

// Every member carries the lead's automation (same event, place, length and curve): the comp can
// hand it out as its envelope instead of baking it in.
bool SharedAutomation(const std::vector<CompMember>& members, int sampleRate, float* envelope)
{
    const MixVoice& lead = *members[0].voice;
    const Automation kind = AutomationKind(lead);
    if (kind == Automation::None || lead.eventIndex < 0) return false;
    const float halfSample = 0.5f / static_cast<float>(sampleRate);
    for (size_t m = 1; m < members.size(); ++m) {
        const MixVoice& v = *members[m].voice;
        if (v.eventIndex != lead.eventIndex || std::fabs(v.startTime - lead.startTime) > halfSample ||
            v.frameCount != lead.frameCount || v.duration != lead.duration || AutomationKind(v) != kind)
            return false;
        if (kind == Automation::Curve &&
            (v.intensityCurve != lead.intensityCurve || v.intensityPointCount != lead.intensityPointCount ||
             v.intensityScale != lead.intensityScale || v.intensityFullRange != lead.intensityFullRange))
            return false;
        if (kind == Automation::Table && v.envelope != lead.envelope) return false;
    }
    for (int i = 0; i < 256; ++i) {
        if (kind == Automation::Table) {
            envelope[i] = lead.envelope[i];
            continue;
        }
        const int count = lead.intensityPointCount;
        const float x = static_cast<float>(count - 1) * static_cast<float>(i) / 255.0f;
        const int k = std::clamp(static_cast<int>(x), 0, std::max(count - 2, 0));
        const float f = x - static_cast<float>(k);
        float v = ((1.0f - f) * lead.intensityCurve[k] + f * lead.intensityCurve[k + 1]) * lead.intensityScale;
        if (std::isnan(v) || v < 0.0f) v = 0.0f;
        if (v > 1.0f) v = 1.0f;
        envelope[i] = lead.intensityFullRange ? v : 0.3f + 0.7f * v;
    }
    return true;
}

// 2048 columns of the peak and the RMS of the louder channel.
void ComputeOverview(MixVoice& voice)
{
    const int64_t frames = voice.frameCount;
    const bool stereo = voice.samplesRight.size() >= voice.samples.size() && !voice.samplesRight.empty();
    std::vector<float> values((size_t)kVoiceOverviewSize);
    float* const overview = values.data();
    for (int col = 0; col < 2048; ++col) {
        const int64_t from = frames * col / 2048, to = std::max(from + 1, frames * (col + 1) / 2048);
        float peak = 0.0f;
        double sum = 0.0;
        int64_t n = 0;
        for (int64_t i = from; i < to && i < frames; ++i, ++n) {
            float x = std::fabs(voice.samples[i]);
            if (stereo) x = std::max(x, std::fabs(voice.samplesRight[i]));
            peak = std::max(peak, x);
            sum += double(x) * x;
        }
        overview[col] = peak;
        overview[2048 + col] = n > 0 ? static_cast<float>(std::sqrt(sum / n)) : 0.0f;
    }
    SetVoiceOverview(voice, overview);
}

// The voice that gives a comp its member's audio: the layer's first voice with frames; -1 none.
int FoldMemberVoice(const MixEngine& engine, int32_t layer)
{
    for (size_t v = 0; v < engine.voices.size(); ++v)
        if (engine.voices[v].layerIndex == layer && engine.voices[v].frameCount >= 1) return static_cast<int>(v);
    return -1;
}

}  // namespace

bool FoldMemberAudioAtHand(const MixEngine& engine, const MixVoice& voice)
{
    return VoiceFeedOpenOver(engine) || (!voice.windowed && !voice.evicted);
}

void RenderFoldComp(const FoldComp& comp, const MixEngine& engine, int sampleRate, int compFormat, float lfeSend,
                    MixVoice& voice, float& fadeIn, float& fadeOut, bool volumeAutomation, bool* hasEnvelope,
                    float* envelope, std::vector<int32_t>* missingMembers)
{
    voice = MixVoice();
    fadeIn = fadeOut = 0.0f;
    if (hasEnvelope) *hasEnvelope = false;
    if (comp.members.empty() || sampleRate < 1) return;

    std::vector<CompMember> kept;
    std::vector<std::unique_ptr<HeldVoice>> held;  // the whole members' audio, until the comp is made
    const bool feedOpen = VoiceFeedOpenOver(engine);
    double compStart = 1e30, compEnd = -1e30;
    for (int32_t m : comp.members) {
        int found = FoldMemberVoice(engine, m);
        // A member held as a window is read a window at a time from the export's feed; without one
        // (the live preview) only the window around the playhead is at hand, and a member whose
        // audio residency released has none: mixed in, it would leave a silent comp in its place.
        if (found >= 0 && !feedOpen && !FoldMemberAudioAtHand(engine, engine.voices[static_cast<size_t>(found)]))
            found = -1;
        if (found < 0) {
            if (missingMembers) missingMembers->push_back(m);
            continue;
        }
        const MixVoice* v = &engine.voices[static_cast<size_t>(found)];
        if (!v->windowed) {
            held.push_back(std::make_unique<HeldVoice>(engine, static_cast<size_t>(found)));
            v = &held.back()->voice();
        }
        kept.push_back({v, found});
        compStart = std::min(compStart, static_cast<double>(v->startTime));
        compEnd = std::max(compEnd, v->startTime + static_cast<double>(v->frameCount) / sampleRate);
    }
    if (kept.empty() || !(compStart < compEnd)) return;
    const double half = 0.5 / sampleRate;
    for (CompMember& m : kept) {
        const double start = m.voice->startTime;
        m.atStart = start <= compStart + half;
        m.atEnd = compEnd - half <= start + static_cast<double>(m.voice->frameCount) / sampleRate;
    }

    bool shared = false;
    if (volumeAutomation && envelope) shared = SharedAutomation(kept, sampleRate, envelope);
    if (hasEnvelope) *hasEnvelope = shared;

    const int64_t frames = static_cast<int64_t>((compEnd - compStart) * sampleRate + 0.5);
    if (frames <= 0) return;
    // The comp is held whole: one more than a layer may hold is refused before anything is mixed.
    const int format = std::clamp(compFormat, 0, 3);
    const int n = format == 2 ? 6 : format == 3 ? 8 : 0;
    const double bytes = static_cast<double>(frames) * sizeof(float) * (format == 0 ? 3 : 2 + n);
    if (bytes > static_cast<double>(LayerRenderLimitOf(engine))) {
        if (hasEnvelope) *hasEnvelope = false;
        voice.overBudget = 1;
        voice.duration = static_cast<float>(compEnd - compStart);
        return;
    }
    std::vector<float> L(static_cast<size_t>(frames), 0.0f), R(static_cast<size_t>(frames), 0.0f);
    const SpatialFormat layout = GetSpatialFormat(n == 6 ? 1 : 4);
    std::vector<std::vector<float>> extra(static_cast<size_t>(n), std::vector<float>(static_cast<size_t>(frames), 0.0f));
    std::vector<float*> outputs;
    for (auto& channel : extra) outputs.push_back(channel.data());
    float compFadeIn = 0.0f, compFadeOut = 0.0f;
    // The comp fades out in the shape of the member whose fade-out it takes, as that member
    // fades out on the delivered tracks.
    uint8_t endShape = 0;
    bool endShapeSet = false;
    float* pair[2] = {L.data(), R.data()};
    for (const CompMember& m : kept) {
        // The member's own fades are remembered, and dropped where the comp's edge takes over.
        float ownIn = 0.0f, ownOut = 0.0f;
        auto add = [&](const MixVoice& audio) {
            RenderVoiceIntoChannels(audio, m.index, engine, pair, 2, frames, sampleRate, 1.0f,
                                    static_cast<float>(compStart), engine.spatialAmount.load(), 0, 0.0f, m.atStart, m.atEnd, &ownIn, &ownOut, shared);
            if (n > 0)
                RenderVoiceIntoChannels(audio, m.index, engine, outputs.data(), n, frames, sampleRate, 1.0f, compStart,
                                        engine.spatialAmount.load(), 0, lfeSend, m.atStart, m.atEnd, nullptr, nullptr, shared);
        };
        if (!m.voice->windowed) {
            add(*m.voice);
        } else if (!ReadVoiceWindows(engine, static_cast<size_t>(m.index), 0, m.voice->frameCount, add)) {
            // A window whose source cannot be read: no comp rather than one with a hole in it.
            voice = MixVoice();
            if (hasEnvelope) *hasEnvelope = false;
            return;
        }
        if (m.atStart) compFadeIn = std::max(compFadeIn, ownIn);
        if (m.atEnd) {
            if (!endShapeSet || ownOut > compFadeOut) endShape = m.voice->sCurveFadeOut;
            endShapeSet = true;
            compFadeOut = std::max(compFadeOut, ownOut);
        }
    }

    voice.frameCount = static_cast<int32_t>(frames);
    voice.startTime = voice.rawStartTime = static_cast<float>(compStart);
    voice.duration = static_cast<float>(compEnd - compStart);
    voice.stereo = static_cast<uint32_t>(format);
    if (format == 0) {
        for (int64_t i = 0; i < frames; ++i) L[i] = (L[i] + R[i]) * 0.70710677f;
        std::vector<float>().swap(R);
    }
    if (n > 0) {
        voice.extraChannelRoles = layout.speakers;
        voice.hasExtraChannels = 1;
    }

    voice.gain = voice.normGain = voice.eventGain = 1.0f;
    voice.baseGain = 1.0f;
    float peak = 0.0f;
    auto scan = [&peak](const std::vector<float>& x) {
        for (float s : x) peak = std::max(peak, std::fabs(s));
    };
    scan(L);
    scan(R);
    for (const auto& channel : extra) scan(channel);
    if (peak > 1e-6f) {
        const float g = std::min(0.8913f / peak, 15.85f);
        if (std::fabs(g - 1.0f) > 0.0001f) {
            auto scale = [g](std::vector<float>& x) {
                for (float& s : x) s *= g;
            };
            scale(L);
            scale(R);
            for (auto& channel : extra) scale(channel);
            voice.gain = 1.0f / g;
        }
    }
    voice.samples = std::move(L);
    voice.samplesRight = std::move(R);
    voice.extraChannels.assign(std::make_move_iterator(extra.begin()), std::make_move_iterator(extra.end()));
    voice.sCurveFadeOut = endShape;
    voice.hasShapeCurve = voice.hasEnvelope = voice.hasDeconGain = 0;
    voice.intensityCurve = nullptr;
    voice.intensityPointCount = 0;
    // Members that started with a short fade (a transient's) give the comp that fade: its voice
    // takes short fades, so that wherever it plays as a clip it starts as its members started, not
    // over the usual 15 ms.
    if (compFadeIn < 0.015f) {
        voice.shortFades = 1;
        voice.fadeInLimit = compFadeIn;
    }
    fadeIn = compFadeIn;
    fadeOut = compFadeOut;
    ComputeOverview(voice);
}

float DeliveryLfeSend(const std::vector<Layer>& layers, int32_t layerIndex, int trackFormat)
{
    if (layerIndex < 0 || layerIndex >= static_cast<int32_t>(layers.size())) return 0.0f;
    const Layer& layer = layers[static_cast<size_t>(layerIndex)];
    const int32_t comp = layer.compIndex;
    const bool folded = layer.foldRole == 1 && comp >= 0 && comp < static_cast<int32_t>(layers.size()) &&
                        layers[static_cast<size_t>(comp)].foldRole == 2;
    const Layer& decides = folded ? layers[static_cast<size_t>(comp)] : layer;
    return ExportChannelPlan(decides, trackFormat).lfeSend ? kLfeSendGain : 0.0f;
}
