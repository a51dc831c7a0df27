#pragma once

// The saved-layouts popup of the track layout section and the track-list import.
#include <string>
#include <vector>

struct BusTemplate;
struct TrackListBus;

// "Layout %d" with the lowest d no saved layout has ("Layout" when 1..998 are all taken).
std::string NextFreeLayoutName();
// The saved layout whose bus names match the project's in display order: the one named
// currentLayoutName among several, else the first; null when none matches.
const BusTemplate* MatchingSavedLayout();
// The status after applying a layout that re-flowed n pinned events.
std::string ReflowNotice(int n);
// The layout record of imported busses (at most 16).
BusTemplate MakeImportedLayout(const std::vector<TrackListBus>& busses);
// Reads a track list and applies it as the project's layout; the status message says how it went.
void ImportTrackListFile(const std::string& path);

// Button and popup; drawn on the header line of the track layout section.
void DrawSavedLayoutsButton();
