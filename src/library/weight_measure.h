#pragma once
// Spectral weights of the files of Bed and Clip events, looked up from the libraries or measured
// on the "weight measure" thread without blocking the UI. Weights are cached for the run by file
// id (by path for a file without one), and each sound is measured at most once per run.

#include <atomic>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

struct LibraryFile;
struct SoundLibrary;

// One sound to measure: its cache key (file id, else path) and its path.
struct WeightJob {
    std::string key;
    std::string path;
};

struct WeightResult {
    std::string key;
    float weight = 0.5f;
};

// The process-wide weight state. The cache, the queued keys and the next check time are touched
// on the UI thread only; results go from the thread to the UI under resultsMutex.
struct MeasureWeightsJob {
    std::atomic<bool> stop{false};
    std::atomic<bool> measuring{false};
    std::thread thread;
    std::mutex resultsMutex;
    std::vector<WeightResult> results;
    std::map<std::string, float> cache;
    std::set<std::string> queued;
    double nextCheck = 0.0;
};

extern MeasureWeightsJob measureWeights;

// Seconds of the UI clock, as the frame loop keeps it; tests script it.
extern double (*soundWeightClock)();
// The analysis the thread runs on one file (default AnalyzeLibraryFile); tests may slow it.
extern bool (*weightAnalysis)(const std::string& path, LibraryFile& file);
// Starts the measure thread on the jobs; tests make it fail. Throws std::system_error like
// std::thread when no thread can be started.
extern void (*startWeightThread)(std::thread& thread, std::vector<WeightJob>&& jobs);

// What ResolveSoundWeight reports to its caller.
struct WeightContext {
    bool changed = false;
    std::vector<WeightJob> jobs;
};

// Per frame on the UI thread (nothing while busy work runs): applies measured weights to the
// active project's Bed and Clip events, and every 2 s fills unknown weights from the libraries or
// the cache and starts a measure thread on the rest.
void UpdateSoundWeights();

// Fills one unknown weight (< 0) from the libraries or the cache, or queues its measurement.
void ResolveSoundWeight(WeightContext& context, const std::string& fileId, const std::string& path, float& weight);

// The weight of a sound (0..1): its library file's weight, else -1 without analysis, else the
// analysed weight (0.5 when the analysis fails).
float GetSoundWeight(const std::string& path, const std::string& fileId, const std::vector<SoundLibrary>* libraries,
                     bool allowAnalysis);

// The measure thread's body: one result per job (0.5 for a failed measurement) until stop is set.
void MeasureWeights(std::vector<WeightJob> jobs);
// One guarded measurement: false (weight unchanged) when the analysis fails or throws.
bool MeasureOneWeight(const char* threadName, const std::string& path, LibraryFile& record, float& weight);
