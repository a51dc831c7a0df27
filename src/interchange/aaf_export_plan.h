#pragma once
// The pure pieces of the AAF export's plan: the frame grid, channel names and film order inside a
// combined multichannel track, the AAF tracks an output track becomes, clip volume envelopes and
// the clips a whole-source fill file is cut into.

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "interchange/aaf_writer.h"
#include "model/layer.h"

// Snaps a sample count to the nearest whole frame (a half rounds up); unchanged when snapping is
// off or a frame holds less than one sample.
int64_t SnapToFrameGrid(int64_t n, bool snapToFrames, double samplesPerFrame);

// 2^(semitones / 12), exactly 1 for shifts within a hundredth of a semitone.
double PitchRatio(float pitchShift);
// A head handle of a render resampled by the pitch ratio.
int32_t ScaleHeadForPitch(int64_t head, double ratio);

// Name suffix of channel i of a file with these speakers: "" for one channel, ".L" ... ".Rtr"
// by speaker, "." + (i + 1) for a channel without a speaker.
std::string ChannelSuffix(const std::vector<int32_t>& speakers, int i);
// Slot of a WAV-order speaker in a film-order track of 2, 6 or 8 channels; -1 when none.
int FilmChannelIndex(int speaker, int count);
int TrackChannelIndex(bool combined, int count, int speaker, int fallback);
bool IsFilmOrderLayout(const std::vector<int32_t>& speakers, bool ambisonic, int n);

// The AAF tracks of the output tracks that carry audio.
struct AafTrackInput {
    int32_t channels = 0;
    std::string name;                  // empty: "Track " + (index + 1)
    std::vector<int32_t> speakers;     // the source's speakers (source channels only)
    bool ambisonic = false;
};
struct AafTrackLayout {
    std::map<int32_t, int32_t> firstAafTrack;  // output track -> its first AAF track
    std::vector<std::string> trackNames;       // AAF track -> name
    std::map<int32_t, int32_t> trackChannels;  // combined AAF track -> channel count
};
AafTrackLayout PlanAafTracks(const std::map<int32_t, AafTrackInput>& tracks, bool multichannelTracks,
                             bool sourceChannels);

// A gain curve's value at position x, linear between points.
float SampleGainCurve(const float* curve, int length, double x);
// The clip volume envelope of a layer from its curves (null when it has none).
AafVolumeEnvelope BuildClipEnvelope(const float* intensity256, const float* fill128, const float* decon32,
                                    bool volumeAutomation);

// One clip of a whole-source fill file.
struct FillChunkClip {
    int64_t start = 0;
    int64_t length = 0;
    int64_t sourceOffset = 0;
    int32_t fadeIn = 0;
    int32_t fadeOut = 0;
    int32_t chunk = 0;  // added to the layer's group key
    AafVolumeEnvelope envelope;
};
struct FillChunkPlan {
    std::vector<FillChunk> chunks;  // in source samples
    double pitchRatio = 1.0;
    int64_t clipStart = 0;          // snapped layer start, session samples
    int64_t voiceFrames = 0;        // the layer's cached length
    int64_t essenceLength = 0;      // the whole-source file's
    int32_t fadeIn = 0;
    int32_t fadeOut = 0;
    AafVolumeEnvelope envelope;
    bool snapToFrames = false;
    double samplesPerFrame = 0.0;
};
// Chunk clips overlap by their crossfades; the first fades in, the last fades out and ends at the
// layer's end.
std::vector<FillChunkClip> PlanFillChunkClips(const FillChunkPlan& plan);

// Clips the delivery fit let touch on one track (the later one starting less than maxOverlap samples
// before the earlier one ends) would become a crossfade of those few samples in the session, which
// takes the place of the earlier clip's fade-out and the later one's fade-in: the earlier clip ends
// where the later one starts instead, and each keeps its own fades as the mix plays them. Clips of
// one owner (a fill's chunks, meant to crossfade) are left as they are. Returns the clips shortened.
int32_t EndTouchingClipsAtTheNext(const std::vector<int64_t>& starts, std::vector<int64_t>& lengths,
                                  const std::vector<int32_t>& tracks, const std::vector<int64_t>& owners,
                                  int64_t maxOverlap);
