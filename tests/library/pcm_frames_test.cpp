#include "library/pcm_frames.h"

#include <cstdint>
#include <filesystem>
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
