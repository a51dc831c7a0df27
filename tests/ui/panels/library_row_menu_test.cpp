// The library row menu: removal with its bookkeeping, channel layout, grouping, relink paths and
// the items each kind of library shows.
#include <gtest/gtest.h>

#include <fstream>

#include "library/library_index.h"
#include "library/library_manager.h"
#include "library/multi_mono.h"
#include "model/app_state.h"
#include "support/imgui_harness.h"
#include "ui/panels/panel_test_clicks.h"
#include "support/test_env.h"
#include "ui/panels/library_row_menu.h"
#include "ui/panels/library_rows.h"

namespace {

// Checks what the library row menu does, first through its functions and then by clicking it in an
// ImGui window. Rows, selection, anchor and rename field are plain indices into the manager's
// list, so a removal has to shift or clear them together. A removal takes two clicks: the first
// marks the row as pending, the second leaves a request that FinishLibraryRowMenus() carries out
// after the list is drawn. MenuWindow supplies the frame for the GUI tests and opens one row's
// menu by itself.
SoundLibrary Library(const std::string& name)
{
    SoundLibrary l;
    l.name = name;
    l.folder = "/libs/" + name;
    return l;
}

// Appends to the caller's manager and returns that same object, so A to D sit at indices 0 to 3 if
// it was empty.
LibraryManager& FourLibraries(LibraryManager& m)
{
    for (const char* n : {"A", "B", "C", "D"}) m.libraries.push_back(Library(n));
    return m;
}

TEST(LibraryRowMenu, RemovalShiftsSelectionAnchorAndRenameField)
{
    LibraryManager m;
    FourLibraries(m);
    LibraryRowsState s;
    // C and D are selected, D is the anchor and C is being renamed. Taking out A moves these
    // indices down by one.
    s.selectedLibraries = {2, 3};
    s.libraryAnchor = 3;
    s.renamingLibrary = 2;
    RemoveLibraryFromRows(m, s, 0);  // above everything: the same libraries stay selected
    ASSERT_EQ(m.libraries.size(), 3u);
    EXPECT_EQ(s.selectedLibraries, (std::vector<int32_t>{1, 2}));
    EXPECT_EQ(m.libraries[size_t(s.selectedLibraries[0])].name, "C");
    EXPECT_EQ(s.libraryAnchor, 2);
    EXPECT_EQ(s.renamingLibrary, 1);
    // Index 1 is C by now. It leaves the selection and its rename ends, while D slides from 2 to 1
    // and takes the anchor along.
    RemoveLibraryFromRows(m, s, 1);  // the renamed, selected row itself
    EXPECT_EQ(s.selectedLibraries, (std::vector<int32_t>{1}));
    EXPECT_EQ(s.renamingLibrary, -1);
    EXPECT_EQ(s.libraryAnchor, 1);
    RemoveLibraryFromRows(m, s, 1);  // the anchor
    EXPECT_EQ(s.libraryAnchor, -1);
    EXPECT_TRUE(s.selectedLibraries.empty());
}

TEST(LibraryRowMenu, AConfirmedRemovalWaitsForBusyWorkAndAClosedMenuCancels)
{
    LibraryManager m;
    FourLibraries(m);
    LibraryRowsState s;
    AppState app;
    s.pendingRemoveLibrary = 1;
    // The test sets by hand what drawing an open menu and confirming the removal would leave
    // behind for this frame.
    s.menuOpenThisFrame = true;
    s.removeAfterList = 1;
    FinishLibraryRowMenus(m, s, app, true);
    EXPECT_EQ(m.libraries.size(), 4u);
    EXPECT_EQ(app.statusMessage, "Wait for the current export or build to finish, then remove the library");
    EXPECT_FLOAT_EQ(app.statusMessageTime, 4.0f);
    EXPECT_EQ(s.pendingRemoveLibrary, 1);  // the menu is still open
    // The call above used up menuOpenThisFrame, so this one sees a closed menu and drops the
    // pending removal.
    FinishLibraryRowMenus(m, s, app, true);  // no menu drawn this frame
    EXPECT_EQ(s.pendingRemoveLibrary, -1);
    s.menuOpenThisFrame = true;
    s.removeAfterList = 1;
    // The request alone decides here: pendingRemoveLibrary is already -1, and B is still removed
    // because nothing is busy.
    FinishLibraryRowMenus(m, s, app, false);
    ASSERT_EQ(m.libraries.size(), 3u);
    EXPECT_EQ(m.libraries[1].name, "C");
}

TEST(LibraryRowMenu, ChannelLayoutWritesTheIndexAndDefersTheCacheRebuild)
{
    LibraryManager m;
    // The index file is written below this folder, so a scratch folder keeps the test away from
    // real libraries.
    m.libraryFolder = zktest::MakeScratchDir("libidx").string();
    m.libraries.push_back(Library("Surrounds"));
    LibraryFile f;
    f.path = "/libs/Surrounds/amb.wav";
    f.channels = 4;
    m.libraries[0].files.push_back(f);
    AppState app;
    EXPECT_FALSE(SetLibraryChannelLayout(m, app, 0, kInterpretAuto));  // already set: nothing at all
    EXPECT_EQ(app.deferredRebuild.load(), 0);
    const std::string index = LibraryIndexPath(m, "Surrounds");
    // Choosing the layout that is already set must not even write the index, so the file does not
    // exist yet.
    EXPECT_FALSE(std::ifstream(index).good());

    EXPECT_TRUE(SetLibraryChannelLayout(m, app, 0, kInterpretAmbisonic));
    EXPECT_EQ(app.deferredRebuild.load(), 1);
    // The setting is looked up by file path, apart from the library, so the change has to reach
    // the files as well as the index.
    EXPECT_EQ(GetChannelInterpretation("/libs/Surrounds/amb.wav"), kInterpretAmbisonic);
    SoundLibrary reread;
    ASSERT_TRUE(ReadLibraryIndex(index, reread));
    EXPECT_EQ(reread.paletteInterpret, kInterpretAmbisonic);
    // This also takes back the setting for the path, which is held outside m and would outlast the
    // test.
    SetLibraryChannelLayout(m, app, 0, kInterpretAuto);
    EXPECT_EQ(GetChannelInterpretation("/libs/Surrounds/amb.wav"), 0);
}

TEST(LibraryRowMenu, SeparateFilesUngroupsAndRegroups)
{
    LibraryManager m;
    m.libraries.push_back(Library("Mics"));
    for (const char* stem : {"take.L", "take.R"}) {
        LibraryFile f;
        // The two names differ in the .L and .R ending alone, and channels, rate and duration are
        // equal, so the files form one group.
        f.path = std::string("/libs/Mics/") + stem + ".wav";
        f.name = stem;
        f.channels = 1;
        f.sampleRate = 48000;
        f.duration = 1.0f;
        m.libraries[0].files.push_back(f);
    }
    GroupMultiMonoFiles(m.libraries[0].files);
    const uint64_t group = m.libraries[0].files[0].multiMonoGroup;
    // A zero group means the file stands alone. Without a group to begin with, the ungrouping
    // below would prove nothing.
    ASSERT_NE(group, 0u);
    SetLibraryGroupingDisabled(m, 0, true);
    for (const LibraryFile& f : m.libraries[0].files) {
        EXPECT_EQ(f.multiMonoGroup, 0u);
        // The role has to go together with the group; -1 stands for no role.
        EXPECT_EQ(f.multiMonoRole, -1);
    }
    SetLibraryGroupingDisabled(m, 0, false);
    EXPECT_NE(m.libraries[0].files[0].multiMonoGroup, 0u);
    // The new group is compared between the two files and not with the old number, which it need
    // not repeat.
    EXPECT_EQ(m.libraries[0].files[0].multiMonoGroup, m.libraries[0].files[1].multiMonoGroup);
}

TEST(LibraryRowMenu, RebaseMovesOnlyPathsInsideTheFolderToFilesThatExist)
{
    const std::string root = zktest::MakeScratchDir("rebase").string();
    std::filesystem::create_directories(root + "/new/sub");
    std::ofstream(root + "/new/sub/hit.wav") << "x";
    // This file is bait. If /oldExtra.wav were taken as lying inside /old, the rest of its name
    // would be found here and the path would move.
    std::ofstream(root + "/new/Extra.wav") << "x";
    // When after equals path the case expects no move, so the return value needs no column of its
    // own.
    struct Case {
        std::string path, after;
    } cases[] = {
        {root + "/old/sub/hit.wav", root + "/new/sub/hit.wav"},
        {root + "/old/sub/gone.wav", root + "/old/sub/gone.wav"},      // not there: kept
        {root + "/oldExtra.wav", root + "/oldExtra.wav"},              // a sibling with the same prefix
        {"/elsewhere/hit.wav", "/elsewhere/hit.wav"},
        {"", ""},
    };
    for (Case& c : cases) {
        std::string p = c.path;
        const bool moved = RebasePathIfExists(root + "/old", root + "/new", p);
        EXPECT_EQ(moved, c.after != c.path) << c.path;
        EXPECT_EQ(p, c.after);
    }
}

TEST(LibraryRowMenu, RenameBufferIsCutOnACharacterBoundary)
{
    LibraryManager m;
    std::string name(125, 'a');
    name += "\xC3\xA9\xC3\xA9";  // 129 bytes; the second é would straddle the 127-byte limit
    m.libraries.push_back(Library(name));
    LibraryRowsState s;
    BeginLibraryRename(m, s, 0);
    // The 125 letters and the first two-byte character make exactly 127 bytes, so that character
    // is still kept whole.
    EXPECT_EQ(std::string(s.libraryRenameBuffer), name.substr(0, 127));
    EXPECT_EQ(s.renamingLibrary, 0);
    EXPECT_TRUE(s.libraryRenaming);
    // Here the character would need bytes 127 and 128. Half of it would be invalid UTF-8, so the
    // cut falls back to 126.
    m.libraries[0].name = std::string(126, 'a') + "\xC3\xA9";
    BeginLibraryRename(m, s, 0);
    EXPECT_EQ(std::string(s.libraryRenameBuffer), std::string(126, 'a'));
}

// The rows in a window with one row's menu opened on the first frame.
struct MenuWindow {
    LibraryManager& m;
    LibraryRowsState& s;
    // Index of the library whose menu is opened on the next frame, or -1 for none.
    int openFor = -1;
    void operator()()
    {
        ImGui::SetNextWindowPos(ImVec2(0, 0));
        ImGui::SetNextWindowSize(ImVec2(420, 600));
        ImGui::Begin("##libscroll", nullptr, ImGuiWindowFlags_NoTitleBar | ImGuiWindowFlags_NoMove);
        if (openFor >= 0) {
            // A popup's id depends on the window and the ID stack, so this has to match the id the
            // rows push for that library, in the same window.
            ImGui::PushID(openFor);
            ImGui::OpenPopup("##libctx");
            ImGui::PopID();
            // Opening it once is enough. Repeating it would bring the menu back after a click has
            // closed it.
            openFor = -1;
        }
        DrawLibraryRows(m, s, 400, ImGui::GetFontSize());
        ImGui::End();
    }
};

TEST(LibraryRowMenuGui, ItemsFollowTheKindOfLibrary)
{
    struct Case {
        const char* what;
        bool palette, offline;
        bool rescan, relink;
    } cases[] = {
        {"folder", false, false, true, false},
        {"palette", true, false, false, true},
        {"offline", false, true, false, true},
    };
    for (const Case& c : cases) {
        zktest::ImGuiHarness h;
        LibraryManager m;
        m.libraries.push_back(Library("Lib"));
        m.libraries[0].savedPalette = c.palette;
        m.libraries[0].folderMissing = c.offline;
        LibraryRowsState s;
        MenuWindow body{m, s, 0};
        auto frame = [&] { body(); };
        h.Frame(frame);
        // A new popup is laid out on its first frame and can be relied on to be visible from the
        // second.
        h.Frame(frame);
        const std::string text = h.DrawnText();
        EXPECT_EQ(text.find("Deep Rescan") != std::string::npos, c.rescan) << c.what;
        EXPECT_EQ(text.find("Relink") != std::string::npos, c.relink) << c.what;
        EXPECT_NE(text.find("In this project"), std::string::npos) << c.what;
    }
}

TEST(LibraryRowMenuGui, RemoveAsksForConfirmationThenRemovesAfterTheList)
{
    zktest::ImGuiHarness h;
    LibraryManager m;
    FourLibraries(m);
    LibraryRowsState s;
    // The menu belongs to B while D is selected, which shows that the menu acts on its own row and
    // not on the selection.
    s.selectedLibraries = {3};
    MenuWindow body{m, s, 1};
    auto frame = [&] { body(); };
    h.Frame(frame);
    h.Frame(frame);
    // The first click only arms the removal: the row is pending and the list is still complete.
    ASSERT_TRUE(zktest::ClickItemEndingWith(h, "  Remove", frame));
    EXPECT_EQ(s.pendingRemoveLibrary, 1);
    EXPECT_EQ(m.libraries.size(), 4u);
    // The item has to be drawn again under its new label before it can be found and clicked.
    h.Frame(frame);
    ASSERT_TRUE(zktest::ClickItemEndingWith(h, "  Confirm remove?", frame));
    ASSERT_EQ(m.libraries.size(), 3u);
    EXPECT_EQ(m.libraries[1].name, "C");
    // D was at 3 and is at 2 once B is gone, so the selection follows the library and not the
    // number.
    EXPECT_EQ(s.selectedLibraries, (std::vector<int32_t>{2}));
    h.Frame(frame);
    EXPECT_EQ(s.pendingRemoveLibrary, -1);
}

}  // namespace
