// Until the device manager is built this holds the shell's view of it without an audio back-end:
// nothing opens, and every request leaves the state as it is.
#include "audio/audio_device_manager.h"

#include <cstdlib>

AudioDeviceManager audioDeviceManager;
std::atomic<uint64_t> audioXrunCount{0};

void StartAudioOutput(AudioDeviceManager& dm, StereoMixCallback stereo, std::atomic<uint8_t>* playing,
                      uint32_t sampleRate, MultichannelMixCallback multichannel)
{
    dm.stereoCallback = stereo;
    dm.multichannelCallback = multichannel;
    dm.playingFlag = playing;
    dm.sampleRate = sampleRate;
    dm.projectRate = int32_t(sampleRate);
    // No audio back-end is built in yet: the output does not open.
    dm.message = "Could not open audio device";
}

void SetOutputSampleRate(AudioDeviceManager& dm, uint32_t sampleRate)
{
    if (!dm.audio) {
        dm.sampleRate = sampleRate;  // the rate the output opens at once there is one
        return;
    }
    const uint32_t previous = dm.sampleRate;
    if (OpenStreamGuarded(dm, dm.currentDeviceId, sampleRate)) {
        dm.sampleRate = sampleRate;
        return;
    }
    OpenStreamGuarded(dm, dm.currentDeviceId, previous);
    if (!dm.driverCrashed) dm.message = "The audio device refused this sample rate";
}

void OpenPreferredOutput(AudioDeviceManager& dm, const std::string&, const std::string&)
{
    if (!dm.audio) return;
}

bool OpenStreamGuarded(AudioDeviceManager& dm, uint32_t, uint32_t)
{
    return dm.audio != nullptr;
}

void SetOutputBufferSize(AudioDeviceManager& dm, int32_t frames)
{
    if (!dm.audio || dm.api == AudioApi_Asio) return;
    dm.requestedBufferFrames = SnapBufferSize(frames);
}

int32_t SnapBufferSize(int32_t frames)
{
    static const int32_t sizes[] = {32, 64, 128, 256, 512, 1024, 2048};
    int32_t best = sizes[0];
    for (int32_t s : sizes)
        if (std::llabs(static_cast<long long>(s) - frames) < std::llabs(static_cast<long long>(best) - frames)) best = s;
    return best;
}

void ListOutputDeviceNames() {}

void CloseAudioBackend(AudioDeviceManager& dm)
{
    dm.audio = nullptr;
    dm.devices.clear();
    dm.currentDevice = -1;
}
