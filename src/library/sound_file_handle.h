#pragma once
// A sound file open for reading through libsndfile, closed when the handle goes away. The path
// text is handed to libsndfile unchanged.

#include <sndfile.h>
#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <mutex>
#include <string>

#include "base/sound_file_lock.h"

// sf_open for reading, of regular files only: the path comes from a project, a library or a
// record, and opening a pipe or a device named there would wait for ever.
inline SNDFILE* OpenSoundFileForReading(const std::string& path, SF_INFO& info)
{
    struct stat st = {};
    if (stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return nullptr;
    std::lock_guard<std::mutex> lock(SoundFileOpenLock());
    return sf_open(path.c_str(), SFM_READ, &info);
}

// sf_open for writing, under the same lock as every open.
inline SNDFILE* OpenSoundFileForWriting(const std::string& path, SF_INFO& info)
{
    std::lock_guard<std::mutex> lock(SoundFileOpenLock());
    return sf_open(path.c_str(), SFM_WRITE, &info);
}

// Opens a sound file for reading and refuses one without frames, rate or channels; null when
// it cannot be read. The caller closes what it gets.
inline SNDFILE* OpenReadableSoundFile(const std::string& path, SF_INFO& info)
{
    info = SF_INFO{};
    SNDFILE* handle = OpenSoundFileForReading(path, info);
    if (handle && (info.frames < 1 || info.samplerate < 1 || info.channels < 1)) {
        sf_close(handle);
        handle = nullptr;
    }
    return handle;
}

struct SoundFileHandle {
    SNDFILE* file = nullptr;
    SF_INFO info{};

    explicit SoundFileHandle(const std::string& path) { file = OpenSoundFileForReading(path, info); }
    ~SoundFileHandle() { Close(); }
    SoundFileHandle(const SoundFileHandle&) = delete;
    SoundFileHandle& operator=(const SoundFileHandle&) = delete;

    bool IsOpen() const { return file != nullptr; }
    int64_t Frames() const { return std::max<int64_t>(info.frames, 0); }
    void Close()
    {
        if (file) sf_close(file);
        file = nullptr;
    }
    // The frame at seconds: trunc(sampleRate * seconds) clamped to 0 .. the frame count.
    int64_t FrameAt(double seconds) const
    {
        const double f = std::trunc((double)info.samplerate * seconds);
        if (!(f > 0.0)) return 0;
        return f >= (double)Frames() ? Frames() : (int64_t)f;
    }
    // Seeks to the frame at seconds and returns it.
    int64_t SeekTo(double seconds)
    {
        const int64_t frame = FrameAt(seconds);
        sf_seek(file, frame, SEEK_SET);
        return frame;
    }
};
