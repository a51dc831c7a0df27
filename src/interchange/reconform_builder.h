#pragma once
// Builds the reconform plan of a returned session: which delivered print every returned clip
// carries and how far its audio moved (exactly, by correlation, or from its edges), host edit
// pieces attached to their clips, reverb stems skipped, the rest as plain entries.

#include <vector>

#include "interchange/original_delivery.h"
#include "interchange/reconform_plan.h"

// sourceOffsetsKnown is false for a session read from text, whose clips carry no source offsets.
ReconformPlan BuildReconformPlan(const AafImportSession& session, const OriginalDeliveryReader& resolver,
                                 bool sourceOffsetsKnown = true);
// One placement per cluster of layer moves of one event (moves within their tolerance).
std::vector<EventPlacement> GroupLayerMoves(int32_t eventIndex, std::vector<LayerMove> moves,
                                            const std::vector<Layer>& layers);
// Seconds at which the layers named in the stem started in the print; -1 when none is named.
double EarliestLayerStart(const DeliveredProvenance& delivered, const std::string& stem);
