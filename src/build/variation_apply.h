#pragma once

// Putting an earlier sound choice of a layer back into the layer.
struct Layer;
struct LayerCandidate;

// Copies the choice into the layer and unmutes it. The fill chunks stay only when the file and
// the source offset are the same. Unmuting a muted layer counts as a mute change of the project
// (activeProject.muteGeneration grows). The caller renders the layer's event again.
void ApplyVariation(Layer& layer, const LayerCandidate& variation);
