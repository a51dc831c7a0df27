#pragma once
// Reading the iXML chunk of an open sound file.

#include <cstdint>
#include <string>

typedef struct sf_private_tag SNDFILE;

// Chunks above this size are refused unread.
constexpr uint32_t kIxmlReadCap = 1048576;

// The text of the file's "iXML" chunk (trailing zero padding removed); empty when there is no such
// chunk, it is empty or unreadable, or it is larger than kIxmlReadCap (which is logged).
std::string ReadIxmlChunk(SNDFILE* file);
