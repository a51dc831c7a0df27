#pragma once

#include <string>

// Asks the user for the reference video ("Select a video file for reference", the video
// extensions); empty when nothing was chosen.
std::string ChooseVideoFile();

// The opened project's video when it was not found: the load leaves the question for the next
// frame (UI thread only), so that no dialog ever opens inside a load.
extern std::string missingProjectVideo;
