/*
 * Gives the atomic export tallies their storage, zero at program start.
 */
#include "export/export_counters.h"

std::atomic<int32_t> ExportClipsFromCache{0};
std::atomic<int32_t> ExportTrimmedForOverlap{0};
std::atomic<int32_t> ExportDroppedForOverlap{0};
