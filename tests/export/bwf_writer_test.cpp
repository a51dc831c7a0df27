/*
 * Exercises the broadcast WAV writers by writing real files into a scratch directory and reading
 * them back with ffprobe, mediainfo, xmllint, libsndfile and the test's own chunk walker. The
 * writers take part of their input from globals: coding history, pending iXML, hash target, RF64
 * permission, size limit and active rollback. A test therefore sets those before the call, and the
 * fixture puts them back so that one test cannot change the next. Lowering the size limit lets
 * files of a few kilobytes take the paths meant for 4 GB ones. The ffprobe, mediainfo and xmllint
 * checks need those commands installed on the machine.
 */
#include "export/bwf_writer.h"

#include <gtest/gtest.h>
#include <sndfile.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <random>

#include "audio/channel_map.h"
#include "export/export_rollback.h"
#include "export/export_state.h"
#include "audio/spatial_format.h"
#include "export/wav_oracles.h"
#include "export/print_identity.h"
#include "ledger/print_record.h"
#include "support/test_env.h"

namespace fs = std::filesystem;
using exporttest::Quote;
using exporttest::RunCommand;
using exporttest::WalkChunks;

namespace {

// Fixed values let the tests compare whole strings: printRef is expected back as the originator
// reference, and printToken as the last word of the coding history.
PrintIdentity TestIdentity()
{
    PrintIdentity id;
    id.printId = std::string(32, 'a');
    id.printRef = "ZK0123456789ABCDEFGHJKMNPQRS";
    id.printToken = "~ZK01234567";
    return id;
}

// Each test starts with no metadata, no reason, no rollback and the real size limit.
struct BwfWriter : ::testing::Test {
    // GoogleTest builds a new fixture object for each test, so this initialiser runs again and
    // asks for a scratch directory every time.
    fs::path dir = zktest::MakeScratchDir("bwf");
    void SetUp() override
    {
        ResetBWFMetadata();
        // Tests compare this text exactly, including with the empty string, so a reason left by an
        // earlier test would make them fail.
        ExportFailureReason.clear();
        ExportAllowsRF64 = false;
        PendingClipIXML = nullptr;
        writeIdentityFields = true;
    }
    void TearDown() override
    {
        ResetBWFMetadata();
        // Tests lower this limit and may leave through a failed ASSERT, so it is restored here
        // rather than at the end of their bodies. The value is 4294967296 - 1048576.
        Wav4GBLimitBytes = 4293918720LL;
        ExportAllowsRF64 = false;
        PendingClipIXML = nullptr;
        // The pointer refers to a local variable of the test body, which is gone by now. An ASSERT
        // that returns early skips the test's own reset, and a later writer would then store its
        // hash through a dangling pointer.
        PendingPcmHash = nullptr;
        writeIdentityFields = true;
        ActiveExportRollback = nullptr;
    }
    std::string Path(const std::string& name) const { return (dir / name).string(); }
};

// Channel c of a test signal holds the constant (c + 1) / 16, so a reader can tell which written
// channel it sees.
std::vector<std::vector<float>> Signal(int channels, size_t frames)
{
    // Sixteenths are exact in binary, and up to 16 channels stay within full scale: the 12-channel
    // layout peaks at 12 / 16 = 0.75, so clipping can't hide a swapped channel.
    std::vector<std::vector<float>> out(static_cast<size_t>(channels));
    for (int c = 0; c < channels; ++c) out[c].assign(frames, float(c + 1) / 16.0f);
    return out;
}

// Returns one vector per channel, or an empty result when the file can't be opened. Callers should
// check the size or info.channels before indexing.
std::vector<std::vector<float>> ReadChannels(const std::string& path, SF_INFO& info)
{
    // libsndfile expects the format field to be zero when a file is opened for reading, so a
    // reused struct has to be cleared first.
    info = {};
    SNDFILE* f = sf_open(path.c_str(), SFM_READ, &info);
    if (!f) return {};
    std::vector<float> interleaved(static_cast<size_t>(info.frames * info.channels));
    sf_readf_float(f, interleaved.data(), info.frames);
    sf_close(f);
    std::vector<std::vector<float>> out(static_cast<size_t>(info.channels));
    // Undoes the interleaving: in a stereo file, frame 3 of channel 1 is read from index 3 * 2 + 1
    // = 7.
    for (int c = 0; c < info.channels; ++c)
        for (sf_count_t i = 0; i < info.frames; ++i) out[c].push_back(interleaved[static_cast<size_t>(i * info.channels + c)]);
    return out;
}

}  // namespace

// Every delivery layout written, then read back by independent tools and by our own speaker map.
TEST_F(BwfWriter, EveryLayoutRoundTrips)
{
    const std::string ixml = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<BWFXML>\n  <PROJECT>Zelkora</PROJECT>\n</BWFXML>\n";
    const struct {
        const char* name;
        int layout;  // -1 mono clip writer, 0 stereo writer, else the multichannel writer
        int channels;
        // 1 is plain PCM and 0xFFFE is the extensible format. With -1 the tag goes unchecked, and
        // a mask of 0 likewise skips the mask check below.
        int fmtTag;
        // One bit stands for one speaker: 0x3F sets six bits for 5.1, and 0x63F adds two more for
        // the side pair of 7.1.
        uint32_t mask;
        const char* ffLayout;  // empty: ffprobe must name no standard layout
        // M= reads mono for the single-channel file and stereo for the others, even with 12
        // channels. The word before the token comes from the operation passed to
        // SetBWFCodingHistory.
        const char* history;
    } cases[] = {
        {"mono", -1, 1, 1, 0, "", "A=PCM,F=48000,W=24,M=mono,T=Zelkora 2026.10 clip ~ZK01234567"},
        {"stereo", 0, 2, 1, 0, "", "A=PCM,F=48000,W=24,M=stereo,T=Zelkora 2026.10 mixdown ~ZK01234567"},
        {"5.1", 1, 6, 0xFFFE, 0x3F, "5.1", "A=PCM,F=48000,W=24,M=stereo,T=Zelkora 2026.10 stem ~ZK01234567"},
        {"7.1", 4, 8, 0xFFFE, 0x63F, "7.1", "A=PCM,F=48000,W=24,M=stereo,T=Zelkora 2026.10 stem ~ZK01234567"},
        {"7.1.4", 2, 12, -1, 0, "", "A=PCM,F=48000,W=24,M=stereo,T=Zelkora 2026.10 stem ~ZK01234567"},
        {"AmbiX", 3, 4, -1, 0, "", "A=PCM,F=48000,W=24,M=stereo,T=Zelkora 2026.10 stem ~ZK01234567"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = Path(std::string(c.name) + ".wav");
        const auto signal = Signal(c.channels, 4800);
        const char* operation = c.layout == -1 ? "clip" : c.layout == 0 ? "mixdown" : "stem";
        // The history is stored globally and picked up by the next write, so it has to be set
        // before the writer is called and reset afterwards.
        SetBWFCodingHistory(TestIdentity(), operation, "2026.10", 48000, c.channels);
        bool ok = false;
        if (c.layout == -1) {
            // The clip writer has no iXML parameter and reads this pointer instead. The text must
            // outlive the call, and the pointer is cleared at once so that no later clip picks it
            // up.
            PendingClipIXML = &ixml;
            ok = WriteBWFClipMono(path, signal[0].data(), 4800, 48000, 1.5, "Door slam");
            PendingClipIXML = nullptr;
        } else if (c.layout == 0) {
            ok = WriteBWFStereo(path, signal[0].data(), signal[1].data(), 4800, 48000, 1.5, "Door slam", &ixml);
        } else {
            const SpatialFormat f = GetSpatialFormat(c.layout);
            ok = WriteBWFMulti(path, signal, f.channelMask, 48000, 1.5, "Door slam", f.ambisonic, f.extensible, &ixml);
        }
        ResetBWFMetadata();
        ASSERT_TRUE(ok);

        const std::string probe = RunCommand("ffprobe -v error -show_entries stream=channels,channel_layout -of default=nw=1 " +
                                             Quote(path));
        // The newline closes the number. Without it, an expected "channels=1" would also be found
        // in "channels=12".
        EXPECT_NE(probe.find("channels=" + std::to_string(c.channels) + "\n"), std::string::npos) << probe;
        if (*c.ffLayout)
            EXPECT_NE(probe.find(std::string("channel_layout=") + c.ffLayout + "\n"), std::string::npos) << probe;
        else
            for (const char* named : {"5.1", "7.1", "quad", "stereo", "hexagonal", "octagonal", "7.1.4"})
                EXPECT_EQ(probe.find(std::string("channel_layout=") + named), std::string::npos) << probe;

        const std::string ixmlCopy = path + ".ixml";
        auto chunks = WalkChunks(path, ixmlCopy);
        EXPECT_EQ(chunks["container"], "RIFF");
        // A RIFF size leaves out the 8 bytes of its own tag and size field, hence the file length
        // minus 8.
        EXPECT_EQ(std::stoll(chunks["riffSize"]), std::stoll(chunks["fileLength"]) - 8);
        // The walk steps from chunk to chunk by their stored sizes, so ending exactly at the file
        // length shows that no size is off and nothing trails the last chunk.
        EXPECT_EQ(chunks["walkEnd"], chunks["fileLength"]);
        if (c.fmtTag > 0) EXPECT_EQ(chunks["fmtTag"], std::to_string(c.fmtTag));
        if (c.mask) EXPECT_EQ(chunks["mask"], std::to_string(c.mask));
        EXPECT_EQ(chunks["chunks"].find("fact"), std::string::npos) << chunks["chunks"];
        EXPECT_EQ(chunks["bextVersion"], "1");
        EXPECT_EQ(chunks["history"], c.history);
        EXPECT_EQ(chunks["historyTail"], "zero");
        EXPECT_EQ(chunks["originatorRef"], "ZK0123456789ABCDEFGHJKMNPQRS");
        // The time reference counts samples from the start time: 1.5 s * 48000 = 72000.
        EXPECT_EQ(chunks["timeRef"], "72000");
        EXPECT_EQ(chunks["ixmlLength"], std::to_string(ixml.size()));
        EXPECT_EQ(zktest::ReadText(ixmlCopy), ixml);
        // With --noout, xmllint prints nothing for well-formed XML, so the echo turns its exit
        // status into output. Comparing the whole output also catches a warning printed before it.
        EXPECT_EQ(RunCommand("xmllint --noout " + Quote(ixmlCopy) + " && echo valid"), "valid\n");

        const std::string info = RunCommand("mediainfo --Output=XML " + Quote(path));
        // mediainfo shows the time reference as the delay it gives: 72000 samples at 48 kHz.
        EXPECT_NE(info.find("<Delay>1.500000000</Delay>"), std::string::npos) << info;
        EXPECT_NE(info.find("<Delay_Source>Container (bext)</Delay_Source>"), std::string::npos);
        EXPECT_NE(info.find("<bext_Version>1</bext_Version>"), std::string::npos);
        EXPECT_NE(info.find("<Description>Door slam</Description>"), std::string::npos);
        EXPECT_NE(info.find("<Producer>Zelkora</Producer>"), std::string::npos);

        // Read back through our own speaker map: every channel on its speaker at gain 1.
        SF_INFO sfinfo;
        const auto back = ReadChannels(path, sfinfo);
        ASSERT_EQ(sfinfo.channels, c.channels);
        SNDFILE* f = sf_open(path.c_str(), SFM_READ, &sfinfo);
        ASSERT_NE(f, nullptr);
        const bool ambisonic = c.layout == 3;
        // The map is kept by value, so the file can be closed before the speakers are compared.
        const ChannelMap map = MapSourceChannels(f, c.channels, 0, ambisonic ? 3 : 0);
        sf_close(f);
        // The signal is constant, so one frame is enough. A 24-bit step is about 1.2e-7, so the
        // tolerance allows a few steps of rounding but not a neighbouring channel, which is 0.0625
        // away.
        for (int ch = 0; ch < c.channels; ++ch) EXPECT_NEAR(back[ch][100], float(ch + 1) / 16.0f, 1e-6f) << ch;
        if (ambisonic) {
            // Ambisonic channels are sound-field components and not speaker feeds, so the speaker
            // comparison below is skipped for them.
            EXPECT_TRUE(map.ambisonic);
            continue;
        }
        // The mono case uses -1, which is a marker of this table and not a layout number, so its
        // one-speaker layout is built by hand.
        const SpatialFormat layout = c.layout < 0 ? SpatialFormat{"mono", 0, {kSpeakerC}} : GetSpatialFormat(c.layout);
        ASSERT_EQ(map.speakers.size(), layout.speakers.size());
        for (int ch = 0; ch < c.channels; ++ch) {
            EXPECT_EQ(map.speakers[ch], layout.speakers[ch]) << "channel " << ch;
            std::vector<float> gains;
            SpeakerChannelGains(map.speakers[ch], layout, gains);
            EXPECT_FLOAT_EQ(gains[ch], 1.0f) << "channel " << ch;
        }
    }
}

// Reaches the same empty fields in two ways: the first pass never sets a history, and the second
// sets one but turns writeIdentityFields off, which must win over the stored values.
TEST_F(BwfWriter, WithoutIdentityTheHistoryAndReferenceStayEmpty)
{
    const auto signal = Signal(2, 480);
    for (int confidential = 0; confidential < 2; ++confidential) {
        SCOPED_TRACE(confidential);
        if (confidential) SetBWFCodingHistory(TestIdentity(), "stem", "2026.10", 48000, 2);
        writeIdentityFields = !confidential;
        const std::string path = Path("plain" + std::to_string(confidential) + ".wav");
        // The null description makes the writer fall back to its default text, and the null iXML
        // pointer means that no such chunk is written.
        ASSERT_TRUE(WriteBWFStereo(path, signal[0].data(), signal[1].data(), 480, 48000, -3.0, nullptr, nullptr));
        ResetBWFMetadata();
        auto chunks = WalkChunks(path);
        EXPECT_EQ(chunks["originatorRef"], "");
        EXPECT_EQ(chunks["history"], "");
        EXPECT_EQ(chunks["historyTail"], "zero");
        EXPECT_EQ(chunks["bextVersion"], "1");
        EXPECT_EQ(chunks["description"], "Zelkora export");
        EXPECT_EQ(chunks["timeRef"], "0");  // negative start lands at 0
        EXPECT_EQ(chunks.count("ixmlLength"), 0u);
    }
}

// Non-finite samples become silence rather than full scale, while finite ones beyond the range are
// clamped: 1.7 gives 1 and -4 gives -1.
TEST_F(BwfWriter, UnsafeSamplesAreWrittenSafe)
{
    const float left[4] = {NAN, INFINITY, 1.7f, -4.0f};
    const float right[4] = {-INFINITY, 0.5f, -0.25f, 0.0f};
    const std::string path = Path("unsafe.wav");
    ASSERT_TRUE(WriteBWFStereo(path, left, right, 4, 48000, 0.0, nullptr, nullptr));
    SF_INFO info;
    const auto back = ReadChannels(path, info);
    ASSERT_EQ(back.size(), 2u);
    EXPECT_EQ(back[0][0], 0.0f);
    EXPECT_EQ(back[0][1], 0.0f);
    // Positive full scale can't be exact: the largest 24-bit code is 8388607 of 8388608, so it
    // reads back slightly below 1.
    EXPECT_NEAR(back[0][2], 1.0f, 1e-6f);
    EXPECT_NEAR(back[0][3], -1.0f, 1e-6f);
    EXPECT_EQ(back[1][0], 0.0f);
    EXPECT_NEAR(back[1][1], 0.5f, 1e-6f);
}

// The PCM hash the writers take on the way is the one the ledger reads back from the file, for
// every writer, channel count and container, across block edges, on samples that round on a tie,
// sit at full scale, are silent, tiny or not numbers at all.
TEST_F(BwfWriter, TheHashTakenOnTheWayIsTheHashReadBackFromTheFile)
{
    // The fixed seed repeats the same sequence on each run, so a failing round can be reproduced.
    std::mt19937 rng(70);
    auto sample = [&rng]() -> float {
        // Kinds 0 to 4 are special cases and 5 to 8 fall to the default, so about four samples in
        // nine are ordinary.
        const int kind = (int)(rng() % 9);
        // The range passes full scale on both sides, so ordinary samples also reach the clamping.
        std::uniform_real_distribution<float> any(-1.2f, 1.2f);
        switch (kind) {
        case 0: return (std::floor(any(rng) * 8388607.0f) + 0.5f) / 8388607.0f;  // a tie after scaling
        case 1: return rng() % 2 ? 1.0f : -1.0f;
        // The exponent goes down to -139, below the smallest normal float at 2^-126, so subnormal
        // values occur too.
        case 2: return std::ldexp(any(rng), -(int)(rng() % 140));
        case 3: return rng() % 2 ? NAN : -INFINITY;
        case 4: return rng() % 2 ? 0.0f : -0.0f;
        default: return any(rng);
        }
    };
    uint64_t hash = 0;
    // While this is set, the writers store the hash of what they wrote in the local variable.
    PendingPcmHash = &hash;
    for (int round = 0; round < 40; round++) {
        SCOPED_TRACE(round);
        // The remainders for writer (4), silence (5) and RF64 (7) share no factor, so within 40
        // rounds each writer meets both silence and RF64. For RF64, rounds 6, 13, 20 and 27 give
        // writers 2, 1, 0 and 3.
        const int writer = round % 4;
        const int channels = writer == 0 ? 1 : writer == 3 ? 3 + (int)(rng() % 10) : 2;
        const int64_t frames = 1 + (int64_t)(rng() % 20000);
        const bool silent = round % 5 == 0;  // long runs of silence between a few samples
        std::vector<std::vector<float>> pcm(channels, std::vector<float>((size_t)frames));
        for (auto& channel : pcm)
            for (float& x : channel) x = silent && rng() % 64 ? 0.0f : sample();
        // Some past a lowered size limit: RF64.
        ExportAllowsRF64 = round % 7 == 6;
        // Room for half the frames at 3 bytes a sample. Since frames is at least 1, the data
        // always exceeds this: 5 frames meet a limit of 2, and 1 frame a limit of 0.
        Wav4GBLimitBytes = ExportAllowsRF64 ? 3 * channels * (frames / 2) : 4293918720LL;
        const std::string path = Path("hash" + std::to_string(round) + ".wav");
        // A preset that is not zero: a writer that stored nothing would leave 7 here to be
        // compared with the hash of the file.
        hash = 7;
        bool ok = false;
        if (writer == 0) {
            ok = WriteBWFClipMono(path, pcm[0].data(), (int32_t)frames, 48000, 0.0, nullptr);
        } else if (writer == 1) {
            ok = WriteBWFStereo(path, pcm[0].data(), pcm[1].data(), frames, 48000, 0.0, nullptr, nullptr);
        } else if (writer == 2) {
            ok = WriteBWFStereoStreamed(path, frames, 48000, 0.0, nullptr, nullptr,
                                        [&](int64_t start, int64_t count, float* l, float* r) {
                                            // Blocks are addressed by their absolute start, so the
                                            // source lines up whatever block size the writer asks
                                            // for. The samples are added to l and r, not assigned.
                                            for (int64_t i = 0; i < count; i++)
                                                l[i] += pcm[0][start + i], r[i] += pcm[1][start + i];
                                        });
        } else {
            ok = WriteBWFMulti(path, pcm, 0, 48000, 0.0, nullptr, false, round % 2 == 0, nullptr);
        }
        ASSERT_TRUE(ok);
        EXPECT_NE(hash, 0u);
        EXPECT_EQ(hash, HashAudioPcm(path));
    }
    // A write refused once begun leaves no hash of an earlier file.
    ExportAllowsRF64 = false;
    // Room for ten stereo frames, 60 bytes, so the eleven below are refused now that RF64 is off.
    // The hash still holds the last round's value, which the refusal must replace with 0.
    Wav4GBLimitBytes = 3 * 2 * 10;
    const float one[11] = {0.5f};
    EXPECT_FALSE(WriteBWFStereo(Path("refused.wav"), one, one, 11, 48000, 0.0, nullptr, nullptr));
    EXPECT_EQ(hash, 0u);
    PendingPcmHash = nullptr;
}

// Covers zero frames, no channels and channels without samples. These return false but set no
// failure reason and create no file, so a caller can't count on a reason being there after every
// false.
TEST_F(BwfWriter, NothingToWriteIsRefusedSilently)
{
    const float one = 0.0f;
    EXPECT_FALSE(WriteBWFStereo(Path("empty.wav"), &one, &one, 0, 48000, 0.0, nullptr, nullptr));
    EXPECT_FALSE(WriteBWFClipMono(Path("empty.wav"), &one, 0, 48000, 0.0, nullptr));
    EXPECT_FALSE(WriteBWFMulti(Path("empty.wav"), {}, 0, 48000, 0.0, nullptr, false, true, nullptr));
    EXPECT_FALSE(WriteBWFMulti(Path("empty.wav"), {{}, {}}, 0, 48000, 0.0, nullptr, false, true, nullptr));
    // A channel shorter than the first would be read past its end.
    EXPECT_FALSE(WriteBWFMulti(Path("short.wav"), {{0.1f, 0.2f}, {0.1f}}, 3, 48000, 0.0, nullptr, false, true, nullptr));
    EXPECT_EQ(ExportFailureReason, "");
    EXPECT_FALSE(fs::exists(dir / "empty.wav"));
    EXPECT_FALSE(fs::exists(dir / "short.wav"));
}

// The size limit lowered so that 1000 frames of six channels fill it exactly: one frame more is
// RF64 inside a WAV export and refused outside it.
TEST_F(BwfWriter, PastTheSizeLimitIsRF64OnlyInsideAWavExport)
{
    // 3 bytes * 6 channels * 1000 frames = 18000 bytes, and a file of exactly that size still
    // counts as within the limit.
    Wav4GBLimitBytes = 3 * 6 * 1000;
    const SpatialFormat s51 = GetSpatialFormat(1);
    const std::string atLimit = Path("limit.wav"), over = Path("over.wav"), refused = Path("refused.wav");
    ASSERT_TRUE(WriteBWFMulti(atLimit, Signal(6, 1000), s51.channelMask, 48000, 0.0, nullptr, false, true, nullptr));
    EXPECT_EQ(WalkChunks(atLimit)["container"], "RIFF");

    ExportAllowsRF64 = true;
    const std::string big(60000, 'x');  // appended after the data chunk
    ASSERT_TRUE(WriteBWFMulti(over, Signal(6, 1001), s51.channelMask, 48000, 1.5, nullptr, false, true, &big));
    auto chunks = WalkChunks(over);
    EXPECT_EQ(chunks["container"], "RF64");
    // RF64 fills the 32-bit size field with this marker and keeps the real size in its ds64 chunk,
    // checked next.
    EXPECT_EQ(chunks["riffSize"], std::to_string(0xFFFFFFFFu));
    EXPECT_EQ(std::stoll(chunks["ds64Riff"]), std::stoll(chunks["fileLength"]) - 8);
    EXPECT_EQ(chunks["fmtTag"], std::to_string(0xFFFE));
    EXPECT_EQ(chunks["mask"], std::to_string(0x3F));
    EXPECT_EQ(chunks["bextVersion"], "1");
    EXPECT_EQ(chunks["timeRef"], "72000");
    EXPECT_EQ(chunks["ixmlLength"], "60000");
    EXPECT_EQ(chunks["walkEnd"], chunks["fileLength"]);
    EXPECT_NE(RunCommand("ffprobe -v error -show_entries stream=channels -of default=nw=1 " + Quote(over)).find("channels=6"),
              std::string::npos);

    // AmbiX past the limit: RF64 with the mask stamped 0.
    const SpatialFormat ambix = GetSpatialFormat(3);
    Wav4GBLimitBytes = 3 * 4 * 1000;
    ASSERT_TRUE(WriteBWFMulti(Path("ambix.wav"), Signal(4, 1001), 0, 48000, 0.0, nullptr, ambix.ambisonic, ambix.extensible, nullptr));
    chunks = WalkChunks(Path("ambix.wav"));
    EXPECT_EQ(chunks["container"], "RF64");
    // The mask is compared only if the walker reported one, so a plain format chunk without a mask
    // passes as well.
    if (chunks.count("mask")) EXPECT_EQ(chunks["mask"], "0");

    ExportAllowsRF64 = false;
    Wav4GBLimitBytes = 3 * 6 * 1000;
    // The temporary stream closes at the end of the statement, so the text is on disk before the
    // writer runs. The refusal must come before the output is opened, or this earlier file would
    // be truncated.
    std::ofstream(refused) << "earlier delivery";
    EXPECT_FALSE(WriteBWFMulti(refused, Signal(6, 1001), s51.channelMask, 48000, 0.0, nullptr, false, true, nullptr));
    EXPECT_EQ(ExportFailureReason, "a multichannel file exceeds the WAV 4 GB limit");
    EXPECT_EQ(zktest::ReadText(refused), "earlier delivery");
}

TEST_F(BwfWriter, TheRealLimitSitsOneMebibyteShortOfFourGibibytes)
{
    // Starts as true so that the first call has to write false into it.
    bool rf64 = true;
    // 238551040 frames * 6 channels * 3 bytes = 4293918720, exactly the limit; one more frame adds
    // 18 bytes and crosses it.
    EXPECT_TRUE(CheckWav4GBLimit(238551040LL, 6, "a multichannel file", "x.wav", rf64));
    EXPECT_FALSE(rf64);
    EXPECT_FALSE(CheckWav4GBLimit(238551041LL, 6, "a multichannel file", "x.wav", rf64));
    // The flag reports that the size needs RF64 even when the call refuses it. ExportAllowsRF64
    // changes only the return value.
    EXPECT_TRUE(rf64);
    EXPECT_EQ(ExportFailureReason, "a multichannel file exceeds the WAV 4 GB limit");
    ExportAllowsRF64 = true;
    EXPECT_TRUE(CheckWav4GBLimit(238551041LL, 6, "a multichannel file", "x.wav", rf64));
    EXPECT_TRUE(rf64);
}

TEST_F(BwfWriter, IXMLPastTheHeaderLimitIsAppendedAfterTheData)
{
    // 49152 is the last length kept ahead of the data, and 49153 the first to go behind it. The
    // second is also odd, so RIFF needs a pad byte that must not show up in the text.
    for (size_t length : {size_t(49152), size_t(49153)}) {
        SCOPED_TRACE(length);
        std::string text = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<BWFXML>\n<!--";
        // 14 is the length of the closing text added next, so the filler brings the total to
        // exactly the wanted length.
        text += std::string(length - text.size() - 14, 'x');
        text += "-->\n</BWFXML>\n";
        ASSERT_EQ(text.size(), length);
        const std::string path = Path("ixml" + std::to_string(length) + ".wav");
        const auto signal = Signal(2, 480);
        ASSERT_TRUE(WriteBWFStereo(path, signal[0].data(), signal[1].data(), 480, 48000, 0.0, nullptr, &text));
        const std::string copy = path + ".ixml";
        auto chunks = WalkChunks(path, copy);
        const std::string order = chunks["chunks"];
        const bool afterData = order.rfind("iXML") > order.find("data");
        EXPECT_EQ(afterData, length > 49152) << order;
        EXPECT_EQ(zktest::ReadText(copy), text);
        EXPECT_EQ(std::stoll(chunks["riffSize"]), std::stoll(chunks["fileLength"]) - 8);
        EXPECT_EQ(RunCommand("xmllint --noout " + Quote(copy) + " && echo valid"), "valid\n");
    }
}

// Inside a transaction an existing output is moved aside before the new one is opened; outside
// one it is overwritten.
TEST_F(BwfWriter, AnExistingOutputIsSetAsideOnlyInsideATransaction)
{
    const std::string path = Path("Mix.wav");
    const auto signal = Signal(2, 480);
    std::ofstream(path) << "old mix";
    {
        // The record is declared before the scope, so it outlives it: locals are destroyed in
        // reverse order.
        ExportRollback record;
        ExportWriterScope scope(record);
        ASSERT_TRUE(WriteBWFStereo(path, signal[0].data(), signal[1].data(), 480, 48000, 0.0, nullptr, nullptr));
        // The new file is finished: the old one waits beside it under the name that says so.
        EXPECT_EQ(zktest::ReadText(path + ".zk-replaced"), "old mix");
        EXPECT_EQ(record.writtenPaths, std::vector<std::string>{path});
    }  // not committed: rolled back
    EXPECT_EQ(zktest::ReadText(path), "old mix");
    // Neither set-aside name may remain once the old file is back under its own name.
    EXPECT_FALSE(fs::exists(path + ".zk-previous"));
    EXPECT_FALSE(fs::exists(path + ".zk-replaced"));
    EXPECT_EQ(ActiveExportRollback, nullptr);

    // With no active rollback the same call replaces the file directly and leaves no copy to
    // restore.
    ASSERT_TRUE(WriteBWFStereo(path, signal[0].data(), signal[1].data(), 480, 48000, 0.0, nullptr, nullptr));
    EXPECT_NE(zktest::ReadText(path), "old mix");
    EXPECT_FALSE(fs::exists(path + ".zk-previous"));
}
