#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <unistd.h>
#include <cstdlib>
#include <memory>
#include <thread>
#include <vector>

#include "audio/audio_callback.h"
#include "audio/audio_device_manager.h"
#include "audio/device_health.h"
#include "platform/audio_backend.h"
#include "platform/null_audio_backend.h"

namespace {

// The mix the tests' streams pull from: a ramp of engine frames, so that lost or repeated
// frames show in the output; it records the sizes it was asked for.
struct RampMix {
    int64_t next = 0;
    std::vector<int> pulls;
};
RampMix ramp;

void RampStereo(float* left, float* right, int frames)
{
    ramp.pulls.push_back(frames);
    for (int i = 0; i < frames; i++) left[i] = right[i] = (float)(ramp.next++);
}

void RampInterleaved(float* out, int frames, int channels)
{
    ramp.pulls.push_back(frames);
    for (int i = 0; i < frames; i++, ramp.next++)
        for (int c = 0; c < channels; c++) out[(size_t)i * channels + c] = (float)ramp.next;
}

NullAudioDevice Device(uint32_t id, const char* name, uint32_t channels, std::vector<uint32_t> rates = {44100, 48000},
                       uint32_t preferred = 48000)
{
    NullAudioDevice d;
    d.id = id;
    d.name = name;
    d.outputChannels = channels;
    d.sampleRates = std::move(rates);
    d.preferredSampleRate = preferred;
    return d;
}

class AudioDevice : public ::testing::Test {
protected:
    void SetUp() override
    {
        audioBackendFactory = CreateNullAudioBackend;
        asioGuardHooks = AsioGuardHooks();
        nullAudioScript = NullAudioScript();
        nullAudioScript.devices = {Device(0, "Speakers", 2), Device(1, "USB Interface", 8)};
        ramp = RampMix();
        dm = std::make_unique<AudioDeviceManager>();
    }
    void TearDown() override
    {
        CloseAudioBackend(*dm);
        audioBackendFactory = CreateRtAudioBackend;
        asioGuardHooks = AsioGuardHooks();
    }
    void Start(uint32_t rate = 48000)
    {
        StartAudioOutput(*dm, RampStereo, &playing, rate, RampInterleaved);
    }
    NullAudioBackend& Stream() { return *currentNullAudioBackend; }

    std::unique_ptr<AudioDeviceManager> dm;
    std::atomic<uint8_t> playing{0};
};

TEST_F(AudioDevice, ConversionFromFortyEightToFortyFourPullsAContinuousStream)
{
    nullAudioScript.devices = {Device(0, "Speakers", 2, {44100}, 44100)};
    nullAudioScript.grantedFrames = 512;
    Start(48000);
    ASSERT_TRUE(dm->streamOpen);
    ASSERT_EQ(dm->streamSampleRate, 44100u);
    const double ratio = 48000.0 / 44100.0;
    std::vector<float> out;
    int64_t before = 0;
    std::vector<int64_t> perCallback;
    for (int k = 0; k < 200; k++) {
        ASSERT_TRUE(Stream().Step());
        perCallback.push_back((int64_t)dm->engineFramesPulled.load() - before);
        before = (int64_t)dm->engineFramesPulled.load();
        const std::vector<float>& o = Stream().Output();
        for (int i = 0; i < 512; i++) out.push_back(o[2 * (size_t)i]);
    }
    // After the first callback (which fills the look-ahead) every one pulls 557 or 558.
    for (size_t k = 1; k < perCallback.size(); k++) EXPECT_TRUE(perCallback[k] == 557 || perCallback[k] == 558) << k;
    const double mean = (double)(dm->engineFramesPulled.load() - (uint64_t)perCallback[0]) / 199.0;
    EXPECT_NEAR(mean, 557.3, 0.05);
    EXPECT_EQ(dm->deviceFramesWritten.load(), 200u * 512u);
    // The output follows the ramp of engine frames: nothing lost or repeated.
    for (size_t k = 0; k < out.size(); k += 97) ASSERT_NEAR(out[k], (double)k * ratio, 0.05) << k;
    // The engine never runs more than a few frames ahead of what was played.
    EXPECT_LE(std::fabs((double)dm->engineFramesPulled.load() - 200.0 * 512.0 * ratio), 4.0);
}

TEST_F(AudioDevice, EqualRatesPullInChunksOfTheCapacity)
{
    nullAudioScript.grantedFrames = 256;
    Start(48000);
    ASSERT_EQ(dm->resampleLeft.size(), 4103u);
    ASSERT_TRUE(Stream().Step(8192));
    EXPECT_EQ(ramp.pulls, (std::vector<int>{4103, 4089}));
    const std::vector<float>& o = Stream().Output();
    for (int i = 0; i < 8192; i += 511) ASSERT_EQ(o[2 * (size_t)i + 1], (float)i);
    EXPECT_EQ(dm->engineFramesPulled.load(), 0u) << "the counters only run while converting";
}

TEST_F(AudioDevice, OpenChoosesChannelsRatesAndBuffers)
{
    struct Case {
        const char* what;
        uint32_t deviceChannels;
        uint32_t requestedChannels;
        std::vector<uint32_t> rates;
        uint32_t preferred;
        uint32_t requestedRate;
        uint32_t openedChannels, openedRate;
        size_t capacity;  // at a granted buffer of 256
    };
    const Case cases[] = {
        {"8 asked of 6: stereo", 6, 8, {48000}, 48000, 48000, 2, 48000, 4103},
        {"8 asked of 8", 8, 8, {48000}, 48000, 48000, 8, 48000, 4103},
        {"mono device", 1, 2, {48000}, 48000, 48000, 1, 48000, 4103},
        {"unlisted rate takes the preferred", 2, 2, {48000, 96000}, 48000, 44100, 2, 48000, 4103},
        {"no preferred rate: the last listed", 2, 2, {44100, 96000}, 0, 48000, 2, 96000, 4103},
        {"no rates at all: as asked", 2, 2, {}, 0, 96000, 2, 96000, 4103},
        {"engine at twice the stream rate", 2, 2, {48000}, 48000, 96000, 2, 48000, 8199},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        nullAudioScript.devices = {Device(0, "Only", c.deviceChannels, c.rates, c.preferred)};
        nullAudioScript.grantedFrames = 256;
        dm = std::make_unique<AudioDeviceManager>();
        dm->requestedChannels = c.requestedChannels;
        ASSERT_TRUE(CreateAudioBackend(*dm, AudioApi_Pulse) || c.deviceChannels < 2);
        if (c.deviceChannels < 2) {
            EXPECT_TRUE(dm->devices.empty()) << "devices with one channel are not listed";
            continue;
        }
        ASSERT_TRUE(OpenStreamGuarded(*dm, 0, c.requestedRate));
        EXPECT_EQ(dm->streamChannels, c.openedChannels);
        EXPECT_EQ(dm->streamSampleRate, c.openedRate);
        EXPECT_EQ(dm->resampleLeft.size(), c.capacity);
        EXPECT_EQ(dm->resampleInterleaved.size(), c.capacity * c.openedChannels);
        EXPECT_EQ(dm->latencyFrames, 256u + c.openedRate / 100);
        CloseAudioBackend(*dm);
    }
    struct Snap {
        int32_t in, out;
    };
    for (Snap s : {Snap{0, 32}, Snap{48, 32}, Snap{768, 512}, Snap{1536, 1024}, Snap{3000, 2048}, Snap{512, 512}})
        EXPECT_EQ(SnapBufferSize(s.in), s.out) << s.in;
}

TEST_F(AudioDevice, RefusalsFallBackWithTheirMessages)
{
    Start(48000);
    ASSERT_TRUE(dm->streamOpen);
    EXPECT_EQ(dm->message, "");

    nullAudioScript.refusedRates = {44100};
    SetOutputSampleRate(*dm, 44100);
    EXPECT_EQ(dm->message, "The audio device refused this sample rate");
    EXPECT_EQ(dm->requestedSampleRate, 48000u);
    EXPECT_TRUE(dm->streamOpen);

    nullAudioScript.refusedBufferFrames = {128};
    SetOutputBufferSize(*dm, 130);
    EXPECT_EQ(dm->message, "The audio device refused this buffer size");
    EXPECT_EQ(dm->requestedBufferFrames, 512u);

    const uint32_t opens = nullAudioScript.opens;
    SetOutputBufferSize(*dm, 500);  // snaps to what is already open: nothing happens
    EXPECT_EQ(nullAudioScript.opens, opens);

    nullAudioScript.refusedDevices = {1};
    playing = 1;
    SelectOutputDevice(*dm, 1);
    EXPECT_EQ(dm->message, "Could not open \"USB Interface\" - staying on the previous device");
    EXPECT_EQ(playing.load(), 1) << "playback resumes after the reopen";
    nullAudioScript.refusedDevices.clear();
    SelectOutputDevice(*dm, 1);
    EXPECT_EQ(CurrentDeviceName(*dm), "USB Interface");

    nullAudioScript.apis = {AudioApi_Pulse};  // ALSA cannot be created
    EXPECT_FALSE(SwitchAudioApi(*dm, AudioApi_Alsa));
    EXPECT_EQ(dm->message, "No usable output on ALSA - staying on PulseAudio");
    EXPECT_EQ(dm->api, AudioApi_Pulse);
    EXPECT_TRUE(dm->streamOpen);
}

TEST_F(AudioDevice, PreferredOutputIsMatchedByNameAndWasapiReadsAsPulse)
{
    Start(48000);
    OpenPreferredOutput(*dm, "wasapi", "USB Interface");
    EXPECT_EQ(dm->api, AudioApi_Pulse);
    EXPECT_EQ(CurrentDeviceName(*dm), "USB Interface");
    OpenPreferredOutput(*dm, "pulse", "Not There");
    EXPECT_EQ(CurrentDeviceName(*dm), "USB Interface");
    EXPECT_EQ(AudioApiFromText("asio"), AudioApi_Unspecified);
}

TEST_F(AudioDevice, StartWithoutDevicesSaysSo)
{
    nullAudioScript.devices.clear();
    Start(48000);
    EXPECT_EQ(dm->message, "Could not open audio device");
    EXPECT_FALSE(dm->backend);
}

// A guard hook that reports a fault whenever the test arms it.
bool faultArmed = false;
bool FaultingGuard(void (*fn)(void*), void* arg, uint32_t* code)
{
    if (faultArmed) {
        faultArmed = false;
        if (code) *code = 0xC0000005u;
        return false;
    }
    fn(arg);
    return true;
}

TEST_F(AudioDevice, DriverCrashesRecoverThreeTimesThenAudioStaysOff)
{
    Start(48000);
    asioGuardHooks.guardedCall = FaultingGuard;
    for (int crash = 1; crash <= 4; crash++) {
        SCOPED_TRACE(crash);
        faultArmed = true;
        EXPECT_FALSE(OpenStreamGuarded(*dm, dm->deviceId, 48000));
        EXPECT_EQ(dm->message, "The audio driver crashed (0xC0000005)");
        EXPECT_TRUE(dm->outputDead);
        EXPECT_FALSE(dm->backend);
        PollAudioDeviceHealth(*dm);
        if (crash <= 3) {
            EXPECT_EQ(dm->message, "The audio driver crashed (0xC0000005)");
            EXPECT_TRUE(dm->streamOpen);
        } else {
            EXPECT_EQ(dm->message, "The audio driver crashed (0xC0000005) - audio is off until Zelkora restarts");
            EXPECT_FALSE(dm->backend);
        }
    }
    dm->nextOutputRetry = 0;
    PollAudioDeviceHealth(*dm);
    EXPECT_FALSE(dm->backend) << "no search for an output after the fourth crash";

    // A failed recovery whose new attempt faults again adds nothing to the fault's text.
    dm = std::make_unique<AudioDeviceManager>();
    Start(48000);
    faultArmed = true;
    OpenStreamGuarded(*dm, dm->deviceId, 48000);
    faultArmed = true;  // the recovery's backend creation faults too
    PollAudioDeviceHealth(*dm);
    EXPECT_EQ(dm->message, "The audio driver crashed (0xC0000005)");
    EXPECT_TRUE(dm->outputDead);
    PollAudioDeviceHealth(*dm);
    EXPECT_TRUE(dm->streamOpen);
    EXPECT_EQ(dm->crashRecoveries, 2);
}

TEST_F(AudioDevice, LostDevicesAreReplacedOrSearchedFor)
{
    nullAudioScript.defaultDevice = 1;
    Start(48000);
    ASSERT_EQ(CurrentDeviceName(*dm), "USB Interface");

    // Healthy: nothing happens.
    PollAudioDeviceHealth(*dm);
    EXPECT_EQ(dm->message, "");

    // Unplugged: the default device takes over.
    nullAudioScript.devices = {Device(0, "Speakers", 2)};
    nullAudioScript.defaultDevice = 0;
    Stream().LoseDevice(false);
    PollAudioDeviceHealth(*dm);
    EXPECT_EQ(dm->message, "\"USB Interface\" is gone - now playing through \"Speakers\"");
    EXPECT_TRUE(dm->streamOpen);

    // Flagged by the error path but still there: the same device restarts.
    Stream().LoseDevice(true);
    PollAudioDeviceHealth(*dm);
    EXPECT_EQ(dm->message, "Audio output restarted on \"Speakers\"");

    // Nothing left.
    nullAudioScript.devices.clear();
    Stream().LoseDevice(false);
    PollAudioDeviceHealth(*dm);
    EXPECT_EQ(dm->message, "\"Speakers\" was lost - no output device to switch to");

    // A device appears: found by the search, at most every 5 s.
    nullAudioScript.devices = {Device(3, "Headphones", 2)};
    nullAudioScript.defaultDevice = 3;
    dm->nextOutputRetry = 0;
    PollAudioDeviceHealth(*dm);
    EXPECT_TRUE(dm->streamOpen);
    EXPECT_EQ(CurrentDeviceName(*dm), "Headphones");

    CloseAudioBackend(*dm);
    dm->message.clear();
    dm->nextOutputRetry = 0;
    PollAudioDeviceHealth(*dm);
    EXPECT_EQ(dm->message, "Audio output found - now playing through \"Headphones\"");
    dm->message.clear();
    CloseAudioBackend(*dm);
    PollAudioDeviceHealth(*dm);
    EXPECT_FALSE(dm->backend) << "the search waits 5 s between tries";
}

TEST_F(AudioDevice, HungStopIsAbandonedAndTheNextOpenStartsAgain)
{
    Start(48000);
    nullAudioScript.hangOnStop = true;
    SetOutputSampleRate(*dm, 44100);
    nullAudioScript.hangOnStop = false;
    EXPECT_TRUE(dm->streamOpen);
    EXPECT_TRUE(Stream().Step());
}

// The sound server's default output with mixes that count their calls and give silence.
std::atomic<int> callbacks{0};
void StartCountingOutput(AudioDeviceManager& dm, std::atomic<uint8_t>& playing)
{
    StartAudioOutput(
        dm, [](float* l, float* r, int frames) {
            callbacks.fetch_add(1);
            for (int i = 0; i < frames; i++) l[i] = r[i] = 0.0f;
        },
        &playing, 48000, [](float* out, int frames, int channels) {
            callbacks.fetch_add(1);
            for (int i = 0; i < frames * channels; i++) out[i] = 0.0f;
        });
}

TEST(AudioDeviceSoundServer, RtAudioPlaysOneSecondIntoTheNullSink)
{
    if (!std::getenv("ZK_TEST_PULSE")) GTEST_SKIP() << "no PulseAudio test server";
    callbacks.store(0);
    auto dm = std::make_unique<AudioDeviceManager>();
    std::atomic<uint8_t> playing{1};
    StartCountingOutput(*dm, playing);
    ASSERT_TRUE(dm->streamOpen) << dm->message;
    EXPECT_EQ(dm->api, AudioApi_Pulse);
    // A new stream fills the server's buffer at once and may then stall for a second or two
    // before it runs steadily; count one second from when it runs.
    for (int i = 0; i < 300 && callbacks.load() == 0; i++) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    const int burst = callbacks.load();
    for (int i = 0; i < 500 && callbacks.load() == burst; i++) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    const int first = callbacks.load();
    std::this_thread::sleep_for(std::chrono::seconds(1));
    const int counted = callbacks.load() - first;
    CloseAudioBackend(*dm);
    EXPECT_GT(counted, 40) << "about 94 a second at 512 frames";
}

// Runs a sound-server command against the tests' private server; its first output line.
std::string PulseCommand(const std::string& command)
{
    const char* home = std::getenv("ZK_PULSE_HOME");
    const std::string line = std::string("HOME='") + (home ? home : "") + "' " + command + " 2>/dev/null";
    std::string out;
    if (FILE* pipe = popen(line.c_str(), "r")) {
        char buffer[256];
        if (std::fgets(buffer, sizeof buffer, pipe)) out = buffer;
        pclose(pipe);
    }
    while (!out.empty() && (out.back() == '\n' || out.back() == ' ')) out.pop_back();
    return out;
}

int StreamsOnSink(const std::string& sinkIndex)
{
    const std::string count =
        PulseCommand("pactl list short sink-inputs | awk '$2 == \"" + sinkIndex + "\"' | wc -l");
    return count.empty() ? -1 : std::atoi(count.c_str());
}

// A sink the server stops taking sound from (suspended) blocks the stream's writes, so the stop
// hangs and the stream is abandoned. When the sink comes back and the stop returns, the abandoned
// stream is closed and freed: its connection leaves the server.
// By hand only (ZK_TEST_PULSE_ALONE=1, nothing else on the server): the sink it adds changes the
// devices every other test of the shared server sees while it runs.
TEST(AudioDeviceSoundServer, AStreamAbandonedOnAHungStopIsFreedWhenTheStopReturns)
{
    if (!std::getenv("ZK_TEST_PULSE")) GTEST_SKIP() << "no PulseAudio test server";
    if (!std::getenv("ZK_TEST_PULSE_ALONE")) GTEST_SKIP() << "adds a sink to the shared server: by hand only";
    const std::string sink = "zk_hang_" + std::to_string(getpid());
    const std::string module = PulseCommand("pactl load-module module-null-sink sink_name=" + sink);
    ASSERT_FALSE(module.empty());
    struct SinkGone {
        std::string module;
        ~SinkGone()
        {
            unsetenv("PULSE_SINK");
            PulseCommand("pactl unload-module " + module);
        }
    } sinkGone{module};
    const std::string sinkIndex = PulseCommand("pactl list short sinks | awk '$2 == \"" + sink + "\" {print $1}'");
    ASSERT_FALSE(sinkIndex.empty());
    setenv("PULSE_SINK", sink.c_str(), 1);

    static std::atomic<int> buffers{0};
    buffers.store(0);
    std::unique_ptr<AudioBackend> backend = CreateRtAudioBackend(AudioApi_Pulse);
    ASSERT_TRUE(backend);
    AudioStreamRequest request;
    const std::vector<AudioDeviceEntry> outputs = EnumerateOutputDevices(*backend);
    ASSERT_FALSE(outputs.empty());
    request.deviceId = outputs.front().id;
    request.callback = [](void* out, void*, unsigned int frames, double, unsigned int, void*) {
        buffers.fetch_add(1);
        std::memset(out, 0, (size_t)frames * 2 * sizeof(float));
        return 0;
    };
    uint32_t granted = 0;
    ASSERT_TRUE(backend->OpenStream(request, granted));
    ASSERT_TRUE(backend->StartStream());
    for (int i = 0; i < 300 && buffers.load() == 0; i++) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_GT(buffers.load(), 0);
    EXPECT_EQ(StreamsOnSink(sinkIndex), 1);

    PulseCommand("pactl suspend-sink " + sink + " 1");
    // The stream fills what the server holds, then its write waits.
    int seen = -1;
    for (int i = 0; i < 100 && buffers.load() != seen; i++) {
        seen = buffers.load();
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    backend->StopStream();
    const bool abandoned = !backend->IsStreamOpen();
    backend->CloseStream();
    PulseCommand("pactl suspend-sink " + sink + " 0");
    int left = StreamsOnSink(sinkIndex);
    for (int i = 0; i < 300 && left > 0; i++) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        left = StreamsOnSink(sinkIndex);
    }
    backend.reset();
    if (!abandoned) GTEST_SKIP() << "the stop returned within its 2 s: nothing was abandoned";
    EXPECT_EQ(left, 0) << "the abandoned stream is still connected to the server";
}

// The audio library calls back on a thread of its own, which it starts for each stream it opens:
// the callback reads the stream's rate and channels, and the rate conversion's buffers, set at
// that open. Under ThreadSanitizer (the whole audio suite runs there) each reopen shows whether the
// program itself orders the two, also after a stop that hung and was abandoned: its relay turns
// silent and waits out a buffer already in the callback before the next open.
TEST(AudioDeviceSoundServer, EachReopenedStreamIsCalledBackAfterItIsSet)
{
    if (!std::getenv("ZK_TEST_PULSE")) GTEST_SKIP() << "no PulseAudio test server";
    callbacks.store(0);
    auto dm = std::make_unique<AudioDeviceManager>();
    std::atomic<uint8_t> playing{1};
    StartCountingOutput(*dm, playing);
    ASSERT_TRUE(dm->streamOpen) << dm->message;
    for (int round = 0; round < 8; round++) {
        SetOutputSampleRate(*dm, round % 2 ? 44100 : 48000);
        ASSERT_TRUE(dm->streamOpen) << dm->message;
        const int before = callbacks.load();
        for (int i = 0; i < 500 && callbacks.load() == before; i++)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        EXPECT_GT(callbacks.load(), before) << "round " << round << ": the reopened stream plays";
    }
    CloseAudioBackend(*dm);
}

}  // namespace
