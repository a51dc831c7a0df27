#pragma once

#include <atomic>
#include <thread>

// The weight-measure job: it stops at its next check once stop is set.
struct MeasureWeightsJob
{
    std::atomic<bool> stop{false};
    std::thread thread;
};

extern MeasureWeightsJob measureWeights;
