/*
 * Gives library files their missing identity on a single worker thread. The starter collects the
 * jobs from the libraries on the calling thread, so the worker touches only its own job list, the
 * registry and the manager's shared fields. Results are queued under analysisMutex, while atomics
 * carry progress and the running flag, which doubles as the stop request.
 */
#include "library/background_identify.h"

#include <cstdio>
#include <exception>

#include "base/atomic_file.h"
#include "model/file_registry.h"
#include "library/library_manager.h"
#include "base/session_log.h"

void BackgroundAnalysisLoop(LibraryManager& manager, const std::vector<IdentifyJob>& jobs)
{
    FileRegistry& registry = GetFileRegistry();
    for (const IdentifyJob& job : jobs) {
        if (!manager.analysisRunning.load()) {
            manager.analysisRunning.store(false);
            return;
        }
        uint64_t fingerprint = 0, size = 0;
        if (FileFingerprint(job.path, &fingerprint, &size)) {
            FileRef ref = AcquireFileRef(registry, job.path, fingerprint, size);
            // Locked only for the push; the slow fingerprinting happens outside, so a reader of
            // the results is not held up.
            std::lock_guard<std::mutex> lock(manager.analysisMutex);
            manager.analysisResults.push_back(
                AnalysisResult{job.libraryName, job.path, ref.id, fingerprint, size, job.fileIndex});
        }
        // Counts unreadable files too, so progress can reach the total even when some give no
        // result.
        manager.analysisDone.fetch_add(1);
    }
    manager.analysisRunning.store(false);
}

void StartBackgroundAnalysis(LibraryManager& manager)
{
    if (manager.analysisRunning.load()) return;
    std::vector<IdentifyJob> jobs;
    for (const SoundLibrary& library : manager.libraries)
        for (size_t i = 0; i < library.files.size(); ++i)
            if (library.files[i].fileId.empty() || library.files[i].fingerprint == 0)
                jobs.push_back(IdentifyJob{library.name, library.files[i].path, static_cast<int32_t>(i)});
    if (jobs.empty()) return;

    // The previous thread is joined first: one that is just ending clears analysisRunning.
    if (manager.analysisThread.joinable()) manager.analysisThread.join();
    // Must be set before the thread starts, since the loop checks it ahead of its first job and
    // would otherwise quit at once.
    manager.analysisRunning.store(true);
    manager.analysisDone.store(0);
    manager.analysisTotal.store(static_cast<uint32_t>(jobs.size()));
    try {
        // The thread owns the job list but refers to the manager, which therefore has to outlive
        // it.
        manager.analysisThread = std::thread([&manager, jobs = std::move(jobs)] {
            try {
                BackgroundAnalysisLoop(manager, jobs);
            } catch (const std::exception& e) {
                LogLine("[Thread] %s failed: %s\n", "background file identification", e.what());
                manager.analysisRunning.store(false);
            }
        });
    } catch (...) {
        manager.analysisRunning.store(false);
        throw;
    }
}
