// The bus template store (golden text, reading rules, saving) and the one-time migration of the
// old delivery templates.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>

#include "base/atomic_file.h"
#include "session/prefs.h"
#include "base/text_utils.h"
#include "model/project.h"
#include "model/track_layout.h"
#include "presets/bus_template_store.h"
#include "presets/bus_template_writes.h"
#include "presets/delivery_template_migration.h"
#include "support/test_env.h"
#include "base/paths.h"

namespace fs = std::filesystem;

namespace {

// The store lives in globals and in files next to the preferences, so each test starts and ends
// with both emptied. A leftover store file or version number would change what loading and
// migration do in the next test.
class BusTemplates : public ::testing::Test {
protected:
    void SetUp() override { Clear(); }
    void TearDown() override { Clear(); }
    static void Clear()
    {
        busTemplates.clear();
        defaultLayout.clear();
        currentLayoutName.clear();
        // The value before any store has been read or migrated; the tests expect 1 afterwards.
        busTemplateStoreVersion = -1;
        // The error-code overload keeps remove from throwing; a missing file is the usual case
        // here.
        std::error_code ec;
        fs::remove(BusTemplatesPath(), ec);
        fs::remove(LegacyPath(), ec);
    }
    static std::string LegacyPath() { return (fs::path(PrefsFilePath()).parent_path() / "zk_delivery_templates.json").string(); }
    // Wraps one template in a minimal store and returns what the reader made of it. A template the
    // reader drops comes back as a default BusTemplate, so a test that must tell the two apart has
    // to look at busTemplates itself.
    static BusTemplate Read(const std::string& templateJson)
    {
        busTemplates.clear();
        ReadBusTemplatesJson(R"({"templates": [)" + templateJson + "]}");
        return busTemplates.empty() ? BusTemplate{} : busTemplates[0];
    }
};

// With ZK_UPDATE_GOLDEN set to a folder, the current text is first written there. The returned
// text still comes from TestData beside the executable, so the comparison uses that copy in either
// case.
std::string Golden(const char* name, const std::string& now)
{
    if (const char* folder = std::getenv("ZK_UPDATE_GOLDEN")) std::ofstream(fs::path(folder) / name, std::ios::binary) << now;
    return zktest::ReadText(zktest::ExeDir() / "TestData" / "presets" / name);
}

}  // namespace

TEST_F(BusTemplates, GoldenStoreRoundTrips)
{
    BusTemplate t;
    // The quotes in the name check that it is escaped on writing and restored on reading, both as
    // a template name and as the default layout.
    t.name = "Film \"A\"";
    t.busCount = 2;
    t.busOrder[0] = 1;
    t.busOrder[1] = 0;
    t.shapeHome[6] = 1;
    CopyUtf8ToFixed(t.busses[0].name, "DX");
    t.busses[0].targetLUFS = -27.5f;
    t.busses[0].trackGroupCount = 2;
    t.busses[0].trackGroups[0] = BusTrackGroup{2, 1, "Main"};
    t.busses[0].trackGroups[1] = BusTrackGroup{6, 2, ""};
    CopyUtf8ToFixed(t.busses[1].name, "FX");
    t.busses[1].colorIdx = 4;
    const std::string text = BusTemplatesJson({t}, "Film \"A\"");
    EXPECT_EQ(text, Golden("bus_templates.json", text));
    ReadBusTemplatesJson(text);
    EXPECT_EQ(busTemplateStoreVersion, 1);
    EXPECT_EQ(defaultLayout, "Film \"A\"");
    ASSERT_EQ(busTemplates.size(), 1u);
    // Writing again what was just read must give the same bytes, so a field that the reader loses
    // or alters shows up here, even one without a check of its own.
    EXPECT_EQ(BusTemplatesJson(busTemplates, defaultLayout), text);
}

TEST_F(BusTemplates, ReadingRules)
{
    struct Case {
        const char* json;
        int32_t busCount;
    };
    // The count is held to 1 to 16: 0 becomes 1 and 20 becomes 16. A text such as "4" is not
    // converted; it gives the default of 3, just as a missing member does.
    for (const Case& c : {Case{R"({"name": "a", "busCount": 0})", 1}, Case{R"({"name": "a", "busCount": 20})", 16},
                          Case{R"({"name": "a", "busCount": "4"})", 3}, Case{R"({"name": "a"})", 3}})
        EXPECT_EQ(Read(c.json).busCount, c.busCount) << c.json;

    // Three entries for four buses: the short list is set aside whole, not filled up. Bus order
    // starts at 0 instead of the 3 that was given.
    const BusTemplate shortOrder = Read(R"({"name": "a", "busCount": 4, "busOrder": [3, 2, 1]})");
    EXPECT_EQ(shortOrder.busOrder[0], 0);
    EXPECT_EQ(shortOrder.busOrder[3], 3);
    const BusTemplate one = Read(R"({"name": "a", "busCount": 1})");
    // With a single bus, index 0 is the only valid home for all seven shapes.
    for (int s = 0; s < 7; s++) EXPECT_EQ(one.shapeHome[s], 0);
    const BusTemplate two = Read(R"({"name": "a", "busCount": 2})");
    EXPECT_EQ(std::vector<int>(two.shapeHome, two.shapeHome + 7), (std::vector<int>{0, 1, 1, 1, 0, 0, 1}));
    // Homes are held to the bus range, here 0 to 1: -3 becomes 0 and 9 becomes 1. The text at
    // index 2 gives 0, not the 1 that a missing list gives at that place.
    const BusTemplate homes = Read(R"({"name": "a", "busCount": 2, "shapeHome": [-3, 9, "x", 1, 0, 0, 1]})");
    EXPECT_EQ(std::vector<int>(homes.shapeHome, homes.shapeHome + 7), (std::vector<int>{0, 1, 0, 1, 0, 0, 1}));

    // Loudness targets are held to -60 to -6: -80 becomes -60 and 0 becomes -6, while a missing
    // target is -24. A bus entry without a colour takes its own index, so bus 5 gets colour 5.
    const BusTemplate buses = Read(R"({"name": "a", "busCount": 7, "buses": [{}, {}, {}, {}, {}, {"targetLUFS": -80}, {"targetLUFS": 0}]})");
    EXPECT_EQ(buses.busses[5].colorIdx, 5);
    EXPECT_EQ(buses.busses[5].targetLUFS, -60.0f);
    EXPECT_EQ(buses.busses[6].targetLUFS, -6.0f);
    EXPECT_EQ(buses.busses[0].targetLUFS, -24.0f);
    // The last of eight buses has no entry in the list and gets colour 0, not its index 7.
    EXPECT_EQ(Read(R"({"name": "a", "busCount": 8, "buses": [{}]})").busses[7].colorIdx, 0);

    // Ten slots go in. The one with n 0 is dropped, so the slot with 40 moves to the front and is
    // cut to 32; its format is the default 1, not the 2 of the dropped slot. Six plain slots and
    // the one with format 3 fill places 1 to 7, and the last slot, n 9, is beyond the limit of
    // eight.
    const BusTemplate slots = Read(R"({"name": "a", "busCount": 1, "buses": [{"slots": [{"n": 0, "fmt": 2}, {"n": 40},
        {"n": 1}, {"n": 1}, {"n": 1}, {"n": 1}, {"n": 1}, {"n": 1}, {"n": 1, "fmt": 3}, {"n": 9}]}]})");
    EXPECT_EQ(slots.busses[0].trackGroupCount, 8);
    EXPECT_EQ(slots.busses[0].trackGroups[0].n, 32);
    EXPECT_EQ(slots.busses[0].trackGroups[0].fmt, 1);
    EXPECT_EQ(slots.busses[0].trackGroups[7].fmt, 3);

    busTemplates.clear();
    ReadBusTemplatesJson(R"({"templates": [{"busCount": 2}, {"name": "x"}, {"name": "x", "busCount": 5}]})");
    ASSERT_EQ(busTemplates.size(), 2u);  // the nameless one is dropped, duplicates stay
    defaultLayout = "x";
    // With two templates of the same name the first one in the store wins.
    EXPECT_EQ(FindDefaultBusTemplate(), &busTemplates[0]);
    defaultLayout = "nothing";
    EXPECT_EQ(FindDefaultBusTemplate(), nullptr);
}

TEST_F(BusTemplates, SaveWritesTheStoreAndLoadReadsIt)
{
    // Saving takes its content from the active project's layout, a global that Clear does not
    // touch, so the test sets it up itself.
    activeProject.trackLayout = TrackLayout();
    InitDefaultBuses(activeProject.trackLayout);
    SaveLayoutAsTemplate("");
    EXPECT_FALSE(fs::exists(BusTemplatesPath()));
    SaveLayoutAsTemplate("One");
    SaveLayoutAsTemplate("Two");
    // Saving under a name already in use replaces that template in place: "One" stays at index 0
    // with its new count of 2, and "Two" keeps index 1.
    activeProject.trackLayout.busCount = 2;
    SaveLayoutAsTemplate("One");
    ASSERT_EQ(busTemplates.size(), 2u);
    EXPECT_EQ(busTemplates[0].busCount, 2);
    EXPECT_EQ(busTemplates[1].name, "Two");
    EXPECT_EQ(currentLayoutName, "One");

    // Emptied first, so that what is found afterwards can only have come from the file.
    busTemplates.clear();
    LoadBusTemplates();
    ASSERT_EQ(busTemplates.size(), 2u);
    EXPECT_EQ(busTemplates[0].name, "One");
    EXPECT_EQ(busTemplateStoreVersion, 1);
}

TEST(DeliveryMigration, SectionsToBuses)
{
    using Names = std::vector<std::string>;
    using Ints = std::vector<int32_t>;
    // Names, counts and formats run in parallel, one entry per section; mapNames and mapSections
    // pair a bus name with a section index.
    struct Case {
        const char* what;
        Names names;
        Ints counts, formats;
        Names mapNames;
        Ints mapSections;
        std::vector<std::pair<std::string, size_t>> expect;  // bus name, group count
    };
    // In the mapped case DX at 0 holds A, and FX at 1 holds both B and C. A bus takes at most
    // eight groups, so of ten sections the last two become buses named after themselves. When two
    // names share an index the first takes the sections; an index past the end or an empty name is
    // ignored. Seventeen buses exceed the limit of 16 and give an empty result.
    const Case cases[] = {
        {"mapped", {"A", "B", "C"}, {2, 6, 2}, {1, 2, 1}, {"DX", "FX"}, {0, 1}, {{"DX", 1}, {"FX", 2}}},
        {"unmapped", {"A", "B", "C"}, {2, 6, 2}, {1, 2, 1}, {}, {}, {{"A", 1}, {"B", 1}, {"C", 1}}},
        {"unnamed", {"A", ""}, {2, 2}, {1, 1}, {}, {}, {{"A", 1}, {"Section 2", 1}}},
        {"ten into one", Names(10, "S"), Ints(10, 1), Ints(10, 0), {"Bus"}, {0}, {{"Bus", 8}, {"S", 1}, {"S", 1}}},
        {"same index", {"A", "B"}, {1, 1}, {0, 0}, {"Zed", "Alpha"}, {0, 0}, {{"Zed", 2}}},
        {"out of range", {"A"}, {1}, {0}, {"X", ""}, {4, 0}, {{"A", 1}}},
        {"seventeen", Names(17, "S"), Ints(17, 1), Ints(17, 0), {}, {}, {}},
    };
    for (const Case& c : cases) {
        const std::vector<MigratedBus> buses = SectionsToBuses(c.names, c.counts, c.formats, c.mapNames, c.mapSections);
        ASSERT_EQ(buses.size(), c.expect.size()) << c.what;
        for (size_t i = 0; i < buses.size(); i++) {
            EXPECT_EQ(buses[i].name, c.expect[i].first) << c.what;
            EXPECT_EQ(buses[i].groups.size(), c.expect[i].second) << c.what;
        }
    }
}

TEST_F(BusTemplates, MigrationRunsOncePerLegacyFile)
{
    MigrateDeliveryTemplates();  // no legacy file: nothing written
    EXPECT_FALSE(fs::exists(BusTemplatesPath()));
    EXPECT_EQ(busTemplateStoreVersion, -1);

    // Already in memory, so the legacy template of the same name must be skipped, not added beside
    // it or put in its place.
    busTemplates.push_back(BusTemplate{});
    busTemplates.back().name = "Taken";
    // The temporary stream closes at the end of this statement, so the whole file is on disk
    // before the migration reads it.
    std::ofstream(LegacyPath()) << R"({"templates": [
        {"name": "Film", "sections": [{"n": 0, "name": "gone"}, {"n": 2, "name": "A", "fmt": 1}, {"n": 100, "name": "B"}],
         "busMap": [{"bus": "DX", "section": 0}, {"bus": "FX", "section": 1}]},
        {"name": "Taken", "sections": [{"n": 2}]},
        {"name": "", "sections": [{"n": 2}]},
        {"name": "Empty", "sections": [{"n": -1}]},
        {"name": "Huge", "sections": [{"n":1},{"n":1},{"n":1},{"n":1},{"n":1},{"n":1},{"n":1},{"n":1},{"n":1},{"n":1},{"n":1},{"n":1},{"n":1},{"n":1},{"n":1},{"n":1},{"n":1}]}]})";
    testing::internal::CaptureStdout();
    MigrateDeliveryTemplates();
    const std::string log = testing::internal::GetCapturedStdout();
    EXPECT_NE(log.find("[Layout] delivery template \"Huge\" needs 17 busses (max 16) - NOT migrated. It remains in zk_delivery_templates.json.\n"),
              std::string::npos);
    // The literal is split before 4b because those are hex digits too and would otherwise be read
    // as part of the \xa7 escape.
    EXPECT_NE(log.find("[Layout] migrated 1 delivery template into bus layouts (\xc2\xa7" "4b)\n"), std::string::npos);
    EXPECT_EQ(busTemplateStoreVersion, 1);
    // Only Film joins Taken. The template without a name and the one whose sole section has n -1
    // are left out, and Huge is only logged.
    ASSERT_EQ(busTemplates.size(), 2u);
    const BusTemplate& film = busTemplates[1];
    EXPECT_EQ(film.busCount, 2);
    EXPECT_STREQ(film.busses[0].name, "DX");
    // The section with n 0 is removed before the map is applied: index 0 means A with n 2, and
    // index 1 means B with n 100.
    EXPECT_EQ(film.busses[0].trackGroups[0].n, 2);
    EXPECT_EQ(film.busses[1].trackGroups[0].n, 100);
    EXPECT_EQ(film.busses[1].trackGroups[0].fmt, 0);  // no "fmt": mono
    EXPECT_EQ(film.busses[1].colorIdx, 1);

    busTemplates.clear();
    LoadBusTemplates();  // the next start reads the store and never migrates again
    // The migration kept 100 in memory, but reading the store limits a group to 32, so the value
    // changes on the first reload.
    EXPECT_EQ(busTemplates[1].busses[1].trackGroups[0].n, 32);
    const size_t count = busTemplates.size();
    MigrateDeliveryTemplates();
    EXPECT_EQ(busTemplates.size(), count);
}

// A store holding a member of another kind than this program writes is read with that member's
// default and the log names it; the next write keeps the file as it was beside the store
// ("zk_bus_templates.kept.json"), so that the slots, buses or templates the program could not read
// are not lost by writing the store whole.
TEST_F(BusTemplates, MembersOfTheWrongKindAreNamedAndTheStoreKept)
{
    // Names beginning with $ are places to fill in. The store holds a template, which holds a bus,
    // which holds the slots, so one place at any depth can be given a wrong value while the rest
    // stays valid.
    const std::string base = R"({"zk_bus_templates_version": 1, "defaultLayout": "Film", "templates": [$t]})";
    const std::string film = R"({"name": $name, "busCount": $count, "buses": [$bus]})";
    const std::string bus = R"({"name": "DX", "targetLUFS": $lufs, "colorIdx": 1, "slots": $slots})";
    const std::map<std::string, std::string> good = {{"$t", film}, {"$name", "\"Film\""}, {"$count", "1"}, {"$bus", bus},
                                                     {"$lufs", "-24"}, {"$slots", "[{ \"n\": $slotN, \"fmt\": 1, \"label\": \"Dia\" }]"},
                                                     {"$slotN", "2"}};
    // A place to spoil, the JSON put there, and the words by which the log must name the member,
    // with its path and both kinds.
    struct Case {
        const char* place;
        const char* value;
        const char* named;
    } cases[] = {
        {"$t", "[]", "\"templates\"[0] as a list where an object belongs"},
        {"$slots", "{}", "\"templates\"[0].buses[0].slots as an object where a list belongs"},
        {"$slotN", "\"two\"", "\"templates\"[0].buses[0].slots[0].n as a text where a number belongs"},
        {"$lufs", "\"loud\"", "\"templates\"[0].buses[0].targetLUFS as a text where a number belongs"},
        {"$bus", "[]", "\"templates\"[0].buses[0] as a list where an object belongs"},
        {"$name", "7", "\"templates\"[0].name as a number where a text belongs"},
        {"$count", "\"1\"", "\"templates\"[0].busCount as a text where a number belongs"},
    };
    // Builds the store text by filling places until a pass changes nothing, since a fill can bring
    // new places with it: $t brings $bus, which brings $slots, which brings $slotN. The chosen
    // place gets the given value instead of its good one. No fill may contain its own name, or the
    // loop would not end.
    const auto text = [&](const std::string& place, const std::string& value) {
        std::string out = base;
        for (bool again = true; again;) {
            again = false;
            for (const auto& [name, fill] : good) {
                const size_t at = out.find(name);
                if (at == std::string::npos) continue;
                out.replace(at, name.size(), name == place ? value : fill);
                again = true;
            }
        }
        return out;
    };
    const fs::path store = BusTemplatesPath();
    const fs::path kept = store.parent_path() / "zk_bus_templates.kept.json";
    // An empty place matches no name, so this is the fully valid store. Reading it first shows
    // that the template itself is sound and that later log lines come from the one spoiled value.
    std::ofstream(store, std::ios::binary) << text("", "");
    LoadBusTemplates();
    ASSERT_EQ(busTemplates.size(), 1u);
    ASSERT_EQ(busTemplates[0].busses[0].trackGroupCount, 1);
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.place) + " = " + c.value);
        std::error_code ec;
        // Removed so that a copy kept for the previous case cannot satisfy this one.
        fs::remove(kept, ec);
        const std::string held = text(c.place, c.value);
        std::ofstream(store, std::ios::binary | std::ios::trunc) << held;
        testing::internal::CaptureStdout();
        LoadBusTemplates();
        WriteBusTemplates();
        const std::string log = testing::internal::GetCapturedStdout();
        EXPECT_NE(log.find("[Layout] the bus template store holds " + std::string(c.named) + " - its default is used\n"),
                  std::string::npos) << log;
        // The kept copy must match the spoiled text byte for byte, not a rewritten form of it.
        EXPECT_EQ(zktest::ReadText(kept), held);
        // Written once and kept once: the next write replaces the store alone.
        fs::remove(kept, ec);
        WriteBusTemplates();
        EXPECT_FALSE(fs::exists(kept));
    }
    std::error_code ec;
    // Clear removes only the store and the legacy file, so the kept copy is removed here.
    fs::remove(kept, ec);
}
