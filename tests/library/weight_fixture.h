/*
 * Swaps the real libraries out for an empty list, points the weight clock at a value the test sets
 * by hand, and clears the measuring state. The measuring thread shares that state, so ResetWeights
 * joins it before clearing, and TearDown joins it before putting anything back.
 */
#pragma once
// Puts the process-wide weight state, the active project and the libraries in a known state for a
// test and restores them afterwards; the UI clock is scripted through `now`.

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>

#include "library/library_manager.h"
#include "library/weight_measure.h"
#include "model/app_state.h"
#include "model/project.h"

namespace zktest {

class WeightState : public ::testing::Test {
protected:
    static inline double now = 0.0;
    static double Clock() { return now; }

    void SetUp() override
    {
        now = 0.0;
        savedLibraries.swap(libraryManager.libraries);
        activeProject.events.clear();
        activeProject.layers.clear();
        activeProject.bannedFiles.clear();
        activeProject.bannedFileIds.clear();
        ResetWeights();
        soundWeightClock = Clock;
    }
    void TearDown() override
    {
        FinishThread();
        ResetWeights();
        soundWeightClock = savedClock;
        weightAnalysis = savedAnalysis;
        startWeightThread = savedStart;
        libraryManager.libraries.swap(savedLibraries);
        activeProject.events.clear();
        activeProject.layers.clear();
    }

    static void FinishThread()
    {
        if (measureWeights.thread.joinable()) measureWeights.thread.join();
    }
    static void ResetWeights()
    {
        // The join comes first: a running worker could still write to the containers cleared
        // below. It does not set `stop`, so it waits for the worker to end by itself.
        FinishThread();
        measureWeights.stop = false;
        measureWeights.measuring = false;
        measureWeights.results.clear();
        measureWeights.cache.clear();
        measureWeights.queued.clear();
        measureWeights.nextCheck = 0.0;
    }

    std::vector<SoundLibrary> savedLibraries;
    // These initializers run when the fixture is constructed, before SetUp, so they hold the
    // pointers from before the test replaced them.
    double (*savedClock)() = soundWeightClock;
    bool (*savedAnalysis)(const std::string&, LibraryFile&) = weightAnalysis;
    void (*savedStart)(std::thread&, std::vector<WeightJob>&&) = startWeightThread;
};

}  // namespace zktest
