#pragma once
// Scanning a folder into a library: every supported sound file below it is taken over from the
// previous index when unchanged (size and modification time) or analysed anew, by a pool of worker
// threads. The scan runs on its own thread, reports through the manager's scan fields, saves a
// checkpoint beside the index every minute and when stopped (so the next scan resumes), writes the
// index and hands the library to the UI thread through finishedScans.

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <unordered_set>
#include <vector>

#include "library/library_index.h"
#include "library/library_manager.h"

struct FftScratch;

// The argument of the scan thread.
struct ScanRequest {
    LibraryManager* manager = nullptr;
    std::string folder;  // as given
    std::string name;    // from LibraryNameForFolder
    bool enabled = true;
    int32_t prefsTag = -1;
    bool reanalyseAll = false;  // ignore the previous index and the checkpoint
    int32_t maxWorkers = 16;    // copied from maxScanWorkers; <= 0: the hardware alone limits
    double checkpointSeconds = 60.0;
};

// The records a scan may take over: the previous index's, then the checkpoint's, looked up by path
// through a list in path order (an index is written in path order, so it is seldom sorted here).
// Where both hold a path, the checkpoint's record is the one found.
struct ScanOldRecords {
    std::vector<LibraryFile> files;
    std::vector<uint32_t> byPath;  // positions in files, in path order, one per path
    std::vector<KeptIndexLine> lines;  // the previous index's line of each of its records; may be empty
};
// Builds byPath once files holds every record.
void IndexScanOldRecords(ScanOldRecords& old);
// The record of path, or null.
const LibraryFile* FindScanOldRecord(const ScanOldRecords& old, std::string_view path);

// What a checkpoint is made of: the library being built and the scan's working lists. A record in
// results is read only when its doneFlags byte is set (stored with release after the record is
// complete, read with acquire).
struct ScanCheckpointContext {
    const SoundLibrary* library = nullptr;  // folder and name
    const std::vector<std::string>* paths = nullptr;
    const std::atomic<uint8_t>* doneFlags = nullptr;  // one per path
    const std::vector<LibraryFile>* results = nullptr;
    const std::unordered_set<std::string>* resumedPaths = nullptr;
    const ScanOldRecords* oldRecords = nullptr;
};

// Seams for tests: the per-file analysis (default AnalyzeLibraryFile) and the start of the scan
// thread (default std::thread). Set before a scan starts; never changed while one runs.
using AnalyzeFileFunction = std::function<bool(const std::string& path, LibraryFile& file, FftScratch* scratch)>;
using StartThreadFunction = std::function<std::thread(std::function<void()>)>;
struct LibraryScanHooks {
    AnalyzeFileFunction analyze;
    StartThreadFunction startScanThread;
};
extern LibraryScanHooks libraryScanHooks;

// Starts a scan of the folder unless one runs (UI thread). When the scan thread cannot be started,
// the scan fields are reset and the reason is put into scanMessage.
void StartLibraryScan(LibraryManager& manager, const std::string& folder, bool enabled, int32_t prefsTag,
                      bool reanalyseAll);

// The scan body; runs on the scan thread (or the caller's thread) until the scan ends.
void ScanLibraryFolder(const ScanRequest& request);

// Writes the records finished so far (and those resumed from an earlier checkpoint) to path. True
// when there was nothing to write or the write succeeded.
bool SaveScanCheckpoint(const ScanCheckpointContext& context, const std::string& path);

// True for the extensions the scan takes (".wav", ".aif", ".aiff", ".caf", ".w64", ".rf64", ".au",
// ".snd", ".raw", ".sd2", ".paf", ".iff", ".svx", ".flac", ".ogg", ".oga", ".opus", ".mp3"), ASCII
// case ignored; extension with its dot.
bool IsSupportedAudioFile(const std::string& extension);
// Audio files the reader cannot open (".m4a", ".wma" ...): listed as skipped, never silently passed over.
bool IsUnreadableAudioFile(const std::string& extension);

// Why a scan leaves a file out, as the library panel says it.
inline constexpr const char* kSkippedUnsupported = "unsupported format";
inline constexpr const char* kSkippedDamaged = "damaged";
inline constexpr const char* kSkippedTooShort = "too short to analyse";

// The list of skipped files kept beside the indexes ("skipped_files.tsv": reason, scanned folder
// and file name on each row), empty without a library folder. Saved at the end of every scan;
// loaded at start-up for the folders of the libraries loaded (a removed library's entries go).
std::string SkippedFilesPath(const LibraryManager& manager);
bool SaveSkippedFiles(LibraryManager& manager);
void LoadSkippedFiles(LibraryManager& manager);

// How many workers a scan of fileCount files runs: the hardware threads the process may run on
// (its affinity's, else the machine's), at most maxWorkers when positive, at most fileCount, at
// least 1.
int ScanWorkerCount(int maxWorkers, size_t fileCount);
