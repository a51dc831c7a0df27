/*
 * Checks how separate mono files are recognised as one multichannel set, and how channel counts,
 * layout codes and interpretation settings turn into layout names and speaker maps. A suffix gives
 * a file its role, and files that share folder and prefix get a common group id if they fit
 * together. Interpretations go a different way: RebuildInterpretationMap publishes the values of a
 * manager to a process-wide map, which is then looked up by path. Tests that change a library must
 * rebuild that map before asking again, and they clear it when done.
 */
#include "library/multi_mono.h"

#include <thread>

#include <gtest/gtest.h>

#include "audio/channel_map.h"
#include "library/library_manager.h"

namespace {

// The name stays without extension and the path gets it, so two files can share folder and name
// and still differ by path.
LibraryFile Mono(const std::string& folder, const std::string& name, const std::string& ext = ".wav",
                 float rate = 48000.0f, float seconds = 2.0f, int channels = 1)
{
    LibraryFile file;
    file.path = folder + "/" + name + ext;
    file.name = name;
    file.channels = channels;
    file.sampleRate = rate;
    file.duration = seconds;
    return file;
}

// The part after the last separator decides, whichever of "_", "-" or "." it is, and its letter
// case is ignored. Door_01_L gives role 0 with prefix Door_01, while Door_L_01 ends in "01" and
// has no role. An empty prefix or an empty suffix is refused with -1.
TEST(ParseMultiMonoSuffix, SuffixesAfterTheLastSeparator)
{
    struct Case {
        const char* stem;
        int role;
        const char* prefix;
    } cases[] = {
        {"door_l", 0, "door"},     {"Door_Slam_R", 1, "Door_Slam"}, {"Rain-C", 2, "Rain"},   {"Wind_lfe", 3, "Wind"},
        {"x.Ls", 4, "x"},          {"a_RS", 5, "a"},                {"a_lrs", 6, "a"},       {"a_RRS", 7, "a"},
        {"a_LTF", 8, "a"},         {"a_RTF", 9, "a"},               {"a_LTR", 10, "a"},      {"a_RTR", 11, "a"},
        {"Door_01_L", 0, "Door_01"}, {"Wind_LFE2", -1, ""},         {"Door_L_01", -1, ""},   {"RainL", -1, ""},
        {"_L", -1, ""},            {"Rain_", -1, ""},               {"", -1, ""},
    };
    for (const Case& c : cases) {
        std::string prefix;
        EXPECT_EQ(ParseMultiMonoSuffix(c.stem, prefix), c.role) << c.stem;
        EXPECT_EQ(prefix, c.prefix) << c.stem;
    }
}

// A set is accepted or refused as a whole: one file that clashes in role, rate or length leaves
// all of them ungrouped. Gaps are allowed, so L, R and LS group without a C.
TEST(GroupMultiMonoFiles, SuffixRules)
{
    struct Case {
        const char* what;
        std::vector<LibraryFile> files;
        std::vector<int> roles;  // expected role per file, -1 = ungrouped
    };
    // The separator is not part of the prefix, so Rain-L and Rain_L claim the same role. A stereo
    // Rain_L takes no part, which leaves Rain_R alone, and one file makes no set. The length case
    // is 0.001 s apart, 48 frames at 48 kHz.
    Case cases[] = {
        {"L and R in one folder", {Mono("/s", "Rain_L"), Mono("/s", "Rain_R")}, {0, 1}},
        {"incomplete sets still group", {Mono("/s", "Door_L"), Mono("/s", "Door_R"), Mono("/s", "Door_LS")}, {0, 1, 4}},
        {"a role twice rejects the set", {Mono("/s", "Rain-L", ".wav"), Mono("/s", "Rain_L", ".aif")}, {-1, -1}},
        {"stereo files are never grouped", {Mono("/s", "Rain_L", ".wav", 48000, 2, 2), Mono("/s", "Rain_R")}, {-1, -1}},
        {"no separator, no role", {Mono("/s", "RainL"), Mono("/s", "RainR")}, {-1, -1}},
        {"rate mismatch", {Mono("/s", "Rain_L", ".wav", 48000), Mono("/s", "Rain_R", ".wav", 44100)}, {-1, -1}},
        {"length mismatch", {Mono("/s", "Rain_L", ".wav", 48000, 2.0f), Mono("/s", "Rain_R", ".wav", 48000, 2.001f)}, {-1, -1}},
        {"a lone file", {Mono("/s", "Rain_C")}, {-1}},
        {"suffix must be last", {Mono("/s", "Door_L_01"), Mono("/s", "Door_R_01")}, {-1, -1}},
        {"numbered takes", {Mono("/s", "Door_01_L"), Mono("/s", "Door_01_R")}, {0, 1}},
        {"prefix case matters", {Mono("/s", "rain_L"), Mono("/s", "Rain_R")}, {-1, -1}},
        {"zero length", {Mono("/s", "Z_L", ".wav", 48000, 0), Mono("/s", "Z_R", ".wav", 48000, 0)}, {-1, -1}},
    };
    for (Case& c : cases) {
        for (LibraryFile& f : c.files) {
            f.multiMonoGroup = 99;  // stale values are cleared
            f.multiMonoRole = 7;
        }
        GroupMultiMonoFiles(c.files);
        // Holds the id of the first grouped file, so that later files in the same case can be
        // compared with it. Zero doubles as "none yet" because it is the id of ungrouped files.
        uint64_t group = 0;
        for (size_t i = 0; i < c.files.size(); ++i) {
            EXPECT_EQ(c.files[i].multiMonoRole, c.roles[i]) << c.what << " #" << i;
            if (c.roles[i] < 0) {
                EXPECT_EQ(c.files[i].multiMonoGroup, 0u) << c.what;
            } else {
                EXPECT_NE(c.files[i].multiMonoGroup, 0u) << c.what;
                if (group) EXPECT_EQ(c.files[i].multiMonoGroup, group) << c.what;
                group = c.files[i].multiMonoGroup;
            }
        }
    }
}

TEST(GroupMultiMonoFiles, IdsFollowFolderAndPrefix)
{
    std::vector<LibraryFile> files = {Mono("/a", "Rain_L"), Mono("/a", "Rain_R"), Mono("/b", "Rain_L"),
                                      Mono("/b", "Rain_R"), Mono("/a", "Wind_L"), Mono("/a", "Wind_R")};
    GroupMultiMonoFiles(files);
    EXPECT_EQ(files[0].multiMonoGroup, files[1].multiMonoGroup);
    EXPECT_EQ(files[2].multiMonoGroup, files[3].multiMonoGroup);
    EXPECT_NE(files[0].multiMonoGroup, files[2].multiMonoGroup);
    EXPECT_NE(files[0].multiMonoGroup, files[4].multiMonoGroup);
    // The same folder and prefix always give the same id, in any order and any list.
    std::vector<LibraryFile> again = {Mono("/b", "Rain_R"), Mono("/b", "Rain_L")};
    // This list is shorter and reversed, so an id made from a counter or a list position would not
    // match the earlier one.
    GroupMultiMonoFiles(again);
    EXPECT_EQ(again[0].multiMonoGroup, files[2].multiMonoGroup);
}

// A file's own interpretation wins over that of its library, and 0 on the file means the library's
// value applies. Paths the map does not know, the empty one included, also give 0.
TEST(InterpretationMap, FileValuesOverrideTheLibrary)
{
    LibraryManager manager;
    SoundLibrary library;
    library.paletteInterpret = kInterpretAmbisonic;
    library.files = {Mono("/x", "a", ".wav", 48000, 1, 4), Mono("/x", "b", ".wav", 48000, 1, 4)};
    library.files[1].interpretation = kInterpretSurround;
    manager.libraries.push_back(library);
    RebuildInterpretationMap(manager);
    EXPECT_EQ(GetChannelInterpretation("/x/a.wav"), kInterpretAmbisonic);
    EXPECT_EQ(GetChannelInterpretation("/x/b.wav"), kInterpretSurround);
    EXPECT_EQ(GetChannelInterpretation("/x/c.wav"), 0);
    EXPECT_EQ(GetChannelInterpretation(""), 0);

    // Readers on other threads never see a half-built map.
    std::atomic<bool> stop{false};
    // File b has its own value, so the palette changes made below do not alter its answer. The
    // reader runs until the flag is set, which is why the flag is set before the join.
    std::thread reader([&] {
        while (!stop) {
            const int v = GetChannelInterpretation("/x/b.wav");
            ASSERT_TRUE(v == kInterpretSurround || v == 0);
        }
    });
    for (int i = 0; i < 200; ++i) {
        manager.libraries[0].paletteInterpret = i % 2 ? kInterpretAmbisonic : 0;
        RebuildInterpretationMap(manager);
    }
    stop = true;
    reader.join();

    // With both settings at 0 nothing overrides the channel count any more, and the shared map
    // holds no leftovers for the tests that follow.
    manager.libraries[0].paletteInterpret = 0;
    manager.libraries[0].files[1].interpretation = 0;
    RebuildInterpretationMap(manager);
    EXPECT_EQ(GetChannelInterpretation("/x/a.wav"), 0);
    EXPECT_EQ(GetChannelInterpretation("/x/b.wav"), 0);
}

TEST(DescribeFileChannels, LayoutNamesFromCodeOrCount)
{
    LibraryManager manager;
    SoundLibrary library;
    for (int channels : {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 12, 16})
        library.files.push_back(Mono("/d", std::to_string(channels) + "ch", ".wav", 48000, 1, channels));
    library.files.push_back(Mono("/d", "declared", ".wav", 48000, 1, 8));
    // Declares a layout that the count of 8 would not suggest. The code outranks the count: 7.1.4
    // is shown instead of 7.1, under either fallback order.
    library.files.back().layoutCode = 9;
    manager.libraries.push_back(library);
    RebuildInterpretationMap(manager);

    struct Case {
        const char* file;
        const char* autoText;
        const char* filmText;
    } cases[] = {
        {"1ch", "mono", "mono"},    {"2ch", "stereo", "stereo"}, {"3ch", "LCR", "LCR"},     {"4ch", "quad", "quad"},
        {"5ch", "5.0", "5.0"},      {"6ch", "5.1", "5.1"},       {"7ch", "7ch", "7ch"},     {"8ch", "7.1", "7.1"},
        {"9ch", "ambisonic", "ambisonic"}, {"10ch", "7.1.2", "10ch"}, {"12ch", "7.1.4", "12ch"},
        {"16ch", "ambisonic", "ambisonic"}, {"declared", "7.1.4", "7.1.4"},
    };
    for (const Case& c : cases) {
        const std::string path = std::string("/d/") + c.file + ".wav";
        EXPECT_EQ(DescribeFileChannels(manager, path), c.autoText) << c.file;
        // The fallback is a global that is switched for one call and put back at once, so each
        // case starts with the automatic order. It changes the text for 10 and 12 channels only,
        // which lose their layout names.
        channelOrderFallback = 1;
        EXPECT_EQ(DescribeFileChannels(manager, path), c.filmText) << c.file;
        channelOrderFallback = 0;
    }
    EXPECT_EQ(DescribeFileChannels(manager, "/d/none.wav"), "");
    EXPECT_EQ(DescribeFileChannels(manager, ""), "");

    // The indices follow the list of counts above: 5 is the 6-channel file, 8 the 9-channel one,
    // and 12 the declared file added last. Discrete suppresses the layout name, and Surround stops
    // 9 channels from being read as ambisonic, which leaves the bare count.
    manager.libraries[0].files[5].interpretation = kInterpretDiscrete;   // 6ch
    manager.libraries[0].files[8].interpretation = kInterpretSurround;   // 9ch
    manager.libraries[0].files[12].interpretation = kInterpretSurround;  // declared 7.1.4 on 8 channels
    RebuildInterpretationMap(manager);
    EXPECT_EQ(DescribeFileChannels(manager, "/d/6ch.wav"), "6ch");
    EXPECT_EQ(DescribeFileChannels(manager, "/d/9ch.wav"), "9ch");
    EXPECT_EQ(DescribeFileChannels(manager, "/d/declared.wav"), "7.1");  // Surround re-derives from the count
    // The 2-channel file has no interpretation of its own, so the library's setting reaches it and
    // replaces "stereo".
    manager.libraries[0].paletteInterpret = kInterpretAmbisonic;
    RebuildInterpretationMap(manager);
    EXPECT_EQ(DescribeFileChannels(manager, "/d/2ch.wav"), "ambisonic");
    // An empty manager empties the shared map, so these paths do not leak into other tests.
    RebuildInterpretationMap(LibraryManager{});
}

TEST(ChannelLayoutName, CodesAndCounts)
{
    // The first argument is the layout code, the second the channel count. The count is used when
    // the code is 0 or negative, and a negative count is shown as 0.
    EXPECT_EQ(ChannelLayoutName(6, 6), "5.1");
    EXPECT_EQ(ChannelLayoutName(10, 4), "ambisonic");
    EXPECT_EQ(ChannelLayoutName(0, 7), "7ch");
    EXPECT_EQ(ChannelLayoutName(-1, -3), "0ch");
}

TEST(MapSourceChannels, CountRulesWithoutAFile)
{
    EXPECT_TRUE(MapSourceChannels(nullptr, 0, 0, 0).speakers.empty());
    // A single channel goes to the centre even when the interpretation is Discrete.
    ChannelMap mono = MapSourceChannels(nullptr, 1, 0, kInterpretDiscrete);
    EXPECT_EQ(mono.speakers, std::vector<int32_t>{kSpeakerC});
    EXPECT_TRUE(mono.mapped);
    ChannelMap six = MapSourceChannels(nullptr, 6, 0, 0);
    EXPECT_EQ(six.speakers, (std::vector<int32_t>{0, 1, 2, 3, 4, 5}));
    ChannelMap sixFilm = MapSourceChannels(nullptr, 6, 1, 0);
    // Entry i is the speaker that source channel i feeds. In film order the second channel goes to
    // speaker 2 and the last to speaker 3, where the default order maps each channel to its own
    // number.
    EXPECT_EQ(sixFilm.speakers, (std::vector<int32_t>{0, 2, 1, 4, 5, 3}));
    ChannelMap seven = MapSourceChannels(nullptr, 7, 0, 0);
    EXPECT_FALSE(seven.mapped);
    // A count without a known layout still gives one entry per channel, so the list can be indexed
    // by channel although nothing is mapped.
    EXPECT_EQ(seven.speakers, std::vector<int32_t>(7, kSpeakerNone));
    // Nine channels count as ambisonic by number alone unless Surround is asked for. Four become
    // quad by default, so they need the explicit setting.
    EXPECT_TRUE(MapSourceChannels(nullptr, 9, 0, 0).ambisonic);
    EXPECT_FALSE(MapSourceChannels(nullptr, 9, 0, kInterpretSurround).ambisonic);
    EXPECT_TRUE(MapSourceChannels(nullptr, 4, 0, kInterpretAmbisonic).ambisonic);
    EXPECT_TRUE(MapSourceChannels(nullptr, 2, 0, kInterpretDiscrete).discrete);
    EXPECT_EQ(MapSourceChannels(nullptr, 4, 0, 0).speakers, (std::vector<int32_t>{0, 1, 4, 5}));
}

}  // namespace
