#pragma once

// The layer rows under the expanded event of the event list: audition, previous and next sound,
// mute, name, volume, like, ban and the layer menu (delivery folding, channel layout, reveal).
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

struct EventListMetrics;
struct Layer;
struct Project;

// Drawn by the event list after the expanded event's row, at the row's left edge below it. Draws
// nothing this frame while a build holds the layers lock.
void DrawLayerRows(int32_t eventIndex, const EventListMetrics& m);

// What the row's edits change in the live voices. They are collected while the rows hold the
// layers lock and written after it is released, so the engine lock is never taken inside it.
struct LayerVoiceEdits {
    std::vector<std::pair<int32_t, uint8_t>> muted;  // layer index, new muted flag
    std::vector<std::pair<int32_t, float>> gains;    // layer index, new gain
    int32_t auditionLayer = -1;                      // start playing this layer alone
};
// Writes the edits into the voices (under the engine lock, held for the walk) and starts an
// audition that was asked for.
void ApplyLayerVoiceEdits(const LayerVoiceEdits& edits);

// The row's direct edits; each pushes one undo step where it changes project data and records
// the voice changes of the affected layers. The layer index must be valid.

// A Clip or Bed event's layers and Alloy layers have no sound switching, like or ban.
bool IsNormalLayer(const Project& project, const Layer& layer);
// Flips the mute; refused (false) while the layer's sound is banned.
bool ToggleLayerMute(Project& project, int32_t layerIndex, LayerVoiceEdits& edits);
// Bans the layer's file: unpins it from the layer's event, and every layer playing it, in any
// event, is muted with its voices at once.
void BanLayerSound(Project& project, int32_t layerIndex, LayerVoiceEdits& edits);
// Unbans the file and unmutes this layer.
void UnbanLayerSound(Project& project, int32_t layerIndex, LayerVoiceEdits& edits);
// Like: pins the file to the layer's event (unbanning it first), or unpins a pinned file.
void ToggleLayerLike(Project& project, int32_t layerIndex, LayerVoiceEdits& edits);
// Mutes a banned layer that still plays (no undo step); true when it did.
bool MuteIfBanned(Project& project, int32_t layerIndex, LayerVoiceEdits& edits);

// The volume field: -60 dB at 0.001 or less.
float LayerVolumeDb(const Layer& layer);
// Sets userVolume from dB (kept within 0..2, NaN gives 0) and the voices' gain; no undo step.
void SetLayerVolumeDb(Project& project, int32_t layerIndex, LayerVoiceEdits& edits, float db);
// The live gain of the layer's voices: 0.7 for layers weighing over 0.7, x layerGain x userVolume.
float LayerVoiceGain(const Layer& layer);

// Delivery folding: "Never fold" toggles foldPin 1; "Fold into" a layer toggles folding into it.
void ToggleNeverFold(Project& project, int32_t layerIndex);
void ToggleFoldInto(Project& project, int32_t layerIndex, int32_t targetIndex);

// Plays the layer alone from its start: the first voice of the layer becomes the engine's solo
// voice, the transport runs from the layer's start and the picture follows. False when the layer
// has no voice. StopLayerAudition lets every voice play again; the transport keeps running.
bool StartLayerAudition(int32_t layerIndex, float startTime);
void StopLayerAudition();
