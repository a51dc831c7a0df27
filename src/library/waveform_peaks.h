#pragma once
// Clip overviews: the peak and RMS of every column of a sound file (200 columns a second, 64 to
// 16000 per file), measured once per file and kept by path until a project is opened or created.
// Entries are immutable once stored: readers share them, so a reader never sees an entry change.

#include <memory>
#include <string>
#include <vector>

struct WaveformPeaks {
    std::vector<float> peaks;  // largest absolute sample per column (not normalised)
    std::vector<float> rms;
    float duration = 0.0f;  // seconds
    int sampleRate = 0;
};

// Measures and caches the overview of the file unless it is cached already. A null or empty
// path, or a file that cannot be read, leaves the cache as it is (the next call tries again).
void GetWaveformPeaks(const char* path);
// The cached overview of the path, or null.
std::shared_ptr<const WaveformPeaks> FindWaveformPeaks(const std::string& path);
// Empties the cache of overviews (a new or opened project starts without them).
void ClearWaveformPeaks();
