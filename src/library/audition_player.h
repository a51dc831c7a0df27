#pragma once
// Auditioning one sound of the material search: a 4000-point overview computed on a worker
// thread of its own (the last 24 stay in memory), the stretch the user selected, and playback of
// a stretch through the mixer's audition buffer. Everything but the overview job runs on the UI
// thread.

#include <atomic>
#include <memory>
#include <string>
#include <vector>

struct MaterialHit;

constexpr int kAuditionOverviewPoints = 4000;
constexpr int kAuditionOverviewCacheSize = 24;

// The overview job of one file, shared by the UI thread and the job's thread. The worker writes
// duration, sampleRate and peaks before it sets done; the UI reads them only after seeing done.
struct WaveJob {
    std::string path;
    float duration = 0.0f;
    int sampleRate = 0;
    std::vector<float> peaks;  // 4000 column peaks scaled to a largest value of 1
    std::atomic<bool> done{false};
    std::atomic<bool> cancel{false};
};

// The one auditioned sound.
struct AuditionState {
    std::string path;
    float duration = 0.0f;
    int sampleRate = 0;
    std::vector<float> peaks;
    bool loaded = false;  // the overview is in place
    float selectionStart = -1.0f;  // -1, -1: no selection
    float selectionEnd = -1.0f;
    float viewStart = 0.0f;  // the shown part of the overview
    float viewEnd = 0.0f;
    std::string pendingPath;  // the panel starts a load once a result stayed selected 0.12 s
    double pendingSince = 0.0;
};

extern AuditionState auditionState;

void ResetAuditionState(AuditionState& state);

// A selection counts when it starts at 0 or later and is longer than 0.002 s.
inline bool AuditionHasSelection(const AuditionState& state)
{
    return state.selectionStart >= 0.0f && state.selectionEnd > state.selectionStart + 0.002f;
}

// Makes the path the auditioned sound and starts or reuses its overview; duration is the
// library's, used until the overview brings the measured one.
void StartAuditionLoad(const std::string& path, float duration);
// Applies a finished overview job; the panel calls it every frame.
void PollAuditionLoad();
// Plays length seconds (at most 20) of the row's file from start, mixed to mono; stops the
// audition first and leaves it stopped when there is nothing to play.
void ReadAuditionSound(const MaterialHit& row, float start, float length);
// A click on a result: loads its overview and plays the selection, or 20 s from the view start.
void AuditionSound(const MaterialHit& row);

// The worker's body; sets done on every path.
void RunWaveJob(const std::shared_ptr<WaveJob>& job);
// Thread entry: runs the job, then drops the thread's reference.
void WaveJobThread(std::shared_ptr<WaveJob> job);

// True when the overview of the path is in the overview cache.
bool AuditionOverviewCached(const std::string& path);
// Shutdown: cancels every overview job still running and waits for its thread.
void StopAuditionJobs();
