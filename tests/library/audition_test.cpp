/*
 * Checks how sounds are measured and played for listening. Clip overviews are requested with
 * GetWaveformPeaks, measured on a worker and looked up with FindWaveformPeaks; the audition
 * overview is started with StartAuditionLoad and reaches auditionState through PollAuditionLoad,
 * or at once if cached. ReadAuditionSound puts a stretch of a file into the buffer that
 * liveMixEngine plays. Most test sounds are ramps, so a column's peak or the first sample played
 * tells which frame it came from. auditionState and liveMixEngine are shared by the tests, so the
 * fixture resets them, and the last two tests run readers against writers on several threads.
 */
#include <gtest/gtest.h>
#include <sndfile.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "audio/audition_mix.h"
#include "audio/mix_engine.h"
#include "library/audition_player.h"
#include "library/material_search.h"
#include "library/waveform_peaks.h"
#include "support/sound_fixtures.h"
#include "support/test_env.h"

namespace {

using zktest::SoundSpec;

MaterialHit Row(const std::string& path, float duration = 0.0f)
{
    MaterialHit row;
    row.path = path;
    row.duration = duration;
    return row;
}

// Frame i holds (i + 1) / frames, so the first frame is not zero and the last is exactly `scale`.
// Tests that compare close sample values ask for a float WAV, which stores them without integer
// rounding.
std::string WriteRamp(const std::filesystem::path& dir, const std::string& name, long frames, int channels = 1,
                      int rate = 48000, float scale = 1.0f, int format = 0)
{
    SoundSpec spec;
    spec.channels = channels;
    spec.rate = rate;
    spec.frames = frames;
    spec.format = format;
    // Channel c of frame i: a ramp up to `scale` over the file, negative on odd channels.
    spec.sample = [=](int c, long i) { return (c % 2 ? -1.0f : 1.0f) * scale * (float)(i + 1) / (float)frames; };
    const std::string path = (dir / name).string();
    zktest::WriteSound(path, spec);
    return path;
}

// Polls like the panel does, until the state is loaded or the current job was taken.
bool WaitForOverview()
{
    // Gives up after 2000 waits of 2 ms, at least four seconds, so a load that never arrives fails
    // the test and does not hang it.
    for (int i = 0; i < 2000 && !auditionState.loaded; ++i) {
        PollAuditionLoad();
        if (!auditionState.loaded) std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return auditionState.loaded;
}

class Audition : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Jobs are stopped before the state is reset, so a load left from an earlier test cannot
        // deliver into the fresh state.
        StopAuditionJobs();
        ResetAuditionState(auditionState);
        StopAudition(liveMixEngine);
        dir = zktest::MakeScratchDir("audition");
    }
    void TearDown() override { StopAuditionJobs(); }
    std::filesystem::path dir;
};

TEST_F(Audition, ClipOverviewColumns)
{
    ClearWaveformPeaks();
    const std::string path = WriteRamp(dir, "tenth.wav", 4800, 2, 48000, 1.0f, SF_FORMAT_WAV | SF_FORMAT_FLOAT);
    GetWaveformPeaks(path.c_str());
    WaitForWaveformPeaks();
    const auto overview = FindWaveformPeaks(path);
    ASSERT_NE(overview, nullptr);
    ASSERT_EQ(overview->peaks.size(), 64u);  // 0.1 s: at least 64 columns, of 4800 / 64 = 75 frames
    EXPECT_EQ(overview->sampleRate, 48000);
    EXPECT_FLOAT_EQ(overview->duration, 0.1f);
    // Column k covers frames 75k to 75k + 74, and on a rising ramp the last one is the largest:
    // column 0 gives 75 / 4800. The second channel is the same ramp negated, so it adds no larger
    // magnitude.
    for (int k = 0; k < 64; ++k) EXPECT_FLOAT_EQ(overview->peaks[k], (float)(75 * k + 75) / 4800.0f) << k;
    double squares = 0;
    // Column 1 is frames 75 to 149. One channel is enough for the sum, as both have the same
    // squares.
    for (int i = 75; i < 150; ++i) squares += std::pow((i + 1) / 4800.0, 2);
    EXPECT_NEAR(overview->rms[1], std::sqrt(squares / 75), 1e-6);

    // Read once: a changed file keeps its entry, and readers keep theirs past a clear.
    WriteRamp(dir, "tenth.wav", 48000);
    GetWaveformPeaks(path.c_str());
    WaitForWaveformPeaks();
    // The same pointer, not just equal values, shows that the rewritten, ten times longer file was
    // not read again.
    EXPECT_EQ(FindWaveformPeaks(path), overview);
    ClearWaveformPeaks();
    EXPECT_EQ(FindWaveformPeaks(path), nullptr);
    EXPECT_EQ(overview->peaks.size(), 64u);

    const std::string missing = (dir / "later.wav").string();
    // A file that cannot be read leaves no entry behind, so the same path can be asked for again
    // once the file exists. Null and empty paths are accepted and ignored.
    GetWaveformPeaks(missing.c_str());
    GetWaveformPeaks(nullptr);
    GetWaveformPeaks("");
    WaitForWaveformPeaks();
    EXPECT_EQ(FindWaveformPeaks(missing), nullptr);
    WriteRamp(dir, "later.wav", 48000 * 2);
    GetWaveformPeaks(missing.c_str());
    WaitForWaveformPeaks();
    ASSERT_NE(FindWaveformPeaks(missing), nullptr);
    // 200 columns a second: 2 s give 400. The 0.1 s file above would have had 20, and got the
    // minimum of 64.
    EXPECT_EQ(FindWaveformPeaks(missing)->peaks.size(), 400u);
}

TEST_F(Audition, ClipOverviewsAreReadOffTheAskingThread)
{
    // A request returns without reading: with the worker held nothing is there yet.
    ClearWaveformPeaks();
    const std::string path = WriteRamp(dir, "asked.wav", 48000);
    HoldWaveformPeaks(true);
    GetWaveformPeaks(path.c_str());
    EXPECT_EQ(FindWaveformPeaks(path), nullptr);
    HoldWaveformPeaks(false);
    WaitForWaveformPeaks();
    ASSERT_NE(FindWaveformPeaks(path), nullptr);
    EXPECT_EQ(FindWaveformPeaks(path)->peaks.size(), 200u);

    // A clear (a project opened) drops what was asked and not measured.
    const std::string dropped = WriteRamp(dir, "dropped.wav", 48000);
    HoldWaveformPeaks(true);
    GetWaveformPeaks(dropped.c_str());
    ClearWaveformPeaks();
    HoldWaveformPeaks(false);
    WaitForWaveformPeaks();
    EXPECT_EQ(FindWaveformPeaks(dropped), nullptr);

    // After a stop (shutdown) a new request starts the worker again.
    HoldWaveformPeaks(true);
    GetWaveformPeaks(dropped.c_str());
    // The stop has to return although the worker is held, and the waiting request goes with it:
    // nothing turns up after the hold is lifted until the path is asked for again.
    StopWaveformPeaks();
    HoldWaveformPeaks(false);
    EXPECT_EQ(FindWaveformPeaks(dropped), nullptr);
    GetWaveformPeaks(dropped.c_str());
    WaitForWaveformPeaks();
    EXPECT_NE(FindWaveformPeaks(dropped), nullptr);
}

TEST_F(Audition, OverviewArrivesAndNewerRequestsCancelOlder)
{
    // A has 1,440,000 frames against 8000 in B, so A is likely still being read when B is
    // requested.
    const std::string a = WriteRamp(dir, "a.wav", 48000 * 30);
    const std::string b = WriteRamp(dir, "b.wav", 8000, 2, 8000, 0.5f);
    StartAuditionLoad(a, 30.0f);
    StartAuditionLoad(b, 2.0f);  // the library's duration, until the overview measures 1 s
    EXPECT_FALSE(auditionState.loaded);
    EXPECT_FLOAT_EQ(auditionState.duration, 2.0f);
    ASSERT_TRUE(WaitForOverview());
    // Joining the jobs and polling once more gives a late result of A its chance to overwrite B,
    // which must not happen.
    StopAuditionJobs();  // A has surely finished or stopped now
    PollAuditionLoad();
    EXPECT_EQ(auditionState.path, b);
    EXPECT_FLOAT_EQ(auditionState.duration, 1.0f);
    EXPECT_FLOAT_EQ(auditionState.viewEnd, 1.0f);
    // 8000 frames in 4000 columns are 2 frames each. Column 1999 ends at frame 3999, where the
    // ramp is 0.5 * 4000 / 8000 = 0.25; scaled by the peak of 0.5 it becomes 0.5.
    ASSERT_EQ(auditionState.peaks.size(), 4000u);
    EXPECT_FLOAT_EQ(auditionState.peaks[3999], 1.0f);  // scaled so the largest is 1
    EXPECT_NEAR(auditionState.peaks[1999], 0.5f, 0.001f);
    EXPECT_TRUE(AuditionOverviewCached(b));
    EXPECT_FALSE(AuditionOverviewCached(a));

    // Asking again for A before its overview arrived resets the state and starts over.
    auditionState.selectionStart = 0.1f;
    auditionState.selectionEnd = 0.5f;
    StartAuditionLoad(a, 30.0f);
    EXPECT_EQ(auditionState.path, a);
    EXPECT_FALSE(auditionState.loaded);
    EXPECT_EQ(auditionState.selectionStart, -1.0f);
    StartAuditionLoad(a, 30.0f);
    ASSERT_TRUE(WaitForOverview());
    EXPECT_TRUE(AuditionOverviewCached(a));
    // B comes from memory at once.
    StartAuditionLoad(b, 2.0f);
    // No poll is needed here: a cached overview is applied inside StartAuditionLoad, and its
    // measured 1 s wins over the 2 s passed in.
    EXPECT_TRUE(auditionState.loaded);
    EXPECT_FLOAT_EQ(auditionState.duration, 1.0f);
}

TEST_F(Audition, ShutdownStopsTheRunningJob)
{
    const std::string path = WriteRamp(dir, "long.wav", 48000 * 60);
    StartAuditionLoad(path, 60.0f);
    StopAuditionJobs();  // cancels and joins: nothing is left to apply
    PollAuditionLoad();
    EXPECT_FALSE(auditionState.loaded);
    EXPECT_FALSE(AuditionOverviewCached(path));
}

TEST_F(Audition, UnreadableAndQuietOverviews)
{
    // 65 channels, and a header that claims 0 channels.
    const std::string wide = WriteRamp(dir, "wide.wav", 1000, 65);
    const std::string none = (dir / "none.wav").string();
    {
        std::ofstream out(none, std::ios::binary);
        const unsigned char header[44] = {'R', 'I', 'F', 'F', 36 + 8, 0, 0, 0, 'W', 'A', 'V', 'E', 'f', 'm', 't', ' ',
                                          16,  0,   0,   0,   1,   0,   0,   0,   0x80, 0xBB, 0, 0, 0, 0, 0, 0,
                                          2,   0,   16,  0,   'd', 'a', 't', 'a', 8,   0,   0,   0};
        out.write((const char*)header, sizeof header);
        out.write("\0\0\0\0\0\0\0\0", 8);
    }
    for (const std::string& path : {wide, none}) {
        // RunWaveJob is called directly, so it runs on this thread and is finished when it
        // returns. A file it cannot use still sets `done`, with no peaks, so nobody waits for it
        // forever.
        auto job = std::make_shared<WaveJob>();
        job->path = path;
        RunWaveJob(job);
        EXPECT_TRUE(job->done.load()) << path;
        EXPECT_TRUE(job->peaks.empty()) << path;
        StartAuditionLoad(path, 1.0f);
        for (int i = 0; i < 500 && !job->done; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        StopAuditionJobs();
        PollAuditionLoad();
        EXPECT_FALSE(auditionState.loaded) << path;
    }

    // At most 1e-5 everywhere: the measured values stay.
    const std::string quiet = WriteRamp(dir, "quiet.wav", 4000, 1, 48000, 5e-6f, SF_FORMAT_WAV | SF_FORMAT_FLOAT);
    auto job = std::make_shared<WaveJob>();
    job->path = quiet;
    RunWaveJob(job);
    ASSERT_EQ(job->peaks.size(), 4000u);
    // 4000 frames in 4000 columns are one frame each, so the last column is the ramp's end.
    // Scaling would have turned it into 1 and shown near silence as a loud sound.
    EXPECT_NEAR(job->peaks[3999], 5e-6f, 1e-9f);
}

TEST_F(Audition, TheTwentyFifthOverviewEvictsTheFirst)
{
    std::vector<std::string> paths;
    for (int i = 0; i < 25; ++i) paths.push_back(WriteRamp(dir, "s" + std::to_string(i) + ".wav", 480));
    for (const std::string& path : paths) {
        StartAuditionLoad(path, 0.01f);
        // Each load must arrive before the next starts, because a newer request cancels the older
        // one and a cancelled overview is not cached.
        ASSERT_TRUE(WaitForOverview()) << path;
    }
    // 24 overviews are kept, and the one stored first makes room for the 25th.
    EXPECT_FALSE(AuditionOverviewCached(paths[0]));
    for (int i = 1; i < 25; ++i) EXPECT_TRUE(AuditionOverviewCached(paths[i])) << i;
}

TEST_F(Audition, ReadsAStretchIntoTheAuditionBuffer)
{
    // Stereo with opposite channels mixes to 0; use a mono ramp and a stereo file with one side silent.
    const std::string mono = WriteRamp(dir, "mono.wav", 48000, 1, 48000, 1.0f, SF_FORMAT_WAV | SF_FORMAT_FLOAT);
    SoundSpec spec;
    spec.channels = 2;
    spec.frames = 1000;
    spec.format = SF_FORMAT_WAV | SF_FORMAT_FLOAT;
    spec.sample = [](int c, long) { return c == 0 ? 0.5f : 0.0f; };
    const std::string stereo = (dir / "stereo.wav").string();
    zktest::WriteSound(stereo, spec);
    const std::string longer = WriteRamp(dir, "long.wav", 25 * 1000, 1, 1000, 1.0f, SF_FORMAT_WAV | SF_FORMAT_FLOAT);

    const struct Case {
        // Refers to the strings declared above, which outlive the table.
        const std::string& path;
        float start, length;
        int frames;     // 0: nothing plays
        float first;    // the first sample
    } cases[] = {
        {mono, 0.5f, 0.25f, 12000, 24001.0f / 48000.0f},
        {mono, -1.0f, 0.001f, 0, 0},           // 0.005 s or less
        {mono, 1.0f, 1.0f, 0, 0},              // starts at the end
        {mono, 47984.5f / 48000.0f, 1.0f, 0, 0},  // 16 frames left
        {mono, 47983.5f / 48000.0f, 1.0f, 17, 47984.0f / 48000.0f},
        {stereo, 0.0f, 1.0f, 1000, 0.25f},     // mixed to mono
        {longer, 2.0f, 30.0f, 20000, 2001.0f / 25000.0f},  // at most 20 s
    };
    // Start 0.5 s is frame 24000, whose sample is 24001 / 48000. The half frames in two of the
    // starts keep float error away from a frame border: 47983.5 is cut to 47983 and leaves 17
    // frames, which play, while 47984.5 leaves 16, which do not. The long file starts at frame
    // 2000 and its 30 s are cut to 20 s, 20000 frames.
    for (const Case& c : cases) {
        // With 100 samples already published, a case that expects 0 proves that the old sound is
        // silenced and not left playing.
        PublishAuditionBuffer(liveMixEngine, std::vector<float>(100, 1.0f).data(), 100, 48000);  // something plays
        ReadAuditionSound(Row(c.path), c.start, c.length);
        ASSERT_EQ(liveMixEngine.auditionLength.load(), c.frames) << c.start;
        if (c.frames == 0) continue;
        // Masking with 1 picks one of the two buffers. It is looked up again for each case, since
        // a new sound may go into the other one.
        const std::vector<float>& buffer = liveMixEngine.auditionBuffers[liveMixEngine.auditionFront.load() & 1];
        EXPECT_NEAR(buffer[0], c.first, 1e-6f) << c.start;
        EXPECT_EQ(liveMixEngine.auditionReadPosition.load(), 0);
    }
    // The last case read the 1000 Hz file: the buffer keeps the file's own rate, so conversion is
    // left to the mixing.
    EXPECT_EQ(liveMixEngine.auditionSampleRate.load(), 1000);
    ReadAuditionSound(Row((dir / "missing.wav").string()), 0.0f, 1.0f);
    EXPECT_EQ(liveMixEngine.auditionLength.load(), 0);
}

TEST_F(Audition, AClickPlaysTheSelectionOrTwentySecondsFromTheView)
{
    const std::string path = WriteRamp(dir, "click.wav", 48000 * 3, 1, 48000, 1.0f, SF_FORMAT_WAV | SF_FORMAT_FLOAT);
    StartAuditionLoad(path, 3.0f);
    ASSERT_TRUE(WaitForOverview());
    auditionState.selectionStart = 1.0f;
    auditionState.selectionEnd = 1.5f;
    AuditionSound(Row(path, 3.0f));
    // The selection from 1.0 to 1.5 s is 0.5 * 48000 = 24000 frames.
    EXPECT_EQ(liveMixEngine.auditionLength.load(), 24000);
    auditionState.selectionEnd = 1.001f;  // too short: no selection
    auditionState.viewStart = 0.5f;
    AuditionSound(Row(path, 3.0f));
    // A selection of 0.001 s is ignored, so playing starts at the view's 0.5 s. The 2.5 s left are
    // below the 20 s limit and give 120,000 frames.
    EXPECT_EQ(liveMixEngine.auditionLength.load(), 48000 * 5 / 2);
}

TEST(AuditionRace, ReadsAgainstTheAudioThread)
{
    const auto dir = zktest::MakeScratchDir("auditionrace");
    const std::string a = WriteRamp(dir, "a.wav", 9000, 2);
    const std::string b = WriteRamp(dir, "b.wav", 3000, 1, 24000);
    std::atomic<bool> stop{false};
    // Stands in for the audio callback, mixing without pause while the main thread publishes new
    // sounds. There is nothing to compare; a fault shows as a crash or in a thread checker.
    std::thread audio([&] {
        std::vector<float> l(512), r(512);
        while (!stop.load()) MixAuditionIntoOutput(liveMixEngine, l.data(), r.data(), 512, 48000);
    });
    // The two files differ in length, channels and rate, so using one sound's length with the
    // other's buffer would read out of range.
    for (int i = 0; i < 300; ++i) ReadAuditionSound(Row(i % 2 ? a : b), 0.001f * (i % 5), 1.0f);
    // The thread uses `stop` by reference, so it has to be joined before this function returns.
    stop = true;
    audio.join();
    StopAudition(liveMixEngine);
}

TEST(AuditionRace, OverviewStoresAgainstReads)
{
    const auto dir = zktest::MakeScratchDir("peaksrace");
    std::vector<std::string> paths;
    for (int i = 0; i < 4; ++i) paths.push_back(WriteRamp(dir, "p" + std::to_string(i) + ".wav", 4800 * (i + 1)));
    std::atomic<bool> stop{false};
    std::atomic<int> bad{0};
    // An entry found must be complete, with as many rms values as peaks and at least one. The
    // pointer keeps the entry alive during the check even if it is cleared meanwhile. Failures are
    // counted in an atomic and tested once the threads are done.
    std::thread reader([&] {
        while (!stop.load())
            for (const std::string& path : paths)
                if (const auto overview = FindWaveformPeaks(path))
                    if (overview->peaks.size() != overview->rms.size() || overview->peaks.empty()) bad++;
    });
    auto writer = [&] {
        for (int round = 0; round < 30; ++round)
            for (const std::string& path : paths) GetWaveformPeaks(path.c_str());
    };
    // Both writers ask for the same four paths at once, and the clearing below removes entries so
    // that they are measured and stored repeatedly.
    std::thread w1(writer), w2(writer);
    for (int i = 0; i < 30; ++i) {
        ClearWaveformPeaks();
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    // The writers are joined before the reader is told to stop, so reads go on for as long as
    // anything is being requested.
    w1.join();
    w2.join();
    stop = true;
    reader.join();
    EXPECT_EQ(bad.load(), 0);
}

}  // namespace
