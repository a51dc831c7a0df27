/*
 * Loads, caches and plays the one sound being auditioned. A new path goes to a worker thread that
 * reduces the file to column peaks; the UI thread polls for the finished job, copies its result
 * into the cache and into auditionState, and joins the thread. Playback is separate: it reads the
 * wanted stretch on the calling thread and publishes it to the mixer, without waiting for the
 * overview. The job's done flag hands the results over, and its cancel flag asks the worker to
 * stop early.
 */
#include "library/audition_player.h"

#include <algorithm>
#include <cmath>
#include <deque>
#include <map>
#include <thread>

#include "platform/thread_runners.h"
#include "audio/audition_mix.h"
#include "audio/mix_engine.h"
#include "build/source_sections.h"
#include "library/material_search.h"
#include "library/sound_file_handle.h"

AuditionState auditionState;

namespace {

constexpr int64_t kOverviewBlockFrames = 32768;
constexpr int64_t kAuditionReadBlockFrames = 16384;
constexpr float kMaxAuditionSeconds = 20.0f;

struct AuditionOverview {
    std::vector<float> peaks;
    float duration = 0.0f;
    int sampleRate = 0;
};

// UI thread only: the overview cache (oldest stored first) and the current job.
std::map<std::string, AuditionOverview> overviewCache;
std::deque<std::string> overviewOrder;
std::shared_ptr<WaveJob> currentJob;

// Every overview thread that may still run, so that shutdown can cancel and join them. Finished
// ones are joined when the next job starts.
struct RunningJob {
    std::shared_ptr<WaveJob> job;
    std::thread thread;
};
std::vector<RunningJob> runningJobs;

// Does not wait for running work: a thread is joined only once its job reports done, when little
// is left but its exit. Cancelled jobs stay in the list until then, because destroying a joinable
// std::thread terminates the program.
void JoinFinishedJobs()
{
    for (auto it = runningJobs.begin(); it != runningJobs.end();) {
        if (it->job->done.load(std::memory_order_acquire)) {
            it->thread.join();
            it = runningJobs.erase(it);
        } else {
            ++it;
        }
    }
}

void StoreOverview(const std::string& path, const AuditionOverview& overview)
{
    // Dropping an earlier mention keeps each path in the order list once; a second one would later
    // evict an overview that had just been refreshed.
    overviewOrder.erase(std::remove(overviewOrder.begin(), overviewOrder.end(), path), overviewOrder.end());
    overviewCache[path] = overview;
    overviewOrder.push_back(path);
    // One call adds at most one path, so removing one is enough: the 25th path pushes out the one
    // stored longest ago. Reading an overview does not renew its place.
    if ((int)overviewOrder.size() > kAuditionOverviewCacheSize) {
        overviewCache.erase(overviewOrder.front());
        overviewOrder.pop_front();
    }
}

// Replaces the library's duration with the measured one and shows the whole sound. The selection
// is left alone, so one made during loading survives.
void ApplyOverview(const AuditionOverview& overview)
{
    auditionState.peaks = overview.peaks;
    auditionState.duration = overview.duration;
    auditionState.sampleRate = overview.sampleRate;
    auditionState.loaded = true;
    auditionState.viewStart = 0.0f;
    auditionState.viewEnd = overview.duration;
}

// The lower limits protect later divisions by frame count, rate and channel count. The upper limit
// of 64 channels bounds the read block, at most 32768 * 64 = 2,097,152 floats in the overview.
bool Playable(const SoundFileHandle& sound)
{
    return sound.IsOpen() && sound.info.channels >= 1 && sound.info.channels <= 64 && sound.Frames() >= 1 &&
           sound.info.samplerate >= 1;
}

}  // namespace

void ResetAuditionState(AuditionState& state)
{
    state = AuditionState();
}

void RunWaveJob(const std::shared_ptr<WaveJob>& job)
{
    SoundFileHandle sound(job->path);
    if (!Playable(sound)) {
        sound.Close();
        job->done.store(true, std::memory_order_release);
        return;
    }
    const int64_t frames = sound.Frames();
    const int channels = sound.info.channels;
    job->sampleRate = sound.info.samplerate;
    job->duration = (float)frames / (float)sound.info.samplerate;
    std::vector<float> peaks(kAuditionOverviewPoints, 0.0f);
    std::vector<float> block((size_t)(kOverviewBlockFrames * channels));
    int64_t index = 0;
    // Cancel is looked at once per block, so a cancelled job still finishes the block in hand.
    while (index < frames && !job->cancel.load(std::memory_order_relaxed)) {
        const sf_count_t got = sf_readf_float(sound.file, block.data(), kOverviewBlockFrames);
        if (got < 1) break;
        for (sf_count_t f = 0; f < got; ++f, ++index) {
            // Maps a frame to its column: in a file of 8,000,000 frames, frame 2000 falls in
            // column 1. With fewer frames than columns some stay 0: of 1000 frames, frame 1 lands
            // in column 4 and columns 1 to 3 are empty. The cap keeps rounding from reaching past
            // the last column.
            const int column =
                (int)std::min<double>(std::trunc((double)index / (double)frames * kAuditionOverviewPoints), 3999.0);
            float value = 0.0f;
            for (int c = 0; c < channels; ++c) value = std::max(value, std::fabs(block[(size_t)(f * channels + c)]));
            peaks[(size_t)column] = std::max(peaks[(size_t)column], value);
        }
    }
    sound.Close();
    const float largest = *std::max_element(peaks.begin(), peaks.end());
    // Near-silent files are left unscaled, which avoids dividing by zero and blowing faint noise
    // up to full height. Otherwise a largest peak of 0.25 turns 0.1 into 0.4.
    if (largest > 1e-5f)
        for (float& p : peaks) p /= largest;
    job->peaks = std::move(peaks);
    // The sections land in the build's cache, where later builds find them.
    if (!job->cancel.load(std::memory_order_relaxed)) FindActiveSections(job->path, job->duration, 0.05f);
    job->done.store(true, std::memory_order_release);
}

void WaveJobThread(std::shared_ptr<WaveJob> job)
{
    RunThreadGuarded("Waveform overview", [&] { RunWaveJob(job); });
    job->done.store(true, std::memory_order_release);  // also after a failure
    job.reset();
}

void StartAuditionLoad(const std::string& path, float duration)
{
    // Returning here keeps the selection and view of a sound that is already in place.
    if (path == auditionState.path && auditionState.loaded) return;
    ResetAuditionState(auditionState);
    auditionState.path = path;
    auditionState.duration = duration;
    const auto cached = overviewCache.find(path);
    if (cached != overviewCache.end()) {
        ApplyOverview(cached->second);
        FindActiveSections(path, auditionState.duration, 0.05f);
        return;
    }
    // The old worker is only told to stop, not waited for, so the UI does not stall; its thread
    // remains in runningJobs.
    if (currentJob) currentJob->cancel.store(true, std::memory_order_relaxed);
    JoinFinishedJobs();
    currentJob = std::make_shared<WaveJob>();
    currentJob->path = path;
    runningJobs.push_back({currentJob, std::thread(WaveJobThread, currentJob)});
}

void PollAuditionLoad()
{
    if (!currentJob || !currentJob->done.load(std::memory_order_acquire)) return;
    const std::shared_ptr<WaveJob> job = std::move(currentJob);
    currentJob.reset();
    // A file that could not be opened leaves peaks empty, so nothing is cached and loaded stays
    // false. The path test drops a result that no longer belongs to the auditioned sound.
    if (!job->cancel.load(std::memory_order_relaxed) && !job->peaks.empty() && job->path == auditionState.path) {
        const AuditionOverview overview{job->peaks, job->duration, job->sampleRate};
        StoreOverview(job->path, overview);
        ApplyOverview(overview);
    }
    JoinFinishedJobs();
}

void ReadAuditionSound(const MaterialHit& row, float start, float length)
{
    StopAudition(liveMixEngine);
    // Written as a negated comparison so that a NaN length is refused too.
    if (!(length > 0.005f)) return;
    SoundFileHandle sound(row.path);
    if (!Playable(sound)) return;
    const int rate = sound.info.samplerate;
    const int channels = sound.info.channels;
    const int64_t startFrame = (int64_t)std::trunc((double)std::max(start, 0.0f) * rate);
    if (startFrame >= sound.Frames()) return;
    // The stretch is cut to 20 s and to what the file still holds: at 48 kHz, asking for 30 s
    // gives 960,000 frames, but from second 5 of a 12 s file only 336,000.
    const int64_t n = std::min((int64_t)std::trunc((double)std::min(length, kMaxAuditionSeconds) * rate),
                               sound.Frames() - startFrame);
    if (n <= 16) return;
    sf_seek(sound.file, startFrame, SEEK_SET);
    // Read in blocks and mix to mono straight into the idle buffer: a 20 s stretch of a file with
    // many channels never needs all its interleaved samples at once.
    PublishAuditionBuffer(liveMixEngine, rate, [&](std::vector<float>& buffer) -> int64_t {
        buffer.resize((size_t)n);
        std::vector<float> block((size_t)(std::min(n, kAuditionReadBlockFrames) * channels));
        int64_t done = 0;
        while (done < n) {
            const int64_t want = std::min(n - done, kAuditionReadBlockFrames);
            const sf_count_t got = sf_readf_float(sound.file, block.data(), want);
            if (got < 1) break;
            for (sf_count_t f = 0; f < got; ++f) {
                float sum = 0.0f;
                for (int c = 0; c < channels; ++c) sum += block[(size_t)(f * channels + c)];
                buffer[(size_t)(done + f)] = sum / (float)channels;
            }
            done += got;
            if (got < want) break;  // the file ended early
        }
        // The buffer was sized for n samples, so this count tells how many of them were really
        // filled.
        return done;
    });
}

void AuditionSound(const MaterialHit& row)
{
    // Has to come first: a new path resets selection and view, so a stretch marked on the previous
    // sound is not applied to this one.
    StartAuditionLoad(row.path, row.duration);
    if (AuditionHasSelection(auditionState))
        ReadAuditionSound(row, auditionState.selectionStart, auditionState.selectionEnd - auditionState.selectionStart);
    else
        ReadAuditionSound(row, auditionState.viewStart, kMaxAuditionSeconds);
}

bool AuditionOverviewCached(const std::string& path)
{
    return overviewCache.count(path) != 0;
}

void StopAuditionJobs()
{
    // All jobs are cancelled before the first join, so they wind down side by side. A worker
    // already inside FindActiveSections is waited for until that call returns.
    for (RunningJob& running : runningJobs) running.job->cancel.store(true, std::memory_order_relaxed);
    for (RunningJob& running : runningJobs) running.thread.join();
    runningJobs.clear();
    currentJob.reset();
}
