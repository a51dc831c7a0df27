#pragma once
// Chunk-level work on WAVE files around what libsndfile writes: the iXML chunk (handed over
// before the audio or appended after closing), the speaker mask of extensible files, dropping
// the "fact" chunk, and restoring the broadcast extension to version 1 with our coding history.

#include <cstddef>
#include <cstdint>
#include <string>

typedef struct sf_private_tag SNDFILE;

// Texts longer than this are appended after the file is closed instead of going into the header.
constexpr size_t kIxmlHeaderLimit = 49152;

// Hands a short iXML text to the open file before any audio is written. True when the caller must
// append the text after closing instead (it is too long); false otherwise, also for no text.
bool SetIXMLChunk(SNDFILE* file, const std::string* text);

// Appends an "iXML" chunk to a closed RIFF or RF64 WAVE file and corrects its container size.
bool AppendIXMLChunk(const std::string& path, const char* data, size_t length);

// Writes mask into the extensible fmt chunk of an RF64 file in place.
bool StampRF64ChannelMask(const std::string& path, uint32_t mask);

// Rewrites a RIFF WAVE file through path + ".tmp": the mask goes into an extensible fmt chunk and
// the "fact" chunk is dropped. On failure the file at path is untouched.
bool PatchWaveHeader(const std::string& path, uint32_t mask);

// Sets the "bext" chunk of a closed file to version 1 with exactly codingHistory (zero filled, the
// chunk size unchanged): libsndfile writes version 2 and appends a history line of its own.
bool PatchBextChunk(const std::string& path, const std::string& codingHistory);
