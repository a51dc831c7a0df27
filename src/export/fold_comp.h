#pragma once
// The audio of a fold comp: the cached voices of its member layers mixed into one new voice that
// spans them all, in the comp's track format, with the comp clip's fades and, when every member
// carries the same volume automation, that automation as the clip's 256-point envelope.

#include <cstdint>
#include <string>
#include <vector>

struct Layer;
struct MixEngine;
struct MixVoice;

// The declared tracks of one bus that share one track format.
struct TrackPool {
    int32_t bus = 0;
    int32_t format = 1;           // 0 mono, 1 stereo, 2 5.1, 3 7.1
    std::vector<int32_t> tracks;  // the bus's declared track numbers in this pool
};

// One fold comp: the layers it carries, in the order they joined, and the comp layer that stands
// for them in the delivery. A comp merged into another keeps its record with no members.
struct FoldComp {
    std::vector<int32_t> members;
    int32_t compLayer = -1;
    TrackPool pool;
    std::string label;  // the fold pass that made it
};

// Whether a member's voice (the layer's first voice with frames) has its audio at hand for the
// comp: with the export's voice feed open over engine any voice has; without it (the live
// preview) only one held whole that residency has not released.
bool FoldMemberAudioAtHand(const MixEngine& engine, const MixVoice& voice);

// compFormat 0 mono, 1 stereo, 2 5.1, 3 7.1. The voice has no frames when nothing could be mixed;
// it is also marked overBudget (its duration the comp's) when the comp, held whole, would take more
// than one layer may (LayerRenderLimitOf). A member held as a window is mixed a window at a time from
// the open voice feed; without a feed over engine it counts as missing.
// Members are placed with the engine's spatialAmount.
void RenderFoldComp(const FoldComp& comp, const MixEngine& engine, int sampleRate, int compFormat, float lfeSend,
                    MixVoice& voice, float& fadeIn, float& fadeOut, bool volumeAutomation, bool* hasEnvelope,
                    float* envelope, std::vector<int32_t>* missingMembers);

// The LFE feed of a layer rendered for a delivery track of trackFormat (0 mono .. 3 7.1): the
// -10 dB feed for a low-band dominant layer on a 5.1 or 7.1 track, else 0. A layer folded into a
// comp takes its comp's feed, so that the comp's own render, its members rendered one by one and
// the comp heard through the fitted layout all carry the same LFE; a comp layer (a copy of its
// first member) decides it as its first member does.
float DeliveryLfeSend(const std::vector<Layer>& layers, int32_t layerIndex, int trackFormat);
