// The project tab's frame and track layout editor: label width, adding busses, the busy lock and
// reordering by the row grips.
#include <gtest/gtest.h>

#include <cmath>
#include <utility>

extern "C" {
#include <libavutil/timecode.h>
}

#include "audio/mix_engine.h"
#include "export/delivery_preview.h"
#include "model/app_state.h"
#include "model/project.h"
#include "model/track_layout.h"
#include "model/undo.h"
#include "layout_fixture.h"
#include "support/imgui_harness.h"
#include "imgui_internal.h"
#include "panel_test_clicks.h"
#include "ui/shell/theme.h"
#include "base/timecode.h"
#include "ui/panels/project_tab.h"
#include "ui/timeline/timeline_colors.h"

namespace {

// The expected widths all fit the smaller of 8 x font and w - 140. At w 400 and font 15 that is
// min(120, 260) = 120; at w 300 and font 25 it is min(200, 160) = 160. There is no floor at zero:
// w 100 gives -40.
TEST(ProjectLabelWidth, ClampsBetweenContentAndFontSize)
{
    struct Case {
        float w, font, L;
    } cases[] = {{400, 15, 120}, {400, 25, 200}, {300, 25, 160}, {200, 10, 60}, {100, 10, -40}, {600, 20, 160}};
    for (const Case& c : cases) EXPECT_EQ(ProjectLabelWidth(c.w, c.font), c.L) << c.w << " " << c.font;
}

// Draws the tab in a headless ImGui context. The project and app state are globals that outlive a
// test, so what SetUp does not reset has to be put back by the test that changed it.
class ProjectTabTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The tests below count on exactly three busses, as in the three grips, menus and arrows
        // they assert.
        zktest::ResetToDefaultBusses();
        appState.dirty = false;
        layout.sidePanelWidth = 420;
        layout.panelHeight = 1100;
        layout.fontSize = 15;
    }
    // Runs even after a failed ASSERT has left a test early, so a busy flag that is still set
    // cannot lock the tab in the next test.
    void TearDown() override { appState.busyWork.busy = false; }
    void Draw()
    {
        // A fixed position and size, with moving switched off, keep item rectangles in the same
        // place from frame to frame. The tests click at coordinates taken from an earlier frame.
        ImGui::SetNextWindowPos(ImVec2(0, 0));
        ImGui::SetNextWindowSize(ImVec2(440, 1140));
        ImGui::Begin("side", nullptr, ImGuiWindowFlags_NoMove | ImGuiWindowFlags_NoTitleBar);
        DrawProjectTab(ImGui::GetWindowDrawList(), layout);
        ImGui::End();
    }
    UILayout layout;
    zktest::ImGuiHarness h{ImVec2(1280, 1200)};
};

TEST_F(ProjectTabTest, AddBusIsLockedWhileBusy)
{
    auto body = [&] { Draw(); };
    h.Frame(body);
    appState.busyWork.busy = true;
    h.Frame(body);
    // The button is still found while busy, so ClickItem succeeds; it is the unchanged count of 3
    // that shows the lock. The same click after the flag clears proves that the button works
    // otherwise.
    ASSERT_TRUE(h.ClickItem("+ Add bus", body));
    EXPECT_EQ(activeProject.trackLayout.busCount, 3);
    appState.busyWork.busy = false;
    h.Frame(body);
    ASSERT_TRUE(h.ClickItem("+ Add bus", body));
    EXPECT_EQ(activeProject.trackLayout.busCount, 4);
    // The new bus takes the next free slot, index 3, and its default name counts from one.
    EXPECT_STREQ(activeProject.trackLayout.busses[3].name, "Bus 4");
}

TEST_F(ProjectTabTest, NormalizeSwitchReachesTheMixer)
{
    auto body = [&] { Draw(); };
    // Project and engine both start at 1, so one click has to bring each of them to 0. An engine
    // left at its old value would fail the second check.
    activeProject.normalizeLUFS = 1;
    liveMixEngine.normaliseToTargets = 1;
    h.Frame(body);
    ASSERT_TRUE(h.ClickItem("Normalize##s", body));
    EXPECT_EQ(activeProject.normalizeLUFS, 0);
    EXPECT_EQ(liveMixEngine.normaliseToTargets.load(), 0);
    EXPECT_TRUE(appState.dirty);
}

TEST_F(ProjectTabTest, DraggingTheLastRowAboveTheFirst)
{
    auto body = [&] { Draw(); };
    h.Frame(body);
    // The centres are collected in drawing order, so grips[2] belongs to the bottom row. They are
    // copied as values because the later frames record their items anew.
    std::vector<ImVec2> grips;
    for (const zktest::DrawnItem& item : h.Items())
        if (item.label == "##grip") grips.push_back(item.rect.GetCenter());
    ASSERT_EQ(grips.size(), 3u);
    // Each input step gets its own frame: ImGui must see the pointer over the grip before the
    // press, and the press before the move. Sent together, they might not count as a drag that
    // began on this grip.
    h.MoveMouse(grips[2]);
    h.Frame(body);
    h.MouseButton(0, true);
    h.Frame(body);
    h.MoveMouse(ImVec2(grips[0].x, grips[0].y - 12));
    h.Frame(body);
    h.Frame(body);
    h.MouseButton(0, false);
    h.Frame(body);
    h.Frame(body);
    // busOrder holds the bus index shown in each row. Lifting the last of 0, 1, 2 above the first
    // gives 2, 0, 1, so the former first bus now stands in row 1.
    EXPECT_EQ(activeProject.trackLayout.busOrder[0], 2);
    EXPECT_EQ(activeProject.trackLayout.busOrder[1], 0);

    // A click on a grip without moving changes nothing.
    const size_t undo = UndoStackSize();
    // The point was taken before the reorder but still hits the middle grip, since all three rows
    // are collapsed and equally tall. The undo count proves that a press and release without
    // travel records no step.
    h.Click(grips[1], body);
    h.Frame(body);
    EXPECT_EQ(UndoStackSize(), undo);
}

TEST_F(ProjectTabTest, ClickOnADeclaringBusSummarySwitchesDeliveryMonitoring)
{
    TrackLayout& L = activeProject.trackLayout;
    // Kept so that the last line can restore it in the shared project.
    const auto normalize = activeProject.normalizeLUFS;
    activeProject.normalizeLUFS = 0;
    L.busses[0].trackGroupCount = 1;
    // The fields are the number of tracks, the format and the label: two stereo tracks called FX.
    // One such group is enough for the bus to count as declaring.
    L.busses[0].trackGroups[0] = BusTrackGroup{2, 1, "FX"};
    deliveryPreview.monitorDelivery = false;
    auto body = [&] { Draw(); };
    h.Frame(body);
    // Menu labels are matched by their ending. The length test comes first because size() is
    // unsigned: for a shorter label size() - 5 would wrap round and compare would throw.
    std::vector<ImRect> menus;
    for (const zktest::DrawnItem& item : h.Items())
        if (item.label.size() >= 5 && item.label.compare(item.label.size() - 5, 5, "##ovf") == 0) menus.push_back(item.rect);
    ASSERT_EQ(menus.size(), 3u);
    // The summary ends 10 px left of the menu button.
    const ImVec2 onSummary(menus[0].Min.x - 14, menus[0].GetCenter().y);
    // The body overwrites this on every frame it draws, so it ends up holding the time of the last
    // frame that Click ran.
    double clickedAt = 0.0;
    h.Click(onSummary, [&] {
        clickedAt = ImGui::GetTime();
        body();
    });
    EXPECT_TRUE(deliveryPreview.monitorDelivery);
    // The switch takes effect 0.4 s after the click. The tolerance of 0.05 s covers the gap
    // between the frame that handled the click and the last one timed.
    EXPECT_NEAR(deliveryPreview.monitorInstallAt, clickedAt + 0.4, 0.05);
    h.Click(onSummary, body);
    EXPECT_FALSE(deliveryPreview.monitorDelivery);
    // A bus without declarations ("Auto") does not switch it.
    h.Click(ImVec2(menus[1].Min.x - 14, menus[1].GetCenter().y), body);
    EXPECT_FALSE(deliveryPreview.monitorDelivery);
    activeProject.normalizeLUFS = normalize;
}

// Whether any vertex of the last frame has exactly this colour.
bool FrameHasColour(const zktest::ImGuiHarness& h, ImU32 colour)
{
    // These are the colours given to the draw lists, before any blending, so a translucent colour
    // is matched by its own alpha and not by how it looks over the background. The lists of all
    // windows are searched, popups included.
    const ImDrawData* data = h.LastDrawData();
    for (const ImDrawList* list : data->CmdLists)
        for (const ImDrawVert& v : list->VtxBuffer)
            if (v.col == colour) return true;
    return false;
}

// Replaces the alpha byte and keeps the colour channels: 0xFF332211 with a = 0xEB becomes
// 0xEB332211. The alpha is expected in 0..255.
ImU32 Alpha(ImU32 c, int a) { return (c & ~IM_COL32_A_MASK) | (ImU32(a) << IM_COL32_A_SHIFT); }

TEST_F(ProjectTabTest, GripsAreBusColouredSquaresThatBrightenOnHoverInRowsOfFixedPitch)
{
    auto body = [&] { Draw(); };
    h.Frame(body);
    std::vector<ImRect> grips;
    for (const zktest::DrawnItem& item : h.Items())
        if (item.label == "##grip") grips.push_back(item.rect);
    ASSERT_EQ(grips.size(), 3u);
    float frameHeight = 0;
    // The frame height follows the current font size and padding, so it is read inside a frame,
    // just before the tab draws.
    h.Frame([&] { frameHeight = ImGui::GetFrameHeight(); body(); });
    EXPECT_FLOAT_EQ(grips[0].GetWidth(), frameHeight);
    EXPECT_FLOAT_EQ(grips[0].GetHeight(), frameHeight);
    // A collapsed row is 12 + h tall and the next starts 2 px below it.
    EXPECT_FLOAT_EQ(grips[1].Min.y - grips[0].Min.y, 14 + frameHeight);
    EXPECT_FLOAT_EQ(grips[0].Min.x, grips[1].Min.x);

    // With the default order, row 1 shows bus 1, so its colour can be looked for while the pointer
    // is over grips[1].
    const ImU32 c1 = LaneColor(activeProject.trackLayout.busses[1].colorIdx);
    EXPECT_TRUE(FrameHasColour(h, Alpha(c1, 0xEB)));
    EXPECT_TRUE(FrameHasColour(h, IM_COL32(255, 255, 255, 0xBE)));
    EXPECT_TRUE(FrameHasColour(h, Alpha(c1, 0xAA)));  // the row outline
    // The opaque colour must be missing at rest; otherwise finding it after the pointer moves
    // would not prove that hovering brightens the grip.
    EXPECT_FALSE(FrameHasColour(h, Alpha(c1, 0xFF)));
    h.MoveMouse(grips[1].GetCenter());
    h.Frame(body);
    h.Frame(body);
    EXPECT_TRUE(FrameHasColour(h, Alpha(c1, 0xFF)));
    EXPECT_TRUE(FrameHasColour(h, IM_COL32(255, 255, 255, 0xFF)));
    EXPECT_NE(h.DrawnText().find("Reorder"), std::string::npos);
    // Holding the button gives a third fill alpha, 0xD2, after 0xEB at rest and 0xFF on hover. The
    // pointer stays still, so the rows keep their order.
    h.MouseButton(0, true);
    h.Frame(body);
    EXPECT_TRUE(FrameHasColour(h, Alpha(c1, 0xD2)));
    h.MouseButton(0, false);
    h.Frame(body);
}

// In a tab short enough to scroll, the rows end left of the scroll bar: the menu button keeps its
// 9 px margin from the content region's right edge instead of sitting under the bar.
TEST_F(ProjectTabTest, RowsEndLeftOfTheScrollBarWhenTheTabScrolls)
{
    // A height well below what the rows and fields need makes the tab scroll, while the window
    // around it keeps its size.
    layout.panelHeight = 300;
    auto body = [&] { Draw(); };
    // ImGui decides on a scroll bar from the content size measured in the frame before, so the row
    // width settles only after further frames.
    h.Frame(body);
    h.Frame(body);
    h.Frame(body);
    ImRect grip, menu;
    bool haveGrip = false, haveMenu = false;
    for (const zktest::DrawnItem& item : h.Items()) {
        // Only the first grip and the first menu button are kept, so both rectangles come from the
        // same row.
        if (!haveGrip && item.label == "##grip") grip = item.rect, haveGrip = true;
        if (!haveMenu && item.label.size() >= 5 && item.label.compare(item.label.size() - 5, 5, "##ovf") == 0)
            menu = item.rect, haveMenu = true;
    }
    ASSERT_TRUE(haveGrip && haveMenu);
    // The content's left edge is worked back from the grip, which is inset by 9 px. Its width is
    // 420 - 32 = 388 px less the scroll bar, and the menu button ends 9 px short of that on the
    // right.
    const float left = grip.Min.x - 9;
    const float contentRight = left + (layout.sidePanelWidth - 32) - ImGui::GetStyle().ScrollbarSize;
    EXPECT_NEAR(menu.Max.x, contentRight - 9, 0.5f);
}

// The row menu is one of the panels' popups: their padding and fill, not the GUI's defaults.
TEST_F(ProjectTabTest, RowMenuOpensInThePopupStyle)
{
    auto body = [&] { Draw(); };
    h.Frame(body);
    ASSERT_TRUE(zktest::ClickItemEndingWith(h, "##ovf", body));
    // The entry in the popup stack gets its window only once the popup has been begun, and a new
    // auto-sized window is hidden while it is measured. The extra frames let it exist and be drawn
    // before it is inspected.
    h.Frame(body);
    h.Frame(body);
    const ImGuiContext& g = *ImGui::GetCurrentContext();
    ASSERT_FALSE(g.OpenPopupStack.empty());
    const ImGuiWindow* popup = g.OpenPopupStack.back().Window;
    ASSERT_NE(popup, nullptr);
    EXPECT_EQ(popup->WindowPadding.x, 10.0f);
    EXPECT_EQ(popup->WindowPadding.y, 10.0f);
    EXPECT_EQ(popup->WindowRounding, 6.0f);
    EXPECT_TRUE(FrameHasColour(h, themePalette[Theme::popupBg]));
    EXPECT_NE(h.DrawnText().find("Duplicate"), std::string::npos);
}

}  // namespace

namespace {

// Turns the stored seconds back into frames and then text with the project's current rate and
// drop-frame flag, so a change to either that left startTC alone could show up as a different
// label.
std::string StartLabel()
{
    char buf[32];
    const TimecodeBase base = MakeTimecodeBase(activeProject.fps, activeProject.dropFrame != 0);
    FormatTimecode(SecondsToFrames(activeProject.startTC, base), base, buf, sizeof buf);
    return buf;
}

// The label is what must survive a rate change; the seconds may move to fit it. From 29.97 to
// 23.976 both stay: 108000 x 1001/30000 and 86400 x 1001/24000 are each 3603.6 s.
TEST(TimelineSettings, RateAndDropFrameChangesKeepTheStartLabel)
{
    struct Case {
        float fromFps;
        const char* start;
        float toFps;
        const char* expected;
    } cases[] = {
        {24.0f, "01:00:00:00", 25.0f, "01:00:00:00"},
        {25.0f, "00:59:59:24", 24.0f, "00:59:59:23"},  // frames clamp to the new rate
        {29.97f, "01:00:00:00", 23.976f, "01:00:00:00"},
    };
    for (const Case& c : cases) {
        activeProject.fps = c.fromFps;
        activeProject.dropFrame = 0;
        double seconds = 0;
        ASSERT_TRUE(TimecodeTextToSeconds(c.start, c.fromFps, false, &seconds)) << c.start;
        // Near 3600 a float has steps of about 0.00024 s, far below the length of a frame, so
        // rounding to whole frames still recovers the label.
        activeProject.startTC = (float)seconds;
        ChangeProjectFrameRate(c.toFps);
        EXPECT_EQ(activeProject.fps, c.toFps);
        EXPECT_EQ(StartLabel(), c.expected) << c.fromFps << " -> " << c.toFps;
    }

    // 29.97 drop-frame on: the label stays, the seconds change.
    activeProject.fps = 29.97f;
    activeProject.dropFrame = 0;
    double seconds = 0;
    ASSERT_TRUE(TimecodeTextToSeconds("01:00:00:00", 29.97, false, &seconds));
    activeProject.startTC = (float)seconds;
    SetProjectDropFrame(true);
    EXPECT_EQ(StartLabel(), "01:00:00;00");
    // Without drop-frame the label is frame 108000, or 3603.6 s. With it, an hour is 107892
    // frames, or 3599.9964 s, so startTC has to change if the label is to stay.
    EXPECT_NE(activeProject.startTC, (float)seconds);
    // Puts the shared project back, as no fixture does it for these tests.
    activeProject.fps = 24.0f;
    activeProject.dropFrame = 0;
    activeProject.startTC = 0.0f;
}

TEST(TimelineSettings, TimecodeTextParsing)
{
    double s = -1;
    // Three fields are hours, minutes and seconds without frames, and single digits are accepted:
    // 3600 + 120 + 3 = 3723.
    EXPECT_TRUE(TimecodeTextToSeconds("1:2:3", 24, false, &s));
    EXPECT_DOUBLE_EQ(s, 3723.0);
    s = -1;
    EXPECT_FALSE(TimecodeTextToSeconds("01:00", 24, false, &s));
    // Text that is refused leaves the output as it was, here the -1 set beforehand.
    EXPECT_EQ(s, -1);
    EXPECT_TRUE(TimecodeTextToSeconds("00:00:00:10", 25, false, &s));
    EXPECT_DOUBLE_EQ(s, 0.4);
    EXPECT_TRUE(TimecodeTextToSeconds("00:00:01:00", 29.97, false, &s));
    // The frame field counts at the nominal rate of 30, but each frame lasts 1001/30000 s, so a
    // labelled second is 30 x 1001/30000 = 1.001 s.
    EXPECT_NEAR(s, 1.001, 1e-9);
}

AVRational RationalOf(float fps)
{
    // The tolerance of 0.01 accepts the rounded decimal rates but keeps them apart from 24 and 30,
    // which are 0.024 and 0.03 away. Other rates become whole numbers, such as 25/1.
    if (std::fabs(fps - 23.976f) < 0.01f) return {24000, 1001};
    if (std::fabs(fps - 29.97f) < 0.01f) return {30000, 1001};
    return {int(fps + 0.5f), 1};
}

// The label libavutil writes for a time in seconds at a rate (drop-frame from the flag).
std::string LibavLabel(double seconds, float fps, bool dropFrame)
{
    const AVRational rate = RationalOf(fps);
    AVTimecode tc;
    // Starting at frame 0 makes the frame number passed below the absolute position of the label.
    // A zero return means that libavutil accepts the rate together with the flag.
    EXPECT_EQ(av_timecode_init(&tc, rate, dropFrame ? AV_TIMECODE_FLAG_DROPFRAME : 0, 0, nullptr), 0);
    char buf[AV_TIMECODE_STR_SIZE];
    // Rounds to the nearest frame because a time that passed through a float rarely falls exactly
    // on one. The returned pointer refers to buf, and the std::string result copies the text
    // before buf goes away.
    return av_timecode_make_string(&tc, buf, int(std::llround(seconds * rate.num / rate.den)));
}

// Frames libavutil reads from a label at a rate; -1 when it refuses it.
int LibavFrames(const char* label, float fps)
{
    AVTimecode tc;
    // A semicolon before the frame field makes libavutil read the label as drop-frame, so
    // "01:00:00;00" at 29.97 gives 107892 and not 108000.
    if (av_timecode_init_from_string(&tc, RationalOf(fps), label, nullptr) != 0) return -1;
    return tc.start;
}

TEST(TimelineSettings, RateAndDropFrameCasesAgreeWithLibavutil)
{
    struct Case {
        float fromFps;
        const char* start;
        float toFps;
        bool toDrop;
    } cases[] = {
        {24.0f, "01:00:00:00", 25.0f, false}, {25.0f, "00:59:59:24", 24.0f, false},
        {29.97f, "01:00:00:00", 23.976f, false}, {29.97f, "01:00:00:00", 29.97f, true},
    };
    for (const Case& c : cases) {
        activeProject.fps = c.fromFps;
        activeProject.dropFrame = 0;
        double seconds = 0;
        ASSERT_TRUE(TimecodeTextToSeconds(c.start, c.fromFps, false, &seconds)) << c.start;
        const AVRational from = RationalOf(c.fromFps);
        EXPECT_NEAR(seconds, double(LibavFrames(c.start, c.fromFps)) * from.den / from.num, 1e-9) << c.start;
        activeProject.startTC = (float)seconds;
        // The drop-frame case keeps its rate of 29.97 and changes the flag alone, so it goes
        // through the other setter.
        if (c.toDrop)
            SetProjectDropFrame(true);
        else
            ChangeProjectFrameRate(c.toFps);
        EXPECT_EQ(StartLabel(), LibavLabel(activeProject.startTC, c.toFps, c.toDrop)) << c.start << " at " << c.toFps;
        // The start reads the same label at the new rate, clamped to its last frame.
        std::string label = c.start;
        // Index 8 is the separator between seconds and frames in HH:MM:SS:FF. Writing ';' there
        // tells libavutil to count the expected label as drop-frame.
        if (c.toDrop) label[8] = ';';
        if (c.fromFps == 25.0f && c.toFps == 24.0f) label = "00:59:59:23";
        const AVRational to = RationalOf(c.toFps);
        // The margin is wider than the 1e-9 used for the parsed double, because startTC is a float
        // and can be off by about 0.0001 s at this size.
        EXPECT_NEAR(activeProject.startTC, double(LibavFrames(label.c_str(), c.toFps)) * to.den / to.num, 1e-3) << label;
    }
    activeProject.fps = 24.0f;
    activeProject.dropFrame = 0;
    activeProject.startTC = 0.0f;

    // Four fields read as libavutil reads them; the duration field holds at least 1 s.
    double s = 0;
    ASSERT_TRUE(TimecodeTextToSeconds("00:00:00:10", 25, false, &s));
    EXPECT_DOUBLE_EQ(s, LibavFrames("00:00:00:10", 25) / 25.0);
    EXPECT_LT(s, 1.0);
    EXPECT_EQ(LibavFrames("01:00", 25), -1);
    EXPECT_FALSE(TimecodeTextToSeconds("01:00", 25, false, &s));
}

TEST_F(ProjectTabTest, DurationTypedBelowASecondHoldsOneSecond)
{
    activeProject.fps = 25.0f;
    activeProject.dropFrame = 0;
    // A start well away from 1 s means that the value checked below can only come from the edit.
    activeProject.totalDuration = 60.0f;
    auto body = [&] { Draw(); };
    h.Frame(body);
    ASSERT_TRUE(h.ClickItem("Timeline duration##dur", body));
    // Selects the old text so that the typed characters replace it. The frame after Chars lets the
    // field take them in before Enter commits.
    h.PressKey(ImGuiMod_Ctrl | ImGuiKey_A, body);
    h.Chars("00:00:00:10");
    h.Frame(body);
    h.PressKey(ImGuiKey_Enter, body);
    // At 25 fps ten frames are 0.4 s, which the field raises to its minimum of 1 s.
    EXPECT_FLOAT_EQ(activeProject.totalDuration, 1.0f);
    EXPECT_TRUE(appState.dirty);
    activeProject.fps = 24.0f;
}

TEST_F(ProjectTabTest, BusyLocksLayoutAndRateButNotTimelineFields)
{
    auto body = [&] { Draw(); };
    h.Frame(body);
    appState.busyWork.busy = true;
    h.Frame(body);
    // The combos carry no label in the record: the rate combo is two items before the start field.
    const zktest::DrawnItem* rate = nullptr;
    const auto& items = h.Items();
    // Starting at 2 keeps items[i - 2] inside the list.
    for (size_t i = 2; i < items.size(); ++i)
        if (items[i].label == "Start timecode##s") rate = &items[i - 2];
    const zktest::DrawnItem* duration = h.FindItem("Timeline duration##dur");
    ASSERT_NE(rate, nullptr);
    ASSERT_NE(duration, nullptr);
    const int before = appState.projectSampleRate;
    // Both centres are copied before more frames are drawn. The same point is clicked again after
    // the lock ends, which shows that the earlier click failed because of the lock and not because
    // it missed the combo.
    const ImVec2 rateAt = rate->rect.GetCenter();
    const ImVec2 durationAt = duration->rect.GetCenter();
    h.Click(rateAt, body);
    h.Frame(body);
    EXPECT_EQ(h.FindItem("44100 Hz"), nullptr);  // the list never opened
    EXPECT_EQ(appState.projectSampleRate, before);

    // The duration field still edits: 00:00:00:10 is below the 1 s minimum.
    activeProject.fps = 25.0f;
    h.Click(durationAt, body);
    h.PressKey(ImGuiMod_Ctrl | ImGuiKey_A, body);
    h.Chars("00:00:00:10");
    h.Frame(body);
    h.PressKey(ImGuiKey_Enter, body);
    EXPECT_EQ(activeProject.totalDuration, 1.0f);
    activeProject.fps = 24.0f;
    activeProject.totalDuration = 30.0f;

    appState.busyWork.busy = false;
    h.Frame(body);
    h.Click(rateAt, body);
    h.Frame(body);
    EXPECT_NE(h.FindItem("44100 Hz"), nullptr);  // free again once the work ended
}

// A new project rate drops the delivery preview, whose voices were rendered at the old rate; the
// engine's own rate is left to the UI root's frame duties.
TEST_F(ProjectTabTest, RateChangeDropsTheDeliveryPreview)
{
    auto body = [&] { Draw(); };
    h.Frame(body);
    const zktest::DrawnItem* rate = nullptr;
    const auto& items = h.Items();
    for (size_t i = 2; i < items.size(); ++i)
        if (items[i].label == "Start timecode##s") rate = &items[i - 2];
    ASSERT_NE(rate, nullptr);
    const int before = appState.projectSampleRate;
    // Taken before the click so that the test can prove the tab leaves the engine's rate alone.
    const int32_t engineRate = liveMixEngine.sampleRate.load();
    liveMixEngine.foldPreviewActive = 1;
    h.Click(rate->rect.GetCenter(), body);
    h.Frame(body);
    // Picks whichever rate is not current, so the choice is a real change whatever the project
    // started with.
    const char* other = before == 44100 ? "48000 Hz" : "44100 Hz";
    ASSERT_TRUE(h.ClickItem(other, body));
    h.Frame(body);
    EXPECT_EQ(appState.projectSampleRate, before == 44100 ? 48000 : 44100);
    EXPECT_EQ(liveMixEngine.foldPreviewActive, 0);
    EXPECT_EQ(liveMixEngine.sampleRate.load(), engineRate);
    appState.projectSampleRate = before;
    appState.dirty = false;
}

TEST_F(ProjectTabTest, ScaleChangeWhileBusyDefersTheRebuild)
{
    activeProject.layers.resize(1);
    appState.deferredRebuild = 0;
    appState.busyWork.busy = true;
    // While work runs the call only raises deferredRebuild, leaving the rebuild for later. The
    // flag and the layer are global, so both are cleared again afterwards.
    RebuildForScaleChange("Applying musical scale");
    EXPECT_EQ(appState.deferredRebuild.load(), 1);
    appState.deferredRebuild = 0;
    activeProject.layers.clear();
}

}  // namespace

namespace {

TEST_F(ProjectTabTest, TrackGroupsAndHomeChipsOfAnExpandedRow)
{
    auto body = [&] { Draw(); };
    TrackLayout& L = activeProject.trackLayout;
    h.Frame(body);
    // Expand the rows of FX A (index 0) and FX C (index 2).
    std::vector<ImVec2> arrows;
    for (const zktest::DrawnItem& item : h.Items())
        if (item.label == "##ar") arrows.push_back(item.rect.GetCenter());
    ASSERT_EQ(arrows.size(), 3u);
    // The lower row is opened first. Opening the top row pushes the others down, which would make
    // the stored position of arrows[2] wrong.
    h.Click(arrows[2], body);
    h.Click(arrows[0], body);
    h.Frame(body);

    ASSERT_TRUE(h.ClickItem("+ Track Group", body));  // FX A: first "+ Track Group"
    EXPECT_EQ(L.busses[0].trackGroupCount, 1);
    // The first group of an empty bus is two stereo tracks.
    EXPECT_EQ(L.busses[0].trackGroups[0].n, 2);
    EXPECT_EQ(L.busses[0].trackGroups[0].fmt, 1);
    // Gives the group values other than the defaults, so the next click proves that an added group
    // copies the one before it.
    L.busses[0].trackGroups[0] = BusTrackGroup{4, 2, "FX"};
    h.Frame(body);
    ASSERT_TRUE(h.ClickItem("+ Track Group", body));
    EXPECT_EQ(L.busses[0].trackGroupCount, 2);
    EXPECT_EQ(L.busses[0].trackGroups[1], (BusTrackGroup{4, 2, "FX"}));
    // The label starts with the UTF-8 bytes of the multiplication sign. Both groups are equal
    // here, so only the count is checked.
    ASSERT_TRUE(h.ClickItem("\xC3\x97##rmslot", body));
    EXPECT_EQ(L.busses[0].trackGroupCount, 1);

    // A typed track count holds within 1..32.
    for (const auto& [typed, kept] : {std::pair<const char*, int>{"40", 32}, {"0", 1}, {"7", 7}}) {
        for (int i = 0; i < 30; i++) h.Frame(body);  // past the double-click time
        // The field is looked up afresh in each round, since the pointer belongs to the record of
        // an earlier frame.
        const zktest::DrawnItem* count = h.FindItem("##n");
        ASSERT_TRUE(count);
        const ImVec2 at = count->rect.GetCenter();
        h.Click(at, body);
        h.Click(at, body);  // a double click types into the field
        h.PressKey(ImGuiMod_Ctrl | ImGuiKey_A, body);
        h.Chars(typed);
        h.Frame(body);
        h.PressKey(ImGuiKey_Enter, body);
        EXPECT_EQ(L.busses[0].trackGroups[0].n, kept) << typed;
    }

    // Full bus: no "+ Track Group" in its row (FX C's row has none either: collapse check by count).
    L.busses[0].trackGroupCount = 8;
    h.Frame(body);
    int addButtons = 0;
    // The comparison adds 1 for each match. FX C is still expanded and below the limit of eight
    // groups, so its button is the one left.
    for (const zktest::DrawnItem& item : h.Items()) addButtons += item.label == "+ Track Group";
    EXPECT_EQ(addButtons, 1);  // only FX C's
    L.busses[0].trackGroupCount = 1;

    // Bed's home moves from FX C to FX A through its chip; Scatter never has a chip.
    ASSERT_EQ(L.shapeHome[ShapeType_Bed], 2);
    h.Frame(body);
    EXPECT_EQ(h.FindItem("Scatter"), nullptr);
    // The first click opens the chip's menu, the frame after it draws the list, and the second
    // click picks the new home. shapeHome stores a bus index, so it goes from 2 to 0.
    ASSERT_TRUE(h.ClickItem("Bed", body));
    h.Frame(body);
    ASSERT_TRUE(h.ClickItem("FX A", body));
    EXPECT_EQ(L.shapeHome[ShapeType_Bed], 0);
    EXPECT_TRUE(appState.dirty);
}

}  // namespace

namespace {

TEST(BusSummary, AutoGroupsAndFitCounts)
{
    Bus bus;
    BusDeliveryInfo none;
    std::string summary, tooltip;
    BuildBusSummary(bus, none, summary, tooltip);
    EXPECT_EQ(summary, "Auto");
    EXPECT_EQ(tooltip, "");

    bus.trackGroupCount = 2;
    bus.trackGroups[0] = BusTrackGroup{2, 1, "Dialog"};
    // Format 7 lies past the last known one and is read as 7.1. The empty label also shows that
    // the tooltip then leaves out the comma and the name.
    bus.trackGroups[1] = BusTrackGroup{1, 7, ""};  // format clamps to 7.1
    BusDeliveryInfo declared;
    declared.hasDeclaredTracks = true;
    BuildBusSummary(bus, declared, summary, tooltip);
    EXPECT_EQ(summary, "2 x stereo, 1 x 7.1,  0 used");
    EXPECT_EQ(tooltip, "2 x stereo,  Dialog\n1 x 7.1");

    // The tail drops what is zero: no folds removes the arrow part, and no third-role lanes
    // removes "OUT". One fold is singular and two are plural.
    struct Case {
        int used, folds, out;
        const char* tail;
    } cases[] = {{2, 1, 3, ",  2 used \xE2\x86\x92 1 fold, 3 OUT"},
                 {4, 2, 0, ",  4 used \xE2\x86\x92 2 folds"},
                 {3, 0, 0, ",  3 used"}};
    for (const Case& c : cases) {
        BusDeliveryInfo fit;
        fit.hasDeclaredTracks = true;
        fit.usedLanes = c.used;
        fit.compositeCount = c.folds;
        fit.role3Count = c.out;
        BuildBusSummary(bus, fit, summary, tooltip);
        EXPECT_EQ(summary, std::string("2 x stereo, 1 x 7.1") + c.tail);
    }

    // Eight long-labelled groups stay within the limits, cut on character boundaries.
    bus.trackGroupCount = 8;
    // The label is made of two-byte letters, so a cut at a fixed byte count could split one of
    // them.
    for (auto& g : bus.trackGroups) g = BusTrackGroup{32, 2, "\xC3\x9C\xC3\x9C\xC3\x9C\xC3\x9C\xC3\x9C\xC3\x9C\xC3\x9C\xC3\x9C\xC3\x9C\xC3\x9C\xC3\x9C"};
    BuildBusSummary(bus, declared, summary, tooltip);
    EXPECT_LE(summary.size(), 159u);
    EXPECT_LE(tooltip.size(), 287u);
    // 0xC3 is the first byte of each letter, so finding it at the end would mean that the cut left
    // half a character.
    EXPECT_NE(static_cast<unsigned char>(tooltip.back()), 0xC3);
}

TEST_F(ProjectTabTest, RenameRowAcceptsEmptyName)
{
    auto body = [&] { Draw(); };
    h.Frame(body);
    const zktest::DrawnItem* name = nullptr;
    // There is no break, so the pointer ends at the last match, the bottom row's arrow.
    for (const zktest::DrawnItem& item : h.Items())
        if (item.label == "##ar") name = &item;
    ASSERT_NE(name, nullptr);  // the last row's arrow; its name follows it
    const ImVec2 at(name->rect.Max.x + 20, name->rect.GetCenter().y);
    h.Click(at, body);
    h.Click(at, body);
    h.Frame(body);
    // One Backspace is enough to empty the field only if renaming starts with the whole name
    // selected.
    h.PressKey(ImGuiKey_Backspace, body);
    h.PressKey(ImGuiKey_Enter, body);
    // Rows and busses are numbered separately, so the bus behind the bottom row is found through
    // busOrder.
    const int last = activeProject.trackLayout.busOrder[2];
    EXPECT_STREQ(activeProject.trackLayout.busses[last].name, "");
    EXPECT_TRUE(appState.dirty);
}

TEST(BusSummaryGlyphs, ArrowIsInTheLoadedFonts)
{
    zktest::ImGuiHarness h;
    if (!h.FontsLoaded()) GTEST_SKIP() << "no fonts";
    // 0x2192 is the arrow that BuildBusSummary writes before the folds; a font without it would
    // show a replacement glyph there.
    EXPECT_TRUE(h.HasGlyph(0x2192));
}

}  // namespace
