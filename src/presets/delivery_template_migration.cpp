/*
 * Turns saved delivery templates into bus templates, in two halves. MigrateDeliveryTemplates reads
 * the legacy JSON beside the preferences file and flattens each template into parallel arrays.
 * SectionsToBuses, which touches no global state, works out the busses from those arrays. An empty
 * result means the template doesn't fit, and the caller logs it and goes on to the next. Results
 * are appended to the global busTemplates, and busTemplateStoreVersion is the gate that stops a
 * second pass.
 */
#include "presets/delivery_template_migration.h"

#include <algorithm>
#include <cstdio>
#include <utility>

#include "base/atomic_file.h"
#include "base/paths.h"
#include "base/text_utils.h"
#include "base/json_reader.h"
#include "presets/bus_template_store.h"
#include "presets/preset_json.h"
#include "base/session_log.h"

// Each mapped section starts a run that reaches up to the next mapped section, or to the end. With
// 5 sections and A mapped to 1 and B to 3, A gets sections 1 and 2, B gets 3 and 4, and section 0
// follows as a bus of its own.
std::vector<MigratedBus> SectionsToBuses(const std::vector<std::string>& sectionNames, const std::vector<int32_t>& sectionCounts,
                                         const std::vector<int32_t>& sectionFormats, const std::vector<std::string>& mapBusNames,
                                         const std::vector<int32_t>& mapSections)
{
    const int32_t sections = int32_t(sectionCounts.size());
    std::vector<std::pair<int32_t, std::string>> pairs;
    // Map entries with an empty name or a section outside the list are dropped here, so the
    // indexing further down needs no further check.
    for (size_t i = 0; i < mapBusNames.size() && i < mapSections.size(); i++)
        if (!mapBusNames[i].empty() && mapSections[i] >= 0 && mapSections[i] < sections)
            pairs.emplace_back(mapSections[i], mapBusNames[i]);
    // Sorting by section, then by name, lets each pair read the end of its run from its successor.
    std::sort(pairs.begin(), pairs.end());

    auto group = [&](int32_t s) {
        BusTrackGroup g;
        // A count below 1 still gives a group of one track, and a section without a format entry
        // gets format 0.
        g.n = std::max(sectionCounts[size_t(s)], 1);
        g.fmt = size_t(s) < sectionFormats.size() ? sectionFormats[size_t(s)] : 0;
        return g;
    };
    std::vector<MigratedBus> buses;
    std::vector<bool> used(size_t(sections), false);
    for (size_t j = 0; j < pairs.size(); j++) {
        const int32_t from = pairs[j].first;
        const int32_t to = j + 1 < pairs.size() ? pairs[j + 1].first : sections;
        // Two names on one section give the first an empty run, so only the name that sorts last
        // gets a bus.
        if (from >= to) continue;
        MigratedBus bus;
        bus.name = pairs[j].second;
        // A run longer than kMaxBusTrackGroups stops at the limit. The sections left over stay
        // unmarked in used, so the loop below gives each its own bus instead of losing them.
        for (int32_t s = from; s < to && bus.groups.size() < size_t(kMaxBusTrackGroups); s++) {
            bus.groups.push_back(group(s));
            used[size_t(s)] = true;
        }
        buses.push_back(std::move(bus));
    }
    for (int32_t s = 0; s < sections; s++) {
        if (used[size_t(s)]) continue;
        MigratedBus bus;
        const std::string& name = size_t(s) < sectionNames.size() ? sectionNames[size_t(s)] : std::string();
        // Unnamed sections are numbered from 1, so index 0 becomes "Section 1".
        bus.name = name.empty() ? "Section " + std::to_string(s + 1) : name;
        bus.groups.push_back(group(s));
        buses.push_back(std::move(bus));
    }
    // All or nothing: 17 busses give an empty list, not the first 16.
    if (buses.size() > size_t(kMaxMigratedBusses)) buses.clear();
    return buses;
}

void MigrateDeliveryTemplates()
{
    // The early returns here and below leave the version as it was, so a start without a readable
    // legacy file doesn't count as migrated.
    if (busTemplateStoreVersion >= 1) return;
    const std::string prefs = PrefsFilePath();
    if (prefs.empty()) return;
    const size_t slash = prefs.find_last_of("/\\");
    // The slash is kept with the folder part. A preferences path without any slash gives the bare
    // file name.
    const std::string legacy = (slash == std::string::npos ? std::string() : prefs.substr(0, slash + 1)) + "zk_delivery_templates.json";
    std::string text;
    if (ReadFileBytes(legacy, text) != FileReadStatus::Ok) return;

    const JsonValue root = ParseJson(text);
    const JsonValue& templates = JsonMember(root, "templates");
    int32_t migrated = 0;
    for (int32_t t = 0; t < JsonArraySize(templates); t++) {
        const JsonValue& o = JsonArrayAt(templates, t);
        const JsonValue& nameValue = JsonMember(o, "name");
        const std::string name = nameValue.text.str();
        if (nameValue.kind != JsonKind::String || name.empty()) continue;
        // A bus template that already has the name wins. Templates added by this loop count too,
        // so of two legacy entries with one name only the first that converts is taken.
        if (std::any_of(busTemplates.begin(), busTemplates.end(), [&](const BusTemplate& b) { return b.name == name; }))
            continue;

        std::vector<std::string> names;
        std::vector<int32_t> counts, formats;
        const JsonValue& sections = JsonMember(o, "sections");
        for (int32_t s = 0; s < JsonArraySize(sections); s++) {
            const JsonValue& section = JsonArrayAt(sections, s);
            const JsonValue& n = JsonMember(section, "n");
            if (n.kind != JsonKind::Number) continue;
            // The integer part decides, so 0.7 tracks count as 0 and the section is dropped.
            const int64_t count = PresetIntPart(n, 0);
            if (count <= 0) continue;
            names.push_back(JsonMember(section, "name").text.str());
            // Clamping happens in 64 bits before the cast, so a huge number can't wrap: 300
            // becomes 128.
            counts.push_back(int32_t(std::min<int64_t>(count, 128)));
            formats.push_back(int32_t(std::clamp<int64_t>(PresetIntPart(JsonMember(section, "fmt"), 0), 0, 3)));
        }
        // From here on there is at least one section, so an empty result from SectionsToBuses can
        // only mean too many busses.
        if (counts.empty()) continue;

        std::vector<std::string> mapNames;
        std::vector<int32_t> mapSections;
        const JsonValue& busMap = JsonMember(o, "busMap");
        for (int32_t m = 0; m < JsonArraySize(busMap); m++) {
            const JsonValue& entry = JsonArrayAt(busMap, m);
            mapNames.push_back(JsonMember(entry, "bus").text.str());
            const JsonValue& section = JsonMember(entry, "section");
            // Anything but a number becomes -1, which SectionsToBuses ignores. An entry is pushed
            // in either case to keep mapNames and mapSections parallel.
            mapSections.push_back(section.kind == JsonKind::Number ? int32_t(std::clamp<int64_t>(PresetIntPart(section, -1), -1, INT32_MAX)) : -1);
        }

        const std::vector<MigratedBus> buses = SectionsToBuses(names, counts, formats, mapNames, mapSections);
        if (buses.empty()) {
            LogLine("[Layout] delivery template \"%s\" needs %d busses (max %d) - NOT migrated. It remains in zk_delivery_templates.json.\n",
                        name.c_str(), int(counts.size()), kMaxMigratedBusses);
            continue;
        }
        BusTemplate tmpl;
        tmpl.name = name;
        tmpl.busCount = int32_t(buses.size());
        // Identity order over all kMaxBusses slots, not just the ones in use, and every shape is
        // sent home to the first bus.
        for (int32_t k = 0; k < kMaxBusses; k++) tmpl.busOrder[k] = k;
        for (int32_t& home : tmpl.shapeHome) home = 0;
        for (size_t k = 0; k < buses.size(); k++) {
            BusTemplateBus& bus = tmpl.busses[k];
            CopyUtf8ToFixed(bus.name, buses[k].name);
            // Loudness target and colour aren't taken from the legacy entry: all busses start at
            // the same target, and the colour follows the position.
            bus.targetLUFS = -24.0f;
            bus.colorIdx = int32_t(k);
            bus.trackGroupCount = int32_t(buses[k].groups.size());
            for (size_t g = 0; g < buses[k].groups.size(); g++) bus.trackGroups[g] = buses[k].groups[g];
        }
        busTemplates.push_back(std::move(tmpl));
        migrated++;
    }
    if (migrated > 0) LogLine("[Layout] migrated %d delivery template%s into bus layouts (§4b)\n", migrated, migrated == 1 ? "" : "s");
    WriteBusTemplates();
    busTemplateStoreVersion = 1;
}
