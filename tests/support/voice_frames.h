#pragma once

// A voice's audio is set whole (its buffers are never written once made): tests make their
// frames here and set them.

#include <cstddef>
#include <vector>

#include "audio/mix_engine.h"

// count frames, each drawn in turn from draw() (a test's noise or tone).
template <class Draw>
VoiceChannel DrawnChannel(size_t count, Draw draw)
{
    std::vector<float> frames(count);
    for (float& x : frames) x = draw();
    return VoiceChannel(std::move(frames));
}

// count frames, frame i being at(i).
template <class At>
VoiceChannel ChannelOf(size_t count, At at)
{
    std::vector<float> frames(count);
    for (size_t i = 0; i < count; i++) frames[i] = at(i);
    return VoiceChannel(std::move(frames));
}

// The channel's frames, each through change(x).
template <class Change>
VoiceChannel ChangedChannel(const VoiceChannel& channel, Change change)
{
    std::vector<float> frames = channel.Frames();
    for (float& x : frames) x = change(x);
    return VoiceChannel(std::move(frames));
}
