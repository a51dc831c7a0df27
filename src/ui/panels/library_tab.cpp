/*
 * Lays out the library side panel: heading and status lines, coverage column, scrolling list and
 * footer, or the palette save screen in the same space. The footer buttons only set request flags
 * in libraryPanel; the next frame carries them out near its top, together with dropped folders,
 * before anything that depends on them is drawn. Folders go straight to a scan when the manager is
 * idle and into its queue when a scan is running. Most of the drawing uses positions relative to
 * the panel's origin, with the list's height being what the heading and footer leave.
 */
#include "ui/panels/library_tab.h"

#include <algorithm>
#include <cstdio>

#include "platform/file_dialog_hooks.h"
#include "base/text_utils.h"
#include "ui/shell/theme.h"
#include "library/library_index.h"
#include "library/library_manager.h"
#include "library/library_scan.h"
#include "model/app_state.h"
#include "model/project.h"
#include "ui/panels/library_coverage.h"
#include "ui/panels/library_missing_sources.h"
#include "ui/panels/library_palette_screen.h"
#include "ui/panels/library_row_menu.h"
#include "ui/panels/library_rows.h"
#include "ui/panels/library_scan_card.h"
#include "ui/panels/project_sounds.h"
#include "ui/panels/shared_widgets.h"
#include "ui/panels/style_scopes.h"

LibraryPanelState libraryPanel;

namespace {

constexpr double kNoticeSeconds = 4.0;
constexpr const char* kFolderPlusIcon = "\xEF\x99\x9E";  // U+F65E
constexpr const char* kGemIcon = "\xEF\x8E\xA5";         // U+F3A5

void StartFolderScan(LibraryManager& manager, const std::string& folder)
{
    StartLibraryScan(manager, folder, true, -1, false);
}

// Sets only x, so the line lands at the current height and successive calls stack downwards.
void TextAt(float x, ImU32 color, const char* text)
{
    ImGui::SetCursorPosX(x);
    ImGui::PushStyleColor(ImGuiCol_Text, color);
    ImGui::TextUnformatted(text);
    ImGui::PopStyleColor();
}

void DrawEmptyState(float W, float panelHeight, float listTop)
{
    const char* line1 = "No palettes yet.";
    const char* line2 = "Drop a folder here, or use Add Folder,";
    const char* line3 = "to index your sounds.";
    // The first line is measured in the font it is drawn with; the other two use the font of the
    // panel, so the emphasis font is popped before they are measured.
    const bool pushed = PushFontIfLoaded(EmphasisFont());
    const ImVec2 s1 = ImGui::CalcTextSize(line1);
    if (pushed) ImGui::PopFont();
    const ImVec2 s2 = ImGui::CalcTextSize(line2), s3 = ImGui::CalcTextSize(line3);
    // Centres the text in the whole panel and then converts to the list's own coordinates. With a
    // panel 600 high, a block of 60 and the list starting at 100, y is 270 - 100 = 170.
    const float y = (panelHeight - (s1.y + s2.y + s3.y + 4.0f)) / 2.0f - listTop;
    ImGui::SetCursorPos(ImVec2((W - s1.x) / 2.0f, y));
    {
        const bool again = PushFontIfLoaded(EmphasisFont());
        ImGui::PushStyleColor(ImGuiCol_Text, themePalette[Theme::textMuted]);
        ImGui::TextUnformatted(line1);
        ImGui::PopStyleColor();
        if (again) ImGui::PopFont();
    }
    ImGui::PushStyleColor(ImGuiCol_Text, themePalette[Theme::textDisabled]);
    ImGui::SetCursorPos(ImVec2((W - s2.x) / 2.0f, y + s1.y + 4.0f));
    ImGui::TextUnformatted(line2);
    ImGui::SetCursorPos(ImVec2((W - s3.x) / 2.0f, y + s1.y + 4.0f + s2.y));
    ImGui::TextUnformatted(line3);
    ImGui::PopStyleColor();
}

}  // namespace

void TakeDroppedFolders(LibraryManager& manager, std::vector<std::string>& dropped)
{
    for (const std::string& raw : dropped) {
        // Stripped on both sides of the comparison, so a folder dropped as "/a/b/" matches a
        // library stored as "/a/b".
        const std::string folder = WithoutTrailingSlashes(raw);
        if (folder.empty()) continue;
        bool known = std::find(manager.queuedFolders.begin(), manager.queuedFolders.end(), folder) !=
                     manager.queuedFolders.end();
        for (const SoundLibrary& library : manager.libraries)
            if (WithoutTrailingSlashes(library.folder) == folder) known = true;
        if (known) continue;
        // Read again for each folder: as soon as a scan is running, the remaining folders of the
        // same drop are queued.
        if (manager.scanning.load()) {
            // The display name is the last path component, "kicks" for "/music/kicks". It is
            // pushed together with the path because the two lists share their indices.
            const size_t slash = folder.find_last_of('/');
            manager.queuedFolders.push_back(folder);
            manager.queuedFolderNames.push_back(slash == std::string::npos ? folder : folder.substr(slash + 1));
        } else {
            StartFolderScan(manager, folder);
        }
    }
    // Emptied whether a folder was scanned, queued or ignored, so one drop is handled once and not
    // again each frame.
    dropped.clear();
}

std::string SkippedFilesLine(const std::vector<std::string>& reasons)
{
    // A vector instead of a map keeps the reasons in the order in which they first occur.
    std::vector<std::pair<std::string, int>> counts;
    for (const std::string& reason : reasons) {
        auto it = std::find_if(counts.begin(), counts.end(), [&](const auto& c) { return c.first == reason; });
        if (it == counts.end()) counts.emplace_back(reason, 1);
        else ++it->second;
    }
    std::string why;
    // Numbers appear only when there are several reasons: {a, b, a} gives "3 files skipped (2 a, 1
    // b)", while {a, a} gives "2 files skipped (a)".
    for (const auto& [reason, n] : counts)
        why += (why.empty() ? "" : ", ") + (counts.size() > 1 ? std::to_string(n) + " " : std::string()) + reason;
    const int total = int(reasons.size());
    return FormatC("%d file%s skipped (%s)", total, total == 1 ? "" : "s", why.c_str());
}

std::string SkippedFilesTooltip(const std::vector<std::string>& names)
{
    constexpr size_t kShown = 20;
    std::string text;
    for (size_t i = 0; i < names.size() && i < kShown; ++i) text += (i ? "\n" : "") + names[i];
    // 23 names give 20 lines and "and 3 more"; exactly 20 names get no extra line.
    if (names.size() > kShown) text += FormatC("\nand %d more", int(names.size() - kShown));
    return text;
}

const std::string& CurrentPanelNotice(LibraryPanelState& panel, double now)
{
    // Expiry happens on reading: a notice set at 10.0 is returned until just before 14.0 and then
    // cleared. The result refers to the panel's own string, so it changes along with it.
    if (!panel.panelNotice.empty() && now - panel.panelNoticeTime >= kNoticeSeconds) panel.panelNotice.clear();
    return panel.panelNotice;
}

void DrawLibraryPanel(ImDrawList* drawList, const UILayout& layout)
{
    LibraryManager& manager = libraryManager;
    LibraryPanelState& panel = libraryPanel;
    LibraryRowsState& rows = libraryRows;
    // Leaves a margin of 16 pixels on each side.
    const float W = layout.sidePanelWidth - 32.0f;

    ImGui::BeginChild("##library_panel", ImVec2(layout.sidePanelWidth, layout.panelHeight), ImGuiChildFlags_None,
                      ImGuiWindowFlags_NoScrollbar | ImGuiWindowFlags_NoScrollWithMouse);
    const ImVec2 origin = ImGui::GetWindowPos();
    drawList->AddRectFilled(origin, ImVec2(origin.x + layout.sidePanelWidth, origin.y + layout.panelHeight),
                            themePalette[Theme::panelBg]);
    // Drag hover is never reported on this platform, so the highlight stays off there.
    if ((appState.dropState.dragHasFolder || appState.dropState.dragHasAudio) && !panel.paletteSaveMode)
        DrawItemHighlight(drawList, origin, ImVec2(origin.x + layout.sidePanelWidth, origin.y + layout.panelHeight), true);
    // Pushed before the font size and frame height are read, since the layout below is built from
    // both.
    const bool fontPushed = PushFontIfLoaded(PopupFont());
    const float F = ImGui::GetFontSize();
    const float frameH = ImGui::GetFrameHeight();

    // The library list may have shrunk since the edit began; an index past its end would leave a
    // rename open that no row can show.
    if (rows.renamingLibrary >= int(manager.libraries.size())) rows.renamingLibrary = -1;

    // Read once for the frame. A save request handled below turns the mode on halfway through, and
    // heading, list and footer must still agree; the save screen starts with the next frame.
    const bool saveScreen = panel.paletteSaveMode;
    bool scanning = manager.scanning.load();
    if (saveScreen) {
        DrawPaletteScreenHeading(manager, W);
    } else {
        ImGui::SetCursorPos(ImVec2(16, 10));
        ImGui::PushStyleColor(ImGuiCol_Text, themePalette[Theme::textMuted]);
        ImGui::TextUnformatted("LIBRARY");
        ImGui::PopStyleColor();
        ImGui::SetCursorPos(ImVec2(16, 30));

        // Requests of earlier frames, before anything of this frame depends on them.
        TakeDroppedFolders(manager, appState.dropState.droppedFolders);
        if (panel.addFolderRequested) {
            // Cleared before the dialog is opened, so one press leads to one dialog. Without an
            // installed hook the request is simply dropped.
            panel.addFolderRequested = false;
            if (fileDialogHooks.pickFolder) {
                const std::string folder = fileDialogHooks.pickFolder();
                // An empty path means that no folder was chosen.
                if (!folder.empty()) StartFolderScan(manager, folder);
            }
        }
        if (panel.savePaletteRequested) {
            panel.savePaletteRequested = false;
            // The save screen opens only if there is something to save; otherwise a notice takes
            // its place.
            if (CollectPaletteGroups(paletteGroups, activeProject)) {
                panel.paletteSaveMode = true;
            } else {
                panel.panelNotice = "No audio files to save.";
                panel.panelNoticeTime = ImGui::GetTime();
            }
        }

        // Loaded again because a drop or the folder dialog above may just have started a scan.
        scanning = manager.scanning.load();
        const std::string& notice = CurrentPanelNotice(panel, ImGui::GetTime());
        if (!notice.empty()) TextAt(16, themePalette[Theme::accent], notice.c_str());
        if (const std::string loading = LibraryLoadStatus(manager); !loading.empty())
            TextAt(16, themePalette[Theme::textMuted], loading.c_str());
        if (!scanning) {
            const std::string message = manager.scanMessage.Get();
            if (!message.empty()) TextAt(16, themePalette[Theme::textDisabled], message.c_str());
            std::vector<std::string> skipped, reasons;
            {
                // The lists are copied under the lock, which is released before any text is built
                // or drawn.
                std::lock_guard<std::mutex> lock(manager.scanFailedMutex);
                skipped = manager.scanFailedFiles;
                reasons = manager.scanFailedReasons;
            }
            // Gives every skipped file a reason, so reasons[i] is valid for each name: three files
            // with one recorded reason get the default for the other two, and surplus reasons are
            // cut off.
            reasons.resize(skipped.size(), kSkippedUnsupported);
            if (!skipped.empty()) {
                TextAt(16, themePalette[Theme::textDisabled], SkippedFilesLine(reasons).c_str());
                if (ImGui::IsItemHovered()) {
                    // Changes the local copy only, so the reasons are not appended again on the
                    // next frame.
                    for (size_t i = 0; i < skipped.size(); ++i) skipped[i] += " (" + reasons[i] + ")";
                    ShowStyledTooltip("%s", SkippedFilesTooltip(skipped).c_str());
                }
            }
        }
    }
    ImGui::Spacing();
    const float footerH = frameH + 0.6f * F;
    UpdateCoverage(libraryCoverage, manager);

    const float listTop = ImGui::GetCursorPosY();
    // A panel 600 high with the list starting at 90 and a footer of 40 leaves 470. The minimum of
    // 1 matters because ImGui reads a child size of zero or less as relative to the space that
    // remains.
    const float listH = std::max(1.0f, layout.panelHeight - listTop - footerH);
    const float colW = CoverageColumnWidth(W), gap = std::max(4.0f, 0.02f * W);
    // The save screen has no coverage column, so its list starts at the margin and takes the full
    // width.
    const float listX = saveScreen ? 16.0f : 16.0f + colW + gap;
    const float listW = saveScreen ? std::max(1.0f, W) : std::max(1.0f, W - colW - gap);

    if (!saveScreen) DrawCoverageColumn(drawList, libraryCoverage, origin.x + 16.0f, origin.y + listTop, colW, listH);
    ImGui::SetCursorPos(ImVec2(listX, listTop));
    ImGui::BeginChild("##libscroll", ImVec2(listW, listH));
    // Queued folders keep the list: between two scans they would otherwise vanish behind the empty state.
    const bool empty =
        manager.libraries.empty() && !scanning && projectSounds.empty() && manager.queuedFolderNames.empty();
    if (saveScreen) {
        DrawPaletteGroupList();
    } else if (empty) {
        DrawEmptyState(listW, layout.panelHeight, listTop);  // centred in the list it stands in
    } else {
        DrawMissingSources();
        // The scrollbar's width is subtracted whether or not it shows, so rows keep their width
        // when it appears.
        const float rowW = listW - ImGui::GetStyle().ScrollbarSize;
        if (scanning) DrawScanCard(manager, rowW);
        if (!manager.queuedFolderNames.empty()) DrawScanQueue(manager, rowW);
        DrawLibraryRows(manager, rows, rowW, F);
    }
    ImGui::EndChild();

    // Footer positions are screen coordinates, measured up from the panel's bottom edge, so they
    // do not depend on where the list left the cursor.
    const float footerTop = origin.y + layout.panelHeight - footerH;
    const float footerMid = footerTop + footerH / 2.0f;
    drawList->AddLine(ImVec2(origin.x + 16, footerTop), ImVec2(origin.x + layout.sidePanelWidth - 16, footerTop),
                      themePalette.WithAlpha(Theme::textDisabled, 0x1E), 1.0f);
    if (saveScreen) {
        const int total = CheckedPaletteFiles(paletteGroups);
        char selected[64];
        std::snprintf(selected, sizeof selected, "%d file%s selected", total, total == 1 ? "" : "s");
        drawList->AddText(ImVec2(origin.x + 16, footerMid - F / 2.0f), themePalette[Theme::textDisabled], selected);
    } else {
        PushSecondaryButtonStyle();
        ImGui::SetCursorScreenPos(ImVec2(origin.x + 16, footerMid - frameH / 2.0f));
        // Only the button is blocked during a scan; folders dropped meanwhile go into the queue.
        ImGui::BeginDisabled(scanning);
        if (ImGui::Button((std::string(kFolderPlusIcon) + " Add Folder##libscan").c_str(), ImVec2(0, frameH)))
            panel.addFolderRequested = true;
        ImGui::EndDisabled();
        ImGui::SameLine(0, 0.4f * F);
        bool noLayers = false;
        {
            // Held just long enough to read the flag and released before the button is drawn.
            std::lock_guard<std::recursive_mutex> lock(activeProject.layersLock);
            noLayers = activeProject.layers.empty();
        }
        ImGui::BeginDisabled(noLayers);
        if (ImGui::Button((std::string(kGemIcon) + " Save Palette##libsave").c_str(), ImVec2(0, frameH)))
            panel.savePaletteRequested = true;
        ImGui::EndDisabled();
        PopSecondaryButtonStyle();
    }

    // Popped only if the push succeeded, and before EndChild, since the font was pushed inside
    // this child window.
    if (fontPushed) ImGui::PopFont();
    ImGui::EndChild();
}
