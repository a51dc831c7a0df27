#pragma once
// The live delivery preview: keeps liveDeliveryFit current while the user edits, and, while the
// user monitors through the delivery, plays the fold comps in place of their members and silences
// the layers the delivery would leave out. Interface thread only.

#include <cstdint>
#include <utility>
#include <vector>

#include "model/track_layout.h"

struct DeliveryPreviewCounts {
    int32_t sessionTracks = 0;
    int32_t deliveryTracks = 0;
    int32_t folds = 0;
    int32_t unplaced = 0;
};

struct DeliveryPreviewState {
    DeliveryPreviewCounts counts;         // all 0 while no bus declares tracks
    uint32_t previewSignature = 0;        // inputs of liveDeliveryFit; ~0u while no bus declares
    bool monitorDelivery = false;         // the user monitors through the delivery
    double monitorInstallAt = 0.0;        // interface clock; no install before it
    uint32_t installedSignature = ~0u;    // previewSignature at the last install
    bool deliveryPreviewEnabled = true;   // interface setting
    // The comp members the last install let go of, their audio not at hand (released by residency,
    // held as a window): once one has it again the comps are installed again with it.
    std::vector<int32_t> membersWithoutAudio;
    // Every voice of theirs as (member, position) in list order, found again when the list changes.
    std::vector<std::pair<int32_t, uint32_t>> memberVoices;
    uint64_t memberVoicesGeneration = ~0ull;
};

extern DeliveryPreviewState deliveryPreview;

// What the fit depends on: the placement and mute revisions and each bus's declared groups.
// Names, labels and faders do not enter it.
uint32_t DeliveryPreviewSignature(uint32_t placementRevision, uint32_t muteRevision, const TrackLayout& layout);

// Called every frame by the footer, the mixer panel and the timeline.
void RefreshDeliveryPreview();
// The same with the interface clock and the left mouse button given (a held button defers a re-fit).
void RefreshDeliveryPreviewAt(double now, bool mouseHeld);
// The next refresh fits again whatever the signature says (a choice the signature does not see
// changed how the session is delivered).
void ForceDeliveryPreview();
// Fits with comp rendering and installs the comps and the silenced voices into the live engine.
void ApplyDeliveryFitToMix();

// The monitoring switch: on installs 0.4 s later; off (or Esc) uninstalls.
void SetMonitorDelivery(bool on, double now);
// Monitoring off: clears the switch and the engine's monitoring state; the engine's own voices stay.
void ClearHeardDeliveryFit();
