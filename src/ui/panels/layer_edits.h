#pragma once

// The inspector's edits of an event's layers on the UI thread. A build or an export walks the
// layers on its own thread, so these are refused while either runs; they rebuild under the
// layers lock and point the live voices at the layers' new positions before the lock is let go.
#include <cstdint>

// Refuses (with the status line) while busy work or an export runs.
bool LayerEditAllowed();

// Rebuilds a Bed event's layers under the layers lock, relinks the voices and raises the
// deferred cache rebuild (release order) so the UI root renders the new layers.
void RebuildBedLayersNow(int32_t eventIndex);

// Drops a Clip event's layers and builds it again from its file, takes the new layer's length,
// hands it to the mixer, checks the render cache and puts the play position back.
void RebuildClipNow(int32_t eventIndex);

// A re-render of the whole cache for a tuning change: as busy work when nothing runs, otherwise
// left to the deferred rebuild, which the UI root starts once the running work has ended.
void RequestRetune(const char* label);
