// The AAF session of the export job over voices that residency released: a layer far from the
// playhead ships the same essence as when every voice held its audio, also after the project was
// saved and opened again.
#include <gtest/gtest.h>
#include <sndfile.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "audio/mix_engine.h"
#include "export/export_rollback.h"
#include "export/export_state.h"
#include "model/app_state.h"
#include "model/busy_work.h"
#include "model/project.h"
#include "render/cache_integrity.h"
#include "session/export_job.h"
#include "session/project_commands.h"
#include "support/delivery_checks.h"
#include "support/sound_fixtures.h"
#include "support/test_env.h"

namespace fs = std::filesystem;

namespace {

constexpr int kRate = 48000;

struct AafResidency : ::testing::Test {
    fs::path dir;
    std::string source;

    void SetUp() override
    {
        dir = zktest::MakeScratchDir("aafresidency");
        source = (dir / "door.wav").string();
        zktest::SoundSpec spec;
        spec.channels = 2;
        spec.frames = 3 * kRate;
        spec.sample = zktest::Noise(0.4, 7);
        zktest::WriteSound(source, spec);
        Reset();
        appState.projectSampleRate = kRate;
        liveMixEngine.sampleRate = kRate;
    }
    void TearDown() override
    {
        Reset();
        liveMixEngine.residentWindow = 30.0f;
    }
    static void Reset()
    {
        activeProject.events.clear();
        activeProject.layers.clear();
        activeProject.trackLayout = TrackLayout();
        liveMixEngine.voices.clear();
        liveMixEngine.voiceFadeIn.clear();
        liveMixEngine.voiceFadeOut.clear();
        exportState.exportDone.store(false);
        exportState.exportFailed.store(false);
        exportState.exportStatusText.Set("");
    }

    // One event with one stereo clip layer of the source at start.
    void MakeSession(float start)
    {
        Project& p = activeProject;
        p.trackLayout.busCount = 1;
        std::strcpy(p.trackLayout.busses[0].name, "FX");
        p.trackLayout.busses[0].laneCount = 1;
        Event e;
        e.time = start;
        e.duration = 1.0f;
        p.events.push_back(e);
        Layer l;
        l.name = "Door";
        l.filepath = source;
        l.fmt = 1;
        l.eventIdx = 0;
        l.startTime = start;
        l.sourceOffset = 0.5f;
        l.sourceDuration = l.duration = 1.0f;
        p.layers.push_back(l);
        p.hasBuiltSound.store(1);
    }

    // The load render with the playhead at 0, keeping audio only within window seconds of it.
    static void LoadRender(float window)
    {
        liveMixEngine.playPosition = 0;
        liveMixEngine.residentWindow = window;
        RebuildRenderCacheOf(liveMixEngine, activeProject, kRate, true, nullptr);
        liveMixEngine.voicesReady.store(1);
    }

    ExportJobOptions Options(const std::string& folder, bool handles, float seconds) const
    {
        ExportJobOptions o;
        o.outputFolder = (dir / folder).string();
        o.sessionName = "reel";
        o.formatAAF = true;
        o.sampleRate = kRate;
        o.fps = 25.0f;
        o.totalDuration = seconds;
        o.busNames = {"FX"};
        o.withHandles = handles;
        return o;
    }

    // The samples of every essence file the export wrote, by name without its print token.
    std::map<std::string, std::vector<int>> Essence(const std::string& folder) const
    {
        std::map<std::string, std::vector<int>> files;
        const fs::path essence = dir / folder / "reel" / "Audio Files";
        if (!fs::is_directory(essence)) return files;
        for (const auto& entry : fs::directory_iterator(essence)) {
            std::string name = entry.path().filename().string();
            const size_t space = name.rfind(' '), tag = name.rfind("-t");
            if (space != std::string::npos && tag != std::string::npos && tag > space) name.erase(space, tag - space);
            SF_INFO info{};
            SNDFILE* f = sf_open(entry.path().c_str(), SFM_READ, &info);
            if (!f) continue;
            std::vector<int> samples((size_t)(info.frames * info.channels));
            sf_read_int(f, samples.data(), (sf_count_t)samples.size());
            sf_close(f);
            files[name] = std::move(samples);
        }
        return files;
    }

    static bool Exported(const ExportJobOptions& options)
    {
        exportState.exportFailed.store(false);
        RunExportJob(options);
        return !exportState.exportFailed.load();
    }
};

using zktest::RunLoadingJob;

}  // namespace

// A layer 30.05 s from the playhead lost its audio in the load render; the AAF renders it again
// through the export's voice feed, as the WAV writers do, and ships what the resident voice ships,
// with handles re-read from the source and as its cached render.
TEST_F(AafResidency, ALayerTheLoadRenderReleasedShipsAsWhenResident)
{
    MakeSession(30.05f);
    for (bool handles : {true, false}) {
        SCOPED_TRACE(handles);
        LoadRender(1e6f);
        ASSERT_FALSE(liveMixEngine.voices.at(0).evicted);
        ASSERT_TRUE(Exported(Options(handles ? "resident_h" : "resident", handles, 32.0f)))
            << exportState.exportStatusText.Get();
        const auto resident = Essence(handles ? "resident_h" : "resident");
        ASSERT_EQ(resident.size(), 2u);

        LoadRender(30.0f);
        ASSERT_TRUE(liveMixEngine.voices.at(0).evicted);
        EXPECT_TRUE(Exported(Options(handles ? "released_h" : "released", handles, 32.0f)))
            << exportState.exportStatusText.Get();
        EXPECT_EQ(Essence(handles ? "released_h" : "released"), resident);
        EXPECT_TRUE(liveMixEngine.voices.at(0).evicted) << "the engine's voice stays released";
    }
}

// Saved, opened again (the playhead at 0, the layer released by the load), the project's AAF
// export completes and ships what the resident voice ships.
TEST_F(AafResidency, AReopenedProjectExportsItsAafSession)
{
    MakeSession(45.0f);
    const std::string path = (dir / "Reel" / "Reel.zkproj").string();
    ASSERT_TRUE(SaveProject((dir / "Reel").string()));
    NewProject();
    ASSERT_TRUE(OpenProject(path, "", false));
    RunLoadingJob();
    ASSERT_EQ(activeProject.layers.size(), 1u);
    ASSERT_EQ(liveMixEngine.voices.size(), 1u);
    ASSERT_TRUE(liveMixEngine.voices[0].evicted);

    liveMixEngine.voicesReady.store(1);
    EXPECT_TRUE(Exported(Options("reopened", false, 47.0f))) << exportState.exportStatusText.Get();
    LoadRender(1e6f);
    ASSERT_TRUE(Exported(Options("resident", false, 47.0f))) << exportState.exportStatusText.Get();
    EXPECT_EQ(Essence("reopened"), Essence("resident"));
    EXPECT_EQ(Essence("resident").size(), 2u);
    NewProject();
}
