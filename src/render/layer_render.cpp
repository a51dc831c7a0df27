#include "render/layer_render.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

#include "base/paths.h"
#include "audio/mix_engine.h"
#include "audio/panning.h"
#include "build/musical_scales.h"
#include "model/file_registry.h"
#include "library/signal_analysis.h"
#include "library/voice_overview.h"
#include "model/event.h"
#include "model/layer.h"
#include "render/fill_render.h"
#include "audio/group_gains.h"
#include "render/layer_chain.h"
#include "audio/voice_residency.h"
#include "base/loudness.h"
#include "base/session_log.h"
#include "render/source_cache.h"
#include "render/source_channels.h"

// The layer's unsaved flags: a placeholder renders as silence of its length; the source-missing
// flag is recomputed at every render.
#define LAYER_PLACEHOLDER(layer) ((layer).auxFlag1)
#define LAYER_SOURCE_MISSING(layer) ((layer).auxFlag2)

//-----------------------------------------------------------------------------
// Pieces
//-----------------------------------------------------------------------------

std::vector<float> EventGainList(const std::vector<Event>& events)
{
    std::vector<float> gains;
    gains.reserve(events.size());
    for (const Event& event : events)
        gains.push_back(event.gain);
    return gains;
}

uint32_t LayerPlacementSeed(const Layer& layer)
{
    uint32_t h = 2166136261u;
    const std::string& key = layer.fileId.empty() ? layer.filepath : layer.fileId;
    for (unsigned char c : key) {
        h ^= c;
        h *= 16777619u;
    }
    const uint32_t ms = (uint32_t)(int64_t)std::llround((double)layer.sourceOffset * 1000.0);
    for (int i = 0; i < 4; i++) {
        h ^= (ms >> (8 * i)) & 0xFFu;
        h *= 16777619u;
    }
    return h == 0 ? 1u : h;
}

float WeightTrim(float weight)
{
    if (!(weight > 0.7f))
        return 1.0f;
    float r = (weight - 0.7f) / 0.15f;
    r = std::isnan(r) ? 0.0f : std::clamp(r, 0.0f, 1.0f);
    return 1.0f - 0.3f * r;
}

float ScaleShiftFor(float q, int scaleType, int scaleRoot)
{
    int steps[12];
    int count = 0;
    ScaleIntervals(scaleType, steps, count);
    if (count <= 0)
        return 0.0f;
    const float x = std::fmod(q - (float)scaleRoot + 1200.0f, 12.0f);
    float best = 0.0f, bestAbs = 99.0f;
    for (int i = 0; i < count; i++) {
        float d = (float)steps[i] - x;
        if (d > 6.0f)
            d -= 12.0f;
        else if (d < -6.0f)
            d += 12.0f;
        if (std::fabs(d) < bestAbs) {
            bestAbs = std::fabs(d);
            best = d;
        }
    }
    return std::clamp(best, -6.0f, 6.0f);
}

namespace {

bool EstimateCounts(const PitchEstimate& e) { return e.hz > 20.0f && e.hz < 10000.0f && e.confidence > 0.25f; }

}  // namespace

bool ChoosePitchEstimate(const PitchEstimate* estimates, int count, PitchEstimate& chosen)
{
    PitchEstimate counted[3];
    int n = 0;
    for (int i = 0; i < count && n < 3; i++)
        if (EstimateCounts(estimates[i]))
            counted[n++] = estimates[i];
    if (n == 0)
        return false;
    if (n == 3) {
        std::sort(counted, counted + 3, [](const PitchEstimate& a, const PitchEstimate& b) { return a.hz < b.hz; });
        chosen = counted[1];
    } else if (n == 2) {
        chosen = counted[1].confidence > counted[0].confidence ? counted[1] : counted[0];
    } else {
        chosen = counted[0];
    }
    return EstimateCounts(chosen);
}

void ResolveLayerSourcePath(LayerSourceRef& ref)
{
    if (ref.fileId.empty())
        return;
    std::string path = ResolveFileLocation(GetFileRegistry(), ref.fileId, ref.filepath);
    if (!path.empty())
        ref.filepath = std::move(path);
}

namespace {

// Says once per layer render that the layer is left silent for the budget.
void NoteLayerOverBudget(MixEngine& engine, const Layer& layer, uint64_t bytes)
{
    engine.layersOverBudget.fetch_add(1);
    LogLineTo(stderr,
              "[Render] block \"%s\" (%.0f s) needs %.0f MB to render whole, more than the rendered-audio budget "
              "(%llu MB) - left silent\n",
              layer.name.c_str(), (double)layer.duration, (double)bytes / 1048576.0,
              (unsigned long long)(LayerRenderLimitOf(engine) >> 20));
}

// Tunes the layer to the project's scale from the voice's audio; true when the layer's pitch shift
// changed.
void TuneToScale(const MixVoice& voice, Layer& layer, const Event* event, int rate, int scaleType, int scaleRoot)
{
    const int frames = voice.frameCount;
    const bool right = voice.stereo && !voice.samplesRight.empty();
    auto mono = [&](int i) { return right ? (voice.samples[i] + voice.samplesRight[i]) * 0.5f : voice.samples[i]; };
    const int w = std::min(4096, frames);
    const int hop = w / 2;
    int loudest = 0;
    double best = -1.0;
    for (int start = 0; hop > 0 && start + w <= frames; start += hop) {
        double sum = 0.0;
        for (int i = start; i < start + w; i++) {
            const float x = mono(i);
            sum += (double)x * x;
        }
        const double rms = std::sqrt(sum / w);
        if (rms > best) {
            best = rms;
            loudest = start;
        }
    }
    PitchEstimate estimates[3];
    int count = 0;
    std::vector<float> block;
    for (int b = 0; b < 3; b++) {
        const int start = loudest + 8192 * b;
        const int len = std::min(32768, frames - start);
        if (len <= 128)
            break;
        block.resize(len);
        for (int i = 0; i < len; i++)
            block[i] = mono(start + i);
        float confidence = 0.0f;
        const float hz = EstimatePitch(block.data(), len, (float)rate, confidence);
        estimates[count++] = {hz, confidence};
    }
    PitchEstimate chosen;
    if (!ChoosePitchEstimate(estimates, count, chosen))
        return;
    const float m = 12.0f * std::log2(chosen.hz / 440.0f) + 69.0f;
    const float rounded = std::round(m);
    const int note = std::clamp((int)rounded, 0, 127);
    const float cents = (m - rounded) * 100.0f;
    layer.pitchConfidence = chosen.confidence;
    const float q = (float)note + cents / 100.0f + layer.pitchVarShift;
    const float shift = (event && event->scaleTuneOverride == 2) ? 0.0f : ScaleShiftFor(q, scaleType, scaleRoot);
    layer.pitchShift = shift + layer.pitchVarShift;
}

// True when the equaliser changed the samples.
bool EqualiseVoice(const MixEngine& engine, MixVoice& voice, const Layer& layer, int rate)
{
    // A window is rendered with its equaliser (RenderVoiceWindow).
    if (!layer.hasEqGains || voice.frameCount <= 0 || voice.windowed || engine.deconflictBypassRequested.load() ||
        FiveBandEqIsNeutral(layer.eqGains))
        return false;
    EqualiseLayerVoice(engine, layer, voice, rate, layer.eqGains);
    return true;
}

// The voice's peak as the loudness pass measures it (left, and right when it is whole), read off
// the overview's peaks; negative when the two could differ: a NaN in the left channel (the
// overview's sums show it) or a right channel shorter than the left.
float PeakFromOverview(const MixVoice& voice)
{
    const int n = std::min(voice.frameCount, (int)voice.samples.size());
    if (n <= 0 || (voice.stereo && (int)voice.samplesRight.size() < n))
        return -1.0f;
    const VoiceOverviewView overview = VoiceOverviewOf(voice);
    if (overview.floats)
        for (int i = 0; i < 2048; i++)
            if (std::isnan(overview[2048 + i]))
                return -1.0f;
    return VoiceOverviewPeak(voice);
}

void StoreSegmentsAsChunks(const MixVoice& voice, Layer& layer)
{
    const int n = std::min<int>(voice.segmentCount, (int)voice.segments.size());
    if (n > 0)
        layer.fillChunks.assign(voice.segments.begin(), voice.segments.begin() + n);
}

}  // namespace

//-----------------------------------------------------------------------------
// RenderLayerToVoice
//-----------------------------------------------------------------------------

namespace {

// A voice between its render and its normalisation.
struct VoiceInMaking {
    std::unique_ptr<MixVoice> voice;
    Layer* layer = nullptr;
    SectionTicket ticket;  // set while the voice's samples are a cached section as read
    std::unique_ptr<SectionAnalysis> known;
    bool recalled = false;
    std::string failedName;
};

// Everything up to the normalisation; false when the layer has no voice.
// The voice's settings that come from the layer and its event alone (no audio).
void SetVoiceFromLayer(MixVoice& voice, const Layer& layer, const Event* event, const float* eventGain)
{
    // A voice being built is in no list yet: setting its start moves nothing the residency pass
    // ordered, so it is not counted in voiceStartEdits (a worker building a film's voices in the
    // background would otherwise have every pass and every mix block take the list for moved).
    voice.startTime.Relaxed<float>::store(layer.startTime + layer.deconOffset);
    voice.rawStartTime = layer.startTime;
    voice.fadeInLimit = layer.audioSyncOffset;
    voice.shortFades = layer.transient;
    voice.sCurveFadeOut = layer.xfadeOut;
    voice.duration = layer.duration;
    voice.spread = std::isnan(layer.weight) ? 0.0f : std::clamp(layer.weight, 0.0f, 1.0f);
    std::copy(std::begin(layer.auxValues), std::end(layer.auxValues), voice.bandWeights);
    voice.eventIndex = layer.eventIdx;
    voice.layerUid = layer.uid;
    voice.placementSeed = LayerPlacementSeed(layer);
    PanPadToAzimuth(voice, event);
    voice.gain = WeightTrim(layer.weight) * layer.layerGain * layer.userVolume;
    voice.bus = layer.group;
    voice.track = layer.track;
    voice.muted = layer.muted;
    if (event) {
        if (eventGain)
            voice.eventGain = *eventGain;
        voice.reverbSend = event->reverbSend;
        if (event->muted)
            voice.muted = 1;
    }
}

bool BeginLayerVoiceOf(MixEngine& engine, Layer& layer, int layerIndex, int sampleRate, const Event* event,
                       const float* eventGain, int scaleType, int scaleRoot, bool restoring, VoiceInMaking& made);

bool BeginLayerVoice(MixEngine& engine, Layer& layer, int layerIndex, int sampleRate, const float* eventGains,
                     int eventCount, const Event* events, int scaleType, int scaleRoot, bool restoring,
                     VoiceInMaking& made)
{
    const bool eventValid = events && layer.eventIdx >= 0 && layer.eventIdx < eventCount;
    return BeginLayerVoiceOf(engine, layer, layerIndex, sampleRate, eventValid ? &events[layer.eventIdx] : nullptr,
                             eventValid && eventGains ? &eventGains[layer.eventIdx] : nullptr, scaleType, scaleRoot,
                             restoring, made);
}

bool BeginLayerVoiceOf(MixEngine& engine, Layer& layer, int layerIndex, int sampleRate, const Event* event,
                       const float* eventGain, int scaleType, int scaleRoot, bool restoring, VoiceInMaking& made)
{
    // Sketch layers and layers without a match have no voice.
    if (layer.filepath.empty() && !LAYER_PLACEHOLDER(layer))
        return false;

    LAYER_SOURCE_MISSING(layer) = 0;
    if (!layer.fileId.empty()) {
        std::string path = ResolveFileLocation(GetFileRegistry(), layer.fileId, layer.filepath);
        if (path.empty())
            LAYER_SOURCE_MISSING(layer) = 1;
        else if (path != layer.filepath)
            layer.filepath = std::move(path);
    }
    if (layer.procMode == 3) {
        ResolveLayerSourcePath(layer.alloyMid);
        ResolveLayerSourcePath(layer.alloyHigh);
        ResolveLayerSourcePath(layer.alloyEnv);
    }

    // The voice is built on the heap and linked in at the end.
    std::unique_ptr<MixVoice> owned(new MixVoice());
    MixVoice& voice = *owned;
    SetVoiceFromLayer(voice, layer, event, eventGain);

    // Render.
    const bool stereo = layer.fmt != 0;
    bool replayed = false;
    // An hours-long fill: its chunks are chosen (or taken as stored) without its audio, and the
    // voice holds the window around the playhead.
    const bool windowed = !LAYER_PLACEHOLDER(layer) && LayerPlaysAsWindow(engine, layer, sampleRate);
    std::string failedName;
    SectionTicket ticket;
    uint64_t wholeBytes = 0;
    if (LAYER_PLACEHOLDER(layer)) {
        MakeSilentVoice(voice, sampleRate, layer.duration);
    } else if (LayerOverRenderBudget(engine, layer, sampleRate, &wholeBytes)) {
        // Refused before anything is read: the render would take more than one layer may.
        NoteLayerOverBudget(engine, layer, wholeBytes);
        MakeOverBudgetVoice(voice, sampleRate, layer.duration);
    } else {
        bool ok;
        switch (layer.procMode) {
        case 1: {
            const float p = std::fabs(layer.pitchShift) > 0.01f ? std::pow(2.0f, layer.pitchShift / 12.0f) : 1.0f;
            const float len = p * layer.duration;
            if (windowed) {
                if (FillChunksFitLength(layer.fillChunks, (uint32_t)sampleRate, len)) {
                    ok = PlanFillReplay(layer, (uint32_t)sampleRate, voice, len);
                    replayed = true;
                } else {
                    ok = PlanFillLayer(layer.filepath, layer.sourceOffset, len, (uint32_t)sampleRate, stereo, voice,
                                       (uint32_t)layer.groupTrack, layer.fillLoop != 0);
                    if (ok && voice.segmentCount > 0)
                        StoreSegmentsAsChunks(voice, layer);
                }
                if (ok) {
                    // Measured first: the walk keeps the equaliser's states the window starts from.
                    MeasureWindowedVoice(engine, layer, sampleRate, voice);
                    const double rel = (double)engine.playPosition.load() - (double)voice.startTime * sampleRate;
                    const int64_t first = VoiceWindowFirst((int64_t)std::max(rel, 0.0), sampleRate);
                    ok = RenderVoiceWindow(engine, layer, (uint32_t)sampleRate,
                                           FillVoiceShapeOf(layer, sampleRate).frames, first,
                                           VoiceWindowFrames(sampleRate), voice);
                }
            } else if (FillChunksFitLength(layer.fillChunks, (uint32_t)sampleRate, len)) {
                ok = ReplayFillChunks(layer, (uint32_t)sampleRate, voice, nullptr, nullptr, false, len);
                replayed = true;
            } else {
                ok = RenderFillLayer(layer.filepath, layer.sourceOffset, len, (uint32_t)sampleRate, stereo, voice,
                                     (uint32_t)layer.groupTrack, layer.fillLoop != 0);
                if (ok && voice.segmentCount > 0)
                    StoreSegmentsAsChunks(voice, layer);
            }
            break;
        }
        default: ok = RenderLayerSource(layer, sampleRate, stereo, voice, &ticket);
        }
        if (!ok) {
            ticket = SectionTicket();
            if (!layer.filepath.empty()) {
                failedName = FileNameOf(layer.filepath);
                LAYER_SOURCE_MISSING(layer) = 1;
            }
            if (!restoring)
                LAYER_PLACEHOLDER(layer) = 1;
            MakeSilentVoice(voice, sampleRate, layer.duration);
        }
    }
    voice.sourceMissing = voice.overBudget ? 0 : LAYER_SOURCE_MISSING(layer);
    voice.layerIndex = layerIndex;
    if (EqualiseVoice(engine, voice, layer, sampleRate))
        ticket = SectionTicket();

    // A windowed fill is not tuned: its length may not change with a pitch shift.
    if (!restoring && scaleType != 0 && voice.frameCount > 128 && !replayed && !LAYER_PLACEHOLDER(layer) &&
        !voice.windowed)
        TuneToScale(voice, layer, event, sampleRate, scaleType, scaleRoot);

    // A fill's length depends on the pitch ratio: render it again when the tuning changed it.
    // A windowed fill is pitched window by window and never tuned.
    if (layer.procMode == 1 && !layer.filepath.empty() && voice.frameCount > 0 && std::fabs(layer.pitchShift) > 0.01f &&
        !LAYER_PLACEHOLDER(layer) && !voice.overBudget && !voice.windowed) {
        const float len = std::pow(2.0f, layer.pitchShift / 12.0f) * layer.duration;
        const bool stale =
            std::llabs(voice.frameCount - FillFrames((uint32_t)sampleRate, len)) > (int64_t)(0.05f * (float)sampleRate);
        if (stale && LayerOverRenderBudget(engine, layer, sampleRate, &wholeBytes)) {
            // Tuned longer than the budget lets it render: silent, as if refused at first.
            NoteLayerOverBudget(engine, layer, wholeBytes);
            MakeOverBudgetVoice(voice, sampleRate, layer.duration);
            ticket = SectionTicket();
        } else if (stale) {
            std::unique_ptr<MixVoice> scratch(new MixVoice());
            if (RenderFillLayer(layer.filepath, layer.sourceOffset, len, (uint32_t)sampleRate, stereo, *scratch,
                                (uint32_t)layer.groupTrack, layer.fillLoop != 0) &&
                scratch->frameCount > 0) {
                voice.samples = std::move(scratch->samples);
                voice.samplesRight = std::move(scratch->samplesRight);
                voice.stereo = scratch->stereo;
                voice.frameCount = scratch->frameCount;
                voice.segments = std::move(scratch->segments);
                voice.segmentCount = scratch->segmentCount;
                voice.spliceTimes = std::move(scratch->spliceTimes);
                voice.spliceLengths = std::move(scratch->spliceLengths);
                voice.spliceCount = scratch->spliceCount;
                StoreSegmentsAsChunks(voice, layer);
                EqualiseVoice(engine, voice, layer, sampleRate);
            }
        }
    }

    // The samples stand as the cached section was read only while nothing has changed them.
    if ((!voice.windowed && ApplyPitchShift(voice, layer.pitchShift, layer.duration, sampleRate)) ||
        voice.frameCount != (int)voice.samples.size())
        ticket = SectionTicket();

    // Curves and the live intensity link.
    if (layer.hasIntGain) {
        voice.envelope.assign(std::begin(layer.intGain), std::end(layer.intGain));
        voice.hasEnvelope = 1;
    }
    if (layer.hasFillGain) {
        voice.shapeCurve.assign(std::begin(layer.fillGain), std::end(layer.fillGain));
        voice.hasShapeCurve = 1;
        voice.shapeCurveLength = event ? event->duration : layer.duration;
    }
    if (layer.hasDeconGain) {
        voice.deconGain.assign(std::begin(layer.deconGain), std::end(layer.deconGain));
        voice.hasDeconGain = 1;
    }
    if (event && layer.procMode == 1 && (event->shape == ShapeType_Fill || event->shape == ShapeType_Bed)) {
        voice.intensityCurve = event->intensity;
        voice.intensityPointCount = kCurvePoints;
        voice.intensityFullRange = event->shape == ShapeType_Bed ? 1 : 0;
        voice.intensityScale = event->intensityScale;
    }

    // The overview, loudness and peak of a section already measured for another voice are taken
    // from the source cache.
    made.known = std::make_unique<SectionAnalysis>();
    SectionAnalysis& known = *made.known;
    const bool recalled = RecallSectionAnalysis(ticket, known);
    if (voice.windowed) {
        // Measured over its whole length with its plan.
    } else if (recalled) {
        voice.peakEnvelope = known.overview;
        voice.loudness = known.loudness;
        voice.peak = known.peak;
    } else {
        BuildVoiceOverview(voice);
        voice.peak = PeakFromOverview(voice);
    }

    // Headroom: a voice peaking above 0.5 is trimmed to that peak.
    const float peak = VoiceOverviewPeak(voice);
    if (peak > 0.5f)
        voice.gain *= 0.5f / peak;
    voice.baseGain = voice.gain;

    made.voice = std::move(owned);
    made.layer = &layer;
    made.ticket = std::move(ticket);
    made.recalled = recalled;
    made.failedName = std::move(failedName);
    return true;
}

// The normalisation gain, what the section keeps, the extra channels.
void CompleteLayerVoice(MixEngine& engine, VoiceInMaking& made, int sampleRate)
{
    MixVoice& voice = *made.voice;
    Layer& layer = *made.layer;
    const SectionTicket& ticket = made.ticket;
    SectionAnalysis& known = *made.known;
    const bool recalled = made.recalled;

    ComputeVoiceNormGain(engine, voice, sampleRate, &layer.normGain);
    if (ticket.serial != 0 && (!recalled || known.loudness != voice.loudness || known.peak != voice.peak)) {
        known.overview = voice.peakEnvelope;
        known.loudness = voice.loudness;
        known.peak = voice.peak;
        KeepSectionAnalysis(ticket, known);
    }

    // The source's separate channels for the multichannel and binaural monitors.
    voice.hasExtraChannels = 0;
    voice.extraChannelsAmbisonic = 0;
    voice.extraChannels.clear();
    voice.extraChannelRoles.clear();
    // A windowed voice plays its left and right alone (its other channels would be hours long).
    if (!LAYER_PLACEHOLDER(layer) && !layer.filepath.empty() && layer.procMode != 3 && voice.frameCount > 0 &&
        !voice.windowed && !voice.overBudget)
        AttachVoiceChannels(engine, voice, layer, sampleRate);

    // A long clip, measured whole, keeps the window around the playhead.
    if (!LAYER_PLACEHOLDER(layer) && ClipPlaysAsWindow(engine, layer, voice, sampleRate)) {
        const double rel = (double)engine.playPosition.load() - (double)voice.startTime * sampleRate;
        KeepVoiceWindow(voice, VoiceWindowFirst((int64_t)std::max(rel, 0.0), sampleRate), VoiceWindowFrames(sampleRate));
    }
}

// The voice joins the engine.
void FinishLayerVoice(MixEngine& engine, VoiceInMaking& made, int sampleRate)
{
    CompleteLayerVoice(engine, made, sampleRate);
    Layer& layer = *made.layer;
    // The record joins the list as made: under the lock only its pointer is appended (moving
    // whole records into fresh memory there held the audio thread off for milliseconds).
    std::lock_guard<std::mutex> lock(engine.mutex);
    if (!made.failedName.empty())
        engine.voiceTexts.push_back(std::move(made.failedName));
    engine.voiceFadeIn.push_back(layer.fadeIn);
    engine.voiceFadeOut.push_back(layer.fadeOut);
    engine.voices.Link(std::move(made.voice));
    engine.voiceCount.store((int32_t)engine.voices.size());
}

}  // namespace

void RenderLayerToVoice(MixEngine& engine, Layer& layer, int layerIndex, int sampleRate, const float* eventGains,
                        int eventCount, const Event* events, int scaleType, int scaleRoot, bool restoring)
{
    VoiceInMaking made;
    if (BeginLayerVoice(engine, layer, layerIndex, sampleRate, eventGains, eventCount, events, scaleType, scaleRoot,
                        restoring, made))
        FinishLayerVoice(engine, made, sampleRate);
}

void RenderSharedLayerToVoice(MixEngine& engine, std::vector<Layer>& layers, size_t index, std::recursive_mutex& lock,
                              int sampleRate, const float* eventGains, int eventCount, const Event* events,
                              int scaleType, int scaleRoot, bool restoring)
{
    Layer layer = layers[index];
    RenderLayerToVoice(engine, layer, (int)index, sampleRate, eventGains, eventCount, events, scaleType, scaleRoot,
                       restoring);
    std::lock_guard<std::recursive_mutex> hold(lock);
    layers[index] = std::move(layer);
}

void RenderLayersToVoices(MixEngine& engine, std::vector<Layer>& layers, const std::vector<int>& indices,
                          int sampleRate, const float* eventGains, int eventCount, const Event* events, int scaleType,
                          int scaleRoot, bool restoring)
{
    std::vector<VoiceInMaking> made(indices.size());
    size_t count = 0;
    for (int i : indices)
        if (i >= 0 && (size_t)i < layers.size() &&
            BeginLayerVoice(engine, layers[(size_t)i], i, sampleRate, eventGains, eventCount, events, scaleType,
                            scaleRoot, restoring, made[count]))
            count++;
    made.resize(count);

    // The loudness of two voices at a time; what stays unmeasured (a voice whose peak needs the
    // scan, an odd one out) the normalisation measures on its own, with the same result.
    if (engine.normaliseToTargets.load()) {
        std::vector<MixVoice*> pending;
        for (VoiceInMaking& m : made)
            if (m.voice->frameCount > 0 && m.voice->loudness < -900.0f && m.voice->peak >= 0.0f)
                pending.push_back(m.voice.get());
        auto signal = [](const MixVoice& v) {
            LoudnessSignal s;
            s.frames = std::min<int>(v.frameCount, (int)v.samples.size());
            s.left = v.samples.data();
            s.right = v.stereo && (int)v.samplesRight.size() >= s.frames ? v.samplesRight.data() : nullptr;
            return s;
        };
        for (size_t k = 0; k + 1 < pending.size(); k += 2) {
            float loudness[2];
            MeasureIntegratedLoudnessPair(signal(*pending[k]), signal(*pending[k + 1]), sampleRate, loudness);
            pending[k]->loudness = loudness[0];
            pending[k + 1]->loudness = loudness[1];
        }
    }
    for (VoiceInMaking& m : made)
        FinishLayerVoice(engine, m, sampleRate);
}

bool AppendUnrenderedVoice(MixEngine& engine, const Layer& layer, int layerIndex, const float* eventGains,
                           int eventCount, const Event* events)
{
    if (layer.filepath.empty() || LAYER_PLACEHOLDER(layer))
        return false;
    const bool eventValid = events && layer.eventIdx >= 0 && layer.eventIdx < eventCount;
    std::unique_ptr<MixVoice> voice(new MixVoice());
    SetVoiceFromLayer(*voice, layer, eventValid ? &events[layer.eventIdx] : nullptr,
                      eventValid && eventGains ? &eventGains[layer.eventIdx] : nullptr);
    voice->baseGain = voice->gain;
    voice->layerIndex = layerIndex;
    voice->evicted = 1;
    voice->unrendered = 1;
    std::lock_guard<std::mutex> lock(engine.mutex);
    engine.voiceFadeIn.push_back(layer.fadeIn);
    engine.voiceFadeOut.push_back(layer.fadeOut);
    engine.voices.Link(std::move(voice));
    engine.voiceCount.store((int32_t)engine.voices.size());
    engine.unrenderedVoices.fetch_add(1);
    return true;
}

FirstRender RenderFirstVoice(MixEngine& engine, Layer& layer, int layerIndex, int sampleRate, const Event* event,
                             const float* eventGain)
{
    FirstRender result;
    VoiceInMaking made;
    if (!BeginLayerVoiceOf(engine, layer, layerIndex, sampleRate, event, eventGain, 0, 0, true, made))
        return result;
    CompleteLayerVoice(engine, made, sampleRate);
    result.voice = std::move(made.voice);
    result.failedName = std::move(made.failedName);
    return result;
}

bool HandOverFirstRender(MixEngine& engine, uint32_t position, FirstRender& made)
{
    if (!made.voice)
        return false;
    MixVoice& fresh = *made.voice;
    std::lock_guard<std::mutex> lock(engine.mutex);
    if (position >= engine.voices.size())
        return false;
    MixVoice& stub = engine.voices[position];
    if (!stub.unrendered || stub.layerIndex != fresh.layerIndex || stub.layerUid != fresh.layerUid)
        return false;
    // Until the gains are normalised again the voice takes the share of its base gain the stub had.
    const float share = stub.baseGain > 0.0f ? stub.gain / stub.baseGain : 1.0f;
    const float duration = stub.duration;
    fresh.gain = fresh.baseGain * share;
    // The stub's record is in the list and touched: its fields are overwritten in place.
    stub = std::move(fresh);
    // Outside the resident window, or where the budget has no room for it, it keeps its figures and
    // gives up its audio at once, as the load render's voices do (the buffers go with made, after
    // the lock).
    if (!FirstRenderKeepsAudio(engine, stub)) {
        fresh.samples.swap(stub.samples);
        fresh.samplesRight.swap(stub.samplesRight);
        fresh.extraChannels.swap(stub.extraChannels);
        stub.hasExtraChannels = 0;
        stub.evicted = 1;
    }
    if (!made.failedName.empty())
        engine.voiceTexts.push_back(std::move(made.failedName));
    engine.unrenderedVoices.fetch_sub(1);
    if ((int64_t)position < engine.unrenderedCountedTo) engine.countedThenRendered++;
    engine.voicesRevision++;
    // A render only ever shortens a layer's span (a pitch shift): the residency pass still finds the
    // voice where its stub was, so it need not order every voice again for it.
    NoteVoiceAudioHandedOver(engine, position, !(stub.duration <= duration));
    return true;
}
