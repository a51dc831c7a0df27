// The edit commands against a stand-in audio thread that takes the engine mutex with the real
// bounded try-lock and reads the voices, their samples and their intensity curves.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>
#include <vector>

#include "ui/shell/command_ids.h"
#include "audio/audio_lock.h"
#include "audio/mix_engine.h"
#include "model/app_state.h"
#include "model/project.h"
#include "model/undo.h"
#include "support/imgui_harness.h"
#include "ui/panels/command_dispatch.h"
#include "ui/panels/playback_commands.h"

namespace {

void FillProject(int events)
{
    Project& p = activeProject;
    std::lock_guard<std::mutex> lock(liveMixEngine.mutex);
    p.events.clear();
    p.layers.clear();
    liveMixEngine.voices.clear();
    liveMixEngine.voiceFadeIn.clear();
    liveMixEngine.voiceFadeOut.clear();
    for (int i = 0; i < events; i++) {
        Event e;
        e.time = 1.0f + float(i);
        e.intensity[0] = 0.5f;
        p.events.push_back(e);
        Layer l;
        l.eventIdx = i;
        l.startTime = e.time;
        p.layers.push_back(l);
    }
    for (int i = 0; i < events; i++) {
        MixVoice v;
        v.eventIndex = i;
        v.layerIndex = i;
        v.layerUid = p.layers[size_t(i)].uid;
        v.startTime = p.layers[size_t(i)].startTime;
        v.samples.assign(256, 0.25f);
        v.intensityCurve = p.events[size_t(i)].intensity;
        v.intensityPointCount = kCurvePoints;
        liveMixEngine.voices.push_back(v);
    }
    liveMixEngine.voiceCount.store(events);
}

// A stand-in audio thread: takes the engine mutex with the real bounded try-lock and runs read()
// under it, block after block, until Finish. Finish waits up to 10 s for a first read.
class StandInAudio {
public:
    template <typename Read>
    explicit StandInAudio(Read read)
        : thread_([this, read] {
              while (!stop_.load()) {
                  std::unique_lock<std::mutex> lock(liveMixEngine.mutex, std::defer_lock);
                  if (!TryLockForAudio(liveMixEngine, lock, 256)) continue;
                  read();
                  lock.unlock();
                  reads_ += 1;
              }
          })
    {
    }
    ~StandInAudio()
    {
        if (thread_.joinable()) Finish();
    }
    long Finish()
    {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (reads_.load() == 0 && std::chrono::steady_clock::now() < deadline) std::this_thread::yield();
        stop_ = true;
        thread_.join();
        return reads_.load();
    }

private:
    std::atomic<bool> stop_{false};
    std::atomic<long> reads_{0};
    std::thread thread_;
};

// A 12-event project with a voice per event and nothing held back.
void PrepareRace(float totalDuration)
{
    activeProject.totalDuration = totalDuration;
    activeProject.fps = 25.0f;
    ClearUndoHistory();
    FillProject(12);
    appState.busyWork.busy.store(false);
}

TEST(CommandsRace, EditsWhileTheAudioThreadReadsVoicesAndCurves)
{
    zktest::ImGuiHarness gui;
    gui.Frame([] {});
    PrepareRace(60.0f);
    std::atomic<double> sink{0.0};
    StandInAudio audio([&] {
        double sum = 0.0;
        for (const MixVoice& v : liveMixEngine.voices) {
            if (!v.samples.empty()) sum += v.samples[v.samples.size() / 2];
            sum += v.startTime.load() + v.muted;
            if (v.intensityCurve) sum += v.intensityCurve[0] + v.intensityCurve[kCurvePoints - 1];
        }
        sink.store(sum);
    });

    auto run = [](CommandId id) { DispatchCommand(CommandValue(id)); };
    for (int round = 0; round < 40; round++) {
        AppState& s = appState;
        s.selection = {1, 3, 5};
        s.selectedEvent = 1;
        run(CommandId::Mute);
        run(CommandId::Copy);
        s.playhead = 20.0f + float(round % 5);
        run(CommandId::Paste);
        StepFrames(1, float(round));
        StepFrames(-1, float(round) + 0.1f);
        run(CommandId::Delete);
        s.selection = {0, 2};
        run(CommandId::Cut);
        run(CommandId::Undo);
        if (activeProject.events.size() < 6 || liveMixEngine.voices.size() > 200) FillProject(12);
    }
    EXPECT_GT(audio.Finish(), 0);
}

TEST(CommandsRace, PastesGrowTheVoiceListWhileTheAudioThreadReadsIt)
{
    // Every voice the stand-in audio thread meets is whole: its sound in place and its curve
    // pointing into the event list as it stands, while pastes grow both lists and deletes shrink
    // them.
    zktest::ImGuiHarness gui;
    gui.Frame([] {});
    PrepareRace(600.0f);
    std::atomic<long> broken{0};
    StandInAudio audio([&] {
        const std::vector<Event>& events = activeProject.events;
        for (const MixVoice& v : liveMixEngine.voices) {
            // A deleted event's voices stay for a moment after it, their curve let go.
            const bool listed = v.eventIndex >= 0 && size_t(v.eventIndex) < events.size();
            const bool whole = v.samples.size() == 256 && v.samples[128] == 0.25f &&
                               v.intensityCurve == (listed ? events[size_t(v.eventIndex)].intensity : nullptr);
            if (!whole) broken += 1;
        }
    });

    for (int round = 0; round < 12; round++) {
        AppState& s = appState;
        s.selection.clear();
        for (int i = 0; i < 12; i++) s.selection.insert(i);
        s.selectedEvent = 0;
        DispatchCommand(CommandValue(CommandId::Copy));
        for (int k = 0; k < 3; k++) {
            s.playhead = 100.0f + float(round * 3 + k) * 12.0f;
            DispatchCommand(CommandValue(CommandId::Paste));
        }
        DispatchCommand(CommandValue(CommandId::Delete));  // the last paste
        if (liveMixEngine.voices.size() > 150) FillProject(12);
    }
    EXPECT_GT(audio.Finish(), 0);
    EXPECT_EQ(broken.load(), 0);
}

TEST(CommandsRace, CopyReadsTheVoicesUnderTheEngineLock)
{
    // An export's first step replaces the audio of voices whose source went missing, under the
    // engine's lock and frees the old audio, while the user may press Copy: each copy holds the
    // voice as one step left it, never a buffer that was freed under it.
    zktest::ImGuiHarness gui;
    gui.Frame([] {});
    PrepareRace(60.0f);
    constexpr size_t kLong = size_t(1) << 22, kShort = size_t(1) << 21;
    {
        std::lock_guard<std::mutex> lock(liveMixEngine.mutex);
        liveMixEngine.voices[1].samples.assign(kLong, 0.25f);
    }
    std::atomic<bool> stop{false};
    std::thread exportStep([&] {
        for (bool longer = false; !stop.load(); longer = !longer) {
            VoiceChannel dropped;
            {
                std::lock_guard<std::mutex> lock(liveMixEngine.mutex);
                dropped.swap(liveMixEngine.voices[1].samples);  // the voice keeps an empty buffer
            }
            dropped = VoiceChannel();  // freed after the lock
            VoiceChannel fresh(std::vector<float>(longer ? kLong : kShort, longer ? 0.25f : 0.75f));
            {
                std::lock_guard<std::mutex> lock(liveMixEngine.mutex);
                liveMixEngine.voices[1].samples.swap(fresh);
            }
            std::this_thread::sleep_for(std::chrono::microseconds(50));
        }
    });
    int torn = 0;
    for (int round = 0; round < 30; round++) {
        appState.selection = {1};
        appState.selectedEvent = 1;
        DispatchCommand(CommandValue(CommandId::Copy));
        ASSERT_EQ(appState.copyBuffer.voices.size(), 1u);
        const VoiceChannel& copied = appState.copyBuffer.voices[0].samples;
        const bool before = copied.size() == kLong && copied.front() == 0.25f && copied.back() == 0.25f;
        const bool after = copied.size() == kShort && copied.front() == 0.75f && copied.back() == 0.75f;
        torn += before || after || copied.empty() ? 0 : 1;
    }
    stop.store(true);
    exportStep.join();
    EXPECT_EQ(torn, 0);
}

}  // namespace
