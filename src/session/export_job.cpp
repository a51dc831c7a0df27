/*
 * Runs one export from a private copy of the project and its voices to the finished AAF and WAV
 * files. TakeExportInputs makes the copies, and RunExportJob then checks the sources, builds the
 * iXML documents, fits the layers to the delivery layout and passes that fit to the AAF writer and
 * up to four WAV kinds. The prints of each successful write are recorded before the next one
 * starts. Failure reason, overlap counters and export summary are globals shared with the writers,
 * so they are reset around each job, and the done flag is raised last.
 */
#include "session/export_job.h"

#include <algorithm>
#include <cstdio>
#include <memory>

#include "base/atomic_file.h"
#include "base/paths.h"
#include "base/text_utils.h"
#include "base/version.h"
#include "audio/mix_engine.h"
#include "audio/voice_edit.h"
#include "export/delivery_fit.h"
#include "export/export_counters.h"
#include "export/export_rollback.h"
#include "export/export_state.h"
#include "export/export_summary.h"
#include "export/ixml_documents.h"
#include "export/pending_exports.h"
#include "export/wav_export.h"
#include "interchange/aaf_export.h"
#include "ledger/print_recording.h"
#include "model/app_state.h"
#include "model/project.h"
#include "model/project_copy.h"
#include "model/selection.h"
#include "render/job_voices.h"
#include "render/layer_chain.h"
#include "render/voice_feed.h"
#include "base/session_log.h"

namespace {

const char* Plural(int64_t n) { return n == 1 ? "" : "s"; }

void ShowPhase(const char* text) { exportState.exportStatusText.Set(text); }

// The earliest start among the layers; 0 when there is none.
float EarliestStart(const std::vector<const Layer*>& layers)
{
    float origin = 1e30f;
    for (const Layer* l : layers) origin = std::min(origin, l->startTime);
    return origin > 1e29f ? 0.0f : origin;
}

// Both comparisons are strict, so spans that only touch do not overlap: a clip from 5 lasting 5
// ends at 10 and stays out of a range from 10 to 20.
bool Overlaps(double start, double duration, double rangeStart, double rangeEnd)
{
    return rangeEnd > start && start + duration > rangeStart;
}

// Works on its own copy of the events, so the project keeps its session times. An event at 12 with
// origin 10 comes out at 2.
std::vector<Event> EventsShiftedBy(std::vector<Event> events, float origin)
{
    for (Event& e : events) e.time -= origin;
    return events;
}

// The iXML document of each event, as it travels inside the files that carry the event.
std::vector<std::string> BuildEventIxmlTexts(const Project& project)
{
    const size_t count = project.events.size();
    // Groups the layers by event in one pass instead of searching all layers for each event. A
    // layer with no valid event index belongs to no document here. The pointers refer into
    // project.layers, which stays unchanged meanwhile.
    std::vector<std::vector<const Layer*>> layersOf(count);
    for (const Layer& l : project.layers)
        if (l.eventIdx >= 0 && (size_t)l.eventIdx < count) layersOf[l.eventIdx].push_back(&l);

    // Holds one text per event at the event's own index, so an event without layers still has an
    // entry, its plain document.
    std::vector<std::string> texts(count);
    for (size_t i = 0; i < count; i++) {
        std::vector<Event> one(1, project.events[i]);
        // The document travels with the event's files, so its time is counted from the event
        // itself and not from the session start.
        one[0].time = 0.0f;
        const std::string sound =
            one[0].presetName[0] ? std::string(one[0].presetName) : std::string(EventSoundName(project, one[0]));
        texts[i] = BuildEventIXML(one, sound);
        if (layersOf[i].empty()) continue;
        std::vector<Layer> layers;
        layers.reserve(layersOf[i].size());
        for (const Layer* l : layersOf[i]) layers.push_back(*l);
        texts[i] = ComposeDeliveredIXML(texts[i], one, layers, project.bannedFileIds, EarliestStart(layersOf[i]), "",
                                        {(int32_t)i});
    }
    return texts;
}

// The iXML document of the whole delivered session: the events and layers inside the work area,
// with times from its start, or everything.
std::string BuildSessionIxml(const Project& project, const ExportJobOptions& options)
{
    // A negative start, or an end not after the start, means the whole session with origin 0.
    const bool ranged = options.rangeStart >= 0.0f && options.rangeEnd > options.rangeStart;
    const float origin = ranged ? options.rangeStart : 0.0f;
    std::vector<Event> events;
    std::vector<Layer> layers;
    std::vector<int32_t> indices;
    if (ranged) {
        // An event is kept when one of its layers reaches into the range, even if the event's own
        // span lies outside. Otherwise a listed layer would refer to an event the document leaves
        // out.
        std::vector<bool> named(project.events.size(), false);
        for (const Layer& l : project.layers) {
            if (!Overlaps(l.startTime, l.duration, options.rangeStart, options.rangeEnd)) continue;
            layers.push_back(l);
            if (l.eventIdx >= 0 && (size_t)l.eventIdx < named.size()) named[l.eventIdx] = true;
        }
        for (size_t i = 0; i < project.events.size(); i++) {
            const Event& e = project.events[i];
            // An event begins syncOffset before its time: at 12 with an offset of 3 it covers the
            // session from 9 onwards.
            if (!named[i] && !Overlaps(e.time - e.syncOffset, e.duration, options.rangeStart, options.rangeEnd)) continue;
            events.push_back(e);
            indices.push_back((int32_t)i);
        }
    } else {
        events = project.events;
        layers = project.layers;
    }
    const std::string host = BuildEventIXML(EventsShiftedBy(events, origin), options.sessionName);
    // For the whole session the index list stays empty, because the events are then the project's
    // own, in the same order. For a range it gives each kept event's project index.
    return ComposeDeliveredIXML(host, events, layers, project.bannedFileIds, origin, "", indices);
}

// Each fold comp's document names the events and layers it carries.
void BuildCompIxml(DeliveryFit& fit, const Project& project)
{
    for (const FoldComp& comp : fit.foldComps) {
        if (comp.members.empty() || comp.compLayer < 0 || comp.compLayer >= (int32_t)fit.layers.size()) continue;
        if (fit.layers[comp.compLayer].foldRole != 2) continue;
        std::vector<Layer> members;
        std::vector<int32_t> eventIds;
        std::vector<Event> events;
        for (int32_t m : comp.members) {
            if (m < 0 || m >= (int32_t)fit.layers.size()) continue;
            // Indices below the session's layer count mean the same layer in both lists, which
            // LayersAligned has checked beforehand, so the session's own layer is described.
            // Higher ones exist only in the fitted list.
            members.push_back(m < (int32_t)project.layers.size() ? project.layers[m] : fit.layers[m]);
            const int32_t e = members.back().eventIdx;
            // Several members can come from one event, which is listed once. The ids and events
            // are appended together, so position n in one matches position n in the other.
            if (e >= 0 && e < (int32_t)project.events.size() &&
                std::find(eventIds.begin(), eventIds.end(), e) == eventIds.end()) {
                eventIds.push_back(e);
                events.push_back(project.events[e]);
            }
        }
        std::vector<const Layer*> pointers;
        for (const Layer& l : members) pointers.push_back(&l);
        const float origin = EarliestStart(pointers);
        const std::string xml = BuildEventIXML(EventsShiftedBy(events, origin), fit.layers[comp.compLayer].name);
        fit.compIxml[comp.compLayer] =
            ComposeDeliveredIXML(xml, events, members, project.bannedFileIds, origin, "", eventIds);
    }
}

// The declared tracks of the fitted layout, by output track.
std::map<int32_t, AafDeclaredTrack> DeclaredTracks(const TrackLayout& layout)
{
    std::map<int32_t, AafDeclaredTrack> tracks;
    // The layout's count is capped at the size of the bus array before it is used as an index.
    for (int32_t b = 0; b < std::min(layout.busCount, (int32_t)kMaxBusses); b++) {
        const Bus& bus = layout.busses[b];
        int32_t format = 0;
        // BusTrackFormat ends the loop by returning false after the bus's last track. The key is
        // the track number over all busses: a bus at offset 4 stores its second track under 5.
        for (int32_t n = 0; BusTrackFormat(bus, n, format); n++)
            tracks[BusTrackOffset(layout, b) + n] = {format, BusTrackName(layout, b, n)};
    }
    return tracks;
}

bool WriteAafSession(const ExportJobOptions& o, const DeliveryFit& fit, const Project& project, const MixEngine& engine,
                     std::vector<std::string>& eventIxml, std::vector<ExportedFile>& writtenFiles)
{
    // Many of these inputs are pointers to objects of the caller, the fit and the engine, so all
    // of them have to outlive the ExportAAF call.
    AafExportInputs in;
    in.outputFolder = o.outputFolder;
    in.layers = &fit.layers;
    in.mix = &engine;
    in.sampleRate = o.sampleRate;
    // The fitted layout can differ from the session's, so its bus names go with it. Without
    // declarations the names from the options are used.
    in.busNames = fit.declarationsApplied ? fit.busNames : o.busNames;
    in.exportWithHandles = o.withHandles;
    in.handleSeconds = o.handleSeconds;
    in.snapToFrames = o.snapToFrames;
    in.frameRate = o.fps;
    in.events = &project.events;
    in.userShapes = &project.userShapes;
    in.exportMarkers = o.aafMarkers;
    in.startTimecodeSeconds = o.startTC;
    in.exportVolumeAutomation = o.aafVolAuto;
    in.rangeStart = o.rangeStart;
    in.rangeEnd = o.rangeEnd;
    in.exportReverbStem = o.reverbStem;
    in.reverb = &engine.reverbSettings;
    in.totalDuration = o.totalDuration;
    in.exportFillVirtual = o.fillVirtual;
    in.exportSourceChannels = o.aafSourceChannels;
    in.sessionName = o.sessionName;
    in.eventIxml = &eventIxml;
    in.writtenFiles = &writtenFiles;
    in.appVersion = AppVersion;
    in.foldComps = fit.compVoices.empty() ? nullptr : &fit.compVoices;
    in.layerIxml = fit.compIxml.empty() ? nullptr : &fit.compIxml;
    if (fit.declarationsApplied) in.declaredTracks = DeclaredTracks(fit.fittedLayout);
    in.multichannelTracks = o.aafMultichannelTracks;
    in.spatialAmount = o.spatialAmount;
    in.channelOrderFallback = o.channelOrderFallback;
    in.dropFrame = o.dropFrame;
    return ExportAAF(in);
}

// What the ledger records about the AAF's clips: the layers each clip carries.
void CollectDeliveredClips(const DeliveryFit& fit, int32_t sessionLayers)
{
    for (const auto& [name, index] : DeliveredClipNames) {
        std::vector<int32_t> carried;
        // An index below the session's layer count is that layer itself; a higher one was added by
        // the fit and is looked up among the fold comps. With 10 session layers, index 3 carries
        // layer 3, while index 12 carries the members of the comp whose compLayer is 12. A clip
        // matching neither is not recorded.
        if (index >= 0 && index < sessionLayers) {
            carried.push_back(index);
        } else {
            for (const FoldComp& comp : fit.foldComps)
                if (comp.compLayer == index) {
                    carried = comp.members;
                    break;
                }
        }
        if (!carried.empty()) exportSummary.aafClips.push_back({name, carried});
    }
}

WavExportRequest MakeWavRequest(const ExportJobOptions& o, const MixEngine& engine, int32_t kind, bool reverbStem,
                                const DeliveryFit& fit, const std::vector<std::string>& eventIxml, const std::string& sessionIxml,
                                std::vector<ExportedFile>& writtenFiles)
{
    static const float kLufsTargets[] = {-14.0f, -16.0f, -18.0f, -23.0f};
    WavExportRequest r;
    r.kind = kind;
    r.useMasterGain = true;
    r.layout = o.wavLayout;
    r.startTC = o.startTC;
    r.frameRate = o.fps;
    r.reverbStem = reverbStem;
    // A null pointer tells the writer that there is no reverb to render.
    r.reverb = engine.reverbSettings.enabled.load() ? &engine.reverbSettings : nullptr;
    r.sessionName = o.sessionName;
    // Only the mix is normalised towards a target; the other kinds receive its gain through
    // deliveryGain. Index 0 turns this off, 1 to 4 pick from the table, so 2 means -16, and
    // anything higher is held at the last entry, -23.
    r.normalise = kind == 0 && o.wavLufsIndex > 0;
    r.lufsTarget = r.normalise ? kLufsTargets[std::min(o.wavLufsIndex, 4) - 1] : -16.0f;
    r.spatialAmount = o.spatialAmount;
    r.spatialDiffuse = o.spatialDiffuse;
    r.channelOrderFallback = o.channelOrderFallback;
    r.declarations = fit.declarationsApplied;
    r.eventIxml = &eventIxml;
    r.sessionIxml = &sessionIxml;
    // A confidential delivery overrides the embed preference, so its files carry no print token.
    r.stampPrintToken = o.embedPrintToken && !o.confidentialDelivery;
    r.version = AppVersion;
    r.writtenFiles = &writtenFiles;
    return r;
}

// The report lands beside the AAF when one was written, else in the delivery folder. It is not a
// delivered file: no rollback, no ledger record.
void WriteDeliveryReport(const ExportJobOptions& o, const DeliveryFit& fit, const std::vector<ExportedFile>& written)
{
    if (!fit.declarationsApplied || fit.report.empty()) return;
    std::string folder = o.outputFolder;
    for (const ExportedFile& f : written) {
        const size_t dot = f.path.find_last_of('.');
        // The extension is compared in lower case, so ".AAF" is found too. The first match decides
        // the folder.
        if (dot == std::string::npos || ToLowerCopy(f.path.substr(dot)) != ".aaf") continue;
        const size_t slash = f.path.find_last_of('/');
        folder = slash == std::string::npos ? std::string(".") : f.path.substr(0, slash);
        break;
    }
    const std::string path = folder + "/" + o.sessionName + " delivery.txt";
    // Listed while it is written, as a session file is: a kill leaves its temporary beside the
    // delivery, and the next start's recovery removes it.
    const int listed = NotePendingExport(folder);
    // A zero from NotePendingExport means that nothing was listed. The report is written all the
    // same, and there is then no entry to forget.
    if (listed) NotePendingOutput(listed, "session", path, std::string(), 0);
    // A report that cannot be written is only logged; the audio files are already delivered and
    // the job's result does not change.
    if (!WriteFileAtomically(path, fit.report))
        LogLine("[Export] the delivery report could not be written: %s\n", path.c_str());
    if (listed) ForgetPendingExport(listed);
}

std::string FinalStatus(bool aafFailed, const std::string& failedKinds, int32_t fileCount, const DeliveryFit& fit)
{
    // The branches run from the gravest outcome down, and the first match wins, so a failed AAF is
    // named even when WAV kinds failed as well. The AAF adds to fileCount only on success, which
    // is why the count in its failure text can be given as WAVs.
    const std::string& reason = ExportFailureReason;
    char text[256];
    if (aafFailed && !reason.empty())
        std::snprintf(text, sizeof text, "AAF export FAILED - %d WAV%s written - %s", fileCount, Plural(fileCount),
                      reason.c_str());
    else if (aafFailed)
        std::snprintf(text, sizeof text, "AAF export FAILED - %d WAV%s written", fileCount, Plural(fileCount));
    else if (!failedKinds.empty() && fileCount > 0)
        std::snprintf(text, sizeof text, "WAV export FAILED (%s) - %d other file%s written%s%s", failedKinds.c_str(),
                      fileCount, Plural(fileCount), reason.empty() ? "" : " - ", reason.c_str());
    else if (fileCount == 0 && !reason.empty())
        std::snprintf(text, sizeof text, "Export FAILED - no files were written - %s", reason.c_str());
    else if (fileCount == 0)
        std::snprintf(text, sizeof text, "Export FAILED - no files were written");
    else if (fit.unplacedCount > 0)
        std::snprintf(text, sizeof text, "Export complete - %d file%s, %d LAYER%s DID NOT FIT", fileCount,
                      Plural(fileCount), fit.unplacedCount, fit.unplacedCount == 1 ? "" : "S");
    else if (fit.declarationsApplied)
        std::snprintf(text, sizeof text, "Export complete - %d file%s, %d \xE2\x86\x92 %d tracks, %d fold%s",
                      fileCount, Plural(fileCount), fit.sessionTracks, fit.deliveryTracks,
                      (int)fit.foldComps.size(), Plural((int64_t)fit.foldComps.size()));
    else
        std::snprintf(text, sizeof text, "Export complete - %d file%s", fileCount, Plural(fileCount));
    std::string status = text;
    // This has to stay the same test as the one at the end of RunExportJob, or the wording and the
    // failed flag could disagree.
    const bool failed = aafFailed || !failedKinds.empty() || fileCount == 0;
    if (!failed) {
        std::string extras;
        AppendClipCount(extras, ExportTrimmedForOverlap.load(), "trimmed for overlap");
        AppendClipCount(extras, ExportDroppedForOverlap.load(), "dropped for overlap");
        AppendClipCount(extras, ExportClipsFromCache.load(), "from cache");
        if (!fit.compsTooLong.empty()) {
            const int n = (int)fit.compsTooLong.size();
            extras += extras.empty() ? " - " : ", ";
            extras += std::to_string(n) + (n == 1 ? " fold too long to hold, its layers unfolded"
                                                  : " folds too long to hold, their layers unfolded");
        }
        status += extras;
    }
    // The extras were appended after the fixed buffer was filled, so the complete text has to be
    // cut to length once more.
    TruncateUtf8(status, 255);
    return status;
}

}  // namespace

// The first part opens with a dash and later ones with a comma, so two trims and one cache hit
// read " - 2 clips trimmed for overlap, 1 clip from cache". A count of zero or less adds nothing.
void AppendClipCount(std::string& extras, int n, const char* phrase)
{
    if (n <= 0) return;
    extras += extras.empty() ? " - " : ", ";
    extras += std::to_string(n);
    extras += n == 1 ? " clip " : " clips ";
    extras += phrase;
}

// The fit may append layers but must keep the session's layers first and in order, because later
// steps use one index for both lists. For session uids 7, 8 a fitted 7, 8, 20 passes, while 8, 7
// or a lone 7 does not.
bool LayersAligned(const std::vector<Layer>& fittedLayers, const std::vector<Layer>& sessionLayers)
{
    if (fittedLayers.size() < sessionLayers.size()) return false;
    for (size_t i = 0; i < sessionLayers.size(); i++)
        if (fittedLayers[i].uid != sessionLayers[i].uid) return false;
    return true;
}

// Null unless somebody sets it; when set, it is called at the start of each job, before any state
// is reset.
void (*exportJobStartHook)() = nullptr;

void TakeExportPreferences(ExportJobOptions& options)
{
    const AppState& a = appState;
    options.wavLayout = a.exportWavLayout;
    options.wavLufsIndex = a.exportWavLUFSIndex;
    options.spatialAmount = a.spatialAmount;
    options.spatialDiffuse = a.spatialDiffuse;
    options.channelOrderFallback = a.channelOrderFallback;
    options.embedPrintToken = a.embedPrintToken;
    options.confidentialDelivery = a.confidentialDelivery;
    // The voices are copied right after this in TakeExportInputs, so they have to be linked to the
    // current layers first. It works on live state and therefore belongs on the UI thread.
    RelinkVoicesToLayers();
}

ExportJobInputs TakeExportInputs(ExportJobOptions& options)
{
    TakeExportPreferences(options);
    ExportJobInputs inputs;
    std::shared_ptr<Project> project = CopyProjectForJob(activeProject);
    // The voices are copied against the job's own project and not the active one, so that copy has
    // to exist first and is moved into the result only at the end.
    inputs.voices = CopyVoicesForJob(liveMixEngine, *project);
    inputs.voices->spatialAmount = options.spatialAmount;
    inputs.voices->spatialDiffuse = options.spatialDiffuse;
    inputs.project = std::move(project);
    return inputs;
}

void RunExportJob(const ExportJobOptions& options)
{
    // The preferences are filled into a copy, so the caller's options stay as they were. The
    // inputs live until the job returns, since it works on references to them.
    ExportJobOptions taken = options;
    const ExportJobInputs inputs = TakeExportInputs(taken);
    RunExportJob(taken, *inputs.project, *inputs.voices);
}

void RunExportJob(const ExportJobOptions& options, const Project& project, MixEngine& engine)
{
    if (exportJobStartHook) exportJobStartHook();
    // The text and the failed flag are stored before exportDone, so a thread that waits for done
    // finds the final result in place. The failed flag is only raised here and not cleared.
    auto finish = [](const std::string& text, bool failed) {
        LogLine("[Export] %s\n", text.c_str());
        exportState.exportStatusText.Set(text);
        if (failed) exportState.exportFailed.store(true);
        exportState.exportDone.store(true);
    };

    // These globals are shared by all jobs. Without the reset, the final status could show the
    // reason or the clip counts of the previous export.
    ExportFailureReason.clear();
    ExportTrimmedForOverlap.store(0);
    ExportDroppedForOverlap.store(0);
    ExportClipsFromCache.store(0);

    // The project's sounds were brought to their current locations, and recorded, and the voices
    // linked to the layers, on the UI thread before this thread started (StartExportThread).

    // A session whose sources cannot all be read is refused before anything is written. The
    // voices residency released are rendered again as the writers reach them, not brought back.
    std::vector<std::string> missing;
    const int32_t unreadable = CountUnreadableVoices(engine, project.layers, &missing);
    if (unreadable > 0) {
        const std::string reason = std::to_string(unreadable) + " layer(s) could not be read from disk (first: " +
                                   (missing.empty() ? std::string("unknown") : missing.front()) +
                                   ") - reconnect the source drive";
        SetExportFailureReason(reason);
        finish("Export FAILED - no files were written - " + reason, true);
        return;
    }

    // Lives until the job returns, so all the writers below run inside its scope.
    const VoiceFeedScope feed(engine, project.layers, project.events);
    std::vector<std::string> eventIxml = BuildEventIxmlTexts(project);
    const std::string sessionIxml = BuildSessionIxml(project, options);

    ShowPhase("Fitting to delivery\xE2\x80\xA6");
    auto fitHolder = std::make_unique<DeliveryFit>();
    DeliveryFit& fit = *fitHolder;
    FitToDelivery(fit, project.layers, project.events, project.trackLayout, &engine, options.sampleRate,
                  options.aafSourceChannels, true, options.aafVolAuto);
    if (!LayersAligned(fit.layers, project.layers)) {
        LogLine("[Export] delivery fit broke index alignment - shipping the session unfitted.\n");
        // Starting from a fresh fit drops the fold comps and their documents along with the
        // layers. Their indices would otherwise point at the wrong layers in the session list used
        // instead.
        fit = DeliveryFit();
        fit.layers = project.layers;
        fit.sessionLayerCount = (int32_t)project.layers.size();
        fit.fittedLayout = project.trackLayout;
        fit.busNames = options.busNames;
    }
    BuildCompIxml(fit, project);

    std::vector<ExportedFile> writtenFiles;
    ExportPrintsProgress prints;  // each kind's prints are recorded as it commits
    prints.project = &project;
    int32_t fileCount = 0;
    bool aafFailed = false;
    if (options.formatAAF) {
        ShowPhase("Exporting AAF\xE2\x80\xA6");
        {
            // The prints' records are written just before the session commits, their rows after.
            BeforeExportCommit recordFirst([&] {
                // The writer runs this callback from inside WriteAafSession, so the clip list is
                // rebuilt from the names known at that moment.
                exportSummary.aafClips.clear();
                CollectDeliveredClips(fit, (int32_t)project.layers.size());
                PrepareCommittedPrints(writtenFiles, "export", options.outputFolder, prints);
            });
            if (WriteAafSession(options, fit, project, engine, eventIxml, writtenFiles))
                fileCount = 1;
            else
                aafFailed = true;
        }
        // Drops the list made before the commit. After a success it is collected again for the
        // final record; after a failure it stays empty, so no clip is reported for an AAF that was
        // not delivered.
        exportSummary.aafClips.clear();
        if (!aafFailed) {
            CollectDeliveredClips(fit, (int32_t)project.layers.size());
            RecordCommittedPrints(writtenFiles, "export", options.outputFolder, prints);
        }
    }

    std::string failedKinds;
    if (options.formatWAV) {
        struct Kind {
            bool enabled;
            const char* phase;
            const char* name;
        };
        const Kind kinds[4] = {{options.wavMixdown, "Exporting mix\xE2\x80\xA6", "mix"},
                               {options.wavStems, "Exporting stems\xE2\x80\xA6", "stems"},
                               {options.wavTracks, "Exporting tracks\xE2\x80\xA6", "tracks"},
                               {options.wavClips, "Exporting clips\xE2\x80\xA6", "clips"}};
        bool reverbPending = options.reverbStem;  // rides with the first kind after the mix
        // One loudness gain for the whole delivery: what normalises the mix also scales the
        // stems, tracks and reverb stem, so that they still sum to it. Measured when the mix
        // itself is not delivered.
        float deliveryGain = 1.0f;
        if (!options.wavMixdown && options.wavLufsIndex > 0 &&
            (options.wavStems || options.wavTracks || (options.wavClips && options.reverbStem))) {
            // This request is only measured, never written. It is built as kind 0 because that is
            // the kind that carries the loudness target.
            const WavExportRequest mix = MakeWavRequest(options, engine, 0, false, fit, eventIxml, sessionIxml, writtenFiles);
            deliveryGain = MeasureMixLoudnessGain(fit.layers, engine, options.sampleRate, options.totalDuration, mix,
                                                  options.rangeStart, options.rangeEnd);
        }
        // The mix has to come first: it writes deliveryGain, which the requests for the later
        // kinds then read.
        for (int32_t k = 0; k < 4; k++) {
            if (!kinds[k].enabled) continue;
            ShowPhase(kinds[k].phase);
            // With mix and stems off, the tracks kind carries the reverb stem, and clips then goes
            // out without it.
            const bool reverb = k > 0 && reverbPending;
            if (reverb) reverbPending = false;
            WavExportRequest request = MakeWavRequest(options, engine, k, reverb, fit, eventIxml, sessionIxml, writtenFiles);
            if (k == 0)
                request.loudnessGainOut = &deliveryGain;
            else
                request.deliveryGain = deliveryGain;
            BeforeExportCommit recordFirst(
                [&] { PrepareCommittedPrints(writtenFiles, "export", options.outputFolder, prints); });
            const size_t listedBefore = writtenFiles.size();
            const int32_t n = ExportWAV(options.outputFolder, fit.layers, engine, options.sampleRate,
                                        fit.fittedLayout, options.totalDuration, request, options.rangeStart,
                                        options.rangeEnd);
            // A kind that failed was rolled back whole: none of the files it listed was delivered,
            // so neither the ledger nor the delivery report may name them.
            if (n <= 0) writtenFiles.resize(listedBefore);
            fileCount += n;
            if (n > 0) RecordCommittedPrints(writtenFiles, "export", options.outputFolder, prints);
            if (n <= 0) failedKinds += (failedKinds.empty() ? "" : ", ") + std::string(kinds[k].name);
        }
    }

    WriteDeliveryReport(options, fit, writtenFiles);

    // FinishExportPrints runs while these fields are set, and the reset after it keeps them from
    // leaking into the next export. Both have to stay in this order.
    exportSummary.deliveryTemplate = fit.declarationsApplied ? "bus declarations" : "";
    exportSummary.deliveryReport = fit.declarationsApplied ? fit.report : "";
    exportSummary.sourceTracks = fit.sessionTracks;
    exportSummary.deliveredTracks = fit.deliveryTracks;
    exportSummary.folds = (int32_t)fit.foldComps.size();
    exportSummary.deferred = fit.unplacedCount;
    // When nothing was delivered there is nothing to record, so the ledger step is left out.
    if (!writtenFiles.empty()) {
        ShowPhase("Recording provenance\xE2\x80\xA6");
        FinishExportPrints(writtenFiles, "export", options.outputFolder, options.sessionName, prints);
    }
    ResetExportSummary();

    const bool failed = aafFailed || !failedKinds.empty() || fileCount == 0;
    // Stays the last step, because raising the done flag tells other threads that the job has
    // finished with the shared state.
    finish(FinalStatus(aafFailed, failedKinds, fileCount, fit), failed);
}
