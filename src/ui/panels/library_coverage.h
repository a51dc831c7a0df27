#pragma once

// The library tab's spectral coverage column: the band energies of every file of the enabled,
// present libraries summed, scaled so the strongest band is 1, and drawn as five heat-coloured
// bars. The sums are cached under a key of the library set and redone only when it changes.
#include <array>
#include <cstdint>
#include <string_view>

#include "imgui.h"

struct LibraryManager;

struct CoverageCache {
    uint64_t coverageKey = 0;
    std::array<float, 5> coverageBands{};
    int32_t coverageFiles = 0;
    int32_t coverageLibraries = 0;
};

extern CoverageCache libraryCoverage;

// 64-bit FNV-1a over the text's bytes.
uint64_t HashStringFnv1a(std::string_view text);

// The key of the library set: each library's folder, file count and enabled flag (the flag
// weighted by its place in the list).
uint64_t CoverageKey(const LibraryManager& manager);

// Recomputes the cache when the key changed; true when it did.
bool UpdateCoverage(CoverageCache& cache, const LibraryManager& manager);

// The drawn height of a band: its share of barH, at least 2 px for a non-zero band while there is
// a library.
float CoverageBarHeight(float share, float barH, bool anyLibrary);

// The column's width in a panel W wide: max(80, 0.22 W), widened up to 0.4 W when the current
// font needs more for the "SPECTRAL COVERAGE" title or for a band label under each bar.
float CoverageColumnWidth(float panelWidth);

// Draws the column at (x0, top), colW wide, over listH.
void DrawCoverageColumn(ImDrawList* drawList, const CoverageCache& cache, float x0, float top, float colW, float listH);
