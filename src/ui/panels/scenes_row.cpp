/*
 * Draws the row that picks, renames, adds and deletes scenes, and moves the timeline when a scene
 * is chosen. DrawScenesRow runs each frame and shows either the combo or the rename field,
 * followed by the buttons. The choice is held in appState.selectedScene, where a negative value
 * stands for all scenes. ChooseScene turns a choice into work area, view and playhead, while
 * adding, deleting and renaming are handed to the scene edit functions.
 */
#include "ui/panels/scenes_row.h"

#include <algorithm>
#include <cstdio>

#include "model/busy_work.h"
#include "base/text_utils.h"
#include "ui/shell/theme.h"
#include "model/app_state.h"
#include "model/event_edits.h"
#include "model/project.h"
#include "session/scene_edits.h"
#include "model/selection.h"
#include "model/undo.h"
#include "picture/video_player.h"
#include "ui/panels/list_pane_icons.h"
#include "ui/panels/style_scopes.h"

namespace {

constexpr float kButton = 20.0f;

// Cleared whenever the rename button is pressed, so the field takes the keyboard focus once per
// renaming.
bool renameFocusDone = false;

// Places itself 2 pixels after the previous item, so something must already be drawn on the line.
// A disabled button doesn't report clicks, but it still explains itself through its tooltip unless
// tooltipWhenDisabled is false.
bool SceneButton(const char* label, bool enabled, ImVec4 text, const char* tooltip, bool tooltipWhenDisabled = true)
{
    ImGui::SameLine(0, 2);
    ImGui::PushStyleColor(ImGuiCol_Button, ImVec4(0, 0, 0, 0));
    ImGui::PushStyleColor(ImGuiCol_Text, text);
    ImGui::BeginDisabled(!enabled);
    const bool clicked = ImGui::Button(label, ImVec2(kButton, kButton));
    ImGui::EndDisabled();
    ImGui::PopStyleColor(2);
    if (ImGui::IsItemHovered(tooltipWhenDisabled ? ImGuiHoveredFlags_AllowWhenDisabled : ImGuiHoveredFlags_None))
        ShowStyledTooltip("%s", tooltip);
    return clicked;
}

// Indexes nothing itself, but passes selectedScene to RenameScene, so the caller must have checked
// that it is the index of the given scene.
void DrawRenameField(Scene& scene, float width)
{
    AppState& s = appState;
    // Asking for the focus every frame would pull it back each time the user clicked elsewhere.
    if (!renameFocusDone) {
        ImGui::SetKeyboardFocusHere();
        renameFocusDone = true;
    }
    ImGui::PushStyleColor(ImGuiCol_FrameBg, PaletteColor(Theme::accentHovered, 35));
    ImGui::PushStyleColor(ImGuiCol_Text, PaletteColor(Theme::textBright, 240));
    ImGui::SetNextItemWidth(width);
    // InputText writes straight into scene.name, so the old bytes are copied first to tell whether
    // the project became dirty.
    char before[sizeof scene.name];
    std::copy(std::begin(scene.name), std::end(scene.name), before);
    const bool enter =
        ImGui::InputText("##scnren", scene.name, sizeof scene.name, ImGuiInputTextFlags_EnterReturnsTrue);
    // The field edits the name in place; keep it whole characters and let the scene's fills follow.
    CopyUtf8ToFixed(scene.name, std::string(FixedText(scene.name)));
    RenameScene(activeProject, s.selectedScene, std::string(FixedText(scene.name)));
    if (!std::equal(std::begin(before), std::end(before), std::begin(scene.name))) s.dirty = true;
    ImGui::PopStyleColor(2);
    // Enter ends the renaming, and so does a left click while the field is not active.
    if (enter || (ImGui::IsMouseClicked(ImGuiMouseButton_Left) && !ImGui::IsItemActive())) s.renamingScene = false;
}

void DrawCombo(float width)
{
    AppState& s = appState;
    Project& p = activeProject;
    const bool hasScene = s.selectedScene >= 0 && s.selectedScene < int32_t(p.scenes.size());
    ImGui::BeginDisabled(p.scenes.empty());
    ImGui::PushStyleColor(ImGuiCol_FrameBg, PaletteColor(Theme::panelBg));
    ImGui::PushStyleColor(ImGuiCol_Text,
                          hasScene ? PaletteColor(Theme::textBright, 220) : PaletteColor(Theme::textDisabled));
    ImGui::SetNextItemWidth(width);
    {
        // The inner braces end this object's life before the colours pushed above it are popped.
        ComboScope combo;
        const char* preview = hasScene ? p.scenes[size_t(s.selectedScene)].name : "All";
        if (ImGui::BeginCombo("##scenes", preview)) {
            if (ImGui::Selectable("All", !hasScene)) ChooseScene(-1);
            if (!p.scenes.empty()) ImGui::Separator();
            for (int i = 0; i < int(p.scenes.size()); ++i) {
                // Scenes can share a name, so the index gives each row its own ID.
                ImGui::PushID(i + 8000);
                if (ImGui::Selectable(p.scenes[size_t(i)].name, i == s.selectedScene)) ChooseScene(i);
                if (ImGui::IsItemHovered()) {
                    char span[64];
                    FormatSceneSpan(p.scenes[size_t(i)], span, sizeof span);
                    ShowStyledTooltip("%s", span);
                }
                ImGui::PopID();
            }
            ImGui::EndCombo();
        }
    }
    ImGui::PopStyleColor(2);
    ImGui::EndDisabled();
}

}  // namespace

void FormatSceneSpan(const Scene& scene, char* buf, unsigned long size)
{
    // The casts drop the fraction, so 75.9 to 130.2 becomes "1:15 – 2:10". Minutes run on past an
    // hour: 3700 seconds gives 61:40.
    const int in = int(scene.inTime), out = int(scene.outTime);
    std::snprintf(buf, size, "%d:%02d \xE2\x80\x93 %d:%02d", in / 60, in % 60, out / 60, out % 60);
}

void ChooseScene(int i)
{
    AppState& s = appState;
    Project& p = activeProject;
    // An index past the end is treated like a negative one. The view then covers the whole
    // project, and its length is at least 1 second so that an empty project doesn't give a
    // zero-length view.
    if (i < 0 || i >= int(p.scenes.size())) {
        s.selectedScene = -1;
        s.workAreaIn = s.workAreaOut = -1.0f;
        s.savedView[0] = s.savedView[1] = -1.0f;
        s.viewStart = 0.0f;
        s.viewLength = std::max(p.totalDuration, 1.0f);
        return;
    }
    const Scene& scene = p.scenes[size_t(i)];
    s.selectedScene = i;
    s.workAreaIn = scene.inTime;
    s.workAreaOut = scene.outTime;
    // A scene without keywords leaves the active ones as they were.
    if (scene.keywords[0]) CopyUtf8ToFixed(s.activeSceneKeywords, FixedText(scene.keywords));
    // The view is fitted to the scene exactly: one from 12 to 20 starts the view at 12 with length
    // 8.
    s.viewStart = scene.inTime;
    s.viewLength = scene.outTime - scene.inTime;
    // During playback the playhead stays where it is, so choosing a scene doesn't interrupt what
    // is heard.
    if (!s.playing) {
        s.playhead = scene.inTime;
        if (videoPlayer.loaded) SeekVideo(videoPlayer, scene.inTime);
    }
}

void DrawScenesRow(float contentWidth)
{
    AppState& s = appState;
    Project& p = activeProject;
    const bool hasScene = s.selectedScene >= 0 && s.selectedScene < int32_t(p.scenes.size());
    // Leaves room for three buttons, or four with a scene, each with its gap of 2. A contentWidth
    // of 300 gives 300 - 3 * 22 = 234 without a scene and 300 - 4 * 22 = 212 with one.
    const float width = contentWidth - float(3 + (hasScene ? 1 : 0)) * (kButton + 2.0f);
    // The scene may have gone while its name was being edited; this has to come before the rename
    // field indexes the list.
    if (s.renamingScene && !hasScene) s.renamingScene = false;
    if (s.renamingScene) DrawRenameField(p.scenes[size_t(s.selectedScene)], width);
    else DrawCombo(width);

    const bool idle = !IsBusy();
    // A scene can be added only from a work area set while all scenes are shown, since choosing a
    // scene sets the work area itself.
    const bool canAdd = HasWorkArea(s) && s.selectedScene < 0 && idle;
    if (SceneButton(LP_ICON_PLUS "##scadd", canAdd, PaletteColor(Theme::accent, 200), "Save work area as scene (S)"))
        AddSceneFromWorkArea(p, s);
    if (SceneButton("...##scren", hasScene, PaletteColor(Theme::textMuted, 140), "Rename scene")) {
        s.renamingScene = !s.renamingScene;
        renameFocusDone = false;
    }
    ImGui::PushStyleColor(ImGuiCol_ButtonHovered, ImVec4(0.4f, 0.1f, 0.1f, 0.6f));
    const bool del = SceneButton("\xEF\x80\x8D##scdel", hasScene && idle, ImVec4(0.5f, 0.5f, 0.5f, 0.6f), "Delete scene");
    ImGui::PopStyleColor();
    // Asks for busy work again at the click instead of relying on the value read above.
    if (del && !IsBusy()) {
        PushUndo();
        DeleteSceneWithBackground(p, s, s.selectedScene);
    }
    if (hasScene && SceneButton(LP_ICON_PLUS "##addbg", true, PaletteColor(Theme::accent, 140), "Add background", false))
        s.sceneBackgroundScene = s.selectedScene;
}
