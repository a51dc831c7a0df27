#pragma once
// Delivery layouts and how one speaker is carried into a layout: the vocabulary the export, the
// live multichannel mix and the panner share.

#include <cstdint>
#include <string>
#include <vector>

// One delivery layout.
struct SpatialFormat {
    std::string name;
    uint32_t channelMask = 0;        // WAVE speaker mask, 0 = none
    std::vector<int32_t> speakers;   // one SpeakerId per file channel, in file order
    bool ambisonic = false;          // first-order ambisonics (W Y Z X, ACN / SN3D)
    bool extensible = false;         // written as WAVE_FORMAT_EXTENSIBLE carrying channelMask
};

// 0 "Stereo" (also every index not listed), 1 "5.1", 2 "7.1.4", 3 "AmbiX", 4 "7.1".
SpatialFormat GetSpatialFormat(int index);

// Channels of a track format: 0 mono 1, 1 stereo 2, 2 5.1 6, 3 7.1 8, anything else 2.
int FormatChannelCount(int format);

// One gain per channel of layout for a source speaker: 1 on the layout's own speaker; otherwise
// half power on its fallback (C and unassigned to L and R, surrounds and heights to their side);
// an LFE the layout lacks is dropped.
void SpeakerChannelGains(int32_t speaker, const SpatialFormat& layout, std::vector<float>& gains);
