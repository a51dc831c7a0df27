/*
 * Keeps decoded reference audio on disk and gives it back while the source's path, size and
 * modification time are unchanged. The file name is a hash of those three, and the header and the
 * path after it repeat them, so a file that merely shares the name is turned down. Writing first
 * makes room by deleting the files unused for longest, then fills a temporary file and commits it
 * under the final name. Reading renews the file's time, which is the order that pruning follows.
 */
#include "picture/ref_audio_cache.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/statvfs.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <new>

#include "base/atomic_file.h"
#include "base/paths.h"
#include "base/text_utils.h"

namespace fs = std::filesystem;

namespace {

constexpr int64_t kTicksPerSecond = 10000000;
constexpr int64_t kSecondsFrom1601To1970 = 11644473600;
// Layout by offset: 0 tag, 4 version, 8 rate, 12 flags (bit 0 is capped), 16 frame count, 24
// source size, 32 source time, 40 path length. The path and the samples follow.
constexpr size_t kHeaderBytes = 44;
// 8 MiB per read, about 44 s of audio: the reader looks at the cancel flag and reports progress
// once per chunk.
constexpr size_t kChunkValues = 4194304;

bool VolumeFreeSpace(const std::string& folder, uint64_t* freeBytes)
{
    struct statvfs v {};
    if (statvfs(folder.c_str(), &v) != 0) return false;
    *freeBytes = uint64_t(v.f_bavail) * uint64_t(v.f_frsize);
    return true;
}

// Writes the lowest byte first whatever the machine's order: 0x01020304 becomes 04 03 02 01.
void PutU32(uint8_t* p, uint32_t v)
{
    for (int i = 0; i < 4; i++) p[i] = uint8_t(v >> (8 * i));
}
void PutI64(uint8_t* p, int64_t v)
{
    for (int i = 0; i < 8; i++) p[i] = uint8_t(uint64_t(v) >> (8 * i));
}
uint32_t GetU32(const uint8_t* p)
{
    uint32_t v = 0;
    for (int i = 0; i < 4; i++) v |= uint32_t(p[i]) << (8 * i);
    return v;
}
int64_t GetI64(const uint8_t* p)
{
    // Assembled unsigned, so the top byte can be shifted into the sign position without overflow.
    uint64_t v = 0;
    for (int i = 0; i < 8; i++) v |= uint64_t(p[i]) << (8 * i);
    return int64_t(v);
}

}  // namespace

void AdviseHugePages(void* data, size_t bytes)
{
    const size_t page = 4096;
    // The start is rounded up and the end down, so the advice covers only whole pages inside the
    // buffer: 0x3000 bytes at 0x1010 give 0x2000 to 0x4000.
    const uintptr_t start = (reinterpret_cast<uintptr_t>(data) + page - 1) & ~uintptr_t(page - 1);
    const uintptr_t end = (reinterpret_cast<uintptr_t>(data) + bytes) & ~uintptr_t(page - 1);
    // Ranges of 2 MiB or less are left alone. The result is ignored because this is only a hint
    // for speed.
    if (data && end > start + (2u << 20)) madvise(reinterpret_cast<void*>(start), end - start, MADV_HUGEPAGE);
}

// Called through a pointer, so the source of the free-space figure can be replaced.
bool (*refAudioCacheFreeSpace)(const std::string& folder, uint64_t* freeBytes) = VolumeFreeSpace;

bool MakeRefAudioCacheKey(const std::string& path, RefAudioCacheKey& key)
{
    if (path.empty()) return false;
    struct stat st {};
    if (stat(path.c_str(), &st) != 0) return false;
    // The path is kept as given, so one file reached by two spellings has two cache entries.
    key.path = path;
    key.sourceSize = int64_t(st.st_size);
    // Counts 100 ns steps from 1601: a file time of 1 s and 500 ns after 1970 becomes
    // 116444736010000005.
    key.sourceTime = (int64_t(st.st_mtim.tv_sec) + kSecondsFrom1601To1970) * kTicksPerSecond +
                     int64_t(st.st_mtim.tv_nsec) / 100;
    return true;
}

std::string RefAudioCacheFolder() { return LocalAppDataFolder("RefAudioCache"); }

std::string RefAudioCachePath(const RefAudioCacheKey& key)
{
    const std::string folder = RefAudioCacheFolder();
    if (folder.empty()) return {};
    uint64_t h = kFingerprintSeed;
    auto mix = [&h](const uint8_t* bytes, size_t n) {
        for (size_t i = 0; i < n; i++) {
            h ^= bytes[i];
            h *= 0x100000001b3ull;
        }
    };
    mix(reinterpret_cast<const uint8_t*>(key.path.data()), key.path.size());
    uint8_t eight[8];
    PutI64(eight, key.sourceSize);
    mix(eight, 8);
    PutI64(eight, key.sourceTime);
    mix(eight, 8);
    // The same 1 stands in the header and in the reader's check; a change of layout has to change
    // all of them together.
    const uint8_t version[4] = {1, 0, 0, 0};
    mix(version, 4);
    return folder + "/" + FormatC("%016llx", static_cast<unsigned long long>(h)) + ".zkpcm";
}

bool ReadRefAudioCache(const RefAudioCacheKey& key, RefAudioSamples& samples, int* sampleRate, bool* capped,
                       const std::atomic<bool>* cancel, std::atomic<float>* progress)
{
    const std::string path = RefAudioCachePath(key);
    if (path.empty()) return false;
    FILE* f = OpenFileUtf8(path, "rb");
    if (!f) return false;
    // For use while f is open; it also empties the samples, so a failed read leaves no partial
    // audio behind.
    auto reject = [&] {
        std::fclose(f);
        samples.clear();
        return false;
    };
    struct stat st {};
    if (fstat(fileno(f), &st) != 0) return reject();
    uint8_t h[kHeaderBytes];
    if (std::fread(h, 1, kHeaderBytes, f) != kHeaderBytes) return reject();
    const int32_t rate = int32_t(GetU32(h + 8));
    // Limited below to 3660 s, since a capped decode can run slightly past 3600 s. The limit also
    // keeps the byte count in the length check from overflowing.
    const int64_t frames = GetI64(h + 16);
    const uint32_t pathBytes = GetU32(h + 40);
    // Everything the header claims is checked against the key and the file's own length before
    // a single sample is allocated.
    if (std::memcmp(h, "ZKRA", 4) != 0 || GetU32(h + 4) != 1 || GetI64(h + 24) != key.sourceSize ||
        GetI64(h + 32) != key.sourceTime || pathBytes != key.path.size() || frames < 1 || rate != 48000 ||
        frames > int64_t(rate) * 3660)
        return reject();
    // A file cut short or with extra bytes fails here: a 20-byte path and 48000 frames need
    // exactly 44 + 20 + 192000 = 192064 bytes.
    if (uint64_t(st.st_size) != kHeaderBytes + uint64_t(pathBytes) + 4 * uint64_t(frames)) return reject();
    std::string stored(pathBytes, '\0');
    if (pathBytes && std::fread(stored.data(), 1, pathBytes, f) != pathBytes) return reject();
    if (stored != key.path) return reject();
    const size_t values = size_t(frames) * 2;
    try {
        // The old buffer is let go before the new one is reserved, and the advice comes before
        // resize fills the memory.
        samples.clear();
        samples.shrink_to_fit();
        samples.reserve(values);
        AdviseHugePages(samples.data(), values * sizeof(int16_t));
        samples.resize(values);
    } catch (const std::bad_alloc&) {
        return reject();
    }
    for (size_t done = 0; done < values;) {
        if (cancel && cancel->load()) return reject();
        const size_t n = std::min(kChunkValues, values - done);
        if (std::fread(samples.data() + done, sizeof(int16_t), n, f) != n) return reject();
        done += n;
        if (progress) progress->store(float(double(done) / double(values)));
    }
    std::fclose(f);
    if (sampleRate) *sampleRate = rate;
    if (capped) *capped = (GetU32(h + 12) & 1) != 0;
    utimensat(AT_FDCWD, path.c_str(), nullptr, 0);  // just used: pruning goes by this time
    return true;
}

bool PruneRefAudioCache(uint64_t limitBytes)
{
    const std::string folder = RefAudioCacheFolder();
    std::error_code ec;
    // No folder means nothing to prune, which counts as success so that a caller can go on.
    if (folder.empty() || !fs::is_directory(folder, ec)) return true;
    struct Entry {
        std::string path;
        uint64_t size = 0;
        int64_t time = INT64_MIN;
    };
    std::vector<Entry> entries;
    uint64_t total = 0;
    fs::directory_iterator it(folder, ec), end;
    if (ec) return false;
    for (; it != end; it.increment(ec)) {
        if (ec) return false;
        std::error_code e2;
        if (!it->is_regular_file(e2)) continue;
        const std::string path = it->path().string();
        const std::string ext = it->path().extension().string();
        if (ext == ".tmp") {
            fs::remove(it->path(), e2);
        } else if (ext == ".zkpcm") {
            struct stat st {};
            if (stat(path.c_str(), &st) != 0) continue;
            entries.push_back({path, uint64_t(st.st_size), int64_t(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec});
            total += uint64_t(st.st_size);
        }
    }
    // Oldest first. With files of 300, 200 and 100 MB in that order and a limit of 350 MB,
    // removing the first brings 600 down to 300 and the loop stops.
    std::sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) { return a.time < b.time; });
    for (const Entry& e : entries) {
        if (total <= limitBytes) break;
        std::error_code e2;
        // The size is taken off only after a real removal; a file that cannot be deleted is passed
        // over and the next one is tried.
        if (fs::remove(e.path, e2)) total -= e.size;
    }
    return true;
}

bool WriteRefAudioCache(const RefAudioCacheKey& key, const int16_t* samples, int64_t frames, int sampleRate,
                        bool capped)
{
    if (!samples || frames < 1 || sampleRate < 1) return false;
    const uint64_t fileBytes = kHeaderBytes + key.path.size() + 4 * uint64_t(frames);
    // Besides refusing a file larger than the whole cache, this keeps the subtraction in the prune
    // call from wrapping around.
    if (fileBytes > kRefAudioCacheLimit) return false;
    const std::string path = RefAudioCachePath(key);
    if (path.empty()) return false;
    const std::string folder = RefAudioCacheFolder();
    std::error_code ec;
    fs::create_directories(folder, ec);
    uint64_t available = 0;
    // Asked before pruning, so space that pruning might free is not counted.
    if (!refAudioCacheFreeSpace(folder, &available) || available < fileBytes + kRefAudioCacheKeepFree) return false;
    // Must come before the temporary file is opened, because pruning removes .tmp files.
    if (!PruneRefAudioCache(kRefAudioCacheLimit - fileBytes)) return false;

    const std::string temp = path + ".tmp";
    FILE* f = OpenFileUtf8(temp, "wb");
    if (!f) return false;
    uint8_t h[kHeaderBytes] = {'Z', 'K', 'R', 'A'};
    PutU32(h + 4, 1);
    PutU32(h + 8, uint32_t(sampleRate));
    PutU32(h + 12, capped ? 1u : 0u);
    PutI64(h + 16, frames);
    PutI64(h + 24, key.sourceSize);
    PutI64(h + 32, key.sourceTime);
    PutU32(h + 40, uint32_t(key.path.size()));
    bool ok = std::fwrite(h, 1, kHeaderBytes, f) == kHeaderBytes;
    ok = ok && (key.path.empty() || std::fwrite(key.path.data(), 1, key.path.size(), f) == key.path.size());
    ok = ok && std::fwrite(samples, sizeof(int16_t), size_t(frames) * 2, f) == size_t(frames) * 2;
    // fclose stands first so that the file is closed even after a failed write; its result counts
    // because buffered data may only reach the disk then.
    ok = (std::fclose(f) == 0) && ok;
    if (!ok) {
        fs::remove(temp, ec);
        return false;
    }
    return CommitTempFile(temp, path);
}
