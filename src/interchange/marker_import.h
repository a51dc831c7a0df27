#pragma once

// Pro Tools marker import: the markers listing of a session text into imported markers and
// scenes. A marker's name may carry instructions: a recipe ("Big Door, air wood creak"), a
// shape word (spot, bloom), a band word (sub, low, mid, high, air) and free keywords; a name
// "scene, <name>, <keywords>..." makes a scene instead.

#include <string>
#include <vector>

#include "model/imported_markers.h"

struct TraceAnalysis;

// The trace tab's command: asks for a session text ("Import Pro Tools Session Text"), replaces
// appState.importedMarkers with what it holds and grows the project to the latest marker.
// Nothing happens without the open-file dialog hook or when the dialog is cancelled (false).
bool ImportProToolsSessionText(const TraceAnalysis& trace);

// Reads the markers of one session text into the lists, which are emptied first (scenes may be
// null: scene markers then stay markers). A file that cannot be opened leaves both empty.
// frameRate is the fallback for a file without "TIMECODE FORMAT:". Markers located in bars and
// beats are left out; the result names them (empty when every marker was placed).
std::string ImportSessionTextMarkers(const std::string& path, float frameRate, std::vector<ImportedMarker>& markers,
                                     std::vector<ImportedScene>* scenes, const std::vector<std::string>& recipeNames);

// Fills shape, band, keywords and recipe of the marker from a marker name (null counts as empty).
void ParseMarkerKeywords(const char* name, const std::vector<std::string>& recipeNames, ImportedMarker& marker);
