#pragma once

// Voice residency: only the voices near the playhead keep their audio. Once per UI frame the pass
// releases the audio of voices farther than the engine's residentWindow from the playhead and has
// the engine's worker render again released voices that came back, at most six at a time, nearest
// first (while playing, those ahead of the playhead before those it passed). The audio held stays
// within the engine's budget (audioBudget): the voices farthest from the playhead go first, and
// those near it that still do not fit are counted in voicesOverBudget.

#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

struct Event;
struct Layer;
struct MemoryLimits;
struct MixEngine;
struct MixVoice;

constexpr int kMaxRestoresPerPass = 6;

// One residency pass; does nothing while voicesReady is clear. The voices it brings back (whole,
// or the next window of a voice held as a window) are rendered on the engine's own worker from a
// copy of their layer and handed to the voice when ready: the pass never waits on a render.
void UpdateVoiceResidency(MixEngine& engine, const std::vector<Layer>& layers, int32_t layerCount);

// Hands the engine's worker the first renders of the voices the load render left unrendered, a
// couple at a time, nearest to the playhead first; once the last is in, normalises the gains again
// (those of a whole render). UI thread, once per frame after the pass; the layers and events are
// copied for the worker as asked.
void FeedFirstRenders(MixEngine& engine, const std::vector<Layer>& layers, const std::vector<Event>& events);
// Renders, on the calling thread, every voice still unrendered (its layer copied, with its event of
// events) and normalises the gains as a whole load does. An export's start: what it delivers is exact.
void CompleteFirstRenders(MixEngine& engine, const std::vector<Layer>& layers, const std::vector<Event>& events);
// Feeds and waits until every voice has had its first render and the gains are normalised.
void WaitForFirstRenders(MixEngine& engine, const std::vector<Layer>& layers, const std::vector<Event>& events);

// Whether a voice given its first render keeps its audio: only inside the resident window, and
// only while the audio the voices hold stays within the budget with it (else it keeps its figures
// alone, and the pass brings it back as it would any voice released for the budget). Call with
// the engine mutex held, the voice's audio in it.
bool FirstRenderKeepsAudio(MixEngine& engine, const MixVoice& voice);

// Tells the pass that the voice at position got audio again (a restore, a window handed over) and
// whether its duration changed with it. Call with the engine mutex held, for a voice in the list.
// The pass looks only at the voices near the playhead and those that may hold audio: every writer
// that hands audio to a voice of the list in place says so here.
void NoteVoiceAudioHandedOver(MixEngine& engine, uint32_t position, bool durationChanged);

// The positions of the voices whose span may meet [t0, t1) seconds (a superset), in list order,
// from the pass's order of the voices by time: for a mix of the audio thread, which holds the
// engine mutex, and allocates nothing. False when that order is not current (the list, a start or
// a duration changed since the last pass, or no pass ran yet): the caller looks at every voice.
bool VoicesNearSpan(MixEngine& engine, double t0, double t1, const uint32_t*& positions, size_t& count);

// How many voices the last pass looked at (every voice of the list when it changed since the
// pass before).
size_t ResidencyPassVoicesLookedAt(const MixEngine& engine);

// Waits until every voice the passes and the feed asked for is rendered and handed over (or
// found stale).
void WaitForVoiceWindows(MixEngine& engine);

// Records the pass's duration and counts and hands the time to the audio diagnostics log.
void RecordResidencyPassTiming(MixEngine& engine, int64_t startNs, uint32_t leftOver);

// Bytes of rendered audio the voice holds (its channels as allocated).
size_t VoiceAudioBytes(const MixVoice& voice);
// A quarter of the memory the process may use (the smallest of physical memory, its address-space
// limit and its control group's limit), at least 256 MB but never more than half of that memory;
// 256 MB when nothing is known.
uint64_t AudioBudgetForLimits(const MemoryLimits& limits);
// AudioBudgetForLimits of this process's limits.
uint64_t DefaultAudioBudget();
// The engine's budget, its default when unset.
uint64_t AudioBudgetOf(const MixEngine& engine);

// The budget held while a render appends voices one by one (the load render, before voicesReady):
// each new voice outside the resident window of playhead (seconds) gives up its audio at once, as
// the first residency pass would; when the voices kept pass the budget, the farthest go.
struct LoadRenderBudget {
    double playhead = 0.0;
    uint64_t held = 0;
    size_t checked = 0;                          // voices of the engine already looked at
    std::vector<std::pair<float, uint32_t>> kept;  // (distance, position), a heap farthest first
    uint32_t overBudget = 0;                     // voices inside the window released for the budget
};
// Looks at the voices appended since the last call. Takes the engine mutex.
void HoldLoadRenderBudget(MixEngine& engine, LoadRenderBudget& budget);
// Ends the render: hands the count of voices left without audio to the engine and logs it.
void FinishLoadRenderBudget(MixEngine& engine, const LoadRenderBudget& budget);
