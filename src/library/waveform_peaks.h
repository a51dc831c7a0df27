#pragma once

// Loads the waveform overview of a file once and caches it by path; an empty path does nothing.
void GetWaveformPeaks(const char* path);
