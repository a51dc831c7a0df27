#pragma once
// Reading a sound file's frames as floats for the library analysis. 16- and 24-bit little-endian
// PCM (the bulk of any sound library) is converted here from the raw bytes, which gives exactly
// the floats libsndfile's own conversion gives (x / 2^15, x / 2^23) at a fraction of its cost;
// every other encoding is read through libsndfile.

#include <cstdint>
#include <vector>

typedef struct sf_private_tag SNDFILE;

struct PcmFrameReader {
    int bytesPerSample = 0;  // 2 or 3 on the raw path, 0 when libsndfile converts
    int channels = 0;
    int64_t remaining = 0;  // frames left in the data: raw reads would go on into trailing chunks
    std::vector<unsigned char> raw;
};

// Chooses the path for an open handle; the handle's read position is left alone.
PcmFrameReader MakePcmFrameReader(SNDFILE* handle, int channels);

// Reads up to frames interleaved frames at the handle's position into out; the number read.
int64_t ReadPcmFrames(PcmFrameReader& reader, SNDFILE* handle, float* out, int64_t frames);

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
