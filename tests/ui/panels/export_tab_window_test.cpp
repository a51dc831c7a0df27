// The export tab in the real program, driven with the window's own mouse: each box flips its
// choice only while its section is on, the handle drag and "Full source", the four choices, the
// button's label and its gates, a cancelled save dialog, and an export started and reported.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>
#include <cstdlib>
#include <vector>
#include <string>

#include "audio/mix_engine.h"
#include "base/paths.h"
#include "export/export_state.h"
#include "imgui.h"
#include "model/app_state.h"
#include "platform/file_dialog_hooks.h"
#include "session/prefs.h"
#include "support/gl_capture.h"
#include "support/program_driver.h"
#include "support/sound_fixtures.h"
#include "support/test_env.h"
#include "support/window_steps.h"
#include "ui/shell/theme.h"

namespace fs = std::filesystem;

namespace {

constexpr double kWait = 30;

std::mutex dialogMutex;
std::string exportAnswer;
int exportAsked = 0;

std::string SaveExport()
{
    std::lock_guard<std::mutex> lock(dialogMutex);
    exportAsked++;
    return exportAnswer;
}

void AnswerExport(const std::string& path)
{
    std::lock_guard<std::mutex> lock(dialogMutex);
    exportAnswer = path;
    exportAsked = 0;
}

int ExportAsked()
{
    std::lock_guard<std::mutex> lock(dialogMutex);
    return exportAsked;
}

std::string ReadPrefsFile()
{
    std::ifstream in(PrefsFilePath(), std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

bool ReadFlag(zktest::ProgramDriver& program, bool AppState::*field)
{
    bool value = false;
    program.OnProgram([&] { value = appState.*field; });
    return value;
}

// Clicks a box of the tab (scrolled into view) and lets the click land.
bool ClickBox(zktest::ProgramDriver& program, const std::string& label)
{
    return zktest::ClickInView(program, label, "##exp_content") && program.Frames(2);
}

// How a box of the tab shows its state: the colour of its text.
enum class Look { SectionOff, Unchecked, Checked, UncheckedDimmed };

struct Colours {
    ImU32 text = 0, disabled = 0, unchecked = 0, mark = 0;
    float disabledAlpha = 1.0f;
};

Colours ReadColours(zktest::ProgramDriver& program)
{
    Colours c;
    program.OnProgram([&] {
        c.text = ImGui::GetColorU32(ImGuiCol_Text);
        c.mark = ImGui::GetColorU32(ImGuiCol_CheckMark);
        c.disabled = themePalette[Theme::textDisabled];
        c.unchecked = themePalette.WithAlpha(Theme::textDisabled, 96);
        c.disabledAlpha = ImGui::GetStyle().DisabledAlpha;
    });
    return c;
}

// The colour with its alpha scaled as the GUI scales everything in a disabled block.
ImU32 Dimmed(ImU32 colour, float by)
{
    const int a = int(float((colour >> IM_COL32_A_SHIFT) & 0xFF) * by + 0.5f);
    return (colour & ~IM_COL32_A_MASK) | (ImU32(a) << IM_COL32_A_SHIFT);
}

// The box's text in the last frame (the run inside the box's item, not a row label of the same
// name) is drawn in the colour its look asks for, alpha to within rounding.
void ExpectLook(zktest::ProgramDriver& program, const Colours& c, const std::string& label, Look look)
{
    zktest::DrawnItem box;
    ASSERT_TRUE(zktest::ScrollIntoView(program, label, "##exp_content", box)) << label;
    ImU32 want = c.text;
    switch (look) {
    case Look::SectionOff: want = Dimmed(c.disabled, c.disabledAlpha); break;
    case Look::Unchecked: want = c.unchecked; break;
    case Look::Checked: want = c.text; break;
    case Look::UncheckedDimmed: want = Dimmed(c.unchecked, c.disabledAlpha); break;
    }
    for (const zktest::DrawnText& run : program.DrawnTexts()) {
        if (run.text != label || !box.rect.Contains(run.rect.GetCenter())) continue;
        const int alphaOff = int((run.colour >> IM_COL32_A_SHIFT) & 0xFF) - int((want >> IM_COL32_A_SHIFT) & 0xFF);
        EXPECT_EQ(run.colour & ~IM_COL32_A_MASK, want & ~IM_COL32_A_MASK) << label << ": not the colour of its state";
        EXPECT_LE(std::abs(alphaOff), 1) << label << ": not the alpha of its state";
        return;
    }
    ADD_FAILURE() << "no text of the box " << label;
}

// A checked box's mark on screen: the pixel of its square farthest from the square's own ground is
// the mark's colour laid over that ground at the alpha its look asks for (to within the blend's
// rounding), as read back from the window.
void ExpectMark(zktest::ProgramDriver& program, const Colours& c, const std::string& label, Look look)
{
    zktest::DrawnItem box;
    ASSERT_TRUE(zktest::ScrollIntoView(program, label, "##exp_content", box)) << label;
    std::vector<uint8_t> rgba;
    int w = 0, h = 0;
    float displayW = 0;
    ASSERT_TRUE(program.OnProgram([&] { displayW = ImGui::GetIO().DisplaySize.x; }));
    const fs::path png = zktest::ExeDir() / "screenshots" / "export_tab_mark.png";
    ASSERT_TRUE(program.SaveWindowPng(png.string(), &rgba, &w, &h));
    const float scale = float(w) / displayW, side = box.rect.GetHeight() * scale;
    const int x0 = int(box.rect.Min.x * scale), y0 = int(box.rect.Min.y * scale);
    auto at = [&](int x, int y, int ch) { return int(rgba[(size_t(y) * size_t(w) + size_t(x)) * 4 + size_t(ch)]); };
    // The bottom right of the square: the mark never reaches it.
    const int gx = x0 + int(side) - 3, gy = y0 + int(side) - 3;
    int best = -1, bx = 0, by = 0;
    for (int y = y0 + 2; y < y0 + int(side) - 2; y++)
        for (int x = x0 + 2; x < x0 + int(side) - 2; x++) {
            int d = 0;
            for (int ch = 0; ch < 3; ch++) d += std::abs(at(x, y, ch) - at(gx, gy, ch));
            if (d > best) best = d, bx = x, by = y;
        }
    ImU32 want = c.mark;
    if (look == Look::SectionOff) want = Dimmed(c.disabled, c.disabledAlpha);
    const float a = float((want >> IM_COL32_A_SHIFT) & 0xFF) / 255.0f;
    for (int ch = 0; ch < 3; ch++) {
        const float mark = float((want >> (8 * ch)) & 0xFF), ground = float(at(gx, gy, ch));
        EXPECT_NEAR(float(at(bx, by, ch)), mark * a + ground * (1 - a), 6.0f)
            << label << ": the mark's channel " << ch << " is not the colour of its state";
    }
}

// Opens the combo of a row and picks an item of its list. The list is scrolled to its top first:
// a row scrolled out of view draws no label, and "Tracks" would find the box of that name.
bool Choose(zktest::ProgramDriver& program, const std::string& row, const std::string& item)
{
    ImVec2 centre(-1, -1);
    for (const zktest::DrawnItem& i : program.Items())
        if (i.label.find("##exp_content") != std::string::npos) centre = i.rect.GetCenter();
    return centre.x >= 0 && program.Wheel(centre.x, centre.y, 10) &&
           zktest::ClickRowControl(program, row, "##exp_content") && program.Frames(2) && program.Click(item) &&
           program.Frames(2);
}

TEST(ExportTabWindow, ChoicesButtonAndDialogDoWhatTheySay)
{
    if (!zktest::DisplayAvailable()) GTEST_SKIP() << "no display";
    const fs::path scratch = zktest::MakeScratchDir("export_tab_window");
    const fs::path door = zktest::WriteToneFile(scratch / "door.wav");

    zktest::ProgramDriver program;
    ASSERT_TRUE(zktest::StartQuietProgram(program));
    ASSERT_TRUE(zktest::OpenPlacedSounds(program, scratch / "Export.zkproj", {{door, "door", 0, 1.0f, 1.0f}}, 4.0f))
        << "the project opens and its sound is rendered";
    // Every choice off, as a person who has not exported yet finds them; the file holds that.
    ASSERT_TRUE(program.OnProgram([] {
        fileDialogHooks.saveExport = SaveExport;
        AppState& a = appState;
        a.exportFormatAAF = a.exportFormatWAV = false;
        a.exportAAFMultichannelTracks = a.exportAAFSourceChannels = false;
        a.exportAAFVolAuto = a.exportAAFMarkers = a.handleFullSource = false;
        a.exportWavMixdown = a.exportWavStems = a.exportWavTracks = a.exportWavClips = a.exportReverbStem = false;
        a.handleDuration = 1.0f;
        a.exportWavLayout = 0;
        a.exportWavLUFSIndex = 0;
        liveMixEngine.reverbSettings.enabled.store(0);
        SavePrefs();
    }));
    AnswerExport("");
    ASSERT_TRUE(zktest::ClickSideTab(program, "Export"));
    ASSERT_TRUE(program.Frames(4));
    const std::string prefsBefore = ReadPrefsFile();
    zktest::DrawnItem button;
    EXPECT_TRUE(program.WaitForItemWithText(" Export", button)) << "the button with no format chosen";

    // Each box in turn: those of a section that is off take no click; the section's own box
    // turns it on, and the button names what it will export. Each box's text shows its state
    // before and after the click: in a section that is off, in the disabled text colour; in one
    // that is on, that colour at alpha 96 while unchecked and the normal text colour once checked
    // (the section's own box alike); a row that is disabled besides is dimmed as the GUI dims it.
    struct BoxCase {
        const char* label;
        bool AppState::*field;
        bool flips;
        const char* button;  // the button's text after the click, when it names one
        Look before, after;
    };
    const BoxCase boxes[] = {
        {"Clip gain", &AppState::exportAAFVolAuto, false, nullptr, Look::SectionOff, Look::SectionOff},
        {"AAF Session", &AppState::exportFormatAAF, true, "Export AAF", Look::Unchecked, Look::Checked},
        {"Clip gain", &AppState::exportAAFVolAuto, true, nullptr, Look::Unchecked, Look::Checked},
        {"Markers", &AppState::exportAAFMarkers, true, nullptr, Look::Unchecked, Look::Checked},
        {"Mix", &AppState::exportWavMixdown, false, nullptr, Look::SectionOff, Look::SectionOff},
        {"WAV Bounce", &AppState::exportFormatWAV, true, "Export AAF + WAV", Look::Unchecked, Look::Checked},
        {"Mix", &AppState::exportWavMixdown, true, nullptr, Look::Unchecked, Look::Checked},
        {"Stems", &AppState::exportWavStems, true, nullptr, Look::Unchecked, Look::Checked},
        {"Tracks", &AppState::exportWavTracks, true, nullptr, Look::Unchecked, Look::Checked},
        {"Clips", &AppState::exportWavClips, true, nullptr, Look::Unchecked, Look::Checked},
        {"Wet stem", &AppState::exportReverbStem, false, nullptr, Look::UncheckedDimmed,
         Look::UncheckedDimmed},  // the reverb is off
    };
    const Colours colours = ReadColours(program);
    for (const BoxCase& c : boxes) {
        SCOPED_TRACE(c.label);
        const bool before = ReadFlag(program, c.field);
        ExpectLook(program, colours, c.label, c.before);
        ASSERT_TRUE(ClickBox(program, c.label));
        EXPECT_EQ(ReadFlag(program, c.field), c.flips ? !before : before);
        if (c.button) EXPECT_TRUE(program.WaitForItemWithText(c.button, button, 5)) << c.button;
        ExpectLook(program, colours, c.label, c.after);
    }
    // A checked box of a section turned off shows as off; turned on again, as checked (the list
    // is scrolled to its top first: a box scrolled out of view draws no label to find).
    for (const zktest::DrawnItem& i : program.Items())
        if (i.label.find("##exp_content") != std::string::npos)
            ASSERT_TRUE(program.Wheel(i.rect.GetCenter().x, i.rect.GetCenter().y, 10));
    for (const Look look : {Look::SectionOff, Look::Checked}) {
        ASSERT_TRUE(ClickBox(program, "AAF Session"));
        ExpectLook(program, colours, "Markers", look);
        ExpectMark(program, colours, "Markers", look);
    }
    ASSERT_TRUE(program.OnProgram([] { liveMixEngine.reverbSettings.enabled.store(1); }));
    ASSERT_TRUE(ClickBox(program, "Wet stem"));
    EXPECT_TRUE(ReadFlag(program, &AppState::exportReverbStem)) << "with the reverb on the wet stem is offered";

    // The handle length follows a drag a tenth of a second a pixel, and not at all while the
    // whole source is taken.
    zktest::DrawnItem handles;
    float seconds = 0;
    auto readHandles = [&] { program.OnProgram([&] { seconds = appState.handleDuration; }); };
    ASSERT_TRUE(ClickBox(program, "Full source"));
    ASSERT_TRUE(ReadFlag(program, &AppState::handleFullSource));
    ASSERT_TRUE(zktest::FindItemById(program, "##hdl", handles));
    ASSERT_TRUE(program.Drag(handles.rect.GetCenter().x, handles.rect.GetCenter().y, handles.rect.GetCenter().x + 30,
                             handles.rect.GetCenter().y));
    readHandles();
    EXPECT_FLOAT_EQ(seconds, 1.0f) << "the drag is off while the whole source is taken";
    ASSERT_TRUE(ClickBox(program, "Full source"));
    ASSERT_TRUE(zktest::FindItemById(program, "##hdl", handles));
    ASSERT_TRUE(program.Drag(handles.rect.GetCenter().x, handles.rect.GetCenter().y, handles.rect.GetCenter().x + 30,
                             handles.rect.GetCenter().y));
    readHandles();
    EXPECT_GT(seconds, 2.5f);
    EXPECT_LE(seconds, 4.05f) << "30 px at 0.1 s a pixel";

    // None of these reached the file: it is written at the next regular save.
    EXPECT_EQ(ReadPrefsFile(), prefsBefore);

    // The four choices; the loudness choice alone is written at once.
    ASSERT_TRUE(Choose(program, "Tracks", "Multichannel"));
    EXPECT_TRUE(ReadFlag(program, &AppState::exportAAFMultichannelTracks));
    ASSERT_TRUE(Choose(program, "Channels", "Keep source channels"));
    EXPECT_TRUE(ReadFlag(program, &AppState::exportAAFSourceChannels));
    struct LayoutCase {
        const char* item;
        int index;
        const char* channels;  // the line under the choice; none for stereo
    };
    for (const LayoutCase& c : {LayoutCase{"5.1", 1, "Channels: L R C LFE Ls Rs"},
                                LayoutCase{"AmbiX", 3, "Channels: W Y Z X"}, LayoutCase{"Stereo", 0, nullptr}}) {
        SCOPED_TRACE(c.item);
        ASSERT_TRUE(Choose(program, "Layout", c.item));
        int index = -1;
        program.OnProgram([&] { index = appState.exportWavLayout; });
        EXPECT_EQ(index, c.index);
        EXPECT_EQ(zktest::ShowsText(program, "Channels: "), c.channels != nullptr);
        if (c.channels) EXPECT_TRUE(zktest::ShowsText(program, c.channels));
    }
    EXPECT_EQ(ReadPrefsFile(), prefsBefore) << "the layout choices wait for the next regular save";
    ASSERT_TRUE(Choose(program, "Normalize", "-16 LUFS"));
    int lufs = -1;
    program.OnProgram([&] { lufs = appState.exportWavLUFSIndex; });
    EXPECT_EQ(lufs, 2);
    EXPECT_NE(ReadPrefsFile().find("exportWavLUFSIndex=2"), std::string::npos) << "written at once:\n" << ReadPrefsFile();

    // WAV chosen with none of its four outputs: the button takes no click.
    for (const char* box : {"Mix", "Stems", "Tracks", "Clips"}) ASSERT_TRUE(ClickBox(program, box));
    ASSERT_TRUE(program.Click("Export AAF + WAV"));
    ASSERT_TRUE(program.Frames(2));
    EXPECT_EQ(ExportAsked(), 0) << "no output of the WAV bounce chosen";
    ASSERT_TRUE(ClickBox(program, "Mix"));

    // A cancelled dialog starts nothing.
    ASSERT_TRUE(program.Click("Export AAF + WAV"));
    ASSERT_TRUE(program.Frames(2));
    EXPECT_EQ(ExportAsked(), 1);
    bool exporting = true;
    program.OnProgram([&] { exporting = exportState.exporting.load(); });
    EXPECT_FALSE(exporting) << "the dialog was cancelled";

    // A chosen name starts the export; when it has ended the status line reports it.
    AnswerExport((scratch / "Reel 1").string());
    ASSERT_TRUE(program.Click("Export AAF + WAV"));
    ASSERT_TRUE(program.WaitUntil([] { return !exportState.exporting.load() && appState.statusMessage == "Export complete"; },
                                  100000, kWait))
        << "the export runs, ends and is reported";
    EXPECT_EQ(ExportAsked(), 1);
    EXPECT_TRUE(fs::exists(scratch / "Reel 1" / "Reel 1.aaf")) << "the session is named after the chosen path";
    EXPECT_TRUE(fs::exists(scratch / "Reel 1.wav")) << "the mix in the chosen folder";
    program.OnProgram([] { fileDialogHooks.saveExport = nullptr; });
}

}  // namespace
