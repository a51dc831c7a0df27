#pragma once

// Pro Tools track list import: the track names of a session text's track listing (or of a plain
// list, one name per line, "#" for comments, an optional tab and format word after the name)
// become a proposed bus layout. Tracks whose names differ only by a number or a channel suffix
// (".L", ".R", ".C", ".Lfe", ".Ls", ".Rs", ".Lrs", ".Rrs") go into one bus; a bus's tracks are
// gathered into track groups of one format (0 mono, 1 stereo, 2 5.1, 3 7.1) and label.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "model/track_layout.h"

struct TrackListBus {
    std::string name;
    std::vector<BusTrackGroup> groups;  // in track order; at most 8
};

// The proposed busses; found is true when there is at least one.
std::vector<TrackListBus> ImportTrackListAsBusLayout(const std::string& path, bool& found);

// Only the letters of the line, upper-cased ("T R A C K  L I S T I N G" -> "TRACKLISTING").
std::string SectionKey(std::string_view line);
// The position just after "track name:" (any case, after leading blanks and tabs), or npos.
size_t MatchTrackNameKey(std::string_view line);
// "Music (stereo)" -> "Music" with format 1; without a format tag the name trimmed and -1.
std::string ParseChannelFormatName(std::string_view name, int32_t& format);
// The name without its channel suffix (channel = its index, else -1), trailing digits and
// trailing separators: "FX 1.L" -> "FX" with channel 0.
std::string TrackBaseName(std::string_view name, int32_t& channel);
