/*
 * Draws one row per pinned file of an event and turns menu picks and drags into edits of four
 * parallel lists: files, ids, loop flags and weights. The last three may be shorter than the file
 * list, so reads check the size and fall back to a default, and writes that need a slot pad the
 * list first. During the row loop a drag, replace or remove is only noted; it is carried out after
 * the last row, while the loop toggle acts at once. Edits other than Replace run through
 * EditBedLayers, and Replace follows the same course with a file dialog in the middle.
 */
#include "ui/panels/bed_layers_card.h"

#include <cmath>
#include <cstdio>
#include <filesystem>

#include "platform/file_dialog_hooks.h"
#include "platform/shell_hooks.h"
#include "ui/shell/theme.h"
#include "model/file_registry.h"
#include "library/library_manager.h"
#include "library/multi_mono.h"
#include "library/sound_file_reader.h"
#include "library/weight_measure.h"
#include "model/app_state.h"
#include "model/event.h"
#include "model/project.h"
#include "model/undo.h"
#include "ui/panels/clip_card.h"
#include "ui/panels/layer_edits.h"
#include "ui/panels/shared_widgets.h"
#include "ui/panels/style_scopes.h"
#include "ui/timeline/timeline_colors.h"
#include "ui/timeline/library_percentile.h"

namespace {

constexpr const char* kLoopGlyph = "\xEF\x80\xA1";     // U+F021
constexpr const char* kMissingGlyph = "\xEF\x84\xA7";  // U+F127
constexpr const char* kMenuGlyph = "\xEF\x85\x82";     // U+F142
constexpr const char* kAddGlyph = "\xEF\x99\x9E";      // U+F65E
// Palette slot that colours the missing-file mark and its tooltip line.
constexpr int kAttention = 63;

// The drag of one row, kept across frames: the row and the event whose list it belongs to.
int bedDragIndex = -1;
// Both are -1 when no row is held. Checking the event as well keeps a drag begun in one event's
// list from going on in another's.
int bedDragEvent = -1;

// True for UTF-8 bytes of the form 10xxxxxx, which never start a character; false past the end of
// the string.
bool ContinuationByte(const std::string& s, size_t pos)
{
    return pos < s.size() && (static_cast<unsigned char>(s[pos]) & 0xC0) == 0x80;
}

bool LayerFileMissing(const Event& e, int i)
{
    const std::string& path = e.pinnedFiles[size_t(i)];
    const std::string id = size_t(i) < e.pinnedFileIds.size() ? e.pinnedFileIds[size_t(i)] : std::string();
    // A layer without an id can only be looked up by its path, and the error_code overload reports
    // a failed lookup as missing instead of throwing. With an id the registry decides, and an
    // empty result means missing.
    if (id.empty()) {
        std::error_code ec;
        return !std::filesystem::exists(path, ec);
    }
    return ResolveFileLocation(GetFileRegistry(), id, path).empty();
}

// Undo, the edit, then the layers rebuilt and the project marked; refused while work runs.
template <typename Edit>
void EditBedLayers(int32_t eventIndex, Edit edit)
{
    // Checked first, so a refused edit leaves no undo step behind. The event is then looked up by
    // index after PushUndo, which must see it unedited.
    if (!LayerEditAllowed()) return;
    PushUndo();
    edit(activeProject.events[size_t(eventIndex)]);
    RebuildBedLayersNow(eventIndex);
    appState.dirty = true;
}

void LayerTooltip(const Event& e, int i, bool missing)
{
    const std::string& path = e.pinnedFiles[size_t(i)];
    TooltipScope scope;
    ImGui::BeginTooltip();
    ImGui::PushTextWrapPos(26.0f * ImGui::GetFontSize());
    if (missing) {
        ImGui::TextColored(PaletteColor(kAttention), "%s", "Missing - relink from the Library tab");
        ImGui::TextColored(PaletteColor(Theme::textDisabled), "%s", path.c_str());
    } else {
        ImGui::TextUnformatted(FileNameAfterSlash(path).c_str());
        const SoundFileInfo info = GetSoundFileInfo(path);
        // The library's own description of the channels is preferred; the plain count label fills
        // in when that is empty.
        std::string channels = DescribeFileChannels(libraryManager, path);
        if (channels.empty()) channels = ChannelCountLabel(info.channels);
        const bool loops = size_t(i) < e.bedLayerLoop.size() && e.bedLayerLoop[size_t(i)];
        ImGui::TextColored(PaletteColor(Theme::textDisabled), "%s, %.1fs%s", channels.c_str(), info.seconds,
                           loops ? ", loop" : "");
        ImGui::TextColored(PaletteColor(Theme::textDisabled, 150), "%s", path.c_str());
    }
    ImGui::PopTextWrapPos();
    ImGui::EndTooltip();
}

}  // namespace

const char* ChannelCountLabel(int channels)
{
    if (channels < 1) return "?";
    switch (channels) {
    case 1: return "mono";
    case 2: return "stereo";
    case 4: return "quad";
    case 6: return "5.1";
    case 8: return "7.1";
    default: return "multi";
    }
}

std::string ShortenBedLayerName(std::string name, float limit, const std::function<float(const std::string&)>& measure)
{
    // Each pass cuts 4 bytes and adds a three-byte ellipsis, so the name shrinks by at least one
    // byte and the loop ends. "thunder_roll.wav" (16 bytes) becomes "thunder_roll…" (15), and the
    // next pass takes off that ellipsis and one more letter. The 7-byte floor leaves up to four
    // bytes of text before the ellipsis.
    while (name.size() > 7 && measure(name) > limit - 8.0f) {
        size_t cut = name.size() - 4;
        while (cut > 0 && ContinuationByte(name, cut)) cut--;
        // By now cut has moved back to the first byte of a character, so no half character stays
        // in front of the ellipsis.
        name.resize(cut);
        name += kEllipsis;
    }
    return name;
}

int BedInsertionIndex(float mouseY, float listTop, float scrollY, float pitch, int count)
{
    // Adding half a pitch picks the nearest gap between rows: with pitch 27 and the mouse 50
    // pixels below the top, 63.5 / 27 = 2.35 gives 2, the gap above the third row.
    const float at = std::floor((mouseY - listTop + scrollY + pitch * 0.5f) / pitch);
    // A zero pitch can give 0 / 0, and turning NaN into an int is undefined. The clamp below is
    // done in float for the same reason, so that a huge value never reaches the cast.
    if (std::isnan(at)) return 0;
    return int(std::clamp(at, 0.0f, float(count)));
}

bool MoveBedLayer(Event& e, int from, int insertion)
{
    const int n = int(e.pinnedFiles.size());
    // insertion counts gaps in the list as it is before the layer is taken out, so a move down
    // loses one: from 1 with insertion 3 lands on 2. Insertions 1 and 2 both leave layer 1 where
    // it is.
    const int to = insertion > from ? insertion - 1 : insertion;
    if (from < 0 || from >= n || to == from) return false;
    // Padding has to come before the moves, because MoveListItem clamps to the length of each
    // list. With three files but a single loop flag, moving layer 0 to the end would leave the
    // flag at index 0, where it would now belong to another file.
    if (int(e.pinnedFileIds.size()) < n) e.pinnedFileIds.resize(size_t(n));
    if (int(e.bedLayerLoop.size()) < n) e.bedLayerLoop.resize(size_t(n), 0);
    if (int(e.bedLayerWeight.size()) < n) e.bedLayerWeight.resize(size_t(n), -1.0f);
    MoveListItem(e.pinnedFiles, from, to);
    MoveListItem(e.pinnedFileIds, from, to);
    MoveListItem(e.bedLayerLoop, from, to);
    MoveListItem(e.bedLayerWeight, from, to);
    return true;
}

void RemoveBedLayer(Event& e, int k)
{
    if (k < 0 || k >= int(e.pinnedFiles.size())) return;
    e.pinnedFiles.erase(e.pinnedFiles.begin() + k);
    // No padding is needed here: a list that ends before k holds nothing for this layer or for
    // those after it, so the rest stays aligned.
    if (k < int(e.pinnedFileIds.size())) e.pinnedFileIds.erase(e.pinnedFileIds.begin() + k);
    if (k < int(e.bedLayerLoop.size())) e.bedLayerLoop.erase(e.bedLayerLoop.begin() + k);
    if (k < int(e.bedLayerWeight.size())) e.bedLayerWeight.erase(e.bedLayerWeight.begin() + k);
}

// e must be the event at eventIndex, because the rows read e while the edits write to
// activeProject.events.
void DrawBedLayersCard(Event& e, int32_t eventIndex, ImVec2 pos, ImVec2 size, float b)
{
    ImGui::SetCursorPos(pos);
    ImGui::BeginChild("##bedfiles", size);
    ImDrawList* draw = ImGui::GetWindowDrawList();
    // origin moves with the scroll position and places the rows, while listTopLeft stays fixed.
    // BedInsertionIndex therefore gets the fixed top and the scroll offset separately.
    const ImVec2 origin = ImGui::GetCursorScreenPos();
    const ImVec2 listTopLeft = ImGui::GetWindowPos();
    const float scrollY = ImGui::GetScrollY();
    const float W = ImGui::GetContentRegionAvail().x;
    const float pitch = b + 3.0f;
    const float sq = 0.85f * b;
    const int n = int(e.pinnedFiles.size());
    const ThemePalette& pal = themePalette;

    // Live while the button is held past 4 pixels of movement, and in the frame it is let go.
    const ImGuiIO& io = ImGui::GetIO();
    // The release frame has to count as live because the drop is handled further down in that same
    // frame. The test against n drops a drag whose row no longer exists after the list became
    // shorter.
    const bool live = bedDragIndex >= 0 && bedDragEvent == eventIndex && bedDragIndex < n &&
                      io.MouseDragMaxDistanceSqr[0] > 16.0f &&
                      (ImGui::IsMouseDown(ImGuiMouseButton_Left) || ImGui::IsMouseReleased(ImGuiMouseButton_Left));
    const int insertion = live ? BedInsertionIndex(ImGui::GetMousePos().y, listTopLeft.y, scrollY, pitch, n) : -1;

    // Only noted inside the loop, since removing a layer there would shift the rows still to be
    // drawn against n.
    int replaceLayer = -1, removeLayer = -1;
    for (int i = 0; i < n; i++) {
        ImGui::PushID(i);
        const ImVec2 row(origin.x, origin.y + float(i) * pitch);
        const bool missing = LayerFileMissing(e, i);
        const bool source = live && i == bedDragIndex;
        const bool loops = size_t(i) < e.bedLayerLoop.size() && e.bedLayerLoop[size_t(i)];
        const float weight = size_t(i) < e.bedLayerWeight.size() ? e.bedLayerWeight[size_t(i)] : -1.0f;

        draw->AddRectFilled(row, ImVec2(row.x + W, row.y + b), pal.WithAlpha(Theme::frameBg, source ? 90 : 255), 3.0f);
        // A negative weight is unknown and gets a grey strip. Otherwise the heat colour's own
        // alpha is masked out and replaced, so the strip fades along with its row while that is
        // dragged.
        const ImU32 strip = weight < 0 ? IM_COL32(140, 140, 145, source ? 80 : 200)
                                       : (HeatColor(LibraryValuePercentile(libraryManager, weight)) & ~IM_COL32_A_MASK) |
                                             (ImU32(source ? 80 : 230) << IM_COL32_A_SHIFT);
        draw->AddRectFilled(row, ImVec2(row.x + 3.0f, row.y + b), strip, 3.0f, ImDrawFlags_RoundCornersLeft);

        const float textArea = W - 2 * sq - (missing ? sq : 0.0f) - 12.0f;
        // The helper holds back 8 pixels, so names may be up to textArea + 4 wide. With W 300, sq
        // 20 and no missing mark, textArea is 248 and the limit passed is 260, which lets 252
        // pixels through.
        const std::string name = ShortenBedLayerName(FileNameAfterSlash(e.pinnedFiles[size_t(i)]), textArea + 12.0f,
                                                     [](const std::string& t) { return ImGui::CalcTextSize(t.c_str()).x; });
        const ImU32 nameColor = missing ? pal.WithAlpha(Theme::textDisabled, 200)
                                        : (source ? pal.WithAlpha(Theme::text, 90) : pal[Theme::text]);
        draw->AddText(ImVec2(row.x + 9.0f, row.y + (b - ImGui::GetTextLineHeight()) * 0.5f), nameColor, name.c_str());

        ImGui::SetCursorPos(ImVec2(0, float(i) * pitch));
        // The lower bound matters in a narrow panel, where textArea can fall to zero or below.
        ImGui::InvisibleButton("##bedcard", ImVec2(std::max(20.0f, textArea), b));
        if (ImGui::IsItemHovered()) LayerTooltip(e, i, missing);
        if (ImGui::IsItemActivated()) {
            bedDragIndex = i;
            bedDragEvent = eventIndex;
        }
        // Clears only a press that never became a drag. After a real drag the index must survive
        // until the drop code below the loop has read it.
        if (ImGui::IsItemDeactivated() && bedDragIndex == i && bedDragEvent == eventIndex &&
            ImGui::GetIO().MouseDragMaxDistanceSqr[0] <= 16.0f) {
            bedDragIndex = bedDragEvent = -1;
        }

        const float glyphY = row.y + (b - ImGui::GetTextLineHeight()) * 0.5f;
        auto centred = [&](float left, const char* glyph, ImU32 color) {
            const float gw = ImGui::CalcTextSize(glyph).x;
            draw->AddText(ImVec2(left + (sq - gw) * 0.5f, glyphY), color, glyph);
        };
        // The loop mark sits just left of the menu button. The missing mark takes the slot left of
        // that even when no loop mark is drawn, which is why textArea gives up a further sq for
        // it.
        const float loopLeft = row.x + W - 2 * sq;
        if (loops) centred(loopLeft, kLoopGlyph, pal.WithAlpha(Theme::textDisabled, 170));
        if (missing) centred(loopLeft - sq, kMissingGlyph, pal[kAttention]);

        ImGui::SetCursorPos(ImVec2(W - sq, float(i) * pitch));
        ImGui::PushStyleColor(ImGuiCol_Text, PaletteColor(Theme::textDisabled, 150));
        ImGui::PushStyleColor(ImGuiCol_Button, ImVec4(0, 0, 0, 0));
        ImGui::PushStyleColor(ImGuiCol_ButtonHovered, PaletteColor(Theme::frameBgHovered));
        ImGui::PushStyleColor(ImGuiCol_ButtonActive, PaletteColor(Theme::frameBgActive));
        char menuLabel[32];
        std::snprintf(menuLabel, sizeof menuLabel, "%s##lmenu", kMenuGlyph);
        if (ImGui::Button(menuLabel, ImVec2(sq, b))) ImGui::OpenPopup("##bedlayermenu");
        ImGui::PopStyleColor(4);

        {
            PopupScope popup;
            if (ImGui::BeginPopup("##bedlayermenu")) {
                if (ImGui::MenuItem("Loop", nullptr, loops)) {
                    EditBedLayers(eventIndex, [&](Event& ev) {
                        // The flag list may end before row i, so it is filled up before being
                        // indexed.
                        if (int(ev.bedLayerLoop.size()) < n) ev.bedLayerLoop.resize(size_t(n), 0);
                        ev.bedLayerLoop[size_t(i)] = ev.bedLayerLoop[size_t(i)] ? 0 : 1;
                    });
                }
                if (ImGui::IsItemHovered()) ShowStyledTooltip("%s", "Loop");
                ImGui::Separator();
                if (ImGui::MenuItem("Replace\xE2\x80\xA6")) replaceLayer = i;
                if (ImGui::MenuItem("Remove")) removeLayer = i;
                // The hook may be unset, and a missing file has nothing to show.
                if (!missing && shellHooks.revealInExplorer) {
                    ImGui::Separator();
                    if (ImGui::MenuItem("Show in file manager")) shellHooks.revealInExplorer(e.pinnedFiles[size_t(i)]);
                }
                ImGui::EndPopup();
            }
        }
        ImGui::PopID();
    }

    if (live && insertion >= 0 && insertion <= n) {
        // Rows are b high with a pitch of b + 3, so 1.5 pixels back from a row's top is the middle
        // of the gap above it.
        const float y = origin.y + float(insertion) * pitch - 1.5f;
        draw->AddLine(ImVec2(listTopLeft.x, y), ImVec2(listTopLeft.x + W, y), pal[Theme::accent], 2.0f);
    }
    if (live && !ImGui::IsMouseDown(ImGuiMouseButton_Left)) {
        const int from = bedDragIndex;
        // Cleared before the edit, with the index kept in from, so the drag is over even when the
        // edit is refused.
        bedDragIndex = bedDragEvent = -1;
        const int to = insertion > from ? insertion - 1 : insertion;
        // EditBedLayers ignores the result of MoveBedLayer, so a drop on the layer's own place is
        // sorted out here; otherwise it would cost an undo step and a rebuild.
        if (to != from && from < n) EditBedLayers(eventIndex, [&](Event& ev) { MoveBedLayer(ev, from, insertion); });
    } else if (!ImGui::IsMouseDown(ImGuiMouseButton_Left) && !ImGui::GetDragDropPayload()) {
        bedDragIndex = bedDragEvent = -1;
    }

    if (n == 0) {
        char hint[96];
        std::snprintf(hint, sizeof hint, "Drop audio files here, or use %s", kAddGlyph);
        const ImVec2 ts = ImGui::CalcTextSize(hint);
        ImGui::SetCursorPos(ImVec2(std::max(4.0f, (size.x - ts.x) * 0.5f), std::max(4.0f, (size.y - ts.y) * 0.5f)));
        ImGui::TextColored(PaletteColor(Theme::textDisabled), "%s", hint);
    }
    // Ends the content at a known height, n rows plus one pixel, so the scroll range covers the
    // last row.
    ImGui::SetCursorPos(ImVec2(0, float(n) * pitch));
    ImGui::Dummy(ImVec2(1, 1));

    if (removeLayer >= 0) {
        EditBedLayers(eventIndex, [&](Event& ev) { RemoveBedLayer(ev, removeLayer); });
    } else if (replaceLayer >= 0 && LayerEditAllowed()) {
        PushUndo();
        const int k = replaceLayer;
        const std::string path = fileDialogHooks.openFile ? fileDialogHooks.openFile("Replace Bed Layer", "wav") : std::string();
        // Fetched by index once the dialog has closed, and k is checked again against the list as
        // it is now.
        Event& ev = activeProject.events[size_t(eventIndex)];
        if (!path.empty() && k < int(ev.pinnedFiles.size())) {
            ev.pinnedFiles[size_t(k)] = path;
            if (int(ev.pinnedFileIds.size()) < n) ev.pinnedFileIds.resize(size_t(n));
            // The id has to change together with the path, because LayerFileMissing goes by the id
            // whenever there is one. It is also written before the weight is fetched, since that
            // call takes it as an argument. The loop flag stays as it was.
            ev.pinnedFileIds[size_t(k)] = GetSoundAnalysis(GetFileRegistry(), path).id;
            if (int(ev.bedLayerWeight.size()) < n) ev.bedLayerWeight.resize(size_t(n), -1.0f);
            ev.bedLayerWeight[size_t(k)] = GetSoundWeight(path, ev.pinnedFileIds[size_t(k)], &libraryManager.libraries, false);
        }
        RebuildBedLayersNow(eventIndex);
        appState.dirty = true;
    }
    ImGui::EndChild();
}
