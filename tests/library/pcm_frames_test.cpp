#include "library/pcm_frames.h"

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <random>
#include <vector>

#include <gtest/gtest.h>
#include <sndfile.h>

#include "support/sound_fixtures.h"
#include "support/test_env.h"

namespace {

namespace fs = std::filesystem;

// Full-scale extremes, silence and a spread of values in between, different on every channel.
float TestSample(int c, long i)
{
    switch (i % 7) {
    case 0: return -1.0f;
    case 1: return 0.99999f;
    case 2: return 0.0f;
    default: {
        uint32_t h = static_cast<uint32_t>(i) * 2654435761u ^ static_cast<uint32_t>(c) * 40503u;
        h ^= h >> 15;
        return static_cast<float>(h % 200001) / 100000.0f - 1.0f;
    }
    }
}

}  // namespace

TEST(PcmFrames, RawPathGivesLibsndfilesFloatsAndOtherEncodingsFallBack)
{
    struct Case {
        const char* name;
        int format;
        int channels;
        int bytesPerSample;  // the path chosen: 0 through libsndfile
    } cases[] = {
        {"pcm16.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_16, 2, 2},
        {"pcm24.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_24, 1, 3},
        {"pcm24_6ch.wav", SF_FORMAT_WAVEX | SF_FORMAT_PCM_24, 6, 3},
        {"pcm24.w64", SF_FORMAT_W64 | SF_FORMAT_PCM_24, 2, 3},
        {"pcm24.aiff", SF_FORMAT_AIFF | SF_FORMAT_PCM_24, 2, 0},  // big-endian
        {"pcm24_big.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_24 | SF_ENDIAN_BIG, 2, 0},
        {"float.wav", SF_FORMAT_WAV | SF_FORMAT_FLOAT, 2, 0},
        {"pcm32.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_32, 2, 0},
        {"u8.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_U8, 1, 0},
    };
    const fs::path dir = zktest::MakeScratchDir("pcm-frames");
    constexpr long kFrames = 5003;  // not a multiple of the reads
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        zktest::SoundSpec spec;
        spec.frames = kFrames;
        spec.channels = c.channels;
        spec.rate = 48000;
        spec.format = c.format;
        spec.sample = TestSample;
        const std::string path = (dir / c.name).string();
        zktest::WriteSound(path, spec);

        SF_INFO info{};
        SNDFILE* reference = sf_open(path.c_str(), SFM_READ, &info);
        ASSERT_NE(reference, nullptr) << sf_strerror(nullptr);
        std::vector<float> expected(static_cast<size_t>(kFrames) * c.channels);
        ASSERT_EQ(sf_readf_float(reference, expected.data(), kFrames), kFrames);
        sf_close(reference);

        SNDFILE* handle = sf_open(path.c_str(), SFM_READ, &info);
        ASSERT_NE(handle, nullptr);
        PcmFrameReader reader = MakePcmFrameReader(handle, info.channels);
        EXPECT_EQ(reader.bytesPerSample, c.bytesPerSample);
        std::vector<float> got(expected.size() + 1024 * c.channels, -7.0f);  // a read may fill its whole request
        int64_t total = 0;
        while (true) {
            const int64_t n = ReadPcmFrames(reader, handle, got.data() + total * c.channels, 1024);
            if (n < 1) break;
            total += n;
        }
        sf_close(handle);
        EXPECT_EQ(total, kFrames);
        got.resize(expected.size());
        EXPECT_EQ(got, expected);  // bit for bit
    }
}

// Every vector form of the conversion gives the scalar form's floats to the bit: every 16-bit and
// every 24-bit value, then seeded runs of odd lengths from unaligned starts, into floats from
// unaligned starts, with the extremes, zero and the values around each power of two among random
// samples.
TEST(PcmFrames, VectorConversionsGiveTheScalarFloats)
{
    const PcmConversion forms[] = {PcmConversion::Sse2, PcmConversion::Avx2, PcmConversion::Avx512};
    std::mt19937 random(72);
    for (int bytesPerSample : {2, 3}) {
        SCOPED_TRACE(bytesPerSample);
        const int bits = 8 * bytesPerSample;
        const int64_t values = int64_t(1) << bits;
        // Sample bytes with one byte of slack before them and four after, as the reader leaves them.
        const auto samplesAt = [&](std::vector<unsigned char>& buffer, size_t offset, const std::vector<int32_t>& samples) {
            buffer.assign(offset + 1 + samples.size() * bytesPerSample + 4, 0xA5);
            unsigned char* at = buffer.data() + offset + 1;
            for (size_t i = 0; i < samples.size(); ++i)
                for (int b = 0; b < bytesPerSample; ++b) at[i * bytesPerSample + b] = static_cast<unsigned char>(samples[i] >> (8 * b));
            return at;
        };
        // Floats written from `skip` floats into a buffer of one more than asked, so a float
        // written past the end shows.
        const auto agree = [&](const unsigned char* data, int64_t count, size_t skip, const char* what) {
            std::vector<float> scalar(skip + count + 1, -7.0f);
            ConvertPcmSamples(data, count, bytesPerSample, scalar.data() + skip, PcmConversion::Scalar);
            for (PcmConversion form : forms) {
                if (!PcmConversionAvailable(form)) continue;
                std::vector<float> got(skip + count + 1, -7.0f);
                ConvertPcmSamples(data, count, bytesPerSample, got.data() + skip, form);
                ASSERT_EQ(std::memcmp(got.data(), scalar.data(), got.size() * sizeof(float)), 0)
                    << what << ", form " << static_cast<int>(form) << ", " << count << " samples from float " << skip;
            }
        };
        // Every value, a million at a time, from an odd start.
        std::vector<unsigned char> buffer;
        for (int64_t first = 0; first < values; first += 1 << 20) {
            std::vector<int32_t> samples;
            for (int64_t v = first; v < std::min(values, first + (1 << 20)); ++v) samples.push_back(static_cast<int32_t>(v - values / 2));
            agree(samplesAt(buffer, 3, samples), static_cast<int64_t>(samples.size()), first % 5, "every value");
        }
        std::vector<int32_t> edges = {0, -1, 1, static_cast<int32_t>(-values / 2), static_cast<int32_t>(values / 2 - 1)};
        for (int p = 0; p < bits - 1; ++p)
            for (int32_t d : {-1, 0, 1}) {
                edges.push_back((int32_t(1) << p) + d);
                edges.push_back(-(int32_t(1) << p) + d);
            }
        for (int run = 0; run < 400; ++run) {
            std::vector<int32_t> samples(random() % 300);
            for (int32_t& s : samples)
                s = random() % 3 == 0 ? edges[random() % edges.size()]
                                      : static_cast<int32_t>(random() % values) - static_cast<int32_t>(values / 2);
            agree(samplesAt(buffer, random() % 64, samples), static_cast<int64_t>(samples.size()), random() % 17, "seeded run");
        }
    }
    // The form ReadPcmFrames takes is one of them.
    EXPECT_TRUE(PcmConversionAvailable(WidestPcmConversion()));
}
