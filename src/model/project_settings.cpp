/*
 * Builds a project's export settings from the already parsed root object, moves event library
 * filters over to renamed libraries, and answers two small yes-or-no questions about backups and
 * pinned files. The settings reader starts from a default-built struct and overwrites fields one
 * by one, so a bad value costs only its own field. The filter pass edits the events in place: it
 * splits a filter at its commas, looks the entries up in the library manager, and writes the text
 * back only when an entry changed. Nothing here keeps state between calls.
 */
#include "model/project_settings.h"

#include <cstdio>
#include <filesystem>
#include <system_error>
#include <vector>

#include "base/atomic_file.h"
#include "base/text_utils.h"
#include "library/library_manager.h"
#include "model/auto_save.h"
#include "model/event.h"
#include "model/json_fields.h"
#include "base/json_reader.h"
#include "model/project_loader.h"

//-----------------------------------------------------------------------------
// Export settings
//-----------------------------------------------------------------------------

static void ReadFlag(const JsonValue& root, const char* key, uint8_t& field)
{
    // Only a real JSON boolean counts; a number such as 1 or the text "true" leaves the field at
    // the default the caller put there.
    const JsonValue& v = JsonMember(root, key);
    if (v.kind == JsonKind::Bool) field = v.boolean ? 1 : 0;
}

ProjectExportSettings ReadProjectExportSettings(const JsonValue& root)
{
    ProjectExportSettings s;
    if (root.kind != JsonKind::Object) return s;
    auto m = [&](const char* key) -> const JsonValue& { return JsonMember(root, key); };

    ReadFlag(root, "exportWithHandles", s.exportWithHandles);
    s.handleDuration = JsonLengthSeconds(m("handleDuration"), s.handleDuration);
    ReadFlag(root, "handleFullSource", s.handleFullSource);
    s.fadeInDuration = JsonLengthSeconds(m("fadeInDuration"), s.fadeInDuration);
    s.fadeOutDuration = JsonLengthSeconds(m("fadeOutDuration"), s.fadeOutDuration);
    ReadFlag(root, "snapToFrames", s.snapToFrames);
    ReadFlag(root, "exportAAFMarkers", s.exportAAFMarkers);
    ReadFlag(root, "exportAAFVolAuto", s.exportAAFVolAuto);
    ReadFlag(root, "exportFillVirtual", s.exportFillVirtual);
    ReadFlag(root, "exportFormatAAF", s.exportFormatAAF);
    ReadFlag(root, "exportFormatWAV", s.exportFormatWAV);
    ReadFlag(root, "exportWavMixdown", s.exportWavMixdown);
    ReadFlag(root, "exportWavStems", s.exportWavStems);
    ReadFlag(root, "exportWavTracks", s.exportWavTracks);
    ReadFlag(root, "exportWavClips", s.exportWavClips);
    ReadFlag(root, "exportReverbStem", s.exportReverbStem);
    ReadFlag(root, "exportAAFSourceChannels", s.exportAAFSourceChannels);
    // Minus one marks an unset end, which keeps an absent work area apart from one that starts at
    // 0.
    s.workAreaIn = JsonLengthOrAuto(m("workAreaIn"), -1.0f);
    s.workAreaOut = JsonLengthOrAuto(m("workAreaOut"), -1.0f);
    s.masterGain = JsonClampedFloat(m("masterGain"), 1.0f, 0.0f, 1.5f, 0.0f);
    s.refGain = JsonClampedFloat(m("refGain"), 1.0f, 0.0f, 1.0f, 0.0f);
    for (int i = 0; i < 16; i++) {
        // The longest key, "groupGain15", takes 12 bytes with its terminator, so 24 is enough.
        char key[24];
        std::snprintf(key, sizeof(key), "groupGain%d", i);
        s.groupGains[i] = JsonClampedFloat(m(key), 1.0f, 0.0f, 2.0f, 0.0f);
    }

    for (const JsonValue& item : m("scenes").items) {
        Scene scene;
        JsonCopyText(scene.name, JsonMember(item, "name"));
        scene.inTime = JsonLengthSeconds(JsonMember(item, "inTime"), 0.0f);
        scene.outTime = JsonLengthSeconds(JsonMember(item, "outTime"), 0.0f);
        JsonCopyText(scene.keywords, JsonMember(item, "keywords"));
        // A scene needs a positive length. One whose times are both missing reads as 0 to 0 and is
        // dropped, as is one whose end lies before its start.
        if (scene.outTime > scene.inTime) s.scenes.push_back(scene);
    }

    const JsonValue& reverb = m("reverb");
    if (reverb.kind == JsonKind::Object) {
        ReverbSettings& r = s.reverb;
        auto rm = [&](const char* key) -> const JsonValue& { return JsonMember(reverb, key); };
        // A reverb object without "enabled" counts as switched on; with no reverb object at all
        // this block is skipped and the struct's own defaults stand.
        r.enabled = JsonAsBool(rm("enabled"), true) ? 1 : 0;
        r.size = JsonFiniteFloat(rm("size"), 0.5f);
        r.decay = JsonFiniteFloat(rm("decay"), 0.5f);
        r.damping = JsonFiniteFloat(rm("damping"), 0.3f);
        r.preDelay = JsonFiniteFloat(rm("preDelay"), 0.015f);
        r.diffusion = JsonFiniteFloat(rm("diffusion"), 0.7f);
        r.modulation = JsonFiniteFloat(rm("modulation"), 0.5f);
        const JsonValue& sends = rm("groupSends");
        // Stops at the shorter of the two lists: with two values in the file, the third send keeps
        // its default.
        for (size_t i = 0; i < 3 && i < sends.items.size(); i++) r.sends[i] = JsonFiniteFloat(sends.items[i], 0.2f);
    }
    return s;
}

//-----------------------------------------------------------------------------
// Library filters
//-----------------------------------------------------------------------------

static std::string TrimSpaces(std::string_view text)
{
    // The end is trimmed first, so text of spaces alone ends with both positions at 0 and gives an
    // empty string. Tabs stay.
    size_t begin = 0, end = text.size();
    while (end > begin && text[end - 1] == ' ') end--;
    while (begin < end && text[begin] == ' ') begin++;
    return std::string(text.substr(begin, end - begin));
}

void RenameEventLibraryFilters(const LibraryManager& manager, Project& project)
{
    for (Event& e : project.events) {
        const std::string_view filter = FixedText(e.libFilter);
        if (filter.empty()) continue;
        std::vector<std::string> entries;
        size_t pos = 0;
        // The test is <= so that an empty entry after a trailing comma is kept: "A," gives "A" and
        // "", which join back to "A,".
        while (pos <= filter.size()) {
            while (pos < filter.size() && filter[pos] == ' ') pos++;
            size_t comma = filter.find(',', pos);
            if (comma == std::string_view::npos) comma = filter.size();
            entries.push_back(TrimSpaces(filter.substr(pos, comma - pos)));
            pos = comma + 1;
        }
        bool changed = false;
        for (std::string& entry : entries) {
            // A name in use today wins: the entry stays even if another library once had that
            // name.
            bool current = false;
            for (const SoundLibrary& library : manager.libraries)
                if (library.name == entry) current = true;
            if (current) continue;
            for (const SoundLibrary& library : manager.libraries) {
                bool renamed = false;
                for (const std::string& previous : library.previousNames)
                    if (previous == entry) renamed = true;
                if (renamed) {
                    entry = library.name;
                    changed = true;
                    // The first library that once had the name takes the entry. Going on would
                    // compare the new name with later libraries' old names and could rename it
                    // twice.
                    break;
                }
            }
        }
        // Joining again would lose the spaces around the commas, turning "A, B" into "A,B", so an
        // unchanged filter is not rewritten.
        if (!changed) continue;
        std::string joined;
        for (size_t i = 0; i < entries.size(); i++) {
            if (i) joined.push_back(',');
            joined += entries[i];
        }
        CopyUtf8ToFixed(e.libFilter, joined);
    }
}

//-----------------------------------------------------------------------------
// Small queries
//-----------------------------------------------------------------------------

bool BackupExists(const std::string& projectPath)
{
    // With an error code, a failed lookup gives false instead of throwing.
    std::error_code ec;
    return std::filesystem::exists(BackupPath(projectPath, 1), ec);
}

bool EventPinsFile(const Event& event, const std::string& path)
{
    // Two spellings of one file, such as "a.wav" and "./a.wav", do not match.
    for (const std::string& pinned : event.pinnedFiles)
        if (pinned == path) return true;
    return false;
}
