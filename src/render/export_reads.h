#pragma once
// Source reads for the WAV and AAF exports: sections with handles (source before and after the
// used part), as one mono channel, a left/right pair or every channel with its speaker roles. They
// open the file themselves (no source cache) and convert the rate linearly.

#include <cstdint>
#include <string>
#include <vector>

#include "audio/channel_map.h"

struct Layer;
struct MixVoice;

// Every channel of [start - preHandle, start + length + postHandle), cut to the file. preFrames
// receives how many frames of the result precede start.
bool ReadSourceChannelsWithHandles(const std::string& path, float start, float length, float preHandle,
                                   float postHandle, int rate, std::vector<std::vector<float>>& channels,
                                   int32_t& preFrames, int32_t& channelCount);
bool ReadSourceMonoWithHandles(const std::string& path, float start, float length, float preHandle, float postHandle,
                               int rate, std::vector<float>& samples, int32_t& preFrames);
bool ReadSourceStereoWithHandles(const std::string& path, float start, float length, float preHandle,
                                 float postHandle, int rate, std::vector<float>& left, std::vector<float>& right,
                                 int32_t& preFrames, uint8_t& stereo);

// The layer's section with every channel and the file's channel map (4-channel B-format included).
bool ReadLayerChannelsForExport(const Layer& layer, int rate, int channelOrder,
                                std::vector<std::vector<float>>& channels, ChannelMap& map);
// The voice's fill chunks replayed on every channel of the layer's source (speaker sources only).
// With count >= 0 only frames [first, first + count) of the replay, each equal to the whole
// replay's frame (a fill hours long is read a window at a time).
bool ReplayFillChannelsForExport(const Layer& layer, const MixVoice& voice, int rate, int channelOrder,
                                 std::vector<std::vector<float>>& channels, ChannelMap& map, int64_t first = 0,
                                 int64_t count = -1);
