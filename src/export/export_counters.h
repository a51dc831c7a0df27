#pragma once
// Counters and small naming helpers the delivery writers share.

#include <atomic>
#include <cstdint>
#include <string>

// Clips shipped from their cached render because the source could not be re-read.
extern std::atomic<int32_t> ExportClipsFromCache;
// Clips the AAF writer trimmed or dropped because they overlapped on one track.
extern std::atomic<int32_t> ExportTrimmedForOverlap;
extern std::atomic<int32_t> ExportDroppedForOverlap;

// Bytes of frames x channels samples of bytesPerSample each.
int64_t EstimateAudioBytes(int64_t frames, int channels, int bytesPerSample);

// A name safe as one file-name component: path separators, control and reserved characters become
// "_", leading and trailing blanks and points are dropped, cut to maxBytes on a UTF-8 boundary.
std::string SanitizeFileName(const std::string& name, size_t maxBytes);
