#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

// The audio output as the shell sees it: which API and device are open, at which rate, buffer
// size and channel count, and the message last shown to the user.

// The audio library's API numbers as the program names them.
enum AudioApiId : int32_t {
    AudioApi_Unspecified = 0,
    AudioApi_CoreAudio = 1,
    AudioApi_Alsa = 2,
    AudioApi_Jack = 3,
    AudioApi_Pulse = 4,
    AudioApi_Oss = 5,
    AudioApi_Asio = 6,
    AudioApi_Wasapi = 7,
    AudioApi_DirectSound = 8,
    AudioApi_Dummy = 9,
};

struct AudioOutputDevice
{
    uint32_t id = 0;
    std::string name;  // UTF-8
    int32_t outputChannels = 0;
};

// The mixes the output callbacks pull from: one stereo block into two buffers, or an interleaved
// block of any channel count.
using StereoMixCallback = void (*)(float* left, float* right, int frames);
using MultichannelMixCallback = void (*)(float* interleaved, int frames, int channels);

struct AudioDeviceManager
{
    void* audio = nullptr;  // the audio library object; null while there is no audio back-end
    int32_t api = AudioApi_Unspecified;
    std::vector<AudioOutputDevice> devices;
    int32_t currentDevice = -1;
    uint32_t currentDeviceId = 0;
    uint32_t sampleRate = 48000;
    int32_t requestedBufferFrames = 512;
    int32_t bufferFrames = 512;
    int32_t requestedChannels = 2;
    int32_t openedChannels = 2;
    int32_t projectRate = 0;
    int32_t streamRate = 0;
    int32_t hardwareRate = 0;
    int32_t latencyFrames = 0;
    std::atomic<int64_t> enginePulled{0};
    std::atomic<int64_t> deviceDelivered{0};
    StereoMixCallback stereoCallback = nullptr;
    MultichannelMixCallback multichannelCallback = nullptr;
    std::atomic<uint8_t>* playingFlag = nullptr;  // the mix engine's playing flag
    bool driverCrashed = false;
    bool shuttingDown = false;
    std::string message;
};

extern AudioDeviceManager audioDeviceManager;
// Buffer under-runs reported by the audio library.
extern std::atomic<uint64_t> audioXrunCount;

// Stores the callbacks, the playing flag and the rate, and opens the default output at that rate;
// when that fails the message is "Could not open audio device" and start-up goes on.
void StartAudioOutput(AudioDeviceManager& dm, StereoMixCallback stereo, std::atomic<uint8_t>* playing,
                      uint32_t sampleRate, MultichannelMixCallback multichannel);
// Reopens the output at a new rate; when the device refuses it, reopens at the old rate and
// leaves the message "The audio device refused this sample rate".
void SetOutputSampleRate(AudioDeviceManager& dm, uint32_t sampleRate);
// Switches to the named API ("asio", "wasapi", "coreaudio") and device when they are available.
void OpenPreferredOutput(AudioDeviceManager& dm, const std::string& api, const std::string& device);
// Reopens the output stream on a device at a rate; false when the device refuses.
bool OpenStreamGuarded(AudioDeviceManager& dm, uint32_t deviceId, uint32_t sampleRate);
void SetOutputBufferSize(AudioDeviceManager& dm, int32_t frames);
// The nearest of 32, 64, 128, 256, 512, 1024 and 2048 frames, the smaller on a tie.
int32_t SnapBufferSize(int32_t frames);
// Refreshes the list of output device names the settings tab shows.
void ListOutputDeviceNames();
// Closes the stream and the audio library.
void CloseAudioBackend(AudioDeviceManager& dm);
