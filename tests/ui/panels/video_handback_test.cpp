// The UI root's video hand-back with clips made by the ffmpeg command-line tool.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <thread>

#include "platform/file_dialog_hooks.h"
#include "export/export_state.h"
#include "model/app_state.h"
#include "model/project.h"
#include "session/project_commands.h"
#include "picture/video_fixtures.h"
#include "picture/video_player.h"
#include "platform/message_box.h"
#include "support/test_env.h"
#include "ui/panels/video_handback.h"

namespace {

namespace fs = std::filesystem;

// The rate ffprobe reads from the file's video stream ("300/1").
std::string ProbedRate(const fs::path& file)
{
    // The path stands in single quotes so that the shell keeps a file name with spaces in one
    // piece, and csv=p=0 strips the section name, leaving the bare fraction to compare.
    const std::string cmd = "ffprobe -v error -select_streams v:0 -show_entries stream=r_frame_rate -of csv=p=0 '" +
                            file.string() + "'";
    std::string out;
    // When the command cannot be started, the result stays empty, so the caller's comparison fails
    // instead of passing by chance.
    if (FILE* p = popen(cmd.c_str(), "r")) {
        char buf[64];
        while (std::fgets(buf, sizeof buf, p)) out += buf;
        pclose(p);
    }
    while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
    // With its line end trimmed, "300/1\n" equals the "300/1" that the caller builds.
    return out;
}

// The tests stand in for the UI loop: they put a path or request into the global state and call
// RunVideoHandBack themselves, once per pretended frame. The player, project, app and export state
// are globals, so whatever a test changes there must be put back before the next one runs.
class VideoHandBack : public ::testing::Test {
protected:
    void SetUp() override
    {
        dir = zktest::MakeScratchDir("handback");
        InitVideoPlayer(videoPlayer);
        // The device is set after InitVideoPlayer; a test that initialises the player again has to
        // set it again too.
        videoPlayer.device = &zktest::testVideoDevice;
        // Two seconds at 30 fps is the known starting point against which tests see whether a
        // video changed the project.
        activeProject.totalDuration = 2.0f;
        activeProject.fps = 30.0f;
        appState.statusMessage.clear();
        appState.statusMessageTime = 0;
    }
    void TearDown() override
    {
        // Waiting comes first, so that a load still running is finished with before the player it
        // would be handed to is closed.
        Settle();
        CloseVideo(videoPlayer);
        InitVideoPlayer(videoPlayer);
        appState.videoPath.clear();
        appState.pendingVideoPath.clear();
        appState.pendingProjectVideo.clear();
        appState.busyWork.busy.store(false);
        exportState.exporting.store(false);
    }
    // Frames until no load runs and nothing waits (at most 30 s).
    void Settle()
    {
        // A steady clock keeps the limit at 30 seconds even if the system time is changed
        // meanwhile.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (std::chrono::steady_clock::now() < deadline) {
            RunVideoHandBack();
            // An idle loader alone is not enough: a path still waiting would start another load on
            // a later call, so both waiting paths must be empty as well.
            if (videoLoadState.load() == 0 && appState.pendingVideoPath.empty() && appState.pendingProjectVideo.empty())
                return;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        // This marks the test failed but returns normally, so the checks after the call still run
        // and show the state it was stuck in.
        ADD_FAILURE() << "the load never ended";
    }
    // Gives the clip a size of the caller's choosing, since the width is how tests tell which clip
    // ended up in the player. The check is an EXPECT because an ASSERT cannot be used in a
    // function that returns a value.
    fs::path Clip(const char* name, int width = 160, int height = 120)
    {
        const fs::path file = dir / name;
        EXPECT_TRUE(zktest::MakeColourVideo(file, width, height, false));
        return file;
    }
    fs::path dir;
};

TEST_F(VideoHandBack, OfTwoQuickDropsTheFirstIsDiscardedSilently)
{
    const fs::path first = Clip("first.mp4", 160, 120), second = Clip("second.mp4", 320, 240);
    appState.pendingVideoPath = first.string();
    // A single call takes the waiting path and starts the load, so state 1 is visible before the
    // second path arrives.
    RunVideoHandBack();
    EXPECT_EQ(videoLoadState.load(), 1);
    EXPECT_EQ(appState.statusMessage, kLoadingVideoText);
    appState.pendingVideoPath = second.string();
    Settle();
    ASSERT_TRUE(videoPlayer.loaded);
    EXPECT_EQ(videoPlayer.width, 320);
    EXPECT_EQ(appState.videoPath, second.string());
    EXPECT_TRUE(appState.statusMessage.empty());  // no failure for the discarded load
    // The staging player must end empty with no session, so nothing of either load is left behind
    // there.
    EXPECT_FALSE(stagingPlayer.loaded);
    EXPECT_EQ(stagingPlayer.session, nullptr);
}

TEST_F(VideoHandBack, AUserVideoBeatsTheProjectsAndTheProjectsKeepsItsPlace)
{
    const fs::path project = Clip("project.mp4", 160, 120), user = Clip("user.mp4", 320, 240);
    appState.pendingProjectVideo = project.string();
    appState.pendingVideoStart = 5.0f;
    appState.pendingVideoPath = user.string();
    Settle();
    EXPECT_EQ(videoPlayer.width, 320);
    // The start time of 5 belonged to the project's video; 0 here shows that it was not applied to
    // the user's.
    EXPECT_EQ(videoPlayer.startTime, 0.0f);
    EXPECT_FALSE(appState.loadingProjectVideo);

    // The project's own video: its start time, and the project's rate and length stay.
    appState.pendingProjectVideo = project.string();
    appState.pendingVideoStart = 5.0f;
    activeProject.fps = 30.0f;
    activeProject.totalDuration = 2.0f;
    Settle();
    EXPECT_EQ(videoPlayer.width, 160);
    EXPECT_EQ(videoPlayer.startTime, 5.0f);
    EXPECT_EQ(activeProject.fps, 30.0f);
    EXPECT_EQ(activeProject.totalDuration, 2.0f);
    EXPECT_EQ(appState.videoPath, project.string());
}

// A project whose video is missing opens without a dialog inside the load; the next frame says
// so and asks for the video (the answer loads at the project's place), and a run where nobody can
// answer (a scripted screenshot run) is never held by the question.
TEST_F(VideoHandBack, AMissingProjectVideoIsAskedForAfterTheLoadAndNeverInAScriptedRun)
{
    // The dialog hook is a lambda without captures, so it can reach these only because they are
    // static. They are assigned again below because a static's initialiser runs only once per
    // process.
    static std::string answer;
    static int asked = 0;
    answer = Clip("found.mp4").string();
    asked = 0;
    const FileDialogHooks savedHooks = fileDialogHooks;
    const bool savedAllowed = messageBoxesAllowed;
    fileDialogHooks.openFile = [](const char*, const char*) {
        asked++;
        return answer;
    };
    const std::string missing = (dir / "gone" / "reel 1.mov").string();
    const std::string project = (dir / "missing video.zkproj").string();
    // The temporary stream closes at the end of this statement, so the project is completely
    // written before it is opened.
    std::ofstream(project) << "{\"format\": \"Zelkora\", \"version\": 10, \"videoPath\": \"" << missing
                           << "\", \"videoStartTime\": 3, \"events\": []}";
    for (bool allowed : {true, false}) {
        SCOPED_TRACE(allowed ? "someone at the screen" : "scripted run");
        messageBoxesAllowed = allowed;
        asked = 0;
        ASSERT_TRUE(OpenProject(project, "", true));
        EXPECT_EQ(asked, 0) << "no dialog inside the load";
        RunVideoHandBack();
        // Searching backwards from position 0 can match only at the start, so this is a prefix
        // test and the message may go on after the path.
        EXPECT_EQ(appState.statusMessage.rfind("Video not found: " + missing, 0), 0u) << appState.statusMessage;
        EXPECT_EQ(asked, allowed ? 1 : 0);
        Settle();
        EXPECT_EQ(videoPlayer.loaded, allowed);
        if (allowed) {
            EXPECT_EQ(appState.videoPath, answer);
            EXPECT_EQ(videoPlayer.startTime, 3.0f);
        }
        // The second pass must start without the video found in the first, or its check that
        // nothing is loaded would fail.
        CloseVideo(videoPlayer);
        InitVideoPlayer(videoPlayer);
        videoPlayer.device = &zktest::testVideoDevice;
        appState.videoPath.clear();
    }
    fileDialogHooks = savedHooks;
    messageBoxesAllowed = savedAllowed;
}

TEST_F(VideoHandBack, AUserVideosRateAndLengthReachTheProject)
{
    // Rates of 1 and 240 pass unchanged, while zero, 300 and values that are not finite become 24.
    EXPECT_EQ(ProjectRateForVideo(0.0f), 24.0f);
    EXPECT_EQ(ProjectRateForVideo(NAN), 24.0f);
    EXPECT_EQ(ProjectRateForVideo(INFINITY), 24.0f);
    EXPECT_EQ(ProjectRateForVideo(300.0f), 24.0f);
    EXPECT_EQ(ProjectRateForVideo(240.0f), 240.0f);
    EXPECT_EQ(ProjectRateForVideo(1.0f), 1.0f);

    // The rate and seconds describe the clip to be made; projectLength is the project before the
    // load, and fps and length are what it should have afterwards. A clip of 0.5 s leaves the 2 s
    // project alone, one of 6 s stretches it to 6.
    struct Case { const char* name; int rate; double seconds; float projectLength, fps, length; };
    const Case cases[] = {{"r300.mp4", 300, 0.5, 2.0f, 24.0f, 2.0f},
                          {"r240.mp4", 240, 0.5, 2.0f, 240.0f, 2.0f},
                          {"r1.mp4", 1, 6.0, 2.0f, 1.0f, 6.0f}};  // longer: the project grows
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path file = dir / c.name;
        ASSERT_TRUE(zktest::MakeVideo(file, "-f lavfi -i \"color=c=green:s=64x48:r=" + std::to_string(c.rate) +
                                                ":d=" + std::to_string(c.seconds) + "\" -c:v libx264 -preset ultrafast"));
        // Confirms that the clip really carries the rate under test; otherwise the 300 case could
        // reach 24 through some other unusable rate.
        ASSERT_EQ(ProbedRate(file), std::to_string(c.rate) + "/1");
        activeProject.totalDuration = c.projectLength;
        // Starting away from zero makes the reset of the playhead visible.
        appState.playhead = 1.0f;
        appState.pendingVideoPath = file.string();
        Settle();
        ASSERT_TRUE(videoPlayer.loaded);
        EXPECT_EQ(activeProject.fps, c.fps);
        EXPECT_NEAR(activeProject.totalDuration, c.length, 0.05f);
        EXPECT_EQ(appState.viewStart, 0.0f);
        EXPECT_EQ(appState.viewLength, activeProject.totalDuration);
        EXPECT_EQ(appState.playhead, 0.0f);
    }
}

TEST_F(VideoHandBack, FailuresAndBadTraceFilesSaySo)
{
    std::ofstream(dir / "broken.mp4") << "not a video";
    appState.pendingVideoPath = (dir / "broken.mp4").string();
    Settle();
    EXPECT_FALSE(videoPlayer.loaded);
    EXPECT_EQ(appState.statusMessage, kUserVideoFailedText);
    EXPECT_EQ(appState.statusMessageTime, 8.0f);

    // A video whose codec no decoder reads does not load at all: the same message names the
    // remedy (there is no loaded-but-undecodable state to report later). MPEG-4 in AVI with its
    // codec tag changed to one nobody knows.
    ASSERT_TRUE(zktest::MakeVideo(dir / "mpeg4.avi", "-f lavfi -i color=c=red:s=160x120:r=25:d=1 -c:v mpeg4"));
    {
        std::ifstream in(dir / "mpeg4.avi", std::ios::binary);
        std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        // Four bytes replace four, so the offsets inside the file stay valid. Each search can
        // begin at the start again because a replaced tag no longer matches.
        int tags = 0;
        for (size_t at = bytes.find("FMP4"); at != std::string::npos; at = bytes.find("FMP4")) {
            bytes.replace(at, 4, "QQQQ");
            tags++;
        }
        // Without at least one replaced tag the file would still be ordinary MPEG-4 and the
        // failure below would prove nothing.
        ASSERT_GT(tags, 0);
        std::ofstream(dir / "unknown codec.avi", std::ios::binary) << bytes;
    }
    // The earlier failure left the same text, so it is cleared to show that this load sets it
    // anew.
    appState.statusMessage.clear();
    appState.pendingVideoPath = (dir / "unknown codec.avi").string();
    Settle();
    EXPECT_FALSE(videoPlayer.loaded);
    EXPECT_EQ(appState.statusMessage, kUserVideoFailedText);
    EXPECT_EQ(appState.statusMessageTime, 8.0f);

    // A file that is no trace, or a trace of nothing, leaves the trace on screen as it was (a
    // finished analysis can take an hour) and says so.
    appState.trace = TraceAnalysis();
    // The valid flag and two events serve as a marker: a failed import that touched the trace
    // would change one of them.
    appState.trace.valid = 1;
    appState.trace.events.resize(2);
    std::ofstream(dir / "bad.zktrace") << "{ not a trace";
    std::ofstream(dir / "empty.zktrace") << R"({"frames": [], "events": []})";
    for (const char* file : {"bad.zktrace", "empty.zktrace"}) {
        appState.statusMessage.clear();
        appState.dropState.droppedTracePath = (dir / file).string();
        RunVideoHandBack();
        EXPECT_EQ(appState.statusMessage, kTraceReadFailedText) << file;
        EXPECT_EQ(appState.statusMessageTime, 6.0f);
        EXPECT_TRUE(appState.trace.valid) << file;
        EXPECT_EQ(appState.trace.events.size(), 2u) << file;
        // The path is used up even when reading fails, so the next frame does not try the same
        // file again.
        EXPECT_TRUE(appState.dropState.droppedTracePath.empty());
    }

    // A trace file replaces it, the rate taken from the rows when the analysis omits it, and
    // the Trace tab shows.
    std::ofstream(dir / "reel.zktrace") << R"({"analysis": {}, "frames": [[0.0, 0.5], [0.1, 0.7]],
        "events": [{"time": 0.1, "type": "Fill", "layer": "BG"}]})";
    appState.dropState.droppedTracePath = (dir / "reel.zktrace").string();
    RunVideoHandBack();
    EXPECT_EQ(appState.statusMessage, "Imported trace data - 1 events.");
    EXPECT_EQ(appState.statusMessageTime, 5.0f);
    EXPECT_EQ(appState.activeTab, SideTab_Trace);
    ASSERT_EQ(appState.trace.events.size(), 1u);
    EXPECT_EQ(appState.trace.events[0].type, TraceEvent_Fill);
    EXPECT_EQ(appState.trace.events[0].traceLayer, 1);
    // The two rows lie 0.1 s apart, which gives 10 frames per second.
    EXPECT_NEAR(appState.trace.analysisFps, 10.0f, 1e-3);
    // The second row's delta is its brightness less the one before: 0.7 - 0.5 = 0.2.
    EXPECT_FLOAT_EQ(appState.trace.frames[1].brightnessDelta, 0.2f);
}

TEST_F(VideoHandBack, UnloadHandBackAndTraceImportWaitForBusyWorkAndExports)
{
    appState.pendingVideoPath = Clip("clip.mp4").string();
    appState.busyWork.busy.store(true);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    // State 3 ends the wait as well, so a load that did not reach 2 is reported by the check below
    // at once, not after 20 seconds.
    while (videoLoadState.load() != 2 && videoLoadState.load() != 3 && std::chrono::steady_clock::now() < deadline) {
        RunVideoHandBack();
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    // The load may have finished after the loop's last call, so one more call with the work still
    // busy is needed to show that it is held back.
    RunVideoHandBack();
    EXPECT_EQ(videoLoadState.load(), 2);  // loaded, but not handed back under busy work
    EXPECT_FALSE(videoPlayer.loaded);
    appState.busyWork.busy.store(false);
    RunVideoHandBack();
    ASSERT_TRUE(videoPlayer.loaded);

    exportState.exporting.store(true);
    appState.closeVideoRequested[0] = true;
    // The file does not exist, which does not matter: whether the path is still there tells if the
    // import was attempted.
    appState.dropState.droppedTracePath = (dir / "missing.zktrace").string();
    RunVideoHandBack();
    EXPECT_TRUE(videoPlayer.loaded);
    EXPECT_FALSE(appState.dropState.droppedTracePath.empty());
    exportState.exporting.store(false);
    // One call after the export ends carries out both the unload and the import that were held.
    RunVideoHandBack();
    EXPECT_FALSE(videoPlayer.loaded);
    EXPECT_TRUE(appState.videoPath.empty());
    EXPECT_TRUE(appState.dropState.droppedTracePath.empty());
}

}  // namespace
