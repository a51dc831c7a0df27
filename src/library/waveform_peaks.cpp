#include "library/waveform_peaks.h"

void GetWaveformPeaks(const char* path)
{
    // Overviews arrive with the sound library's waveform cache.
}
