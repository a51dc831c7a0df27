#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "picture/picture_output_state.h"
#include "platform/display_monitors.h"

constexpr int kMaxPictureDisplays = 16;

// Records for the monitors in their order: stable id hashed from the name, label "name (display
// N)", and which one holds the point (the main window's centre). Returns the count written.
int BuildPictureDisplays(const std::vector<DisplayMonitor>& monitors, bool haveMain, int mainX, int mainY,
                         PictureDisplayInfo* out, int maxCount);
uint64_t PictureDisplayId(const std::string& key);

// Enumerates the live displays; monitors, when given, receives the entry of every record written.
int EnumerateDisplays(PictureDisplayInfo* out, int maxCount, std::vector<DisplayMonitor>* monitors = nullptr);
int EnumeratePictureDisplays(PictureDisplayInfo* out, int maxCount);
// True while the monitor exists: on X one server drives every monitor.
bool FindAdapterForMonitor(const DisplayMonitor& monitor);

// The saved display when it is not the main window's, else the largest other (first of equals).
const PictureDisplayInfo* ChoosePictureDisplay(const PictureDisplayInfo* table, int count, uint64_t preferredId);
bool HasSecondDisplay(const PictureDisplayInfo* table, int count, bool engineDisabled);
// The picture window and the main window lie on the same monitor.
bool IsPictureOnMainDisplay();
