// The live mixes run on the null backend's clock thread while the UI thread changes what they
// read. Run under ThreadSanitizer (the *Race suites).
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <memory>
#include <thread>
#include <vector>

#include "audio/audio_device_manager.h"
#include "audio/audition_mix.h"
#include "audio/group_gains.h"
#include "audio/live_voice.h"
#include "audio/mix_engine.h"
#include "audio/monitor_format.h"
#include "audio/realtime_mix.h"
#include "audio/transport.h"
#include "platform/null_audio_backend.h"

namespace {

// The callbacks below carry no context argument, so they reach the engine through this pointer. It
// must be set before the output starts and the engine must outlive the clock thread.
MixEngine* raceEngine = nullptr;
void RaceStereo(float* l, float* r, int frames) { MixStereoBlock(*raceEngine, l, r, frames); }
// The device side passes frames before channels, while AudioOutputCallback takes channels first;
// both are ints, so a mix-up would compile.
void RaceInterleaved(float* out, int frames, int channels) { AudioOutputCallback(*raceEngine, out, channels, frames); }

// Plays overlapping voices on the null backend's clock thread while this thread changes settings
// for 600 ms. The main result is what ThreadSanitizer reports; the assertions only show that the
// stream opened and blocks were mixed.
TEST(MixerRace, UiChangesWhileTheNullBackendPlays)
{
    auto engine = std::make_unique<MixEngine>();
    raceEngine = engine.get();
    engine->sampleRate = 48000;
    PrepareMixEngine(*engine);
    SetEngineReverbSampleRate(*engine, 48000);
    for (int k = 0; k < 6; k++) {
        MixVoice v;
        v.frameCount = 48000;
        v.samples.assign(48000, 0.1f);
        v.duration = 1.0f;
        // Six one-second voices start 0.2 s apart, so several overlap. They are added without the
        // mutex because no clock thread runs yet.
        v.startTime = v.rawStartTime = 0.2f * k;
        v.distance = 1.0f;
        engine->voices.push_back(v);
    }
    engine->voicesReady = 1;
    engine->playing = 1;

    nullAudioScript = NullAudioScript();
    NullAudioDevice device;
    device.name = "Race";
    device.outputChannels = 6;
    nullAudioScript.devices = {device};
    nullAudioScript.grantedFrames = 256;
    // Must be set before StartAudioOutput, so that the null backend and its scripted six-channel
    // device are used.
    audioBackendFactory = CreateNullAudioBackend;
    auto dm = std::make_unique<AudioDeviceManager>();
    dm->requestedChannels = 6;
    StartAudioOutput(*dm, RaceStereo, &engine->playing, 48000, RaceInterleaved);
    ASSERT_TRUE(dm->streamOpen);
    currentNullAudioBackend->StartClock();

    std::vector<float> sound(4800, 0.2f);
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(600);
    // The different moduli make the changes meet in ever new combinations. Round 0 takes all the
    // branches that test for a remainder of 0.
    for (int round = 0; std::chrono::steady_clock::now() < end; round++) {
        // These settings are written without the engine mutex while the mix reads them, unlike the
        // start times below.
        engine->masterGain = 0.5f + 0.1f * (round % 5);
        engine->busMute[round % 4] = (uint8_t)(round & 1);
        engine->soloVoice = round % 7 == 0 ? 2 : -1;
        engine->reverbSettings.size = 0.1f * (round % 10);
        engine->deconflictBypassRequested = (uint8_t)(round % 3 == 0);
        liveSpatialAmount = 0.1f * (round % 10);
        liveSpatialDiffuse = 0.05f * (round % 10);
        {
            // Timeline edits of start times happen under the engine mutex.
            std::lock_guard<std::mutex> lock(engine->mutex);
            engine->voices[(size_t)(round % 6)].startTime = 0.01f * round;
        }
        // The group gains are set again after every render and undo while the mix reads them.
        if (round % 3 == 0) NormaliseGroupGains(*engine, round % 2 == 0);
        SetPlayPosition(*engine, 0.05 * (round % 20));
        if (round % 4 == 0) PublishAuditionBuffer(*engine, sound.data(), (int64_t)sound.size(), 44100);
        if (round % 5 == 0) SetMonitorFormat(*engine, round % 10 == 0 ? MonitorFormat_Binaural : MonitorFormat_51, 48000);
        if (round % 6 == 0) SetEngineReverbSampleRate(*engine, round % 12 == 0 ? 44100 : 48000);
        if (round % 9 == 0) {
            SetOutputSampleRate(*dm, round % 18 == 0 ? 44100 : 48000);
            // The clock is started again after a rate change, on whichever backend is current by
            // then; without it mixing could stop for the rest of the run.
            if (currentNullAudioBackend) currentNullAudioBackend->StartClock();
        }
        engine->testToneChannel = round % 11 == 0 ? 1 : -1;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    ASSERT_NE(currentNullAudioBackend, nullptr);
    // Stops the mixing thread before the backend is closed and the engine is destroyed.
    currentNullAudioBackend->StopClock();
    EXPECT_GT(engine->blocksMixed.load(), 10u);
    CloseAudioBackend(*dm);
    // These are process-wide, so they are set back for tests that run later.
    audioBackendFactory = CreateRtAudioBackend;
    liveSpatialAmount = 0.0f;
    liveSpatialDiffuse = 0.0f;
}

}  // namespace
