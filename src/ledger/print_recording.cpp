#include "ledger/print_recording.h"

#include <cstdio>
#include <cstring>
#include <filesystem>

#include "app/atomic_file.h"
#include "app/paths.h"
#include "app/text_utils.h"
#include "export/export_summary.h"
#include "ledger/ledger_files.h"
#include "ledger/print_sidecar.h"
#include "model/app_state.h"
#include "model/project.h"
#include "picture/video_player.h"

namespace fs = std::filesystem;

void FillPrintProjectPath(PrintFile& file)
{
    file.projectPath = appState.projectPath;
    file.projectName = appState.projectPath.empty() ? std::string("Untitled") : PathStem(appState.projectPath);
    file.projectUuid.clear();
    file.videoPath = appState.videoPath;
    file.videoStartTime = videoPlayer.startTime;
    file.fps = activeProject.fps;
}

// The delivered file's name without folder and extension.
static std::string OutputNameOf(const std::string& path)
{
    std::string name = FileNameOf(path);
    const size_t dot = name.find_last_of('.');
    if (dot != std::string::npos && dot > 0) name.resize(dot);
    return name;
}

std::string RecordPrint(const PrintIdentity& identity, const PrintFile& file, std::string* shareable)
{
    if (!PrintIdentityValid(identity)) {
        std::printf("[Ledger] refusing to record: invalid print identity\n");
        return std::string();
    }
    std::lock_guard<std::mutex> guard(LedgerMutex());
    const std::string prints = GetPrintsDir();
    if (prints.empty()) {
        std::printf("[Ledger] no app data dir - print not recorded\n");
        return std::string();
    }
    const std::string createdUTC = UtcTimestamp();
    const std::string recordPath = GetPrintRecordPath(identity.printId, createdUTC);
    const std::string fullPath = prints + "/" + recordPath;
    std::error_code ec;
    fs::create_directories(fs::path(fullPath).parent_path(), ec);
    if (ec) {
        std::printf("[Ledger] cannot create records dir: %s\n", ec.message().c_str());
        return std::string();
    }

    uint64_t outputHash = 0, outputSize = 0;
    std::string pcmHash;
    if (!file.outputPath.empty()) {
        if (!FileFingerprint(file.outputPath, &outputHash, &outputSize)) outputHash = outputSize = 0;
        const uint64_t pcm = HashAudioPcm(file.outputPath);
        if (pcm != 0) pcmHash = HexU64(pcm);
    }
    const std::string record =
        WritePrintRecordJson(identity, file, createdUTC, outputHash, outputSize, pcmHash, false);
    if (!WriteFileAtomically(fullPath, record)) {
        std::printf("[Ledger] record write FAILED: %s\n", fullPath.c_str());
        return std::string();
    }
    if (shareable)
        *shareable = WritePrintRecordJson(identity, file, createdUTC, outputHash, outputSize, pcmHash, true);

    LedgerIndexLock lock(prints);
    EnsureTsvHeader(GetLedgerIndexPath(), kLedgerIndexHeader);
    EnsureTsvHeader(GetLedgerSourcesPath(), kLedgerSourcesHeader);

    LedgerIndexRow row;
    row.printId = identity.printId;
    row.printToken = identity.printToken;
    row.createdUTC = createdUTC;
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
    row.outputHash = outputHash != 0 ? HexU64(outputHash) : std::string();
    row.pcmHash = pcmHash;
    row.recordPath = recordPath;
    if (!AppendLineToFile(GetLedgerIndexPath(), FormatLedgerIndexLine(row))) {
        // The index may now lack the row or end in half of it: the next lookup rebuilds it.
        MarkLedgerIndexStale();
        std::printf("[Ledger] index append failed (record is safe; rebuild will heal)\n");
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
    std::printf("[Ledger] recorded %s (%s) - %d sources \xe2\x86\x92 %s\n", identity.printToken.c_str(),
                file.operation.c_str(), int(sources.size()), recordPath.c_str());
    return identity.printId;
}

int32_t RecordExportPrints(const std::vector<ExportedFile>& files, const std::string& operationPrefix,
                           const std::string& outputFolder, const std::string& sessionName)
{
    if (files.empty()) return 0;
    PrintJobSettings settings;
    InitPrintJob(settings);
    const Project& project = activeProject;

    int32_t recorded = 0;
    std::vector<std::string> shareables;
    std::string aafFolder;
    for (const ExportedFile& f : files) {
        if (f.path.empty() || f.printId.size() != 32) continue;
        PrintFile pf;
        FillPrintProjectPath(pf);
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
        pf.settings = &settings;
        if (f.kind == "aaf" && !exportSummary.aafClips.empty()) pf.deliveredClips = &exportSummary.aafClips;
        PrintIdentity identity{f.printId, f.printRef, f.printToken};
        std::string shareable;
        if (RecordPrint(identity, pf, &shareable).empty()) continue;
        recorded++;
        shareables.push_back(std::move(shareable));
        if (f.kind == "aaf") {
            const size_t slash = f.path.find_last_of("/\\");
            aafFolder = slash == std::string::npos ? std::string() : f.path.substr(0, slash);
        }
    }
    if (recorded != int32_t(files.size()))
        std::printf("[Ledger] recorded %d of %d written file(s)\n", recorded, int(files.size()));

    if (appState.writeProvenanceFile && !appState.confidentialDelivery && !shareables.empty() &&
        !outputFolder.empty()) {
        std::string name = sessionName;
        if (name.empty()) name = FileNameOf(StripTrailingSlash(outputFolder));
        if (name.empty()) name = "Zelkora";
        WritePrintSidecar(aafFolder.empty() ? outputFolder : aafFolder, name, shareables);
    }
    return recorded;
}

std::string RecordBouncePrint(const PrintIdentity& identity, const std::string& path, const std::string& operation,
                              const std::vector<Event>* events, const std::vector<Layer>* layers, int32_t sampleRate,
                              int32_t channels, int32_t bitDepth, double durationSec,
                              const std::string& parentPrintId)
{
    if (path.empty() || !PrintIdentityValid(identity)) return std::string();
    PrintJobSettings settings;
    InitPrintJob(settings);
    PrintFile pf;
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
    pf.events = events;
    pf.layers = layers;
    pf.extraFileIds = &activeProject.bannedFileIds;
    pf.settings = &settings;
    return RecordPrint(identity, pf, nullptr);
}
