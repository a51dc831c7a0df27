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

// How slow presents (software rendering: more than a refresh each) reach the screen: a picture
// appears when its swap returns and stays until the next one's does. Each is the median of the
// last few presents, so that one present held up by other work does not move the next pictures.
struct PresentTiming
{
    static constexpr int kKept = 5;
    // Pass start to the swap's return (0 for a present within a refresh): of every moving picture's
    // present, and of those presented pass after pass, which say more of the next one while
    // playing than the first present of a playback does.
    double delays[kKept] = {}, flowDelays[kKept] = {};
    double stays[kKept] = {};  // between the returns of swaps presented pass after pass
    // Pass start to the swap's return of a stopped picture's presents, drawn with the filter
    // playback starts with.
    double stoppedDelays[kKept] = {};
    int delayCount = 0, flowCount = 0, stayCount = 0, stoppedCount = 0;
    double lastAppear = -1.0;
};

// Notes one present: the pass began at passStart and its swap returned at appeared; moving: the
// picture of playback (only those tell when the next moving picture is seen).
void NotePresent(PresentTiming& t, double passStart, double appeared, double period, bool moving);

// The moment a picture chosen now is seen: the next vsync, or for slow presents the middle of
// the time it will be on screen, at most a frame after it appears.
double PictureSeenAt(const PresentTiming& t, double now, double nextVsync, double frameDuration);

// Whether the pictures presented pass after pass stay longer than a frame, or a stopped picture's
// presents alone take longer than a frame: frames are (or would be) passed over.
bool PresentsPassFramesOver(const PresentTiming& t, double frameDuration);
