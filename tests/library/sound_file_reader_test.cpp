/*
 * Writes small sound files, analyses them and compares the filled LibraryFile with the expected
 * text, numbers and layout codes. Most cases go from a SoundSpec through Fixture or WriteSound to
 * a path, and from there into AnalyzeLibraryFile, whose last argument is either null or an
 * FftScratch that carries work over from file to file. The first tests need no file: they check
 * the text, bit depth and channel helpers on their own. The longest one analyses the same file by
 * three routes and demands equal results. The file registry and the remembered results of
 * GetSoundFileInfo outlive a single test, so a path that was asked for once can influence a later
 * question about it.
 */
#include "library/sound_file_reader.h"

#include <cmath>
#include <cstring>
#include <filesystem>
#include <random>

#include <gtest/gtest.h>
#include <sndfile.h>

#include "audio/channel_map.h"
#include "model/file_registry.h"
#include "library/library_manager.h"
#include "library/ixml_chunk.h"
#include "library/library_index.h"
#include "library/sound_descriptors.h"
#include "support/sound_fixtures.h"
#include "support/test_env.h"

namespace {

namespace fs = std::filesystem;
using zktest::SoundSpec;

// The directory is static, so it is made on the first call and shared by the tests that come here.
// A name used twice means the same path: the UCS files of the merge test are written again for the
// prefix checks, with the same spec, so the content does not change.
std::string Fixture(const std::string& name, const SoundSpec& spec)
{
    static const fs::path dir = zktest::MakeScratchDir("reader");
    const std::string path = (dir / name).string();
    zktest::WriteSound(path, spec);
    return path;
}

// 4096 frames are enough for the analysis to succeed, while the failure test below shows that 2047
// are not. Tests change single fields of the returned copy.
SoundSpec ShortSpec() // a measurable mono sine
{
    SoundSpec spec;
    spec.frames = 4096;
    spec.sample = zktest::Sine(440, 48000);
    return spec;
}

// The table fixes three rules: trailing whitespace of the addition is cut, an addition already
// contained in the field is dropped, and otherwise one space and the addition follow. So "a" and "
// b" give three spaces in a row, one joined and two kept. Containment is by substring and runs one
// way: "car" is found inside "carpet" and dropped, but "abc" is not inside "ab" and is added.
TEST(AppendUniqueText, MergesWithoutRepeats)
{
    struct Case {
        const char* field;
        const char* addition;
        const char* result;
    } cases[] = {
        {"", "Metal", "Metal"},
        {"Metal", "metal", "Metal metal"},  // case-sensitive containment
        {"carpet", "car", "carpet"},
        {"door slam", "door slam\r\n \t", "door slam"},
        {"a", "  b", "a   b"},  // leading whitespace stays
        {"a", " \t\r\n", "a"},
        {"ab", "abc", "ab abc"},
    };
    for (const Case& c : cases) {
        std::string field = c.field;
        AppendUniqueText(field, c.addition);
        EXPECT_EQ(field, c.result) << c.field << " + " << c.addition;
    }
}

// The last row passes a whole format, container and subtype together, so the function has to pick
// out the subtype itself. U-law counts as 16 bits although it is stored in 8.
TEST(BitsPerSample, SubtypesToBits)
{
    struct Case {
        int subtype;
        int bits;
    } cases[] = {{SF_FORMAT_PCM_S8, 8}, {SF_FORMAT_PCM_U8, 8},   {SF_FORMAT_PCM_16, 16}, {SF_FORMAT_PCM_24, 24},
                 {SF_FORMAT_PCM_32, 32}, {SF_FORMAT_FLOAT, 32}, {SF_FORMAT_DOUBLE, 64}, {SF_FORMAT_ULAW, 16},
                 {SF_FORMAT_WAV | SF_FORMAT_PCM_24, 24}};
    for (const Case& c : cases) EXPECT_EQ(BitsPerSample(c.subtype), c.bits) << std::hex << c.subtype;
}

// One and two channels get their code without a map. From three up a map is required: six channels
// give 6 when mapped and 0 when not. A mapped count without a code of its own, such as 7 or 16,
// gives 0 too, and the ambisonic flag wins over the count, even at zero channels.
TEST(ChannelLayoutCode, CountsAndMaps)
{
    ChannelMap known;
    known.mapped = true;
    // Left at its defaults, so this case relies on a new ChannelMap being neither mapped nor
    // ambisonic.
    ChannelMap unknown;
    ChannelMap ambisonic;
    ambisonic.ambisonic = true;
    struct Case {
        int channels;
        const ChannelMap* map;
        int code;
    } cases[] = {{0, &known, 0},   {1, &unknown, 1},  {2, &unknown, 2}, {3, &known, 3},    {6, &known, 6},
                 {6, &unknown, 0}, {7, &known, 0},    {8, &known, 7},   {10, &known, 8},   {12, &known, 9},
                 {16, &known, 0},  {4, &ambisonic, 10}, {0, &ambisonic, 10}};
    for (const Case& c : cases) EXPECT_EQ(ChannelLayoutCode(c.channels, *c.map), c.code) << c.channels;
}

// The order in which sources are merged decides the final text, because each later source is
// dropped when its words are already there. Each row therefore mixes sources whose order or
// overlap would show in the result.
TEST(AnalyzeLibraryFile, MetadataMergeOrder)
{
    struct Case {
        const char* what;
        const char* name;
        SoundSpec spec;
        // Put into the file before the analysis, to tell sources that replace the old description
        // from those that add to it.
        const char* previousDescription;
        const char* description;
        // Null means the keywords are not compared in the loop; the two rows that use it are
        // checked by their beginning after it.
        const char* keywords;
    };
    // Each row states just what differs from ShortSpec; the callback changes a copy, which is
    // returned.
    auto spec = [](auto setup) {
        SoundSpec s = ShortSpec();
        setup(s);
        return s;
    };
    // Two rows traced: with BEXT present its empty description wipes "old text", and the title
    // then fills the empty field and the keywords. Without BEXT "old text" survives, the comment
    // is appended to give "old text wooden", and artist, album and genre reach the keywords in
    // that order.
    Case cases[] = {
        {"an empty BEXT description replaces the old text; a title then becomes the description", "bext_empty.wav",
         spec([](SoundSpec& s) { s.bext = true; s.title = "Door Slam"; }), "old text", "Door Slam", "Door Slam"},
        {"BEXT replaces, comment is merged", "bext.wav",
         spec([](SoundSpec& s) { s.bext = true; s.bextDescription = "Heavy door slam"; s.comment = "door"; }),
         "old text", "Heavy door slam", ""},
        {"only a title", "title.wav", spec([](SoundSpec& s) { s.title = "Glass Break"; }), "", "Glass Break",
         "Glass Break"},
        {"no BEXT: previous text stays and the comment adds", "comment.wav",
         spec([](SoundSpec& s) { s.comment = "wooden"; s.artist = "Foley Crew"; s.album = "Doors"; s.genre = "SFX"; }),
         "old text", "old text wooden", "Foley Crew Doors SFX"},
        {"iXML fields, case-sensitive containment", "ixml.wav",
         spec([](SoundSpec& s) {
             // The genre is in the keywords before the iXML fields arrive, so the iXML keyword
             // "Metal" is dropped as a repeat, while the category "metal" differs in case and is
             // added.
             s.genre = "Metal";
             s.ixml = "<BWFXML><USER><Description>A clang</Description><Notes>recorded dry</Notes>"
                      "<Keywords>Metal</Keywords><Category>metal</Category><SubCategory>IMPACT</SubCategory>"
                      "<CatID>METLImpt</CatID></USER></BWFXML>";
         }),
         "", "A clang recorded dry", "Metal metal IMPACT METLImpt"},
        {"iXML fields spelled the iXML way", "ixml_upper.wav",
         spec([](SoundSpec& s) {
             // Tag names in capitals must fill the same fields as the mixed-case tags of the row
             // above.
             s.ixml = "<BWFXML><USER><DESCRIPTION>Plate hit</DESCRIPTION><CATEGORY>METAL</CATEGORY>"
                      "<SUBCATEGORY>IMPACT</SUBCATEGORY><CATID>METLImpt</CATID></USER></BWFXML>";
         }),
         "", "Plate hit", "METAL IMPACT METLImpt"},
        {"UCS prefix words", "AIRBlow_Hose Burst 01.wav", ShortSpec(), "", "", nullptr},
        {"designed sounds add no category words", "DSGNBoom_Riser.wav", ShortSpec(), "", "", ""},
        {"a two-letter prefix finds no row", "IR_hall.wav", ShortSpec(), "", "", ""},
        {"the whole stem as prefix", "DOORWood.wav", ShortSpec(), "", "", nullptr},
    };
    for (Case& c : cases) {
        const std::string path = Fixture(c.name, c.spec);
        // A new LibraryFile for each row, so that no text from the previous row takes part in the
        // merge.
        LibraryFile file;
        file.description = c.previousDescription;
        ASSERT_TRUE(AnalyzeLibraryFile(path, file, nullptr)) << c.what;
        EXPECT_EQ(file.description, c.description) << c.what;
        if (c.keywords) EXPECT_EQ(file.keywords, c.keywords) << c.what;
    }
    LibraryFile air;
    ASSERT_TRUE(AnalyzeLibraryFile(Fixture("AIRBlow_Hose Burst 01.wav", ShortSpec()), air, nullptr));
    EXPECT_EQ(air.name, "AIRBlow_Hose Burst 01");
    // rfind with position 0 can match at the start only, so a result of 0 means "begins with". The
    // double space belongs to the expected text: leading whitespace of an addition is kept.
    EXPECT_EQ(air.keywords.rfind("air blow  air blow aerate aerosol airhose ", 0), 0u) << air.keywords;
    LibraryFile door;
    ASSERT_TRUE(AnalyzeLibraryFile(Fixture("DOORWood.wav", ShortSpec()), door, nullptr));
    EXPECT_EQ(door.keywords.rfind("doors wood ", 0), 0u) << door.keywords;
}

// Checks the measured and derived fields on one stereo 24-bit file, then the identity: the id must
// depend on the content and not on the path.
TEST(AnalyzeLibraryFile, TechnicalFactsAndIdentity)
{
    SoundSpec spec = ShortSpec();
    spec.channels = 2;
    spec.rate = 44100;
    // As many frames as the rate, so the duration must come out as exactly one second.
    spec.frames = 44100;
    spec.format = SF_FORMAT_WAV | SF_FORMAT_PCM_24;
    const std::string path = Fixture("facts.wav", spec);
    LibraryFile file;
    FftScratch scratch;
    ASSERT_TRUE(AnalyzeLibraryFile(path, file, &scratch));
    EXPECT_EQ(file.path, path);
    EXPECT_EQ(file.name, "facts");
    EXPECT_FLOAT_EQ(file.sampleRate, 44100.0f);
    EXPECT_EQ(file.channels, 2);
    EXPECT_EQ(file.bitsPerSample, 24);
    EXPECT_FLOAT_EQ(file.duration, 1.0f);
    EXPECT_GT(file.modifiedTime, 0);
    EXPECT_EQ(file.layoutCode, -1);  // stereo never declares
    EXPECT_EQ(file.fileSize, fs::file_size(path));
    EXPECT_NE(file.fingerprint, 0u);
    ASSERT_EQ(file.fileId.size(), 16u);
    // Analysing a file also records its path under its id in the global registry, which is what
    // lets a sound be found by id later.
    EXPECT_EQ(LookupFileLocation(GetFileRegistry(), file.fileId.str()), path);
    EXPECT_EQ(scratch.fft.size, kAnalysisHop);  // the worker's plan is kept for the next file

    // The same content elsewhere gets the same id.
    const std::string copy = (fs::path(path).parent_path() / "facts copy.wav").string();
    // Overwriting lets the copy succeed when the target already exists.
    fs::copy_file(path, copy, fs::copy_options::overwrite_existing);
    LibraryFile second;
    ASSERT_TRUE(AnalyzeLibraryFile(copy, second, &scratch));
    EXPECT_EQ(second.fileId, file.fileId);
}

// A false result has two meanings. A file that cannot be opened, or has no frames, leaves the
// record as it was; a file that is too short to measure still gets its metadata, id and channel
// count. A caller must not take false to mean that nothing was stored.
TEST(AnalyzeLibraryFile, FailuresKeepWhatTheyMust)
{
    LibraryFile file;
    file.description = "keep";
    EXPECT_FALSE(AnalyzeLibraryFile("/nonexistent/x.wav", file, nullptr));
    EXPECT_EQ(file.description, "keep");
    EXPECT_TRUE(file.path.empty());

    // Too short to measure: metadata filled, descriptors at their defaults.
    for (long frames : {1L, 2047L}) {
        // 2047 is the longest length here that still fails; the test of kept files below starts at
        // 2100 frames, which must succeed.
        SoundSpec spec = ShortSpec();
        spec.frames = frames;
        spec.title = "Tiny";
        LibraryFile tiny;
        EXPECT_FALSE(AnalyzeLibraryFile(Fixture("tiny" + std::to_string(frames) + ".wav", spec), tiny, nullptr));
        EXPECT_EQ(tiny.description, "Tiny");
        EXPECT_EQ(tiny.channels, 1);
        EXPECT_FALSE(tiny.fileId.empty());
        // These are the values a record has without a measurement: middle weight, a floor of -100
        // dB and -1 for no note.
        EXPECT_FLOAT_EQ(tiny.weight, 0.5f);
        EXPECT_FLOAT_EQ(tiny.loudnessDb, -100.0f);
        EXPECT_EQ(tiny.midiNote, -1);
    }
    // An empty file opens with zero frames.
    SoundSpec empty = ShortSpec();
    // Unlike the one-frame file, this one is treated like a failed open, so not even the path is
    // stored.
    empty.frames = 0;
    LibraryFile none;
    EXPECT_FALSE(AnalyzeLibraryFile(Fixture("empty.wav", empty), none, nullptr));
    EXPECT_TRUE(none.path.empty());
}

// A file analysed from the bytes its fingerprint kept (alone, or read ahead with others) stores
// exactly what the analysis of its path alone stores: seeded wave files whose sizes fall around
// the kept head and tail (shorter than one end, ends overlapping, apart, past the measured 30 s),
// of 16-bit, 24-bit and float samples, one to six channels, with metadata chunks before and after
// the data; other formats, which are read by their path, beside them.
TEST(AnalyzeLibraryFile, KeptFilesStoreWhatTheirPathsStore)
{
    const fs::path dir = zktest::MakeScratchDir("kept");
    // A fixed seed makes the files repeat from run to run, so a failing path can be looked at
    // again. Any draw added or removed below changes the files that follow it.
    std::mt19937 random(71);
    // Indexed together with the extensions below: 0 to 2 are plain wave files, 3 is RF64, 4 AIFF
    // and 5 FLAC. Later conditions on f rely on this order.
    const int formats[] = {SF_FORMAT_WAV | SF_FORMAT_PCM_16, SF_FORMAT_WAV | SF_FORMAT_PCM_24,
                           SF_FORMAT_WAV | SF_FORMAT_FLOAT, SF_FORMAT_RF64 | SF_FORMAT_PCM_16,
                           SF_FORMAT_AIFF | SF_FORMAT_PCM_16, SF_FORMAT_FLAC | SF_FORMAT_PCM_16};
    const char* extensions[] = {".wav", ".wav", ".wav", ".wav", ".aif", ".flac"};
    // Target sizes of the sample data, without headers and metadata. 65536 is 64 KiB and 131072
    // twice that, so the small offset added later lands just below, on or just above these edges.
    const long byteSizes[] = {20000, 65536, 90000, 131072, 140000, 400000};
    std::vector<std::string> paths;
    for (int i = 0; i < 36; ++i) {
        SoundSpec spec;
        // The first 30 files draw one of the four wave kinds; the last six alternate, with 30
        // giving AIFF and 31 giving FLAC.
        const int f = i < 30 ? static_cast<int>(random() % 4) : 4 + i % 2;
        spec.format = formats[f];
        spec.channels = (const int[]){1, 2, 2, 6}[random() % 4];
        // The one long file uses a low rate, so that 31 seconds need just 248000 frames.
        spec.rate = i == 5 ? 8000 : 48000;
        const int sampleBytes = f == 1 ? 3 : f == 2 ? 4 : 2;
        // Turns a byte target into whole frames: 131072 bytes of 24-bit stereo give 131072 / 6 =
        // 21845 frames. The floor of 2100 matters for wide files: 20000 bytes of six float
        // channels would be 833 frames, too short to measure.
        spec.frames = std::max<long>(2100, (byteSizes[random() % 6] + static_cast<long>(random() % 5) - 2) /
                                               (sampleBytes * spec.channels));
        if (i == 5) spec.frames = 31 * 8000;  // the analysis stops before the tail
        // Drawn once, outside the sample function, so that a sample depends on seed, channel and
        // frame alone and not on the order in which the writer asks for them.
        const uint32_t seed = static_cast<uint32_t>(random());
        spec.sample = [seed](int c, long n) {
            // Hashes seed, frame and channel into noise, so files and channels differ in content.
            // The low 16 bits become a value from -0.15 to 0.15, which together with the 0.4 sine
            // stays within 0.55 and does not clip.
            uint32_t x = seed ^ static_cast<uint32_t>(n * 2654435761u) ^ static_cast<uint32_t>(c * 40503);
            x ^= x >> 15;
            x *= 0x2c1b3c6dU;
            x ^= x >> 12;
            return static_cast<float>(0.4 * std::sin(n * 0.01 * (1 + c)) + ((x & 0xFFFF) / 65536.0 - 0.5) * 0.3);
        };
        const bool wave = f < 3;  // the chunks libsndfile writes to plain wave files only
        // The short circuit means that files of other kinds make no draw here, so the random
        // sequence also depends on the kinds chosen before.
        if (wave && random() % 2) {
            spec.bext = true;
            spec.bextDescription = "Kept " + std::to_string(i);
        }
        if (random() % 2) spec.title = "Title " + std::to_string(i);
        if (wave && random() % 3 == 0) spec.ixml = "<BWFXML><USER><Keywords>kept" + std::to_string(i) + "</Keywords></USER></BWFXML>";
        if (wave && spec.channels == 6 && random() % 2)
            spec.channelMap = {SF_CHANNEL_MAP_LEFT, SF_CHANNEL_MAP_RIGHT, SF_CHANNEL_MAP_CENTER, SF_CHANNEL_MAP_LFE,
                               SF_CHANNEL_MAP_REAR_LEFT, SF_CHANNEL_MAP_REAR_RIGHT};
        // The UCS prefix gives each file category keywords, so the comparison covers that step
        // too; the number keeps the paths apart.
        paths.push_back((dir / ("DOORWood_" + std::to_string(i) + extensions[f])).string());
        zktest::WriteSound(paths.back(), spec);
    }
    // Compares files by the index text they would be saved as, which covers the stored fields in
    // one go. Folder and name are fixed so that they cannot cause a difference.
    const auto stored = [](const LibraryFile& file) {
        SoundLibrary library;
        library.folder = "/kept";
        library.name = "Kept";
        library.files.push_back(file);
        return FormatLibraryIndex(library);
    };
    FftScratch scratch;
    for (size_t first = 0; first < paths.size(); first += 4) {
        // Four read ahead side by side, as a scan worker claims them.
        scratch.fingerprintPaths.assign(paths.begin() + first, paths.begin() + std::min(paths.size(), first + 4));
        // One result slot for each path, at the same position; the fingerprinting writes through
        // the bare pointer, so the space must exist before the call.
        scratch.fingerprints.resize(scratch.fingerprintPaths.size());
        FingerprintFilesKeptOpen(scratch.fingerprintPaths.data(), scratch.fingerprintPaths.size(), scratch.fingerprints.data());
        for (size_t i = first; i < std::min(paths.size(), first + 4); ++i) {
            // The order of the three analyses matters. The first gets no scratch and reads by
            // path; the second uses the entry that was read ahead; by the third that entry is
            // spent, so the file is fingerprinted alone through the scratch.
            LibraryFile byPath, readAhead, alone;
            ASSERT_TRUE(AnalyzeLibraryFile(paths[i], byPath, nullptr)) << paths[i];
            ASSERT_TRUE(AnalyzeLibraryFile(paths[i], readAhead, &scratch)) << paths[i];
            ASSERT_TRUE(AnalyzeLibraryFile(paths[i], alone, &scratch)) << paths[i];
            const std::string expected = stored(byPath);
            EXPECT_EQ(stored(readAhead), expected) << paths[i];
            EXPECT_EQ(stored(alone), expected) << paths[i];
            EXPECT_EQ(readAhead.fingerprint, byPath.fingerprint) << paths[i];
            EXPECT_EQ(readAhead.modifiedTime, byPath.modifiedTime) << paths[i];
            // A negative descriptor means closed. Entries left open would add up over the nine
            // batches.
            EXPECT_LT(scratch.fingerprints[i - first].fd, 0) << "closed once analysed";
        }
    }
    EXPECT_LT(scratch.ownFile.fd, 0);

    // A file cut short after its ends were read ahead is measured from what is left, or refused.
    const std::string cut = (dir / "cut.wav").string();
    fs::copy_file(paths[3], cut, fs::copy_options::overwrite_existing);
    scratch.fingerprintPaths = {cut};
    scratch.fingerprints.resize(1);
    FingerprintFilesKeptOpen(scratch.fingerprintPaths.data(), 1, scratch.fingerprints.data());
    ASSERT_TRUE(scratch.fingerprints[0].ok);
    // The cut must come after the fingerprinting, so that the kept ends describe a longer file
    // than the one now on disk.
    fs::resize_file(cut, 70000);
    LibraryFile shortened;
    // The result is ignored on purpose, since measuring and refusing are both accepted; what
    // counts is that the descriptor is closed either way.
    AnalyzeLibraryFile(cut, shortened, &scratch);
    EXPECT_LT(scratch.fingerprints[0].fd, 0);
}

// The layout code tells three cases apart: -1 when the file declares nothing, 0 when it declares a
// layout that has no code, as with these seven channels, and otherwise the code itself.
TEST(AnalyzeLibraryFile, DeclaredChannelLayouts)
{
    // One entry for each channel, in the order of the channels in the file.
    const std::vector<int> surround51 = {SF_CHANNEL_MAP_LEFT, SF_CHANNEL_MAP_RIGHT, SF_CHANNEL_MAP_CENTER,
                                         SF_CHANNEL_MAP_LFE, SF_CHANNEL_MAP_SIDE_LEFT, SF_CHANNEL_MAP_SIDE_RIGHT};
    const std::vector<int> seven = {SF_CHANNEL_MAP_LEFT, SF_CHANNEL_MAP_RIGHT, SF_CHANNEL_MAP_CENTER, SF_CHANNEL_MAP_LFE,
                                    SF_CHANNEL_MAP_REAR_LEFT, SF_CHANNEL_MAP_REAR_RIGHT, SF_CHANNEL_MAP_REAR_CENTER};
    const std::vector<int> bFormat = {SF_CHANNEL_MAP_AMBISONIC_B_W, SF_CHANNEL_MAP_AMBISONIC_B_X,
                                      SF_CHANNEL_MAP_AMBISONIC_B_Y, SF_CHANNEL_MAP_AMBISONIC_B_Z};
    struct Case {
        const char* name;
        int channels;
        int format;
        std::vector<int> map;
        int layoutCode;
    } cases[] = {
        {"declared51.wav", 6, SF_FORMAT_WAVEX | SF_FORMAT_PCM_16, surround51, 6},
        {"plain51.wav", 6, SF_FORMAT_WAV | SF_FORMAT_PCM_16, {}, -1},
        {"declared7.wav", 7, SF_FORMAT_WAVEX | SF_FORMAT_PCM_16, seven, 0},
        {"bformat.caf", 4, SF_FORMAT_CAF | SF_FORMAT_PCM_16, bFormat, 10},
        {"mono.wav", 1, 0, {}, -1},
    };
    for (const Case& c : cases) {
        SoundSpec spec = ShortSpec();
        spec.channels = c.channels;
        spec.format = c.format;
        spec.channelMap = c.map;
        LibraryFile file;
        ASSERT_TRUE(AnalyzeLibraryFile(Fixture(c.name, spec), file, nullptr)) << c.name;
        EXPECT_EQ(file.layoutCode, c.layoutCode) << c.name;
    }
}

TEST(AnalyzeLibraryFile, IxmlChunkSizes)
{
    // An odd-sized chunk comes back without the writer's zero padding; a chunk over 1 MiB is refused.
    SoundSpec odd = ShortSpec();
    odd.ixml = "<BWFXML><Description>odd</Description></BWFXML>x";
    SF_INFO info;
    // libsndfile expects the info structure to be cleared before a file is opened for reading.
    std::memset(&info, 0, sizeof(info));
    const std::string oddPath = Fixture("ixml_odd.wav", odd);
    SNDFILE* handle = sf_open(oddPath.c_str(), SFM_READ, &info);
    ASSERT_NE(handle, nullptr);
    EXPECT_EQ(ReadIxmlChunk(handle), odd.ixml);
    sf_close(handle);

    const fs::path dir = zktest::MakeScratchDir("ixml");
    std::string atCap = "<BWFXML><Description>fits</Description>";
    // The 9 is the length of the closing tag. The text so far has 39 characters, so 39 + (cap -
    // 48) + 9 gives exactly the cap, the largest chunk that must still be read.
    atCap += std::string(kIxmlReadCap - atCap.size() - 9, ' ') + "</BWFXML>";
    ASSERT_EQ(atCap.size(), kIxmlReadCap);
    zktest::WriteWavWithIxml((dir / "cap.wav").string(), atCap, 4096);
    LibraryFile file;
    ASSERT_TRUE(AnalyzeLibraryFile((dir / "cap.wav").string(), file, nullptr));
    EXPECT_EQ(file.description, "fits");

    // 47 characters of tags and text on top of a full cap, so the chunk is over the limit. The
    // analysis must still succeed, with the description left empty.
    std::string over = "<BWFXML><Description>big</Description>" + std::string(kIxmlReadCap, ' ') + "</BWFXML>";
    zktest::WriteWavWithIxml((dir / "big.wav").string(), over, 4096);
    LibraryFile big;
    ASSERT_TRUE(AnalyzeLibraryFile((dir / "big.wav").string(), big, nullptr));
    EXPECT_EQ(big.description, "");
}

// Answers are remembered by path, failures included, so the test needs two paths: one asked about
// before its file exists and one asked about after.
TEST(GetSoundFileInfo, OpensEachPathOnce)
{
    const fs::path dir = zktest::MakeScratchDir("info");
    const std::string path = (dir / "later.wav").string();
    SoundFileInfo missing = GetSoundFileInfo(path);
    EXPECT_EQ(missing.channels, 0);
    EXPECT_EQ(missing.seconds, 0.0f);
    SoundSpec spec = ShortSpec();
    spec.channels = 2;
    spec.frames = 24000;
    zktest::WriteSound(path, spec);
    EXPECT_EQ(GetSoundFileInfo(path).channels, 0);  // the miss is remembered for the run

    // A path not asked for before, so the file is really opened; 24000 frames at 48000 Hz make the
    // expected half second.
    const std::string other = (dir / "now.wav").string();
    zktest::WriteSound(other, spec);
    SoundFileInfo info = GetSoundFileInfo(other);
    EXPECT_EQ(info.channels, 2);
    EXPECT_FLOAT_EQ(info.seconds, 0.5f);
}

}  // namespace
