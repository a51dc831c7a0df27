#pragma once
// What the last export delivered, read by the ledger when it records the export's prints: the
// delivery template and report, the track counts, and the AAF clips with the layers each carries.

#include <cstdint>
#include <string>
#include <vector>

// One delivered AAF clip: its name and the layer indices (the clip's layer, or the members of
// the fold it carries).
struct DeliveredAafClip {
    std::string key;
    std::vector<int32_t> layers;
};

struct ExportSummary {
    std::string deliveryTemplate;  // "bus declarations" or empty
    std::string deliveryReport;
    int32_t sourceTracks = 0;
    int32_t deliveredTracks = 0;
    int32_t folds = 0;
    int32_t deferred = 0;
    std::vector<DeliveredAafClip> aafClips;
};

// Filled by the export job, read while its prints are recorded, then reset.
extern ExportSummary exportSummary;
void ResetExportSummary();
