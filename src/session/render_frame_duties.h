#pragma once

// The render engine's share of the UI root's frame: voices after Undo, Redo and placed sounds,
// the deferred cache rebuild and the residency pass around the playhead.
void RunRenderFrameDuties();
