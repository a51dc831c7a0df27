// The list of the project's sources that cannot be found: what counts as a reference, the
// counts per entry, the names and the 2-second rule.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>

#include "imgui.h"
#include "library/file_locations.h"
#include "model/file_registry.h"
#include "library/library_manager.h"
#include "model/project.h"
#include "support/test_env.h"
#include "ui/panels/project_sounds.h"

namespace {

struct ProjectSounds : ::testing::Test {
    std::string dir;
    void SetUp() override
    {
        dir = zktest::MakeScratchDir("projsounds").string();
        activeProject.layers.clear();
        activeProject.events.assign(3, Event{});
        libraryManager.libraries.clear();
        projectSounds.clear();
    }
    void TearDown() override
    {
        activeProject.layers.clear();
        activeProject.events.clear();
        libraryManager.libraries.clear();
        projectSounds.clear();
    }
    // A unique id for this test run.
    std::string Id(const std::string& name) const { return name + "-" + std::filesystem::path(dir).filename().string(); }
    std::string Present(const std::string& name)
    {
        const std::string path = dir + "/" + name;
        std::ofstream(path, std::ios::binary) << name << std::string(512, 'x');
        return path;
    }
    void AddLayer(int32_t event, const std::string& id, const std::string& path)
    {
        Layer l;
        l.eventIdx = event;
        l.fileId = id;
        l.filepath = path;
        activeProject.layers.push_back(l);
    }
    const ProjectSoundEntry* Find(const std::string& id) const
    {
        for (const ProjectSoundEntry& e : projectSounds)
            if (e.fileId == id) return &e;
        return nullptr;
    }
};

TEST_F(ProjectSounds, PresentSourcesLeaveTheListEmpty)
{
    AddLayer(0, Id("a"), Present("a.wav"));
    AddLayer(1, "", dir + "/nowhere.wav");  // no id: never considered
    RefreshProjectSounds(true);
    EXPECT_TRUE(projectSounds.empty());
}

TEST_F(ProjectSounds, CountsNamesAndOrder)
{
    const std::string gone = Id("gone"), twice = Id("twice"), noPath = Id("nopath"), slash = Id("slash");
    AddLayer(0, gone, dir + "/gone/Zeta.wav");
    AddLayer(0, gone, dir + "/gone/Zeta.wav");  // same event: counted once
    AddLayer(0, twice, dir + "/gone/Alpha.wav");
    AddLayer(2, twice, "");
    AddLayer(1, noPath, "");
    AddLayer(1, slash, dir + "/gone/");
    // A pinned file and a further pinned file whose id list is shorter.
    Event& pinned = activeProject.events[2];
    pinned.hasPinnedFile = 1;
    std::strcpy(pinned.pinnedFile, (dir + "/gone/Mid.wav").c_str());
    pinned.pinnedFileId = Id("pin");
    pinned.pinnedFiles = {dir + "/gone/Extra.wav", dir + "/gone/NoId.wav"};
    pinned.pinnedFileIds = {Id("extra")};
    // An Alloy layer's further source.
    Layer alloy;
    alloy.eventIdx = 1;
    alloy.procMode = 3;
    alloy.fileId = Id("a");
    alloy.filepath = Present("a.wav");
    alloy.alloyHigh = {dir + "/gone/High.wav", Id("high")};
    activeProject.layers.push_back(alloy);
    // Libraries: "twice" in two of them, twice in the first; a disabled one counts too.
    SoundLibrary one, two;
    LibraryFile f;
    f.fileId = twice;
    one.files = {f, f};
    two.files = {f};
    two.enabled = false;
    libraryManager.libraries = {one, two};

    RefreshProjectSounds(true);
    std::vector<std::string> names;
    for (const ProjectSoundEntry& e : projectSounds) names.push_back(e.name);
    EXPECT_EQ(names, (std::vector<std::string>{"(unknown file)", "(unknown file)", "Alpha.wav", "Extra.wav", "High.wav",
                                               "Mid.wav", "Zeta.wav"}));
    ASSERT_NE(Find(gone), nullptr);
    EXPECT_EQ(Find(gone)->eventCount, 1);
    ASSERT_NE(Find(twice), nullptr);
    EXPECT_EQ(Find(twice)->eventCount, 2);
    EXPECT_EQ(Find(twice)->libraryCount, 2);
    EXPECT_EQ(Find(twice)->path, dir + "/gone/Alpha.wav");  // an empty path keeps the recorded one
    EXPECT_EQ(Find(gone)->libraryCount, 0);
    EXPECT_EQ(Find(noPath)->name, "(unknown file)");
    EXPECT_EQ(Find(slash)->name, "(unknown file)");
    EXPECT_EQ(Find(Id("pin"))->eventCount, 1);
}

TEST_F(ProjectSounds, UnforcedRefreshWaitsTwoSeconds)
{
    RefreshProjectSounds(true);
    AddLayer(0, Id("late"), dir + "/gone/late.wav");
    RefreshProjectSounds(false);
    EXPECT_TRUE(projectSounds.empty());  // within 2 s of the last refresh
    RefreshProjectSounds(true);
    EXPECT_EQ(projectSounds.size(), 1u);
    // The file comes back and the registry checks again ("Relink all"): the refresh drops it.
    std::filesystem::create_directories(dir + "/gone");
    Present("gone/late.wav");
    RecheckFileLocations(GetFileRegistry());
    RefreshProjectSounds(true);
    EXPECT_TRUE(projectSounds.empty());
}

// The GUI clock starts again at 0 with each GUI context: a wait set on another clock (here the
// monotonic clock used while no context exists) does not hold the list back.
TEST_F(ProjectSounds, AWaitSetOnAnotherClockDoesNotHoldTheRefresh)
{
    ASSERT_EQ(ImGui::GetCurrentContext(), nullptr);
    RefreshProjectSounds(true);
    ImGuiContext* context = ImGui::CreateContext();
    AddLayer(0, Id("late"), dir + "/gone/late.wav");
    RefreshProjectSounds(false);
    EXPECT_EQ(projectSounds.size(), 1u);
    AddLayer(1, Id("later"), dir + "/gone/later.wav");
    RefreshProjectSounds(false);
    EXPECT_EQ(projectSounds.size(), 1u) << "on the new clock the 2-second rule holds again";
    ImGui::DestroyContext(context);
}

}  // namespace
