/*
 * Checks the material search from the typed query to the ordered hits, with and without a selected
 * event. Each test fills the global library manager, types a query into the shared search state
 * and reads the results back from there. Without an event, hits are ordered by text score and then
 * by name. With a Spot event selected, each hit also carries a ranking score and the first reason
 * why the build would not use it. The fixture empties the shared state around each test, since
 * libraries, project, selection and query are all globals.
 */
#include "library/material_search.h"
#include "library/material_search_fixture.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "base/text_utils.h"
#include "build/candidate_ranking.h"
#include "library/library_manager.h"
#include "library/search_query.h"
#include "model/app_state.h"
#include "model/event.h"
#include "model/project.h"
#include "model/track_layout.h"

namespace {

LibraryFile File(const std::string& name, const std::string& folder = "/sfx", const std::string& keywords = "",
                 const std::string& description = "")
{
    LibraryFile f;
    f.name = name;
    f.path = folder + "/" + name;
    f.keywords = keywords;
    f.description = description;
    f.duration = 2.0f;
    f.weight = 0.5f;
    f.channels = 2;
    return f;
}

class MaterialSearch : public ::testing::Test {
protected:
    std::vector<SoundLibrary> savedLibraries;
    void SetUp() override
    {
        // Swapping moves the loaded libraries aside without copying them and leaves the manager
        // empty. TearDown swaps them back.
        savedLibraries.swap(libraryManager.libraries);
        materialSearch = MaterialSearchState();
        appState.selectedEvent = -1;
        BuildDescriptorQuantiles({});
    }
    void TearDown() override
    {
        libraryManager.libraries.swap(savedLibraries);
        activeProject.events.clear();
        activeProject.bannedFiles.clear();
        activeProject.bannedFileIds.clear();
        appState.selectedEvent = -1;
        materialSearch = MaterialSearchState();
    }

    // The reference points into the manager's vector, so it holds only until the next AddLibrary.
    // Set further fields before adding another library.
    SoundLibrary& AddLibrary(const std::string& name, std::vector<LibraryFile> files)
    {
        SoundLibrary library;
        library.name = name;
        library.files = std::move(files);
        libraryManager.libraries.push_back(std::move(library));
        return libraryManager.libraries.back();
    }

    // Returns the global result list itself, not a copy. The next Search replaces its contents, so
    // finish with one list before typing another query.
    const std::vector<MaterialHit>& Search(const char* query)
    {
        zktest::TypeMaterialQuery(query);
        SearchMaterials();
        return materialSearch.results;
    }

    static Event& SelectEvent(const char* keywords, float weight = 0.5f)
    {
        return zktest::SelectSearchEvent(keywords, weight);
    }

    static std::vector<std::string> Names(const std::vector<MaterialHit>& hits)
    {
        std::vector<std::string> names;
        for (const MaterialHit& h : hits) names.push_back(h.name);
        return names;
    }
};

TEST_F(MaterialSearch, TextScoresAndOrder)
{
    AddLibrary("Doors", {File("Trapdoor.wav"), File("Door.wav"), File("Gate.wav", "/sfx/door"),
                         File("Latch.wav", "/sfx", "door latch"), File("Hinge.wav", "/sfx", "", "old barn door"),
                         File("Bell.wav")});
    const auto& hits = Search("door");
    ASSERT_EQ(Names(hits), (std::vector<std::string>{"Door.wav", "Trapdoor.wav", "Gate.wav", "Hinge.wav", "Latch.wav"}));
    // The name length costs 0.02 per character: Door.wav has 8, so 230 - 0.16 = 229.84. Its path
    // contains the word too, but the 60 for a path is not added to a name match.
    EXPECT_NEAR(hits[0].matchScore, 229.84f, 1e-4f);  // name 100, starts with 50, "door." 80
    // Trapdoor.wav contains "door." as well but gets neither bonus: 100 - 12 * 0.02 = 99.76.
    EXPECT_NEAR(hits[1].matchScore, 99.76f, 1e-4f);
    EXPECT_NEAR(hits[2].matchScore, 60.0f - 0.16f, 1e-4f);  // path
    EXPECT_NEAR(hits[3].matchScore, 30.0f - 0.18f, 1e-4f);  // description, then name order on a tie
    EXPECT_NEAR(hits[4].matchScore, 30.0f - 0.18f, 1e-4f);  // keywords
    EXPECT_EQ(materialSearch.matchCount, 5);
    EXPECT_EQ(hits[0].libraryName, "Doors");
    EXPECT_EQ(hits[0].channels, 2);
    EXPECT_TRUE(hits[0].rejectReason.empty());

    EXPECT_EQ(Names(Search("  DOOR\t ")), Names(Search("door")));
    EXPECT_EQ(Names(Search("+door")), Names(Search("door")));
    // A blank query has to clear the list and also move the selection back to the first row, or it
    // would point past the end.
    materialSearch.selectedResult = 3;
    EXPECT_TRUE(Search(" \t ").empty());
    EXPECT_EQ(materialSearch.matchCount, 0);
    EXPECT_EQ(materialSearch.selectedResult, 0);
}

TEST_F(MaterialSearch, ExcludedWordsAnywhere)
{
    AddLibrary("Mixed", {File("Door A.wav"), File("Door Woodpecker.wav"), File("Door B.wav", "/sfx/driftwood"),
                         File("Door C.wav", "/sfx", "WOOD"), File("Door D.wav", "/sfx", "", "oak or wood"),
                         File("Door E.wav", "/sfx", "metal")});
    // An excluded word counts as a plain substring in name, path, keywords or description, so
    // Woodpecker and driftwood both drop out, and letter case is ignored.
    EXPECT_EQ(Names(Search("door -wood")), (std::vector<std::string>{"Door A.wav", "Door E.wav"}));
    // A query made of exclusions alone is valid and lists everything that is left.
    EXPECT_EQ(Names(Search("-wood")), (std::vector<std::string>{"Door A.wav", "Door E.wav"}));
    // The words may come from different fields: "door" is in the name and "metal" in the keywords.
    EXPECT_EQ(Names(Search("door metal")), (std::vector<std::string>{"Door E.wav"}));  // every word must occur
}

TEST_F(MaterialSearch, CutTo200)
{
    std::vector<LibraryFile> files;
    // Starting at 10000 gives every name the same length, so all scores tie and the name decides.
    // With five digits each, text order equals number order.
    for (int i = 0; i < 5000; ++i) files.push_back(File("hit " + std::to_string(10000 + i)));
    AddLibrary("Hits", std::move(files));
    const auto& hits = Search("hit");
    // The count is taken before the cut, so it reports all matches although 200 are kept.
    EXPECT_EQ(materialSearch.matchCount, 5000);
    ASSERT_EQ(hits.size(), 200u);
    EXPECT_EQ(hits.front().name, "hit 10000");
    EXPECT_EQ(hits.back().name, "hit 10199");
}

TEST(RejectReason, FirstReasonThatApplies)
{
    activeProject.bannedFiles = {"/sfx/banned.wav"};
    activeProject.bannedFileIds = {"00000000000000aa"};
    LibraryFile heavyMetal = File("heavy metal.wav");
    LibraryFile wood = File("heavy metal wood.wav");
    LibraryFile light = File("light metal.wav");
    LibraryFile banned = File("banned.wav");
    LibraryFile bannedById = File("heavy.wav");
    // Its path is not on the banned list, so this file can only be caught by its id.
    bannedById.fileId = "00000000000000aa";
    LibraryFile high = File("high.wav");
    high.weight = 0.9f;
    const auto terms = ParseSearchQuery("metal -wood +heavy");
    const std::vector<SearchTerm> none;

    struct Case {
        const LibraryFile* file;
        const std::vector<SearchTerm>* terms;
        float target;
        bool inPalette;
        const char* reason;
    };
    // The rows fix the order of the checks. banned.wav also lacks "heavy" but reports the ban, and
    // the last row has a wrong weight too but reports the missing word. A reason quotes the term
    // with its sign.
    const Case cases[] = {
        {&heavyMetal, &terms, 0.5f, false, "not in palette"},
        {&banned, &terms, 0.5f, true, "banned"},
        {&bannedById, &terms, 0.5f, true, "banned"},
        {&wood, &terms, 0.5f, true, "-wood"},
        {&light, &terms, 0.5f, true, "needs +heavy"},
        {&heavyMetal, &terms, 0.5f, true, ""},
        {&high, &none, 0.0f, true, "wrong weight"},  // 0.9 against 0.1
        {&high, &none, 1.0f, true, ""},
        {&high, &none, -1.0f, true, ""},   // no weight target
        {&high, &terms, 0.0f, true, "needs +heavy"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(RejectReason(*c.file, *c.terms, c.target, c.inPalette), c.reason) << c.file->name;
    activeProject.bannedFiles.clear();
    activeProject.bannedFileIds.clear();
}

TEST_F(MaterialSearch, SelectedEventScoresAndReasons)
{
    AddLibrary("Metal", {File("heavy metal door.wav"), File("metal wood door.wav"), File("light metal door.wav"),
                         File("banned metal door.wav")});
    AddLibrary("Other", {File("heavy metal door other.wav", "/other")});
    // The event lives in the active project, so changing it through this reference affects the
    // next search. The library filter set below leaves "Other" outside the palette.
    Event& event = SelectEvent("metal -wood +heavy");
    std::strcpy(event.libFilter, "Metal");
    activeProject.bannedFiles = {"/sfx/banned metal door.wav"};

    const auto& hits = Search("door");
    ASSERT_EQ(hits.size(), 5u);
    // By text alone "metal wood door.wav" would lead, being one character shorter. The ranking
    // score lifts the usable file above it, while the rejected ones stay listed with their
    // reasons.
    EXPECT_EQ(hits[0].name, "heavy metal door.wav");  // the only one the ranking can use
    EXPECT_GT(hits[0].candidateScore, 0.0f);
    EXPECT_EQ(hits[0].rejectReason, "");
    for (const MaterialHit& h : hits) {
        if (h.name == "metal wood door.wav") EXPECT_EQ(h.rejectReason, "-wood");
        if (h.name == "light metal door.wav") EXPECT_EQ(h.rejectReason, "needs +heavy");
        if (h.name == "banned metal door.wav") EXPECT_EQ(h.rejectReason, "banned");
        if (h.name == "heavy metal door other.wav") {
            EXPECT_EQ(h.rejectReason, "not in palette");
            EXPECT_EQ(h.candidateScore, 0.0f);
        }
    }

    // A Clip event is no context: plain text order, no reasons.
    event.shape = ShapeType_Clip;
    for (const MaterialHit& h : Search("door")) EXPECT_TRUE(h.rejectReason.empty());
}

TEST_F(MaterialSearch, WrongWeightOnlyWithoutKeywordsAndWithAWeight)
{
    LibraryFile high = File("high door.wav");
    high.weight = 0.9f;
    AddLibrary("Doors", {high});
    // With no keywords the weight is the test: 0.9 is too far from a target of 0. Setting
    // weightAny drops the target, and giving keywords skips the weight check even though the
    // weight still differs.
    Event& event = SelectEvent("", 0.0f);
    EXPECT_EQ(Search("door")[0].rejectReason, "wrong weight");
    EXPECT_EQ(Search("door")[0].candidateScore, 0.0f);
    event.weightAny = 1;
    EXPECT_EQ(Search("door")[0].rejectReason, "");
    EXPECT_GT(Search("door")[0].candidateScore, 0.0f);
    event.weightAny = 0;
    std::strcpy(event.keywords, "door");
    EXPECT_EQ(Search("door")[0].rejectReason, "");
}

// The build takes every bus's libraries when the event's bus is served by none, so the search must
// not call those files "not in palette".
TEST_F(MaterialSearch, PoolFallsBackToEveryBus)
{
    Event& event = SelectEvent("");
    const int32_t bus = BusIndexForEvent(activeProject.trackLayout, event);
    SoundLibrary& other = AddLibrary("Elsewhere", {File("door.wav")});
    // Tagged for a different bus, so at this point the event's own bus has no library.
    other.prefsTag = bus + 1;
    EXPECT_EQ(Search("door")[0].rejectReason, "");

    SoundLibrary& mine = AddLibrary("Mine", {File("door mine.wav", "/mine")});
    mine.prefsTag = bus;  // now the bus has files of its own: the other library is out
    const auto& hits = Search("door");
    ASSERT_EQ(hits.size(), 2u);
    for (const MaterialHit& h : hits)
        EXPECT_EQ(h.rejectReason, h.libraryName == "Mine" ? "" : "not in palette") << h.name;
}

}  // namespace
