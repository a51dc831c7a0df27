// Embedded essence extraction: the audio an AAF file carries inside itself for a source mob,
// copied into a new WAV file in the reader's media folder. Essence that already is a RIFF or
// RF64 file is copied unchanged; an AIFF or AIFC container (in the stream, or described by an
// AIFC descriptor's stored header) gives its samples, turned little-endian, under a WAV header of
// its own format; otherwise a header goes in front of the essence, taken from the descriptor's
// stored WAVE header when there is one, else made from its sound format.
// The stream is copied in pieces: a file of several gigabytes is never held in memory.

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <system_error>

#include "base/text_utils.h"
#include "interchange/aaf_reader.h"
#include "base/session_log.h"

namespace fs = std::filesystem;

namespace {

constexpr uint64_t kMaxStreamSize = uint64_t(1) << 40;
constexpr size_t kChunk = 1048576;
constexpr size_t kMaxBaseNameBytes = 200;  // room for "_<n>.wav" within a file name's 255 bytes

void PutLe(std::vector<uint8_t>& b, size_t at, uint32_t v, int bytes)
{
    for (int i = 0; i < bytes; ++i) b[at + size_t(i)] = uint8_t(v >> (8 * i));
}

bool IsWaveFile(const uint8_t* b, size_t n)
{
    return n >= 12 && (std::memcmp(b, "RIFF", 4) == 0 || std::memcmp(b, "RF64", 4) == 0) && std::memcmp(b + 8, "WAVE", 4) == 0;
}

// The 44-byte header of PCM of that format.
std::vector<uint8_t> PcmHeader(uint64_t channels, uint64_t bits, uint32_t rate, uint32_t dataSize)
{
    uint16_t blockAlign = uint16_t(uint32_t(bits / 8) * uint32_t(channels));
    std::vector<uint8_t> h(44);
    std::memcpy(&h[0], "RIFF", 4);
    PutLe(h, 4, dataSize + 36u, 4);
    std::memcpy(&h[8], "WAVEfmt ", 8);
    PutLe(h, 16, 16, 4);
    PutLe(h, 20, 1, 2);
    PutLe(h, 22, uint32_t(channels), 2);
    PutLe(h, 24, rate, 4);
    PutLe(h, 28, uint32_t(blockAlign) * rate, 4);
    PutLe(h, 32, blockAlign, 2);
    PutLe(h, 34, uint32_t(bits), 2);
    std::memcpy(&h[36], "data", 4);
    PutLe(h, 40, dataSize, 4);
    return h;
}

// The 44-byte header of raw PCM from the sound descriptor's format (2 channels, 24 bits,
// 48000 Hz where it says nothing).
std::vector<uint8_t> RawPcmHeader(const AafObject* descriptor, uint32_t dataSize)
{
    uint64_t channels = 2, bits = 24;
    uint32_t rate = 48000;
    if (AafIsA(descriptor, "SoundDescriptor")) {
        AafGetUInt(descriptor, aafpid::kSoundChannels, &channels);
        AafGetUInt(descriptor, aafpid::kSoundQuantizationBits, &bits);
        int32_t num = 0, den = 0;
        if (AafGetRational(descriptor, aafpid::kSoundSamplingRate, &num, &den) && den != 0)
            rate = uint32_t(int64_t(num) / int64_t(den));
    }
    return PcmHeader(channels, bits, rate, dataSize);
}

uint32_t Be32(const uint8_t* b) { return uint32_t(b[0]) << 24 | uint32_t(b[1]) << 16 | uint32_t(b[2]) << 8 | b[3]; }

// An AIFF or AIFC container: its format and where its sample data lies.
struct AiffLayout {
    uint32_t channels = 0, bits = 0, rate = 0;
    bool littleEndian = false;  // AIFC "sowt"
    uint64_t dataOffset = 0, dataBytes = 0;
    bool sound = false;         // the sound data chunk was found
};

// Reads the COMM and SSND chunks of the bytes (a container's head, or a descriptor's stored
// header). False when it is no PCM container this reader turns into WAV.
bool ParseAiff(const uint8_t* b, size_t n, AiffLayout* out)
{
    if (n < 12 || std::memcmp(b, "FORM", 4) != 0) return false;
    const bool aifc = std::memcmp(b + 8, "AIFC", 4) == 0;
    if (!aifc && std::memcmp(b + 8, "AIFF", 4) != 0) return false;
    bool comm = false;
    for (size_t at = 12; at + 8 <= n;) {
        const uint32_t size = Be32(b + at + 4);
        const uint8_t* body = b + at + 8;
        const size_t avail = n - at - 8;
        if (std::memcmp(b + at, "COMM", 4) == 0 && avail >= 18) {
            out->channels = uint32_t(b[at + 8]) << 8 | b[at + 9];
            out->bits = uint32_t(body[6]) << 8 | body[7];
            // The rate: an 80-bit extended float.
            const int exponent = int((uint32_t(body[8] & 0x7F) << 8 | body[9])) - 16383 - 63;
            uint64_t mantissa = 0;
            for (int i = 0; i < 8; ++i) mantissa = mantissa << 8 | body[10 + i];
            const double rate = std::ldexp(double(mantissa), exponent);
            out->rate = rate >= 1.0 && rate < 1.0e7 ? uint32_t(rate + 0.5) : 0;
            if (aifc) {
                if (avail < 22) return false;
                if (std::memcmp(body + 18, "sowt", 4) == 0)
                    out->littleEndian = true;
                else if (std::memcmp(body + 18, "NONE", 4) != 0 && std::memcmp(body + 18, "twos", 4) != 0)
                    return false;  // compressed or floating-point
            }
            comm = true;
        } else if (std::memcmp(b + at, "SSND", 4) == 0 && avail >= 8) {
            const uint32_t offset = Be32(body);
            out->dataOffset = uint64_t(at) + 16 + offset;
            out->dataBytes = size >= 8 + uint64_t(offset) ? size - 8 - uint64_t(offset) : 0;
            out->sound = true;
            break;  // the samples follow; nothing after them is read
        }
        at += 8 + size_t(size) + (size & 1);
        if (size > n) break;
    }
    return comm && out->channels >= 1 && out->channels <= 64 && out->rate > 0 &&
           (out->bits == 8 || out->bits == 16 || out->bits == 24 || out->bits == 32);
}

// Samples of a container into WAV order: big-endian bytes swapped, 8-bit signed made unsigned.
void ToWaveSamples(uint8_t* b, size_t n, const AiffLayout& layout)
{
    const size_t width = layout.bits / 8;
    if (width == 1) {
        for (size_t i = 0; i < n; ++i) b[i] = uint8_t(b[i] + 128);
        return;
    }
    if (layout.littleEndian) return;
    for (size_t i = 0; i + width <= n; i += width) std::reverse(b + i, b + i + width);
}

// Sets the two sizes of a header (stored summary or made-up) for that much data; the data
// size's place is the header's last four bytes when they follow "data".
void PatchSizes(std::vector<uint8_t>& header, uint32_t dataSize)
{
    PutLe(header, 4, uint32_t(header.size() + dataSize - 8), 4);
    size_t n = header.size();
    if (n >= 8 && std::memcmp(&header[n - 8], "data", 4) == 0) PutLe(header, n - 4, dataSize, 4);
}

bool WriteAll(int fd, const uint8_t* bytes, size_t n)
{
    while (n > 0) {
        ssize_t w = ::write(fd, bytes, n);
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) return false;
        bytes += w;
        n -= size_t(w);
    }
    return true;
}

// Creates a file that did not exist, never following a link: outside input names it.
int CreateNewFile(const std::string& folder, const std::string& base, std::string* path)
{
    auto exists = [](const std::string& p) {
        std::error_code ec;
        return fs::exists(fs::symlink_status(p, ec));
    };
    std::string candidate = folder + "/" + base;
    if (candidate.size() < 4 || candidate.compare(candidate.size() - 4, 4, ".wav") != 0) candidate += ".wav";
    for (int n = 1; n <= 100000; ++n) {
        if (!exists(candidate)) {
            int fd = ::open(candidate.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
            if (fd >= 0) {
                *path = candidate;
                return fd;
            }
            if (errno != EEXIST) return -1;
        }
        candidate = folder + "/" + base + "_" + std::to_string(n) + ".wav";
    }
    return -1;
}

}  // namespace

std::string ExtractEmbeddedEssence(AafReadState& state, const AafObject* sourceMob, const AafObject* descriptor,
                                   const std::string& name)
{
    AafMobId mobId;
    if (!AafGetMobId(sourceMob, aafpid::kMobId, &mobId)) return {};
    const AafObject* essence = AafFindEssenceData(state.file->doc, mobId);
    if (!essence) {
        state.session->messages.push_back("no essence data for embedded mob \"" + name + "\"");
        return {};
    }
    const AafFile& file = *state.file;
    EssenceStream stream;
    stream.size = AafStreamSize(file, essence, aafpid::kEssenceDataData);
    stream.read = [&file, essence](uint64_t offset, uint8_t* buffer, size_t count) {
        return ReadAafStream(file, essence, aafpid::kEssenceDataData, offset, buffer, count);
    };
    return WriteEssenceAsWave(state, stream, descriptor, name, HexBytes32(MobIdBytes(mobId).data()).substr(0, 16));
}

std::string WriteEssenceAsWave(AafReadState& state, const EssenceStream& stream, const AafObject* descriptor,
                               const std::string& name, const std::string& unnamedBase)
{
    std::vector<std::string>& messages = state.session->messages;
    const std::string quoted = "\"" + name + "\"";
    const uint64_t size = stream.size;
    if (size < 1 || size > kMaxStreamSize) {
        messages.push_back("embedded essence stream for " + quoted + " has an invalid size - skipped");
        return {};
    }
    std::vector<uint8_t> chunk(size_t(std::min<uint64_t>(size, kChunk)));
    size_t got = stream.read(0, chunk.data(), chunk.size());
    if (got == 0) {
        messages.push_back("embedded essence for " + quoted + " read empty");
        return {};
    }

    // What goes in front of the essence.
    const bool wave = IsWaveFile(chunk.data(), got);
    std::vector<uint8_t> header;
    bool madeUp = false;
    // An AIFF or AIFC container: in the stream itself, or raw samples an AIFC descriptor's stored
    // header describes.
    AiffLayout aiff;
    bool isAiff = !wave && ParseAiff(chunk.data(), got, &aiff) && aiff.sound;
    if (!wave && !isAiff && got >= 12 && std::memcmp(chunk.data(), "FORM", 4) == 0) {
        messages.push_back("embedded essence for " + quoted + " is an AIFF container this reader cannot convert - skipped");
        return {};
    }
    if (!wave && !isAiff && AafIsA(descriptor, "AIFCDescriptor")) {
        std::vector<uint8_t> summary;
        if (AafGetBytes(descriptor, aafpid::kAifcSummary, &summary) && ParseAiff(summary.data(), summary.size(), &aiff)) {
            aiff.dataOffset = 0;
            aiff.dataBytes = size;
            isAiff = true;
        } else {
            messages.push_back("embedded essence for " + quoted + " has an AIFC descriptor without a readable header - skipped");
            return {};
        }
    }
    uint64_t dataOffset = 0, dataBytes = size;
    if (isAiff) {
        const uint64_t frame = uint64_t(aiff.channels) * (aiff.bits / 8);
        dataOffset = aiff.dataOffset;
        dataBytes = dataOffset < size ? std::min(aiff.dataBytes, size - dataOffset) : 0;
        dataBytes -= dataBytes % frame;
        if (dataBytes == 0 || dataBytes > 0xFFFFFFFFull - 36) {
            messages.push_back("embedded essence for " + quoted + " holds no samples a WAV file can take - skipped");
            return {};
        }
        header = PcmHeader(aiff.channels, aiff.bits, aiff.rate, uint32_t(dataBytes));
    } else if (!wave) {
        std::vector<uint8_t> summary;
        if (AafIsA(descriptor, "WAVEDescriptor") && AafGetBytes(descriptor, aafpid::kWaveSummary, &summary) &&
            summary.size() > 12 && std::memcmp(summary.data(), "RIFF", 4) == 0) {
            header = std::move(summary);
        } else {
            header = RawPcmHeader(descriptor, 0);
            madeUp = true;
        }
        // The header's two sizes are 32-bit: larger essence has no honest WAV header.
        if (size > 0xFFFFFFFFull || header.size() + size - 8 > 0xFFFFFFFFull) {
            messages.push_back("embedded essence for " + quoted + " is too large for a WAV file (" +
                               std::to_string(size) + " bytes) - skipped");
            return {};
        }
        PatchSizes(header, uint32_t(size));
    }

    if (state.mediaFolder.empty()) {
        LogLine("[Reconform] no folder for embedded media - %s not extracted\n", quoted.c_str());
        return {};
    }
    std::error_code ec;
    fs::create_directories(state.mediaFolder, ec);
    std::string base = name;
    if (base.empty()) base = unnamedBase;
    // A name from the file: never a hidden file ("..wav"), never a control character in a name.
    for (char& c : base)
        if (c == '/' || c == '\\' || c == ':' || static_cast<unsigned char>(c) < 0x20 || c == 0x7f) c = '_';
    for (char& c : base) {
        if (c != '.') break;
        c = '_';
    }
    TruncateUtf8(base, kMaxBaseNameBytes);
    std::string path;
    int fd = CreateNewFile(state.mediaFolder, base, &path);
    if (fd < 0) return {};

    bool ok = WriteAll(fd, header.data(), header.size());
    uint64_t copied = 0;
    if (isAiff) {
        // The samples only, in pieces of whole samples, turned into WAV order.
        const size_t width = aiff.bits / 8;
        const size_t piece = kChunk - kChunk % (width * 3);
        chunk.resize(piece);
        while (ok && copied < dataBytes) {
            const size_t want = size_t(std::min<uint64_t>(dataBytes - copied, piece));
            const size_t n = stream.read(dataOffset + copied, chunk.data(), want);
            const size_t whole = n - n % width;
            if (whole == 0) break;
            ToWaveSamples(chunk.data(), whole, aiff);
            ok = WriteAll(fd, chunk.data(), whole);
            copied += whole;
            if (whole < want) break;
        }
        if (ok && copied != dataBytes) {
            PatchSizes(header, uint32_t(copied));
            ok = ::pwrite(fd, header.data(), header.size(), 0) == ssize_t(header.size());
        }
        got = 0;
    }
    while (ok && got > 0) {
        ok = WriteAll(fd, chunk.data(), got);
        copied += got;
        if (copied >= size) break;
        size_t want = size_t(std::min<uint64_t>(size - copied, kChunk));
        got = stream.read(copied, chunk.data(), want);
    }
    // A stream that ended early: the header tells the size that was copied.
    if (ok && !wave && !isAiff && copied != size) {
        PatchSizes(header, uint32_t(copied));
        ok = ::pwrite(fd, header.data(), header.size(), 0) == ssize_t(header.size());
    }
    int writeError = ok ? 0 : errno;
    if (::close(fd) != 0 && ok) {
        ok = false;
        writeError = errno;
    }
    if (!ok) {
        // Never leave a cut-off file behind that looks like the whole clip.
        fs::remove(path, ec);
        messages.push_back("embedded essence for " + quoted + " could not be written (" +
                           std::string(std::strerror(writeError)) + ") - skipped");
        return {};
    }
    if (madeUp) messages.push_back("embedded " + quoted + ": no RIFF summary - wrapped raw PCM from the sound descriptor");
    return path;
}
