#pragma once
// Fill layers: audio of exactly a layer's length made from its source alone, by taking one window
// of a long source, looping a short one or splicing analysed chunks of a medium one. Every splice
// is recorded as a FillChunk so that later renders, exports and the multichannel pass reproduce
// the same audio; each splice also leaves a marker for the timeline.

#include <cstdint>
#include <string>
#include <vector>

#include "model/layer.h"

struct MixVoice;

constexpr int kMaxSpliceMarkers = 256;
// Repetitions of a source a fill makes at most: a source of a few frames repeated over hours
// would otherwise list hundreds of millions of chunks (in memory and in the project). The fill's
// remainder stays silent.
constexpr size_t kMaxFillChunks = size_t(1) << 18;

// The first render of a fill layer into voice. False only when the source cannot be read.
bool RenderFillLayer(const std::string& path, float sourceOffset, float lengthSeconds, uint32_t rate, bool wantStereo,
                     MixVoice& voice, uint32_t seedSalt, bool loop);

// Appends one chunk to the voice's segments.
void AppendFillChunk(MixVoice& voice, int32_t start, int32_t length, int32_t crossfade);

// Renders the layer's stored chunks. sourceLeft (and sourceRight) may hold the source already
// read at rate; when sourceLeft is null it is read here. lengthSeconds <= 0 means the layer's duration.
bool ReplayFillChunks(const Layer& layer, uint32_t rate, MixVoice& voice, const std::vector<float>* sourceLeft,
                      const std::vector<float>* sourceRight, bool stereo, float lengthSeconds);

// The voice's own chunks applied to every channel of the multichannel source; one role per channel.
bool ReplayFillChunksMultichannel(const Layer& layer, const MixVoice& voice, uint32_t rate,
                                  std::vector<std::vector<float>>& channels, std::vector<int32_t>& roles);

// Chooses another source section for one chunk of the layer, away from the starts already tried.
// True when the chunk's start changed.
bool RetryFillChunkSection(Layer& layer, uint32_t rate, int chunkIndex, const std::vector<uint32_t>& triedStarts);

// Whether stored chunks (at least one) still add up to the needed length within 50 ms (the live
// render replays only then).
bool FillChunksFitLength(const std::vector<FillChunk>& chunks, uint32_t rate, float lengthSeconds);

// Writes chunks by the placement rule into out (outLength frames, never grown): chunk k goes to
// P(k) - crossfade(k) with P(0) = 0 and P(k+1) = P(k) + length(k) - crossfade(k), its crossfade
// blended with equal power. Frames outside out or src are skipped.
void PlaceFillChunks(const std::vector<FillChunk>& chunks, const float* src, int64_t srcLength, float* out,
                     int64_t outLength);

// Frames [first, first + count) of what PlaceFillChunks writes into an output of outLength frames,
// each equal to the whole render's frame (a frame's value depends only on the chunks that reach
// it, placed in order); frames at or past outLength are zero. A fill hours long is played and
// exported a window at a time through this.
void PlaceFillChunksWindow(const std::vector<FillChunk>& chunks, const float* src, int64_t srcLength,
                           int64_t outLength, int64_t first, float* out, int64_t count);

// The first render's choices without its audio: the voice gets stereo, frameCount, segments and the
// splice markers RenderFillLayer gives it and no samples; the output is held only a few seconds
// behind the chunk being chosen. Its chunks replay to exactly RenderFillLayer's audio.
bool PlanFillLayer(const std::string& path, float sourceOffset, float lengthSeconds, uint32_t rate, bool wantStereo,
                   MixVoice& voice, uint32_t seedSalt, bool loop);

// ReplayFillChunks without the audio: the voice gets stereo, frameCount, segments and the splice
// markers, and no samples. False when the source cannot be read.
bool PlanFillReplay(const Layer& layer, uint32_t rate, MixVoice& voice, float lengthSeconds);

// Frames [first, first + count) (cut to frames) of the replay of chunks over the layer's source
// into voice as its window: samples, samplesRight, stereo, frameCount (frames), windowed and
// windowStart. False when the source cannot be read.
bool RenderFillWindow(const Layer& layer, const std::vector<FillChunk>& chunks, uint32_t rate, int64_t frames,
                      int64_t first, int64_t count, MixVoice& voice);

// The frames a fill of lengthSeconds renders: like every section read, at most three hours; none
// for NaN or a length not above 0.
int64_t FillFrames(uint32_t rate, float lengthSeconds);

// The source a fill's first render reads, in seconds, for a fill of `seconds`: twice its length
// and ten seconds more (a long source then still gives one window of it), never more than the
// next whole ten minutes (600..10800). A fill reads only the source it can use.
float FillReadSeconds(double seconds);

// The source the chunks use, in seconds from the first frame, with one second more for the rate
// conversion's taps; at most three hours. Replays read this much and no more.
float FillChunksReadSeconds(const std::vector<FillChunk>& chunks, uint32_t rate);
