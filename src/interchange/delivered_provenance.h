#pragma once
// What is known of the print behind a returned clip (from the blocks inside its media file or
// from the ledger), and which of the print's layers a returned clip carries.

#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "interchange/original_delivery.h"
#include "interchange/reconform_plan.h"

struct DeliveredManifest;

// What FindDeliveredLayersForClip reads of the plan build.
struct DeliveredLayerLookup {
    const AafImportSession* session = nullptr;
    const std::map<std::string, DeliveredProvenance>* provenance = nullptr;
    std::map<int32_t, ClipMatch>* matches = nullptr;
    OriginalDeliveryLookup* original = nullptr;
};

DeliveredProvenance ReadDeliveredPrint(const std::string& mediaPath, const std::string& clipName);
void CopyLedgerPrint(DeliveredProvenance& out, const DeliveredManifest& record);
// The indices of the print's layers the returned clip carries, and whether that is approximate.
std::pair<std::vector<int32_t>, bool> FindDeliveredLayersForClip(DeliveredLayerLookup& lookup, int32_t clipIndex);
// mediaPath + NUL + clipName.
std::string MakeDeliveryClipKey(const ImportedClip& clip);
const DeliveredProvenance* FindDeliveryClip(const std::map<std::string, DeliveredProvenance>& map,
                                            const ImportedClip& clip);
const ImportedClip* FindDeliveryEntry(const OriginalClipIndex& index, const std::string& stem, const std::string& suffix);
