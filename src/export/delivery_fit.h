#pragma once
// The fit of the session to the tracks its busses declare: layers sorted into pools by track
// format, packed onto the declared tracks, and folded together into fold comps where a pool has
// more simultaneous layers than tracks. What still does not fit is left out and counted.

#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "audio/mix_engine.h"
#include "export/fold_comp.h"
#include "model/event.h"
#include "model/layer.h"
#include "model/track_layout.h"

struct DeliveryFit {
    // Copies of the session's layers (same order, same indices), then the comp layers folding makes.
    std::vector<Layer> layers;
    std::vector<FoldComp> foldComps;
    std::vector<MixVoice> compVoices;        // audio of the comps that rendered, in foldComps order
    std::vector<int32_t> compsTooLong;       // comp layers too long to hold whole: their members ship unfolded
    std::vector<int32_t> membersWithoutAudio;  // members let go of their comps: no audio at hand (FoldMemberAudioAtHand)
    std::map<int32_t, std::string> compIxml;  // by comp layer index; the export job fills it
    TrackLayout fittedLayout;
    std::vector<std::string> busNames;
    std::string report;
    int32_t sessionLayerCount = 0;
    int32_t unplacedCount = 0;
    int32_t sessionTracks = 0;
    int32_t deliveryTracks = 0;
    bool declarationsApplied = false;
};

// The working state of one fit: its pools and, per pool, where each layer sits.
struct DeliveryFitWork {
    DeliveryFit* fit = nullptr;
    const std::vector<Event>* events = nullptr;
    std::vector<TrackPool> pools;
    std::set<int32_t> protectedLayers;
    std::vector<std::map<int32_t, int32_t>> trackMaps;  // layer index -> pool track
    std::vector<int32_t> usedTracks;
};

// The live preview: valid while the preview has published a fit.
extern DeliveryFit liveDeliveryFit;
extern bool DeliveryPreviewValid;
// How far two clips may overlap and still share a track: the packing's tolerance, which the AAF
// also applies when it ends such a clip where the next begins.
constexpr double kTrackTouchSeconds = 0.001;

// Fits the session into fit. engine and sampleRate serve only the comp rendering (renderComps);
// engine may be null when renderComps is false.
void FitToDelivery(DeliveryFit& fit, const std::vector<Layer>& layers, const std::vector<Event>& events,
                   const TrackLayout& layout, const MixEngine* engine, int sampleRate, bool keepSourceChannels,
                   bool renderComps, bool volumeAutomation);

// "mono", "stereo", "5.1", "7.1", or "?" for any other track format.
const char* TrackFormatName(int32_t fmt);
// Sum of n over the bus's declared track groups (at most 8), 0 when it has none.
int32_t BusDeclaredTracks(const Bus& bus);
// 0 outside 0..15 or for a bus without lanes, else the larger of its lanes and its declared tracks.
int32_t BusTrackCount(const TrackLayout& layout, int32_t busIndex);
int32_t SessionTrackCount(const TrackLayout& layout);
// Format (0..3) of the bus's n-th declared track (0-based); false past its declared tracks.
bool BusTrackFormat(const Bus& bus, int32_t n, int32_t& format);

// Packing and folding of one pool.
void MergeUntilFits(DeliveryFitWork& work, int32_t pool, std::vector<int32_t>& members, std::vector<int32_t>* carry);
// Greedy packing onto n tracks (1 ms of overlap tolerated); false when a member found no track.
bool PackIntoTracks(const std::vector<Layer>& layers, const std::vector<Event>& events,
                    const std::vector<int32_t>& members, int32_t n, std::map<int32_t, int32_t>& map);
// The earliest moment of greatest crowding among the members; 0 for none.
double PeakOverlapTime(const std::vector<Layer>& layers, const std::vector<int32_t>& members);
void FoldPair(DeliveryFit& fit, int32_t a, int32_t b, const TrackPool& pool, const char* label,
              std::vector<int32_t>& members);
float OverlapFraction(const Layer& a, const Layer& b);
float ProfileDistance(const Layer& a, const Layer& b);
