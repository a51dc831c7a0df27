#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <thread>

#include "base/paths.h"
#include "model/app_state.h"
#include "picture/trace_detection.h"
#include "session/trace_driver.h"
#include "picture/trace_file.h"
#include "picture/video_player.h"
#include "support/test_env.h"
#include "video_fixtures.h"

namespace fs = std::filesystem;

namespace {

// 12 s at 25 fps: a cut at 4.0 s, a white flash at 6.0 s, a box moving across from 8 to 10 s.
bool MakeSceneVideo(const fs::path& out)
{
    return zktest::MakeVideo(
        out, "-f lavfi -i \"color=c=0x305080:s=320x180:r=25:d=12\" -f lavfi -i \"color=c=0x20F020:s=40x40:r=25:d=12\" "
             "-filter_complex \"[0:v]drawbox=x=0:y=0:w=iw:h=ih:color=0xA06020:t=fill:enable='gte(t,4)',"
             "drawbox=x=0:y=0:w=iw:h=ih:color=white:t=fill:enable='between(t,6,6.09)'[bg];"
             "[bg][1:v]overlay=x='20+(t-8)*120':y=70:enable='between(t,8,10)',format=yuv420p[v]\" "
             "-map \"[v]\" -c:v libx264 -preset ultrafast -g 50");
}

void RunTraceToEnd()
{
    ASSERT_TRUE(StartTraceAnalysis(10.0f));
    while (traceRunning.load()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    appState.busyWork.worker.join();
    TakeFinishedTraceRead(appState);  // the next frame's start
}

bool EventNear(const TraceAnalysis& t, float from, float to)
{
    for (const TraceEvent& e : t.events)
        if (e.time >= from && e.time <= to) return true;
    return false;
}

struct LiveVideo {
    explicit LiveVideo(const fs::path& file)
    {
        CloseVideo(videoPlayer);
        videoPlayer.device = &zktest::testVideoDevice;
        ok = LoadVideo(videoPlayer, file.string().c_str());
        appState.videoPath = file.string();
        ResetTraceAnalysis(appState.trace);
    }
    ~LiveVideo()
    {
        CloseVideo(videoPlayer);
        appState.videoPath.clear();
        appState.projectPath.clear();
        ResetTraceAnalysis(appState.trace);
    }
    bool ok = false;
};

}  // namespace

TEST(TraceRun, FindsTheCutTheFlashAndTheMovingBox)
{
    const fs::path file = zktest::MakeScratchDir("trace") / "scene.final.mp4";
    ASSERT_TRUE(MakeSceneVideo(file));
    LiveVideo live(file);
    ASSERT_TRUE(live.ok);
    RunTraceToEnd();

    const TraceAnalysis& t = appState.trace;
    ASSERT_EQ(t.valid, 1);
    EXPECT_EQ(t.numFrames, 120);
    EXPECT_TRUE(EventNear(t, 3.9f, 4.1f)) << "cut";
    EXPECT_TRUE(EventNear(t, 5.9f, 6.1f)) << "flash";
    EXPECT_TRUE(EventNear(t, 7.9f, 10.1f)) << "box";
    const std::vector<int32_t> shots = FindShotBoundaries(t.frames);
    EXPECT_NE(std::find(shots.begin(), shots.end(), 40), shots.end());
    EXPECT_GT(t.frames[90].motion, 0.0f);
    EXPECT_EQ(t.frames[20].motion, 0.0f);

    // Without a project the file goes to the application data's Traces folder.
    const fs::path written = fs::path(AppDataFolder()) / "Traces" / "scene.final_trace.zktrace";
    ASSERT_TRUE(fs::exists(written));
    TraceAnalysis read;
    ASSERT_TRUE(ReadTraceFile(written.string(), read));
    EXPECT_EQ(read.events.size(), t.events.size());
}

TEST(TraceRun, CancelLeavesNoResultAndNoFile)
{
    const fs::path dir = zktest::MakeScratchDir("trace");
    const fs::path file = dir / "cancel.mp4";
    ASSERT_TRUE(zktest::MakeColourVideo(file, 160, 90, false));
    LiveVideo live(file);
    ASSERT_TRUE(live.ok);
    appState.projectPath = (dir / "film.zkproj").string();
    ASSERT_TRUE(StartTraceAnalysis(10.0f));
    appState.busyWork.cancelRequested.store(true);
    while (traceRunning.load()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    appState.busyWork.worker.join();
    EXPECT_EQ(appState.trace.valid, 0);
    EXPECT_FALSE(fs::exists(dir / "cancel_trace.zktrace"));

    // Run again to the end: beside the project, no Traces folder.
    appState.busyWork.cancelRequested.store(false);
    RunTraceToEnd();
    EXPECT_EQ(appState.trace.valid, 1);
    EXPECT_TRUE(fs::exists(dir / "cancel_trace.zktrace"));
    // A valid trace is not started again.
    EXPECT_FALSE(StartTraceAnalysis(10.0f));
}

TEST(TraceRun, PathHelpers)
{
    EXPECT_EQ(ParentFolderOf("/a/b/c.mov"), "/a/b");
    EXPECT_EQ(ParentFolderOf("C:\\x\\y.mov"), "C:\\x");
    EXPECT_EQ(ParentFolderOf("plain.mov"), ".");
    EXPECT_EQ(FileStemOf("/a/clip.final.mov"), "clip.final");
    EXPECT_EQ(FileStemOf("C:\\x\\noext"), "noext");
}

// 30 s at 25 fps: 0.12 s white flashes at 2.0, 6.5 and 11.0 s (first frames 2.00, 6.52, 11.00),
// a box crossing the frame from 14 to 16 s and a hard cut at 20 s.
TEST(TraceRun, FlashesMotionAndCutEachMarkedOnTheirFirstFrame)
{
    const fs::path file = zktest::MakeScratchDir("trace") / "flashes.mp4";
    ASSERT_TRUE(zktest::MakeVideo(
        file, "-f lavfi -i \"color=c=0x404040:s=320x180:r=25:d=30\" -f lavfi -i \"color=c=0xE0C020:s=48x48:r=25:d=30\" "
              "-filter_complex \"[0:v]drawbox=x=0:y=0:w=iw:h=ih:color=0x2050A0:t=fill:enable='gte(t,20)',"
              "drawbox=x=0:y=0:w=iw:h=ih:color=white:t=fill:enable='between(t,2,2.11)+between(t,6.5,6.61)+"
              "between(t,11,11.11)'[bg];"
              "[bg][1:v]overlay=x='-48+(t-14)*184':y=66:enable='between(t,14,16)',format=yuv420p[v]\" "
              "-map \"[v]\" -c:v libx264 -preset ultrafast -g 50"));
    LiveVideo live(file);
    ASSERT_TRUE(live.ok);
    RunTraceToEnd();
    const TraceAnalysis& t = appState.trace;
    ASSERT_EQ(t.valid, 1);
    // Each change on its first source frame, once; the box only between 14 and 16 s.
    const float changes[] = {2.0f, 6.52f, 11.0f, 20.0f};
    int marked[4] = {0, 0, 0, 0};
    int motion = 0;
    for (const TraceEvent& e : t.events) {
        bool known = false;
        for (int k = 0; k < 4; k++)
            if (std::fabs(e.time - changes[k]) < 0.005f) {
                EXPECT_EQ(e.type, TraceEvent_Spot) << e.time;
                marked[k]++;
                known = true;
            }
        if (e.time >= 14.0f && e.time <= 16.1f) motion++, known = true;
        EXPECT_TRUE(known) << "an event at " << e.time;
    }
    for (int k = 0; k < 4; k++) EXPECT_EQ(marked[k], 1) << changes[k];
    EXPECT_GE(motion, 1) << "the box crossing";
    // Away from the middle, where one half of the picture stays plain, the box is no camera pan.
    for (int f : {144, 156}) {
        EXPECT_EQ(t.frames[f].cameraMotion, 0.0f) << f;
        EXPECT_GT(t.frames[f].motion, 0.005f) << f;
    }
}

// With imported markers the timeline draws the trace lanes from the program's trace while a read
// runs: the read fills a result of its own, and the program's trace changes only when the frame
// start takes the finished result.
TEST(TraceRun, AReadLeavesTheProgramsTraceAloneUntilItIsHandedBack)
{
    const fs::path file = zktest::MakeScratchDir("trace") / "own_result.mp4";
    ASSERT_TRUE(MakeSceneVideo(file));
    LiveVideo live(file);
    ASSERT_TRUE(live.ok);
    ImportedMarker marker;
    marker.time = 3.0f;
    appState.importedMarkers.markers.assign(1, marker);

    ASSERT_TRUE(StartTraceAnalysis(10.0f));
    size_t seenFrames = 0, seenEvents = 0;
    int seenValid = 0;
    while (traceRunning.load()) {
        seenFrames = std::max(seenFrames, appState.trace.frames.size());
        seenEvents = std::max(seenEvents, appState.trace.events.size());
        seenValid = std::max<int>(seenValid, appState.trace.valid);
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    appState.busyWork.worker.join();
    EXPECT_EQ(seenFrames, 0u);
    EXPECT_EQ(seenEvents, 0u);
    EXPECT_EQ(seenValid, 0);
    EXPECT_EQ(appState.trace.valid, 0);

    ASSERT_TRUE(TakeFinishedTraceRead(appState));
    EXPECT_EQ(appState.trace.valid, 1);
    EXPECT_EQ(appState.trace.numFrames, 120);
    EXPECT_FALSE(appState.trace.events.empty());
    appState.importedMarkers.markers.clear();
}

// A read stopped while it places changes on source frames gives up there, between Spots and
// between decoded frames, instead of decoding on: the stop is not held up by the clip's length.
TEST(TraceRun, PlacingChangesOnSourceFramesStopsWhenCancelled)
{
    const fs::path file = zktest::MakeScratchDir("trace") / "place.mp4";
    ASSERT_TRUE(zktest::MakeVideo(
        file, "-f lavfi -i \"color=c=0x404040:s=320x180:r=25:d=10\" "
              "-vf \"drawbox=x=0:y=0:w=iw:h=ih:color=white:t=fill:enable='between(t,6.5,6.61)',format=yuv420p\" "
              "-c:v libx264 -preset ultrafast -g 50"));
    LiveVideo live(file);
    ASSERT_TRUE(live.ok);
    RunTraceToEnd();
    ASSERT_EQ(appState.trace.valid, 1);
    // The flash's Spot as the analysis frames find it: at 6.6 s, the first analysis frame that shows it.
    TraceAnalysis found = appState.trace;
    int spot = -1;
    for (size_t i = 0; i < found.events.size(); i++)
        if (found.events[i].type == TraceEvent_Spot && std::fabs(found.events[i].time - 6.52f) < 0.005f) spot = int(i);
    ASSERT_GE(spot, 0);
    found.events[size_t(spot)].time = 6.6f;

    struct Case {
        bool cancelled;
        float time;
    };
    for (const Case c : {Case{false, 6.52f}, Case{true, 6.6f}}) {
        TraceAnalysis t = found;
        const std::atomic<bool> cancel{c.cancelled};
        PlaceChangesOnSourceFrames(t, file.string(), videoPlayer.width, videoPlayer.height, cancel);
        float time = -1.0f;
        for (const TraceEvent& e : t.events)
            if (e.type == TraceEvent_Spot && e.time > 6.4f && e.time < 6.7f) time = e.time;
        EXPECT_NEAR(time, c.time, 0.005f) << (c.cancelled ? "cancelled" : "running");
    }
}
