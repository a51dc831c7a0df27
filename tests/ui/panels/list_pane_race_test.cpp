// Deleting a folder's events and a scene with its fills from the list pane while a thread
// standing in for the audio callback reads the voices and the event curves they point into,
// taking the engine mutex only with the audio thread's bounded try.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <thread>

#include "audio/audio_lock.h"
#include "audio/mix_engine.h"
#include "audio/voice_edit.h"
#include "session/scene_edits.h"
#include "ui/panels/event_list_folders.h"
#include "ui/panels/list_pane_fixture.h"

namespace {

// One thread builds a 60-event project and runs three deletions (folder F0, scene 0, folder F1)
// that between them cover all the events, while a second thread walks the voices. The reader
// compares each voice's curve pointer with the curves of the events present at that moment and
// counts a pointer that matches none. blocks shows that the reader really got the mutex, and sum
// belongs to the reader thread alone, so it is no atomic. Both threads meet only at the engine
// mutex and these counters.
struct AudioStandIn {
    std::atomic<bool> stop{false};
    std::atomic<uint64_t> blocks{0};
    std::atomic<uint64_t> strayPointers{0};
    double sum = 0.0;

    void Run()
    {
        while (!stop.load()) {
            std::unique_lock<std::mutex> lock(liveMixEngine.mutex, std::defer_lock);
            // A failed try goes back to the check of stop, so the reader cannot hang on the mutex
            // and blocks counts only the passes that held it.
            if (!TryLockForAudio(liveMixEngine, lock, 256)) continue;
            const std::vector<Event>& events = activeProject.events;
            for (const MixVoice& voice : liveMixEngine.voices) {
                const float* curve = voice.intensityCurve;
                if (!curve) continue;
                bool intoAnEvent = false;
                // Only addresses are compared here, so a dangling curve is counted without being
                // read.
                for (const Event& event : events) intoAnEvent = intoAnEvent || curve == event.intensity;
                if (!intoAnEvent) {
                    strayPointers++;
                    continue;
                }
                for (int k = 0; k < kCurvePoints; k += 17) sum += curve[k];
            }
            blocks++;
            // Released before the yield, so that the deleting thread can take the mutex in the
            // gap.
            lock.unlock();
            std::this_thread::yield();
        }
    }
};

// Events in three folders, every third a fill of scene 0; one layer and one voice per event.
void BuildProject()
{
    zktest::ResetListPane();
    Project& p = activeProject;
    Scene scene;
    std::strcpy(scene.name, "S");
    scene.inTime = 0.0f;
    scene.outTime = 100.0f;
    p.scenes = {scene};
    ScopedEventEdit edit;  // the voices are filled under the engine mutex too
    for (int i = 0; i < 60; ++i) {
        Event e;
        e.time = float(i);
        std::snprintf(e.folder, sizeof e.folder, "F%d", i % 3);
        // Events 2, 5, ... 59 are the fills, 20 in all, and they are exactly folder F2, so the
        // scene's deletion and the two folder deletions each have their own events.
        if (i % 3 == 2) {
            e.sceneLink = 0;
            e.sceneFill = 1;
        }
        p.events.push_back(e);
        Layer l;
        l.eventIdx = i;
        p.layers.push_back(l);
    }
    // The curve pointers are taken in a second loop, after the last push_back, because a growing
    // events vector moves its events and would leave earlier pointers dangling.
    for (int i = 0; i < 60; ++i) {
        MixVoice v;
        v.eventIndex = i;
        v.layerIndex = i;
        v.layerUid = p.layers[size_t(i)].uid;
        v.intensityCurve = p.events[size_t(i)].intensity;
        v.intensityPointCount = kCurvePoints;
        liveMixEngine.voices.push_back(v);
    }
}

// Collects the indices from the project as it is now. A deletion shifts the events behind it, so a
// group must be made anew for each call.
EventListGroup Folder(const char* name)
{
    EventListGroup g;
    g.name = name;
    for (int32_t i = 0; i < int32_t(activeProject.events.size()); ++i)
        if (g.name == activeProject.events[size_t(i)].folder) g.events.push_back(i);
    return g;
}

TEST(ListPaneRace, DeleteGroupAndDeleteSceneWhileTheAudioThreadReadsVoices)
{
    for (int round = 0; round < 6; ++round) {
        BuildProject();
        AudioStandIn audio;
        std::thread audioThread([&] { audio.Run(); });
        ASSERT_TRUE(DeleteFolderEvents(appState, activeProject, Folder("F0")));
        PushUndo();
        ASSERT_TRUE(DeleteSceneWithBackground(activeProject, appState, 0));
        ASSERT_TRUE(DeleteFolderEvents(appState, activeProject, Folder("F1")));
        // The first block counted after this read may already have been under way, but the second
        // began after the last deletion, so one whole pass has seen the final state. The deadline
        // ends the wait if the reader gets no further.
        const uint64_t seen = audio.blocks.load();
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        while (audio.blocks.load() < seen + 2 && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        audio.stop = true;
        audioThread.join();
        EXPECT_GT(audio.blocks.load(), 0u);
        EXPECT_EQ(audio.strayPointers.load(), 0u);
        EXPECT_TRUE(activeProject.events.empty());
        EXPECT_TRUE(activeProject.scenes.empty());
        std::lock_guard<std::mutex> lock(liveMixEngine.mutex);
        EXPECT_TRUE(liveMixEngine.voices.empty()) << "the deleted events' voices are gone";
    }
    zktest::ResetListPane();
}

}  // namespace
