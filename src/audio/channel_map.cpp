/*
 * Works out which speaker each channel of a source feeds, trying the surest evidence first. Mono,
 * then the discrete and ambisonic settings, then stereo are settled before the file is asked; next
 * comes the channel map stored in the file, and last a guess from the channel count. The order of
 * these tests is the priority, so moving one changes results. For one channel or more, speakers
 * has one entry per channel even when nothing could be placed, and the flags tell the cases apart.
 */
#include "audio/channel_map.h"

#include <sndfile.h>

#include <algorithm>

// libsndfile channel-map entry -> speaker; kSpeakerNone for positions without a speaker of ours.
static int32_t SpeakerFromSndfile(int position, bool& ambisonic)
{
    // The flag is only ever raised here, so a single B-format entry marks the whole file; the
    // caller clears it before its loop.
    switch (position) {
    case SF_CHANNEL_MAP_LEFT:
    case SF_CHANNEL_MAP_FRONT_LEFT: return kSpeakerL;
    case SF_CHANNEL_MAP_RIGHT:
    case SF_CHANNEL_MAP_FRONT_RIGHT: return kSpeakerR;
    case SF_CHANNEL_MAP_CENTER:
    case SF_CHANNEL_MAP_FRONT_CENTER: return kSpeakerC;
    case SF_CHANNEL_MAP_REAR_LEFT: return kSpeakerLrs;
    case SF_CHANNEL_MAP_REAR_RIGHT: return kSpeakerRrs;
    case SF_CHANNEL_MAP_LFE: return kSpeakerLFE;
    case SF_CHANNEL_MAP_SIDE_LEFT: return kSpeakerLs;
    case SF_CHANNEL_MAP_SIDE_RIGHT: return kSpeakerRs;
    case SF_CHANNEL_MAP_TOP_FRONT_LEFT: return kSpeakerLtf;
    case SF_CHANNEL_MAP_TOP_FRONT_RIGHT: return kSpeakerRtf;
    case SF_CHANNEL_MAP_TOP_REAR_LEFT: return kSpeakerLtr;
    case SF_CHANNEL_MAP_TOP_REAR_RIGHT: return kSpeakerRtr;
    case SF_CHANNEL_MAP_AMBISONIC_B_W:
    case SF_CHANNEL_MAP_AMBISONIC_B_X:
    case SF_CHANNEL_MAP_AMBISONIC_B_Y:
    case SF_CHANNEL_MAP_AMBISONIC_B_Z: ambisonic = true; return kSpeakerNone;
    default: return kSpeakerNone;
    }
}

// The masks of our own 5.1 (0x3F, and 0x60F) and 7.1 (0x63F) files: libsndfile reports their
// back pair as rear channels and 7.1's sides after its rears, but these files hold the channels in
// the WAV order we write (L R C LFE Ls Rs [Lrs Rrs]); translated literally, 5.1 surrounds would
// land on the rear speakers and 7.1 would swap sides and rears.
static bool IsOwnSurroundMask(const std::vector<int>& positions)
{
    if (positions.size() != 6 && positions.size() != 8) return false;
    auto is = [&](size_t i, int a, int b) { return positions[i] == a || positions[i] == b; };
    // The first four channels must be L R C LFE, with the plain and the front names of L, R and C
    // both accepted.
    if (!is(0, SF_CHANNEL_MAP_LEFT, SF_CHANNEL_MAP_FRONT_LEFT) || !is(1, SF_CHANNEL_MAP_RIGHT, SF_CHANNEL_MAP_FRONT_RIGHT) ||
        !is(2, SF_CHANNEL_MAP_CENTER, SF_CHANNEL_MAP_FRONT_CENTER) || positions[3] != SF_CHANNEL_MAP_LFE)
        return false;
    const std::vector<int> rest(positions.begin() + 4, positions.end());
    if (positions.size() == 6)
        return rest == std::vector<int>{SF_CHANNEL_MAP_REAR_LEFT, SF_CHANNEL_MAP_REAR_RIGHT} ||
               rest == std::vector<int>{SF_CHANNEL_MAP_SIDE_LEFT, SF_CHANNEL_MAP_SIDE_RIGHT};
    // For eight channels only rears before sides match. A file that lists sides first does not
    // need the special case, as its literal translation already gives Ls Rs Lrs Rrs.
    return rest == std::vector<int>{SF_CHANNEL_MAP_REAR_LEFT, SF_CHANNEL_MAP_REAR_RIGHT, SF_CHANNEL_MAP_SIDE_LEFT,
                                    SF_CHANNEL_MAP_SIDE_RIGHT};
}

// Called with 6 or 8 channels, so the resize only cuts the list: 6 ends at Rs, 8 at Rrs. Above 12
// it would pad with 0, which is kSpeakerL.
static std::vector<int32_t> WavOrder(int channels)
{
    std::vector<int32_t> order = {kSpeakerL, kSpeakerR, kSpeakerC, kSpeakerLFE, kSpeakerLs, kSpeakerRs,
                                  kSpeakerLrs, kSpeakerRrs, kSpeakerLtf, kSpeakerRtf, kSpeakerLtr, kSpeakerRtr};
    order.resize(static_cast<size_t>(channels));
    return order;
}

ChannelMap MapSourceChannels(SNDFILE* file, int channels, int channelOrderFallback, int interpretation)
{
    ChannelMap map;
    if (channels < 1) return map;
    map.speakers.assign(static_cast<size_t>(channels), kSpeakerNone);
    // Tested before interpretation, so a mono file goes to the centre even when it is set to
    // discrete or ambisonic.
    if (channels == 1) {
        map.speakers[0] = kSpeakerC;
        map.mapped = true;
        return map;
    }
    if (interpretation == 2) {
        map.discrete = true;
        return map;
    }
    if (interpretation == 3) {
        map.ambisonic = true;
        return map;
    }
    if (channels == 2) {
        map.speakers = {kSpeakerL, kSpeakerR};
        map.mapped = true;
        return map;
    }
    if (file) {
        // The command takes its size in bytes and fills one int per channel. When it reports no
        // map, the channel count decides below.
        std::vector<int> positions(static_cast<size_t>(channels), 0);
        if (sf_command(file, SFC_GET_CHANNEL_MAP_INFO, positions.data(), static_cast<int>(positions.size() * sizeof(int)))) {
            if (IsOwnSurroundMask(positions)) {
                map.speakers = WavOrder(channels);
                map.mapped = true;
                map.fromFile = true;
                return map;
            }
            bool bFormat = false;
            bool translated = false;
            std::vector<int32_t> speakers(static_cast<size_t>(channels), kSpeakerNone);
            for (int i = 0; i < channels; ++i) {
                speakers[i] = SpeakerFromSndfile(positions[i], bFormat);
                translated |= speakers[i] != kSpeakerNone;
            }
            // With interpretation 1 B-format entries are not believed. A four-channel W X Y Z file
            // is ambisonic on auto, but with 1 it translates to no speaker and falls through to L
            // R Ls Rs.
            if (bFormat && interpretation != 1) {
                map.ambisonic = true;
                map.fromFile = true;
                return map;
            }
            // One recognised position is enough to use the file's map; the channels not recognised
            // stay kSpeakerNone.
            if (translated) {
                map.speakers = speakers;
                map.mapped = true;
                map.fromFile = true;
                return map;
            }
        }
    }
    // By count alone only 9 and 16 are taken as ambisonic. Four channels are read as quad unless
    // the file or the setting says otherwise.
    if (interpretation != 1 && (channels == 9 || channels == 16)) {
        map.ambisonic = true;
        return map;
    }
    if (channels == 4) {
        map.speakers = {kSpeakerL, kSpeakerR, kSpeakerLs, kSpeakerRs};
        map.mapped = true;
        return map;
    }
    const bool film = channelOrderFallback == 1;
    const int L = kSpeakerL, R = kSpeakerR, C = kSpeakerC, LFE = kSpeakerLFE, Ls = kSpeakerLs, Rs = kSpeakerRs,
              Lrs = kSpeakerLrs, Rrs = kSpeakerRrs;
    // The film order puts C between L and R and the LFE last: channel 3 of a six-channel file is
    // Ls in film order but LFE in WAV order.
    switch (channels) {
    case 3: map.speakers = film ? std::vector<int32_t>{L, C, R} : std::vector<int32_t>{L, R, C}; break;
    case 5: map.speakers = film ? std::vector<int32_t>{L, C, R, Ls, Rs} : std::vector<int32_t>{L, R, C, Ls, Rs}; break;
    case 6:
        map.speakers = film ? std::vector<int32_t>{L, C, R, Ls, Rs, LFE} : std::vector<int32_t>{L, R, C, LFE, Ls, Rs};
        break;
    case 8:
        map.speakers = film ? std::vector<int32_t>{L, C, R, Ls, Rs, Lrs, Rrs, LFE}
                            : std::vector<int32_t>{L, R, C, LFE, Ls, Rs, Lrs, Rrs};
        break;
    case 10:
    case 12:
        // There is no film order for the height layouts, so the map goes back unmapped with every
        // speaker kSpeakerNone.
        if (film) return map;
        map.speakers = {L, R, C, LFE, Ls, Rs, Lrs, Rrs, kSpeakerLtf, kSpeakerRtf};
        if (channels == 12) {
            map.speakers.push_back(kSpeakerLtr);
            map.speakers.push_back(kSpeakerRtr);
        }
        break;
    // Counts without a layout, such as 7, or 9 with interpretation 1, also stay unmapped.
    default: return map;
    }
    map.mapped = true;
    return map;
}
