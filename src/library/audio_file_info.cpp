/*
 * Reads an audio file's header figures through libsndfile and remembers them in a process-wide map
 * guarded by one mutex. A remembered entry answers only while the file's size and modification
 * time still match; otherwise the file is opened again and the entry replaced. The lock is not
 * held during the open, so slow files don't block other callers.
 */
#include "library/audio_file_info.h"

#include <sndfile.h>

#include <filesystem>
#include <map>
#include <mutex>
#include <system_error>

#include "library/sound_file_handle.h"

namespace fs = std::filesystem;

namespace {

struct AudioInfoEntry
{
    uintmax_t size = 0;
    fs::file_time_type time{};
    AudioFileInfo info;
};

constexpr size_t kMaxAudioInfoEntries = 4096;

std::mutex& AudioInfoMutex()
{
    static std::mutex m;
    return m;
}

std::map<std::string, AudioInfoEntry>& AudioInfoCache()
{
    static std::map<std::string, AudioInfoEntry> cache;
    return cache;
}

}  // namespace

bool CachedAudioFileInfo(const std::string& path, AudioFileInfo& info)
{
    // Taken before the open, so a file rewritten meanwhile keeps its older stamp and is read again
    // next time. If either query fails, the cache is bypassed.
    std::error_code sizeError, timeError;
    uintmax_t size = fs::file_size(path, sizeError);
    fs::file_time_type time = fs::last_write_time(path, timeError);
    bool known = !sizeError && !timeError;
    if (known) {
        std::lock_guard<std::mutex> lock(AudioInfoMutex());
        auto it = AudioInfoCache().find(path);
        if (it != AudioInfoCache().end() && it->second.size == size && it->second.time == time) {
            info = it->second.info;
            return true;
        }
    }

    SF_INFO sf{};
    SNDFILE* f = OpenSoundFileForReading(path, sf);
    if (!f) return false;
    AudioFileInfo read{sf.channels, sf.samplerate, static_cast<int64_t>(sf.frames)};
    sf_close(f);

    if (known) {
        std::lock_guard<std::mutex> lock(AudioInfoMutex());
        auto& cache = AudioInfoCache();
        if (cache.size() > kMaxAudioInfoEntries && !cache.count(path)) cache.clear();
        cache[path] = AudioInfoEntry{size, time, read};
    }
    info = read;
    return true;
}
