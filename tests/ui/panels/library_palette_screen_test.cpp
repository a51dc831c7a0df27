// The save-palette screen: collection and grouping, the name of the files without a preset, the
// palette name and the save.
#include <gtest/gtest.h>

#include <cstring>

#include "library/library_manager.h"
#include "support/sound_fixtures.h"
#include "support/test_env.h"
#include "model/event.h"
#include "model/layer.h"
#include "model/project.h"
#include "ui/panels/library_palette_screen.h"
#include "ui/panels/library_rows.h"
#include "ui/panels/library_tab.h"

namespace {

// Follows a palette from the project's layers and events to a saved library.
// CollectPaletteGroups() sorts the files into groups by preset name, and files without a preset
// share a last group that is named from the words in their file names. SaveCheckedPalette() then
// takes the checked groups, adds a library to the manager and opens its rename field in the rows'
// state. The names, files, counts and checked lists of PaletteGroups run in parallel, so a test
// that fills them by hand must keep them the same length.
Layer LayerOf(const std::string& path, int eventIdx)
{
    Layer l;
    l.filepath = path;
    l.eventIdx = eventIdx;
    return l;
}

TEST(PaletteScreen, GroupsFollowTheFirstPresetAndCountEachPathOnce)
{
    Project p;
    // The third event keeps an empty preset name, so its files belong to the unassigned group.
    p.events.resize(3);
    std::strcpy(p.events[0].presetName, "Doors");
    std::strcpy(p.events[1].presetName, "Hits");
    p.layers.push_back(LayerOf("/s/a.wav", 0));
    p.layers.push_back(LayerOf("/s/a.wav", 1));  // already taken by Doors
    p.layers.push_back(LayerOf("/s/b.wav", 1));
    // The second path on the layer counts as a file of its own, next to the main one.
    p.layers.back().alloyMid.filepath = "/s/b_mid.wav";
    Layer placeholder = LayerOf("/s/missing.wav", 1);
    // A layer with this flag set is left out: /s/missing.wav appears in no group below.
    placeholder.auxFlag1 = 1;
    p.layers.push_back(placeholder);
    p.layers.push_back(LayerOf("/s/Door_Creak_01.wav", 2));
    p.layers.push_back(LayerOf("/s/x.wav", 7));  // an orphan layer: no preset
    p.events[2].hasPinnedFile = 1;
    std::strcpy(p.events[2].pinnedFile, "/s/Door_Creak_02.wav");
    // The empty entry must not be counted as a file.
    p.events[2].pinnedFiles = {"/s/MetalDoor.wav", ""};
    PaletteGroups g;
    ASSERT_TRUE(CollectPaletteGroups(g, p));
    ASSERT_EQ(g.names.size(), 3u);
    EXPECT_EQ(g.names[0], "Doors");
    EXPECT_EQ(g.files[0], (std::vector<std::string>{"/s/a.wav"}));
    EXPECT_EQ(g.names[1], "Hits");
    EXPECT_EQ(g.files[1], (std::vector<std::string>{"/s/b.wav", "/s/b_mid.wav"}));
    // The four are Door_Creak_01, x, Door_Creak_02 and MetalDoor: two from layers, two from pinned
    // files.
    EXPECT_EQ(g.counts[2], 4);
    // MetalDoor is split at its capital, which is how door reaches 3.
    EXPECT_EQ(g.names[2], "door, creak, metal");  // door 3, creak 2, metal 1
    EXPECT_EQ(g.checked, (std::vector<bool>{true, true, true}));
    // All groups start checked, so the sum is 1 + 2 + 4.
    EXPECT_EQ(CheckedPaletteFiles(g), 7);

    Project none;
    // The same g is passed again on purpose: groups from the earlier project must not survive a
    // project without files.
    EXPECT_FALSE(CollectPaletteGroups(g, none));
    EXPECT_TRUE(g.names.empty());
}

TEST(PaletteScreen, UnassignedNamesAndPaletteNames)
{
    // Digits and letter runs such as xyz give no name, so the fixed text is used.
    EXPECT_EQ(NameUnassignedGroup({"/a/0001.wav", "/a/xyz_qq.wav"}), "Project Sounds");
    // Case is ignored, so wind counts twice and comes before gust, which counts once.
    EXPECT_EQ(NameUnassignedGroup({"WindGust (2).wav", "wind-LOW.aif"}), "wind, gust");
    EXPECT_EQ(PaletteNameFromGroups({}), "");
    EXPECT_EQ(PaletteNameFromGroups({"A"}), "A");
    EXPECT_EQ(PaletteNameFromGroups({"A", "B"}), "A + B");
    // From three groups on, the first name is followed by the number of the others.
    EXPECT_EQ(PaletteNameFromGroups({"A", "B", "C"}), "A + 2 more");
}

TEST(PaletteScreen, SaveWhileBusyKeepsTheScreenAndASaveOpensTheRename)
{
    LibraryManager m;
    PaletteGroups g;
    g.names = {"Hits", "Off"};
    g.files = {{"/nowhere/a.wav"}, {"/nowhere/b.wav"}};
    g.counts = {1, 1};
    g.checked = {true, false};
    LibraryPanelState panel;
    panel.paletteSaveMode = true;
    LibraryRowsState rows;
    SaveCheckedPalette(m, g, panel, rows, "", true, 5.0);
    EXPECT_TRUE(panel.paletteSaveMode);
    EXPECT_EQ(panel.panelNotice, "Wait for the export or build to finish");
    // The groups are kept as well, so the same save can be tried again once the work is done.
    EXPECT_EQ(g.names.size(), 2u);

    // Files that cannot be read give no palette.
    SaveCheckedPalette(m, g, panel, rows, "", false, 6.0);
    EXPECT_FALSE(panel.paletteSaveMode);
    EXPECT_EQ(panel.panelNotice, "No valid audio files found.");
    // Once the save really runs, the screen closes and the groups are dropped even though no
    // library came of it.
    EXPECT_TRUE(g.names.empty());
    EXPECT_EQ(rows.renamingLibrary, -1);
}

TEST(PaletteScreen, ANewPaletteOpensItsRenameField)
{
    const std::string dir = zktest::MakeScratchDir("palette").string();
    zktest::SoundSpec spec;
    spec.frames = 4800;
    spec.sample = zktest::Sine(440, 48000);
    // A real sound has to be on disk, because a file that cannot be read would end in the notice
    // of the test above.
    zktest::WriteSound(dir + "/hit.wav", spec);
    LibraryManager m;
    PaletteGroups g;
    g.names = {"Hits"};
    g.files = {{dir + "/hit.wav"}};
    g.counts = {1};
    g.checked = {true};
    LibraryPanelState panel;
    panel.paletteSaveMode = true;
    LibraryRowsState rows;
    SaveCheckedPalette(m, g, panel, rows, "", false, 6.0);
    ASSERT_EQ(m.libraries.size(), 1u);
    EXPECT_EQ(m.libraries[0].name, "Hits");
    EXPECT_EQ(panel.panelNotice, "Hits: 1 files");
    EXPECT_EQ(rows.renamingLibrary, 0);
    EXPECT_STREQ(rows.libraryRenameBuffer, "Hits");
    // This flag asks the row to give the field the focus, and is cleared once the field has it.
    EXPECT_TRUE(rows.libraryRenaming);
    EXPECT_FALSE(panel.paletteSaveMode);
}

}  // namespace
