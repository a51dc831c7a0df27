/*
 * Draws the popup menu for the selected events and carries out the choices made in it. The valid
 * selected indices are gathered once per frame, and the item states and most of the edits work
 * from that list. Some items change the project in place, others call edit commands or post a
 * request that is handled elsewhere. The variations submenu keeps its options in the app state and
 * saves them as preferences when they change, while the state for retrying a fill section outlives
 * the menu, so repeated picks can build on each other.
 */
#include "ui/timeline/event_context_menu.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <set>

#include "imgui.h"
#include "imgui_internal.h"

#include "ui/shell/icons.h"
#include "session/prefs.h"
#include "base/text_utils.h"
#include "audio/mix_engine.h"
#include "audio/transport.h"
#include "build/build_requests.h"
#include "build/single_event_builds.h"
#include "export/export_state.h"
#include "session/restore_delivered.h"
#include "model/app_state.h"
#include "model/event_edits.h"
#include "model/project.h"
#include "model/selection.h"
#include "model/undo.h"
#include "presets/preset_names.h"
#include "presets/variations_export.h"
#include "session/bounce_to_clip.h"
#include "render/cache_integrity.h"
#include "render/fill_render.h"
#include "ui/panels/edit_commands.h"
#include "ui/panels/style_scopes.h"
#include "ui/timeline/timeline_colors.h"

namespace {

bool ValidIndex(const Project& p, int32_t i) { return i >= 0 && i < int32_t(p.events.size()); }

// The valid selected events in ascending order.
std::vector<int32_t> ValidSelection(const AppState& s, const Project& p)
{
    std::vector<int32_t> out;
    for (int32_t i : s.selection)
        if (ValidIndex(p, i)) out.push_back(i);
    return out;
}

std::string Label(const char* icon, const char* text) { return std::string(icon) + text; }

// Rounds up to a whole pixel: 40.2 becomes 41.19999 and is cut to 41, while an exact 40 stays 40.
// Null text measures zero.
float RoundedTextWidth(const char* text) { return text ? float(int(ImGui::CalcTextSize(text).x + 0.99999f)) : 0.0f; }

void TrySectionItem(AppState& s, Project& p)
{
    const int32_t li = s.contextLayerIndex, si = s.contextSectionIndex;
    // Tries the lock without waiting, so the interface never stalls on it; while another thread
    // holds the layers, the item is simply absent for that frame. The reference to the layer below
    // relies on this lock.
    std::unique_lock<std::recursive_mutex> lock(p.layersLock, std::try_to_lock);
    if (!lock.owns_lock() || li < 0 || li >= int32_t(p.layers.size()) || si < 0) return;
    const Layer& layer = p.layers[size_t(li)];
    if (layer.procMode != 1 || layer.fillLoop || si >= int32_t(layer.fillChunks.size())) return;
    if (!s.selection.count(layer.eventIdx)) return;
    char label[96];
    std::snprintf(label, sizeof label, "%s  Try another section here (%d of %d)", ICON_SHUFFLE, si + 1,
                  int(layer.fillChunks.size()));
    const bool eventLocked = ValidIndex(p, layer.eventIdx) && p.events[size_t(layer.eventIdx)].locked;
    const bool enabled = p.hasBuiltSound && !s.busyWork.busy.load() && !eventLocked;
    if (ImGui::MenuItem(label, nullptr, false, enabled)) {
        SectionRetryState& r = SectionRetry();
        // The tried starts belong to one section of one file on one event. If any of the three
        // differs from the last pick, the list starts afresh.
        if (r.eventIndex != layer.eventIdx || r.filePath != layer.filepath || r.sectionIndex != si) {
            r.triedStarts.clear();
            r.eventIndex = layer.eventIdx;
            r.filePath = layer.filepath;
            r.sectionIndex = si;
        }
        // The section in place now is listed before the search, so the retry is told of it along
        // with those tried earlier.
        r.triedStarts.push_back(uint32_t(layer.fillChunks[size_t(si)].s));
        // The retry works on a copy, so a failed search leaves the project and the undo history as
        // they were. On success the undo snapshot is taken before the copy replaces the layer.
        Layer copy = layer;
        if (RetryFillChunkSection(copy, uint32_t(std::max(s.projectSampleRate, 1)), si, r.triedStarts)) {
            PushUndo();
            const uint32_t oldUid = layer.uid;
            // The replacement gets a new uid, so layers folding into the old one must be pointed
            // at it: with uid 7 replaced by 42, a foldTarget of 7 becomes 42.
            copy.uid = NextLayerUid.fetch_add(1);
            for (Layer& other : p.layers)
                if (other.foldTarget == int32_t(oldUid)) other.foldTarget = int32_t(copy.uid);
            // Read before the move below, which leaves copy's contents unspecified.
            const int32_t eventIndex = copy.eventIdx;
            p.layers[size_t(li)] = std::move(copy);
            // Released before the mixer sync, so that call does not run with this function's hold
            // on the layers.
            lock.unlock();
            SyncEventToMixer(eventIndex);
            SetStatusMessage("Section replaced - Undo to go back, or try again for another", 4.0f);
        } else {
            SetStatusMessage("No other part of this sound fits this section", 4.0f);
        }
    }
    ImGui::Separator();
}


// Puts the selected events in one folder under a suggested name, then opens that name for editing.
// The names already in use are passed to the suggestion.
void Group(AppState& s, Project& p, const std::vector<int32_t>& sel)
{
    PushUndo();
    std::set<std::string> taken;
    for (const Event& e : p.events)
        if (e.folder[0]) taken.insert(e.folder);
    std::string name = SuggestGroupPresetName(s.selection, taken);
    // Shortened before its first use, so the events, the collapsed set and the edit buffer all get
    // the same text.
    TruncateUtf8(name, 63);
    for (int32_t i : sel) CopyUtf8ToFixed(p.events[size_t(i)].folder, name);
    s.collapsedFolders.erase(name);
    s.folderInEdit = name;
    CopyUtf8ToFixed(s.folderNameBuffer, name);
    s.folderNameFocus = true;
}

// The variation name proposed when the submenu opens.
void ProposeVariationName(AppState& s, const Project& p)
{
    // With no valid first event the name is left empty, which greys the export item.
    if (s.selection.empty() || !ValidIndex(p, *s.selection.begin())) {
        s.varName[0] = 0;
        return;
    }
    const Event& e = p.events[size_t(*s.selection.begin())];
    char proposal[64] = {};
    SuggestVariationName(s.selection, proposal, sizeof proposal);
    // When no name is suggested, the first event's shape names the variations: its user shape if
    // that index is valid, otherwise its built-in type.
    if (!proposal[0]) {
        const bool user = e.userShapeIdx >= 0 && e.userShapeIdx < int32_t(p.userShapes.size());
        CopyUtf8ToFixed(proposal, user ? p.userShapes[size_t(e.userShapeIdx)].name : ShapeTypeName(e.shape));
    }
    CopyUtf8ToFixed(s.varName, CleanVariationName(proposal));
}

// Cleans the typed name and asks for the export; false when the name cannot name a folder.
bool QueueVariations(AppState& s)
{
    const std::string name = CleanVariationName(s.varName);
    // The typed text is tested as well as the cleaned name, because cleaning turns an empty field
    // into "variation", which would pass as usable.
    if (!s.varName[0] || !VariationNameUsable(name)) return false;
    CopyUtf8ToFixed(s.varName, name);
    QueueVariationsExport();
    return true;
}

// The last frame the submenu was drawn: a gap means it has just appeared.
int variationsMenuFrame = -10;

void VariationsMenu(AppState& s, const Project& p, bool enabled)
{
    if (!ImGui::BeginMenuEx("Export Variations", nullptr, enabled)) return;
    const int frame = ImGui::GetFrameCount();
    // Drawn in frames 100 and 101, the gap is 1 and the typed name stays; drawn again in frame
    // 160, a new one is proposed. The starting value of -10 makes the first drawing count as an
    // opening.
    if (frame - variationsMenuFrame > 1) ProposeVariationName(s, p);
    variationsMenuFrame = frame;

    char exportLabel[64];
    std::snprintf(exportLabel, sizeof exportLabel, "%s  Export %d", ICON_EXPORT_TAKES, s.varCount);
    if (ImGui::MenuItem(exportLabel, nullptr, false, s.varName[0] != 0)) QueueVariations(s);
    ImGui::Separator();

    const ImGuiStyle& style = ImGui::GetStyle();
    ImGui::PushStyleVar(ImGuiStyleVar_FrameBorderSize, 0.0f);
    ImGui::PushStyleVar(ImGuiStyleVar_FramePadding, ImVec2(style.FramePadding.x, style.ItemSpacing.y * 0.5f));
    ImGui::PushStyleVar(ImGuiStyleVar_SelectableTextAlign, ImVec2(0.5f, 0.5f));
    // Taken after the padding is pushed, so it is the item spacing plus the font size: 4 and 13
    // give rows and square buttons of 17.
    const float h = ImGui::GetStyle().FramePadding.y * 2 + ImGui::GetFontSize();

    // The label and the cycling below know just these three rates, so any other stored value falls
    // back to 48000.
    if (s.varSampleRate != 44100 && s.varSampleRate != 48000 && s.varSampleRate != 96000) s.varSampleRate = 48000;
    const char* rates[] = {"44.1 kHz", "48 kHz", "96 kHz"};
    const char* channels[] = {"Mono", "Stereo"};
    const char* reverb[] = {"Dry", "Reverb"};
    const float rateW = OptionButtonWidth(rates, 3);
    const float chanW = OptionButtonWidth(channels, 2);
    const float bitsW = RoundedTextWidth("24-bit") + 16;
    const float revW = OptionButtonWidth(reverb, 2);

    // Makes the first row as wide as the four options below it. The 40 is the count field, 2 * h
    // the two buttons and 14 the gaps (6 + 6 + 2). Options of 70, 60, 60 and 60 with their gaps
    // make 268, so with h at 17 the name field gets 180.
    ImGui::SetNextItemWidth(rateW + 6 + bitsW + 6 + chanW + 6 + revW - 40 - 2 * h - 14);
    if (ImGui::InputText("##varName", s.varName, sizeof s.varName, ImGuiInputTextFlags_EnterReturnsTrue) &&
        QueueVariations(s))
        ImGui::CloseCurrentPopup();
    ImGui::SameLine(0, 6);
    ImGui::SetNextItemWidth(40);
    int count = s.varCount;
    if (ImGui::InputScalar("##varCount", ImGuiDataType_S32, &count, nullptr, nullptr, "%d")) {
        // A typed 0 becomes 1 and 5000 becomes 999, the same limits the two buttons keep.
        s.varCount = std::clamp(count, 1, 999);
        SavePrefs();
    }
    ImGui::SameLine(0, 6);
    if (ImGui::Button("-##varDec", ImVec2(h, h)) && s.varCount > 1) {
        s.varCount--;
        SavePrefs();
    }
    ImGui::SameLine(0, 2);
    if (ImGui::Button("+##varInc", ImVec2(h, h)) && s.varCount < 999) {
        s.varCount++;
        SavePrefs();
    }

    // Clicking an option leaves the menu open, so several can be changed in one visit.
    const ImGuiSelectableFlags keepOpen = ImGuiSelectableFlags_NoAutoClosePopups;
    char label[48];
    const int rateIndex = s.varSampleRate == 44100 ? 0 : s.varSampleRate == 96000 ? 2 : 1;
    std::snprintf(label, sizeof label, "%s##varRate", rates[rateIndex]);
    if (ImGui::Selectable(label, false, keepOpen, ImVec2(rateW, h))) {
        // Each click steps from 44.1 to 48 to 96 kHz and back to 44.1.
        s.varSampleRate = rateIndex == 0 ? 48000 : rateIndex == 1 ? 96000 : 44100;
        SavePrefs();
    }
    ImGui::SameLine(0, 6);
    std::snprintf(label, sizeof label, "%s##varBits", s.varBitDepth == 16 ? "16-bit" : "24-bit");
    if (ImGui::Selectable(label, false, keepOpen, ImVec2(bitsW, h))) {
        s.varBitDepth = s.varBitDepth == 16 ? 24 : 16;
        SavePrefs();
    }
    ImGui::SameLine(0, 6);
    std::snprintf(label, sizeof label, "%s##varChannels", s.varChannels == 1 ? "Mono" : "Stereo");
    if (ImGui::Selectable(label, false, keepOpen, ImVec2(chanW, h))) {
        s.varChannels = s.varChannels == 1 ? 2 : 1;
        SavePrefs();
    }
    ImGui::SameLine(0, 6);
    std::snprintf(label, sizeof label, "%s##varReverb", s.varReverb ? "Reverb" : "Dry");
    if (ImGui::Selectable(label, false, keepOpen, ImVec2(revW, h))) {
        s.varReverb = !s.varReverb;
        SavePrefs();
    }
    ImGui::PopStyleVar(3);
    ImGui::EndMenu();
}

}  // namespace

SectionRetryState& SectionRetry()
{
    static SectionRetryState state;
    return state;
}

// Sized for the widest label plus 16 pixels, so an option keeps its width as its text changes.
float OptionButtonWidth(const char* const* labels, int count)
{
    float widest = 0.0f;
    for (int i = 0; i < count; ++i) widest = std::max(widest, RoundedTextWidth(labels[i]));
    return widest + 16.0f;
}

// Drops characters that Windows forbids in file names, then trailing spaces: "Door: slam? "
// becomes "Door slam". Null text, or text with nothing left, gives "variation". The dropped
// characters are all ASCII, so multi-byte UTF-8 letters pass whole.
std::string CleanVariationName(const char* text)
{
    std::string name;
    for (const char* c = text; c && *c; ++c)
        if (!std::strchr("/\\:*?\"<>|", *c)) name += *c;
    while (!name.empty() && name.back() == ' ') name.pop_back();
    return name.empty() ? std::string("variation") : name;
}

// The two dot names mean the current and the parent folder, so they cannot name a new one.
bool VariationNameUsable(const std::string& name) { return !name.empty() && name != "." && name != ".."; }

// Returns true in the frame a bounce, a revert or a delete is picked; the other items leave the
// result false. The popup style is popped on both ways out, but EndPopup is called only when
// BeginPopup succeeded.
bool DrawEventContextMenu(const char* popupId)
{
    const bool fontPushed = PushPopupStyle();
    if (!ImGui::BeginPopup(popupId)) {
        PopPopupStyle(fontPushed);
        return false;
    }
    AppState& s = appState;
    Project& p = activeProject;
    bool changed = false;
    const bool busy = s.busyWork.busy.load();
    const bool builtIdle = p.hasBuiltSound && !busy;
    const std::vector<int32_t> sel = ValidSelection(s, p);

    if (std::strcmp(popupId, "##wfEventCtx") == 0) TrySectionItem(s, p);

    // The edits below change events and layers a running build reads: none while busy work runs.
    bool allLocked = true, allHero = true, anyClip = false, anyFolder = false;
    for (int32_t i : sel) {
        const Event& e = p.events[size_t(i)];
        allLocked = allLocked && e.locked;
        allHero = allHero && e.hero;
        anyClip = anyClip || e.shape == ShapeType_Clip;
        anyFolder = anyFolder || e.folder[0];
    }
    // A mixed selection offers Lock and locks every event in it; Unlock appears once all are
    // locked. The temporary label strings live until the MenuItem call has returned, so their
    // pointers hold.
    if (ImGui::MenuItem(allLocked ? Label(ICON_UNLOCK, "  Unlock").c_str() : Label(ICON_LOCK, "  Lock").c_str(), nullptr,
                        false, !busy)) {
        PushUndo();
        for (int32_t i : sel) p.events[size_t(i)].locked = allLocked ? 0 : 1;
    }
    if (ImGui::MenuItem(Label(ICON_HERO, allHero ? "  Remove Hero" : "  Hero").c_str(), nullptr, false, !busy)) {
        PostRelayout();
        for (int32_t i : sel) p.events[size_t(i)].hero = allHero ? 0 : 1;
    }
    // A selected clip allows a rebuild even before any sound is built. Only the first valid index
    // is posted, or -1 when there is none.
    if (ImGui::MenuItem(Label(ICON_REBUILD, "  Rebuild").c_str(), nullptr, false, builtIdle || (anyClip && !busy)))
        PostContextRebuild(sel.empty() ? -1 : sel.front());
    if (ImGui::MenuItem(Label(ICON_BOUNCE, "  Bounce to Clip").c_str(), nullptr, false, !s.selection.empty() && builtIdle)) {
        BounceSelectedEvents();
        changed = true;
    }
    // Both sizes are checked so that the single selected index is also a valid one.
    if (s.selection.size() == 1 && sel.size() == 1 && p.events[size_t(sel[0])].shape == ShapeType_Clip) {
        const int32_t i = sel[0];
        ImGui::BeginDisabled(busy || !ClipHasDeliveredManifest(p.events[size_t(i)]));
        if (ImGui::MenuItem(Label(ICON_REVERT_SOURCE, "  Revert to Source").c_str())) {
            RestoreFromDeliveredFile(i);
            changed = true;
        }
        ImGui::EndDisabled();
        ImGui::BeginDisabled(busy || p.events[size_t(i)].bounceSource.empty());
        if (ImGui::MenuItem(Label(ICON_SHUFFLE, "  Revert to Recipe").c_str())) {
            RevertClipToRecipe(i);
            changed = true;
        }
        ImGui::EndDisabled();
    }
    VariationsMenu(s, p, !s.selection.empty() && builtIdle);
    ImGui::Separator();
    if (ImGui::MenuItem("Group", nullptr, false, !busy)) Group(s, p, sel);
    if (ImGui::MenuItem("Ungroup", nullptr, false, anyFolder && !busy)) {
        PushUndo();
        for (int32_t i : sel) p.events[size_t(i)].folder[0] = 0;
    }
    ImGui::Separator();
    ImGui::PushStyleColor(ImGuiCol_Text, ImGui::ColorConvertU32ToFloat4(SlotColor(TimelineSlot::Warning, 220)));
    const bool remove = ImGui::MenuItem("Delete", nullptr, false, !exportState.exporting.load() && !busy);
    ImGui::PopStyleColor();
    // Acted on after the warning colour is popped, so the style stack is balanced before the edit
    // runs.
    if (remove) {
        DeleteSelectedEvents(true);  // the Delete command's edit, in the program's lock order
        s.dirty = true;
        changed = true;
    }
    ImGui::EndPopup();
    PopPopupStyle(fontPushed);
    return changed;
}
