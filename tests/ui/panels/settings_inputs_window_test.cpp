// The settings tab's switches, fields and lists in the real program, clicked and dragged as a
// person does: each changes its setting, and the preferences file takes the change at once,
// after the drag, or (auto-save) only with the next save, as each says.
#include <gtest/gtest.h>

#include <SDL.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "audio/audio_device_manager.h"
#include "audio/mix_engine.h"
#include "base/paths.h"
#include "model/app_state.h"
#include "platform/audio_backend.h"
#include "platform/null_audio_backend.h"
#include "ui/panels/settings_sections.h"
#include "support/gl_capture.h"
#include "app/loopback_http_server.h"
#include "ledger/ledger_files.h"
#include "session/update_check.h"
#include "support/program_driver.h"
#include "support/stand_in_xdg_open.h"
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
bool ScrollToTop(zktest::ProgramDriver& program)
{
    for (const zktest::DrawnItem& area : program.Items())
        if (area.label.find(kScroll) != std::string::npos)
            return program.Wheel(area.rect.GetCenter().x, area.rect.GetCenter().y, 30) && program.Frames(1);
    return false;
}

bool InView(zktest::ProgramDriver& program, const std::string& label, zktest::DrawnItem& item, bool fromTop = false)
{
    if (fromTop && !ScrollToTop(program)) return false;
    return zktest::ScrollIntoView(program, label, kScroll, item);
}

bool ClickItem(zktest::ProgramDriver& program, const std::string& label, bool fromTop = false)
{
    zktest::DrawnItem item;
    return InView(program, label, item, fromTop) && program.ClickAt(item.rect.GetCenter().x, item.rect.GetCenter().y) &&
           program.Frames(2);
}

// The nearest item left of a drawn text on its line: a combo, left of its label.
zktest::DrawnItem LeftOf(zktest::ProgramDriver& program, const ImRect& drawn)
{
    zktest::DrawnItem box;
    const float y = drawn.GetCenter().y;
    for (const zktest::DrawnItem& i : program.Items())
        if (i.rect.Min.y <= y && y <= i.rect.Max.y && i.rect.Max.x <= drawn.Min.x + 1 &&
            (!box.id || i.rect.Max.x > box.rect.Max.x))
            box = i;
    return box;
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
        box = LeftOf(program, drawn);
        opened = box.id && program.ClickAt(box.rect.Min.x + 8, box.rect.GetCenter().y);
    }
    return opened && program.Frames(2) && zktest::WaitForExactItem(program, entry, item) &&
           program.ClickAt(item.rect.GetCenter().x, item.rect.GetCenter().y) && program.Frames(2);
}

TEST(SettingsInputsWindow, SwitchesFieldsAndListsChangeTheirSettingAndSaveAsTheySay)
{
    if (!zktest::DisplayAvailable()) GTEST_SKIP() << "no display";
    // Two exports in the ledger, for the export history's line.
    const fs::path scratch = zktest::MakeScratchDir("settings_inputs_window");
    const fs::path prints = GetPrintsDir();
    fs::remove_all(prints);
    fs::create_directories(prints / "records" / "2026" / "12");
    for (const char* name : {"a.json", "b.json"}) std::ofstream(prints / "records" / "2026" / "12" / name) << "{}";
    zktest::StandInXdgOpen xdg(scratch);

    zktest::ProgramDriver program;
    ASSERT_TRUE(zktest::StartQuietProgram(program));
    // The export history's count as an earlier run in this process leaves it (each run starts its
    // own GUI clock): nothing counted, at a time this run's clock has not reached.
    ASSERT_TRUE(program.OnProgram([] {
        settingsLedgerStats = LedgerStatsCache();
        settingsLedgerStats.refreshedAt = ImGui::GetTime() + 30.0;
    }));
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

    // The export history counted the ledger when the tab first showed; a click on its line shows
    // the ledger folder in the file manager.
    zktest::DrawnItem below;
    ASSERT_TRUE(InView(program, "Normalize takes to##var", below));
    ImRect line;
    ASSERT_TRUE(zktest::FindDrawnText(program, "Export history: 2 exports, 0 MB", line, true))
        << "a count time from another clock held the count back";
    ASSERT_TRUE(program.ClickAt(line.GetCenter().x, line.GetCenter().y) && program.Frames(2));
    EXPECT_EQ(xdg.Received(), "[" + fs::path(prints).parent_path().string() + "]");

    // Restore Demo Content says so.
    ASSERT_TRUE(ClickItem(program, "Restore Demo Content"));
    ASSERT_TRUE(program.Frames(2));
    ASSERT_TRUE(program.OnProgram([] { EXPECT_EQ(appState.statusMessage, "Demo content restored"); }));
    EXPECT_EQ(program.Quit(), 0);
    fs::remove_all(prints);
}

// The entry of an open popup labelled exactly entry: popups are laid out after the panel, so the
// last item of that label is the popup's.
bool ChooseEntry(zktest::ProgramDriver& program, const std::string& entry)
{
    for (int frame = 0; frame < 30; ++frame) {
        zktest::DrawnItem found;
        for (const zktest::DrawnItem& i : program.Items())
            if (i.label == entry) found = i;
        if (found.id)
            return program.ClickAt(found.rect.GetCenter().x, found.rect.GetCenter().y) && program.Frames(2);
        if (!program.Frames(1)) return false;
    }
    return false;
}

// Every item whose label ends with id, in layout order.
std::vector<zktest::DrawnItem> ItemsById(zktest::ProgramDriver& program, const std::string& id)
{
    std::vector<zktest::DrawnItem> out;
    for (const zktest::DrawnItem& i : program.Items())
        if (i.label.size() >= id.size() && i.label.compare(i.label.size() - id.size(), id.size(), id) == 0) out.push_back(i);
    return out;
}

// The audio section over the scripted devices of the null sound system: a two-output desk pair
// (the default) and an eight-output interface. Each combo, the routing rows, the test tone and
// the map's reset change the device manager and the engine as they say, and the preferences with them.
TEST(SettingsInputsWindow, AudioDriverDeviceBufferFormatRoutingAndToneDoWhatTheySay)
{
    if (!zktest::DisplayAvailable()) GTEST_SKIP() << "no display";
    if (!zktest::LongWalksWanted()) GTEST_SKIP() << "a long walk: run by hand with ZK_SANITIZE_ALL";
    nullAudioScript = NullAudioScript();
    NullAudioDevice desk, studio;
    desk.id = 0, desk.name = "Desk Speakers", desk.outputChannels = 2;
    studio.id = 1, studio.name = "Studio Interface", studio.outputChannels = 8;
    nullAudioScript.devices = {desk, studio};
    audioBackendFactory = CreateNullAudioBackend;
    struct Restore {
        ~Restore() { audioBackendFactory = CreateRtAudioBackend; }
    } restore;

    zktest::ProgramDriver program;
    ASSERT_TRUE(zktest::StartQuietProgram(program));
    ASSERT_TRUE(program.PressKey(SDLK_COMMA, KMOD_LCTRL));
    ASSERT_TRUE(program.WaitUntil([] { return appState.activeTab == SideTab_Settings; }, 30, 30));
    AudioDeviceManager& dm = audioDeviceManager;
    auto read = [&](auto fn) {
        decltype(fn()) v{};
        program.OnProgram([&] { v = fn(); });
        return v;
    };
    // The combos carry no label of their own: each is the box left of its row's text, the
    // audio rows at the top of the tab.
    auto open = [&](const char* rowText) {
        ImRect drawn;
        if (!ScrollToTop(program) || !zktest::FindDrawnText(program, rowText, drawn, true)) return false;
        const zktest::DrawnItem box = LeftOf(program, drawn);
        return box.id && program.ClickAt(box.rect.Min.x + 8, box.rect.GetCenter().y) && program.Frames(2);
    };
    // The driver list names what the sound library offers; the choice is stored by its key.
    ASSERT_TRUE(open("Driver"));
    ASSERT_TRUE(ChooseEntry(program, "ALSA"));
    EXPECT_EQ(read([&] { return dm.api; }), AudioApi_Alsa);
    EXPECT_EQ(Saved("audioApi"), "alsa");

    // On the two-output default, 5.1 is offered greyed: a click on it changes nothing.
    ASSERT_TRUE(open("Format"));
    ASSERT_TRUE(ChooseEntry(program, "5.1"));
    ASSERT_TRUE(program.PressKey(SDLK_ESCAPE) && program.Frames(2));
    EXPECT_EQ(read([] { return (int)liveMixEngine.monitorFormat.load(); }), 0);
    EXPECT_TRUE(ItemsById(program, "##idt").empty()) << "no routing on two outputs";

    ASSERT_TRUE(open("Device"));
    ASSERT_TRUE(ChooseEntry(program, "Studio Interface"));
    EXPECT_EQ(read([&] { return dm.currentDeviceIndex; }), 1);
    EXPECT_EQ(Saved("audioDevice"), "Studio Interface");

    const uint32_t opens = read([] { return nullAudioScript.opens; });
    ASSERT_TRUE(open("Buffer Size"));
    ASSERT_TRUE(ChooseEntry(program, "256  (5.3 ms)"));
    EXPECT_EQ(read([&] { return dm.requestedBufferFrames; }), 256u);
    EXPECT_GT(read([] { return nullAudioScript.opens; }), opens) << "reopened at the new size";
    EXPECT_EQ(Saved("audioBufferFrames"), "256");

    // A size the device refuses: the one before is kept, reopened, and the status line says so.
    ASSERT_TRUE(program.OnProgram([] { nullAudioScript.refusedBufferFrames = {2048}; }));
    ASSERT_TRUE(open("Buffer Size"));
    ASSERT_TRUE(ChooseEntry(program, "2048  (42.7 ms)"));
    EXPECT_EQ(read([&] { return dm.requestedBufferFrames; }), 256u);
    EXPECT_EQ(Saved("audioBufferFrames"), "256");
    ASSERT_TRUE(program.Frames(2));
    EXPECT_TRUE(zktest::ShowsText(program, "The audio device refused this buffer size"));
    // A device that grants another size than asked: the section says which.
    ASSERT_TRUE(program.OnProgram([] { nullAudioScript.grantedFrames = 1024; }));
    ASSERT_TRUE(open("Buffer Size"));
    ASSERT_TRUE(ChooseEntry(program, "512  (10.7 ms)"));
    EXPECT_TRUE(zktest::WaitForDrawnText(program, "not 512", 5)) << "device is using 1024 samples, not 512";
    ASSERT_TRUE(program.OnProgram([] { nullAudioScript.grantedFrames = 0; }));
    ASSERT_TRUE(open("Buffer Size"));
    ASSERT_TRUE(ChooseEntry(program, "256  (5.3 ms)"));

    // 5.1 on eight outputs opens six channels and routes six rows, each offering outputs 1..6.
    ASSERT_TRUE(open("Format"));
    ASSERT_TRUE(ChooseEntry(program, "5.1"));
    EXPECT_EQ(read([&] { return dm.streamChannels; }), 6u);
    EXPECT_EQ(Saved("monitorLayout"), "1");
    ASSERT_TRUE(zktest::WaitForDrawnText(program, "Output routing"));
    zktest::DrawnItem first;
    ASSERT_TRUE(InView(program, "Reset map##rstmap", first));
    std::vector<zktest::DrawnItem> rows, tones = ItemsById(program, "##idt");
    for (const zktest::DrawnItem& t : tones) rows.push_back(LeftOf(program, t.rect));
    ASSERT_EQ(rows.size(), 6u);
    ASSERT_EQ(tones.size(), 6u);
    auto map = [&] {
        std::string s;
        program.OnProgram([&] {
            for (int k = 0; k < 6; ++k) s += std::to_string(liveMixEngine.channelMap[k].load()) + ",";
        });
        return s;
    };
    auto tone = [&] { return read([] { return (int)liveMixEngine.testToneChannel.load(); }); };
    auto pick = [&](size_t row, const char* output) {
        return program.ClickAt(rows[row].rect.Min.x + 8, rows[row].rect.GetCenter().y) && program.Frames(2) &&
               ChooseEntry(program, output);
    };
    ASSERT_TRUE(pick(2, "5"));
    EXPECT_EQ(map(), "0,1,4,3,4,5,") << "C sent to output 5; two rows may share an output";
    EXPECT_EQ(Saved("chmap.Studio Interface|6"), "0,1,4,3,4,5");

    // The tone follows its row's output, and the row's button stops it.
    ASSERT_TRUE(program.ClickAt(tones[0].rect.GetCenter().x, tones[0].rect.GetCenter().y) && program.Frames(2));
    EXPECT_EQ(tone(), 0);
    EXPECT_TRUE(zktest::WaitForDrawnText(program, "Stop test tone"));
    ASSERT_TRUE(pick(0, "3"));
    EXPECT_EQ(tone(), 2) << "the tone moves with its row";
    ASSERT_TRUE(program.ClickAt(tones[0].rect.GetCenter().x, tones[0].rect.GetCenter().y) && program.Frames(2));
    EXPECT_EQ(tone(), -1);
    ASSERT_TRUE(program.ClickAt(tones[1].rect.GetCenter().x, tones[1].rect.GetCenter().y) && program.Frames(2));
    EXPECT_EQ(tone(), 1);

    ASSERT_TRUE(ClickItem(program, "Reset map##rstmap"));
    EXPECT_EQ(map(), "0,1,2,3,4,5,");
    EXPECT_EQ(Saved("chmap.Studio Interface|6"), "0,1,2,3,4,5");
    EXPECT_EQ(tone(), 1) << "the reset leaves the tone";

    // Stereo opens every output again, routes L and R over eight, and stops the tone.
    ASSERT_TRUE(open("Format"));
    ASSERT_TRUE(ChooseEntry(program, "Stereo"));
    EXPECT_EQ(read([&] { return dm.streamChannels; }), 8u);
    EXPECT_EQ(tone(), -1);
    EXPECT_EQ(Saved("monitorLayout"), "0");
    ASSERT_TRUE(program.Frames(2));
    EXPECT_EQ(ItemsById(program, "##idt").size(), 2u);

    // Headphones: the binaural fold over every output, L and R routed.
    ASSERT_TRUE(open("Format"));
    ASSERT_TRUE(ChooseEntry(program, "Headphones (binaural)"));
    EXPECT_EQ(read([] { return (int)liveMixEngine.monitorPathActive.load(); }), 1);
    EXPECT_EQ(read([&] { return dm.streamChannels; }), 8u);
    EXPECT_EQ(Saved("monitorLayout"), "2");
    EXPECT_EQ(Saved("monitorBinaural"), "1");
    ASSERT_TRUE(program.Frames(2));
    EXPECT_EQ(ItemsById(program, "##idt").size(), 2u);
    ASSERT_TRUE(open("Format"));
    ASSERT_TRUE(ChooseEntry(program, "Stereo"));
    EXPECT_EQ(Saved("monitorBinaural"), "0");
    EXPECT_EQ(program.Quit(), 0);
}

// The variations' level field and the update card: the field is greyed until normalising is on
// and saves once let go; "Check now" asks the release server once however often it is clicked
// while it asks, the notice it brings opens its page and "Dismiss" hides it for good.
TEST(SettingsInputsWindow, TheLevelFieldAndTheUpdateCardDoWhatTheySay)
{
    if (!zktest::DisplayAvailable()) GTEST_SKIP() << "no display";
    if (!zktest::LongWalksWanted()) GTEST_SKIP() << "a long walk: run by hand with ZK_SANITIZE_ALL";
    const fs::path scratch = zktest::MakeScratchDir("settings_update_card_window");
    const std::string page = ReleasePageOrigins[0] + "releases/2099.1";
    zktest::LoopbackHttpServer server({200,
                                       "{\"schemaVersion\":1,\"releases\":[{\"version\":\"2099.1\",\"notes\":[\"Faster scans\"],"
                                       "\"files\":{\"linux\":{\"url\":\"" + page + "\"}}}]}",
                                       1500});
    const std::string endpoint = UpdateEndpoint;
    UpdateEndpoint = server.Url("");
    struct Restore {
        std::string endpoint;
        ~Restore() { UpdateEndpoint = endpoint; }
    } restore{endpoint};
    zktest::StandInXdgOpen xdg(scratch);

    zktest::ProgramDriver program;
    ASSERT_TRUE(zktest::StartQuietProgram(program));
    ASSERT_TRUE(program.OnProgram([] { appState.varNormalize = false, appState.varNormalizeDb = -1; }));
    ASSERT_TRUE(program.PressKey(SDLK_COMMA, KMOD_LCTRL));
    ASSERT_TRUE(program.WaitUntil([] { return appState.activeTab == SideTab_Settings; }, 30, 30));
    auto db = [&] {
        int v = 0;
        program.OnProgram([&] { v = appState.varNormalizeDb; });
        return v;
    };
    auto dragLevel = [&](float dx) {
        zktest::DrawnItem box;
        if (!InView(program, "Normalize takes to##var", box)) return false;
        ImRect drawn;
        if (!zktest::FindDrawnText(program, "dBFS", drawn)) return false;
        const ImVec2 c = drawn.GetCenter();
        return program.Drag(c.x, c.y, c.x + dx, c.y, 10) && program.Frames(2);
    };
    ASSERT_TRUE(dragLevel(-100));
    EXPECT_EQ(db(), -1) << "greyed while normalising is off";
    ASSERT_TRUE(ClickItem(program, "Normalize takes to##var"));
    const std::string saved = Saved("varNormalizeDb");
    ASSERT_TRUE(dragLevel(-100));
    EXPECT_EQ(db(), -6) << "0.05 dB a pixel";
    EXPECT_EQ(Saved("varNormalizeDb"), "-6") << "saved once let go";
    ASSERT_TRUE(dragLevel(-900));
    EXPECT_EQ(db(), -24);
    ASSERT_TRUE(dragLevel(900));
    EXPECT_EQ(db(), 0);

    // Two clicks on "Check now": the second lands on "Checking…" and asks nothing.
    zktest::DrawnItem check;
    ASSERT_TRUE(InView(program, "Check now", check));
    ASSERT_TRUE(program.ClickAt(check.rect.GetCenter().x, check.rect.GetCenter().y) && program.Frames(1));
    ASSERT_TRUE(program.ClickAt(check.rect.GetCenter().x, check.rect.GetCenter().y) && program.Frames(1));
    EXPECT_TRUE(zktest::WaitForDrawnText(program, "Checking\xE2\x80\xA6", 5));
    ASSERT_TRUE(zktest::WaitForDrawnText(program, "Version 2099.1 is available.", 600));
    EXPECT_EQ(server.RequestLines().size(), 1u);
    EXPECT_TRUE(zktest::ShowsText(program, "\xE2\x80\xA2 Faster scans"));
    ASSERT_TRUE(InView(program, "Check now", check));
    EXPECT_TRUE(zktest::ShowsText(program, "just now.")) << "Last checked just now.";

    ASSERT_TRUE(ClickItem(program, "View update"));
    EXPECT_EQ(xdg.Received(), "[" + page + "]");
    ASSERT_TRUE(ClickItem(program, "Dismiss"));
    EXPECT_EQ(Saved("dismissedUpdateVersion"), "2099.1");
    ASSERT_TRUE(program.Frames(2));
    EXPECT_FALSE(zktest::ShowsText(program, "Version 2099.1 is available."));
    EXPECT_TRUE(zktest::ShowsText(program, "Automatic update checks are off."));
    // The notice is kept in the process's state: later runs start without it.
    ASSERT_TRUE(program.OnProgram([] {
        updateAvailableRecord.reset();
        appState.dismissedUpdateVersion.clear();
    }));
    EXPECT_EQ(program.Quit(), 0);
}

}  // namespace
