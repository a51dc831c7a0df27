/*
 * Prepares what the render tests start from: sound files computed from a function, channel marks
 * on files, engine voices brought back, and random but seeded layer sessions. The files share one
 * scratch folder, and the paths returned by the writer are what the marks and the sessions take as
 * their source. The scratch folder and the marks are static, so they last from one test to the
 * next within a process.
 */
#include "render/render_fixtures.h"

#include <gtest/gtest.h>
#include <sndfile.h>

#include <map>
#include <mutex>
#include <random>

#include "audio/mix_engine.h"
#include "library/library_manager.h"
#include "library/multi_mono.h"
#include "model/event.h"
#include "model/layer.h"
#include "model/project.h"
#include "render/layer_chain.h"
#include "support/test_env.h"

namespace zkrender {

const std::filesystem::path& RenderScratch()
{
    // Created on the first call and kept for the process, so writing the same name twice replaces
    // the earlier file.
    static const std::filesystem::path dir = zktest::MakeScratchDir("render");
    return dir;
}

std::string WriteFloatWav(const std::string& name, int channels, int rate, long frames,
                          const std::function<float(int, long)>& sample, const std::vector<int>& channelMap)
{
    const std::string path = (RenderScratch() / name).string();
    const bool caf = name.size() > 4 && name.compare(name.size() - 4, 4, ".caf") == 0;
    SF_INFO info{};
    info.channels = channels;
    info.samplerate = rate;
    info.format = (caf ? SF_FORMAT_CAF : SF_FORMAT_WAV) | SF_FORMAT_FLOAT;
    SNDFILE* file = sf_open(path.c_str(), SFM_WRITE, &info);
    EXPECT_NE(file, nullptr) << path << ": " << sf_strerror(nullptr);
    // EXPECT_NE records the failure but does not stop the function, so a null file has to be
    // caught here before it is used.
    if (!file) return path;
    // The map goes in before any samples are written, and its size is passed in bytes, not
    // entries.
    if (!channelMap.empty())
        EXPECT_EQ(sf_command(file, SFC_SET_CHANNEL_MAP_INFO, const_cast<int*>(channelMap.data()),
                             static_cast<int>(channelMap.size() * sizeof(int))),
                  SF_TRUE);
    std::vector<float> interleaved(static_cast<size_t>(frames) * channels);
    for (long i = 0; i < frames; ++i)
        for (int c = 0; c < channels; ++c) interleaved[static_cast<size_t>(i) * channels + c] = sample(c, i);
    EXPECT_EQ(sf_writef_float(file, interleaved.data(), frames), frames);
    sf_close(file);
    return path;
}

void SetInterpretation(const std::string& path, int interpretation)
{
    // The marks of earlier calls are kept and handed over again each time, so marking one file
    // does not drop another's. Passing 0 for a path overwrites its earlier mark.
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

uint32_t RestoreEveryReleasedVoice(MixEngine& engine, const std::vector<Layer>& layers)
{
    std::vector<VoiceRestore> restores;
    {
        // The lock covers only the collecting of voices; it is released before
        // RestoreReleasedVoices is called with the list.
        std::lock_guard<std::mutex> lock(engine.mutex);
        for (size_t i = 0; i < engine.voices.size(); i++) {
            const MixVoice& voice = engine.voices[i];
            const int32_t li = voice.layerIndex;
            // Released voices whose layer index falls outside the given layers are left out. A
            // voice that is not windowed passes -1 as its window start.
            if (voice.evicted && li >= 0 && li < (int32_t)layers.size())
                restores.push_back({(uint32_t)i, li, voice.duration, voice.windowed ? voice.windowStart : -1});
        }
    }
    return restores.empty() ? 0 : RestoreReleasedVoices(engine, layers, restores, engine.sampleRate.load(), false);
}

void MakeSeededLayerSession(Project& project, const std::string& source, uint32_t seed, int count, float span)
{
    // Every draw comes from this one generator, so adding, removing or moving a draw changes all
    // the layers after it. The standard distributions may also give other values with another
    // standard library.
    std::mt19937 rng(seed);
    auto uniform = [&](float lo, float hi) { return std::uniform_real_distribution<float>(lo, hi)(rng); };
    project.events.assign((size_t)count, Event{});
    project.layers.clear();
    project.trackLayout.busCount = 1;
    for (int i = 0; i < count; i++) {
        Layer layer;
        layer.filepath = source;
        layer.procMode = std::uniform_int_distribution<int>(0, 2)(rng);
        layer.fmt = (int)(rng() % 2);
        layer.sourceOffset = uniform(0.0f, 1.5f);
        layer.sourceDuration = uniform(0.2f, 1.2f);
        // Only mode 1 gets a length of its own, 0.5 to 6 s, which can exceed its 0.2 to 1.2 s of
        // source. The other modes last exactly as long as their section.
        layer.duration = layer.procMode == 1 ? uniform(0.5f, 6.0f) : layer.sourceDuration;
        layer.startTime = uniform(0.0f, span);
        layer.weight = uniform(0.2f, 0.9f);
        if (rng() % 3 == 0) layer.pitchShift = uniform(-3.0f, 3.0f);
        if (rng() % 3 == 0) {
            layer.hasEqGains = 1;
            for (float& g : layer.eqGains) g = uniform(0.5f, 1.5f);
        }
        layer.eventIdx = i;
        project.events[(size_t)i].time = layer.startTime;
        project.layers.push_back(layer);
    }
}

}  // namespace zkrender
