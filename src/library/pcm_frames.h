#pragma once
// Reading a sound file's frames as floats for the library analysis. 16- and 24-bit little-endian
// PCM (the bulk of any sound library) is converted here from the raw bytes, which gives exactly
// the floats libsndfile's own conversion gives (x / 2^15, x / 2^23) at a fraction of its cost;
// every other encoding is read through libsndfile.

#include <cstdint>
#include <cstring>
#include <vector>

typedef struct sf_private_tag SNDFILE;

struct PcmFrameReader {
    int bytesPerSample = 0;  // 2 or 3 on the raw path, 0 when libsndfile converts
    int channels = 0;
    int64_t remaining = 0;  // frames left in the data: raw reads would go on into trailing chunks
    // The file offset of the next raw read where the caller knows it (-1 where not): the bytes are
    // read to the same offset within a line of the cache, so the kernel copies whole lines.
    int64_t bytePosition = -1;
    size_t start = 1;  // of the bytes read in raw
    std::vector<unsigned char> raw;
};

// Chooses the path for an open handle; the handle's read position is left alone.
PcmFrameReader MakePcmFrameReader(SNDFILE* handle, int channels);

// Reads up to frames interleaved frames at the handle's position into out; the number read.
int64_t ReadPcmFrames(PcmFrameReader& reader, SNDFILE* handle, float* out, int64_t frames);

// On the raw path (bytesPerSample 2 or 3): reads up to frames frames' bytes, unconverted, to
// PcmBytes(reader); the number read. The byte before them and four after them are readable.
int64_t ReadPcmBytes(PcmFrameReader& reader, SNDFILE* handle, int64_t frames);
inline const unsigned char* PcmBytes(const PcmFrameReader& reader) { return reader.raw.data() + reader.start; }
inline unsigned char* PcmBytes(PcmFrameReader& reader) { return reader.raw.data() + reader.start; }

// One sample's float, as every form of the conversion gives it.
inline float PcmSample16(const unsigned char* sample)
{
    int16_t v;
    std::memcpy(&v, sample, sizeof(v));
    return static_cast<float>(v) * (1.0f / 32768.0f);
}
// The sample in the top three bytes of an int32, as libsndfile forms it; sample[-1] is read.
inline float PcmSample24(const unsigned char* sample)
{
    uint32_t u;
    std::memcpy(&u, sample - 1, sizeof(u));
    return static_cast<float>(static_cast<int32_t>(u & 0xFFFFFF00u)) * (1.0f / 2147483648.0f);
}
inline float PcmSample(const unsigned char* data, int64_t index, int bytesPerSample)
{
    return bytesPerSample == 2 ? PcmSample16(data + 2 * index) : PcmSample24(data + 3 * index);
}

// The forms of the samples' conversion: each vector form converts what it can and leaves the rest
// to the narrower ones, and every form gives the scalar form's floats to the bit.
enum class PcmConversion { Scalar, Sse2, Avx2, Avx512 };
// Whether form is built in and this processor runs it.
bool PcmConversionAvailable(PcmConversion form);
// The widest available form, the one ReadPcmFrames takes.
PcmConversion WidestPcmConversion();
// count little-endian samples of bytesPerSample (2 or 3) bytes at data into floats (x / 2^15,
// x / 2^23) with form, which must be available. data[-1] and the four bytes after the last sample
// must be readable.
void ConvertPcmSamples(const unsigned char* data, int64_t count, int bytesPerSample, float* out, PcmConversion form);
