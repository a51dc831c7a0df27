/*
 * Pins the exact text of the audio diagnostics: a status line built from a struct of inputs, and a
 * log entry about mixed buffers and dropouts. The log writer is driven with invented nanosecond
 * times while the test moves the engine's counters by hand. Its calls depend on their order,
 * because an entry reports what changed since earlier calls.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>

#include "audio/av_diagnostics.h"
#include "audio/mix_engine.h"
#include "support/test_env.h"

namespace fs = std::filesystem;

TEST(AvDiagnostics, LineReportsRatesBalanceAndPictureOffset)
{
    AvDiagnosticsInputs in;
    in.hasAudioBackend = true;
    in.apiIndex = 4;
    in.projectRate = 48000;
    in.deviceRate = 44100;
    in.hardwareRate = 44100;
    in.bufferFrames = 512;
    // 441 frames at 44100 Hz give the 10.0 ms in the line.
    in.latencyFrames = 441;
    // The balance compares both counts at the project rate: 44100 delivered device frames equal
    // 48000 project frames, so 48100 pulled leaves +100.
    in.enginePulled = 48100;
    in.deviceDelivered = 44100;
    in.pictureRunning = true;
    in.videoStart = 1.0;
    in.pictureTime = 2.0;
    in.playPosition = 144000;  // 3 s at 48 kHz
    in.engineRate = 48000;
    in.avSyncOffsetMs = 5.0;
    in.xrunTotal = 7;
    in.previousXrunTotal = 4;
    in.frameStats = "ui[fps=60.0 work=1.0/2.0ms]";
    // picSnd = (1 + 2 - (3 - (0.005 + 0.01))) * 1000 = 15
    EXPECT_EQ(FormatAvDiagnosticsLine(in), "av[proj=48000 dev=44100 hw=44100 buf=512 lat=10.0ms api=Pulse bal=+100.0"
                                           " picSnd=+15ms] xrun=7(+3) ui[fps=60.0 work=1.0/2.0ms]");

    // No device rate: latency 0 and a balance ratio of 1; no video: n/a; no back-end: "none".
    AvDiagnosticsInputs idle;
    idle.projectRate = 48000;
    idle.enginePulled = 10;
    idle.deviceDelivered = 4;
    // With a device rate of 0 the 100 frames still print as 2.1 ms, which is 100 / 48000 s.
    idle.latencyFrames = 100;
    EXPECT_EQ(FormatAvDiagnosticsLine(idle),
              "av[proj=48000 dev=0 hw=0 buf=0 lat=2.1ms api=none bal=+6.0 picSnd=n/a] xrun=0(+0) ");
    EXPECT_STREQ(AudioApiDisplayName(true, 12), "Unknown");
    EXPECT_STREQ(AudioApiDisplayName(true, 7), "WASAPI");

    // The stats text comes last, so an overlong one loses its own tail and the av and xrun parts
    // stay whole.
    idle.frameStats = std::string(400, 'x');
    EXPECT_EQ(FormatAvDiagnosticsLine(idle).size(), 223u);  // cut to the line buffer
}

TEST(AvDiagnostics, AudioLogEntry)
{
    // The percentage is taken of mixed and dropped buffers together: 20 / (180 + 20) is 10%.
    EXPECT_EQ(FormatAudioDiagnosticsEntry(12.5, 180, 20, 2, 0.5, 1.25, 3),
              "t=12.50s buffers=180 dropouts=20 (10.00%) restores=2 evictPass[last=0.50ms max=1.25ms] pendingRestores=3");
    // No buffers at all must print 0.00% rather than divide by zero.
    EXPECT_EQ(FormatAudioDiagnosticsEntry(1.0, 0, 0, 0, 0, 0, 0),
              "t=1.00s buffers=0 dropouts=0 (0.00%) restores=0 evictPass[last=0.00ms max=0.00ms] pendingRestores=0");
}

TEST(AvDiagnostics, AudioLogWritesOneLineASecondWhileAudioFlows)
{
    fs::path home = zktest::MakeScratchDir("diag-home");
    // Copied into a string, since the pointer from getenv may not survive the setenv below.
    std::string oldHome = std::getenv("HOME");
    setenv("HOME", home.c_str(), 1);
    fs::path log = home / "Zelkora_audio_diag.log";
    auto engine = std::make_unique<MixEngine>();
    engine->diagnosticsExtra = [] { return std::string("av[test]"); };
    const int64_t s = 1000000000;

    // Entry times count from this call, so the one written at 7 s reads t=2.00s.
    WriteAudioDiagnosticsLog(*engine, 5 * s);  // starts the clock
    engine->blocksMixed += 50;
    WriteAudioDiagnosticsLog(*engine, 5 * s + s / 2);  // less than a second
    EXPECT_FALSE(fs::exists(log));
    // Puts the counter back to its starting value, so the call at 6 s sees a full second in which
    // nothing was mixed.
    engine->blocksMixed -= 50;
    WriteAudioDiagnosticsLog(*engine, 6 * s);  // a second without audio: no line
    EXPECT_FALSE(fs::exists(log));

    engine->blocksMixed += 180;
    // Lock misses are what the entry reports as dropouts.
    engine->lockMisses += 20;
    engine->restores += 1;
    engine->evictPassLastMs = 0.5;
    engine->evictPassMaxMs = 2.0;
    WriteAudioDiagnosticsLog(*engine, 7 * s);
    // Buffers, dropouts and restores are changes since the last entry and fall to 0 here, while
    // the evict pass times are current values and repeat.
    engine->diagnosticsPending = 1;  // the force flag: a line even without audio
    WriteAudioDiagnosticsLog(*engine, 8 * s);
    // Adds no third line: the flag was used up by the call before and no counter has moved.
    WriteAudioDiagnosticsLog(*engine, 9 * s);
    std::ifstream in(log);
    std::stringstream text;
    text << in.rdbuf();
    EXPECT_EQ(text.str(),
              "t=2.00s buffers=180 dropouts=20 (10.00%) restores=1 evictPass[last=0.50ms max=2.00ms] pendingRestores=0 av[test]\n"
              "t=3.00s buffers=0 dropouts=0 (0.00%) restores=0 evictPass[last=0.50ms max=2.00ms] pendingRestores=0 av[test]\n");
    // The environment belongs to the whole process, so later tests need the old HOME back.
    setenv("HOME", oldHome.c_str(), 1);
}
