#pragma once

// The start of a window test: preferences that keep the update check off and the launcher card
// from covering the window, then the real program.
namespace zktest {

class ProgramDriver;

// Writes those preferences into the test's app-data folder and starts the program; false when it
// did not come up.
bool StartQuietProgram(ProgramDriver& program);

}  // namespace zktest
