/*
 * Defines the one global application state and the steps that change it together with the mix
 * engine: spatial settings are copied to the live engine, and a reset empties an engine and the
 * render caches. ClearProjectLists touches only the state it is given.
 */
#include "model/app_state.h"

#include <algorithm>

#include "audio/voice_edit.h"
#include "render/render_caches.h"

AppState appState;

void SetStatusMessage(const std::string& text, float seconds)
{
    appState.statusMessage = text;
    appState.statusMessageTime = seconds;
}

void SetSpatialSettings(AppState& state, float amount, float diffuse)
{
    state.spatialAmount = std::clamp(amount, 0.0f, 1.0f);
    state.spatialDiffuse = std::clamp(diffuse, 0.0f, 1.0f);
    liveMixEngine.spatialAmount.store(state.spatialAmount);
    liveMixEngine.spatialDiffuse.store(state.spatialDiffuse);
}

void ResetMixEngine(MixEngine& engine)
{
    engine.playing.store(0);
    engine.voicesReady.store(0);
    engine.voiceCount.store(0);
    engine.renderedLayerCount.store(0);

    // Both lists are declared outside the locked block so that they outlive it, and the mutex is
    // not held while their contents are freed.
    StableVector<MixVoice> released;
    std::vector<MixVoice> preview;
    {
        std::lock_guard<std::mutex> lock(engine.mutex);
        preview = ClearMixVoices(engine);
        released.swap(engine.voices);
        engine.voiceFadeIn.clear();
        engine.voiceFadeOut.clear();
        engine.voiceTexts.clear();
    }
    released.clear();  // the voices' audio is freed outside the lock
    preview.clear();

    // One lock at a time, never two at once.
    EmptySourceCache();
    EmptyAlloyResultCache();
}

void ClearProjectLists(AppState& state)
{
    // These lists hold indices, which would point at other entries once the markers below are
    // replaced.
    state.selectedTraceEvents.clear();
    state.traceContextEvents.clear();
    state.traceBandBaseEvents.clear();
    state.selectedImportedMarkers.clear();
    state.traceContextMarkers.clear();
    state.traceBandBaseMarkers.clear();
    state.traceClickKind = -1;
    state.traceClickIndex = -1;

    state.savedView[0] = -1.0f;
    state.savedView[1] = -1.0f;
    state.savedView[2] = -1.0f;

    state.importedMarkers = ImportedMarkers();
}
