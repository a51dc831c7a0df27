// The bus lanes: readable lane heights that scroll, hidden busses, audio focus, the block menu,
// a dropped file as one undo step, the empty-timeline guidance, Clip trims and the pure helpers.
#include "ui/timeline/bus_lanes.h"

#include <algorithm>
#include <cmath>
#include <mutex>
#include <random>
#include <string>

#include "ui/shell/icons.h"
#include "audio/group_gains.h"
#include "audio/mix_engine.h"
#include "audio/transport.h"
#include "audio/voice_edit.h"
#include "audio/voice_residency.h"
#include "render/cache_integrity.h"
#include "render/layer_render.h"
#include "session/event_removal.h"
#include "session/voice_management.h"
#include "library/library_manager.h"
#include "model/track_layout.h"
#include "model/track_packing.h"
#include "ui/panels/edit_commands.h"
#include "ui/shell/command_ids.h"
#include "ui/panels/playback_commands.h"
#include "timeline_fixture.h"
#include "ui/timeline/timeline_state.h"

namespace {

class BusLanesTest : public TimelineTest {
protected:
    void SetUp() override
    {
        TimelineTest::SetUp();
        Project& p = activeProject;
        p.trackLayout = TrackLayout();
        for (bool& shown : appState.busLanesShown) shown = true;
        appState.audioFocus = false;
        appState.audioFocusEvents.clear();
        appState.colorByWeight = false;
        timelineLanes = TimelineLaneState{};
        liveMixEngine.voices.clear();
        p.hasBuiltSound = 1;
    }
    void TearDown() override { activeProject.trackLayout = TrackLayout(); }

    // busCount busses of lanes lanes each, one event per bus with one layer per lane.
    void MakeBusses(int busCount, int lanes)
    {
        Project& p = activeProject;
        TrackLayout& t = p.trackLayout;
        t.busCount = busCount;
        for (int b = 0; b < busCount; ++b) {
            std::snprintf(t.busses[b].name, sizeof t.busses[b].name, "Bus %d", b);
            t.busses[b].busId = b;
            t.busses[b].colorIdx = b;
            t.busses[b].laneCount = lanes;
            t.busOrder[b] = b;
        }
        std::lock_guard<std::recursive_mutex> lock(p.layersLock);
        for (int b = 0; b < busCount; ++b) {
            const int e = AddTestEvent(1.0f + float(b), ShapeType_Spot, 2.0f);
            p.events[size_t(e)].groupOverride = b;
            for (int lane = 0; lane < lanes; ++lane) {
                Layer l;
                l.eventIdx = e;
                l.startTime = 1.0f + float(b);
                l.duration = 2.0f;
                l.groupTrack = lane;
                p.layers.push_back(l);
            }
        }
    }
    bool Block(int layer, ImRect& r)
    {
        return LastBlockRect(layer, r.Min.x, r.Min.y, r.Max.x, r.Max.y);
    }
};

TEST_F(BusLanesTest, ManyBussesKeepReadableLanesAndScroll)
{
    MakeBusses(16, 4);
    Frames(2);
    EXPECT_GE(LastLaneHeight(), 10.0f);
    ASSERT_NE(gui.FindItem("##tlvscroll"), nullptr);
    ImRect first;
    ASSERT_TRUE(Block(0, first));
    const ImRect zone = Item("##tlzone").rect;
    gui.MoveMouse(zone.GetCenter());
    Frames();
    ImGui::GetIO().AddMouseWheelEvent(0, -2);
    Frames(2);
    EXPECT_GT(timelineLanes.trackScroll, 0.0f);
    const float scrolled = timelineLanes.trackScroll;
    ImGui::GetIO().AddMouseWheelEvent(0, -1000);
    Frames(2);
    EXPECT_GE(timelineLanes.trackScroll, scrolled);
    EXPECT_FALSE(Block(0, first));  // scrolled out of the area
    EXPECT_NEAR(appState.viewLength, 30.0f, 1e-4f);  // the wheel scrolled, it did not zoom

    const BusLaneFit fit = FitBusLanes(100, 0, 64, 15);
    EXPECT_EQ(fit.laneHeight, 15.0f);
    EXPECT_EQ(fit.overflow, 16.0f * 64 - 100);
    EXPECT_EQ(FitBusLanes(400, 0, 2, 15).laneHeight, 64.0f);
}

TEST_F(BusLanesTest, AHiddenBusKeepsAStripThatShowsItAgain)
{
    MakeBusses(4, 2);
    appState.busLanesShown[3] = false;
    Frames(2);
    ImRect r;
    EXPECT_FALSE(Block(6, r));  // bus 3's layers are not drawn
    EXPECT_TRUE(Block(4, r));
    ASSERT_TRUE(gui.ClickItem("##gtog3", body));
    EXPECT_TRUE(appState.busLanesShown[3]);
    Frames();
    EXPECT_TRUE(Block(6, r));
    EXPECT_EQ(BusLaneOffset(3, 1), 7);
}

TEST_F(BusLanesTest, AudioFocusFitsTheFocusedLanes)
{
    MakeBusses(6, 3);
    Frames(2);
    const float normal = LastLaneHeight();
    appState.audioFocus = true;
    appState.audioFocusEvents = {2, 3};  // busses 2 and 3: six rows
    Frames(2);
    ImRect top, bottom, other;
    ASSERT_TRUE(Block(6, top));
    ASSERT_TRUE(Block(11, bottom));
    EXPECT_GT(LastLaneHeight(), normal);
    const ImRect zone = Item("##tlzone").rect;
    EXPECT_NEAR(top.Min.y, zone.Min.y, 1.0f);
    EXPECT_LE(bottom.Max.y, zone.Max.y + 1);
    EXPECT_GT(bottom.Max.y, zone.Max.y - LastLaneHeight() - 3);
    EXPECT_FALSE(Block(0, other) && other.Max.y > zone.Min.y);
}

TEST_F(BusLanesTest, RightClickOnABlockOpensTheEventMenu)
{
    MakeBusses(2, 1);
    Frames(2);
    ImRect r;
    ASSERT_TRUE(Block(1, r));
    gui.MoveMouse(r.GetCenter());
    Frames();
    gui.MouseButton(1, true);
    Frames();
    gui.MouseButton(1, false);
    Frames(2);
    EXPECT_EQ(appState.selection, (std::set<int32_t>{1}));
    EXPECT_EQ(appState.contextLayerIndex, 1);
    EXPECT_NE(gui.FindItem(std::string(ICON_BOUNCE) + "  Bounce to Clip"), nullptr);
}

TEST_F(BusLanesTest, CtrlClickAuditionsOneLayerAndABandSelectsBlocks)
{
    MakeBusses(3, 2);
    liveMixEngine.voices.resize(6);
    for (int i = 0; i < 6; ++i) {
        liveMixEngine.voices[size_t(i)].layerIndex = 5 - i;  // voices in another order than layers
        liveMixEngine.voices[size_t(i)].eventIndex = activeProject.layers[size_t(5 - i)].eventIdx;
    }
    liveMixEngine.voicesReady = 1;
    liveMixEngine.soloVoice = -1;
    Frames(2);
    ImRect r;
    ASSERT_TRUE(Block(3, r));
    gui.Key(ImGuiMod_Ctrl, true);
    gui.Click(r.GetCenter(), body);
    EXPECT_EQ(liveMixEngine.soloVoice.load(), 2);
    EXPECT_EQ(appState.auditionLayer, 3);
    EXPECT_FLOAT_EQ(appState.playhead, activeProject.layers[3].startTime);
    gui.Click(r.GetCenter(), body);
    gui.Key(ImGuiMod_Ctrl, false);
    EXPECT_EQ(liveMixEngine.soloVoice.load(), -1);
    EXPECT_EQ(appState.auditionLayer, -1);
    appState.playing = false;
    liveMixEngine.playing = 0;

    // A band from empty space before bus 0's blocks down into bus 1 takes events 0 and 1.
    ImRect a, b;
    ASSERT_TRUE(Block(0, a));
    ASSERT_TRUE(Block(3, b));
    Drag(ImVec2(a.Min.x - 20, a.Min.y + 2), ImVec2(b.Min.x + 5, b.Min.y + 2));
    EXPECT_EQ(appState.selection, (std::set<int32_t>{0, 1}));
    EXPECT_EQ(appState.selectedEvent, 0);
    liveMixEngine.voices.clear();
}

TEST_F(BusLanesTest, ADroppedFileIsOneUndoStep)
{
    MakeBusses(2, 1);
    const std::string path = "/nowhere/drop.wav";
    bool offer = true;
    auto bodyWithSource = [&] {
        Body();
        ImGui::SetNextWindowPos(ImVec2(1040, 10));
        ImGui::Begin("##src", nullptr, ImGuiWindowFlags_NoDecoration);
        ImGui::Button("source", ImVec2(40, 20));
        // As the material search offers a result: the payload is its row, the sound is materialDrag.
        if (offer && ImGui::BeginDragDropSource()) {
            const int32_t row = 0;
            ImGui::SetDragDropPayload("MATERIAL_FILE", &row, sizeof row);
            appState.materialDrag.path = path;
            ImGui::EndDragDropSource();
        }
        ImGui::End();
    };
    gui.Frame(bodyWithSource);
    gui.Frame(bodyWithSource);
    const zktest::DrawnItem* src = gui.FindItem("source");
    ASSERT_NE(src, nullptr);
    const ImRect zone = Item("##tlzone").rect;
    gui.MoveMouse(src->rect.GetCenter());
    gui.Frame(bodyWithSource);
    gui.MouseButton(0, true);
    gui.Frame(bodyWithSource);
    for (int i = 1; i <= 6; ++i) {
        gui.MoveMouse(ImVec2(src->rect.GetCenter().x + (zone.GetCenter().x - src->rect.GetCenter().x) * float(i) / 6,
                             src->rect.GetCenter().y + (zone.GetCenter().y - src->rect.GetCenter().y) * float(i) / 6));
        gui.Frame(bodyWithSource);
    }
    gui.MouseButton(0, false);
    gui.Frame(bodyWithSource);
    offer = false;
    gui.Frame(bodyWithSource);
    ASSERT_EQ(activeProject.events.size(), 3u);
    EXPECT_STREQ(activeProject.events[2].pinnedFile, path.c_str());
    EXPECT_EQ(UndoStackSize(), 1u);
    Undo();
    EXPECT_EQ(activeProject.events.size(), 2u);
}

TEST_F(BusLanesTest, EmptyTimelineGuidanceReadsBack)
{
    activeProject.hasBuiltSound = 0;
    const std::vector<SoundLibrary> saved = libraryManager.libraries;
    libraryManager.libraries.clear();
    Frames(2);
    EXPECT_NE(gui.DrawnText().find("No events yet."), std::string::npos);
    EXPECT_NE(gui.DrawnText().find("Add events to the timeline, then press Build."), std::string::npos);
    AddTestEvent(2, ShapeType_Spot, 1);
    Frames();
    EXPECT_NE(gui.DrawnText().find("Nothing to build yet."), std::string::npos);
    // The reader gives one blank for the two that stand around the link.
    EXPECT_NE(gui.DrawnText().find("Add a folder of your sounds in Library to build this."), std::string::npos);
    ASSERT_TRUE(gui.ClickItem("##liblink", body));
    EXPECT_EQ(appState.activeTab, SideTab_Library);
    libraryManager.libraries.push_back(SoundLibrary{});
    Frames();
    EXPECT_NE(gui.DrawnText().find("Ready to build."), std::string::npos);
    EXPECT_NE(gui.DrawnText().find("Press Build to build the sounds."), std::string::npos);
    libraryManager.libraries = saved;
}

TEST(BusLaneHelpers, SegmentsGainsAndTrims)
{
    const std::vector<FillChunk> chunks = {{0, 100, 0}, {500, 100, 20}, {900, 120, 20}};  // weights 100, 80, 100
    float a = 0, b = 0;
    EXPECT_EQ(SegmentAtFraction(chunks, 0.1f, &a, &b), 0);
    EXPECT_NEAR(b, 90.0f / 280.0f, 1e-5f);  // chunk 0 ends half the next crossfade early
    EXPECT_EQ(SegmentAtFraction(chunks, 0.5f, nullptr, nullptr), 1);
    EXPECT_EQ(SegmentAtFraction(chunks, 2.0f, nullptr, nullptr), 2);
    EXPECT_EQ(SegmentAtFraction(chunks, std::nanf(""), nullptr, nullptr), 0);
    EXPECT_EQ(SegmentAtFraction({}, 0.5f, nullptr, nullptr), -1);
    ASSERT_TRUE(SegmentFractions(chunks, 2, a, b));
    EXPECT_NEAR(a, 170.0f / 280.0f, 1e-5f);
    EXPECT_EQ(b, 1.0f);
    EXPECT_FALSE(SegmentFractions(chunks, 3, a, b));

    MixVoice v;
    v.duration = 2.0f;
    const float curve[2] = {0.0f, 1.0f};
    v.intensityCurve = curve;
    v.intensityPointCount = 2;
    EXPECT_NEAR(VoiceGainAt(v, 1.0f, false), 0.3f + 0.7f * 0.5f, 1e-5f);
    v.intensityFullRange = 1;
    EXPECT_NEAR(VoiceGainAt(v, 2.0f, false), 1.0f, 1e-5f);
    v.hasDeconGain = 1;
    v.deconGain.assign(32, 0.5f);
    EXPECT_NEAR(VoiceGainAt(v, 2.0f, true), 0.5f, 1e-5f);
    v.duration = 0;
    EXPECT_EQ(VoiceGainAt(v, 1.0f, true), 1.0f);

    // A left trim moves the source offset with the start; a right trim stops at the source's end.
    Event e;
    e.shape = ShapeType_Clip;
    e.duration = 4.0f;
    e.clipSourceOffset = 1.0f;
    Layer l;
    l.startTime = 10.0f;
    l.duration = 4.0f;
    TrimClip(e, l, false, 11.0f, 10.0f);
    EXPECT_NEAR(e.clipSourceOffset, 2.0f, 1e-5f);
    EXPECT_NEAR(e.duration, 3.0f, 1e-5f);
    EXPECT_NEAR(l.startTime, 11.0f, 1e-5f);
    EXPECT_NEAR(e.time, 11.0f, 1e-5f);
    TrimClip(e, l, true, 30.0f, 10.0f);
    EXPECT_NEAR(e.duration, 8.0f, 1e-5f);  // 10 s of source less the 2 s offset
    EXPECT_NEAR(l.duration, 8.0f, 1e-5f);
    EXPECT_NEAR(l.fadeIn, 0.01f, 1e-6f);  // unset Clip fades get the defaults
}


// Which voice each block draws, and the copy of its looks, are kept from frame to frame while the
// voice list and the voice stay the same. Rebuilds, one event rendered again, releases and
// restores, deletions, Undo, layers moved and relinked, events added, a first render in place, a
// stroke over an intensity curve: after each, in random order, the frame drawn with what was kept
// is the frame drawn once it is forgotten. Every voice has a waveform of its own, so a stale voice
// or copy shows.
TEST_F(BusLanesTest, KeptLayerVoicesFollowEveryChangeOfTheVoiceList)
{
    constexpr int kRate = 48000;
    Project& p = activeProject;
    MixEngine& engine = liveMixEngine;
    auto placeholders = [&] {
        // Rendered as silence: no sound files needed.
        std::lock_guard<std::recursive_mutex> lock(p.layersLock);
        for (Layer& l : p.layers) l.auxFlag1 = 1;
    };
    auto render = [&](int32_t i) {
        const std::vector<float> gains = EventGainList(p.events);
        RenderLayerToVoice(engine, p.layers[size_t(i)], i, kRate, gains.data(), int(gains.size()), p.events.data(), 0, 0,
                           false);
    };
    // Each voice's waveform from its layer's uid.
    auto stamp = [&] {
        std::lock_guard<std::mutex> lock(engine.mutex);
        for (MixVoice& v : engine.voices) {
            std::vector<float> peaks(kVoiceOverviewSize);
            for (int k = 0; k < 2048; ++k) peaks[k] = 0.1f + 0.8f * float((v.layerUid * 37u + uint32_t(k) / 64u * 11u) % 29u) / 29.0f;
            SetVoiceOverview(v, peaks.data());
        }
    };
    auto drawn = [&] {
        // A frame makes a bounded number of first copies: the view is drawn once all have come.
        Frames();
        for (int k = 0; k < 100 && WaveformCopiesPending(); ++k) Frames();
        EXPECT_FALSE(WaveformCopiesPending());
        std::string bytes;
        for (const ImDrawList* list : ImGui::GetDrawData()->CmdLists)
            for (const ImDrawVert& v : list->VtxBuffer)
                bytes.append(reinterpret_cast<const char*>(&v), sizeof v);
        return bytes;
    };
    for (uint32_t seed : {1u, 2u, 3u}) {
        SCOPED_TRACE("seed " + std::to_string(seed));
        std::mt19937 rng(seed);
        ClearUndoHistory();
        {
            std::lock_guard<std::recursive_mutex> lock(p.layersLock);
            p.layers.clear();
        }
        p.events.clear();
        MakeBusses(4, 3);
        placeholders();
        PrepareEngineForRender(engine, kRate, 0);
        for (int32_t i = 0; i < int32_t(p.layers.size()); ++i) render(i);
        NormaliseGroupGains(engine, true);
        std::string ops;
        for (int step = 0; step < 40; ++step) {
            const int32_t events = int32_t(p.events.size()), layers = int32_t(p.layers.size());
            switch (std::uniform_int_distribution<int>(0, 8)(rng)) {
            case 0: {  // everything rendered again, in another order
                ops += " rebuild";
                std::vector<int32_t> order(static_cast<size_t>(layers));
                for (int32_t i = 0; i < layers; ++i) order[size_t(i)] = i;
                std::shuffle(order.begin(), order.end(), rng);
                PrepareEngineForRender(engine, kRate, layers);
                for (int32_t i : order) render(i);
                NormaliseGroupGains(engine, true);
                break;
            }
            case 1: {  // one event's voices dropped and linked again at the end of the list
                ops += " event";
                if (events == 0) break;
                const int32_t e = std::uniform_int_distribution<int32_t>(0, events - 1)(rng);
                RerenderEventVoices(engine, e, p.layers, kRate, EventGainList(p.events), p.events, 0, 0);
                break;
            }
            case 2: {  // voices far from the playhead release their audio, near ones get it back
                ops += " evict";
                engine.residentWindow = 1.0f;
                SetPlayPosition(engine, std::uniform_real_distribution<float>(0.0f, 8.0f)(rng));
                UpdateVoiceResidency(engine, p.layers, layers);
                engine.residentWindow = 30.0f;
                break;
            }
            case 3: {  // an event and its layers deleted: the later layers move down
                ops += " delete";
                if (events < 2) break;
                PushUndo();
                DeleteEventsWithVoices(p, appState, {std::uniform_int_distribution<int32_t>(0, events - 1)(rng)});
                break;
            }
            case 4: {  // Undo, and the voices follow as after the command
                ops += " undo";
                if (UndoStackSize() == 0) break;
                Undo();
                RebuildVoicesFromEvents();
                break;
            }
            case 5: {  // two layers change places; the voices are relinked by uid
                ops += " relink";
                if (layers < 2) break;
                {
                    std::lock_guard<std::recursive_mutex> lock(p.layersLock);
                    std::swap(p.layers[size_t(std::uniform_int_distribution<int32_t>(0, layers - 1)(rng))],
                              p.layers[size_t(std::uniform_int_distribution<int32_t>(0, layers - 1)(rng))]);
                }
                RelinkVoicesToLayers();
                break;
            }
            case 7: {  // the voices the load left unrendered get their first renders in place
                ops += " first";
                PrepareEngineForRender(engine, kRate, layers);
                for (int32_t i = 0; i < layers; ++i) render(i);
                {
                    std::lock_guard<std::mutex> lock(engine.mutex);
                    for (MixVoice& v : engine.voices) {
                        v.unrendered = 1;
                        v.peakEnvelope.clear();
                    }
                }
                Frames();  // drawn while they wait for their renders
                std::lock_guard<std::mutex> lock(engine.mutex);
                for (MixVoice& v : engine.voices) v.unrendered = 0;  // their peaks come with the stamp below
                break;
            }
            case 8: {  // a stroke over an event's intensity curve, which its Fill voices point into
                ops += " paint";
                if (events == 0) break;
                Event& e = p.events[size_t(std::uniform_int_distribution<int32_t>(0, events - 1)(rng))];
                const int from = std::uniform_int_distribution<int>(0, 200)(rng);
                const float level = std::uniform_real_distribution<float>(0.0f, 1.0f)(rng);
                for (int k = from; k < from + 50; ++k) e.intensity[k] = level;
                break;
            }
            default: {  // a new event with two layers, their voices linked as they are rendered
                ops += " add";
                // Every other one a Fill, whose sections' voices follow its intensity curve.
                const bool fill = std::uniform_int_distribution<int>(0, 1)(rng) == 1;
                int32_t e = -1;
                {
                    // As every event edit: the voices' curve pointers follow the events' new storage.
                    ScopedEventEdit edit;
                    e = AddTestEvent(std::uniform_real_distribution<float>(0.5f, 20.0f)(rng), fill ? ShapeType_Fill : ShapeType_Spot,
                                     2.0f);
                }
                for (int lane = 0; lane < 2; ++lane) {
                    Layer l;
                    l.eventIdx = e;
                    l.startTime = p.events[size_t(e)].time;
                    l.duration = 2.0f;
                    l.groupTrack = lane;
                    l.procMode = fill ? 1 : 0;
                    l.auxFlag1 = 1;
                    std::lock_guard<std::recursive_mutex> lock(p.layersLock);
                    p.layers.push_back(l);
                }
                render(int32_t(p.layers.size()) - 2);
                render(int32_t(p.layers.size()) - 1);
                break;
            }
            }
            placeholders();
            stamp();
            const std::string kept = drawn();
            ForgetLayerVoices();
            ASSERT_TRUE(kept == drawn()) << "after" << ops;
        }
    }
    ClearUndoHistory();
    ResetMixEngine(engine);
}

// A frame places blocks only for the layers whose times may put them in view. On seeded projects
// (short layers, long ones that begin long before most views, every row shown) the blocks drawn
// are exactly the layers in view, selected or not, over views of every length and after each edit
// that moves layers in place: an event dragged in the event lane while the view moves under the
// held button, frame steps that bring layers in from just outside the view, Undo and Redo.
TEST_F(BusLanesTest, BlocksDrawnAreTheLayersInViewAfterEveryMove)
{
    Project& p = activeProject;
    AppState& s = appState;
    std::string ops;
    auto check = [&] {
        Frames();
        const float vs = s.viewStart, ve = s.viewStart + s.viewLength, room = 1e-3f * s.viewLength;
        for (int32_t i = 0; i < int32_t(p.layers.size()); ++i) {
            const Layer& l = p.layers[size_t(i)];
            const float a = l.startTime, b = l.startTime + l.duration;
            ImRect r;
            const bool shown = Block(i, r);
            if (b < vs - room || a > ve + room) {
                ASSERT_FALSE(shown) << "layer " << i << " out of view after" << ops;
            } else if (b > vs + room && a < ve - room) {
                ASSERT_TRUE(shown) << "layer " << i << " in view after" << ops;
                EXPECT_NEAR(r.Min.x, X(a), 0.5f);
                EXPECT_NEAR(r.Max.x, X(b), 0.5f);
            }
        }
    };
    // The view's start just after the end of the event's last layer.
    auto pastEvent = [&](int32_t e) {
        float end = -1e30f;
        for (const Layer& l : p.layers)
            if (l.eventIdx == e) end = std::max(end, l.startTime + l.duration);
        return end;
    };
    for (uint32_t seed : {1u, 2u, 3u, 4u}) {
        SCOPED_TRACE("seed " + std::to_string(seed));
        std::mt19937 rng(seed);
        auto uniform = [&](float a, float b) { return std::uniform_real_distribution<float>(a, b)(rng); };
        ClearUndoHistory();
        {
            std::lock_guard<std::recursive_mutex> lock(p.layersLock);
            p.layers.clear();
        }
        p.events.clear();
        p.totalDuration = 3000.0f;
        MakeBusses(2, 1);
        {
            std::lock_guard<std::recursive_mutex> lock(p.layersLock);
            for (int k = 0; k < 800; ++k) {
                const int e = AddTestEvent(uniform(5.0f, 2980.0f), ShapeType_Spot, 1.0f);
                p.events[size_t(e)].groupOverride = k % 2;
                const int layers = std::uniform_int_distribution<int>(1, 3)(rng);
                for (int j = 0; j < layers; ++j) {
                    Layer l;
                    l.eventIdx = e;
                    l.group = k % 2;
                    l.startTime = p.events[size_t(e)].time + uniform(0.0f, 0.5f);
                    // One layer in two hundred is long, most begin before any view of a few seconds.
                    l.duration = std::uniform_int_distribution<int>(0, 199)(rng) == 0 ? uniform(60.0f, 300.0f) : uniform(0.2f, 2.0f);
                    p.layers.push_back(l);
                }
            }
        }
        RepackAllTracks(p);
        s.viewStart = 0;
        s.viewLength = 3000;
        ops.clear();
        check();
        ASSERT_EQ(gui.FindItem("##tlvscroll"), nullptr) << "every row shown " << BusLaneCount(0) << " " << BusLaneCount(1);
        for (int step = 0; step < 30 && !HasFatalFailure(); ++step) {
            const int32_t e = std::uniform_int_distribution<int32_t>(0, int32_t(p.events.size()) - 1)(rng);
            s.selection = {std::uniform_int_distribution<int32_t>(0, int32_t(p.events.size()) - 1)(rng)};
            s.selectedEvent = *s.selection.begin();
            switch (std::uniform_int_distribution<int>(0, 3)(rng)) {
            case 0: {  // another view, from half a second to more than the project
                ops += " view";
                const float lengths[] = {0.5f, 2.0f, 10.0f, 60.0f, 600.0f, 3100.0f};
                s.viewLength = lengths[std::uniform_int_distribution<int>(0, 5)(rng)];
                s.viewStart = uniform(-20.0f, 3000.0f);
                check();
                break;
            }
            case 1: {  // the event dragged 20 s on in one step, the view moved to it while the button is held
                ops += " drag";
                s.selection = {e};
                s.selectedEvent = e;
                const float t = p.events[size_t(e)].time;
                s.viewStart = t - 5.0f;
                s.viewLength = 30.0f;
                Frames();
                const ImVec2 from(X(t), EventLaneY()), to(X(t + 20.0f), EventLaneY());
                gui.MoveMouse(from);
                Frames();
                gui.MouseButton(0, true);
                Frames();
                gui.MoveMouse(to);
                Frames();
                EXPECT_NEAR(p.events[size_t(e)].time, t + 20.0f, 0.1f) << "dragged";
                s.viewStart = p.events[size_t(e)].time - 1.0f;
                s.viewLength = 2.0f;
                check();
                gui.MouseButton(0, false);
                check();
                break;
            }
            case 2: {  // frame steps bring the event's layers into a view that starts just after them
                ops += " steps";
                s.selection = {e};
                s.selectedEvent = e;
                s.viewStart = pastEvent(e) + 0.5f / p.fps;
                s.viewLength = 1.0f;
                for (int i = 0; i < 3 && !HasFatalFailure(); ++i) {
                    StepFrames(1, float(i));
                    check();
                }
                break;
            }
            case 3:  // back and forth through the history
                ops += " undo";
                Undo();
                check();
                if (std::uniform_int_distribution<int>(0, 1)(rng)) {
                    ops += " redo";
                    Redo();
                    check();
                }
                break;
            }
        }
    }
    s.selection.clear();
    s.selectedEvent = -1;
}


// A view of a whole long project draws thousands of blocks under two pixels wide, none with a
// waveform: selected all at once, they still hold no copy of their voices' looks (a film's
// 50,000 such copies were gigabytes, faulted in within one frame). Zoomed in, the wide blocks
// get theirs, and the waveform is drawn.
TEST_F(BusLanesTest, ThinBlocksHoldNoCopyOfTheirVoicesLooksWhenSelected)
{
    Project& p = activeProject;
    AppState& s = appState;
    MixEngine& engine = liveMixEngine;
    p.totalDuration = 3000.0f;
    MakeBusses(2, 1);
    {
        std::lock_guard<std::recursive_mutex> lock(p.layersLock);
        for (int k = 0; k < 3000; ++k) {
            const int e = AddTestEvent(1.0f + float(k), ShapeType_Spot, 1.0f);
            p.events[size_t(e)].groupOverride = k % 2;
            Layer l;
            l.eventIdx = e;
            l.group = k % 2;
            l.startTime = p.events[size_t(e)].time;
            l.duration = 1.0f;
            p.layers.push_back(l);
        }
    }
    RepackAllTracks(p);
    {
        std::lock_guard<std::mutex> lock(engine.mutex);
        engine.voices.resize(p.layers.size());
        for (size_t i = 0; i < p.layers.size(); ++i) {
            MixVoice& v = engine.voices[i];
            v.layerIndex = int32_t(i);
            v.layerUid = p.layers[i].uid;
            v.eventIndex = p.layers[i].eventIdx;
            v.duration = p.layers[i].duration;
            v.frameCount = 48000;
            std::vector<float> peaks(kVoiceOverviewSize);
            for (int b = 0; b < 2048; ++b) peaks[b] = 0.5f;
            SetVoiceOverview(v, peaks.data());
        }
    }
    engine.voicesReady = 1;
    auto drawnBlocks = [&] {
        int32_t n = 0;
        ImRect r;
        for (int32_t i = 0; i < int32_t(p.layers.size()); ++i) n += Block(i, r);
        return n;
    };
    s.viewStart = 0;
    s.viewLength = 3000;
    Frames(2);
    EXPECT_EQ(WholeLooksCopies(), 0);
    ASSERT_TRUE(RunEditCommand(CommandValue(CommandId::SelectAll)));
    Frames(2);
    EXPECT_EQ(s.selection.size(), p.events.size());
    EXPECT_GT(drawnBlocks(), 2900) << "the selected blocks are drawn";
    EXPECT_EQ(WholeLooksCopies(), 0) << "thin selected blocks copied their voices' looks";

    s.viewStart = 100;
    s.viewLength = 10;
    Frames(2);
    const int32_t wide = drawnBlocks();
    EXPECT_GE(wide, 9);
    EXPECT_EQ(WholeLooksCopies(), wide) << "each wide block draws its waveform from a copy";
    s.selection.clear();
    s.selectedEvent = -1;
    engine.voices.clear();
}

// The copies of the voices' waveforms go back to a shared store when their blocks leave the view
// or thin out, and other blocks take them. Over views from a few seconds to ten minutes of a long
// project, each frame is the one drawn when every copy is made afresh after a view without any
// (taken again in another order), and every voice's waveform is its own: a copy two blocks held
// at once, or one left stale, shows.
TEST_F(BusLanesTest, RecycledWaveformCopiesDrawEachBlocksOwnVoice)
{
    Project& p = activeProject;
    AppState& s = appState;
    MixEngine& engine = liveMixEngine;
    p.totalDuration = 3000.0f;
    MakeBusses(2, 1);
    std::mt19937 rng(7);
    {
        std::lock_guard<std::recursive_mutex> lock(p.layersLock);
        for (int k = 0; k < 3000; ++k) {
            const float length = std::uniform_real_distribution<float>(0.5f, 4.0f)(rng);
            const int e = AddTestEvent(1.0f + float(k), ShapeType_Spot, length);
            p.events[size_t(e)].groupOverride = k % 2;
            Layer l;
            l.eventIdx = e;
            l.group = k % 2;
            l.startTime = p.events[size_t(e)].time;
            l.duration = length;
            p.layers.push_back(l);
        }
    }
    RepackAllTracks(p);
    {
        std::lock_guard<std::mutex> lock(engine.mutex);
        engine.voices.resize(p.layers.size());
        for (size_t i = 0; i < p.layers.size(); ++i) {
            MixVoice& v = engine.voices[i];
            v.layerIndex = int32_t(i);
            v.layerUid = p.layers[i].uid;
            v.eventIndex = p.layers[i].eventIdx;
            v.duration = p.layers[i].duration;
            v.frameCount = int32_t(v.duration * 48000.0f);
            std::vector<float> peaks(kVoiceOverviewSize);
            for (int b = 0; b < 2048; ++b) peaks[b] = 0.05f + 0.9f * float((uint32_t(i) * 131u + uint32_t(b) / 97u * 17u) % 23u) / 23.0f;
            SetVoiceOverview(v, peaks.data());
        }
    }
    engine.voicesReady = 1;
    auto drawn = [&] {
        // A frame makes a bounded number of first copies: the view is drawn once all have come.
        Frames();
        for (int k = 0; k < 100 && WaveformCopiesPending(); ++k) Frames();
        EXPECT_FALSE(WaveformCopiesPending());
        std::string bytes;
        for (const ImDrawList* list : ImGui::GetDrawData()->CmdLists)
            for (const ImDrawVert& v : list->VtxBuffer) bytes.append(reinterpret_cast<const char*>(&v), sizeof v);
        return bytes;
    };
    int widest = 0;
    for (int step = 0; step < 16; ++step) {
        s.viewLength = std::exp(std::uniform_real_distribution<float>(std::log(4.0f), std::log(600.0f))(rng));
        s.viewStart = std::uniform_real_distribution<float>(0.0f, p.totalDuration - s.viewLength)(rng);
        SCOPED_TRACE("view " + std::to_string(s.viewStart) + " + " + std::to_string(s.viewLength));
        const std::string kept = drawn();
        widest = std::max(widest, WholeLooksCopies());
        const float start = s.viewStart, length = s.viewLength;
        s.viewStart = 0;
        s.viewLength = p.totalDuration;
        Frames(2);
        ASSERT_EQ(WholeLooksCopies(), 0);
        s.viewStart = start;
        s.viewLength = length;
        ASSERT_TRUE(kept == drawn());
    }
    EXPECT_GT(widest, 100) << "the views drew waveforms from many copies";
    engine.voices.clear();
}

// The frame a film's voices become ready copies a bounded number of waveforms; the blocks past it
// draw plain and get theirs over the next frames, each frame bringing more, until every block in
// view has its own. A copy made again (the voices' peaks rendered anew) is not held back: all of
// them show in the next frame.
TEST_F(BusLanesTest, FirstWaveformCopiesArriveOverFramesAndRenewedOnesAtOnce)
{
    Project& p = activeProject;
    AppState& s = appState;
    MixEngine& engine = liveMixEngine;
    p.totalDuration = 600.0f;
    MakeBusses(2, 1);
    {
        std::lock_guard<std::recursive_mutex> lock(p.layersLock);
        for (int k = 0; k < 400; ++k) {
            const int e = AddTestEvent(1.0f + 1.4f * float(k), ShapeType_Spot, 1.2f);
            p.events[size_t(e)].groupOverride = k % 2;
            Layer l;
            l.eventIdx = e;
            l.group = k % 2;
            l.startTime = p.events[size_t(e)].time;
            l.duration = 1.2f;
            p.layers.push_back(l);
        }
    }
    RepackAllTracks(p);
    auto giveVoices = [&](float level) {
        std::lock_guard<std::mutex> lock(engine.mutex);
        engine.voices.resize(p.layers.size());
        for (size_t i = 0; i < p.layers.size(); ++i) {
            MixVoice& v = engine.voices[i];
            v.layerIndex = int32_t(i);
            v.layerUid = p.layers[i].uid;
            v.eventIndex = p.layers[i].eventIdx;
            v.duration = p.layers[i].duration;
            v.frameCount = int32_t(v.duration * 48000.0f);
            std::vector<float> peaks(kVoiceOverviewSize);
            for (int b = 0; b < 2048; ++b) peaks[b] = level * (0.3f + 0.7f * float((i * 7 + size_t(b) / 64) % 11) / 11.0f);
            SetVoiceOverview(v, peaks.data());
        }
        engine.voices.NoteIdentityChanged();
    };
    auto vertices = [&] {
        std::string bytes;
        for (const ImDrawList* list : ImGui::GetDrawData()->CmdLists)
            for (const ImDrawVert& v : list->VtxBuffer) bytes.append(reinterpret_cast<const char*>(&v), sizeof v);
        return bytes;
    };
    s.viewStart = 0;
    s.viewLength = 250;
    engine.voicesReady = 1;
    Frames(2);
    ImRect r;
    int32_t wide = 0;
    for (int32_t i = 0; i < int32_t(p.layers.size()); ++i) wide += Block(i, r) && r.GetWidth() >= 2;
    ASSERT_GT(wide, 150);

    giveVoices(1.0f);
    Frames();
    const int32_t first = WholeLooksCopies();
    EXPECT_GT(first, 0);
    EXPECT_LT(first, wide) << "one frame copied every waveform in view";
    EXPECT_TRUE(WaveformCopiesPending());
    int32_t copies = first, frames = 1;
    while (WaveformCopiesPending() && frames < 100) {
        Frames();
        ++frames;
        EXPECT_GT(WholeLooksCopies(), copies) << "a frame brought no copy in";
        copies = WholeLooksCopies();
    }
    EXPECT_FALSE(WaveformCopiesPending());
    EXPECT_EQ(WholeLooksCopies(), wide);
    Frames();
    const std::string arrived = vertices();
    // Peaks rendered anew (the list's new generation): every block shows them in the next frame.
    giveVoices(0.5f);
    Frames();
    EXPECT_FALSE(WaveformCopiesPending());
    const std::string renewed = vertices();
    EXPECT_FALSE(renewed == arrived) << "the new peaks did not show";
    Frames(2);
    EXPECT_TRUE(vertices() == renewed) << "the new peaks came over more than one frame";
    engine.voices.clear();
}

}  // namespace
