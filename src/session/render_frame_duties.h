#pragma once

// The render engine's share of the UI root's frame: voices after Undo and Redo, the deferred
// cache rebuild and the residency pass around the playhead.

// command is the UI command the frame ran (0 none).
void RunRenderFrameDuties(int command);
