/*
 * Feeds what the loading, scanning and identifying threads produced into manager.libraries, a
 * frame at a time. ApplyFinishedScans is the hub: once the indexes are loaded it merges finished
 * scans, starts the next scan if none runs, checks the folders every few seconds, and lastly
 * applies identification results and writes the indexes they touch. Results cross threads in two
 * lists, finishedScans under resultsMutex and analysisResults under analysisMutex. The libraries
 * themselves are changed here under no lock of their own, so these functions belong on one thread.
 */
#include "library/library_upkeep.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <system_error>

#include "base/paths.h"
#include "base/text_utils.h"
#include "library/background_identify.h"
#include "library/keyword_autocomplete.h"
#include "library/library_index.h"
#include "library/library_manager.h"
#include "library/library_scan.h"
#include "library/multi_mono.h"
#include "model/app_state.h"
#include "base/session_log.h"

namespace fs = std::filesystem;

static constexpr double kFolderCheckSeconds = 5.0;

// The library a finished scan replaces: by name for a record without a folder, else the library
// (not a palette) of the same folder.
static int FindMergeTarget(const LibraryManager& manager, const SoundLibrary& finished)
{
    for (size_t i = 0; i < manager.libraries.size(); ++i) {
        const SoundLibrary& library = manager.libraries[i];
        if (finished.folder.empty() ? library.name == finished.name
                                    : !library.savedPalette && SameFolderPath(library.folder, finished.folder))
            return static_cast<int>(i);
    }
    return -1;
}

static void MergeFinishedScans(LibraryManager& manager)
{
    std::lock_guard<std::mutex> lock(manager.resultsMutex);
    const bool merged = !manager.finishedScans.empty();
    if (merged) MarkLibrariesChanged(manager);
    for (SoundLibrary& finished : manager.finishedScans) {
        int target = FindMergeTarget(manager, finished);
        if (target < 0) {
            // Appended at once, so a second finished scan of the same folder in this batch finds
            // it and replaces it.
            manager.libraries.push_back(std::move(finished));
            continue;
        }
        SoundLibrary& existing = manager.libraries[target];
        if (existing.name != finished.name) {
            // Renamed while it was scanned: the library keeps its current name.
            const std::string scanIndexPath = LibraryIndexPath(manager, finished.name);
            // The existing library is overwritten below, so what must survive the scan is copied
            // into the finished one first.
            finished.name = existing.name;
            finished.previousNames = existing.previousNames;
            if (!manager.libraryFolder.empty()) {
                const std::string indexPath = LibraryIndexPath(manager, finished.name);
                if (WriteLibraryIndex(finished, indexPath)) {
                    // The index under the scan's name goes only after the new one is written, so a
                    // failed write leaves it on disk. Names such as doors and Doors can mean one
                    // file, and removing it would delete the index just written.
                    if (!scanIndexPath.empty() && !EqualsIgnoreCase(scanIndexPath, indexPath)) {
                        std::error_code ec;
                        fs::remove(scanIndexPath, ec);
                    }
                } else {
                    ReportIndexWriteFailure(finished.name, "the scan is loaded, but not saved");
                }
            }
        }
        existing = std::move(finished);
    }
    manager.finishedScans.clear();
    if (manager.keywordIndexDirty) TokenizeLibraryNames(manager);
    if (merged) RebuildInterpretationMap(manager);
}

// An error while asking, as from a drive that is gone, counts as missing, and so does a plain file
// at that path.
static bool FolderIsMissing(const std::string& folder)
{
    std::error_code ec;
    fs::file_status status = fs::status(folder, ec);
    return ec || !fs::is_directory(status);
}

static void ApplyBackgroundResults(LibraryManager& manager)
{
    std::vector<AnalysisResult> results;
    {
        std::lock_guard<std::mutex> lock(manager.analysisMutex);
        // Taken in one swap, so the lock is not held during the search through the libraries.
        results.swap(manager.analysisResults);
    }
    for (const AnalysisResult& result : results) {
        for (SoundLibrary& library : manager.libraries) {
            if (library.name != result.libraryName) continue;
            auto apply = [&result](LibraryFile& file) {
                // A file that already has an id keeps it, so a late or repeated result changes
                // nothing.
                if (file.path != result.path || !file.fileId.empty()) return;
                file.fileId = result.fileId;
                file.fingerprint = result.fingerprint;
                file.fileSize = result.fileSize;
            };
            // The job's position finds the file at once (a library of many files gets as many
            // results); only a library changed since the job was made is searched.
            const size_t at = static_cast<size_t>(result.fileIndex);
            if (result.fileIndex >= 0 && at < library.files.size() && library.files[at].path == result.path)
                apply(library.files[at]);
            else
                for (LibraryFile& file : library.files) apply(file);
            // Each name is listed once, so thousands of results for a library lead to one index
            // write.
            auto& pending = manager.pendingIndexWrites;
            if (std::find(pending.begin(), pending.end(), library.name) == pending.end())
                pending.push_back(library.name);
        }
    }
}

// Holds the writes back until the run is over and its results are applied; otherwise a large
// library's index would be rewritten over and over.
static void WritePendingIndexes(LibraryManager& manager)
{
    if (manager.analysisRunning.load() || manager.pendingIndexWrites.empty()) return;
    {
        std::lock_guard<std::mutex> lock(manager.analysisMutex);
        // Results that came in after ApplyBackgroundResults took its batch wait for the next
        // frame, and the writes with them.
        if (!manager.analysisResults.empty()) return;
    }
    for (const std::string& name : manager.pendingIndexWrites) {
        for (const SoundLibrary& library : manager.libraries) {
            if (library.name != name || manager.libraryFolder.empty()) continue;
            if (!WriteLibraryIndex(library, LibraryIndexPath(manager, library.name)))
                ReportIndexWriteFailure(library.name, "the file identities are found again next time");
        }
    }
    // Cleared even after a failed write, so that the failure is reported once and the write not
    // tried again each frame.
    manager.pendingIndexWrites.clear();
}

void ApplyFinishedScans(LibraryManager& manager, double uiTime)
{
    // Until the indexes are loaded a scan's result has nothing to join, and a scan nothing to
    // reuse: both wait for the load.
    TakeLoadedLibraries(manager);
    if (manager.loading.load()) return;
    MergeFinishedScans(manager);
    // An index that could not be saved, here or on any other path, is said in the status line.
    if (const std::string notice = TakeLibraryIndexNotice(); !notice.empty()) SetStatusMessage(notice, 6.0f);

    // Both flags must be down: clearing scanning only asks a scan to stop, so its thread may still
    // be at work.
    if (!manager.scanning.load() && !manager.scanThreadLive.load() && !manager.waitingScans.empty()) {
        const LibraryManager::WaitingScan waiting = manager.waitingScans.front();
        manager.waitingScans.erase(manager.waitingScans.begin());
        StartLibraryScan(manager, waiting.folder, waiting.enabled, waiting.prefsTag, waiting.reanalyseAll);
    }
    // Tested anew, since the block above may just have started a scan; the queued folder then
    // waits for its end.
    if (!manager.scanning.load() && !manager.scanThreadLive.load() && !manager.queuedFolders.empty()) {
        std::string folder = manager.queuedFolders.front();
        manager.queuedFolders.erase(manager.queuedFolders.begin());
        if (!manager.queuedFolderNames.empty()) manager.queuedFolderNames.erase(manager.queuedFolderNames.begin());
        StartLibraryScan(manager, folder, true, -1, false);
    }

    if (uiTime > 0.0) {
        // 0 stands for not yet set: a first uiTime of 0.2 starts the clock, and the first check
        // comes after 5.2.
        if (manager.lastFolderCheck == 0.0) manager.lastFolderCheck = uiTime;
        if (uiTime - manager.lastFolderCheck > kFolderCheckSeconds) {
            manager.lastFolderCheck = uiTime;
            for (SoundLibrary& library : manager.libraries)
                library.folderMissing = library.folder.empty() ? false : FolderIsMissing(library.folder);
            // Tried only at a folder check, so a running scan puts it off to a later one.
            if (!manager.analysisStarted && !manager.scanning.load()) {
                // Set before the call, so a start that throws is logged once and not repeated.
                manager.analysisStarted = true;
                try {
                    StartBackgroundAnalysis(manager);
                } catch (const std::exception& e) {
                    LogLine("[Library] background file identification not started: %s\n", e.what());
                }
            }
        }
    }

    ApplyBackgroundResults(manager);
    WritePendingIndexes(manager);
}

void ProcessPendingLibraryFolders(LibraryManager& manager)
{
    // A folder is known only once the indexes are loaded; the list waits until then.
    if (manager.loading.load()) return;
    for (const LibraryFolderSetting& pending : PendingLibraryFolders) {
        bool known = false;
        for (const SoundLibrary& library : manager.libraries) known = known || library.folder == pending.folder;
        if (known) continue;
        // A folder, not a file: opening it for reading says nothing on this platform.
        std::error_code ec;
        // A folder that is gone is passed over and, as the list is cleared below, not tried again
        // from it.
        if (!fs::is_directory(pending.folder, ec)) continue;
        // Of three new folders the first starts a scan and, with scanning then set, the other two
        // are queued; ApplyFinishedScans starts them one by one.
        if (manager.scanning.load()) {
            manager.queuedFolders.push_back(pending.folder);
            manager.queuedFolderNames.push_back(FileNameOf(pending.folder));
        } else {
            StartLibraryScan(manager, pending.folder, pending.enabled, pending.prefsTag, false);
        }
    }
    PendingLibraryFolders.clear();
}

void ProcessPendingLibraryFolders() { ProcessPendingLibraryFolders(libraryManager); }

void StopLibraryThreads(LibraryManager& manager)
{
    StopLibraryLoad(manager);
    // Both flags are cleared before the first join, so the two threads wind down side by side.
    manager.scanning.store(false);
    manager.analysisRunning.store(false);
    if (manager.scanThread.joinable()) manager.scanThread.join();
    if (manager.analysisThread.joinable()) manager.analysisThread.join();
}
