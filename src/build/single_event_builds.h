#pragma once
// The two shapes that are never ranked: a Clip plays one file the user placed, a Bed loops the
// files the user chose. Their layers follow from the event alone, so any edit builds them at once
// on the UI thread, and every build pass builds them again. Also the Clip's delivered-manifest
// test, Revert to Recipe and the per-path channel count every builder asks for.

#include <cstdint>
#include <string>
#include <vector>

struct Event;
struct Project;

// Builds the one layer of a Clip event from its pinned file (an unreadable file gives a
// "[Missing] " placeholder of the event's length). True when the layer was created or changed;
// false, changing nothing, for an invalid index, another shape or no file.
bool BuildClipEvent(Project& project, int32_t eventIndex);
// Brings the layers of a Bed event in line with its files: stale layers go, missing ones come,
// lengths, loops and order follow the event. True when anything changed.
bool RebuildEventLayers(Project& project, int32_t eventIndex);
// The same for many events at once (other shapes and invalid indices skipped), with one walk over
// the layer list and one repack: what a refresh of every Bed in a large project asks for.
bool RebuildBedEventsLayers(Project& project, const std::vector<int32_t>& eventIndices);

// Channel count of a sound file, read once per path for the run; 0 when it does not open. Any
// thread may ask.
int ChannelCountCached(const std::string& path);

// A Clip event whose file carries a delivery manifest (answers cached per path; UI thread only).
bool ClipHasDeliveredManifest(const Event& event);

// Revert to Recipe: replaces the Clip event by the events it was made from, builds the Clips and
// Beds among them at once and asks for a build of the rest. Nothing for a Clip without provenance.
void RevertClipToRecipe(int32_t eventIndex);
