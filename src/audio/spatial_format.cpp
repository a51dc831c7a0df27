/*
 * Keeps the delivery layouts as a fixed table and spreads one speaker over a layout's channels.
 * The two meet in the speaker list: a speaker's place in it is its channel in the file, so the
 * position FirstChannelOf finds is also the index of the gain to set. GetSpatialFormat builds its
 * name and list anew on each call, while SpeakerChannelGains refills the caller's vector.
 */
#include "audio/spatial_format.h"

#include "audio/channel_map.h"

SpatialFormat GetSpatialFormat(int index)
{
    switch (index) {
        case 1:
            return {"5.1", 0x3F, {kSpeakerL, kSpeakerR, kSpeakerC, kSpeakerLFE, kSpeakerLs, kSpeakerRs}, false, true};
        case 2:
            return {"7.1.4",
                    0,
                    {kSpeakerL, kSpeakerR, kSpeakerC, kSpeakerLFE, kSpeakerLs, kSpeakerRs, kSpeakerLrs, kSpeakerRrs,
                     kSpeakerLtf, kSpeakerRtf, kSpeakerLtr, kSpeakerRtr},
                    false,
                    false};
        case 3:
            return {"AmbiX", 0, {kSpeakerNone, kSpeakerNone, kSpeakerNone, kSpeakerNone}, true, true};
        case 4:
            return {"7.1",
                    0x63F,
                    {kSpeakerL, kSpeakerR, kSpeakerC, kSpeakerLFE, kSpeakerLs, kSpeakerRs, kSpeakerLrs, kSpeakerRrs},
                    false,
                    true};
        default:
            return {"Stereo", 0x3, {kSpeakerL, kSpeakerR}, false, true};
    }
}

// The numbering differs from GetSpatialFormat's: 1 is stereo here but 5.1 there, so the two
// indices must not be mixed.
int FormatChannelCount(int format)
{
    switch (format) {
        case 0: return 1;
        case 1: return 2;
        case 2: return 6;
        case 3: return 8;
        default: return 2;
    }
}

namespace {

int FirstChannelOf(const SpatialFormat& layout, int32_t speaker)
{
    for (size_t i = 0; i < layout.speakers.size(); ++i)
        if (layout.speakers[i] == speaker) return static_cast<int>(i);
    return -1;
}

}  // namespace

void SpeakerChannelGains(int32_t speaker, const SpatialFormat& layout, std::vector<float>& gains)
{
    constexpr float kHalfPower = 0.70710677f;
    gains.assign(layout.speakers.size(), 0.0f);
    const int own = FirstChannelOf(layout, speaker);
    if (own >= 0) {
        gains[own] = 1.0f;
        return;
    }
    if (speaker == kSpeakerLFE) return;
    // Two gains of 0.7071 carry half the power each, so the sum keeps the source's power. C into
    // AmbiX, which lists neither side, leaves the gains at zero.
    if (speaker == kSpeakerC || speaker == kSpeakerNone) {
        for (int32_t side : {kSpeakerL, kSpeakerR}) {
            const int c = FirstChannelOf(layout, side);
            if (c >= 0) gains[c] = kHalfPower;
        }
        return;
    }
    // Fallback lists, nearest first (no allocation: the panner may run on the audio thread).
    int32_t fallback[3] = {kSpeakerL, kSpeakerR, -1};
    switch (speaker) {
        case kSpeakerLs: case kSpeakerLtf: fallback[0] = kSpeakerL; fallback[1] = -1; break;
        case kSpeakerRs: case kSpeakerRtf: fallback[0] = kSpeakerR; fallback[1] = -1; break;
        case kSpeakerLrs: fallback[0] = kSpeakerLs; fallback[1] = kSpeakerL; break;
        case kSpeakerRrs: fallback[0] = kSpeakerRs; fallback[1] = kSpeakerR; break;
        case kSpeakerLtr: fallback[0] = kSpeakerLrs; fallback[1] = kSpeakerLs; fallback[2] = kSpeakerL; break;
        case kSpeakerRtr: fallback[0] = kSpeakerRrs; fallback[1] = kSpeakerRs; fallback[2] = kSpeakerR; break;
        default: break;
    }
    // The first listed speaker the layout has takes the signal alone. Ltr into 5.1 misses Lrs,
    // finds Ls at index 4 and sets that gain to 0.7071; into stereo it gets as far as L.
    for (int32_t candidate : fallback) {
        if (candidate < 0) break;
        const int c = FirstChannelOf(layout, candidate);
        if (c >= 0) {
            gains[c] = kHalfPower;
            return;
        }
    }
}
