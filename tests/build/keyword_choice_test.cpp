#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <string>
#include <thread>

#include "app/busy_work.h"
#include "build/build_fixture.h"
#include "build/build_pass.h"
#include "build/build_requests.h"
#include "library/library_manager.h"
#include "library/library_scan.h"
#include "model/document_fixture.h"
#include "support/sound_fixtures.h"
#include "support/test_env.h"

// A small library of UCS-named files, scanned as the program scans, and built through the Build
// button's request: the files whose names hold every keyword are the ones chosen, even when the
// event's weight sits closer to files that match only one keyword.
namespace {

using SampleFn = std::function<float(int, long)>;

SampleFn Decaying(double hz1, double hz2, double tau, unsigned seed)
{
    const SampleFn noise = zktest::Noise(0.2, seed);
    return [=](int c, long i) {
        const double t = double(i) / 48000.0;
        return float((0.4 * std::sin(2 * M_PI * hz1 * t) + 0.3 * std::sin(2 * M_PI * hz2 * t) + noise(c, i)) *
                     std::exp(-t / tau));
    };
}

SampleFn Swelling(SampleFn f, long frames)
{
    return [=](int c, long i) { return float(f(c, i) * std::sin(M_PI * double(i) / double(frames))); };
}

struct TestSound {
    const char* name;
    SampleFn sample;
    long frames;
};

class KeywordChoice : public ::testing::Test {
protected:
    void SetUp() override
    {
        zktest::ResetDocument();
        const std::string folder = (zktest::MakeScratchDir("keyword-choice") / "My Sounds").string();
        std::filesystem::create_directories(folder);
        const TestSound sounds[] = {
            {"IMPTMetl_Impact Metal Heavy_01", Decaying(1800, 3100, 0.4, 1), 96000},
            {"IMPTMetl_Impact Metal Heavy_02", Decaying(1500, 2700, 0.35, 2), 96000},
            {"IMPTMetl_Impact Metal Heavy_03", Decaying(2100, 3900, 0.5, 3), 96000},
            {"WHSHFast_Whoosh Fast Airy_01", Swelling(zktest::Noise(0.5, 4), 48000), 48000},
            {"WHSHFast_Whoosh Fast Airy_02", Swelling(zktest::Noise(0.5, 5), 40000), 40000},
            {"Whoosh Slow Dark_01", Swelling(zktest::Sine(120, 48000), 144000), 144000},
            {"Whoosh Slow Dark_02", Swelling(zktest::Sine(90, 48000), 144000), 144000},
            {"Whoosh Slow Dark_03", Swelling(zktest::Sine(150, 48000), 144000), 144000},
            {"WOODImpt_Wood Knock_01", Decaying(400, 800, 0.05, 6), 24000},
            {"METLFric_Metal Scrape Low_01", Swelling(zktest::Sine(180, 48000), 96000), 96000},
            {"Latch Click Metal_01", Decaying(300, 600, 0.03, 7), 24000},
        };
        for (const TestSound& s : sounds) {
            zktest::SoundSpec spec;
            spec.frames = s.frames;
            spec.sample = s.sample;
            if (std::string(s.name) == "IMPTMetl_Impact Metal Heavy_01") {
                spec.bext = true;
                spec.bextDescription = "Heavy metal impact";
                spec.ixml = "<BWFXML><USER><CATID>METLImpt</CATID><CATEGORY>METAL</CATEGORY>"
                            "<SUBCATEGORY>IMPACT</SUBCATEGORY></USER></BWFXML>";
            }
            zktest::WriteSound(folder + "/" + s.name + ".wav", spec);
        }
        LibraryManager scanner;
        StartLibraryScan(scanner, folder, true, -1, false);
        if (scanner.scanThread.joinable()) scanner.scanThread.join();
        ASSERT_EQ(scanner.finishedScans.size(), 1u);
        libraryManager.libraries = scanner.finishedScans;
        ASSERT_EQ(libraryManager.libraries[0].files.size(), std::size(sounds));
    }
    void TearDown() override
    {
        buildSeedClock = savedClock;
        libraryManager.libraries.clear();
        zktest::ResetDocument();
    }

    // Builds one Spot event with the keywords as the Build button does and returns the names of
    // the sounds its own layers (not the support layers) play.
    std::vector<std::string> Build(const char* keywords, float weight, float intensity)
    {
        Project& p = activeProject;
        p.events.clear();
        p.layers.clear();
        Event e = zktest::MakeBuildEvent(ShapeType_Spot, 1.0f, 1.0f, weight, intensity);
        std::snprintf(e.keywords, sizeof e.keywords, "%s", keywords);
        p.events.push_back(e);
        PostBuildButton();
        TakeBuildRequest();
        BusyWorkState& bw = appState.busyWork;
        for (int i = 0; i < 2000 && bw.busy.load() && !bw.finished.load(); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        FinishBuildRequest(DriveBusyWork(BusyWorkClock() + 10.0));
        EXPECT_FALSE(bw.busy.load());
        std::vector<std::string> names;
        for (const Layer& l : p.layers)
            if (!l.support) names.push_back(l.name);
        return names;
    }

    uint32_t (*savedClock)() = buildSeedClock;
};

uint32_t seedNow = 1;
uint32_t TestSeed() { return seedNow; }

TEST_F(KeywordChoice, FilesNamedByEveryKeywordAreChosen)
{
    buildSeedClock = TestSeed;
    const struct {
        float weight, intensity;
    } events[] = {{0.25f, 0.3f}, {0.25f, 0.6f}, {0.5f, 0.6f}, {0.1f, 0.6f}};
    for (uint32_t seed : {1u, 7u, 12345u}) {
        seedNow = seed;
        for (const auto& ev : events) {
            SCOPED_TRACE(testing::Message() << "seed " << seed << ", weight " << ev.weight);
            const std::vector<std::string> impact = Build("impact metal", ev.weight, ev.intensity);
            ASSERT_FALSE(impact.empty());
            for (const std::string& name : impact) EXPECT_EQ(name.rfind("IMPTMetl_Impact Metal Heavy_0", 0), 0u) << name;

            const std::vector<std::string> whoosh = Build("whoosh fast", ev.weight, ev.intensity);
            ASSERT_FALSE(whoosh.empty());
            int fast = 0;
            for (const std::string& name : whoosh) {
                fast += name.rfind("WHSHFast_Whoosh Fast Airy_0", 0) == 0;
                EXPECT_NE(name.find("Whoosh"), std::string::npos) << name;  // a whoosh fills in after them
            }
            EXPECT_EQ(fast, std::min<int>(2, (int)whoosh.size()));
        }
    }
}

}  // namespace
