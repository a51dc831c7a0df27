/*
 * Draws a row for each entry of projectSounds and turns its buttons into relink calls on the file
 * registry. The handlers note what they did in a RelinkOutcome that lives for one frame, and
 * FinishRelinkActions reads it once after the rows to update the project and the status line. A
 * content mismatch has to outlast the frame, so it waits in the global relinkConflict until a
 * button on the matching row settles it.
 */
#include "ui/panels/library_missing_sources.h"

#include <cstdio>

#include "platform/file_dialog_hooks.h"
#include "base/text_utils.h"
#include "ui/shell/theme.h"
#include "imgui.h"
#include "library/file_locations.h"
#include "model/file_registry.h"
#include "library/library_scan.h"
#include "model/app_state.h"
#include "model/project.h"
#include "ui/panels/project_sounds.h"

// One slot serves the whole list: a mismatch found on another row replaces the one waiting here.
RelinkConflict relinkConflict;

namespace {

constexpr int kAttention = 63;  // theme entry of the section heading and the conflict line

void SetStatus(AppState& app, const std::string& text, float seconds)
{
    app.statusMessage = text;
    app.statusMessageTime = seconds;
}

// Handed to RelinkFilesInFolder as its extension test.
bool IsScannedExtension(const std::string& extension)
{
    return IsSupportedAudioFile(extension);
}

}  // namespace

std::string MissingSourceUsage(int events, int palettes)
{
    // Zero palettes drops the second half: (1, 0) gives "used by 1 event".
    if (palettes < 1) return FormatC("used by %d event%s", events, events == 1 ? "" : "s");
    return FormatC("used by %d event%s, %d palette%s", events, events == 1 ? "" : "s", palettes, palettes == 1 ? "" : "s");
}

std::string LocateFilterFor(const std::string& fileName)
{
    const size_t dot = fileName.find_last_of('.');
    // The second test catches a trailing dot: "kick." has its dot at 4 and size 5, so it gets
    // "wav". "take.01.flac" is cut at the last dot and gives "flac".
    if (dot == std::string::npos || dot + 1 >= fileName.size()) return "wav";
    return fileName.substr(dot + 1);
}

void ApplyLocatedFile(const ProjectSoundEntry& entry, const std::string& chosen, RelinkConflict& conflict,
                      RelinkOutcome& outcome, AppState& app)
{
    // Only a successful match sets acted. The other two results leave the row loop running, so a
    // mismatch can show its prompt in the same frame.
    const int r = MatchFileLocation(GetFileRegistry(), entry.fileId, chosen);
    if (r == kRelinked) {
        outcome.relinked = 1;
        outcome.acted = true;
    } else if (r == kRelinkContentDiffers) {
        // Holds the entry's file id, which DrawMissingSources compares with each row to place the
        // prompt.
        conflict.relinkConflictPath = entry.fileId;
        conflict.relinkConflictChoice = chosen;
    } else {
        SetStatus(app, "Could not read the selected file", 4.0f);
    }
}

void UseConflictingFile(RelinkConflict& conflict, RelinkOutcome& outcome)
{
    if (RelocateFile(GetFileRegistry(), conflict.relinkConflictPath, conflict.relinkConflictChoice) == kRelinked) {
        outcome.relinked = 1;
        outcome.acted = true;
    }
    // Cleared after the call, because RelocateFile reads its two strings out of conflict.
    conflict = RelinkConflict{};
}

void RelinkFromFolder(const std::string& folder, RelinkOutcome& outcome)
{
    outcome.relinked = RelinkFilesInFolder(GetFileRegistry(), folder, IsScannedExtension);
    // Set even when nothing matched, so that FinishRelinkActions still runs and reports "No
    // matching files found".
    outcome.acted = true;
}

void FinishRelinkActions(const RelinkOutcome& outcome, AppState& app)
{
    // Most frames end here: without a click the project, the list and the status stay untouched.
    if (!outcome.acted) return;
    RefreshProjectFilePaths(activeProject);
    RecordProjectFileLocations(activeProject);
    RefreshProjectSounds(true);
    if (outcome.relinked < 1) {
        SetStatus(app, "No matching files found", 4.0f);
        return;
    }
    // The cache follows on the next idle frame ("Updating audio…"), never under a running export.
    app.deferredRebuild.store(1);
    char text[64];
    std::snprintf(text, sizeof text, "Relinked %d file%s", outcome.relinked, outcome.relinked == 1 ? "" : "s");
    SetStatus(app, text, 4.0f);
}

void DrawMissingSources()
{
    if (projectSounds.empty()) return;
    RelinkOutcome outcome;
    ImGui::Dummy(ImVec2(1, 2));
    ImGui::PushStyleColor(ImGuiCol_Text, themePalette[kAttention]);
    ImGui::Text("\xEF\x84\xA7  MISSING SOURCES (%d)", int(projectSounds.size()));
    ImGui::PopStyleColor();
    ImGui::SameLine();
    if (ImGui::SmallButton("Relink all##msRelinkAll")) {
        outcome.relinked = RecheckFileLocations(GetFileRegistry());
        outcome.acted = true;
    }
    // Stops after the first action. The handlers assign outcome.relinked rather than add to it, so
    // one frame reports one action; the remaining rows return on the next frame.
    for (size_t i = 0; i < projectSounds.size() && !outcome.acted; i++) {
        const ProjectSoundEntry entry = projectSounds[i];
        // The button labels are the same on each row; the file id in the id stack keeps them
        // apart.
        ImGui::PushID(entry.fileId.c_str());
        ImGui::PushStyleColor(ImGuiCol_Text, themePalette[Theme::text]);
        ImGui::TextUnformatted(entry.name.c_str());
        ImGui::PopStyleColor();
        ImGui::PushStyleColor(ImGuiCol_Text, themePalette[Theme::textDisabled]);
        ImGui::TextUnformatted(MissingSourceUsage(entry.eventCount, entry.libraryCount).c_str());
        ImGui::TextUnformatted(entry.path.c_str());
        ImGui::PopStyleColor();
        // The hook is tested after the button, so without a hook the button is still drawn and a
        // click does nothing.
        if (ImGui::SmallButton("Locate...##msFile") && fileDialogHooks.openFile) {
            const std::string filter = LocateFilterFor(entry.name);
            const std::string chosen = fileDialogHooks.openFile("Locate Missing File", filter.c_str());
            if (!chosen.empty()) ApplyLocatedFile(entry, chosen, relinkConflict, outcome, appState);
        }
        ImGui::SameLine();
        if (ImGui::SmallButton("Locate folder...##msFolder") && fileDialogHooks.pickFolder) {
            const std::string folder = fileDialogHooks.pickFolder();
            if (!folder.empty()) RelinkFromFolder(folder, outcome);
        }
        // Checked after the Locate button, so a mismatch found by this frame's dialog is shown at
        // once.
        if (relinkConflict.relinkConflictPath == entry.fileId) {
            ImGui::PushStyleColor(ImGuiCol_Text, themePalette[kAttention]);
            ImGui::TextUnformatted("Selected file has different content.");
            ImGui::PopStyleColor();
            if (ImGui::SmallButton("Use anyway##msForce")) UseConflictingFile(relinkConflict, outcome);
            ImGui::SameLine();
            if (ImGui::SmallButton("Cancel##msForceCancel")) relinkConflict = RelinkConflict{};
        }
        ImGui::Dummy(ImVec2(1, 4));
        ImGui::PopID();
    }
    // Runs outside the loop because it refreshes projectSounds, which the loop indexes.
    FinishRelinkActions(outcome, appState);
    ImGui::Separator();
    ImGui::Dummy(ImVec2(1, 4));
}
