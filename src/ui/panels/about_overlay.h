#pragma once

// The about box: logo, name, tagline, version, motto, notice and the link to the licences
// shipped beside the program. Any left click closes it.
#include <string>

#include "imgui.h"

// The folder the "Legal information" link opens: exeFolder + "/Legal" when that exists, else
// exeFolder; empty when the executable's folder is unknown.
std::string LegalFolderPath(const std::string& exeFolder);
// Once per frame from the UI root while `aboutVisible` is set.
void DrawAboutOverlay();

// The program logo ("zelkora_logo_2026_6.png" beside the executable); invalid when the image is
// missing. The about box draws it into a fixed square.
extern ImTextureID logoTexture;  // loaded and released by the program entry
