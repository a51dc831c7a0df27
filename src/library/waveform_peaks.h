#pragma once

// Loads the waveform overview of a file once and caches it by path; an empty path does nothing.
void GetWaveformPeaks(const char* path);
// Empties the cache of overviews (a new or opened project starts without them).
void ClearWaveformPeaks();
