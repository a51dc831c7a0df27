/*
 * Keeps audio output alive by polling: frame time adds up to a poll, and the poll picks one route
 * from the state in dm. A crashed driver leads to recovery on another backend, a missing backend
 * or closed stream to a timed search for an output, and a stopped or disconnected stream to a
 * switch of device. A driver fault during a guarded call empties dm.backend and dm.devices and
 * sets outputDead, so the backend has to be tested again after such calls.
 */
#include "audio/device_health.h"

#include <chrono>
#include <cstdio>

#include "audio/audio_device_manager.h"
#include "base/session_log.h"

namespace {

// The steady clock keeps the retry spacing right when the system time is changed.
int64_t SteadyNowNs()
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// Has the signature RunGuarded takes. IsStreamOpen is asked inside the guard too, since it also
// calls into the backend.
void GuardedCloseStreamCall(void* p)
{
    AudioBackend* b = static_cast<AudioBackend*>(p);
    if (b->IsStreamOpen()) b->CloseStream();
}

// The system's stand-in for the default API.
constexpr int32_t kRecoveryApi = AudioApi_Pulse;

}  // namespace

// Only records the crash and resets the state; outputDead makes the next poll start the recovery.
// Whether it was ASIO is read first because dm.api is cleared before the message is built.
void HandleDriverCrash(AudioDeviceManager& dm, uint32_t code, const char* text)
{
    const bool asio = dm.api == AudioApi_Asio;
    if (asio) {
        dm.asioDisabled = true;
        if (asioGuardHooks.markCrashedAndStop) asioGuardHooks.markCrashedAndStop();
    }
    // The faulty backend is dropped without its destructor, which would call into it again.
    (void)dm.backend.release();
    dm.api = AudioApi_Unspecified;
    dm.devices.clear();
    dm.currentDeviceIndex = 0;
    dm.streamOpen = false;
    dm.outputDead = true;
    char buffer[224];
    std::snprintf(buffer, sizeof buffer, "%s (0x%08lX)%s", text, (unsigned long)code,
                  asio ? " - ASIO is off until Zelkora restarts" : "");
    dm.message = buffer;
    LogLine("[Audio] %s\n", buffer);
}

// outputDead is cleared before the attempt so that a new fault during it can set it again and be
// told apart from a plain failure. The crash text is copied because the attempt may overwrite
// dm.message.
void RecoverFromDriverCrash(AudioDeviceManager& dm)
{
    dm.outputDead = false;
    const std::string copy = dm.message;
    dm.crashRecoveries++;
    // Three recoveries are tried; the fourth crash gives up. ResumeOnFoundOutput tests the same
    // limit, so it does not create a backend afterwards either.
    if (dm.crashRecoveries > 3) {
        dm.message = copy + " - audio is off until Zelkora restarts";
        return;
    }
    if (CreateAudioBackend(dm, kRecoveryApi) && OpenDefaultOutputDevice(dm, dm.requestedSampleRate)) {
        dm.message = copy;
        return;
    }
    if (dm.outputDead) return;  // the new attempt faulted too: the next poll tries again
    dm.message = copy + " - and no audio device could be reopened";
}

bool SwitchToAvailableOutput(AudioDeviceManager& dm, const std::string& lostName, bool tryCurrentFirst)
{
    if (!dm.backend || dm.devices.empty()) return false;
    if (tryCurrentFirst) {
        for (size_t i = 0; i < dm.devices.size(); i++) {
            const AudioDeviceEntry& e = dm.devices[i];
            if (e.id != dm.deviceId || !(lostName.empty() || lostName == e.name)) continue;
            const std::string name = e.name;
            if (OpenStreamGuarded(dm, e.id, dm.requestedSampleRate)) {
                dm.currentDeviceIndex = (int32_t)i;
                dm.message = "Audio output restarted on " + DeviceDisplayName(name);
                return true;
            }
            // One try is enough, and the loop must not go on: a fault in the open may have cleared
            // dm.devices and dropped the backend.
            break;
        }
        if (!dm.backend) return false;
    }
    if (!OpenDefaultOutputDevice(dm, dm.requestedSampleRate)) return false;
    const std::string current = CurrentDeviceName(dm);
    if (lostName.empty() || lostName == current) dm.message = "Audio output restarted on " + DeviceDisplayName(current);
    else dm.message = DeviceDisplayName(lostName) + " is gone - now playing through " + DeviceDisplayName(current);
    return true;
}

void ResumeOnFoundOutput(AudioDeviceManager& dm)
{
    if (dm.shuttingDown || !dm.stereoCallback) return;
    const int64_t now = SteadyNowNs();
    if (now < dm.nextOutputRetry) return;
    // Set before the attempt, so a failed search also waits the full 5 s (in nanoseconds).
    dm.nextOutputRetry = now + 5'000'000'000LL;
    if (!dm.backend) {
        if (dm.crashRecoveries > 3) return;
        // ASIO is never reopened by this search; it and an unspecified choice go to the recovery
        // API.
        const int32_t api =
            dm.requestedApi == AudioApi_Unspecified || dm.requestedApi == AudioApi_Asio ? kRecoveryApi : dm.requestedApi;
        if (CreateAudioBackend(dm, api) && OpenDefaultOutputDevice(dm, dm.requestedSampleRate))
            dm.message = "Audio output found - now playing through " + DeviceDisplayName(CurrentDeviceName(dm));
        return;
    }
    if (dm.api == AudioApi_Asio || dm.backend->IsStreamOpen()) return;
    // Read before the rescan, after which the device may no longer be listed.
    const std::string name = CurrentDeviceName(dm);
    RescanOutputDevices(dm);
    SwitchToAvailableOutput(dm, name, true);
}

void PollAudioDeviceHealth(AudioDeviceManager& dm)
{
    if (dm.outputDead) {
        RecoverFromDriverCrash(dm);
        return;
    }
    if (!dm.backend) {
        ResumeOnFoundOutput(dm);
        return;
    }
    bool tryCurrent = true;
    if (dm.api == AudioApi_Asio) {
        uint32_t code = 0;
        if (asioGuardHooks.callbackCrashed && asioGuardHooks.callbackCrashed(&code)) {
            HandleDriverCrash(dm, code, "The ASIO audio callback crashed");
            RecoverFromDriverCrash(dm);
            return;
        }
        if (asioGuardHooks.takeRateChangedFlag && asioGuardHooks.takeRateChangedFlag()) {
            // A rate change needs the same device reopened. If that fails with the backend still
            // there, the device counts as lost and is not tried a second time below.
            if (OpenStreamGuarded(dm, dm.deviceId, dm.requestedSampleRate) || !dm.backend) return;
            tryCurrent = false;
        }
    }
    if (tryCurrent) {
        // No stream was open, so nothing was lost: this is a search, not a switch.
        if (!dm.streamOpen) {
            ResumeOnFoundOutput(dm);
            return;
        }
        if (dm.backend->IsStreamRunning() && !dm.backend->DeviceDisconnected()) return;
    }

    // The device is lost.
    dm.streamOpen = false;
    const std::string lost = CurrentDeviceName(dm);
    {
        // A fault in the close runs HandleDriverCrash with this lock held, so that function must
        // not take dm.mutex.
        std::lock_guard<std::mutex> lock(dm.mutex);
        if (dm.backend->IsStreamOpen() && !RunGuarded(dm, GuardedCloseStreamCall, dm.backend.get())) return;
    }
    RescanOutputDevices(dm);
    if (!dm.backend) return;
    if (dm.devices.empty()) {
        dm.message = DeviceDisplayName(lost) + " was lost - no output device to switch to";
        return;
    }
    // After a fault the crash message is left in place, and the next poll recovers.
    if (!SwitchToAvailableOutput(dm, lost, tryCurrent) && dm.backend && !dm.outputDead)
        dm.message = DeviceDisplayName(lost) + " was lost - could not reopen any output";
}

void TickAudioDeviceHealth(AudioDeviceManager& dm, float frameSeconds)
{
    // The timer restarts from zero instead of keeping the excess, so one 6 s frame causes one
    // poll, not two.
    dm.healthPollTimer += frameSeconds;
    if (dm.healthPollTimer >= 2.5f) {
        dm.healthPollTimer = 0.0f;
        PollAudioDeviceHealth(dm);
    }
}
