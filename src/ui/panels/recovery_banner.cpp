/*
 * Offers work left by a crashed session in a strip at the bottom of the window and carries out
 * Restore and Dismiss. The pending offer is a pair of strings in appState: an empty path means no
 * offer, and an empty project with a path means untitled work. When Restore of a project meets
 * unsaved edits, the offer is copied aside and the title bar's prompt is raised; the prompt's
 * answer then runs or forgets that copy, and an auto-save that moves the backup updates it.
 */
#include "ui/panels/recovery_banner.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <system_error>

#include "model/busy_work.h"
#include "ui/shell/theme.h"
#include "imgui.h"
#include "model/app_state.h"
#include "session/project_commands.h"
#include "model/selection.h"
#include "ui/panels/unsaved_prompt.h"

namespace {

// Keyed by the offer's path, so the file time is read once per offer and not on every frame; the
// age shown therefore does not advance.
struct BannerCache {
    std::string path;
    std::string age;
};
BannerCache bannerCache;

// A project offer's Restore held back by the unsaved-changes prompt. The texts are copied when
// Restore is clicked: saving the session first clears the offer itself.
struct HeldRestore {
    std::string offer;
    std::string project;
};
HeldRestore heldRestore;

std::string AgeOfFile(const std::string& path)
{
    std::error_code ec;
    const auto written = std::filesystem::last_write_time(path, ec);
    if (ec) return std::string();
    // The file clock's own now is needed: its epoch can differ from the system clock's.
    const auto now = std::filesystem::file_time_type::clock::now();
    // A file time ahead of the clock gives a negative age, which RecoveryAgeText shows as "just
    // now".
    const int64_t seconds = std::chrono::duration_cast<std::chrono::seconds>(now - written).count();
    return RecoveryAgeText(seconds);
}

void RemoveQuietly(const std::string& path)
{
    std::error_code ec;
    std::filesystem::remove(path, ec);
}

void ClearOffer()
{
    appState.recoveryOfferPath.clear();
    appState.recoveryOfferProject.clear();
}

// A button the banner draws itself (it holds no widgets); true when clicked this frame.
bool BannerButton(ImDrawList* dl, ImVec2 min, ImVec2 max, const char* label)
{
    const ImVec2 mouse = ImGui::GetIO().MousePos;
    const bool hovered = mouse.x >= min.x && mouse.x < max.x && mouse.y >= min.y && mouse.y < max.y;
    dl->AddRectFilled(min, max, themePalette.WithAlpha(Theme::warningText, hovered ? 70 : 35), 3);
    dl->AddRect(min, max, themePalette.WithAlpha(Theme::warningText, 110), 3, 0, 1);
    const ImVec2 text = ImGui::CalcTextSize(label);
    dl->AddText(ImVec2(min.x + (max.x - min.x - text.x) * 0.5f, min.y + (max.y - min.y - text.y) * 0.5f),
                themePalette.WithAlpha(Theme::warningText, 255), label);
    // Reports the press, not the release, and keeps no state between frames.
    return hovered && ImGui::IsMouseClicked(ImGuiMouseButton_Left);
}

}  // namespace

// Whole-number division rounds down, and each larger unit starts at two, so no singular is needed:
// 119 minutes stay "119 min ago", 120 give "2 h ago", 2879 give "47 h ago" and 2880 give "2 days
// ago".
std::string RecoveryAgeText(int64_t ageSeconds)
{
    // Clamped before the cast, since an age beyond the 32-bit range would otherwise wrap.
    const int32_t m = (int32_t)std::clamp<int64_t>(ageSeconds / 60, INT32_MIN, INT32_MAX);
    if (m < 1) return "just now";
    if (m < 120) return std::to_string(m) + " min ago";
    if (m < 2880) return std::to_string(m / 60) + " h ago";
    return std::to_string(m / 1440) + " days ago";
}

std::string RecoveryBannerMessage(bool untitled, const std::string& age)
{
    const char* shown = age.empty() ? "autosave" : age.c_str();
    char text[256];
    if (untitled)
        std::snprintf(text, sizeof text, "Zelkora did not close normally. Unsaved untitled work was found (%s).", shown);
    else
        std::snprintf(text, sizeof text,
                      "Zelkora did not close normally. Newer unsaved changes to this project were found (%s).", shown);
    return text;
}

void DismissRecoveryOffer()
{
    // A project's backup stays with the project; the untitled recovery file has no other use.
    if (appState.recoveryOfferProject.empty()) RemoveQuietly(appState.recoveryOfferPath);
    ClearOffer();
}

void RestoreRecoveryOffer()
{
    AppState& s = appState;
    if (RefuseWhileBusy()) return;
    const bool untitled = s.recoveryOfferProject.empty();
    if (untitled && ProjectHasUnsavedContent()) {
        s.statusMessage = "Save or close the current session first, then Restore";
        s.statusMessageTime = 5.0f;
        return;
    }
    // Copies, because ClearOffer empties the originals while the untitled file's path is still
    // needed for its removal.
    const std::string offer = s.recoveryOfferPath;
    const std::string project = s.recoveryOfferProject;
    if (!untitled && ProjectHasUnsavedContent()) {
        // Restoring replaces the session: its unsaved edits are saved or discarded first, in the
        // title bar's prompt, and the restore is the action held back.
        heldRestore = HeldRestore{offer, project};
        // A quit or open the prompt was holding is dropped, so its answer leads to the restore
        // alone.
        s.quitAfterPrompt = false;
        s.pendingOpenPath.clear();
        s.unsavedPrompt = kUnsavedPromptRestore;
        return;
    }
    const bool opened = untitled ? OpenProject(offer, offer, true) : OpenProject(project, offer, false);
    // A failed open keeps the offer and the file, so Restore can be tried again.
    if (!opened) return;
    ClearOffer();
    if (untitled) RemoveQuietly(offer);
}

void RunHeldRecoveryRestore()
{
    AppState& s = appState;
    // Taken out and reset before the open, so one answer runs it once; the explicit reset is
    // needed because a moved-from string has no guaranteed value.
    const HeldRestore held = std::move(heldRestore);
    heldRestore = HeldRestore();
    s.unsavedPrompt = 0;
    if (held.offer.empty()) return;
    if (OpenProject(held.project, held.offer, false)) {
        ClearOffer();
        return;
    }
    // The open failed (and said why): the offer stays, also when the save cleared it.
    if (s.recoveryOfferPath.empty()) {
        s.recoveryOfferPath = held.offer;
        s.recoveryOfferProject = held.project;
    }
}

void ForgetHeldRecoveryRestore() { heldRestore = HeldRestore(); }

void FollowHeldRecoveryRestore(const std::string& from, const std::string& to)
{
    // Without the first test, an empty source path would match when nothing is held.
    if (heldRestore.offer.empty() || heldRestore.offer != from) return;
    heldRestore.offer = to;
    if (!to.empty()) return;
    heldRestore = HeldRestore();
    // A prompt raised for another reason stays up.
    if (appState.unsavedPrompt == kUnsavedPromptRestore) appState.unsavedPrompt = 0;
}

void ResetRecoveryBannerCache() { bannerCache = BannerCache(); }

void DrawRecoveryBanner()
{
    AppState& s = appState;
    if (s.recoveryOfferPath.empty()) return;
    if (s.recoveryOfferPath != bannerCache.path) {
        bannerCache.path = s.recoveryOfferPath;
        bannerCache.age = AgeOfFile(s.recoveryOfferPath);
    }
    const std::string message = RecoveryBannerMessage(s.recoveryOfferProject.empty(), bannerCache.age);

    ImGuiViewport* viewport = ImGui::GetMainViewport();
    ImDrawList* dl = ImGui::GetForegroundDrawList();
    const float F = ImGui::GetFontSize();
    const float W = viewport->Size.x, H = viewport->Size.y;
    const ImVec2 o = viewport->Pos;
    const float top = o.y + H - 1.3f * F, bottom = o.y + H;
    dl->AddRectFilled(ImVec2(o.x, top), ImVec2(o.x + W, bottom), themePalette.WithAlpha(Theme::warningText, 40));
    dl->AddLine(ImVec2(o.x, top), ImVec2(o.x + W, top), themePalette.WithAlpha(Theme::warningText, 100), 1);

    const float textWidth = ImGui::CalcTextSize(message.c_str()).x;
    const float restoreWidth = ImGui::CalcTextSize("Restore").x + 16;
    const float dismissWidth = ImGui::CalcTextSize("Dismiss").x + 16;
    const float group = textWidth + 12 + restoreWidth + 12 + dismissWidth;
    // Text and buttons are centred as one group, but start at least 8 px from the left edge: at W
    // = 1000 a 600 px group starts at 200, a 990 px group at 8.
    const float x = o.x + std::max(8.0f, (W - group) * 0.5f);
    const float midY = top + 0.65f * F;
    dl->AddText(ImVec2(x, midY - ImGui::GetFontSize() * 0.5f), themePalette.WithAlpha(Theme::warningText, 255),
                message.c_str());
    const float restoreX = x + textWidth + 12;
    const float dismissX = restoreX + restoreWidth + 12;
    const bool restore = BannerButton(dl, ImVec2(restoreX, midY - F * 0.5f), ImVec2(restoreX + restoreWidth, midY + F * 0.5f),
                                      "Restore");
    const bool dismiss = BannerButton(dl, ImVec2(dismissX, midY - F * 0.5f), ImVec2(dismissX + dismissWidth, midY + F * 0.5f),
                                      "Dismiss");
    if (restore)
        RestoreRecoveryOffer();
    else if (dismiss)
        DismissRecoveryOffer();
}
