// Measures, from the holder's side, how long one thread holds one mutex: the link step wraps
// pthread_mutex_lock/unlock in the benchmark program, so the figure is the holder's own wall time
// and not what a spinning observer happens to see.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

struct MutexHoldFigures {
    int64_t holds = 0;
    int64_t totalNs = 0;
    int64_t medianNs = 0;
    int64_t p999Ns = 0;  // 99.9th percentile
    int64_t longestNs = 0;
    int64_t over50us = 0;
};

// Starts timing the calling thread's holds of `mutex`, taken by a lock or a try (one probe at a
// time).
void StartMutexHoldProbe(std::mutex& mutex);
MutexHoldFigures StopMutexHoldProbe();

// Times the holds of `mutex` by every thread that locks it (a try-lock is not timed: the audio
// thread's holds are its own mix), each with the place that took the lock. The holds are recorded
// one after the other, as the mutex itself orders them.
void StartMutexHoldProbeAllThreads(std::mutex& mutex);
struct MutexHolder {
    std::string where;  // the function that took the lock, with its file and line when known
    int64_t holds = 0;
    int64_t longestNs = 0;
    int64_t longestCpuNs = 0;  // the longest of the holder's own CPU time in one hold
    int64_t totalNs = 0;
};
// Stops the probe; the holders longest hold first.
std::vector<MutexHolder> StopMutexHoldProbeByHolder();

// The machine's own pauses: a thread that only reads the clock for `seconds` on the calling core
// counts the gaps between two readings longer than 50 us (a virtual machine's stolen time, the
// kernel's interrupts). Any code's wall-clock hold can catch one of these.
struct ClockPauseFigures {
    double seconds = 0;
    int64_t over50us = 0;
    int64_t longestNs = 0;
};
ClockPauseFigures MeasureClockPauses(double seconds);
