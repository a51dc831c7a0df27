#pragma once
// Device health: the driver-crash guard's reaction, the watchdog the UI root runs every 2.5 s,
// and the recovery it drives (reopen after a crash, move to another device when the current
// one is lost, search for an output every 5 s while none is open). Main thread only.

#include <cstdint>
#include <string>
#include <vector>

struct AudioDeviceManager;
struct AudioDeviceEntry;
class AudioBackend;

// Runs fn(arg) through the guard hook when one is installed; a fault is handed to
// HandleDriverCrash and gives false.
bool RunGuarded(AudioDeviceManager& dm, void (*fn)(void*), void* arg);
// The usable output devices (at least two output channels) of a backend.
std::vector<AudioDeviceEntry> EnumerateOutputDevices(AudioBackend& backend);

void HandleDriverCrash(AudioDeviceManager& dm, uint32_t code, const char* text);
void PollAudioDeviceHealth(AudioDeviceManager& dm);
void RecoverFromDriverCrash(AudioDeviceManager& dm);
bool SwitchToAvailableOutput(AudioDeviceManager& dm, const std::string& lostName, bool tryCurrentFirst);
void ResumeOnFoundOutput(AudioDeviceManager& dm);
// The UI root's share: adds the frame's duration and polls every 2.5 s.
void TickAudioDeviceHealth(AudioDeviceManager& dm, float frameSeconds);
