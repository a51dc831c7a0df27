/*
 * Pulls the raw text of one metadata chunk out of a file already opened with libsndfile: it finds
 * the chunk, asks for its size, then reads the bytes, and a failure at any step gives an empty
 * string.
 */
#include "library/ixml_chunk.h"
#include "base/session_log.h"

#include <cstdio>
#include <cstring>
#include <vector>

#include <sndfile.h>

std::string ReadIxmlChunk(SNDFILE* file)
{
    if (!file) return std::string();
    SF_CHUNK_INFO info;
    std::memset(&info, 0, sizeof(info));
    std::memcpy(info.id, "iXML", 4);
    info.id_size = 4;
    SF_CHUNK_ITERATOR* it = sf_get_chunk_iterator(file, &info);
    if (!it) return std::string();
    if (sf_get_chunk_size(it, &info) != SF_ERR_NO_ERROR || info.datalen == 0) return std::string();
    if (info.datalen > kIxmlReadCap) {
        LogLine("[iXML] chunk is %u bytes, over the %u-byte read cap - refusing (provenance present but unread)\n",
                    static_cast<unsigned>(info.datalen), static_cast<unsigned>(kIxmlReadCap));
        return std::string();
    }
    std::vector<char> data(info.datalen);
    // The buffer is sized from the datalen that the size call filled in, and libsndfile needs both
    // set before it copies the data.
    info.data = data.data();
    if (sf_get_chunk_data(it, &info) != SF_ERR_NO_ERROR) return std::string();
    size_t n = info.datalen <= data.size() ? info.datalen : data.size();
    // Writers pad the chunk to an even (libsndfile: a multiple of 4) size with zero bytes.
    while (n > 0 && data[n - 1] == '\0') --n;
    return std::string(data.data(), n);
}
