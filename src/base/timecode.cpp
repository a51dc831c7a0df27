/*
 * Converts between seconds, frame counts, audio samples and hour:minute:second:frame labels.
 * MakeTimecodeBase turns a rate into a whole frame number plus flags for the 1000/1001 slowdown
 * and for drop-frame numbering, and the other functions compute from that base. Frame counts are
 * the common middle form: text and labels are turned into frames before they become seconds. The
 * functions keep no state.
 */
#include "base/timecode.h"

#include <cmath>
#include <cstdio>

// Above this the rate is not a picture rate; the cap keeps every label computation inside
// 64-bit integers, whatever a project file holds.
static constexpr double kMaxFps = 1000000.0;

// Frame numbers dropped per minute (2 at 30, 4 at 60), or 0 without drop-frame numbering.
static int64_t DroppedPerMinute(TimecodeBase base)
{
    // The lower limit below turns drop-frame off for rates under 15, where the division gives 0.
    int64_t d = base.fps / 15;
    return (base.dropFrame && d >= 1) ? d : 0;
}

// Keeps the divisions below from dividing by zero when a base holds no valid rate.
static int64_t Fps(TimecodeBase base) { return base.fps < 1 ? 1 : base.fps; }

TimecodeBase MakeTimecodeBase(double rate, bool dropFrame)
{
    // Written as a negated comparison so that NaN is caught too.
    if (!(rate > 0) || !std::isfinite(rate)) rate = 24;
    double rounded = std::round(rate);  // halves away from zero
    if (rounded < 1) rounded = 1;
    if (rounded > kMaxFps) rounded = kMaxFps;
    TimecodeBase base;
    base.fps = int32_t(rounded);
    // 29.97 rounds to 30 and is 0.03 away, so it counts as slowed down; 25 is exact and does not.
    base.pulldown = std::fabs(rate - double(base.fps)) > 0.01 ? 1 : 0;
    base.dropFrame = (dropFrame && base.pulldown && (base.fps == 30 || base.fps == 60)) ? 1 : 0;
    return base;
}

int64_t SecondsToFrames(double seconds, TimecodeBase base)
{
    if (!std::isfinite(seconds)) return 0;
    double fps = double(Fps(base));
    // The true rate is fps * 1000 / 1001: ten seconds at 29.97 are 299.7 frames, rounded to 300.
    double frames = base.pulldown ? (fps * 1000.0) * seconds / 1001.0 : seconds * fps;
    frames = std::round(frames);
    // Saturate instead of overflowing the integer conversion.
    if (frames >= 9.2e18) return INT64_MAX;
    if (frames <= -9.2e18) return INT64_MIN;
    return int64_t(frames);
}

double FramesToSeconds(int64_t frames, TimecodeBase base)
{
    double fps = double(Fps(base));
    return base.pulldown ? double(frames) * 1001.0 / (fps * 1000.0) : double(frames) / fps;
}

int64_t FramesToSamples(int64_t frames, TimecodeBase base, int32_t sampleRate)
{
    // 128 bits hold the product of the three factors, which can exceed 64 bits for large frame
    // counts.
    __int128 num = __int128(base.pulldown ? 1001 : 1) * sampleRate * frames;
    __int128 den = __int128(Fps(base)) * (base.pulldown ? 1000 : 1);
    // Rounds to nearest with halves away from zero, the same for both signs. One frame at 29.97
    // and 48000 Hz is 1601.6 samples, giving 1602.
    __int128 q = num >= 0 ? (2 * num + den) / (2 * den) : -((2 * -num + den) / (2 * den));
    return int64_t(q);
}

int64_t FramesPerDay(TimecodeBase base)
{
    // 1296 is the day's 1440 minutes less the 144 tenth minutes that drop nothing.
    return Fps(base) * 86400 - 1296 * DroppedPerMinute(base);
}

TimecodeLabel FramesToTimecodeLabel(int64_t frames, TimecodeBase base)
{
    const int64_t fps = Fps(base);
    const int64_t day = FramesPerDay(base);
    // The second remainder brings negative frames into the day: -1 becomes the last label before
    // midnight.
    int64_t n = ((frames % day) + day) % day;
    const int64_t d = DroppedPerMinute(base);
    if (d > 0) {
        // Skip the dropped numbers: d at the start of every minute except each tenth.
        const int64_t perTen = fps * 600 - 9 * d;
        int64_t q = n / perTen, r = n % perTen;
        n += 9 * d * q;
        // The first minute of each ten is d frames longer, hence r - d. At 30 drop-frame, frame
        // 1800 gives 1798 / 1798 = 1, so n becomes 1802, shown as 00:01:00;02.
        if (r >= d) n += d * ((r - d) / (fps * 60 - d));
    }
    TimecodeLabel label;
    label.hours = int32_t(n / (fps * 3600));
    label.minutes = int32_t((n / (fps * 60)) % 60);
    label.seconds = int32_t((n / fps) % 60);
    label.frames = int32_t(n % fps);
    return label;
}

void FormatTimecode(int64_t frames, TimecodeBase base, char* buf, size_t bufSize)
{
    if (!buf || bufSize == 0) return;
    TimecodeLabel l = FramesToTimecodeLabel(frames, base);
    snprintf(buf, bufSize, "%02d:%02d:%02d%c%02d", l.hours, l.minutes, l.seconds,
             DroppedPerMinute(base) > 0 ? ';' : ':', l.frames);
}

void FormatSecondsAsTimecode(double seconds, double rate, bool dropFrame, char* buf, size_t bufSize)
{
    TimecodeBase base = MakeTimecodeBase(rate, dropFrame);
    FormatTimecode(SecondsToFrames(seconds, base), base, buf, bufSize);
}

int64_t TimecodeToFrames(int32_t hours, int32_t minutes, int32_t seconds, int32_t frames, TimecodeBase base)
{
    const int64_t m = int64_t(hours) * 60 + minutes;
    int64_t n = (m * 60 + seconds) * Fps(base) + frames;
    // Takes back the numbers skipped in every minute but each tenth: 00:01:00;02 is 1802 - 2 =
    // 1800. A skipped label is not detected here, so callers run FitLabel first.
    return n - DroppedPerMinute(base) * (m - m / 10);
}

// Moves a label into the range of the base: frames below fps, and past the numbers that
// drop-frame counting skips at the start of a minute.
static void FitLabel(TimecodeLabel& l, TimecodeBase base)
{
    if (l.frames > Fps(base) - 1) l.frames = int32_t(Fps(base) - 1);
    int64_t d = DroppedPerMinute(base);
    if (d > 0 && l.seconds == 0 && l.minutes % 10 != 0 && l.frames < d) l.frames = int32_t(d);
}

bool ParseTimecode(const char* text, TimecodeBase base, int64_t* outFrames, bool* typedSemicolon)
{
    if (!text) return false;
    int64_t fields[4] = {0, 0, 0, 0};
    int current = 0, separators = 0;
    bool digits = false, semicolon = false;
    for (const char* p = text; *p; ++p) {
        char c = *p;
        if (c >= '0' && c <= '9') {
            // Checked before the multiplication, so a field stays below one million however many
            // digits are typed. A fifth field is refused.
            if (current >= 4 || fields[current] > 99999) return false;
            fields[current] = fields[current] * 10 + (c - '0');
            digits = true;
        } else if (c == ':' || c == ';' || c == '.') {
            if (!digits) return false;
            if (c == ';') semicolon = true;
            ++current;
            ++separators;
            digits = false;
        } else if (c == ' ' || c == '\t' || c == '\r' || c == '\n') {
            continue;
        } else {
            return false;
        }
    }
    // A trailing separator adds no field: "01:02:03:" counts three, and the frames are 0.
    int count = separators + (digits ? 1 : 0);
    if (count != 3 && count != 4) return false;

    // Fields that are too large are pulled to the limit, not refused: 25:70:00:00 becomes
    // 23:59:00:00.
    auto clamp = [](int64_t v, int64_t hi) { return int32_t(v < 0 ? 0 : v > hi ? hi : v); };
    TimecodeLabel l;
    l.hours = clamp(fields[0], 23);
    l.minutes = clamp(fields[1], 59);
    l.seconds = clamp(fields[2], 59);
    l.frames = count == 4 ? clamp(fields[3], Fps(base) - 1) : 0;
    FitLabel(l, base);
    if (outFrames) *outFrames = TimecodeToFrames(l.hours, l.minutes, l.seconds, l.frames, base);
    if (typedSemicolon) *typedSemicolon = semicolon;
    return true;
}

// Reads the label as clock time, not elapsed time: at 29.97 non-drop, frame 108000 is 01:00:00:00
// and gives 3600, though 3603.6 seconds have passed.
double FramesToTimecodeSeconds(int64_t frames, TimecodeBase base, double rate)
{
    TimecodeLabel l = FramesToTimecodeLabel(frames, base);
    double r = rate > 0 ? rate : double(Fps(base));
    return l.hours * 3600.0 + l.minutes * 60.0 + l.seconds + l.frames / r;
}

// Keeps the label and lets the real time change: 01:00:00:00 is 3600 seconds at 25 but 3603.6 at
// 23.976.
double ConvertTimecodeSeconds(double seconds, TimecodeBase from, TimecodeBase to)
{
    TimecodeLabel l = FramesToTimecodeLabel(SecondsToFrames(seconds, from), from);
    FitLabel(l, to);
    return FramesToSeconds(TimecodeToFrames(l.hours, l.minutes, l.seconds, l.frames, to), to);
}
