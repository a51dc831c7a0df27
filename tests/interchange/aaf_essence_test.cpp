// Essence embedded in a returned AAF file, written out as WAV files that other tools read: whole
// RIFF and RF64 files copied byte for byte, raw PCM behind a stored or a made-up header, names
// that never escape the media folder or replace a file, and essence too large for a WAV header.

#include <gtest/gtest.h>

#include <sndfile.h>
#include <sys/resource.h>
#include <unistd.h>

#include <climits>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fstream>

#include "aaf_read_fixture.h"
#include "base/text_utils.h"
#include "interchange/aaf_reader.h"
#include "support/test_env.h"

namespace fs = std::filesystem;

namespace {

void Put(std::vector<uint8_t>& b, uint64_t v, int bytes)
{
    for (int i = 0; i < bytes; ++i) b.push_back(uint8_t(v >> (8 * i)));
}
void Tag(std::vector<uint8_t>& b, const char* t)
{
    for (int i = 0; i < 4; ++i) b.push_back(uint8_t(t[i]));
}

std::vector<uint8_t> Samples(size_t n, uint32_t seed)
{
    std::vector<uint8_t> b(n);
    for (size_t i = 0; i < n; ++i) b[i] = uint8_t((i * 2654435761u + seed) >> 11);
    return b;
}

// A complete PCM WAV file (RIFF, or RF64 with its ds64 chunk).
std::vector<uint8_t> WavFile(int channels, int rate, int bits, size_t frames, bool rf64 = false)
{
    const uint32_t align = uint32_t(channels * bits / 8);
    const std::vector<uint8_t> data = Samples(frames * align, 5);
    std::vector<uint8_t> b;
    Tag(b, rf64 ? "RF64" : "RIFF");
    Put(b, rf64 ? 0xFFFFFFFFu : 36 + data.size(), 4);
    Tag(b, "WAVE");
    if (rf64) {
        Tag(b, "ds64");
        Put(b, 28, 4);
        Put(b, 36 + 36 + data.size(), 8);
        Put(b, data.size(), 8);
        Put(b, frames, 8);
        Put(b, 0, 4);
    }
    Tag(b, "fmt ");
    Put(b, 16, 4);
    Put(b, 1, 2);
    Put(b, uint32_t(channels), 2);
    Put(b, uint32_t(rate), 4);
    Put(b, align * uint32_t(rate), 4);
    Put(b, align, 2);
    Put(b, uint32_t(bits), 2);
    Tag(b, "data");
    Put(b, rf64 ? 0xFFFFFFFFu : data.size(), 4);
    b.insert(b.end(), data.begin(), data.end());
    return b;
}

std::vector<uint8_t> FileBytes(const fs::path& p)
{
    std::ifstream in(p, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

uint32_t Le(const std::vector<uint8_t>& b, size_t at, int bytes)
{
    uint32_t v = 0;
    for (int i = bytes - 1; i >= 0; --i) v = (v << 8) | b[at + size_t(i)];
    return v;
}

std::string Run(const std::string& command)
{
    std::string out;
    if (FILE* p = ::popen(command.c_str(), "r")) {
        char buf[4096];
        size_t n;
        while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
        ::pclose(p);
    }
    return out;
}

std::string Quoted(const fs::path& p) { return "'" + p.string() + "'"; }

// What two independent readers say about a WAV file: "<rate> <channels> <bits> <frames>".
std::string Ffprobe(const fs::path& p)
{
    std::string out = Run("ffprobe -v error -select_streams a:0 -show_entries stream=sample_rate,channels,bits_per_sample,"
                          "duration_ts -of csv=p=0 " + Quoted(p) + " 2>&1");
    // "sample_rate,channels,bits_per_sample,duration_ts"
    for (char& c : out)
        if (c == ',' || c == '\n') c = ' ';
    while (!out.empty() && out.back() == ' ') out.pop_back();
    return out;
}

std::string SndfileInfo(const fs::path& p)
{
    std::string out = Run("sndfile-info " + Quoted(p) + " 2>&1");
    auto field = [&](const char* key) {
        size_t at = out.rfind(key);
        if (at == std::string::npos) return std::string("?");
        at = out.find(':', at) + 1;
        while (out[at] == ' ') ++at;
        return out.substr(at, out.find('\n', at) - at);
    };
    return field("Sample Rate") + " " + field("Channels") + " " + field("Frames");
}

int CountMessage(const AafImportSession& s, const std::string& text)
{
    return int(std::count(s.messages.begin(), s.messages.end(), text));
}

// A read state writing into a fresh media folder, and streams served from memory.
struct StreamCopy : ::testing::Test {
    fs::path media = zktest::MakeScratchDir("aafstreams");
    AafImportSession session;
    AafReadState state;
    size_t largestRead = 0;

    void SetUp() override
    {
        state.session = &session;
        state.mediaFolder = media.string();
    }
    // The bytes, ending after `available` of them whatever the stream's size says.
    EssenceStream FromMemory(const std::vector<uint8_t>& data, size_t available = SIZE_MAX)
    {
        EssenceStream stream;
        stream.size = data.size();
        stream.read = [this, &data, available](uint64_t at, uint8_t* buf, size_t n) -> size_t {
            largestRead = std::max(largestRead, n);
            size_t end = std::min(data.size(), available);
            if (at >= end) return 0;
            n = std::min<size_t>(n, end - size_t(at));
            std::memcpy(buf, data.data() + at, n);
            return n;
        };
        return stream;
    }
};

}  // namespace

TEST(AafEmbeddedEssence, ExtractedFilesAreWavFilesOtherToolsRead)
{
    fs::path dir = zktest::MakeScratchDir("aafessence");
    fs::path media = dir / "Reconform Media";
    struct Case {
        const char* name;       // source mob name
        const char* descriptor; // class
        std::vector<uint8_t> essence;
        std::vector<uint8_t> summary;  // stored WAVE header (WAVEDescriptor)
        int channels = 0, rate = 0, bits = 0;  // PCMDescriptor format
        std::string file;       // expected file name
        std::string probe;      // ffprobe: rate channels bits frames
        bool wholeFile = false; // written byte for byte
    };
    std::vector<Case> cases;
    // Several pieces of 1 MiB: 3 MiB and a bit of 16-bit stereo.
    cases.push_back({"A/B:C", "WAVEDescriptor", WavFile(2, 44100, 16, 800000), {}, 0, 0, 0, "A_B_C.wav", "44100 2 16 800000", true});
    cases.push_back({"A/B:C", "WAVEDescriptor", WavFile(1, 48000, 24, 1000), {}, 0, 0, 0, "A_B_C_1.wav", "48000 1 24 1000", true});
    cases.push_back({"Wide", "WAVEDescriptor", WavFile(2, 48000, 24, 4000, true), {}, 0, 0, 0, "Wide.wav", "48000 2 24 4000", true});
    cases.push_back({"Summary.wav", "WAVEDescriptor", Samples(3 * 2000, 9), AafWaveSummary(999999, 48000), 0, 0, 0,
                     "Summary.wav", "48000 1 24 2000"});
    cases.push_back({"Raw", "PCMDescriptor", Samples(4 * 1500, 3), {}, 2, 44100, 16, "Raw.wav", "44100 2 16 1500"});
    cases.push_back({"Default", "WAVEDescriptor", Samples(6 * 700, 4), {}, 0, 0, 0, "Default.wav", "48000 2 24 700"});
    cases.push_back({"", "WAVEDescriptor", WavFile(1, 48000, 16, 10), {}, 0, 0, 0, "", "48000 1 16 10", true});

    aaffix::Builder b;
    ASSERT_TRUE(b.Open((dir / "Embedded.aaf").string()));
    b.Composition("Embedded");
    AafObject* seq = b.Sequence({});
    std::vector<AafMobId> ids;
    for (const Case& c : cases) {
        AafObject* d = nullptr;
        AafMobId src = b.SourceMob(c.name, {}, c.descriptor, &d);
        if (!c.summary.empty()) AafSetBytes(d, aafpid::kWaveSummary, c.summary);
        if (c.channels) {
            AafSetUInt32(d, aafpid::kSoundChannels, uint32_t(c.channels));
            AafSetUInt32(d, aafpid::kSoundQuantizationBits, uint32_t(c.bits));
            AafSetRational(d, aafpid::kSoundSamplingRate, c.rate, 1);
        }
        b.Essence(src, c.essence);
        ids.push_back(src);
        AafAppendStrong(seq, aafpid::kSequenceComponents, b.Clip(src, 10));
    }
    // A second clip of the first source: the first extraction is reused.
    AafAppendStrong(seq, aafpid::kSequenceComponents, b.Clip(ids[0], 10));
    b.Track("T", seq);
    ASSERT_TRUE(b.Save());

    AafImportSession s;
    ASSERT_TRUE(ReadAAFSession((dir / "Embedded.aaf").string(), media.string(), s));
    ASSERT_EQ(s.clips.size(), cases.size() + 1);
    EXPECT_EQ(s.clips.back().mediaPath, s.clips[0].mediaPath);
    EXPECT_TRUE(s.clips.back().embedded);
    EXPECT_EQ(size_t(std::distance(fs::directory_iterator(media), fs::directory_iterator())), cases.size());

    for (size_t i = 0; i < cases.size(); ++i) {
        const Case& c = cases[i];
        SCOPED_TRACE(c.name);
        std::string file = c.file.empty() ? HexBytes32(MobIdBytes(ids[i]).data()).substr(0, 16) + ".wav" : c.file;
        const fs::path out = media / file;
        ASSERT_EQ(s.clips[i].mediaPath, out.string());
        EXPECT_TRUE(s.clips[i].embedded);
        std::vector<uint8_t> bytes = FileBytes(out);
        if (c.wholeFile) {
            EXPECT_TRUE(bytes == c.essence);
        } else {
            ASSERT_GE(bytes.size(), 44u);
            EXPECT_TRUE(std::equal(c.essence.begin(), c.essence.end(), bytes.end() - long(c.essence.size())));
            EXPECT_EQ(Le(bytes, 4, 4), bytes.size() - 8);
            EXPECT_EQ(Le(bytes, 40, 4), c.essence.size());
        }
        EXPECT_EQ(Ffprobe(out), c.probe);
        std::string rate = c.probe.substr(0, c.probe.find(' '));
        std::string rest = c.probe.substr(c.probe.find(' ') + 1);
        std::string channels = rest.substr(0, rest.find(' '));
        std::string frames = c.probe.substr(c.probe.rfind(' ') + 1);
        EXPECT_EQ(SndfileInfo(out), rate + " " + channels + " " + frames);
    }
    // The made-up headers: rates and block aligns from the format, and a note each.
    std::vector<uint8_t> raw = FileBytes(media / "Raw.wav");
    EXPECT_EQ(Le(raw, 32, 2), 4u);
    EXPECT_EQ(Le(raw, 28, 4), 4u * 44100u);
    std::vector<uint8_t> def = FileBytes(media / "Default.wav");
    EXPECT_EQ(Le(def, 32, 2), 6u);
    EXPECT_EQ(Le(def, 28, 4), 6u * 48000u);
    EXPECT_EQ(CountMessage(s, "embedded \"Raw\": no RIFF summary - wrapped raw PCM from the sound descriptor"), 1);
    EXPECT_EQ(CountMessage(s, "embedded \"Default\": no RIFF summary - wrapped raw PCM from the sound descriptor"), 1);
    EXPECT_EQ(s.messages.size(), 2u);
}

// Names come from the returned file: they never leave the media folder, never replace a file
// and never follow a link. Missing and empty essence say so.
TEST(AafEmbeddedEssence, NamesStayInTheFolderAndReplaceNothing)
{
    fs::path dir = zktest::MakeScratchDir("aafnames");
    fs::path media = dir / "media";
    fs::create_directories(media);
    fs::path victim = dir / "victim.wav";
    std::ofstream(victim) << "keep me";
    std::ofstream(media / "Door.wav") << "user file";
    fs::create_symlink(victim, media / "Door_1.wav");

    aaffix::Builder b;
    ASSERT_TRUE(b.Open((dir / "Names.aaf").string()));
    b.Composition("Names");
    AafObject* seq = b.Sequence({});
    const std::vector<uint8_t> wav = WavFile(1, 48000, 16, 10);
    const std::vector<std::string> names = {"Door", "..", "../../escape", "Gone", "Empty", std::string(300, 'x'),
                                            ".hidden", "Bell\x07\tand\nline\x7f"};
    for (const std::string& name : names) {
        AafMobId src = b.SourceMob(name, {}, "WAVEDescriptor");
        if (name == "Empty")
            b.Essence(src, {});
        else if (name != "Gone")
            b.Essence(src, wav);
        AafAppendStrong(seq, aafpid::kSequenceComponents, b.Clip(src, 10));
    }
    b.Track("T", seq);
    ASSERT_TRUE(b.Save());
    AafImportSession s;
    ASSERT_TRUE(ReadAAFSession((dir / "Names.aaf").string(), media.string(), s));
    ASSERT_EQ(s.clips.size(), 8u);
    EXPECT_EQ(s.clips[0].mediaPath, (media / "Door_2.wav").string());
    EXPECT_EQ(s.clips[1].mediaPath, (media / "__.wav").string()) << "never a hidden file";
    EXPECT_EQ(s.clips[2].mediaPath, (media / "___.._escape.wav").string());
    EXPECT_EQ(s.clips[3].mediaPath, "");
    EXPECT_EQ(s.clips[4].mediaPath, "");
    EXPECT_EQ(s.clips[5].mediaPath, (media / (std::string(200, 'x') + ".wav")).string());
    EXPECT_EQ(s.clips[6].mediaPath, (media / "_hidden.wav").string());
    EXPECT_EQ(s.clips[7].mediaPath, (media / "Bell__and_line_.wav").string()) << "no control characters in a name";
    EXPECT_EQ(zktest::ReadText(victim), "keep me");
    EXPECT_EQ(zktest::ReadText(media / "Door.wav"), "user file");
    EXPECT_TRUE(FileBytes(media / "Door_2.wav") == wav);
    EXPECT_EQ(CountMessage(s, "no essence data for embedded mob \"Gone\""), 1);
    EXPECT_EQ(CountMessage(s, "embedded essence stream for \"Empty\" has an invalid size - skipped"), 1);
    for (const auto& entry : fs::directory_iterator(dir))
        EXPECT_TRUE(entry.path() == media || entry.path() == victim || entry.path().extension() == ".aaf") << entry.path();
}

// Essence is copied in pieces of at most 1 MiB; raw essence whose size does not fit a WAV
// header is refused before anything is written; a stream that ends early gets a header for
// what was copied.
TEST_F(StreamCopy, LargeAndShortStreams)
{
    const std::vector<uint8_t> data = Samples((3u << 20) + 6, 1);
    std::string path = WriteEssenceAsWave(state, FromMemory(data), nullptr, "Pieces", "x");
    EXPECT_EQ(largestRead, 1u << 20);
    std::vector<uint8_t> bytes = FileBytes(path);
    ASSERT_EQ(bytes.size(), data.size() + 44);
    EXPECT_TRUE(std::equal(data.begin(), data.end(), bytes.begin() + 44));

    EssenceStream huge = FromMemory(data);
    huge.size = (uint64_t(5) << 30) + 7;
    EXPECT_EQ(WriteEssenceAsWave(state, huge, nullptr, "Huge", "x"), "");
    EXPECT_EQ(CountMessage(session, "embedded essence for \"Huge\" is too large for a WAV file (5368709127 bytes) - skipped"), 1);
    EXPECT_FALSE(fs::exists(media / "Huge.wav"));

    path = WriteEssenceAsWave(state, FromMemory(data, (1u << 20) + 100), nullptr, "Cut", "x");
    bytes = FileBytes(path);
    ASSERT_EQ(bytes.size(), 44u + (1u << 20) + 100);
    EXPECT_EQ(Le(bytes, 40, 4), (1u << 20) + 100);
    EXPECT_EQ(Le(bytes, 4, 4), bytes.size() - 8);
}

// A disk that fills up while the essence is copied: no cut-off file is left, and the reason is
// given.
TEST_F(StreamCopy, AFullDiskLeavesNoCutOffFile)
{
    const std::vector<uint8_t> data = Samples(3u << 20, 2);
    EssenceStream stream = FromMemory(data);
    // Files of this process may not grow past 2 MiB while the copy runs.
    rlimit old{};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &old), 0);
    auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
    rlimit small = old;
    small.rlim_cur = 2u << 20;
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
    std::string path = WriteEssenceAsWave(state, stream, nullptr, "Full", "x");
    ::setrlimit(RLIMIT_FSIZE, &old);
    std::signal(SIGXFSZ, oldHandler);

    EXPECT_EQ(path, "");
    EXPECT_FALSE(fs::exists(media / "Full.wav"));
    ASSERT_EQ(session.messages.size(), 1u);
    EXPECT_EQ(session.messages[0].rfind("embedded essence for \"Full\" could not be written (", 0), 0u) << session.messages[0];
}

// Embedded AIFF and AIFC essence (big-endian PCM) comes out as a WAV file of its own format with
// its own samples, not its container wrapped as noise: an AIFF container in the stream, a "sowt"
// AIFC one (already little-endian), and raw samples under an AIFC descriptor's stored header.
TEST(AafEmbeddedEssence, AiffEssenceBecomesItsSamples)
{
    const fs::path dir = zktest::MakeScratchDir("aafaiff");
    auto be = [](std::vector<uint8_t>& b, uint64_t v, int bytes) {
        for (int i = bytes - 1; i >= 0; --i) b.push_back(uint8_t(v >> (8 * i)));
    };
    // FORM AIFF/AIFC with COMM (2 channels, 16 bits, 44100 Hz) and, unless headOnly, SSND.
    auto container = [&](bool aifc, const char* compression, const std::vector<uint8_t>& samples, bool headOnly) {
        std::vector<uint8_t> comm;
        be(comm, 2, 2);
        be(comm, samples.size() / 4, 4);
        be(comm, 16, 2);
        const uint8_t rate44100[10] = {0x40, 0x0E, 0xAC, 0x44, 0, 0, 0, 0, 0, 0};
        comm.insert(comm.end(), rate44100, rate44100 + 10);
        if (aifc) {
            for (int i = 0; i < 4; ++i) comm.push_back(uint8_t(compression[i]));
            comm.push_back(0);
            comm.push_back(0);  // empty pascal name, padded
        }
        std::vector<uint8_t> body;
        Tag(body, aifc ? "AIFC" : "AIFF");
        Tag(body, "COMM");
        be(body, comm.size(), 4);
        body.insert(body.end(), comm.begin(), comm.end());
        if (!headOnly) {
            Tag(body, "SSND");
            be(body, samples.size() + 8, 4);
            be(body, 0, 8);
            body.insert(body.end(), samples.begin(), samples.end());
        }
        std::vector<uint8_t> out;
        Tag(out, "FORM");
        be(out, body.size(), 4);
        out.insert(out.end(), body.begin(), body.end());
        return out;
    };
    // 100 stereo frames: left 1000 + i, right -i, as big-endian and as little-endian bytes.
    std::vector<uint8_t> big, little;
    for (int i = 0; i < 100; ++i)
        for (int16_t v : {int16_t(1000 + i), int16_t(-i)}) {
            be(big, uint16_t(v), 2);
            Put(little, uint16_t(v), 2);
        }
    struct Case {
        const char* name;
        const char* descriptor;
        std::vector<uint8_t> essence, summary;
    };
    const Case cases[] = {
        {"Aiff", "AIFCDescriptor", container(false, "", big, false), {}},
        {"Sowt", "AIFCDescriptor", container(true, "sowt", little, false), {}},
        {"Raw behind a header", "AIFCDescriptor", big, container(true, "NONE", {}, true)},
    };
    aaffix::Builder b;
    ASSERT_TRUE(b.Open((dir / "Aiff.aaf").string()));
    b.Composition("Aiff");
    std::vector<AafObject*> clips;
    for (const Case& c : cases) {
        AafObject* d = nullptr;
        const AafMobId src = b.SourceMob(c.name, {}, c.descriptor, &d);
        if (!c.summary.empty()) AafSetBytes(d, aafpid::kAifcSummary, c.summary);
        b.Essence(src, c.essence);
        clips.push_back(b.Clip(b.ChainMob(c.name, src), 100));
    }
    b.Track("A", b.Sequence(clips));
    ASSERT_TRUE(b.Save());
    AafImportSession s;
    ASSERT_TRUE(ReadAAFSession((dir / "Aiff.aaf").string(), (dir / "media").string(), s));
    ASSERT_EQ(s.clips.size(), std::size(cases));
    for (size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(cases[i].name);
        ASSERT_TRUE(s.clips[i].embedded);
        SF_INFO info{};
        SNDFILE* f = sf_open(s.clips[i].mediaPath.c_str(), SFM_READ, &info);
        ASSERT_NE(f, nullptr);
        EXPECT_EQ(info.channels, 2);
        EXPECT_EQ(info.samplerate, 44100);
        EXPECT_EQ(info.frames, 100);
        std::vector<int16_t> got(200);
        sf_readf_short(f, got.data(), 100);
        sf_close(f);
        EXPECT_EQ(got[0], 1000);
        EXPECT_EQ(got[1], 0);
        EXPECT_EQ(got[198], 1099);
        EXPECT_EQ(got[199], -99);
    }
}
