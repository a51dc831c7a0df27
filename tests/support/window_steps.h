#pragma once

// Steps that window tests of the real program share: the start with quiet preferences, and
// finding an item by the id after "##" (icon buttons carry a glyph before it).
#include <string>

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

}  // namespace zktest
