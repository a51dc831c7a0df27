#pragma once
// How one voice or layer is carried into a delivery layout: the gain rows of a voice's source
// channels, and the channel plan of a layer on a delivery track.

#include <cstdint>
#include <vector>

struct Layer;
struct MixVoice;
struct SpatialFormat;

// One row of layout gains per source channel ({L, R} for a stereo source, {C} for mono), blended
// by the spatialiser toward the voice's direction, plus lfeSend shared into the LFE channel.
void BuildChannelGainMatrix(std::vector<std::vector<float>>& matrix, const MixVoice& voice, bool stereoSource,
                            const SpatialFormat& layout, float spatialScale, float lfeSend);

struct ChannelPlan {
    int32_t targetChannels = 2;  // the delivery track's channels
    bool upmix = false;          // the layer has fewer channels than the track: the spatialiser spreads it
    bool foldDown = false;       // the layer has more channels than the track: it is folded
    bool lfeSend = false;        // the renderer sends -10 dB of the layer into the LFE
};

constexpr float kLfeSendGain = 0.3162278f;

ChannelPlan ExportChannelPlan(const Layer& layer, int trackFormat);
