#include <algorithm>
#include <bit>
#include <charconv>
#include <limits>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <random>
#include <csignal>
#include <cstdlib>
#include <thread>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "base/atomic_file.h"
#include "model/file_registry.h"
#include "library/library_index.h"
#include "library/multi_mono.h"
#include "library/library_manager.h"
#include "library/library_upkeep.h"
#include "library/library_scan.h"
#include "support/small_disk.h"
#include "support/test_env.h"

namespace fs = std::filesystem;

namespace {

std::string Golden(const char* name) { return (zktest::ExeDir() / "TestData" / "library" / name).string(); }

void Touch(const fs::path& path, const std::string& text = "x")
{
    std::ofstream(path, std::ios::binary) << text;
}

void SetAge(const fs::path& path, std::chrono::seconds age)
{
    fs::last_write_time(path, fs::file_time_type::clock::now() - age);
}

LibraryFile File(const std::string& path)
{
    LibraryFile f;
    f.path = path;
    f.name = fs::path(path).stem().string();
    f.channels = 2;
    f.duration = 1.0f;
    f.bands = {1.0f, 0.5f, 0.25f, 0.1f, 0.0f};
    return f;
}

}  // namespace

//-----------------------------------------------------------------------------
// Older versions, written by hand from the format description
//-----------------------------------------------------------------------------

TEST(ReadLibraryIndex, Version3WithoutVersionLine)
{
    SoundLibrary lib;
    ASSERT_TRUE(ReadLibraryIndex(Golden("index_v3.zklib"), lib));
    EXPECT_EQ(lib.schemaVersion, 0);
    EXPECT_EQ(lib.name, "index_v3");
    EXPECT_EQ(lib.folder, "/sfx/Old Library");
    ASSERT_EQ(lib.files.size(), 4u);  // the line with an empty path is dropped

    const LibraryFile& door = lib.files[0];
    EXPECT_EQ(door.path, "/sfx/Old Library/Door Slam.wav");
    EXPECT_FLOAT_EQ(door.duration, 1.5f);
    EXPECT_FLOAT_EQ(door.sampleRate, 44100.0f);
    EXPECT_EQ(door.channels, 2);
    EXPECT_FLOAT_EQ(door.bands[4], 0.0625f);
    EXPECT_FLOAT_EQ(door.weight, 0.3f);
    EXPECT_FLOAT_EQ(door.loudnessDb, -18.5f);
    EXPECT_EQ(door.midiNote, 69);
    EXPECT_FLOAT_EQ(door.attackTime, 0.01f);
    // The 30th field is the description: the whole rest of the line, unescaped.
    EXPECT_EQ(door.description, "Heavy door\tslam\nclose");
    EXPECT_EQ(door.keywords, "");
    EXPECT_EQ(door.fileId, "");
    EXPECT_EQ(door.layoutCode, -1);

    EXPECT_FLOAT_EQ(lib.files[1].duration, 0.0f);  // "x"
    EXPECT_EQ(lib.files[1].channels, 64);           // 100 clamped
    EXPECT_EQ(lib.files[2].channels, 0);            // -3 clamped
    EXPECT_EQ(lib.files[3].channels, 64);           // 65537 clamped, not cut to 1
}

TEST(ReadLibraryIndex, Version5IdentityFields)
{
    SoundLibrary lib;
    ASSERT_TRUE(ReadLibraryIndex(Golden("index_v5.zklib"), lib));
    EXPECT_EQ(lib.schemaVersion, 5);
    EXPECT_EQ(lib.scannedTime, 1700000000);
    ASSERT_EQ(lib.files.size(), 2u);
    const LibraryFile& hit = lib.files[0];
    EXPECT_EQ(hit.fileId, "5e1f000000000005");
    EXPECT_EQ(hit.fingerprint, 255u);  // fourteen zeros and ff
    EXPECT_EQ(hit.fileSize, 123456u);
    EXPECT_EQ(hit.modifiedTime, 1699999999);
    EXPECT_EQ(hit.description, "Metal hit");
    EXPECT_EQ(lib.files[1].fingerprint, 0xabu);  // upper-case hex
    EXPECT_EQ(lib.files[1].modifiedTime, 0);     // not a number keeps the default

    FileRef ref;
    ASSERT_TRUE(FindRegisteredFile(GetFileRegistry(), "5e1f000000000005", ref));
    EXPECT_EQ(ref.location, "/sfx/v5/Hit.wav");
    EXPECT_EQ(ref.size, 123456u);
}

TEST(ReadLibraryIndex, Version9And10FieldLists)
{
    SoundLibrary v9;
    ASSERT_TRUE(ReadLibraryIndex(Golden("index_v9.zklib"), v9));
    ASSERT_EQ(v9.files.size(), 1u);
    EXPECT_EQ(v9.schemaVersion, 9);
    EXPECT_EQ(v9.files[0].interpretation, 2);
    EXPECT_FLOAT_EQ(v9.files[0].inharmonicity, 0.0f);
    EXPECT_EQ(v9.files[0].description, "Light rain");
    EXPECT_EQ(v9.files[0].keywords, "rain water\tdrops");  // the rest of the line
    EXPECT_EQ(v9.files[0].multiMonoGroup, 0u);  // a lone _L file is regrouped into no set

    SoundLibrary v10;
    ASSERT_TRUE(ReadLibraryIndex(Golden("index_v10.zklib"), v10));
    ASSERT_EQ(v10.files.size(), 1u);
    const LibraryFile& bell = v10.files[0];
    EXPECT_EQ(v10.schemaVersion, 10);
    EXPECT_EQ(bell.channels, 6);
    EXPECT_EQ(bell.bitsPerSample, 32);
    EXPECT_EQ(bell.fingerprint, 0xfedcba9876543210u);
    EXPECT_EQ(bell.layoutCode, 6);
    EXPECT_EQ(bell.interpretation, 1);
    EXPECT_FLOAT_EQ(bell.inharmonicity, 0.125f);
    EXPECT_EQ(bell.description, "Church bell");
    EXPECT_EQ(bell.keywords, "bell metal");
}

TEST(ReadLibraryIndex, PaletteHeaderLines)
{
    SoundLibrary lib;
    ASSERT_TRUE(ReadLibraryIndex(Golden("index_v11_palette.zklib"), lib));
    EXPECT_EQ(lib.schemaVersion, 11);
    EXPECT_TRUE(lib.savedPalette);
    EXPECT_EQ(lib.paletteInterpret, 3);
    EXPECT_TRUE(lib.mmDisableGrouping);
    EXPECT_EQ(lib.folder, "");
    // Header texts stand as written: a backslash sequence in a name is part of the name.
    EXPECT_EQ(lib.previousNames, (std::vector<std::string>{"Old Hits", "Hits\\nSecond line"}));
    ASSERT_EQ(lib.files.size(), 1u);
    EXPECT_EQ(lib.files[0].multiMonoGroup, 0u);  // grouping is off for this library
    EXPECT_EQ(lib.files[0].description, "Kick\tdrum");
}

TEST(ReadLibraryIndex, MissingFileAndEmptyPalette)
{
    fs::path dir = zktest::MakeScratchDir("index");
    SoundLibrary lib;
    lib.name = "kept";
    EXPECT_FALSE(ReadLibraryIndex((dir / "none.zklib").string(), lib));
    EXPECT_EQ(lib.name, "kept");

    Touch(dir / "empty.zklib", "# Zelkora SFX Library v11\r\n# folder: \r\n# files: 0\r\n# savedPalette: 1\r\n");
    EXPECT_FALSE(ReadLibraryIndex((dir / "empty.zklib").string(), lib));

    // A pipe with the extension is refused at once instead of waiting for a writer.
    const fs::path pipe = dir / "pipe.zklib";
    ASSERT_EQ(mkfifo(pipe.c_str(), 0600), 0);
    EXPECT_FALSE(ReadLibraryIndex(pipe.string(), lib));
}

TEST(ReadLibraryIndex, FolderHeaderFromOlderAndOwnWriters)
{
    // The header is written as it stands. An earlier writer of ours escaped it; such a value is
    // unescaped only where it has no other reading.
    struct Case { const char* header; const char* fileLine; const char* folder; };
    const Case cases[] = {
        {"D:\\new\\Hits", "/sfx/a.wav\ta", "D:\\new\\Hits"},                // Windows folder, as it stands
        {"\\\\nas\\sfx\\new", "/sfx/a.wav\ta", "\\\\nas\\sfx\\new"},    // UNC folder, as it stands
        // An escaped Windows folder: its files lie under the unescaped folder.
        {"D:\\\\new\\\\Hits", "D:\\\\new\\\\Hits\\\\a.wav\ta", "D:\\new\\Hits"},
        // A Linux folder named with a literal backslash sequence is that name.
        {"/sfx/Line\\nbreak", "/sfx/Line\\\\nbreak/a.wav\ta", "/sfx/Line\\nbreak"},
        {"/sfx/Line\\nbreak", "/sfx/a.wav\ta", "/sfx/Line\\nbreak"},
        // An escaped header whose files lie under the unescaped folder only.
        {"/sfx/a\\\\b", "/sfx/a\\\\b/x.wav\tx", "/sfx/a\\b"},
    };
    fs::path dir = zktest::MakeScratchDir("index");
    for (const Case& c : cases) {
        Touch(dir / "Hits.zklib", std::string("# Zelkora SFX Library v11\n# folder: ") + c.header + "\n# files: 1\n" +
                                      c.fileLine + "\n");
        SoundLibrary lib;
        ASSERT_TRUE(ReadLibraryIndex((dir / "Hits.zklib").string(), lib)) << c.header;
        EXPECT_EQ(lib.folder, c.folder) << c.header;
    }

    // What our writer puts down reads back unchanged, backslashes and all.
    for (const char* folder : {"\\\\nas\\sfx\\new", "/sfx/a\\\\b\\t\\n", "/sfx/\x01odd", "\x01" "a\\\\n", "C:\\\\x\x02"}) {
        SoundLibrary lib;
        lib.folder = folder;
        lib.files.push_back(File(std::string(folder) + "/a.wav"));
        ASSERT_TRUE(WriteLibraryIndex(lib, (dir / "Own.zklib").string()));
        SoundLibrary back;
        ASSERT_TRUE(ReadLibraryIndex((dir / "Own.zklib").string(), back));
        EXPECT_EQ(back.folder, lib.folder);
    }
}

// A version line that is damaged (no number) or older than the oldest format still loads the
// library by the oldest field list; the number it states is kept, so a scan analyses afresh.
TEST(ReadLibraryIndex, ADamagedVersionLineStillLoadsTheLibrary)
{
    const std::string line = "/sfx/a.wav\ta\t1.5\t48000\t2\n";
    struct Case { const char* name; std::string text; int schema; };
    const Case cases[] = {
        {"negative", "# Zelkora SFX Library v-7\n# folder: /sfx\n" + line, -7},
        {"too old", "# Zelkora SFX Library v2\n# folder: /sfx\n" + line, 2},
        {"no number", "# Zelkora SFX Library vX\n# folder: /sfx\n" + line, 3},
    };
    fs::path dir = zktest::MakeScratchDir("index");
    for (const Case& c : cases) {
        const fs::path path = dir / (std::string(c.name) + ".zklib");
        Touch(path, c.text);
        SoundLibrary lib;
        ASSERT_TRUE(ReadLibraryIndex(path.string(), lib)) << c.name << ": the library is skipped";
        EXPECT_EQ(lib.folder, "/sfx") << c.name;
        ASSERT_EQ(lib.files.size(), 1u) << c.name;
        EXPECT_EQ(lib.files[0].path, "/sfx/a.wav") << c.name;
        EXPECT_FLOAT_EQ(lib.files[0].duration, 1.5f) << c.name;
        EXPECT_EQ(lib.files[0].channels, 2) << c.name;
        EXPECT_EQ(lib.schemaVersion, c.schema) << c.name;
    }
}

// Only our own index files load: anything else is refused whole and leaves the record as it was.
TEST(ReadLibraryIndex, RefusesWhatIsNoIndexOfOurs)
{
    const std::string line = "/sfx/a.wav\ta\t1\t48000\t2\n";
    struct Case { const char* name; std::string text; };
    const Case cases[] = {
        {"riff", std::string("RIFF\x24\0\0\0WAVEfmt \x10\0\0\0\x01\0\x02\0", 24) + "\n\tdata\t\t\n"},
        {"random", "x\x93\x01\tq\t\x7f\n\xff\xfe\tz\n"},
        {"files first", line + "# Zelkora SFX Library v11\n"},
    };
    fs::path dir = zktest::MakeScratchDir("index");
    for (const Case& c : cases) {
        const fs::path path = dir / (std::string(c.name) + ".zklib");
        Touch(path, c.text);
        SoundLibrary lib;
        lib.folder = "kept";
        lib.files.push_back(File("/kept.wav"));
        EXPECT_FALSE(ReadLibraryIndex(path.string(), lib)) << c.name;
        EXPECT_EQ(lib.folder, "kept") << c.name;
        EXPECT_EQ(lib.files.size(), 1u) << c.name;
    }

    // Larger than any index: refused without being read (a sparse file costs no disk), and why.
    const fs::path big = dir / "big.zklib";
    Touch(big, "# Zelkora SFX Library v11\n# folder: /sfx\n" + line);
    fs::resize_file(big, kMaxLibraryIndexBytes + 1);
    SoundLibrary lib;
    std::string why;
    EXPECT_FALSE(ReadLibraryIndex(big.string(), lib, &why));
    EXPECT_TRUE(lib.files.empty());
    EXPECT_EQ(why, "it is larger than 4 GB");
}

// A large collection's index (here above 64 MiB through long descriptions) loads whole.
TEST(ReadLibraryIndex, LargeIndexLoads)
{
    const fs::path path = zktest::MakeScratchDir("index") / "Large.zklib";
    {
        std::ofstream out(path, std::ios::binary);
        out << "# Zelkora SFX Library v11\n# folder: /sfx\n";
        const std::string description(1 << 20, 'd');
        for (int i = 0; i < 66; ++i)
            out << "/sfx/f" << i << ".wav\tf" << i << std::string(36, '\t') << description << "\tkey\n";
    }
    ASSERT_GT(fs::file_size(path), uint64_t(64) << 20);
    SoundLibrary lib;
    ASSERT_TRUE(ReadLibraryIndex(path.string(), lib));
    ASSERT_EQ(lib.files.size(), 66u);
    EXPECT_EQ(lib.files[65].path, "/sfx/f65.wav");
    EXPECT_EQ(lib.files[65].description.size(), size_t(1) << 20);
    EXPECT_EQ(lib.files[65].keywords, "key");
}

// Bytes this process has read through the read calls so far.
uint64_t BytesReadSoFar()
{
    std::ifstream in("/proc/self/io");
    std::string key;
    uint64_t value = 0;
    while (in >> key >> value)
        if (key == "rchar:") return value;
    return 0;
}

// What a crash can leave: the index, then zero bytes where the last write's data never came (a
// few megabytes of them, or gigabytes over a sparse stretch). The lines before them load, the
// line they cut and everything after is never taken for a record, the reading stops where they
// begin, and the damage is said.
TEST(ReadLibraryIndex, ZeroBytesEndTheIndexWithANotice)
{
    const fs::path dir = zktest::MakeScratchDir("index");
    const std::string lines = "# Zelkora SFX Library v11\n# folder: /sfx\n/sfx/a.wav\ta\n/sfx/b.wav\tb\n";
    struct Case {
        std::string name;
        std::string before;  // the text up to the zeros
        uint64_t zeros;
        std::string after;   // text after them (never read)
        size_t files;
    };
    const Case cases[] = {
        {"AtALineStart", lines, uint64_t(52) << 20, "", 2},
        {"InsideALine", lines + "/sfx/c.wav\tc", 3 << 20, "\n/sfx/d.wav\td\n", 2},
        {"SparseGigabytes", lines, uint64_t(3) << 30, "", 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path path = dir / (c.name + ".zklib");
        {
            std::ofstream out(path, std::ios::binary);
            out << c.before;
        }
        fs::resize_file(path, c.before.size() + c.zeros);  // sparse: no disk is spent on them
        if (!c.after.empty()) std::ofstream(path, std::ios::binary | std::ios::app) << c.after;
        TakeLibraryIndexNotice();
        const uint64_t readBefore = BytesReadSoFar();
        SoundLibrary lib;
        ASSERT_TRUE(ReadLibraryIndex(path.string(), lib));
        EXPECT_LT(BytesReadSoFar() - readBefore, uint64_t(8) << 20) << "the reading stopped at the zeros";
        ASSERT_EQ(lib.files.size(), c.files);
        EXPECT_EQ(lib.files[0].path, "/sfx/a.wav");
        EXPECT_EQ(lib.files[1].path, "/sfx/b.wav");
        EXPECT_EQ(lib.folder, "/sfx");
        EXPECT_EQ(TakeLibraryIndexNotice(), "The index of the library " + c.name +
                                                " is damaged: it ends in zero bytes (what a write cut short leaves). "
                                                "The 2 files before them were loaded; a rescan writes it anew");
    }
    // Nothing but zeros: no index at all, refused with the reason.
    const fs::path zeros = dir / "Zeros.zklib";
    std::ofstream(zeros, std::ios::binary).close();
    fs::resize_file(zeros, 1 << 20);
    SoundLibrary lib;
    std::string why;
    EXPECT_FALSE(ReadLibraryIndex(zeros.string(), lib, &why));
    EXPECT_EQ(why, "it is damaged: it begins with zero bytes (what a write cut short leaves)");
}

// A line that runs on for longer than any index line (no line end for hundreds of megabytes)
// ends the index the same way, before it is held whole.
TEST(ReadLibraryIndex, AnEndlessLineEndsTheIndex)
{
    const fs::path path = zktest::MakeScratchDir("index") / "Endless.zklib";
    {
        std::ofstream out(path, std::ios::binary);
        out << "# Zelkora SFX Library v11\n# folder: /sfx\n/sfx/a.wav\ta\n/sfx/b.wav\t";
        const std::string block(1 << 20, 'x');
        for (uint64_t written = 0; written <= kMaxIndexLineBytes; written += block.size()) out << block;
        out << "\n/sfx/c.wav\tc\n";
    }
    TakeLibraryIndexNotice();
    SoundLibrary lib;
    ASSERT_TRUE(ReadLibraryIndex(path.string(), lib));
    ASSERT_EQ(lib.files.size(), 1u);
    EXPECT_EQ(lib.files[0].path, "/sfx/a.wav");
    EXPECT_NE(TakeLibraryIndexNotice().find("a line longer than any index line"), std::string::npos);
}

// The index is read in parts: a line cut anywhere between two parts, between its CR and LF too,
// reads whole.
TEST(ReadLibraryIndex, LinesCutBetweenReadPartsReadWhole)
{
    const fs::path path = zktest::MakeScratchDir("index") / "Cut.zklib";
    const std::string header = "# Zelkora SFX Library v11\r\n# folder: /sfx\r\n";
    const std::string before = "/sfx/a.wav\ta" + std::string(36, '\t');
    const std::string after = "\tkw\r\n";
    for (int cut = -2; cut <= 2; ++cut) {
        SCOPED_TRACE(cut);
        // The first record's line ends `cut` bytes after the end of the first part.
        const size_t pad = kLibraryIndexReadPart + size_t(cut) - header.size() - before.size() - after.size();
        std::ofstream(path, std::ios::binary | std::ios::trunc)
            << header << before << std::string(pad, 'd') << after << "/sfx/b.wav\tb\r\n";
        SoundLibrary lib;
        ASSERT_TRUE(ReadLibraryIndex(path.string(), lib));
        ASSERT_EQ(lib.files.size(), 2u);
        EXPECT_EQ(lib.files[0].description.size(), pad);
        EXPECT_EQ(lib.files[0].keywords, "kw");
        EXPECT_EQ(lib.files[1].path, "/sfx/b.wav");
        EXPECT_EQ(lib.files[1].name, "b");
    }
}

// The file lines of a large index are parsed side by side: every record must come out in the
// order of its line, parsed with the version in force at its line, as that line read alone would,
// with the lines that hold no file dropped wherever they fall.
TEST(ReadLibraryIndex, LinesParsedSideBySideReadAsEachAlone)
{
    const fs::path folder = zktest::MakeScratchDir("index");
    std::mt19937 random(70);
    std::uniform_real_distribution<float> value(-100.0f, 20000.0f);
    SoundLibrary written;
    written.folder = "/sfx";
    for (int i = 0; i < 7000; ++i) {
        LibraryFile f = File("/sfx/f" + std::to_string(i) + ".wav");
        f.duration = value(random);
        for (float& band : f.bands) band = value(random);
        f.loudnessDb = value(random);
        f.inharmonicity = value(random);
        f.fileId = "id" + std::to_string(i);
        f.fileSize = random();
        f.modifiedTime = random();
        f.description = "d\t" + std::to_string(i);
        f.keywords = "k" + std::to_string(i);
        written.files.push_back(f);
    }
    const std::string formatted = FormatLibraryIndex(written);
    std::vector<std::string> lines;
    for (size_t at = formatted.find("/sfx/"); at < formatted.size();) {
        const size_t end = formatted.find('\n', at);
        lines.push_back(formatted.substr(at, end - at));
        at = end + 1;
    }
    // Lines with their version; a version line half way, lines without a path here and there.
    std::string text = "# Zelkora SFX Library v11\r\n# folder: /sfx\r\n";
    std::vector<std::pair<int, std::string>> kept;
    int version = 11;
    for (size_t i = 0; i < lines.size(); ++i) {
        if (i == 4000) {
            text += "# Zelkora SFX Library v8\r\n";
            version = 8;
        }
        if (i % 97 == 5 || i == 0 || i + 1 == lines.size()) {
            text += "\tno path" + std::string(40, '\t') + "\r\n";
            continue;
        }
        text += lines[i] + "\r\n";
        kept.emplace_back(version, lines[i]);
    }
    ASSERT_GT(text.size(), kLibraryIndexReadPart);
    std::ofstream(folder / "Many.zklib", std::ios::binary) << text;
    SoundLibrary read;
    ASSERT_TRUE(ReadLibraryIndex((folder / "Many.zklib").string(), read));
    ASSERT_EQ(read.files.size(), kept.size());
    EXPECT_EQ(read.schemaVersion, 8);

    auto recordLine = [](const LibraryFile& f) {
        SoundLibrary one;
        one.files.push_back(f);
        const std::string t = FormatLibraryIndex(one);
        return t.substr(t.find("# files: 1\n") + 11);
    };
    const fs::path alonePath = folder / "One.zklib";
    for (size_t i = 0; i < kept.size(); i += 23) {
        std::ofstream(alonePath, std::ios::binary | std::ios::trunc)
            << "# Zelkora SFX Library v" << kept[i].first << "\n# folder: /sfx\n" << kept[i].second << "\n";
        SoundLibrary alone;
        ASSERT_TRUE(ReadLibraryIndex(alonePath.string(), alone));
        ASSERT_EQ(alone.files.size(), 1u);
        ASSERT_EQ(recordLine(read.files[i]), recordLine(alone.files[0])) << "line " << i;
    }
}

// An index too large for the memory there is fails the whole read: a shortened index must not
// pass for the library. Run in a child whose address space is capped just above what it uses.
TEST(ReadLibraryIndex, RunningOutOfMemoryFailsTheWholeRead)
{
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "a sanitizer's shadow memory cannot live under an address-space cap";
#else
    const fs::path path = zktest::MakeScratchDir("index") / "Huge.zklib";
    {
        std::ofstream out(path, std::ios::binary);
        out << "# Zelkora SFX Library v11\n# folder: /sfx\n/sfx/small.wav\tsmall\n";
        out << "/sfx/huge.wav\thuge\t1\t48000\t2\t16" << std::string(32, '\t') << std::string(40 << 20, 'd') << "\n";
    }
    // In a fresh process (no memory kept from earlier tests to reuse), capped at what it maps now
    // and room for the file's bytes, but not for the description they hold.
    auto readUnderCap = [&path] {
        long pages = 0;
        if (FILE* statm = std::fopen("/proc/self/statm", "r")) {
            if (std::fscanf(statm, "%ld", &pages) != 1) pages = 0;
            std::fclose(statm);
        }
        const rlim_t cap = rlim_t(pages) * rlim_t(sysconf(_SC_PAGESIZE)) + rlim_t(fs::file_size(path)) + (rlim_t(8) << 20);
        struct rlimit lim = {cap, cap};
        setrlimit(RLIMIT_AS, &lim);
        SoundLibrary lib;
        lib.folder = "kept";
        if (ReadLibraryIndex(path.string(), lib)) {
            std::fprintf(stderr, lib.files.size() < 2 ? "partial index passed\n" : "the cap left room for it all\n");
            std::_Exit(1);
        }
        std::fprintf(stderr, lib.folder == "kept" && lib.files.empty() ? "refused\n" : "the record changed\n");
        std::_Exit(0);
    };
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(readUnderCap(), testing::ExitedWithCode(0), "^refused\n$");
#endif
}

//-----------------------------------------------------------------------------
// Writing
//-----------------------------------------------------------------------------

TEST(WriteLibraryIndex, RoundTripKeepsTextsAndHeaders)
{
    fs::path dir = zktest::MakeScratchDir("index");
    SoundLibrary lib;
    lib.folder = "/sfx/Literal\\nname\\\\folder";  // header texts are written as they stand
    lib.scannedTime = 1712345678;
    lib.paletteInterpret = 2;
    lib.mmDisableGrouping = true;
    lib.previousNames = {"First", "Sec\\r\\nond"};
    LibraryFile f = File("/sfx/a\tb\\c.wav");
    f.name = "a\tb\\c";
    f.description = "tab\there\nline\rcr\\slash \\n";
    f.keywords = "key\twords";
    f.fileId = "0123456789abcdef";
    f.fingerprint = 0x00ff00ff00ff00ffull;
    f.fileSize = 1ull << 40;
    f.modifiedTime = -5;
    f.multiMonoGroup = 9;
    f.layoutCode = 6;
    f.interpretation = 3;
    f.inharmonicity = 0.333333f;
    f.pitchHz = 1.23456789e8f;
    f.spectralFlux = 1e-7f;
    lib.files.push_back(f);

    const std::string path = (dir / "Round.zklib").string();
    ASSERT_TRUE(WriteLibraryIndex(lib, path));
    const std::string text = ReadTextFile(path);
    EXPECT_EQ(text.rfind("# Zelkora SFX Library v11\n# folder: /sfx/Literal\\nname\\\\folder\n# files: 1\n", 0), 0u) << text;
    EXPECT_NE(text.find("\n# previousName: Sec\\r\\nond\n"), std::string::npos) << text;
    EXPECT_NE(text.find("\t1.23457e+08\t"), std::string::npos);
    EXPECT_NE(text.find("\t1e-07\t"), std::string::npos);
    EXPECT_NE(text.find("\t00ff00ff00ff00ff\t"), std::string::npos);

    SoundLibrary back;
    ASSERT_TRUE(ReadLibraryIndex(path, back));
    EXPECT_EQ(back.folder, lib.folder);
    EXPECT_EQ(back.previousNames, lib.previousNames);
    EXPECT_EQ(back.scannedTime, lib.scannedTime);
    EXPECT_EQ(back.paletteInterpret, 2);
    EXPECT_TRUE(back.mmDisableGrouping);
    EXPECT_EQ(back.schemaVersion, 11);
    ASSERT_EQ(back.files.size(), 1u);
    const LibraryFile& r = back.files[0];
    EXPECT_EQ(r.path, f.path);
    EXPECT_EQ(r.name, f.name);
    EXPECT_EQ(r.description, f.description);
    EXPECT_EQ(r.keywords, f.keywords);
    EXPECT_EQ(r.fingerprint, f.fingerprint);
    EXPECT_EQ(r.fileSize, f.fileSize);
    EXPECT_EQ(r.modifiedTime, -5);
    EXPECT_EQ(r.layoutCode, 6);
    EXPECT_EQ(r.interpretation, 3);
    EXPECT_FLOAT_EQ(r.inharmonicity, 0.333333f);
    EXPECT_FLOAT_EQ(r.weight, 0.5f);
    EXPECT_FLOAT_EQ(r.loudnessDb, -100.0f);
}

// The bits of every number of a record, its texts and its integers, in field order.
std::vector<std::string> RecordFields(const LibraryFile& f)
{
    std::vector<std::string> out = {f.path.str(), f.name.str(), f.description.str(), f.keywords.str(), f.fileId.str()};
    for (uint64_t v : {f.fingerprint, f.fileSize, uint64_t(f.modifiedTime), f.multiMonoGroup, uint64_t(int64_t(f.channels)),
                       uint64_t(int64_t(f.bitsPerSample)), uint64_t(int64_t(f.multiMonoRole)), uint64_t(int64_t(f.layoutCode)),
                       uint64_t(int64_t(f.interpretation)), uint64_t(int64_t(f.midiNote))})
        out.push_back(std::to_string(v));
    for (float v : {f.duration, f.sampleRate, f.bands[0], f.bands[1], f.bands[2], f.bands[3], f.bands[4], f.brightness,
                    f.highRatio, f.weight, f.crestDb, f.peakPosition, f.zeroCrossRate, f.crestDb2, f.loudnessDb,
                    f.temporalCentroid, f.spectralFlux, f.pitchHz, f.pitchCents, f.pitchConfidence, f.flatness,
                    f.harmonicity, f.inharmonicity, f.attackPosition, f.attackTime})
        out.push_back(std::to_string(std::bit_cast<uint32_t>(v)));
    return out;
}

// Rows at the edges of what a record holds: what a read gives is what the next write and read
// give again, bit for bit, and the texts and integers are those written.
TEST(ReadLibraryIndex, EdgeRowsReadBackIdentically)
{
    std::vector<LibraryFile> rows;
    {
        LibraryFile bare;  // a path and nothing else
        bare.path = "/a.wav";
        rows.push_back(bare);
    }
    {
        LibraryFile deep = File("/sfx");  // a path of 4,000 bytes, 200 folders deep
        std::string path;
        for (int i = 0; i < 200; ++i) path += "/folder " + std::to_string(1000000000 + i) + "x";
        deep.path = path + "/long.wav";
        deep.name = std::string(900, 'n');
        deep.description = std::string(3000, 'd');
        rows.push_back(deep);
    }
    {
        LibraryFile utf8 = File("/sfx/Caf\xC3\xA9/T\xC3\xBCr_Knall_\xE6\x97\xA5\xE6\x9C\xAC_\xF0\x9F\x8E\xAC.wav");
        utf8.description = "\xE3\x83\x89\xE3\x82\xA2 slammed, caf\xC3\xA9";
        utf8.keywords = "\xE3\x83\x89\xE3\x82\xA2, door";
        utf8.fileId = "00000000000000\xC3\xA9";
        rows.push_back(utf8);
    }
    {
        LibraryFile extreme = File("/sfx/extreme.wav");  // integers at their ends, floats at theirs
        extreme.fileId = "ffffffffffffffff";
        extreme.fingerprint = UINT64_MAX;
        extreme.fileSize = UINT64_MAX;
        extreme.modifiedTime = INT64_MIN;
        extreme.channels = 64;
        extreme.bitsPerSample = 64;
        extreme.layoutCode = 10;
        extreme.interpretation = 3;
        extreme.midiNote = 127;
        extreme.duration = std::numeric_limits<float>::max();
        extreme.sampleRate = 768000.0f;
        extreme.bands = {std::numeric_limits<float>::denorm_min(), 1.0f, -1e-30f, 1e30f, 0.0f};
        extreme.loudnessDb = -std::numeric_limits<float>::max();
        extreme.pitchHz = 1.23456789e8f;
        extreme.pitchCents = -49.99999f;
        extreme.spectralFlux = std::numeric_limits<float>::min();
        extreme.attackTime = 3600.000001f;
        rows.push_back(extreme);
    }
    {
        LibraryFile escaped = File("/sfx/tab\there back\\slash.wav");  // what the lines escape
        escaped.description = "line\nbreak\rand \\n";
        escaped.keywords = "";
        rows.push_back(escaped);
        escaped.path = "/sfx/keywords only.wav";
        escaped.description = "";
        escaped.keywords = "key\twords, \\";
        rows.push_back(escaped);
        // A tab and a backslash before a "t" are two texts, whatever the order they come in.
        for (const char* text : {"x\ty", "x\\ty", "x\ty", "x\\ty"}) {
            escaped.path = "/sfx/" + std::to_string(rows.size()) + ".wav";
            escaped.description = text;
            escaped.keywords = text;
            rows.push_back(escaped);
        }
    }

    const fs::path dir = zktest::MakeScratchDir("index_edges");
    SoundLibrary lib;
    lib.folder = "/sfx";
    lib.mmDisableGrouping = true;
    lib.files = rows;
    SoundLibrary first, second;
    ASSERT_TRUE(WriteLibraryIndex(lib, (dir / "First.zklib").string()));
    ASSERT_TRUE(ReadLibraryIndex((dir / "First.zklib").string(), first));
    ASSERT_TRUE(WriteLibraryIndex(first, (dir / "Second.zklib").string()));
    ASSERT_TRUE(ReadLibraryIndex((dir / "Second.zklib").string(), second));
    ASSERT_EQ(first.files.size(), rows.size());
    ASSERT_EQ(second.files.size(), rows.size());
    for (size_t i = 0; i < rows.size(); ++i) {
        const std::vector<std::string> written = RecordFields(rows[i]), read = RecordFields(first.files[i]);
        EXPECT_EQ(RecordFields(second.files[i]), read) << "row " << i;
        // The texts and integers are those written; the floats are those a write of six digits keeps.
        for (size_t k = 0; k < 15; ++k) EXPECT_EQ(read[k], written[k]) << "row " << i << " field " << k;
    }
    // Texts that rows repeat are held once.
    EXPECT_EQ(first.files[6].description.data(), first.files[8].description.data());
    EXPECT_EQ(first.files[7].keywords.data(), first.files[9].keywords.data());
    EXPECT_NE(first.files[6].description.data(), first.files[7].description.data());
    EXPECT_EQ(first.files[3].duration, 3.40282e38f);
    EXPECT_EQ(first.files[3].bands[3], 1e30f);
}

// A name that is its path's stem shares the path's text; every other name is held as given. Both
// read back and write again byte for byte.
TEST(ReadLibraryIndex, NamesReadBackWhetherTheyShareThePathOrNot)
{
    struct Case {
        const char* path;
        const char* name;
        bool shares;
    };
    const Case cases[] = {
        {"/sfx/Doors/Slam 01.wav", "Slam 01", true},
        {"/sfx/Doors/Slam 01.wav", "Slam 01.wav", false},    // the leaf, not the stem
        {"/sfx/Doors/Slam 01.wav", "Slam", false},           // a prefix of the stem
        {"/sfx/Doors/Slam 01.wav", "", false},               // no name at all
        {"/sfx/Doors/Slam.01.wav", "Slam.01", true},         // the last dot ends the stem
        {"/sfx/Doors/.hidden", ".hidden", true},             // a leading dot is no extension
        {"/sfx/Doors/no extension", "no extension", true},
        {"Slam.wav", "Slam", false},                         // a path without a folder holds no stem
        {"/sfx/Doors/", "", true},                           // a folder: an empty stem
        {"C:\\sfx\\Doors\\Slam.wav", "Slam", true},          // either separator
        {"/sfx/Doors/Slam.wav", "Doors/Slam", false},        // a name holding a separator
        {"/sfx/Doors/Slam.wav", "\\", false},
        {"/sfx/Caf\xC3\xA9/T\xC3\xBCr_\xE6\x97\xA5\xF0\x9F\x8E\xAC.wav", "T\xC3\xBCr_\xE6\x97\xA5\xF0\x9F\x8E\xAC", true},
        {"/sfx/tab\there/line\nbreak.wav", "line\nbreak", true},  // escaped in the line
        {"/sfx/a/b.wav", "b\tc", false},
    };
    SoundLibrary lib;
    lib.folder = "/sfx";
    lib.mmDisableGrouping = true;
    for (const Case& c : cases) {
        LibraryFile f;
        f.path = c.path;
        f.name = c.name;
        lib.files.push_back(f);
    }
    const fs::path dir = zktest::MakeScratchDir("index_names");
    ASSERT_TRUE(WriteLibraryIndex(lib, (dir / "First.zklib").string()));
    SoundLibrary read;
    ASSERT_TRUE(ReadLibraryIndex((dir / "First.zklib").string(), read));
    ASSERT_EQ(read.files.size(), std::size(cases));
    for (size_t i = 0; i < std::size(cases); ++i) {
        EXPECT_EQ(read.files[i].path, cases[i].path) << "row " << i;
        EXPECT_EQ(read.files[i].name, cases[i].name) << "row " << i;
        EXPECT_EQ(read.files[i].name.IsStem(), cases[i].shares) << "row " << i;
    }
    ASSERT_TRUE(WriteLibraryIndex(read, (dir / "Second.zklib").string()));
    std::ifstream first(dir / "First.zklib", std::ios::binary), second(dir / "Second.zklib", std::ios::binary);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(first), {}), std::string(std::istreambuf_iterator<char>(second), {}));

    // A record given another path (a file found elsewhere) keeps the name it had.
    LibraryFile moved = read.files[0];
    moved.path = "/elsewhere/Other.wav";
    EXPECT_EQ(moved.name, "Slam 01");
}

// Ids of the registry's own form are held in 8 bytes, any other as text: either reads back, writes
// again byte for byte and is registered under its own text.
TEST(ReadLibraryIndex, FileIdsOfAnyFormReadBackAndRegisterAsWritten)
{
    const std::string ids[] = {
        "7a11d0a1b2c3d4e5", "7a11ffffffffffff", "007a11ffffffffff", "0000000000000000", "7A11D0A1B2C3D4E5",
        "7a11d0a1b2c3d4e",  "7a11d0a1b2c3d4e5f", "7a11-door",       "7a11\\d0a1b2c3d4e5",  // a backslash in it
        "7a\xC3\xA9" "11d0a1b2c3d4",  // 16 bytes, two of them no digit
        "",
    };
    SoundLibrary lib;
    lib.folder = "/sfx/Ids";
    lib.mmDisableGrouping = true;
    for (size_t i = 0; i < std::size(ids); ++i) {
        LibraryFile f;
        f.path = "/sfx/Ids/id_" + std::to_string(i) + ".wav";
        f.name = "id_" + std::to_string(i);
        f.fileId = ids[i];
        lib.files.push_back(f);
    }
    const fs::path dir = zktest::MakeScratchDir("index_ids");
    ASSERT_TRUE(WriteLibraryIndex(lib, (dir / "First.zklib").string()));
    SoundLibrary read;
    ASSERT_TRUE(ReadLibraryIndex((dir / "First.zklib").string(), read));
    ASSERT_EQ(read.files.size(), std::size(ids));
    for (size_t i = 0; i < std::size(ids); ++i) {
        SCOPED_TRACE(ids[i]);
        EXPECT_EQ(read.files[i].fileId.str(), ids[i]);
        if (ids[i].empty()) continue;
        FileRef ref;
        ASSERT_TRUE(FindRegisteredFile(GetFileRegistry(), ids[i], ref));
        EXPECT_EQ(ref.id, ids[i]);
        EXPECT_EQ(ref.location, read.files[i].path.str());
    }
    ASSERT_TRUE(WriteLibraryIndex(read, (dir / "Second.zklib").string()));
    std::ifstream first(dir / "First.zklib", std::ios::binary), second(dir / "Second.zklib", std::ios::binary);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(first), {}), std::string(std::istreambuf_iterator<char>(second), {}));
}

// The small integer fields take the bytes their values need: every value they hold reads back and
// writes again as it stood; a value beyond one (a damaged or hand-made line) reads as the nearest
// value it holds, and a text that is no number as before.
TEST(ReadLibraryIndex, PackedIntegerFieldsHoldTheirRangeAndTakeTheNearestBeyondIt)
{
    struct Case {
        const char* written;  // channels, bits, midi note, layout code, interpretation
        int channels, bits, midiNote, layoutCode, interpretation;
        bool writesBack;
    };
    const Case cases[] = {
        {"0 0 -1 -1 0", 0, 0, -1, -1, 0, true},
        {"64 32767 127 32767 32767", 64, 32767, 127, 32767, 32767, true},
        {"1 -32768 -128 -32768 -32768", 1, -32768, -128, -32768, -32768, true},
        {"2 24 69 10 3", 2, 24, 69, 10, 3, true},
        {"65 32768 128 40000 2147483647", 64, 32767, 127, 32767, 32767, false},
        {"-1 -32769 -129 -40000 -2147483648", 0, -32768, -128, -32768, -32768, false},
        {"x x x x x", 0, 0, 0, -1, 0, false},
        {"2 99999999999 99999999999 99999999999 99999999999", 2, 0, 0, -1, 0, false},
    };
    std::string text = "# Zelkora SFX Library v11\n# folder: /sfx\n# mmDisableGrouping: 1\n";
    for (size_t i = 0; i < std::size(cases); ++i) {
        std::string fields[5];
        std::istringstream in(cases[i].written);
        for (std::string& f : fields) in >> f;
        const std::string n = std::to_string(i);
        text += "/sfx/" + n + ".wav\t" + n + "\t1\t48000\t" + fields[0] + "\t" + fields[1];
        for (int k = 0; k < 16; ++k) text += "\t0.5";  // bands, brightness .. pitch
        text += "\t" + fields[2];
        for (int k = 0; k < 6; ++k) text += "\t0.5";
        text += "\t\t0000000000000000\t0\t0\t0\t" + fields[3] + "\t" + fields[4] + "\t0.5\t\t\n";
    }
    const fs::path dir = zktest::MakeScratchDir("index_packed");
    Touch(dir / "Packed.zklib", text);
    SoundLibrary lib;
    ASSERT_TRUE(ReadLibraryIndex((dir / "Packed.zklib").string(), lib));
    ASSERT_EQ(lib.files.size(), std::size(cases));
    const std::string written = FormatLibraryIndex(lib);
    for (size_t i = 0; i < std::size(cases); ++i) {
        const LibraryFile& f = lib.files[i];
        const Case& c = cases[i];
        EXPECT_EQ(f.channels, c.channels) << "row " << i;
        EXPECT_EQ(f.bitsPerSample, c.bits) << "row " << i;
        EXPECT_EQ(f.midiNote, c.midiNote) << "row " << i;
        EXPECT_EQ(f.layoutCode, c.layoutCode) << "row " << i;
        EXPECT_EQ(f.interpretation, c.interpretation) << "row " << i;
        // A line of values the fields hold is written back as it was read.
        const size_t from = text.find("/sfx/" + std::to_string(i) + ".wav\t");
        const std::string line = text.substr(from, text.find('\n', from) + 1 - from);
        if (c.writesBack) EXPECT_NE(written.find(line), std::string::npos) << "row " << i;
    }
}

// Names held in memory that no index line carries: one ending in a NUL, one made of the stem of
// a path that itself ends in one.
TEST(StemText, NamesEndingInNulReadAsGiven)
{
    const std::string nul("a\0", 2), slashNul("a/b\0", 4);
    EXPECT_EQ(StemText(nul).view(), nul);
    EXPECT_EQ(StemText(slashNul).view(), slashNul);
    const SharedText path(std::string("/x/y\0", 5));
    const StemText stem = StemText::Of(path, std::string_view("y\0", 2));
    EXPECT_FALSE(stem.IsStem());
    EXPECT_EQ(stem.view(), std::string_view("y\0", 2));
    EXPECT_TRUE(StemText::Of(SharedText("/x/y.wav"), "y").IsStem());
}

// Seeded libraries of generated rows with every field kind at random and odd paths (long ones,
// non-ASCII, escaped bytes, one leaf name in many folders), spread over several read parts: every
// row reads back as the written record with each float as its six-digit text reads by strtod,
// and with grouping on, the group fields are those the grouping gives the written records.
TEST(ReadLibraryIndex, SeededRowsReadBackFieldByField)
{
    const fs::path dir = zktest::MakeScratchDir("index_seeded");
    const std::vector<std::string> folders = {
        "/sfx/Doors", "/sfx/Caf\xC3\xA9 \xE6\x97\xA5\xE6\x9C\xAC", "/sfx/tab\there", "/sfx/back\\slash\\n",
        "/sfx/" + std::string(600, 'L'), "/Volumes/Big Library/\xF0\x9F\x8E\xAC/Doors", "/sfx/Doors/sub"};
    const std::vector<std::string> texts = {"", "", "Wooden door slammed hard", "door, wood, slam",
                                            "line\nbreak\rand \\n", "\xE3\x83\x89\xE3\x82\xA2, door"};
    auto expectedFloat = [](float v) {
        char text[64];
        std::snprintf(text, sizeof text, "%g", static_cast<double>(v));
        const double read = std::strtod(text, nullptr);
        return std::isfinite(read) && std::fabs(read) <= std::numeric_limits<float>::max() ? static_cast<float>(read) : 0.0f;
    };
    for (const uint32_t seed : {82u, 1082u, 20082u}) {
        std::mt19937_64 random(seed);
        auto pick = [&random](size_t n) { return static_cast<size_t>(random() % n); };
        auto anyFloat = [&]() -> float {
            switch (pick(6)) {
                case 0: return std::uniform_real_distribution<float>(0.0f, 1.0f)(random);
                case 1: return std::uniform_real_distribution<float>(-120.0f, 20000.0f)(random);
                case 2: {
                    const float v = std::bit_cast<float>(static_cast<uint32_t>(random()));
                    return std::isfinite(v) ? v : 1.5f;
                }
                case 3: {
                    const float odd[] = {0.0f, -0.0f, 0.5f, -100.0f, 48000.0f, 1e-7f, 0.333333f,
                                         std::numeric_limits<float>::max(), std::numeric_limits<float>::denorm_min(),
                                         std::numeric_limits<float>::infinity(), std::numeric_limits<float>::quiet_NaN()};
                    return odd[pick(std::size(odd))];
                }
                default: return static_cast<float>(pick(2000)) / 8.0f;
            }
        };
        SoundLibrary written;
        written.folder = "/sfx";
        written.mmDisableGrouping = pick(2) == 0;
        for (int i = 0; i < 6000; ++i) {
            LibraryFile f;
            const std::string leaf = pick(4) == 0 ? "Door_" + std::to_string(pick(20)) : "f" + std::to_string(i);
            const std::string role = pick(5) == 0 ? std::string(pick(2) ? "_L" : "_R") : std::string();
            f.path = folders[pick(folders.size())] + "/" + leaf + role + ".wav";
            f.name = pick(8) == 0 ? texts[pick(texts.size())] : leaf + role;
            f.description = pick(3) == 0 ? "d" + std::to_string(pick(50)) + "\t" : texts[pick(texts.size())];
            f.keywords = texts[pick(texts.size())];
            if (pick(5) != 0) {
                char id[17];
                std::snprintf(id, sizeof id, "%016llx", static_cast<unsigned long long>(random()));
                f.fileId = id;
            }
            f.fingerprint = random();
            f.fileSize = pick(3) == 0 ? random() : pick(1u << 30);
            f.modifiedTime = static_cast<int64_t>(random());
            f.duration = anyFloat();
            f.sampleRate = pick(3) ? 48000.0f : anyFloat();
            f.channels = static_cast<int32_t>(pick(65));
            f.bitsPerSample = pick(4) ? 24 : static_cast<int32_t>(random());
            f.multiMonoGroup = random();
            f.layoutCode = pick(3) ? -1 : static_cast<int32_t>(random());
            f.interpretation = static_cast<int32_t>(pick(2) ? pick(4) : random());
            f.midiNote = pick(2) ? static_cast<int32_t>(pick(129)) - 1 : static_cast<int32_t>(random());
            for (float& band : f.bands) band = anyFloat();
            for (float* v : {&f.brightness, &f.highRatio, &f.weight, &f.crestDb, &f.peakPosition, &f.zeroCrossRate,
                             &f.crestDb2, &f.loudnessDb, &f.temporalCentroid, &f.spectralFlux, &f.pitchHz, &f.pitchCents,
                             &f.pitchConfidence, &f.flatness, &f.harmonicity, &f.inharmonicity, &f.attackPosition,
                             &f.attackTime})
                *v = anyFloat();
            written.files.push_back(f);
        }
        const std::string path = (dir / ("Seeded" + std::to_string(seed) + ".zklib")).string();
        ASSERT_TRUE(WriteLibraryIndex(written, path));
        ASSERT_GT(fs::file_size(path), 2 * kLibraryIndexReadPart);

        // What the reader must give: the written record, floats through their text, and the
        // grouping applied afresh.
        SoundLibrary expected = written;
        for (LibraryFile& f : expected.files)
            for (float* v : {&f.duration, &f.sampleRate, &f.bands[0], &f.bands[1], &f.bands[2], &f.bands[3], &f.bands[4],
                             &f.brightness, &f.highRatio, &f.weight, &f.crestDb, &f.peakPosition, &f.zeroCrossRate,
                             &f.crestDb2, &f.loudnessDb, &f.temporalCentroid, &f.spectralFlux, &f.pitchHz, &f.pitchCents,
                             &f.pitchConfidence, &f.flatness, &f.harmonicity, &f.inharmonicity, &f.attackPosition,
                             &f.attackTime})
                *v = expectedFloat(*v);
        ApplyLibraryGrouping(expected);

        SoundLibrary read;
        ASSERT_TRUE(ReadLibraryIndex(path, read));
        ASSERT_EQ(read.files.size(), expected.files.size()) << "seed " << seed;
        for (size_t i = 0; i < read.files.size(); ++i)
            ASSERT_EQ(RecordFields(read.files[i]), RecordFields(expected.files[i])) << "seed " << seed << " row " << i;
    }
}

// Records written as the lines they were read from must give the very bytes formatting them gives,
// wherever a line falls against the read parts, and a record whose group changed after the read
// (the grouping runs again) must be formatted anew. Seeded random libraries, groups changed here
// and there, records dropped as a scan drops failed files.
TEST(WriteLibraryIndex, KeptLinesWriteWhatFormattingWrites)
{
    const fs::path dir = zktest::MakeScratchDir("index");
    const char* const suffixes[] = {"", "_L", "_R", ".C", "-LFE", "_x"};
    const char* const texts[] = {"", "plain", "tab\there", "back\\slash \\n", "cr\rlf\n", "\xc3\xa9t\xc3\xa9"};
    for (unsigned seed = 1; seed <= 6; ++seed) {
        SCOPED_TRACE(seed);
        std::mt19937 random(seed);
        auto pick = [&random](int n) { return static_cast<int>(random() % static_cast<unsigned>(n)); };
        auto value = [&]() -> float {
            switch (pick(5)) {
                case 0: return 0.0f;
                case 1: return std::uniform_real_distribution<float>(0.0f, 1.0f)(random);
                case 2: return std::uniform_real_distribution<float>(-100.0f, 20000.0f)(random);
                case 3: return std::ldexp(std::uniform_real_distribution<float>(0.5f, 1.0f)(random), pick(120) - 60);
                default: return -std::uniform_real_distribution<float>(0.0f, 1e-3f)(random);
            }
        };
        SoundLibrary written;
        written.folder = "/sfx";
        written.mmDisableGrouping = seed == 6;
        const int count = 6000 + pick(3000);
        for (int i = 0; i < count; ++i) {
            LibraryFile f = File("/sfx/" + std::to_string(i / 3) + "/take" + std::to_string(i / 4) + suffixes[pick(6)] + ".wav");
            f.channels = pick(3);
            f.sampleRate = pick(2) ? 48000.0f : 44100.0f;
            f.duration = pick(2) ? 1.5f : value();
            for (float& band : f.bands) band = value();
            f.brightness = value();
            f.loudnessDb = value();
            f.pitchHz = value();
            f.midiNote = pick(130) - 1;
            f.attackTime = value();
            f.inharmonicity = value();
            f.fileId = pick(4) ? "id" + std::to_string(random()) : "";
            f.fingerprint = (uint64_t(random()) << 32) | random();
            f.fileSize = random();
            f.modifiedTime = int64_t(random()) - (1 << 30);
            f.multiMonoGroup = pick(3) ? 0 : random() % 50;
            f.layoutCode = pick(12) - 1;
            f.interpretation = pick(4);
            f.description = texts[pick(6)];
            f.keywords = texts[pick(6)];
            written.files.push_back(f);
        }
        std::sort(written.files.begin(), written.files.end(),
                  [](const LibraryFile& a, const LibraryFile& b) { return a.path < b.path; });
        const std::string path = (dir / "Kept.zklib").string();
        ASSERT_TRUE(WriteLibraryIndex(written, path));

        SoundLibrary read;
        std::vector<KeptIndexLine> kept;
        ASSERT_TRUE(ReadLibraryIndex(path, read, nullptr, &kept));
        ASSERT_EQ(kept.size(), read.files.size());
        for (size_t i = 0; i < read.files.size(); i += 1 + pick(40)) read.files[i].multiMonoGroup = random() % 4;
        for (int drop = pick(30); drop > 0 && !read.files.empty(); --drop) {
            const size_t at = static_cast<size_t>(pick(static_cast<int>(read.files.size())));
            read.files.erase(read.files.begin() + static_cast<std::ptrdiff_t>(at));
            kept.erase(kept.begin() + static_cast<std::ptrdiff_t>(at));
        }
        size_t used = 0;
        for (size_t i = 0; i < read.files.size(); ++i)
            used += !kept[i].text.empty() && kept[i].multiMonoGroup == read.files[i].multiMonoGroup;
        EXPECT_GT(used, read.files.size() / 2);

        const std::string withKept = (dir / "WithKept.zklib").string(), formatted = (dir / "Formatted.zklib").string();
        ASSERT_TRUE(WriteLibraryIndex(read, withKept, kept.data()));
        ASSERT_TRUE(WriteLibraryIndex(read, formatted));
        std::string a, b;
        ASSERT_EQ(ReadFileBytes(withKept, a, 1ull << 30), FileReadStatus::Ok);
        ASSERT_EQ(ReadFileBytes(formatted, b, 1ull << 30), FileReadStatus::Ok);
        ASSERT_GT(b.size(), kLibraryIndexReadPart);
        EXPECT_TRUE(a == b);
    }
}

// The reader takes the index's numbers by a quick way where it can: every text must read as the
// general conversion reads it. Seeded random texts: the writer's numbers, other precisions and
// notations, long digit runs, odd spellings and trailing text.
TEST(ReadLibraryIndex, FloatFieldsReadAsTheGeneralConversionReadsThem)
{
    auto reference = [](std::string_view text) {
        size_t i = 0;
        while (i < text.size() && (text[i] == ' ' || (text[i] >= '\t' && text[i] <= '\r'))) ++i;
        text.remove_prefix(i);
        if (!text.empty() && text[0] == '+') text.remove_prefix(1);
        double value = 0.0;
        if (std::from_chars(text.data(), text.data() + text.size(), value).ec != std::errc()) return 0.0f;
        if (!std::isfinite(value) || std::fabs(value) > std::numeric_limits<float>::max()) return 0.0f;
        return static_cast<float>(value);
    };
    std::mt19937 random(1214);
    auto pick = [&random](int n) { return static_cast<int>(random() % static_cast<unsigned>(n)); };
    const char* const odd[] = {"",     "-",    ".",       "-.",   ".5",    "5.",   "-0",     "0.000", "1e",    "1e+",
                               "1E5",  "1e-",  "2e-310",  "inf",  "-nan",  "1e40", "3e38",   "3.5e38", " 7",   "+-1",
                               "0x10", "1,5",  "00012.5", "1e22", "1e23",  "9007199254740993", "1.7976931348623157e308"};
    for (const char* text : odd) EXPECT_EQ(ParseIndexFloat(text), reference(text)) << text;
    char buffer[64];
    for (int i = 0; i < 300000; ++i) {
        std::string text;
        switch (pick(5)) {
            case 0: {  // a float as printed with some precision and notation
                float v = std::ldexp(std::uniform_real_distribution<float>(0.5f, 1.0f)(random), pick(260) - 130);
                if (pick(2)) v = -v;
                const char* formats[] = {"%.*g", "%.*e", "%.*f"};
                std::snprintf(buffer, sizeof buffer, formats[pick(3)], pick(18), static_cast<double>(v));
                text = buffer;
                break;
            }
            case 1: {  // digits, a point and an exponent anywhere
                const int length = 1 + pick(22);
                for (int k = 0; k < length; ++k) text += static_cast<char>('0' + pick(10));
                if (pick(2)) text.insert(static_cast<size_t>(pick(length + 1)), ".");
                if (pick(2)) text += (pick(2) ? "e" : "E") + std::string(pick(3) == 0 ? "-" : pick(2) ? "+" : "") + std::to_string(pick(60));
                if (pick(3) == 0) text.insert(0, "-");
                break;
            }
            case 2: {  // what the writer writes
                SoundLibrary one;
                LibraryFile f;
                f.path = "/a";
                f.duration = std::ldexp(std::uniform_real_distribution<float>(-1.0f, 1.0f)(random), pick(100) - 50);
                one.files.push_back(f);
                const std::string line = FormatLibraryIndex(one);
                const size_t at = line.find("/a\t\t") + 4;
                text = line.substr(at, line.find('\t', at) - at);
                break;
            }
            case 3: {  // near the point halfway between two floats, where the double read decides
                const float v = std::ldexp(std::uniform_real_distribution<float>(0.5f, 1.0f)(random), pick(200) - 100);
                const double half = (static_cast<double>(v) + static_cast<double>(std::nextafter(v, 2.0f * v))) / 2.0;
                std::snprintf(buffer, sizeof buffer, "%.*g", 14 + pick(8), half * (1.0 + (pick(3) - 1) * 1e-16));
                text = buffer;
                break;
            }
            default:  // short texts of number characters
                for (int k = 1 + pick(8); k > 0; --k) text += "0123456789.eE+- x"[pick(17)];
        }
        if (pick(5) == 0) text += pick(2) ? "x" : "\tmore";
        ASSERT_EQ(std::bit_cast<uint32_t>(ParseIndexFloat(text)), std::bit_cast<uint32_t>(reference(text))) << text;
    }
}

TEST(WriteLibraryIndex, FailedWriteKeepsThePreviousFile)
{
    fs::path dir = zktest::MakeScratchDir("index");
    SoundLibrary lib;
    lib.folder = "/sfx";
    EXPECT_FALSE(WriteLibraryIndex(lib, (dir / "missing" / "x.zklib").string()));
    EXPECT_FALSE(WriteLibraryIndex(lib, ""));

    // A line break cannot stand in a header line: such a library is not written at all.
    const std::string path = (dir / "Kept.zklib").string();
    ASSERT_TRUE(WriteLibraryIndex(lib, path));
    const std::string before = ReadTextFile(path);
    for (const char* folder : {"/sfx/Line\nBreak", "/sfx/Carriage\rReturn"}) {
        SoundLibrary broken = lib;
        broken.folder = folder;
        EXPECT_FALSE(WriteLibraryIndex(broken, path)) << folder;
    }
    SoundLibrary renamed = lib;
    renamed.previousNames = {"Old\nName"};
    EXPECT_FALSE(WriteLibraryIndex(renamed, path));
    EXPECT_EQ(ReadTextFile(path), before);
}

// Every field has its own place: a distinct value per field shows each one where the format puts
// it, and the file keeps CR LF line ends.
TEST(WriteLibraryIndex, FieldOrderAndLineEnds)
{
    LibraryFile f;
    f.path = "/p";
    f.name = "n";
    f.duration = 3;
    f.sampleRate = 4;
    f.channels = 5;
    f.bitsPerSample = 6;
    f.bands = {7, 8, 9, 10, 11};
    f.brightness = 12;
    f.highRatio = 13;
    f.weight = 14;
    f.crestDb = 15;
    f.peakPosition = 16;
    f.zeroCrossRate = 17;
    f.crestDb2 = 18;
    f.loudnessDb = 19;
    f.temporalCentroid = 20;
    f.spectralFlux = 21;
    f.pitchHz = 22;
    f.midiNote = 23;
    f.pitchCents = 24;
    f.pitchConfidence = 25;
    f.flatness = 26;
    f.harmonicity = 27;
    f.attackPosition = 28;
    f.attackTime = 29;
    f.fileId = "id30";
    f.fingerprint = 31;
    f.fileSize = 32;
    f.modifiedTime = 33;
    f.multiMonoGroup = 34;
    f.layoutCode = 35;
    f.interpretation = 36;
    f.inharmonicity = 37;
    f.description = "d38";
    f.keywords = "k39";
    SoundLibrary lib;
    lib.folder = "/f";
    lib.scannedTime = 4;
    lib.savedPalette = true;
    lib.paletteInterpret = 6;
    lib.mmDisableGrouping = true;
    lib.previousNames = {"p8", "p9"};
    lib.files.push_back(f);

    const fs::path path = zktest::MakeScratchDir("index") / "Order.zklib";
    ASSERT_TRUE(WriteLibraryIndex(lib, path.string()));
    EXPECT_EQ(zktest::ReadText(path),
              "# Zelkora SFX Library v11\r\n# folder: /f\r\n# files: 1\r\n# scanned: 4\r\n# savedPalette: 1\r\n"
              "# paletteInterpret: 6\r\n# mmDisableGrouping: 1\r\n# previousName: p8\r\n# previousName: p9\r\n"
              "/p\tn\t3\t4\t5\t6\t7\t8\t9\t10\t11\t12\t13\t14\t15\t16\t17\t18\t19\t20\t21\t22\t23\t24\t25\t26\t27\t28\t29\t"
              "id30\t000000000000001f\t32\t33\t34\t35\t36\t37\td38\tk39\r\n");
}

// Every measure is written as "%g" writes it, also the values next to a rounding halfway point,
// powers of ten, the smallest and largest floats and those that are not finite.
TEST(WriteLibraryIndex, MeasuresAreWrittenAsPercentG)
{
    std::mt19937 random(20261214);
    auto pick = [&random]() -> float {
        std::uniform_int_distribution<int> kind(0, 7);
        switch (kind(random)) {
            case 0: {  // any bit pattern: subnormals, huge values, NaN and infinities included
                const uint32_t bits = static_cast<uint32_t>(random());
                float v;
                std::memcpy(&v, &bits, sizeof v);
                return v;
            }
            case 1:  // seven-digit integers, some exactly halfway between two six-digit ones
                return static_cast<float>(std::uniform_int_distribution<int>(1000000, 9999999)(random) / 10 * 10 + 5);
            case 2: {  // short decimals and their neighbours
                const float v = static_cast<float>(std::uniform_int_distribution<int>(-99999, 99999)(random)) /
                                std::pow(10.0f, static_cast<float>(std::uniform_int_distribution<int>(0, 9)(random)));
                return std::nextafter(v, std::uniform_int_distribution<int>(0, 2)(random) == 0 ? 1e30f : v);
            }
            case 3: {  // powers of ten and their neighbours
                const float p = std::pow(10.0f, static_cast<float>(std::uniform_int_distribution<int>(-40, 38)(random)));
                const int step = std::uniform_int_distribution<int>(-1, 1)(random);
                return step == 0 ? p : std::nextafter(p, step > 0 ? 1e38f : 0.0f);
            }
            case 4: return std::uniform_real_distribution<float>(-1.0f, 1.0f)(random);
            case 5: return std::uniform_real_distribution<float>(-120.0f, 24.0f)(random);
            case 6: return std::uniform_real_distribution<float>(0.0f, 200000.0f)(random);
            default: return std::uniform_int_distribution<int>(0, 1)(random) ? 0.0f : -0.0f;
        }
    };
    SoundLibrary lib;
    lib.folder = "/f";
    for (int i = 0; i < 20000; ++i) {
        LibraryFile f;
        f.path = "/f/" + std::to_string(i);
        for (float* v : {&f.duration, &f.sampleRate, &f.bands[0], &f.bands[1], &f.bands[2], &f.bands[3], &f.bands[4],
                         &f.brightness, &f.highRatio, &f.weight, &f.crestDb, &f.peakPosition, &f.zeroCrossRate,
                         &f.crestDb2, &f.loudnessDb, &f.temporalCentroid, &f.spectralFlux, &f.pitchHz, &f.pitchCents,
                         &f.pitchConfidence, &f.flatness, &f.harmonicity, &f.attackPosition, &f.attackTime,
                         &f.inharmonicity})
            *v = pick();
        lib.files.push_back(f);
    }
    // The columns of the measures in a file line.
    const int columns[] = {2, 3, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20, 21, 23, 24, 25, 26, 27, 28, 36};
    // Written as the program writes it: in parts, with the file's own line ends, which must read
    // as the one formatted text.
    const fs::path path = zktest::MakeScratchDir("index") / "Measures.zklib";
    ASSERT_TRUE(WriteLibraryIndex(lib, path.string()));
    const std::string text = ReadTextFile(path.string());
    ASSERT_EQ(text, FormatLibraryIndex(lib));
    size_t pos = 0;
    for (int skip = 0; skip < 3; ++skip) pos = text.find('\n', pos) + 1;
    int mismatches = 0;
    for (const LibraryFile& f : lib.files) {
        const size_t end = text.find('\n', pos);
        std::vector<std::string> fields;
        for (size_t from = pos;;) {
            const size_t tab = text.find('\t', from);
            if (tab == std::string::npos || tab > end) {
                fields.push_back(text.substr(from, end - from));
                break;
            }
            fields.push_back(text.substr(from, tab - from));
            from = tab + 1;
        }
        pos = end + 1;
        const float values[] = {f.duration, f.sampleRate, f.bands[0], f.bands[1], f.bands[2], f.bands[3], f.bands[4],
                                f.brightness, f.highRatio, f.weight, f.crestDb, f.peakPosition, f.zeroCrossRate,
                                f.crestDb2, f.loudnessDb, f.temporalCentroid, f.spectralFlux, f.pitchHz, f.pitchCents,
                                f.pitchConfidence, f.flatness, f.harmonicity, f.attackPosition, f.attackTime,
                                f.inharmonicity};
        ASSERT_EQ(fields.size(), 39u) << f.path;
        ASSERT_EQ(fields[0], f.path);
        for (size_t k = 0; k < std::size(columns); ++k) {
            char expected[32];
            std::snprintf(expected, sizeof expected, "%g", static_cast<double>(values[k]));
            if (fields[static_cast<size_t>(columns[k])] != expected && ++mismatches <= 10)
                ADD_FAILURE() << "column " << columns[k] << " of " << f.path << ": " << fields[static_cast<size_t>(columns[k])]
                              << ", \"%g\" gives " << expected;
        }
    }
    EXPECT_EQ(mismatches, 0);
}

//-----------------------------------------------------------------------------
// Loading, names, removal
//-----------------------------------------------------------------------------

class LibraryFolderTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        dir = zktest::MakeScratchDir("libraries");
        manager.libraryFolder = dir.string();
    }
    void AddIndex(const std::string& name, const std::string& folder, int fileCount)
    {
        SoundLibrary lib;
        lib.folder = folder;
        for (int i = 0; i < fileCount; ++i) lib.files.push_back(File(folder + "/f" + std::to_string(i) + ".wav"));
        ASSERT_TRUE(WriteLibraryIndex(lib, LibraryIndexPath(manager, name)));
    }
    fs::path dir;
    LibraryManager manager;
};

TEST_F(LibraryFolderTest, LoadKeepsCheckpointsOfLoadedLibrariesAndDropsStaleOnes)
{
    AddIndex("Foley", "/sfx/Foley", 2);
    AddIndex("Rain", "/sfx/Rain", 1);
    Touch(dir / "Foley.zklib.scanning");
    Touch(dir / "Gone.zklib.scanning");
    Touch(dir / "Fresh.zklib.scanning");
    Touch(dir / "x.scanning");
    Touch(dir / "notes.txt");
    const auto eightDays = std::chrono::hours(24 * 8);
    SetAge(dir / "Foley.zklib.scanning", eightDays);
    SetAge(dir / "Gone.zklib.scanning", eightDays);
    SetAge(dir / "x.scanning", eightDays);
    manager.libraries.push_back(SoundLibrary{});  // replaced by the load

    LoadLibraries(manager);
    ASSERT_EQ(manager.libraries.size(), 2u);
    std::vector<std::string> names = {manager.libraries[0].name, manager.libraries[1].name};
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"Foley", "Rain"}));
    for (const SoundLibrary& lib : manager.libraries) EXPECT_EQ(lib.formats, lib.name == "Foley" ? "2 stereo" : "1 stereo");
    EXPECT_FALSE(manager.keywordIndexDirty);
    EXPECT_FALSE(manager.keywordIndex.empty());

    EXPECT_TRUE(fs::exists(dir / "Foley.zklib.scanning"));
    EXPECT_FALSE(fs::exists(dir / "Gone.zklib.scanning"));
    EXPECT_TRUE(fs::exists(dir / "Fresh.zklib.scanning"));
    EXPECT_TRUE(fs::exists(dir / "x.scanning"));
}

// The start-up load registers every file that carries an id, as a read of the index alone does,
// with its path, fingerprint and size, and summarises the library all the same.
TEST_F(LibraryFolderTest, TheLoadRegistersEveryFileWithAnId)
{
    SoundLibrary lib;
    lib.folder = "/sfx/Registered";
    for (int i = 0; i < 3000; ++i) {
        LibraryFile f = File(lib.folder + "/Door_" + std::to_string(i) + ".wav");
        char id[17];
        std::snprintf(id, sizeof id, "82d0%012x", static_cast<unsigned>(i));
        if (i % 7 != 0) f.fileId = id;
        f.fingerprint = 0x82D0000000000000ull + static_cast<uint64_t>(i);
        f.fileSize = 1000 + static_cast<uint64_t>(i);
        f.description = "Wooden door";
        lib.files.push_back(f);
    }
    ASSERT_TRUE(WriteLibraryIndex(lib, LibraryIndexPath(manager, "Registered")));
    LoadLibraries(manager);
    ASSERT_EQ(manager.libraries.size(), 1u);
    EXPECT_NE(manager.libraries[0].topics.find("Door"), std::string::npos) << manager.libraries[0].topics;
    for (const LibraryFile& f : lib.files) {
        if (f.fileId.empty()) continue;
        FileRef ref;
        ASSERT_TRUE(FindRegisteredFile(GetFileRegistry(), f.fileId.str(), ref)) << f.path;
        EXPECT_EQ(ref.location, f.path.str());
        EXPECT_EQ(ref.fingerprint, f.fingerprint);
        EXPECT_EQ(ref.size, f.fileSize);
    }
}

// Takes the worker's libraries at "frame starts" until they come in; false after ten seconds.
bool TakeWhenLoaded(LibraryManager& manager)
{
    for (int i = 0; i < 2000; ++i) {
        if (TakeLoadedLibraries(manager)) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return false;
}

TEST_F(LibraryFolderTest, TheLoadOnAWorkerGivesWhatTheLoadHereGives)
{
    AddIndex("Foley", "/sfx/Foley", 3);
    AddIndex("Rain", "/sfx/Rain", 2);
    LibraryManager here;
    here.libraryFolder = manager.libraryFolder;
    LoadLibraries(here);

    StartLibraryLoad(manager);
    EXPECT_TRUE(manager.loading.load());
    EXPECT_TRUE(manager.libraries.empty()) << "nothing joins before a frame takes it";
    EXPECT_EQ(LibraryLoadStatus(manager).rfind("Loading libraries", 0), 0u);
    ASSERT_TRUE(TakeWhenLoaded(manager));
    EXPECT_FALSE(manager.loading.load());
    EXPECT_EQ(LibraryLoadStatus(manager), "");
    EXPECT_EQ(manager.loadBytesDone.load(), manager.loadBytesTotal.load());
    EXPECT_GT(manager.loadBytesTotal.load(), 0u);

    ASSERT_EQ(manager.libraries.size(), here.libraries.size());
    for (size_t i = 0; i < here.libraries.size(); ++i) {
        EXPECT_EQ(manager.libraries[i].name, here.libraries[i].name);
        EXPECT_EQ(manager.libraries[i].folder, here.libraries[i].folder);
        EXPECT_EQ(manager.libraries[i].summary, here.libraries[i].summary);
        EXPECT_EQ(FormatLibraryIndex(manager.libraries[i]), FormatLibraryIndex(here.libraries[i]));
    }
    // The indexes built on the worker are the ones a rebuild here gives.
    ASSERT_EQ(manager.keywordIndex.size(), here.keywordIndex.size());
    for (size_t i = 0; i < here.keywordIndex.size(); ++i) EXPECT_EQ(manager.keywordIndex[i].key, here.keywordIndex[i].key);
    EXPECT_FALSE(manager.entryIndexDirty);
    for (const SoundLibrary& library : here.libraries)
        for (const LibraryFile& file : library.files) {
            LibraryEntryRef ref;
            ASSERT_TRUE(FindLibraryEntry(manager, file.path.str(), ref)) << file.path;
            EXPECT_EQ(manager.libraries[size_t(ref.libraryIndex)].files[size_t(ref.fileIndex)].path, file.path);
        }
}

TEST_F(LibraryFolderTest, WhatNeedsTheLibrariesWaitsForTheirLoad)
{
    AddIndex("Foley", "/sfx/Foley", 2);
    AddIndex("Rain", "/sfx/Rain", 1);
    const fs::path fresh = dir / "Fresh";
    fs::create_directories(fresh);
    // As the preferences leave them while the indexes load: settings of loaded libraries and of a
    // folder still to be scanned, the first setting of a folder being the preferences' own.
    PendingLibraryFolders = {{"/sfx/Rain", false, 3}, {fresh.string(), true, -1}, {"/sfx/Rain", true, -1}};
    SoundLibrary palette;
    palette.name = "Picks";
    palette.savedPalette = true;
    palette.files.push_back(File("/sfx/Rain/f0.wav"));

    StartLibraryLoad(manager);
    manager.libraries.push_back(palette);  // saved while the read ran
    ProcessPendingLibraryFolders(manager);
    EXPECT_EQ(PendingLibraryFolders.size(), 3u) << "known or not is decided after the load";
    StartLibraryScan(manager, fresh.string(), true, -1, false);
    EXPECT_FALSE(manager.scanning.load()) << "a scan waits for the load";
    ASSERT_EQ(manager.waitingScans.size(), 1u);

    ASSERT_TRUE(TakeWhenLoaded(manager));
    ASSERT_EQ(manager.libraries.size(), 3u);
    EXPECT_EQ(manager.libraries.back().name, "Picks") << "the palette stays, after the loaded libraries";
    const auto rain = std::find_if(manager.libraries.begin(), manager.libraries.end(),
                                   [](const SoundLibrary& l) { return l.name == "Rain"; });
    ASSERT_NE(rain, manager.libraries.end());
    EXPECT_FALSE(rain->enabled);
    EXPECT_EQ(rain->prefsTag, 3);
    ASSERT_EQ(PendingLibraryFolders.size(), 1u);
    EXPECT_EQ(PendingLibraryFolders[0].folder, fresh.string()) << "the unknown folder still waits for its scan";
    EXPECT_TRUE(manager.entryIndexDirty) << "a library joined meanwhile: the worker's entry index does not cover it";
    ASSERT_NE(FindLibraryFile(manager, "/sfx/Rain/f0.wav"), nullptr);
    PendingLibraryFolders.clear();
    manager.waitingScans.clear();
}

TEST_F(LibraryFolderTest, AStoppedLoadLeavesNothingBehind)
{
    AddIndex("Foley", "/sfx/Foley", 2);
    StartLibraryLoad(manager);
    StopLibraryLoad(manager);
    EXPECT_FALSE(manager.loading.load());
    EXPECT_FALSE(manager.loadThread.joinable());
    EXPECT_FALSE(TakeLoadedLibraries(manager));
    EXPECT_TRUE(manager.libraries.empty());
    // A stop asked before the read reaches an index refuses it as stopped, never as damaged.
    std::atomic<bool> stop{true};
    SoundLibrary library;
    std::string why;
    EXPECT_FALSE(ReadLibraryIndex((dir / "Foley.zklib").string(), library, &why, nullptr, IndexReadWatch{nullptr, &stop}));
    EXPECT_EQ(why, "stopped");
    EXPECT_TRUE(library.files.empty());
}

TEST_F(LibraryFolderTest, AnIndexThatCannotLoadIsNamedWithTheReason)
{
    // The library does not just disappear: the notice (shown as a status message) says which and why.
    TakeLibraryIndexNotice();
    AddIndex("Rain", "/sfx/Rain", 1);
    Touch(dir / "Noise.zklib", "RIFF....WAVEfmt random bytes\n");
    LoadLibraries(manager);
    ASSERT_EQ(manager.libraries.size(), 1u);
    EXPECT_EQ(TakeLibraryIndexNotice(),
              "Couldn't load the library Noise - it is not a library index; its index file is left as it is");
    EXPECT_TRUE(fs::exists(dir / "Noise.zklib"));
}

TEST_F(LibraryFolderTest, CheckpointMatchesLibraryNameIgnoringCase)
{
    AddIndex("foley", "/sfx/Foley", 1);
    Touch(dir / "Foley.zklib.scanning");
    SetAge(dir / "Foley.zklib.scanning", std::chrono::hours(24 * 30));
    LoadLibraries(manager);
    EXPECT_TRUE(fs::exists(dir / "Foley.zklib.scanning"));
}

TEST_F(LibraryFolderTest, NamesForFolders)
{
    SoundLibrary foley;
    foley.folder = "/sfx/Foley";
    foley.name = "Foley";
    manager.libraries.push_back(foley);

    struct Case {
        const char* folder;
        const char* name;
    };
    const Case cases[] = {
        {"/sfx/Foley/", "Foley"},          // the loaded library of that folder
        {"/other/Foley", "Foley 2"},       // taken by another folder's library
        {"/sfx/Rain.take", "Rain"},        // last extension removed
        {"/sfx/Rain.take/", "Rain"},
        {"/", "Library"},
        // Only what no file name here can hold goes: every other character stays.
        {"/sfx/Bad:Name*", "Bad:Name*"},
        {"/sfx/a\\b?<>|\"", "a\\b?<>|\""},
        {"/sfx/ Spaced. ", " Spaced"},
        {"/sfx/Tab\there\x01", "Tabhere"},
        {"/sfx/..", "Library"},
        {"/sfx/...", "Library"},
        {"/sfx/\x7f", "Library"},
        {"D:\\SFX\\Hits\\", "Hits"},     // a folder written on Windows
    };
    for (const Case& c : cases) EXPECT_EQ(LibraryNameForFolder(manager, c.folder), c.name) << c.folder;

    {
        std::lock_guard<std::mutex> lock(manager.resultsMutex);
        SoundLibrary scanned;
        scanned.folder = "/sfx/Wind";
        scanned.name = "Wind Scan";
        manager.finishedScans.push_back(scanned);
    }
    EXPECT_EQ(LibraryNameForFolder(manager, "/sfx/Wind/"), "Wind Scan");
    EXPECT_TRUE(LibraryNameInUse(manager, "WIND SCAN", -1));
}

TEST_F(LibraryFolderTest, NameInUse)
{
    AddIndex("OnDisk", "/sfx/disk", 1);
    SoundLibrary hits;
    hits.name = "Hits";
    manager.libraries.push_back(hits);
    AddIndex("Hits", "/sfx/hits", 1);

    EXPECT_TRUE(LibraryNameInUse(manager, "hits", -1));
    EXPECT_FALSE(LibraryNameInUse(manager, "Hits", 0));  // its own name, its index file exists
    EXPECT_TRUE(LibraryNameInUse(manager, "OnDisk", -1));
    EXPECT_FALSE(LibraryNameInUse(manager, "Free", -1));

    manager.scanning = true;
    manager.scanLibraryName = "Scanning";
    EXPECT_TRUE(LibraryNameInUse(manager, "scanning", -1));
    manager.scanning = false;
    EXPECT_FALSE(LibraryNameInUse(manager, "scanning", -1));

    EXPECT_EQ(MakeUniqueLibraryName(manager, "hits", -1), "hits 2");
    EXPECT_EQ(MakeUniqueLibraryName(manager, "Hits", 0), "Hits");
}

TEST_F(LibraryFolderTest, RemoveDeletesIndexAndCheckpointUnlessBusy)
{
    AddIndex("Foley", "/sfx/Foley", 1);
    Touch(dir / "Foley.zklib.scanning");
    LoadLibraries(manager);
    ASSERT_EQ(manager.libraries.size(), 1u);

    RemoveLibrary(manager, 0, true);
    EXPECT_EQ(manager.libraries.size(), 1u);
    RemoveLibrary(manager, 5, false);
    EXPECT_EQ(manager.libraries.size(), 1u);
    EXPECT_TRUE(fs::exists(dir / "Foley.zklib"));

    manager.keywordIndexDirty = manager.entryIndexDirty = manager.weightCacheDirty = false;
    RemoveLibrary(manager, 0, false);
    EXPECT_TRUE(manager.libraries.empty());
    EXPECT_FALSE(fs::exists(dir / "Foley.zklib"));
    EXPECT_FALSE(fs::exists(dir / "Foley.zklib.scanning"));
    EXPECT_TRUE(manager.keywordIndexDirty && manager.entryIndexDirty && manager.weightCacheDirty);
}

TEST_F(LibraryFolderTest, InterpretationChangeRewritesIndexAndReportsFailure)
{
    AddIndex("Foley", "/sfx/Foley", 2);
    LoadLibraries(manager);
    std::string message;
    EXPECT_FALSE(SetFileInterpretation(manager, "/sfx/Foley/none.wav", 2, &message));
    ASSERT_TRUE(SetFileInterpretation(manager, "/sfx/Foley/f1.wav", 2, &message));
    EXPECT_EQ(message, "");
    EXPECT_FALSE(SetFileInterpretation(manager, "/sfx/Foley/f1.wav", 2, &message));  // unchanged
    SoundLibrary back;
    ASSERT_TRUE(ReadLibraryIndex(LibraryIndexPath(manager, "Foley"), back));
    EXPECT_EQ(back.files[1].interpretation, 2);

    // The folder of the index files vanished: the change stays in memory and the failure is told.
    fs::remove_all(dir);
    TakeLibraryIndexNotice();
    ASSERT_TRUE(SetFileInterpretation(manager, "/sfx/Foley/f0.wav", 3, &message));
    EXPECT_NE(message.find("Couldn't save the index for Foley"), std::string::npos) << message;
    EXPECT_EQ(TakeLibraryIndexNotice(), message);
    EXPECT_EQ(TakeLibraryIndexNotice(), "");
    EXPECT_EQ(manager.libraries[0].files[0].interpretation, 3);
}

TEST(LibraryIndexPath, RefusesNamesThatAreNoFileName)
{
    LibraryManager manager;
    EXPECT_EQ(LibraryIndexPath(manager, "Foley"), "");  // no library folder
    manager.libraryFolder = "/data";
    EXPECT_EQ(LibraryIndexPath(manager, "Foley"), "/data/Foley.zklib");
    EXPECT_EQ(ScanCheckpointPath(manager, "Foley"), "/data/Foley.zklib.scanning");
    for (const char* bad : {"", ".", "..", "a/b", "line\nbreak", "tab\t"}) EXPECT_EQ(LibraryIndexPath(manager, bad), "") << bad;
    // A backslash is an ordinary character of a name here, also when read back.
    EXPECT_EQ(LibraryIndexPath(manager, "a\\b:c"), "/data/a\\b:c.zklib");
    manager.libraryFolder = zktest::MakeScratchDir("names").string();
    SoundLibrary lib;
    lib.folder = "/sfx/a\\b:c";
    ASSERT_TRUE(WriteLibraryIndex(lib, LibraryIndexPath(manager, "a\\b:c")));
    SoundLibrary back;
    ASSERT_TRUE(ReadLibraryIndex(LibraryIndexPath(manager, "a\\b:c"), back));
    EXPECT_EQ(back.name, "a\\b:c");
}

// By hand (ZK_KILL_RUNS=<kills>, ZK_KILL_SEED=<seed>): a scan writing its library's index over and
// over, two versions in turn, killed at a random moment each time. What stands reads back as one
// of the two versions, whole, never as a part of one.
TEST(LibraryIndexKills, IndexWritesKilledAtRandomMomentsLeaveAWholeIndex)
{
    const char* runsText = std::getenv("ZK_KILL_RUNS");
    if (!runsText) GTEST_SKIP() << "by hand: ZK_KILL_RUNS=<kills>";
    const int runs = std::max(1, std::atoi(runsText));
    const char* seedText = std::getenv("ZK_KILL_SEED");
    std::mt19937 random(seedText ? uint32_t(std::atoi(seedText)) : 85u);
    const fs::path dir = zktest::MakeScratchDir("indexkills");
    const std::string path = (dir / "Hits.zklib").string();
    SoundLibrary versions[2];
    for (int v = 0; v < 2; v++) {
        versions[v].folder = "/sfx/hits";
        for (int i = 0; i < 20000 + v * 500; i++)
            versions[v].files.push_back(File("/sfx/hits/" + std::to_string(v) + "/take" + std::to_string(i) + ".wav"));
    }
    const auto started = std::chrono::steady_clock::now();
    ASSERT_TRUE(WriteLibraryIndex(versions[0], path));
    const int64_t writeMicros =
        std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - started).count();

    int unreadable = 0, partial = 0, seen[2] = {0, 0};
    for (int run = 0; run < runs; run++) {
        const pid_t child = fork();
        if (child == 0) {
            for (int v = 1;; v ^= 1) WriteLibraryIndex(versions[v], path);
        }
        std::this_thread::sleep_for(
            std::chrono::microseconds(std::uniform_int_distribution<int64_t>(0, writeMicros * 3)(random)));
        kill(child, SIGKILL);
        waitpid(child, nullptr, 0);
        SoundLibrary back;
        if (!ReadLibraryIndex(path, back)) {
            unreadable++;
            continue;
        }
        const size_t n = back.files.size();
        if (n == versions[0].files.size()) seen[0]++;
        else if (n == versions[1].files.size()) seen[1]++;
        else partial++;
    }
    std::printf("index write kills: %d runs (a write takes %lld us), %d unreadable, %d partial, %d + %d whole versions\n",
                runs, (long long)writeMicros, unreadable, partial, seen[0], seen[1]);
    EXPECT_EQ(unreadable + partial, 0);
}

// An index written on a full disk fails and leaves the earlier index whole, no temporary beside it.
TEST(LibraryIndexDiskFull, AFailedWriteKeepsTheEarlierIndex)
{
    const fs::path dir = zktest::MakeScratchDir("indexfull");
    zktest::SmallDisk disk(dir / "small", "1m");
    if (!disk.skip.empty()) GTEST_SKIP() << disk.skip;
    const std::string path = (disk.root / "Hits.zklib").string();
    SoundLibrary small, large;
    small.folder = large.folder = "/sfx/hits";
    for (int i = 0; i < 10; i++) small.files.push_back(File("/sfx/hits/take" + std::to_string(i) + ".wav"));
    for (int i = 0; i < 20000; i++) large.files.push_back(File("/sfx/hits/long take " + std::to_string(i) + ".wav"));
    ASSERT_TRUE(WriteLibraryIndex(small, path));
    const std::string before = zktest::ReadText(path);
    EXPECT_FALSE(WriteLibraryIndex(large, path));
    EXPECT_EQ(zktest::ReadText(path), before);
    SoundLibrary back;
    ASSERT_TRUE(ReadLibraryIndex(path, back));
    EXPECT_EQ(back.files.size(), 10u);
    for (const auto& entry : fs::directory_iterator(disk.root))
        EXPECT_EQ(entry.path().filename(), "Hits.zklib") << entry.path();
}
