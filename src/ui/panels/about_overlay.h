#pragma once

// The about box: logo, name, tagline, version, motto, notice and the link to the licences
// shipped beside the program. Any left click closes it.
#include <string>

// The folder the "Legal information" link opens: exeFolder + "/Legal" when that exists, else
// exeFolder; empty when the executable's folder is unknown.
std::string LegalFolderPath(const std::string& exeFolder);
// Once per frame from the UI root while `aboutVisible` is set.
void DrawAboutOverlay();
