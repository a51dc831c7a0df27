/*
 * Opens, switches and closes the audio output. Starting or switching an API goes through
 * CreateAudioBackend, which makes the backend and lists its devices, then OpenDefaultOutputDevice
 * and OpenStreamGuarded down to OpenOutputStream, which sets the callback's state and starts the
 * stream. Creating, deleting, listing and opening run through RunGuarded, so that a driver crash
 * can end as a failed call. OpenStreamGuarded and CloseAudioBackend lock dm.mutex themselves, so
 * their callers must not hold it. A refused setting is followed by a reopen with the previous one,
 * and dm.message holds the text for the user.
 */
#include "audio/audio_device_manager.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "audio/audio_callback.h"
#include "audio/device_health.h"
#include "audio/mix_engine.h"
#include "model/app_state.h"
#include "base/session_log.h"

AudioDeviceManager audioDeviceManager;
AsioGuardHooks asioGuardHooks;

namespace {

// Clears the playing flag for a settings reopen and sets it again afterwards.
struct PlayingPause {
    AudioDeviceManager& dm;
    bool wasPlaying = false;
    explicit PlayingPause(AudioDeviceManager& m) : dm(m)
    {
        // exchange reads and clears in one step, so the destructor restarts only playback that
        // this object stopped.
        if (dm.playingFlag) wasPlaying = dm.playingFlag->exchange(0) != 0;
    }
    ~PlayingPause()
    {
        if (wasPlaying && dm.playingFlag) dm.playingFlag->store(1);
    }
};

// The guard takes a plain function and a void pointer, so arguments and results travel in structs
// like this one. created stays null when the call does not finish.
struct CreateArgs {
    int32_t api;
    std::unique_ptr<AudioBackend> created;
};
struct DeleteArgs {
    AudioBackend* backend;
};
struct OpenArgs {
    AudioDeviceManager* dm;
    uint32_t deviceId;
    uint32_t rate;
    bool result;
};
struct EnumerateArgs {
    AudioBackend* backend;
    std::vector<AudioDeviceEntry> devices;
};

void GuardedCreateBackendCall(void* p)
{
    CreateArgs* a = static_cast<CreateArgs*>(p);
    a->created = audioBackendFactory ? audioBackendFactory(a->api) : nullptr;
}

void GuardedDeleteBackendCall(void* p)
{
    AudioBackend* b = static_cast<DeleteArgs*>(p)->backend;
    if (b->IsStreamOpen()) {
        b->StopStream();
        b->CloseStream();
    }
    delete b;
}

bool OpenOutputStream(AudioDeviceManager& dm, uint32_t id, uint32_t rate);

void GuardedOpenStreamCall(void* p)
{
    OpenArgs* a = static_cast<OpenArgs*>(p);
    a->result = OpenOutputStream(*a->dm, a->deviceId, a->rate);
}

void GuardedEnumerateCall(void* p)
{
    EnumerateArgs* a = static_cast<EnumerateArgs*>(p);
    a->devices = EnumerateOutputDevices(*a->backend);
}

// Falls back to index 0 when no listed device has the current id, so index 0 alone does not prove
// a match. With a repeated id the last entry wins.
void IndexCurrentDevice(AudioDeviceManager& dm)
{
    dm.currentDeviceIndex = 0;
    for (size_t i = 0; i < dm.devices.size(); i++)
        if (dm.devices[i].id == dm.deviceId) dm.currentDeviceIndex = (int32_t)i;
}

bool IsOfferedApi(int32_t api)
{
    for (int32_t a : CompiledAudioApis())
        if (a == api) return true;
    return false;
}

std::string ApiDisplayNameOf(int32_t api)
{
    switch (api) {
    case AudioApi_Pulse: return "PulseAudio";
    case AudioApi_Alsa: return "ALSA";
    case AudioApi_Jack: return "Jack";
    default: return "the audio system";
    }
}

// The stream open of one device at one engine rate (run inside the guard).
bool OpenOutputStream(AudioDeviceManager& dm, uint32_t id, uint32_t rate)
{
    AudioBackend& b = *dm.backend;
    // The old stream goes first, so a failure further down leaves no output at all; callers that
    // change a setting reopen the previous one themselves.
    if (b.IsStreamOpen()) {
        b.StopStream();
        b.CloseStream();
    }
    dm.streamOpen = false;
    dm.callbackReady.store(false);

    AudioBackendDeviceInfo info;
    // The engine rate is used if the device lists it, otherwise the preferred rate, otherwise the
    // last one listed. An engine at 44100 on a device that prefers 48000 and lacks 44100 gives a
    // 48000 stream, and the callback converts.
    uint32_t streamRate = rate;
    uint32_t deviceChannels = 2;
    if (b.DeviceInfo(id, info)) {
        deviceChannels = info.outputChannels;
        const bool listed = std::find(info.sampleRates.begin(), info.sampleRates.end(), rate) != info.sampleRates.end();
        if (!listed) {
            if (info.preferredSampleRate != 0) streamRate = info.preferredSampleRate;
            else if (!info.sampleRates.empty()) streamRate = info.sampleRates.back();
        }
    }
    const uint32_t wanted = std::max<uint32_t>(dm.requestedChannels, 2);
    uint32_t channels = wanted;
    // Too few channels means stereo, not the device's own count: with 8 wanted, a device with 6
    // gets 2, and a mono device gets 1.
    if (deviceChannels < wanted) channels = deviceChannels > 1 ? 2 : deviceChannels;
    const uint32_t asked = (uint32_t)SnapBufferSize((int32_t)dm.requestedBufferFrames);

    AudioStreamRequest request;
    request.deviceId = id;
    request.channels = channels;
    request.sampleRate = streamRate;
    request.bufferFrames = asked;
    request.callback = RtAudioStreamCallback;
    request.userData = &dm;
    uint32_t granted = 0;
    if (!b.OpenStream(request, granted)) {
        if (channels == 2) return false;
        request.channels = channels = 2;
        if (!b.OpenStream(request, granted)) return false;
    }
    if (granted == 0) {
        b.CloseStream();
        return false;
    }
    // The stream is open but not started: the callback reads these from its first buffer on.
    dm.requestedSampleRate = rate;
    dm.streamSampleRate = streamRate;
    dm.streamChannels = channels;
    dm.deviceId = id;
    dm.streamBufferFrames = granted;
    dm.askedBufferFrames = asked;
    // Reads the rates, channels and buffer size set above, so it comes after them; the ready flag
    // comes after the buffers, with release order for the callback's acquire.
    PrepareAudioCallback(dm);
    dm.callbackReady.store(true, std::memory_order_release);
    // By now dm already holds the new device and rate, even if the start fails, which is why
    // callers that can go back save the previous values beforehand.
    if (!b.StartStream()) {
        b.CloseStream();
        return false;
    }
    dm.latencyFrames = EstimateOutputLatency(dm, granted, streamRate);
    dm.streamOpen = true;
    dm.message.clear();
    dm.hardwareSampleRate = QueryMixFormatRate(dm);
    if (dm.hardwareSampleRate >= 1 && dm.hardwareSampleRate != streamRate) {
        char text[224];
        std::snprintf(text, sizeof text,
                      "Device is running at %d Hz, not %d Hz - the system is resampling. Set the device to %d Hz for a clean path.",
                      (int)dm.hardwareSampleRate, (int)streamRate, (int)streamRate);
        dm.message = text;
        LogLine("[Audio] Rate mismatch: stream opened at %d Hz, hardware mix format is %d Hz (OS-side sample-rate conversion is active).\n",
                    (int)streamRate, (int)dm.hardwareSampleRate);
    }
    return true;
}

}  // namespace

// Without a guard hook fn runs directly and the result is true; true says only that fn finished,
// not that it succeeded. HandleDriverCrash runs with dm.mutex held when the call came from
// OpenStreamGuarded or CloseAudioBackend.
bool RunGuarded(AudioDeviceManager& dm, void (*fn)(void*), void* arg)
{
    if (!asioGuardHooks.guardedCall) {
        fn(arg);
        return true;
    }
    uint32_t code = 0;
    if (asioGuardHooks.guardedCall(fn, arg, &code)) return true;
    HandleDriverCrash(dm, code, dm.api == AudioApi_Asio ? "The ASIO driver crashed" : "The audio driver crashed");
    return false;
}

std::vector<AudioDeviceEntry> EnumerateOutputDevices(AudioBackend& backend)
{
    std::vector<AudioDeviceEntry> devices;
    const uint32_t defaultId = backend.DefaultOutputDevice();
    for (uint32_t id : backend.DeviceIds()) {
        AudioBackendDeviceInfo info;
        if (!backend.DeviceInfo(id, info) || info.outputChannels < 2) continue;
        AudioDeviceEntry e;
        e.id = id;
        e.name = info.name;
        e.isDefault = id == defaultId;
        e.outputChannels = info.outputChannels;
        devices.push_back(std::move(e));
    }
    return devices;
}

void StartAudioOutput(AudioDeviceManager& dm, StereoMixCallback stereo, std::atomic<uint8_t>* playing,
                      uint32_t sampleRate, MultichannelMixCallback interleaved)
{
    dm.stereoCallback = stereo;
    dm.interleavedCallback = interleaved;
    dm.playingFlag = playing;
    dm.requestedSampleRate = sampleRate;
    if (!CreateAudioBackend(dm, AudioApi_Pulse) || !OpenDefaultOutputDevice(dm, sampleRate))
        dm.message = "Could not open audio device";
}

bool CreateAudioBackend(AudioDeviceManager& dm, int32_t api)
{
    CloseAudioBackend(dm);
    if (api == AudioApi_Asio && dm.asioDisabled) return false;
    dm.requestedApi = api;
    // Set before the guarded call because RunGuarded reads dm.api to name the ASIO driver in its
    // crash text; CloseAudioBackend has just reset it.
    dm.api = api;
    CreateArgs create{api, nullptr};
    if (!RunGuarded(dm, GuardedCreateBackendCall, &create)) return false;
    dm.backend = std::move(create.created);
    if (!dm.backend) {
        dm.api = AudioApi_Unspecified;
        dm.streamOpen = false;
        return false;
    }
    dm.api = dm.backend->CurrentApi();
    EnumerateArgs list{dm.backend.get(), {}};
    if (!RunGuarded(dm, GuardedEnumerateCall, &list)) return false;
    dm.devices = std::move(list.devices);
    IndexCurrentDevice(dm);
    if (dm.devices.empty()) {
        DeleteArgs del{dm.backend.release()};
        RunGuarded(dm, GuardedDeleteBackendCall, &del);
        dm.api = AudioApi_Unspecified;
        return false;
    }
    return true;
}

void CloseAudioBackend(AudioDeviceManager& dm)
{
    dm.streamOpen = false;
    if (dm.backend) {
        // release() empties dm.backend before the delete, so a crash inside it cannot lead to a
        // second delete of the same object.
        DeleteArgs del{dm.backend.release()};
        std::lock_guard<std::mutex> lock(dm.mutex);
        RunGuarded(dm, GuardedDeleteBackendCall, &del);
    }
    dm.api = AudioApi_Unspecified;
    dm.devices.clear();
    dm.currentDeviceIndex = 0;
}

bool OpenDefaultOutputDevice(AudioDeviceManager& dm, uint32_t sampleRate)
{
    if (!dm.backend || dm.devices.empty()) return false;
    dm.deviceId = dm.backend->DefaultOutputDevice();
    IndexCurrentDevice(dm);
    return OpenStreamGuarded(dm, dm.deviceId, sampleRate);
}

// False covers a missing backend, a driver crash and a refused open alike. Only a stream that
// really started clears outputDead.
bool OpenStreamGuarded(AudioDeviceManager& dm, uint32_t deviceId, uint32_t sampleRate)
{
    std::unique_lock<std::mutex> lock(dm.mutex);
    if (!dm.backend) return false;
    OpenArgs open{&dm, deviceId, sampleRate, false};
    if (!RunGuarded(dm, GuardedOpenStreamCall, &open)) return false;
    if (open.result) dm.outputDead = false;
    return open.result;
}

void SelectOutputDevice(AudioDeviceManager& dm, int32_t index)
{
    if (index < 0 || index >= (int32_t)dm.devices.size() || dm.devices[(size_t)index].id == dm.deviceId) return;
    PlayingPause pause(dm);
    const uint32_t previous = dm.deviceId;
    const std::string name = dm.devices[(size_t)index].name;
    if (OpenStreamGuarded(dm, dm.devices[(size_t)index].id, dm.requestedSampleRate)) {
        dm.currentDeviceIndex = index;
        return;
    }
    std::string text = "Could not open " + DeviceDisplayName(name);
    if (dm.api == AudioApi_Asio) text += " - another application may be using it";
    const bool reopened = OpenStreamGuarded(dm, previous, dm.requestedSampleRate);
    // Written after the reopen, since a successful open clears dm.message; when the output is
    // dead, the message already there is kept.
    if (!dm.outputDead)
        dm.message = text + (reopened ? " - staying on the previous device" : " - and the previous device did not reopen");
}

void SetOutputSampleRate(AudioDeviceManager& dm, uint32_t sampleRate)
{
    if (sampleRate == dm.requestedSampleRate) return;
    const uint32_t previous = dm.requestedSampleRate;
    if (!dm.backend) {
        dm.requestedSampleRate = sampleRate;  // the rate the output opens at once there is one
        return;
    }
    PlayingPause pause(dm);
    if (OpenStreamGuarded(dm, dm.deviceId, sampleRate)) return;
    OpenStreamGuarded(dm, dm.deviceId, previous);
    if (!dm.outputDead) dm.message = "The audio device refused this sample rate";
}

void SetOutputBufferSize(AudioDeviceManager& dm, int32_t frames)
{
    if (dm.api == AudioApi_Asio) return;
    const uint32_t snapped = (uint32_t)SnapBufferSize(frames);
    // Both are compared, because the stream may have been opened with a different size than the
    // one now requested, and then it still has to be reopened.
    if (snapped == dm.requestedBufferFrames && snapped == dm.askedBufferFrames) return;
    const uint32_t previous = dm.requestedBufferFrames;
    dm.requestedBufferFrames = snapped;
    if (!dm.backend) return;
    PlayingPause pause(dm);
    if (OpenStreamGuarded(dm, dm.deviceId, dm.requestedSampleRate)) return;
    // Must be restored before the reopen, because OpenOutputStream takes the size from dm.
    dm.requestedBufferFrames = previous;
    OpenStreamGuarded(dm, dm.deviceId, dm.requestedSampleRate);
    if (!dm.outputDead) dm.message = "The audio device refused this buffer size";
}

// Picks the nearest size; the strict comparison lets the smaller one win a tie, so 96 gives 64.
// Values beyond the ends give 32 or 2048, and the 64-bit subtraction cannot overflow.
int32_t SnapBufferSize(int32_t frames)
{
    static const int32_t sizes[] = {32, 64, 128, 256, 512, 1024, 2048};
    int32_t best = sizes[0];
    for (int32_t s : sizes)
        if (std::llabs((long long)s - frames) < std::llabs((long long)best - frames)) best = s;
    return best;
}

bool SwitchAudioApi(AudioDeviceManager& dm, int32_t api)
{
    if (dm.backend && dm.api == api) return true;
    if (api == AudioApi_Asio && dm.asioDisabled) {
        dm.message = "ASIO is off until Zelkora restarts - an ASIO driver crashed earlier";
        return false;
    }
    PlayingPause pause(dm);
    // Read before CreateAudioBackend, which closes the backend and resets dm.api.
    const int32_t previous = dm.backend ? dm.api : AudioApi_Unspecified;
    if (CreateAudioBackend(dm, api) && OpenDefaultOutputDevice(dm, dm.requestedSampleRate)) return true;
    const std::string display = ApiDisplayNameOf(api);
    // Saved now, because going back to the previous API can clear dm.message.
    const std::string reason = dm.outputDead ? dm.message : std::string();
    // The order matters: the previous API is reopened only if there was one and it is not a
    // disabled ASIO. Past this point the fallback works, yet the result is false since the
    // requested API is not in use.
    if (previous == AudioApi_Unspecified || (previous == AudioApi_Asio && dm.asioDisabled) ||
        !CreateAudioBackend(dm, previous) || !OpenDefaultOutputDevice(dm, dm.requestedSampleRate)) {
        dm.message = !reason.empty() ? reason : "Could not open any output on " + display;
        return false;
    }
    dm.message = !reason.empty() ? reason
                                 : "No usable output on " + display + " - staying on " + ApiDisplayNameOf(previous);
    return false;
}

// An API text that is unknown or not offered is passed over and the device name is still tried;
// after a failed switch it is not. The first device with the name counts, and an unlisted name
// changes nothing.
void OpenPreferredOutput(AudioDeviceManager& dm, const std::string& apiText, const std::string& device)
{
    if (!dm.backend) return;
    const int32_t api = AudioApiFromText(apiText);
    if (api != AudioApi_Unspecified && api != dm.api && IsOfferedApi(api))
        if (!SwitchAudioApi(dm, api)) return;
    if (device.empty()) return;
    for (size_t i = 0; i < dm.devices.size(); i++)
        if (dm.devices[i].name == device) {
            if (dm.devices[i].id != dm.deviceId) SelectOutputDevice(dm, (int32_t)i);
            return;
        }
}

void ApplyOutputChannelMap(AudioDeviceManager& dm)
{
    const std::string name = dm.currentDeviceIndex >= 0 && dm.currentDeviceIndex < (int32_t)dm.devices.size()
                                 ? dm.devices[(size_t)dm.currentDeviceIndex].name
                                 : std::string("default");
    // The channel count in the key is at least 2, as in "Speakers|2". Channels that a saved map
    // does not cover map to themselves: a saved 1, 0 swaps the first two and leaves the rest.
    const std::string key = name + "|" + std::to_string(std::max<uint32_t>(dm.streamChannels, 2));
    const auto it = appState.savedChannelMaps.find(key);
    for (int i = 0; i < kMonitorChannels; i++) {
        const bool saved = it != appState.savedChannelMaps.end() && (size_t)i < it->second.size();
        liveMixEngine.channelMap[i] = saved ? it->second[(size_t)i] : i;
    }
}

std::string CurrentDeviceName(const AudioDeviceManager& dm)
{
    if (dm.currentDeviceIndex >= 0 && dm.currentDeviceIndex < (int32_t)dm.devices.size())
        return dm.devices[(size_t)dm.currentDeviceIndex].name;
    return std::string();
}

std::string DeviceDisplayName(const std::string& name)
{
    return name.empty() ? std::string("the audio device") : "\"" + name + "\"";
}

uint32_t EstimateOutputLatency(const AudioDeviceManager&, uint32_t frames, uint32_t sampleRate)
{
    if (frames < 1 || sampleRate < 1) return 0;
    // The system mixer's period cannot be asked here: count 10 ms for it.
    return frames + sampleRate / 100;
}

// Zero stands for an unknown rate, so OpenOutputStream writes no mismatch message.
uint32_t QueryMixFormatRate(const AudioDeviceManager&) { return 0; }

// The offset is added even without a known latency. A 512-frame buffer at 48000 Hz counts as 512 +
// 480 = 992 frames, about 20.7 ms; with an offset of 10 ms the result is about 0.0307.
double GetOutputLatencySeconds(const AudioDeviceManager& dm)
{
    const double rate = dm.streamSampleRate < 1 ? 48000.0 : (double)dm.streamSampleRate;
    const double latency = dm.latencyFrames < 1 ? 0.0 : (double)dm.latencyFrames / rate;
    return latency + (double)appState.avSyncOffsetMs * 0.001;
}

// Leaves an open ASIO stream alone. Positions in the list can change between scans, so the index
// is looked up again by id; the stream itself is not reopened.
void RescanOutputDevices(AudioDeviceManager& dm)
{
    if (!dm.backend || (dm.api == AudioApi_Asio && dm.streamOpen)) return;
    EnumerateArgs list{dm.backend.get(), {}};
    if (!RunGuarded(dm, GuardedEnumerateCall, &list)) return;
    dm.devices = std::move(list.devices);
    IndexCurrentDevice(dm);
}
