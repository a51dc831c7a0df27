#pragma once
// Clip overviews: the peak and RMS of every column of a sound file (200 columns a second, 64 to
// 16000 per file), measured once per file and kept by path until a project is opened or created.
// Entries are immutable once stored: readers share them, so a reader never sees an entry change.
// The files are read by one worker thread: a request returns at once (a clip of gigabytes would
// hold the window for many seconds) and the timeline draws the overview once it is there.

#include <memory>
#include <string>
#include <vector>

struct WaveformPeaks {
    std::vector<float> peaks;  // largest absolute sample per column (not normalised)
    std::vector<float> rms;
    float duration = 0.0f;  // seconds
    int sampleRate = 0;
};

// Asks the worker to measure and cache the overview of the file unless it is cached or asked for
// already; returns without reading. A null or empty path, or a file that cannot be read, leaves
// the cache as it is (the next request tries again).
void GetWaveformPeaks(const char* path);
// The cached overview of the path, or null (also while it is being measured).
std::shared_ptr<const WaveformPeaks> FindWaveformPeaks(const std::string& path);
// Empties the cache of overviews and drops the requests not measured yet; a measurement under
// way is not stored (a new or opened project starts without them).
void ClearWaveformPeaks();
// Waits until the worker has measured every request made so far.
void WaitForWaveformPeaks();
// While held the worker starts no further file and gives up the one under way (measured again
// after the hold); requests wait.
void HoldWaveformPeaks(bool held);
// Drops the requests, gives up the file under way and ends the worker (at shutdown: the window
// never waits for a long file to be read to its end). A later request starts it again.
void StopWaveformPeaks();
