#include <gtest/gtest.h>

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
    weightAnalysis = [](const std::string&, LibraryFile& file) {
        std::this_thread::sleep_for(std::chrono::microseconds(500));
        file.weight = 0.6f;
        return true;
    };
    UpdateSoundWeights();
    ASSERT_TRUE(measureWeights.thread.joinable());
    for (int frame = 0; frame < 40; ++frame) {
        now += 0.1;
        UpdateSoundWeights();
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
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
    EXPECT_GT(known, 0);
    EXPECT_LT(known, 400) << "the shutdown stopped the batch";
}

}  // namespace
