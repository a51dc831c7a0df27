/*
 * Turns a print into what the ledger stores: a settings snapshot, the record's JSON text, its
 * source rows and a hash of its audio. InitPrintJob takes the snapshot, and WritePrintRecordJson
 * places it under "session", followed by events, results and file references that are either
 * written on the spot or pasted from text made earlier. The JSON helpers share one JsonWriter,
 * whose depth and comma state must match the text so far, so the order of calls is the order of
 * the keys. Writing to disk is left to the callers.
 */
#include "ledger/print_record.h"

#include <algorithm>
#include <array>
#include <cstdlib>

#include <sndfile.h>

#include "base/atomic_file.h"
#include "base/pcm_hash.h"
#include "base/paths.h"
#include "base/text_utils.h"
#include "base/version.h"
#include "audio/mix_engine.h"
#include "export/delivery_fit.h"
#include "export/export_summary.h"
#include "model/file_registry.h"
#include "library/library_manager.h"
#include "library/sound_file_handle.h"
#include "model/app_state.h"
#include "model/collect_audio.h"
#include "model/event.h"
#include "model/event_json.h"
#include "base/json_writer.h"
#include "model/layer.h"
#include "model/layer_json.h"
#include "model/project.h"
#include "model/track_layout.h"

//-----------------------------------------------------------------------------
// Settings snapshot
//-----------------------------------------------------------------------------

static void WriteText(JsonWriter& w, const char* key, std::string_view text)
{
    JsonWriteKey(w, key);
    JsonWriteString(w, text);
}

// Group gains, library roots, reverb, delivery and track layout are left out altogether when empty
// or null, so a reader must accept their absence. The names under "trackLayout" are read back by
// ReadRecordIntoManifest and cannot be renamed on this side alone.
void WritePrintSettingsJson(JsonWriter& w, const char* key, const PrintJobSettings& s)
{
    JsonWriteKey(w, key);
    JsonBeginObject(w);
    JsonWriteInt(w, "scaleType", s.scaleType);
    JsonWriteInt(w, "scaleRoot", s.scaleRoot);
    JsonWriteInt(w, "pitchShiftProb", s.pitchShiftProb);
    JsonWriteInt(w, "freqShiftIntensity", s.freqShiftIntensity);
    JsonWriteInt(w, "reverseProb", s.reverseProb);
    JsonWriteBool(w, "normalizeLUFS", s.normalizeLUFS);
    JsonWriteFloat(w, "maxEventDuration", s.maxEventDuration);
    JsonWriteInt(w, "alloyAlgorithm", s.alloyAlgorithm);
    JsonWriteFloat(w, "alloyTransferDepth", s.alloyTransferDepth);
    JsonWriteFloat(w, "alloyAttackGraft", s.alloyAttackGraft);
    JsonWriteFloat(w, "alloyMicroPitch", s.alloyMicroPitch);
    JsonWriteInt(w, "alloyFilterBands", s.alloyFilterBands);
    JsonWriteFloat(w, "masterGain", s.masterGain);
    JsonWriteFloat(w, "spatialAmount", s.spatialAmount);
    JsonWriteFloat(w, "spatialDiffuse", s.spatialDiffuse);
    JsonWriteInt(w, "spatialTargetLayout", s.spatialTargetLayout);
    if (!s.groupGains.empty()) {
        JsonWriteKey(w, "groupGains");
        JsonBeginArray(w);
        for (float g : s.groupGains) JsonWriteFloatElement(w, g);
        JsonEndArray(w);
    }
    if (!s.libraryRoots.empty()) {
        JsonWriteKey(w, "libraryRoots");
        JsonBeginArray(w);
        for (const std::string& r : s.libraryRoots) JsonWriteStringElement(w, r);
        JsonEndArray(w);
    }
    // The snapshot only points to these settings. After InitPrintJob that is the live mixer, so
    // the reverb values are those of the moment of writing, while masterGain and groupGains were
    // copied earlier.
    if (s.reverb) {
        const ReverbSettings& r = *s.reverb;
        JsonWriteKey(w, "reverb");
        JsonBeginObject(w);
        JsonWriteBool(w, "enabled", r.enabled.load() != 0);
        JsonWriteFloat(w, "size", r.size);
        JsonWriteFloat(w, "decay", r.decay);
        JsonWriteFloat(w, "damping", r.damping);
        JsonWriteFloat(w, "preDelay", r.preDelay);
        JsonWriteFloat(w, "diffusion", r.diffusion);
        JsonWriteFloat(w, "modulation", r.modulation);
        JsonWriteFloat(w, "macro", r.macro);
        JsonWriteKey(w, "groupSends");
        JsonBeginArray(w);
        for (const auto& send : r.sends) JsonWriteFloatElement(w, send.load());
        JsonEndArray(w);
        JsonEndObject(w);
    }
    // Either text is enough to bring in the whole block; with both empty the four counts are not
    // recorded either.
    if (!s.deliveryTemplate.empty() || !s.deliveryReport.empty()) {
        JsonWriteKey(w, "delivery");
        JsonBeginObject(w);
        WriteText(w, "template", s.deliveryTemplate);
        JsonWriteInt(w, "sourceTracks", s.sourceTracks);
        JsonWriteInt(w, "deliveredTracks", s.deliveredTracks);
        JsonWriteInt(w, "folds", s.folds);
        JsonWriteInt(w, "deferred", s.deferred);
        WriteText(w, "report", s.deliveryReport);
        JsonEndObject(w);
    }
    if (s.trackLayout) {
        const TrackLayout& t = *s.trackLayout;
        // The clamp keeps the loops inside the fixed bus arrays. The "busCount" key still gets the
        // number as it stands: -1 would be written as -1 beside empty "busOrder" and "groups"
        // arrays.
        const int32_t busCount = std::clamp(t.busCount, 0, kMaxBusses);
        JsonWriteKey(w, "trackLayout");
        JsonBeginObject(w);
        JsonWriteInt(w, "busCount", t.busCount);
        JsonWriteInt(w, "nextBusId", t.nextBusId);
        JsonWriteKey(w, "busOrder");
        JsonBeginArray(w);
        for (int i = 0; i < busCount; i++) JsonWriteIntElement(w, t.busOrder[i]);
        JsonEndArray(w);
        JsonWriteKey(w, "shapeHome");
        JsonBeginArray(w);
        for (int32_t home : t.shapeHome) JsonWriteIntElement(w, home);
        JsonEndArray(w);
        JsonWriteKey(w, "groups");
        JsonBeginArray(w);
        for (int i = 0; i < busCount; i++) {
            const Bus& bus = t.busses[i];
            JsonBeginObject(w);
            WriteText(w, "name", FixedText(bus.name));
            JsonWriteInt(w, "busId", bus.busId);
            JsonWriteInt(w, "colorIdx", bus.colorIdx);
            JsonWriteFloat(w, "targetLUFS", bus.targetLUFS);
            JsonWriteKey(w, "slots");
            JsonBeginArray(w);
            const int32_t groups = std::clamp(bus.trackGroupCount, 0, kMaxBusTrackGroups);
            for (int g = 0; g < groups; g++) {
                JsonBeginObject(w);
                JsonWriteInt(w, "n", bus.trackGroups[g].n);
                JsonWriteInt(w, "fmt", bus.trackGroups[g].fmt);
                // The name goes beside the number because the reader trusts a known name first,
                // which keeps a record readable if the format numbers ever change.
                WriteText(w, "fmtName", TrackFormatName(bus.trackGroups[g].fmt));
                JsonEndObject(w);
            }
            JsonEndArray(w);
            JsonEndObject(w);
        }
        JsonEndArray(w);
        JsonEndObject(w);
    }
    JsonEndObject(w);
}

void InitPrintJob(PrintJobSettings& s) { InitPrintJob(s, activeProject); }

// Only the project's own values and its track layout come from p. Mixer, spatial, export summary
// and library values are taken from the globals even when p is an export's copy, so the summary
// must be filled before this call.
void InitPrintJob(PrintJobSettings& s, const Project& p)
{
    s.scaleType = p.scaleType;
    s.scaleRoot = p.scaleRoot;
    s.pitchShiftProb = p.pitchShiftProb;
    s.freqShiftIntensity = p.freqShiftIntensity;
    s.reverseProb = p.reverseProb;
    s.normalizeLUFS = p.normalizeLUFS != 0;
    s.maxEventDuration = p.maxEventDuration;
    s.alloyAlgorithm = p.alloyAlgorithm;
    s.alloyTransferDepth = p.alloyTransferDepth;
    s.alloyAttackGraft = p.alloyAttackGraft;
    s.alloyMicroPitch = p.alloyMicroPitch;
    s.alloyFilterBands = p.alloyFilterBands;
    s.masterGain = liveMixEngine.masterGain.load();
    s.spatialAmount = appState.spatialAmount;
    s.spatialDiffuse = appState.spatialDiffuse;
    s.spatialTargetLayout = appState.exportWavLayout;
    // This and the next line store addresses, not copies: p must outlive s, and must not be moved
    // or replaced before the settings are written.
    s.trackLayout = &p.trackLayout;
    s.reverb = &liveMixEngine.reverbSettings;
    s.deliveryTemplate = exportSummary.deliveryTemplate;
    s.deliveryReport = exportSummary.deliveryReport;
    s.sourceTracks = exportSummary.sourceTracks;
    s.deliveredTracks = exportSummary.deliveredTracks;
    s.folds = exportSummary.folds;
    s.deferred = exportSummary.deferred;
    // Cleared first, so that filling the same settings twice does not append a second set of
    // gains; the library roots below follow the same rule.
    s.groupGains.clear();
    const int32_t busCount = std::clamp(p.trackLayout.busCount, 0, kMaxBusses);
    // The project's bus count and the mixer's number of busses are separate limits, and the
    // smaller one ends the list.
    for (int i = 0; i < busCount && i < kMixBusses; i++) s.groupGains.push_back(liveMixEngine.busGain[i].load());
    s.libraryRoots.clear();
    for (const SoundLibrary& lib : libraryManager.libraries) s.libraryRoots.push_back(lib.folder);
}

std::string GetLedgerUser() { return UserName(); }

//-----------------------------------------------------------------------------
// Record text
//-----------------------------------------------------------------------------

void CollectEventPinnedFileIds(const std::vector<Event>& events, std::set<std::string>& ids)
{
    for (const Event& e : events) {
        if (!e.pinnedFileId.empty()) ids.insert(e.pinnedFileId);
        for (const std::string& id : e.pinnedFileIds)
            if (!id.empty()) ids.insert(id);
        // A bounced event carries the events it was made from, which may be bounces themselves;
        // the descent ends where bounceSource is empty. The set merges ids met at several levels.
        CollectEventPinnedFileIds(e.bounceSource, ids);
    }
}

// The session's events, results and file references of a record: keys of the root object.
static void WritePrintSessionJson(JsonWriter& w, const PrintFile& file, bool shareable)
{
    static const std::vector<Event> noEvents;
    static const std::vector<Layer> noLayers;
    static const std::vector<std::string> noIds;
    const std::vector<Event>& events = file.events ? *file.events : noEvents;
    const std::vector<Layer>& layers = file.layers ? *file.layers : noLayers;
    const EventPathMode mode = shareable ? EventPathMode::FileName : EventPathMode::FullPath;

    JsonWriteKey(w, "events");
    JsonBeginArray(w);
    for (const Event& e : events) {
        JsonBeginObject(w);
        WriteEventJson(w, e, mode, nullptr);
    }
    JsonEndArray(w);

    JsonWriteKey(w, "results");
    JsonBeginArray(w);
    for (const Layer& l : layers) {
        JsonBeginObject(w);
        WriteLayerJson(w, l, mode, nullptr, false);
        JsonEndObject(w);
    }
    JsonEndArray(w);

    std::set<std::string> ids;
    // The shareable form leaves out extraFileIds, which the export and bounce recorders fill with
    // the project's banned files, and adds the ids pinned by events and their bounce sources.
    // Being a set, the ids come out sorted and without repeats, so the same session gives the same
    // list.
    if (shareable) {
        ids = CollectFileRefs(layers, events, noIds);
        CollectEventPinnedFileIds(events, ids);
    }
    else {
        ids = CollectFileRefs(layers, events, file.extraFileIds ? *file.extraFileIds : noIds);
    }
    WriteFileRefsJson(w, "fileRefs", ids, mode, nullptr);
}

std::string WritePrintSessionJson(const PrintFile& file, bool shareable)
{
    // As the root object stands when the session is written: one level in, after other keys.
    JsonWriter w;
    // With a fresh writer's state the text would lack the separator before "events" and the
    // indentation of the root's keys, and could not be pasted into a record as it is.
    w.depth = 1;
    w.needComma = true;
    WritePrintSessionJson(w, file, shareable);
    // A member of a local is not moved on return by itself; without std::move the whole text would
    // be copied.
    return std::move(w.out);
}

// Builds the record in one pass. The session part has to follow at least one key at root level,
// since text from WritePrintSessionJson already begins as a continuation. Apart from the user
// name, machine name and versions, the content comes from the arguments, so the full and shareable
// forms agree when given the same ones.
std::string WritePrintRecordJson(const PrintIdentity& identity, const PrintFile& file, const std::string& createdUTC,
                                 uint64_t outputHash, uint64_t outputSize, const std::string& pcmHash, bool shareable)
{
    JsonWriter w;
    JsonBeginRootObject(w);
    JsonWriteInt(w, "zk_print_version", 1);
    JsonWriteInt(w, "minReaderVersion", 1);
    WriteText(w, "printId", identity.printId);
    WriteText(w, "printToken", identity.printToken);
    WriteText(w, "printRef", identity.printRef);
    WriteText(w, "parentPrintId", file.parentPrintId);
    WriteText(w, "createdUTC", createdUTC);
    WriteText(w, "app", "Zelkora");
    WriteText(w, "appVersion", AppVersion);
    WriteText(w, "platform", AppPlatform);
    if (!shareable) {
        WriteText(w, "operator", GetLedgerUser());
        WriteText(w, "machine", ComputerName());
    }
    WriteText(w, "operation", file.operation);
    WriteText(w, "outputPath", shareable ? FileNameOf(file.outputPath) : file.outputPath);
    WriteText(w, "outputName", file.outputName);
    JsonWriteInt(w, "sampleRate", file.sampleRate);
    JsonWriteInt(w, "bitDepth", file.bitDepth);
    JsonWriteInt(w, "channels", file.channels);
    WriteText(w, "channelLayout", file.channelLayout);
    JsonWriteFloat(w, "startTC", file.startTC);
    JsonWriteFloat(w, "fps", file.fps);
    JsonWriteFloat(w, "durationSec", file.durationSec);
    // Frame count and file size are written as text because many JSON readers hold numbers as
    // doubles, which are exact for whole numbers only up to 9007199254740992.
    WriteText(w, "frames", std::to_string(file.frames));
    WriteText(w, "outputSize", std::to_string(outputSize));
    if (outputHash != 0) WriteText(w, "outputHash", HexU64(outputHash));

    JsonWriteKey(w, "project");
    JsonBeginObject(w);
    // The shareable form blanks the name and paths but keeps their keys, so both forms have the
    // same shape; the uuid and the video start time stay in both.
    WriteText(w, "name", shareable ? std::string() : file.projectName);
    WriteText(w, "uuid", file.projectUuid);
    WriteText(w, "path", shareable ? std::string() : file.projectPath);
    WriteText(w, "savedBy", AppVersion);
    WriteText(w, "videoPath", shareable ? std::string() : file.videoPath);
    JsonWriteFloat(w, "videoStartTime", file.videoStartTime);
    JsonEndObject(w);

    JsonWriteKey(w, "audioFingerprint");
    JsonBeginObject(w);
    // Unlike "outputHash", this key is present even when there is no hash; empty text then means
    // that the audio was not hashed.
    WriteText(w, "pcmHash", pcmHash);
    JsonEndObject(w);

    if (file.settings) {
        if (shareable) {
            // The caller's settings are borrowed and const, so the folders are removed from a
            // copy. An empty list makes WritePrintSettingsJson drop the "libraryRoots" key
            // entirely.
            PrintJobSettings copy = *file.settings;
            copy.libraryRoots.clear();
            WritePrintSettingsJson(w, "session", copy);
        }
        else {
            WritePrintSettingsJson(w, "session", *file.settings);
        }
    }

    // The ready text must come from the same events, layers and extra ids as this file; nothing
    // here compares them. If the wanted form is empty, the session is written from the file's own
    // pointers instead.
    const std::string* written = file.sessionText ? (shareable ? &file.sessionText->shareable : &file.sessionText->full) : nullptr;
    if (written && !written->empty()) {
        // Written once for every print of the same session: the writer stands where the text ends.
        w.out += *written;
        // Appending to w.out goes round the writer, so its comma state is set by hand for the
        // "deliveredClips" key that may follow.
        w.needComma = true;
    } else {
        WritePrintSessionJson(w, file, shareable);
    }

    if (file.deliveredClips && !file.deliveredClips->empty()) {
        JsonWriteKey(w, "deliveredClips");
        JsonBeginArray(w);
        for (const DeliveredAafClip& clip : *file.deliveredClips) {
            JsonBeginObject(w);
            WriteText(w, "key", clip.key);
            JsonWriteKey(w, "results");
            JsonBeginArray(w);
            // ReadRecordIntoManifest restores these numbers under the clip's key, so their order
            // within the clip has to be kept.
            for (int32_t i : clip.layers) JsonWriteIntElement(w, i);
            JsonEndArray(w);
            JsonEndObject(w);
        }
        JsonEndArray(w);
    }
    JsonEndRootObject(w);
    return std::move(w.out);
}

//-----------------------------------------------------------------------------
// Sources
//-----------------------------------------------------------------------------

namespace {

// What BuildPrintSourceRow needs across the calls for one print. Only the keys are owned; the
// three pointers must be set before the first row and remain valid until the last.
struct SourceContext {
    std::set<std::string> keys;
    FileRegistry* registry = nullptr;
    const std::vector<std::string>* roots = nullptr;
    std::vector<LedgerSourceRow>* out = nullptr;
};

void BuildPrintSourceRow(SourceContext& ctx, const std::string& id, const std::string& path, const char* part)
{
    if (id.empty() && path.empty()) return;
    // The key is made of id and part, not path: a file used by five layers as "primary" gives one
    // row from the first of them, but gets another row if it is also pinned.
    if (!TakeSourceRowKey(ctx.keys, id, part)) return;
    LedgerSourceRow row;
    row.fileId = id;
    row.part = part;
    row.path = path;
    FileRef ref;
    // The path from the layer or event is only a fallback: a location known to the registry
    // replaces it. An unregistered file keeps that path, with its hash empty.
    if (!id.empty() && FindRegisteredFile(*ctx.registry, id, ref)) {
        if (ref.fingerprint != 0) row.hash = HexU64(ref.fingerprint);
        row.size = ref.size;
        if (!ref.location.empty()) row.path = ref.location;
    }
    // Looked up last, because the registry may just have changed the path and the library name has
    // to fit the one stored.
    row.library = LibraryNameForPath(row.path, *ctx.roots);
    ctx.out->push_back(std::move(row));
}

}  // namespace

std::vector<LedgerSourceRow> CollectPrintSources(const std::vector<Layer>* layers, const std::vector<Event>* events,
                                                 const std::vector<std::string>& libraryRoots)
{
    std::vector<LedgerSourceRow> rows;
    SourceContext ctx;
    ctx.registry = &GetFileRegistry();
    ctx.roots = &libraryRoots;
    ctx.out = &rows;
    if (layers)
        for (const Layer& l : *layers) {
            BuildPrintSourceRow(ctx, l.fileId, l.filepath, "primary");
            // The three alloy sources are listed only in this mode; in others their fields are
            // ignored even if they are filled.
            if (l.procMode == 3) {
                BuildPrintSourceRow(ctx, l.alloyMid.fileId, l.alloyMid.filepath, "alloyMid");
                BuildPrintSourceRow(ctx, l.alloyHigh.fileId, l.alloyHigh.filepath, "alloyHigh");
                BuildPrintSourceRow(ctx, l.alloyEnv.fileId, l.alloyEnv.filepath, "alloyEnv");
            }
        }
    if (events)
        for (const Event& e : *events) {
            if (e.hasPinnedFile && e.pinnedFile[0] != '\0')
                BuildPrintSourceRow(ctx, e.pinnedFileId, std::string(FixedText(e.pinnedFile)), "pin");
            // The id list may be shorter than the file list. With three files and two ids, the
            // third file is passed with an empty id and is described by its path alone. Events
            // behind a bounce are not followed here, unlike in CollectEventPinnedFileIds.
            for (size_t i = 0; i < e.pinnedFiles.size(); i++)
                BuildPrintSourceRow(ctx, i < e.pinnedFileIds.size() ? e.pinnedFileIds[i] : std::string(),
                                    e.pinnedFiles[i], "pin");
        }
    return rows;
}

//-----------------------------------------------------------------------------
// PCM hash
//-----------------------------------------------------------------------------

uint64_t HashAudioPcm(const std::string& path)
{
    SF_INFO info{};
    SNDFILE* file = OpenSoundFileForReading(path, info);
    if (!file) return 0;
    // Without channels the division below would fail, and without frames there is nothing to hash.
    // Both give 0, which callers take as "no hash".
    if (info.channels < 1 || info.frames < 1) {
        sf_close(file);
        return 0;
    }
    // Counted in frames, for about 65536 samples at a time: stereo gives 32769 frames and 65538
    // ints, six channels give 10923 frames and again 65538 ints. The added one keeps the block
    // from being zero at very high channel counts.
    const sf_count_t block = 65536 / info.channels + 1;
    std::vector<int> buffer(size_t(block) * size_t(info.channels));
    uint64_t h = PcmHashSeed();
    uint64_t total = 0;
    for (;;) {
        // libsndfile scales integer samples to the full width of int, so a 16-bit 1 arrives as
        // 65536, just as the same level does from a 24-bit file. This makes the hash independent
        // of how such samples are stored.
        const sf_count_t got = sf_readf_int(file, buffer.data(), block);
        if (got <= 0) break;
        // Only the frames just read are folded; after a short last block the buffer still holds
        // samples of the one before.
        h = FoldPcmSamples(h, buffer.data(), size_t(got) * size_t(info.channels));
        total += uint64_t(got);
    }
    sf_close(file);
    // The frame total and channel count tell apart files whose samples run alike: 1, 2, 3, 4 may
    // be four mono frames or two stereo ones. Stored hashes are compared as text, so a change to
    // the seed, fold or finish would stop older records from matching.
    return FinishPcmHash(h, total, info.channels);
}
