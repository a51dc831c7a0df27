#pragma once

#include <cstdint>
#include <deque>
#include <vector>

#include "picture/picture_output_state.h"

// Fits a smooth, drift-corrected line through the mix engine's play counter (which the audio
// thread advances in whole buffers with jitter) against the monotonic clock.
struct PictureClockModel
{
    struct MinEntry { double time, raw, detrended; };
    struct SlopePoint { double time, offset; };

    bool started = false, locked = false;
    int64_t lastCounter = 0;
    double rate = 48000.0;
    double tRef = 0.0, lockTime = 0.0, lastUpdate = 0.0, lastChange = 0.0;
    double offset = 0.0, slope = 0.0;
    int64_t updates = 0;
    double windowStart = 0.0, windowLowest = 1e300, windowLowestTime = 0.0;
    std::deque<MinEntry> minimum;
    std::vector<SlopePoint> points;
    uint64_t lastGeneration = ~0ull;
    double lastRate = 48000.0;
    bool lastPlaying = false;
};

// One millisecond's step: samples counter s at time now under the transport and returns the clock
// to publish.
PictureAudioClock UpdatePictureClock(PictureClockModel& m, const PictureTransport& transport, int64_t s, double now);
void AddClockSlopePoint(PictureClockModel& m, double time, double lowestRawOffset);

// Thread body; runs until pacingStop.
void PicturePacingThread();

struct PictureCadence
{
    bool locked = false;
    double phase = 0.0;  // fraction of a frame
    int64_t lastIndex = -1;
};

// Frame index to show for a media time at the next vsync, or -1.
int64_t FrameForTime(PictureCadence& c, double target, double period, int64_t rateNum, int64_t rateDen,
                     int64_t frameCount, bool paused);
