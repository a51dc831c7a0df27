/*
 * Turns the audio paths a project refers to into named, tickable groups and saves the ticked ones
 * as a palette. CollectPaletteGroups has to fill the groups first; it feeds each path through
 * AddPaletteCandidate, which drops repeats, and then names the group that has no preset. The
 * heading and the list share the global paletteGroups: the list changes its ticks, the heading
 * counts them and saves or cancels. Both Cancel and a save that was not refused as busy leave the
 * screen and empty the groups.
 */
#include "ui/panels/library_palette_screen.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <map>

#include "model/busy_work.h"
#include "base/text_utils.h"
#include "ui/shell/theme.h"
#include "imgui.h"
#include "library/library_manager.h"
#include "library/palettes.h"
#include "model/app_state.h"
#include "model/event.h"
#include "model/layer.h"
#include "model/project.h"
#include "ui/panels/library_row_menu.h"
#include "ui/panels/library_rows.h"
#include "ui/panels/library_tab.h"
#include "ui/panels/style_scopes.h"

// The four vectors run in parallel: index g means the same group in each, so an entry must be
// added to or removed from all of them together.
PaletteGroups paletteGroups;

namespace {

// Serves as a group key during collection and as the mark by which CollectPaletteGroups finds the
// group to rename.
constexpr const char* kUnassigned = "Unassigned";

// Entries must be lower case, since CountWord lowers a word before looking it up. The match is
// exact: "footstep" counts, "footsteps" does not.
const std::unordered_set<std::string>& SoundVocabulary()
{
    static const std::unordered_set<std::string> words = {
        "ambience", "ambient", "atmos", "room", "space", "outdoor", "indoor", "city", "nature", "crash", "smash",
        "shatter", "break", "glass", "ceramic", "collapse", "design", "synth", "processed", "morph", "texture", "pad",
        "drone", "tone", "abstract", "explosion", "explode", "boom", "blast", "detonate", "bomb", "fire", "flame",
        "burn", "torch", "ignite", "ember", "foley", "footstep", "cloth", "body", "movement", "rustle", "gun", "shot",
        "rifle", "pistol", "shotgun", "bullet", "muzzle", "firearm", "hit", "impact", "punch", "slam", "thud", "thump",
        "knock", "strike", "stomp", "kick", "mechanical", "machine", "motor", "engine", "gear", "hydraulic", "servo",
        "robot", "metal", "clang", "ring", "scrape", "grind", "chain", "iron", "steel", "whoosh", "swoosh", "swish",
        "flyby", "passby", "rush", "wind", "gust", "sweep", "scifi", "laser", "zap", "beam", "plasma", "energy",
        "electric", "spark", "strain", "creak", "stress", "tension", "bend", "warp", "water", "splash", "drip", "rain",
        "ocean", "wave", "stream", "pour", "bubble", "wood", "timber", "branch", "crack", "snap", "plank", "door",
        "hinge", "latch", "lock", "handle", "alarm", "bell", "buzz", "click", "beep", "siren", "rock", "stone",
        "gravel", "dirt", "sand", "debris", "thunder", "lightning", "storm", "hail", "ice", "frost", "freeze",
        "crystal", "air", "hiss", "pressure", "vent", "valve", "steam", "gas", "vehicle", "car", "truck", "train",
        "helicopter", "airplane", "boat", "ship", "animal", "bird", "dog", "cat", "horse", "insect", "creature",
        "voice", "scream", "whisper", "breath", "growl", "roar", "sword", "blade", "knife", "weapon", "arrow",
        "shield", "magic", "spell", "shimmer", "glow", "portal", "heal", "transition", "riser", "drop", "swell",
        "stinger", "sting", "whomp", "sub", "dark", "bright", "heavy", "light", "deep", "sharp", "soft", "hard", "wet",
        "dry", "warm", "cold", "thin", "thick", "tight", "loose", "fast", "slow", "long", "short", "big", "small",
        "large", "tiny"};
    return words;
}

bool IsSeparator(char c)
{
    // strchr also finds the terminating zero of its string, so '\0' would count as a separator
    // without the second test.
    return std::strchr(" ()-.[]_", c) != nullptr && c != '\0';
}

void CountWord(std::string_view word, std::map<std::string, int>& tally)
{
    if (word.size() < 2 || word.size() > 29) return;
    // Drops take numbers such as "01".
    if (std::all_of(word.begin(), word.end(), [](char c) { return c >= '0' && c <= '9'; })) return;
    std::string lower(word);
    // The cast matters for bytes of non-ASCII names: tolower is undefined for negative values
    // other than EOF.
    for (char& c : lower) c = char(std::tolower(static_cast<unsigned char>(c)));
    if (SoundVocabulary().count(lower)) tally[lower]++;
}

void ClearGroups(PaletteGroups& groups)
{
    groups = PaletteGroups{};
}

}  // namespace

void AddPaletteCandidate(PaletteCollection& c, const std::string& path, int eventIndex)
{
    // The insert both tests and records the path, so the first use decides the group. A file
    // shared by two events is listed and counted once, under the event seen first.
    if (path.empty() || !c.taken.insert(path).second) return;
    std::string name = kUnassigned;
    // An event index out of range, like an empty preset name, leaves the path in the unassigned
    // group.
    if (c.project && eventIndex >= 0 && eventIndex < int(c.project->events.size())) {
        const std::string preset(FixedText(c.project->events[size_t(eventIndex)].presetName));
        if (!preset.empty()) name = preset;
    }
    auto it = c.groupOf.find(name);
    if (it == c.groupOf.end()) {
        // The new group's index is names.size() taken before the push_back calls below; the four
        // vectors then grow together. New groups start ticked.
        it = c.groupOf.emplace(name, c.groups->names.size()).first;
        c.groups->names.push_back(name);
        c.groups->files.emplace_back();
        c.groups->counts.push_back(0);
        c.groups->checked.push_back(true);
    }
    c.groups->files[it->second].push_back(path);
    c.groups->counts[it->second]++;
}

// Splits each file name into words and tallies the known ones. "Metal_HitHeavy02.wav" splits into
// "Metal", "Hit", "Heavy02" and "wav"; metal and hit are counted, while "heavy02" misses because
// digits do not end a word.
std::string NameUnassignedGroup(const std::vector<std::string>& paths)
{
    std::map<std::string, int> tally;
    for (const std::string& path : paths) {
        const size_t slash = path.find_last_of('/');
        const std::string_view name = slash == std::string::npos ? std::string_view(path) : std::string_view(path).substr(slash + 1);
        size_t start = 0;
        // Runs one step past the last character so that the final word is flushed too; end is
        // tested before name[i] is read.
        for (size_t i = 0; i <= name.size(); i++) {
            const bool end = i == name.size();
            const bool separator = end || IsSeparator(name[i]);
            // Only a lower-case letter followed by an upper-case one splits, so "SFXHit" stays one
            // word.
            const bool caseBreak = !separator && i > 0 && std::islower(static_cast<unsigned char>(name[i - 1])) &&
                                   std::isupper(static_cast<unsigned char>(name[i]));
            if (!separator && !caseBreak) continue;
            if (i > start) CountWord(name.substr(start, i - start), tally);
            // A separator is skipped, but the capital at a case break is the first letter of the
            // next word.
            start = separator ? i + 1 : i;
        }
    }
    if (tally.empty()) return "Project Sounds";
    std::vector<std::pair<std::string, int>> ranked(tally.begin(), tally.end());
    // The map hands over its words in alphabetical order and the stable sort keeps that order
    // among equal tallies, so the same files give the same name. door 1, hit 2, metal 2, wood 1
    // becomes "hit, metal, door".
    std::stable_sort(ranked.begin(), ranked.end(), [](const auto& a, const auto& b) { return a.second > b.second; });
    std::string joined;
    for (size_t i = 0; i < ranked.size() && i < 3; i++) joined += (i ? ", " : "") + ranked[i].first;
    return joined;
}

bool CollectPaletteGroups(PaletteGroups& groups, const Project& project)
{
    // Starting from empty groups also discards earlier ticks.
    ClearGroups(groups);
    PaletteCollection c;
    c.groups = &groups;
    c.project = &project;
    {
        // Held just for the walk over the layers. Locking changes the mutex, which is why the
        // const project needs the cast.
        std::lock_guard<std::recursive_mutex> lock(const_cast<Project&>(project).layersLock);
        for (const Layer& layer : project.layers) {
            if (!layer.auxFlag1) AddPaletteCandidate(c, layer.filepath, layer.eventIdx);  // not a placeholder
            // The three alloy paths are offered whatever auxFlag1 says; unused ones are empty and
            // AddPaletteCandidate ignores them.
            AddPaletteCandidate(c, layer.alloyMid.filepath, layer.eventIdx);
            AddPaletteCandidate(c, layer.alloyHigh.filepath, layer.eventIdx);
            AddPaletteCandidate(c, layer.alloyEnv.filepath, layer.eventIdx);
        }
    }
    // Pinned files come after the layers, so a file that is both stays in the group its layer gave
    // it.
    for (size_t i = 0; i < project.events.size(); i++) {
        const Event& e = project.events[i];
        if (e.hasPinnedFile && e.pinnedFile[0] != '\0') AddPaletteCandidate(c, std::string(FixedText(e.pinnedFile)), int(i));
        for (const std::string& pinned : e.pinnedFiles) AddPaletteCandidate(c, pinned, int(i));
    }
    bool any = false;
    for (size_t g = 0; g < groups.names.size(); g++) {
        // Renaming waits until collection is over: the name depends on the group's full list, and
        // groupOf still finds the group under its old key until then.
        if (groups.names[g] == kUnassigned && !groups.files[g].empty()) groups.names[g] = NameUnassignedGroup(groups.files[g]);
        any |= groups.counts[g] > 0;
    }
    return any;
}

std::string PaletteNameFromGroups(const std::vector<std::string>& names)
{
    if (names.empty()) return "";
    if (names.size() == 1) return names[0];
    if (names.size() == 2) return names[0] + " + " + names[1];
    return names[0] + " + " + std::to_string(names.size() - 1) + " more";
}

int CheckedPaletteFiles(const PaletteGroups& groups)
{
    int total = 0;
    for (size_t g = 0; g < groups.counts.size(); g++)
        if (groups.checked[g]) total += groups.counts[g];
    return total;
}

void SaveCheckedPalette(LibraryManager& manager, PaletteGroups& groups, LibraryPanelState& panel, LibraryRowsState& rows,
                        const std::string& projectPath, bool busy, double now)
{
    // Returns before anything is changed, so the ticks survive and the user can press Save again
    // later.
    if (busy) {
        panel.panelNotice = "Wait for the export or build to finish";
        panel.panelNoticeTime = now;
        return;
    }
    std::vector<std::string> files, names;
    for (size_t g = 0; g < groups.names.size(); g++) {
        if (!groups.checked[g]) continue;
        // Paths were made unique across groups during collection, so joining the lists brings in
        // no repeats.
        files.insert(files.end(), groups.files[g].begin(), groups.files[g].end());
        names.push_back(groups.names[g]);
    }
    const int count = SavePalette(manager, files, projectPath, PaletteNameFromGroups(names));
    // Read after SavePalette, so the notice shows the name found at the end of the library list,
    // not the one passed in.
    const std::string saved = manager.libraries.empty() ? std::string("Palette") : manager.libraries.back().name;
    if (count <= 0) {
        panel.panelNotice = "No valid audio files found.";
    } else {
        panel.panelNotice = FormatC("%s: %d files", saved.c_str(), count);
        BeginLibraryRename(manager, rows, int(manager.libraries.size()) - 1);
    }
    panel.panelNoticeTime = now;
    // Reached with or without a saved palette: finding no valid audio also closes the screen.
    panel.paletteSaveMode = false;
    ClearGroups(groups);
}

void DrawPaletteScreenHeading(LibraryManager& manager, float W)
{
    ImGui::SetCursorPos(ImVec2(16, 10));
    ImGui::PushStyleColor(ImGuiCol_Text, themePalette[Theme::textMuted]);
    ImGui::TextUnformatted("SAVE PALETTE");
    ImGui::PopStyleColor();
    ImGui::SetCursorPos(ImVec2(16, 30));
    // Two equal buttons with a gap of 6 between them: W = 206 gives 100 each.
    const float half = (W - 6.0f) / 2.0f;
    PushSecondaryButtonStyle();
    const bool cancel = ImGui::Button("Cancel", ImVec2(half, 0));
    // The style is popped before the branch, because the early return would otherwise leave it
    // pushed.
    PopSecondaryButtonStyle();
    if (cancel) {
        libraryPanel.paletteSaveMode = false;
        ClearGroups(paletteGroups);
        return;
    }
    ImGui::SameLine(0, 6);
    const int total = CheckedPaletteFiles(paletteGroups);
    char label[64];
    std::snprintf(label, sizeof label, "\xEF\x83\x87  Save %d file%s", total, total == 1 ? "" : "s");
    PushPrimaryButtonStyle();
    // A disabled button never reports a click, so an empty selection cannot reach
    // SaveCheckedPalette.
    ImGui::BeginDisabled(total <= 0);
    const bool save = ImGui::Button(label, ImVec2(half, 0));
    ImGui::EndDisabled();
    PopPrimaryButtonStyle();
    if (save)
        SaveCheckedPalette(manager, paletteGroups, libraryPanel, libraryRows, appState.projectPath, IsBusy(),
                           ImGui::GetTime());
}

void DrawPaletteGroupList()
{
    ImGui::Spacing();
    for (size_t g = 0; g < paletteGroups.names.size(); g++) {
        // The id comes from the group's position, so two groups with the same label keep separate
        // checkboxes.
        ImGui::PushID(int(7000 + g));
        char label[256];
        const int n = paletteGroups.counts[g];
        // A long group name is cut to fit the buffer; this affects the label, not the stored name.
        std::snprintf(label, sizeof label, "%s  -  %d file%s", paletteGroups.names[g].c_str(), n, n == 1 ? "" : "s");
        // vector<bool> packs its bits and has no bool to point at, so the checkbox works on a copy
        // that is written back on a change.
        bool checked = paletteGroups.checked[g];
        if (ImGui::Checkbox(label, &checked)) paletteGroups.checked[g] = checked;
        ImGui::PopID();
    }
}
