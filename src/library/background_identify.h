#pragma once
// Background file identification: once per run, one thread fingerprints every library file that has
// no file id or no fingerprint yet and registers it in the FileRegistry. The results are handed back
// through the manager's analysisResults and applied by ApplyFinishedScans.

#include <cstdint>
#include <string>
#include <vector>

struct LibraryManager;

struct IdentifyJob {
    std::string libraryName;
    std::string path;
    int32_t fileIndex = -1;  // position in the library's files, handed on with the result
};

// Starts the thread when files need an identity and none runs. A thread that cannot be started
// raises std::system_error to the caller, with analysisRunning cleared again.
void StartBackgroundAnalysis(LibraryManager& manager);

// The thread body: for each job, fingerprint and acquire the file's reference and queue the result;
// stops before the next job once analysisRunning is cleared.
void BackgroundAnalysisLoop(LibraryManager& manager, const std::vector<IdentifyJob>& jobs);
