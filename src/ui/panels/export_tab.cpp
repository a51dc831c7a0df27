/*
 * Draws the export settings and starts the export job from them. The controls edit AppState
 * directly; each frame DrawExportTab gathers the gates that decide whether the button is live, and
 * a press asks for a path, turns the settings into ExportJobOptions and starts a thread. From then
 * on the flags and texts in exportState link the job and the UI, and ReportExportOutcome,
 * registered as the completion callback, turns the result into a status message.
 */
#include "ui/panels/export_tab.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <mutex>

#include "platform/file_dialog_hooks.h"
#include "session/prefs.h"
#include "base/text_utils.h"
#include "ui/shell/theme.h"
#include "platform/thread_runners.h"
#include "audio/mix_engine.h"
#include "export/delivery_preview.h"
#include "session/export_job.h"
#include "export/export_rollback.h"
#include "export/export_state.h"
#include "audio/spatial_format.h"
#include "library/file_locations.h"
#include "model/app_state.h"
#include "model/project.h"
#include "ui/panels/style_scopes.h"
#include "base/session_log.h"

namespace {

constexpr const char* kExportIcon = "\xEE\x82\x9A";  // U+E09A

// In these lists the position is the value: here 1 means multichannel, and below it 1 means source
// channels.
const char* const kTrackLayoutItems[] = {"Multi-mono", "Multichannel"};
const char* const kChannelModeItems[] = {"Conform to layout", "Keep source channels"};
// The position is stored in exportWavLayout and passed on to GetSpatialFormat, so the order must
// follow that function's layout numbers.
const char* const kWavLayoutItems[] = {"Stereo", "5.1", "7.1.4", "AmbiX"};
// The position is stored in exportWavLUFSIndex, so inserting an entry anywhere but at the end
// shifts existing choices.
const char* const kLufsItems[] = {"Off", "-14 LUFS (streaming)", "-16 LUFS", "-18 LUFS", "-23 LUFS (EBU R128)"};

// An index out of range shows the nearest item but is not corrected until the user picks one.
// Picking the current item again also returns true, so callers run their follow-up then too.
bool Combo(const char* id, int& index, const char* const* items, int count, float width)
{
    bool changed = false;
    PushComboStyle();
    ImGui::SetNextItemWidth(width);
    if (ImGui::BeginCombo(id, items[std::clamp(index, 0, count - 1)])) {
        for (int i = 0; i < count; i++)
            if (ImGui::Selectable(items[i], i == index)) {
                index = i;
                changed = true;
            }
        ImGui::EndCombo();
    }
    PopComboStyle();
    return changed;
}

// A checkbox of a section, coloured by the section's state and its own.
void SectionCheckbox(const char* label, bool& value, bool sectionOn)
{
    // Counted before the checkbox is drawn: a click changes value, and testing it again afterwards
    // would pop a different number of colours than was pushed.
    int pushed = 0;
    if (!sectionOn || !value) {
        // An unticked box in an active section is the faintest, every box of an inactive section
        // uses the plain disabled colour, and a ticked box in an active section keeps the theme's
        // colours.
        const ImU32 c = sectionOn ? themePalette.WithAlpha(Theme::textDisabled, 96) : themePalette[Theme::textDisabled];
        ImGui::PushStyleColor(ImGuiCol_Text, c);
        ImGui::PushStyleColor(ImGuiCol_CheckMark, c);
        pushed = 2;
    }
    ImGui::Checkbox(label, &value);
    ImGui::PopStyleColor(pushed);
}

// Leaves the cursor on the same line at xv, so the next item drawn becomes the row's control.
void RowLabel(const char* label, float x0, float xv)
{
    ImGui::SetCursorPosX(x0);
    // Lowers the text to the baseline of the framed control that follows.
    ImGui::AlignTextToFramePadding();
    ImGui::PushStyleColor(ImGuiCol_Text, themePalette[Theme::textDisabled]);
    ImGui::TextUnformatted(label);
    ImGui::PopStyleColor();
    ImGui::SameLine(xv);
}

void Separator(float width)
{
    const ImVec2 p = ImGui::GetCursorScreenPos();
    ImGui::GetWindowDrawList()->AddLine(p, ImVec2(p.x + width, p.y), themePalette.WithAlpha(Theme::border, 80), 1.0f);
    // Drawing into the draw list does not move the cursor, so this reserves the height.
    ImGui::Dummy(ImVec2(0, 6));
}

}  // namespace

bool ExportWorkAreaSet(float in, float out)
{
    // A negative end counts as not set, and an empty or reversed range is refused: 0 to 5 passes,
    // 2 to 2 and 5 to 3 do not.
    return in >= 0.0f && out >= 0.0f && out > in;
}

// Turns the tab's settings and the chosen path into plain values. A path /a/b/Scene gives the
// folder /a/b and the session name Scene; an extension would stay in the name.
ExportJobOptions MakeExportJobOptions(const AppState& a, const Project& project, const std::string& chosenPath)
{
    ExportJobOptions o;
    const std::filesystem::path chosen(chosenPath);
    // A bare name has no parent, so the whole text then serves as the folder.
    o.outputFolder = chosen.has_parent_path() ? chosen.parent_path().string() : chosenPath;
    o.sessionName = chosen.filename().string();
    // A path ending in a separator has no file name.
    if (o.sessionName.empty()) o.sessionName = "Zelkora";
    o.formatAAF = a.exportFormatAAF;
    o.formatWAV = a.exportFormatWAV;
    o.wavMixdown = a.exportWavMixdown;
    o.wavStems = a.exportWavStems;
    o.wavTracks = a.exportWavTracks;
    o.wavClips = a.exportWavClips;
    o.reverbStem = a.exportReverbStem;
    o.withHandles = true;
    // -1 stands for the full source and overrides the duration, whose field is greyed out in that
    // case.
    o.handleSeconds = a.handleFullSource ? -1.0f : a.handleDuration;
    o.fadeIn = a.fadeInDuration;
    o.fadeOut = a.fadeOutDuration;
    o.snapToFrames = false;
    o.aafMarkers = a.exportAAFMarkers;
    o.aafVolAuto = a.exportAAFVolAuto;
    o.aafSourceChannels = a.exportAAFSourceChannels;
    o.aafMultichannelTracks = a.exportAAFMultichannelTracks;
    o.fillVirtual = true;
    const bool range = ExportWorkAreaSet(a.workAreaIn, a.workAreaOut);
    // Both ends fall back to -1 together, so the job never gets half a range.
    o.rangeStart = range ? a.workAreaIn : -1.0f;
    o.rangeEnd = range ? a.workAreaOut : -1.0f;
    o.sampleRate = a.projectSampleRate;
    o.fps = project.fps;
    o.totalDuration = project.totalDuration;
    o.startTC = project.startTC;
    o.dropFrame = project.dropFrame != 0;
    const TrackLayout& layout = project.trackLayout;
    // The count is capped before it indexes the busses, and zero or less gives no names.
    for (int i = 0; i < std::min(layout.busCount, int(kMaxBusses)); i++)
        o.busNames.emplace_back(FixedText(layout.busses[i].name));
    return o;
}

// WAV needs at least one output and voices that are ready, even when AAF is ticked as well: AAF
// plus WAV with no output chosen keeps the button off. AAF alone does not wait for the voices.
bool ExportButtonEnabled(const AppState& a, const ExportGates& g)
{
    if (!g.hasLayers || !g.saveDialog || g.exporting) return false;
    if (!a.exportFormatAAF && !a.exportFormatWAV) return false;
    if (a.exportFormatWAV) {
        const bool anyOutput = a.exportWavMixdown || a.exportWavStems || a.exportWavTracks || a.exportWavClips;
        if (!anyOutput || !g.voicesReady) return false;
    }
    return true;
}

std::string ExportButtonLabel(const AppState& a, bool exporting)
{
    // A running export wins over the formats, and the test for both formats has to come before the
    // tests for one.
    const char* text = exporting                                  ? " Exporting\xE2\x80\xA6"
                       : a.exportFormatAAF && a.exportFormatWAV ? " Export AAF + WAV"
                       : a.exportFormatAAF                      ? " Export AAF"
                       : a.exportFormatWAV                      ? " Export WAV"
                                                                : " Export";
    return std::string(kExportIcon) + text;
}

// Returns an empty string for layout 0, stereo, and the tab then leaves the line out.
std::string ExportChannelLine(int layout)
{
    if (layout <= 0) return "";
    const SpatialFormat format = GetSpatialFormat(layout);
    // Ambisonic channels are not speakers, so they get a fixed text before the speaker list is
    // used.
    if (format.ambisonic) return "Channels: W Y Z X (ACN / SN3D)";
    static const char* const kNames[] = {"L", "R", "C", "LFE", "Ls", "Rs", "Lrs", "Rrs", "Ltf", "Rtf", "Ltr", "Rtr"};
    std::string names;
    for (int32_t id : format.speakers) {
        if (!names.empty()) names += ' ';
        // Speakers 0, 1 and 2 give "L R C"; an id outside the table shows as a question mark
        // instead of reading past it.
        names += (id >= 0 && id < 12) ? kNames[id] : "?";
    }
    return "Channels: " + names;
}

// Runs as exportState.onExportComplete, set by StartExportThread, and tells success from failure
// by exportFailed alone.
void ReportExportOutcome()
{
    if (!exportState.exportFailed.load()) {
        SetStatusMessage("Export complete", 5.0f);
        return;
    }
    // The reason stays on screen (with the layer or file it names): the footer showed the job's
    // own text only for the moment before this. The job's reason when its text carries it, else
    // what its text says after "FAILED - " (a thread that died or never started).
    const std::string text = exportState.exportStatusText.Get();
    std::string reason = ExportFailureReason;
    if (reason.empty() || text.find(reason) == std::string::npos) {
        const size_t at = text.find("FAILED - ");
        // 9 is the length of the marker: "FAILED - disk full" gives "disk full". Without the
        // marker the reason is emptied and the plain message below is used.
        reason = at == std::string::npos ? std::string() : text.substr(at + 9);
    }
    if (reason.empty())
        SetStatusMessage("Export failed", 5.0f);
    else
        SetStatusMessage("Export failed - " + reason, 10.0f);
}

bool StartExportThread(const ExportJobOptions& options)
{
    return StartExportThread(options, ExportThreadStackBytes);
}

// Call it only while no export runs: it resets the shared flags and texts without looking at them,
// and for the tab the exporting gate of the button ensures this. False means that no thread
// started; the failure is then also reported through errorFlag.
bool StartExportThread(const ExportJobOptions& options, size_t stackBytes)
{
    ExportState& e = exportState;
    // The delivery names the sounds where they are now. Both the project and the list of known
    // locations belong to this thread, so the export's thread is spared them.
    if (!appState.busyWork.busy.load()) {
        RefreshProjectFilePaths(activeProject);
        RecordProjectFileLocations(activeProject);
    }
    e.exportStatusText.Set("Exporting\xE2\x80\xA6");
    // The results of the last run are cleared before exporting goes up, so a reader that sees this
    // run's exporting flag does not take the old result for the new one.
    e.exportDone.store(false);
    e.exportFailed.store(false);
    e.exporting.store(true);
    e.onExportComplete = ReportExportOutcome;
    e.errorText[0] = '\0';
    e.errorFlag.store(false);
    // The export works on its own copies of the project, its voices and the delivery
    // preferences, taken here: the UI goes on editing the live ones while it runs.
    ExportJobOptions taken = options;
    const ExportJobInputs inputs = TakeExportInputs(taken);
    // The function lives on the heap and holds its own copies of both values, because this call
    // returns while the job is still running.
    auto* job = new std::function<void()>([taken, inputs] { RunExportJob(taken, *inputs.project, *inputs.voices); });
    if (StartHeapFunctionThread(e.thread, stackBytes, job, {&e.errorFlag, e.errorText, sizeof e.errorText}))
        return true;
    // No thread: the watch must still end the export, or everything waiting on it waits for ever.
    std::snprintf(e.errorText, sizeof e.errorText, "%s", "the export thread could not be started");
    // Set after the text is written, so a reader that sees the flag finds the complete message.
    e.errorFlag.store(true);
    LogLine("[Export] The export thread could not be started\n");
    return false;
}

void DrawExportTab(ImDrawList* drawList, const UILayout& layout)
{
    AppState& a = appState;
    const float W = layout.sidePanelWidth, H = layout.panelHeight;
    // The outer panel never scrolls; only the content child inside it does, which keeps the title
    // and the footer with the button in place.
    ImGui::BeginChild("##export_panel", ImVec2(W, H), ImGuiChildFlags_None,
                      ImGuiWindowFlags_NoScrollbar | ImGuiWindowFlags_NoScrollWithMouse);
    const ImVec2 origin = ImGui::GetWindowPos();
    drawList->AddRectFilled(origin, ImVec2(origin.x + W, origin.y + H), themePalette[Theme::panelBg]);
    // Remembered because the font may not be loaded, and PopFont at the end must match a real
    // push.
    const bool fontPushed = PushFontIfLoaded(PopupFont());
    const float F = ImGui::GetFontSize();
    const ImGuiStyle& style = ImGui::GetStyle();

    ImGui::SetCursorPos(ImVec2(16, 10));
    ImGui::PushStyleColor(ImGuiCol_Text, themePalette[Theme::textMuted]);
    ImGui::TextUnformatted("EXPORT");
    ImGui::PopStyleColor();
    // The same test MakeExportJobOptions uses, so the mark shows exactly when the export will be
    // limited to the range.
    if (ExportWorkAreaSet(a.workAreaIn, a.workAreaOut)) {
        ImGui::SameLine(W - 112);
        ImGui::PushStyleColor(ImGuiCol_Text, themePalette.WithAlpha(Theme::accent, 160));
        ImGui::TextUnformatted("work area");
        ImGui::PopStyleColor();
    }
    const float bh = ImGui::GetFrameHeight();
    // With a frame height of 24 the footer takes 48, and a panel 600 high leaves 522 for the
    // content below the title.
    const float footerH = bh + 24.0f;
    const float contentW = W - 32.0f;

    ImGui::SetCursorPos(ImVec2(16, 30));
    // The height is kept at 1 or more because ImGui reads zero or a negative size as the remaining
    // space.
    ImGui::BeginChild("##exp_content", ImVec2(contentW, std::max(1.0f, H - 30 - footerH)));
    // A checkbox is one frame height wide plus the inner spacing, so the row labels line up with
    // the text of the section checkboxes.
    const float x0 = ImGui::GetFrameHeight() + style.ItemInnerSpacing.x;
    float widest = 0;
    // The widest of these sets the column where the controls start. A longer row label has to join
    // the list, or its control would be drawn over it.
    for (const char* l : {"Normalize", "Placement", "Bounce", "Include", "Handles"})
        widest = std::max(widest, ImGui::CalcTextSize(l).x);
    const float xv = x0 + widest + style.ItemSpacing.x;
    const float comboW = std::max(10.0f * F, 140.0f);

    SectionCheckbox("AAF Session", a.exportFormatAAF, true);
    ImGui::Dummy(ImVec2(0, 2));
    // Read after the checkbox, so a click enables or greys the section in the same frame.
    const bool aaf = a.exportFormatAAF;
    ImGui::BeginDisabled(!aaf);
    RowLabel("Tracks", x0, xv);
    int trackLayout = a.exportAAFMultichannelTracks ? 1 : 0;
    if (Combo("##aaftracklayout", trackLayout, kTrackLayoutItems, 2, comboW)) {
        a.exportAAFMultichannelTracks = trackLayout == 1;
        ForceDeliveryPreview();
    }
    ImGui::Dummy(ImVec2(0, 4));
    RowLabel("Channels", x0, xv);
    int channelMode = a.exportAAFSourceChannels ? 1 : 0;
    if (Combo("##aafchannelmode", channelMode, kChannelModeItems, 2, comboW)) {
        a.exportAAFSourceChannels = channelMode == 1;
        ForceDeliveryPreview();
    }
    ImGui::Dummy(ImVec2(0, 4));
    RowLabel("Handles", x0, xv);
    ImGui::BeginDisabled(a.handleFullSource);
    ImGui::SetNextItemWidth(std::max(4.0f * F, 48.0f));
    // The clamp flag also holds typed values to 0.1 to 10 seconds; without it only dragging would
    // be limited.
    ImGui::DragFloat("##hdl", &a.handleDuration, 0.1f, 0.1f, 10.0f, "%.1fs", ImGuiSliderFlags_AlwaysClamp);
    ImGui::EndDisabled();
    ImGui::SameLine();
    SectionCheckbox("Full source", a.handleFullSource, aaf);
    ImGui::Dummy(ImVec2(0, 4));
    RowLabel("Include", x0, xv);
    SectionCheckbox("Clip gain", a.exportAAFVolAuto, aaf);
    ImGui::SameLine();
    SectionCheckbox("Markers", a.exportAAFMarkers, aaf);
    ImGui::EndDisabled();
    ImGui::Dummy(ImVec2(0, 6));
    Separator(contentW);

    SectionCheckbox("WAV Bounce", a.exportFormatWAV, true);
    ImGui::Dummy(ImVec2(0, 2));
    const bool wav = a.exportFormatWAV;
    ImGui::BeginDisabled(!wav);
    RowLabel("Bounce", x0, xv);
    SectionCheckbox("Mix", a.exportWavMixdown, wav);
    ImGui::SameLine();
    SectionCheckbox("Stems", a.exportWavStems, wav);
    ImGui::SameLine();
    SectionCheckbox("Tracks", a.exportWavTracks, wav);
    ImGui::SameLine();
    SectionCheckbox("Clips", a.exportWavClips, wav);
    ImGui::Dummy(ImVec2(0, 2));
    // Takes what is left beside the labels less a margin of 8, up to 180: a content width of 268
    // with xv at 100 gives 160.
    const float wavComboW = std::min(contentW - xv - 8.0f, 180.0f);
    RowLabel("Layout", x0, xv);
    // Works on a clamped copy; a stored value out of range is replaced only when the user picks an
    // item.
    int wavLayout = std::clamp(a.exportWavLayout, 0, 3);
    if (Combo("##wavlayout", wavLayout, kWavLayoutItems, 4, wavComboW)) a.exportWavLayout = std::clamp(wavLayout, 0, 3);
    // Built from the stored layout after the combo, so the line matches a new choice at once.
    const std::string channels = ExportChannelLine(std::clamp(a.exportWavLayout, 0, 3));
    if (!channels.empty()) {
        ImGui::Dummy(ImVec2(0, 2));
        ImGui::SetCursorPosX(xv);
        ImGui::PushStyleColor(ImGuiCol_Text, themePalette.WithAlpha(Theme::textDisabled, 178));
        ImGui::TextUnformatted(channels.c_str());
        ImGui::PopStyleColor();
    }
    ImGui::Dummy(ImVec2(0, 2));
    RowLabel("Normalize", x0, xv);
    int lufs = std::clamp(a.exportWavLUFSIndex, 0, 4);
    if (Combo("##wavlufs", lufs, kLufsItems, 5, wavComboW)) {
        a.exportWavLUFSIndex = std::clamp(lufs, 0, 4);
        // The only setting in this tab whose change saves the preferences right here.
        SavePrefs();
    }
    ImGui::EndDisabled();
    ImGui::Dummy(ImVec2(0, 6));
    Separator(contentW);

    RowLabel("Reverb", x0, xv);
    const bool reverbOn = liveMixEngine.reverbSettings.enabled.load() != 0;
    // A wet stem needs the reverb switched on and at least one format; the tick itself is kept
    // while the box is greyed.
    ImGui::BeginDisabled(!((aaf || wav) && reverbOn));
    SectionCheckbox("Wet stem", a.exportReverbStem, aaf || wav);
    ImGui::EndDisabled();
    ImGui::EndChild();

    const float footerTop = origin.y + H - footerH;
    drawList->AddLine(ImVec2(origin.x + 16, footerTop), ImVec2(origin.x + W - 16, footerTop),
                      themePalette.WithAlpha(Theme::textDisabled, 30), 1.0f);
    ExportGates gates;
    {
        // The inner scope lets go of the layers before the button is handled, so the lock is not
        // held while the file dialog is open.
        std::lock_guard<std::recursive_mutex> lock(activeProject.layersLock);
        gates.hasLayers = !activeProject.layers.empty();
    }
    // The press below calls this hook directly; the gate keeps the button off while it is null.
    gates.saveDialog = fileDialogHooks.saveExport != nullptr;
    // Voices still waiting for their first render are rendered by the export's own copy of them.
    gates.voicesReady = liveMixEngine.voicesReady.load() != 0;
    gates.exporting = exportState.exporting.load();
    char label[64];
    // The longest label takes 20 bytes including the 3 of the icon, so the buffer does not cut it.
    std::snprintf(label, sizeof label, "%s", ExportButtonLabel(a, gates.exporting).c_str());
    ImGui::SetCursorScreenPos(ImVec2(origin.x + 16, footerTop + (footerH - bh) / 2.0f));
    PushPrimaryButtonStyle();
    ImGui::BeginDisabled(!ExportButtonEnabled(a, gates));
    const bool pressed = ImGui::Button(label, ImVec2(0, bh));
    ImGui::EndDisabled();
    PopPrimaryButtonStyle();
    // Handled after the disabled block and the button style are closed, so neither is open during
    // the dialog. An empty path starts nothing.
    if (pressed) {
        const std::string chosen = fileDialogHooks.saveExport();
        if (!chosen.empty()) {
            const ExportJobOptions options = MakeExportJobOptions(a, activeProject, chosen);
            StartExportThread(options);
        }
    }

    // The font was pushed inside the child window, so it is popped before that window ends.
    if (fontPushed) ImGui::PopFont();
    ImGui::EndChild();
}
