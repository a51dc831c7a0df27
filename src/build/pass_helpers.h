#pragma once
// Helpers shared by the build pass, its shape recipes, the wash helpers and the next-sound
// rebuild: the pass generator, the record of source sections already placed, one candidate pick,
// the two placements of a fitted section, the pitch variation and a few numeric helpers. None of
// them keeps state between calls apart from the generator the caller hands in.

#include <cstdint>
#include <string>
#include <vector>

#include "build/section_fit.h"

struct Event;
struct Layer;
struct LibraryFile;

// One step of the pass generator (state = state * 1103515245 + 12345 mod 2^32), returning
// (state >> 16) / 65535, so 0..1 inclusive. Every random draw of a build pass is one such step.
float PassRandom(uint32_t& state);

// A source section already placed during a build pass: the reuse penalty reads path,
// timelineStart and groupId, the fitting path, sourceOffset and sourceDuration.
struct UsedSection {
    std::string path;
    float sourceOffset = 0.0f;
    float sourceDuration = 0.0f;
    float timelineStart = 0.0f;
    uint64_t groupId = 0;  // the file's multi-mono group, 0 = none or unknown
};

// One entry of a ranking result, best first; file points into the library manager's records.
struct RankedCandidate {
    const LibraryFile* file = nullptr;
    float score = 0.0f;
    float termScore = 0.0f;  // how well the file's texts match the query (0 without one)
};

// Ranking order: the better keyword match first, then the higher score. A file that matches every
// word of the query comes before one that matches some of them, however well the latter's
// spectrum fits: the query is what the user asked for.
inline bool RanksHigher(const RankedCandidate& a, const RankedCandidate& b)
{
    return a.termScore != b.termScore ? a.termScore > b.termScore : a.score > b.score;
}

// Keeps the entries with the best keyword match of the list, in their order.
void KeepBestTermMatches(std::vector<RankedCandidate>& list);

// value + (r - 0.5) * 0.3 * amount, clamped to 0..1, from one draw; an unset value (< 0) or an
// amount below 0.001 is returned as it is without a draw.
float JitterValue(float value, float amount, uint32_t& state);
// 5 at 1 and above, 4 from 0.75, 3 from 0.5, 2 from 0.25, else 1.
int LevelFromValue(float v);
// The event's weight curve at x (0..1) plus its weightOffset, clamped to 0..1.
float CurveValueAt(const Event& event, float x);
// The intensity curve at x times the event's intensityScale (not clamped).
float IntensityValueAt(const Event& event, float x);
// 0 mono or 1 stereo: the event's fmtOverride when it forces one, else stereo for sources of two
// or more channels.
int LayerFormatForEvent(const Event& event, int sourceChannels);

// Shifts the layer's pitch by up to +-24 semitones times amount (one draw; nothing and no draw
// below 0.001) and moves its source stretch so that the synced moment stays where it was.
void ApplyPitchVariation(Layer& layer, float amount, uint32_t& state);

// Keeps the entries whose file weight lies within tolerance of the closest one to the event
// weight t (file weight 0.8t + 0.1). Nothing when t < 0 or fewer than two entries; never empties
// the list.
void NarrowByWeight(std::vector<RankedCandidate>& list, float t, float tolerance);

// Drops entries with a score of 0 or less, sorts the rest best first (`RanksHigher`), keeps the
// best keyword matches and, when narrowTarget >= 0, narrows them by weight. Returns the index of the pick by roulette over the scores (one draw when
// two or more entries and a positive sum), or -1 when nothing is left.
int PickCandidate(std::vector<RankedCandidate>& list, uint32_t& state, float narrowTarget = -1.0f,
                  float narrowTolerance = 0.0f);

// How loud a source standing for weight c should be across the event stretch s..e (0..1), in 16
// bins normalised to a peak of 1.
void TargetEnvelope16(const Event& event, float c, float s, float e, float out[16]);

// Adds one hit to the bins of an n-bin counter that the span s..e (0..1) covers.
void CountSpanHits(int* counter, int n, float s, float e);

// A span of one pool's source already handed out by a wash.
struct PoolSpan {
    int pool = 0;
    float start = 0.0f;
    float end = 0.0f;
};

// True when pool p's source (of poolDuration seconds) can give one more span [s, e) beside the
// spans it already gave that overlap it.
bool PoolCanCover(const std::vector<PoolSpan>& uses, int p, float poolDuration, float s, float e);

// Where a fitted section lands and how it fades.
struct SectionPlacement {
    float start = 0.0f;         // timeline start of the layer
    float duration = 0.0f;      // at least 0.1 s
    float sourceOffset = 0.0f;  // the fit's offset moved past any cut head
    float fadeIn = 0.0f;
    float fadeOut = 0.0f;
};

// Fade rules of a hit placement: fade = max(dur * a when that exceeds aMin else aMin, the fit's
// fade) and the like for the fade-out; both are scaled down together beyond cap * dur.
struct HitFadeRule {
    float a, aMin, b, bMin, cap;
};
inline constexpr HitFadeRule kExactPinHitFades{0.12f, 0.02f, 0.18f, 0.04f, 0.75f};
inline constexpr HitFadeRule kSpotRecipeHitFades{0.02f, 0.01f, 0.04f, 0.03f, 0.8f};

// Places a fitted section whose sync point lands on eventTime around the hit from anchor to
// anchor + duration, keeping at most 0.12 s on either side; usable is the section's usable length.
SectionPlacement PlaceHitSection(const SectionFit& fit, float eventTime, float anchor, float duration, float usable,
                                 const HitFadeRule& rule);
// As PlaceHitSection, with fades from the event's intensity curve over the placed stretch.
SectionPlacement PlaceContourSection(const SectionFit& fit, const Event& event, float anchor, float duration,
                                     float usable);
