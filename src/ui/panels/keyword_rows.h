#pragma once

// The keyword, library filter and pinned-files rows shown under an event's header.
#include "ui/panels/clip_card.h"

struct Event;

// Moves the cursor to the next row: x = p, s below where the previous row ended.
void NextInspectorRow(const InspectorMetrics& m);

// The keyword field, the library filter line and the pinned-files line (not for Clip and Bed).
void DrawKeywordRows(Event& event, const InspectorMetrics& m);

// The text of the pinned files' tooltip: "Unpin all" and one line per file name.
std::string PinnedFilesTooltip(const Event& event);
