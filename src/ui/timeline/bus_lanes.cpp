#include "ui/timeline/bus_lanes.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <deque>
#include <memory>
#include <mutex>
#include <numeric>
#include <string>

#include "imgui.h"

#include "audio/audio_lock.h"
#include "audio/mix_engine.h"
#include "audio/transport.h"
#include "build/single_event_builds.h"
#include "export/delivery_fit.h"
#include "export/delivery_preview.h"
#include "library/library_manager.h"
#include "library/waveform_peaks.h"
#include "model/app_state.h"
#include "model/event_edits.h"
#include "model/project.h"
#include "model/selection.h"
#include "model/track_layout.h"
#include "model/track_packing.h"
#include "model/undo.h"
#include "platform/heap_settings.h"
#include "platform/layer_cache.h"
#include "render/cache_integrity.h"
#include "ui/panels/shared_widgets.h"
#include "ui/shell/theme.h"
#include "ui/timeline/curve_lanes.h"
#include "ui/timeline/event_context_menu.h"
#include "ui/timeline/layer_time_index.h"
#include "ui/timeline/library_percentile.h"
#include "ui/timeline/timeline.h"
#include "ui/timeline/timeline_colors.h"
#include "ui/timeline/timeline_frame.h"
#include "ui/timeline/timeline_state.h"
#include "session/sound_placing.h"

TimelineLaneState timelineLanes;

namespace {

constexpr float kHeaderHeight = 10.0f;

// The blocks of the last drawn frame (x0 > x1: not drawn), the layers it drew, and its lane height.
const ImVec4 kNotDrawn(1, 0, 0, 0);
std::vector<ImVec4> lastBlocks;
std::vector<int32_t> lastDrawn;
float lastLaneHeight = 0;

// What a block draws of its voice, copied under the engine mutex: a render worker replaces the
// voice list (and frees the old voices) whenever it likes, so the drawing never reads the list.
struct VoiceLooks {
    MixVoice voice;                // the drawn fields only: no audio, no overview, no fill chunks
    std::vector<float> intensity;  // the event's curve the voice points into
    bool marksOnly = false;        // only the splice marks copied (a block too narrow to draw)
    // A whole copy holds the block's waveform in a run of the waveform store (LooksWave). It is
    // kept for its layer from frame to frame while everything it was made from holds (key): a long
    // view's thousands of blocks would otherwise copy kilobytes of each voice every frame.
    int32_t run = -1;    // the whole copy's run of the waveform store; -1 none
    int32_t layer = -1;  // the layer a kept whole copy belongs to; -1 none
    uint64_t key = 0;
    uint64_t frame = 0;  // the last frame that drew it; 0 when the slot is free
    // Which writing of the waveform the copy holds (new with each whole copy made): the lanes'
    // kept pixels hold while their blocks' stamps do.
    uint64_t stamp = 0;
};
uint64_t looksStamps = 0;
// The copies of the frames that got the mutex, and the copy each layer draws (-1 none). A frame
// that finds the mutex taken (by a worker, or the audio thread mixing a block) draws those of the
// last frame that got it. A deque: adding copies leaves the earlier ones (and their curve
// pointers) where they are.
std::deque<VoiceLooks> voiceLooks;
std::vector<int32_t> looksOfLayer;
std::vector<int32_t> keptLooksOfLayer;  // the whole copy each layer keeps (-1 none)
std::vector<int32_t> freeLooks;         // slots free for new copies
std::vector<int32_t> markLooks;         // the marks-only copies of the last frame that got the mutex
std::vector<int32_t> wholeLooks;        // the slots that hold whole copies
uint64_t looksFrame = 0;
// Whole copies a frame makes for blocks that hold none yet. The frame a film's voices become ready
// (or a zoom that widens thousands of blocks) would copy and draw every waveform in view at once,
// hundreds of milliseconds; a block past the budget draws plain until a later frame copies it.
constexpr size_t kFirstCopiesPerFrame = 96;
bool firstCopiesLeft = false;  // the last frame that got the mutex left blocks without their copy

// The waveforms of the whole copies, one run of kLooksFloats each: the peaks at the mix's gain (at
// most 1), then the maxima of that waveform over aligned runs of 2, 4 ... 2048 bins, so that a
// narrow block finds its columns' peaks without reading every bin. The runs sit in chunks that
// never move, and a frame's new chunks are asked for at once, with huge pages: a zoom that brings
// a film's thousands of blocks to two pixels copies thousands of waveforms in one frame, and a
// buffer of their own for each faulted in its 4 KB pages one by one (hundreds of milliseconds on
// a virtual machine).
constexpr size_t kLooksFloats = 4096;
constexpr size_t kRunsPerChunk = 256;  // 4 MB
std::vector<std::unique_ptr<float[]>> looksBlocks;  // each one or more chunks
std::vector<float*> looksChunks;
size_t looksRuns = 0;           // runs handed out
std::vector<int32_t> freeRuns;  // runs handed out that no whole copy holds

float* LooksWave(int32_t run)
{
    return looksChunks[size_t(run) / kRunsPerChunk] + size_t(run) % kRunsPerChunk * kLooksFloats;
}
const float* LooksMaxima(int32_t run) { return LooksWave(run) + kVoiceOverviewBins; }

// Chunks for runs runs in all, their pages brought in here: the copies write them under the
// engine mutex, where a first write to a fresh page waits on the kernel (a huge page is zeroed
// whole; a film's first copies met one every 256 runs, 4 ms each).
void ReserveLooksWaves(size_t runs)
{
    const size_t chunks = (runs + kRunsPerChunk - 1) / kRunsPerChunk;
    if (chunks <= looksChunks.size()) return;
    const size_t add = chunks - looksChunks.size(), floats = add * kRunsPerChunk * kLooksFloats;
    looksBlocks.emplace_back(new float[floats]);
    float* const block = looksBlocks.back().get();
    PreferHugePagesForFreshMemory(block, floats * sizeof(float));
    std::fill_n(block, floats, 0.0f);
    for (size_t k = 0; k < add; ++k) looksChunks.push_back(block + k * kRunsPerChunk * kLooksFloats);
}

int32_t TakeWaveRun()
{
    if (!freeRuns.empty()) {
        const int32_t run = freeRuns.back();
        freeRuns.pop_back();
        return run;
    }
    ReserveLooksWaves(looksRuns + 1);
    return int32_t(looksRuns++);
}

// Whether the mix's gain over the voice varies (its waveform is then its peaks times that gain).
bool VoiceHasCurves(const MixVoice& v)
{
    return v.duration > 0 && ((v.intensityCurve && v.intensityPointCount >= 2) || v.hasEnvelope || v.hasShapeCurve);
}

// Offset of the maxima of runs of 2^level bins (level 1 to 11) in LooksMaxima.
constexpr int MaximaOffset(int level) { return 2048 - (2048 >> (level - 1)); }

// Everything a whole copy is made from but the peaks themselves: the voice record and the list's
// generation (a record freed and another made in its place), the fields a render in place changes
// with its peaks (a first render, a window), the splice marks and the gain curves. Reads a few
// lines of the record rather than the kilobytes a copy takes.
uint64_t LooksKey(const MixVoice& v, uint64_t generation)
{
    uint64_t h = 0x9E3779B97F4A7C15ull;
    auto mix = [&h](uint64_t x) {
        h ^= x + 0x9E3779B97F4A7C15ull + (h << 6) + (h >> 2);
        h *= 0xFF51AFD7ED558CCDull;
    };
    auto bits = [](float f) {
        uint32_t u;
        std::memcpy(&u, &f, sizeof u);
        return uint64_t(u);
    };
    auto floats = [&](const float* data, int32_t count) {
        for (int32_t i = 0; i < count; ++i) mix(bits(data[i]));
    };
    mix(uint64_t(reinterpret_cast<uintptr_t>(&v)));
    mix(generation);
    mix(v.unrendered | uint64_t(v.windowed) << 8 | uint64_t(v.stereo) << 16);
    mix(uint64_t(uint32_t(v.frameCount)) | uint64_t(v.layerUid) << 32);
    mix(uint64_t(uint32_t(v.layerIndex)));
    mix(bits(v.duration) | bits(v.peak) << 32);
    mix(bits(v.loudness));
    const int32_t splices = VoiceSpliceCount(v);
    mix(uint64_t(splices));
    floats(v.spliceTimes.data(), splices);
    floats(v.spliceLengths.data(), splices);
    const bool intensity = v.intensityCurve && v.intensityPointCount >= 2;
    mix(intensity ? uint64_t(uint32_t(v.intensityPointCount)) : 0);
    if (intensity) {
        floats(v.intensityCurve, v.intensityPointCount);
        mix(v.intensityFullRange | bits(v.intensityScale) << 8);
    }
    mix(v.hasEnvelope | uint64_t(v.hasShapeCurve) << 8 | uint64_t(v.hasDeconGain) << 16);
    if (v.hasEnvelope) floats(v.envelope.data(), 256);
    if (v.hasShapeCurve) {
        floats(v.shapeCurve.data(), 128);
        mix(bits(v.shapeCurveLength));
    }
    if (v.hasDeconGain) floats(v.deconGain.data(), 32);
    return h;
}

void CopyVoiceLooks(const MixVoice& from, VoiceLooks& to, float* wave)
{
    MixVoice& v = to.voice;
    v.duration = from.duration;
    v.frameCount = from.frameCount;
    v.layerIndex = from.layerIndex;
    to.intensity.clear();
    if (from.intensityCurve && from.intensityPointCount >= 2)
        to.intensity.assign(from.intensityCurve, from.intensityCurve + from.intensityPointCount);
    v.intensityCurve = to.intensity.empty() ? nullptr : to.intensity.data();
    v.intensityPointCount = int32_t(to.intensity.size());
    v.intensityFullRange = from.intensityFullRange;
    v.intensityScale = from.intensityScale;
    // A curve's points are read only under its switch: a voice without one leaves them uncopied.
    v.hasEnvelope = from.hasEnvelope;
    if (v.hasEnvelope) v.envelope = from.envelope;
    v.hasShapeCurve = from.hasShapeCurve;
    v.shapeCurveLength = from.shapeCurveLength;
    if (v.hasShapeCurve) v.shapeCurve = from.shapeCurve;
    v.hasDeconGain = from.hasDeconGain;
    if (v.hasDeconGain) v.deconGain = from.deconGain;
    v.spliceCount = VoiceSpliceCount(from);
    v.spliceTimes.assign(from.spliceTimes.begin(), from.spliceTimes.begin() + v.spliceCount);
    v.spliceLengths.assign(from.spliceLengths.begin(), from.spliceLengths.begin() + v.spliceCount);
    // The waveform: the peaks at the gain the mix gives each bin's time, at most 1 (without curves
    // the gain is 1 throughout).
    const VoiceOverviewView peaks = VoiceOverviewOf(from);
    if (!VoiceHasCurves(v)) {
        for (int i = 0; i < 2048; ++i) wave[i] = std::min(1.0f, peaks[i]);
    } else {
        for (int i = 0; i < 2048; ++i) {
            const float t = (float(i) + 0.5f) / 2048.0f * v.duration;
            wave[i] = std::min(1.0f, peaks[i] * VoiceGainAt(v, t, false));
        }
    }
    // Capped as above, the waveform holds no NaN: the maxima of its runs are those of their bins.
    float* const maxima = wave + kVoiceOverviewBins;
    const float* below = wave;
    for (int level = 1; level <= 11; ++level) {
        float* row = maxima + MaximaOffset(level);
        for (int k = 0; k < (2048 >> level); ++k) row[k] = std::max(below[2 * k], below[2 * k + 1]);
        below = row;
    }
    to.marksOnly = false;
    to.stamp = ++looksStamps;
}

// What a block too narrow to draw still shows of its voice: the splice marks.
void CopySpliceMarks(const MixVoice& from, VoiceLooks& to)
{
    MixVoice& v = to.voice;
    v.duration = from.duration;
    v.frameCount = from.frameCount;
    v.layerIndex = from.layerIndex;
    v.spliceCount = VoiceSpliceCount(from);
    v.spliceTimes.assign(from.spliceTimes.begin(), from.spliceTimes.begin() + v.spliceCount);
    v.spliceLengths.assign(from.spliceLengths.begin(), from.spliceLengths.begin() + v.spliceCount);
    to.marksOnly = true;
}

// The voice each layer draws: the first in the list with its layer position (-1 none). Worked out
// again only when the list's generation or the layer count changed: on a feature film's project
// the walk is tens of thousands of voices kilobytes apart, milliseconds a frame.
struct VoiceMap {
    bool valid = false;
    uint64_t generation = 0;
    std::vector<int32_t> voiceOf;  // one per layer
    // Whether that voice has splice marks, all a narrow block draws of it: a voice's marks are
    // made before it joins the list, so the long view reads no voice without any.
    std::vector<char> marked;
};
VoiceMap voiceMap;

// Call with the engine mutex held (hold). A film's walk of every voice (after each change of the
// list) lets the audio thread in now and then; only this thread changes the list once the load
// is done, so a walk the list changed under starts again, whole under one hold the second time.
const std::vector<int32_t>& VoiceOfLayers(const MixEngine& engine, EngineHold& hold, int32_t layerCount)
{
    const size_t layers = size_t(std::max(layerCount, 0));
    if (voiceMap.valid && voiceMap.generation == engine.voices.Generation() && voiceMap.voiceOf.size() == layers)
        return voiceMap.voiceOf;
    for (int attempt = 0;; attempt++) {
        const uint64_t generation = engine.voices.Generation();
        voiceMap.voiceOf.assign(layers, -1);
        voiceMap.marked.assign(layers, 0);
        bool changed = false;
        for (size_t v = 0; v < engine.voices.size(); ++v) {
            if (attempt == 0 && hold.LetInWhenDue()) {
                if (engine.voices.Generation() != generation) {
                    changed = true;
                    break;
                }
            }
            // Voices are kilobytes apart: ask for a later one's index while this one is read.
            if (v + 8 < engine.voices.size()) __builtin_prefetch(&engine.voices[v + 8].layerIndex);
            const MixVoice& voice = engine.voices[v];
            const int32_t li = voice.layerIndex;
            if (li >= 0 && li < layerCount && voiceMap.voiceOf[size_t(li)] < 0) {
                voiceMap.voiceOf[size_t(li)] = int32_t(v);
                voiceMap.marked[size_t(li)] = voice.spliceCount > 0;
            }
        }
        if (changed) continue;
        voiceMap.generation = generation;
        voiceMap.valid = true;
        return voiceMap.voiceOf;
    }
}

int32_t TakeLooksSlot()
{
    if (!freeLooks.empty()) {
        const int32_t slot = freeLooks.back();
        freeLooks.pop_back();
        return slot;
    }
    voiceLooks.emplace_back();
    return int32_t(voiceLooks.size() - 1);
}

// Copies the looks of the first voice of each listed layer (visible[k] < layerCount) when the
// engine mutex is free; keeps the last copies when it is not. Never waits. A layer flagged in
// thin (its block under two pixels wide, where no waveform is drawn) gets a copy of its voice's
// splice marks only, and none when there are none: a long view holds thousands of such blocks,
// all of them selected after Select All or inside a band, and each voice's looks are kilobytes
// long. A layer's whole copy is kept from frame to frame and made again only when its key changed.
void CopyLooksOfVisibleLayers(const std::vector<int32_t>& visible, int32_t layerCount, const std::vector<char>& thin)
{
    MixEngine& engine = liveMixEngine;
    {
        // The runs this frame's new whole copies may take (at most), asked for at once and before
        // the mutex: fresh chunks are faulted in as huge pages, which can wait on the kernel.
        size_t fresh = 0;
        for (int32_t i : visible)
            fresh += !thin[size_t(i)] && (size_t(i) >= keptLooksOfLayer.size() || keptLooksOfLayer[size_t(i)] < 0);
        fresh = std::min(fresh, kFirstCopiesPerFrame);
        ReserveLooksWaves(looksRuns + (fresh > freeRuns.size() ? fresh - freeRuns.size() : 0));
    }
    // The last frame's marks-only copies are free for this frame's (a frame that does not get the
    // mutex draws them as they are: no copy is made before one does). Only this thread reads or
    // writes the copies: they are seen to without the mutex, which the audio thread waits for.
    for (int32_t slot : markLooks) {
        voiceLooks[size_t(slot)].frame = 0;
        freeLooks.push_back(slot);
    }
    markLooks.clear();
    std::unique_lock<std::mutex> lock(engine.mutex, std::try_to_lock);
    if (!lock.owns_lock()) {
        looksOfLayer.resize(size_t(std::max(layerCount, 0)), -1);
        return;
    }
    // A long view's copies (tens of thousands of blocks) let the audio thread in now and then.
    EngineHold hold{lock};
    const std::vector<int32_t>& voiceOf = VoiceOfLayers(engine, hold, layerCount);
    uint64_t generation = engine.voices.Generation();
    ++looksFrame;
    looksOfLayer.assign(voiceOf.size(), -1);
    keptLooksOfLayer.resize(voiceOf.size(), -1);
    size_t firstCopies = 0;
    firstCopiesLeft = false;
    for (size_t k = 0; k < visible.size(); ++k) {
        if (hold.LetInWhenDue() && engine.voices.Generation() != generation) {
            // The list changed meanwhile (the load's render hands voices over): the copies so far
            // stand, the rest are taken from the list as it is now.
            VoiceOfLayers(engine, hold, layerCount);
            generation = engine.voices.Generation();
        }
        const int32_t i = visible[k];
        if (voiceOf[size_t(i)] < 0 || looksOfLayer[size_t(i)] >= 0) continue;
        const bool marksOnly = thin[size_t(i)] != 0;
        if (marksOnly && !voiceMap.marked[size_t(i)]) continue;
        const MixVoice& voice = engine.voices[size_t(voiceOf[size_t(i)])];
        if (marksOnly) {
            const int32_t slot = TakeLooksSlot();
            VoiceLooks& looks = voiceLooks[size_t(slot)];
            CopySpliceMarks(voice, looks);
            looks.layer = -1;
            looks.frame = looksFrame;
            markLooks.push_back(slot);
            looksOfLayer[size_t(i)] = slot;
            continue;
        }
        int32_t slot = keptLooksOfLayer[size_t(i)];
        const bool first = slot < 0 || voiceLooks[size_t(slot)].layer != i;
        if (first && firstCopies == kFirstCopiesPerFrame) {
            firstCopiesLeft = true;
            continue;
        }
        firstCopies += first;
        const uint64_t key = LooksKey(voice, generation);
        if (first) {
            slot = TakeLooksSlot();
            wholeLooks.push_back(slot);
        }
        VoiceLooks& looks = voiceLooks[size_t(slot)];
        if (looks.run < 0) looks.run = TakeWaveRun();
        if (looks.layer != i || looks.key != key || looks.marksOnly) {
            CopyVoiceLooks(voice, looks, LooksWave(looks.run));
            hold.LookAtClockNext();  // its gain worked out for each of 2,048 bins
        }
        looks.layer = i;
        looks.key = key;
        looks.frame = looksFrame;
        keptLooksOfLayer[size_t(i)] = slot;
        looksOfLayer[size_t(i)] = slot;
    }
    lock.unlock();
    // Whole copies no block drew this frame go back to the free slots.
    size_t stillHeld = 0;
    for (const int32_t slot : wholeLooks) {
        VoiceLooks& looks = voiceLooks[size_t(slot)];
        if (looks.frame == looksFrame) {
            wholeLooks[stillHeld++] = slot;
            continue;
        }
        if (looks.layer >= 0 && size_t(looks.layer) < keptLooksOfLayer.size() && keptLooksOfLayer[size_t(looks.layer)] == slot)
            keptLooksOfLayer[size_t(looks.layer)] = -1;
        if (looks.run >= 0) freeRuns.push_back(looks.run);
        looks.run = -1;
        looks.layer = -1;
        looks.frame = 0;
        freeLooks.push_back(slot);
    }
    wholeLooks.resize(stillHeld);
}

ImU32 WithAlpha(ImU32 c, int alpha) { return (c & 0x00FFFFFFu) | (ImU32(std::clamp(alpha, 0, 255)) << 24); }

const TrackLayout& ShownLayout()
{
    const DeliveryFit* fit = ActiveDeliveryFit();
    return fit ? fit->fittedLayout : activeProject.trackLayout;
}

int32_t BusCount() { return std::clamp(ShownLayout().busCount, 0, int32_t(kMaxBusses)); }

// Where each visible row and each bus sit this frame.
struct LaneLayout {
    float top = 0, bottom = 0;  // the bus area
    float laneH = 10;
    float overflow = 0;
    float offset = 0;  // added to every y (scroll or focus)
    float busTop[kMaxBusses] = {};
    float busHeight[kMaxBusses] = {};
    bool focus = false;

    float RowTop(int32_t bus, int32_t lane) const { return busTop[bus] + float(lane) * (laneH + 1) + offset; }
};

std::vector<int32_t> TimeOrder(const std::vector<Event>& events)
{
    std::vector<int32_t> order(events.size());
    std::iota(order.begin(), order.end(), 0);
    std::stable_sort(order.begin(), order.end(), [&](int32_t a, int32_t b) { return events[a].time < events[b].time; });
    return order;
}

bool EventMuted(const Project& p, int32_t e) { return e >= 0 && e < int32_t(p.events.size()) && p.events[size_t(e)].muted; }

LaneLayout LayOutLanes(const TimelineFrame& f, const AppState& s, const Project& p)
{
    LaneLayout L;
    L.top = f.curveBottom > f.curveTop ? f.curveBottom + 1 : f.eventTop + f.eventHeight + 1;
    L.bottom = f.lanesBottom;
    const float area = std::max(L.bottom - L.top, 1.0f);
    const int32_t n = BusCount();
    const TrackLayout& layout = ShownLayout();
    float strips = 0;
    int32_t lanes = 0;
    for (int32_t pos = 0; pos < n; ++pos) {
        const int32_t b = BusAtOrderPosition(layout, pos);
        if (b < 0 || b >= n) continue;
        if (BusVisible(b))
            lanes += BusLaneCount(b);
        else
            strips += kHeaderHeight + 2;
    }
    // Rows of the focused events' layers, when audio focus is on.
    int32_t firstRow = INT32_MAX, lastRow = -1;
    if (s.audioFocus && !s.audioFocusEvents.empty())
        for (int32_t i = 0; i < f.layersDrawn && i < int32_t(p.layers.size()); ++i) {
            if (!s.audioFocusEvents.count(p.layers[size_t(i)].eventIdx)) continue;
            const int32_t b = LayerBusIndex(i);
            if (!BusVisible(b)) continue;
            const int32_t row = BusLaneOffset(b, LayerLaneIndex(i));
            if (row < 0) continue;
            firstRow = std::min(firstRow, row);
            lastRow = std::max(lastRow, row);
        }
    L.focus = lastRow >= 0;
    if (L.focus) {
        const float rows = float(lastRow - firstRow + 1);
        L.laneH = std::max(2.0f, std::floor((area - strips - rows) / rows));
    } else {
        const BusLaneFit fit = FitBusLanes(area, strips, std::max(lanes, 1), ImGui::GetFontSize());
        L.laneH = fit.laneHeight;
        L.overflow = fit.overflow;
    }
    float y = L.top;
    for (int32_t pos = 0; pos < n; ++pos) {
        const int32_t b = BusAtOrderPosition(layout, pos);
        if (b < 0 || b >= n) continue;
        L.busTop[b] = y;
        L.busHeight[b] = BusVisible(b) ? float(BusLaneCount(b)) * (L.laneH + 1) : kHeaderHeight + 2;
        y += L.busHeight[b];
    }
    if (L.focus) {
        // The first focused row goes to the top; strips of hidden busses before it stay above.
        float rowTop = 0;
        for (int32_t pos = 0; pos < n; ++pos) {
            const int32_t b = BusAtOrderPosition(layout, pos);
            if (b < 0 || b >= n || !BusVisible(b)) continue;
            const int32_t first = BusLaneOffset(b, 0);
            if (firstRow >= first && firstRow < first + BusLaneCount(b)) {
                rowTop = L.busTop[b] + float(firstRow - first) * (L.laneH + 1);
                break;
            }
        }
        L.offset = L.top - rowTop;
    } else {
        timelineLanes.trackScroll = std::clamp(timelineLanes.trackScroll, 0.0f, L.overflow);
        L.offset = -timelineLanes.trackScroll;
    }
    return L;
}

// What placing a block reads of each bus, looked up once a frame rather than once a layer: a long
// view places tens of thousands of blocks, and the lane count takes the layers lock.
struct BusRows {
    int32_t count = 0;
    bool shown[kMaxBusses] = {};
    int32_t lanes[kMaxBusses] = {};
};

BusRows CurrentBusRows()
{
    BusRows rows;
    rows.count = BusCount();
    for (int32_t b = 0; b < rows.count; ++b) {
        rows.shown[b] = BusVisible(b);
        rows.lanes[b] = rows.shown[b] ? BusLaneCount(b) : 1;
    }
    return rows;
}

constexpr int32_t kBusNotLookedUp = -1;

// The block of layer i on screen; false when it is not shown. busOfEvent, when given, holds this
// frame's bus of each event (what LayerBusIndex would find for their layers), looked up the first
// time a layer of the event is placed (kBusNotLookedUp until then).
bool BlockRect(const TimelineFrame& f, const LaneLayout& L, const BusRows& rows, const Project& p, int32_t i, ImVec2& a,
               ImVec2& b, std::vector<int32_t>* busOfEvent = nullptr)
{
    const Layer& l = p.layers[size_t(i)];
    // Outside the view's time first: most layers of a long project are, and the lane lookups cost more.
    // Placed from the view's whole pixel: a view moved along by whole pixels moves each block by
    // as many, and the kept pixels move with them.
    const float x0 = f.PixelExactX(l.startTime), x1 = f.PixelExactX(l.startTime + l.duration);
    if (!(x1 >= f.trackX && x0 <= f.TrackRight())) return false;
    const int32_t e = l.eventIdx;
    int32_t bus;
    if (busOfEvent && e >= 0 && e < int32_t(busOfEvent->size())) {
        int32_t& known = (*busOfEvent)[size_t(e)];
        if (known == kBusNotLookedUp) {
            const int32_t found = BusIndexForEvent(p.trackLayout, p.events[size_t(e)]);
            known = found >= 0 && found < kMaxBusses ? found : 0;
        }
        bus = known;
    } else {
        bus = LayerBusIndex(i);
    }
    if (bus < 0 || bus >= rows.count || !rows.shown[bus]) return false;
    const int32_t lane = std::clamp(LayerLaneIndex(i), 0, rows.lanes[bus] - 1);
    const float y = L.RowTop(bus, lane);
    if (y + L.laneH < L.top || y > L.bottom) return false;
    a = ImVec2(x0, y);
    b = ImVec2(x1, y + L.laneH);
    return true;
}

void DrawBusHeaders(TimelineFrame& f, AppState& s, const LaneLayout& L)
{
    if (ActiveDeliveryFit()) return;
    const TrackLayout& layout = activeProject.trackLayout;
    const int32_t n = BusCount();
    ImDrawList* dl = f.dl;
    const float x0 = f.x0 + 8, x1 = f.trackX - 4;
    dl->PushClipRect(ImVec2(f.x0, L.top), ImVec2(f.trackX, L.bottom), true);
    for (int32_t pos = 0; pos < n; ++pos) {
        const int32_t b = BusAtOrderPosition(layout, pos);
        if (b < 0 || b >= n) continue;
        const Bus& bus = layout.busses[b];
        const ImU32 c = LaneColor(bus.colorIdx);
        const bool shown = BusVisible(b);
        const float y = L.busTop[b] + L.offset, h = L.busHeight[b] - 1;
        if (y + h < L.top || y > L.bottom) continue;
        dl->AddRectFilled(ImVec2(x0, y), ImVec2(x1, y + h), WithAlpha(c, shown ? 60 : 15));
        dl->AddRect(ImVec2(x0, y), ImVec2(x1, y + h), WithAlpha(c, shown ? 100 : 30));
        if (shown || h >= 8) TimelineText(dl, ImVec2(x0 + 3, y), WithAlpha(c, shown ? 240 : 80), bus.name);
        char id[16];
        std::snprintf(id, sizeof id, "##gtog%d", b);
        ImGui::SetCursorScreenPos(ImVec2(x0, std::max(y, L.top)));
        const float visibleH = std::min(y + h, L.bottom) - std::max(y, L.top);
        if (visibleH >= 1 && ImGui::InvisibleButton(id, ImVec2(x1 - x0, visibleH))) s.busLanesShown[b] = !s.busLanesShown[b];
        if (visibleH >= 1 && ImGui::IsItemHovered()) ImGui::SetTooltip("%s", bus.name);
        dl->AddLine(ImVec2(x0, y + h + 1), ImVec2(f.TrackRight(), y + h + 1), SlotColor(TimelineSlot::Separator, 200));
    }
    dl->PopClipRect();
}

void DrawFades(ImDrawList* dl, float fadeIn, float fadeOut, float duration, ImVec2 a, ImVec2 b, float emphasis)
{
    const float w = b.x - a.x;
    if (duration <= 0 || w < 2) return;
    const ImU32 fill = SlotColor(TimelineSlot::Fade, int(60 * emphasis));
    const ImU32 faint = IM_COL32(255, 255, 255, int(80 * emphasis)), strong = IM_COL32(255, 255, 255, int(200 * emphasis));
    if (fadeIn > 0.01f) {
        const float fx = AlongFrom(a.x, std::min(fadeIn / duration, 1.0f) * w);
        dl->AddTriangleFilled(a, ImVec2(fx, a.y), ImVec2(a.x, b.y), fill);
        dl->AddLine(ImVec2(fx, a.y), ImVec2(fx, b.y), faint);
        dl->AddLine(ImVec2(a.x, b.y), ImVec2(fx, a.y), strong);
    }
    if (fadeOut > 0.01f) {
        const float fx = AlongFrom(b.x, -std::min(fadeOut / duration, 1.0f) * w);
        dl->AddTriangleFilled(ImVec2(fx, a.y), ImVec2(b.x, a.y), b, fill);
        dl->AddLine(ImVec2(fx, a.y), ImVec2(fx, b.y), faint);
        dl->AddLine(ImVec2(fx, a.y), b, strong);
    }
}

void DrawMarks(ImDrawList* dl, const MixVoice& v, bool clip, bool spans, ImVec2 a, ImVec2 b, bool selected)
{
    const int32_t count = VoiceSpliceCount(v);
    if (!count) return;
    const float w = b.x - a.x;
    for (int32_t k = 0; k < count; ++k) {
        const float x = AlongFrom(a.x, v.spliceTimes[k] * w);
        if (spans) {
            const float hw = AlongFrom(0.0f, std::max(0.5f * v.spliceLengths[k] * w, 3.0f));
            dl->AddRectFilled(ImVec2(x - hw, a.y), ImVec2(x + hw, b.y),
                              SlotColor(TimelineSlot::Mark, clip ? 35 : selected ? 170 : 90));
        } else {
            const ImU32 c = SlotColor(TimelineSlot::Mark, clip ? 30 : 70);
            dl->AddLine(ImVec2(x, a.y), ImVec2(x, b.y), c);
            dl->AddTriangleFilled(ImVec2(x - 3, a.y), ImVec2(x + 3, a.y), ImVec2(x, a.y + 4), c);
        }
    }
}

// What a block draws, and as bytes of the lanes' key everything it is drawn from but its voice's
// splice marks (added after the records). No padding: the key reads its bytes.
struct BlockLook {
    float x0, y0, x1, y1;
    ImU32 fill;
    uint32_t flags;  // kBlock*
    float fadeIn, fadeOut, duration;  // the layer's
    int32_t splices;                  // of its voice's copy
    uint64_t stamp;                   // of the waveform it draws; 0 none
};
static_assert(sizeof(BlockLook) == 48, "BlockLook has padding");
constexpr uint32_t kBlockSelected = 1, kBlockClip = 2, kBlockSpans = 4, kBlockWave = 8;

// A block's body: fill and waveform, splice marks, fades, a Clip's corners and the selection's
// outline. The pointer's overlays are drawn over all bodies, apart from them.
void DrawBlockBody(ImDrawList* dl, const BlockLook& k, int32_t looks, const ImVec4* needed = nullptr)
{
    const ImVec2 a(k.x0, k.y0), b(k.x1, k.y1);
    const bool sel = k.flags & kBlockSelected, clip = k.flags & kBlockClip, wave = k.flags & kBlockWave;
    const float emphasis = sel ? 1.0f : 0.6f;
    // The block's own colour alpha, lowered for blocks of unselected events.
    const float opacity = float((k.fill >> 24) & 0xFF) / 255.0f * (sel ? 1.0f : 0.7f);
    const int32_t run = wave ? voiceLooks[size_t(looks)].run : -1;
    DrawLayerBlock(dl, a, ImVec2(b.x - a.x, b.y - a.y), k.fill, wave ? LooksWave(run) : nullptr, wave ? 2048 : 0, 0.0f,
                   0.0f, false, 0.0f, 1.0f, false, sel, opacity, wave ? LooksMaxima(run) : nullptr, needed);
    if (looks >= 0) DrawMarks(dl, voiceLooks[size_t(looks)].voice, clip, (k.flags & kBlockSpans) != 0, a, b, sel);
    DrawFades(dl, k.fadeIn, k.fadeOut, k.duration, a, b, emphasis);
    // The corner marks belong to a drawn block: one too narrow to draw (a long view's blocks under
    // a pixel) shows none.
    if (clip && int(b.x - a.x) >= 2) {
        const float size = AlongFrom(0.0f, std::min(9.0f, 0.45f * (b.y - a.y)));
        const ImU32 hc = SlotColor(TimelineSlot::Highlight, 230);
        dl->AddTriangleFilled(a, ImVec2(a.x + size, a.y), ImVec2(a.x, a.y + size), hc);
        dl->AddTriangleFilled(ImVec2(b.x - size, a.y), ImVec2(b.x, a.y), ImVec2(b.x, a.y + size), hc);
    }
    if (sel) dl->AddRect(a, b, SlotColor(TimelineSlot::Selection, 255), 2);
}

// The rectangle outside which a block's body lights no pixel: the block, its voice's splice
// marks (which reach past its ends), and a margin for edge smoothing and outlines.
ImVec4 BlockBodyReach(const BlockLook& k, int32_t looks)
{
    constexpr float kMargin = 2.0f;
    ImVec4 r(k.x0 - kMargin, k.y0 - kMargin, k.x1 + kMargin, k.y1 + kMargin);
    // A Clip's corner marks run their own size from each end, past a narrower block's other end.
    if ((k.flags & kBlockClip) && int(k.x1 - k.x0) >= 2) {
        const float size = std::min(9.0f, 0.45f * (k.y1 - k.y0)) + 1.0f;
        r.x = std::min(r.x, k.x1 - size - kMargin);
        r.z = std::max(r.z, k.x0 + size + kMargin);
    }
    if (looks < 0) return r;
    const MixVoice& v = voiceLooks[size_t(looks)].voice;
    const int32_t count = VoiceSpliceCount(v);
    const float w = k.x1 - k.x0;
    for (int32_t m = 0; m < count; ++m) {
        const float x = k.x0 + v.spliceTimes[m] * w;
        const float hw = k.flags & kBlockSpans ? std::max(0.5f * v.spliceLengths[m] * w, 3.0f) : 3.0f;
        r.x = std::min(r.x, x - hw - kMargin);
        r.z = std::max(r.z, x + hw + kMargin);
    }
    return r;
}

// The lanes' kept pixels: a film's blocks hold hundreds of thousands of waveform vertices, which
// the software rasteriser and the frame's fingerprint would pay for every frame.
LayerCache busLaneCache;

// The Clip's fade handle near the pointer: 0 none, 1 in, 2 out.
int FadeHandleAt(ImVec2 a, ImVec2 b, ImVec2 m)
{
    const float size = std::min(9.0f, 0.45f * (b.y - a.y));
    auto near = [&](float x, float y) { return std::fabs(m.x - x) <= 5 + size && std::fabs(m.y - y) <= 5 + size * 0.5f; };
    if (near(a.x + size * 0.5f, a.y)) return 1;
    if (near(b.x - size * 0.5f, a.y)) return 2;
    return 0;
}

void AuditionLayer(AppState& s, const Project& p, int32_t layer)
{
    MixEngine& engine = liveMixEngine;
    if (s.auditionLayer == layer) {
        engine.soloVoice = -1;
        s.lastAuditionedLayer = s.auditionLayer;
        s.auditionLayer = -1;
        return;
    }
    int32_t voice = -1;
    {
        // A click while a worker holds the voices auditions nothing rather than wait for it.
        std::unique_lock<std::mutex> lock(engine.mutex, std::try_to_lock);
        for (size_t v = 0; lock.owns_lock() && v < engine.voices.size(); ++v)
            if (engine.voices[v].layerIndex == layer) {
                voice = int32_t(v);
                break;
            }
    }
    if (voice < 0) return;
    const float t0 = p.layers[size_t(layer)].startTime;
    engine.soloVoice = voice;
    SetPlayPosition(engine, t0);
    s.playhead = t0;
    s.auditionLayer = s.lastAuditionedLayer = layer;
    if (!s.playing) {
        engine.playing.store(1);
        s.playing = true;
    }
}

// Ends a Clip fade or trim drag: the Clip is built again from its new fields.
void FinishClipDrag(int32_t e)
{
    Project& p = activeProject;
    if (e >= 0 && e < int32_t(p.events.size())) {
        BuildClipEvent(p, e);
        SyncEventToMixer(e);
        CheckRenderCacheIntegrity();
    }
    SetPlayPosition(liveMixEngine, GetPlayPositionSeconds(liveMixEngine));
}

// The duration of the Clip's source file, 300 s while it is not known.
float SourceLength(const Event& e)
{
    const auto peaks = FindWaveformPeaks(e.pinnedFile);
    return peaks && peaks->duration > 0 ? peaks->duration : 300.0f;
}

void DrawEmptyGuidance(TimelineFrame& f, AppState& s, const Project& p, const LaneLayout& L)
{
    const char* head = "Ready to build.";
    const char* line = "Press Build to build the sounds.";
    bool libraryLink = false;
    if (p.events.empty()) {
        head = "No events yet.";
        line = "Add events to the timeline, then press Build.";
    } else if (libraryManager.libraries.empty()) {
        head = "Nothing to build yet.";
        libraryLink = true;
    }
    const float cx = f.trackX + 0.5f * f.trackW, cy = 0.5f * (L.top + L.bottom);
    ImFont* big = s.fonts.fontHeading ? s.fonts.fontHeading : ImGui::GetFont();
    const float bigSize = s.fonts.fontHeading ? s.fonts.fontHeading->LegacySize : ImGui::GetFontSize() * 1.3f;
    const ImVec2 hs = big->CalcTextSizeA(bigSize, FLT_MAX, 0, head);
    f.dl->AddText(big, bigSize, ImVec2(std::floor(cx - hs.x * 0.5f), std::floor(cy - hs.y)), SlotColor(TimelineSlot::Text, 220), head);
    const float ly = cy + 4;
    if (!libraryLink) {
        const ImVec2 ls = ImGui::CalcTextSize(line);
        f.dl->AddText(ImVec2(std::floor(cx - ls.x * 0.5f), ly), SlotColor(TimelineSlot::Dim, 255), line);
        return;
    }
    const char* before = "Add a folder of your sounds in  ";
    const char* link = "Library";
    const char* after = "  to build this.";
    const float w0 = ImGui::CalcTextSize(before).x, w1 = ImGui::CalcTextSize(link).x, w2 = ImGui::CalcTextSize(after).x;
    float x = std::floor(cx - (w0 + w1 + w2) * 0.5f);
    f.dl->AddText(ImVec2(x, ly), SlotColor(TimelineSlot::Dim, 255), before);
    x += w0;
    const float lh = ImGui::GetFontSize();
    if (s.activeTab == SideTab_Library) {
        f.dl->AddText(ImVec2(x, ly), SlotColor(TimelineSlot::Accent, 255), link);
    } else {
        ImGui::SetCursorScreenPos(ImVec2(x, ly));
        if (ImGui::InvisibleButton("##liblink", ImVec2(w1, lh))) s.activeTab = SideTab_Library;
        f.dl->AddText(ImVec2(x, ly), SlotColor(TimelineSlot::Highlight, 255), link);
        if (ImGui::IsItemHovered()) {
            f.dl->AddLine(ImVec2(x, ly + lh), ImVec2(x + w1, ly + lh), SlotColor(TimelineSlot::Highlight, 160));
            ImGui::SetMouseCursor(ImGuiMouseCursor_Hand);
        }
    }
    f.dl->AddText(ImVec2(x + w1, ly), SlotColor(TimelineSlot::Dim, 255), after);
}

void DrawPlacementMarker(TimelineFrame& f, const AppState& s, const LaneLayout& L)
{
    if (!timelineLanes.placementArmed) return;
    const float x = f.TimeToX(s.playhead);
    if (x < f.trackX || x > f.TrackRight()) return;
    const float k = 0.6f + 0.4f * std::sin(4.0f * float(ImGui::GetTime()));
    const ImU32 base = timelineLanes.placementBed ? KindColor(ShapeType_Bed, 255) : SlotColor(TimelineSlot::Placement, 255);
    const float top = f.lanesTop, bottom = L.bottom;
    f.dl->AddRectFilled(ImVec2(x - 6, top), ImVec2(x + 6, bottom), WithAlpha(base, int(40 * k)));
    f.dl->AddRectFilled(ImVec2(x - 2, top), ImVec2(x + 2, bottom), WithAlpha(base, int(40 * k + 20)));
    f.dl->AddLine(ImVec2(x, top), ImVec2(x, bottom), WithAlpha(base, int(200 * k)));
    f.dl->AddTriangleFilled(ImVec2(x - 6, top), ImVec2(x + 6, top), ImVec2(x, top + 8), WithAlpha(base, int(220 * k)));
    const char* tag = timelineLanes.placementBed ? "  Bed" : "  Clips";
    const ImVec2 ts = ImGui::CalcTextSize(tag);
    f.dl->AddRectFilled(ImVec2(x + 4, top + 2), ImVec2(x + 10 + ts.x, top + 4 + ts.y), IM_COL32(0, 0, 0, 220), 3);
    f.dl->AddText(ImVec2(x + 6, top + 3), WithAlpha(base, 255), tag);
}

}  // namespace

//-----------------------------------------------------------------------------
// Queries
//-----------------------------------------------------------------------------

bool LastBlockRect(int32_t i, float& x0, float& y0, float& x1, float& y1)
{
    if (i < 0 || i >= int32_t(lastBlocks.size()) || lastBlocks[size_t(i)].x > lastBlocks[size_t(i)].z) return false;
    const ImVec4 r = lastBlocks[size_t(i)];
    x0 = r.x;
    y0 = r.y;
    x1 = r.z;
    y1 = r.w;
    return true;
}

float LastLaneHeight() { return lastLaneHeight; }

bool BusLanesShowKeptPixels() { return busLaneCache.copied; }

bool BusLanesPatchedKeptPixels() { return busLaneCache.patched; }

int32_t WholeLooksCopies()
{
    int32_t n = 0;
    for (const VoiceLooks& looks : voiceLooks) n += looks.frame != 0 && !looks.marksOnly;
    return n;
}

bool WaveformCopiesPending() { return firstCopiesLeft; }

void ForgetLayerVoices()
{
    voiceMap.valid = false;
    for (VoiceLooks& looks : voiceLooks) looks.key = 0;
}

const DeliveryFit* ActiveDeliveryFit()
{
    return timelineLanes.fitPreviewShown && DeliveryPreviewValid ? &liveDeliveryFit : nullptr;
}

bool BusVisible(int32_t bus)
{
    if (bus < 0 || bus >= kMaxBusses) return false;
    return ActiveDeliveryFit() != nullptr || appState.busLanesShown[bus];
}

int32_t LayerBusIndex(int32_t i)
{
    const Project& p = activeProject;
    if (const DeliveryFit* fit = ActiveDeliveryFit())
        if (i >= 0 && i < int32_t(fit->layers.size())) return fit->layers[size_t(i)].group;
    if (i < 0 || i >= int32_t(p.layers.size())) return 0;
    const int32_t e = p.layers[size_t(i)].eventIdx;
    if (e < 0 || e >= int32_t(p.events.size())) return BusAtOrderPosition(p.trackLayout, 0);
    const int32_t b = BusIndexForEvent(p.trackLayout, p.events[size_t(e)]);
    return b >= 0 && b < kMaxBusses ? b : 0;
}

int32_t LayerLaneIndex(int32_t i)
{
    const Project& p = activeProject;
    if (const DeliveryFit* fit = ActiveDeliveryFit())
        if (i >= 0 && i < int32_t(fit->layers.size())) return fit->layers[size_t(i)].groupTrack;
    return i >= 0 && i < int32_t(p.layers.size()) ? p.layers[size_t(i)].groupTrack : 0;
}

int32_t BusLaneCount(int32_t bus)
{
    if (bus < 0 || bus >= kMaxBusses) return 1;
    if (const DeliveryFit* fit = ActiveDeliveryFit()) return std::max(1, fit->fittedLayout.busses[bus].laneCount);
    // A build packs the lanes again on its worker under the layers lock: a frame that cannot take
    // the lock lays the lanes out with the counts it read last.
    static int32_t lastCounts[kMaxBusses] = {};
    Project& p = activeProject;
    std::unique_lock<std::recursive_mutex> lock(p.layersLock, std::try_to_lock);
    if (lock.owns_lock()) lastCounts[bus] = p.trackLayout.busses[bus].laneCount;
    return std::max(1, lastCounts[bus]);
}

int32_t BusLaneOffset(int32_t bus, int32_t lane)
{
    const TrackLayout& layout = ShownLayout();
    const int32_t n = BusCount();
    int32_t rows = 0;
    for (int32_t pos = 0; pos < n; ++pos) {
        const int32_t b = BusAtOrderPosition(layout, pos);
        if (b == bus) return rows + lane;
        if (b >= 0 && b < n && BusVisible(b)) rows += BusLaneCount(b);
    }
    return -1;
}

float VoiceGainAt(const MixVoice& v, float t, bool decon)
{
    if (v.duration <= 0) return 1.0f;
    const float u = std::clamp(t / v.duration, 0.0f, 1.0f);
    float g = 1.0f;
    if (v.intensityCurve && v.intensityPointCount >= 2) {
        const float pos = u * float(v.intensityPointCount - 1);
        const int k = std::min(int(pos), v.intensityPointCount - 2);
        float c = (v.intensityCurve[k] + (v.intensityCurve[k + 1] - v.intensityCurve[k]) * (pos - float(k))) * v.intensityScale;
        c = std::clamp(c, 0.0f, 1.0f);
        g = v.intensityFullRange ? c : 0.3f + 0.7f * c;
    } else if (v.hasEnvelope) {
        const float pos = u * 255.0f;
        const int k = std::min(int(pos), 254);
        g = v.envelope[k] + (v.envelope[k + 1] - v.envelope[k]) * (pos - float(k));
    }
    if (v.hasShapeCurve) {
        const float x = v.shapeCurveLength > 0 ? std::clamp(t / v.shapeCurveLength, 0.0f, 1.0f) : u;
        const float pos = x * 127.0f;
        const int k = std::min(int(pos), 126);
        g *= v.shapeCurve[k] + (v.shapeCurve[k + 1] - v.shapeCurve[k]) * (pos - float(k));
    }
    if (decon && v.hasDeconGain) {
        const float pos = u * 31.0f;
        const int k = std::min(int(pos), 30);
        g *= v.deconGain[k] + (v.deconGain[k + 1] - v.deconGain[k]) * (pos - float(k));
    }
    return g;
}

namespace {
// The chunk boundaries as fractions of their total weight: chunk i ends at its running sum less
// half of the next chunk's crossfade.
bool ChunkBounds(const std::vector<FillChunk>& chunks, std::vector<float>& ends, float& total)
{
    total = 0;
    for (const FillChunk& c : chunks) total += float(c.l - c.x);
    if (chunks.empty() || total < 1) return false;
    ends.resize(chunks.size());
    float run = 0;
    for (size_t i = 0; i < chunks.size(); ++i) {
        run += float(chunks[i].l - chunks[i].x);
        ends[i] = i + 1 < chunks.size() ? run - 0.5f * float(chunks[i + 1].x) : total;
    }
    return true;
}
}  // namespace

int32_t SegmentAtFraction(const std::vector<FillChunk>& chunks, float fraction, float* start, float* end)
{
    std::vector<float> ends;
    float total;
    if (!ChunkBounds(chunks, ends, total)) return -1;
    const float fr = std::isnan(fraction) ? 0.0f : std::clamp(fraction, 0.0f, 1.0f);
    const float at = fr * total;
    int32_t i = 0;
    while (i + 1 < int32_t(ends.size()) && !(ends[size_t(i)] > at)) ++i;
    if (start) *start = i > 0 ? ends[size_t(i - 1)] / total : 0.0f;
    if (end) *end = std::min(ends[size_t(i)], total) / total;
    return i;
}

bool SegmentFractions(const std::vector<FillChunk>& chunks, int32_t index, float& start, float& end)
{
    std::vector<float> ends;
    float total;
    if (index < 0 || index >= int32_t(chunks.size()) || !ChunkBounds(chunks, ends, total)) return false;
    start = index > 0 ? ends[size_t(index - 1)] / total : 0.0f;
    end = std::min(ends[size_t(index)], total) / total;
    return true;
}

float LibraryValuePercentile(float value) { return LibraryValuePercentile(libraryManager, value); }

BusLaneFit FitBusLanes(float areaHeight, float strips, int32_t lanes, float fontSize)
{
    BusLaneFit fit;
    const float n = float(std::max(lanes, 1));
    fit.laneHeight = std::max(2.0f, std::floor(std::min(64.0f, (areaHeight - strips - n) / n)));
    const float readable = std::max(10.0f, std::ceil(fontSize));
    if (fit.laneHeight < readable) {
        fit.laneHeight = readable;
        fit.overflow = std::max(0.0f, std::ceil((fit.laneHeight + 1) * n + strips - areaHeight));
    }
    return fit;
}

void TrimClip(Event& e, Layer& l, bool right, float t, float sourceLength)
{
    const float start = l.startTime, end = l.startTime + l.duration;
    if (!right) {
        t = std::min(t, end - 0.01f);
        float offset = (t - start) + e.clipSourceOffset;
        if (offset < 0) {
            t -= offset;
            offset = 0;
        }
        const float duration = std::min(end - t, std::max(sourceLength - offset, 0.01f));
        e.clipSourceOffset = offset;
        e.duration = duration;
        e.clipSourceDuration = std::max(0.01f, duration);
        e.syncOffset = std::clamp(e.syncOffset, 0.0f, e.duration);
        e.time = t + e.syncOffset;
        l.startTime = t;
        l.sourceOffset = offset;
    } else {
        const float duration = std::clamp(t - start, 0.01f, std::max(sourceLength - e.clipSourceOffset, 0.01f));
        e.duration = duration;
        e.clipSourceDuration = std::max(0.01f, duration);
        e.syncOffset = std::clamp(e.syncOffset, 0.0f, e.duration);
    }
    l.sourceDuration = e.clipSourceDuration;
    l.duration = e.duration;
    l.fadeIn = e.clipFadeIn < 0 ? std::min(0.02f * e.duration, 0.01f) : l.fadeIn;
    l.fadeOut = e.clipFadeOut < 0 ? std::min(0.05f * e.duration, 0.05f) : l.fadeOut;
}

//-----------------------------------------------------------------------------
// Drawing and editing
//-----------------------------------------------------------------------------

void DrawBusLanes(TimelineFrame& f)
{
    AppState& s = appState;
    Project& p = activeProject;
    TimelineLaneState& st = timelineLanes;
    if (f.traceMode) return;
    if (st.fitPreviewShown) RefreshDeliveryPreview();
    const LaneLayout L = LayOutLanes(f, s, p);
    if (L.bottom - L.top < 4) return;
    ImDrawList* dl = f.dl;
    const ImGuiIO& io = ImGui::GetIO();
    const ImVec2 m = io.MousePos;
    const float right = f.TrackRight();
    f.busTop = L.top;

    const bool empty = !p.hasBuiltSound && !s.eventLaneExpanded;
    DrawBusHeaders(f, s, L);
    const BusRows rows = CurrentBusRows();

    // No layers are drawn in a frame that did not get their lock: not even their count is read.
    const int32_t layerCount = f.layersDrawn > 0 ? std::min(f.layersDrawn, int32_t(p.layers.size())) : 0;
    // Each block's place is found once a frame; the two drawing passes walk only the blocks in view,
    // the unselected first and the selected over them.
    static std::vector<int32_t> visible;
    static std::vector<ImVec4> rects;
    static std::vector<char> selected;
    static std::vector<int32_t> busOfEvent;  // looked up once per event, not once per layer
    static std::vector<int32_t> near;        // the layers whose times may put them in view
    const bool fitShown = ActiveDeliveryFit() != nullptr;
    busOfEvent.assign(p.events.size(), kBusNotLookedUp);
    // The selection's membership by event, for the same reason.
    static std::vector<char> eventSelected;
    eventSelected.assign(p.events.size(), 0);
    for (int32_t e : s.selection)
        if (e >= 0 && e < int32_t(eventSelected.size())) eventSelected[size_t(e)] = 1;
    const bool busyRender = s.busyWork.busy.load() && s.busyWork.buildRunning;
    const bool ctxOpen = ImGui::IsPopupOpen("##wfEventCtx");
    const bool hoverOk = ImGui::IsWindowHovered() && !ctxOpen;
    const bool bandActive = s.boxSelecting && s.boxInBusLanes;
    const ImVec2 bandA(std::min(s.boxX0, s.boxX1), std::min(s.boxY0, s.boxY1));
    const ImVec2 bandB(std::max(s.boxX0, s.boxX1), std::max(s.boxY0, s.boxY1));
    // A block under two pixels wide that is not selected, hovered, banded or menu-bound draws
    // only its voice's splice marks, if any (the shown delivery fit draws every block).
    static std::vector<char> narrow;
    static std::vector<char> thin;  // under two pixels wide: no waveform, so no whole copy of the looks
    auto isHovered = [&](const ImVec4& r) { return hoverOk && m.x >= r.x && m.x < r.z && m.y >= r.y && m.y < r.w; };
    visible.clear();
    rects.resize(size_t(std::max(layerCount, 0)));
    selected.resize(size_t(std::max(layerCount, 0)));
    narrow.resize(size_t(std::max(layerCount, 0)));
    thin.resize(size_t(std::max(layerCount, 0)));
    {
        ImVec2 a, b;
        // Only the layers whose times may put them in view are placed, in layer order. A layer
        // record is kilobytes long and placing reads its times, then, of a layer in view, the lane
        // at its end. The times of a layer well ahead are asked for while this one is placed;
        // nearer, once they have come, its lane too, but only when it is in view.
        LayersNearSpan(p, layerCount, f.viewStart, f.viewStart + f.visibleSpan, near);
        const int32_t nearCount = int32_t(near.size());
        constexpr int32_t kTimesAhead = 16, kLaneAhead = 6;
        for (int32_t k = 0; k < nearCount; ++k) {
            const int32_t i = near[size_t(k)];
            if (k + kTimesAhead < nearCount) __builtin_prefetch(&p.layers[size_t(near[size_t(k + kTimesAhead)])].startTime);
            if (k + kLaneAhead < nearCount) {
                const Layer& ahead = p.layers[size_t(near[size_t(k + kLaneAhead)])];
                const float x0 = f.TimeToX(ahead.startTime), x1 = f.TimeToX(ahead.startTime + ahead.duration);
                if (x1 >= f.trackX && x0 <= f.TrackRight()) __builtin_prefetch(&ahead.eventIdx);
            }
            if (BlockRect(f, L, rows, p, i, a, b, fitShown ? nullptr : &busOfEvent)) {
                visible.push_back(i);
                rects[size_t(i)] = ImVec4(a.x, a.y, b.x, b.y);
                const int32_t e = p.layers[size_t(i)].eventIdx;
                const bool sel = e >= 0 && e < int32_t(eventSelected.size()) ? eventSelected[size_t(e)] != 0 : SelectionContains(s, e);
                selected[size_t(i)] = sel;
                thin[size_t(i)] = int(b.x - a.x) < 2;
                narrow[size_t(i)] = thin[size_t(i)] && !sel && !bandActive && !fitShown &&
                                    !(ctxOpen && s.contextLayerIndex == i) && !isHovered(rects[size_t(i)]);
            }
        }
        CopyLooksOfVisibleLayers(visible, layerCount, thin);
    }

    // Only the blocks the last frame drew are cleared: a long project's list is megabytes.
    if (lastBlocks.size() != size_t(std::max(layerCount, 0))) {
        lastBlocks.assign(size_t(std::max(layerCount, 0)), kNotDrawn);
    } else {
        for (int32_t i : lastDrawn)
            if (size_t(i) < lastBlocks.size()) lastBlocks[size_t(i)] = kNotDrawn;
    }
    lastDrawn.clear();
    lastLaneHeight = L.laneH;
    // Which blocks draw a body, and where a block stands for the last frame's hit tests.
    static std::vector<int32_t> drawnBodies;  // in view order
    drawnBodies.clear();
    for (int32_t i : visible) {
        const Layer& l = p.layers[size_t(i)];
        const bool sel = selected[size_t(i)] != 0;
        const ImVec4& r = rects[size_t(i)];
        // A narrow block without splice marks draws nothing: only its place is kept (a long
        // view holds thousands of them).
        if (narrow[size_t(i)] && looksOfLayer[size_t(i)] < 0) {
            lastBlocks[size_t(i)] = r;
            lastDrawn.push_back(i);
            continue;
        }
        if (fitShown && (l.muted || EventMuted(p, l.eventIdx))) continue;
        lastBlocks[size_t(i)] = r;
        lastDrawn.push_back(i);
        // Under two pixels wide a block without its voice's marks draws no body (the pointer
        // over it or a band only draws overlays): it stays out of the key.
        if (thin[size_t(i)] && looksOfLayer[size_t(i)] < 0 && !sel) continue;
        drawnBodies.push_back(i);
    }
    auto bodyOf = [&](int32_t i, bool sel) {
        const Layer& l = p.layers[size_t(i)];
        const ImVec4& r = rects[size_t(i)];
        const bool muted = l.muted || EventMuted(p, l.eventIdx);
        const int32_t looks = looksOfLayer[size_t(i)];
        const Event* e = l.eventIdx >= 0 && l.eventIdx < int32_t(p.events.size()) ? &p.events[size_t(l.eventIdx)] : nullptr;
        const bool clip = e && e->shape == ShapeType_Clip;
        const MixVoice* v = looks >= 0 ? &voiceLooks[size_t(looks)].voice : nullptr;
        ImU32 fill;
        if (muted) {
            fill = SlotColor(TimelineSlot::Muted, 120);
        } else if (busyRender && (!v || v->frameCount < 1)) {
            fill = SlotColor(TimelineSlot::Dim, 120);
        } else if (s.colorByWeight) {
            fill = HeatColor(l.srcW >= 0 ? LibraryValuePercentile(l.srcW) : l.weight);
        } else {
            const int32_t bus = LayerBusIndex(i);
            fill = clip ? IM_COL32(140, 140, 145, 200) : LaneColor(ShownLayout().busses[bus].colorIdx);
        }
        // The block's waveform is drawn only where the block is (a block under two pixels wide
        // draws no body), and only from a whole copy of its voice's looks.
        const bool wave = v && v->duration > 0 && !voiceLooks[size_t(looks)].marksOnly && int(r.z - r.x) >= 2;
        BlockLook k;
        k.x0 = r.x, k.y0 = r.y, k.x1 = r.z, k.y1 = r.w;
        k.fill = fill;
        k.flags = (sel ? kBlockSelected : 0) | (clip ? kBlockClip : 0) | (wave ? kBlockWave : 0) |
                  (e && (e->shape == ShapeType_Fill || e->shape == ShapeType_Bed) ? kBlockSpans : 0);
        k.fadeIn = l.fadeIn, k.fadeOut = l.fadeOut, k.duration = l.duration;
        k.splices = v ? VoiceSpliceCount(*v) : 0;
        k.stamp = wave ? voiceLooks[size_t(looks)].stamp : 0;
        return k;
    };

    // The bodies the kept pixels hold, in drawing order (the unselected, then the selected over
    // them), the layer of each, and as the key of the lanes' pixels every input they are drawn from.
    static std::vector<BlockLook> bodies;
    static std::vector<int32_t> bodyLooks, bodyLayers;
    static std::vector<uint8_t> key;
    bodies.clear();
    bodyLooks.clear();
    bodyLayers.clear();
    for (int pass = 0; pass < 2; ++pass)
        for (int32_t i : drawnBodies) {
            const bool sel = selected[size_t(i)] != 0;
            if (sel != (pass == 1)) continue;
            bodies.push_back(bodyOf(i, sel));
            bodyLooks.push_back(looksOfLayer[size_t(i)]);
            bodyLayers.push_back(i);
        }
    // Each body's record (its look, then its splice marks) where the key says it starts.
    static std::vector<size_t> recordAt;
    recordAt.resize(bodies.size());
    key.clear();
    PutKeyBytes(key, themePalette.entries, kThemePaletteSize);
    const size_t headerBytes = key.size();
    for (size_t k = 0; k < bodies.size(); ++k) {
        recordAt[k] = key.size();
        PutKeyBytes(key, &bodies[k], 1);
        if (bodies[k].splices > 0) {
            const MixVoice& v = voiceLooks[size_t(bodyLooks[k])].voice;
            PutKeyBytes(key, v.spliceTimes.data(), size_t(bodies[k].splices));
            PutKeyBytes(key, v.spliceLengths.data(), size_t(bodies[k].splices));
        }
    }
    const ImVec2 areaMin(f.trackX, L.top), areaMax(right, L.bottom);
    const ImU32 areaFill = SlotColor(TimelineSlot::TrackBackground, 255);
    // The bodies are clipped to the whole pixels the lanes' fill covers: at an edge that falls
    // inside a pixel none lights that pixel (which the kept pixels leave out), so a patch may
    // reach any block in view.
    const ImVec2 bodiesMin(std::ceil(areaMin.x - 0.5f), std::ceil(areaMin.y - 0.5f));
    const ImVec2 bodiesMax(std::ceil(areaMax.x - 0.5f), std::ceil(areaMax.y - 0.5f));
    static std::vector<ImVec4> reach;
    reach.resize(bodies.size());
    for (size_t k = 0; k < bodies.size(); ++k) reach[k] = BlockBodyReach(bodies[k], bodyLooks[k]);
    auto meets = [](const ImVec4& a, const ImVec4& b) { return a.x < b.z && b.x < a.z && a.y < b.w && b.y < a.w; };
    // What the kept pixels were drawn from, as far as this code knows (each body's layer, reach
    // and record, and the key), for the next frame.
    static std::vector<KeptPart> keptParts, parts;
    static std::vector<uint8_t> keptKey, nextKeptKey;  // the key as it is now: showing the kept pixels takes it
    // And where the view stood: one moved along by whole pixels at the same zoom moves every block
    // by as many.
    static double keptOrigin = 0, keptScale = 0;
    static ImVec4 keptArea;
    const double origin = f.OriginPixels(), scale = f.PixelsPerSecond();
    const ImVec4 area(areaMin.x, areaMin.y, areaMax.x, areaMax.y);
    nextKeptKey = key;
    parts.resize(bodies.size());
    for (size_t k = 0; k < bodies.size(); ++k) parts[k] = KeptPart{bodyLayers[k], reach[k], recordAt[k]};
    bool shown = false;
    {
        // Where only some blocks changed, the kept pixels are drawn again within those blocks'
        // rectangles (as they were and as they are) rather than the lanes laid out and drawn
        // whole: the background's renders give blocks new looks (a waveform, peak or loudness) on
        // most frames for minutes after an open, a selection stepped by key changes two events'
        // blocks, a drag moves one event's. The blocks are matched by layer. Outside the
        // rectangles the picture stays what it was: a block that did not change keeps its place
        // among the others that did not (the unselected and the selected each in view order), and
        // one that changed lights no pixel there, before or now. Overlapping rectangles (an
        // event's layers lie over each other, and a long one under all the others) are drawn
        // again as one around them.
        //
        // A view moved along (a scroll, the playhead followed) by whole pixels at the same zoom
        // moves the kept pixels with it: the blocks are compared where the move puts them, and
        // what comes into view is drawn with those that changed. Blocks that leave or enter the
        // view count among the changed, so more may change than when the view holds still.
        static std::vector<ImVec4> changed;
        int shift = 0;
        if (scale == keptScale && area.x == keptArea.x && area.y == keptArea.y && area.z == keptArea.z &&
            area.w == keptArea.w && origin != keptOrigin && std::abs(keptOrigin - origin) < double(bodiesMax.x - bodiesMin.x))
            shift = int(keptOrigin - origin);
        // A frame's first waveform copies (kFirstCopiesPerFrame) change that many blocks at once
        // for several frames after a zoom: patched, they cost each frame what they cover, where
        // the lanes drawn whole cost the whole view every one of those frames.
        constexpr size_t kMostChangedBlocks = 256;
        static_assert(kMostChangedBlocks > kFirstCopiesPerFrame, "a frame's first copies are patched");
        bool patchable = false;
        if (shift != 0) {
            static std::vector<KeptPart> movedParts;
            static std::vector<uint8_t> movedKey;
            movedParts = keptParts;
            movedKey = keptKey;
            for (KeptPart& part : movedParts) {
                if (part.recordAt + sizeof(BlockLook) > movedKey.size()) continue;  // refused below
                part.rect.x += float(shift), part.rect.z += float(shift);
                BlockLook look;
                std::memcpy(&look, movedKey.data() + part.recordAt, sizeof(look));
                look.x0 += float(shift), look.x1 += float(shift);
                std::memcpy(movedKey.data() + part.recordAt, &look, sizeof(look));
            }
            patchable = ChangedPartRects(movedParts, movedKey, parts, key, headerBytes, layerCount, kMostChangedBlocks, changed);
        } else {
            patchable = ChangedPartRects(keptParts, keptKey, parts, key, headerBytes, layerCount, kMostChangedBlocks, changed);
        }
        if (patchable && (shift != 0 || !changed.empty()))
            if (ImDrawList* list = BeginLayerPatch(busLaneCache, dl, areaMin, areaMax, areaFill, keptKey, key, shift)) {
                if (shift != 0) {
                    changed.push_back(LayerShiftUncovered(busLaneCache));
                    MergeOverlappingRects(changed);
                }
                for (const ImVec4& c : changed) {
                    const ImVec4 pixels = PatchLayerRect(busLaneCache, c);
                    list->PushClipRect(bodiesMin, bodiesMax, true);
                    // Only the rectangle's pixels are kept: an ambience under a few changed pixels
                    // lays out a few columns of its waveform, not its whole width.
                    for (size_t k = 0; k < bodies.size(); ++k)
                        if (meets(reach[k], pixels)) DrawBlockBody(list, bodies[k], bodyLooks[k], &pixels);
                    list->PopClipRect();
                }
                shown = EndLayerPatch(busLaneCache, dl);
            }
    }
    if (!shown && !ShowKeptLayer(busLaneCache, dl, areaMin, areaMax, areaFill, key)) {
        ImDrawList* list = BeginLayerCache(busLaneCache, dl, areaMin, areaMax, areaFill);
        list->PushClipRect(bodiesMin, bodiesMax, true);
        for (size_t k = 0; k < bodies.size(); ++k) DrawBlockBody(list, bodies[k], bodyLooks[k]);
        list->PopClipRect();
        EndLayerCache(busLaneCache, dl);
    }
    keptParts.swap(parts);
    keptKey.swap(nextKeptKey);
    keptOrigin = origin, keptScale = scale, keptArea = area;

    // What follows the pointer, over the bodies: the fill section under it (or the one the open
    // menu acts on) and the band's blocks.
    dl->PushClipRect(areaMin, areaMax, true);
    for (int pass = 0; pass < 2; ++pass)
        for (int32_t i : visible) {
            const Layer& l = p.layers[size_t(i)];
            if ((selected[size_t(i)] != 0) != (pass == 1)) continue;
            if (narrow[size_t(i)] && looksOfLayer[size_t(i)] < 0) continue;
            if (fitShown && (l.muted || EventMuted(p, l.eventIdx))) continue;
            const ImVec4& r = rects[size_t(i)];
            const ImVec2 a(r.x, r.y), b(r.z, r.w);
            if (l.fillChunks.size() >= 2) {
                float c0 = 0, c1 = 0;
                bool show = false;
                if (ctxOpen && s.contextLayerIndex == i)
                    show = SegmentFractions(l.fillChunks, s.contextSectionIndex, c0, c1);
                else if (isHovered(r))
                    show = SegmentAtFraction(l.fillChunks, (m.x - a.x) / (b.x - a.x), &c0, &c1) >= 0;
                if (show) {
                    const ImVec2 ca(a.x + c0 * (b.x - a.x), a.y), cb(a.x + c1 * (b.x - a.x), b.y);
                    dl->AddRectFilled(ca, cb, SlotColor(TimelineSlot::Accent, 50));
                    dl->AddRect(ca, cb, SlotColor(TimelineSlot::Accent, 200));
                }
            }
            if (bandActive && a.x <= bandB.x && b.x >= bandA.x && a.y <= bandB.y && b.y >= bandA.y) {
                dl->AddRectFilled(a, b, SlotColor(TimelineSlot::Accent, 70), 2);
                dl->AddRect(a, b, SlotColor(TimelineSlot::Accent, 230), 2);
            }
        }
    if (bandActive) {
        dl->AddRectFilled(bandA, bandB, SlotColor(TimelineSlot::Selection, 20));
        dl->AddRect(bandA, bandB, SlotColor(TimelineSlot::Selection, 80));
    }
    dl->PopClipRect();

    // The vertical scrollbar.
    const float areaH = L.bottom - L.top;
    if (!L.focus && L.overflow > 0) {
        const float thumbH = std::max(24.0f, areaH * areaH / (L.overflow + areaH));
        const float barX = right - 8;
        dl->AddRectFilled(ImVec2(barX, L.top), ImVec2(right, L.bottom), SlotColor(TimelineSlot::Panel, 180));
        const float thumbY = L.top + (areaH - thumbH) * (st.trackScroll / L.overflow);
        ImGui::SetCursorScreenPos(ImVec2(barX, L.top));
        ImGui::InvisibleButton("##tlvscroll", ImVec2(8, areaH));
        if (ImGui::IsItemActive() && areaH > thumbH)
            st.trackScroll = std::clamp(st.trackScroll + io.MouseDelta.y * L.overflow / (areaH - thumbH), 0.0f, L.overflow);
        dl->AddRectFilled(ImVec2(barX + 1, thumbY), ImVec2(right - 1, thumbY + thumbH), SlotColor(TimelineSlot::Dim, 200), 3);
    }
    // The wheel scrolls lanes that overflow; otherwise it zooms (the frame's zoom).
    const bool overArea = ImGui::IsWindowHovered() && m.y >= L.top && m.y <= L.bottom && m.x >= f.x0 && m.x <= right;
    if (overArea && !L.focus && L.overflow > 0 && std::fabs(io.MouseWheel) > 0.01f && (m.x >= f.trackX || io.KeyShift)) {
        st.trackScroll = std::clamp(st.trackScroll - io.MouseWheel * 3 * (L.laneH + 1), 0.0f, L.overflow);
        f.wheelTaken = true;
    }

    // The guidance's link comes before the pointer zone so that it takes the pointer first.
    if (empty) DrawEmptyGuidance(f, s, p, L);

    // The pointer zone over the whole area.
    const float zoneW = std::max(right - f.trackX - (L.overflow > 0 && !L.focus ? 8 : 0), 1.0f);
    ImGui::SetCursorScreenPos(ImVec2(f.trackX, L.top));
    ImGui::InvisibleButton("##tlzone", ImVec2(zoneW, areaH), ImGuiButtonFlags_MouseButtonLeft | ImGuiButtonFlags_MouseButtonRight);
    const bool dragging = ImGui::GetDragDropPayload() && ImGui::GetDragDropPayload()->IsDataType("MATERIAL_FILE");
    bool placed = false;  // a dropped file added an event and its layers after the blocks were placed
    if (dragging) {
        ImGui::PushStyleColor(ImGuiCol_DragDropTarget, IM_COL32(0, 0, 0, 0));
        DrawItemHighlight(dl, ImVec2(f.trackX, L.top), ImVec2(right, L.bottom), true);
    }
    if (ImGui::BeginDragDropTarget()) {
        // The payload carries the result's row; the dragged sound itself is the copy in materialDrag.
        if (ImGui::AcceptDragDropPayload("MATERIAL_FILE") && f.editable && !s.materialDrag.path.empty()) {
            PushUndo();
            PlaceFileAsClipEvent(s.materialDrag.path, ClampToContent(f.XToTime(m.x)));
            placed = true;
        }
        ImGui::EndDragDropTarget();
    }
    if (dragging) ImGui::PopStyleColor();

    // The blocks this frame placed, unless a drop changed the layers since: then every layer is
    // placed again.
    auto shownBlocks = [&](auto&& each) {
        if (!placed) {
            for (int32_t i : visible) {
                const ImVec4& r = rects[size_t(i)];
                each(i, ImVec2(r.x, r.y), ImVec2(r.z, r.w));
            }
            return;
        }
        for (int32_t i = 0; i < layerCount; ++i) {
            ImVec2 a, b;
            if (BlockRect(f, L, rows, p, i, a, b)) each(i, a, b);
        }
    };
    // The block under the pointer (the last drawn wins: selected blocks lie on top).
    auto hitBlock = [&](ImVec2& ha, ImVec2& hb) {
        int32_t hit = -1;
        for (int pass = 0; pass < 2; ++pass)
            shownBlocks([&](int32_t i, ImVec2 a, ImVec2 b) {
                const Layer& l = p.layers[size_t(i)];
                if (SelectionContains(s, l.eventIdx) != (pass == 1)) return;
                if (m.x >= a.x - 1 && m.x <= b.x + 1 && m.y >= a.y && m.y <= b.y && m.y >= L.top && m.y <= L.bottom) {
                    hit = i;
                    ha = a;
                    hb = b;
                }
            });
        return hit;
    };
    const bool zoneHovered = ImGui::IsItemHovered();
    if (zoneHovered && ImGui::IsMouseClicked(ImGuiMouseButton_Left)) {
        ImVec2 a, b;
        const int32_t hit = hitBlock(a, b);
        if (hit >= 0) {
            const int32_t e = p.layers[size_t(hit)].eventIdx;
            const Event* ev = e >= 0 && e < int32_t(p.events.size()) ? &p.events[size_t(e)] : nullptr;
            const int fade = ev && ev->shape == ShapeType_Clip ? FadeHandleAt(a, b, m) : 0;
            const bool leftEdge = ev && ev->shape == ShapeType_Clip && std::fabs(m.x - a.x) <= 4;
            const bool rightEdge = ev && ev->shape == ShapeType_Clip && std::fabs(m.x - b.x) <= 4;
            if (io.KeyCtrl && liveMixEngine.voicesReady.load()) {
                SelectEvent(s, e);
                AuditionLayer(s, p, hit);
            } else if (fade && f.editable) {
                PushUndo();
                SelectEvent(s, e);
                st.clipFadeDrag = e;
                st.clipFadeOut = fade == 2;
            } else if ((leftEdge || rightEdge) && f.editable) {
                PushUndo();
                SelectEvent(s, e);
                st.clipTrimDrag = e;
                st.clipTrimRight = rightEdge && !leftEdge;
            } else if (io.KeyShift) {
                SelectEventRange(s, e, TimeOrder(p.events));
            } else {
                SelectEventEx(s, e, p.events, io.KeyAlt);
            }
            s.selectionChanged = true;
        } else {
            s.boxSelecting = true;
            s.boxInBusLanes = true;
            s.boxX0 = s.boxX1 = m.x;
            s.boxY0 = s.boxY1 = m.y;
        }
    }
    if (zoneHovered && ImGui::IsMouseClicked(ImGuiMouseButton_Right)) {
        ImVec2 a, b;
        const int32_t hit = hitBlock(a, b);
        if (hit >= 0) {
            const Layer& l = p.layers[size_t(hit)];
            if (!SelectionContains(s, l.eventIdx)) SelectEventEx(s, l.eventIdx, p.events, false);
            s.contextLayerIndex = hit;
            s.contextSectionIndex = l.fillChunks.size() >= 2 ? SegmentAtFraction(l.fillChunks, (m.x - a.x) / std::max(b.x - a.x, 1.0f), nullptr, nullptr) : -1;
            ImGui::OpenPopup("##wfEventCtx");
        }
    }

    const bool held = ImGui::IsMouseDown(ImGuiMouseButton_Left);
    // Clip fades and trims while the button is held; the Clip is built again on release.
    const int32_t dragEvent = st.clipFadeDrag >= 0 ? st.clipFadeDrag : st.clipTrimDrag;
    if (dragEvent >= 0) {
        if (dragEvent >= int32_t(p.events.size()) || !f.editable) {
            st.clipFadeDrag = st.clipTrimDrag = -1;
        } else if (held) {
            std::unique_lock<std::recursive_mutex> lock(p.layersLock, std::try_to_lock);
            Layer* layer = nullptr;
            if (lock.owns_lock())
                for (Layer& l : p.layers)
                    if (l.eventIdx == dragEvent) {
                        layer = &l;
                        break;
                    }
            Event& e = p.events[size_t(dragEvent)];
            const float t = ClampToContent(f.XToTime(m.x));
            s.timelineDragging = true;
            if (layer && st.clipFadeDrag >= 0 && layer->duration > 0) {
                const float limit = 0.5f * layer->duration;
                if (st.clipFadeOut) {
                    e.clipFadeOut = std::clamp(layer->startTime + layer->duration - t, 0.0f, limit);
                    layer->fadeOut = e.clipFadeOut;
                } else {
                    e.clipFadeIn = std::clamp(t - layer->startTime, 0.0f, limit);
                    layer->fadeIn = e.clipFadeIn;
                }
            } else if (layer && st.clipTrimDrag >= 0) {
                TrimClip(e, *layer, st.clipTrimRight, t, SourceLength(e));
                NoteLayerTimesChanged(p, {int32_t(layer - p.layers.data())});
                RepackAllTracks(p);
            }
        } else {
            st.clipFadeDrag = st.clipTrimDrag = -1;
            FinishClipDrag(dragEvent);
        }
    }
    if (s.boxSelecting && s.boxInBusLanes) {
        if (held) {
            s.boxX1 = m.x;
            s.boxY1 = m.y;
        } else {
            s.boxSelecting = false;
            s.selection.clear();
            shownBlocks([&](int32_t i, ImVec2 a, ImVec2 b) {
                if (a.x <= bandB.x && b.x >= bandA.x && a.y <= bandB.y && b.y >= bandA.y)
                    s.selection.insert(p.layers[size_t(i)].eventIdx);
            });
            if (!io.KeyAlt) ExpandSelectionToFolders(s, p.events);
            s.selectedEvent = s.selection.empty() ? -1 : *s.selection.begin();
            if (!s.selection.empty()) s.activeTab = SideTab_Events;
            s.selectionChanged = true;
        }
    }

    if (DrawEventContextMenu("##wfEventCtx")) f.layersDrawn = std::min(f.layersDrawn, int32_t(p.layers.size()));
    DrawPlacementMarker(f, s, L);
}
