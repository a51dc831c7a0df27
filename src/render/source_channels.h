#pragma once
// Turning a sound file's channels into what a renderer wants: the fold of speaker channels to a
// stereo pair, the mid/side decode, every channel apart for the spatial path, and the frame
// reading shared by the render readers (libsndfile, read in blocks, three-hour cap).

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "audio/channel_map.h"

typedef struct sf_private_tag SNDFILE;

constexpr double kMaxSourceReadSeconds = 10800.0;  // three hours per section read
constexpr float kHalfPowerGain = 0.70710677f;

// Folds count interleaved frames by speaker role: L to left, R to right, C to both at half power,
// LFE nowhere, side, rear and height channels to their side at half power, unknown roles to both.
void FoldChannelsToStereo(const float* frames, int count, int channels, const ChannelMap& map,
                          std::vector<float>& left, std::vector<float>& right);

// The same fold written straight into two buffers of count frames each.
void FoldChannelsToStereoInto(const float* frames, int count, int channels, const ChannelMap& map, float* left,
                              float* right);

// The stereo pair of a multichannel section: the fold for known roles, the mid/side decode of the
// first two channels for encoded sources; otherwise the mean of all channels in left, right
// emptied and false.
bool DecodeSourceToStereo(const float* frames, int count, int channels, const ChannelMap& map,
                          std::vector<float>& left, std::vector<float>& right);

// Every channel of a section as its own vector at rate with one speaker role per channel. With
// ambisonic given, a 4-channel B-format source is accepted: no roles, *ambisonic set.
bool ReadMultichannelSource(const std::string& path, float start, float length, int rate,
                            std::vector<std::vector<float>>& channels, std::vector<int32_t>& roles,
                            bool* ambisonic);

// An open sound file section: its facts and the frame window a read covers.
struct SourceFile {
    SNDFILE* handle = nullptr;
    int64_t frames = 0;
    int rate = 0;
    int channels = 0;
    int format = 0;  // libsndfile's format word
    ~SourceFile();
};

// Opens path for reading; false (nothing open) when it cannot be opened or has no frames or rate.
bool OpenSourceFile(const std::string& path, SourceFile& file);

// Reads count frames from first (seeking when first > 0) in blocks, handing each block of
// interleaved frames to sink with the index of its first frame in the section. False when nothing
// could be read; *read receives the frames delivered.
bool ReadSourceFrames(SourceFile& file, int64_t first, int64_t count, int64_t* read,
                      const std::function<void(const float* frames, int count, int64_t offset)>& sink);

// The first frame and frame count of a section in the manner of the playback readers: a start
// before the file or past its end reads from the first frame; the count is cut at three hours
// (*truncated set).
void PlaybackSectionWindow(const SourceFile& file, float start, float maxLength, int64_t& first, int64_t& count,
                           bool* truncated);
