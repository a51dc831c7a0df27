/*
 * Works on the chunk structure of WAVE files through plain stdio offsets, beside what libsndfile
 * does. In-place patches locate a chunk with FindChunk and overwrite bytes of unchanged length,
 * while PatchWaveHeader copies chunk by chunk into a temporary file and renames it over the
 * original. The iXML text takes one of two routes: SetIXMLChunk runs on the open file, and when it
 * returns true the caller runs AppendIXMLChunk once that file is closed. The functions taking a
 * path open the file themselves and report failure by returning false.
 */
#include "export/wave_chunks.h"
#include "base/session_log.h"

#include <sndfile.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

namespace {

// The top byte is widened to unsigned first, because shifting a value of 128 or more left by 24
// would overflow a signed int.
uint32_t ReadLE32(const unsigned char* p) { return p[0] | (p[1] << 8) | (p[2] << 16) | (uint32_t(p[3]) << 24); }

void WriteLE32(unsigned char* p, uint32_t v)
{
    for (int i = 0; i < 4; ++i) p[i] = static_cast<unsigned char>(v >> (8 * i));
}

// The seek before each transfer also satisfies the C rule that a stream opened for update must be
// repositioned when it switches between reading and writing.
bool WriteAt(FILE* f, int64_t offset, const void* data, size_t size)
{
    return fseeko(f, offset, SEEK_SET) == 0 && fwrite(data, 1, size, f) == size;
}

// A short read counts as failure, so an offset beyond the end of the file returns false; FindChunk
// relies on this to end its walk.
bool ReadAt(FILE* f, int64_t offset, void* data, size_t size)
{
    return fseeko(f, offset, SEEK_SET) == 0 && fread(data, 1, size, f) == size;
}

// The file's real length: every size read from the file is bounded by it before it is used.
int64_t FileLength(FILE* f)
{
    struct stat st = {};
    // A failed fstat counts as length 0, so FindChunk then rejects whatever chunk it meets instead
    // of accepting an unchecked size.
    return fstat(fileno(f), &st) == 0 ? int64_t(st.st_size) : 0;
}

// Finds the chunk with the given identifier, walking from offset 12 past at most maxChunks others.
// stopAtData: meeting "data" first is a failure (the header chunks come before it). The chunk
// found lies wholly inside the file.
bool FindChunk(FILE* f, const char* id, int maxChunks, bool stopAtData, int64_t& offset, uint32_t& size)
{
    const int64_t length = FileLength(f);
    int64_t at = 12;
    for (int i = 0; i <= maxChunks; ++i) {
        unsigned char header[8];
        if (!ReadAt(f, at, header, 8)) return false;
        const uint32_t chunkSize = ReadLE32(header + 4);
        if (std::memcmp(header, id, 4) == 0) {
            // The sum is taken in 64 bits, so a chunk size near 4 GiB cannot wrap round and pass
            // the check.
            if (at + 8 + int64_t(chunkSize) > length) return false;
            offset = at;
            size = chunkSize;
            return true;
        }
        if (stopAtData && std::memcmp(header, "data", 4) == 0) return false;
        // Chunks start at even offsets and the pad byte is not counted in the size: a chunk of 5
        // bytes advances the walk by 8 + 5 + 1 = 14.
        at += 8 + int64_t(chunkSize) + (chunkSize & 1);
    }
    return false;
}

}  // namespace

// A text of exactly kIxmlHeaderLimit bytes still goes into the header; only a longer one is left
// to AppendIXMLChunk. The false result means "nothing to append", not an error.
bool SetIXMLChunk(SNDFILE* file, const std::string* text)
{
    if (!text || text->empty()) return false;
    if (text->size() > kIxmlHeaderLimit) return true;
    SF_CHUNK_INFO chunk = {};
    std::memcpy(chunk.id, "iXML", 4);
    chunk.id_size = 4;
    chunk.datalen = static_cast<unsigned>(text->size());
    chunk.data = const_cast<char*>(text->data());
    sf_set_chunk(file, &chunk);
    return false;
}

bool AppendIXMLChunk(const std::string& path, const char* data, size_t length)
{
    if (!data || length == 0) return false;
    FILE* f = std::fopen(path.c_str(), "r+b");
    bool ok = f != nullptr;
    unsigned char header[20] = {};
    bool rf64 = false;
    if (ok) ok = ReadAt(f, 0, header, 12);
    if (ok) {
        rf64 = std::memcmp(header, "RF64", 4) == 0;
        ok = (rf64 || std::memcmp(header, "RIFF", 4) == 0) && std::memcmp(header + 8, "WAVE", 4) == 0;
    }
    // In an RF64 file the 64-bit container size lives in the ds64 chunk, which must come directly
    // after "WAVE" for the fixed offset 20 used below to be right.
    if (ok && rf64) ok = ReadAt(f, 12, header + 12, 8) && std::memcmp(header + 12, "ds64", 4) == 0;
    int64_t end = -1;
    if (ok) ok = fseeko(f, 0, SEEK_END) == 0 && (end = ftello(f)) >= 13 && length <= 0x7FFFFFF0u;
    // The new container size is the final file length minus 8, and the 8 bytes of the new chunk
    // header cancel that subtraction. With end = 1001 and length = 5 the file grows to 1001 + 1 +
    // 8 + 5 + 1 = 1016, and newSize is 1001 + 1 + 5 + 1 = 1008.
    const uint64_t newSize = uint64_t(end) + (end & 1) + length + (length & 1);
    // A plain RIFF size field has 32 bits, so a file that would outgrow it is refused before a
    // byte is written.
    if (ok && !rf64 && newSize > 0xFFFFFFFFull) ok = false;
    if (ok) {
        const unsigned char zero = 0;
        unsigned char chunkHeader[8];
        std::memcpy(chunkHeader, "iXML", 4);
        WriteLE32(chunkHeader + 4, static_cast<uint32_t>(length));
        // Writing continues at the end, where the fseeko above left the position. A pad byte goes
        // first if the old length is odd, and another follows an odd text.
        ok = (!(end & 1) || fwrite(&zero, 1, 1, f) == 1) && fwrite(chunkHeader, 1, 8, f) == 8 &&
             fwrite(data, 1, length, f) == length && (!(length & 1) || fwrite(&zero, 1, 1, f) == 1);
    }
    // The size is updated only after the whole chunk was accepted, so a failed append does not
    // announce a chunk that is incomplete.
    if (ok) {
        unsigned char size[8];
        WriteLE32(size, static_cast<uint32_t>(newSize));
        WriteLE32(size + 4, static_cast<uint32_t>(newSize >> 32));
        ok = rf64 ? WriteAt(f, 20, size, 8) : WriteAt(f, 4, size, 4);
    }
    // Buffered bytes may reach the file only at fclose, so its result decides success too.
    if (f && std::fclose(f) != 0) ok = false;
    if (!ok)
        LogLine("[Export] WARNING: iXML append failed (%zu bytes) - the file ships without its embedded provenance - %s\n",
                    length, path.c_str());
    return ok;
}

bool StampRF64ChannelMask(const std::string& path, uint32_t mask)
{
    FILE* f = std::fopen(path.c_str(), "r+b");
    if (!f) return false;
    unsigned char header[12];
    int64_t fmtAt = 0;
    uint32_t fmtSize = 0;
    unsigned char tag[2] = {};
    // The tag bytes FE FF are the little-endian 0xFFFE of an extensible format, whose chunk has at
    // least 40 bytes; a shorter or plain fmt chunk has no mask field to overwrite.
    bool ok = ReadAt(f, 0, header, 12) && std::memcmp(header + 8, "WAVE", 4) == 0 &&
              FindChunk(f, "fmt ", 64, true, fmtAt, fmtSize) && fmtSize >= 40 && ReadAt(f, fmtAt + 8, tag, 2) &&
              tag[0] == 0xFE && tag[1] == 0xFF;
    if (ok) {
        unsigned char bytes[4];
        WriteLE32(bytes, mask);
        // The mask sits 20 bytes into the payload, after the 8-byte chunk header, hence 28.
        ok = WriteAt(f, fmtAt + 28, bytes, 4);
    }
    if (std::fclose(f) != 0) ok = false;
    if (!ok) LogLine("[Export] RF64 channel mask stamp failed - %s\n", path.c_str());
    return ok;
}

// The common failure exit of PatchWaveHeader.
static bool AbandonHeaderPatch(FILE* in, FILE* out, const std::string& temporary)
{
    if (in) std::fclose(in);
    if (out) std::fclose(out);
    std::error_code ec;
    std::filesystem::remove(temporary, ec);
    return false;
}

bool PatchWaveHeader(const std::string& path, uint32_t mask)
{
    const std::string temporary = path + ".tmp";
    FILE* in = std::fopen(path.c_str(), "rb");
    if (!in) return false;
    FILE* out = std::fopen(temporary.c_str(), "wb");
    if (!out) {
        std::fclose(in);
        return false;
    }
    unsigned char header[12];
    if (std::fread(header, 1, 12, in) != 12 || std::memcmp(header, "RIFF", 4) != 0 || std::memcmp(header + 8, "WAVE", 4) != 0 ||
        std::fwrite(header, 1, 12, out) != 12)
        return AbandonHeaderPatch(in, out, temporary);
    // Counts what the size field covers: 4 bytes for "WAVE", then 8 plus the padded size for each
    // chunk copied. A 40-byte fmt and 1000 bytes of data give 4 + 48 + 1008 = 1060.
    uint64_t riffSize = 4;
    const uint64_t length = uint64_t(FileLength(in));
    std::vector<unsigned char> buffer(65536);
    for (;;) {
        unsigned char chunk[8];
        const size_t got = std::fread(chunk, 1, 8, in);
        // No bytes at all is the regular end of the file; 1 to 7 leftover bytes are a damaged
        // chunk header and abandon the rewrite.
        if (got == 0) break;
        if (got != 8) return AbandonHeaderPatch(in, out, temporary);
        const uint32_t size = ReadLE32(chunk + 4);
        const uint64_t padded = uint64_t(size) + (size & 1);
        const off_t at = ftello(in);
        const uint64_t left = at < 0 ? 0 : length - std::min<uint64_t>(length, uint64_t(at));
        if (std::memcmp(chunk, "fact", 4) == 0) {
            // Skipping past the end would drop every chunk after it without a word.
            if (padded > left || fseeko(in, static_cast<off_t>(padded), SEEK_CUR) != 0)
                return AbandonHeaderPatch(in, out, temporary);
            continue;
        }
        if (std::fwrite(chunk, 1, 8, out) != 8) return AbandonHeaderPatch(in, out, temporary);
        if (std::memcmp(chunk, "fmt ", 4) == 0 && size >= 40) {
            // Checked before the allocation, so a corrupt size cannot request a buffer larger than
            // the rest of the file.
            if (padded > left) return AbandonHeaderPatch(in, out, temporary);
            std::vector<unsigned char> payload(padded);
            if (std::fread(payload.data(), 1, padded, in) != padded) return AbandonHeaderPatch(in, out, temporary);
            WriteLE32(payload.data() + 20, mask);
            if (std::fwrite(payload.data(), 1, padded, out) != padded) return AbandonHeaderPatch(in, out, temporary);
        } else {
            for (uint64_t left = padded; left > 0;) {
                const size_t step = static_cast<size_t>(std::min<uint64_t>(left, buffer.size()));
                if (std::fread(buffer.data(), 1, step, in) != step || std::fwrite(buffer.data(), 1, step, out) != step)
                    return AbandonHeaderPatch(in, out, temporary);
                left -= step;
            }
        }
        riffSize += 8 + padded;
    }
    if (riffSize > 0xFFFFFFFFull) return AbandonHeaderPatch(in, out, temporary);
    unsigned char sizeBytes[4];
    WriteLE32(sizeBytes, static_cast<uint32_t>(riffSize));
    // The header was copied with the old size, which is replaced here now that the dropped chunks
    // are known.
    if (!WriteAt(out, 4, sizeBytes, 4)) return AbandonHeaderPatch(in, out, temporary);
    std::fclose(in);
    in = nullptr;
    // The data is forced to disk before the rename, so that the name does not come to refer to a
    // file whose contents were not yet stored.
    const bool closed = std::fflush(out) == 0 && fsync(fileno(out)) == 0;
    if (std::fclose(out) != 0 || !closed) return AbandonHeaderPatch(nullptr, nullptr, temporary);
    std::error_code ec;
    std::filesystem::rename(temporary, path, ec);
    if (ec) return AbandonHeaderPatch(nullptr, nullptr, temporary);
    return true;
}

bool PatchBextChunk(const std::string& path, const std::string& codingHistory)
{
    // Offsets inside the chunk's payload of the version field and of the coding history, which
    // fills the rest of the chunk.
    constexpr int64_t kVersionAt = 346, kHistoryAt = 602;
    FILE* f = std::fopen(path.c_str(), "r+b");
    if (!f) return false;
    unsigned char header[12];
    int64_t at = 0;
    uint32_t size = 0;
    bool ok = ReadAt(f, 0, header, 12) && std::memcmp(header + 8, "WAVE", 4) == 0 &&
              FindChunk(f, "bext", 64, true, at, size) && size >= kHistoryAt;
    if (ok) {
        const unsigned char version[2] = {1, 0};
        // The history buffer has exactly the room left, so a longer text is cut and a shorter one
        // zero filled. A chunk of 858 bytes leaves 256: a text of 100 bytes is followed by 156
        // zeros, which erase the old history.
        std::vector<char> history(size - kHistoryAt, 0);
        std::memcpy(history.data(), codingHistory.data(), std::min(history.size(), codingHistory.size()));
        ok = WriteAt(f, at + 8 + kVersionAt, version, 2) &&
             (history.empty() || WriteAt(f, at + 8 + kHistoryAt, history.data(), history.size()));
    }
    if (std::fclose(f) != 0) ok = false;
    if (!ok) LogLine("[Export] broadcast extension patch failed - %s\n", path.c_str());
    return ok;
}
