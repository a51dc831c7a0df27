#pragma once
// The AAF's essence placed where its clips say and summed per delivered track, for the parity
// harnesses that hold it against the WAV tracks and against what the monitor played.

#include <cstddef>
#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace zktest {

// What the WAV tracks should hold, built from the AAF session at 48 kHz: every clip's essence from
// its offset on, times its gain, under the fades the WAV tracks give it (the AAF's own fade
// lengths floored and capped as the WAV tracks floor and cap them, in the program's fade curves),
// on the WAV track of its layer. The clips are paired with the active project's layers by name and
// with the live engine's voices by layer. On a multichannel track a clip lands in the speaker its
// AAF track names; on a mono or stereo track it is panned by its voice's pan law (the AAF carries
// its channels unpanned), and a mono track folds both sides of the pan at equal power, as the WAV
// track does. widths gives each WAV track's channels, by the track's name. What does not pair up
// is said in report; covered, when given, receives the tracks where a fold comp lays its fades
// over a member that does not make its edge while it sounds (the two deliveries fade those
// differently; the comp's members are those of the delivery fit), and over, when given, what
// each such fade does to that member.
struct CompFadeOver {
    std::string track;   // the WAV track the comp lies on
    int layer = -1;      // the member under the fade
    int64_t start = 0;   // the comp clip's first frame on the track
    std::vector<float> gain;  // the comp's edge fades over the member, a value per frame of the clip
};
std::map<std::string, std::vector<std::vector<float>>> AafTracksSummed(const std::string& aaf,
                                                                       const std::string& mediaFolder,
                                                                       const std::map<std::string, size_t>& widths,
                                                                       std::string& report,
                                                                       std::set<std::string>* covered = nullptr,
                                                                       std::vector<CompFadeOver>* over = nullptr);

}  // namespace zktest
