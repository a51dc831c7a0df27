/*
 * Draws the video area as one child window: the picture or the load button, then a loading overlay
 * or the soundtrack's label on top. Clicks leave requests in shared state (closeVideoRequested,
 * pendingVideoPath, pendingCommand) that are served elsewhere; only playback is stopped on the
 * spot, by the unload button. The drawing helpers mix two coordinate systems: SetCursorPos takes
 * positions local to the child, while the draw list needs screen positions, which is why p, the
 * child's screen origin, is passed along and added.
 */
#include "ui/panels/video_area.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>

#include "ui/shell/command_ids.h"
#include "ui/shell/fonts.h"
#include "ui/shell/icons.h"
#include "platform/main_window.h"
#include "ui/shell/theme.h"
#include "audio/mix_engine.h"
#include "model/app_state.h"
#include "session/picture_output.h"
#include "picture/ref_audio.h"
#include "picture/video_choice.h"
#include "picture/video_player.h"
#include "ui/panels/shared_widgets.h"
#include "ui/panels/style_scopes.h"
#include "ui/panels/video_handback.h"

namespace {

constexpr int kPictureSendCommand = CommandValue(CommandId::PictureOut);

// Falls back to the current font's size for a null font, as FontOr falls back to the current font;
// the two must agree, or the icon would be measured and drawn at a size that belongs to another
// font.
float FontSizeOf(ImFont* font) { return font ? font->LegacySize : ImGui::GetFontSize(); }
ImFont* FontOr(ImFont* font) { return font ? font : ImGui::GetFont(); }

void DrawPicture(ImDrawList* dl, ImVec2 p, const UILayout& layout)
{
    AppState& s = appState;
    VideoPlayer& v = videoPlayer;
    const float W = layout.videoWidth, H = layout.panelHeight;
    // Only while playback is stopped does the drawing make the video follow the playhead; no seek
    // is issued from here during playback.
    if (!s.playing) SeekVideo(v, s.playhead);
    const float aspect = v.height > 0 ? float(v.width) / float(v.height) : 1.0f;
    const PictureRect r = FitPictureRect(W, H, aspect);
    const ImVec2 a(p.x + r.x, p.y + r.y), b(a.x + r.width, a.y + r.height);
    // Both ends count: a 5 s video starting at 10 s shows from 10 to 15 inclusive. Outside that
    // span, or without a texture, the fitted rectangle is filled with black, so the picture's
    // place stays visible.
    if (v.startTime <= s.playhead && s.playhead <= v.startTime + v.durationSec && v.texture)
        dl->AddImage(v.texture, a, b, ImVec2(0, 0), ImVec2(1, 1), IM_COL32_WHITE);
    else
        dl->AddRectFilled(a, b, IM_COL32(0, 0, 0, 255));

    const FontScope small(s.fonts.fontSmall);
    char summary[96];
    std::snprintf(summary, sizeof summary, "%dx%d  %.1ffps  %.1fs", v.width, v.height, v.fps, v.durationSec);
    dl->AddText(ImVec2(p.x + 6, p.y + H - 16), themePalette.WithAlpha(Theme::textDisabled, 60), summary);

    ImGui::SetCursorPos(ImVec2(W - 22, 4));
    ImGui::PushStyleColor(ImGuiCol_Button, ImVec4(0, 0, 0, 0.3f));
    ImGui::PushStyleColor(ImGuiCol_ButtonHovered, ImVec4(0.3f, 0.1f, 0.1f, 0.6f));
    ImGui::PushStyleColor(ImGuiCol_ButtonActive, ImVec4(0.4f, 0.1f, 0.1f, 0.8f));
    ImGui::PushStyleColor(ImGuiCol_Text, ImVec4(0.7f, 0.7f, 0.7f, 0.6f));
    if (ImGui::SmallButton("\xC3\x97##unloadvideo")) {
        // Playback stops in the UI state and in the mix engine at once, but the close is only
        // requested: UnloadWhenAsked carries it out on a frame without busy work, export or
        // running trace read. Slot 1 of the request stays as it is; it is the flag handed to
        // CancelTraceAnalysis.
        s.playing = false;
        liveMixEngine.playing.exchange(0);
        s.closeVideoRequested[0] = true;
    }
    ImGui::PopStyleColor(4);
    // Still asks about the unload button, since popping colours submits no item.
    if (ImGui::IsItemHovered()) ShowStyledTooltip("Unload video");

    const PictureManagerState& m = pictureManager;
    if (HasSecondDisplay(m.pictureDisplays, m.pictureDisplayCount, pictureOutputPrefs.pictureEngineDisabled)) {
        const float side = ImGui::GetFontSize() + 2 * ImGui::GetStyle().FramePadding.y;
        // The square ends at W - 26, which leaves 4 px before the unload button at W - 22. With an
        // 18 px font and 3 px of padding its side is 24, so it starts at W - 50.
        ImGui::SetCursorScreenPos(ImVec2(p.x + W - 26 - side, p.y + 4));
        if (ImGui::InvisibleButton("##picturesend", ImVec2(side, side))) pendingCommand.store(kPictureSendCommand);
        const bool hovered = ImGui::IsItemHovered();
        const ImVec2 min = ImGui::GetItemRectMin();
        const ImVec2 ts = ImGui::CalcTextSize(ICON_TV);
        dl->AddText(ImVec2(std::floor(min.x + (side - ts.x) / 2), std::floor(min.y + (side - ts.y) / 2)),
                    hovered ? themePalette[Theme::text] : themePalette.WithAlpha(Theme::textDisabled, 150), ICON_TV);
        if (hovered) ShowStyledTooltip("Picture to external display (V)");
    }
}

void DrawLoadButton(ImDrawList* dl, ImVec2 p, const UILayout& layout)
{
    AppState& s = appState;
    ImFont* large = FontOr(s.fonts.fontHeading);
    const float size = 1.5f * FontSizeOf(s.fonts.fontHeading);
    const ImVec2 ts = large->CalcTextSizeA(size, FLT_MAX, 0, ICON_FILM);
    const ImVec2 at(std::floor((layout.videoWidth - ts.x) / 2), std::floor((layout.panelHeight - ts.y) / 2));
    ImGui::SetCursorPos(at);
    // ImGui does not accept an invisible button of zero size, so an icon that measures as nothing
    // still gets 1 x 1.
    const bool clicked = ImGui::InvisibleButton("##loadVideoIcon", ImVec2(std::max(ts.x, 1.0f), std::max(ts.y, 1.0f)));
    // Active is tested first because a pressed icon is normally hovered too and would otherwise
    // never show its pressed colour.
    const ImU32 color = ImGui::IsItemActive()    ? themePalette[Theme::text]
                        : ImGui::IsItemHovered() ? themePalette.WithAlpha(Theme::textMuted, 200)
                                                 : themePalette.WithAlpha(Theme::textDisabled, 80);
    dl->AddText(large, size, ImVec2(p.x + at.x, p.y + at.y), color, ICON_FILM);
    if (ImGui::IsItemHovered()) ShowStyledTooltip("Load video");
    if (clicked) {
        const std::string path = ChooseVideoFile();
        // An empty path means that nothing was chosen; a request that already waits is then left
        // alone.
        if (!path.empty()) s.pendingVideoPath = path;
    }
}

void DrawLoadingOverlay(ImDrawList* dl, ImVec2 p, const UILayout& layout, bool hasVideo)
{
    AppState& s = appState;
    const float W = layout.videoWidth, H = layout.panelHeight;
    if (hasVideo) dl->AddRectFilled(p, ImVec2(p.x + W, p.y + H), IM_COL32(0, 0, 0, 0xAA));
    float barLeft, barTop;
    {
        const FontScope regular(s.fonts.fontDefault);
        const char* text = "Loading picture";
        const float gw = ImGui::CalcTextSize(ICON_FILM).x, tw = ImGui::CalcTextSize(text).x, th = ImGui::GetFontSize();
        const float x = std::floor(p.x + (W - (gw + 10 + tw)) / 2), y = std::floor(p.y + H / 2 - th);
        dl->AddText(ImVec2(x, y), themePalette.WithAlpha(Theme::textDisabled, 120), ICON_FILM);
        dl->AddText(ImVec2(x + gw + 10, y), themePalette[Theme::textMuted], text);
        // Set inside the scope because th is the height of the default font; the small font used
        // further down would give another value.
        barTop = y + th + 20;
    }
    const float progress = std::clamp(GetVideoLoadProgress(), 0.0f, 1.0f);
    const float b = std::min(0.45f * W, 220.0f);
    // Holds 40 px free to the right of the bar for the percentage, and centres the two together.
    // With W = 400 the bar is min(180, 220) = 180 wide and starts at floor((400 - 180 - 40) / 2) =
    // 90.
    barLeft = p.x + std::floor((W - b - 40) / 2);
    dl->AddRectFilled(ImVec2(barLeft, barTop), ImVec2(barLeft + b, barTop + 4), themePalette.WithAlpha(Theme::textDisabled, 40), 2.0f);
    if (b * progress > 0.5f)
        dl->AddRectFilled(ImVec2(barLeft, barTop), ImVec2(barLeft + b * progress, barTop + 4),
                          themePalette.WithAlpha(Theme::accent, 200), 2.0f);
    const FontScope small(s.fonts.fontSmall);
    char percent[16];
    std::snprintf(percent, sizeof percent, "%d%%", int(std::lround(100 * progress)));
    dl->AddText(ImVec2(barLeft + b + 8, barTop - 4), themePalette[Theme::textDisabled], percent);
    if (!stagingVideoPath.empty()) {
        const char* name = PathFileName(stagingVideoPath.c_str());
        const float wrap = W - 6;
        const ImVec2 ns = ImGui::CalcTextSize(name, nullptr, false, wrap);
        // A short name is centred. One that fills the wrap width W - 6 would start 3 px in, so the
        // start is held at 6 px or more.
        const float x = std::max(p.x + (W - ns.x) / 2, p.x + 6);
        dl->AddText(ImGui::GetFont(), ImGui::GetFontSize(), ImVec2(x, barTop + 16), themePalette.WithAlpha(Theme::textDisabled, 110),
                    name, nullptr, wrap);
    }
}

// The soundtrack's state at the foot of the picture: its reading progress, or, once read, that
// only its first hour plays (the status line says so only for a few seconds).
void DrawSoundtrackLabel(ImDrawList* dl, ImVec2 p, const UILayout& layout, float progress)
{
    // DrawVideoArea calls this for a progress of 0 or more, or for a capped soundtrack. A negative
    // progress therefore means here that the reading is over and the cap is what remains to be
    // told.
    const FontScope small(appState.fonts.fontSmall);
    char text[96];
    if (progress >= 0.0f)
        std::snprintf(text, sizeof text, ICON_VOLUME "  Reading soundtrack %d%%", int(std::lround(100 * std::clamp(progress, 0.0f, 1.0f))));
    else
        std::snprintf(text, sizeof text, ICON_VOLUME "  %s", kRefAudioCappedText);
    const ImVec2 ts = ImGui::CalcTextSize(text);
    const ImVec2 a(p.x + 8, p.y + layout.panelHeight - ts.y - 14);
    dl->AddRectFilled(a, ImVec2(a.x + ts.x + 12, a.y + ts.y + 6), IM_COL32(0, 0, 0, 0x96), 4.0f);
    dl->AddText(ImVec2(a.x + 6, a.y + 3), themePalette.WithAlpha(Theme::textMuted, 220), text);
}

}  // namespace

PictureRect FitPictureRect(float W, float H, float a)
{
    PictureRect r;
    // Written as !(a > 0) so that a NaN aspect is refused along with zero and negative ones; the
    // result is then the empty rectangle. It also keeps the divisions below from dividing by zero.
    if (!(a > 0) || W <= 0 || H <= 0) return r;
    // A picture wider than the area is limited by the width, any other by the height. An aspect of
    // 1.5 in 800 x 400 (ratio 2) takes the height: 600 x 400 at x = 100, y = 0.
    if (a > W / H) {
        r.width = W;
        r.height = W / a;
    } else {
        r.height = H;
        r.width = H * a;
    }
    r.x = (W - r.width) / 2;
    r.y = (H - r.height) / 2;
    return r;
}

// Returns a pointer into path, valid only as long as path itself, which must not be null. A path
// without separators comes back whole; one ending in a separator gives an empty string.
const char* PathFileName(const char* path)
{
    const char* name = path;
    for (const char* c = path; *c; c++)
        if (*c == '/' || *c == '\\') name = c + 1;
    return name;
}

void DrawVideoArea(const UILayout& layout)
{
    if (appState.mixerPinned) return;
    // ImGui reads a child size of 0 as "the rest of the parent", so a collapsed area is held at 1
    // px instead.
    const float W = std::max(layout.videoWidth, 1.0f), H = std::max(layout.panelHeight, 1.0f);
    ImGui::SetCursorPos(ImVec2(0, layout.titleBarHeight));
    ImGui::BeginChild("##video_area", ImVec2(W, H), ImGuiChildFlags_None,
                      ImGuiWindowFlags_NoScrollbar | ImGuiWindowFlags_NoScrollWithMouse);
    ImDrawList* dl = ImGui::GetWindowDrawList();
    const ImVec2 p = ImGui::GetCursorScreenPos();
    dl->AddRectFilled(p, ImVec2(p.x + W, p.y + H), themePalette[7]);
    dl->AddLine(ImVec2(p.x + W - 1, p.y), ImVec2(p.x + W - 1, p.y + H), themePalette[Theme::border]);
    if (appState.dropState.dragHasVideo) DrawItemHighlight(dl, p, ImVec2(p.x + W, p.y + H), true);

    const bool hasVideo = layout.hasVideo;
    const bool loading = videoLoadState.load() == 1;
    if (hasVideo) DrawPicture(dl, p, layout);
    if (!hasVideo && !loading) DrawLoadButton(dl, p, layout);
    if (loading) {
        DrawLoadingOverlay(dl, p, layout, hasVideo);
    } else if (hasVideo) {
        const float progress = GetRefAudioProgress(videoPlayer);
        if (progress >= 0.0f || videoPlayer.refAudioCapped) DrawSoundtrackLabel(dl, p, layout, progress);
    }
    // The items above were placed at absolute positions. This one covers the whole area, so that
    // the child's content ends at its own size wherever the cursor was left.
    ImGui::SetCursorPos(ImVec2(0, 0));
    ImGui::Dummy(ImVec2(W, H));
    ImGui::EndChild();
}
