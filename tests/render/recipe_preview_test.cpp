// The recipe preview over a generated library: the file's format, level, length and bytes, the
// failures that keep an earlier preview, and a preview build running beside a busy-work build.
#include "presets/recipe_preview.h"

#include <gtest/gtest.h>
#include <sndfile.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <thread>

#include "model/busy_work.h"
#include "build/build_fixture.h"
#include "build/build_pass.h"
#include "library/library_manager.h"
#include "model/app_state.h"
#include "model/document_fixture.h"
#include "model/project.h"
#include "presets/event_preset.h"
#include "render/build_job.h"
#include "render/render_fixtures.h"
#include "support/sound_fixtures.h"
#include "support/test_env.h"

namespace fs = std::filesystem;

namespace {

struct PreviewFile {
    SF_INFO info{};
    std::vector<short> samples;
};

// A file that will not open gives zeroed info and no samples, not a test failure. The info starts
// zeroed because libsndfile expects that before opening for reading.
PreviewFile ReadPreview(const std::string& path)
{
    PreviewFile out;
    SNDFILE* f = sf_open(path.c_str(), SFM_READ, &out.info);
    if (!f) return out;
    out.samples.resize(size_t(out.info.frames * out.info.channels));
    sf_readf_short(f, out.samples.data(), out.info.frames);
    sf_close(f);
    return out;
}

// Gives each test a fixed seed clock, a fixed first layer uid, a reset document and a library of
// eight real tone files, so that renders can repeat. These are globals: TearDown puts back only
// the clock, and SetUp sets the others afresh for the next test.
class RecipePreview : public ::testing::Test {
protected:
    fs::path dir = zktest::MakeScratchDir("recipes");
    // Taken when the fixture is constructed, which is before SetUp replaces the clock.
    uint32_t (*savedClock)() = buildSeedClock;

    void SetUp() override
    {
        buildSeedClock = [] { return 777u; };
        NextLayerUid = 5000;
        zktest::ResetDocument();
        SoundLibrary library = zktest::MakeBuildLibrary(8, "/unused");
        for (int i = 0; i < 8; i++) {
            // Lengths run 1, 2, 3, 4 s twice over, and the tones rise from 150 to 1200 Hz. The
            // sources are at 44.1 kHz and the preview at 48 kHz, so a render has to convert the
            // rate.
            const float seconds = 1.0f + float(i % 4);
            const int rate = 44100;
            library.files[size_t(i)].path = zkrender::WriteFloatWav(
                "preview_src_" + std::to_string(i) + ".wav", 1, rate, long(seconds * rate),
                [i, rate](int, long k) { return 0.5f * std::sin(2.0f * float(M_PI) * 150.0f * float(i + 1) * float(k) / float(rate)); });
            // Duration, channels and rate must describe the file just written, in place of the
            // values the library was made with.
            library.files[size_t(i)].duration = seconds;
            library.files[size_t(i)].channels = 1;
            library.files[size_t(i)].sampleRate = float(rate);
        }
        libraryManager.libraries = {library};
        libraryManager.scanning = false;
    }
    void TearDown() override { buildSeedClock = savedClock; }

    EventPreset Recipe(const std::string& name, float duration, int shape = ShapeType_Spot)
    {
        EventPreset r;
        std::snprintf(r.name, sizeof r.name, "%s", name.c_str());
        std::snprintf(r.keywords, sizeof r.keywords, "metal hit");
        r.shape = shape;
        r.duration = duration;
        r.intensityMode = 2;
        for (int k = 0; k < 256; ++k) {
            r.weight[k] = 0.5f;
            r.intensity[k] = 0.8f;
        }
        // The preview's place follows from this path: name.json gives name_preview.wav in the same
        // folder. The JSON file itself is not written here.
        r.path = (dir / (name + ".json")).string();
        return r;
    }
    std::string PreviewPath(const std::string& name) { return (dir / (name + "_preview.wav")).string(); }
};

TEST_F(RecipePreview, WritesAMono16BitFileAtTheTargetPeak)
{
    ASSERT_TRUE(RenderRecipePreview(Recipe("Hit", 1.0f)));
    const PreviewFile f = ReadPreview(PreviewPath("Hit"));
    EXPECT_EQ(f.info.channels, 1);
    EXPECT_EQ(f.info.samplerate, 48000);
    EXPECT_EQ(f.info.format, SF_FORMAT_WAV | SF_FORMAT_PCM_16);
    ASSERT_GT(f.info.frames, 0);
    int peak = 0;
    for (short s : f.samples) peak = std::max(peak, std::abs(int(s)));
    // 0.708 of full scale is about -3 dB, a sample value near 23200, with two steps allowed for
    // rounding.
    EXPECT_NEAR(peak, 0.708 * 32768, 2.0);
    EXPECT_FALSE(fs::exists(PreviewPath("Hit") + ".tmp"));
    const std::string info = zktest::ReadText(PreviewPath("Hit")).substr(0, 4);
    EXPECT_EQ(info, "RIFF");
}

TEST_F(RecipePreview, LongRecipesStopAtThirtyOneSecondsAndRendersRepeatByteForByte)
{
    ASSERT_TRUE(RenderRecipePreview(Recipe("Long", 100.0f, ShapeType_Fill)));
    const PreviewFile f = ReadPreview(PreviewPath("Long"));
    EXPECT_GT(f.info.frames, 0);
    EXPECT_LE(f.info.frames, 31 * 48000);

    // The second render must start from the same uid as the first. It also writes to the same
    // path, so the first file's bytes are read before it runs.
    NextLayerUid = 5000;
    const std::string first = zktest::ReadText(PreviewPath("Long"));
    ASSERT_TRUE(RenderRecipePreview(Recipe("Long", 100.0f, ShapeType_Fill)));
    const std::string second = zktest::ReadText(PreviewPath("Long"));
    EXPECT_TRUE(first == second);  // equal bytes, so equal checksums
}

TEST_F(RecipePreview, FailuresKeepTheEarlierPreviewAndLeaveNoTemporary)
{
    // A failed replace: a folder stands where the file would go.
    fs::create_directories(PreviewPath("Blocked"));
    // The file inside keeps the folder from being empty, so neither a rename over it nor a plain
    // remove can clear the way.
    std::ofstream(PreviewPath("Blocked") + "/keep") << "x";
    EXPECT_FALSE(RenderRecipePreview(Recipe("Blocked", 1.0f)));
    EXPECT_TRUE(fs::is_directory(PreviewPath("Blocked")));
    EXPECT_FALSE(fs::exists(PreviewPath("Blocked") + ".tmp"));

    // A recipe that sounds nothing keeps what was there.
    const std::string silent = (dir / "silence.wav").string();
    zktest::SoundSpec spec;
    spec.frames = 48000;
    zktest::WriteSound(silent, spec);
    EventPreset clip = Recipe("Quiet", 1.0f, ShapeType_Clip);
    std::snprintf(clip.pinnedFile, sizeof clip.pinnedFile, "%s", silent.c_str());
    clip.clipSourceDuration = 1.0f;
    // The temporary stream closes at the end of this statement, so the text is on disk before the
    // render starts.
    std::ofstream(PreviewPath("Quiet")) << "earlier";
    EXPECT_FALSE(RenderRecipePreview(clip));
    EXPECT_EQ(zktest::ReadText(PreviewPath("Quiet")), "earlier");

    // A scan replacing the libraries: nothing is written.
    libraryManager.scanning = true;
    EXPECT_FALSE(RenderRecipePreview(Recipe("Scanning", 1.0f)));
    // Scanning has to be off again, or the render of the short recipe would be refused too.
    libraryManager.scanning = false;
    EXPECT_FALSE(fs::exists(PreviewPath("Scanning")));

    // A recipe of no length renders as a 0.3 s event with its tail.
    EXPECT_TRUE(RenderRecipePreview(Recipe("Short", 0.0f)));
    // 48000 * 13 / 10 = 62400 frames, or 1.3 s: the 0.3 s event and at most one second of tail.
    EXPECT_LE(ReadPreview(PreviewPath("Short")).info.frames, 48000 * 13 / 10);
}

// A preview build on its own thread while a busy-work build runs on the same library.
class RecipePreviewRace : public RecipePreview {};

TEST_F(RecipePreviewRace, PreviewBuildBesideABusyWorkBuild)
{
    Project& p = activeProject;
    p.events.push_back(zktest::MakeBuildEvent(ShapeType_Spot, 0.5f, 1.0f, 0.3f, 0.6f));
    p.events.push_back(zktest::MakeBuildEvent(ShapeType_Fill, 2.0f, 3.0f, 0.5f, 0.5f));
    // The recipe is finished before the thread starts, and the lambda's copy of the shared pointer
    // keeps it alive for as long as the thread runs.
    auto recipe = std::make_shared<const EventPreset>(Recipe("Race", 2.0f, ShapeType_Fill));
    // The render's result is dropped inside the thread; the file check after the join stands in
    // for it.
    std::thread preview([recipe] { RenderRecipePreview(*recipe); });
    BuildEvents(p, libraryManager.libraries, -1, -1.0f, -1.0f, false, false, 0);
    // The checks wait for the join, since the preview file may not be complete before it, and
    // destroying a std::thread that is still joinable ends the process.
    preview.join();
    EXPECT_FALSE(p.layers.empty());
    EXPECT_TRUE(fs::exists(PreviewPath("Race")));
}

}  // namespace
