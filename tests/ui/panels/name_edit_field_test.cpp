// The name field with its confirm button: focus request, whole-text replace, Enter, the button,
// and no confirmation of an empty name.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "imgui_internal.h"
#include "support/imgui_harness.h"
#include "ui/panels/name_edit_field.h"

namespace {

struct FieldWindow {
    char buffer[16] = "Layout 3";
    bool focus = true;
    int confirmations = 0;
    void operator()()
    {
        ImGui::SetNextWindowPos(ImVec2(0, 0));
        ImGui::SetNextWindowSize(ImVec2(400, 200));
        ImGui::Begin("w");
        if (NameEditRow("tplsave", buffer, sizeof buffer, "Save", 150, &focus)) confirmations++;
        ImGui::End();
    }
};

TEST(NameEditRow, FocusedFieldReplacesItsTextAndEnterConfirms)
{
    zktest::ImGuiHarness h;
    FieldWindow w;
    auto body = [&] { w(); };
    h.Frame(body);
    h.Frame(body);
    EXPECT_FALSE(w.focus);  // the request is consumed
    h.Chars("Dialog");      // the whole text was selected on entry
    h.Frame(body);
    h.PressKey(ImGuiKey_Enter, body);
    EXPECT_STREQ(w.buffer, "Dialog");
    EXPECT_EQ(w.confirmations, 1);

    ASSERT_TRUE(h.FindItem("##nm") && h.FindItem("Save"));
    const ImRect field = h.FindItem("##nm")->rect, button = h.FindItem("Save")->rect;
    EXPECT_FLOAT_EQ(field.GetWidth(), 150.0f);
    // The button is a selectable: its hit box reaches half the item spacing beyond its width.
    float labelWidth = 0.0f, halfSpacing = 0.0f, halfSpacingY = 0.0f;
    h.Frame([&] {
        labelWidth = ImGui::CalcTextSize("Save").x;
        halfSpacing = IM_TRUNC(ImGui::GetStyle().ItemSpacing.x * 0.5f);
        halfSpacingY = IM_TRUNC(ImGui::GetStyle().ItemSpacing.y * 0.5f);
    });
    EXPECT_FLOAT_EQ(button.Min.x + halfSpacing - field.Max.x, 6.0f);
    EXPECT_FLOAT_EQ(button.GetWidth() - 2 * halfSpacing, labelWidth + 16.0f);
    EXPECT_FLOAT_EQ(button.GetHeight() - 2 * halfSpacingY, field.GetHeight()) << "as high as the row";
}

TEST(NameEditRow, ButtonConfirmsOnlyANonEmptyName)
{
    zktest::ImGuiHarness h;
    FieldWindow w;
    w.focus = false;
    auto body = [&] { w(); };
    h.Frame(body);
    ASSERT_TRUE(h.ClickItem("Save", body));
    EXPECT_EQ(w.confirmations, 1);
    w.buffer[0] = '\0';
    ASSERT_TRUE(h.ClickItem("Save", body));
    EXPECT_EQ(w.confirmations, 1);
}

}  // namespace
