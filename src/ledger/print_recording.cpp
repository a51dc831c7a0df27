#include "ledger/print_recording.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <set>

#include "base/atomic_file.h"
#include "base/paths.h"
#include "base/text_utils.h"
#include "export/export_summary.h"
#include "export/export_workers.h"
#include "export/pending_exports.h"
#include "ledger/ledger_files.h"
#include "ledger/ledger_index.h"
#include "ledger/print_sidecar.h"
#include "model/app_state.h"
#include "model/project.h"
#include "picture/video_player.h"
#include "base/session_log.h"

namespace fs = std::filesystem;

void (*PrintRecordingStepHook)(const char* step) = nullptr;

void FillPrintProjectPath(PrintFile& file) { FillPrintProjectPath(file, activeProject); }

void FillPrintProjectPath(PrintFile& file, const Project& project)
{
    file.projectPath = appState.projectPath;
    file.projectName = appState.projectPath.empty() ? std::string("Untitled") : PathStem(appState.projectPath);
    file.projectUuid.clear();
    file.videoPath = appState.videoPath;
    file.videoStartTime = videoPlayer.startTime;
    file.fps = project.fps;
}

// What the recovery of a killed export asks before it keeps a finished output: whether the ledger
// holds a record of its contents. A kill can leave a record written and its row not yet appended,
// which the index takes in when reconciled.
static bool OutputOnRecord(const std::string& path)
{
    uint64_t hash = 0, size = 0;
    if (!FileFingerprint(path, &hash, &size)) return false;
    if (!FindIndexRowsByOutputHash(hash).empty()) return true;
    ReconcileLedgerIndex();
    return !FindIndexRowsByOutputHash(hash).empty();
}

// Set wherever exports record their prints (the export layer cannot reach the ledger).
static const bool outputCheckSet = [] {
    ExportOutputOnRecord = OutputOnRecord;
    return true;
}();

// The delivered file's name without folder and extension.
static std::string OutputNameOf(const std::string& path)
{
    std::string name = FileNameOf(path);
    const size_t dot = name.find_last_of('.');
    if (dot != std::string::npos && dot > 0) name.resize(dot);
    return name;
}

namespace {

// A print's record file, written; what its index row needs.
struct PrintRecordDraft {
    std::string createdUTC;
    std::string recordPath;
    std::string pcmHash;
    uint64_t outputHash = 0, outputSize = 0;
};

// The part of recording a print that needs no ledger order: hashes and the record file. Under
// the ledger mutex (held by the caller). In a batch the record's folder is left for the caller to
// flush once for all of them (WriteNewFileAtomically: a print's record is never written twice).
bool WritePrintRecordFile(const std::string& prints, const PrintIdentity& identity, const PrintFile& file,
                          std::string* shareable, PrintRecordDraft& draft, bool inBatch = false)
{
    draft.createdUTC = UtcTimestamp();
    draft.recordPath = GetPrintRecordPath(identity.printId, draft.createdUTC);
    const std::string fullPath = prints + "/" + draft.recordPath;
    std::error_code ec;
    fs::create_directories(fs::path(fullPath).parent_path(), ec);
    if (ec) {
        LogLine("[Ledger] cannot create records dir: %s\n", ec.message().c_str());
        return false;
    }

    if (!file.outputPath.empty()) {
        if (!FileFingerprint(file.outputPath, &draft.outputHash, &draft.outputSize))
            draft.outputHash = draft.outputSize = 0;
        const uint64_t pcm = file.pcmHash ? *file.pcmHash : HashAudioPcm(file.outputPath);
        if (pcm != 0) draft.pcmHash = HexU64(pcm);
    }
    const std::string record = WritePrintRecordJson(identity, file, draft.createdUTC, draft.outputHash,
                                                    draft.outputSize, draft.pcmHash, false);
    if (!(inBatch ? WriteNewFileAtomically(fullPath, record) : WriteFileAtomically(fullPath, record))) {
        LogLine("[Ledger] record write FAILED: %s\n", fullPath.c_str());
        return false;
    }
    if (PrintRecordingStepHook) PrintRecordingStepHook("record written");
    if (shareable)
        *shareable = WritePrintRecordJson(identity, file, draft.createdUTC, draft.outputHash, draft.outputSize,
                                          draft.pcmHash, true);
    return true;
}

// Lists a written record in the ledger index and its sources, in the order prints are recorded.
void IndexPrintRecord(const std::string& prints, const PrintIdentity& identity, const PrintFile& file,
                      const PrintRecordDraft& draft)
{
    LedgerIndexLock lock(prints);
    // Appended beside another writer (each row in one write), which may replace the tables
    // meanwhile: the next lookup rebuilds them from the records.
    if (!lock.locked) MarkLedgerIndexStale();
    if (PrintRecordingStepHook) PrintRecordingStepHook("index locked");
    EnsureTsvHeader(GetLedgerIndexPath(), kLedgerIndexHeader);
    EnsureTsvHeader(GetLedgerSourcesPath(), kLedgerSourcesHeader);

    LedgerIndexRow row;
    row.printId = identity.printId;
    row.printToken = identity.printToken;
    row.createdUTC = draft.createdUTC;
    row.operation = file.operation;
    row.outputName = file.outputName;
    row.outputPath = file.outputPath;
    row.durationSec = file.durationSec;
    row.startTC = file.startTC;
    row.sampleRate = file.sampleRate;
    row.channels = file.channels;
    row.channelLayout = file.channelLayout;
    row.projectName = file.projectName;
    row.projectUuid = file.projectUuid;
    row.parentPrintId = file.parentPrintId;
    row.outputHash = draft.outputHash != 0 ? HexU64(draft.outputHash) : std::string();
    row.pcmHash = draft.pcmHash;
    row.recordPath = draft.recordPath;
    if (!AppendLineToFile(GetLedgerIndexPath(), FormatLedgerIndexLine(row))) {
        // The index may now lack the row or end in half of it: the next lookup rebuilds it.
        MarkLedgerIndexStale();
        LogLine("[Ledger] index append failed (record is safe; rebuild will heal)\n");
    }

    static const std::vector<std::string> noRoots;
    const std::vector<LedgerSourceRow> sources =
        CollectPrintSources(file.layers, file.events, file.settings ? file.settings->libraryRoots : noRoots);
    if (!sources.empty()) {
        std::string lines;
        for (size_t i = 0; i < sources.size(); i++) {
            if (i) lines.push_back('\n');
            lines += FormatLedgerSourceLine(identity.printId, sources[i]);
        }
        AppendLineToFile(GetLedgerSourcesPath(), lines);
    }
    LogLine("[Ledger] recorded %s (%s) - %d sources \xe2\x86\x92 %s\n", identity.printToken.c_str(),
                file.operation.c_str(), int(sources.size()), draft.recordPath.c_str());
}

}  // namespace

std::string RecordPrint(const PrintIdentity& identity, const PrintFile& file, std::string* shareable)
{
    if (!PrintIdentityValid(identity)) {
        LogLine("[Ledger] refusing to record: invalid print identity\n");
        return std::string();
    }
    std::lock_guard<std::mutex> guard(LedgerMutex());
    const std::string prints = GetPrintsDir();
    if (prints.empty()) {
        LogLine("[Ledger] no app data dir - print not recorded\n");
        return std::string();
    }
    PrintRecordDraft draft;
    if (!WritePrintRecordFile(prints, identity, file, shareable, draft)) return std::string();
    IndexPrintRecord(prints, identity, file, draft);
    return identity.printId;
}

// The prints of a run of an export's files whose record files are written and whose index rows
// are still to come. The print files point into it (settings, session text, PCM hashes).
struct PreparedPrints {
    PrintJobSettings settings;
    PrintSessionText sessionText;
    std::vector<PrintFile> prints;
    std::vector<uint64_t> pcmHashes;
    std::vector<PrintRecordDraft> drafts;
    std::vector<std::string> shareableTexts;
    std::vector<char> written;
    std::vector<size_t> wanted;
    std::string folder;
    bool sidecar = false;
};

// Writes the records of files[progress.recordedUpTo..]: their hashes and record files, several
// files at a time; their rows are left for IndexPreparedPrints.
static void PreparePrintsFromProgress(const std::vector<ExportedFile>& files, const std::string& operationPrefix,
                                      bool sidecar, ExportPrintsProgress& progress)
{
    const size_t first = std::min(progress.recordedUpTo, files.size());
    progress.recordedUpTo = files.size();
    if (first == files.size()) return;
    auto prepared = std::make_shared<PreparedPrints>();
    PreparedPrints& p = *prepared;
    p.sidecar = sidecar;
    const Project& project = progress.project ? *progress.project : activeProject;
    InitPrintJob(p.settings, project);

    // Each file's print, as one RecordPrint after another would record it. The PCM hash the writer
    // took is used for a file it alone wrote; a path written twice is hashed as it stands now.
    std::map<std::string, int> pathUses;
    for (const ExportedFile& f : files) pathUses[f.path]++;
    p.prints.resize(files.size());
    p.pcmHashes.assign(files.size(), 0);
    p.drafts.resize(files.size());
    p.shareableTexts.resize(files.size());
    p.written.assign(files.size(), 0);
    for (size_t i = first; i < files.size(); i++) {
        const ExportedFile& f = files[i];
        if (f.path.empty() || f.printId.size() != 32) continue;
        PrintFile& pf = p.prints[i];
        FillPrintProjectPath(pf, project);
        pf.operation = operationPrefix + "_" + f.kind;
        pf.outputPath = f.path;
        pf.outputName = OutputNameOf(f.path);
        pf.channels = f.channels;
        pf.sampleRate = f.sampleRate;
        pf.bitDepth = f.bitDepth;
        pf.channelLayout = f.channelLayout;
        pf.startTC = float(f.startSec);
        pf.durationSec = float(f.durationSec);
        pf.frames = int64_t(double(f.sampleRate) * f.durationSec);
        pf.events = &project.events;
        pf.layers = &project.layers;
        pf.extraFileIds = &project.bannedFileIds;
        pf.settings = &p.settings;
        if (f.kind == "aaf" && !exportSummary.aafClips.empty()) pf.deliveredClips = &exportSummary.aafClips;
        if (f.pcmHashKnown && pathUses[f.path] == 1) {
            p.pcmHashes[i] = f.pcmHash;
            pf.pcmHash = &p.pcmHashes[i];
        }
        p.wanted.push_back(i);
    }

    // Every print records the same session: its text is written once, not into each record anew.
    if (!p.wanted.empty()) {
        p.sessionText.full = WritePrintSessionJson(p.prints[p.wanted[0]], false);
        if (sidecar) p.sessionText.shareable = WritePrintSessionJson(p.prints[p.wanted[0]], true);
        for (size_t i : p.wanted) p.prints[i].sessionText = &p.sessionText;
    }

    std::lock_guard<std::mutex> guard(LedgerMutex());
    p.folder = GetPrintsDir();
    if (!p.folder.empty())
        RunExportTasks((int)p.wanted.size(), ExportWriterCount(), [&](int k) {
            const size_t i = p.wanted[k];
            const ExportedFile& f = files[i];
            const PrintIdentity identity{f.printId, f.printRef, f.printToken};
            if (PrintIdentityValid(identity))
                p.written[i] = WritePrintRecordFile(p.folder, identity, p.prints[i],
                                                    sidecar ? &p.shareableTexts[i] : nullptr, p.drafts[i], true);
            return true;
        });
    // The records' renames made durable, each folder once, before the index names them.
    std::set<std::string> recordFolders;
    for (size_t i : p.wanted)
        if (p.written[i])
            recordFolders.insert(fs::path(p.folder + "/" + p.drafts[i].recordPath).parent_path().string());
    for (const std::string& recordFolder : recordFolders) SyncFolder(recordFolder);
    progress.prepared = std::move(prepared);
}

// Appends the index rows of the prepared records, in file order; the shareable forms are kept
// for the sidecar.
static void IndexPreparedPrints(const std::vector<ExportedFile>& files, ExportPrintsProgress& progress)
{
    if (!progress.prepared) return;
    const std::shared_ptr<PreparedPrints> prepared = std::move(progress.prepared);
    progress.prepared.reset();
    PreparedPrints& p = *prepared;
    std::lock_guard<std::mutex> guard(LedgerMutex());
    for (size_t i : p.wanted) {
        if (i >= files.size()) continue;
        const ExportedFile& f = files[i];
        const PrintIdentity identity{f.printId, f.printRef, f.printToken};
        if (!PrintIdentityValid(identity)) {
            LogLine("[Ledger] refusing to record: invalid print identity\n");
            continue;
        }
        if (p.folder.empty()) {
            LogLine("[Ledger] no app data dir - print not recorded\n");
            continue;
        }
        if (!p.written[i]) continue;
        IndexPrintRecord(p.folder, identity, p.prints[i], p.drafts[i]);
        progress.recorded++;
        if (p.sidecar) progress.shareables.push_back(std::move(p.shareableTexts[i]));
        if (f.kind == "aaf") {
            const size_t slash = f.path.find_last_of("/\\");
            progress.aafFolder = slash == std::string::npos ? std::string() : f.path.substr(0, slash);
        }
    }
}

// Records the prints of files[progress.recordedUpTo..], after the rows of any prepared before.
static void RecordPrintsFromProgress(const std::vector<ExportedFile>& files, const std::string& operationPrefix,
                                     bool sidecar, ExportPrintsProgress& progress)
{
    IndexPreparedPrints(files, progress);
    PreparePrintsFromProgress(files, operationPrefix, sidecar, progress);
    IndexPreparedPrints(files, progress);
}

// The shareable form of each record is made only for a sidecar that will be written.
static bool SidecarWanted(const std::string& outputFolder)
{
    return appState.writeProvenanceFile && !appState.confidentialDelivery && !outputFolder.empty();
}

void PrepareCommittedPrints(const std::vector<ExportedFile>& files, const std::string& operationPrefix,
                            const std::string& outputFolder, ExportPrintsProgress& progress)
{
    // Rows still due from an earlier kind go first, so that the index keeps file order.
    IndexPreparedPrints(files, progress);
    PreparePrintsFromProgress(files, operationPrefix, SidecarWanted(outputFolder), progress);
}

void RecordCommittedPrints(const std::vector<ExportedFile>& files, const std::string& operationPrefix,
                           const std::string& outputFolder, ExportPrintsProgress& progress)
{
    RecordPrintsFromProgress(files, operationPrefix, SidecarWanted(outputFolder), progress);
}

int32_t FinishExportPrints(const std::vector<ExportedFile>& files, const std::string& operationPrefix,
                           const std::string& outputFolder, const std::string& sessionName,
                           ExportPrintsProgress& progress)
{
    if (files.empty()) return 0;
    const bool sidecar = SidecarWanted(outputFolder);
    RecordPrintsFromProgress(files, operationPrefix, sidecar, progress);
    if (progress.recorded != int32_t(files.size()))
        LogLine("[Ledger] recorded %d of %d written file(s)\n", progress.recorded, int(files.size()));

    if (sidecar && !progress.shareables.empty()) {
        std::string name = sessionName;
        if (name.empty()) name = FileNameOf(StripTrailingSlash(outputFolder));
        if (name.empty()) name = "Zelkora";
        WritePrintSidecar(progress.aafFolder.empty() ? outputFolder : progress.aafFolder, name, progress.shareables);
    }
    return progress.recorded;
}

int32_t RecordExportPrints(const std::vector<ExportedFile>& files, const std::string& operationPrefix,
                           const std::string& outputFolder, const std::string& sessionName)
{
    ExportPrintsProgress progress;
    return FinishExportPrints(files, operationPrefix, outputFolder, sessionName, progress);
}

// A bounce's print between its two halves: copies of what it describes, which its rows read too.
struct PreparedBouncePrint {
    PrintIdentity identity;
    PrintJobSettings settings;
    std::vector<Event> events;
    std::vector<Layer> layers;
    std::vector<std::string> bannedFileIds;
    PrintFile print;
    PrintRecordDraft draft;
    std::string folder;
};

std::shared_ptr<PreparedBouncePrint> PrepareBouncePrint(const PrintIdentity& identity, const std::string& path,
                                                        const std::string& operation, const std::vector<Event>* events,
                                                        const std::vector<Layer>* layers, int32_t sampleRate,
                                                        int32_t channels, int32_t bitDepth, double durationSec,
                                                        const std::string& parentPrintId)
{
    if (path.empty() || !PrintIdentityValid(identity)) return nullptr;
    auto prepared = std::make_shared<PreparedBouncePrint>();
    PreparedBouncePrint& b = *prepared;
    b.identity = identity;
    InitPrintJob(b.settings);
    if (events) b.events = *events;
    if (layers) b.layers = *layers;
    b.bannedFileIds = activeProject.bannedFileIds;
    PrintFile& pf = b.print;
    FillPrintProjectPath(pf);
    pf.operation = operation;
    pf.outputPath = path;
    pf.outputName = OutputNameOf(path);
    pf.sampleRate = sampleRate;
    pf.bitDepth = bitDepth;
    pf.channels = channels;
    pf.channelLayout = channels < 2 ? "mono" : "stereo";
    pf.durationSec = float(durationSec);
    pf.frames = int64_t(double(sampleRate) * durationSec);
    pf.parentPrintId = parentPrintId;
    pf.events = events ? &b.events : nullptr;
    pf.layers = layers ? &b.layers : nullptr;
    pf.extraFileIds = &b.bannedFileIds;
    pf.settings = &b.settings;

    std::lock_guard<std::mutex> guard(LedgerMutex());
    b.folder = GetPrintsDir();
    if (b.folder.empty()) {
        LogLine("[Ledger] no app data dir - print not recorded\n");
        return nullptr;
    }
    if (!WritePrintRecordFile(b.folder, identity, pf, nullptr, b.draft)) return nullptr;
    return prepared;
}

std::string FinishBouncePrint(const std::shared_ptr<PreparedBouncePrint>& prepared)
{
    if (!prepared) return std::string();
    std::lock_guard<std::mutex> guard(LedgerMutex());
    IndexPrintRecord(prepared->folder, prepared->identity, prepared->print, prepared->draft);
    return prepared->identity.printId;
}
