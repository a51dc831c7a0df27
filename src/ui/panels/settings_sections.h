#pragma once

// The settings tab's sections after Audio: Picture, Workflow, Delivered files, Export
// Variations, Demo Content and Updates. Each control edits its preference in place.
#include <cstdint>
#include <string>

struct LedgerStats;

// The first auto-save interval within 1 s of seconds; index 2 ("5 min") when none is.
int32_t AutoSaveIntervalIndex(float seconds);
const char* AutoSaveIntervalLabel(int32_t index);
// "Export history: 3 exports, 2.5 GB"; empty when the statistics are not valid.
std::string ExportHistoryText(const LedgerStats& stats);
// "Last checked just now." ... "Last checked 2 days ago." for an age in seconds.
std::string LastCheckedText(int64_t ageSeconds);
// Sets confidential delivery and the two delivery flags that follow it.
void SetConfidentialDelivery(bool on);

// The ledger statistics cache of the panel (refreshed at most once a minute while drawn).
struct LedgerStatsCache {
    int32_t exports = 0;
    uint64_t totalBytes = 0;
    bool valid = false;
    double refreshedAt = -1e9;
};
extern LedgerStatsCache settingsLedgerStats;

void DrawSettingsPictureSection(float fontSize);
void DrawSettingsWorkflowSection(float fontSize);
void DrawSettingsDeliverySection(double now);
void DrawSettingsVariationsSection(float comboWidth, float fontSize);
void DrawSettingsDemoSection();
void DrawSettingsUpdatesSection(int64_t nowSeconds);
