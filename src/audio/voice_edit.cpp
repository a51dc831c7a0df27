/*
 * Changes the engine's voice list and the voices' links to events and layers while the mixer may
 * be using them. Changes to the list are made under the engine mutex, and audio taken out of it is
 * handed to a local or the caller so that it is freed after the unlock. Voices find their layer by
 * uid and their event by index. Fade entries and replaced flags run parallel to the voice list by
 * position, so whatever shortens the list must keep them in step or clear them.
 */
#include "audio/voice_edit.h"

#include <algorithm>
#include <cmath>
#include <mutex>
#include <unordered_map>

#include "audio/mix_engine.h"
#include "audio/group_gains.h"
#include "base/loudness.h"
#include "model/project.h"
#include "render/layer_render.h"

//-----------------------------------------------------------------------------
// Edit protocol
//-----------------------------------------------------------------------------

void LockMixEngine()
{
    liveMixEngine.mutex.lock();  // std::system_error when the platform lock fails
}

void RelinkVoicesAndUnlock()
{
    const std::vector<Event>& events = activeProject.events;
    const int32_t eventCount = (int32_t)events.size();
    // A voice whose curve is already null is passed over, so one that lost its event here is not
    // linked again by a later call.
    for (MixVoice& voice : liveMixEngine.voices) {
        if (!voice.intensityCurve)
            continue;
        if (voice.eventIndex >= 0 && voice.eventIndex < eventCount)
            voice.intensityCurve = events[voice.eventIndex].intensity;
        else
            voice.intensityCurve = nullptr;
    }
    liveMixEngine.mutex.unlock();
}

// SnapshotVoices takes and releases the engine mutex itself, and that mutex is not recursive. The
// list must therefore be gathered before LockMixEngine, as ScopedCurveEdit does by filling its
// member ahead of the constructor body.
std::vector<MixVoice*> VoicesWithCurves()
{
    std::vector<MixVoice*> curved;
    for (MixVoice* voice : SnapshotVoices(liveMixEngine))
        if (voice->intensityCurve)
            curved.push_back(voice);
    return curved;
}

void RelinkCurveVoicesAndUnlock(const std::vector<MixVoice*>& voices)
{
    const std::vector<Event>& events = activeProject.events;
    const int32_t eventCount = (int32_t)events.size();
    // The pointers were gathered before the lock, so no listed voice may have been removed since.
    // There is no null test, as only voices with a curve were listed.
    for (MixVoice* voice : voices)
        voice->intensityCurve =
            voice->eventIndex >= 0 && voice->eventIndex < eventCount ? events[voice->eventIndex].intensity : nullptr;
    liveMixEngine.mutex.unlock();
}

void RelinkVoicesIfMovedAndUnlock(const Event* before)
{
    // The old address is only compared, never read, so it may already be dangling. An erase in
    // place leaves the address unchanged as well, yet can put a voice's event index past the end,
    // which this test does not notice; such edits need RelinkVoicesAndUnlock.
    if (activeProject.events.data() != before) {
        RelinkVoicesAndUnlock();
        return;
    }
    liveMixEngine.mutex.unlock();
}

//-----------------------------------------------------------------------------
// Voices and layers
//-----------------------------------------------------------------------------

std::unordered_map<uint32_t, int32_t> LayerPositionsByUid(const std::vector<Layer>& layers)
{
    std::unordered_map<uint32_t, int32_t> positions;
    positions.reserve(layers.size());
    for (size_t i = 0; i < layers.size(); i++)
        positions[layers[i].uid] = (int32_t)i;  // a later repeated uid wins
    return positions;
}

// Leaves voiceCount and voiceReplaced as they are, so the caller has to bring both into line with
// the shorter list, as RerenderEventVoices does.
RemovedVoices CompactVoices(MixEngine& engine, const std::function<bool(const MixVoice&)>& drop)
{
    const size_t fadeInCount = engine.voiceFadeIn.size();
    const size_t fadeOutCount = engine.voiceFadeOut.size();
    size_t keptFadeIn = 0, keptFadeOut = 0, i = 0;
    // Only the pointers move; the dropped records go back to the caller. RemoveIf asks about
    // each voice once, in order, so the fade entries follow along.
    RemovedVoices removed = engine.voices.RemoveIf([&](const MixVoice& voice) {
        const bool dropped = drop(voice);
        // Entries are packed in place, which works because the write position never passes i. With
        // four voices, three fade-in entries and voice 1 dropped, entries 0 and 2 move to 0 and 1,
        // the last voice has none to move, and the list ends at two.
        if (!dropped && i < fadeInCount)
            engine.voiceFadeIn[keptFadeIn++] = engine.voiceFadeIn[i];
        if (!dropped && i < fadeOutCount)
            engine.voiceFadeOut[keptFadeOut++] = engine.voiceFadeOut[i];
        i++;
        return dropped;
    });
    engine.voiceFadeIn.resize(keptFadeIn);
    engine.voiceFadeOut.resize(keptFadeOut);
    return removed;
}

std::vector<MixVoice*> SnapshotVoices(MixEngine& engine)
{
    std::lock_guard<std::mutex> lock(engine.mutex);
    return engine.voices.Pointers();
}

void RelinkVoicesToLayers()
{
    // The map is built before the lock is taken, which keeps the time the mutex is held down to
    // the walk over the voices.
    const auto positions = LayerPositionsByUid(activeProject.layers);
    std::lock_guard<std::mutex> lock(liveMixEngine.mutex);
    for (MixVoice& voice : liveMixEngine.voices) {
        auto it = positions.find(voice.layerUid);
        voice.layerIndex = it == positions.end() ? -1 : it->second;
    }
    liveMixEngine.voices.NoteIdentityChanged();
}

std::vector<MixVoice> ClearMixVoices(MixEngine& engine)
{
    engine.foldPreviewActive = 0;
    std::vector<MixVoice> preview;
    preview.swap(engine.foldPreviewVoices);
    engine.foldPreviewFadeIn.clear();
    engine.foldPreviewFadeOut.clear();
    // These flags go by voice position and mean nothing without the preview. Clearing them also
    // lets CompactVoices shift the voices afterwards without leaving flags on the wrong ones.
    engine.voiceReplaced.clear();
    return preview;
}

void SyncVoicesWithLayers()
{
    const std::vector<Layer>& layers = activeProject.layers;
    const auto positions = LayerPositionsByUid(layers);
    std::lock_guard<std::mutex> lock(liveMixEngine.mutex);
    for (MixVoice& voice : liveMixEngine.voices) {
        auto it = positions.find(voice.layerUid);
        // A voice whose layer is gone keeps its last start time and gain curve.
        if (it == positions.end())
            continue;
        const Layer& layer = layers[it->second];
        voice.startTime = layer.startTime + layer.deconOffset;
        voice.hasDeconGain = layer.hasDeconGain;
        // Without a gain curve the old values stay in the voice, so hasDeconGain must be checked
        // before they are used.
        if (layer.hasDeconGain)
            voice.deconGain.assign(std::begin(layer.deconGain), std::end(layer.deconGain));
    }
}

//-----------------------------------------------------------------------------
// Re-rendering one event, mixer strips
//-----------------------------------------------------------------------------

void RerenderEventVoices(MixEngine& engine, int32_t eventIndex, std::vector<Layer>& layers,
                         int32_t sampleRate, const std::vector<float>& eventGains,
                         const std::vector<Event>& events, int32_t scaleType, int32_t scaleRoot,
                         std::recursive_mutex* layersLock)
{
    engine.voicesReady.store(0);
    RemovedVoices removed;  // freed after the lock is let go
    std::vector<MixVoice> preview;
    {
        std::lock_guard<std::mutex> lock(engine.mutex);
        // The preview goes first, because its replaced flags match the voice positions only until
        // CompactVoices closes the gaps.
        preview = ClearMixVoices(engine);
        engine.sampleRate = sampleRate;
        removed = CompactVoices(engine, [&](const MixVoice& v) { return v.eventIndex == eventIndex; });
        engine.voiceCount.store((int32_t)engine.voices.size());
    }
    // The render writes its results (resolved path, tuning, flags, chunks) back into the layer.
    std::vector<Layer>& mutableLayers = layers;
    // The render gets one count for both arrays, so it is the shorter length: five events with
    // four gains give 4.
    const int32_t eventCount = (int32_t)std::min(events.size(), eventGains.size());
    const Event* eventData = events.empty() ? nullptr : events.data();
    for (size_t i = 0; i < mutableLayers.size(); i++) {
        if (mutableLayers[i].eventIdx != eventIndex)
            continue;
        if (layersLock)
            RenderSharedLayerToVoice(engine, mutableLayers, i, *layersLock, sampleRate, eventGains.data(), eventCount,
                                     eventData, scaleType, scaleRoot, false);
        else
            RenderLayerToVoice(engine, mutableLayers[i], (int)i, sampleRate, eventGains.data(), eventCount, eventData,
                               scaleType, scaleRoot, false);
    }
    // Runs once the event's layers have all been rendered, and after the block above has let go of
    // the mutex.
    NormaliseGroupGains(engine, false);
}

void SyncMixerStrips(MixEngine& engine, std::vector<Layer>& layers)
{
    const auto positions = LayerPositionsByUid(layers);
    std::vector<MixVoice> preview;  // freed after the lock is let go
    {
        std::lock_guard<std::mutex> lock(engine.mutex);
        preview = ClearMixVoices(engine);
        for (MixVoice& voice : engine.voices) {
            auto it = positions.find(voice.layerUid);
            if (it == positions.end())
                continue;
            Layer& layer = layers[it->second];
            voice.bus = layer.group;
            voice.track = layer.track;
            // Unity is the starting point, so turning normalisation off and syncing again removes
            // the earlier gain. Voices without frames or too quiet to normalise also keep 1.
            float g = 1.0f;
            if (engine.normaliseToTargets && voice.frameCount > 0) {
                // A loudness below -900 marks a voice not yet measured. The result is stored in
                // the voice, so later syncs reuse loudness and peak; new samples need the marker
                // set again to be measured.
                if (voice.loudness < -900.0f) {
                    // The count is held to the samples really present, and a right channel shorter
                    // than that is left out of both loudness and peak.
                    const int frames = std::min<int>(voice.frameCount, (int)voice.samples.size());
                    const bool right = voice.stereo && (int)voice.samplesRight.size() >= frames;
                    voice.loudness = MeasureIntegratedLoudness(voice.samples.data(),
                                                               right ? voice.samplesRight.data() : nullptr, frames,
                                                               engine.sampleRate.load());
                    float peak = 0.0f;
                    for (int i = 0; i < frames; i++)
                        peak = std::max(peak, std::fabs(voice.samples[i]));
                    if (right)
                        for (int i = 0; i < frames; i++)
                            peak = std::max(peak, std::fabs(voice.samplesRight[i]));
                    voice.peak = peak;
                }
                if (voice.loudness > -90.0f) {
                    const int32_t bus = std::clamp(voice.bus, 0, kMixBusses - 1);
                    // The correction is limited to 30 dB down and 18 dB up, then capped so the
                    // peak stays at or below 0.891, about -1 dBFS. A target of -18 and a loudness
                    // of -30 give +12 dB, a gain of 3.98; with a peak of 0.5 the cap lowers it to
                    // 1.782.
                    const float d = std::clamp(engine.busTargetLufs[bus] - voice.loudness, -30.0f, 18.0f);
                    g = std::pow(10.0f, d / 20.0f);
                    if (voice.peak > 0.0f)
                        g = std::min(g, 0.891f / voice.peak);
                }
            }
            voice.normGain = g;
            layer.normGain = g;
        }
    }
    NormaliseGroupGains(engine, true);
}

//-----------------------------------------------------------------------------
// Delivery preview
//-----------------------------------------------------------------------------

void InstallTrackLayout(MixEngine& engine, std::vector<MixVoice>& previewVoices, const std::vector<float>& fadeIn,
                        const std::vector<float>& fadeOut, const std::vector<uint8_t>& layerFlags)
{
    std::vector<MixVoice> previous;
    {
        std::lock_guard<std::mutex> lock(engine.mutex);
        previous.swap(engine.foldPreviewVoices);
        // The engine's list is empty after the swap above, so the caller's vector comes back empty
        // and no audio is copied under the lock.
        engine.foldPreviewVoices.swap(previewVoices);
        engine.foldPreviewFadeIn = fadeIn;
        engine.foldPreviewFadeOut = fadeOut;
        engine.voiceReplaced.assign(engine.voices.size(), 0);
        // The flags are indexed by layer but the marks by voice, so each voice's layerIndex must
        // be current here. A voice with index -1, or one past the end of the flags, stays unmarked
        // and keeps sounding as a live voice.
        for (size_t i = 0; i < engine.voices.size(); i++) {
            const int32_t li = engine.voices[i].layerIndex;
            if (li >= 0 && (size_t)li < layerFlags.size() && layerFlags[li])
                engine.voiceReplaced[i] = 1;
        }
        engine.foldPreviewActive = 1;
    }
    // The previous preview's audio is released outside the lock.
}

void ClearMixVoicesLocked()
{
    // Locals are destroyed in reverse order, so this has to stay declared above the lock guard;
    // below it, the audio would be freed with the mutex still held.
    std::vector<MixVoice> preview;  // freed after the lock is let go
    std::lock_guard<std::mutex> lock(liveMixEngine.mutex);
    preview = ClearMixVoices(liveMixEngine);
}
