/*
 * Makes audio samples from formulas and stores them as sound files. The tone and noise makers
 * return either finished buffers or functions of channel and frame, and WriteSound calls such a
 * function once per sample while it streams the file through libsndfile. Those functions hold
 * copies of their settings, so they outlive the call that made them. The hand-built WAV goes its
 * own way and takes no SoundSpec.
 */
#include "support/sound_fixtures.h"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>

#include <gtest/gtest.h>
#include <sndfile.h>

namespace zktest {

// A failed ASSERT leaves only this function: the caller runs on and has to check for the failure
// itself before it relies on the file.
void WriteSound(const std::string& path, const SoundSpec& spec)
{
    SF_INFO info;
    std::memset(&info, 0, sizeof(info));
    info.channels = spec.channels;
    info.samplerate = spec.rate;
    info.format = spec.format ? spec.format : (SF_FORMAT_WAV | SF_FORMAT_PCM_16);
    SNDFILE* file = sf_open(path.c_str(), SFM_WRITE, &info);
    ASSERT_NE(file, nullptr) << path << ": " << sf_strerror(nullptr);
    // The broadcast and iXML chunks are set before the first audio is written, because libsndfile
    // puts them in the header ahead of the samples.
    if (spec.bext) {
        SF_BROADCAST_INFO bext;
        std::memset(&bext, 0, sizeof(bext));
        std::strncpy(bext.description, spec.bextDescription.c_str(), sizeof(bext.description));
        EXPECT_EQ(sf_command(file, SFC_SET_BROADCAST_INFO, &bext, sizeof(bext)), SF_TRUE);
    }
    if (!spec.channelMap.empty())
        EXPECT_EQ(sf_command(file, SFC_SET_CHANNEL_MAP_INFO, const_cast<int*>(spec.channelMap.data()),
                             static_cast<int>(spec.channelMap.size() * sizeof(int))),
                  SF_TRUE);
    const std::pair<int, const std::string*> strings[] = {{SF_STR_TITLE, &spec.title},   {SF_STR_COMMENT, &spec.comment},
                                                          {SF_STR_ARTIST, &spec.artist}, {SF_STR_ALBUM, &spec.album},
                                                          {SF_STR_GENRE, &spec.genre}};
    for (const auto& [which, text] : strings)
        if (!text->empty()) EXPECT_EQ(sf_set_string(file, which, text->c_str()), 0);
    if (!spec.ixml.empty()) {
        SF_CHUNK_INFO chunk;
        std::memset(&chunk, 0, sizeof(chunk));
        std::memcpy(chunk.id, "iXML", 4);
        chunk.id_size = 4;
        chunk.datalen = static_cast<unsigned>(spec.ixml.size());
        chunk.data = const_cast<char*>(spec.ixml.data());
        EXPECT_EQ(sf_set_chunk(file, &chunk), SF_ERR_NO_ERROR);
    }
    // Streaming in blocks keeps memory bounded for long files. The default 48000 frames make 11
    // full blocks and a last one of 2944, where n keeps the previous block's leftovers out of the
    // file.
    const long block = 4096;
    std::vector<float> buffer(static_cast<size_t>(block * spec.channels));
    for (long start = 0; start < spec.frames; start += block) {
        const long n = std::min(block, spec.frames - start);
        for (long i = 0; i < n; ++i)
            for (int c = 0; c < spec.channels; ++c)
                buffer[i * spec.channels + c] = spec.sample ? spec.sample(c, start + i) : 0.0f;
        ASSERT_EQ(sf_writef_float(file, buffer.data(), n), n);
    }
    sf_close(file);
}

static void PutU32(std::string& out, uint32_t v)
{
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
}

static void PutU16(std::string& out, uint16_t v)
{
    out.push_back(static_cast<char>(v & 0xFF));
    out.push_back(static_cast<char>(v >> 8));
}

void WriteWavWithIxml(const std::string& path, const std::string& ixml, long frames, int rate)
{
    std::string body = "WAVE";
    body += "fmt ";
    PutU32(body, 16);
    PutU16(body, 1);
    PutU16(body, 1);
    PutU32(body, static_cast<uint32_t>(rate));
    PutU32(body, static_cast<uint32_t>(rate * 2));
    PutU16(body, 2);
    PutU16(body, 16);
    body += "iXML";
    PutU32(body, static_cast<uint32_t>(ixml.size()));
    body += ixml;
    // RIFF chunks start on even offsets, so an odd text gets a pad byte that its size field does
    // not count: 5 bytes of text take up 6, with size 5.
    if (ixml.size() % 2) body.push_back('\0');
    body += "data";
    PutU32(body, static_cast<uint32_t>(frames * 2));
    for (long i = 0; i < frames; ++i) PutU16(body, static_cast<uint16_t>(static_cast<int16_t>(8000 * std::sin(2 * M_PI * 440 * i / rate))));
    std::string file = "RIFF";
    // The RIFF size leaves out its own 8-byte header: with no iXML text and 480 frames, body is 4
    // + 24 + 8 + 968 = 1004 bytes and the file 1012.
    PutU32(file, static_cast<uint32_t>(body.size()));
    file += body;
    FILE* out = std::fopen(path.c_str(), "wb");
    ASSERT_NE(out, nullptr);
    ASSERT_EQ(std::fwrite(file.data(), 1, file.size(), out), file.size());
    std::fclose(out);
}

std::function<float(int, long)> Sine(double hz, int rate, double amplitude)
{
    return [=](int, long i) { return static_cast<float>(amplitude * std::sin(2.0 * M_PI * hz * i / rate)); };
}

std::vector<float> SineBuffer(double hz, int rate, long frames, double amplitude)
{
    std::vector<float> out(static_cast<size_t>(frames));
    for (long i = 0; i < frames; ++i) out[i] = static_cast<float>(amplitude * std::sin(2.0 * M_PI * hz * i / rate));
    return out;
}

std::vector<float> HarmonicTone(double f0, int rate, long frames, const std::vector<double>& amplitudes)
{
    std::vector<float> out(static_cast<size_t>(frames), 0.0f);
    for (size_t h = 0; h < amplitudes.size(); ++h)
        for (long i = 0; i < frames; ++i)
            out[i] += static_cast<float>(amplitudes[h] * std::sin(2.0 * M_PI * f0 * (h + 1) * i / rate + 0.3 * h));
    return out;
}

std::function<float(int, long)> Noise(double amplitude, unsigned seed)
{
    // Hashes frame, channel and seed without any running state, so a sample comes out the same in
    // whatever order it is asked for. A hash of 0 maps to -amplitude, the largest to +amplitude.
    return [=](int c, long i) {
        uint32_t x = static_cast<uint32_t>(i) * 2654435761u ^ (seed * 40503u + static_cast<uint32_t>(c) * 97u);
        x ^= x >> 13;
        x *= 0x5bd1e995u;
        x ^= x >> 15;
        return static_cast<float>(amplitude * (static_cast<double>(x) / 4294967295.0 * 2.0 - 1.0));
    };
}

SoundSpec ToneSpans(double seconds, int rate, std::vector<std::pair<double, double>> spans, double hz)
{
    SoundSpec spec;
    spec.rate = rate;
    spec.frames = (long)(seconds * rate);
    const auto sine = Sine(hz, rate, 0.5);
    // The phase counts from the start of the file, not of the span: at 330 Hz a span from 0.25 s
    // begins 82.5 cycles in. Overlapping spans do not add up, as the first match returns.
    spec.sample = [=](int c, long i) {
        const double t = (double)i / rate;
        for (const auto& [from, to] : spans)
            if (t >= from && t < to) return sine(c, i);
        return 0.0f;
    };
    return spec;
}

void WriteDecayingHits(const std::string& folder, const std::string& namePrefix, int count)
{
    std::filesystem::create_directories(folder);
    for (int i = 0; i < count; i++) {
        SoundSpec spec;
        // Hit 0 has 24000 frames at 220 Hz, hit 1 has 28800 at 310 Hz. The decay is scaled to the
        // length, so each hit ends near 0.6 * e^-5, about 0.004.
        spec.frames = long(48000 * (0.5 + 0.1 * i));
        const double hz = 220.0 + 90.0 * i;
        const long frames = spec.frames;
        spec.sample = [hz, frames](int, long k) {
            return float(0.6 * std::exp(-5.0 * double(k) / double(frames)) * std::sin(2.0 * M_PI * hz * double(k) / 48000.0));
        };
        WriteSound(folder + "/" + namePrefix + std::to_string(i + 1) + ".wav", spec);
    }
}

}  // namespace zktest
