/*
 * Sums the five band energies of the usable libraries into a cache and draws them as a bar column.
 * UpdateCoverage compares a cheap key before it walks the files, so it can be called often; the
 * drawing functions read only the cache.
 */
#include "ui/panels/library_coverage.h"

#include <algorithm>
#include <cstdio>

#include "ui/shell/theme.h"
#include "library/library_manager.h"
#include "model/path_remap.h"
#include "ui/timeline/timeline_colors.h"

CoverageCache libraryCoverage;

uint64_t HashStringFnv1a(std::string_view text)
{
    return uint64_t(PathHash{}(text));
}

uint64_t CoverageKey(const LibraryManager& manager)
{
    uint64_t key = 0;
    for (size_t i = 0; i < manager.libraries.size(); i++) {
        const SoundLibrary& library = manager.libraries[i];
        key ^= HashStringFnv1a(library.folder) + 0x9E3779B97F4A7C15ull;
        key ^= uint64_t(library.files.size()) << 16;
        // The mask keeps the shift within 0 to 31 however long the list is.
        key ^= uint64_t(library.enabled ? 1 : 0) << (i & 31);
    }
    return key;
}

bool UpdateCoverage(CoverageCache& cache, const LibraryManager& manager)
{
    const uint64_t key = CoverageKey(manager);
    // An empty set has key 0, like a fresh cache, whose zeros are then already right.
    if (key == cache.coverageKey) return false;
    cache.coverageKey = key;
    cache.coverageFiles = 0;
    cache.coverageLibraries = 0;
    std::array<double, 5> sums{};
    for (const SoundLibrary& library : manager.libraries) {
        if (!library.enabled || library.folderMissing) continue;
        cache.coverageLibraries++;
        cache.coverageFiles += int32_t(library.files.size());
        for (const LibraryFile& f : library.files)
            for (size_t b = 0; b < 5; b++) sums[b] += f.bands[b];
    }
    // Without files, or with silent ones, the peak is 0 and the bands become 0 instead of being
    // divided by it. Sums of 2, 8 and 4 give 0.25, 1 and 0.5.
    const double peak = std::max(0.0, *std::max_element(sums.begin(), sums.end()));
    for (size_t b = 0; b < 5; b++) cache.coverageBands[b] = peak > 0.0 ? float(sums[b] / peak) : 0.0f;
    return true;
}

float CoverageBarHeight(float share, float barH, bool anyLibrary)
{
    float h = share * barH;
    // A share of 0.01 in 100 px would be 1 px and is raised to 2; a share of 0 stays invisible.
    if (anyLibrary && h < 2.0f && share > 0.0f) h = 2.0f;
    return h;
}

namespace {

constexpr const char* kCoverageTitle = "SPECTRAL COVERAGE";
constexpr const char* kBandLabels[5] = {"Sub", "Low", "Mid", "High", "Air"};

float BarSpacing(float colW) { return std::max(1.5f, 0.03f * colW); }

}  // namespace

float CoverageColumnWidth(float panelWidth)
{
    float widestLabel = 0.0f;
    for (const char* label : kBandLabels) widestLabel = std::max(widestLabel, ImGui::CalcTextSize(label).x);
    // Five bars at least as wide as the widest label, with a little room between the labels.
    // (The spacing takes 0.03 of the width four times.)
    const float forLabels = 5.0f * (widestLabel + 4.0f) / (1.0f - 4.0f * 0.03f);
    // A title of 124 and labels needing 193 in a 400 px panel give min(193, 160) = 160, above both
    // 80 and 88.
    const float wanted = std::max({ImGui::CalcTextSize(kCoverageTitle).x + 4.0f, forLabels});
    // The list beside it keeps at least 60 % of the panel.
    return std::max({80.0f, 0.22f * panelWidth, std::min(wanted, 0.4f * panelWidth)});
}

void DrawCoverageColumn(ImDrawList* draw, const CoverageCache& cache, float x0, float top, float colW, float listH)
{
    const float F = ImGui::GetFontSize();
    draw->AddText(ImVec2(x0, top), themePalette[Theme::textMuted], kCoverageTitle);
    const float barsTop = top + 1.6f * F;
    // Room is kept for the title above and two text lines below: F = 14 and listH = 200 leave
    // 141.2 px.
    const float barH = std::max(1.5f * F, listH - 1.6f * F - 2.6f * F);
    const float base = barsTop + barH;
    const float sp = BarSpacing(colW);
    const float barW = std::max(4.0f, (colW - 4.0f * sp) / 5.0f);
    const bool any = cache.coverageLibraries > 0;
    for (int b = 0; b < 5; b++) {
        const float x = x0 + float(b) * (barW + sp);
        const float h = CoverageBarHeight(cache.coverageBands[size_t(b)], barH, any);
        const ImU32 heat = HeatColor(0.1f + 0.2f * float(b));
        // Only the alpha is replaced, so the bands keep their hue and fade when no library counts.
        const ImU32 color = (heat & ~IM_COL32_A_MASK) | (ImU32(any ? 200 : 40) << IM_COL32_A_SHIFT);
        if (h > 0.0f) draw->AddRectFilled(ImVec2(x, base - h), ImVec2(x + barW, base), color, 2.0f);
        const float labelW = ImGui::CalcTextSize(kBandLabels[b]).x;
        draw->AddText(ImVec2(x + (barW - labelW) / 2.0f, base + 0.15f * F), themePalette[Theme::textDisabled], kBandLabels[b]);
    }
    if (any) {
        char line[128];
        std::snprintf(line, sizeof line, "%d files, %d palette%s", cache.coverageFiles, cache.coverageLibraries,
                      cache.coverageLibraries == 1 ? "" : "s");
        draw->AddText(ImVec2(x0, base + 0.15f * F + 1.3f * F), themePalette[Theme::textDisabled], line);
    }
}
