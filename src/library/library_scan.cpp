#include "library/library_scan.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <numeric>
#include <system_error>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "base/job_step.h"
#include "base/atomic_file.h"
#include "base/parallel_parts.h"
#include "base/paths.h"
#include "base/text_utils.h"
#include "library/library_index.h"
#include "library/library_summary.h"
#include "library/multi_mono.h"
#include "library/sound_descriptors.h"
#include "library/sound_file_handle.h"
#include "library/sound_file_reader.h"
#include "base/session_log.h"

namespace fs = std::filesystem;

LibraryScanHooks libraryScanHooks;

static const char kUnreadableName[] = "(unreadable file name)";

//-----------------------------------------------------------------------------
// Small pieces
//-----------------------------------------------------------------------------

bool IsSupportedAudioFile(const std::string& extension)
{
    // Everything the sound-file reader opens, the compressed formats of libraries included.
    static const char* const kExtensions[] = {".wav", ".aif", ".aiff", ".caf", ".w64",  ".rf64", ".au",
                                              ".snd", ".raw", ".sd2",  ".paf", ".iff",  ".svx",  ".flac",
                                              ".ogg", ".oga", ".opus", ".mp3"};
    const std::string lower = ToLowerCopy(extension);
    for (const char* known : kExtensions)
        if (lower == known) return true;
    return false;
}

bool IsUnreadableAudioFile(const std::string& extension)
{
    static const char* const kExtensions[] = {".m4a", ".aac", ".wma", ".ape", ".wv", ".alac", ".dsf", ".ac3", ".mka"};
    const std::string lower = ToLowerCopy(extension);
    for (const char* known : kExtensions)
        if (lower == known) return true;
    return false;
}

int ScanWorkerCount(int maxWorkers, size_t fileCount)
{
    // The hardware threads the process may run on: where its affinity leaves it fewer than the
    // machine has, more workers would only take turns on them, each turn a switch and a cold cache.
    int count = KnownCoreCount();
    if (count < 1) count = 4;  // neither the affinity nor the machine's count is known
    if (maxWorkers > 0) count = std::min(count, maxWorkers);
    if (fileCount < static_cast<size_t>(count)) count = static_cast<int>(fileCount);
    return std::max(count, 1);
}

static int64_t SteadyNowNs()
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

//-----------------------------------------------------------------------------
// Records to take over
//-----------------------------------------------------------------------------

void IndexScanOldRecords(ScanOldRecords& old)
{
    const std::vector<LibraryFile>& files = old.files;
    std::vector<uint32_t>& order = old.byPath;
    order.resize(files.size());
    std::iota(order.begin(), order.end(), 0u);
    const auto before = [&files](uint32_t a, uint32_t b) { return files[a].path < files[b].path; };
    // Stable: of two records of one path the later one, the checkpoint's, ends its run.
    if (!std::is_sorted(order.begin(), order.end(), before)) std::stable_sort(order.begin(), order.end(), before);
    size_t kept = 0;
    for (size_t i = 0; i < order.size(); ++i)
        if (i + 1 == order.size() || files[order[i]].path != files[order[i + 1]].path) order[kept++] = order[i];
    order.resize(kept);
}

static size_t OldRecordPosition(const ScanOldRecords& old, size_t from, std::string_view path)
{
    return static_cast<size_t>(std::lower_bound(old.byPath.begin() + static_cast<std::ptrdiff_t>(from), old.byPath.end(), path,
                                                [&old](uint32_t i, std::string_view p) { return old.files[i].path.compare(p) < 0; }) -
                               old.byPath.begin());
}

const LibraryFile* FindScanOldRecord(const ScanOldRecords& old, std::string_view path)
{
    const size_t at = OldRecordPosition(old, 0, path);
    return at < old.byPath.size() && old.files[old.byPath[at]].path == path ? &old.files[old.byPath[at]] : nullptr;
}

//-----------------------------------------------------------------------------
// Checkpoint
//-----------------------------------------------------------------------------

bool SaveScanCheckpoint(const ScanCheckpointContext& context, const std::string& path)
{
    // Only folder and name: the checkpoint has no scanned time and no flags.
    SoundLibrary partial;
    partial.folder = context.library->folder;
    partial.name = context.library->name;
    const std::vector<std::string>& paths = *context.paths;
    for (size_t i = 0; i < paths.size(); ++i) {
        if (context.doneFlags[i].load(std::memory_order_acquire)) {
            partial.files.push_back((*context.results)[i]);
        } else if (context.resumedPaths->count(paths[i])) {
            if (const LibraryFile* old = FindScanOldRecord(*context.oldRecords, paths[i])) partial.files.push_back(*old);
        }
    }
    if (partial.files.empty()) return true;
    return WriteLibraryIndex(partial, path);
}

//-----------------------------------------------------------------------------
// Workers
//-----------------------------------------------------------------------------

namespace {

// Size and modification time of a file as the take-over test compares them; modified 0: unreadable.
struct FileStatus {
    uint64_t size = 0;
    int64_t modified = 0;
};

// The working state of one scan, owned by the scan thread and shared with its workers.
struct ScanState {
    LibraryManager* manager = nullptr;
    AnalyzeFileFunction analyze;
    SoundLibrary library;  // folder and name while the workers run
    std::vector<std::string> paths;
    ScanOldRecords oldRecords;
    std::unordered_set<std::string> resumedPaths;
    std::vector<LibraryFile> results;
    std::unique_ptr<std::atomic<uint8_t>[]> doneFlags;
    std::vector<int32_t> toAnalyse;  // the positions the workers claim: those not taken over
    std::vector<FileStatus> statuses;  // per path, read beside the previous index; empty when all are analysed
    std::vector<KeptIndexLine> keptLines;  // per path: the line of a record taken over; empty when none are kept
    std::atomic<int32_t> claimIndex{0};
    std::atomic<int32_t> doneCount{0};
    std::string checkpointPath;
    int64_t checkpointIntervalNs = 0;
    std::atomic<int64_t> lastCheckpointNs{0};
    std::atomic<bool> checkpointBusy{false};

    ScanCheckpointContext CheckpointContext() const
    {
        return ScanCheckpointContext{&library, &paths, doneFlags.get(), &results, &resumedPaths, &oldRecords};
    }
};

}  // namespace

// A file left out of the library: named in the panel's list, under the scanned folder, and in the log.
static void AddFailedName(LibraryManager& manager, const std::string& folder, std::string name, const char* reason)
{
    std::lock_guard<std::mutex> lock(manager.scanFailedMutex);
    manager.scanFailedFiles.push_back(std::move(name));
    manager.scanFailedFolders.resize(manager.scanFailedFiles.size() - 1);
    manager.scanFailedFolders.push_back(folder);
    manager.scanFailedReasons.resize(manager.scanFailedFiles.size() - 1, kSkippedUnsupported);
    manager.scanFailedReasons.push_back(reason);
}

static void AddFailedFile(LibraryManager& manager, const std::string& folder, const std::string& path,
                          const char* reason)
{
    std::string name = FileNameOf(path);
    if (name.empty()) name = kUnreadableName;
    LogLine("[Library] skipped %s - %s\n", path.c_str(), reason);
    AddFailedName(manager, folder, std::move(name), reason);
}

// Why the analysis of a file failed: a sound shorter than one analysis hop has nothing to
// measure; anything else that does not read whole is damaged.
static const char* WhyNotAnalysed(const std::string& path)
{
    SF_INFO info;
    SNDFILE* handle = OpenReadableSoundFile(path, info);
    if (!handle) return kSkippedDamaged;
    sf_close(handle);
    return info.frames < kAnalysisHop ? kSkippedTooShort : kSkippedDamaged;
}

// Keeps the entries whose folder passes the test; the caller holds scanFailedMutex.
template <typename Keep>
static void KeepFailedFiles(LibraryManager& manager, Keep keep)
{
    std::vector<std::string>& names = manager.scanFailedFiles;
    std::vector<std::string>& folders = manager.scanFailedFolders;
    std::vector<std::string>& reasons = manager.scanFailedReasons;
    folders.resize(names.size());
    reasons.resize(names.size(), kSkippedUnsupported);
    size_t kept = 0;
    for (size_t i = 0; i < names.size(); ++i) {
        if (!keep(folders[i])) continue;
        if (kept != i) {
            names[kept] = std::move(names[i]);
            folders[kept] = std::move(folders[i]);
            reasons[kept] = std::move(reasons[i]);
        }
        ++kept;
    }
    names.resize(kept);
    folders.resize(kept);
    reasons.resize(kept);
}

// A new scan of a folder replaces what its last scan skipped; other folders' skipped files stay listed.
static void ForgetFailedFiles(LibraryManager& manager, const std::string& folder)
{
    std::lock_guard<std::mutex> lock(manager.scanFailedMutex);
    KeepFailedFiles(manager, [&](const std::string& f) { return !SameFolderPath(f, folder); });
}

std::string SkippedFilesPath(const LibraryManager& manager)
{
    return manager.libraryFolder.empty() ? std::string() : (fs::path(manager.libraryFolder) / "skipped_files.tsv").string();
}

namespace {

constexpr size_t kMaxSkippedRows = 100000;

// A field of a row: no tab or line break inside.
std::string RowField(std::string text)
{
    for (char& c : text)
        if (c == '\t' || c == '\n' || c == '\r') c = ' ';
    return text;
}

}  // namespace

bool SaveSkippedFiles(LibraryManager& manager)
{
    const std::string path = SkippedFilesPath(manager);
    if (path.empty()) return true;
    std::string text;
    {
        std::lock_guard<std::mutex> lock(manager.scanFailedMutex);
        const size_t n = manager.scanFailedFiles.size();
        for (size_t i = 0; i < n && i < kMaxSkippedRows; ++i) {
            const std::string reason = i < manager.scanFailedReasons.size() ? manager.scanFailedReasons[i] : kSkippedUnsupported;
            const std::string folder = i < manager.scanFailedFolders.size() ? manager.scanFailedFolders[i] : std::string();
            text += RowField(reason) + "\t" + RowField(folder) + "\t" + RowField(manager.scanFailedFiles[i]) + "\n";
        }
    }
    std::error_code ec;
    if (text.empty()) return !fs::exists(path, ec) || fs::remove(path, ec);
    if (WriteFileAtomically(path, text)) return true;
    LogLine("[Library] could not save the list of skipped files to %s\n", path.c_str());
    return false;
}

void LoadSkippedFiles(LibraryManager& manager)
{
    const std::string path = SkippedFilesPath(manager);
    std::string text;
    if (path.empty() || ReadFileBytes(path, text) != FileReadStatus::Ok) return;
    std::lock_guard<std::mutex> lock(manager.scanFailedMutex);
    manager.scanFailedFiles.clear();
    manager.scanFailedFolders.clear();
    manager.scanFailedReasons.clear();
    size_t start = 0;
    while (start < text.size() && manager.scanFailedFiles.size() < kMaxSkippedRows) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        std::string_view row(text.data() + start, end - start);
        start = end + 1;
        if (!row.empty() && row.back() == '\r') row.remove_suffix(1);
        const size_t a = row.find('\t'), b = a == std::string_view::npos ? a : row.find('\t', a + 1);
        if (b == std::string_view::npos || b + 1 >= row.size()) continue;
        manager.scanFailedReasons.emplace_back(row.substr(0, a));
        manager.scanFailedFolders.emplace_back(row.substr(a + 1, b - a - 1));
        manager.scanFailedFiles.emplace_back(row.substr(b + 1));
    }
    // Only the folders of the libraries there are: a removed library's skipped files go with it.
    KeepFailedFiles(manager, [&](const std::string& folder) {
        for (const SoundLibrary& library : manager.libraries)
            if (SameFolderPath(library.folder, folder)) return true;
        return false;
    });
}

static void PublishDone(ScanState& state, int32_t finished)
{
    const int32_t done = state.doneCount.fetch_add(finished) + finished;
    state.manager->scanDone.store(done);
    state.manager->scanProgress.store(static_cast<float>(done) / static_cast<float>(state.paths.size()));
}

constexpr size_t kPathsPerPart = 512;

// The paths of one part of the status reads and the take-over: kPathsPerPart, or all of them where
// the process may use one core only (the parts would then only take turns, each turn a switch).
static size_t PathsPerPart(size_t total)
{
    return UsableCoreCount() > 1 ? kPathsPerPart : std::max<size_t>(total, 1);
}

// Reads the status of every path, in parts on the shared pool.
static void ReadFileStatuses(ScanState& state)
{
    const size_t total = state.paths.size();
    state.statuses.resize(total);
    const size_t perPart = PathsPerPart(total);
    RunParallelParts((total + perPart - 1) / perPart, [&state, total, perPart](size_t part) {
        if (!state.manager->scanning.load()) return;
        // Paths come sorted, so the files of a part mostly lie in one folder.
        FolderStatusReader reader;
        for (size_t i = part * perPart, end = std::min(total, i + perPart); i < end; ++i) {
            FileStatus& status = state.statuses[i];
            if (!RegularFileSizeAndTime(reader, state.paths[i], status.size, status.modified)) status = FileStatus{};
        }
    });
}

// The files whose size and modification time (read with the walk) are those of their old record
// take that record over. They are handled here in parts on the shared pool, so a rescan of an
// unchanged library starts no scan worker at all; the positions left for the analysis become
// toAnalyse, in path order. A part that starts after the scan was stopped leaves its files neither
// done nor to analyse.
static void TakeOverUnchangedFiles(ScanState& state)
{
    const size_t total = state.paths.size();
    if (state.oldRecords.byPath.empty() || state.statuses.size() != total) {
        state.toAnalyse.resize(total);
        std::iota(state.toAnalyse.begin(), state.toAnalyse.end(), 0);
        return;
    }
    LibraryManager& manager = *state.manager;
    ScanOldRecords& old = state.oldRecords;
    const bool keepLines = !old.lines.empty();
    if (keepLines) state.keptLines.resize(total);
    const size_t perPart = PathsPerPart(total);
    std::vector<std::vector<int32_t>> left((total + perPart - 1) / perPart);
    // Paths come sorted, and so do the old records: the records a part may take over are those from
    // its first path's on, short of the next part's. Each part's are found before any part moves a
    // record out, and a part reads no record but its own: another part's may be moved meanwhile.
    std::vector<size_t> firstRecord(left.size() + 1, old.byPath.size());
    for (size_t part = 0; part < left.size(); ++part)
        firstRecord[part] = OldRecordPosition(old, part == 0 ? 0 : firstRecord[part - 1], state.paths[part * perPart]);
    RunParallelParts(left.size(), [&](size_t part) {
        if (!manager.scanning.load()) return;
        const size_t begin = part * perPart, end = std::min(total, begin + perPart);
        const size_t recordsEnd = firstRecord[part + 1];
        size_t at = firstRecord[part];
        int32_t taken = 0;
        for (size_t i = begin; i < end; ++i) {
            const std::string& path = state.paths[i];
            while (at < recordsEnd && old.files[old.byPath[at]].path.compare(path) < 0) ++at;
            const uint32_t recordAt = at < recordsEnd ? old.byPath[at] : 0;
            LibraryFile* record = at < recordsEnd && old.files[recordAt].path == path ? &old.files[recordAt] : nullptr;
            const FileStatus& status = state.statuses[i];
            if (record && record->modifiedTime != 0 && status.modified != 0 && record->fileSize == status.size &&
                record->modifiedTime == status.modified) {
                // No checkpoint is written while the records are taken over, and each path is
                // handled once, so the record is moved. The registry already holds it: reading
                // the index registered every record.
                state.results[i] = std::move(*record);
                if (keepLines && recordAt < old.lines.size()) state.keptLines[i] = std::move(old.lines[recordAt]);
                state.doneFlags[i].store(1, std::memory_order_release);
                ++taken;
            } else {
                left[part].push_back(static_cast<int32_t>(i));
            }
        }
        manager.scanReused.fetch_add(taken);
        PublishDone(state, taken);
    });
    for (const std::vector<int32_t>& positions : left) state.toAnalyse.insert(state.toAnalyse.end(), positions.begin(), positions.end());
}

// Analyses the file at position i and publishes the outcome.
static void ScanClaimedFile(ScanState& state, int32_t i, FftScratch& scratch)
{
    LibraryManager& manager = *state.manager;
    const std::string& path = state.paths[i];

    bool ok = false;
    try {
        LibraryFile file;
        ok = state.analyze ? state.analyze(path, file, &scratch) : AnalyzeLibraryFile(path, file, &scratch);
        if (ok) state.results[i] = std::move(file);
    } catch (const std::exception& e) {
        LogLine("[Library] analysing %s failed: %s\n", path.c_str(), e.what());
        ok = false;
    }
    if (ok) {
        state.doneFlags[i].store(1, std::memory_order_release);
        manager.scanAnalysed.fetch_add(1);
    } else {
        AddFailedFile(manager, state.library.folder, path, WhyNotAnalysed(path));
    }
    PublishDone(state, 1);

    if (!state.checkpointPath.empty() &&
        SteadyNowNs() - state.lastCheckpointNs.load() >= state.checkpointIntervalNs &&
        !state.checkpointBusy.exchange(true)) {
        SaveScanCheckpoint(state.CheckpointContext(), state.checkpointPath);
        state.lastCheckpointNs.store(SteadyNowNs());
        state.checkpointBusy.store(false);
    }
}

// Files a worker claims at once when there are many: their fingerprints are then read side by
// side (FingerprintFilesKeptOpen), each hash a chain of multiplications the others need not wait
// for, and the files kept open for their analysis.
constexpr int32_t kFilesPerClaim = 4;

static void ScanWorker(ScanState& state, int32_t filesPerClaim)
{
    LibraryManager& manager = *state.manager;
    const int32_t count = static_cast<int32_t>(state.toAnalyse.size());
    FftScratch scratch;
    for (;;) {
        if (!manager.scanning.load()) break;
        const int32_t first = state.claimIndex.fetch_add(filesPerClaim);
        if (first >= count) break;
        const int32_t end = std::min(count, first + filesPerClaim);
        if (end - first > 1) {
            scratch.fingerprintPaths.clear();
            for (int32_t claimed = first; claimed < end; ++claimed)
                scratch.fingerprintPaths.push_back(state.paths[state.toAnalyse[claimed]]);
            scratch.fingerprints.resize(scratch.fingerprintPaths.size());
            FingerprintFilesKeptOpen(scratch.fingerprintPaths.data(), scratch.fingerprintPaths.size(), scratch.fingerprints.data());
        }
        // The files claimed are analysed, a stop notwithstanding, as a file already being analysed is.
        for (int32_t claimed = first; claimed < end; ++claimed) {
            JobStep(JobKind::LibraryScan);
            ScanClaimedFile(state, state.toAnalyse[claimed], scratch);
        }
        // A file the analysis did not take (another analysis in its place) is not kept open.
        for (FingerprintedFile& kept : scratch.fingerprints) kept.Close();
    }
}

//-----------------------------------------------------------------------------
// The scan
//-----------------------------------------------------------------------------

static void EndScan(LibraryManager& manager, const std::string& message, const char* status)
{
    SaveSkippedFiles(manager);
    if (!message.empty()) {
        manager.scanMessage.Set(message);
        LogLine("[Library] %s\n", message.c_str());
    }
    manager.scanStatus.Set(status);
    manager.scanning.store(false);
}

// Runs the workers; when no worker thread can be started the calling thread does the work.
static void RunWorkers(ScanState& state, int workerCount)
{
    // Claims of several files only where they leave every worker many claims: the last claims
    // then end about together.
    const int32_t filesPerClaim =
        state.toAnalyse.size() >= static_cast<size_t>(64 * std::max(1, workerCount)) ? kFilesPerClaim : 1;
    if (workerCount <= 1) {
        ScanWorker(state, filesPerClaim);
        return;
    }
    std::vector<std::thread> workers;
    workers.reserve(workerCount);
    for (int w = 0; w < workerCount; ++w) {
        try {
            workers.emplace_back([&state, filesPerClaim] { ScanWorker(state, filesPerClaim); });
        } catch (const std::system_error& e) {
            LogLine("[Library] could only start %d of %d scan workers: %s\n", w, workerCount, e.what());
            break;
        }
    }
    if (workers.empty()) ScanWorker(state, filesPerClaim);
    for (std::thread& worker : workers) worker.join();
}

// The extension of a file name as a path gives it: from its last dot, unless that dot starts the name.
static std::string_view NameExtension(std::string_view name)
{
    const size_t dot = name.rfind('.');
    return dot == std::string_view::npos || dot == 0 ? std::string_view() : name.substr(dot);
}

// One folder of the walk, opened as dirFd (taken over and closed here); folder is its path as the
// files' paths begin. Sub-folders are walked where they are listed. False when the walk broke off
// (ec tells why, unless the scan was stopped).
static bool WalkScanSubfolder(LibraryManager& manager, const std::string& root, int dirFd, std::string& folder,
                              std::vector<std::string>& paths, std::error_code& ec)
{
    DIR* dir = fdopendir(dirFd);
    if (!dir) {
        ec.assign(errno, std::generic_category());
        ::close(dirFd);
        return false;
    }
    if (folder.empty() || folder.back() != '/') folder += '/';
    const size_t mark = folder.size();
    bool ok = true;
    for (;;) {
        errno = 0;
        const dirent* entry = readdir(dir);
        if (!entry) {
            if (errno != 0) {
                ec.assign(errno, std::generic_category());
                ok = false;
            }
            break;
        }
        if (!manager.scanning.load()) {
            ok = false;
            break;
        }
        const char* name = entry->d_name;
        if (name[0] == '.' && (name[1] == 0 || (name[1] == '.' && name[2] == 0))) continue;
        // The entry's type as the listing gives it: no status read per file where it carries the
        // types. Links stay links: neither followed into nor taken as files.
        unsigned char type = entry->d_type;
        if (type == DT_UNKNOWN) {
            struct stat st;
            if (::fstatat(::dirfd(dir), name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
            type = S_ISDIR(st.st_mode) ? DT_DIR : S_ISREG(st.st_mode) ? DT_REG : DT_LNK;
        }
        try {
            if (type == DT_DIR) {
                const int fd = ::openat(::dirfd(dir), name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
                if (fd < 0) {
                    if (errno == EACCES) continue;  // folders without permission are skipped
                    ec.assign(errno, std::generic_category());
                    ok = false;
                    break;
                }
                folder.append(name);
                ok = WalkScanSubfolder(manager, root, fd, folder, paths, ec);
                folder.resize(mark);
                if (!ok) break;
                continue;
            }
            if (type != DT_REG) continue;
            const std::string_view extension = NameExtension(name);
            if (extension.empty()) continue;
            const std::string ext(extension);
            if (IsSupportedAudioFile(ext)) {
                paths.push_back(folder + name);
            } else if (IsUnreadableAudioFile(ext)) {
                AddFailedFile(manager, root, folder + name, kSkippedUnsupported);
            }
        } catch (const std::exception&) {
            folder.resize(mark);
            AddFailedName(manager, root, kUnreadableName, kSkippedUnsupported);
        }
    }
    ::closedir(dir);
    return ok;
}

// Appends the supported files below the folder to paths, folder by folder as they are listed
// (links are not followed; folders without permission are skipped); ec tells a walk that ended
// with an error.
static void WalkScanFolder(LibraryManager& manager, const std::string& folder, std::vector<std::string>& paths,
                           std::error_code& ec)
{
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) {
        if (errno != EACCES) ec.assign(errno, std::generic_category());
        return;
    }
    std::string path = folder;
    WalkScanSubfolder(manager, folder, fd, path, paths, ec);
}

void ScanLibraryFolder(const ScanRequest& request)
{
    LibraryManager& manager = *request.manager;
    ScanState state;
    state.manager = &manager;
    state.analyze = libraryScanHooks.analyze;
    SoundLibrary& library = state.library;
    library.folder = request.folder;
    library.name = request.name;
    library.enabled = request.enabled;
    library.prefsTag = request.prefsTag;
    manager.scanMessage.Clear();
    ForgetFailedFiles(manager, request.folder);

    // 1. Walk the folder. The previous index and the checkpoint are read meanwhile: neither needs
    // the other, and on a rescan of an unchanged library the two take most of the time. After the
    // walk, still beside the reading, the paths are sorted, the lists for their records made and,
    // unless every file is to be analysed anyway, the files' status read for the take-over test.
    const std::string indexPath = LibraryIndexPath(manager, library.name);
    state.checkpointPath = ScanCheckpointPath(manager, library.name);
    SoundLibrary previous, checkpoint;
    std::vector<KeptIndexLine> previousLines;
    bool previousRead = false, checkpointRead = false;
    std::error_code ec;
    RunParallelParts(2, [&](size_t part) {
        if (part == 0) {
            WalkScanFolder(manager, request.folder, state.paths, ec);
            if (ec || !manager.scanning.load()) return;
            std::sort(state.paths.begin(), state.paths.end());
            const size_t count = state.paths.size();
            state.results.resize(count);
            state.doneFlags = std::make_unique<std::atomic<uint8_t>[]>(count);
            for (size_t i = 0; i < count; ++i) state.doneFlags[i].store(0, std::memory_order_relaxed);
            if (!request.reanalyseAll && !indexPath.empty()) ReadFileStatuses(state);
        } else if (!indexPath.empty()) {
            // The lines are kept only for records that may be taken over and written again.
            previousRead = ReadLibraryIndex(indexPath, previous, nullptr, request.reanalyseAll ? nullptr : &previousLines);
            checkpointRead = !request.reanalyseAll && ReadLibraryIndex(state.checkpointPath, checkpoint);
        }
    });
    if (ec) {
        EndScan(manager, FormatC("Scan interrupted: %s - nothing was changed", ec.message().c_str()), "Scan stopped.");
        return;
    }
    if (!manager.scanning.load()) {
        SaveSkippedFiles(manager);
        manager.scanMessage.Set("Scan cancelled - nothing was changed");
        manager.scanStatus.Set("Scan stopped.");
        return;
    }
    const size_t total = state.paths.size();
    manager.scanTotal.store(static_cast<int32_t>(total));
    if (total == 0) {
        // Said in the panel too: a folder of only unreadable files must not end without a word.
        EndScan(manager, "No audio files found.", "No audio files found.");
        return;
    }

    // 2. Previous index and checkpoint: the records that may be taken over.
    bool hadPreviousIndex = false;
    if (!indexPath.empty()) {
        if (previousRead) {
            hadPreviousIndex = true;
            library.paletteInterpret = previous.paletteInterpret;
            library.mmDisableGrouping = previous.mmDisableGrouping;
            library.previousNames = previous.previousNames;
            if (previous.schemaVersion < kLibraryIndexVersion)
                LogLine("[Library] %s was written by schema v%d (current v%d) - re-analysing every file.\n",
                            library.name.c_str(), previous.schemaVersion, kLibraryIndexVersion);
            if (!request.reanalyseAll && previous.schemaVersion >= kLibraryIndexVersion) {
                state.oldRecords.files = std::move(previous.files);
                state.oldRecords.lines = std::move(previousLines);
            }
            previousLines = std::vector<KeptIndexLine>();
            previous = SoundLibrary();  // what was not taken is not kept through the analysis
        }
        if (checkpointRead && checkpoint.schemaVersion == kLibraryIndexVersion &&
            SameFolderPath(checkpoint.folder, request.folder)) {
            for (LibraryFile& file : checkpoint.files) {
                state.resumedPaths.insert(file.path);
                state.oldRecords.files.push_back(std::move(file));
            }
        }
        checkpoint = SoundLibrary();
        IndexScanOldRecords(state.oldRecords);
    }

    // 3. Take over the unchanged files, then analyse the rest.
    TakeOverUnchangedFiles(state);
    state.checkpointIntervalNs = static_cast<int64_t>(request.checkpointSeconds * 1e9);
    state.lastCheckpointNs.store(SteadyNowNs());
    if (!state.toAnalyse.empty()) RunWorkers(state, ScanWorkerCount(request.maxWorkers, state.toAnalyse.size()));

    // Workers publish their counts without ordering among themselves, so the last store may be
    // an older count: the final one is published here.
    const int32_t done = state.doneCount.load();
    manager.scanDone.store(done);
    manager.scanProgress.store(static_cast<float>(done) / static_cast<float>(total));
    if (done < static_cast<int32_t>(total)) {
        if (!state.checkpointPath.empty()) SaveScanCheckpoint(state.CheckpointContext(), state.checkpointPath);
        const char* format = hadPreviousIndex
                                 ? "Scan stopped after %d of %d files - previous index kept. Rescan to resume."
                                 : "Scan stopped after %d of %d files - library not added. Scan again to resume.";
        EndScan(manager, FormatC(format, done, static_cast<int>(total)), "Scan stopped.");
        return;
    }

    // 4. Complete: the library of every file that was indexed, in path order.
    bool everyFileIndexed = true;
    for (size_t i = 0; i < total && everyFileIndexed; ++i)
        everyFileIndexed = state.doneFlags[i].load(std::memory_order_acquire) != 0;
    std::vector<KeptIndexLine>& keptLines = state.keptLines;  // with library.files, when lines are kept
    if (everyFileIndexed) {
        // The results are the library as they stand.
        library.files = std::move(state.results);
    } else {
        library.files.reserve(total);
        size_t kept = 0;
        for (size_t i = 0; i < total; ++i)
            if (state.doneFlags[i].load(std::memory_order_acquire)) {
                library.files.push_back(std::move(state.results[i]));
                if (!keptLines.empty()) keptLines[kept++] = std::move(keptLines[i]);
            }
        if (!keptLines.empty()) keptLines.resize(kept);
    }
    library.scannedTime = static_cast<int64_t>(std::time(nullptr));
    ApplyLibraryGrouping(library);

    // The index's write waits mostly on the disk, which must hold it before it replaces the
    // previous one: the summary, which the index does not hold, and the release of the working
    // lists no longer needed are done meanwhile.
    const bool writeIndex = !library.files.empty() && !indexPath.empty();
    bool written = false;
    RunParallelParts(2, [&](size_t part) {
        if (part == 0) {
            // Records taken over whose group did not change are written as the lines they were read from.
            const KeptIndexLine* kept = keptLines.size() == library.files.size() ? keptLines.data() : nullptr;
            if (writeIndex) written = WriteLibraryIndex(library, indexPath, kept);
            return;
        }
        SummarizeLibrary(library);
        state.oldRecords = ScanOldRecords();
        state.statuses = std::vector<FileStatus>();
        state.resumedPaths = std::unordered_set<std::string>();
    });
    if (writeIndex) {
        if (written) {
            std::error_code rmError;
            fs::remove(state.checkpointPath, rmError);
        } else {
            std::string message =
                FormatC("Couldn't save the index for %s - the scan is loaded, but not saved", library.name.c_str());
            manager.scanMessage.Set(message);
            LogLine("[Library] %s\n", message.c_str());
        }
    }
    keptLines = std::vector<KeptIndexLine>();  // the lines are written: their text goes now
    const int indexed = static_cast<int>(library.files.size());
    const int failed = static_cast<int>(total) - indexed;
    if (!library.files.empty()) {
        std::lock_guard<std::mutex> lock(manager.resultsMutex);
        manager.finishedScans.push_back(std::move(library));
    }
    // Failed files are counted apart: they are not in the library.
    if (failed > 0)
        EndScan(manager, {}, FormatC("Done! %d files indexed, %d failed.", indexed, failed).c_str());
    else
        EndScan(manager, {}, FormatC("Done! %d files indexed.", indexed).c_str());
}

//-----------------------------------------------------------------------------
// Starting
//-----------------------------------------------------------------------------

static void LibraryScanThread(const ScanRequest& request)
{
    LibraryManager& manager = *request.manager;
    try {
        ScanLibraryFolder(request);
    } catch (const std::exception& e) {
        LogLine("[Thread] %s failed: %s\n", "library scan", e.what());
        EndScan(manager, FormatC("Scan failed: %s - nothing was changed", e.what()), "Scan stopped.");
    }
}

void StartLibraryScan(LibraryManager& manager, const std::string& folder, bool enabled, int32_t prefsTag,
                      bool reanalyseAll)
{
    if (manager.scanning.load()) return;
    if (!HeaderTextWritable(folder)) {
        // The index keeps the folder on one line of its own.
        const std::string message = "Can't index a folder whose path holds a line break - rename it and scan again";
        manager.scanMessage.Set(message);
        LogLine("[Library] %s\n", message.c_str());
        return;
    }
    if (manager.scanThreadLive.load() || manager.loading.load()) {
        // A stopped scan is still ending, or the indexes are still loading (a scan names its
        // library and reuses its records from them): the UI thread does not wait for either. A
        // later frame (ApplyFinishedScans) starts this scan once they are done.
        manager.waitingScans.push_back({folder, enabled, prefsTag, reanalyseAll});
        return;
    }
    if (manager.scanThread.joinable()) manager.scanThread.join();  // returned already

    manager.scanLibraryName = LibraryNameForFolder(manager, folder);
    manager.scanning.store(true);
    manager.scanProgress.store(0.0f);
    manager.scanDone.store(0);
    manager.scanTotal.store(0);
    manager.scanReused.store(0);
    manager.scanAnalysed.store(0);
    manager.scanStatus.Clear();
    size_t slash = folder.find_last_of("/\\");
    manager.scanFolderName.Set(slash == std::string::npos ? folder : folder.substr(slash + 1));

    auto request = std::make_unique<ScanRequest>();
    request->manager = &manager;
    request->folder = folder;
    request->name = manager.scanLibraryName;
    request->enabled = enabled;
    request->prefsTag = prefsTag;
    request->reanalyseAll = reanalyseAll;
    request->maxWorkers = manager.maxScanWorkers;

    // The thread owns the request and frees it when it ends.
    std::function<void()> body = [owned = std::shared_ptr<ScanRequest>(std::move(request))] {
        LibraryScanThread(*owned);
        owned->manager->scanThreadLive.store(false, std::memory_order_release);
    };
    manager.scanThreadLive.store(true);
    try {
        manager.scanThread = libraryScanHooks.startScanThread ? libraryScanHooks.startScanThread(body) : std::thread(body);
    } catch (const std::exception& e) {
        // No thread, no scan: the UI must not keep waiting for one.
        manager.scanThreadLive.store(false);
        manager.scanning.store(false);
        manager.scanStatus.Set("Scan stopped.");
        std::string message = FormatC("Couldn't start the scan: %s", e.what());
        manager.scanMessage.Set(message);
        LogLine("[Library] %s\n", message.c_str());
    }
}
