// The picture-output manager over a stand-in for the displays, the output and the program.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "model/app_state.h"
#include "session/picture_output.h"

namespace {

// Stands in for everything the manager reaches through its host. Tests set the plain fields to
// steer the answers, and read back the lists, the counters and mainSuspended to see what the
// manager did.
struct FakeHost final : PictureOutputHost
{
    std::vector<PictureDisplayInfo> displays;
    // Reported once: TakeDisplayChange clears it as it reads it, so a test sets it again for each
    // change.
    bool changed = false;
    bool openOk = true;
    std::string openError;
    bool running = false;
    bool onMain = false;
    bool videoReady = true;
    bool playing = false;
    uint64_t dropped = 0;
    // The manager's only clock here. It moves in Frames alone, so waits of seconds pass at once
    // and repeat exactly.
    double now = 100.0;
    std::vector<std::string> toasts;
    std::vector<uint64_t> opens;
    int closes = 0, saves = 0, pushes = 0;
    bool mainSuspended = false;
    uint64_t openId = 0;

    int EnumerateDisplays(PictureDisplayInfo* out, int maxCount) override
    {
        int n = 0;
        for (const auto& d : displays)
            if (n < maxCount) out[n++] = d;
        return n;
    }
    bool TakeDisplayChange() override { return std::exchange(changed, false); }
    bool OpenOutput(uint64_t id) override
    {
        // Recorded before the refusal, so opens counts failed attempts too; the retry test relies
        // on that.
        opens.push_back(id);
        if (!openOk) return false;
        running = true;
        openId = id;
        return true;
    }
    void CloseOutput() override { ++closes, running = false, openId = 0; }
    bool IsRunning() override { return running; }
    bool IsOnMainDisplay() override { return onMain; }
    uint64_t DroppedFrames() override { return dropped; }
    std::string ErrorText() override { return openError; }
    void PushTransport() override { ++pushes; }
    bool VideoReady() override { return videoReady; }
    bool TransportPlaying() override { return playing; }
    void SuspendMainVideo() override { mainSuspended = true; }
    void ResumeMainVideo() override { mainSuspended = false; }
    void LeaveMixerTab() override {}
    void Toast(const std::string& text) override { toasts.push_back(text); }
    void SavePrefs() override { ++saves; }
    double Now() override { return now; }
};

// Builds a record with just the fields these tests need; snprintf cuts a label that is too long
// and still ends it with a zero.
PictureDisplayInfo Display(uint64_t id, const char* label, int w, int h, bool main)
{
    PictureDisplayInfo d;
    d.id = id;
    std::snprintf(d.label, sizeof d.label, "%s", label);
    d.width = w, d.height = h;
    d.isMainWindowDisplay = main;
    return d;
}

class PictureManager : public ::testing::Test {
protected:
    FakeHost host;
    // The preferences, the manager's state and the pinned mixer are globals that outlive a test,
    // so each one starts by resetting them. The default set is the main window's display, id 1,
    // and one other, id 2.
    void SetUp() override
    {
        pictureOutputPrefs = PictureOutputPrefs{};
        pictureManager = PictureManagerState{};
        appState.mixerPinned = false;
        SetPictureOutputHost(&host);
        host.displays = {Display(1, "DP-1 (display 1)", 1920, 1080, true), Display(2, "HDMI-1 (display 2)", 1280, 720, false)};
    }
    // The host is a member of the fixture and dies with it, so the manager must let go of the
    // pointer first.
    void TearDown() override { SetPictureOutputHost(nullptr); }
    // Updates first and moves the clock afterwards: the first update sees the time as it stands,
    // and the last one runs one step before the time left behind.
    void Frames(int n, double step = 0.016)
    {
        for (int i = 0; i < n; ++i) {
            UpdatePictureOutput();
            host.now += step;
        }
    }
};

TEST_F(PictureManager, ToggleWithOnlyTheMainDisplay)
{
    host.displays.resize(1);
    TogglePictureOutput();
    EXPECT_FALSE(pictureOutputPrefs.pictureExternal);
    EXPECT_EQ(host.toasts, std::vector<std::string>{"No second display connected"});
    EXPECT_EQ(host.saves, 0);
}

TEST_F(PictureManager, ToggleBeforeAVideoThenOpensByItself)
{
    host.videoReady = false;
    // The toggle only changes and saves the wish; the output opens in a later update, once a video
    // is ready.
    TogglePictureOutput();
    EXPECT_TRUE(pictureOutputPrefs.pictureExternal);
    EXPECT_EQ(host.toasts.back(), "The picture goes to HDMI-1 (display 2) when a video is loaded");
    EXPECT_EQ(host.saves, 1);
    Frames(3);
    EXPECT_TRUE(host.opens.empty());
    host.videoReady = true;
    Frames(1);
    ASSERT_EQ(host.opens, std::vector<uint64_t>{2});
    EXPECT_TRUE(pictureManager.pictureOutputActive);
    EXPECT_EQ(pictureManager.openPictureDisplayId, 2u);
    EXPECT_EQ(pictureOutputPrefs.pictureDisplayId, 2u);
    EXPECT_TRUE(host.mainSuspended);
    EXPECT_TRUE(appState.mixerPinned) << "the mixer takes the video area while the picture is out";
    EXPECT_EQ(host.saves, 2) << "the chosen display is remembered";
    EXPECT_EQ(host.toasts.size(), 1u) << "no toast on a first open";
    // video closed: stop silently, the main window takes the video back
    host.videoReady = false;
    Frames(1);
    EXPECT_FALSE(pictureManager.pictureOutputActive);
    EXPECT_FALSE(host.mainSuspended);
    EXPECT_FALSE(appState.mixerPinned);
    EXPECT_EQ(host.toasts.size(), 1u);
}

// With two other displays the key goes through three states: on to 2, over to 3, then off. The
// wish stays on during the move, and the next update carries it out.
TEST_F(PictureManager, CyclingMovesToTheNextDisplayThenTurnsOff)
{
    host.displays.push_back(Display(3, "DP-2 (display 3)", 1280, 720, false));
    TogglePictureOutput();
    Frames(1);
    ASSERT_EQ(host.openId, 2u) << "equal areas: the first enumerated";
    TogglePictureOutput();
    EXPECT_TRUE(pictureOutputPrefs.pictureExternal);
    Frames(1);
    EXPECT_EQ(host.openId, 3u);
    EXPECT_EQ(pictureManager.openPictureDisplayId, 3u);
    TogglePictureOutput();
    EXPECT_FALSE(pictureOutputPrefs.pictureExternal);
    Frames(1);
    EXPECT_FALSE(pictureManager.pictureOutputActive);
    EXPECT_TRUE(host.toasts.empty());

    // with one other display V turns an active output off at once
    host.displays.pop_back();
    TogglePictureOutput();
    Frames(1);
    ASSERT_TRUE(pictureManager.pictureOutputActive);
    TogglePictureOutput();
    EXPECT_FALSE(pictureOutputPrefs.pictureExternal);
}

TEST_F(PictureManager, UnplugAndReplugAnnouncesTheReturn)
{
    TogglePictureOutput();
    Frames(1);
    ASSERT_TRUE(pictureManager.pictureOutputActive);
    host.displays.pop_back();
    // The missing display is noticed through this flag, in the very next update.
    host.changed = true;
    Frames(1);
    EXPECT_FALSE(pictureManager.pictureOutputActive);
    EXPECT_EQ(host.toasts.back(), "Picture display disconnected");
    EXPECT_FALSE(host.mainSuspended);
    host.displays.push_back(Display(2, "HDMI-1 (display 2)", 1280, 720, false));
    host.changed = true;
    Frames(30, 0.03);  // 0.9 s: the retry waits a second
    EXPECT_FALSE(pictureManager.pictureOutputActive);
    // The 30 updates above end 0.886 s after the one that closed the output; these ten run from
    // 0.916 to 1.186 s and so cross the one-second wait.
    Frames(10, 0.03);
    EXPECT_TRUE(pictureManager.pictureOutputActive);
    EXPECT_EQ(host.toasts.back(), "Picture back on HDMI-1 (display 2)");
}

TEST_F(PictureManager, StopsWithTheRightToast)
{
    struct Case {
        const char* name;
        void (*cause)(FakeHost&);
        const char* toast;
    };
    // Each cause changes the host behind the manager's back while the output is open. The last one
    // reports a display change and refuses the open that follows, with both displays still there.
    const Case cases[] = {
        {"thread ended", [](FakeHost& h) { h.running = false; }, "Picture output stopped"},
        {"window on main display", [](FakeHost& h) { h.onMain = true; }, "Picture display unavailable"},
        {"reopen failed", [](FakeHost& h) { h.changed = true, h.openOk = false; }, "Picture output unavailable"},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.name);
        SetUp();
        // Assigning in place keeps the address that SetUp has just registered, while clearing the
        // toasts and flags of the case before.
        host = FakeHost{};
        host.displays = {Display(1, "A", 1920, 1080, true), Display(2, "B", 1280, 720, false)};
        TogglePictureOutput();
        Frames(1);
        ASSERT_TRUE(pictureManager.pictureOutputActive);
        Frames(40, 0.016);  // past the half-second check
        k.cause(host);
        Frames(40, 0.016);
        EXPECT_FALSE(pictureManager.pictureOutputActive);
        EXPECT_FALSE(appState.mixerPinned);
        ASSERT_FALSE(host.toasts.empty());
        // The first toast is the one that names the cause, whatever may follow in the later
        // updates.
        EXPECT_EQ(host.toasts.front(), k.toast);
        // A stop nobody asked for leaves a mark that the return is to be announced.
        EXPECT_TRUE(pictureManager.announcePictureBackOn);
    }
}

TEST_F(PictureManager, FailedOpenRetriesEveryFiveSeconds)
{
    host.openOk = false;
    host.openError = "the main window is on that display";
    TogglePictureOutput();
    Frames(1);
    EXPECT_EQ(host.toasts.back(), "Picture output unavailable: the main window is on that display");
    Frames(60, 0.08);  // 4.8 s
    EXPECT_EQ(host.opens.size(), 1u);
    // The update before these ran 4.736 s after the first attempt. These run from 4.816 to 5.136
    // s, so the fourth, at 5.056 s, makes the second attempt.
    Frames(5, 0.08);
    EXPECT_EQ(host.opens.size(), 2u);
    host.openError.clear();
    // Runs on to about 10.7 s, past the third attempt, which now finds no error text and falls
    // back to a general one.
    Frames(70, 0.08);
    EXPECT_EQ(host.toasts.back(), "Picture output unavailable: unknown error");
}

TEST_F(PictureManager, DropBaselineOnPlayAndEngineSwitchedOff)
{
    TogglePictureOutput();
    Frames(1);
    // Drops from before playback must not count against it: the baseline takes 17 in the update
    // that first sees playing, and the later 20 leaves it alone, a difference of 3.
    host.dropped = 17;
    host.playing = true;
    Frames(1);
    EXPECT_EQ(pictureManager.pictureDropBaseline, 17u);
    host.dropped = 20;
    Frames(1);
    EXPECT_EQ(pictureManager.pictureDropBaseline, 17u) << "only when playback starts";
    ASSERT_TRUE(appState.mixerPinned);
    // Disabling the engine closes a running output in the next update and gives the video area
    // back, without the toggle.
    pictureOutputPrefs.pictureEngineDisabled = true;
    Frames(1);
    EXPECT_FALSE(pictureManager.pictureOutputActive);
    EXPECT_FALSE(appState.mixerPinned);
}

}  // namespace
