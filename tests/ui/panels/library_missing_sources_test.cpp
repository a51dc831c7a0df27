// The missing sources section: the located file's outcomes, the conflict prompt, folder relinks
// and the messages after an action.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "base/atomic_file.h"
#include "model/file_registry.h"
#include "model/app_state.h"
#include "model/project.h"
#include "support/test_env.h"
#include "ui/panels/library_missing_sources.h"
#include "ui/panels/project_sounds.h"

namespace {

// Checks how a project sound whose file is gone gets a new location, without drawing the panel.
// The fixture registers a file under a path that does not exist and keeps its content elsewhere as
// moved.wav. ApplyLocatedFile(), UseConflictingFile() and RelinkFromFolder() record what they did
// in a RelinkOutcome, and FinishRelinkActions() turns that outcome into a status message and a
// request to rebuild. The file registry, the project, the sound list and the conflict prompt are
// globals, so the order of the steps in SetUp() matters.
void WriteBytes(const std::string& path, const std::string& bytes)
{
    std::ofstream(path, std::ios::binary) << bytes;
}

// Gives a test one missing source in projectSounds[0], with its true content waiting in dir as
// moved.wav.
struct MissingSourcesFixture : ::testing::Test {
    std::string dir;
    std::string id;
    void SetUp() override
    {
        dir = zktest::MakeScratchDir("missing").string();
        // TearDown() leaves the registry entry in place, so the id is taken from the scratch
        // folder's name to keep the tests' entries apart.
        id = "ms-" + std::filesystem::path(dir).filename().string();
        WriteBytes(dir + "/orig.wav", dir + std::string(4096, 'a'));  // content unique to this test
        uint64_t fp = 0, size = 0;
        // The fingerprint has to be taken before the rename below, while the file is still at this
        // path.
        ASSERT_TRUE(FileFingerprint(dir + "/orig.wav", &fp, &size));
        RegisterFile(GetFileRegistry(), FileRef{id, dir + "/gone/orig.wav", fp, size});
        // A rename keeps the bytes, so moved.wav still has the registered fingerprint under a
        // different name.
        std::filesystem::rename(dir + "/orig.wav", dir + "/moved.wav");
        activeProject.layers.clear();
        activeProject.events.assign(1, Event{});
        Layer layer;
        layer.fileId = id;
        layer.filepath = dir + "/gone/orig.wav";
        activeProject.layers.push_back(layer);
        RefreshProjectSounds(true);
        // The tests index projectSounds[0] without a check; a fatal failure here keeps their
        // bodies from running.
        ASSERT_EQ(projectSounds.size(), 1u);
        relinkConflict = RelinkConflict{};
    }
    void TearDown() override
    {
        projectSounds.clear();
        activeProject.layers.clear();
        activeProject.events.clear();
    }
};

TEST(MissingSources, UsageAndFilterTexts)
{
    EXPECT_EQ(MissingSourceUsage(1, 2), "used by 1 event, 2 palettes");
    EXPECT_EQ(MissingSourceUsage(3, 0), "used by 3 events");
    EXPECT_EQ(MissingSourceUsage(2, 1), "used by 2 events, 1 palette");
    EXPECT_EQ(LocateFilterFor("Door.aif"), "aif");
    // A name without an extension, or with nothing after its dot, falls back to wav.
    EXPECT_EQ(LocateFilterFor("Door"), "wav");
    EXPECT_EQ(LocateFilterFor("Door."), "wav");
}

TEST_F(MissingSourcesFixture, EachMatchResultHasItsOutcome)
{
    WriteBytes(dir + "/other.wav", std::string(4096, 'b'));
    AppState app;
    RelinkOutcome outcome;
    ApplyLocatedFile(projectSounds[0], dir + "/nothing.wav", relinkConflict, outcome, app);
    EXPECT_FALSE(outcome.acted);
    EXPECT_EQ(app.statusMessage, "Could not read the selected file");
    app.statusMessage.clear();
    // The file itself is readable here. It is the id missing from the registry that leads to the
    // same message.
    ApplyLocatedFile(ProjectSoundEntry{"unknown-id", "", "x.wav", 1, 0}, dir + "/moved.wav", relinkConflict, outcome, app);
    EXPECT_EQ(app.statusMessage, "Could not read the selected file");

    ApplyLocatedFile(projectSounds[0], dir + "/other.wav", relinkConflict, outcome, app);
    EXPECT_FALSE(outcome.acted);
    // relinkConflictPath holds the id of the sound, not a path; the file that was picked is in
    // relinkConflictChoice.
    EXPECT_EQ(relinkConflict.relinkConflictPath, id);
    EXPECT_EQ(relinkConflict.relinkConflictChoice, dir + "/other.wav");

    // The content matches, so the registry takes the new path at once and no prompt is needed.
    ApplyLocatedFile(projectSounds[0], dir + "/moved.wav", relinkConflict, outcome, app);
    EXPECT_TRUE(outcome.acted);
    EXPECT_EQ(outcome.relinked, 1);
    EXPECT_EQ(LookupFileLocation(GetFileRegistry(), id), dir + "/moved.wav");

    FinishRelinkActions(outcome, app);
    EXPECT_EQ(app.statusMessage, "Relinked 1 file");
    EXPECT_EQ(app.deferredRebuild.load(), 1);  // no rebuild inside the frame
    // The list is emptied, so no reference to one of its entries may be used after
    // FinishRelinkActions().
    EXPECT_TRUE(projectSounds.empty());
}

TEST_F(MissingSourcesFixture, UseAnywayTakesTheFileAndAnUnreadableChoiceJustClosesThePrompt)
{
    WriteBytes(dir + "/other.wav", std::string(4096, 'b'));
    RelinkOutcome outcome;
    // The file was never written, as if it had been deleted while the prompt was open.
    relinkConflict = {id, dir + "/vanished.wav"};
    UseConflictingFile(relinkConflict, outcome);
    EXPECT_FALSE(outcome.acted);
    EXPECT_TRUE(relinkConflict.relinkConflictPath.empty());
    relinkConflict = {id, dir + "/other.wav"};
    UseConflictingFile(relinkConflict, outcome);
    EXPECT_TRUE(outcome.acted);
    // The content differs from the registered fingerprint, yet the location is taken, because the
    // user has confirmed it.
    EXPECT_EQ(LookupFileLocation(GetFileRegistry(), id), dir + "/other.wav");
    EXPECT_TRUE(relinkConflict.relinkConflictChoice.empty());
}

TEST_F(MissingSourcesFixture, FolderRelinkFindsTheFileOrReportsNothing)
{
    AppState app;
    const std::string empty = zktest::MakeScratchDir("emptyfolder").string();
    RelinkOutcome none;
    RelinkFromFolder(empty, none);
    FinishRelinkActions(none, app);
    EXPECT_EQ(app.statusMessage, "No matching files found");
    // With nothing relinked there is no rebuild to ask for, and the list of sounds stays as it
    // was.
    EXPECT_EQ(app.deferredRebuild.load(), 0);
    EXPECT_EQ(projectSounds.size(), 1u);

    RelinkOutcome found;
    // The registered name is orig.wav and the folder holds moved.wav, so a search by file name
    // alone would find nothing.
    RelinkFromFolder(dir, found);
    EXPECT_EQ(found.relinked, 1);
    FinishRelinkActions(found, app);
    EXPECT_EQ(app.statusMessage, "Relinked 1 file");
    EXPECT_TRUE(projectSounds.empty());
}

}  // namespace
