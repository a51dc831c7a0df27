/*
 * Turns a Clip event back into the events and layers its file's manifest holds. The checks and the
 * manifest read come before the undo snapshot, so a refusal leaves the project and the undo
 * history alone. Events are placed first, because the layers link to their new indices; track
 * packing, lane counts, mixer sync and selection follow once both lists are filled. Appending
 * layers and counting lanes hold layersLock, and the rebuild is only requested through a flag.
 */
#include "session/restore_delivered.h"

#include <cstdio>
#include <mutex>
#include <vector>

#include "base/paths.h"
#include "base/text_utils.h"
#include "session/voice_management.h"
#include "audio/mix_engine.h"
#include "audio/transport.h"
#include "audio/voice_edit.h"
#include "export/delivered_format.h"
#include "ledger/event_provenance.h"
#include "ledger/provenance_blocks.h"
#include "model/file_registry.h"
#include "library/waveform_peaks.h"
#include "model/app_state.h"
#include "model/event_edits.h"
#include "model/project.h"
#include "model/selection.h"
#include "model/track_packing.h"
#include "model/undo.h"
#include "render/cache_integrity.h"
#include "ui/panels/project_sounds.h"

static const char* Plural(int n) { return n == 1 ? "" : "s"; }

// A result of 0 does not prove the project unchanged: when every source is missing, the event is
// still replaced and its layers come back muted.
int32_t RestoreFromDeliveredFile(int32_t index)
{
    Project& project = activeProject;
    if (index < 0 || index >= int32_t(project.events.size())) return 0;
    const Event clip = project.events[index];
    if (clip.shape != ShapeType_Clip || clip.pinnedFile[0] == '\0') return 0;
    DeliveredManifest m;
    if (!ReadDeliveredManifest(std::string(FixedText(clip.pinnedFile)), m) || m.layers.empty()) return 0;

    PushUndo();
    const float t = clip.time;
    const std::vector<int32_t> newIndex = ReplaceEventByCopies(index, m.events, t, true);

    int restored = 0, missing = 0;
    std::string deliveredAs;
    FileRegistry& registry = GetFileRegistry();
    {
        std::lock_guard<std::recursive_mutex> lock(project.layersLock);
        for (const Layer& l : m.layers) {
            // A layer linked to no restored event is dropped and counted neither as restored nor
            // as missing.
            if (l.eventIdx < 0 || l.eventIdx >= int32_t(newIndex.size())) continue;
            std::string found;
            // The registry's location for the file id wins; the path stored in the manifest is
            // tried only when that gives nothing.
            if (!l.fileId.empty()) found = LookupFileLocation(registry, l.fileId);
            if (found.empty() && !l.filepath.empty() && FileReadable(l.filepath)) found = l.filepath;
            Layer n = l;
            n.eventIdx = newIndex[l.eventIdx];
            // Keeps the layer's distance from the manifest's t0, measured from the clip's present
            // time: with t0 at 10, a layer at 12.5 and the clip now at 40, it starts at 42.5.
            n.startTime = l.startTime - m.t0 + t;
            if (!found.empty()) {
                n.filepath = found;
                GetWaveformPeaks(found.c_str());
                restored++;
            }
            else {
                // The render finds the file missing by itself; the layer stays silent until relinked.
                n.muted = 1;
                missing++;
            }
            // Only the first layer whose source format is known (0 or above) and differs from its
            // own format is described.
            if (deliveredAs.empty() && n.srcFmt >= 0 && n.srcFmt != n.fmt) deliveredAs = DescribeDeliveredFormat(n);
            project.layers.push_back(std::move(n));
        }
        project.hasBuiltSound = project.layers.empty() ? 0 : 1;
    }
    RepackAllTracks(project);
    {
        std::lock_guard<std::recursive_mutex> lock(project.layersLock);
        CountBusLanes(project.trackLayout, project.layers);
    }
    CheckRenderCacheIntegrity();
    if (missing > 0) RefreshProjectSounds(true);  // list the sources not found at once
    for (int32_t k : newIndex) SyncEventToMixer(k);

    SetPlayPosition(liveMixEngine, appState.playhead);
    appState.deferredRebuild.store(1);

    SelectNewEvents(newIndex);

    const int events = int(newIndex.size());
    char text[192];
    if (missing > 0)
        std::snprintf(text, sizeof(text), "Restored %d event%s / %d layer%s - %d source%s not found", events,
                      Plural(events), restored, Plural(restored), missing, Plural(missing));
    else
        std::snprintf(text, sizeof(text), "Restored %d event%s / %d layer%s, locked", events, Plural(events), restored,
                      Plural(restored));
    std::string status = text;
    if (!deliveredAs.empty()) status += ",  delivered as " + deliveredAs;
    SetStatusMessage(status, 6.0f);
    return restored;
}
