// The file dialogs: the texts they are given, and the program's own file browser.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "ui/shell/file_dialogs.h"
#include "support/imgui_harness.h"
#include "support/test_env.h"

namespace fs = std::filesystem;

namespace {

// Covers the text helpers of the file dialogs and the built-in browser, on a scratch folder filled
// anew for each Browser test. OpenFileBrowser sets up a FileBrowser for one mode, the accept,
// click, activate and up calls change it, and the outcome is read back from done, accepted, result
// and error. The last three tests go through the same state with DrawFileBrowser and simulated
// input, which shows that the widgets lead to the same results.
TEST(FileDialogTexts, ExtensionLists)
{
    // Spaces around an entry are trimmed and empty entries dropped, so stray commas do not yield a
    // pattern like "*.".
    EXPECT_EQ(ParseExtensionList(" aaf ,  txt ,,"), (std::vector<std::string>{"aaf", "txt"}));
    EXPECT_EQ(FilterPattern(ParseExtensionList(" aaf ,  txt ,,")), "*.aaf;*.txt");
    // A null list means no filter, the same as an empty one.
    EXPECT_TRUE(ParseExtensionList(nullptr).empty());
    EXPECT_TRUE(ParseExtensionList("").empty());
    EXPECT_TRUE(ParseExtensionList(" , ").empty());
    EXPECT_EQ(FilterPattern(ParseExtensionList("zkproj")), "*.zkproj");
}

TEST(FileDialogTexts, ExportProposesTheProjectName)
{
    EXPECT_EQ(ExportDialogInitialName("/home/ana/Trailer.final.zkproj"), "Trailer.final");
    EXPECT_EQ(ExportDialogInitialName("C:\\Work\\Spot.zkproj"), "Spot");
    EXPECT_EQ(ExportDialogInitialName(""), "Untitled");
    // Here the whole file name is the extension, so nothing remains and the placeholder is used.
    // std::filesystem's stem() would return ".zkproj" for this path.
    EXPECT_EQ(ExportDialogInitialName("/home/ana/.zkproj"), "Untitled");
    EXPECT_EQ(ExportDialogInitialName("/home/ana/NoExtension"), "NoExtension");
}

TEST(FileDialogTexts, DefaultExtension)
{
    EXPECT_EQ(WithDefaultExtension("/p/Reel", "zkproj"), "/p/Reel.zkproj");
    EXPECT_EQ(WithDefaultExtension("/p/Reel.ZKPROJ", "zkproj"), "/p/Reel.ZKPROJ");
    // A dot in the name does not count as having an extension. Only the wanted one does, in either
    // letter case as the line above shows, so "Trailer.final" still gets ".zkproj".
    EXPECT_EQ(WithDefaultExtension("/p/Trailer.final", "zkproj"), "/p/Trailer.final.zkproj");
    EXPECT_EQ(WithDefaultExtension("/p/Mix.wav", ""), "/p/Mix.wav");
}

class Browser : public ::testing::Test {
protected:
    void SetUp() override
    {
        root = zktest::MakeScratchDir("browser");
        fs::create_directories(root / "beta");
        fs::create_directories(root / "Alpha");
        fs::create_directories(root / ".cache");
        // The set has one file for each rule of the listing: a matching one, one whose extension
        // differs only in case, one of another type and a hidden one that would otherwise match.
        // The temporary stream closes at the end of the statement, so the file is complete before
        // it is listed.
        for (const char* f : {"b.zkproj", "A.ZKPROJ", "c.wav", ".hidden.zkproj"}) std::ofstream(root / f) << "x";
        std::ofstream(root / "beta" / "inner.zkproj") << "x";
    }
    std::vector<std::string> Names(const FileBrowser& b)
    {
        std::vector<std::string> n;
        for (const FileBrowserEntry& e : b.entries) n.push_back(e.name);
        return n;
    }
    // Looks the row up by name so that tests do not depend on the sort order. The index holds only
    // for the current listing, and -1 means the name is not listed.
    int Row(const FileBrowser& b, const std::string& name)
    {
        for (size_t i = 0; i < b.entries.size(); i++)
            if (b.entries[i].name == name) return int(i);
        return -1;
    }
    std::string P(const std::string& name) { return (root / name).string(); }
    fs::path root;
};

TEST_F(Browser, ListsFoldersFirstThenMatchingFilesWithoutHiddenOnes)
{
    FileBrowser b;
    // After the title come the accepted extensions, the default extension for saving, the initial
    // name and the start folder.
    OpenFileBrowser(b, FileDialogMode::Open, "Open Zelkora Project", {"zkproj"}, "", "", root.string());
    EXPECT_EQ(b.folder, root.string());
    EXPECT_EQ(Names(b), (std::vector<std::string>{"Alpha", "beta", "A.ZKPROJ", "b.zkproj"}));

    // An empty extension list lets all file types through, which adds c.wav, but hidden entries
    // stay out.
    OpenFileBrowser(b, FileDialogMode::Open, "Any", {}, "", "", root.string());
    EXPECT_EQ(Names(b), (std::vector<std::string>{"Alpha", "beta", "A.ZKPROJ", "b.zkproj", "c.wav"}));

    OpenFileBrowser(b, FileDialogMode::Folder, "Pick", {}, "", "", root.string());
    EXPECT_EQ(Names(b), (std::vector<std::string>{"Alpha", "beta"}));
}

TEST_F(Browser, OpenResolvesTypedNamesAndOpensTypedFolders)
{
    FileBrowser b;
    OpenFileBrowser(b, FileDialogMode::Open, "Open", {"zkproj"}, "", "", root.string());
    // A name that does not exist leaves the dialog open with an error that repeats the name, so
    // the user can correct it.
    b.nameText = "missing.zkproj";
    FileBrowserAccept(b);
    EXPECT_FALSE(b.done);
    EXPECT_NE(b.error.find("missing.zkproj"), std::string::npos);

    b.nameText = "beta";
    FileBrowserAccept(b);
    EXPECT_FALSE(b.done) << "a typed folder is opened, not returned";
    EXPECT_EQ(b.folder, P("beta"));
    EXPECT_EQ(Names(b), (std::vector<std::string>{"inner.zkproj"}));

    // Row 0 is the only entry of beta. Activating a file finishes the dialog without a separate
    // accept.
    FileBrowserActivate(b, 0);  // double click on the file
    ASSERT_TRUE(b.done);
    EXPECT_TRUE(b.accepted);
    EXPECT_EQ(b.result, (std::vector<std::string>{P("beta/inner.zkproj")}));
}

TEST_F(Browser, SaveAddsTheExtensionAndAsksBeforeReplacing)
{
    FileBrowser b;
    OpenFileBrowser(b, FileDialogMode::Save, "Save Zelkora Project", {"zkproj"}, "zkproj", "", root.string());
    b.nameText = "Reel 2";
    FileBrowserAccept(b);
    ASSERT_TRUE(b.done);
    // The default extension is added before the check for an existing file. "Reel 2.zkproj" does
    // not exist yet, so no question is asked.
    EXPECT_EQ(b.result, (std::vector<std::string>{P("Reel 2.zkproj")}));

    // Opening again must clear done and the result of the previous run, since the same object is
    // reused.
    OpenFileBrowser(b, FileDialogMode::Save, "Save", {"zkproj"}, "zkproj", "", root.string());
    FileBrowserClick(b, Row(b, "b.zkproj"));
    EXPECT_EQ(b.nameText, "b.zkproj");
    FileBrowserAccept(b);
    EXPECT_TRUE(b.confirmOverwrite);
    EXPECT_FALSE(b.done);
    FileBrowserConfirmOverwrite(b, false);
    EXPECT_FALSE(b.done) << "keeping the file returns to the browser";
    // Declining drops the question, so the save has to be accepted again before it can be
    // confirmed.
    FileBrowserAccept(b);
    FileBrowserConfirmOverwrite(b, true);
    ASSERT_TRUE(b.done);
    EXPECT_EQ(b.result, (std::vector<std::string>{P("b.zkproj")}));

    OpenFileBrowser(b, FileDialogMode::Save, "Save", {}, "", "", root.string());
    // The missing folder is what gets refused here: saving does not create "nowhere".
    b.nameText = "nowhere/x.wav";
    FileBrowserAccept(b);
    EXPECT_FALSE(b.done);
    EXPECT_FALSE(b.error.empty());
}

TEST_F(Browser, FolderPickerReturnsTheSelectedOrTheShownFolder)
{
    FileBrowser b;
    OpenFileBrowser(b, FileDialogMode::Folder, "Pick", {}, "", "", root.string());
    // A selected row takes precedence over the folder being shown.
    FileBrowserClick(b, Row(b, "Alpha"));
    FileBrowserAccept(b);
    EXPECT_EQ(b.result, (std::vector<std::string>{P("Alpha")}));

    OpenFileBrowser(b, FileDialogMode::Folder, "Pick", {}, "", "", P("beta"));
    // Going up leaves nothing selected, so accepting returns the shown folder itself.
    FileBrowserUp(b);
    EXPECT_EQ(b.folder, root.string());
    FileBrowserAccept(b);
    EXPECT_EQ(b.result, (std::vector<std::string>{root.string()}));
}

TEST_F(Browser, UnreadableFolderKeepsTheListingAndSaysWhy)
{
    FileBrowser b;
    OpenFileBrowser(b, FileDialogMode::Open, "Open", {}, "", "", root.string());
    const size_t before = b.entries.size();
    // A failed read must not half replace the state: folder and entries stay as they were, and
    // only the error is set.
    EXPECT_FALSE(ReadBrowserFolder(b, P("no-such-folder")));
    EXPECT_EQ(b.folder, root.string());
    EXPECT_EQ(b.entries.size(), before);
    EXPECT_FALSE(b.error.empty());
}

TEST_F(Browser, DrawnBrowserTypesANameAndSaves)
{
    zktest::ImGuiHarness ui(ImVec2(1280, 720));
    FileBrowser b;
    OpenFileBrowser(b, FileDialogMode::Save, "Save Zelkora Project", {"zkproj"}, "zkproj", "", root.string());
    // The callback holds b by reference, so the same dialog state carries over from frame to frame
    // and can be inspected between them.
    auto frame = [&] { DrawFileBrowser(b); };
    ui.Frame(frame);
    ui.Frame(frame);
    EXPECT_NE(ui.DrawnText().find("Save Zelkora Project"), std::string::npos);
    EXPECT_NE(ui.DrawnText().find("Alpha"), std::string::npos);
    ASSERT_TRUE(ui.ClickItem("##name", frame));
    ui.Chars("Spot");
    // Typed characters are only queued. This frame lets the text box take them before the button
    // is clicked.
    ui.Frame(frame);
    ASSERT_TRUE(ui.ClickItem("Save", frame));
    ASSERT_TRUE(b.done);
    EXPECT_EQ(b.result, (std::vector<std::string>{P("Spot.zkproj")}));
}

// A path typed into the folder box and confirmed with the button (no Enter) is the answer, not
// the folder still listed; a typed path that is no folder is refused and the dialog stays.
TEST_F(Browser, DrawnFolderPickerTakesTheTypedPathWithoutEnter)
{
    struct Case {
        FileDialogMode mode;
        const char* typed;
        const char* button;
        std::vector<std::string> result;  // empty: the dialog stays open with an error
    };
    const std::vector<Case> cases = {
        {FileDialogMode::Folder, "/beta", "Select Folder", {P("beta")}},
        {FileDialogMode::Folder, "/nowhere", "Select Folder", {}},
        {FileDialogMode::Open, "/beta", "Open", {P("beta/inner.zkproj")}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.typed);
        zktest::ImGuiHarness ui(ImVec2(1280, 720));
        FileBrowser b;
        // The Open case starts with a file name that exists only in beta. Resolving it against the
        // listed root would fail, so the expected result proves that the typed folder was used.
        OpenFileBrowser(b, c.mode, "Pick", {"zkproj"}, "", c.mode == FileDialogMode::Open ? "inner.zkproj" : "",
                        root.string());
        auto frame = [&] { DrawFileBrowser(b); };
        ui.Frame(frame);
        ui.Frame(frame);
        ASSERT_TRUE(ui.ClickItem("##path", frame));
        // The box already holds the root path. Moving the caret to its end makes "/beta" extend
        // that path instead of landing somewhere inside it.
        ui.PressKey(ImGuiKey_End, frame);
        ui.Chars(c.typed);
        ui.Frame(frame);
        ASSERT_TRUE(ui.ClickItem(c.button, frame));
        if (c.result.empty()) {
            EXPECT_FALSE(b.done);
            EXPECT_NE(b.error.find("Folder not found"), std::string::npos) << b.error;
        } else {
            ASSERT_TRUE(b.done);
            EXPECT_EQ(b.result, c.result);
        }
    }
}

TEST_F(Browser, DrawnBrowserEntersAFolderOnDoubleClickAndCancels)
{
    zktest::ImGuiHarness ui(ImVec2(1280, 720));
    FileBrowser b;
    OpenFileBrowser(b, FileDialogMode::Open, "Open", {"zkproj"}, "", "", root.string());
    auto frame = [&] { DrawFileBrowser(b); };
    ui.Frame(frame);
    const zktest::DrawnItem* beta = nullptr;
    for (const zktest::DrawnItem& item : ui.Items())
        if (item.label.find("beta") != std::string::npos) beta = &item;
    ASSERT_NE(beta, nullptr);
    // The position is copied out before further frames are drawn, since those build the list of
    // items again.
    const ImVec2 at = beta->rect.GetCenter();
    ui.MoveMouse(at);
    ui.Frame(frame);
    // ImGui sees the button state once per frame, so press and release each get a frame of their
    // own. Two such clicks at the same spot count as a double click.
    for (int i = 0; i < 2; i++) {
        ui.MouseButton(0, true);
        ui.Frame(frame);
        ui.MouseButton(0, false);
        ui.Frame(frame);
    }
    EXPECT_EQ(b.folder, P("beta"));
    EXPECT_FALSE(b.done);
    ASSERT_TRUE(ui.ClickItem("Cancel", frame));
    EXPECT_TRUE(b.done);
    // Cancelling also sets done, so accepted is what tells a chosen file from a closed dialog.
    EXPECT_FALSE(b.accepted);
    EXPECT_TRUE(b.result.empty());
}

}  // namespace
