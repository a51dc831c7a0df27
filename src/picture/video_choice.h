#pragma once

#include <string>

// Asks the user for the reference video ("Select a video file for reference", the video
// extensions); empty when nothing was chosen.
std::string ChooseVideoFile();
