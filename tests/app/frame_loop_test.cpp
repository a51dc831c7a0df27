// The frame's timing line and the guard around the UI root.
#include <gtest/gtest.h>

#include <new>
#include <stdexcept>
#include <utility>
#include <string>

#include "app/frame_loop.h"
#include "imgui.h"
#include "imgui_internal.h"
#include "platform/main_window.h"
#include "export/export_state.h"
#include "library/library_manager.h"
#include "model/app_state.h"
#include "picture/video_player.h"
#include "platform/message_box.h"
#include "support/imgui_harness.h"
#include "ui/panels/ui_root.h"

namespace {

TEST(FrameStats, FewerThanTwoFramesGiveNotAvailableAndStillReset)
{
    UiFrameStats s;
    RecordFrame(s, 5.0, 3.0);
    AccumulateSectionTime(s, 2, 1.5);
    char buf[256];
    FormatUiFrameStats(s, buf, sizeof(buf));
    EXPECT_STREQ(buf, "ui[fps=n/a]");
    EXPECT_EQ(s.frameCount, 0);
    EXPECT_DOUBLE_EQ(s.firstFrameStart, 5.0) << "the next measurement starts at the last frame";
    EXPECT_DOUBLE_EQ(s.workSum, 0);
    EXPECT_DOUBLE_EQ(s.sectionSum[2], 0);
    EXPECT_DOUBLE_EQ(s.sectionMax[2], 0);
}

TEST(FrameStats, AveragesMaximaGapsAndSections)
{
    UiFrameStats s;
    RecordFrame(s, 10.0, 2.0);
    RecordFrame(s, 10.5, 4.0);
    RecordFrame(s, 11.0, 6.0);
    AccumulateSectionTime(s, 0, 0.3);
    AccumulateSectionTime(s, 0, 0.9);
    AccumulateSectionTime(s, 3, 3.0);
    AccumulateSectionTime(s, 4, 2.0);
    AccumulateSectionTime(s, 5, 100.0);  // no such section
    AccumulateSectionTime(s, -1, 100.0);
    char buf[256];
    FormatUiFrameStats(s, buf, sizeof(buf));
    EXPECT_STREQ(buf, "ui[fps=2.0 work=4.0/6.0ms gap=500ms pre=0.4/0.9 evict=0.0/0.0 panels=0.0/0.0 tl=1.0/3.0 draw=0.7/2.0 redrawn=0%]");

    // The next measurement starts at the last frame reported: two frames 0.25 s apart after it
    // are two intervals, 4 frames a second.
    RecordFrame(s, 11.25, 1.0);
    RecordFrame(s, 11.5, 1.0);
    FormatUiFrameStats(s, buf, sizeof(buf));
    EXPECT_STREQ(buf, "ui[fps=4.0 work=1.0/1.0ms gap=250ms pre=0.0/0.0 evict=0.0/0.0 panels=0.0/0.0 tl=0.0/0.0 draw=0.0/0.0 redrawn=0%]");
}

TEST(DrawUIGuard, LogsTwentyOfEachKindAndKeepsTheFrameGoing)
{
    ResetDrawUIErrorCounters();
    zktest::ImGuiHarness ui;
    int afterwards = 0;
    testing::internal::CaptureStdout();
    for (int i = 0; i < 25; i++) {
        ui.Frame([&] {
            RunGuardedDrawUI([] {
                // Throws with a window and a style change left open: the guard must close them.
                ImGui::Begin("##left-open");
                ImGui::PushStyleVar(ImGuiStyleVar_Alpha, 0.5f);
                throw std::runtime_error("broken panel");
            });
            RunGuardedDrawUI([] { throw 42; });
            ImGui::Begin("##next");
            ImGui::TextUnformatted("still drawing");
            ImGui::End();
            afterwards++;
        });
    }
    const std::string log = testing::internal::GetCapturedStdout();
    auto count = [&](const std::string& line) {
        int n = 0;
        for (size_t p = log.find(line); p != std::string::npos; p = log.find(line, p + 1)) n++;
        return n;
    };
    EXPECT_EQ(count("[DrawUI] exception: broken panel\n"), 20);
    EXPECT_EQ(count("[DrawUI] unknown exception\n"), 20);
    EXPECT_EQ(afterwards, 25);
    EXPECT_NE(ui.DrawnText().find("still drawing"), std::string::npos);
    EXPECT_FLOAT_EQ(ImGui::GetStyle().Alpha, 1.0f) << "the style change was undone";
    ResetDrawUIErrorCounters();
}

// A frame that runs out of memory half way ends cleanly: what it left open is closed without the
// GUI library's own "Missing End()" report on screen, and the window says that memory ran out.
TEST(DrawUIGuard, OutOfMemoryIsSaidAndLeavesNoGuiReport)
{
    ResetDrawUIErrorCounters();
    zktest::ImGuiHarness ui;
    testing::internal::CaptureStdout();
    std::string drawn;
    for (int i = 0; i < 3; i++) {
        ui.Frame([&] {
            RunGuardedDrawUI([] {
                ImGui::Begin("##timeline-left-open");
                ImGui::BeginChild("##lanes");
                ImGui::PushID("lane");
                throw std::bad_alloc();
            });
            RunGuardedDrawUI([] {
                ImGui::Begin("##panel-left-open");
                throw std::runtime_error("broken panel");
            });
            DrawOutOfMemoryNotice();
        });
        drawn += ui.DrawnText();
    }
    const std::string log = testing::internal::GetCapturedStdout();
    EXPECT_EQ(drawn.find("Missing"), std::string::npos) << drawn;
    EXPECT_NE(drawn.find("Out of memory"), std::string::npos) << drawn;
    EXPECT_NE(appState.statusMessage.find("Out of memory"), std::string::npos) << appState.statusMessage;
    size_t lines = 0;
    for (size_t p = log.find("[DrawUI] out of memory"); p != std::string::npos; p = log.find("[DrawUI] out of memory", p + 1))
        lines++;
    EXPECT_EQ(lines, 1u) << "said once while it lasts: " << log;
    ResetDrawUIErrorCounters();
    appState.statusMessage.clear();
    appState.statusMessageTime = 0;
}

// The device-lost path runs once, saves what is unsaved, says so and ends the loop; without a
// display (or in an unattended run) the explanation goes to the log only.
class DeviceLost : public ::testing::Test {
protected:
    void SetUp() override
    {
        messageBoxesAllowed = false;
        deviceLost = false;
        quitRequested = false;
        saves = stops = 0;
    }
    void TearDown() override
    {
        messageBoxesAllowed = true;
        deviceLost = false;
        quitRequested = false;
        saveUnsavedWorkOnDeviceLost = nullptr;
        stopPlaybackOnDeviceLost = nullptr;
    }
    static std::string Run(unsigned status)
    {
        testing::internal::CaptureStdout();
        OnDeviceLost(status);
        return testing::internal::GetCapturedStdout();
    }
    static inline int saves = 0, stops = 0;
};

TEST_F(DeviceLost, UnsavedWorkIsSavedOnceAndTheRunEnds)
{
    stopPlaybackOnDeviceLost = [] { stops++; };
    saveUnsavedWorkOnDeviceLost = [] { saves++; return UnsavedWorkOutcome::Saved; };
    const std::string log = Run(0x8253);
    EXPECT_NE(log.find("[GL] device lost (reset status 0x8253)"), std::string::npos) << log;
    EXPECT_NE(log.find("[MessageBox] Zelkora: The graphics driver stopped responding (the GPU was reset or removed), so "
                       "Zelkora has to close.\\n\\nYour unsaved work was saved. Reopen the project (or Zelkora, for an "
                       "untitled session) and choose Restore."),
              std::string::npos)
        << log;
    EXPECT_TRUE(deviceLost);
    EXPECT_TRUE(quitRequested);
    EXPECT_EQ(Run(0x8254), "") << "only the first report counts";
    EXPECT_EQ(saves, 1);
    EXPECT_EQ(stops, 1);
}

TEST_F(DeviceLost, WhatTheBoxSaysAboutUnsavedWork)
{
    struct {
        UnsavedWorkOutcome (*save)();
        const char* says;
    } cases[] = {
        {nullptr, "There was no unsaved work."},
        {[] { return UnsavedWorkOutcome::Nothing; }, "There was no unsaved work."},
        {[] { return UnsavedWorkOutcome::NotSaved; }, "Your unsaved work could not be saved automatically."},
        {[]() -> UnsavedWorkOutcome { throw std::runtime_error("disk full"); },
         "Your unsaved work could not be saved automatically."},
    };
    for (const auto& c : cases) {
        deviceLost = false;
        saveUnsavedWorkOnDeviceLost = c.save;
        const std::string log = Run(0x8255);
        EXPECT_NE(log.find(c.says), std::string::npos) << log;
    }
}

// An idle frame is drawn again only when its picture changed.
TEST(IdleFrames, FingerprintFollowsWhatIsOnScreen)
{
    zktest::ImGuiHarness ui;
    std::string text = "Ready";
    ImVec4 color(1, 1, 1, 1);
    auto body = [&] {
        ImGui::SetNextWindowPos(ImVec2(10, 10));
        ImGui::SetNextWindowSize(ImVec2(300, 100));
        ImGui::Begin("##status");
        ImGui::TextColored(color, "%s", text.c_str());
        ImGui::End();
    };
    ui.Frame(body);
    ui.Frame(body);
    const uint64_t still = DrawDataFingerprint(ui.LastDrawData());
    EXPECT_NE(still, 0u);
    ui.Frame(body);
    EXPECT_EQ(DrawDataFingerprint(ui.LastDrawData()), still) << "nothing changed";
    EXPECT_FALSE(DrawDataHasTextureWork(ui.LastDrawData()));

    text = "Readz";  // same length, one glyph differs
    ui.Frame(body);
    EXPECT_NE(DrawDataFingerprint(ui.LastDrawData()), still);
    text = "Ready";
    ui.Frame(body);
    EXPECT_EQ(DrawDataFingerprint(ui.LastDrawData()), still);
    color = ImVec4(1, 1, 1, 0.98f);  // a fade step
    ui.Frame(body);
    EXPECT_NE(DrawDataFingerprint(ui.LastDrawData()), still);
    EXPECT_EQ(DrawDataFingerprint(nullptr), 0u);
}

// The fingerprint takes the draw data in words: a change of any one byte of the vertices or
// indices, wherever it falls in a word or in an odd-sized tail, still changes it.
TEST(IdleFrames, FingerprintSeesEveryByte)
{
    ImDrawListSharedData shared;
    ImDrawList list(&shared);
    list.VtxBuffer.resize(151);  // 3,020 bytes: a tail of four
    list.IdxBuffer.resize(303);  // 606 bytes: a tail of six
    for (int i = 0; i < list.VtxBuffer.Size; ++i)
        list.VtxBuffer[i] = ImDrawVert{ImVec2(float(i), 2.0f * float(i)), ImVec2(0.5f, 0.25f), IM_COL32(i, 2 * i, 3, 255)};
    for (int i = 0; i < list.IdxBuffer.Size; ++i) list.IdxBuffer[i] = ImDrawIdx(i % 151);
    ImDrawData data;
    data.Valid = true;
    data.CmdLists.push_back(&list);
    const uint64_t base = DrawDataFingerprint(&data);
    for (auto [bytes, size] : {std::pair{reinterpret_cast<unsigned char*>(list.VtxBuffer.Data), list.VtxBuffer.size_in_bytes()},
                               std::pair{reinterpret_cast<unsigned char*>(list.IdxBuffer.Data), list.IdxBuffer.size_in_bytes()}})
        for (int i = 0; i < size; ++i)
            for (unsigned char flip : {0x01, 0x80}) {
                bytes[i] ^= flip;
                EXPECT_NE(DrawDataFingerprint(&data), base) << "byte " << i << " of " << size;
                bytes[i] ^= flip;
            }
    EXPECT_EQ(DrawDataFingerprint(&data), base);
    data.CmdLists.clear();
}

}  // namespace

// Every source of activity the loop reads itself keeps it rendering; nothing keeps it awake
// when all are quiet (without a GUI context only the program's own state counts).
TEST(LoopActivity, EachSourceKeepsTheLoopRendering)
{
    struct Source {
        const char* what;
        void (*set)(bool on);
    };
    const Source sources[] = {
        {"playback", [](bool on) { appState.playing = on; }},
        {"busy work", [](bool on) { appState.busyWork.busy.store(on); }},
        {"trace analysis", [](bool on) { traceRunning.store(on); }},
        {"status message", [](bool on) { appState.statusMessageTime = on ? 1.5f : 0.0f; }},
        {"library scan", [](bool on) { libraryManager.scanning.store(on); }},
        {"export", [](bool on) { exportState.exporting.store(on); }},
        {"video load", [](bool on) { videoLoadState.store(on ? 1 : 2); }},
        {"event drag", [](bool on) { appState.timelineDragging = on; }},
        {"edge drag", [](bool on) { appState.timelineEdgeDragEvent = on ? 3 : -1; }},
        {"drop hover", [](bool on) { appState.dropState.dragHasAudio = on; }},
        {"animation", [](bool on) { uiAnimating = on; }},
    };
    ASSERT_EQ(ImGui::GetCurrentContext(), nullptr);
    for (const Source& s : sources) s.set(false);
    EXPECT_FALSE(LoopIsActive(CurrentLoopActivity())) << "all quiet";
    for (const Source& s : sources) {
        s.set(true);
        EXPECT_TRUE(LoopIsActive(CurrentLoopActivity())) << s.what;
        s.set(false);
    }
    videoLoadState.store(0);
}
