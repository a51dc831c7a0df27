// The speaker-format mix is not built yet: a speaker format plays the stereo mix on its front
// pair, and the headphone monitor path plays the stereo mix unfolded.
#include "audio/multichannel_mix.h"

#include <algorithm>
#include <cstring>

#include "audio/mix_engine.h"
#include "audio/realtime_mix.h"

void MixMultichannelBlock(MixEngine& engine, float* out, int channels, int frames)
{
    if (channels < 1 || frames < 1) return;
    MixStereoOntoPair(engine, out, channels, frames);
}

void MixMonitorPath(MixEngine& engine, float* left, float* right, int frames)
{
    MixStereoBlockAs(engine, left, right, frames, false);
}
