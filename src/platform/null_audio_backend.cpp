/*
 * Imitates an audio system in memory, following the global script. OpenStream checks the request
 * against the script and fixes the granted size, StartStream allows steps, and Step calls the
 * stream's callback with an in-memory buffer, either directly or from the clock thread. The step
 * mutex keeps opening and closing from changing the stream in the middle of a callback. StartClock
 * belongs after OpenStream, because it takes its buffer size and period from the granted stream.
 */
#include "platform/null_audio_backend.h"

#include <algorithm>
#include <chrono>

NullAudioScript nullAudioScript;
NullAudioBackend* currentNullAudioBackend = nullptr;

namespace {

template <typename T>
bool Contains(const std::vector<T>& list, T value)
{
    return std::find(list.begin(), list.end(), value) != list.end();
}

// The pointer refers into the script's device list, so it holds only until that list is changed.
const NullAudioDevice* FindDevice(uint32_t id)
{
    for (const NullAudioDevice& d : nullAudioScript.devices)
        if (d.id == id) return &d;
    return nullptr;
}

}  // namespace

NullAudioBackend::NullAudioBackend(int32_t api) : api_(api) { currentNullAudioBackend = this; }

NullAudioBackend::~NullAudioBackend()
{
    // The clock thread uses this object, so it must be joined before the members go away.
    StopClock();
    // A newer backend may have registered itself meanwhile; its pointer must survive the deletion
    // of an older one.
    if (currentNullAudioBackend == this) currentNullAudioBackend = nullptr;
}

std::string NullAudioBackend::ApiDisplayName() const
{
    switch (api_) {
    case AudioApi_Pulse: return "PulseAudio";
    case AudioApi_Alsa: return "ALSA";
    case AudioApi_Jack: return "Jack";
    default: return "Null";
    }
}

std::vector<uint32_t> NullAudioBackend::DeviceIds()
{
    std::vector<uint32_t> ids;
    for (const NullAudioDevice& d : nullAudioScript.devices) ids.push_back(d.id);
    return ids;
}

bool NullAudioBackend::DeviceInfo(uint32_t id, AudioBackendDeviceInfo& info)
{
    const NullAudioDevice* d = FindDevice(id);
    if (!d) return false;
    info.probed = true;
    info.name = d->name;
    info.outputChannels = d->outputChannels;
    info.sampleRates = d->sampleRates;
    info.preferredSampleRate = d->preferredSampleRate;
    return true;
}

bool NullAudioBackend::OpenStream(const AudioStreamRequest& request, uint32_t& grantedFrames)
{
    // Refused attempts count too. A refusal returns before any stream state is touched, so an
    // earlier request and its granted size remain.
    nullAudioScript.opens++;
    const NullAudioDevice* d = FindDevice(request.deviceId);
    if (!d || nullAudioScript.refuseOpen || request.channels > d->outputChannels ||
        Contains(nullAudioScript.refusedDevices, request.deviceId) ||
        Contains(nullAudioScript.refusedChannelCounts, request.channels) ||
        Contains(nullAudioScript.refusedRates, request.sampleRate) ||
        Contains(nullAudioScript.refusedBufferFrames, request.bufferFrames))
        return false;
    std::lock_guard<std::mutex> lock(stepMutex_);
    request_ = request;
    // The script's size wins, then the asked one: with 0 scripted, asking for 256 grants 256.
    granted_ = nullAudioScript.grantedFrames ? nullAudioScript.grantedFrames
               : request.bufferFrames        ? request.bufferFrames
                                             : 512;
    grantedFrames = granted_;
    open_ = true;
    running_ = false;
    disconnected_ = false;
    abandoned_ = false;
    return true;
}

bool NullAudioBackend::StartStream()
{
    // After a stop that hung, starting fails until the stream is closed or opened again.
    if (!open_ || abandoned_ || nullAudioScript.refuseStart) return false;
    running_ = true;
    return true;
}

void NullAudioBackend::StopStream()
{
    if (nullAudioScript.hangOnStop) abandoned_ = true;  // after the 2 s wait
    running_ = false;
}

void NullAudioBackend::CloseStream()
{
    // The clock is joined before the mutex is taken: its thread locks the same mutex in Step, so
    // joining while holding it could deadlock.
    StopClock();
    std::lock_guard<std::mutex> lock(stepMutex_);
    open_ = false;
    running_ = false;
    abandoned_ = false;
}

bool NullAudioBackend::Step(uint32_t frames, unsigned int status)
{
    // Held during the callback and not recursive, so the callback must not call Step, OpenStream
    // or CloseStream.
    std::lock_guard<std::mutex> lock(stepMutex_);
    if (!running_ || !request_.callback) return false;
    if (frames == 0) frames = granted_;
    const size_t count = (size_t)frames * std::max<uint32_t>(request_.channels, 1);
    // The buffer only grows: after a shorter step, just the first frames times channels values
    // belong to that step.
    if (output_.size() < count) output_.resize(count);
    request_.callback(output_.data(), nullptr, frames, 0.0, status, request_.userData);
    callbacks_++;
    return true;
}

void NullAudioBackend::LoseDevice(bool flagged)
{
    // A flagged loss leaves the stream running, so steps still reach the callback; the flag stays
    // until the next successful open.
    if (flagged) disconnected_ = true;
    else running_ = false;
}

void NullAudioBackend::Underflow() { audioXrunCount.fetch_add(1, std::memory_order_relaxed); }

void NullAudioBackend::StartClock()
{
    if (clockRunning_.exchange(true)) return;
    // The output buffer is sized here, so that the clock's steps never allocate.
    output_.resize((size_t)std::max<uint32_t>(granted_, 1) * std::max<uint32_t>(request_.channels, 1));
    clock_ = std::thread([this] {
        // The length of one buffer in seconds: 480 frames at 48000 Hz give 0.01. The lower bound
        // of 1 avoids dividing by zero.
        const auto period = std::chrono::duration<double>((double)granted_ / std::max<uint32_t>(request_.sampleRate, 1));
        auto next = std::chrono::steady_clock::now();
        while (clockRunning_.load()) {
            Step();
            // Advancing from the previous deadline, not from the current time, keeps delays from
            // adding up; after a late step the next ones follow at once until the clock has caught
            // up.
            next += std::chrono::duration_cast<std::chrono::steady_clock::duration>(period);
            std::this_thread::sleep_until(next);
        }
    });
}

void NullAudioBackend::StopClock()
{
    // The exchange lets one caller do the join, which may wait for the current step and sleep to
    // end.
    if (!clockRunning_.exchange(false)) return;
    if (clock_.joinable()) clock_.join();
}

std::unique_ptr<AudioBackend> CreateNullAudioBackend(int32_t api)
{
    // With an empty API list the Pulse fallback still fails the check below, so the result is
    // null.
    if (api == AudioApi_Unspecified) api = nullAudioScript.apis.empty() ? AudioApi_Pulse : nullAudioScript.apis[0];
    if (!Contains(nullAudioScript.apis, api)) return nullptr;
    return std::make_unique<NullAudioBackend>(api);
}
