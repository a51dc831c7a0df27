#pragma once
// Numeric procedures the shape recipes share: the runs during which an event's weight stays near
// one of a few centres, the small source pools of a wash, the gain envelope that makes a layer
// follow its event's intensity, and how much of each band other events' layers already occupy.
// None of them keeps state between calls.

#include <cstdint>
#include <vector>

#include "build/pass_helpers.h"

struct Event;
struct Layer;
struct LibraryFile;
struct Project;
struct SearchTerm;

// A stretch [first, end) of an event's curve points during which one centre is in force.
struct WeightRun {
    int32_t centre = 0;
    int32_t first = 0;
    int32_t end = 0;
};

// Index of the value nearest to x (the first on ties); 0 for a list of fewer than two values.
int NearestValueIndex(const std::vector<float>& values, float x);
// Mean of w over the run's points; 0.5 for an empty run.
float RunMeanValue(const float* w, const WeightRun& run);
// The neighbour run j would join: the only neighbour at either end, else the one whose centre is
// nearer to the run's mean (the previous one on ties).
int RunMergeTarget(const std::vector<WeightRun>& runs, const float* w, const std::vector<float>& centres, int j);

// Splits n points into runs of the centre nearest to w where the gate g is open (a switch needs a
// 0.05 better fit), then merges short and passing runs into their neighbours. minRun, pointStep and
// minSeg are seconds; a run of minRun or longer is never merged. The runs cover 0..n-1 in order.
std::vector<WeightRun> SegmentByWeightCentres(int n, const float* g, float gate, const float* w, float minRun,
                                              float pointStep, float minSeg, float margin,
                                              const std::vector<float>& centres);

// One source picked for a wash, with the centre it serves and the fallback stage that found it.
struct WashPool {
    const LibraryFile* file = nullptr;
    float weight = 0.0f;
    int32_t centre = 0;
    int32_t stage = 0;
};

// What a wash recipe keeps for its pools while it builds one event.
struct WashState {
    Project* project = nullptr;
    const Event* event = nullptr;
    const std::vector<SearchTerm>* terms = nullptr;
    const std::vector<const LibraryFile*>* candidates = nullptr;
    uint32_t* seed = nullptr;
    float occupancy[5] = {};
    float bandSums[5] = {};
    float featureSum = 0.0f;
    int poolCount = 0;
    std::vector<WashPool> pools;
    std::vector<std::vector<int>> centrePools;  // per centre, indices into pools
    std::vector<float> centres;
    std::vector<UsedSection>* eventSections = nullptr;
    std::vector<UsedSection>* passSections = nullptr;
    float anchor = 0.0f;
    float weightTolerance = 0.22f;
    int lastPickStage = 0;  // the stage of the latest pick, recorded with a new pool
};

// Picks a source for weight t (event scale, -1 any) and duration d, trying the fallback stages 0..
// lastStage in turn. Returns null when none gave anything; stageOut gets the stage of the pick.
const LibraryFile* PickWashSource(WashState& state, float t, float d, float intensity, int lastStage,
                                  int* stageOut);
// Adds the file's pool to centre i (a new pool when the file has none yet); -1 for no file.
int AddWashPool(WashState& state, int centre, const LibraryFile* file);

// The five bands that other events' unmuted layers occupy over [s, e), weighted by overlap, user
// volume and gain.
void LayerBandOccupancy(const Project& project, float s, float e, int32_t eventIndex, float out[5]);

// Fills the layer's intGain with the event's intensity (and trace gain) over the layer's span,
// each point clamped to 0..1; ApplyIntensityEnvelope then smooths it by the layer's length.
void FillIntensityGains(const Event& event, Layer& layer);
void ApplyIntensityEnvelope(const Event& event, Layer& layer);
// Forward and backward one-pole smoothing of c in place; nothing when n < 3 or amount <= 0.
void SmoothGainCurve(float* c, int n, float amount);

// The build's layer-removal test: a layer of a valid, unlocked event that overlaps the range (or
// any such layer when the range is off).
bool LayerToReplace(const Project& project, bool rangeOn, float rangeStart, float rangeEnd, const Layer& layer);
