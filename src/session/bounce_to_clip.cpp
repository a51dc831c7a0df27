#include "session/bounce_to_clip.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <set>
#include <vector>

#include "base/atomic_file.h"
#include "base/paths.h"
#include "base/text_utils.h"
#include "base/version.h"
#include "audio/mix_engine.h"
#include "audio/transport.h"
#include "audio/voice_edit.h"
#include "session/voice_management.h"
#include "build/single_event_builds.h"
#include "export/bounce_file.h"
#include "export/bwf_writer.h"
#include "export/export_rollback.h"
#include "export/export_state.h"
#include "export/ixml_documents.h"
#include "export/print_identity.h"
#include "ledger/print_recording.h"
#include "model/file_registry.h"
#include "library/waveform_peaks.h"
#include "model/app_state.h"
#include "model/event_edits.h"
#include "model/project.h"
#include "model/project_copy.h"
#include "model/selection.h"
#include "model/track_packing.h"
#include "model/undo.h"
#include "presets/preset_names.h"
#include "render/cache_integrity.h"
#include "render/job_voices.h"
#include "render/layer_chain.h"
#include "base/session_log.h"
#include "render/voice_feed.h"

std::string CleanBounceName(const std::string& suggested)
{
    std::string name;
    for (char c : suggested)
        if (!std::strchr("/|\"*:<>?\\", c)) name += c;
    while (!name.empty() && (name.back() == ' ' || name.back() == '\t')) name.pop_back();
    return name.empty() ? std::string("Bounce") : name;
}

void BounceSelectedEvents()
{
    AppState& s = appState;
    Project& p = activeProject;
    if (s.selection.empty() || !p.hasBuiltSound || s.busyWork.busy.load() || exportState.exporting.load()) return;

    const int32_t eventCount = int32_t(p.events.size());
    std::set<int32_t> list;
    for (int32_t i : s.selection)
        if (i >= 0 && i < eventCount) list.insert(i);
    if (list.empty()) return;

    // The bounce renders copies of the project and of the voices taken here, as an export does:
    // the residency worker goes on releasing and restoring the live voices' audio meanwhile, and
    // the audio thread plays on. The voices residency released are rendered again from the copy's
    // layers as the bounce reaches them.
    RelinkVoicesToLayers();
    const std::shared_ptr<const Project> job = CopyProjectForJob(p);
    const std::unique_ptr<MixEngine> voices = CopyVoicesForJob(liveMixEngine, *job);
    const VoiceFeedScope feed(*voices, job->layers, job->events);

    const std::string folder = BouncesFolder();
    if (folder.empty()) return;

    char suggested[64] = {};
    SuggestBounceName(list, suggested, sizeof suggested);
    if (!suggested[0]) CopyUtf8ToFixed(suggested, EventSoundName(p, p.events[size_t(*list.begin())]));
    std::string name = CleanBounceName(suggested);
    const PrintIdentity identity = NewPrintIdentity();
    if (s.embedPrintToken && !s.confidentialDelivery && !identity.printToken.empty())
        name += " " + identity.printToken;
    name = UniqueBounceFileName(folder, name);

    const int32_t rate = liveMixEngine.sampleRate.load();
    std::string ixml;
    double spanStart = 0, spanEnd = 0;
    if (SelectionTimeSpan(*voices, list, spanStart, spanEnd)) {
        std::vector<Event> moved, listed;
        std::vector<int32_t> ids;
        for (int32_t i : list) {
            listed.push_back(job->events[size_t(i)]);
            moved.push_back(job->events[size_t(i)]);
            moved.back().time -= float(spanStart);
            ids.push_back(i);
        }
        std::vector<Layer> layers;
        for (const Layer& l : job->layers)
            if (list.count(l.eventIdx)) layers.push_back(l);
        ixml = BuildEventIXML(moved, name);
        if (!ixml.empty())
            ixml = ComposeDeliveredIXML(ixml, listed, layers, job->bannedFileIds, float(spanStart), identity.printId, ids);
    }

    // The bounce is a delivery of its own: listed among the writes under way while it is written,
    // its print's record written before it commits and its rows after, so that a kill at any point
    // leaves either no file or a file on record.
    std::string path;
    double start = 0, duration = 0;
    std::shared_ptr<PreparedBouncePrint> print;
    {
        ExportRollback record;
        ExportWriterScope scope(record);  // rolls back unless committed
        BeginExportInto(record, folder);
        SetBWFCodingHistory(identity, "bounce", AppVersion, rate, 2);
        path = RenderBounceFile(*voices, list, folder, name, start, duration, ixml);
        ResetBWFMetadata();
        if (!path.empty()) {
            std::vector<Event> events;
            std::vector<Layer> layers;
            for (int32_t i : list) events.push_back(job->events[size_t(i)]);
            for (const Layer& l : job->layers)
                if (list.count(l.eventIdx)) layers.push_back(l);
            print = PrepareBouncePrint(identity, path, "bounce", &events, &layers, rate, 2, 24, duration, std::string());
            CommitExport(record);
        }
    }
    if (path.empty()) {
        LogLine("[Bounce] nothing written for \"%s\"\n", name.c_str());
        return;
    }
    FinishBouncePrint(print);

    PushUndo();
    std::vector<Event> sources;
    for (int32_t i : list) {
        sources.push_back(job->events[size_t(i)]);
        sources.back().time -= float(start);
    }

    // The event vector changes only under the engine lock: voices point into its curves. The
    // layers lock comes first, as in every other edit.
    std::vector<int32_t> deleted(list.rbegin(), list.rend());
    {
        std::lock_guard<std::recursive_mutex> lock(p.layersLock);
        ScopedEventEdit edit;
        for (int32_t i : deleted) {
            DeleteEvent(p, i);
            ShiftSelectionAfterDelete(s, i);
        }
    }
    RefreshEventVoices(deleted, eventCount);

    int32_t index;
    {
        ScopedEventEdit edit;
        index = AddEvent(p, float(start), ShapeType_Clip, 0.3f);
    }
    {
        Event& e = p.events[size_t(index)];
        PinFileToClip(e, path);
        e.locked = 1;
        e.clipFadeIn = 0.0f;
        e.clipFadeOut = 0.0f;
        e.bounceSource = std::move(sources);
    }
    BuildClipEvent(p, index);
    TakeDurationFromFirstLayer(p, index);
    GetWaveformPeaks(path.c_str());
    RepackAllTracks(p);
    SyncEventToMixer(index);
    CheckRenderCacheIntegrity();

    SetPlayPosition(liveMixEngine, s.playhead);

    s.selection = {index};
    s.selectedEvent = index;
    s.activeTab = SideTab_Events;
    s.selectionChanged = true;
    s.scrollEventListToSelection = true;
    s.deferredRebuild.store(1);
    s.dirty = true;
}
