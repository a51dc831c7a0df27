/*
 * Draws the audio section of the settings and applies its choices to the device manager, the live
 * mix engine and the saved preferences. DrawSettingsAudioSection runs once per frame and draws the
 * rows from audioDeviceManager's current state. Changing buffer size or monitor format goes
 * through ReopenAroundPausedEngine, because the stream has to be opened again. Output routing
 * lives in the engine's channelMap and is saved per device and channel count. The functions
 * outside the unnamed namespaces hold the choices and texts apart from the drawing.
 */
#include "ui/panels/settings_audio.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "ui/shell/icons.h"
#include "session/prefs.h"
#include "ui/shell/theme.h"
#include "audio/audio_device_manager.h"
#include "audio/mix_engine.h"
#include "audio/monitor_format.h"
#include "audio/spatial_format.h"
#include "imgui.h"
#include "model/app_state.h"
#include "platform/audio_backend.h"
#include "ui/panels/root_widgets.h"
#include "ui/panels/style_scopes.h"

// Seconds drawn since the last device rescan; it only advances in frames that show the section.
float settingsDeviceRefreshTimer = 0.0f;

namespace {

constexpr int32_t kBufferSizes[] = {32, 64, 128, 256, 512, 1024, 2048};

struct MonitorFormatRow {
    const char* name;
    int32_t layout;
    int32_t outputsNeeded;  // 0: never disabled
    bool binaural;
};
// The row index is the choice number that MonitorFormatSelectable and ChooseMonitorFormat take, so
// rows can't be reordered alone. The last row shares layout 2 with 7.1.4, so the layout by itself
// doesn't identify a row.
constexpr MonitorFormatRow kMonitorFormats[] = {
    {"Stereo", 0, 2, false},
    {"5.1", 1, 6, false},
    {"7.1.4", 2, 12, false},
    {"Headphones (binaural)", 2, 0, true},
};

ImU32 Palette(int entry) { return themePalette[entry]; }

// Playback pauses while the stream reopens and resumes after it, also after a failure.
bool ReopenAroundPausedEngine(AudioDeviceManager& dm)
{
    // Reads and clears the flag in one atomic step, so the earlier state is known for the restart.
    const bool wasPlaying = liveMixEngine.playing.exchange(0) != 0;
    const bool ok = OpenStreamGuarded(dm, dm.deviceId, dm.requestedSampleRate);
    if (wasPlaying) liveMixEngine.playing.store(1);
    return ok;
}

std::string ApiName(const AudioDeviceManager& dm, int32_t api)
{
    std::string name = AudioApiDisplayName(api);
    // The backend can only name the driver it is running, so it is asked for the current one
    // alone.
    if (name.empty() && dm.backend && api == dm.api) name = dm.backend->ApiDisplayName();
    return name.empty() ? std::string("none") : name;
}

// Follows each driver or device change. The name is stored before the save, and the channel map is
// applied again because saved maps belong to a device.
void StoreDeviceAndSave(AudioDeviceManager& dm)
{
    appState.audioDevice = CurrentDeviceName(dm);
    ApplyOutputChannelMap(dm);
    SavePrefs();
}

}  // namespace

float MonitorFormatComboWidth(float width)
{
    const ImGuiStyle& style = ImGui::GetStyle();
    // Text, padding on both sides and the square arrow button, which is as wide as the frame is
    // high.
    const float wanted = ImGui::CalcTextSize("Headphones (binaural)").x + style.FramePadding.x * 2 + ImGui::GetFrameHeight();
    // Keeps 140 for the label to the right: at width 300 a wanted 190 is cut to 160. The floor of
    // 1 matters because ImGui reads zero and negative item widths as special requests.
    return std::max(1.0f, std::min(wanted, width - 140));
}

namespace {

void DrawDriverRow(AudioDeviceManager& dm, float comboWidth, float width)
{
    ImGui::SetNextItemWidth(comboWidth);
    // The open list is at least as wide as the combo and at most as wide as the section.
    ImGui::SetNextWindowSizeConstraints(ImVec2(comboWidth, 0), ImVec2(width, FLT_MAX));
    const std::string preview = dm.backend ? ApiName(dm, dm.api) : std::string("none");
    const bool popupFont = PushPopupStyle();
    if (ImGui::BeginCombo("Driver##audioapi", preview.c_str())) {
        for (AudioApiId api : SupportedAudioApis()) {
            const bool current = dm.backend && api == dm.api;
            if (ImGui::Selectable(ApiName(dm, api).c_str(), current)) {
                SwitchAudioApi(dm, api);
                // The switch can leave no backend, and then the stored driver text is empty. It is
                // read from dm, not from the clicked entry, so it tells what is really running.
                appState.audioApi = dm.backend ? AudioApiText(dm.api) : "";
                StoreDeviceAndSave(dm);
            }
            if (current && ImGui::IsWindowAppearing()) ImGui::SetItemDefaultFocus();
        }
        ImGui::EndCombo();
    }
    PopPopupStyle(popupFont);
}

void DrawDeviceRow(AudioDeviceManager& dm, float comboWidth, float width)
{
    // An index outside the list, such as a negative one, shows as "Default" instead of being used.
    const bool valid = dm.currentDeviceIndex >= 0 && dm.currentDeviceIndex < (int32_t)dm.devices.size();
    const std::string preview = valid ? dm.devices[(size_t)dm.currentDeviceIndex].name : std::string("Default");
    ImGui::SetNextItemWidth(comboWidth);
    ImGui::SetNextWindowSizeConstraints(ImVec2(comboWidth, 0), ImVec2(width, FLT_MAX));
    const bool popupFont = PushPopupStyle();
    if (ImGui::BeginCombo("Device##dev", preview.c_str())) {
        for (size_t i = 0; i < dm.devices.size(); ++i) {
            // Two devices can have the same name, so the index separates their rows.
            ImGui::PushID((int)i);
            std::string label = dm.devices[i].name;
            if (dm.devices[i].isDefault) label += " (Default)";
            if (ImGui::Selectable(label.c_str(), (int32_t)i == dm.currentDeviceIndex)) {
                SelectOutputDevice(dm, (int32_t)i);
                StoreDeviceAndSave(dm);
            }
            ImGui::PopID();
        }
        ImGui::EndCombo();
    }
    PopPopupStyle(popupFont);
}

void DrawRateAndBufferRows(AudioDeviceManager& dm, float comboWidth, float width)
{
    char text[64];
    std::snprintf(text, sizeof text, "%d Hz", (int)dm.streamSampleRate);
    // The rate is shown for information only; the disabled combo can't be opened.
    ImGui::BeginDisabled();
    ImGui::SetNextItemWidth(comboWidth);
    if (ImGui::BeginCombo("##audiosr", text)) ImGui::EndCombo();
    ImGui::EndDisabled();
    ImGui::SameLine();
    ImGui::TextUnformatted("Sample Rate");

    // Shows the requested size, not what the device settled on; a difference between the two
    // appears as a line from AudioMismatchLines.
    const int32_t current = (int32_t)dm.requestedBufferFrames;
    if (current < 1)
        std::snprintf(text, sizeof text, "-");
    else
        std::snprintf(text, sizeof text, "%d", current);
    ImGui::SetNextItemWidth(comboWidth);
    ImGui::SetNextWindowSizeConstraints(ImVec2(comboWidth, 0), ImVec2(width, FLT_MAX));
    const bool popupFont = PushPopupStyle();
    if (ImGui::BeginCombo("##audiobuf", text)) {
        for (int32_t frames : kBufferSizes) {
            const std::string label = BufferSizeItemLabel(frames, dm.streamSampleRate);
            if (ImGui::Selectable(label.c_str(), frames == current)) ChooseBufferSize(dm, frames);
        }
        ImGui::EndCombo();
    }
    PopPopupStyle(popupFont);
    ImGui::SameLine();
    ImGui::TextUnformatted("Buffer Size");
}

const char* FormatPreview()
{
    // Has to be tested before the table, since headphone monitoring also uses the 7.1.4 layout and
    // would otherwise be shown under that name.
    if (liveMixEngine.monitorPathActive.load()) return "Headphones (binaural)";
    for (const MonitorFormatRow& f : kMonitorFormats)
        if (!f.binaural && f.layout == liveMixEngine.monitorFormat.load()) return f.name;
    return "Stereo";
}

void DrawFormatRow(AudioDeviceManager& dm, float comboWidth, float width)
{
    const int32_t outputs = CurrentDeviceOutputs(dm);
    const bool binaural = liveMixEngine.monitorPathActive.load() != 0;
    ImGui::SetNextItemWidth(comboWidth);
    ImGui::SetNextWindowSizeConstraints(ImVec2(comboWidth, 0), ImVec2(width, FLT_MAX));
    const bool popupFont = PushPopupStyle();
    if (ImGui::BeginCombo("Format##mon", FormatPreview())) {
        for (int32_t i = 0; i < 4; ++i) {
            const MonitorFormatRow& f = kMonitorFormats[i];
            // With binaural on, only the headphone row is marked, although the 7.1.4 row has the
            // same layout number.
            const bool selected = f.binaural ? binaural : (!binaural && f.layout == liveMixEngine.monitorFormat.load());
            const bool disabled = !MonitorFormatSelectable(i, outputs);
            if (ImGui::Selectable(f.name, selected, disabled ? ImGuiSelectableFlags_Disabled : 0))
                ChooseMonitorFormat(dm, i);
        }
        ImGui::EndCombo();
    }
    PopPopupStyle(popupFont);
}

// Saves the first rows entries only, which are those the routing block shows.
void SaveShownChannelMap(AudioDeviceManager& dm, int32_t channels, size_t rows)
{
    std::vector<int32_t> saved(rows);
    for (size_t k = 0; k < rows; ++k) saved[k] = liveMixEngine.channelMap[k].load();
    appState.savedChannelMaps[ChannelMapKey(dm, channels)] = std::move(saved);
    SavePrefs();
}

void DrawRoutingBlock(AudioDeviceManager& dm, float fontSize)
{
    const int32_t c = (int32_t)dm.streamChannels;
    // With one or two channels there is nothing worth routing, so the whole block is left out.
    if (c < 3) return;
    ImGui::Dummy(ImVec2(0, 3));
    ImGui::TextColored(ImGui::ColorConvertU32ToFloat4(Palette(Theme::textDisabled)), "Output routing");

    const std::vector<int32_t> speakers = RoutingSpeakers(liveMixEngine.monitorFormat.load(),
                                                          liveMixEngine.monitorPathActive.load() != 0);
    // Rows compare against this one reading, so a remap in one row can't change which later row
    // counts as playing the tone.
    const int32_t tone = liveMixEngine.testToneChannel.load();  // as it was when the block began
    const float comboWidth = std::max(3.8f * fontSize, 52.0f);
    float labelWidth = 0;
    for (int32_t id : speakers) labelWidth = std::max(labelWidth, ImGui::CalcTextSize(SpeakerLabel(id)).x);
    const ImGuiStyle& style = ImGui::GetStyle();
    // Combo, gap, square tone button, gap, widest label and a double gap between columns. With
    // font size 15, spacing 8, frame height 21 and labels up to 30 wide this is 57 + 8 + 21 + 8 +
    // 30 + 16 = 140.
    const float columnWidth = comboWidth + style.ItemSpacing.x + ImGui::GetFrameHeight() + style.ItemSpacing.x +
                              labelWidth + 2 * style.ItemSpacing.x;
    const float x0 = ImGui::GetCursorPosX();
    bool changed = false;
    for (size_t i = 0; i < speakers.size(); ++i) {
        // Three entries per line: index 4 starts a new line's second column, at x0 + columnWidth,
        // while index 3 begins that line.
        if (i % 3 != 0) ImGui::SameLine(x0 + columnWidth * float(i % 3));
        ImGui::PushID((int)i);
        const int32_t o = RoutedOutput(liveMixEngine.channelMap[i].load(), (int32_t)i, c);
        char text[16];
        // Outputs are counted from 0 inside and from 1 on screen.
        std::snprintf(text, sizeof text, "%d", o + 1);
        ImGui::SetNextItemWidth(comboWidth);
        const bool popupFont = PushPopupStyle();
        if (ImGui::BeginCombo("##map", text)) {
            for (int32_t j = 0; j < c; ++j) {
                // The combo has drawn its preview by now, so the buffer can be reused for the
                // items.
                std::snprintf(text, sizeof text, "%d", j + 1);
                if (ImGui::Selectable(text, j == o)) {
                    RemapRoutingRow((int32_t)i, o, j, tone);
                    changed = true;
                }
            }
            ImGui::EndCombo();
        }
        PopPopupStyle(popupFont);
        ImGui::SameLine();
        // Fixed before the button is drawn, so the colour push and pop match even when the click
        // changes the tone. The tone is tied to an output, so rows sharing that output light up
        // together.
        const bool toneHere = tone == o;
        if (toneHere) ImGui::PushStyleColor(ImGuiCol_Button, ImVec4(0.2f, 0.6f, 0.32f, 1.0f));
        if (ImGui::Button(ICON_SPEAKER "##idt", ImVec2(ImGui::GetFrameHeight(), 0)))
            liveMixEngine.testToneChannel = toneHere ? -1 : o;
        if (toneHere) ImGui::PopStyleColor();
        if (ImGui::IsItemHovered()) ShowStyledTooltip("%s", toneHere ? "Stop test tone" : "Test tone");
        ImGui::SameLine();
        ImGui::AlignTextToFramePadding();
        ImGui::TextUnformatted(SpeakerLabel(speakers[i]));
        ImGui::PopID();
    }
    ImGui::Dummy(ImVec2(0, 2));
    if (ImGui::Button("Reset map##rstmap")) {
        // Resets every entry of the map, including those the current format doesn't show.
        for (int32_t k = 0; k < kMonitorChannels; ++k) liveMixEngine.channelMap[k] = k;
        changed = true;
    }
    // One save after the loop covers remaps and the reset alike.
    if (changed) SaveShownChannelMap(dm, c, speakers.size());
}

}  // namespace

std::string BufferSizeItemLabel(int32_t frames, uint32_t streamRate)
{
    // An unopened stream has rate 0, and 48000 then avoids the division by zero. At 48000, 512
    // frames give 512 * 1000 / 48000, shown as "512  (10.7 ms)".
    const double rate = streamRate > 0 ? (double)streamRate : 48000.0;
    char text[48];
    std::snprintf(text, sizeof text, "%d  (%.1f ms)", frames, frames * 1000.0 / rate);
    return text;
}

bool MonitorFormatSelectable(int32_t choice, int32_t deviceOutputs)
{
    if (choice < 0 || choice > 3) return false;
    const MonitorFormatRow& f = kMonitorFormats[choice];
    // A device with 6 outputs allows stereo and 5.1 but not 7.1.4, which needs 12. The headphone
    // row stays open for any device.
    return f.binaural || f.outputsNeeded <= deviceOutputs;
}

int32_t CurrentDeviceOutputs(const AudioDeviceManager& dm)
{
    // Without a valid current device two outputs are assumed, which keeps stereo selectable.
    if (dm.currentDeviceIndex < 0 || dm.currentDeviceIndex >= (int32_t)dm.devices.size()) return 2;
    return (int32_t)dm.devices[(size_t)dm.currentDeviceIndex].outputChannels;
}

std::vector<int32_t> RoutingSpeakers(int32_t monitorLayout, bool binaural)
{
    // A binaural mix reaches the device as two channels whatever layout feeds it, so only left and
    // right can be routed.
    if (binaural || monitorLayout == 0) return {0, 1};
    return GetSpatialFormat(monitorLayout).speakers;
}

const char* SpeakerLabel(int32_t speakerId)
{
    static const char* const kLabels[] = {"L", "R", "C", "LFE", "Ls", "Rs", "Lrs", "Rrs", "Ltf", "Rtf", "Ltr", "Rtr"};
    return speakerId >= 0 && speakerId < 12 ? kLabels[speakerId] : "?";
}

int32_t RoutedOutput(int32_t mapEntry, int32_t row, int32_t openedChannels)
{
    // An entry the open stream can't reach falls back to the row's own number: on a 6-channel
    // stream, entry 9 in row 2 yields 2.
    return mapEntry < 0 || mapEntry >= openedChannels ? row : mapEntry;
}

void RemapRoutingRow(int32_t row, int32_t oldOutput, int32_t newOutput, int32_t toneAtStart)
{
    if (row < 0 || row >= kMonitorChannels) return;
    // Only this row changes; the others are not swapped, so two speakers may end up on one output.
    liveMixEngine.channelMap[row] = newOutput;
    // A tone playing on the row's old output moves along, so the user keeps hearing the speaker
    // being routed.
    if (toneAtStart == oldOutput) liveMixEngine.testToneChannel = newOutput;
}

std::vector<std::string> AudioMismatchLines(const AudioDeviceManager& dm)
{
    std::vector<std::string> lines;
    char text[128];
    // A zero means the value is not known, and no line is made. Asking for 256 and getting 512
    // yields "device is using 512 samples, not 256".
    if (dm.streamBufferFrames > 0 && dm.askedBufferFrames > 0 && dm.streamBufferFrames != dm.askedBufferFrames) {
        std::snprintf(text, sizeof text, "device is using %d samples, not %d", (int)dm.streamBufferFrames,
                      (int)dm.askedBufferFrames);
        lines.push_back(text);
    }
    if (dm.hardwareSampleRate > 0 && dm.hardwareSampleRate != dm.streamSampleRate) {
        std::snprintf(text, sizeof text, "device is at %d Hz - the system is resampling", (int)dm.hardwareSampleRate);
        lines.push_back(text);
    }
    return lines;
}

std::string ChannelMapKey(const AudioDeviceManager& dm, int32_t channels)
{
    const std::string name = CurrentDeviceName(dm);
    // The channel count is part of the key, so one device keeps separate maps for, say, 2 and 6
    // channels. A nameless device is filed under "default".
    return (name.empty() ? std::string("default") : name) + "|" + std::to_string(channels);
}

void ChooseMonitorFormat(AudioDeviceManager& dm, int32_t choice)
{
    // The tone is tied to an output number that may not exist in the new format, so it stops
    // first.
    liveMixEngine.testToneChannel = -1;
    // Asks for all the device offers within 2 to 12: a mono device is asked for 2 channels, one
    // with 32 for 12.
    const uint32_t outputs = (uint32_t)std::clamp(CurrentDeviceOutputs(dm), 2, 12);
    const uint32_t rate = sessionSampleRate.load() ? sessionSampleRate.load() : 48000;
    AppState& a = appState;
    if (choice == MonitorFormat_Binaural) {
        // The fold is set up under the engine mutex, so no block mixes it half configured.
        SetMonitorFormat(liveMixEngine, MonitorFormat_Binaural, rate);
        dm.requestedChannels = outputs;
        if (!ReopenAroundPausedEngine(dm)) dm.message = "Could not reopen the audio device for this monitor format";
        a.monitorLayout = 2;
        a.monitorBinaural = true;
    } else if (choice == MonitorFormat_51 || choice == MonitorFormat_714) {
        // The channel count is put into dm before the reopen, which receives nothing else that
        // states it.
        dm.requestedChannels = choice == MonitorFormat_51 ? 6 : 12;
        SetMonitorFormat(liveMixEngine, choice, rate);
        if (!ReopenAroundPausedEngine(dm)) dm.message = "Could not reopen the audio device for this monitor format";
        // If the stream came back with fewer than 3 channels, the surround mix can't be played
        // out, so both the engine and the stored choice go back to stereo.
        if (dm.streamChannels < 3) {
            SetMonitorFormat(liveMixEngine, MonitorFormat_Stereo, rate);
            a.monitorLayout = 0;
        } else {
            a.monitorLayout = choice;
        }
        a.monitorBinaural = false;
    } else {
        SetMonitorFormat(liveMixEngine, MonitorFormat_Stereo, rate);
        dm.requestedChannels = outputs;
        if (!ReopenAroundPausedEngine(dm)) dm.message = "Could not reopen the audio device for this monitor format";
        a.monitorLayout = 0;
        a.monitorBinaural = false;
    }
    // The opened channel count may have changed, so the map is applied again after the reopen and
    // before the save.
    ApplyOutputChannelMap(dm);
    SavePrefs();
}

void ChooseBufferSize(AudioDeviceManager& dm, int32_t frames)
{
    const uint32_t snapped = (uint32_t)SnapBufferSize(frames);
    // The second test also reopens when the size is already requested but was not the one last
    // asked of the device.
    if (snapped != dm.requestedBufferFrames || dm.askedBufferFrames != snapped) {
        const uint32_t previous = dm.requestedBufferFrames;
        dm.requestedBufferFrames = snapped;
        if (!ReopenAroundPausedEngine(dm)) {
            // A refused size is rolled back and the stream opened once more with the old one. The
            // message is set only if that leaves the output alive.
            dm.requestedBufferFrames = previous;
            ReopenAroundPausedEngine(dm);
            if (!dm.outputDead) dm.message = "The audio device refused this buffer size";
        }
    }
    // Takes the value from dm, so after a refusal the restored size is stored, not the refused
    // one.
    appState.audioBufferFrames = (int32_t)dm.requestedBufferFrames;
    SavePrefs();
}

void DrawSettingsAudioSection(float width, float fontSize, float frameSeconds)
{
    AudioDeviceManager& dm = audioDeviceManager;
    const ImGuiStyle& style = ImGui::GetStyle();
    // What is left for the combo beside its label: width 400 with a label 45 wide and inner
    // spacing 4 gives 335, so at font size 15 the 330 limit applies.
    const float deviceRoom = width - ImGui::CalcTextSize("Device").x - 16 - style.ItemInnerSpacing.x;
    const float wideCombo = std::max(1.0f, std::min(22.0f * fontSize, deviceRoom));
    const float narrowCombo = MonitorFormatComboWidth(width);

    DrawDriverRow(dm, wideCombo, width);

    settingsDeviceRefreshTimer += frameSeconds;
    // Looks for added or removed devices about every 3 seconds. This runs before the device row,
    // so the row is drawn from the new list.
    if (settingsDeviceRefreshTimer > 3.0f) {
        RescanOutputDevices(dm);
        settingsDeviceRefreshTimer = 0.0f;
    }

    // With no devices the device, rate and buffer rows disappear, while the driver row stays so
    // another driver can be tried.
    if (!dm.devices.empty()) {
        DrawDeviceRow(dm, wideCombo, width);
        DrawRateAndBufferRows(dm, narrowCombo, width);
    }
    DrawFormatRow(dm, narrowCombo, width);

    for (const std::string& line : AudioMismatchLines(dm))
        ImGui::TextColored(ImGui::ColorConvertU32ToFloat4(Palette(Theme::warningText)), "%s", line.c_str());
    DrawRoutingBlock(dm, fontSize);
}
