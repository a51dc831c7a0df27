#pragma once

// Saving the project's bus layout into the saved-layout store (written through WriteBusTemplates
// of bus_template_store.h).

// Builds a layout record from the project's layout (shape homes as storage indices, 0 when the
// home names no bus), sets currentLayoutName, replaces the saved layout of that name in place or
// appends it, and writes the store. Nothing for an empty name.
void SaveLayoutAsTemplate(const char* name);
