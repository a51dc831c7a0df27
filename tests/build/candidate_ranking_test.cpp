/*
 * Checks the steps that choose sound files for a layer: taking libraries by filter and bus,
 * publishing descriptor quantiles, scoring one file, ranking a list, penalising reuse, gathering a
 * pinned file's neighbours and counting an event's candidates. Ranking builds on scoring, so
 * several ranking tests compare a kept entry with what ScoreLayerChoice gives the same file alone.
 * Scores depend on the published quantile record, which outlives a single test, so the Ranking
 * fixture clears it before it starts. The Summary tests work on the global library manager, whose
 * libraries they set aside and put back.
 */
#include "build/candidate_ranking.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "library/library_manager.h"
#include "library/search_query.h"
#include "model/event.h"
#include "model/project.h"
#include "model/track_layout.h"

namespace {

// A prefsTag of -1 leaves the library open to every bus; another value reserves it for that bus.
// File names are the library name plus an index, so "Foley" with 2 files gives Foley0 and Foley1,
// and a list of names shows which library each result came from.
SoundLibrary MakeLibrary(const std::string& name, int files, int32_t prefsTag = -1)
{
    SoundLibrary library;
    library.name = name;
    library.prefsTag = prefsTag;
    for (int i = 0; i < files; ++i) {
        LibraryFile file;
        file.name = name + std::to_string(i);
        file.path = "/sfx/" + name + "/" + file.name + ".wav";
        library.files.push_back(file);
    }
    return library;
}

// Keeps the order of the pointers, so comparing the names also checks the order of the result.
std::vector<std::string> Names(const std::vector<const LibraryFile*>& files)
{
    std::vector<std::string> names;
    for (const LibraryFile* f : files) names.push_back(f->name);
    return names;
}

// A file the character and length terms score predictably: loud crest, no attack, full flux.
LibraryFile PlainFile(const std::string& name, float duration, float temporalCentroid)
{
    LibraryFile f;
    f.name = name;
    f.path = "/sfx/" + name + ".wav";
    f.duration = duration;
    // Crest 20 and flux 1 both reach 1 in the fixed scalings, so these two parts stay constant and
    // a test can vary duration, weight or centroid alone.
    f.crestDb2 = 20.0f;
    f.spectralFlux = 1.0f;
    f.temporalCentroid = temporalCentroid;
    return f;
}

TEST(MaterialFilter, LibrariesTakenByNameAndBus)
{
    std::vector<SoundLibrary> libs = {MakeLibrary("Foley", 2), MakeLibrary("foley", 1), MakeLibrary("Impacts", 1),
                                      MakeLibrary("Drones", 1, 2), MakeLibrary("Off", 1)};
    // A disabled library must stay out both when there is no filter and when the filter names it.
    libs[4].enabled = false;
    libs[2].previousNames = {"Hits"};

    struct Case {
        const char* filter;
        int bus;
        std::vector<std::string> names;
    };
    // Null and an empty string both mean no filter, while a filter of nothing but blanks and
    // commas names no library and gives an empty result. Bus -1 takes libraries whatever bus they
    // serve. Naming a library does not lift its reservation: Drones has tag 2, so it is found on
    // bus 2 but not on bus 1.
    const Case cases[] = {
        {nullptr, -1, {"Foley0", "Foley1", "foley0", "Impacts0", "Drones0"}},
        {"", 2, {"Foley0", "Foley1", "foley0", "Impacts0", "Drones0"}},
        {"", 1, {"Foley0", "Foley1", "foley0", "Impacts0"}},  // Drones serves bus 2 only
        {"~none~", -1, {}},
        {" Foley ,  ,Impacts", -1, {"Foley0", "Foley1", "Impacts0"}},  // exact, case-sensitive
        {"Hits", -1, {"Impacts0"}},                                     // a previous name
        {"Drones", 1, {}},
        {"Drones", 2, {"Drones0"}},
        {"Off", -1, {}},  // disabled
        {" , ", -1, {}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Names(ResolveMaterialFilter(libs, c.bus, c.filter)), c.names)
            << (c.filter ? c.filter : "(null)") << " bus " << c.bus;
}

// The steps build on each other: each call is judged against the record the previous one
// published, so their order matters. Usable tables need 64 enabled files, which is why the counts
// sit at 63 and 64.
TEST(DescriptorQuantiles, BuiltFrom64FilesAndRebuiltOnRename)
{
    std::vector<SoundLibrary> libs = {MakeLibrary("A", 63)};
    for (int i = 0; i < 63; ++i) {
        libs[0].files[i].crestDb2 = static_cast<float>(i);
        libs[0].files[i].spectralFlux = static_cast<float>(63 - i);
        libs[0].files[i].attackTime = i % 2 ? 0.01f * i : 0.0f;  // 31 positive attack times
    }
    BuildDescriptorQuantiles(libs);
    const auto small = CurrentDescriptorQuantiles();
    EXPECT_FALSE(small->valid);
    // Even a record without usable tables carries a hash of the libraries it was made from.
    EXPECT_NE(small->libraryHash, 0u);

    libs.push_back(MakeLibrary("B", 1));  // 64 files
    // The 64 crests are now 0 to 63, each equal to its rank, so table entry k is trunc(63 * k /
    // 128). Entry 64 would fall at 31.5 and takes the lower file, 31, with no interpolation.
    libs[1].files[0].crestDb2 = 63.0f;
    BuildDescriptorQuantiles(libs);
    const auto built = CurrentDescriptorQuantiles();
    ASSERT_TRUE(built->valid);
    EXPECT_FALSE(built->attackValid);  // fewer than 64 positive attack times
    EXPECT_EQ(built->crest[0], 0.0f);
    EXPECT_EQ(built->crest[64], 31.0f);  // trunc(63 * 64 / 128)
    EXPECT_EQ(built->crest[128], 63.0f);
    EXPECT_FALSE(small->valid) << "a published record never changes";

    BuildDescriptorQuantiles(libs);  // same libraries: the record stays
    // Compares the records themselves, not their contents: an equal table built afresh would fail
    // here.
    EXPECT_EQ(CurrentDescriptorQuantiles(), built);

    libs[1].name = "C";  // same counts, new name: rebuilt
    BuildDescriptorQuantiles(libs);
    EXPECT_NE(CurrentDescriptorQuantiles(), built);
    EXPECT_NE(CurrentDescriptorQuantiles()->libraryHash, built->libraryHash);

    libs[1].enabled = false;  // back to 63 enabled files: the fixed scalings again
    BuildDescriptorQuantiles(libs);
    EXPECT_FALSE(CurrentDescriptorQuantiles()->valid);
    // Publishes an empty set, so that tests run later in this process do not score with libraries
    // from here.
    BuildDescriptorQuantiles({});
}

TEST(DescriptorQuantiles, Lookup)
{
    float table[kQuantileEntries];
    for (int i = 0; i < kQuantileEntries; ++i) table[i] = static_cast<float>(i);
    // At or below the first entry the result is 0, at or above the last it is 1. In between it is
    // the index of the first entry not below the value, over 128. So 0.5 lands on entry 1 and
    // gives 1/128; it is not interpolated to half a step.
    EXPECT_EQ(QuantileLookup(table, -1.0f), 0.0f);
    EXPECT_EQ(QuantileLookup(table, 0.0f), 0.0f);
    EXPECT_EQ(QuantileLookup(table, 0.5f), 1.0f / 128.0f);
    EXPECT_EQ(QuantileLookup(table, 64.0f), 0.5f);
    EXPECT_EQ(QuantileLookup(table, 128.0f), 1.0f);
    EXPECT_EQ(QuantileLookup(table, 500.0f), 1.0f);

    // Runs of equal entries: the first entry not below the value counts.
    for (int i = 0; i < kQuantileEntries; ++i) table[i] = static_cast<float>(i / 10);
    // The table now holds ten 0s, ten 1s and so on, ending in nine 12s. For 0.25 and for 1.0 alike
    // the first entry not below is index 10, so both give 10/128. For 12.0 the search alone would
    // give 120/128, yet the top entry is reached and the result must be 1. Steps of 0.25 are exact
    // in float, so plain equality works.
    for (float v = -0.5f; v <= 13.0f; v += 0.25f) {
        const long first = std::lower_bound(table, table + kQuantileEntries, v) - table;
        const float expected = v <= table[0] ? 0.0f : (v >= table[128] ? 1.0f : static_cast<float>(first) / 128.0f);
        EXPECT_EQ(QuantileLookup(table, v), expected) << v;
    }
}

TEST(ScoreLayerChoice, GatesAndCuts)
{
    const DescriptorQuantiles fixed;  // not valid: the fixed scalings
    const std::vector<SearchTerm> none;

    // Unqueried and positioned: more than 0.4 from 0.8 w + 0.1 scores 0.
    LibraryFile f = PlainFile("door", 2.0f, 0.5f);
    f.weight = 0.55f;  // target 0 -> file weight 0.1: 0.45 away
    EXPECT_EQ(ScoreLayerChoice(fixed, f, 0.0f, 1.0f, ShapeType_Spot, none, 0.5f, nullptr, -1, 0, nullptr), 0.0f);
    // Now 0.35 from the wanted 0.1, inside the gate. The next check passes -1, which means no
    // weight target: taken literally it would ask for -0.7, be 1.15 away and score 0.
    f.weight = 0.45f;
    EXPECT_GT(ScoreLayerChoice(fixed, f, 0.0f, 1.0f, ShapeType_Spot, none, 0.5f, nullptr, -1, 0, nullptr), 0.0f);
    EXPECT_GT(ScoreLayerChoice(fixed, f, -1.0f, 1.0f, ShapeType_Spot, none, 0.5f, nullptr, -1, 0, nullptr), 0.0f);

    // Queried: a missing required term, or a term score below 0.01, makes the file unusable.
    const auto terms = ParseSearchQuery("door +metal");
    EXPECT_EQ(ScoreLayerChoice(fixed, f, -1.0f, 1.0f, ShapeType_Spot, terms, 0.5f, nullptr, -1, 0, nullptr), 0.0f);
    // A caller can hand in a term score it has already worked out, and it is used in place of
    // matching the name again. "door" still lacks "metal", yet with 40 handed in the file is
    // scored, and the other parts add to the 40.
    const float low = 0.005f, usable = 40.0f;
    EXPECT_EQ(ScoreLayerChoice(fixed, f, -1.0f, 1.0f, ShapeType_Spot, terms, 0.5f, nullptr, -1, 0, &low), 0.0f);
    EXPECT_GT(ScoreLayerChoice(fixed, f, -1.0f, 1.0f, ShapeType_Spot, terms, 0.5f, nullptr, -1, 0, &usable), 40.0f);

    // A 1 s file for a 2 s Bloom or Contour layer: the score so far (here the term score) is
    // halved, so 20 more term points give 10 more; a Fill layer is not cut.
    const LibraryFile half = PlainFile("half", 1.0f, 0.5f);
    // Subtracting two scores that differ in the term score alone cancels the other parts, so no
    // total has to be known. With the cut, 40 and 20 become 20 and 10, which leaves 10; without it
    // the full 20 remains.
    const float ts20 = 20.0f, ts40 = 40.0f;
    for (int shape : {ShapeType_Bloom, ShapeType_Contour, ShapeType_Fill}) {
        const float a = ScoreLayerChoice(fixed, half, -1.0f, 2.0f, shape, terms, 0.5f, nullptr, -1, 0, &ts20);
        const float b = ScoreLayerChoice(fixed, half, -1.0f, 2.0f, shape, terms, 0.5f, nullptr, -1, 0, &ts40);
        EXPECT_NEAR(b - a, shape == ShapeType_Fill ? 20.0f : 10.0f, 1e-4f) << shape;
    }
}

TEST(ScoreLayerChoice, QuantilesReplaceFixedScalings)
{
    DescriptorQuantiles stats;
    // Both tables lie wholly to one side of the file's values, so each lookup ends at a limit.
    // Flux gives 1 just as the fixed scaling does, which leaves crest as the one part that moves.
    for (int i = 0; i < kQuantileEntries; ++i) {
        stats.crest[i] = 100.0f + i;  // every file's crest lies below the table: quantile 0
        stats.flux[i] = -1.0f;        // every file's flux lies above it: quantile 1
    }
    stats.valid = true;
    const std::vector<SearchTerm> none;
    LibraryFile f = PlainFile("x", 5.0f, 0.5f);  // crest 20 and flux 1: fixed scalings give 1 and 1
    // At intensity 0 the soft character counts in full. Its crest part goes from 0.4 * (1 - 1) = 0
    // to 0.4 * (1 - 0) = 0.4, and with 22 points for character the score rises by 8.8.
    const float fixedSoft = ScoreLayerChoice(DescriptorQuantiles{}, f, -1, 5, 9, none, 0.0f, nullptr, -1, 0, nullptr);
    const float tableSoft = ScoreLayerChoice(stats, f, -1, 5, 9, none, 0.0f, nullptr, -1, 0, nullptr);
    // soft = 0.4 (1 - q1) + 0.2 q2 + 0.2 (1 - q3) + 0.2: q1 drops from 1 to 0.
    EXPECT_NEAR(tableSoft - fixedSoft, 22.0f * 0.4f, 1e-4f);
}

class Ranking : public ::testing::Test {
protected:
    Project project;
    std::vector<RankedCandidate> out;
    const std::vector<SearchTerm> none;
    // Drops any tables an earlier test published, so scores here start from the fixed scalings.
    // The project and its bans are fresh too, as GoogleTest makes a new fixture object for each
    // test.
    void SetUp() override { BuildDescriptorQuantiles({}); }
};

TEST_F(Ranking, BestFirstCutToMaxCount)
{
    std::vector<LibraryFile> files;
    for (int i = 0; i < 6; ++i) files.push_back(PlainFile("f" + std::to_string(i), 1.0f + i, 0.5f));
    std::vector<const LibraryFile*> candidates;
    // The candidates point into files, so that vector must not grow or be moved once this list is
    // filled.
    for (const LibraryFile& f : files) candidates.push_back(&f);

    RankCandidates(project, out, candidates, -1.0f, 4.0f, ShapeType_Spot, none, 3, 0.5f, nullptr, -1, 0);
    ASSERT_EQ(out.size(), 3u);
    EXPECT_GE(out[0].score, out[1].score);
    EXPECT_GE(out[1].score, out[2].score);
    // An ordinary entry has to score above 5. Weaker files come back only as a single fallback, as
    // FallbackBestAndBannedFiles shows.
    for (const RankedCandidate& c : out) EXPECT_GT(c.score, 5.0f);

    RankCandidates(project, out, candidates, -1.0f, 4.0f, ShapeType_Spot, none, 0, 0.5f, nullptr, -1, 0);
    EXPECT_EQ(out.size(), 1u) << "a maxCount below 1 counts as 1";
    RankCandidates(project, out, candidates, -1.0f, 4.0f, ShapeType_Spot, none, -5, 0.5f, nullptr, -1, 0);
    EXPECT_EQ(out.size(), 1u);
}

TEST_F(Ranking, WeightAnyDropsTheWeightTarget)
{
    LibraryFile high = PlainFile("high", 2.0f, 0.5f);
    high.weight = 0.9f;
    std::vector<const LibraryFile*> candidates = {&high};
    // Target 0 asks for a file weight of 0.1, and 0.9 is 0.8 away, twice the allowed 0.4. The
    // score is therefore 0, and a file scoring 0 is not even taken as the fallback, so the list is
    // empty.
    RankCandidates(project, out, candidates, 0.0f, 1.0f, ShapeType_Spot, none, 8, 0.5f, nullptr, -1, 0);
    EXPECT_TRUE(out.empty());
    // The call below still passes target 0; the project setting alone makes the ranking ignore it.
    project.weightAny = 1;
    RankCandidates(project, out, candidates, 0.0f, 1.0f, ShapeType_Spot, none, 8, 0.5f, nullptr, -1, 0);
    EXPECT_EQ(out.size(), 1u);
}

// Bloom, 10 s target, intensity 0, a file of d seconds whose temporal centroid lies 0.58 from the
// middle: score = 7.5 (d / 10)^2 + 13.8 - 23.8 * 0.58, so every score here lies between 0 and 5.
TEST_F(Ranking, FallbackBestAndBannedFiles)
{
    // The fixed part of the formula is 13.8 - 13.804 = -0.004. Adding the length part gives about
    // 0.057 for a, 0.064 for b and 0.060 for c. None passes 5, so just the best is returned, and
    // banning moves the choice from b to c to a.
    std::vector<LibraryFile> files = {PlainFile("a", 0.90f, 1.08f), PlainFile("b", 0.95f, 1.08f),
                                      PlainFile("c", 0.92f, 1.08f), PlainFile("d", 0.10f, 1.08f)};
    files[1].fileId = "00000000000000bb";
    std::vector<const LibraryFile*> candidates;
    for (const LibraryFile& f : files) candidates.push_back(&f);
    // Captures by reference, so each call sees the bans and durations changed since the last one.
    const auto rank = [&] {
        RankCandidates(project, out, candidates, -1.0f, 10.0f, ShapeType_Bloom, none, 16, 0.0f, nullptr, -1, 0);
    };

    rank();
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0].file, &files[1]);
    const float own = ScoreLayerChoice(DescriptorQuantiles{}, files[1], -1.0f, 10.0f, ShapeType_Bloom, none, 0.0f,
                                       nullptr, -1, 0, nullptr);
    EXPECT_GT(own, 0.0f);
    EXPECT_LT(own, 5.0f);
    // The fallback reports its own low score; it is not raised to the 5 that ordinary entries must
    // pass.
    EXPECT_FLOAT_EQ(out[0].score, own);

    // Bans add up from here on: the id stays banned while paths are added, so each further ranking
    // has one usable file fewer.
    project.bannedFileIds = {"00000000000000bb"};
    rank();
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0].file, &files[2]) << "a banned id is never the fallback";

    project.bannedFiles = {files[2].path};
    rank();
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0].file, &files[0]) << "a banned path is never the fallback";

    // A best of about 0.004 is carried with 0.01.
    project.bannedFiles.push_back(files[0].path);
    // At 0.3266 s the length part is 7.5 * 0.03266^2 = 0.008, and taking off 0.004 leaves 0.004.
    // That is above zero, so the file can be the fallback, but below the 0.01 such an entry
    // carries at least.
    files[3].duration = 0.3266f;
    const float tiny = ScoreLayerChoice(DescriptorQuantiles{}, files[3], -1.0f, 10.0f, ShapeType_Bloom, none, 0.0f,
                                        nullptr, -1, 0, nullptr);
    EXPECT_GT(tiny, 0.0f);
    EXPECT_LT(tiny, 0.01f);
    rank();
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0].file, &files[3]);
    EXPECT_EQ(out[0].score, 0.01f);

    project.bannedFiles.push_back(files[3].path);
    // With each file banned there is nothing to fall back on, and the entry left in out by the
    // previous ranking must be gone.
    rank();
    EXPECT_TRUE(out.empty());
}

TEST_F(Ranking, QueriedCandidatesUseTheTermScores)
{
    std::vector<LibraryFile> files = {PlainFile("metal door", 2.0f, 0.5f), PlainFile("wood door", 2.0f, 0.5f),
                                      PlainFile("metal gate", 2.0f, 0.5f)};
    std::vector<const LibraryFile*> candidates;
    for (const LibraryFile& f : files) candidates.push_back(&f);
    RankCandidates(project, out, candidates, -1.0f, 2.0f, ShapeType_Spot, ParseSearchQuery("door -wood"), 8, 0.5f,
                   nullptr, -1, 0);
    ASSERT_EQ(out.size(), 1u);  // "metal gate" matches no counted term, "wood door" is excluded
    EXPECT_EQ(out[0].file, &files[0]);
}

// Lists past the size that is scored on all cores: each entry carries the score its file gets
// alone, and every file scoring above the weakest kept one is kept. Seeded random files and
// targets.
TEST_F(Ranking, LargeListsRankAsEachFileScoresAlone)
{
    const char* const names[] = {"Metal_Hit", "Door_Slam", "Glass_Break", "Wind_Gust", "Wood_Creak"};
    const char* const queries[] = {"", "metal hit", "door -wood", "+glass"};
    uint32_t state = 12345u;
    // A fixed start value gives the same files on each run. The unsigned state wraps on overflow
    // by design of the type, and dropping its low 8 bits leaves 24, which a float holds exactly,
    // so the result is at least 0 and below 1.
    const auto random = [&state] {
        state = state * 1664525u + 1013904223u;
        return (float)(state >> 8) / 16777216.0f;
    };
    // The seed picks the settings: 0, 3 and 6 rank without a weight target, 0 and 4 without a
    // query, and maxCount runs from 8 to 36. The generator's state carries over between seeds, so
    // adding or removing one random() call changes all the data that follows.
    for (int seed = 0; seed < 8; ++seed) {
        std::vector<LibraryFile> files(6000);
        for (size_t i = 0; i < files.size(); ++i) {
            LibraryFile& f = files[i];
            f.name = std::string(names[(size_t)(random() * 5.0f) % 5]) + "_" + std::to_string(i);
            f.path = "/sfx/" + f.name + ".wav";
            f.duration = 0.1f + 8.0f * random();
            f.weight = random();
            f.crestDb2 = 30.0f * random();
            f.temporalCentroid = random();
            f.spectralFlux = random();
            for (float& b : f.bands) b = random();
        }
        std::vector<const LibraryFile*> candidates;
        for (const LibraryFile& f : files) candidates.push_back(&f);
        SoundLibrary library;
        // The library gets a copy to build the tables from. The candidates keep pointing into
        // files itself, which the index arithmetic further down relies on.
        library.files = files;
        BuildDescriptorQuantiles({library});
        const auto stats = CurrentDescriptorQuantiles();
        const std::vector<SearchTerm> terms = ParseSearchQuery(queries[seed % 4]);
        const float weight = seed % 3 == 0 ? -1.0f : random(), duration = 0.2f + 4.0f * random();
        const int shape = seed % 3, maxCount = 8 + seed * 4;
        const float occupied[5] = {random(), random(), random(), 0.0f, 0.0f};

        // The project outlives each seed while the files and the query change, so term scores kept
        // from one seed must not be used for the next.
        project.termScoresValid = 0;
        RankCandidates(project, out, candidates, weight, duration, shape, terms, maxCount, 0.6f, occupied, 0.4f, 2);
        ASSERT_FALSE(out.empty()) << "seed " << seed;
        ASSERT_LE(out.size(), (size_t)maxCount);
        std::vector<RankedCandidate> alone(files.size());
        size_t above = 0;
        for (size_t i = 0; i < files.size(); ++i) {
            const float termScore = ScoreSearchTerms(files[i], terms, kFullTermScore);
            // Entry i belongs to files[i]. A file with a negative term score is ruled out by the
            // query and stays at 0, uncounted. Without terms, a null pointer is passed on and the
            // recorded term score is 0.
            alone[i] = {&files[i], 0.0f, terms.empty() ? 0.0f : termScore};
            if (!terms.empty() && termScore < 0.0f) continue;
            alone[i].score = ScoreLayerChoice(*stats, files[i], weight, duration, shape, terms, 0.6f, occupied, 0.4f,
                                              2, terms.empty() ? nullptr : &termScore);
            if (alone[i].score > 5.0f) ++above;
        }
        // Since out is not empty, this also demands that each seed has a file above 5: with none,
        // the right side would be 0 while a lone fallback would make the left side 1.
        EXPECT_EQ(out.size(), std::min(above, (size_t)maxCount)) << "seed " << seed;
        for (const RankedCandidate& c : out) {
            // The subtraction is valid because kept pointers lead into files. Scores are compared
            // for exact equality, so sharing the work between cores must not change even the last
            // bit.
            const RankedCandidate& own = alone[(size_t)(c.file - files.data())];
            ASSERT_EQ(c.score, own.score) << "seed " << seed << ", " << c.file->name;
            ASSERT_EQ(c.termScore, own.termScore) << "seed " << seed << ", " << c.file->name;
        }
        // The size and score checks would still pass if a weaker file had taken a better one's
        // place. This looks for a file that outranks the last kept entry yet is absent.
        for (const RankedCandidate& c : alone)
            if (c.score > 5.0f && RanksHigher(c, out.back()))
                EXPECT_TRUE(std::any_of(out.begin(), out.end(), [&](const RankedCandidate& o) { return o.file == c.file; }))
                    << "seed " << seed << ": " << c.file->name << " ranks above the last kept but was left out";
    }
}

// The rankings of one event keep what they worked out for its list; a new event (ForgetRankingCaches)
// sees the files as they are now, even in a list at the same address.
TEST_F(Ranking, ForgettingTheCachesScoresChangedFilesAnew)
{
    std::vector<LibraryFile> files;
    // The four files differ in name and path alone, so they tie. Which one wins is left open at
    // first, and just the winner's score is checked.
    for (int i = 0; i < 4; ++i) files.push_back(PlainFile("f" + std::to_string(i), 4.0f, 0.5f));
    std::vector<const LibraryFile*> candidates;
    for (const LibraryFile& f : files) candidates.push_back(&f);
    const auto rankAlone = [&](const LibraryFile& f) {
        return ScoreLayerChoice(*CurrentDescriptorQuantiles(), f, -1.0f, 4.0f, ShapeType_Spot, none, 0.9f, nullptr, -1, 0,
                                nullptr);
    };
    ForgetRankingCaches(project);
    RankCandidates(project, out, candidates, -1.0f, 4.0f, ShapeType_Spot, none, 1, 0.9f, nullptr, -1, 0);
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0].score, rankAlone(*out[0].file));

    // f2 becomes the hardest hit of the list: a high crest and a fast attack.
    files[2].crestDb2 = 40.0f;
    files[2].attackTime = 0.001f;
    // The candidate list and its pointers are the same as before; only what they point at has
    // changed. Addresses cannot reveal that, so the caller has to drop the caches before ranking
    // again.
    ForgetRankingCaches(project);
    RankCandidates(project, out, candidates, -1.0f, 4.0f, ShapeType_Spot, none, 1, 0.9f, nullptr, -1, 0);
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0].file, &files[2]);
    EXPECT_EQ(out[0].score, rankAlone(files[2]));
}

TEST(ReusePenalty, Factors)
{
    const auto used = [](const char* path, float start, uint64_t group = 0) {
        UsedSection s;
        s.path = path;
        s.timelineStart = start;
        s.groupId = group;
        return s;
    };
    const std::vector<UsedSection> noEvent;
    struct Case {
        std::vector<UsedSection> event, pass;
        uint64_t group;
        float factor;
    };
    // The candidate is "a", placed at 10 s. One earlier use in the pass gives 0.75, and the
    // nearest use then scales it: 8 s away halves it to 0.375, 1 s away leaves a tenth, 0.075. The
    // section of "b" at 10 s does not count, as neither its path nor its group matches. A match
    // within the event gives 0 even 10 s away.
    const Case cases[] = {
        {{}, {}, 0, 1.0f},
        {{}, {used("a", 14.0f), used("a", 30.0f)}, 0, 0.1f},          // twice, nearest 4 s: 0.2 * 0.5
        {{}, {used("a", 30.0f)}, 0, 0.75f},                            // once, 20 s away
        {{}, {used("a", 9.0f)}, 0, 0.075f},                            // once, 1 s away
        {{}, {used("a", 18.0f), used("b", 10.0f)}, 0, 0.375f},         // 8 s away
        {{}, {used("a", 50), used("a", 60), used("a", 70), used("a", 80)}, 0, 0.3f},
        {{used("a", 0.0f)}, {}, 0, 0.0f},                              // already in this event
        {{used("b", 0.0f, 7)}, {}, 7, 0.0f},                           // its multi-mono sibling is
        {{used("b", 0.0f, 0)}, {}, 0, 1.0f},                           // group 0 is no group
    };
    for (size_t i = 0; i < std::size(cases); ++i)
        EXPECT_NEAR(ReusePenalty("a", cases[i].event, cases[i].pass, 10.0f, cases[i].group), cases[i].factor, 1e-6f)
            << i;
}

TEST(PinnedSoundPool, PinnedFileAndItsNearestNeighbours)
{
    std::vector<LibraryFile> files(9);
    for (int i = 0; i < 9; ++i) {
        files[i].path = "/p" + std::to_string(i);
        files[i].bands = {1, 0, 0, 0, 0};
        files[i].brightness = 0.1f * i;  // distance grows with i: 2 (0.1 i)^2
    }
    files[8].bands = {0, 0, 0, 0, 1};  // far away: 3 * 2 alone
    std::vector<const LibraryFile*> candidates;
    for (const LibraryFile& f : files) candidates.push_back(&f);
    // Puts file 6 ahead of file 2 in the input, so the expected order can come only from sorting
    // by distance.
    std::swap(candidates[2], candidates[6]);

    // File 5 lies at 2 * 0.5^2 = 0.5 and is the last one in; file 6 at 0.72 and file 7 at 0.98
    // stay out.
    const auto pool = PinnedSoundPool(candidates, "/p0");
    EXPECT_EQ(pool, (std::vector<const LibraryFile*>{&files[0], &files[1], &files[2], &files[3], &files[4], &files[5]}));

    // A pinned path that is not among the candidates leaves the list as it was, order included.
    EXPECT_EQ(PinnedSoundPool(candidates, "/elsewhere"), candidates);
    // Seen from file 8 the others are at least 6 away, so it stands alone: the pool is not topped
    // up with distant files.
    EXPECT_EQ(PinnedSoundPool(candidates, "/p8"), (std::vector<const LibraryFile*>{&files[8]}));
}

class Summary : public ::testing::Test {
protected:
    std::vector<SoundLibrary> saved;
    void SetUp() override
    {
        // Leaves the manager empty and keeps the real libraries without copying them. GoogleTest
        // runs TearDown even after a failed assertion, so they are put back in that case too.
        saved.swap(libraryManager.libraries);
        eventCandidateSummary = CandidateSummary();
    }
    void TearDown() override { libraryManager.libraries.swap(saved); }
};

TEST_F(Summary, SamplesEverySecondFileOf50000)
{
    SoundLibrary library = MakeLibrary("Big", 50000);
    for (int i = 0; i < 50000; ++i) {
        // Doors sit at indexes 0, 4, 8 and so on, all even, so sampling meets each of them. Half
        // weigh 0.1 and half 0.9, 6250 each, so both buckets are equally full and both show the
        // histogram's peak of 1.
        LibraryFile& f = library.files[i];
        f.name = i % 4 == 0 ? "door" : (i % 2 ? "wind" : "rain");
        f.weight = i % 8 == 0 ? 0.1f : 0.9f;  // buckets 0 and 39
    }
    libraryManager.libraries.push_back(std::move(library));

    Event event;
    std::strcpy(event.keywords, "door");
    SummarizeEventCandidates(event, BusIndexForEvent(activeProject.trackLayout, event));
    // A reference to the global summary, so the checks after each later call read the new result
    // through it.
    const CandidateSummary& s = eventCandidateSummary;
    EXPECT_EQ(s.matchCount, 25000);  // 12500 sampled doors, every second file sampled
    EXPECT_TRUE(s.hasMatches);
    EXPECT_EQ(s.histogram[0], 1.0f);
    EXPECT_EQ(s.histogram[39], 1.0f);
    EXPECT_EQ(s.histogram[20], 0.0f);
    EXPECT_EQ(s.keywords, "door");
    EXPECT_EQ(s.fileTotal, 50000);

    std::strcpy(event.keywords, "wind");  // only odd files: never sampled
    SummarizeEventCandidates(event, BusIndexForEvent(activeProject.trackLayout, event));
    EXPECT_EQ(s.matchCount, 0);
    EXPECT_FALSE(s.hasMatches);
    EXPECT_EQ(s.histogram[0], 0.0f);

    std::strcpy(event.keywords, "");  // no terms: every sampled file passes
    SummarizeEventCandidates(event, BusIndexForEvent(activeProject.trackLayout, event));
    EXPECT_EQ(s.matchCount, 50000);
}

TEST_F(Summary, FilterAndRescannedLibraries)
{
    libraryManager.libraries = {MakeLibrary("Foley", 3), MakeLibrary("Impacts", 2)};
    Event event;
    // This filter stays set until it is cleared near the end, so the counts up to there concern
    // the second library alone.
    std::strcpy(event.libFilter, "Impacts");
    SummarizeEventCandidates(event, BusIndexForEvent(activeProject.trackLayout, event));
    EXPECT_EQ(eventCandidateSummary.matchCount, 2);
    EXPECT_EQ(eventCandidateSummary.libFilter, "Impacts");

    // A rescan that keeps the count replaces the records: the summary reads the new ones.
    libraryManager.libraries[1] = MakeLibrary("Impacts", 2);
    libraryManager.libraries[1].files[0].name = "door";
    std::strcpy(event.keywords, "door");
    SummarizeEventCandidates(event, BusIndexForEvent(activeProject.trackLayout, event));
    EXPECT_EQ(eventCandidateSummary.matchCount, 1);

    // A rename with the same file count is seen: the filter no longer names the library.
    libraryManager.libraries[1].name = "Hits";
    SummarizeEventCandidates(event, BusIndexForEvent(activeProject.trackLayout, event));
    EXPECT_EQ(eventCandidateSummary.matchCount, 0);
    libraryManager.libraries[1].previousNames = {"Impacts"};
    SummarizeEventCandidates(event, BusIndexForEvent(activeProject.trackLayout, event));
    EXPECT_EQ(eventCandidateSummary.matchCount, 1);

    // Libraries reserved for another bus: the build falls back to every bus, and so does the count.
    const int32_t bus = BusIndexForEvent(activeProject.trackLayout, event);
    // With both libraries reserved elsewhere the bus has none of its own, so the reservation is
    // ignored. The filter still applies and finds the one door through the library's previous
    // name.
    libraryManager.libraries[0].prefsTag = bus + 1;
    libraryManager.libraries[1].prefsTag = bus + 1;
    SummarizeEventCandidates(event, BusIndexForEvent(activeProject.trackLayout, event));
    EXPECT_EQ(eventCandidateSummary.matchCount, 1);
    event.libFilter[0] = 0;
    // One library serving the bus is enough to end the fallback: Foley is searched alone, and the
    // door in the other library no longer counts.
    libraryManager.libraries[0].prefsTag = bus;  // now the bus has a library of its own: no "door"
    SummarizeEventCandidates(event, BusIndexForEvent(activeProject.trackLayout, event));
    EXPECT_EQ(eventCandidateSummary.matchCount, 0);
}

}  // namespace
