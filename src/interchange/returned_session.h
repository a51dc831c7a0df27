#pragma once

// A session that came back from the mixing stage, as read from a returned AAF file or a
// Pro Tools session text: its tracks and one record per clip. The reconform matches the clips
// against the delivered audio and restores events from the result.

#include <cstdint>
#include <set>
#include <string>
#include <vector>

struct ImportedClip {
    int32_t trackIndex = 0;      // into AafImportSession::trackNames
    std::string trackName;
    std::string sourceName;      // AAF: the file source mob at the end of the chain
    std::string clipName;        // AAF: the first named mob on the way (or a later one with a print reference)
    int64_t timelineStart = 0;   // edit units of the track
    int64_t length = 0;          // edit units of the track
    int64_t sourceOffset = 0;    // start times along the mob chain, summed
    double editRate = 48000.0;   // edit units per second
    double gain = 1.0;           // product of the enclosing constant gain levels
    std::string mediaPath;       // the audio file on disk; empty when not found
    bool embedded = false;       // mediaPath was written from essence inside the AAF file
    int32_t channelIndex = -1;   // input position in a multichannel group
    int64_t channelGroup = -1;   // clips with the same value play as one
    bool muted = false;          // muted in the returned session (kept, and restored muted)
    int64_t fadeIn = 0;          // edit units of the dissolve from silence that opens the clip
    int64_t fadeOut = 0;         // edit units of the dissolve into silence (or the next clip) that ends it
};

struct AafImportSession {
    std::string sourcePath;
    std::string sessionName;
    double startSeconds = 0.0;
    std::vector<std::string> trackNames;
    std::set<std::string> generatedTrackNames;  // "Track N" names made up for unnamed tracks
    std::vector<ImportedClip> clips;             // track order, then timeline order; positions from the start
    std::vector<std::string> messages;           // problems met while reading, and summaries
};
