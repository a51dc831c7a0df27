// A thread standing in for the audio callback reads the live voices and the event curves they
// point into, taking the engine mutex only with the audio thread's bounded try, while this
// thread deletes, adds, undoes and redoes events. Run under ThreadSanitizer in CI; in a normal
// build it still checks that no voice ever points outside the current event vector.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <thread>

#include "audio/audio_lock.h"
#include "audio/mix_engine.h"
#include "audio/voice_edit.h"
#include "model/document_fixture.h"
#include "model/event_curves.h"
#include "model/event_edits.h"
#include "model/undo.h"

namespace {

constexpr int kVoices = 48;

// What the UI root does after an edit that changed the events: every voice gets an event and
// its curve again, under the engine mutex.
void RebuildVoiceCurves()
{
    std::lock_guard<std::mutex> lock(liveMixEngine.mutex);
    const auto& events = activeProject.events;
    for (int v = 0; v < (int)liveMixEngine.voices.size(); v++) {
        MixVoice& voice = liveMixEngine.voices[v];
        if (events.empty()) {
            voice.eventIndex = -1;
            voice.intensityCurve = nullptr;
            continue;
        }
        voice.eventIndex = v % (int)events.size();
        voice.intensityCurve = events[voice.eventIndex].intensity;
    }
}

struct AudioStandIn {
    std::atomic<bool> stop{false};
    std::atomic<uint64_t> blocks{0};
    std::atomic<uint64_t> misses{0};
    std::atomic<uint64_t> strayPointers{0};
    double sum = 0.0;

    void Run()
    {
        while (!stop.load()) {
            std::unique_lock<std::mutex> lock(liveMixEngine.mutex, std::defer_lock);
            if (!TryLockForAudio(liveMixEngine, lock, 256)) {
                misses++;
                continue;
            }
            // The event vector only moves under this mutex, so it is stable here.
            const std::vector<Event>& events = activeProject.events;
            for (const MixVoice& voice : liveMixEngine.voices) {
                const float* curve = voice.intensityCurve;
                if (!curve || voice.intensityPointCount < 2)
                    continue;
                bool intoAnEvent = false;
                for (const Event& event : events)
                    intoAnEvent = intoAnEvent || curve == event.intensity;
                if (!intoAnEvent) {
                    strayPointers++;
                    continue;
                }
                for (int k = 0; k < voice.intensityPointCount; k++)
                    sum += curve[k];
            }
            blocks++;
            lock.unlock();
            std::this_thread::yield();
        }
    }
};

TEST(EditProtocolRace, AudioThreadReadsCurvesWhileEventsAreEdited)
{
    zktest::ResetDocument();
    Project& project = activeProject;
    {
        ScopedEventEdit edit;
        for (int i = 0; i < 24; i++)
            AddEvent(project, (float)i, i % ShapeType_COUNT, 0.4f);
    }
    {
        std::lock_guard<std::mutex> lock(liveMixEngine.mutex);
        liveMixEngine.voices.resize(kVoices);
        for (MixVoice& voice : liveMixEngine.voices)
            voice.intensityPointCount = kCurvePoints;
    }
    RebuildVoiceCurves();

    AudioStandIn audio;
    std::thread audioThread([&] { audio.Run(); });

    for (int round = 0; round < 30; round++) {
        PushUndo();
        {
            ScopedEventEdit edit;
            DeleteEvent(project, round % (int)project.events.size());
        }
        RebuildVoiceCurves();

        PushUndo();
        {
            ScopedEventEdit edit;
            for (int k = 0; k < 3; k++)  // enough to move the vector now and then
                AddEvent(project, (float)round, ShapeType_Bloom, 0.5f);
        }
        RebuildVoiceCurves();

        Undo();  // voices lose their curves; rebuilt like the UI root does
        RebuildVoiceCurves();
        Redo();
        RebuildVoiceCurves();
        if (round % 3 == 0) {
            Undo();
            Undo();
            RebuildVoiceCurves();
        }
    }
    // Let the stand-in play a few blocks after the last edit.
    const uint64_t seen = audio.blocks.load();
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (audio.blocks.load() < seen + 3 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    audio.stop = true;
    audioThread.join();

    EXPECT_GT(audio.blocks.load(), 0u);
    EXPECT_EQ(audio.strayPointers.load(), 0u);
    EXPECT_FALSE(project.events.empty());
    zktest::ResetDocument();
}

}  // namespace
