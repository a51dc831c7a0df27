// The clip card's texts and the reading of a file outside the libraries.
#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <filesystem>
#include <memory>

#include "support/sound_fixtures.h"
#include "support/test_env.h"
#include "ui/panels/clip_card.h"

namespace {

namespace fs = std::filesystem;

// Checks the texts a clip card shows and the details read from sound files. The text tests feed
// fixed values to the formatters and compare whole strings. The file test writes small sounds,
// reads them through ClipInfoFor and then deletes or creates files behind its back, because that
// function keeps its first answer for a path. The order of those steps therefore matters, and each
// new case needs a path not asked for before.
TEST(ClipCardText, LengthChannelsAndRate)
{
    // Digits are cut, not rounded: 75.36 s shows 15.3. Exactly 60 s already takes the minutes form
    // and exactly 3600 s the hours form.
    struct Length {
        float s;
        const char* text;
    } lengths[] = {{3725.4f, "1:02:05"}, {75.36f, "1:15.3"}, {9.5f, "9.50s"}, {60.0f, "1:00.0"}, {3600.0f, "1:00:00"}};
    for (const Length& c : lengths) EXPECT_EQ(FormatClipLength(c.s), c.text) << c.s;
    struct Rate {
        float hz;
        const char* text;
    } rates[] = {{44100, "44.1k"}, {48000, "48k"}, {800, "800"}, {96000, "96k"}};
    for (const Rate& c : rates) EXPECT_EQ(FormatSampleRate(c.hz), c.text) << c.hz;
    // A count without a name of its own falls back to the number, as 3 does, and 0 reads as mono.
    struct Channels {
        int n;
        const char* text;
    } channels[] = {{1, "mono"}, {2, "stereo"}, {3, "3ch"}, {4, "quad"}, {6, "5.1"}, {8, "7.1"}, {0, "mono"}};
    for (const Channels& c : channels) EXPECT_EQ(FormatChannelCount(c.n), c.text) << c.n;

    ClipFileInfo info;
    info.duration = 9.5f;
    info.channels = 2;
    info.sampleRate = 44100;
    info.bitsPerSample = 24;
    EXPECT_EQ(ClipSummaryText(info), "9.50s  stereo  44.1k  24-bit");
}

TEST(ClipCardText, MiddleEllipsisKeepsAShortTail)
{
    // One unit per byte, so widths are byte counts; the ellipsis is three bytes.
    auto bytes = [](const std::string& t) { return float(t.size()); };
    const std::string name = "FOLEYCloth_Jacket_Rustle_Long_01.wav";  // 36 bytes, tail 12
    EXPECT_EQ(MiddleEllipsis(name, 100, bytes), name);
    // 20 less 3 for the ellipsis and 12 for the tail leaves 5 bytes of head.
    EXPECT_EQ(MiddleEllipsis(name, 20, bytes), "FOLEY\xE2\x80\xA6_Long_01.wav");
    // Ellipsis and tail are kept even when they alone, 15 bytes here, are wider than the limit.
    EXPECT_EQ(MiddleEllipsis(name, 5, bytes), "\xE2\x80\xA6_Long_01.wav");  // not even one head byte fits
    EXPECT_EQ(MiddleEllipsis("abc", 1, bytes), "\xE2\x80\xA6" "c");       // too short for a head
    // A multi-byte head is never cut inside a character.
    const std::string wide = "\xC3\xA4\xC3\xA4\xC3\xA4\xC3\xA4\xC3\xA4_tail_abcdefgh.wav";
    // Again 5 bytes are left for the head, but each character takes 2, so two fit and the result
    // is 19 bytes.
    const std::string cut = MiddleEllipsis(wide, 20, bytes);
    EXPECT_EQ(cut, "\xC3\xA4\xC3\xA4\xE2\x80\xA6" "abcdefgh.wav");
}

std::string RunSndfileInfo(const std::string& path)
{
    std::string out;
    // The deleter closes the pipe on every way out. Error output is merged in, so a failed run
    // shows up as text without the expected description.
    std::unique_ptr<FILE, int (*)(FILE*)> pipe(popen(("sndfile-info --broadcast '" + path + "' 2>&1").c_str(), "r"), pclose);
    if (!pipe) return out;
    // A line longer than the buffer arrives in pieces, which the appending joins again.
    std::array<char, 512> buf;
    while (fgets(buf.data(), int(buf.size()), pipe.get())) out += buf.data();
    return out;
}

TEST(ClipFileInfo, ReadsBextIxmlAndTheCatIdOfTheNameOnce)
{
    const fs::path dir = zktest::MakeScratchDir("clipcard");
    zktest::SoundSpec spec;
    spec.rate = 44100;
    spec.frames = 44100 / 2;
    spec.channels = 2;
    spec.sample = zktest::Sine(440, 44100);
    spec.bext = true;
    spec.bextDescription = "Wooden door slam, close mic";
    spec.ixml = "<BWFXML><USER><Description>Heavy slam</Description><Keywords>door wood</Keywords>"
                "<Category>DOORS</Category></USER></BWFXML>";
    const std::string path = (dir / "DOORWood_Slam_01.wav").string();
    zktest::WriteSound(path, spec);
    // A separate tool confirms that the description is in the file before our own reader is judged
    // by it.
    EXPECT_NE(RunSndfileInfo(path).find("Wooden door slam, close mic"), std::string::npos);

    const ClipFileInfo info = ClipInfoFor(path);
    ASSERT_TRUE(info.valid);
    EXPECT_NEAR(info.duration, 0.5f, 1e-4);
    EXPECT_EQ(info.channels, 2);
    EXPECT_EQ(info.sampleRate, 44100.0f);
    EXPECT_EQ(info.bitsPerSample, 16);
    EXPECT_EQ(ClipSummaryText(info), "0.50s  stereo  44.1k  16-bit");
    // The bext description comes first, then the iXML one, joined by a space.
    EXPECT_EQ(info.description, "Wooden door slam, close mic Heavy slam");
    // rfind at position 0 tests only the beginning: the iXML keywords and category, then words
    // brought in by the DOORWood at the start of the file name.
    EXPECT_EQ(info.keywords.rfind("door wood DOORS doors doors wood apartment ", 0), 0u) << info.keywords;

    // Read once per path: the record outlives the file.
    fs::remove(path);
    const ClipFileInfo again = ClipInfoFor(path);
    EXPECT_TRUE(again.valid);
    EXPECT_EQ(again.description, info.description);

    // A name whose CatID is a designed-sound category adds no words; a missing file is invalid
    // and stays so after it appears.
    zktest::SoundSpec plain;
    // No bext or iXML is set, so any keyword could only come from the file name.
    plain.frames = 4800;
    const std::string designed = (dir / "DSGNMisc_Riser.wav").string();
    zktest::WriteSound(designed, plain);
    const ClipFileInfo d = ClipInfoFor(designed);
    EXPECT_TRUE(d.valid);
    EXPECT_TRUE(d.keywords.empty()) << d.keywords;
    EXPECT_TRUE(d.description.empty());

    const std::string late = (dir / "late.wav").string();
    // Asking before the file exists is what makes the failure the remembered answer.
    EXPECT_FALSE(ClipInfoFor(late).valid);
    zktest::WriteSound(late, plain);
    EXPECT_FALSE(ClipInfoFor(late).valid);
    // The direct read goes past the remembered answer, proving the file itself is readable.
    EXPECT_TRUE(ReadClipFileInfo(late).valid);
}

}  // namespace
