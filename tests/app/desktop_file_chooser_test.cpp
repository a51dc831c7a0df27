// The dialogs ask the desktop's file chooser (the desktop portal) first: against a stand-in
// portal on a private session bus, each dialog's request, its answer, a cancel, a stranger's
// forged answer, and the preference that keeps to the program's own browser.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ui/shell/file_dialogs.h"
#include "session/prefs.h"
#include "platform/portal_file_chooser.h"
#include "stand_in_portal.h"
#include "support/test_env.h"

namespace {

TEST(DesktopFileChooser, FileUrisBecomeLocalPaths)
{
    struct Case {
        const char* uri;
        // Empty when the URI must be refused: a scheme other than file, a host other than
        // localhost, or an escape that is cut short, not hexadecimal or a zero byte.
        const char* path;
    } cases[] = {
        {"file:///home/ana/Reel%201/Door%20Slam.wav", "/home/ana/Reel 1/Door Slam.wav"},
        {"file://localhost/tmp/x.aaf", "/tmp/x.aaf"},
        {"file:///tmp/Caf%C3%A9/%E3%83%89%E3%82%A2.wav", "/tmp/Caf\xC3\xA9/\xE3\x83\x89\xE3\x82\xA2.wav"},
        {"file:///tmp/100%25.wav", "/tmp/100%.wav"},
        {"file://server/share/x.wav", ""},  // another machine's file
        {"sftp:///tmp/x.wav", ""},
        {"file:///tmp/bad%2", ""},
        {"file:///tmp/nul%00.wav", ""},
        {"file:///tmp/x%zz.wav", ""},
    };
    for (const Case& c : cases) EXPECT_EQ(FileUriToPath(c.uri), c.path) << c.uri;
}

class DesktopChooser : public ::testing::Test {
protected:
    void SetUp() override
    {
        std::string why;
        // A skip here also keeps the test body from running, so no test meets a portal that failed
        // to start.
        if (!portal.Start(zktest::MakeScratchDir("portal"), why)) GTEST_SKIP() << why;
    }
    void TearDown() override
    {
        // Left true, this would send the dialogs of later tests in the same process past the
        // portal.
        fileDialogBuiltin = false;
        fileDialogProjectPath = nullptr;
    }
    zktest::StandInPortal portal;
};

TEST_F(DesktopChooser, EachDialogAsksThePortalAndTakesItsPaths)
{
    // One file, with its type's filter.
    portal.uris = {"file:///tmp/Reel%201/Spot.zkproj"};
    EXPECT_EQ(OpenFileDialog("Open Zelkora Project", "zkproj"), "/tmp/Reel 1/Spot.zkproj");
    // Two kinds of file.
    portal.uris = {"file:///tmp/Returned%20Mix.aaf"};
    EXPECT_EQ(OpenFileDialog("Import AAF Session or Session Info", "aaf, txt"), "/tmp/Returned Mix.aaf");
    // A folder, opened where the caller asks.
    const std::string start = zktest::MakeScratchDir("start").string();
    portal.uris = {"file:///tmp/Library"};
    EXPECT_EQ(PickFolderDialogFrom(start), "/tmp/Library");
    // Save: the type's extension is added to a name without it.
    portal.uris = {"file:///tmp/Spot"};
    EXPECT_EQ(SaveFileDialog("Save Zelkora Project", "zkproj"), "/tmp/Spot.zkproj");
    // Export proposes the project's name.
    fileDialogProjectPath = [] { return std::string("/work/Trailer.final.zkproj"); };
    portal.uris = {"file:///tmp/Trailer%20Mix"};
    // Unlike the project save above, the chosen name comes back with no extension added.
    EXPECT_EQ(SaveExportDialog(), "/tmp/Trailer Mix");

    const std::vector<zktest::PortalCall> calls = portal.Calls();
    // Stops the test here if a call is missing, since the indexes below follow the order of the
    // five dialogs.
    ASSERT_EQ(calls.size(), 5u);
    EXPECT_EQ(calls[0].method, "OpenFile");
    EXPECT_EQ(calls[0].title, "Open Zelkora Project");
    EXPECT_FALSE(calls[0].directory);
    EXPECT_EQ(calls[0].patterns, (std::vector<std::string>{"*.zkproj", "*.ZKPROJ"}));
    // The space in "aaf, txt" is dropped, and each extension gives a lower-case and an upper-case
    // pattern, so two make four.
    EXPECT_EQ(calls[1].patterns, (std::vector<std::string>{"*.aaf", "*.AAF", "*.txt", "*.TXT"}));
    EXPECT_EQ(calls[2].method, "OpenFile");
    EXPECT_TRUE(calls[2].directory);
    EXPECT_EQ(calls[2].currentFolder, start);
    EXPECT_EQ(calls[2].title, "Select a folder containing audio files to scan");
    EXPECT_EQ(calls[3].method, "SaveFile");
    EXPECT_EQ(calls[4].method, "SaveFile");
    // Only the folder and the last extension go: "/work/Trailer.final.zkproj" proposes
    // "Trailer.final".
    EXPECT_EQ(calls[4].currentName, "Trailer.final");
    EXPECT_EQ(calls[4].title, "Export");
}

TEST_F(DesktopChooser, ACancelIsACancelAndThePortalIsAskedAgainNextTime)
{
    portal.mode = zktest::StandInPortal::Mode::Cancel;
    EXPECT_EQ(OpenFileDialog("Import AAF Session or Session Info", "aaf,txt"), "");
    EXPECT_EQ(PickFolderDialog(), "");
    portal.mode = zktest::StandInPortal::Mode::Answer;
    portal.uris = {"file:///tmp/x.aaf"};
    EXPECT_EQ(OpenFileDialog("Import AAF Session or Session Info", "aaf,txt"), "/tmp/x.aaf");
    // Two cancelled requests and one answered: a cancel does not count as a portal that fails.
    EXPECT_EQ(portal.Calls().size(), 3u);
}

TEST_F(DesktopChooser, AnAnswerFromAnotherSenderIsNotBelieved)
{
    portal.forgedUris = {"file:///etc/passwd"};
    portal.uris = {"file:///tmp/Spot.zkproj"};
    EXPECT_EQ(OpenFileDialog("Open Zelkora Project", "zkproj"), "/tmp/Spot.zkproj");
}

TEST_F(DesktopChooser, ThePreferenceKeepsToTheBuiltInBrowser)
{
    PrefsReadNotes notes;
    // The line ends in \r\n, so the value has to be recognised without its carriage return.
    ReadPrefsText("fileDialog=builtin\r\n", notes);
    ASSERT_TRUE(fileDialogBuiltin);
    // A usable answer is waiting, so the empty result below shows it was not fetched.
    portal.uris = {"file:///tmp/Spot.zkproj"};
    EXPECT_EQ(OpenFileDialog("Open Zelkora Project", "zkproj"), "") << "no window: the browser cannot run";
    EXPECT_TRUE(portal.Calls().empty()) << "the portal was not asked";
}

}  // namespace
