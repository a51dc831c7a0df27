#pragma once

// The fixed chain that makes a layer's audio: the renderer of the layer's processing mode, the
// five-band equaliser, the pitch shift by resampling and, for multichannel sources, the separate
// channels for the spatial mix. The live render (RenderLayerToVoice) runs it inside its larger
// work; the offline render here refills voices whose audio was released or is needed again.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

struct Layer;
struct MixEngine;
struct MixVoice;

// Refills voice from layer at rate; a failure leaves a silent voice (sourceMissing says why).
void RenderLayerOffline(MixEngine& engine, MixVoice& voice, const Layer& layer, int rate, bool attachChannels);

// The Alloy render through the result cache, and one wrapper per algorithm.
bool RenderAlloyLayer(const Layer& layer, int rate, bool wantStereo, MixVoice& voice);
bool RenderAlloyAlgo1(const Layer& layer, int rate, bool wantStereo, MixVoice& voice);
bool RenderAlloyAlgo2(const Layer& layer, int rate, bool wantStereo, MixVoice& voice);
bool RenderAlloyAlgo3(const Layer& layer, int rate, bool wantStereo, MixVoice& voice);
bool RenderAlloyDefault(const Layer& layer, int rate, bool wantStereo, MixVoice& voice);

// The Alloy result cache is keyed by layer uid, render rate and a hash of every Alloy input, so a
// changed setting or rate never serves old audio; it forgets everything when the rate changes and
// keeps at most its byte budget (oldest entries go first).
struct AlloyCacheStats {
    size_t entries = 0;
    size_t bytes = 0;
};
AlloyCacheStats GetAlloyCacheStats();
void SetAlloyCacheByteBudget(size_t bytes);
uint64_t AlloyInputsHash(const Layer& layer, int rate, bool wantStereo);

// Five one-pole bands split at 200, 800, 3000 and 8000 Hz, in place on one channel; gains all
// within 0.01 of 1 leave the samples untouched.
void ApplyFiveBandEq(float* samples, int frames, int rate, const float gains[5]);
// The same on a voice's channels: the left over its frames, the right of a stereo voice whole.
void ApplyFiveBandEqToVoice(MixVoice& voice, int rate, const float gains[5]);
// ApplyFiveBandEqToVoice on a layer's voice as its first render has it (a clip: its section as
// read); for a clip that will be held as a window, the equaliser's state at regular frames is kept
// too, so its windows start from the nearest instead of running it from the section's start.
void EqualiseLayerVoice(const MixEngine& engine, const Layer& layer, MixVoice& voice, int rate, const float gains[5]);
// Every gain within 0.01 of 1: the equaliser leaves the samples as they are.
bool FiveBandEqIsNeutral(const float gains[5]);

// Attaches every channel of a multichannel source to the voice, brought to its frame count.
void AttachVoiceChannels(MixEngine& engine, MixVoice& voice, const Layer& layer, int rate);

// A released voice to render again: its place in the voice list, its layer and its duration.
// windowFirst >= 0: the voice is held as a window, rendered from that frame on; frames is then the
// voice's frame count (-1 when not known).
struct VoiceRestore {
    uint32_t position = 0;
    int32_t layerIndex = -1;
    float duration = 0.0f;
    int64_t windowFirst = -1;
    int64_t frames = -1;
};

// A voice held as a window keeps this much of its audio: kVoiceWindowLead seconds before the
// playhead and the rest after it; the residency pass renders the next window once fewer than
// kVoiceWindowAhead seconds are left ahead of the playhead.
constexpr float kVoiceWindowSeconds = 60.0f;
constexpr float kVoiceWindowLead = 5.0f;
constexpr float kVoiceWindowAhead = 20.0f;

// Whether the layer's voice is held as a window: a fill longer than the engine's wholeVoiceLimit,
// so that any window of it can be replayed exactly (its chunks, the equaliser from its state at
// the window's start, and the pitch shift's resampling from its planned positions).
bool LayerPlaysAsWindow(const MixEngine& engine, const Layer& layer, int rate);
// Whether a clip's voice, rendered whole and measured, is held as a window from now on: a clip
// (not a fill or an Alloy) longer than the engine's wholeClipLimit, without separate channels. Each
// of its windows is rendered as RenderVoiceWindow says, every frame the whole voice's.
bool ClipPlaysAsWindow(const MixEngine& engine, const Layer& layer, const MixVoice& voice, int rate);
// Keeps of a whole voice only frames [first, first + count) (cut to its frames) as its window.
void KeepVoiceWindow(MixVoice& voice, int64_t first, int64_t count);
// A fill's whole voice: its chunks make fillFrames frames at the pitch-scaled length, which the
// pitch shift (when pitched) resamples to frames frames reading step fill frames per voice frame;
// duration is the voice's as the pitch shift leaves it. Worked out from the layer alone.
struct FillVoiceShape {
    int64_t fillFrames = 0;
    int64_t frames = 0;
    double step = 1.0;
    bool pitched = false;
    float duration = 0.0f;
};
FillVoiceShape FillVoiceShapeOf(const Layer& layer, int rate);
// The memory a whole render of the layer holds at its height, in bytes, worked out from the layer
// alone before anything is read: an Alloy layer's four sources brought to its length, its output
// and the result cache's copy; a fill's output and the pitch shift's second copy. 0 for a layer
// held as a window, a placeholder and a clip (a clip holds only the section it reads).
uint64_t WholeRenderBytes(const MixEngine& engine, const Layer& layer, int rate);
// Whether the layer's whole render would take more than one layer may (LayerRenderLimitOf): such a
// layer is never rendered, its voice stays silent (MixVoice::overBudget). bytes gets what it would take.
bool LayerOverRenderBudget(const MixEngine& engine, const Layer& layer, int rate, uint64_t* bytes = nullptr);
// The engine's layerRenderLimit, else its rendered-audio budget but at least 256 MB.
uint64_t LayerRenderLimitOf(const MixEngine& engine);
// The silent voice of such a layer.
void MakeOverBudgetVoice(MixVoice& voice, int rate, float duration);

// The window's first frame for a voice whose frame `at` is under the playhead.
int64_t VoiceWindowFirst(int64_t at, int rate);
// Frames a window holds.
int64_t VoiceWindowFrames(int rate);
// Whether the voice's window covers its frame `at` and what follows it for kVoiceWindowAhead.
bool VoiceWindowCovers(const MixVoice& voice, int64_t at, int rate);
// The overview, peak and loudness of a voice held as a window, measured over its whole length a
// block at a time from the layer's chunks and equaliser (the values a whole render gives).
void MeasureWindowedVoice(const MixEngine& engine, const Layer& layer, int rate, MixVoice& voice);
// The equaliser gains a voice of the layer is rendered with, null when it is rendered without.
const float* VoiceWindowEqGains(const MixEngine& engine, const Layer& layer);
// RenderFillWindow of the layer's chunks with the layer's equaliser and its pitch shift: frames
// [first, first + count) of the whole voice of frames frames (FillVoiceShapeOf), equal to the
// whole render's. A clip's window is rendered from the part of its section the window reaches (its
// equaliser from its state there, its pitch shift from the window's positions), every frame the
// whole render's; frames is then the voice's frame count, or <= 0 when not known. A clip whose
// source reads exactly only from its start (a lossy format) is cut from its whole render.
bool RenderVoiceWindow(const MixEngine& engine, const Layer& layer, uint32_t rate, int64_t frames, int64_t first,
                       int64_t count, MixVoice& voice);
// Renders each listed voice's layer into a fresh voice without the engine mutex, then takes the
// mutex once and hands the audio to every listed voice that is still released and still plays
// the same layer (others changed meanwhile and are skipped). Returns how many it restored.
uint32_t RestoreReleasedVoices(MixEngine& engine, const std::vector<Layer>& layers,
                               const std::vector<VoiceRestore>& restores, int rate, bool attachChannels);
// The same for one voice on a worker: layer is the copy taken when the voice was asked for, while
// the voice list was of generation. The audio is handed over only when the list is still of that
// generation (no voice linked, removed or given another layer since: every edit of a layer's sound
// does one of those) and the voice still plays layer (its uid), released. Returns 1 when handed over.
uint32_t RestoreReleasedVoice(MixEngine& engine, const Layer& layer, const VoiceRestore& r, uint64_t generation, int rate);
// The two halves of a restore: the render of r from layer into made (no mutex), and, under the
// engine mutex, the hand-over of made to the voice at r.position when it still plays r's layer
// position and is still released (a window: still held as a window of chunkCount chunks).
void RenderReleasedVoice(MixEngine& engine, const Layer& layer, const VoiceRestore& r, int rate, bool attachChannels,
                         MixVoice& made);
bool HandOverReleasedVoice(MixEngine& engine, const VoiceRestore& r, int32_t chunkCount, MixVoice& made);

// Renders the window r asks for (r.windowFirst) of the fill layer without the engine mutex, then
// hands it, under the mutex, to the voice it was made for when that is still held as a window of
// the same length and chunks: samples and windowStart change together. Returns 1 when handed over.
uint32_t RestoreVoiceWindow(MixEngine& engine, const Layer& layer, const VoiceRestore& r, uint64_t generation, int rate);

// Gives to the audio from (a fresh voice RenderLayerOffline filled), its frame count, duration and
// source flags, and marks it held; from keeps to's old buffers.
void HandOverRenderedAudio(MixVoice& to, MixVoice& from);

// Frees the voice's audio and marks it evicted.
void ReleaseVoiceAudio(MixEngine& engine, MixVoice& voice);

// The renderers of every processing mode but the fill (2 the whole requested section, 3 Alloy,
// anything else a clip). False when the source cannot be read. ticket (may be null) names the
// cached section a clip's samples are, untouched (serial 0 for every other render).
struct SectionTicket;
bool RenderLayerSource(const Layer& layer, int rate, bool wantStereo, MixVoice& voice, SectionTicket* ticket = nullptr);

// The voice of a layer whose source cannot be read: one mono frame of silence, whatever its length.
void MakeSilentVoice(MixVoice& voice, int rate, float duration);
// The pitch shift of a layer applied to a rendered voice (more than 64 frames, |shift| > 0.01);
// true when it changed the samples.
bool ApplyPitchShift(MixVoice& voice, float pitchShift, float layerDuration, int rate);
