// The settings tab's switches, fields and lists in the real program, clicked and dragged as a
// person does: each changes its setting, and the preferences file takes the change at once,
// after the drag, or (auto-save) only with the next save, as each says.
#include <gtest/gtest.h>

#include <SDL.h>

#include <filesystem>
#include <functional>
#include <string>

#include "base/paths.h"
#include "model/app_state.h"
#include "support/gl_capture.h"
#include "support/program_driver.h"
#include "support/test_env.h"
#include "support/window_steps.h"

namespace {

namespace fs = std::filesystem;

constexpr const char* kScroll = "##settingsscroll";

// The value the preferences file holds for key ("" when the key is absent).
std::string Saved(const std::string& key)
{
    const std::string text = zktest::ReadText(fs::path(AppDataFolder()) / "com.zelkora.prefs");
    const std::string at = key + "=";
    size_t p = text.rfind("\n" + at);
    if (p == std::string::npos) {
        if (text.rfind(at, 0) != 0) return "";
        p = 0;
    } else {
        p += 1;
    }
    const size_t end = text.find_first_of("\r\n", p);
    return text.substr(p + at.size(), end == std::string::npos ? std::string::npos : end - p - at.size());
}

// Scrolls the settings until the item shows. Items scrolled out of sight above carry no label:
// to reach one of those the search starts from the top.
bool InView(zktest::ProgramDriver& program, const std::string& label, zktest::DrawnItem& item, bool fromTop = false)
{
    if (fromTop) {
        bool turned = false;
        for (const zktest::DrawnItem& area : program.Items())
            if (!turned && area.label.find(kScroll) != std::string::npos)
                turned = program.Wheel(area.rect.GetCenter().x, area.rect.GetCenter().y, 30) && program.Frames(1);
        if (!turned) return false;
    }
    return zktest::ScrollIntoView(program, label, kScroll, item);
}

bool ClickItem(zktest::ProgramDriver& program, const std::string& label, bool fromTop = false)
{
    zktest::DrawnItem item;
    return InView(program, label, item, fromTop) && program.ClickAt(item.rect.GetCenter().x, item.rect.GetCenter().y) &&
           program.Frames(2);
}

// A combo carries no label of its own: it is found by the text drawn beside it (its label, right
// of the box) or, with none, as the control right of a row's text. Opens it and clicks the entry.
bool Choose(zktest::ProgramDriver& program, const std::string& text, bool rowText, const std::string& entry)
{
    zktest::DrawnItem box, item;
    bool opened = false;
    if (rowText) {
        opened = zktest::ClickRowControl(program, text, kScroll);
    } else {
        ImRect drawn;
        // The row below it in view brings the combo into view too.
        if (!InView(program, "Normalize takes to##var", item) || !zktest::FindDrawnText(program, text, drawn, true)) return false;
        const float y = drawn.GetCenter().y;
        for (const zktest::DrawnItem& i : program.Items())
            if (i.rect.Min.y <= y && y <= i.rect.Max.y && i.rect.Max.x <= drawn.Min.x + 1 && (!box.id || i.rect.Max.x > box.rect.Max.x))
                box = i;
        opened = box.id && program.ClickAt(box.rect.Min.x + 8, box.rect.GetCenter().y);
    }
    return opened && program.Frames(2) && zktest::WaitForExactItem(program, entry, item) &&
           program.ClickAt(item.rect.GetCenter().x, item.rect.GetCenter().y) && program.Frames(2);
}

TEST(SettingsInputsWindow, SwitchesFieldsAndListsChangeTheirSettingAndSaveAsTheySay)
{
    if (!zktest::DisplayAvailable()) GTEST_SKIP() << "no display";
    zktest::ProgramDriver program;
    ASSERT_TRUE(zktest::StartQuietProgram(program));
    ASSERT_TRUE(program.PressKey(SDLK_COMMA, KMOD_LCTRL));
    ASSERT_TRUE(program.WaitUntil([] { return appState.activeTab == SideTab_Settings; }, 30, 30));

    struct Case {
        const char* name;
        std::function<bool()> input;
        std::function<std::string()> value;  // the setting after the input, as the file writes it
        const char* key;                     // its preferences key
        bool savedAtOnce;
    };
    auto flag = [&](bool& b) { return [&b, &program] {
        bool v = false;
        program.OnProgram([&] { v = b; });
        return std::string(v ? "1" : "0");
    }; };
    auto click = [&](const char* label) { return [&program, label] { return ClickItem(program, label); }; };
    // From the top of the tab down, so each item is reached by scrolling on.
    const Case cases[] = {
        {"Video Sync Offset, 40 px to the right",
         [&] {
             zktest::DrawnItem item;
             if (!InView(program, "##avsync", item, true)) return false;
             const ImVec2 c = item.rect.GetCenter();
             return program.Drag(c.x, c.y, c.x + 40, c.y, 10) && program.Frames(2);
         },
         [&] {
             float v = 0;
             program.OnProgram([&] { v = appState.avSyncOffsetMs; });
             return std::to_string(int(v));
         },
         "avSyncOffsetMs", true},
        {"Follow selection", click("Follow selection##af"), flag(appState.audioFocusLatched), "audioFocusLatched", true},
        {"Import Chains as groups", click("Import Chains as groups##chain"), flag(appState.chainsImportAsGroup), "chainsImportAsGroup", true},
        {"Extend short sources", click("Extend short sources##extshort"), flag(appState.extendShortSources), "extendShortSources", true},
        {"Auto-save, saved with the next save", click("Auto-save##as"), flag(appState.autoSaveEnabled), "autoSaveEnabled", false},
        {"Source stamp in filenames", click("Source stamp in filenames##ptok"), flag(appState.embedPrintToken), "embedPrintToken", true},
        {"Filename style", [&] { return Choose(program, "Filename style", false, "UCS-tagged"); },
         [&] {
             int v = 0;
             program.OnProgram([&] { v = appState.varNameStyle; });
             return std::to_string(v);
         },
         "varNameStyle", true},
        {"Normalize takes to", click("Normalize takes to##var"), flag(appState.varNormalize), "varNormalize", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string before = c.value(), savedBefore = Saved(c.key);
        ASSERT_TRUE(c.input());
        const std::string after = c.value();
        EXPECT_NE(after, before) << "the input changed nothing";
        const std::string saved = Saved(c.key);
        if (c.savedAtOnce)
            EXPECT_EQ(saved.substr(0, after.size()), after) << "the file holds " << saved;
        else
            EXPECT_EQ(saved, savedBefore) << "saved before its time";
    }
    float sync = 0;
    ASSERT_TRUE(program.OnProgram([&] { sync = appState.avSyncOffsetMs; }));
    EXPECT_FLOAT_EQ(sync, 20.0f) << "0.5 ms per pixel, whole milliseconds";

    // Confidential delivery turns off the names' stamp and the identity fields, and holds the two
    // switches below it; the first save after auto-save's change carries auto-save along.
    ASSERT_TRUE(ClickItem(program, "Confidential delivery##confd", true));
    ASSERT_TRUE(program.Frames(2));
    EXPECT_EQ(Saved("confidentialDelivery"), "1");
    EXPECT_EQ(Saved("autoSaveEnabled"), "0");
    bool stamp = false, record = false;
    ASSERT_TRUE(program.OnProgram([&] { stamp = appState.embedPrintToken, record = appState.writeProvenanceFile; }));
    ASSERT_TRUE(ClickItem(program, "Source record in delivery folder##prov"));
    ASSERT_TRUE(ClickItem(program, "Source stamp in filenames##ptok"));
    ASSERT_TRUE(program.Frames(2));
    ASSERT_TRUE(program.OnProgram([&] {
        EXPECT_EQ(appState.embedPrintToken, stamp) << "held while confidential";
        EXPECT_EQ(appState.writeProvenanceFile, record) << "held while confidential";
    }));

    // The auto-save interval: disabled with auto-save off, chosen once it is on, not saved.
    ASSERT_TRUE(ClickItem(program, "Auto-save##as", true));
    const std::string interval = Saved("autoSaveInterval");
    ASSERT_TRUE(Choose(program, "Auto-save", true, "2 min"));
    ASSERT_TRUE(program.OnProgram([] { EXPECT_FLOAT_EQ(appState.autoSaveInterval, 120.0f); }));
    EXPECT_EQ(Saved("autoSaveInterval"), interval);

    // Restore Demo Content says so.
    ASSERT_TRUE(ClickItem(program, "Restore Demo Content"));
    ASSERT_TRUE(program.Frames(2));
    ASSERT_TRUE(program.OnProgram([] { EXPECT_EQ(appState.statusMessage, "Demo content restored"); }));
    EXPECT_EQ(program.Quit(), 0);
}

}  // namespace
