/*
 * Tests the functions that edit chunks of finished WAVE files in place: appending iXML, stamping a
 * channel mask, and patching the header or the bext chunk. Small helpers build RIFF and RF64 files
 * byte by byte in strings, the fixture writes them to a scratch folder, and each test compares the
 * bytes read back. Where an edit is refused, the file has to keep its content or, for the huge
 * one, its length.
 */
#include "export/wave_chunks.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "support/test_env.h"

namespace fs = std::filesystem;

namespace {

// Appends the low byte first: 0x1234 in two bytes becomes 34 12.
void PutLE(std::string& s, uint64_t v, int bytes)
{
    for (int i = 0; i < bytes; ++i) s += static_cast<char>((v >> (8 * i)) & 0xFF);
}

uint64_t GetLE(const std::string& s, size_t at, int bytes)
{
    uint64_t v = 0;
    // The cast to unsigned char stops a byte of 0x80 or more from being sign-extended over the
    // higher bytes.
    for (int i = 0; i < bytes; ++i) v |= uint64_t(static_cast<unsigned char>(s[at + i])) << (8 * i);
    return v;
}

std::string Chunk(const char* id, const std::string& payload)
{
    std::string s(id, 4);
    PutLE(s, payload.size(), 4);
    s += payload;
    // The pad byte is not counted in the size field: a payload of "odd" stores size 3 but takes 12
    // bytes with its header.
    if (payload.size() & 1) s += '\0';
    return s;
}

// An extensible fmt payload (40 bytes) with the given tag and mask.
std::string FmtPayload(uint16_t tag, uint32_t mask)
{
    std::string p;
    PutLE(p, tag, 2);
    PutLE(p, 6, 2);
    PutLE(p, 48000, 4);
    PutLE(p, 48000 * 18, 4);
    PutLE(p, 18, 2);
    PutLE(p, 24, 2);
    PutLE(p, 22, 2);
    PutLE(p, 24, 2);
    // The mask lies 20 bytes into the payload, so 28 bytes after the start of the chunk id; the
    // tests read it there.
    PutLE(p, mask, 4);
    p += std::string(16, '\x11');
    return p;
}

std::string Riff(const std::string& chunks)
{
    std::string s = "RIFF";
    // The size counts "WAVE" and the chunks but not the 8 bytes of id and size before them.
    PutLE(s, 4 + chunks.size(), 4);
    return s + "WAVE" + chunks;
}

std::string Rf64(const std::string& chunks)
{
    std::string ds64;
    PutLE(ds64, 0, 8);  // RIFF size, fixed below
    PutLE(ds64, 36, 8);
    PutLE(ds64, 2, 8);
    PutLE(ds64, 0, 4);
    std::string s = "RF64";
    PutLE(s, 0xFFFFFFFFu, 4);
    s += "WAVE" + Chunk("ds64", ds64) + chunks;
    std::string size;
    PutLE(size, s.size() - 8, 8);
    // Offset 20 is the 12-byte file header plus the 8-byte ds64 chunk header. The size can be
    // filled in only now, when the whole length is known.
    s.replace(20, 8, size);
    return s;
}

struct WaveChunks : ::testing::Test {
    fs::path dir = zktest::MakeScratchDir("chunks");
    std::string Write(const std::string& name, const std::string& bytes)
    {
        const std::string path = (dir / name).string();
        // The temporary stream closes here, so the bytes are on disk before a test opens the path.
        // An existing file of that name is replaced.
        std::ofstream(path, std::ios::binary) << bytes;
        return path;
    }
};

}  // namespace

TEST_F(WaveChunks, AppendAlignsPadsAndFixesTheRiffSize)
{
    // The cut drops the pad byte of the odd data chunk: 12 + 8 + 981 = 1001 bytes. The append then
    // adds the lost pad, an 8-byte header, 5 bytes of text and its own pad, 15 in all, giving 1016
    // and a RIFF size of 1008.
    const std::string original = Riff(Chunk("data", std::string(981, '\x7f')).substr(0, 989));
    ASSERT_EQ(original.size(), 1001u);
    const std::string path = Write("odd.wav", original);
    ASSERT_TRUE(AppendIXMLChunk(path, "<x/>!", 5));
    const std::string after = zktest::ReadText(path);
    ASSERT_EQ(after.size(), 1016u);
    EXPECT_EQ(GetLE(after, 4, 4), 1008u);
    EXPECT_EQ(after.substr(12, 989), original.substr(12));
    std::string tail = std::string(1, '\0') + "iXML";
    PutLE(tail, 5, 4);
    tail += std::string("<x/>!") + '\0';
    EXPECT_EQ(after.substr(1001), tail);
}

TEST_F(WaveChunks, AppendToRF64GrowsTheDs64SizeOnly)
{
    const std::string original = Rf64(Chunk("fmt ", FmtPayload(0xFFFE, 0)) + Chunk("data", std::string(36, '\x01')));
    const std::string path = Write("big.wav", original);
    ASSERT_TRUE(AppendIXMLChunk(path, "abcd", 4));
    const std::string after = zktest::ReadText(path);
    // Four bytes of text need no pad, so the file grows by the 8-byte header plus 4.
    EXPECT_EQ(after.size(), original.size() + 12);
    EXPECT_EQ(GetLE(after, 4, 4), 0xFFFFFFFFu);
    EXPECT_EQ(GetLE(after, 20, 8), after.size() - 8);
}

// Refusals leave the file as it was: not a WAVE file, nothing to append, a RIFF size past 4 GiB.
TEST_F(WaveChunks, RefusedAppendsChangeNothing)
{
    const std::string text = std::string("RIFF\x10\0\0\0", 8) + "TEXTsome text here";
    const std::string notWave = Write("text.wav", text);
    EXPECT_FALSE(AppendIXMLChunk(notWave, "abc", 3));
    EXPECT_EQ(zktest::ReadText(notWave), text);
    const std::string plain = Write("plain.wav", Riff(Chunk("data", "ab")));
    EXPECT_FALSE(AppendIXMLChunk(plain, "abc", 0));
    EXPECT_FALSE(AppendIXMLChunk(plain, nullptr, 3));
    EXPECT_EQ(zktest::ReadText(plain), Riff(Chunk("data", "ab")));

    // A sparse file just under 4 GiB: one more chunk would pass the RIFF size field.
    const std::string huge = Write("huge.wav", Riff(Chunk("data", "ab")));
    // The RIFF size for this length would be 0xFFFFFFE8, and another 108 bytes would overflow 32
    // bits. The size field still describes the small file written first.
    fs::resize_file(huge, 0xFFFFFFF0ull);
    EXPECT_FALSE(AppendIXMLChunk(huge, std::string(100, 'x').data(), 100));
    EXPECT_EQ(fs::file_size(huge), 0xFFFFFFF0ull);
    fs::remove(huge);
}

TEST_F(WaveChunks, StampWritesTheMaskOnlyIntoAnExtensibleFmt)
{
    const std::string data = Chunk("data", std::string(36, '\x01'));
    // The odd-sized JUNK chunk puts a pad byte before fmt, so a walk that ignores padding would
    // miss it.
    const std::string path = Write("stamp.wav", Rf64(Chunk("JUNK", "odd") + Chunk("fmt ", FmtPayload(0xFFFE, 0)) + data));
    ASSERT_TRUE(StampRF64ChannelMask(path, 0x3F));
    const std::string after = zktest::ReadText(path);
    const size_t fmt = after.find("fmt ");
    EXPECT_EQ(GetLE(after, fmt + 28, 4), 0x3Fu);

    // Refused in turn: a plain PCM tag, a fmt chunk behind the data, and a fmt payload of 16 bytes
    // that ends before the mask.
    for (const std::string& bytes : {Rf64(Chunk("fmt ", FmtPayload(1, 0)) + data), Rf64(data + Chunk("fmt ", FmtPayload(0xFFFE, 0))),
                                     Rf64(Chunk("fmt ", FmtPayload(0xFFFE, 0).substr(0, 16)) + data)}) {
        const std::string bad = Write("bad.wav", bytes);
        EXPECT_FALSE(StampRF64ChannelMask(bad, 0x3F));
        EXPECT_EQ(zktest::ReadText(bad), bytes);
    }
}

TEST_F(WaveChunks, HeaderPatchDropsFactAndSetsTheMask)
{
    std::string fact;
    PutLE(fact, 12345, 4);
    const std::string ixml = Chunk("iXML", "<a/>");
    const std::string before = Riff(Chunk("fmt ", FmtPayload(0xFFFE, 0x4)) + Chunk("fact", fact) + Chunk("data", "abc") + ixml);
    const std::string path = Write("patch.wav", before);
    ASSERT_TRUE(PatchWaveHeader(path, 0x63F));
    const std::string after = zktest::ReadText(path);
    EXPECT_EQ(after.find("fact"), std::string::npos);
    // The dropped fact chunk took 12 bytes, 8 of header and 4 of payload, and the RIFF size has to
    // shrink by the same amount.
    EXPECT_EQ(after.size(), before.size() - 12);
    EXPECT_EQ(GetLE(after, 4, 4), GetLE(before, 4, 4) - 12);
    EXPECT_EQ(GetLE(after, 12 + 28, 4), 0x63Fu);
    EXPECT_EQ(after.substr(after.size() - ixml.size()), ixml);
    EXPECT_FALSE(fs::exists(path + ".tmp"));

    // RF64 is not rewritten here, and a cut-off chunk header fails: both leave the file whole.
    for (const std::string& bytes : {Rf64(Chunk("fmt ", FmtPayload(0xFFFE, 0)) + Chunk("data", "ab")), before + "dat"}) {
        const std::string other = Write("other.wav", bytes);
        EXPECT_FALSE(PatchWaveHeader(other, 0x3F));
        EXPECT_EQ(zktest::ReadText(other), bytes);
        EXPECT_FALSE(fs::exists(other + ".tmp"));
    }
}

// Chunk sizes come from the file and are bounded by its real length: a patcher never grows a
// file, allocates for a size the file cannot hold, or drops what lies behind a lying chunk.
TEST_F(WaveChunks, ChunkSizesAreBoundedByTheFile)
{
    // Writes a header with a claimed size and no payload, so that the claim can differ from what
    // follows.
    auto header = [](const char* id, uint32_t size) {
        std::string s(id, 4);
        PutLE(s, size, 4);
        return s;
    };
    std::string bext = std::string(346, 'b');
    // The version field sits at offset 346, and the chunk really holds 700 bytes although its
    // header claims 64 MB.
    PutLE(bext, 2, 2);
    bext += std::string(700 - bext.size(), '\0');
    const std::string data = Chunk("data", "abcd");
    struct Case {
        const char* what;
        std::string bytes;
        bool (*patch)(const std::string&);
    };
    // The fact and fmt claims reach far past the real data chunk, so skipping by the claimed size
    // would lose it.
    const Case cases[] = {
        {"bext claiming 64 MB", Riff(header("bext", 64u << 20) + bext),
         [](const std::string& p) { return PatchBextChunk(p, "A=PCM"); }},
        {"extensible fmt cut short", Rf64(header("fmt ", 40) + FmtPayload(0xFFFE, 0).substr(0, 16)),
         [](const std::string& p) { return StampRF64ChannelMask(p, 0x3F); }},
        {"fact claiming 4 GB", Riff(Chunk("fmt ", FmtPayload(0xFFFE, 0x4)) + header("fact", 0xFFFFFFF0u) + "1234" + data),
         [](const std::string& p) { return PatchWaveHeader(p, 0x3F); }},
        {"fmt claiming 2 GB", Riff(header("fmt ", 0x7FFFFFF0u) + FmtPayload(0xFFFE, 0x4) + data),
         [](const std::string& p) { return PatchWaveHeader(p, 0x3F); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string path = Write("hostile.wav", c.bytes);
        EXPECT_FALSE(c.patch(path));
        EXPECT_EQ(zktest::ReadText(path), c.bytes);
        EXPECT_FALSE(fs::exists(path + ".tmp"));
    }
}
