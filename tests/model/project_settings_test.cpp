// The settings an open reads beside the document, the renaming of library filters, and the small
// queries of the open command and the event tools.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "base/text_utils.h"
#include "library/library_manager.h"
#include "model/auto_save.h"
#include "base/json_reader.h"
#include "model/project_settings.h"
#include "model/project_test_util.h"

namespace fs = std::filesystem;

namespace {

// Wraps the given members in a minimal project object and reads it back, so a test names only the
// settings it cares about. The comma is added only when there are members, which keeps the JSON
// valid for an empty argument.
ProjectExportSettings Peek(const std::string& members)
{
    const std::string text = "{\"format\": \"Zelkora\"" + (members.empty() ? "" : ", " + members) + "}";
    return ReadProjectExportSettings(ParseJson(text.c_str()));
}

TEST(ProjectSettings, GainsScenesAndReverbSends)
{
    const ProjectExportSettings none = Peek("");
    EXPECT_EQ(none.masterGain, 1.0f);
    EXPECT_EQ(none.snapToFrames, 1);
    EXPECT_EQ(none.workAreaIn, -1.0f);
    EXPECT_EQ(none.reverb.size.load(), 0.5f);

    // Out-of-range gains are clamped, not rejected: 3 becomes 1.5, -1 becomes 0, and 1e400, too
    // large for a double, still ends at the group limit of 2. Values of the wrong type leave the
    // default, so the string "2" gives 1 and the number 1 does not switch on a boolean. A scene is
    // kept only if it ends after it starts, which drops 4 to 4 and 9 to 3.
    const ProjectExportSettings s = Peek(R"("masterGain": 3, "refGain": -1, "groupGain15": 5, "groupGain4": 1e400,
        "handleDuration": "2", "exportWavClips": 1, "exportWavStems": true,
        "scenes": [{"name": "Same", "inTime": 4, "outTime": 4}, {"name": "Back", "inTime": 9, "outTime": 3},
                   {"name": "Good", "inTime": 1, "outTime": 2, "keywords": "k"}],
        "reverb": {"size": 0.9, "groupSends": [0.1, 0.2, 0.3, 0.4, 0.5]})");
    EXPECT_EQ(s.masterGain, 1.5f);
    EXPECT_EQ(s.refGain, 0.0f);
    EXPECT_EQ(s.groupGains[15], 2.0f);
    EXPECT_EQ(s.groupGains[4], 2.0f);
    EXPECT_EQ(s.handleDuration, 1.0f);
    EXPECT_EQ(s.exportWavClips, 0);
    EXPECT_EQ(s.exportWavStems, 1);
    ASSERT_EQ(s.scenes.size(), 1u);
    EXPECT_STREQ(s.scenes[0].name, "Good");
    EXPECT_EQ(s.reverb.size.load(), 0.9f);
    EXPECT_EQ(s.reverb.sends[2].load(), 0.3f);
    // The fourth send keeps its default of 0.2 although the array holds 0.4 there.
    EXPECT_EQ(s.reverb.sends[3].load(), 0.2f);

    // A short array sets the sends it covers and leaves the rest at their defaults.
    const ProjectExportSettings one = Peek(R"("reverb": {"groupSends": [0.7]})");
    EXPECT_EQ(one.reverb.sends[0].load(), 0.7f);
    EXPECT_EQ(one.reverb.sends[1].load(), 0.2f);
    EXPECT_EQ(ReadProjectExportSettings(ParseJson("[1]")).masterGain, 1.0f);  // not a project
}

TEST(ProjectSettings, LibraryFiltersFollowRenamedLibraries)
{
    LibraryManager manager;
    manager.libraries.resize(3);
    manager.libraries[0].name = "Foley Main";
    manager.libraries[0].previousNames = {"Foley"};
    manager.libraries[1].name = "Ambience";
    manager.libraries[2].name = "Rain Pack";
    manager.libraries[2].previousNames = {"Weather", "Ambience"};  // a current name wins
    Project project;
    // Entries are matched whole and without surrounding spaces: "Rain" does not match "Rain Pack".
    // A filter with nothing to rename keeps its exact text, spaces included, while a changed one
    // is rejoined without them, keeping unknown names and the empty last entry.
    const char* filters[] = {"Foley, Ambience", "Ambience , Rain", "Foley,Weather", "", " Weather ,x,"};
    for (const char* f : filters) {
        Event e;
        CopyUtf8ToFixed(e.libFilter, f);
        project.events.push_back(e);
    }
    RenameEventLibraryFilters(manager, project);
    EXPECT_STREQ(project.events[0].libFilter, "Foley Main,Ambience");
    EXPECT_STREQ(project.events[1].libFilter, "Ambience , Rain");
    EXPECT_STREQ(project.events[2].libFilter, "Foley Main,Rain Pack");
    EXPECT_STREQ(project.events[3].libFilter, "");
    EXPECT_STREQ(project.events[4].libFilter, "Rain Pack,x,");
}

TEST(ProjectSettings, PinsAndBackups)
{
    Event e;
    e.pinnedFiles = {"/sfx/Hit.wav", "/sfx/b.wav"};
    EXPECT_TRUE(EventPinsFile(e, "/sfx/b.wav"));
    // Pinned paths are compared case-sensitively.
    EXPECT_FALSE(EventPinsFile(e, "/sfx/hit.wav"));
    EXPECT_FALSE(EventPinsFile(Event(), "/sfx/b.wav"));

    const std::string project = (zktest::MakeScratchDir("backups") / "Film.zkproj").string();
    EXPECT_FALSE(BackupExists(project));
    // One backup in slot 1 is enough, and the project file itself need not exist.
    zktest::WriteBytes(BackupPath(project, 1), "{}");
    EXPECT_TRUE(BackupExists(project));
}

}  // namespace
