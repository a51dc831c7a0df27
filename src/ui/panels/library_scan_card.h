#pragma once

// The library list's scan card (the folder being scanned, an animated equaliser, its progress and
// a cancel button) and the quiet rows of the folders waiting in the scan queue.
#include <cstddef>

struct LibraryManager;

// The filled share of the progress bar: the progress limited to 0..1; NaN gives 0.
float ScanBarFraction(float progress);

// Removes queued folder i with its display name (nothing for an index outside the queue).
void RemoveQueuedFolder(LibraryManager& manager, size_t i);

// Pushes the hover and text colours of the card's icon buttons (the caller pops them).
void PushCardIconButtonColors();

// Drawn at the cursor, rowWidth wide; each leaves the cursor below what it drew.
void DrawScanCard(LibraryManager& manager, float rowWidth);
void DrawScanQueue(LibraryManager& manager, float rowWidth);
