/*
 * Fills the unknown weights of Bed and Clip events, where a negative number means unknown.
 * UpdateSoundWeights first takes the finished results and writes them to the cache and the events,
 * then has ResolveSoundWeight answer the remaining unknowns or collect jobs for them. The jobs run
 * in MeasureWeights on a thread of their own, which hands back results under a mutex and clears
 * the measuring flag last; no second batch starts while that flag is set.
 */
#include "library/weight_measure.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <exception>
#include <filesystem>
#include <system_error>

#include "base/monotonic_clock.h"
#include "library/library_manager.h"
#include "library/sound_file_reader.h"
#include "model/app_state.h"
#include "model/event_edits.h"
#include "model/project.h"
#include "base/session_log.h"

MeasureWeightsJob measureWeights;

namespace {

bool DefaultWeightAnalysis(const std::string& path, LibraryFile& file)
{
    return AnalyzeLibraryFile(path, file, nullptr);
}

void DefaultStartWeightThread(std::thread& thread, std::vector<WeightJob>&& jobs)
{
    thread = std::thread(MeasureWeights, std::move(jobs));
}

float ClampWeight(float w)
{
    // std::clamp would pass a NaN through, since comparisons with a NaN are false, so it is turned
    // into 0 first.
    return std::isnan(w) ? 0.0f : std::clamp(w, 0.0f, 1.0f);
}

// Gives every unknown weight of the events that matches key (by id or path) the value w.
void ApplyWeight(Project& project, const std::string& key, float w)
{
    for (Event& e : project.events) {
        if (e.shape == ShapeType_Bed) {
            // The two lists can differ in length until UpdateSoundWeights resizes the weights, so
            // only indices present in both are touched.
            const size_t n = std::min(e.pinnedFiles.size(), e.bedLayerWeight.size());
            for (size_t i = 0; i < n; ++i) {
                if (!(e.bedLayerWeight[i] < 0.0f)) continue;
                const std::string id = i < e.pinnedFileIds.size() ? e.pinnedFileIds[i] : std::string();
                if ((!id.empty() && id == key) || e.pinnedFiles[i] == key) e.bedLayerWeight[i] = w;
            }
        } else if (e.shape == ShapeType_Clip && e.clipWeight < 0.0f) {
            if ((!e.pinnedFileId.empty() && e.pinnedFileId == key) || key == e.pinnedFile) e.clipWeight = w;
        }
    }
}

}  // namespace

double (*soundWeightClock)() = MonotonicSeconds;
bool (*weightAnalysis)(const std::string&, LibraryFile&) = DefaultWeightAnalysis;
void (*startWeightThread)(std::thread&, std::vector<WeightJob>&&) = DefaultStartWeightThread;

float GetSoundWeight(const std::string& path, const std::string& fileId, const std::vector<SoundLibrary>* libraries,
                     bool allowAnalysis)
{
    if (libraries)
        for (const SoundLibrary& library : *libraries)
            for (const LibraryFile& f : library.files)
                if ((!fileId.empty() && fileId == f.fileId) || path == f.path) return ClampWeight(f.weight);
    if (!allowAnalysis) return -1.0f;
    LibraryFile record;
    return AnalyzeLibraryFile(path, record, nullptr) ? ClampWeight(record.weight) : 0.5f;
}

bool MeasureOneWeight(const char* threadName, const std::string& path, LibraryFile& record, float& weight)
{
    // An exception that left a thread's function would end the process, so failures are logged
    // here and reported as false.
    try {
        if (!weightAnalysis(path, record)) return false;
        weight = ClampWeight(record.weight);
        return true;
    } catch (const std::exception& e) {
        LogLine("[Thread] %s failed: %s\n", threadName, e.what());
    } catch (...) {
        LogLine("[Thread] %s failed (unknown exception)\n", threadName);
    }
    return false;
}

void MeasureWeights(std::vector<WeightJob> jobs)
{
    for (const WeightJob& job : jobs) {
        if (measureWeights.stop.load()) break;
        // Stays 0.5 if the measurement fails, so that sound gets a result too and is not left
        // unknown.
        float weight = 0.5f;
        LibraryFile record;
        MeasureOneWeight("weight measure", job.path, record, weight);
        std::lock_guard<std::mutex> lock(measureWeights.resultsMutex);
        measureWeights.results.push_back({job.key, weight});
    }
    measureWeights.measuring.store(false);
}

void ResolveSoundWeight(WeightContext& context, const std::string& fileId, const std::string& path, float& weight)
{
    if (weight >= 0.0f || path.empty()) return;
    const float g = GetSoundWeight(path, fileId, &libraryManager.libraries, false);
    if (g >= 0.0f) {
        weight = g;
        context.changed = true;
        return;
    }
    const std::string& key = fileId.empty() ? path : fileId;
    if (auto it = measureWeights.cache.find(key); it != measureWeights.cache.end()) {
        weight = it->second;
        context.changed = true;
        return;
    }
    if (measureWeights.queued.count(key)) return;
    std::error_code ec;
    // A missing file is not marked as queued, so a later check can still pick it up once it
    // exists.
    if (!std::filesystem::exists(std::filesystem::status(std::filesystem::u8path(path), ec))) return;
    // A second event with the same sound finds this key and adds no second job; ApplyWeight later
    // fills both from the one result. The key stays after the measurement, unless the thread could
    // not be started.
    measureWeights.queued.insert(key);
    context.jobs.push_back({key, path});
}

void UpdateSoundWeights()
{
    if (appState.busyWork.busy.load()) return;
    Project& project = activeProject;
    MeasureWeightsJob& m = measureWeights;

    std::vector<WeightResult> results;
    {
        std::lock_guard<std::mutex> lock(m.resultsMutex);
        results.swap(m.results);
    }
    for (const WeightResult& r : results) {
        m.cache[r.key] = r.weight;
        ApplyWeight(project, r.key, r.weight);
    }
    if (!results.empty()) {
        SyncLinkedLayers();
        appState.dirty = true;
    }

    const double now = soundWeightClock();
    // After a check at 10.0 s the next one runs at 12.0 s or later, and later still while a batch
    // is being measured; finished results are taken above regardless.
    if (now < m.nextCheck || m.measuring.load()) return;
    m.nextCheck = now + 2.0;

    WeightContext context;
    for (Event& e : project.events) {
        if (e.shape == ShapeType_Bed) {
            e.bedLayerWeight.resize(e.pinnedFiles.size(), -1.0f);
            for (size_t i = 0; i < e.pinnedFiles.size(); ++i) {
                const std::string id = i < e.pinnedFileIds.size() ? e.pinnedFileIds[i] : std::string();
                ResolveSoundWeight(context, id, e.pinnedFiles[i], e.bedLayerWeight[i]);
            }
        } else if (e.shape == ShapeType_Clip && e.pinnedFile[0] != 0) {
            ResolveSoundWeight(context, e.pinnedFileId, e.pinnedFile, e.clipWeight);
        }
    }
    if (context.changed) {
        SyncLinkedLayers();
        appState.dirty = true;
    }
    if (context.jobs.empty()) return;

    // Set before the thread starts: a short batch could otherwise clear the flag before it is set,
    // leaving it true for good.
    m.measuring.store(true);
    // The previous thread has cleared the flag and is at its end, but must still be joined:
    // assigning to a joinable std::thread terminates the process.
    if (m.thread.joinable()) m.thread.join();
    // Copied because the jobs are moved away before a failed start is known.
    std::vector<std::string> keys;
    for (const WeightJob& job : context.jobs) keys.push_back(job.key);
    try {
        startWeightThread(m.thread, std::move(context.jobs));
    } catch (const std::exception& e) {
        // Without a thread nothing would ever clear the flag or measure these sounds: let a later
        // check try them again.
        LogLine("[Library] Could not start the weight measurement: %s\n", e.what());
        m.measuring.store(false);
        for (const std::string& key : keys) m.queued.erase(key);
    }
}
