#pragma once

// The settings tab's Audio section: driver, device, rate, buffer size, monitor format, the
// reports of a device running at other values than asked, and the output routing with its test
// tone. Every choice is applied at once and saved to the preferences.
#include <cstdint>
#include <string>
#include <vector>

struct AudioDeviceManager;

// "%d  (%.1f ms)" of a buffer size at the stream rate (48000 when not above 0).
std::string BufferSizeItemLabel(int32_t frames, uint32_t streamRate);
// The device's output count (2 when the current index is not in the list).
int32_t CurrentDeviceOutputs(const AudioDeviceManager& dm);
// The monitor format rows' speaker ids: the layout's speakers for 5.1 and 7.1.4 (not
// binaural), else L and R.
std::vector<int32_t> RoutingSpeakers(int32_t monitorLayout, bool binaural);
// "L", "R", "C", "LFE", ... by speaker id; "?" for any other.
const char* SpeakerLabel(int32_t speakerId);
// The device output a routing row uses: its map entry, or the row itself when that entry is
// negative or not below the opened channel count.
int32_t RoutedOutput(int32_t mapEntry, int32_t row, int32_t openedChannels);
// A routing row given a new output: the map entry changes, and the test tone moves with it
// when it was on the row's old output (toneAtStart: the tone as the routing block began).
void RemapRoutingRow(int32_t row, int32_t oldOutput, int32_t newOutput, int32_t toneAtStart);
// The two lines about a device that runs otherwise than asked; empty texts when it does not.
std::vector<std::string> AudioMismatchLines(const AudioDeviceManager& dm);
// The key of the saved channel map of the current device: name (or "default") + "|" + channels.
std::string ChannelMapKey(const AudioDeviceManager& dm, int32_t channels);

// A format needing more outputs than the device has cannot be chosen (headphones always can).
bool MonitorFormatSelectable(int32_t choice, int32_t deviceOutputs);
// Monitor format choices as the settings offer them: 0 Stereo, 1 5.1, 2 7.1.4, 3 headphones.
void ChooseMonitorFormat(AudioDeviceManager& dm, int32_t choice);
// A buffer size chosen in the list: reopens only when it changes what is open; saves always.
void ChooseBufferSize(AudioDeviceManager& dm, int32_t frames);

// The width of the rate, buffer and format combos (the format names fit), at most width - 140.
float MonitorFormatComboWidth(float width);

void DrawSettingsAudioSection(float width, float fontSize, float frameSeconds);
// Tests: the device-list refresh timer.
extern float settingsDeviceRefreshTimer;
