#pragma once

#include <cstdint>
#include <string>

struct AudioFileInfo
{
    int32_t channels = 0;
    int32_t sampleRate = 0;
    int64_t frames = 0;
};

// Channel count, rate and length of an audio file, cached by path, size and modification time.
// False (info untouched) when the file does not open as audio.
bool CachedAudioFileInfo(const std::string& path, AudioFileInfo& info);
