#pragma once

#include <vector>

struct Layer;
struct MixEngine;

// The per-frame update of the mixer's preview and scrub playback, served by the UI root while
// the transport is stopped and nothing busy runs. Nothing is previewed or scrubbed yet, so there
// is nothing to update.
void UpdatePreviewPlayback(MixEngine& engine, const std::vector<Layer>& layers);
