// The frame that places a drop of 50 five-second stereo WAVs as Clip events at the playhead:
// events, clip layers, waveform overviews and the voices rendered within the frame (target:
// under 300 ms).
#include <benchmark/benchmark.h>

#include <sndfile.h>
#include <stdlib.h>

#include <cmath>
#include <filesystem>
#include <string>
#include <vector>

#include "audio/mix_engine.h"
#include "model/app_state.h"
#include "model/project.h"
#include "model/track_layout.h"
#include "model/undo.h"
#include "ui/panels/dropped_files.h"

namespace {

namespace fs = std::filesystem;

std::vector<std::string> FiftyFiles()
{
    static std::vector<std::string> files;
    if (!files.empty()) return files;
    std::string tmpl = (fs::temp_directory_path() / "zk-drop-bench-XXXXXX").string();
    if (!mkdtemp(tmpl.data())) std::abort();
    const int rate = 48000, frames = 5 * rate;
    std::vector<short> pcm(size_t(frames) * 2);
    for (int f = 0; f < 50; f++) {
        for (int i = 0; i < frames; i++) {
            const short v = short(12000 * std::sin(2 * M_PI * (110.0 + 13.0 * f) * i / rate));
            pcm[size_t(i) * 2] = v;
            pcm[size_t(i) * 2 + 1] = short(v / 2);
        }
        const std::string path = tmpl + "/take_" + std::to_string(f) + ".wav";
        SF_INFO info{};
        info.samplerate = rate;
        info.channels = 2;
        info.format = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
        SNDFILE* sf = sf_open(path.c_str(), SFM_WRITE, &info);
        if (!sf) std::abort();
        sf_writef_short(sf, pcm.data(), frames);
        sf_close(sf);
        files.push_back(path);
    }
    return files;
}

void BM_DropFiftyStereoWavsFrame(benchmark::State& state)
{
    const std::vector<std::string> files = FiftyFiles();
    for (auto _ : state) {
        state.PauseTiming();
        ClearUndoHistory();
        ResetMixEngine(liveMixEngine);
        activeProject.events.clear();
        activeProject.layers.clear();
        activeProject.trackLayout = TrackLayout();
        InitDefaultBuses(activeProject.trackLayout);
        appState.selection.clear();
        appState.dropState.droppedAudioFiles = files;
        appState.dropState.dropPointX = 10;
        appState.dropState.dropPointY = 10;
        state.ResumeTiming();
        PlaceDroppedAudio();
    }
    state.counters["events"] = double(activeProject.events.size());
    state.counters["voices"] = double(liveMixEngine.voices.size());
}
// The first iteration meets the files cold (analysis keys and overviews are made); later ones warm.
BENCHMARK(BM_DropFiftyStereoWavsFrame)->Unit(benchmark::kMillisecond)->Iterations(4)->UseRealTime();

}  // namespace
