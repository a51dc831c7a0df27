#pragma once
// The null audio backend: no sound leaves the process. A test scripts the devices, the rates
// and buffer sizes the "system" grants and its refusals, hangs, losses and under-runs, and then
// steps the stream's callback one buffer at a time (or lets a clock thread run it in real time).

#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/audio_backend.h"

struct NullAudioDevice {
    uint32_t id = 0;
    std::string name;
    uint32_t outputChannels = 2;
    std::vector<uint32_t> sampleRates{44100, 48000, 96000};
    uint32_t preferredSampleRate = 48000;
};

// What the scripted system does. Tests change it between steps.
struct NullAudioScript {
    std::vector<int32_t> apis{AudioApi_Pulse, AudioApi_Alsa, AudioApi_Jack};  // APIs that can be created
    std::vector<NullAudioDevice> devices;
    uint32_t defaultDevice = 0;
    uint32_t grantedFrames = 0;  // 0: grant the asked size (512 when 0 was asked)
    std::vector<uint32_t> refusedDevices;
    std::vector<uint32_t> refusedChannelCounts;
    std::vector<uint32_t> refusedRates;
    std::vector<uint32_t> refusedBufferFrames;
    bool refuseOpen = false;
    bool refuseStart = false;
    bool hangOnStop = false;  // the stream's thread never ends: stop abandons it
    uint32_t opens = 0;       // counted by the backend
};

extern NullAudioScript nullAudioScript;

class NullAudioBackend final : public AudioBackend {
public:
    explicit NullAudioBackend(int32_t api);
    ~NullAudioBackend() override;

    int32_t CurrentApi() const override { return api_; }
    std::string ApiDisplayName() const override;
    std::vector<uint32_t> DeviceIds() override;
    bool DeviceInfo(uint32_t id, AudioBackendDeviceInfo& info) override;
    uint32_t DefaultOutputDevice() override { return nullAudioScript.defaultDevice; }
    bool OpenStream(const AudioStreamRequest& request, uint32_t& grantedFrames) override;
    bool StartStream() override;
    void StopStream() override;
    void CloseStream() override;
    bool IsStreamOpen() const override { return open_; }
    bool IsStreamRunning() const override { return running_; }
    bool DeviceDisconnected() const override { return disconnected_; }

    // Runs the callback once for frames frames (the granted size when 0); false when the stream
    // is not running. The written buffer stays readable until the next step.
    bool Step(uint32_t frames = 0, unsigned int status = 0);
    const std::vector<float>& Output() const { return output_; }
    const AudioStreamRequest& Request() const { return request_; }
    uint32_t GrantedFrames() const { return granted_; }
    uint64_t Callbacks() const { return callbacks_; }

    // The system loses the device: the stream stops running, or is flagged by the error path.
    void LoseDevice(bool flagged);
    // An under-run reported by the system.
    void Underflow();

    // A clock thread that steps the stream in real time until StopClock.
    void StartClock();
    void StopClock();

private:
    int32_t api_;
    AudioStreamRequest request_;
    uint32_t granted_ = 0;
    std::atomic<bool> open_{false};
    std::atomic<bool> running_{false};
    std::atomic<bool> disconnected_{false};
    std::atomic<bool> abandoned_{false};
    uint64_t callbacks_ = 0;
    std::vector<float> output_;
    std::mutex stepMutex_;
    std::thread clock_;
    std::atomic<bool> clockRunning_{false};
};

// The backend the device manager created last (null when none or it was deleted).
extern NullAudioBackend* currentNullAudioBackend;
// An AudioBackendFactory that makes null backends for the APIs of the script.
std::unique_ptr<AudioBackend> CreateNullAudioBackend(int32_t api);
