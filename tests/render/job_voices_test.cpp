// A job's copy of the live voices: every voice's audio whole and exact however long it is, taken
// by reference and kept as it was whatever the live voice is handed after, the overviews left out
// unless the job renders voices for the first time, and the audio of one moment when the
// residency worker hands a voice new audio in the middle of the copy.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "audio/mix_engine.h"
#include "model/layer.h"
#include "model/project.h"
#include "render/job_voices.h"
#include "render/layer_chain.h"

namespace {

std::vector<float> Ramp(size_t count, float from)
{
    std::vector<float> v(count);
    for (size_t i = 0; i < count; i++) v[i] = from + float(i % 9973) * 1e-4f;
    return v;
}

// A live engine of the given voices, each linked to a layer of project.
std::unique_ptr<MixEngine> LiveEngineOf(std::vector<MixVoice> voices, Project& project)
{
    auto live = std::make_unique<MixEngine>();
    for (size_t i = 0; i < voices.size(); i++) {
        Layer l;
        l.eventIdx = -1;
        voices[i].layerUid = l.uid;
        voices[i].layerIndex = int32_t(i);
        project.layers.push_back(l);
        live->voices.push_back(std::move(voices[i]));
    }
    live->voicesReady.store(1);
    return live;
}

TEST(JobVoices, EveryVoiceIsCopiedWholeWhateverItsLength)
{
    constexpr size_t kSecond = 48000;
    std::vector<MixVoice> voices(6);
    voices[0].samples = Ramp(100, 0.1f);                   // short, mono
    voices[1].samples = Ramp(30 * kSecond, 0.2f);          // an ambience: dozens of pieces
    voices[1].samplesRight = Ramp(30 * kSecond, -0.2f);
    voices[1].stereo = 1;
    voices[2].evicted = 1;                                  // released: nothing to copy
    voices[3].samples = Ramp(20 * kSecond, 0.3f);           // a window of a long voice
    voices[3].windowed = 1;
    voices[3].windowStart = 123456;
    voices[4].samples = Ramp(10 * kSecond, 0.4f);           // 5.1: the extra channels too
    voices[4].samplesRight = Ramp(10 * kSecond, 0.5f);
    voices[4].hasExtraChannels = 1;
    for (int c = 0; c < 4; c++) voices[4].extraChannels.push_back(Ramp(10 * kSecond, 0.6f + 0.01f * float(c)));
    voices[5].samples = Ramp((4u << 20) / sizeof(float), 0.7f);  // exactly one piece
    Project project;
    const std::vector<MixVoice> expected = voices;
    std::unique_ptr<MixEngine> live = LiveEngineOf(std::move(voices), project);

    const std::unique_ptr<MixEngine> copy = CopyVoicesForJob(*live, project);
    ASSERT_EQ(copy->voices.size(), expected.size());
    for (size_t k = 0; k < expected.size(); k++) {
        SCOPED_TRACE(k);
        const MixVoice& c = copy->voices[k];
        EXPECT_EQ(c.samples, expected[k].samples);
        EXPECT_EQ(c.samplesRight, expected[k].samplesRight);
        EXPECT_EQ(c.extraChannels, expected[k].extraChannels);
        EXPECT_EQ(c.windowStart, expected[k].windowStart);
        EXPECT_EQ(c.evicted, expected[k].evicted);
        // The live voice keeps its audio.
        EXPECT_EQ(live->voices[k].samples, expected[k].samples);
        EXPECT_EQ(live->voices[k].extraChannels, expected[k].extraChannels);
    }
}

// The copy takes the live voices' audio by reference, not sample by sample, and the buffers stay
// as they were for the job when the live voice's audio is released, handed back or replaced after
// the press. The overviews (16 KB a voice) come only when the job will work out the gains from
// them: when it renders voices the load left unrendered. Taking the copy moves no voice.
TEST(JobVoices, TheCopySharesTheAudioAndKeepsItWhateverTheLiveVoiceIsHandedAfter)
{
    constexpr size_t kFrames = 10 * 48000;
    for (const bool unrenderedLeft : {false, true}) {
        SCOPED_TRACE(unrenderedLeft ? "a voice left unrendered" : "every voice rendered");
        std::vector<MixVoice> voices(3);
        for (int k = 0; k < 2; k++) {
            voices[k].samples = Ramp(kFrames, 0.1f * float(k + 1));
            voices[k].samplesRight = Ramp(kFrames, -0.1f * float(k + 1));
            voices[k].stereo = 1;
            voices[k].startTime = voices[k].rawStartTime = 2.0f + float(k);
            const std::vector<float> overview(kVoiceOverviewSize, 0.25f);
            SetVoiceOverview(voices[k], overview.data());
        }
        voices[2].evicted = 1;
        voices[2].unrendered = unrenderedLeft ? 1 : 0;
        Project project;
        std::unique_ptr<MixEngine> live = LiveEngineOf(std::move(voices), project);
        live->unrenderedVoices.store(unrenderedLeft ? 1 : 0);

        const uint64_t startEdits = voiceStartEdits.load();
        const std::unique_ptr<MixEngine> copy = CopyVoicesForJob(*live, project);
        EXPECT_EQ(voiceStartEdits.load(), startEdits);  // no voice moved: the residency need not sort again
        ASSERT_EQ(copy->voices.size(), 3u);
        for (int k = 0; k < 2; k++) {
            EXPECT_EQ(copy->voices[k].startTime, 2.0f + float(k)) << k;
            EXPECT_EQ(copy->voices[k].samples.data(), live->voices[k].samples.data()) << k;
            EXPECT_EQ(copy->voices[k].samplesRight.data(), live->voices[k].samplesRight.data()) << k;
            EXPECT_EQ(VoiceOverviewOf(copy->voices[k])[7], unrenderedLeft ? 0.25f : 0.0f) << k;
            EXPECT_EQ(VoiceOverviewOf(live->voices[k])[7], 0.25f) << k;
        }

        // After the press: the residency releases voice 0 and renders it again with other audio,
        // and a render hands voice 1 new audio in place.
        {
            std::lock_guard<std::mutex> lock(live->mutex);
            ReleaseVoiceAudio(*live, live->voices[0]);
        }
        for (int k = 0; k < 2; k++) {
            MixVoice rendered;
            rendered.stereo = 1;
            rendered.samples = Ramp(kFrames, 0.9f);
            rendered.samplesRight = Ramp(kFrames, -0.9f);
            std::lock_guard<std::mutex> lock(live->mutex);
            HandOverRenderedAudio(live->voices[k], rendered);
        }
        for (int k = 0; k < 2; k++) {
            EXPECT_EQ(live->voices[k].samples, Ramp(kFrames, 0.9f)) << k;
            EXPECT_TRUE(copy->voices[k].samples == Ramp(kFrames, 0.1f * float(k + 1))) << k;
            EXPECT_TRUE(copy->voices[k].samplesRight == Ramp(kFrames, -0.1f * float(k + 1))) << k;
        }
    }
}

// The residency worker hands a long voice new audio under the engine mutex, again and again, while
// the UI thread copies the voices: each copy holds the audio of one hand-over, never the start of
// one and the rest of another.
TEST(JobVoicesRace, HandOversDuringALongCopyGiveTheAudioOfOneMoment)
{
    constexpr size_t kFrames = 30 * 48000;  // dozens of pieces a channel
    std::vector<MixVoice> voices(2);
    voices[0].samples.assign(1000, 1.0f);
    voices[1].samples.assign(kFrames, 0.0f);
    voices[1].samplesRight.assign(kFrames, 0.0f);
    voices[1].stereo = 1;
    Project project;
    std::unique_ptr<MixEngine> live = LiveEngineOf(std::move(voices), project);

    std::atomic<bool> stop{false};
    std::atomic<int> handOvers{0};
    std::thread worker([&] {
        for (int n = 1; !stop.load(); n++) {
            // A render made with the lock let go, handed over under it; the old audio goes after.
            MixVoice rendered;
            rendered.stereo = 1;
            rendered.samples.assign(kFrames, float(n));
            rendered.samplesRight.assign(kFrames, -float(n));
            {
                std::lock_guard<std::mutex> lock(live->mutex);
                HandOverRenderedAudio(live->voices[1], rendered);
            }
            handOvers.fetch_add(1);
        }
    });
    int copies = 0;
    while (copies < 6 || handOvers.load() < 6) {
        const std::unique_ptr<MixEngine> copy = CopyVoicesForJob(*live, project);
        copies++;
        ASSERT_EQ(copy->voices.size(), 2u);
        const MixVoice& c = copy->voices[1];
        ASSERT_EQ(c.samples.size(), kFrames);
        ASSERT_EQ(c.samplesRight.size(), kFrames);
        const float n = c.samples.front();
        EXPECT_TRUE(std::all_of(c.samples.begin(), c.samples.end(), [n](float x) { return x == n; })) << "copy " << copies;
        EXPECT_TRUE(std::all_of(c.samplesRight.begin(), c.samplesRight.end(), [n](float x) { return x == -n; }))
            << "copy " << copies;
        EXPECT_EQ(copy->voices[0].samples, std::vector<float>(1000, 1.0f));
    }
    stop.store(true);
    worker.join();
}

}  // namespace
