#pragma once
// Reading one sound file into a LibraryFile: its technical facts, identity in the FileRegistry,
// the descriptive texts it carries (broadcast extension, text strings, iXML, UCS name prefix) and
// then the sound descriptors. Also the small reading helpers and the per-path info cache.

#include <cstdint>
#include <string>
#include <string_view>

struct ChannelMap;
struct FftScratch;
struct LibraryFile;

// Fills file from the sound file at path and measures its descriptors. True when the sound could
// be measured (at least one full 2048-frame hop); false when it cannot be opened, is empty, or is
// too short to measure (then the metadata fields are already filled). Re-entrant; scratch may be
// null and must never be shared between threads.
bool AnalyzeLibraryFile(const std::string& path, LibraryFile& file, FftScratch* scratch);

// Bit count of a libsndfile format subtype (the low 16 bits of the format).
int BitsPerSample(int subtype);

// Layout code of a channel count and map: 10 ambisonic; 1 and 2 for mono and stereo; for a known
// layout 3..6 channels give 3..6, 8 gives 7, 10 gives 8, 12 gives 9; otherwise 0.
int ChannelLayoutCode(int channels, const ChannelMap& map);

// Merges one piece of metadata into a text field: trailing whitespace stripped, nothing added when
// empty or already contained (case-sensitive), else appended after a space.
void AppendUniqueText(std::string& field, std::string_view addition);

struct SoundFileInfo {
    int channels = 0;
    float seconds = 0.0f;
};

// Channels and seconds of a file, opened at most once per path per run (a file that fails to open
// is remembered as 0 and 0).
SoundFileInfo GetSoundFileInfo(const std::string& path);
