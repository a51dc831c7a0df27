#pragma once
// The seam between the device manager and the system's audio: an output-only backend that lists
// devices, opens one 32-bit float interleaved stream with a callback, starts, stops and closes
// it and reports its state. Two implementations: RtAudio, and a scriptable null backend for the
// tests. Errors of the audio library never leave a backend: a failed call logs
// "[Audio] <what the library said>" and answers false, zero or empty.

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

// The program's own API numbers (never the audio library's, which change between versions).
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

struct AudioBackendDeviceInfo {
    bool probed = false;
    std::string name;
    uint32_t outputChannels = 0;
    std::vector<uint32_t> sampleRates;
    uint32_t preferredSampleRate = 0;
};

// The audio library's callback form: output, input, frames, stream time, status, user data.
using AudioStreamCallback = int (*)(void* output, void* input, unsigned int frames, double streamTime,
                                    unsigned int status, void* userData);

struct AudioStreamRequest {
    uint32_t deviceId = 0;
    uint32_t channels = 2;
    uint32_t sampleRate = 48000;
    uint32_t bufferFrames = 512;  // asked; 0 lets the system choose
    AudioStreamCallback callback = nullptr;
    void* userData = nullptr;
};

class AudioBackend {
public:
    virtual ~AudioBackend() = default;
    virtual int32_t CurrentApi() const = 0;
    virtual std::string ApiDisplayName() const = 0;
    virtual std::vector<uint32_t> DeviceIds() = 0;
    virtual bool DeviceInfo(uint32_t id, AudioBackendDeviceInfo& info) = 0;
    virtual uint32_t DefaultOutputDevice() = 0;
    // Opens the stream; grantedFrames receives the buffer size the system chose.
    virtual bool OpenStream(const AudioStreamRequest& request, uint32_t& grantedFrames) = 0;
    virtual bool StartStream() = 0;
    // Waits at most 2 s for the stream's thread, then abandons the stream: it does not start
    // again until it is closed and reopened.
    virtual void StopStream() = 0;
    virtual void CloseStream() = 0;
    virtual bool IsStreamOpen() const = 0;
    virtual bool IsStreamRunning() const = 0;
    // The library reported an error on the stream (its device went away).
    virtual bool DeviceDisconnected() const = 0;
};

// Creates the backend of an API; null when the API is not available. The default makes RtAudio
// backends; tests install the null backend's factory.
using AudioBackendFactory = std::unique_ptr<AudioBackend> (*)(int32_t api);
extern AudioBackendFactory audioBackendFactory;
std::unique_ptr<AudioBackend> CreateRtAudioBackend(int32_t api);

// The program's APIs that the audio library offers here, in the order the program offers them
// (PulseAudio, ALSA, JACK).
std::vector<int32_t> CompiledAudioApis();
// "pulse", "alsa", "jack"; "wasapi" reads as "pulse"; anything else is AudioApi_Unspecified.
int32_t AudioApiFromText(const std::string& text);
const char* AudioApiText(int32_t api);
// The audio library's own name of an API ("PulseAudio", "ALSA", ...); empty when unknown.
std::string AudioApiDisplayName(int32_t api);

// Output under-runs reported by the audio library, over the run.
extern std::atomic<uint64_t> audioXrunCount;
