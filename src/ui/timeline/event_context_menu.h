#pragma once

// The right-click menu of events: another section of a fill layer, lock, hero, rebuild, bounce,
// the two reverts of a Clip, variations export, grouping and deletion, acting on the selection.
// Opened by its owner as "##eventCtx" (events list), "##tlEventCtx" (event lane) or
// "##wfEventCtx" (layer lanes, which adds the section item) and drawn every frame.
#include <cstdint>
#include <string>
#include <vector>

// Draws the popup when it is open. True when a command changed the events or layers vectors
// this frame (bounce, a revert or delete): the caller stops iterating over old indices.
bool DrawEventContextMenu(const char* popupId);

// Width of a cycling option button: the widest label rounded up to whole pixels, plus 16.
float OptionButtonWidth(const char* const* labels, int count);

// The section retries of one fill section: starts already offered, so repeated tries walk on.
struct SectionRetryState {
    int32_t eventIndex = -1;
    std::string filePath;
    int32_t sectionIndex = -1;
    std::vector<uint32_t> triedStarts;
};
SectionRetryState& SectionRetry();

// A variations base name made safe as a folder name: drops / \\ : * ? " < > |, trailing blanks,
// and gives "variation" for an empty result.
std::string CleanVariationName(const char* text);
// Whether a (cleaned) name may name a folder under Variations: not empty, "." or "..".
bool VariationNameUsable(const std::string& name);
