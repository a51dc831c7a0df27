#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <string>
#include <thread>

#include "model/busy_work.h"
#include "build/build_fixture.h"
#include "build/build_pass.h"
#include "build/build_requests.h"
#include "library/library_manager.h"
#include "library/library_scan.h"
#include "model/document_fixture.h"
#include "support/sound_fixtures.h"
#include "support/test_env.h"

// A small library of UCS-named files, scanned as the program scans, and built through the Build
// button's request: the files whose names hold every keyword are the ones chosen, for a Spot's
// layers, a Fill's layers and the support layers under an event alike, even when the event's weight
// sits closer to files that match only one keyword or none.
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

SampleFn Deep(double hz1, double hz2, double tau)
{
    return [=](int, long i) {
        const double t = double(i) / 48000.0;
        return float((0.5 * std::sin(2 * M_PI * hz1 * t) + 0.3 * std::sin(2 * M_PI * hz2 * t)) * std::exp(-t / tau));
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
            {"DOORWood_Door Slam Hard_01", Decaying(1900, 3300, 0.4, 8), 96000},
            {"DOORWood_Door Slam Deep_01", Deep(220, 380, 0.8), 96000},
            {"DOORWood_Door Slam Deep_02", Deep(260, 450, 0.6), 96000},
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

    // Builds one event of the shape with the keywords as the Build button does and returns all the
    // layers the build left, support layers among them.
    std::vector<Layer> BuildLayers(int shape, const char* keywords, float weight, float intensity, float duration = 1.0f,
                                   float tailWeight = -1.0f)
    {
        Project& p = activeProject;
        p.events.clear();
        p.layers.clear();
        Event e = zktest::MakeBuildEvent(shape, 1.0f, duration, weight, intensity);
        if (tailWeight >= 0.0f)
            for (int k = kCurvePoints * 3 / 4; k < kCurvePoints; ++k) e.weight[k] = tailWeight;
        std::snprintf(e.keywords, sizeof e.keywords, "%s", keywords);
        p.events.push_back(e);
        PostBuildButton();
        TakeBuildRequest();
        BusyWorkState& bw = appState.busyWork;
        for (int i = 0; i < 2000 && bw.busy.load() && !bw.finished.load(); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        FinishBuildRequest(DriveBusyWork(BusyWorkClock() + 10.0));
        EXPECT_FALSE(bw.busy.load());
        return p.layers;
    }

    // Builds one Spot event and returns the names of the sounds its own layers (not the support
    // layers) play.
    std::vector<std::string> Build(const char* keywords, float weight, float intensity)
    {
        std::vector<std::string> names;
        for (const Layer& l : BuildLayers(ShapeType_Spot, keywords, weight, intensity))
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

// A Fill event's layers are drawn from the files named by every keyword, even where its weight lies
// at the far end of the library from them and partial matches sit right on it.
TEST_F(KeywordChoice, FillLayersAreDrawnFromFilesNamedByEveryKeyword)
{
    buildSeedClock = TestSeed;
    const struct {
        const char* keywords;
        float weight;
        const char* prefix;
    } cases[] = {
        {"whoosh slow", 0.9f, "Whoosh Slow Dark_0"},              // "Whoosh Fast Airy" fits 0.9
        {"impact metal", 0.3f, "IMPTMetl_Impact Metal Heavy_0"},  // "Metal Scrape Low" fits 0.3
    };
    for (uint32_t seed : {1u, 7u, 12345u}) {
        seedNow = seed;
        for (const auto& c : cases) {
            SCOPED_TRACE(testing::Message() << "seed " << seed << ", " << c.keywords);
            const std::vector<Layer> layers = BuildLayers(ShapeType_Fill, c.keywords, c.weight, 0.6f, 3.0f);
            ASSERT_FALSE(layers.empty());
            for (const Layer& l : layers) EXPECT_EQ(l.name.rfind(c.prefix, 0), 0u) << l.name;
        }
    }
}

// A quiet Spot event (one layer, the hard slam at its sync weight) whose weight falls away at the end
// gets support layers at the low weight, and they are the deep slams the keywords name rather than
// the other low sounds that fit that weight as well.
TEST_F(KeywordChoice, SupportLayersAreFilesNamedByEveryKeyword)
{
    buildSeedClock = TestSeed;
    for (uint32_t seed : {1u, 7u, 12345u}) {
        seedNow = seed;
        for (float tail : {0.1f, 0.3f}) {
            SCOPED_TRACE(testing::Message() << "seed " << seed << ", weight falling to " << tail);
            const std::vector<Layer> layers = BuildLayers(ShapeType_Spot, "door slam", 0.8f, 0.1f, 1.0f, tail);
            int support = 0;
            for (const Layer& l : layers) {
                if (!l.support) {
                    EXPECT_EQ(l.name, "DOORWood_Door Slam Hard_01");
                    continue;
                }
                support += 1;
                EXPECT_EQ(l.name.rfind("DOORWood_Door Slam Deep_0", 0), 0u) << l.name;
            }
            EXPECT_EQ(support, 2);
        }
    }
}

}  // namespace
