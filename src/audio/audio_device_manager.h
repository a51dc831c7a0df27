#pragma once
// The audio device manager: the one place that talks to the audio backend. It owns the backend,
// the list of usable output devices, the open stream and its parameters, the audio callback's
// rate-conversion buffers and a message for the user. Main thread only, except for the fields
// the audio callback reads (stream parameters and conversion state, written only while the
// stream is stopped or closed).

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/audio_backend.h"

struct AudioDeviceEntry {
    uint32_t id = 0;
    std::string name;  // UTF-8
    bool isDefault = false;
    uint32_t outputChannels = 0;
};

// The mixes the audio callback pulls from: one stereo block into two buffers, or an
// interleaved block of any channel count.
using StereoMixCallback = void (*)(float* left, float* right, int frames);
using MultichannelMixCallback = void (*)(float* interleaved, int frames, int channels);

// Driver-crash guard hooks. Empty slots mean calls go straight through; on this system they
// stay empty, and tests fill them to drive the recovery paths.
struct AsioGuardHooks {
    bool (*showControlPanel)() = nullptr;
    int32_t (*querySampleRate)() = nullptr;
    bool (*takeRateChangedFlag)() = nullptr;
    bool (*callbackCrashed)(uint32_t* code) = nullptr;
    void (*markCrashedAndStop)() = nullptr;
    bool (*guardedCall)(void (*fn)(void*), void* arg, uint32_t* code) = nullptr;
};
extern AsioGuardHooks asioGuardHooks;

struct AudioDeviceManager {
    std::unique_ptr<AudioBackend> backend;  // null while there is none
    int32_t api = AudioApi_Unspecified;
    StereoMixCallback stereoCallback = nullptr;
    MultichannelMixCallback interleavedCallback = nullptr;
    std::atomic<uint8_t>* playingFlag = nullptr;  // the mix engine's playing flag
    uint32_t deviceId = 0;
    uint32_t requestedSampleRate = 48000;  // the engine's rate
    uint32_t streamSampleRate = 48000;
    uint32_t requestedChannels = 2;
    uint32_t streamChannels = 2;
    uint32_t streamBufferFrames = 0;
    uint32_t requestedBufferFrames = 512;
    uint32_t askedBufferFrames = 0;
    uint32_t hardwareSampleRate = 0;
    std::vector<AudioDeviceEntry> devices;
    int32_t currentDeviceIndex = 0;
    std::mutex mutex;  // held while a stream is opened, stopped or closed
    bool streamOpen = false;
    std::string message;
    float healthPollTimer = 0.0f;
    int64_t nextOutputRetry = 0;
    int32_t requestedApi = AudioApi_Unspecified;
    bool shuttingDown = false;
    bool asioDisabled = false;
    bool outputDead = false;
    int32_t crashRecoveries = 0;
    uint32_t latencyFrames = 0;
    // The audio callback's rate conversion (sized and reset at every open).
    double resamplePosition = 0.0;
    int32_t resampleFill = 1;
    std::vector<float> resampleLeft;
    std::vector<float> resampleRight;
    std::vector<float> resampleInterleaved;
    // Set once the fields above are in place for the open stream: the callback's thread runs in
    // the audio library, whose own start signal is the only other order between the two.
    std::atomic<bool> callbackReady{false};
    std::atomic<uint64_t> engineFramesPulled{0};
    std::atomic<uint64_t> deviceFramesWritten{0};
};

extern AudioDeviceManager audioDeviceManager;

// Start-up: stores the mixes, the playing flag and the engine rate, creates the PulseAudio
// backend and opens its default output; "Could not open audio device" when that fails.
void StartAudioOutput(AudioDeviceManager& dm, StereoMixCallback stereo, std::atomic<uint8_t>* playing,
                      uint32_t sampleRate, MultichannelMixCallback interleaved);
// Replaces the backend by one of api; true when it lists at least one device.
bool CreateAudioBackend(AudioDeviceManager& dm, int32_t api);
// Stops and closes the stream and deletes the backend.
void CloseAudioBackend(AudioDeviceManager& dm);
bool OpenDefaultOutputDevice(AudioDeviceManager& dm, uint32_t sampleRate);
// Every open goes through here; false when the device refuses.
bool OpenStreamGuarded(AudioDeviceManager& dm, uint32_t deviceId, uint32_t sampleRate);
void SelectOutputDevice(AudioDeviceManager& dm, int32_t index);
// Reopens at a new engine rate; on refusal reopens at the old one with a message.
void SetOutputSampleRate(AudioDeviceManager& dm, uint32_t sampleRate);
void SetOutputBufferSize(AudioDeviceManager& dm, int32_t frames);
// The nearest of 32, 64, 128, 256, 512, 1024 and 2048 frames, the smaller on a tie.
int32_t SnapBufferSize(int32_t frames);
bool SwitchAudioApi(AudioDeviceManager& dm, int32_t api);
// Applies the preferences' API text ("pulse", "alsa", "jack"; "wasapi" reads as "pulse") and
// device name (matched by name).
void OpenPreferredOutput(AudioDeviceManager& dm, const std::string& api, const std::string& device);
// The engine's output channel map from the saved map of the current device and channel count.
void ApplyOutputChannelMap(AudioDeviceManager& dm);
std::string CurrentDeviceName(const AudioDeviceManager& dm);
// The name in double quotes, or "the audio device".
std::string DeviceDisplayName(const std::string& name);
uint32_t EstimateOutputLatency(const AudioDeviceManager& dm, uint32_t frames, uint32_t sampleRate);
// The hardware's own rate; the system mixer's rate cannot be asked here, so 0.
uint32_t QueryMixFormatRate(const AudioDeviceManager& dm);
// Output latency plus the user's audio-to-picture offset, in seconds.
double GetOutputLatencySeconds(const AudioDeviceManager& dm);
// Refreshes the device list the settings tab shows.
void RescanOutputDevices(AudioDeviceManager& dm);
