#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "library/library_manager.h"

// The preferences file "com.zelkora.prefs" in the application-data folder: one "key=value" line
// per setting, read once at start-up (LoadPrefs) and rewritten whole, through a temporary, after
// every change (SavePrefs). Keys the program does not know are dropped on the next save.

void LoadPrefs();
void LoadPrefsStep();
void SavePrefs();
// Takes the release check's published result into the settings (once per frame, UI thread).
void TakeUpdateCheckResult();

// Tuning numbers the file keeps and gives back unchanged; nothing else reads them.
struct PrefsTuningBlock
{
    bool valid = false;
    int totalSpots = 0;
    float w[5] = {0.6f, 0.4f, 0.0f, 0.0f, 0.0f};
    float defaultCompositeMean = 0.0f;
    float thresholdScale = 1.0f;
    float subtleScale = 0.45f;
    float spotCutoff = 0.5f;
    float gainA = 0.85f;
    float gainB = 0.15f;
    float weightBias = 0.0f;
    float spotDurScale = 1.0f;
    float sweepDurScale = 1.0f;
    float minGap = 0.5f;
    int posCount = 0;
    float posMean[5] = {};
    int negCount = 0;
    float negMean[5] = {};
};
extern PrefsTuningBlock prefsTuning;

// What reading the lines notes for the steps after it.
struct PrefsReadNotes
{
    bool sawSpatialDiffuse = false;
    bool spatialEnhanced = false;
    int exportSpatialMode = 0;
    std::vector<LibraryFolderSetting> libraries;  // "libraryEx" and "library" lines, file order
    std::vector<std::string> notNumbers;          // "key=value" lines whose value is not of the key's kind; the setting kept its value
};

// Applies every recognised line of a preferences text to the settings (no post-load steps).
void ReadPrefsText(const std::string& text, PrefsReadNotes& notes);
// The whole file as SavePrefs writes it (lines end in CR LF).
std::string FormatPrefsText();

// Longest line the reader accepts; a longer line is dropped whole.
inline constexpr size_t PrefsMaxLineBytes = 1023;
// Larger files are not read (the defaults stand); at most this many "chmap." device maps are kept.
inline constexpr uint64_t kMaxPrefsFileBytes = 16ull << 20;
inline constexpr size_t kMaxSavedChannelMaps = 64;
