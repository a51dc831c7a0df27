// The audio output at start: it opens while the window is made, once, and is running by the first
// frame; a device that refuses is said; on the sound server the play position moves with the
// audio callback as before.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>

#include "audio/audio_device_manager.h"
#include "audio/mix_engine.h"
#include "base/paths.h"
#include "model/app_state.h"
#include "platform/audio_backend.h"
#include "platform/null_audio_backend.h"
#include "support/gl_capture.h"
#include "support/program_driver.h"
#include "support/test_env.h"

namespace {

namespace fs = std::filesystem;

void QuietPrefs()
{
    fs::create_directories(AppDataFolder());
    std::ofstream(fs::path(AppDataFolder()) / "com.zelkora.prefs") << "updateCheckEnabled=0\nshowLauncherOnStartup=0\n";
}

TEST(AudioStartWindow, TheOutputOpensOnceByTheFirstFrameOrIsSaidToHaveFailed)
{
    if (!zktest::DisplayAvailable()) GTEST_SKIP() << "no display";
    struct Case {
        const char* name;
        bool refused;
    };
    for (const Case& c : {Case{"a device that answers", false}, Case{"a device that refuses", true}}) {
        SCOPED_TRACE(c.name);
        QuietPrefs();
        audioBackendFactory = CreateNullAudioBackend;
        nullAudioScript = NullAudioScript();
        NullAudioDevice device;
        device.name = "Output";
        nullAudioScript.devices = {device};
        nullAudioScript.refuseOpen = c.refused;
        {
            zktest::ProgramDriver program;
            ASSERT_TRUE(program.Start());
            ASSERT_TRUE(program.Frames(3));
            bool open = false, running = false;
            std::string message;
            uint32_t opens = 0;
            ASSERT_TRUE(program.OnProgram([&] {
                AudioDeviceManager& dm = audioDeviceManager;
                open = dm.streamOpen;
                running = dm.backend && dm.backend->IsStreamRunning();
                message = dm.message.empty() ? appState.statusMessage : dm.message;
                opens = nullAudioScript.opens;
            }));
            if (c.refused) {
                EXPECT_FALSE(open);
                EXPECT_NE(message.find("audio device"), std::string::npos) << "the refusal is not said: " << message;
            } else {
                EXPECT_TRUE(open);
                EXPECT_TRUE(running);
                EXPECT_EQ(message.find("audio device"), std::string::npos) << message;
                EXPECT_EQ(opens, 1u) << "the output was opened again for the same channels";
            }
            EXPECT_EQ(program.Quit(), 0);
        }
        audioBackendFactory = CreateRtAudioBackend;
    }
}

TEST(AudioStartWindow, OnTheSoundServerPlayMovesThePositionWithTheAudioCallback)
{
    if (!zktest::DisplayAvailable()) GTEST_SKIP() << "no display";
    if (!std::getenv("ZK_TEST_PULSE")) GTEST_SKIP() << "no PulseAudio test server";
    QuietPrefs();
    zktest::ProgramDriver program;
    ASSERT_TRUE(program.Start());
    bool open = false;
    ASSERT_TRUE(program.OnProgram([&] { open = audioDeviceManager.streamOpen; }));
    ASSERT_TRUE(open) << "the output is open by the first frames";
    int64_t before = 0, after = 0;
    ASSERT_TRUE(program.OnProgram([&] { before = liveMixEngine.playPosition.load(); }));
    ASSERT_TRUE(program.Click("##play"));
    ASSERT_TRUE(program.WaitUntil([] { return liveMixEngine.playing.load() != 0; }, 60, 10));
    std::this_thread::sleep_for(std::chrono::seconds(2));
    ASSERT_TRUE(program.OnProgram([&] { after = liveMixEngine.playPosition.load(); }));
    ASSERT_TRUE(program.Click("##stop"));
    // Only the audio callback advances the play position: two seconds at 48 kHz, of which a new
    // stream on a loaded machine may lose some to the server's start.
    EXPECT_GT(after - before, 48000);
    EXPECT_EQ(program.Quit(), 0);
}

}  // namespace
