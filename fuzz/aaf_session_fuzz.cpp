// The AAF reader on damaged returned sessions: every input patches bytes of one valid session
// (sequences, transitions, nested gain groups deeper than the walk goes, channel combiners,
// timecode, long mob chains, local and network locators, embedded essence), which is then read
// like a returned file. Nothing may crash, loop or recurse without bound, and extracted essence
// stays in the media folder.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "interchange/aaf_reader.h"
#include "interchange/aaf_read_fixture.h"

namespace fs = std::filesystem;

namespace {

fs::path workFolder;
std::vector<uint8_t> fixture;

std::vector<uint8_t> MakeFixture(const fs::path& aaf)
{
    aaffix::Builder b;
    if (!b.Open(aaf.string())) return {};
    b.Composition("Fuzz");
    b.TimecodeTrack(108000, 30, false, 30000, 1001, true);
    AafMobId file = b.SourceMob("Door.wav", {"Audio%20Files/Door.wav", "file:///C:/Mix/Door.wav"});
    AafMobId net = b.SourceMob("Net.wav", {"file://server/share/Net.wav"});
    AafObject* pcm = nullptr;
    AafMobId raw = b.SourceMob("Raw", {}, "PCMDescriptor", &pcm);
    AafSetUInt32(pcm, aafpid::kSoundChannels, 2);
    AafSetUInt32(pcm, aafpid::kSoundQuantizationBits, 16);
    AafSetRational(pcm, aafpid::kSoundSamplingRate, 44100, 1);
    b.Essence(raw, std::vector<uint8_t>(4000, 7));
    AafMobId wave = b.SourceMob("Wave", {}, "WAVEDescriptor");
    std::vector<uint8_t> riff = AafWaveSummary(100, 48000);
    riff.resize(riff.size() + 300, 1);
    b.Essence(wave, riff);
    AafMobId chain = file;
    for (int i = 0; i < 7; ++i) chain = b.ChainMob("Link ~ZK0123ABCD", chain, 10);
    AafObject* deep = b.Clip(b.ChainMob("Deep", file), 10);
    for (int i = 0; i < 40; ++i) deep = b.Gain(i + 1, 2, deep);
    b.Track("One", b.Sequence({b.Clip(b.ChainMob("A", file, 480), 100, 1000), b.Transition(10),
                               b.Clip(b.ChainMob("B", net), 50), b.Filler(20), b.Clip(chain, 30), deep}));
    b.Track("", b.Sequence({b.Combiner({b.Clip(raw, 60), b.Gain(1, 2, b.Clip(wave, 60)),
                                        b.Sequence({b.Filler(5), b.Clip(b.ChainMob("C", raw), 60)})},
                                       60)}));
    if (!b.Save()) return {};
    std::ifstream in(aaf, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    workFolder = fs::temp_directory_path() / ("zk_aaf_session_fuzz_" + std::to_string(::getpid()));
    fs::create_directories(workFolder / "Audio Files");
    std::ofstream(workFolder / "Audio Files" / "Door.wav") << "RIFF";
    fixture = MakeFixture(workFolder / "fixture.aaf");
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (fixture.empty()) return 0;
    // Each 5 bytes: a 32-bit position in the fixture and the byte written there.
    std::vector<uint8_t> bytes = fixture;
    for (size_t i = 0; i + 5 <= size; i += 5) {
        uint32_t at = uint32_t(data[i]) | uint32_t(data[i + 1]) << 8 | uint32_t(data[i + 2]) << 16 | uint32_t(data[i + 3]) << 24;
        bytes[at % bytes.size()] = data[i + 4];
    }
    const fs::path aaf = workFolder / "returned.aaf";
    {
        std::ofstream out(aaf, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    }
    const fs::path media = workFolder / "Reconform Media";
    AafImportSession session;
    ReadAAFSession(aaf.string(), media.string(), session);
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(media, ec))
        if (entry.path().parent_path() != media) __builtin_trap();
    fs::remove_all(media, ec);
    return 0;
}
