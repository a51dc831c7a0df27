#pragma once

// Independent readers of what the program delivers: libebur128 for loudness, and the Python
// structure walker (python3-olefile and `gsf list`) for AAF files.
#include <string>
#include <vector>

namespace zktest {

// The integrated loudness (LUFS) of a sound file as libebur128 measures it; NaN when the file
// cannot be read.
double FileIntegratedLoudness(const std::string& path);

// Runs the AAF structure walker on the files: true when every one passes. output receives what
// the walker printed (a line per file, its composition, and what failed).
bool CheckAafFiles(const std::vector<std::string>& paths, std::string& output);

// A sound file's samples as libsndfile reads them, one vector per channel; empty when unreadable.
std::vector<std::vector<float>> ReadWavChannels(const std::string& path);

// A delivered file's name without its print token and time tag ("<stem> <token>-t<time><suffix>"),
// so that two exports' files pair up by name.
std::string UntaggedName(std::string name);

// Runs the project's own "Loading audio" job as the frame loop does, to its end.
void RunLoadingJob();

// The program's fade shapes, written out on their own: the S-curve a clip fades in with
// (sCurve), and the steep fade-out a layer may ask for instead.
double ProgramFadeCurve(double x, bool sCurve);

}  // namespace zktest
