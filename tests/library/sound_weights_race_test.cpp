#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <string>
#include <thread>

#include "library/weight_fixture.h"
#include "model/event.h"
#include "support/test_env.h"

namespace {

class SoundWeightsRace : public zktest::WeightState {};

// The measure thread appends results while the UI applies them each frame, and a shutdown stops
// it between two files of a batch.
TEST_F(SoundWeightsRace, ThreadAgainstFramesAndShutdownMidBatch)
{
    const auto dir = zktest::MakeScratchDir("weights-race");
    Event& e = activeProject.events.emplace_back();
    e.shape = ShapeType_Bed;
    for (int k = 0; k < 400; ++k) {
        const std::string path = (dir / ("f" + std::to_string(k) + ".wav")).string();
        std::ofstream(path) << "x";
        e.pinnedFiles.push_back(path);
    }
    // The 50th measurement holds until the shutdown: the batch is surely stopped in its middle.
    static std::atomic<int> measured;
    measured = 0;
    weightAnalysis = [](const std::string&, LibraryFile& file) {
        if (++measured == 50)
            while (!measureWeights.stop.load()) std::this_thread::sleep_for(std::chrono::microseconds(100));
        file.weight = 0.6f;
        return true;
    };
    UpdateSoundWeights();
    ASSERT_TRUE(measureWeights.thread.joinable());
    for (int frame = 0; frame < 20 || (measured.load() < 50 && frame < 100000); ++frame) {
        now += 0.1;
        UpdateSoundWeights();  // applies what has arrived; starts nothing while the batch runs
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    measureWeights.stop = true;  // as the shutdown does
    FinishThread();
    EXPECT_FALSE(measureWeights.measuring.load());
    UpdateSoundWeights();
    int known = 0;
    for (float w : activeProject.events[0].bedLayerWeight) {
        if (w >= 0.0f) {
            EXPECT_FLOAT_EQ(w, 0.6f);
            known++;
        }
    }
    EXPECT_EQ(known, 50) << "the shutdown stopped the batch after the file in hand";
}

}  // namespace
