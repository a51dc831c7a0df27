/*
 * Draws six groups of settings with immediate-mode widgets, where a control writes straight into
 * the shared preference state in the frame it is changed. Checkboxes, radio buttons and list rows
 * that save do so at once, while drag fields wait until they are released, so a drag causes one
 * save instead of one per frame. The texts for intervals, export history and check age come from
 * plain functions that take values and touch no GUI state. Export statistics pass through a cache
 * that outlives the frame, and the update texts are rebuilt on each draw from the current record
 * and check time. The draw functions need an open window, and their style pushes and disabled
 * scopes must stay balanced on every path.
 */
#include "ui/panels/settings_sections.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "model/busy_work.h"
#include "session/demo_content.h"
#include "session/prefs.h"
#include "platform/shell_hooks.h"
#include "ui/shell/theme.h"
#include "session/update_check.h"
#include "base/version.h"
#include "audio/audio_device_manager.h"
#include "build/build_settings.h"
#include "export/export_state.h"
#include "imgui.h"
#include "ledger/ledger_files.h"
#include "ledger/ledger_index.h"
#include "ledger/provenance_switches.h"
#include "model/app_state.h"
#include "picture/picture_displays.h"
#include "session/picture_output.h"
#include "picture/picture_output_state.h"
#include "presets/preset_services.h"
#include "ui/panels/style_scopes.h"

// Starts with a refresh time of -1e9, so the first draw sees an age far above 60 s and fetches the
// statistics.
LedgerStatsCache settingsLedgerStats;

namespace {

// One row of the auto-save list: the text shown and the seconds stored in the preference.
struct AutoSaveInterval {
    const char* label;
    float seconds;
};
// The loops and range checks below use a literal 6, and the fallback index 2 means the 5 min row,
// so adding, removing or reordering rows means changing those numbers too.
constexpr AutoSaveInterval kAutoSaveIntervals[] = {
    {"1 min", 60}, {"2 min", 120}, {"5 min", 300}, {"10 min", 600}, {"15 min", 900}, {"30 min", 1800},
};

// Looks the entry up in the palette on each call, so a palette change shows in the next frame.
ImVec4 Colour(int entry) { return ImGui::ColorConvertU32ToFloat4(themePalette[entry]); }

// An integer drag field over a float preference, whole numbers in [lo, hi]; saves the
// preferences once the field is released after an edit.
void DragWholeMs(const char* id, float& value, int lo, int hi, float speed, const char* format, float fontSize)
{
    // The field works on a rounded copy, so a stored 12.6 shows as 13 but stays 12.6 until the
    // user edits it.
    int v = (int)std::lround(value);
    ImGui::SetNextItemWidth(5 * fontSize);
    // AlwaysClamp also limits values typed into the field, which a plain drag range does not.
    if (ImGui::DragInt(id, &v, speed, lo, hi, format, ImGuiSliderFlags_AlwaysClamp))
        value = (float)std::clamp(v, lo, hi);
    // True once, in the frame the field is released after a change. This must follow the DragInt
    // directly because it asks about the last item drawn.
    if (ImGui::IsItemDeactivatedAfterEdit()) SavePrefs();
}

// Saves only in the frame the box is toggled; the new value is already in place by then.
void CheckboxSaving(const char* label, bool* value)
{
    if (ImGui::Checkbox(label, value)) SavePrefs();
}

// Call this right after the widget it is for, since the hover test refers to the last item
// submitted.
void HandCursorWhileHovered()
{
    if (ImGui::IsItemHovered()) ImGui::SetMouseCursor(ImGuiMouseCursor_Hand);
}

}  // namespace

int32_t AutoSaveIntervalIndex(float seconds)
{
    // The comparison is strict: 300.4 matches the 300 row, but 301 is a full second away and
    // matches none.
    for (int32_t i = 0; i < 6; ++i)
        if (std::fabs(kAutoSaveIntervals[i].seconds - seconds) < 1.0f) return i;
    // Only the displayed row falls back. A stored 450 s is shown as 5 min and keeps its value
    // until a row is picked.
    return 2;
}

const char* AutoSaveIntervalLabel(int32_t index)
{
    // An index out of range gives an empty string and not null, so the result can go straight to
    // the combo as its preview.
    return index >= 0 && index < 6 ? kAutoSaveIntervals[index].label : "";
}

std::string ExportHistoryText(const LedgerStats& stats)
{
    if (!stats.valid) return std::string();
    // Converting before the division keeps the fraction that the GB form prints.
    const double mib = (double)stats.totalBytes / 1048576.0;
    char text[96];
    const char* plural = stats.exports == 1 ? "" : "s";
    // 2684354560 bytes are 2560 MB, which is not below 1024 and so prints as 2.5 GB.
    if (mib < 1024)
        std::snprintf(text, sizeof text, "Export history: %d export%s, %.0f MB", stats.exports, plural, mib);
    else
        std::snprintf(text, sizeof text, "Export history: %d export%s, %.1f GB", stats.exports, plural, mib / 1024);
    return text;
}

std::string LastCheckedText(int64_t a)
{
    char text[64];
    // A negative age, as after the system clock was set back, also lands here.
    if (a < 60) return "Last checked just now.";
    // The divisions drop the remainder, so an age of 7199 s reads 1 hr and 172800 s reads 2 days.
    if (a < 3600)
        std::snprintf(text, sizeof text, "Last checked %lld min ago.", (long long)(a / 60));
    else if (a < 86400)
        std::snprintf(text, sizeof text, "Last checked %lld hr ago.", (long long)(a / 3600));
    else {
        const long long d = a / 86400;
        std::snprintf(text, sizeof text, "Last checked %lld day%s ago.", d, d == 1 ? "" : "s");
    }
    return text;
}

void SetConfidentialDelivery(bool on)
{
    // The two delivery flags are the inverse of the preference. Going through this function keeps
    // the three in step; saving is left to the caller.
    appState.confidentialDelivery = on;
    writeIdentityFields = !on;
    embedProvenanceBlocks = !on;
}

void DrawSettingsPictureSection(float fontSize)
{
    AppState& a = appState;
    ImGui::AlignTextToFramePadding();
    ImGui::TextUnformatted("Video Sync Offset");
    ImGui::SameLine();
    DragWholeMs("##avsync", a.avSyncOffsetMs, -500, 500, 0.5f, "%d ms", fontSize);
    ImGui::SameLine();
    const AudioDeviceManager& dm = audioDeviceManager;
    // The fallback rate keeps the division below from dividing by zero while no stream rate is
    // known.
    const double rate = dm.streamSampleRate > 0 ? (double)dm.streamSampleRate : 48000.0;
    // For example, 480 frames at 48000 Hz give 10 ms.
    const double compensation = dm.latencyFrames > 0 ? dm.latencyFrames / rate * 1000.0 : 0.0;
    ImGui::TextColored(Colour(Theme::textDisabled), "Automatic Compensation: %.0f ms", compensation);

    const bool secondDisplay = HasSecondDisplay(pictureManager.pictureDisplays, pictureManager.pictureDisplayCount,
                                                pictureOutputPrefs.pictureEngineDisabled);
    // A pinned mixer keeps the rows below visible even without a second display, so its output
    // status can still be read.
    if (!secondDisplay && !a.mixerPinned) return;
    PictureOutputPrefs& p = pictureOutputPrefs;
    ImGui::AlignTextToFramePadding();
    ImGui::TextUnformatted("Picture Output");
    ImGui::SameLine();
    // A radio button reports a click even when it is already selected; the second test avoids a
    // needless save.
    if (ImGui::RadioButton("Native##pq", p.pictureQuality == 0) && p.pictureQuality != 0) {
        p.pictureQuality = 0;
        SavePrefs();
    }
    ImGui::SameLine();
    // Any nonzero quality counts as Draft here, and choosing Draft stores 1.
    if (ImGui::RadioButton("Draft##pq", p.pictureQuality != 0) && p.pictureQuality == 0) {
        p.pictureQuality = 1;
        SavePrefs();
    }
    ImGui::SameLine();
    ImGui::TextUnformatted("   Display Offset");
    ImGui::SameLine();
    DragWholeMs("##pictureoffset", p.pictureOutputOffsetMs, -250, 250, 0.5f, "%d ms", fontSize);
    if (a.mixerPinned) {
        PictureOutputStatus status;
        GetPictureOutputStatus(status);
        ImGui::TextColored(Colour(Theme::textDisabled), "%s, %dx%d, %.2f Hz", status.displayName, (int)status.width,
                           (int)status.height, status.refreshHz);
        // An empty first character means there is no error, and the line is left out.
        if (status.errorText[0]) ImGui::TextColored(Colour(Theme::textDisabled), "%s", status.errorText);
    } else {
        ImGui::TextColored(Colour(Theme::textDisabled), "V sends the picture to the other display");
    }
}

void DrawSettingsWorkflowSection(float fontSize)
{
    AppState& a = appState;
    CheckboxSaving("Follow selection##af", &a.audioFocusLatched);
    CheckboxSaving("Import Chains as groups##chain", &a.chainsImportAsGroup);
    if (ImGui::Checkbox("Extend short sources##extshort", &a.extendShortSources)) {
        // The separate global must follow the preference, so both are set before the save.
        extendShortSources = a.extendShortSources;
        SavePrefs();
    }
    // The auto-save switch and interval reach the file with the next preferences save.
    if (ImGui::Checkbox("Auto-save##as", &a.autoSaveEnabled)) a.autoSaveTimer = 0;
    ImGui::SameLine();
    ImGui::SetNextItemWidth(5 * fontSize);
    // The list is greyed out while auto-save is off, though it still shows the stored interval.
    ImGui::BeginDisabled(!a.autoSaveEnabled);
    const int32_t current = AutoSaveIntervalIndex(a.autoSaveInterval);
    // The style is pushed whether or not the list opens, so the matching pop sits outside the
    // combo block.
    const bool popupFont = PushPopupStyle();
    if (ImGui::BeginCombo("##asint", AutoSaveIntervalLabel(current))) {
        for (int32_t i = 0; i < 6; ++i)
            if (ImGui::Selectable(kAutoSaveIntervals[i].label, i == current)) {
                // Picking a row also restarts the timer, so the new interval is counted in full
                // from this moment.
                a.autoSaveInterval = kAutoSaveIntervals[i].seconds;
                a.autoSaveTimer = 0;
            }
        ImGui::EndCombo();
    }
    PopPopupStyle(popupFont);
    ImGui::EndDisabled();
}

void DrawSettingsDeliverySection(double now)
{
    AppState& a = appState;
    // A delivery in progress keeps the confidentiality it started with.
    ImGui::BeginDisabled(IsBusy());
    // Edited as a copy, because the preference must change together with the flags that depend on
    // it.
    bool confidential = a.confidentialDelivery;
    if (ImGui::Checkbox("Confidential delivery##confd", &confidential)) {
        SetConfidentialDelivery(confidential);
        SavePrefs();
    }
    // Disabled scopes nest: passing false here does not re-enable the boxes while the outer scope
    // is disabled. The preference is read after the checkbox, so a toggle takes effect in the same
    // frame.
    ImGui::BeginDisabled(a.confidentialDelivery);
    CheckboxSaving("Source record in delivery folder##prov", &a.writeProvenanceFile);
    CheckboxSaving("Source stamp in filenames##ptok", &a.embedPrintToken);
    ImGui::EndDisabled();
    ImGui::EndDisabled();

    LedgerStatsCache& cache = settingsLedgerStats;
    // A refresh time ahead of now was taken on another GUI clock (each GUI context starts its own).
    if (now - cache.refreshedAt > 60.0 || now < cache.refreshedAt) {
        // An invalid result is cached as well, so a failed read is not repeated every frame. With
        // a refresh at 100 s, the next comes once the clock is past 160 s.
        const LedgerStats stats = GetLedgerStats();
        cache.exports = stats.exports;
        cache.totalBytes = stats.totalBytes;
        cache.valid = stats.valid;
        cache.refreshedAt = now;
    }
    LedgerStats shown;
    shown.exports = cache.exports;
    shown.totalBytes = cache.totalBytes;
    shown.valid = cache.valid;
    const std::string line = ExportHistoryText(shown);
    if (line.empty()) return;
    ImGui::TextColored(Colour(Theme::textDisabled), "%s", line.c_str());
    // Plain text reports no clicks, so the hover test and the mouse button together make the line
    // act as a link.
    if (ImGui::IsItemHovered()) {
        ImGui::SetMouseCursor(ImGuiMouseCursor_Hand);
        // The hook may be unset, in which case the click does nothing.
        if (ImGui::IsMouseClicked(ImGuiMouseButton_Left) && shellHooks.revealInExplorer) {
            const std::string folder = GetPrintsDir();
            if (!folder.empty()) shellHooks.revealInExplorer(folder);
        }
    }
}

void DrawSettingsVariationsSection(float comboWidth, float fontSize)
{
    AppState& a = appState;
    static const char* const kStyles[] = {"Simple", "UCS-tagged"};
    ImGui::SetNextItemWidth(comboWidth);
    const bool popupFont = PushPopupStyle();
    // Any stored value other than 1 is treated as Simple, which keeps the array index within its
    // two entries.
    if (ImGui::BeginCombo("Filename style##var", kStyles[a.varNameStyle == 1 ? 1 : 0])) {
        for (int32_t i = 0; i < 2; ++i)
            if (ImGui::Selectable(kStyles[i], (a.varNameStyle == 1 ? 1 : 0) == i)) {
                a.varNameStyle = i;
                SavePrefs();
            }
        ImGui::EndCombo();
    }
    PopPopupStyle(popupFont);
    CheckboxSaving("Normalize takes to##var", &a.varNormalize);
    ImGui::SameLine();
    ImGui::BeginDisabled(!a.varNormalize);
    ImGui::SetNextItemWidth(5 * fontSize);
    int db = a.varNormalizeDb;
    // At 0.05 per pixel, a drag of 20 pixels moves the level by 1 dB.
    if (ImGui::DragInt("##vardb", &db, 0.05f, -24, 0, "%d dBFS", ImGuiSliderFlags_AlwaysClamp))
        a.varNormalizeDb = std::clamp(db, -24, 0);
    if (ImGui::IsItemDeactivatedAfterEdit()) SavePrefs();
    ImGui::EndDisabled();
}

void DrawSettingsDemoSection()
{
    PushFlatButtonStyle();
    const bool clicked = ImGui::Button("Restore Demo Content");
    HandCursorWhileHovered();
    // The style is popped before the early return below, so the push is undone on both paths.
    PopFlatButtonStyle();
    if (!clicked) return;
    // The reloads come after the install; in the reverse order the lists would hold what was there
    // before it.
    InstallDemoContent(true);
    ReloadRecipes();
    ReloadChains();
    appState.statusMessage = "Demo content restored";
    appState.statusMessageTime = 3.0f;
}

void DrawSettingsUpdatesSection(int64_t nowSeconds)
{
    AppState& a = appState;
    const char* version = AppVersion;
    // A dismissal hides one version only: after dismissing 2.1 the notice stays away while the
    // record says 2.1, and returns when it says 2.2.
    const bool notice = updateAvailableRecord && !updateAvailableRecord->version.empty() &&
                        updateAvailableRecord->version != a.dismissedUpdateVersion;
    if (notice) {
        const UpdateAvailableRecord& r = *updateAvailableRecord;
        ImGui::Text("Version %s is available.", r.version.c_str());
        ImGui::TextColored(Colour(Theme::textDisabled), "You're on %s.", version);
        for (const std::string& note : r.notes)
            ImGui::TextColored(Colour(Theme::textDisabled), "  \xE2\x80\xA2 %s", note.c_str());
        ImGui::Dummy(ImVec2(0, 4));
        PushPrimaryButtonStyle();
        const bool view = ImGui::Button("View update");
        HandCursorWhileHovered();
        PopPrimaryButtonStyle();
        if (view && shellHooks.openPath) shellHooks.openPath(ReleasePageToOpen(r.pageUrl));
        ImGui::SameLine();
        PushFlatButtonStyle();
        const bool dismiss = ImGui::Button("Dismiss");
        HandCursorWhileHovered();
        PopFlatButtonStyle();
        if (dismiss) {
            // Remembering the version itself, and saving it, keeps the notice hidden after a
            // restart too.
            a.dismissedUpdateVersion = r.version;
            SavePrefs();
        }
        ImGui::Dummy(ImVec2(0, 4));
    } else if (a.updateCheckEnabled) {
        ImGui::TextColored(Colour(Theme::textDisabled), "You're on %s - the latest version.", version);
    } else {
        ImGui::TextColored(Colour(Theme::textDisabled), "Automatic update checks are off.");
    }
    const int64_t last = LastUpdateCheckTime.load();
    // A time of 0 means no check is recorded, so no age is shown.
    if (last > 0) ImGui::TextColored(Colour(Theme::textDisabled), "%s", LastCheckedText(nowSeconds - last).c_str());
    // While a check runs, this text replaces the button, so a second check cannot be started from
    // here.
    if (UpdateCheckInProgress.load()) {
        ImGui::TextColored(Colour(Theme::textDisabled), "Checking\xE2\x80\xA6");
    } else {
        PushFlatButtonStyle();
        const bool check = ImGui::Button("Check now");
        HandCursorWhileHovered();
        PopFlatButtonStyle();
        if (check) StartUpdateCheck();
    }
    ImGui::Dummy(ImVec2(0, 2));
    CheckboxSaving("Check for updates automatically", &a.updateCheckEnabled);
}
