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

int64_t ReadPcmFrames(PcmFrameReader& reader, SNDFILE* handle, float* out, int64_t frames)
{
    if (reader.bytesPerSample == 0) return sf_readf_float(handle, out, frames);
    frames = std::min(frames, reader.remaining);
    if (frames < 1) return 0;
    const int64_t frameBytes = static_cast<int64_t>(reader.bytesPerSample) * reader.channels;
    // One byte before the data lets every 24-bit sample be loaded as the 32-bit word ending in it;
    // four after it let the last four samples be loaded as one 16-byte vector.
    reader.raw.resize(static_cast<size_t>(frames * frameBytes) + 5);
    unsigned char* data = reader.raw.data() + 1;
    const sf_count_t bytes = sf_read_raw(handle, data, frames * frameBytes);
    if (bytes <= 0) return 0;
    const int64_t got = std::min(frames, static_cast<int64_t>(bytes) / frameBytes);
    reader.remaining -= got;
    const int64_t samples = got * reader.channels;
    if (reader.bytesPerSample == 2) {
        const float scale = 1.0f / 32768.0f;
        int64_t i = 0;
#ifdef __SSE2__
        // Eight samples from one load, each widened with its sign: the same floats as below.
        const __m128 vscale = _mm_set1_ps(scale);
        for (; i + 8 <= samples; i += 8) {
            const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(data + 2 * i));
            const __m128i low = _mm_srai_epi32(_mm_unpacklo_epi16(v, v), 16);
            const __m128i high = _mm_srai_epi32(_mm_unpackhi_epi16(v, v), 16);
            _mm_storeu_ps(out + i, _mm_mul_ps(_mm_cvtepi32_ps(low), vscale));
            _mm_storeu_ps(out + i + 4, _mm_mul_ps(_mm_cvtepi32_ps(high), vscale));
        }
#endif
        for (; i < samples; ++i) {
            int16_t v;
            std::memcpy(&v, data + 2 * i, sizeof(v));
            out[i] = static_cast<float>(v) * scale;
        }
    } else {
        // The sample in the top three bytes of an int32, as libsndfile forms it.
        const float scale = 1.0f / 2147483648.0f;
        const unsigned char* word = data - 1;
        int64_t i = 0;
#if ZK_PCM_AVX2
        if (ProcessorHasAvx2()) i = Convert24BitSamplesAvx2(data, samples, scale, out);
#endif
#ifdef __SSE2__
        // Four samples from one load: sample k is bytes 3k .. 3k + 3 of the vector, which a shift
        // left by k bytes moves to 32-bit lane k.
        const __m128i lane0 = _mm_setr_epi32(-1, 0, 0, 0), lane1 = _mm_setr_epi32(0, -1, 0, 0);
        const __m128i lane2 = _mm_setr_epi32(0, 0, -1, 0), lane3 = _mm_setr_epi32(0, 0, 0, -1);
        const __m128i top = _mm_set1_epi32(static_cast<int>(0xFFFFFF00u));
        const __m128 vscale = _mm_set1_ps(scale);
        for (; i + 4 <= samples; i += 4) {
            const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(word + 3 * i));
            __m128i w = _mm_and_si128(v, lane0);
            w = _mm_or_si128(w, _mm_and_si128(_mm_slli_si128(v, 1), lane1));
            w = _mm_or_si128(w, _mm_and_si128(_mm_slli_si128(v, 2), lane2));
            w = _mm_or_si128(w, _mm_and_si128(_mm_slli_si128(v, 3), lane3));
            _mm_storeu_ps(out + i, _mm_mul_ps(_mm_cvtepi32_ps(_mm_and_si128(w, top)), vscale));
        }
#endif
        for (; i < samples; ++i) {
            uint32_t u;
            std::memcpy(&u, word + 3 * i, sizeof(u));
            out[i] = static_cast<float>(static_cast<int32_t>(u & 0xFFFFFF00u)) * scale;
        }
    }
    return got;
}
