#pragma once

// The user's saved bus layouts ("zk_bus_templates.json" beside the preferences file): the list,
// the default layout for new projects and the layout last saved or applied. Read once at
// start-up, written whole after every change. UI thread only.

#include <cstdint>
#include <string>
#include <vector>

#include "model/track_layout.h"

extern std::vector<BusTemplate> busTemplates;
extern std::string defaultLayout;
extern std::string currentLayoutName;
// -1 until a store file was read, then its version (0 when it carries none).
extern int32_t busTemplateStoreVersion;

inline constexpr int32_t kBusTemplateStoreVersion = 1;

// The template named by defaultLayout (exact match), or null.
const BusTemplate* FindDefaultBusTemplate();

// The preferences file's folder + "zk_bus_templates.json"; empty without a preferences path.
std::string BusTemplatesPath();
// Replaces the store with the file's content (an empty store when there is no file).
void LoadBusTemplates();
// Writes the store to its file; a failed write is logged and the previous file stays. When the file
// read held members of another kind, it is first kept beside as "zk_bus_templates.kept.json" (or
// ".kept2.json", ...), so that what this program could not read is not written over; when that
// copy fails, nothing is written.
void WriteBusTemplates();

// The store's text, and reading a text into the store (version, default name, templates).
std::string BusTemplatesJson(const std::vector<BusTemplate>& templates, const std::string& defaultName);
// Members of another kind than this program writes are read as their defaults and logged; the
// store then counts as not fully read (see WriteBusTemplates).
void ReadBusTemplatesJson(const std::string& text);
// The members of the store file last read that were of another kind, as "<path> as <kind> where
// <kind> belongs"; empty once the file was kept aside by a write, or when none were.
extern std::vector<std::string> busTemplateStoreWrongKinds;
