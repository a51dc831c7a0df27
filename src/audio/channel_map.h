#pragma once
// How a sound file's channels map onto speakers: from the file's own channel map when it has one,
// else from its channel count and the channel-order preference.

#include <cstdint>
#include <vector>

typedef struct sf_private_tag SNDFILE;

// Speaker identifiers.
enum SpeakerId : int32_t {
    kSpeakerL = 0,
    kSpeakerR = 1,
    kSpeakerC = 2,
    kSpeakerLFE = 3,
    kSpeakerLs = 4,
    kSpeakerRs = 5,
    kSpeakerLrs = 6,
    kSpeakerRrs = 7,
    kSpeakerLtf = 8,
    kSpeakerRtf = 9,
    kSpeakerLtr = 10,
    kSpeakerRtr = 11,
    kSpeakerNone = 12,  // ambisonic component or unassigned
};

struct ChannelMap {
    std::vector<int32_t> speakers;  // one SpeakerId per source channel
    bool ambisonic = false;  // B-format ambisonics
    bool mapped = false;     // the speaker of each recognised channel is known
    bool fromFile = false;   // positions (or the B-format flag) come from the file's own channel map
    bool discrete = false;   // independent, unplaced channels
};

// file may be null. channelOrderFallback 1 reads 3..8 channels in film order; interpretation is the
// file's ChannelInterpretation (0 auto, 1 re-derive the layout, 2 discrete, 3 ambisonic).
ChannelMap MapSourceChannels(SNDFILE* file, int channels, int channelOrderFallback, int interpretation);
