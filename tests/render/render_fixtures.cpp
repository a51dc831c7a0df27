#include "render/render_fixtures.h"

#include <sndfile.h>

#include <map>

#include "library/library_manager.h"
#include "library/multi_mono.h"
#include "library/sound_fixtures.h"
#include "support/test_env.h"

namespace zkrender {

const std::filesystem::path& RenderScratch()
{
    static const std::filesystem::path dir = zktest::MakeScratchDir("render");
    return dir;
}

std::string WriteFloatWav(const std::string& name, int channels, int rate, long frames,
                          const std::function<float(int, long)>& sample, const std::vector<int>& channelMap)
{
    zktest::SoundSpec spec;
    spec.channels = channels;
    spec.rate = rate;
    spec.frames = frames;
    const bool caf = name.size() > 4 && name.compare(name.size() - 4, 4, ".caf") == 0;
    spec.format = (caf ? SF_FORMAT_CAF : SF_FORMAT_WAV) | SF_FORMAT_FLOAT;
    spec.sample = sample;
    spec.channelMap = channelMap;
    const std::string path = (RenderScratch() / name).string();
    zktest::WriteSound(path, spec);
    return path;
}

void SetInterpretation(const std::string& path, int interpretation)
{
    static std::map<std::string, int> marks;
    marks[path] = interpretation;
    LibraryManager manager;
    SoundLibrary library;
    for (const auto& [p, value] : marks) {
        LibraryFile file;
        file.path = p;
        file.interpretation = value;
        library.files.push_back(file);
    }
    manager.libraries.push_back(library);
    RebuildInterpretationMap(manager);
}

}  // namespace zkrender
