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
// Writes the store to its file; a failed write is logged and the previous file stays.
void WriteBusTemplates();

// The store's text, and reading a text into the store (version, default name, templates).
std::string BusTemplatesJson(const std::vector<BusTemplate>& templates, const std::string& defaultName);
void ReadBusTemplatesJson(const std::string& text);
