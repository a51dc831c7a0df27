#pragma once

// Steps that window tests of the real program share: the start with quiet preferences, and
// finding an item by the id after "##" (icon buttons carry a glyph before it).
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "imgui_internal.h"

namespace zktest {

class ProgramDriver;
struct DrawnItem;

// Writes preferences that keep the update check off and the launcher card from covering the
// window into the test's app-data folder and starts the program; false when it did not come up.
bool StartQuietProgram(ProgramDriver& program);

// The first item of the last frame whose label ends with id ("##lock" finds "<glyph>##lock"),
// waiting up to 30 frames; false when none was laid out.
bool FindItemById(ProgramDriver& program, const std::string& id, DrawnItem& out);
// Clicks the centre of that item.
bool ClickItemById(ProgramDriver& program, const std::string& id);

// Clicks the control on the row a text labels ("Normalize"), as a person reads the panel: the
// first item right of the label on its line, scrolled into the region's view first. The label is
// the first run drawn reading exactly rowText (a row "Tracks" comes before a box "Tracks").
bool ClickRowControl(ProgramDriver& program, const std::string& rowText, const std::string& region);

// The first run of text the last frame drew that holds part (or reads exactly part), waiting up to
// 30 frames; false when none was drawn.
bool FindDrawnText(ProgramDriver& program, const std::string& part, ImRect& out, bool exact = false);
// Whether the last frame drew a run of text holding part (no waiting).
bool ShowsText(ProgramDriver& program, const std::string& part);

// The mean brightness (0..255) of an RGBA picture, as SaveWindowPng gives it: a window dimmed
// behind an overlay reads darker than at rest.
double MeanBrightness(const std::vector<uint8_t>& rgba);

// Writes a one-second 48 kHz sine of hz to file (a sound for a test's events) and returns the path.
std::filesystem::path WriteToneFile(const std::filesystem::path& file, double hz = 220.0);

// Scans folder as a library and waits until the library holds files sound files; false when it
// did not in time.
bool ScanLibraryFolder(ProgramDriver& program, const std::filesystem::path& folder, size_t files);

// One event with one layer playing a sound file, on a bus of the default layout.
struct PlacedSound {
    std::filesystem::path file;
    std::string keywords;
    int32_t bus = 0;
    float start = 0.0f, seconds = 1.0f;
};
// A new project of those events over totalSeconds, saved as projectFile and opened again as a
// person comes back to it; true once its layers' voices are rendered and no job runs.
bool OpenPlacedSounds(ProgramDriver& program, const std::filesystem::path& projectFile, const std::vector<PlacedSound>& sounds,
                      float totalSeconds);

// A new project holding one Clip of the sound, 1 s long at 1 s, saved as projectFile and opened
// again; the open's jobs are still to run when this returns (true once it was asked for).
bool OpenPinnedClip(ProgramDriver& program, const std::filesystem::path& sound, const std::filesystem::path& projectFile);

}  // namespace zktest
