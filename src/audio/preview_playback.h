#pragma once

#include <vector>

struct Layer;
struct MixEngine;

// The per-frame update of the mixer's preview and scrub playback, served by the UI root while
// the transport is stopped and nothing busy runs. Auditions and recipe previews play from the
// audio thread's own buffers and scrubbing only moves the play position, so it has nothing to do.
void UpdatePreviewPlayback(MixEngine& engine, const std::vector<Layer>& layers);
