// The trace tab's source card: its progress row and its three controls.
#include <gtest/gtest.h>

#include <limits>

#include "ui/shell/icons.h"
#include "support/imgui_harness.h"
#include "ui/panels/source_card.h"

namespace {

// Checks the card in two halves. The first feeds the layout arithmetic of the progress row with a
// made-up text measure, so it needs no GUI. The second draws a whole card in a harness and clicks
// its controls by id, with a counter behind each callback to tell which one ran. It keeps one card
// and one draw lambda throughout, so a change to the card shows in the frames drawn after it.
TEST(SourceCardProgress, PercentBarWidthAndFill)
{
    auto tenPerChar = [](const std::string& t) { return float(t.size()) * 10.0f; };
    // In the first two cases 28 px remain beside the bar and its text: 248 - 200 - 20 for "0%" and
    // 268 - 200 - 40 for "170%". The fill is the bar's width times the progress, as in 0.25 * 200
    // = 50, and NaN has to give an empty bar.
    struct Case {
        float cardWidth, progress;
        const char* percent;
        float bar, fill;
    } cases[] = {
        {248, 0.002f, "0%", 200, 0},        // 0.4 px of fill is not drawn
        {268, 1.7f, "170%", 200, 200},      // shown as is, filled to the end
        {90, 0.5f, "50%", 40, 20},          // too little room: still 40 px
        {1000, 0.25f, "25%", 200, 50},      // never wider than 200 px
        {248, std::numeric_limits<float>::quiet_NaN(), "0%", 200, 0},
    };
    for (const Case& c : cases) {
        const ProgressRow row = LayoutProgressRow(c.cardWidth, 10, c.progress, tenPerChar);
        EXPECT_EQ(row.percent, c.percent) << c.progress;
        EXPECT_FLOAT_EQ(row.barWidth, c.bar) << c.progress;
        EXPECT_FLOAT_EQ(row.fillWidth, c.fill) << c.progress;
    }
}

TEST(SourceCard, ControlsRunTheirCallbacksAndADisabledActionDoesNot)
{
    zktest::ImGuiHarness h;
    int toggles = 0, clears = 0, actions = 0;
    SourceCard card;
    card.title = "Picture";
    card.badge = "VID";
    card.badgeColor = IM_COL32(200, 100, 50, 255);
    card.id = "pic";
    card.toggleable = true;
    card.clearable = true;
    card.clearTooltip = "Clear the read";
    card.line1 = "Read the picture for events";
    card.line2 = "12 events";
    card.line3 = "threshold 0.50";
    card.actionLabel = "Read picture";
    card.onToggle = [&] { toggles++; };
    card.onClear = [&] { clears++; };
    card.onAction = [&] { actions++; };
    auto body = [&] {
        ImGui::SetNextWindowPos(ImVec2(0, 0));
        ImGui::SetNextWindowSize(ImVec2(400, 300));
        ImGui::Begin("trace");
        SourceCardGeometry g;
        g.origin = ImGui::GetWindowPos();
        g.top = 10;
        g.width = 260;
        g.height = 200;
        g.padding = 10;
        g.lineHeight = 18;
        g.progressHeight = 14;
        g.buttonHeight = 26;
        g.drawList = ImGui::GetWindowDrawList();
        DrawSourceCard(g, 20, card);
        ImGui::End();
    };
    h.Frame(body);
    h.Frame(body);
    const std::string text = h.DrawnText();
    EXPECT_NE(text.find("12 events"), std::string::npos);
    EXPECT_NE(text.find("threshold 0.50"), std::string::npos);
    // The ids end in the card's own id, "pic". ImGui counts the text from ## on as part of the id
    // but does not show it.
    ASSERT_TRUE(h.ClickItem("##srcTogpic", body));
    ASSERT_TRUE(h.ClickItem(ICON_CLOSE "##srcClrpic", body));
    ASSERT_TRUE(h.ClickItem("Read picture##srcActpic", body));
    EXPECT_EQ(toggles, 1);
    EXPECT_EQ(clears, 1);
    EXPECT_EQ(actions, 1);

    card.actionEnabled = false;
    card.progress = 0.42f;
    h.Frame(body);
    // The click still finds the disabled button, so the unchanged count shows that the press was
    // ignored.
    ASSERT_TRUE(h.ClickItem("Read picture##srcActpic", body));
    EXPECT_EQ(actions, 1);
    EXPECT_NE(h.DrawnText().find("42%"), std::string::npos);
    EXPECT_EQ(h.DrawnText().find("12 events"), std::string::npos);  // the progress row replaces line 2
}

}  // namespace
