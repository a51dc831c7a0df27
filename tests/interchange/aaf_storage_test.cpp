// The structured-storage container and the object layer read back what was written, in both
// sector sizes and both byte orders, skip what they do not know, serve streams in pieces, and
// refuse damaged files cleanly.

#include <gtest/gtest.h>

#include <cstring>

#include "base/text_utils.h"
#include "interchange/aaf/aaf_document.h"
#include "interchange/aaf/compound_file.h"

namespace {

// The bytes depend only on the length and the seed, so a test can compute the expected content
// again instead of keeping a copy. With seed 0, index 1 gives 2654435761 >> 13, whose low byte is
// 0xBB.
std::vector<uint8_t> Pattern(size_t n, uint32_t seed)
{
    std::vector<uint8_t> b(n);
    for (size_t i = 0; i < n; ++i) b[i] = uint8_t((i * 2654435761u + seed) >> 13);
    return b;
}

// A header holding an empty content storage, which it returns.
AafObject* NewHeaderAndContent(AafDocument& doc)
{
    // The document holds the header and the header holds the content by a strong reference, so
    // whatever a test adds to the returned object becomes part of the tree that BuildAafFileBytes
    // writes.
    doc.header = NewAafObject(doc, "Header");
    AafObject* content = NewAafObject(doc, "ContentStorage");
    AafSetStrongRef(doc.header, aafpid::kHeaderContent, content);
    return content;
}

const AafAuid kSomeClass = MakeAuid(0x11223344, 0x5566, 0x7788, 1, 2, 3, 4, 5, 6, 7, 8);

}  // namespace

TEST(CompoundFile, TreeAndStreamsSurviveBothSectorSizes)
{
    // Sizes around the mini-stream cut-off, an empty stream, a large one (past 109 FAT sectors
    // with 512-byte sectors, so the sector table needs its extension) and many siblings.
    const size_t sizes[] = {0, 1, 100, 4095, 4096, 200000, 8u << 20};
    // The shift is the base-two logarithm of the sector size: 9 gives 512 bytes, 12 gives 4096.
    for (int shift : {9, 12}) {
        SCOPED_TRACE(shift);
        CfbWriteNode root;
        root.isStorage = true;
        root.clsid = aafid::kRootClass;
        CfbWriteNode* a = root.AddStorage(u"A storage", kSomeClass);
        for (size_t i = 0; i < std::size(sizes); ++i)
            a->AddStream(u"s" + std::u16string(1, char16_t(u'0' + i)), Pattern(sizes[i], uint32_t(i)));
        CfbWriteNode* nested = a->AddStorage(u"nested{1f}", aafid::kRootClass);
        nested->AddStream(u"properties", Pattern(77, 99));
        for (int i = 0; i < 60; ++i) root.AddStream(u"sib" + std::u16string(1, char16_t(u'A' + i)), Pattern(10, i));
        std::vector<uint8_t> bytes = CfbBuildFile(root, aafid::kFileKind512, shift);

        CfbReader reader;
        std::string error;
        ASSERT_TRUE(reader.OpenMemory(bytes.data(), bytes.size(), &error)) << error;
        EXPECT_EQ(bytes[30], shift);                 // the sector size
        EXPECT_EQ(bytes[8], 0x41);                   // the file kind's first byte, 42464141 stored little-endian
        EXPECT_EQ(std::memcmp(bytes.data() + 9, "AFB", 3), 0);
        EXPECT_EQ(reader.Entries()[0].clsid, aafid::kRootClass);
        // Sixty "sib" streams plus "A storage" make 61. The streams s0 to s6 and the nested
        // storage belong to "A storage" and do not count here.
        EXPECT_EQ(reader.Entries()[0].children.size(), 61u);
        int ai = reader.FindChild(0, u"A storage");
        ASSERT_GE(ai, 0);
        EXPECT_EQ(reader.Entries()[size_t(ai)].clsid, kSomeClass);
        for (size_t i = 0; i < std::size(sizes); ++i) {
            int s = reader.FindChild(uint32_t(ai), u"s" + std::u16string(1, char16_t(u'0' + i)));
            ASSERT_GE(s, 0);
            std::vector<uint8_t> back;
            ASSERT_TRUE(reader.ReadStream(uint32_t(s), &back, 64u << 20)) << sizes[i];
            EXPECT_EQ(back, Pattern(sizes[i], uint32_t(i))) << sizes[i];
            // Pieces from an odd offset across sector borders.
            if (sizes[i] > 700) {
                // Bytes 333 to 932 cross the border at 512 in a small-sector file. The 4095-byte
                // stream lies just under the cut-off, in 64-byte mini sectors, so there the same
                // range crosses several borders whatever the sector size.
                uint8_t piece[600];
                ASSERT_EQ(reader.ReadStreamAt(uint32_t(s), 333, piece, sizeof piece), sizeof piece);
                EXPECT_EQ(std::memcmp(piece, back.data() + 333, sizeof piece), 0);
            }
            // The buffer may be null because a read that starts at the stream's end returns 0
            // before there is anything to copy. For the empty stream that start is offset 0.
            EXPECT_EQ(reader.ReadStreamAt(uint32_t(s), sizes[i], nullptr, 10), 0u);  // at the end
        }
        int n = reader.FindChild(uint32_t(ai), u"nested{1f}");
        ASSERT_GE(n, 0);
        std::vector<uint8_t> props;
        ASSERT_TRUE(reader.ReadStream(uint32_t(reader.FindChild(uint32_t(n), u"properties")), &props, 1000));
        EXPECT_EQ(props, Pattern(77, 99));
    }
}

TEST(CompoundFile, DamagedFilesAreRefusedWithAReason)
{
    CfbWriteNode root;
    root.isStorage = true;
    // 5000 bytes are above the 4096-byte cut-off, so the stream gets its own chain of ten 512-byte
    // sectors in the sector table. The loop case at the end needs such a chain.
    root.AddStream(u"x", Pattern(5000, 1));
    const std::vector<uint8_t> good = CfbBuildFile(root, aafid::kFileKind512);
    struct Case { const char* name; std::vector<uint8_t> bytes; };
    std::vector<Case> cases = {
        {"empty", {}},
        {"not a compound file", Pattern(2048, 3)},
        {"header only", std::vector<uint8_t>(good.begin(), good.begin() + 512)},
        {"cut short", std::vector<uint8_t>(good.begin(), good.begin() + 1536)},
    };
    std::vector<uint8_t> badShift = good;
    badShift[30] = 10;
    cases.push_back({"odd sector size", badShift});
    std::vector<uint8_t> fatCount = good;
    // Bytes 44 to 47 count the sectors of the sector table. 65535 of them would take almost 32
    // MiB, so the count has to be checked against the file's size before it is used.
    fatCount[44] = 0xFF;
    fatCount[45] = 0xFF;
    cases.push_back({"sector table larger than the file", fatCount});
    std::vector<uint8_t> notRoot = good;  // the directory loads, then its first entry is no root
    uint32_t dirStart = uint32_t(good[48] | good[49] << 8 | good[50] << 16 | good[51] << 24);
    // Sector n starts at 512 + n * 512 because the header fills the first 512 bytes. Byte 66 of a
    // directory entry is its type: 5 marks the root, and the 1 written here marks an ordinary
    // storage.
    notRoot[512 + size_t(dirStart) * 512 + 66] = 1;
    cases.push_back({"first entry is not the root", notRoot});
    for (const Case& c : cases) {
        CfbReader reader;
        std::string error;
        EXPECT_FALSE(reader.OpenMemory(c.bytes.data(), c.bytes.size(), &error)) << c.name;
        EXPECT_FALSE(error.empty()) << c.name;
        // Nothing of a half-read directory is served.
        std::vector<uint8_t> out;
        EXPECT_TRUE(reader.Entries().empty()) << c.name;
        // After a failed open the entry list is empty, so even index 0 is out of range; both
        // lookups have to report that instead of indexing.
        EXPECT_FALSE(reader.ReadStream(0, &out, 1u << 20)) << c.name;
        EXPECT_EQ(reader.FindChild(0, u"x"), -1) << c.name;
    }
    // A stream chain that loops back on itself is cut, never followed forever.
    std::vector<uint8_t> loop = good;
    uint32_t start;
    CfbReader probe;
    ASSERT_TRUE(probe.OpenMemory(good.data(), good.size(), nullptr));
    start = probe.Entries()[size_t(probe.FindChild(0, u"x"))].startSector;
    // The list of sector-table sectors starts at byte 76 of the header, so these four bytes locate
    // the first one.
    uint32_t fatSector = uint32_t(good[76] | good[77] << 8 | good[78] << 16 | good[79] << 24);
    // Each table entry is four bytes and holds the number of the sector that follows its own. This
    // counts on the stream being laid out in consecutive sectors, so that start + 1 is its second
    // one.
    size_t entry = 512 + size_t(fatSector) * 512 + size_t(start + 1) * 4;  // second sector -> first
    loop[entry] = uint8_t(start);
    loop[entry + 1] = loop[entry + 2] = loop[entry + 3] = 0;
    CfbReader reader;
    // The directory is intact, so opening succeeds and the damage shows only when the stream is
    // read: start, start + 1, start again, without reaching the 5000 bytes.
    ASSERT_TRUE(reader.OpenMemory(loop.data(), loop.size(), nullptr));
    std::vector<uint8_t> back;
    EXPECT_FALSE(reader.ReadStream(uint32_t(reader.FindChild(0, u"x")), &back, 1u << 20));
}

TEST(AafDocumentFile, UnknownClassesAndPropertiesAreKeptAndSkipped)
{
    AafDocument doc;
    AafObject* content = NewHeaderAndContent(doc);
    AafObject* mob = NewAafObject(doc, "MasterMob");
    AafSetString(mob, aafpid::kMobName, "Known");
    AafSetBytes(mob, 0x7A7A, {1, 2, 3});  // a property nobody defines
    AafObject* stranger = NewAafObject(doc, kSomeClass);
    AafSetInt32(stranger, 0x7A7B, -5);
    AafSetStrongRef(mob, 0x7A7C, stranger);
    AafAddToSet(content, aafpid::kContentMobs, mob, aafpid::kMobId, 32);
    std::vector<uint8_t> bytes = BuildAafFileBytes(doc);

    AafFile file;
    std::string error;
    ASSERT_TRUE(OpenAafMemory(bytes.data(), bytes.size(), &file, &error)) << error;
    ASSERT_EQ(AafMobs(file.doc).size(), 1u);
    const AafObject* back = AafMobs(file.doc)[0];
    EXPECT_EQ(AafString(back, aafpid::kMobName), "Known");
    std::vector<uint8_t> raw;
    EXPECT_TRUE(AafGetBytes(back, 0x7A7A, &raw));
    const AafObject* child = AafGetStrong(back, 0x7A7C);
    ASSERT_NE(child, nullptr);
    EXPECT_EQ(child->classId, kSomeClass);
    EXPECT_FALSE(AafIsA(child, "Mob"));
    // The value was stored as 32 bits and is read into 64, so -5 also checks that the sign is
    // extended.
    int64_t v = 0;
    EXPECT_TRUE(AafGetInt(child, 0x7A7B, &v));
    EXPECT_EQ(v, -5);
    // The meta-dictionary was read too.
    EXPECT_FALSE(AafGetStrongList(file.doc.metaDictionary, aafpid::kMetaClassDefinitions).empty());
}

TEST(AafDocumentFile, EssenceStreamIsServedInPieces)
{
    AafDocument doc;
    AafObject* content = NewHeaderAndContent(doc);
    AafObject* essence = NewAafObject(doc, "EssenceData");
    const AafMobId mobId = NewRandomMobId();
    AafSetMobId(essence, aafpid::kEssenceDataMobId, mobId);
    // 3 MiB is exactly three of the 1 MiB chunks read below, so the loop ends on a fourth read
    // that starts at the stream's end and returns 0.
    const std::vector<uint8_t> audio = Pattern(3u << 20, 7);
    essence->Slot(aafpid::kEssenceDataData, AafStoredForm::DataStream).data = audio;
    AafAddToSet(content, aafpid::kContentEssenceData, essence, aafpid::kEssenceDataMobId, 32);
    std::vector<uint8_t> bytes = BuildAafFileBytes(doc);

    AafFile file;
    ASSERT_TRUE(OpenAafMemory(bytes.data(), bytes.size(), &file, nullptr));
    const AafObject* back = AafFindEssenceData(file.doc, mobId);
    ASSERT_NE(back, nullptr);
    ASSERT_EQ(AafStreamSize(file, back, aafpid::kEssenceDataData), audio.size());
    std::vector<uint8_t> joined, chunk(1u << 20);
    for (uint64_t at = 0;;) {
        size_t got = ReadAafStream(file, back, aafpid::kEssenceDataData, at, chunk.data(), chunk.size());
        if (got == 0) break;
        joined.insert(joined.end(), chunk.begin(), chunk.begin() + long(got));
        at += got;
    }
    EXPECT_EQ(joined, audio);
}

// Files written on big-endian machines store every number and name of an object in that order
// (marked 0x42 in its "properties" stream).
TEST(AafDocumentFile, BigEndianObjectsReadAsWritten)
{
    auto be16 = [](std::vector<uint8_t>& b, uint16_t v) { b.push_back(uint8_t(v >> 8)); b.push_back(uint8_t(v)); };
    auto be32 = [&](std::vector<uint8_t>& b, uint32_t v) { be16(b, uint16_t(v >> 16)); be16(b, uint16_t(v)); };
    // Names are stored as UTF-16 with their terminating zero, which counts in the value's size.
    // "H" becomes 00 48 in big-endian order and 48 00 in little-endian.
    auto name = [](const std::string& s, bool big) {
        std::vector<uint8_t> b;
        for (char16_t c : Utf8ToWide(s) + u'\0') {
            b.push_back(uint8_t(big ? c >> 8 : c));
            b.push_back(uint8_t(big ? c : c >> 8));
        }
        return b;
    };
    struct Prop { uint16_t pid, form; std::vector<uint8_t> value; };
    // Builds a "properties" stream: order mark, version byte and property count, then a six-byte
    // record of id, form and size per property, then the values back to back in the same order. No
    // offsets are stored, so a wrong size would shift each later value. One property holding
    // "Header-2" takes 4 + 6 + 18 = 28 bytes.
    auto stream = [&](bool big, const std::vector<Prop>& props) {
        std::vector<uint8_t> b{uint8_t(big ? 0x42 : 0x4C), 0x20};
        std::vector<uint8_t> values;
        if (big) be16(b, uint16_t(props.size())); else { b.push_back(uint8_t(props.size())); b.push_back(0); }
        for (const Prop& p : props) {
            for (uint16_t v : {p.pid, p.form, uint16_t(p.value.size())}) {
                if (big) be16(b, v); else { b.push_back(uint8_t(v)); b.push_back(uint8_t(v >> 8)); }
            }
            values.insert(values.end(), p.value.begin(), p.value.end());
        }
        b.insert(b.end(), values.begin(), values.end());
        return b;
    };
    CfbWriteNode root;
    root.isStorage = true;
    root.clsid = aafid::kRootClass;
    // The root's own properties are little-endian while those below it are big-endian, so the
    // reader has to take the order from each stream's mark. The value names the child storage and
    // must match the name given to AddStorage.
    root.AddStream(u"properties", stream(false, {{0x0002, 0x22, name("Header-2", false)}}));
    CfbWriteNode* header = root.AddStorage(u"Header-2", FindAafClass("Header")->id);
    std::vector<uint8_t> byteOrder;
    // Both bytes are equal, so this value reads the same in either order. The mob id and the
    // rational below are what expose a missing swap.
    be16(byteOrder, 0x4D4D);
    header->AddStream(u"properties", stream(true, {{aafpid::kHeaderByteOrder, 0x82, byteOrder},
                                                   {aafpid::kHeaderContent, 0x22, name("Content-3b03", true)}}));
    CfbWriteNode* content = header->AddStorage(u"Content-3b03", FindAafClass("ContentStorage")->id);
    content->AddStream(u"properties", stream(true, {{aafpid::kContentMobs, 0x3A, name("Mobs-1901", true)}}));
    // The set is spread over three names built on "Mobs-1901": the property holds the base name,
    // this " index" stream lists the members, and each member's storage adds its local key in
    // braces. Local key 0 below therefore belongs to "Mobs-1901{0}", and the 32-byte key repeats
    // the mob's own id.
    std::vector<uint8_t> index;
    be32(index, 1);
    be32(index, 1);
    be32(index, 0xFFFFFFFF);
    be16(index, aafpid::kMobId);
    index.push_back(32);
    be32(index, 0);  // local key
    be32(index, 1);  // reference count
    std::vector<uint8_t> mobId(32, 0);
    mobId[0] = 0x06;
    mobId[16] = 0x12;  // material Data1 = 0x12345678, stored big-endian
    mobId[17] = 0x34;
    mobId[18] = 0x56;
    mobId[19] = 0x78;
    index.insert(index.end(), mobId.begin(), mobId.end());
    content->AddStream(u"Mobs-1901 index", index);
    CfbWriteNode* mob = content->AddStorage(u"Mobs-1901{0}", FindAafClass("CompositionMob")->id);
    std::vector<uint8_t> edit;
    be32(edit, 48000);
    be32(edit, 1);
    mob->AddStream(u"properties", stream(true, {{aafpid::kMobId, 0x82, mobId},
                                                {aafpid::kMobName, 0x82, name("Big \xC3\xA9", true)},
                                                {0x7777, 0x82, edit}}));
    std::vector<uint8_t> bytes = CfbBuildFile(root, aafid::kFileKind512);

    AafFile file;
    std::string error;
    ASSERT_TRUE(OpenAafMemory(bytes.data(), bytes.size(), &file, &error)) << error;
    int64_t order = 0;
    ASSERT_TRUE(AafGetInt(file.doc.header, aafpid::kHeaderByteOrder, &order));
    EXPECT_EQ(order, 0x4D4D);
    ASSERT_EQ(AafMobs(file.doc).size(), 1u);
    const AafObject* back = AafMobs(file.doc)[0];
    EXPECT_EQ(AafString(back, aafpid::kMobName), "Big \xC3\xA9");
    AafMobId id;
    ASSERT_TRUE(AafGetMobId(back, aafpid::kMobId, &id));
    // Without the swap this would read 0x78563412.
    EXPECT_EQ(id.material.data1, 0x12345678u);
    int32_t num = 0, den = 0;
    ASSERT_TRUE(AafGetRational(back, 0x7777, &num, &den));
    EXPECT_EQ(num, 48000);
    EXPECT_EQ(den, 1);
}
