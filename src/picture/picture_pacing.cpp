/*
 * Works out when a picture will be seen and which frame belongs there. One thread polls the audio
 * counter every millisecond and fits a straight line through its uneven steps; the resulting clock
 * is published under the clock lock. Frame choice maps a media time to an index and holds a steady
 * rhythm when the refresh rate is close to a multiple of the frame rate. Measured presents feed
 * back as delay and time on screen, which move the aim and show when drawing is too slow. The
 * models carry history from call to call, so each belongs to one sequence of calls in time order.
 */
#include "picture/picture_pacing.h"

#include "picture/playhead_slack.h"

#include <algorithm>
#include <chrono>
#include <cmath>

namespace {

// Times are in seconds; slope and slew are seconds per second, so 0.0005 allows a drift of 0.5 ms
// in each second.
constexpr double kMinimumWindow = 2.0;
constexpr double kSlopeWindow = 1.0;
constexpr size_t kMaximumPoints = 30;
constexpr size_t kMinimumPoints = 8;
constexpr double kMaximumSlope = 0.0005;
constexpr double kSettleTime = 0.25;
constexpr double kMaximumSlew = 0.0005;
constexpr double kRunningAfter = 0.25;

void ResetModel(PictureClockModel& m, double rate)
{
    m.rate = rate;
    m.started = m.locked = false;
    m.lastCounter = 0;
    m.updates = 0;
    m.minimum.clear();
    m.points.clear();
    m.slope = 0.0;
    // 1e300 stands for a window without a sample yet. The offset and reference time need no reset,
    // as they are set again when the model locks.
    m.windowLowest = 1e300;
    m.windowStart = 0.0;
}

// The offset is the time at which the counter would have read zero. With offset 9, slope 0 and
// 48000 Hz, t = 10.5 gives 72000.
double Estimate(const PictureClockModel& m, double t) { return (t - ((t - m.tRef) * m.slope + m.offset)) * m.rate; }

// Keeps values rising from front to back, so the front is the minimum. An older entry that is not
// lower can never become the minimum again: 3, 5 followed by 4 leaves 3, 4.
void PushMinimum(PictureClockModel& m, const PictureClockModel::MinEntry& e)
{
    while (!m.minimum.empty() && m.minimum.back().detrended >= e.detrended) m.minimum.pop_back();
    m.minimum.push_back(e);
}

}  // namespace

void AddClockSlopePoint(PictureClockModel& m, double time, double lowestRawOffset)
{
    m.points.push_back({time, lowestRawOffset});
    if (m.points.size() > kMaximumPoints) m.points.erase(m.points.begin());
    if (m.points.size() < kMinimumPoints) return;
    double n = static_cast<double>(m.points.size()), sx = 0, sy = 0, sxx = 0, sxy = 0;
    for (const auto& p : m.points) {
        // Times relative to tRef keep the squares small and preserve precision in the sums.
        double x = p.time - m.tRef;
        sx += x;
        sy += p.offset;
        sxx += x * x;
        sxy += x * p.offset;
    }
    double denominator = n * sxx - sx * sx;
    if (!(denominator > 0.0)) return;
    double newSlope = std::clamp((n * sxy - sx * sy) / denominator, -kMaximumSlope, kMaximumSlope);
    double tc = m.lastChange - m.tRef;
    // Needs lastChange to be current. With tc = 10, offset 5.0 and a slope going from 0 to 0.0001,
    // the offset becomes 4.999 and the line still passes through 5.0.
    m.offset = m.offset + tc * m.slope - tc * newSlope;  // continuous at the last counter change
    m.slope = newSlope;
    std::deque<PictureClockModel::MinEntry> old;
    // The stored values were detrended with the old slope and cannot be compared with new ones, so
    // the queue is rebuilt from the raw offsets in time order.
    old.swap(m.minimum);
    for (auto e : old) {
        e.detrended = e.raw - (e.time - m.tRef) * m.slope;
        PushMinimum(m, e);
    }
}

PictureAudioClock UpdatePictureClock(PictureClockModel& m, const PictureTransport& transport, int64_t s, double now)
{
    double rate = transport.sampleRate > 0 ? static_cast<double>(transport.sampleRate) : 48000.0;
    if (transport.generation != m.lastGeneration || rate != m.lastRate || transport.playing != m.lastPlaying) {
        m.lastGeneration = transport.generation;
        m.lastRate = rate;
        m.lastPlaying = transport.playing;
        ResetModel(m, rate);
    }
    PictureAudioClock out;
    out.generation = transport.generation;
    if (!transport.playing) return out;

    // At 48000 Hz this is 12000 frames. A stalled counter ends up here too, since the estimate
    // runs on without it; the clock is then invalid until the counter moves again.
    if (m.locked && std::fabs(Estimate(m, now) - static_cast<double>(s)) > 0.25 * rate) ResetModel(m, rate);  // a jump

    // The age of the first value is unknown. Only a change seen between two polls dates the
    // counter, so locking waits for one.
    if (!m.started) {
        m.started = true;
        m.lastCounter = s;
        return out;
    }
    if (s != m.lastCounter) {
        m.lastCounter = s;
        // At 10.0 s a counter of 48000 gives 9.0. Noticing the step late can only raise this, so
        // the lowest values are the most accurate.
        double raw = now - static_cast<double>(s) / m.rate;
        if (!m.locked) {
            m.locked = true;
            m.tRef = m.lockTime = m.lastUpdate = m.windowStart = now;
            m.offset = raw;
        }
        m.lastChange = now;
        ++m.updates;
        // Closes the window before the current sample is counted, so that sample opens the next
        // one. The slope stays 0 until eight windows have supplied points.
        if (now - m.windowStart >= kSlopeWindow) {
            if (m.windowLowest < 1e299) AddClockSlopePoint(m, m.windowLowestTime, m.windowLowest);
            m.windowStart = now;
            m.windowLowest = 1e300;
        }
        if (raw < m.windowLowest) {
            m.windowLowest = raw;
            m.windowLowestTime = now;
        }
        double detrended = raw - (now - m.tRef) * m.slope;
        PushMinimum(m, {now, raw, detrended});
        while (!m.minimum.empty() && m.minimum.front().time < now - kMinimumWindow) m.minimum.pop_front();
        // Never empty here: the entry just pushed carries the current time and cannot have
        // expired.
        double windowMinimum = m.minimum.front().detrended;
        // While settling, the offset may jump to each new minimum, since the clock is not yet
        // reported as running. Later it creeps: 10 ms after the last update it moves by at most 5
        // microseconds, so the picture does not jerk.
        if (now - m.lockTime < kSettleTime) {
            m.offset = windowMinimum;
        } else {
            double step = std::max(now - m.lastUpdate, 0.0) * kMaximumSlew;
            m.offset += std::clamp(windowMinimum - m.offset, -step, step);
        }
        m.lastUpdate = now;
    }
    out.valid = m.locked;
    out.running = m.locked && now - m.lockTime >= kRunningAfter;
    out.qpcSeconds = now;
    out.samplePosition = m.locked ? Estimate(m, now) : static_cast<double>(m.lastCounter);
    // A growing offset means a slower counter: slope 0.0001 at 48000 gives 47995.2 samples per
    // second.
    out.samplesPerSecond = (1.0 - m.slope) * rate;
    out.ageSeconds = m.locked ? now - m.lastChange : 1e9;
    return out;
}

void PicturePacingThread()
{
    PictureOutputState& s = GetPictureOutputState();
    PictureClockModel model;
    while (!s.pacingStop.load()) {
        PictureTransport transport;
        bool valid;
        {
            // The copy lets this lock go before the clock lock is taken, so the two are never held
            // together.
            std::lock_guard<std::mutex> lock(s.transportLock);
            transport = s.transport;
            valid = s.transportValid;
        }
        if (valid && s.audioClock) {
            double now = QpcSeconds();
            PictureAudioClock clock = UpdatePictureClock(model, transport, s.audioClock->load(), now);
            std::lock_guard<std::mutex> lock(s.clockLock);
            s.clock = clock;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

int64_t FrameForTime(PictureCadence& c, double target, double period, int64_t rateNum, int64_t rateDen,
                     int64_t frameCount, bool paused)
{
    double frameDuration = rateNum > 0 ? static_cast<double>(rateDen) / static_cast<double>(rateNum) : 0.0;
    // A negative target lies before the first frame; -1 stands for no picture and also clears the
    // history used below.
    if (rateNum <= 0 || frameDuration <= 0.0 || target < 0.0) {
        c.lastIndex = -1;
        return -1;
    }
    auto inRange = [&](int64_t i) { return i >= 0 && !(frameCount >= 1 && i >= frameCount); };
    double pos = target / frameDuration;
    if (paused || period <= 0.0) {
        c.locked = false;
        // The same slack as in the decoder's seek, so a stopped playhead just short of a frame
        // selects the frame the seek settled on.
        int64_t index = static_cast<int64_t>(std::floor(pos + PlayheadSlack(target) / frameDuration));
        if (!inRange(index)) index = -1;
        c.lastIndex = index;
        return index;
    }
    double ratio = frameDuration / period;
    double r = std::round(ratio);
    bool adjusted = false;
    double q;
    // 30 fps at 60 Hz gives 2 and locks; 24 fps at 60 Hz gives 2.5 and follows the plain position.
    if (r >= 1.0 && std::fabs(ratio - r) < 0.02) {
        double step = 1.0 / r;
        auto frac = [](double v) { return v - std::floor(v); };
        if (c.locked) {
            double x = frac(frac(c.phase + pos) / step);
            // x is the place within one refresh step, ideally 0.5. Near either edge jitter could
            // tip it into the neighbouring step, so the phase is centred again: 10.4 with step 0.5
            // gives x = 0.8 and moves to 10.25.
            if (x < 0.25 || x > 0.75) {
                c.phase += (0.5 - x) * step;
                while (c.phase > step / 2) c.phase -= step;
                while (c.phase <= -step / 2) c.phase += step;
                adjusted = true;
            }
        } else {
            double f = frac(pos);
            // Puts the samples mid-step: at step 0.5, position 10.1 gets phase 0.15, and
            // successive refreshes read 10.25, 10.75 and 11.25, showing each frame twice.
            c.phase = (std::floor(f / step) + 0.5) * step - f;
            c.locked = true;
        }
        q = c.phase + pos;
    } else {
        c.locked = false;
        q = pos;
    }
    int64_t candidate = static_cast<int64_t>(std::floor(q + 1e-9));
    int64_t index = candidate;
    if (c.lastIndex >= 0 && candidate >= 0 && ratio >= 0.99) {
        // A step back of less than a frame is jitter and holds the picture: after 11, q = 10.95
        // stays at 11, while 9.9 goes back to 9.
        if (candidate < c.lastIndex && static_cast<double>(c.lastIndex) - q < 1.0) {
            index = c.lastIndex;
        } else {
            int64_t next = c.lastIndex + 1;
            // Small lags are caught up frame by frame: after 10, q = 12.3 shows 11, but 13.1 is
            // two frames past 11 and jumps to 13.
            if (candidate <= next || adjusted) index = candidate;
            else if (q - static_cast<double>(next) >= 2.0) index = candidate;
            else index = next;
        }
    }
    if (!inRange(index)) index = -1;
    c.lastIndex = index;
    return index;
}

namespace {

void Keep(double (&kept)[PresentTiming::kKept], int& count, double value)
{
    // A ring: count keeps growing while the slot wraps, and setting count to 0 empties it.
    kept[count % PresentTiming::kKept] = value;
    ++count;
}

double Median(const double (&kept)[PresentTiming::kKept], int count)
{
    const int n = std::min(count, PresentTiming::kKept);
    if (n == 0) return 0.0;
    double sorted[PresentTiming::kKept];
    std::copy(kept, kept + n, sorted);
    std::sort(sorted, sorted + n);
    return n % 2 ? sorted[n / 2] : 0.5 * (sorted[n / 2 - 1] + sorted[n / 2]);
}

}  // namespace

void NotePresent(PresentTiming& t, double passStart, double appeared, double period, bool moving)
{
    // A stopped picture's present (a seek, a frame step, the stop itself) says nothing of the next
    // moving one's: it is drawn with the stopped picture's filter, often beside a seek's decoding.
    // It only ends the run of presents, and tells whether playback with that filter keeps up.
    if (!moving) {
        Keep(t.stoppedDelays, t.stoppedCount, appeared - passStart);
        t.stayCount = 0;
        t.lastAppear = -1.0;
        return;
    }
    // An appearance within one refresh period is normal and counts as no delay; at 60 Hz 12 ms
    // becomes 0, while 25 ms is kept whole.
    const double delay = appeared - passStart > period ? appeared - passStart : 0.0;
    Keep(t.delays, t.delayCount, delay);
    // Only presents of consecutive passes tell how long a picture stays: after a pause (an
    // unchanged picture is not presented again) the stays start afresh.
    const double gap = appeared - t.lastAppear;
    if (t.lastAppear >= 0.0 && gap > 0.0 && gap < 0.25) {
        Keep(t.stays, t.stayCount, gap);
        Keep(t.flowDelays, t.flowCount, delay);
    } else {
        // The flow delays are kept across the pause, so the next run starts with a known delay.
        t.stayCount = 0;
    }
    t.lastAppear = appeared;
}

double PictureSeenAt(const PresentTiming& t, double now, double nextVsync, double frameDuration)
{
    // Delays measured within a run are preferred, as they describe steady playback; the others
    // serve until one exists.
    const double delay = t.flowCount > 0 ? Median(t.flowDelays, t.flowCount) : Median(t.delays, t.delayCount);
    if (delay <= 0.0) return nextVsync;
    // Aimed at the middle of its time on screen, the picture is as far ahead of the playhead when
    // it appears as behind it when it goes; never more than a frame past its appearance, so that
    // an overestimated stay does not show it two frames early.
    const double half = 0.5 * Median(t.stays, t.stayCount);
    // With now = 10.0, delay 0.03, stay 0.033 and frames of 0.04 s, the aim is 10.0465, unless the
    // next refresh is later.
    return std::max(nextVsync, now + delay + (frameDuration > 0.0 ? std::min(half, frameDuration) : half));
}

bool PresentsPassFramesOver(const PresentTiming& t, double frameDuration)
{
    // Without a frame duration there is nothing to compare with. Three measurements are required
    // so that one slow present does not decide.
    if (frameDuration <= 0.0) return false;
    // A picture takes at least its present's time on screen: the first pictures of playback need
    // not pass frames over to show that the filter is too slow for the frame rate.
    return (t.stayCount >= 3 && Median(t.stays, t.stayCount) > frameDuration) ||
           (t.stoppedCount >= 3 && Median(t.stoppedDelays, t.stoppedCount) > frameDuration);
}
