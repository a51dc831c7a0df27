/*
 * Measures sound files in the background into columns of peak and RMS and keeps the results by
 * path. A request queues a path unless it is cached or already asked for; one worker thread reads
 * the file without holding a lock and stores the overview for later look-ups. One mutex guards the
 * queue and its flags, another the cache, while atomics let a hold, a clear or a stop reach a file
 * being read. Look-ups start nothing, so a request has to come first.
 */
#include "library/waveform_peaks.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <mutex>
#include <system_error>
#include <thread>
#include <unordered_map>
#include <unordered_set>

#include "library/sound_file_handle.h"
#include "platform/thread_runners.h"
#include "base/session_log.h"

namespace {

// Guards each look-up and store: the worker fills the cache while the timeline reads it on the
// UI thread.
std::mutex peaksMutex;
std::unordered_map<std::string, std::shared_ptr<const WaveformPeaks>> peaksCache;

bool IsCached(const std::string& path)
{
    std::lock_guard<std::mutex> lock(peaksMutex);
    return peaksCache.count(path) != 0;
}

// The requests and the one thread that measures them, started with the first request.
struct PeaksWorker {
    std::mutex mutex;
    std::condition_variable wake, settled;
    std::deque<std::string> queue;
    std::unordered_set<std::string> asked;  // queued or being measured
    bool busy = false, ending = false, held = false;
    std::atomic<uint64_t> generation{0};  // raised by a clear: a measurement under way is dropped
    std::atomic<bool> giveUp{false};
    std::thread thread;

    // Drops the requests, gives up the file under way and ends the thread; a later request
    // starts another.
    void Stop()
    {
        {
            std::lock_guard<std::mutex> lock(mutex);
            ending = true;
            queue.clear();
            asked.clear();
        }
        giveUp.store(true);
        wake.notify_all();
        // Joined without the mutex held, because WorkerLoop must take it again before it can see
        // ending and leave.
        if (thread.joinable()) thread.join();
        std::lock_guard<std::mutex> lock(mutex);
        ending = false;
        // Back to the hold state and not simply to false, so a hold set earlier still applies to
        // the next thread.
        giveUp.store(held);
    }
    ~PeaksWorker() { Stop(); }
};

PeaksWorker& Worker()
{
    static PeaksWorker worker;
    return worker;
}

// The overview of the file, or null when it cannot be read or the worker gives it up.
std::shared_ptr<WaveformPeaks> Measure(const std::string& path, uint64_t generation)
{
    PeaksWorker& worker = Worker();
    SoundFileHandle sound(path);
    // A file that fails here gets no cache entry, so a later request tries it again.
    if (!sound.IsOpen() || sound.info.samplerate < 1) return nullptr;
    const int64_t frames = sound.Frames();
    const float duration = (float)frames / (float)sound.info.samplerate;
    if (frames < 1 || !(duration > 0.0f)) return nullptr;

    auto overview = std::make_shared<WaveformPeaks>();
    // About 200 columns a second: 3 s at 48000 Hz are 144000 frames, so 600 columns of 240 frames.
    // Up to 0.32 s the count stays at 64, from 80 s at 16000. Columns past the last frame keep
    // their zeros.
    const int64_t columns = std::clamp<int64_t>((int64_t)(duration * 200.0f), 64, 16000);
    const int64_t perColumn = std::max<int64_t>(frames / columns, 1);
    const int channels = sound.info.channels;
    overview->peaks.assign((size_t)columns, 0.0f);
    overview->rms.assign((size_t)columns, 0.0f);
    overview->duration = duration;
    overview->sampleRate = sound.info.samplerate;
    std::vector<float> block((size_t)(perColumn * channels));
    for (int64_t k = 0; k < columns; ++k) {
        // Asked before each column, so giving up costs one block at most and not the rest of the
        // file.
        if (worker.giveUp.load() || worker.generation.load() != generation) return nullptr;
        const int64_t count = std::min(frames - k * perColumn, perColumn);
        if (count < 1) break;
        const sf_count_t got = sf_readf_float(sound.file, block.data(), count);
        if (got < 1) break;
        float peak = 0.0f, squares = 0.0f;
        // The samples are interleaved, so the channels share one peak and one RMS per column.
        for (int64_t s = 0; s < got * channels; ++s) {
            peak = std::max(peak, std::fabs(block[(size_t)s]));
            squares += block[(size_t)s] * block[(size_t)s];
        }
        overview->peaks[(size_t)k] = peak;
        overview->rms[(size_t)k] = std::sqrt(squares / (float)(got * channels));
    }
    return overview;
}

void WorkerLoop()
{
    PeaksWorker& worker = Worker();
    std::unique_lock<std::mutex> lock(worker.mutex);
    for (;;) {
        worker.wake.wait(lock, [&] { return worker.ending || (!worker.held && !worker.queue.empty()); });
        if (worker.ending) break;
        const std::string path = std::move(worker.queue.front());
        worker.queue.pop_front();
        worker.busy = true;
        const uint64_t generation = worker.generation.load();
        lock.unlock();
        std::shared_ptr<WaveformPeaks> overview;
        RunThreadGuarded("clip overview", [&] { overview = Measure(path, generation); });
        if (overview) {
            std::lock_guard<std::mutex> cacheLock(peaksMutex);
            if (worker.generation.load() == generation) peaksCache.emplace(path, std::move(overview));
        }
        lock.lock();
        if (worker.ending) break;
        // A file given up for a hold is measured again after it.
        if (!overview && worker.held && !worker.ending && worker.generation.load() == generation)
            worker.queue.push_front(path);
        else
            worker.asked.erase(path);
        worker.busy = false;
        worker.settled.notify_all();
    }
    worker.busy = false;
    worker.settled.notify_all();
}

}  // namespace

void GetWaveformPeaks(const char* path)
{
    if (!path || !path[0] || IsCached(path)) return;
    PeaksWorker& worker = Worker();
    std::lock_guard<std::mutex> lock(worker.mutex);
    if (worker.ending || !worker.asked.insert(path).second) return;
    worker.queue.emplace_back(path);
    // Also the case after Stop, whose join leaves the thread object free for a new start.
    if (!worker.thread.joinable()) {
        try {
            worker.thread = std::thread(WorkerLoop);
        } catch (const std::system_error& e) {
            LogLine("[Library] clip overviews cannot start: %s\n", e.what());
            // With no thread to empty the queue, WaitForWaveformPeaks would block; clearing asked
            // as well lets a later request try again.
            worker.queue.clear();
            worker.asked.clear();
            return;
        }
    }
    worker.wake.notify_one();
}

std::shared_ptr<const WaveformPeaks> FindWaveformPeaks(const std::string& path)
{
    std::lock_guard<std::mutex> lock(peaksMutex);
    const auto hit = peaksCache.find(path);
    // The shared pointer keeps the overview alive for the caller even if the cache is cleared
    // meanwhile.
    return hit == peaksCache.end() ? nullptr : hit->second;
}

void ClearWaveformPeaks()
{
    PeaksWorker& worker = Worker();
    {
        std::lock_guard<std::mutex> lock(worker.mutex);
        for (const std::string& path : worker.queue) worker.asked.erase(path);
        worker.queue.clear();
        // Raised before the cache is emptied: a result stored just before is removed below, and
        // one that finishes later finds the number changed and is dropped.
        worker.generation.fetch_add(1);
    }
    std::lock_guard<std::mutex> lock(peaksMutex);
    peaksCache.clear();
}

void WaitForWaveformPeaks()
{
    PeaksWorker& worker = Worker();
    std::unique_lock<std::mutex> lock(worker.mutex);
    // During a hold waiting requests do not count, since the worker takes none; only the file
    // under way has to end.
    worker.settled.wait(lock, [&] { return worker.ending || (!worker.busy && (worker.queue.empty() || worker.held)); });
}

void HoldWaveformPeaks(bool held)
{
    PeaksWorker& worker = Worker();
    {
        std::lock_guard<std::mutex> lock(worker.mutex);
        worker.held = held;
    }
    worker.giveUp.store(held);
    worker.wake.notify_all();
    // The waiters' condition depends on held, so they must be woken to test it again.
    worker.settled.notify_all();
}

void StopWaveformPeaks() { Worker().Stop(); }
