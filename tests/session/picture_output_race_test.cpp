// The picture output's shared state under its threads: the audio-clock thread and trace writers
// against transport pushes, status reads, errors and trace open/close cycles.
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <thread>
#include <vector>

#include "picture/picture_output_state.h"
#include "picture/picture_pacing.h"

namespace {

// Runs the pacing thread, a fake audio counter and three writer threads against one loop that
// pushes transports, reads status and opens and closes the trace. The only assertion is that a
// transport ended up valid, so an unguarded access shows up only as a crash or under a race
// detector.
TEST(PictureOutputRace, PacingTraceAndStatusAgainstTransportPushes)
{
    PictureOutputState& s = GetPictureOutputState();
    static Relaxed<int64_t> counter{0};
    s.audioClock = &counter;
    s.pacingStop = 0;
    std::thread pacing(PicturePacingThread);
    std::atomic<bool> stop{false};
    std::thread audio([&] {
        while (!stop) {
            // Steps of 480 at most every 500 microseconds: up to 960000 samples a second, 20 times
            // a 48 kHz device.
            counter = counter.load() + 480;
            std::this_thread::sleep_for(std::chrono::microseconds(500));
        }
    });
    std::vector<std::thread> writers;
    for (int w = 0; w < 3; ++w)
        writers.emplace_back([&, w] {
            while (!stop) {
                PictureTrace("D,%d,race", w);
                SetPictureError("the video decoder stopped", w);
                // Held to the end of the pass, so the read of the clock is guarded.
                std::lock_guard<std::mutex> lock(s.clockLock);
                (void)s.clock.samplePosition;
            }
        });
    auto path = std::filesystem::temp_directory_path() / "zk_picture_race_trace.csv";
    PictureTransportTracker tracker;
    PictureTransportInputs in;
    in.videoPath = "clip.mov";
    for (int i = 0; i < 400; ++i) {
        // Passes 0-49 play, 50-99 are stopped, and so on: four stretches of each.
        in.playing = (i / 50) % 2 == 0;
        in.playhead = static_cast<float>(i) * 0.01f;
        SetPictureTransport(NextPictureTransport(tracker, in, QpcSeconds()));
        PictureOutputStatus st;
        GetPictureOutputStatus(st);
        if (i % 20 == 0) OpenPictureTrace(path.string().c_str());
        // Opened at 0, 20, 40 and closed at 10, 30, 50, so writers meet both an open and a closed
        // trace.
        if (i % 20 == 10) ClosePictureTrace();
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    stop = true;
    for (auto& t : writers) t.join();
    audio.join();
    s.pacingStop = 1;
    pacing.join();
    s.pacingStop = 0;
    ClosePictureTrace();
    // Cleared only after the pacing thread has been joined, so the pointer never changes under it.
    s.audioClock = nullptr;
    std::filesystem::remove(path);
    std::lock_guard<std::mutex> lock(s.transportLock);
    EXPECT_TRUE(s.transportValid);
}

}  // namespace
