/*
 * Turns speaker angles into filter coefficients, delays and gains, then uses them to mix a
 * multichannel block down to two ears. SetMonitorFormat drives the setup: it builds the channel
 * states from a layout, clears their running values, prepares the reflections and then marks the
 * path active. At render time RenderBinauralMonitor overwrites both ear buffers and
 * AddBinauralEarlyReflections adds onto them, so it has to run second. Filter memory and ring
 * positions live in the state structs, so consecutive blocks join without a break.
 */
#include "audio/monitor_format.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <mutex>

#include "audio/mix_engine.h"
#include "audio/spatial_format.h"

namespace {

constexpr double kTwoPi = 6.283185307179586;

// Positive angles lie to the left. There is no range check, so the caller must keep role within 0
// to 11.
double RoleAzimuthDegrees(int32_t role)
{
    static const double kAzimuths[12] = {30, -30, 0, 0, 110, -110, 150, -150, 45, -45, 135, -135};
    return kAzimuths[role];
}

// Dividing by a0 lets RunBiquad leave that coefficient out. Setting coefficients also clears the
// filter's memory.
void SetBiquad(BiquadState& q, double b0, double b1, double b2, double a0, double a1, double a2)
{
    q.b0 = (float)(b0 / a0);
    q.b1 = (float)(b1 / a0);
    q.b2 = (float)(b2 / a0);
    q.a1 = (float)(a1 / a0);
    q.a2 = (float)(a2 / a0);
    q.z1 = q.z2 = 0.0f;
}

// alphaDivisor is twice the filter's Q, so 2.1 means a Q of 1.05.
void Peaking(BiquadState& q, double f, double gainDb, double alphaDivisor, double rate)
{
    // The divisor is 40 rather than 20 because A acts in both numerator and denominator, giving A
    // squared, the full gainDb, at the centre frequency.
    const double A = std::pow(10.0, gainDb / 40.0);
    const double w0 = kTwoPi * f / rate;
    const double alpha = std::sin(w0) / alphaDivisor;
    const double c = std::cos(w0);
    SetBiquad(q, 1 + alpha * A, -2 * c, 1 - alpha * A, 1 + alpha / A, -2 * c, 1 - alpha / A);
}

void HighShelf(BiquadState& q, double f, double gainDb, double rate)
{
    const double A = std::pow(10.0, gainDb / 40.0);
    const double w0 = kTwoPi * f / rate;
    const double alpha = std::sin(w0) / 2.0 * std::sqrt(2.0);
    const double c = std::cos(w0);
    const double s = 2.0 * std::sqrt(A) * alpha;
    SetBiquad(q, A * ((A + 1) + (A - 1) * c + s), -2 * A * ((A - 1) + (A + 1) * c), A * ((A + 1) + (A - 1) * c - s),
              (A + 1) - (A - 1) * c + s, 2 * ((A - 1) - (A + 1) * c), (A + 1) - (A - 1) * c - s);
}

inline float RunBiquad(BiquadState& q, float x)
{
    const float y = q.b0 * x + q.z1;
    // z1 must be updated first, since it needs z2 from the previous sample.
    q.z1 = q.b1 * x - q.a1 * y + q.z2;
    q.z2 = q.b2 * x - q.a2 * y;
    return y;
}

}  // namespace

void ConfigureMonitorLayout(MonitorChannelState* states, int32_t& channelsInUse, float& farEarFilterCoef,
                            const SpatialFormat& layout, uint32_t rate)
{
    const double r = rate > 0 ? (double)rate : 48000.0;
    channelsInUse = (int32_t)std::min<size_t>(layout.speakers.size(), kMonitorChannels);
    // One-pole smoothing coefficient for a 1200 Hz corner; at 48000 it is about 0.145.
    // RenderBinauralMonitor takes it as k to split low from high band.
    farEarFilterCoef = (float)(1.0 - std::exp(-kTwoPi * 1200.0 / r));
    for (int32_t i = 0; i < channelsInUse; i++) {
        MonitorChannelState s;
        for (BiquadState& q : s.eq) q = BiquadState();
        const int32_t role = layout.speakers[(size_t)i];
        s.active = 1;
        // Role 3 and roles outside the angle table have no direction: they go equally to both ears
        // at half gain, with no delay or ear filtering.
        if (role < 0 || role > 11 || role == 3) {
            s.direct = 1;
            s.nearGain = s.farGain = 0.5f;
            states[i] = s;
            continue;
        }
        const double a = RoleAzimuthDegrees(role) * kTwoPi / 360.0;
        const double sn = std::sin(a), cs = std::cos(a), as = std::fabs(sn);
        // Rounds to whole samples: 30 degrees at 48000 gives 0.5 * 36.73 = 18.4, so 18. The cap of
        // 126 keeps the delay inside the 128-sample ring at high rates.
        s.interauralDelay = (uint32_t)std::min(126.0, std::trunc(as * 0.00076530606 * r + 0.5));
        s.nearEarLeft = sn >= 0.0 ? 1 : 0;
        double nearGain = 1.0, farGain = 1.0 - 0.52 * as;
        // The far ear gets duller and quieter as the speaker moves sideways: at 30 degrees the
        // cutoff is 0.25 * 9000 + 550 = 2800 Hz and the gain 0.74.
        double farCutoff = (1.0 - as) * (1.0 - as) * 9000.0 + 550.0, nearCutoff = 16000.0;
        // A negative cosine means behind the listener. Both ears then lose treble and level; at
        // 150 degrees rear is about 2938 Hz, which limits the near ear while the far ear stays at
        // 2800 Hz.
        if (cs < 0.0) {
            const double rear = (cs + 1.0) * 7000.0 + 2000.0;
            farCutoff = std::min(farCutoff, rear);
            nearCutoff = std::min(rear, 16000.0);
            nearGain = 0.92;
            farGain *= 0.92;
        }
        s.nearCoef = (float)(1.0 - std::exp(-kTwoPi * nearCutoff / r));
        s.farCoef = (float)(1.0 - std::exp(-kTwoPi * farCutoff / r));
        if (role >= 8) {
            s.hasEq = 1;
            Peaking(s.eq[0], 7800.0, 4.5, 2.1, r);
            Peaking(s.eq[1], 5000.0, -3.5, 2.6, r);
            HighShelf(s.eq[2], 12000.0, 2.0, r);
            nearGain *= 1.03;
            farGain *= 1.03;
        }
        s.nearGain = (float)nearGain;
        s.farGain = (float)farGain;
        // Replaces the whole state, running values included, so ResetMonitorChannels has to follow
        // before rendering.
        states[i] = s;
    }
}

void ResetMonitorChannels(MonitorChannelState* states)
{
    for (int i = 0; i < kMonitorChannels; i++) {
        MonitorChannelState& s = states[i];
        std::memset(s.delayLine, 0, sizeof s.delayLine);
        s.writeIndex = 0;
        std::memset(s.filterState, 0, sizeof s.filterState);
        for (BiquadState& q : s.eq) q.z1 = q.z2 = 0.0f;
    }
}

// crossFeed and outputGain are not set here; they keep the values they already have.
void InitBinauralEarlyReflections(BinauralReflections& b, uint32_t rate)
{
    const double r = rate > 0 ? (double)rate : 48000.0;
    static const double kLeftMs[6] = {7.9, 15.1, 19.3, 27.3, 31.1, 40.7};
    static const double kRightMs[6] = {9.3, 13.1, 21.7, 24.7, 33.9, 37.9};
    static const float kGains[6] = {0.34f, 0.27f, 0.22f, 0.18f, 0.14f, 0.11f};
    std::memset(b.historyLeft, 0, sizeof b.historyLeft);
    std::memset(b.historyRight, 0, sizeof b.historyRight);
    b.writeIndex = 0;
    b.lowpassState[0] = b.lowpassState[1] = 0.0f;
    for (int k = 0; k < 6; k++) {
        // Left delays fill slots 0 to 5 and right delays 6 to 11, sharing six gains. At 48000, 7.9
        // ms becomes 379 samples; the cap keeps reads inside the 8192-sample history.
        b.tapDelays[k] = (uint32_t)std::min(8190.0, std::trunc(r * kLeftMs[k] * 0.001));
        b.tapDelays[6 + k] = (uint32_t)std::min(8190.0, std::trunc(r * kRightMs[k] * 0.001));
        b.tapGains[k] = kGains[k];
    }
    b.damping = (float)(1.0 - std::exp(-kTwoPi * 4500.0 / r));
}

void RenderBinauralMonitor(MonitorChannelState* states, int32_t channelsInUse, float k, const float* input,
                           int channels, int frames, float* left, float* right)
{
    // Input channels beyond the configured states are ignored, yet the frame stride below still
    // uses the full channel count.
    const int count = std::min<int>(channelsInUse, std::min(channels, kMonitorChannels));
    for (int f = 0; f < frames; f++) {
        float sumL = 0.0f, sumR = 0.0f;
        const float* frame = input + (size_t)f * channels;
        for (int i = 0; i < count; i++) {
            MonitorChannelState& s = states[i];
            if (!s.active) continue;
            float x = frame[i];
            if (s.hasEq)
                for (BiquadState& q : s.eq) x = RunBiquad(q, x);
            // Written before the delayed read, so a delay of zero returns the current sample.
            s.delayLine[s.writeIndex] = x;
            if (s.direct) {
                sumL += x * s.nearGain;
                sumR += x * s.farGain;
            } else {
                float& low = s.filterState[0];
                float& lowDelayed = s.filterState[1];
                float& nearState = s.filterState[2];
                float& farHigh = s.filterState[3];
                low += (x - low) * k;
                nearState += (x - nearState) * s.nearCoef;
                // The mask wraps the index below zero: position 5 with delay 18 reads slot 115.
                const float d = s.delayLine[(s.writeIndex - s.interauralDelay) & 127u];
                lowDelayed += (d - lowDelayed) * k;
                // Only the low band reaches the far ear late; the rest, x minus low, arrives
                // undelayed but darkened by farCoef.
                farHigh += ((x - low) - farHigh) * s.farCoef;
                const float nearOut = nearState * s.nearGain;
                const float farOut = (farHigh + lowDelayed) * s.farGain;
                if (s.nearEarLeft) {
                    sumL += nearOut;
                    sumR += farOut;
                } else {
                    sumR += nearOut;
                    sumL += farOut;
                }
            }
            s.writeIndex = (s.writeIndex + 1) & 127u;
        }
        left[f] = sumL;
        right[f] = sumR;
    }
}

void AddBinauralEarlyReflections(BinauralReflections& b, float* left, float* right, int frames)
{
    const float c = b.crossFeed;
    for (int f = 0; f < frames; f++) {
        const uint32_t w = b.writeIndex;
        // Stores the signal before reflections are added to it, so echoes never feed back into the
        // history.
        b.historyLeft[w] = left[f];
        b.historyRight[w] = right[f];
        float sumL = 0.0f, sumR = 0.0f;
        for (int k = 0; k < 6; k++) {
            const float l = b.historyLeft[(w - b.tapDelays[k]) & 8191u];
            const float r = b.historyRight[(w - b.tapDelays[6 + k]) & 8191u];
            // Each ear hears its own tap plus the other ear's tap scaled by c; the two sides use
            // different delays, which keeps the echoes from coinciding.
            sumL += b.tapGains[k] * (l + c * r);
            sumR += b.tapGains[k] * (r + c * l);
        }
        b.lowpassState[0] += (sumL - b.lowpassState[0]) * b.damping;
        b.lowpassState[1] += (sumR - b.lowpassState[1]) * b.damping;
        left[f] += b.lowpassState[0] * b.outputGain;
        right[f] += b.lowpassState[1] * b.outputGain;
        b.writeIndex = (w + 1) & 8191u;
    }
}

void SetMonitorFormat(MixEngine& engine, int32_t choice, uint32_t rate)
{
    if (rate == 0) rate = 48000;
    std::lock_guard<std::mutex> lock(engine.mutex);
    if (choice == MonitorFormat_Binaural) {
        engine.monitorChannelCount = 0;
        // Order matters: configuring replaces the states, and the reset then clears their delay
        // lines and filter memory.
        ConfigureMonitorLayout(engine.monitorChannels, engine.monitorChannelsInUse, engine.farEarFilterCoef,
                               GetSpatialFormat(2), rate);
        ResetMonitorChannels(engine.monitorChannels);
        InitBinauralEarlyReflections(engine.reflections, rate);
        engine.monitorHistoryIndex = 0;
        engine.monitorChannelCount = engine.monitorChannelsInUse;
        // The headphone choice is stored as 7.1.4, so monitorPathActive is what tells the two
        // apart.
        engine.monitorFormat = MonitorFormat_714;
        engine.monitorPathActive = 1;
        return;
    }
    // Speaker formats just switch the fold off and leave its states as they were; the next
    // headphone choice rebuilds them. An unknown choice falls back to stereo.
    engine.monitorPathActive = 0;
    engine.monitorFormat = choice >= MonitorFormat_Stereo && choice <= MonitorFormat_714 ? choice : 0;
}
