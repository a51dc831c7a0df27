/*
 * Shows a card over a dimmed full-screen window, from which a recent project is opened, a new one
 * started or a file chosen. Two flags control it: one asks for the card, the other records that it
 * was closed, and drawing needs the first set and the second clear. DrawLauncher collects the
 * reasons to close during the frame and acts on them after its window has ended, while a recent
 * row that opens its project sets the flags at once, which takes effect on the next frame.
 * Commands that report failure leave the card open.
 */
#include "ui/panels/launcher.h"

#include <algorithm>

#include "platform/file_dialog_hooks.h"
#include "ui/shell/icons.h"
#include "base/paths.h"
#include "session/prefs.h"
#include "session/recent_projects.h"
#include "ui/shell/theme.h"
#include "imgui.h"
#include "imgui_internal.h"
#include "model/app_state.h"
#include "session/project_commands.h"
#include "ui/panels/root_widgets.h"
#include "ui/panels/shared_widgets.h"
#include "ui/panels/style_scopes.h"

bool launcherVisible = false;
bool launcherDismissed = false;

namespace {

constexpr float kCardWidth = 460, kCardHeight = 470, kPadX = 36, kPadY = 28;
constexpr const char* kEllipsis = "\xE2\x80\xA6";

ImVec4 Colour(int entry) { return ImGui::ColorConvertU32ToFloat4(themePalette[entry]); }

// Draws the rows; false when a row was removed (the rest wait for the next frame).
bool DrawRecentRows(float listWidth, float F, float u)
{
    AppState& s = appState;
    ImFont* regular = s.fonts.regularFontSet[std::clamp(s.fonts.fontSizePreset, 0, 2)][1];
    // Without a loaded regular font the current size stands in, so the row height stays usable.
    const float D = regular ? regular->LegacySize : F;
    const float rowHeight = F + D + 0.35f * u;
    ImDrawList* dl = ImGui::GetWindowDrawList();
    for (size_t i = 0; i < s.recentProjects.size(); ++i) {
        // A copy, so the path stays valid whatever happens to the list while this row is handled.
        const std::string path = s.recentProjects[i];
        ImGui::PushID((int)i);
        const ImVec2 p0 = ImGui::GetCursorScreenPos();
        // The button reserves the row's space and takes the mouse; the rest of the row is painted
        // over it through the draw list, which does not move the layout cursor.
        ImGui::InvisibleButton("##r", ImVec2(listWidth, rowHeight));
        const bool hovered = ImGui::IsItemHovered();
        const bool open = hovered && ImGui::IsMouseDoubleClicked(ImGuiMouseButton_Left);
        const ImVec2 p1(p0.x + listWidth, p0.y + rowHeight);
        if (hovered) dl->AddRectFilled(p0, p1, themePalette[Theme::controlBg], 0.15f * u);
        if (i > 0)
            dl->AddLine(ImVec2(p0.x + 0.5f * u, p0.y), ImVec2(p1.x - 0.5f * u, p0.y),
                        themePalette.WithAlpha(Theme::border, 60), 1.0f);

        const std::string& date = RecentProjectDate(path);
        const std::string& description = ReadProjectDescription(path);
        // Centres the text block in the row. With F = 20, D = 16 and u = 28 the row is 45.8 high:
        // name and description take 38.8 and start 3.5 down, a name alone starts 12.9 down.
        const float nameY = p0.y + (rowHeight - (F + (description.empty() ? 0 : 0.1f * u + D))) * 0.5f;
        float nameRight = p1.x - 0.5f * u;
        ImFont* small = s.fonts.fontSmall ? s.fonts.fontSmall : ImGui::GetFont();
        if (!date.empty()) {
            const float dateSize = small->LegacySize;
            const float dateWidth = small->CalcTextSizeA(dateSize, FLT_MAX, 0, date.c_str()).x;
            const float dateX = p1.x - 0.5f * u - dateWidth;
            dl->AddText(small, dateSize, ImVec2(dateX, nameY + (F - dateSize) * 0.5f), themePalette[Theme::textDisabled],
                        date.c_str());
            // The name gets the width the date leaves, less a gap of 12; without a date it runs to
            // the right margin.
            nameRight = dateX - 12;
        }
        const std::string name = CutTextToWidth(LauncherProjectName(path), nameRight - (p0.x + 0.5f * u), kEllipsis);
        dl->AddText(ImVec2(p0.x + 0.5f * u, nameY), themePalette[Theme::text], name.c_str());
        if (!description.empty()) {
            const float room = listWidth - u;
            const bool pushed = PushFontIfLoaded(regular);
            // Cut while the regular font is pushed, so that the width is measured in the font it
            // is drawn with.
            const std::string shown = CutTextToWidth(description, room, kEllipsis);
            dl->AddText(ImVec2(p0.x + 0.5f * u, nameY + F + 0.1f * u), themePalette[Theme::textDisabled], shown.c_str());
            if (pushed) ImGui::PopFont();
            // The tooltip appears only when the row could not show the whole description.
            if (shown != description && hovered && ImGui::IsItemHovered(ImGuiHoveredFlags_ForTooltip)) {
                const bool tip = PushTooltipStyle();
                ImGui::BeginTooltip();
                ImGui::PushTextWrapPos(26 * F);
                // The start of a long description only (some 30 lines): wrapping it all would cost every frame.
                ImGui::TextUnformatted(CutTextToWidth(description, 30 * 26 * F, kEllipsis).c_str());
                ImGui::PopTextWrapPos();
                ImGui::EndTooltip();
                PopFontStyleScope(tip);
            }
        }
        // Popped before the exits below, so that each of them leaves the id stack balanced.
        ImGui::PopID();
        if (!open) continue;
        if (!FileReadable(path)) {
            // Erasing moves the later rows down by one index, so drawing stops here instead of
            // going on with the old positions.
            s.recentProjects.erase(s.recentProjects.begin() + (long)i);
            s.statusMessage = "File not found - removed from recent";
            s.statusMessageTime = 3.0f;
            return false;
        }
        // The loop ends whether or not the project opened, so the list is not walked further after
        // the command has run.
        if (OpenProjectCommand(path)) CloseLauncher();
        return true;
    }
    return true;
}

// Pushes one style variable and four colours; the counts in PopLauncherButtonStyle must match.
void PushLauncherButtonStyle(float u)
{
    ImGui::PushStyleVar(ImGuiStyleVar_FrameRounding, 0.15f * u);
    ImGui::PushStyleColor(ImGuiCol_Button, Colour(Theme::controlBg));
    ImGui::PushStyleColor(ImGuiCol_ButtonHovered, Colour(Theme::frameBgHovered));
    ImGui::PushStyleColor(ImGuiCol_ButtonActive, Colour(Theme::frameBgActive));
    ImGui::PushStyleColor(ImGuiCol_Text, Colour(Theme::textMuted));
}

void PopLauncherButtonStyle()
{
    ImGui::PopStyleColor(4);
    ImGui::PopStyleVar();
}

}  // namespace

void ShowLauncherAtStartup()
{
    // A launcher already closed in this run is not brought back by the start-up preference.
    if (appState.showLauncherOnStartup && !launcherDismissed) launcherVisible = true;
}

void ShowLauncher()
{
    launcherVisible = true;
    launcherDismissed = false;
}

void CloseLauncher()
{
    launcherVisible = false;
    // Setting this as well keeps ShowLauncherAtStartup from showing the card again; only
    // ShowLauncher clears it.
    launcherDismissed = true;
}

// Accepts both slash styles. "a/b.c.zkproj" gives "b.c"; a name whose only dot comes first, or a
// path ending in a slash, gives an empty string.
std::string LauncherProjectName(const std::string& path)
{
    const size_t slash = path.find_last_of("/\\");
    std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    const size_t dot = name.rfind('.');
    if (dot != std::string::npos) name.erase(dot);
    return name;
}

void DrawLauncher()
{
    if (!launcherVisible || launcherDismissed) return;
    AppState& s = appState;
    const ImVec2 size = ImGui::GetIO().DisplaySize;
    const float F = ImGui::GetFontSize();
    // Spacing is measured in this unit and follows the font size, while the card itself keeps a
    // fixed size.
    const float u = 1.4f * F;

    ImGui::SetNextWindowPos(ImVec2(0, 0));
    ImGui::SetNextWindowSize(size);
    ImGui::SetNextWindowBgAlpha(0.5f);
    ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(0, 0));
    ImGui::PushStyleColor(ImGuiCol_WindowBg, ImVec4(0, 0, 0, 0.5f));
    ImGui::Begin("##card_modal", nullptr,
                 ImGuiWindowFlags_NoTitleBar | ImGuiWindowFlags_NoResize | ImGuiWindowFlags_NoScrollbar |
                     ImGuiWindowFlags_NoCollapse | ImGuiWindowFlags_NoSavedSettings | ImGuiWindowFlags_NoNav |
                     ImGuiWindowFlags_NoMove);
    // Begin has already used these, and popping them now keeps them from reaching the card and its
    // contents.
    ImGui::PopStyleColor();
    ImGui::PopStyleVar();
    ImGui::BringWindowToDisplayFront(ImGui::GetCurrentWindow());

    // On a 1280 by 720 display the card starts at (410, 125).
    const ImVec2 cardPos((size.x - kCardWidth) * 0.5f, (size.y - kCardHeight) * 0.5f);
    ImGui::SetCursorPos(cardPos);
    ImGui::PushStyleVar(ImGuiStyleVar_ChildRounding, 8);
    ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(kPadX, kPadY));
    ImGui::PushStyleColor(ImGuiCol_ChildBg, Colour(Theme::panelBg));
    ImGui::PushStyleColor(ImGuiCol_Border, ImVec4(0, 0, 0, 0));
    ImGui::BeginChild("##card_inner", ImVec2(kCardWidth, kCardHeight), ImGuiChildFlags_AlwaysUseWindowPadding,
                      ImGuiWindowFlags_NoScrollbar);
    ImGui::PopStyleColor(2);
    ImGui::PopStyleVar(2);
    // Only noted here; closing waits until every window and style has been ended.
    bool close = ImGui::IsKeyPressed(ImGuiKey_Escape, true);

    ImGui::Dummy(ImVec2(0, 0.5f * u));
    {
        const bool pushed = PushFontIfLoaded(s.fonts.fontHeading);
        const std::string title = std::string(ICON_ZK_LOGO) + "  Zelkora";
        DrawCenteredText(kCardWidth, title.c_str(), themePalette[Theme::textMuted]);
        if (pushed) ImGui::PopFont();
    }
    ImGui::Dummy(ImVec2(0, 0.7f * u));
    {
        const bool pushed = PushFontIfLoaded(s.fonts.fontSmall);
        ImGui::TextColored(Colour(Theme::textDisabled), "RECENT");
        if (pushed) ImGui::PopFont();
    }
    ImGui::Dummy(ImVec2(0, 0.15f * u));

    // The 72 is the horizontal padding on both sides, twice kPadX.
    const float listWidth = kCardWidth - 72;
    // Height kept free under the list for a gap, the button row, another gap and the checkbox.
    const float below = 0.4f * u + ImGui::GetFrameHeight() + 0.3f * u + ImGui::GetFrameHeight();
    // At least 1, because a child size of zero or less has another meaning in the GUI library: it
    // is taken from the remaining space.
    const float listHeight = std::max(1.0f, kCardHeight - kPadY - ImGui::GetCursorPosY() - below);
    ImGui::PushStyleVar(ImGuiStyleVar_ChildRounding, 0.25f * u);
    ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(0, 0.15f * u));
    ImGui::PushStyleColor(ImGuiCol_ChildBg, Colour(Theme::windowBg));
    ImGui::BeginChild("##launcher_list", ImVec2(listWidth, listHeight), ImGuiChildFlags_AlwaysUseWindowPadding);
    ImGui::PopStyleColor();
    ImGui::PopStyleVar(2);
    if (s.recentProjects.empty()) {
        ImGui::Dummy(ImVec2(0, 0.5f * u));
        DrawCenteredText(listWidth, "No recent projects", themePalette[Theme::textDisabled]);
    } else {
        DrawRecentRows(listWidth, F, u);
    }
    ImGui::EndChild();

    ImGui::Dummy(ImVec2(0, 0.4f * u));
    const bool smallPushed = PushFontIfLoaded(s.fonts.fontSmall);
    PushLauncherButtonStyle(u);
    const float buttonWidth = (listWidth - 0.3f * u) * 0.5f;
    // The command runs only on a click, and the card closes only if it returns true.
    if (ImGui::Button("New Project##lnch", ImVec2(buttonWidth, 0)) && NewProjectCommand()) close = true;
    ImGui::SameLine(0, 0.3f * u);
    // With no file dialog hook set the button does nothing; an empty path from the dialog leaves
    // the card open.
    if (ImGui::Button("Open File\xE2\x80\xA6##lnch", ImVec2(buttonWidth, 0)) && fileDialogHooks.openFile) {
        const std::string path = fileDialogHooks.openFile("Open Zelkora Project", "zkproj");
        if (!path.empty() && OpenProjectCommand(path)) close = true;
    }
    PopLauncherButtonStyle();
    ImGui::Dummy(ImVec2(0, 0.3f * u));
    ImGui::PushStyleVar(ImGuiStyleVar_FramePadding, ImVec2(1, 1));
    ImGui::PushStyleVar(ImGuiStyleVar_FrameBorderSize, 0);
    ImGui::PushStyleColor(ImGuiCol_FrameBg, Colour(Theme::frameBg));
    ImGui::PushStyleColor(ImGuiCol_FrameBgHovered, Colour(Theme::frameBgHovered));
    ImGui::PushStyleColor(ImGuiCol_CheckMark, Colour(Theme::checkMark));
    ImGui::PushStyleColor(ImGuiCol_Text, Colour(Theme::textDisabled));
    // The checkbox states the opposite of the preference, so it is inverted on reading and again
    // on writing, and saved at once.
    bool hide = !s.showLauncherOnStartup;
    if (ImGui::Checkbox("Don't show on startup", &hide)) {
        s.showLauncherOnStartup = !hide;
        SavePrefs();
    }
    ImGui::PopStyleColor(4);
    ImGui::PopStyleVar(2);
    if (smallPushed) ImGui::PopFont();
    ImGui::EndChild();

    // A click on the dimmed area closes the card.
    const ImVec2 cardMin(ImGui::GetWindowPos().x + cardPos.x, ImGui::GetWindowPos().y + cardPos.y);
    const ImVec2 mouse = ImGui::GetIO().MousePos;
    if (ImGui::IsMouseClicked(ImGuiMouseButton_Left) &&
        !(mouse.x >= cardMin.x && mouse.x < cardMin.x + kCardWidth && mouse.y >= cardMin.y && mouse.y < cardMin.y + kCardHeight))
        close = true;
    ImGui::End();
    if (close) CloseLauncher();
}
