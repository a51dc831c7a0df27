#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

#include "picture/video_player.h"

// The on-disk cache of decoded reference audio: one ".zkpcm" file per source (path, size,
// last-write time) in the state folder's "RefAudioCache", bounded at 2 GiB with the least
// recently used files deleted first. A cache problem never fails a load: it only means that
// this load decodes, or that nothing is written.

struct RefAudioCacheKey {
    std::string path;        // the video path as the load received it
    int64_t sourceSize = 0;  // bytes
    int64_t sourceTime = 0;  // last-write time, 100 ns ticks since 1601-01-01 UTC
};

// The key of a file from the file system; false for an empty path or an unreadable status.
bool MakeRefAudioCacheKey(const std::string& path, RefAudioCacheKey& key);

std::string RefAudioCacheFolder();
// The cache file of a key: a 64-bit FNV-1a hash (from the fingerprint seed) of the path, the
// size, the time and the bytes 01 00 00 00, as 16 hex digits + ".zkpcm". Empty without folder.
std::string RefAudioCachePath(const RefAudioCacheKey& key);

// Reads the cached samples of the key. The header is checked against the key and the file's
// length before anything is allocated. Marks the file as just used. False on any mismatch,
// short read or cancel.
bool ReadRefAudioCache(const RefAudioCacheKey& key, RefAudioSamples& samples, int* sampleRate, bool* capped,
                       const std::atomic<bool>* cancel, std::atomic<float>* progress);
// Writes the samples through a temporary after making room; nothing when the volume has less
// than the file's size + 4 GiB free or the file would exceed 2 GiB. True when a file was written.
bool WriteRefAudioCache(const RefAudioCacheKey& key, const int16_t* samples, int64_t frames, int sampleRate,
                        bool capped);
// Deletes left-over temporaries, then the oldest cache files while the total is above the limit.
// False when the folder cannot be listed.
bool PruneRefAudioCache(uint64_t limitBytes);

inline constexpr uint64_t kRefAudioCacheLimit = 2147483648ull;
inline constexpr uint64_t kRefAudioCacheKeepFree = 4294967296ull;

// Free bytes of the volume holding the folder; false when it cannot be asked. Tests replace it.
extern bool (*refAudioCacheFreeSpace)(const std::string& folder, uint64_t* freeBytes);
