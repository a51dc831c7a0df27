// An export works on the project as it was when it started: what the UI thread changes while it
// runs (here a sound's weight that arrives and rebuilds the linked layers) reaches neither the
// files it delivers nor the strings it copies.
#include <gtest/gtest.h>
#include <sndfile.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>

#include "audio/mix_engine.h"
#include "export/export_state.h"
#include "ledger/provenance_blocks.h"
#include "library/ixml_chunk.h"
#include "library/weight_measure.h"
#include "model/app_state.h"
#include "model/project.h"
#include "session/export_job.h"
#include "session/project_commands.h"
#include "support/sound_fixtures.h"
#include "support/test_env.h"
#include "ui/panels/export_tab.h"
#include "ui/panels/export_watch.h"

namespace fs = std::filesystem;

namespace {

constexpr int kRate = 48000;
std::atomic<bool> exportStarted{false};
std::atomic<bool> exportMayGo{false};

// Holds the export at its start until the test has made its change.
void HoldExport()
{
    exportStarted.store(true);
    for (int i = 0; i < 20000 && !exportMayGo.load(); i++) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

std::string MixdownIxml(const fs::path& folder)
{
    for (const auto& entry : fs::directory_iterator(folder)) {
        if (entry.path().extension() != ".wav") continue;
        SF_INFO info{};
        SNDFILE* file = sf_open(entry.path().c_str(), SFM_READ, &info);
        if (!file) continue;
        std::string ixml = ReadIxmlChunk(file);
        sf_close(file);
        return ixml;
    }
    return std::string();
}

TEST(ExportSnapshot, AWeightArrivingDuringTheExportLeavesTheDeliveredRecipeAsItWas)
{
    const fs::path dir = zktest::MakeScratchDir("export_snapshot");
    const std::string source = (dir / "door.wav").string();
    zktest::SoundSpec spec;
    spec.channels = 2;
    spec.frames = 2 * kRate;
    spec.sample = zktest::Sine(220.0, kRate);
    zktest::WriteSound(source, spec);

    NewProject();
    liveMixEngine.sampleRate = kRate;
    liveMixEngine.voicesReady.store(1);
    Event e;
    e.shape = ShapeType_Clip;
    e.time = 0.5f;
    e.duration = 1.0f;
    std::strncpy(e.pinnedFile, source.c_str(), sizeof e.pinnedFile - 1);
    activeProject.events.push_back(e);
    Layer l;
    l.name = "Door";
    l.filepath = source;
    l.fmt = 1;
    l.eventIdx = 0;
    l.startTime = 0.5f;
    l.duration = l.sourceDuration = 1.0f;
    activeProject.layers.push_back(l);
    MixVoice v;
    v.layerUid = l.uid;
    v.layerIndex = 0;
    v.eventIndex = 0;
    v.stereo = 1;
    v.frameCount = kRate;
    v.samples.assign(size_t(kRate), 0.25f);
    v.samplesRight.assign(size_t(kRate), -0.25f);
    v.startTime = v.rawStartTime = 0.5f;
    v.duration = 1.0f;
    liveMixEngine.voices.push_back(std::move(v));

    // The sound's weight is measured on its thread; it arrives with a later frame's update.
    UpdateSoundWeights();
    for (int i = 0; i < 5000 && measureWeights.measuring.load(); i++) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    ASSERT_FALSE(measureWeights.measuring.load());
    ASSERT_LT(activeProject.events[0].clipWeight, 0.0f);
    const std::string recipeAtStart = BuildRecipeBlock(activeProject.events);
    ASSERT_FALSE(recipeAtStart.empty());

    ExportJobOptions options;
    options.outputFolder = (dir / "delivery").string();
    options.sessionName = "snap";
    options.formatWAV = options.wavMixdown = true;
    options.sampleRate = kRate;
    options.totalDuration = 3.0f;
    appState.exportWavLayout = 0;
    appState.exportWavLUFSIndex = 0;
    exportStarted.store(false);
    exportMayGo.store(false);
    exportJobStartHook = HoldExport;
    ASSERT_TRUE(StartExportThread(options));
    for (int i = 0; i < 5000 && !exportStarted.load(); i++) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    UpdateSoundWeights();  // the weight arrives while the export runs
    EXPECT_GE(activeProject.events[0].clipWeight, 0.0f);
    const std::string recipeNow = BuildRecipeBlock(activeProject.events);
    ASSERT_NE(recipeNow, recipeAtStart);
    exportMayGo.store(true);
    for (int i = 0; i < 20000 && !exportState.exportDone.load(); i++) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    WatchExport(40.0);
    WatchExport(41.0);
    exportJobStartHook = nullptr;
    ASSERT_FALSE(exportState.exportFailed.load()) << exportState.exportStatusText.Get();

    const std::string ixml = MixdownIxml(dir / "delivery");
    EXPECT_NE(ixml.find(recipeAtStart), std::string::npos);
    EXPECT_EQ(ixml.find(recipeNow), std::string::npos);
    NewProject();
    // The weights' thread has measured its one sound; it is joined as the program's shutdown would.
    if (measureWeights.thread.joinable()) measureWeights.thread.join();
}

}  // namespace
