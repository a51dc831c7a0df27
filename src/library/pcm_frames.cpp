#include "library/pcm_frames.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include <sndfile.h>
#ifdef __SSE2__
#include <emmintrin.h>
#endif
#include "base/processor_features.h"
#if ZK_X86_FEATURES
#include <immintrin.h>
#define ZK_PCM_AVX2 1
#endif

#if ZK_PCM_AVX2
// 24-bit samples data[0 .. 3 * count) into floats, eight at a time: a byte shuffle puts each sample
// in the top three bytes of its 32-bit lane, the same int32 the loop in ReadPcmFrames forms. Reads
// up to four bytes past the last sample. The number of samples converted (a multiple of eight).
__attribute__((target("avx2"))) static int64_t Convert24BitSamplesAvx2(const unsigned char* data, int64_t count,
                                                                       float scale, float* out)
{
    const __m256i toTop = _mm256_setr_epi8(-128, 0, 1, 2, -128, 3, 4, 5, -128, 6, 7, 8, -128, 9, 10, 11,  //
                                           -128, 0, 1, 2, -128, 3, 4, 5, -128, 6, 7, 8, -128, 9, 10, 11);
    const __m256 vscale = _mm256_set1_ps(scale);
    int64_t i = 0;
    for (; i + 8 <= count; i += 8) {
        const __m128i low = _mm_loadu_si128(reinterpret_cast<const __m128i*>(data + 3 * i));
        const __m128i high = _mm_loadu_si128(reinterpret_cast<const __m128i*>(data + 3 * i + 12));
        const __m256i words = _mm256_shuffle_epi8(_mm256_setr_m128i(low, high), toTop);
        _mm256_storeu_ps(out + i, _mm256_mul_ps(_mm256_cvtepi32_ps(words), vscale));
    }
    return i;
}
#endif

#if ZK_PCM_AVX2
// Every lane: the zero-masked forms of the AVX-512 conversions, the same instructions, whose
// unmasked forms GCC 12 warns of for the undefined vector they pass.
constexpr __mmask16 kAll16 = 0xFFFF;

// 16-bit samples into floats, sixteen at a time, each widened with its sign.
__attribute__((target("avx2"))) static int64_t Convert16BitSamplesAvx2(const unsigned char* data, int64_t count,
                                                                       float scale, float* out)
{
    const __m256 vscale = _mm256_set1_ps(scale);
    int64_t i = 0;
    for (; i + 16 <= count; i += 16) {
        const __m256i low = _mm256_cvtepi16_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(data + 2 * i)));
        const __m256i high = _mm256_cvtepi16_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(data + 2 * i + 16)));
        _mm256_storeu_ps(out + i, _mm256_mul_ps(_mm256_cvtepi32_ps(low), vscale));
        _mm256_storeu_ps(out + i + 8, _mm256_mul_ps(_mm256_cvtepi32_ps(high), vscale));
    }
    return i;
}

// 16-bit samples into floats, thirty-two at a time.
__attribute__((target("avx512f,avx512bw,avx512vbmi"))) static int64_t Convert16BitSamplesAvx512(
    const unsigned char* data, int64_t count, float scale, float* out)
{
    const __m512 vscale = _mm512_set1_ps(scale);
    int64_t i = 0;
    for (; i + 32 <= count; i += 32) {
        const __m512i low = _mm512_maskz_cvtepi16_epi32(kAll16, _mm256_loadu_si256(reinterpret_cast<const __m256i*>(data + 2 * i)));
        const __m512i high = _mm512_maskz_cvtepi16_epi32(kAll16, _mm256_loadu_si256(reinterpret_cast<const __m256i*>(data + 2 * i + 32)));
        _mm512_storeu_ps(out + i, _mm512_mul_ps(_mm512_maskz_cvtepi32_ps(kAll16, low), vscale));
        _mm512_storeu_ps(out + i + 16, _mm512_mul_ps(_mm512_maskz_cvtepi32_ps(kAll16, high), vscale));
    }
    return i;
}

// 24-bit samples into floats, sixteen at a time: one byte permute puts each sample in the top
// three bytes of its 32-bit lane and zeroes the low byte. The load reads the 48 bytes only.
__attribute__((target("avx512f,avx512bw,avx512vbmi"))) static int64_t Convert24BitSamplesAvx512(
    const unsigned char* data, int64_t count, float scale, float* out)
{
    alignas(64) int8_t order[64];
    for (int k = 0; k < 16; ++k) {
        order[4 * k] = 0;
        for (int b = 1; b < 4; ++b) order[4 * k + b] = static_cast<int8_t>(3 * k + b - 1);
    }
    const __m512i toTop = _mm512_load_si512(order);
    const __mmask64 topBytes = 0xEEEEEEEEEEEEEEEEull;
    const __mmask64 sampleBytes = (1ull << 48) - 1;
    const __m512 vscale = _mm512_set1_ps(scale);
    int64_t i = 0;
    for (; i + 16 <= count; i += 16) {
        const __m512i bytes = _mm512_maskz_loadu_epi8(sampleBytes, data + 3 * i);
        const __m512i words = _mm512_maskz_permutexvar_epi8(topBytes, toTop, bytes);
        _mm512_storeu_ps(out + i, _mm512_mul_ps(_mm512_maskz_cvtepi32_ps(kAll16, words), vscale));
    }
    return i;
}
#endif

bool PcmConversionAvailable(PcmConversion form)
{
    switch (form) {
    case PcmConversion::Scalar: return true;
#ifdef __SSE2__
    case PcmConversion::Sse2: return true;
#endif
#if ZK_PCM_AVX2
    case PcmConversion::Avx2: return ProcessorHasAvx2();
    case PcmConversion::Avx512: return ProcessorHasAvx2() && ProcessorHasAvx512Vbmi();
#endif
    default: return false;
    }
}

PcmConversion WidestPcmConversion()
{
    static const PcmConversion widest = PcmConversionAvailable(PcmConversion::Avx512) ? PcmConversion::Avx512
                                        : PcmConversionAvailable(PcmConversion::Avx2) ? PcmConversion::Avx2
                                        : PcmConversionAvailable(PcmConversion::Sse2) ? PcmConversion::Sse2
                                                                                      : PcmConversion::Scalar;
    return widest;
}

// Samples before the first whose float starts a line of the cache (at most count): the wide
// forms store whole lines from there on, none of them split across two lines.
static int64_t SamplesBeforeLine(const float* out, int64_t count)
{
    const uintptr_t past = reinterpret_cast<uintptr_t>(out) & 63;
    if (past % sizeof(float) != 0) return 0;
    return std::min<int64_t>(count, static_cast<int64_t>(((64 - past) & 63) / sizeof(float)));
}

static void Convert16BitSamples(const unsigned char* data, int64_t from, int64_t to, float* out)
{
    for (int64_t i = from; i < to; ++i) {
        out[i] = PcmSample16(data + 2 * i);
    }
}

// The sample in the top three bytes of an int32, as libsndfile forms it; data[-1] is read.
static void Convert24BitSamples(const unsigned char* data, int64_t from, int64_t to, float* out)
{
    for (int64_t i = from; i < to; ++i) out[i] = PcmSample24(data + 3 * i);
}

void ConvertPcmSamples(const unsigned char* data, int64_t samples, int bytesPerSample, float* out, PcmConversion form)
{
    // The wide forms start at a line of the cache.
    const int64_t lead = form >= PcmConversion::Avx2 ? SamplesBeforeLine(out, samples) : 0;
    if (bytesPerSample == 2) {
        const float scale = 1.0f / 32768.0f;
        Convert16BitSamples(data, 0, lead, out);
        int64_t i = lead;
#if ZK_PCM_AVX2
        if (form == PcmConversion::Avx512) i += Convert16BitSamplesAvx512(data + 2 * i, samples - i, scale, out + i);
        if (form >= PcmConversion::Avx2) i += Convert16BitSamplesAvx2(data + 2 * i, samples - i, scale, out + i);
#endif
#ifdef __SSE2__
        // Eight samples from one load, each widened with its sign: the same floats as below.
        const __m128 vscale = _mm_set1_ps(scale);
        for (; form >= PcmConversion::Sse2 && i + 8 <= samples; i += 8) {
            const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(data + 2 * i));
            const __m128i low = _mm_srai_epi32(_mm_unpacklo_epi16(v, v), 16);
            const __m128i high = _mm_srai_epi32(_mm_unpackhi_epi16(v, v), 16);
            _mm_storeu_ps(out + i, _mm_mul_ps(_mm_cvtepi32_ps(low), vscale));
            _mm_storeu_ps(out + i + 4, _mm_mul_ps(_mm_cvtepi32_ps(high), vscale));
        }
#endif
        Convert16BitSamples(data, i, samples, out);
        return;
    }
    // The sample in the top three bytes of an int32, as libsndfile forms it.
    const float scale = 1.0f / 2147483648.0f;
    const unsigned char* word = data - 1;
    Convert24BitSamples(data, 0, lead, out);
    int64_t i = lead;
#if ZK_PCM_AVX2
    if (form == PcmConversion::Avx512) i += Convert24BitSamplesAvx512(data + 3 * i, samples - i, scale, out + i);
    if (form >= PcmConversion::Avx2) i += Convert24BitSamplesAvx2(data + 3 * i, samples - i, scale, out + i);
#endif
#ifdef __SSE2__
    // Four samples from one load: sample k is bytes 3k .. 3k + 3 of the vector, which a shift
    // left by k bytes moves to 32-bit lane k.
    const __m128i lane0 = _mm_setr_epi32(-1, 0, 0, 0), lane1 = _mm_setr_epi32(0, -1, 0, 0);
    const __m128i lane2 = _mm_setr_epi32(0, 0, -1, 0), lane3 = _mm_setr_epi32(0, 0, 0, -1);
    const __m128i top = _mm_set1_epi32(static_cast<int>(0xFFFFFF00u));
    const __m128 vscale = _mm_set1_ps(scale);
    for (; form >= PcmConversion::Sse2 && i + 4 <= samples; i += 4) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(word + 3 * i));
        __m128i w = _mm_and_si128(v, lane0);
        w = _mm_or_si128(w, _mm_and_si128(_mm_slli_si128(v, 1), lane1));
        w = _mm_or_si128(w, _mm_and_si128(_mm_slli_si128(v, 2), lane2));
        w = _mm_or_si128(w, _mm_and_si128(_mm_slli_si128(v, 3), lane3));
        _mm_storeu_ps(out + i, _mm_mul_ps(_mm_cvtepi32_ps(_mm_and_si128(w, top)), vscale));
    }
#endif
    Convert24BitSamples(data, i, samples, out);
}

PcmFrameReader MakePcmFrameReader(SNDFILE* handle, int channels)
{
    PcmFrameReader reader;
    reader.channels = channels;
    SF_INFO info;
    std::memset(&info, 0, sizeof(info));
    if (channels < 1 || sf_command(handle, SFC_GET_CURRENT_SF_INFO, &info, sizeof(info)) != 0) return reader;
    const int major = info.format & SF_FORMAT_TYPEMASK;
    const int sub = info.format & SF_FORMAT_SUBMASK;
    const bool littleEndianContainer =
        major == SF_FORMAT_WAV || major == SF_FORMAT_WAVEX || major == SF_FORMAT_RF64 || major == SF_FORMAT_W64;
    // Only data stored little-endian, unswapped, read with libsndfile's normalisation on (its default).
    if (!littleEndianContainer || (info.format & SF_FORMAT_ENDMASK) == SF_ENDIAN_BIG ||
        sf_command(handle, SFC_RAW_DATA_NEEDS_ENDSWAP, nullptr, 0) != SF_FALSE ||
        sf_command(handle, SFC_GET_NORM_FLOAT, nullptr, 0) != SF_TRUE)
        return reader;
#if !defined(__BYTE_ORDER__) || __BYTE_ORDER__ != __ORDER_LITTLE_ENDIAN__
    return reader;  // the conversion below loads little-endian words
#endif
    const sf_count_t position = sf_seek(handle, 0, SEEK_CUR);
    if (position < 0 || position > info.frames) return reader;
    reader.remaining = info.frames - position;
    if (sub == SF_FORMAT_PCM_16) reader.bytesPerSample = 2;
    if (sub == SF_FORMAT_PCM_24) reader.bytesPerSample = 3;
    return reader;
}

int64_t ReadPcmBytes(PcmFrameReader& reader, SNDFILE* handle, int64_t frames)
{
    frames = std::min(frames, reader.remaining);
    if (reader.bytesPerSample == 0 || frames < 1) return 0;
    const int64_t frameBytes = static_cast<int64_t>(reader.bytesPerSample) * reader.channels;
    // One byte before the data lets every 24-bit sample be loaded as the 32-bit word ending in it;
    // four after it let the last four samples be loaded as one 16-byte vector; up to 63 more place
    // the bytes as they lie in the file's lines.
    reader.raw.resize(static_cast<size_t>(frames * frameBytes) + 5 + 63);
    const uintptr_t first = reinterpret_cast<uintptr_t>(reader.raw.data() + 1);
    reader.start = 1 + (reader.bytePosition >= 0 ? (static_cast<uintptr_t>(reader.bytePosition) - first) & 63 : 0);
    const sf_count_t bytes = sf_read_raw(handle, PcmBytes(reader), frames * frameBytes);
    if (bytes <= 0) return 0;
    if (reader.bytePosition >= 0) reader.bytePosition += bytes;
    const int64_t got = std::min(frames, static_cast<int64_t>(bytes) / frameBytes);
    reader.remaining -= got;
    return got;
}

int64_t ReadPcmFrames(PcmFrameReader& reader, SNDFILE* handle, float* out, int64_t frames)
{
    if (reader.bytesPerSample == 0) return sf_readf_float(handle, out, frames);
    const int64_t got = ReadPcmBytes(reader, handle, frames);
    ConvertPcmSamples(PcmBytes(reader), got * reader.channels, reader.bytesPerSample, out, WidestPcmConversion());
    return got;
}
