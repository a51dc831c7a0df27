#pragma once

// The one timecode model: seconds, frame counts, sample counts and labels, with SMPTE
// drop-frame numbering and the wrap at 24 hours. Pure functions, any thread.

#include <cstddef>
#include <cstdint>

struct TimecodeBase {
    int32_t fps = 24;       // nominal whole frames per second, at least 1
    uint8_t pulldown = 0;   // real rate is fps * 1000 / 1001 (23.976, 29.97, 59.94)
    uint8_t dropFrame = 0;  // drop-frame labels; only with pulldown and fps 30 or 60
};

// Hours, minutes, seconds and frames of a label.
struct TimecodeLabel {
    int32_t hours = 0, minutes = 0, seconds = 0, frames = 0;
};

// Rate <= 0, infinite or NaN reads as 24. 29.97 and 30000/1001 give fps 30 with pulldown.
TimecodeBase MakeTimecodeBase(double rate, bool dropFrame);

// Seconds times the real rate, rounded half away from zero; 0 for non-finite seconds.
int64_t SecondsToFrames(double seconds, TimecodeBase base);
double FramesToSeconds(int64_t frames, TimecodeBase base);
// Exact integer conversion, rounded half away from zero (also for negative counts).
int64_t FramesToSamples(int64_t frames, TimecodeBase base, int32_t sampleRate);
// Frames in 24 hours (2,589,408 at 29.97 drop-frame).
int64_t FramesPerDay(TimecodeBase base);

// Frame count to label: wrapped into one day (negative counts count back from midnight), then
// drop-frame numbering when the base uses it.
TimecodeLabel FramesToTimecodeLabel(int64_t frames, TimecodeBase base);
// "HH:MM:SS:FF", or "HH:MM:SS;FF" with drop-frame. A small buffer gets a cut, terminated text.
void FormatTimecode(int64_t frames, TimecodeBase base, char* buf, size_t bufSize);
void FormatSecondsAsTimecode(double seconds, double rate, bool dropFrame, char* buf, size_t bufSize);

// Frame count of a label, fields taken as they are.
int64_t TimecodeToFrames(int32_t hours, int32_t minutes, int32_t seconds, int32_t frames, TimecodeBase base);
// Reads a typed label ("01:02:03:04", "01:00:00;02", "01:02:03"); fields are clamped into range
// and dropped drop-frame labels move to the first valid one. The base decides the numbering;
// *typedSemicolon (optional) tells whether a ';' was typed. False for anything else.
bool ParseTimecode(const char* text, TimecodeBase base, int64_t* outFrames, bool* typedSemicolon = nullptr);

// The label of a frame count read as a time: h*3600 + m*60 + s + f/rate (the base's fps when
// rate <= 0). The project file stores the start timecode this way ("startTC").
double FramesToTimecodeSeconds(int64_t frames, TimecodeBase base, double rate);
// Seconds under the target base whose label equals the label the seconds have under the source.
double ConvertTimecodeSeconds(double seconds, TimecodeBase from, TimecodeBase to);
