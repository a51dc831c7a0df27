#pragma once
// Sound files for the render tests, written as 32-bit float WAV so that values come back exactly.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

struct Layer;
struct MixEngine;
struct Project;

namespace zkrender {

// Writes a float WAV (a float CAF when the name ends in ".caf", which keeps B-format channel maps) of channels x frames at rate; sample(c, i) gives each value. channelMap holds
// libsndfile channel-map positions when not empty.
std::string WriteFloatWav(const std::string& name, int channels, int rate, long frames,
                          const std::function<float(int, long)>& sample, const std::vector<int>& channelMap = {});

// Marks the file with a channel interpretation (as a library file would).
void SetInterpretation(const std::string& path, int interpretation);

// Brings every released voice of the engine back as the residency pass does, for comparisons that
// read every voice whole; returns how many it restored.
uint32_t RestoreEveryReleasedVoice(MixEngine& engine, const std::vector<Layer>& layers);

// Seeded layers of every kind the load render and the restores make (sections, whole sections,
// fills; mono and stereo; pitch shifts; equalised) from one source file, one event each, spread
// over span seconds on one bus.
void MakeSeededLayerSession(Project& project, const std::string& source, uint32_t seed, int count, float span);

// A folder for this test's files.
const std::filesystem::path& RenderScratch();

}  // namespace zkrender
