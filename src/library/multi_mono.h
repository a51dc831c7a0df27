#pragma once
// Multi-mono sets (mono files of one folder whose names differ only in a channel suffix, such as
// Door_Slam_L / Door_Slam_R) and the channel interpretation of multichannel library files, kept in
// one process-wide map that the renderers consult from any thread.

#include <atomic>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

struct LibraryFile;
struct SoundLibrary;
struct LibraryManager;

// Channel role of a mono file in a multi-mono set, parsed from its name's suffix.
enum MultiMonoRole : int32_t {
    kRoleNone = -1,
    kRoleL = 0,
    kRoleR = 1,
    kRoleC = 2,
    kRoleLFE = 3,
    kRoleLS = 4,
    kRoleRS = 5,
    kRoleLRS = 6,
    kRoleRRS = 7,
    kRoleLTF = 8,
    kRoleRTF = 9,
    kRoleLTR = 10,
    kRoleRTR = 11,
};

// How a multichannel file's channels are read.
enum ChannelInterpretation : int32_t {
    kInterpretAuto = 0,        // "Auto": from the file's channel map, else its channel count
    kInterpretSurround = 1,    // "Surround": a speaker layout, never ambisonic
    kInterpretDiscrete = 2,    // "Discrete (multi-mono)"
    kInterpretAmbisonic = 3,   // "Ambisonic"
};

// Menu label of an interpretation ("Auto" for values outside 0..3).
const char* ChannelInterpretationLabel(int interpretation);

// The library's copy of the "channelOrderFallback" preference (0..2), set when the preferences are
// loaded and read by the analysis, the channel descriptions and the renderers.
extern std::atomic<int32_t> channelOrderFallback;

// The role of the stem's suffix after its last '.', '_' or '-' (ASCII case ignored), with the text
// before that separator in prefix; -1 (prefix untouched) when there is no such suffix.
int ParseMultiMonoSuffix(std::string_view stem, std::string& prefix);

// Regroups one library's files: mono files of one folder with one prefix and distinct roles, equal
// rates and equal frame counts form a set with a common non-zero id; everything else is ungrouped.
void GroupMultiMonoFiles(std::vector<LibraryFile>& files);
// The library's grouping after its file list changed: regrouped, or every file ungrouped when the
// library has grouping switched off.
void ApplyLibraryGrouping(SoundLibrary& library);

// Replaces the process-wide interpretation map from the libraries (the file's own interpretation,
// else its library's). The new map is built outside the lock and swapped in.
void RebuildInterpretationMap(const LibraryManager& manager);

// The interpretation of a path (0 when none); safe from any thread.
int GetChannelInterpretation(std::string_view path);

// "mono", "stereo", "LCR", "quad", "5.0", "5.1", "7.1", "7.1.2", "7.1.4", "ambisonic", else "%dch".
std::string ChannelLayoutName(int code, int channels);

// The channel description of a library file ("5.1", "6ch", "ambisonic"...); empty when unknown.
std::string DescribeFileChannels(LibraryManager& manager, std::string_view path);
