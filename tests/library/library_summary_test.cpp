#include <algorithm>
#include <cctype>
#include <random>

#include <gtest/gtest.h>

#include "library/library_manager.h"
#include "library/library_summary.h"

namespace {

LibraryFile Sound(const std::string& name, float duration, std::array<float, 5> bands, int channels = 2,
                  int layoutCode = -1, const std::string& description = "")
{
    LibraryFile f;
    f.path = "/sfx/" + name + ".wav";
    f.name = name;
    f.duration = duration;
    f.bands = bands;
    f.channels = channels;
    f.layoutCode = layoutCode;
    f.description = description;
    return f;
}

// n files named x0, x1 ... (no topic words) with the given bands and durations.
SoundLibrary Plain(std::vector<float> durations, std::array<float, 5> bands)
{
    SoundLibrary lib;
    for (size_t i = 0; i < durations.size(); ++i) lib.files.push_back(Sound("x" + std::to_string(i), durations[i], bands));
    return lib;
}

}  // namespace

TEST(LibrarySummary, FileCountText)
{
    const std::pair<int, const char*> cases[] = {
        {0, "0"}, {999, "999"}, {1000, "1,000"}, {1234, "1,234"}, {1000000, "1,000,000"}, {1234567, "1,234,567"}};
    for (const auto& [n, text] : cases) EXPECT_EQ(FormatFileCount(n), text);
}

TEST(LibrarySummary, TonalAndDurationCharacter)
{
    struct Case {
        std::vector<float> durations;
        std::array<float, 5> bands;
        const char* summary;
    };
    const Case cases[] = {
        {{0.1f, 1.0f}, {0.8f, 0.9f, 1.0f, 0.75f, 0.71f}, "2 files, balanced, transient, medium"},
        {{0.1f}, {0, 0, 0, 0, 0}, "1 files, mostly transient"},
        // Low end leads; bright (two bands away) is named, the strong neighbour mid-range is not.
        {{5.0f}, {0.2f, 1.0f, 0.9f, 0.7f, 0.1f}, "1 files, low-end and bright, mostly sustained"},
        // Only one further band is named, the lowest first.
        {{5.0f}, {0.7f, 0.2f, 0.65f, 0.7f, 1.0f}, "1 files, airy and sub-heavy, mostly sustained"},
        // Ties go to the lower band and to the order transient, medium, sustained.
        {{0.1f, 1.0f, 0.2f, 2.0f}, {1.0f, 0.0f, 0.0f, 1.0f, 0.0f}, "4 files, sub-heavy and bright, transient, medium"},
        // "mostly" needs strictly more than 65 %.
        {{0.1f, 0.1f, 0.1f, 0.1f, 0.1f, 0.1f, 0.1f, 1.0f, 1.0f, 1.0f}, {1, 0, 0, 0, 0},
         "10 files, sub-heavy, mostly transient, medium"},
        {{0.1f, 0.1f, 0.1f, 1.0f, 1.0f, 5.0f, 1.0f, 1.0f, 1.0f, 1.0f}, {1, 0, 0, 0, 0},
         "10 files, sub-heavy, medium, transient"},
        {{0.1f, 0.1f, 0.1f, 0.1f, 0.1f, 0.1f, 0.1f, 0.1f, 0.1f, 1.0f}, {1, 0, 0, 0, 0},
         "10 files, sub-heavy, mostly transient"},
    };
    for (const Case& c : cases) {
        SoundLibrary lib = Plain(c.durations, c.bands);
        SummarizeLibrary(lib);
        EXPECT_EQ(lib.summary, c.summary);
        EXPECT_EQ(lib.topics, "");
    }
}

TEST(LibrarySummary, CategoryAndWordTopics)
{
    SoundLibrary lib;
    const std::array<float, 5> bands = {0, 0, 1, 0, 0};
    for (int i = 0; i < 6; ++i) lib.files.push_back(Sound("DOORWood_Door Slam " + std::to_string(i), 1.0f, bands));
    for (int i = 0; i < 3; ++i) lib.files.push_back(Sound("METLBrk_Pipe " + std::to_string(i), 1.0f, bands));
    // Designed sounds add no category topic, but their words count.
    for (int i = 0; i < 4; ++i) lib.files.push_back(Sound("DSGNMisc_WhooshRiser " + std::to_string(i), 1.0f, bands));
    lib.files.push_back(Sound("Take_Final_Mix", 1.0f, bands));  // stop words only
    SummarizeLibrary(lib);
    // 14 files: T1 = 2 (categories), T2 = 2 (words). "door" is not repeated after the category Door,
    // vocabulary words come from the UCS synonyms ("slam", "whoosh", "riser", "pipe" ...).
    EXPECT_EQ(lib.topics.rfind("Door, Metal, ", 0), 0u) << lib.topics;
    EXPECT_EQ(lib.topics.find("Door, Metal, Door"), std::string::npos);
    EXPECT_NE(lib.topics.find("Slam"), std::string::npos) << lib.topics;
    EXPECT_NE(lib.topics.find("Whoosh"), std::string::npos) << lib.topics;
    EXPECT_EQ(lib.topics.find("Take"), std::string::npos);
    EXPECT_EQ(lib.topics.find("Designed"), std::string::npos);
    EXPECT_EQ(lib.summary, "14 files, mid-range, mostly medium, " + lib.topics);
}

TEST(LibrarySummary, OneFileNeedsAWordTwice)
{
    SoundLibrary lib;
    lib.files.push_back(Sound("DOORWood_Creak", 1.0f, {1, 0, 0, 0, 0}, 2, -1, "Creak of a door"));
    SummarizeLibrary(lib);
    EXPECT_EQ(lib.topics, "Creak");  // one DOOR file is below T1 = 2; "creak" occurs twice

    lib.files[0].description = "";
    lib.topics = "kept";
    SummarizeLibrary(lib);
    EXPECT_EQ(lib.topics, "");

    SoundLibrary empty;
    empty.summary = "old";
    empty.formats = "old";
    empty.topics = "kept";
    SummarizeLibrary(empty);
    EXPECT_EQ(empty.summary, "");
    EXPECT_EQ(empty.formats, "");
    EXPECT_EQ(empty.topics, "kept");
}

TEST(LibrarySummary, CountNameWords)
{
    NameWordCounts counts;
    CountNameWords(counts, "MetalDoor_SLAM metal2 the x9 ab Impact-impact");
    EXPECT_EQ(counts.vocabulary["metal"] + counts.other["metal"], 1);
    EXPECT_EQ(counts.vocabulary["door"] + counts.other["door"], 1);
    EXPECT_EQ(counts.vocabulary["slam"] + counts.other["slam"], 1);
    EXPECT_EQ(counts.vocabulary["impact"] + counts.other["impact"], 2);
    EXPECT_EQ(counts.vocabulary.count("metal2") + counts.other.count("metal2"), 0u);
    EXPECT_EQ(counts.vocabulary.count("the") + counts.other.count("the"), 0u);
    EXPECT_EQ(counts.other.count("ab"), 0u);

    auto top = CollectWordCounts(WordCountTable{{"a", 1}, {"b", 5}, {"c", 3}}, 2);
    ASSERT_EQ(top.size(), 2u);
    EXPECT_EQ(top[0].first, "b");
    EXPECT_EQ(top[1].first, "c");
}

TEST(LibrarySummary, ChannelFormats)
{
    SoundLibrary lib;
    const std::array<float, 5> bands = {1, 0, 0, 0, 0};
    lib.files.push_back(Sound("a", 1, bands, 1));       // mono
    lib.files.push_back(Sound("b", 1, bands, 2));       // stereo
    lib.files.push_back(Sound("c", 1, bands, 2));       // stereo
    lib.files.push_back(Sound("d", 1, bands, 6));       // 5.1 from the count
    lib.files.push_back(Sound("e", 1, bands, 6, 0));    // declared, no known layout: multi
    lib.files.push_back(Sound("f", 1, bands, 2, 0));    // code 0 with 2 channels: mono
    lib.files.push_back(Sound("g", 1, bands, 4, 10));   // ambisonic
    lib.files.push_back(Sound("h", 1, bands, 7));       // 7 channels: no layout, multi
    lib.files.push_back(Sound("i", 1, bands, 12, 11));  // codes above 10 are not counted
    SummarizeChannelFormats(lib);
    EXPECT_EQ(lib.formats, "2 mono, 2 stereo, 1 5.1, 1 ambisonic, 2 multi");
}

// The topics count every file's name and description one by one. Seeded libraries whose names and
// descriptions repeat at random (words of the UCS vocabulary and others, camel case, digits, stop
// words) give the topics those counts give: the six most frequent words at or above the threshold.
TEST(LibrarySummary, TopicsCountEveryFileText)
{
    const char* const texts[] = {"Wooden door slammed hard", "wooden DoorCreak", "the door, the wood",
                                 "Metal impact 2", "Glass glass GLASS breaking", "whoosh", "", "RainOnRoof heavy",
                                 "Creaky hinge", "Thunder distant rumble", "abc xyz9 boom"};
    for (const uint32_t seed : {5u, 82u, 777u}) {
        std::mt19937 random(seed);
        SoundLibrary lib;
        const int n = 200 + static_cast<int>(random() % 300);
        for (int i = 0; i < n; ++i) {
            // Names of one or two letters before their first separator: no UCS category prefix.
            const std::string name = std::string("q") + "_" + texts[random() % std::size(texts)];
            lib.files.push_back(Sound(name, 1, {1, 0, 0, 0, 0}, 2, -1, texts[random() % std::size(texts)]));
        }
        NameWordCounts counts;
        for (const LibraryFile& f : lib.files) {
            CountNameWords(counts, f.name);
            CountNameWords(counts, f.description);
        }
        const WordCountTable& table = counts.vocabulary.empty() ? counts.other : counts.vocabulary;
        std::string topics;
        for (const auto& [word, count] : CollectWordCounts(table, 6)) {
            if (count < std::max(n / 25, 2)) continue;
            if (!topics.empty()) topics += ", ";
            topics += static_cast<char>(std::toupper(static_cast<unsigned char>(word[0])));
            topics += word.substr(1);
        }
        SummarizeLibrary(lib);
        EXPECT_EQ(lib.topics, topics) << "seed " << seed;
        EXPECT_FALSE(lib.topics.empty());
    }
}
