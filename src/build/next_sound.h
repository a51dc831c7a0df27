#pragma once
// Another sound for one layer, and the layer's history of the sounds it has had (its candidates,
// oldest first, with candidateIdx -1 while it shows its live choice), so that the user can step
// back and forth between them.

#include <cstdint>
#include <vector>

struct Layer;
struct LayerCandidate;
struct Project;
struct SoundLibrary;

// Records the layer's live choice as the newest history entry: entries from the shown one on are
// dropped first, the oldest goes beyond 20, and the layer shows its live choice again.
void TrimVariationHistory(Layer& layer);

// Copies a history entry into the layer and unmutes it (a mute change of the active project);
// the fill chunks stay only for the same file and offset. The caller renders the event again.
void ApplyVariation(Layer& layer, const LayerCandidate& entry);

// History steps of the events tab. Back records the live choice first when the layer shows it;
// false when there is nothing earlier. Forward shows the next entry; false when there is none (the
// tab then asks for a new sound).
bool ShowPreviousSound(Layer& layer);
bool ShowNextRecordedSound(Layer& layer);

// Chooses another sound for the layer the way the build would, away from the sounds of its event's
// other layers, and refits the layer to its event. False leaves the sound as it was (its history
// one entry longer); Alloy layers and invalid indexes are refused untouched. The layer and its
// history are written under the layers lock; the ranking and fitting run outside it.
bool NextSoundForLayer(Project& project, int32_t layerIndex, const std::vector<SoundLibrary>& libraries);
