// The audio thread's rules: no allocation, nothing printed. The allocation counter replaces the
// global operator new and delete of this test binary, but counts only on a thread that arms it,
// so the other tests of the binary are untouched.
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstdlib>
#include <memory>
#include <new>
#include <thread>
#include <vector>

#include "audio/audio_device_manager.h"
#include "audio/audition_mix.h"
#include "audio/live_voice.h"
#include "audio/mix_engine.h"
#include "audio/monitor_format.h"
#include "audio/multichannel_mix.h"
#include "audio/realtime_mix.h"
#include "audio/voice_residency.h"
#include "platform/null_audio_backend.h"

// Sanitizer runtimes own operator new and delete; there the counter stays out and the test skips.
#if defined(__SANITIZE_THREAD__) || defined(__SANITIZE_ADDRESS__)
#define ZK_COUNT_ALLOCATIONS 0
#else
#define ZK_COUNT_ALLOCATIONS 1
#endif

namespace {
thread_local bool countThisThread = false;
std::atomic<uint64_t> countedAllocations{0};
std::atomic<uint64_t> countedFrees{0};

void* CountedAllocate(std::size_t size)
{
    if (countThisThread) countedAllocations.fetch_add(1, std::memory_order_relaxed);
    void* p = std::malloc(size ? size : 1);
    if (!p) throw std::bad_alloc();
    return p;
}

void CountedFree(void* p)
{
    if (countThisThread && p) countedFrees.fetch_add(1, std::memory_order_relaxed);
    std::free(p);
}

void* CountedAlignedAllocate(std::size_t size, std::align_val_t align)
{
    if (countThisThread) countedAllocations.fetch_add(1, std::memory_order_relaxed);
    const std::size_t a = static_cast<std::size_t>(align);
    void* p = std::aligned_alloc(a, (size + a - 1) / a * a);
    if (!p) throw std::bad_alloc();
    return p;
}
}  // namespace

#if ZK_COUNT_ALLOCATIONS
void* operator new(std::size_t size) { return CountedAllocate(size); }
void* operator new[](std::size_t size) { return CountedAllocate(size); }
void* operator new(std::size_t size, std::align_val_t a) { return CountedAlignedAllocate(size, a); }
void* operator new[](std::size_t size, std::align_val_t a) { return CountedAlignedAllocate(size, a); }
void operator delete(void* p) noexcept { CountedFree(p); }
void operator delete[](void* p) noexcept { CountedFree(p); }
void operator delete(void* p, std::size_t) noexcept { CountedFree(p); }
void operator delete[](void* p, std::size_t) noexcept { CountedFree(p); }
void operator delete(void* p, std::align_val_t) noexcept { CountedFree(p); }
void operator delete[](void* p, std::align_val_t) noexcept { CountedFree(p); }
void operator delete(void* p, std::size_t, std::align_val_t) noexcept { CountedFree(p); }
void operator delete[](void* p, std::size_t, std::align_val_t) noexcept { CountedFree(p); }
#endif

namespace {

MixEngine* ruleEngine = nullptr;
void RuleStereo(float* l, float* r, int frames) { MixStereoBlock(*ruleEngine, l, r, frames); }
void RuleInterleaved(float* out, int frames, int channels) { AudioOutputCallback(*ruleEngine, out, channels, frames); }

// An engine with every kind of voice: mono, stereo with curves, a 5.1 stem, an ambisonic source.
std::unique_ptr<MixEngine> BusyEngine()
{
    auto e = std::make_unique<MixEngine>();
    e->sampleRate = 48000;
    PrepareMixEngine(*e);
    SetEngineReverbSampleRate(*e, 48000);
    e->playing = 1;
    e->voicesReady = 1;
    static float curve[4] = {0.2f, 1.0f, 0.5f, 0.0f};
    for (int k = 0; k < 4; k++) {
        MixVoice v;
        v.frameCount = 96000;
        std::vector<float> left(96000);
        for (size_t i = 0; i < left.size(); i++) left[i] = 0.3f * std::sin((float)i * 0.01f * (k + 1));
        v.samples = std::move(left);
        v.duration = 2.0f;
        v.startTime = v.rawStartTime = 0.1f * k;
        v.azimuth = 0.4f * k - 0.6f;
        v.distance = 1.0f;
        v.bus = k;
        if (k == 1) {
            v.stereo = 1;
            v.samplesRight = v.samples;
            v.intensityCurve = curve;
            v.intensityPointCount = 4;
            v.hasShapeCurve = 1;
            v.shapeCurve.assign(128, 0.8f);
        }
        if (k >= 2) {
            v.hasExtraChannels = 1;
            v.extraChannelsAmbisonic = k == 3;
            const int channels = k == 3 ? 4 : 6;
            v.extraChannels.assign((size_t)channels, v.samples);
            for (int c = 0; c < channels; c++) v.extraChannelRoles.push_back(c);
        }
        e->voices.push_back(v);
    }
    std::vector<float> sound(48000, 0.1f);
    PublishAuditionBuffer(*e, sound.data(), (int64_t)sound.size(), 44100);
    // The residency pass orders the voices by time, as the UI thread does every frame: the stereo
    // mix then takes the voices near its block from that order.
    UpdateVoiceResidency(*e, {}, 0);
    return e;
}

TEST(RealtimeRules, NoAllocationAndNoOutputOnTheAudioThread)
{
    if (!ZK_COUNT_ALLOCATIONS) GTEST_SKIP() << "the sanitizer owns operator new";
    auto engine = BusyEngine();
    ruleEngine = engine.get();
    liveSpatialAmount = 0.7f;
    liveSpatialDiffuse = 0.6f;

    nullAudioScript = NullAudioScript();
    NullAudioDevice wide;
    wide.name = "Wide";
    wide.outputChannels = 12;
    wide.sampleRates = {44100};
    wide.preferredSampleRate = 44100;
    nullAudioScript.devices = {wide};
    audioBackendFactory = CreateNullAudioBackend;
    auto dm = std::make_unique<AudioDeviceManager>();
    StartAudioOutput(*dm, RuleStereo, &engine->playing, 48000, RuleInterleaved);
    ASSERT_TRUE(dm->streamOpen);
    NullAudioBackend& stream = *currentNullAudioBackend;
    ASSERT_TRUE(stream.Step(512));  // sizes the backend's own buffer

    std::vector<float> left(8192), right(8192), wideOut(12 * 8192);
    auto runEveryPath = [&] {
        // Stereo: voices, reverb, audition, limiter; a long pull in pieces; stop ramp; silence.
        for (int b = 0; b < 4; b++) MixStereoBlock(*engine, left.data(), right.data(), 512);
        MixStereoBlock(*engine, left.data(), right.data(), 5000);
        engine->playing = 0;
        MixStereoBlock(*engine, left.data(), right.data(), 512);
        MixStereoBlock(*engine, left.data(), right.data(), 512);
        engine->playing = 1;
        // Speaker formats with diffuse share and reverb lines; a wide stream's stereo pair.
        for (int format : {1, 2, 0}) {
            engine->monitorFormat = format;
            for (int b = 0; b < 3; b++) AudioOutputCallback(*engine, wideOut.data(), format == 1 ? 6 : 12, 512);
        }
        // Test tone.
        engine->testToneChannel = 3;
        AudioOutputCallback(*engine, wideOut.data(), 6, 512);
        engine->testToneChannel = -1;
        AudioOutputCallback(*engine, wideOut.data(), 6, 1024);
        // Binaural monitor path.
        engine->monitorPathActive = 1;
        for (int b = 0; b < 3; b++) MixStereoBlock(*engine, left.data(), right.data(), 512);
        engine->monitorPathActive = 0;
        // The device callback converting 48 kHz to 44.1 kHz on a 12-channel stream.
        for (int b = 0; b < 4; b++) stream.Step(512);
    };

    // Once on this thread to reach every lazily made layout and table, then on a counting thread.
    engine->monitorChannelCount = 12;
    ConfigureMonitorLayout(engine->monitorChannels, engine->monitorChannelsInUse, engine->farEarFilterCoef,
                           MonitorLayout(2), 48000);
    InitBinauralEarlyReflections(engine->reflections, 48000);
    runEveryPath();

    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    std::thread audio([&] {
        countThisThread = true;
        runEveryPath();
        // A block that faces a held engine mutex gives up within its budget and counts a miss.
        countThisThread = false;
    });
    audio.join();
    const uint64_t missesBefore = engine->lockMisses.load();
    {
        std::unique_lock<std::mutex> held(engine->mutex);
        std::thread blocked([&] {
            countThisThread = true;
            MixStereoBlock(*engine, left.data(), right.data(), 512);
            countThisThread = false;
        });
        blocked.join();
    }
    const std::string out = testing::internal::GetCapturedStdout();
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(countedAllocations.load(), 0u);
    EXPECT_EQ(countedFrees.load(), 0u);
    EXPECT_EQ(engine->lockMisses.load(), missesBefore + 1);
    EXPECT_EQ(out, "");
    EXPECT_EQ(err, "");

    CloseAudioBackend(*dm);
    audioBackendFactory = CreateRtAudioBackend;
    liveSpatialAmount = 0.0f;
    liveSpatialDiffuse = 0.0f;
}

}  // namespace
