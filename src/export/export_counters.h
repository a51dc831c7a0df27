#pragma once
// Counters of the delivery writers, read by the export job's summary.

#include <atomic>
#include <cstdint>

// Clips shipped from their cached render because the source could not be re-read.
extern std::atomic<int32_t> ExportClipsFromCache;
// Clips the AAF writer trimmed or dropped because they overlapped on one track.
extern std::atomic<int32_t> ExportTrimmedForOverlap;
extern std::atomic<int32_t> ExportDroppedForOverlap;
