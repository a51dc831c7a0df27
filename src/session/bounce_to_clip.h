#pragma once

// "Bounce to Clip": mixes what the selected events play into a stereo broadcast WAV in the
// Bounces folder and replaces those events by one locked Clip event that plays the file and
// keeps them as its bounce sources. UI thread.
#include <string>

// Does the whole bounce as one undo step; a bounce that cannot be made changes nothing.
void BounceSelectedEvents();

// The bounce's base file name from a suggested name: drops / | " * : < > ? and \, cuts trailing
// blanks, "Bounce" when nothing is left.
std::string CleanBounceName(const std::string& suggested);
