// The RtAudio backend. Every library call is wrapped: RtAudioError is caught here and logged,
// never passed on. The library's own warnings are switched off (stderr stays clean).
#include <RtAudio.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <thread>

#include "platform/audio_backend.h"
#include "platform/callback_relay.h"
#include "base/session_log.h"

std::atomic<uint64_t> audioXrunCount{0};
AudioBackendFactory audioBackendFactory = CreateRtAudioBackend;

namespace {

RtAudio::Api ToRtApi(int32_t api)
{
    switch (api) {
    case AudioApi_Alsa: return RtAudio::LINUX_ALSA;
    case AudioApi_Pulse: return RtAudio::LINUX_PULSE;
    case AudioApi_Jack: return RtAudio::UNIX_JACK;
    case AudioApi_Oss: return RtAudio::LINUX_OSS;
    default: return RtAudio::UNSPECIFIED;
    }
}

int32_t FromRtApi(RtAudio::Api api)
{
    switch (api) {
    case RtAudio::LINUX_ALSA: return AudioApi_Alsa;
    case RtAudio::LINUX_PULSE: return AudioApi_Pulse;
    case RtAudio::UNIX_JACK: return AudioApi_Jack;
    case RtAudio::LINUX_OSS: return AudioApi_Oss;
    default: return AudioApi_Unspecified;
    }
}

void LogAudioError(const RtAudioError& e) { LogLine("[Audio] %s\n", e.getMessage().c_str()); }

// Raised by the library's error callback from the stream's thread: the device went away.
std::atomic<uint8_t> rtStreamFailed{0};

void StreamErrorCallback(RtAudioError::Type type, const std::string&)
{
    if (type != RtAudioError::WARNING && type != RtAudioError::DEBUG_WARNING) rtStreamFailed.store(1);
}

int RelayCallback(void* out, void* in, unsigned int frames, double time, RtAudioStreamStatus status, void* user)
{
    return RelayBuffer(*static_cast<CallbackRelay*>(user), static_cast<float*>(out), in, frames, time, status,
                       (status & RTAUDIO_OUTPUT_UNDERFLOW) != 0);
}

// The relay of a stream whose stop hung is left to the stream's thread, silent from now on.
void LeaveRelay(CallbackRelay& relay)
{
    if (!AbandonRelay(relay)) LogLine("[Audio] The abandoned stream's callback did not return within 2 s\n");
}

class RtAudioBackend final : public AudioBackend {
public:
    explicit RtAudioBackend(std::unique_ptr<RtAudio> audio) : audio_(std::move(audio)) { audio_->showWarnings(false); }

    ~RtAudioBackend() override
    {
        if (abandoned_) HandOverAbandoned();
    }

    int32_t CurrentApi() const override { return FromRtApi(audio_->getCurrentApi()); }
    std::string ApiDisplayName() const override { return RtAudio::getApiDisplayName(audio_->getCurrentApi()); }

    std::vector<uint32_t> DeviceIds() override
    {
        std::vector<uint32_t> ids;
        try {
            const unsigned count = audio_->getDeviceCount();
            for (unsigned i = 0; i < count; i++) ids.push_back(i);
        } catch (const RtAudioError& e) {
            LogAudioError(e);
        }
        return ids;
    }

    bool DeviceInfo(uint32_t id, AudioBackendDeviceInfo& info) override
    {
        try {
            const RtAudio::DeviceInfo d = audio_->getDeviceInfo(id);
            info.probed = d.probed;
            info.name = d.name;
            info.outputChannels = d.outputChannels;
            info.sampleRates.assign(d.sampleRates.begin(), d.sampleRates.end());
            info.preferredSampleRate = d.preferredSampleRate;
            return d.probed;
        } catch (const RtAudioError& e) {
            LogAudioError(e);
            return false;
        }
    }

    uint32_t DefaultOutputDevice() override
    {
        try {
            return audio_->getDefaultOutputDevice();
        } catch (const RtAudioError& e) {
            LogAudioError(e);
            return 0;
        }
    }

    bool OpenStream(const AudioStreamRequest& request, uint32_t& grantedFrames) override
    {
        if (abandoned_) return false;
        relay_->callback = request.callback;
        relay_->userData = request.userData;
        relay_->channels = std::max<uint32_t>(request.channels, 1);
        RtAudio::StreamParameters out;
        out.deviceId = request.deviceId;
        out.nChannels = request.channels;
        out.firstChannel = 0;
        RtAudio::StreamOptions options;
        options.flags = 0;
        options.numberOfBuffers = 0;
        options.priority = 0;
        options.streamName = "Zelkora";
        unsigned int frames = request.bufferFrames;
        rtStreamFailed.store(0);
        try {
            audio_->openStream(&out, nullptr, RTAUDIO_FLOAT32, request.sampleRate, &frames, RelayCallback, relay_.get(),
                               &options, StreamErrorCallback);
        } catch (const RtAudioError& e) {
            LogAudioError(e);
            return false;
        }
        grantedFrames = frames;
        return audio_->isStreamOpen();
    }

    bool StartStream() override
    {
        if (abandoned_) return false;
        try {
            audio_->startStream();
            return true;
        } catch (const RtAudioError& e) {
            LogAudioError(e);
            return false;
        }
    }

    void StopStream() override
    {
        if (abandoned_ || !audio_->isStreamRunning()) return;
        // A hung system must not freeze the UI: stop on a helper thread and give it 2 s. The
        // stop drops what the server still holds (a drain plays out its whole buffer first,
        // which on a sound server is seconds).
        auto state = std::make_shared<StopState>();
        RtAudio* audio = audio_.get();
        std::thread([state, audio] {
            try {
                audio->abortStream();
            } catch (const RtAudioError& e) {
                LogAudioError(e);
            }
            std::unique_ptr<RtAudio> leftAudio;
            std::unique_ptr<CallbackRelay> leftRelay;
            {
                std::lock_guard<std::mutex> lock(state->mutex);
                state->done = true;
                leftAudio = std::move(state->leftAudio);
                leftRelay = std::move(state->leftRelay);
                state->changed.notify_all();
            }
            // An abandoned stream is this thread's to free, now that its stop has returned:
            // the library object first (its close ends the stream's thread), then the relay.
            leftAudio.reset();
            leftRelay.reset();
        }).detach();
        std::unique_lock<std::mutex> lock(state->mutex);
        if (!state->changed.wait_for(lock, std::chrono::seconds(2), [&] { return state->done; })) {
            LogLine("[Audio] The stream did not stop within 2 s and was abandoned\n");
            abandoned_ = true;
            hungStop_ = state;
        }
    }

    void CloseStream() override
    {
        if (abandoned_) {
            // The stuck library object is left to its stop's thread; a fresh one serves the next open.
            const RtAudio::Api api = audio_->getCurrentApi();
            HandOverAbandoned();
            relay_ = std::make_unique<CallbackRelay>();
            abandoned_ = false;
            try {
                audio_ = std::make_unique<RtAudio>(api);
                audio_->showWarnings(false);
            } catch (const RtAudioError& e) {
                LogAudioError(e);
            }
            return;
        }
        try {
            if (audio_->isStreamOpen()) audio_->closeStream();
        } catch (const RtAudioError& e) {
            LogAudioError(e);
        }
    }

    bool IsStreamOpen() const override { return audio_ && !abandoned_ && audio_->isStreamOpen(); }
    bool IsStreamRunning() const override { return audio_ && !abandoned_ && audio_->isStreamRunning(); }
    bool DeviceDisconnected() const override { return rtStreamFailed.load() != 0; }

private:
    struct StopState {
        std::mutex mutex;
        std::condition_variable changed;
        bool done = false;
        // An abandoned stream's library object and relay, freed by the stop's thread when it returns.
        std::unique_ptr<RtAudio> leftAudio;
        std::unique_ptr<CallbackRelay> leftRelay;
    };

    // Gives up the stream whose stop hung: its relay turns silent, and the library object and
    // relay go to the stop's thread, or are freed here when that stop has returned meanwhile.
    void HandOverAbandoned()
    {
        LeaveRelay(*relay_);
        std::unique_ptr<RtAudio> audio = std::move(audio_);
        std::unique_ptr<CallbackRelay> relay = std::move(relay_);
        if (hungStop_) {
            std::lock_guard<std::mutex> lock(hungStop_->mutex);
            if (!hungStop_->done) {
                hungStop_->leftAudio = std::move(audio);
                hungStop_->leftRelay = std::move(relay);
            }
        }
        hungStop_.reset();
        audio.reset();
        relay.reset();
    }

    std::shared_ptr<StopState> hungStop_;
    std::unique_ptr<RtAudio> audio_;
    std::unique_ptr<CallbackRelay> relay_ = std::make_unique<CallbackRelay>();
    bool abandoned_ = false;
};

}  // namespace

std::unique_ptr<AudioBackend> CreateRtAudioBackend(int32_t api)
{
    try {
        auto audio = std::make_unique<RtAudio>(ToRtApi(api));
        if (api != AudioApi_Unspecified && FromRtApi(audio->getCurrentApi()) != api) return nullptr;
        return std::make_unique<RtAudioBackend>(std::move(audio));
    } catch (const RtAudioError& e) {
        LogAudioError(e);
        return nullptr;
    }
}

std::vector<int32_t> CompiledAudioApis()
{
    std::vector<RtAudio::Api> compiled;
    RtAudio::getCompiledApi(compiled);
    std::vector<int32_t> offered;
    for (int32_t api : {AudioApi_Pulse, AudioApi_Alsa, AudioApi_Jack})
        for (RtAudio::Api c : compiled)
            if (FromRtApi(c) == api) offered.push_back(api);
    return offered;
}

std::string AudioApiDisplayName(int32_t api)
{
    const RtAudio::Api rt = ToRtApi(api);
    return rt == RtAudio::UNSPECIFIED ? std::string() : RtAudio::getApiDisplayName(rt);
}

int32_t AudioApiFromText(const std::string& text)
{
    if (text == "pulse" || text == "wasapi") return AudioApi_Pulse;
    if (text == "alsa") return AudioApi_Alsa;
    if (text == "jack") return AudioApi_Jack;
    return AudioApi_Unspecified;
}

const char* AudioApiText(int32_t api)
{
    switch (api) {
    case AudioApi_Pulse: return "pulse";
    case AudioApi_Alsa: return "alsa";
    case AudioApi_Jack: return "jack";
    default: return "";
    }
}
