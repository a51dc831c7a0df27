#include "export/delivery_preview.h"

#include <gtest/gtest.h>

#include <algorithm>

#include <cmath>
#include <cstring>
#include <functional>
#include <mutex>
#include <thread>

#include "ui/shell/command_ids.h"
#include "audio/mix_engine.h"
#include "audio/live_voice.h"
#include "audio/realtime_mix.h"
#include "audio/transport.h"
#include "export/delivery_fit.h"
#include "export/export_state.h"
#include "model/app_state.h"
#include "model/project.h"
#include "model/undo.h"
#include "ui/panels/edit_commands.h"

namespace {

TEST(DeliveryPreviewSignature, MovesWithMutesPlacementAndDeclarationsOnly)
{
    TrackLayout base;
    base.busCount = 2;
    base.busses[1].trackGroupCount = 1;
    base.busses[1].trackGroups[0] = {2, 1, "Hits"};
    const uint32_t h = DeliveryPreviewSignature(5, 9, base);

    struct Case {
        const char* what;
        std::function<void(TrackLayout&, uint32_t&, uint32_t&)> edit;
        bool moves;
    } cases[] = {
        {"mute", [](TrackLayout&, uint32_t&, uint32_t& mute) { mute++; }, true},
        {"placement", [](TrackLayout&, uint32_t& place, uint32_t&) { place++; }, true},
        {"declared count", [](TrackLayout& l, uint32_t&, uint32_t&) { l.busses[1].trackGroups[0].n = 3; }, true},
        {"declared format", [](TrackLayout& l, uint32_t&, uint32_t&) { l.busses[1].trackGroups[0].fmt = 0; }, true},
        {"new group", [](TrackLayout& l, uint32_t&, uint32_t&) { l.busses[0].trackGroupCount = 1; }, true},
        {"label", [](TrackLayout& l, uint32_t&, uint32_t&) { std::strcpy(l.busses[1].trackGroups[0].label, "X"); }, false},
        {"bus name", [](TrackLayout& l, uint32_t&, uint32_t&) { std::strcpy(l.busses[1].name, "Renamed"); }, false},
        {"loudness target", [](TrackLayout& l, uint32_t&, uint32_t&) { l.busses[1].targetLUFS = -18.0f; }, false},
    };
    for (const Case& c : cases) {
        TrackLayout layout = base;
        uint32_t place = 5, mute = 9;
        c.edit(layout, place, mute);
        EXPECT_EQ(DeliveryPreviewSignature(place, mute, layout) != h, c.moves) << c.what;
    }
}

// The live project with one declaring bus of 2 stereo tracks and four crowded layers that may not
// fold: two of them stay out of the delivery.
struct DeliveryPreview : ::testing::Test {
    void SetUp() override
    {
        deliveryPreview = DeliveryPreviewState();
        DeliveryPreviewValid = false;
        liveDeliveryFit = DeliveryFit();
        Project& p = activeProject;
        p.events.assign(4, Event());
        p.layers.clear();
        for (int i = 0; i < 4; i++) {
            Layer l;
            l.name = "L" + std::to_string(i);
            l.filepath = "/snd/l.wav";
            l.eventIdx = i;
            l.duration = 2;
            l.fmt = 1;
            l.foldPin = 1;
            p.layers.push_back(l);
        }
        p.trackLayout = TrackLayout();
        p.trackLayout.busCount = 1;
        p.trackLayout.busses[0].laneCount = 4;
        p.trackLayout.busses[0].trackGroupCount = 1;
        p.trackLayout.busses[0].trackGroups[0] = {2, 1, ""};
        {
            std::lock_guard<std::mutex> lock(liveMixEngine.mutex);
            liveMixEngine.voices.assign(4, MixVoice());
            for (int i = 0; i < 4; i++) liveMixEngine.voices[i].layerIndex = i;
        }
        liveMixEngine.voicesReady.store(1);
    }
    void TearDown() override
    {
        ClearHeardDeliveryFit();
        std::lock_guard<std::mutex> lock(liveMixEngine.mutex);
        liveMixEngine.voices.clear();
        liveMixEngine.voiceFadeIn.clear();
        liveMixEngine.voiceFadeOut.clear();
        liveMixEngine.voicesReady.store(0);
        activeProject.layers.clear();
        activeProject.events.clear();
        exportState.exporting.store(false);
    }
    // Two two-second members of one stereo comp on the declared track, at the given azimuths
    // (placed by hand or not), monitored through the delivery.
    // transient: both members start with a transient's short fade. windowed: the second member is
    // held as a window, its first half second at hand.
    void MonitorTwoMemberComp(float azimuth0, float azimuth1, bool byHand, bool transient = false, bool windowed = false)
    {
        Project& p = activeProject;
        p.trackLayout.busses[0].trackGroups[0] = {1, 1, ""};
        p.layers.resize(2);
        p.events.resize(2);
        const int rate = appState.projectSampleRate;
        {
            std::lock_guard<std::mutex> lock(liveMixEngine.mutex);
            liveMixEngine.voices.resize(2);
            liveMixEngine.voiceFadeIn.assign(2, 0.0f);
            liveMixEngine.voiceFadeOut.assign(2, 0.0f);
            for (int i = 0; i < 2; i++) {
                p.layers[i].foldPin = 0;
                MixVoice& v = liveMixEngine.voices[i];
                v.layerIndex = i;
                v.eventIndex = i;
                v.layerUid = p.layers[i].uid;
                v.frameCount = 2 * rate;
                v.samples.assign(size_t(v.frameCount), 0.25f);
                v.startTime = v.rawStartTime = 0.0f;
                v.duration = 2.0f;
                v.azimuth = i == 0 ? azimuth0 : azimuth1;
                v.explicitPosition = byHand ? 1 : 0;
                v.shortFades = transient ? 1 : 0;
                v.fadeInLimit = 0.003f;
            }
            if (windowed) {
                liveMixEngine.voices[1].windowed = 1;
                VoiceChannel& held = liveMixEngine.voices[1].samples;
                held.assign(held.begin(), held.begin() + rate / 2);
            }
        }
        RefreshDeliveryPreviewAt(30.0, false);
        ASSERT_EQ(deliveryPreview.counts.folds, 1);
        SetMonitorDelivery(true, 30.0);
        RefreshDeliveryPreviewAt(30.5, false);
    }
    int Replaced()
    {
        std::lock_guard<std::mutex> lock(liveMixEngine.mutex);
        int n = 0;
        for (uint8_t r : liveMixEngine.voiceReplaced) n += r;
        return n;
    }
};

TEST_F(DeliveryPreview, FitsOnceAndDefersWhileTheMouseIsHeldOrTheLayersAreLocked)
{
    RefreshDeliveryPreviewAt(1.0, true);
    EXPECT_FALSE(DeliveryPreviewValid);  // a drag defers the re-fit

    {
        std::mutex held;
        std::unique_lock<std::mutex> gate(held);
        std::thread holder([&] {
            std::lock_guard<std::recursive_mutex> layers(activeProject.layersLock);
            std::lock_guard<std::mutex> wait(held);
        });
        while (activeProject.layersLock.try_lock()) {  // wait until the holder has the lock
            activeProject.layersLock.unlock();
            std::this_thread::yield();
        }
        RefreshDeliveryPreviewAt(1.0, false);
        EXPECT_FALSE(DeliveryPreviewValid);  // skipped, not waited for
        gate.unlock();
        holder.join();
    }

    // Busy work renders into the layers without their lock: no fit until it has ended.
    appState.busyWork.busy.store(true);
    RefreshDeliveryPreviewAt(1.0, false);
    appState.busyWork.busy.store(false);
    EXPECT_FALSE(DeliveryPreviewValid);

    RefreshDeliveryPreviewAt(1.0, false);
    ASSERT_TRUE(DeliveryPreviewValid);
    EXPECT_EQ(deliveryPreview.counts.sessionTracks, 4);
    EXPECT_EQ(deliveryPreview.counts.deliveryTracks, 2);
    EXPECT_EQ(deliveryPreview.counts.unplaced, 2);
    EXPECT_EQ(liveDeliveryFit.unplacedCount, 2);

    // Unchanged inputs: the fit stays as it is, even if the layers changed behind its back.
    activeProject.layers.pop_back();
    RefreshDeliveryPreviewAt(1.1, false);
    EXPECT_EQ(liveDeliveryFit.sessionLayerCount, 4);
    activeProject.muteGeneration++;
    RefreshDeliveryPreviewAt(1.2, false);
    EXPECT_EQ(liveDeliveryFit.sessionLayerCount, 3);
    EXPECT_EQ(deliveryPreview.counts.unplaced, 1);

    // A choice the signature does not see (the AAF track layout, a template) forces a re-fit.
    activeProject.layers.pop_back();
    RefreshDeliveryPreviewAt(1.25, false);
    EXPECT_EQ(liveDeliveryFit.sessionLayerCount, 3);
    ForceDeliveryPreview();
    RefreshDeliveryPreviewAt(1.25, false);
    EXPECT_EQ(liveDeliveryFit.sessionLayerCount, 2);

    // The last declaration goes: invalid, counts 0, monitoring switched off.
    SetMonitorDelivery(true, 1.2);
    activeProject.trackLayout.busses[0].trackGroupCount = 0;
    RefreshDeliveryPreviewAt(1.3, false);
    EXPECT_FALSE(DeliveryPreviewValid);
    EXPECT_EQ(deliveryPreview.counts.deliveryTracks, 0);
    EXPECT_FALSE(deliveryPreview.monitorDelivery);
}

TEST_F(DeliveryPreview, MonitoringInstallsAfterTheDelayWithGainsReadyAndNoExport)
{
    RefreshDeliveryPreviewAt(10.0, false);
    SetMonitorDelivery(true, 10.0);
    RefreshDeliveryPreviewAt(10.3, false);
    EXPECT_FALSE(liveMixEngine.foldPreviewActive);  // within 0.4 s

    liveMixEngine.voicesReady.store(0);
    RefreshDeliveryPreviewAt(10.5, false);
    EXPECT_FALSE(liveMixEngine.foldPreviewActive);  // gains not ready: retried

    liveMixEngine.voicesReady.store(1);
    exportState.exporting.store(true);
    RefreshDeliveryPreviewAt(10.6, false);
    EXPECT_FALSE(liveMixEngine.foldPreviewActive);  // an export is re-rendering the voices

    exportState.exporting.store(false);
    RefreshDeliveryPreviewAt(10.7, false);
    EXPECT_TRUE(liveMixEngine.foldPreviewActive);
    EXPECT_EQ(Replaced(), 2);  // the two layers that are not delivered are silent
    EXPECT_EQ(deliveryPreview.installedSignature, deliveryPreview.previewSignature);

    SetMonitorDelivery(false, 11.0);
    EXPECT_FALSE(liveMixEngine.foldPreviewActive);
    EXPECT_EQ(deliveryPreview.installedSignature, ~0u);
    EXPECT_EQ(liveMixEngine.voices.size(), 4u);  // the engine's own voices stay
}

// Mute and its undo go through the edit commands as the keys send them: each changes what the
// delivery holds, so the footer's counts follow both ways.
TEST_F(DeliveryPreview, MuteAndItsUndoBothReFit)
{
    ClearUndoHistory();
    RefreshDeliveryPreviewAt(20.0, false);
    ASSERT_EQ(deliveryPreview.counts.unplaced, 2);

    appState.selection = {0, 1};
    ASSERT_TRUE(RunEditCommand(int32_t(CommandId::Mute)));
    RefreshDeliveryPreviewAt(20.1, false);
    EXPECT_EQ(deliveryPreview.counts.unplaced, 0) << "two muted events leave two layers for two tracks";

    ASSERT_TRUE(RunEditCommand(int32_t(CommandId::Undo)));
    RefreshDeliveryPreviewAt(20.2, false);
    EXPECT_EQ(deliveryPreview.counts.unplaced, 2) << "the undone mute puts the two layers back in the fit";

    ASSERT_TRUE(RunEditCommand(int32_t(CommandId::Redo)));
    RefreshDeliveryPreviewAt(20.3, false);
    EXPECT_EQ(deliveryPreview.counts.unplaced, 0);
    ClearUndoHistory();
    appState.selection.clear();
}

// Monitoring through the delivery plays a fold comp in place of its two members: one voice,
// centred, normalised to -1 dBFS with the level it was raised by handed back as its gain.
TEST_F(DeliveryPreview, MonitoringPlaysTheFoldCompCentredInPlaceOfItsMembers)
{
    const int rate = appState.projectSampleRate;
    MonitorTwoMemberComp(-0.8f, 0.8f, false);
    ASSERT_TRUE(liveMixEngine.foldPreviewActive);
    EXPECT_EQ(Replaced(), 2);
    std::lock_guard<std::mutex> lock(liveMixEngine.mutex);
    ASSERT_EQ(liveMixEngine.foldPreviewVoices.size(), 1u);
    const MixVoice& comp = liveMixEngine.foldPreviewVoices[0];
    EXPECT_EQ(comp.azimuth, 0.0f);
    EXPECT_EQ(comp.width, 0.0f);
    EXPECT_TRUE(comp.explicitPosition);
    EXPECT_EQ(comp.frameCount, 2 * rate);
    float peak = 0.0f;
    for (float x : comp.samples) peak = std::max(peak, std::fabs(x));
    for (float x : comp.samplesRight) peak = std::max(peak, std::fabs(x));
    EXPECT_NEAR(peak, 0.8913f, 1e-4);
    EXPECT_GT(comp.gain, 0.0f);
    EXPECT_LT(comp.gain, 1.0f) << "two members at 0.25 mix below -1 dBFS";
}


// The monitored copy of a stereo comp plays its own two channels, as the delivered comp holds
// them: the comp takes no spatial amount of its own, so it is not folded into the centre. Two
// members placed by hand on either side make a comp whose sides differ.
TEST_F(DeliveryPreview, MonitoringPlaysAStereoCompWithItsOwnChannels)
{
    const int rate = appState.projectSampleRate;
    MonitorTwoMemberComp(0.9f, -0.3f, true);  // on the pan pad: well left, a little right
    ASSERT_TRUE(liveMixEngine.foldPreviewActive);

    // A block from the middle of the comp, heard on the stereo monitor with the spatial amount up.
    const int32_t rateWas = liveMixEngine.sampleRate.load();
    const float amountWas = liveSpatialAmount.load();
    liveMixEngine.sampleRate = rate;
    liveSpatialAmount = 0.8f;
    liveMixEngine.reverbSettings.enabled = 0;
    liveMixEngine.monitorFormat = 0;
    const int64_t from = rate;
    SetPlayPosition(liveMixEngine, 1.0);
    liveMixEngine.playing = 1;
    liveMixEngine.playFade = 1.0f;
    std::vector<float> out(2 * 512);
    AudioOutputCallback(liveMixEngine, out.data(), 2, 512);
    liveMixEngine.playing = 0;
    liveMixEngine.sampleRate = rateWas;
    liveSpatialAmount = amountWas;

    std::lock_guard<std::mutex> lock(liveMixEngine.mutex);
    ASSERT_EQ(liveMixEngine.foldPreviewVoices.size(), 1u);
    const MixVoice& comp = liveMixEngine.foldPreviewVoices[0];
    ASSERT_EQ(comp.samplesRight.size(), comp.samples.size());
    double heard[2] = {}, own[2] = {};
    for (int i = 0; i < 512; i++) {
        heard[0] += double(out[2 * i]) * out[2 * i];
        heard[1] += double(out[2 * i + 1]) * out[2 * i + 1];
        own[0] += double(comp.samples[size_t(from + i)]) * comp.samples[size_t(from + i)];
        own[1] += double(comp.samplesRight[size_t(from + i)]) * comp.samplesRight[size_t(from + i)];
    }
    ASSERT_GT(own[0], 0.0);
    ASSERT_GT(own[1], 0.0);
    const double ownBalance = 10.0 * std::log10(own[1] / own[0]);
    ASSERT_LT(ownBalance, -1.0) << "the comp's left side is the louder";
    EXPECT_NEAR(10.0 * std::log10(heard[1] / std::max(heard[0], 1e-30)), ownBalance, 0.1);
}

// Members that start with a transient's short fade make a comp that starts as they do: monitored
// through the delivery, the comp is at its full level a few milliseconds in, not still fading in
// over the usual 15 ms.
TEST_F(DeliveryPreview, MonitoringStartsACompOfTransientsAsItsMembersStart)
{
    const int rate = appState.projectSampleRate;
    MonitorTwoMemberComp(0.0f, 0.0f, false, true);
    ASSERT_TRUE(liveMixEngine.foldPreviewActive);

    const int32_t rateWas = liveMixEngine.sampleRate.load();
    liveMixEngine.sampleRate = rate;
    liveMixEngine.reverbSettings.enabled = 0;
    liveMixEngine.monitorFormat = 0;
    SetPlayPosition(liveMixEngine, 0.0);
    liveMixEngine.playing = 1;
    liveMixEngine.playFade = 1.0f;
    const int frames = rate / 25;  // 40 ms
    std::vector<float> out(size_t(2 * frames));
    for (int at = 0; at < frames; at += 256) AudioOutputCallback(liveMixEngine, out.data() + 2 * at, 2, std::min(256, frames - at));
    liveMixEngine.playing = 0;
    liveMixEngine.sampleRate = rateWas;

    // The members' constant level, from 4 to 5 ms in and from 30 to 31 ms in.
    auto level = [&](double ms) {
        double sum = 0.0;
        const int first = int(ms * rate / 1000.0), n = rate / 1000;
        for (int i = first; i < first + n; i++) sum += std::fabs(out[size_t(2 * i)]) + std::fabs(out[size_t(2 * i + 1)]);
        return sum / n;
    };
    ASSERT_GT(level(30.0), 0.0);
    EXPECT_NEAR(level(4.0) / level(30.0), 1.0, 1e-3);
}

// A member held as a window has only the frames around the playhead at hand: the install lets it
// go of its comp, and the refreshes after it leave the comp installed as it is while it stays one.
TEST_F(DeliveryPreview, AMemberHeldAsAWindowIsLetGoOfItsCompOnce)
{
    MonitorTwoMemberComp(0.0f, 0.0f, false, false, true);
    ASSERT_TRUE(liveMixEngine.foldPreviewActive);
    EXPECT_EQ(Replaced(), 1);
    const float* installed = nullptr;
    {
        std::lock_guard<std::mutex> lock(liveMixEngine.mutex);
        ASSERT_EQ(liveMixEngine.foldPreviewVoices.size(), 1u);
        installed = liveMixEngine.foldPreviewVoices[0].samples.data();
    }
    for (int frame = 1; frame <= 5; frame++) RefreshDeliveryPreviewAt(30.5 + frame / 60.0, false);
    std::lock_guard<std::mutex> lock(liveMixEngine.mutex);
    ASSERT_EQ(liveMixEngine.foldPreviewVoices.size(), 1u);
    EXPECT_EQ(liveMixEngine.foldPreviewVoices[0].samples.data(), installed) << "the comp was installed again";
}

}  // namespace
