/*
 * Renders the selected events into a numbered set of WAV takes, each built from a new seed. A run
 * travels through the shared variationExport: QueueVariationsExport fills in the request,
 * StartQueuedVariationsExport hands ExportVariations to the worker, and FinishVariationsExport
 * shows the path and count the job left behind. For each take the job rebuilds the layers, renders
 * their voices into an engine of its own, composes the metadata and writes the file under a
 * rollback record. The layers must be rebuilt first, because voices, names and metadata are all
 * derived from them.
 */
#include "presets/variations_export.h"

#include <algorithm>
#include <cstring>
#include <cstdio>
#include <filesystem>
#include <memory>

#include "base/job_step.h"
#include "model/busy_work.h"
#include "base/paths.h"
#include "session/prefs.h"
#include "platform/shell_hooks.h"
#include "base/text_utils.h"
#include "base/version.h"
#include "audio/mix_engine.h"
#include "audio/voice_edit.h"
#include "build/build_pass.h"
#include "model/event_intervals.h"
#include "export/bwf_writer.h"
#include "export/export_rollback.h"
#include "export/ixml_documents.h"
#include "export/print_identity.h"
#include "ledger/print_recording.h"
#include "library/library_manager.h"
#include "library/ucs_categories.h"
#include "model/app_state.h"
#include "model/project.h"
#include "picture/video_player.h"
#include "presets/variation_metadata.h"
#include "presets/variation_take_writer.h"
#include "render/cache_integrity.h"
#include "render/post_passes.h"

namespace fs = std::filesystem;

// The job writes resultPath and exportedCount, and FinishVariationsExport reads them only after
// the busy flag has dropped.
VariationExportState variationExport;
void (*variationTakeStarted)(int32_t take) = nullptr;

namespace {

constexpr const char* kNameForbidden = "/\\:*?\"<>|";

std::string RemoveForbidden(const std::string& text)
{
    std::string out;
    // strchr also finds the terminating zero of the list, so a zero byte inside the name is
    // dropped as well.
    for (char c : text)
        if (!std::strchr(kNameForbidden, c)) out.push_back(c);
    return out;
}

}  // namespace

// Characters are removed before the trim, since a removal can expose a blank at the end: "Hit ?"
// becomes "Hit " and then "Hit".
std::string VariationFileBase(const std::string& name)
{
    std::string base = RemoveForbidden(name);
    while (!base.empty() && (base.back() == ' ' || base.back() == '\t')) base.pop_back();
    TruncateUtf8(base, 127);
    // The search also fails on an empty string, so this one test covers both cases. A name such as
    // ".." would otherwise lead out of the Variations folder.
    if (base.find_first_not_of('.') == std::string::npos) return "variation";
    return base;
}

std::string VariationsFolder(const std::string& name)
{
    std::string root;
    // A project path that is a bare file name has an empty parent, so it falls through to the
    // Documents folder just like an unsaved project.
    if (!appState.projectPath.empty()) root = fs::path(appState.projectPath).parent_path().string();
    if (root.empty()) root = DocumentsFolder();
    if (root.empty()) return {};
    const std::string folder = root + "/Variations/" + VariationFileBase(name);
    // With an error_code the call does not throw, and a folder that already exists is not an
    // error.
    std::error_code ec;
    fs::create_directories(folder, ec);
    return folder;
}

void QueueVariationsExport()
{
    // Selection and folder are copied here, so later changes to them do not touch the queued run.
    // Count, channels, rate, bit depth and name style are read from appState when the job runs.
    variationExport.events = appState.selection;
    variationExport.outputFolder = VariationsFolder(std::string(FixedText(appState.varName)));
    variationExport.pending = true;
    SavePrefs();
}

std::string VariationTakePath(const std::string& folder, const std::string& stem, int32_t take, int32_t count,
                              const std::string& stamp)
{
    // A count of 8 has one digit and is widened to two, giving "01"; a count of 120 gives "007"
    // for take 7. Equal widths keep the files in take order when sorted by name.
    const int digits = std::max(2, int(std::to_string(std::max(count, 1)).size()));
    char number[16];
    std::snprintf(number, sizeof number, "%0*d", digits, take);
    return folder + "/" + stem + "_" + number + stamp + ".wav";
}

// Any style but 1 is handled as style 0. In style 1 the fallback to the base comes before the
// suffixes, so both cases get them: "A/B" with reverb becomes "AB_Reverb_ZK".
std::string VariationTakeStem(int32_t style, const std::string& base, const std::string& ucsName, bool reverb)
{
    if (style != 1) return reverb ? base + "_reverb" : base;
    std::string stem = RemoveForbidden(ucsName);
    if (stem.empty()) stem = base;
    if (reverb) stem += "_Reverb";
    return stem + "_ZK";
}

bool StartQueuedVariationsExport()
{
    // The request waits while anything holds the worker or an export runs.
    if (!variationExport.pending || IsBusy() || traceRunning.load()) return false;
    // Cleared before the job starts, so the next call cannot start the same request twice.
    variationExport.pending = false;
    char label[64];
    std::snprintf(label, sizeof label, "Rendering %d variations\xe2\x80\xa6", appState.varCount);
    StartBusyWork(label, ExportVariations, true, 0.0f);
    return true;
}

// The result path doubles as the "something to show" flag. It is cleared before the reveal so that
// one run is announced once; a run that wrote no take leaves it empty and shows nothing.
bool FinishVariationsExport()
{
    if (appState.busyWork.busy.load() || variationExport.resultPath.empty()) return false;
    const std::string path = variationExport.resultPath;
    variationExport.resultPath.clear();
    if (shellHooks.revealInExplorer) shellHooks.revealInExplorer(path);
    const int32_t n = variationExport.exportedCount;
    SetStatusMessage(FormatC("Exported %d variation%s", n, n == 1 ? "" : "s"), 6.0f);
    return true;
}

std::vector<Layer> RebuildVariationTakeLayers(Project& project, const std::vector<SoundLibrary>& libraries,
                                              const std::vector<int32_t>& valid, const std::set<int32_t>& events,
                                              int32_t take)
{
    std::vector<Layer> takeLayers;
    // Held until the saved layers are back, so other code that takes this lock does not see a
    // take's layers. The mutex is recursive, so a callee on this thread may lock it again.
    std::lock_guard<std::recursive_mutex> lock(project.layersLock);
    const std::vector<Layer> saved = project.layers;
    // take + 1 keeps take 0 away from seed 0. The product is cut to 32 bits, and as the factor is
    // odd, different takes get different seeds: take 0 gives 2654435761, take 1 gives 1013904226.
    const uint32_t seed = uint32_t(uint64_t(take + 1) * 2654435761ull);
    for (int32_t i : valid) {
        const int32_t shape = project.events[size_t(i)].shape;
        // A skipped event is not rebuilt, but it still passes the filter below: the layers it has
        // by then are copied into the take.
        if (shape == ShapeType_Clip || shape == ShapeType_Bed) continue;
        BuildEvents(project, libraries, i, -1.0f, -1.0f, false, true, seed);
    }
    // The passes are given the whole project, so the filter by event comes after them. Only the
    // layers are restored at the end; the two flags keep the values copied from appState.
    if (appState.protectSilence) CollectEventIntervals(project);
    project.heroClearanceEnabled = appState.heroClearanceEnabled ? 1 : 0;
    project.finePassEnabled = appState.finePassEnabled ? 1 : 0;
    ApplyHeroClearance(project);
    ApplyFinePass(project);
    for (const Layer& layer : project.layers)
        if (events.count(layer.eventIdx)) takeLayers.push_back(layer);
    project.layers = saved;
    return takeLayers;
}

// Both ways out raise finished, and the old result is cleared before either, so an empty request
// leaves nothing for FinishVariationsExport to show.
void ExportVariations()
{
    BusyWorkState& bw = appState.busyWork;
    const std::set<int32_t> events = variationExport.events;
    const std::string folder = variationExport.outputFolder;
    const std::string base = VariationFileBase(std::string(FixedText(appState.varName)));
    const int32_t count = std::clamp(appState.varCount, 1, 999);
    const int32_t channels = appState.varChannels == 2 ? 2 : 1;
    const int32_t rate = appState.varSampleRate;
    const int32_t bitDepth = appState.varBitDepth == 16 ? 16 : 24;
    variationExport.resultPath.clear();
    variationExport.exportedCount = 0;
    if (events.empty() || folder.empty() || FixedText(appState.varName).empty()) {
        bw.finished.store(true);
        return;
    }

    Project& project = activeProject;
    auto engine = std::make_unique<MixEngine>();
    PrepareEngineForRender(*engine, rate, 256);
    engine->normaliseToTargets = project.normalizeLUFS;
    engine->spatialAmount = appState.spatialAmount;
    // Bus gains are copied once, before the first take, so that moving a fader during the run does
    // not make later takes differ.
    for (int b = 0; b < kMixBusses; b++) engine->busGain[b] = liveMixEngine.busGain[b].load();
    for (int b = 0; b < std::min<int>(project.trackLayout.busCount, kMixBusses); b++)
        engine->busTargetLufs[b] = project.trackLayout.busses[b].targetLUFS;

    // Indexes that no longer exist in the project are dropped here. The set is ordered, so valid
    // is ascending.
    std::vector<int32_t> valid;
    for (int32_t i : events)
        if (i >= 0 && i < int32_t(project.events.size())) valid.push_back(i);
    std::vector<Event> recipeEvents;
    if (!valid.empty()) {
        // Recipe times count from the earliest selected event: events at 12.5 s and 14 s are
        // stored as 0 and 1.5.
        float start = project.events[size_t(valid[0])].time;
        for (int32_t i : valid) start = std::min(start, project.events[size_t(i)].time);
        for (int32_t i : valid) {
            recipeEvents.push_back(project.events[size_t(i)]);
            recipeEvents.back().time -= start;
        }
    }

    std::string firstPath;
    int32_t written = 0;
    // Cancel is looked at between takes, so a take that has begun is finished, and the takes
    // already written stay and are counted.
    for (int32_t k = 0; k < count && !bw.cancelRequested.load(); k++) {
        if (variationTakeStarted) variationTakeStarted(k);
        std::vector<Layer> takeLayers = RebuildVariationTakeLayers(project, libraryManager.libraries, valid, events, k);

        std::vector<float> gains;
        // One gain per project event, not per selected one, because the indexes in valid point
        // into project.events.
        for (const Event& e : project.events) gains.push_back(e.gain);
        // Each render takes the private engine's mutex itself.
        for (int32_t i : valid)
            RerenderEventVoices(*engine, i, takeLayers, rate, gains, project.events, project.scaleType, project.scaleRoot);
        engine->voicesReady.store(1);

        VariationMetadata meta = BuildVariationMetadata(takeLayers, events);
        // Added to the texts only. The UCS name is made from meta.terms, so reverb reaches the
        // file name through the stem's suffix.
        if (appState.varReverb) {
            meta.description += ", Reverb";
            meta.keywords += meta.keywords.empty() ? "Reverb" : ", Reverb";
        }
        const std::string ucsName = KeywordsToUcsFileName(meta.terms, meta.terms, meta.majorityCatId, 4);
        const std::string stem = VariationTakeStem(appState.varNameStyle, base, ucsName, appState.varReverb);

        // These copies keep their project times, unlike recipeEvents.
        std::vector<Event> current;
        for (int32_t i : valid) current.push_back(project.events[size_t(i)]);
        float t0 = 0.0f;
        if (!takeLayers.empty()) {
            // Starts from a real layer, because starting from 0 would hold the minimum at 0:
            // starts of 3.2 and 2.9 must give 2.9.
            t0 = takeLayers[0].startTime;
            for (const Layer& l : takeLayers) t0 = std::min(t0, l.startTime);
        }
        std::string ixml = BuildUCSIXML(meta.description, meta.keywords, meta.catId, meta.category, meta.subCategory);
        ixml = InsertRecipeBlock(ixml, recipeEvents);
        ixml = ComposeDeliveredIXML(ixml, current, takeLayers, project.bannedFileIds, t0, "", valid);

        const PrintIdentity identity = NewPrintIdentity();
        const std::string stamp = appState.embedPrintToken && !appState.confidentialDelivery && !identity.printToken.empty()
                                      ? " " + identity.printToken
                                      : std::string();
        const std::string path = VariationTakePath(folder, stem, k + 1, count, stamp);
        const float target = appState.varNormalize ? float(appState.varNormalizeDb) : -1.0f;
        // Each take is a delivery of its own: an earlier take of its name is set aside until it
        // commits, and its print's record is written before the commit and its rows after, so that
        // a kill at any point leaves the earlier take or a new take on record.
        bool ok = false;
        // Declared outside the block because it is filled before the commit and used after the
        // scope has closed.
        std::shared_ptr<PreparedBouncePrint> print;
        {
            ExportRollback record;
            ExportWriterScope scope(record);  // rolls back unless committed
            BeginExportInto(record, folder);
            SetBWFCodingHistory(identity, "variation", AppVersion, rate, channels);
            // If the earlier take cannot be set aside, the && skips the write, so that file is not
            // overwritten.
            ok = SetAsideExistingOutput(record, path) &&
                 WriteVariationFile(*engine, events, path, channels, bitDepth, appState.varReverb,
                                    &liveMixEngine.reverbSettings, target, appState.varNormalize, meta.description, ixml);
            // Runs after a failed write too, before the next take sets its own history.
            ResetBWFMetadata();
            if (ok) {
                NoteWrittenPath(record, path);
                double end = 0.0;
                for (const Layer& l : takeLayers) end = std::max(end, double(l.startTime) + l.duration);
                print = PrepareBouncePrint(identity, path, "variation", &current, &takeLayers, rate, channels, bitDepth, end, "");
                CommitExport(record);
            }
        }
        if (ok) {
            FinishBouncePrint(print);
            // The first take that succeeded, which need not be take 1.
            if (firstPath.empty()) firstPath = path;
            written++;
        }
        // Failed takes advance the bar too: after the third of 12 it stands at 0.25.
        bw.progress.store(float(k + 1) / float(count));
        JobStep(JobKind::Variations);
    }
    // The results are stored before finished is raised, so whoever sees the flag finds them
    // complete.
    variationExport.exportedCount = written;
    variationExport.resultPath = firstPath;
    bw.finished.store(true);
}
