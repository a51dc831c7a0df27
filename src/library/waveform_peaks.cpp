#include "library/waveform_peaks.h"

void GetWaveformPeaks(const char* path)
{
    // Overviews arrive with the sound library's waveform cache.
}

void ClearWaveformPeaks()
{
    // The cache arrives with the sound library's waveform overviews.
}
