// The settings tab: audio formats, buffer sizes and routing against the null backend; picture,
// workflow and delivery switches; export history; update notice and checks.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>


#include "session/demo_content.h"
#include "base/paths.h"
#include "session/prefs.h"
#include "platform/shell_hooks.h"
#include "ui/shell/theme.h"
#include "session/update_check.h"
#include "audio/audio_device_manager.h"
#include "audio/mix_engine.h"
#include "audio/monitor_format.h"
#include "export/export_state.h"
#include "ledger/ledger_files.h"
#include "ledger/ledger_index.h"
#include "ledger/provenance_switches.h"
#include "library/library_manager.h"
#include "model/app_state.h"
#include "platform/http_curl.h"
#include "platform/null_audio_backend.h"
#include "support/imgui_harness.h"
#include "support/test_env.h"
#include "ui/panels/panel_test_clicks.h"
#include "ui/panels/settings_audio.h"
#include "ui/panels/settings_sections.h"
#include "ui/panels/settings_tab.h"
#include "../../app/loopback_http_server.h"

namespace {

namespace fs = std::filesystem;

// Stereo callback handed to StartAudioOutput when a stream opens. It zeroes both channel buffers,
// so the stream runs without any mixing behind it.
void StereoSilence(float* l, float* r, int frames)
{
    for (int i = 0; i < frames; ++i) l[i] = r[i] = 0;
}
// Counterpart for interleaved output: the buffer holds frames * channels samples, so 256 frames on
// 8 channels means clearing 2048 floats, not 256.
void InterleavedSilence(float* out, int frames, int channels)
{
    for (int i = 0; i < frames * channels; ++i) out[i] = 0;
}

// Builds one entry for the scripted device list. Fields not set here keep the defaults of
// NullAudioDevice.
NullAudioDevice Device(uint32_t id, const char* name, uint32_t channels)
{
    NullAudioDevice d;
    d.id = id;
    d.name = name;
    d.outputChannels = channels;
    return d;
}

// Reads the preferences file afresh on every call, so a check sees what is on disk and not what is
// in memory. The checks that include the line end "\r\n" also pin the whole value:
// "monitorLayout=2\r\n" would not match a stored 20.
std::string PrefsText() { return zktest::ReadText(PrefsFilePath()); }

// Runs the audio section against the scripted null backend. The device manager, mix engine, script
// and app state are globals, so SetUp and TearDown both bring them back to a known stereo state at
// 48000 Hz.
class SettingsAudio : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Must be in place before Start, which opens the output through this factory.
        audioBackendFactory = CreateNullAudioBackend;
        nullAudioScript = NullAudioScript();
        // The tests here all call their device "Interface", and maps are saved under the device
        // name, so one left behind would be shared with the next test.
        appState.savedChannelMaps.clear();
        // Identity map: speaker k plays on output k. The routing checks measure their changes
        // against it.
        for (int k = 0; k < kMonitorChannels; ++k) liveMixEngine.channelMap[k] = k;
        liveMixEngine.testToneChannel = -1;
        SetMonitorFormat(liveMixEngine, MonitorFormat_Stereo, 48000);
    }
    void TearDown() override
    {
        // Closes whatever the test opened while the null backend is still the one in use; the
        // device list and the factory are put back afterwards.
        CloseAudioBackend(audioDeviceManager);
        audioDeviceManager.devices.clear();
        audioDeviceManager.message.clear();
        audioBackendFactory = CreateRtAudioBackend;
        liveMixEngine.testToneChannel = -1;
        SetMonitorFormat(liveMixEngine, MonitorFormat_Stereo, 48000);
    }
    // Opens an output on a single device with the given number of outputs. The script has to be
    // filled first, because StartAudioOutput finds its devices there.
    void Start(uint32_t outputs)
    {
        nullAudioScript.devices = {Device(0, "Interface", outputs)};
        StartAudioOutput(audioDeviceManager, StereoSilence, &liveMixEngine.playing, 48000, InterleavedSilence);
    }
    // Static, so it can be passed to the harness as a plain function without a fixture object. The
    // window is kept inside the harness's 1000 x 2200 display, and the tall panel leaves room for
    // lower rows to be drawn and clicked.
    static void DrawBody()
    {
        UILayout layout;
        layout.sidePanelWidth = 900;
        layout.panelHeight = 2000;
        layout.fontSize = 15;
        ImGui::SetNextWindowPos(ImVec2(0, 0));
        ImGui::SetNextWindowSize(ImVec2(920, 2020));
        ImGui::Begin("host");
        DrawSettingsTab(ImGui::GetWindowDrawList(), layout);
        ImGui::End();
    }
};

// Follows one eight-output device through stereo, 5.1, headphones and back. The number of channels
// opened and the number of routing rows are separate: stereo opens all 8 outputs but offers only
// speakers 0 and 1 for routing.
TEST_F(SettingsAudio, FormatsOpenTheirChannelsAndStereoOnEightOutputsRoutesTwoRows)
{
    Start(8);
    AudioDeviceManager& dm = audioDeviceManager;
    ChooseMonitorFormat(dm, MonitorFormat_Stereo);
    EXPECT_EQ(dm.streamChannels, 8u);
    EXPECT_EQ(RoutingSpeakers(liveMixEngine.monitorFormat.load(), false), (std::vector<int32_t>{0, 1}));

    // 5.1 opens exactly the six channels it needs, although the device has eight.
    ChooseMonitorFormat(dm, MonitorFormat_51);
    EXPECT_EQ(dm.streamChannels, 6u);
    EXPECT_EQ(appState.monitorLayout, 1);
    EXPECT_EQ(RoutingSpeakers(1, false).size(), 6u);

    // A tone is set playing on output 3 so that the reset to -1 after the format change can be
    // seen.
    liveMixEngine.testToneChannel = 3;
    ChooseMonitorFormat(dm, MonitorFormat_Binaural);
    EXPECT_EQ(liveMixEngine.testToneChannel.load(), -1) << "a format change stops the tone";
    EXPECT_EQ(liveMixEngine.monitorPathActive.load(), 1);
    EXPECT_EQ(dm.streamChannels, 8u);
    // With the binaural flag set, layout 2 is folded down to two rows; the headphone feed needs
    // only a left and a right output.
    EXPECT_EQ(RoutingSpeakers(2, true), (std::vector<int32_t>{0, 1}));
    // Headphone monitoring is stored as two values, the layout being folded and the binaural flag,
    // so both lines are checked.
    const std::string prefs = PrefsText();
    EXPECT_NE(prefs.find("monitorLayout=2\r\n"), std::string::npos);
    EXPECT_NE(prefs.find("monitorBinaural=1\r\n"), std::string::npos);

    // Going back to stereo has to switch the monitor path off and also overwrite the saved flag;
    // otherwise the file would still ask for headphones.
    ChooseMonitorFormat(dm, MonitorFormat_Stereo);
    EXPECT_EQ(liveMixEngine.monitorPathActive.load(), 0);
    EXPECT_NE(PrefsText().find("monitorBinaural=0\r\n"), std::string::npos);
}

// A speaker format needs as many outputs as it has channels: 2, 6 or 12. Eight outputs therefore
// allow 5.1 but not 7.1.4, while headphones stay selectable even with one output.
TEST(SettingsTexts, FormatsNeedingMoreOutputsThanTheDeviceHasAreDisabled)
{
    // Stereo, 5.1, 7.1.4, headphones.
    const struct { int32_t outputs; bool enabled[4]; } cases[] = {
        {1, {false, false, false, true}},
        {2, {true, false, false, true}},
        {8, {true, true, false, true}},
        {12, {true, true, true, true}},
    };
    for (const auto& c : cases)
        for (int32_t f = 0; f < 4; ++f) EXPECT_EQ(MonitorFormatSelectable(f, c.outputs), c.enabled[f]) << c.outputs << " " << f;
}

// Choosing a size does two separate things: it reopens the stream only if the size differs, and it
// writes the preferences either way. A size the device refuses leaves the earlier request standing
// and sets a message.
TEST_F(SettingsAudio, BufferChoicesReopenOnlyOnChangeAndAlwaysSave)
{
    // A sample rate of 0 is treated as 48000: 256 / 48000 s is 5.33 ms, shown as 5.3. With a known
    // rate of 44100, 1024 frames take 23.2 ms.
    EXPECT_EQ(BufferSizeItemLabel(256, 0), "256  (5.3 ms)");
    EXPECT_EQ(BufferSizeItemLabel(1024, 44100), "1024  (23.2 ms)");
    Start(2);
    AudioDeviceManager& dm = audioDeviceManager;
    ChooseBufferSize(dm, 256);
    EXPECT_EQ(dm.requestedBufferFrames, 256u);
    // Taken after the first choice of 256, so that any further open would have to come from
    // choosing the same size again.
    const uint32_t opens = nullAudioScript.opens;
    // With the file gone, finding the line afterwards proves that the second, unchanged choice
    // wrote it.
    fs::remove(PrefsFilePath());
    ChooseBufferSize(dm, 256);
    EXPECT_EQ(nullAudioScript.opens, opens) << "the size in use reopens nothing";
    EXPECT_NE(PrefsText().find("audioBufferFrames=256\r\n"), std::string::npos);

    // Makes the null backend turn down 1024 frames, so the next choice takes the failure path.
    nullAudioScript.refusedBufferFrames = {1024};
    ChooseBufferSize(dm, 1024);
    EXPECT_EQ(dm.requestedBufferFrames, 256u);
    EXPECT_EQ(dm.message, "The audio device refused this buffer size");
}

// Covers the routing helpers by themselves, then the drawn rows and the reset button, then the
// test tone following a remapped row.
TEST_F(SettingsAudio, RoutingRowsMapsAndTheSavedMapLine)
{
    // The arguments are the stored output, the row's own speaker and the number of open channels.
    // With 6 channels the valid outputs are 0 to 5: -1 and 6 fall back to the speaker's own
    // number, while 5 is kept.
    EXPECT_EQ(RoutedOutput(-1, 1, 6), 1);
    EXPECT_EQ(RoutedOutput(6, 2, 6), 2);
    EXPECT_EQ(RoutedOutput(5, 0, 6), 5);
    EXPECT_STREQ(SpeakerLabel(3), "LFE");
    EXPECT_STREQ(SpeakerLabel(11), "Rtr");
    // Labels cover speakers 0 to 11; the first index past them gives a placeholder instead of
    // reading beyond the names.
    EXPECT_STREQ(SpeakerLabel(12), "?");

    Start(8);
    ChooseMonitorFormat(audioDeviceManager, MonitorFormat_51);
    // Moves speaker 0 off its own output, so that the reset below has something to undo.
    liveMixEngine.channelMap[0] = 4;
    zktest::ImGuiHarness h{ImVec2(1000, 2200)};
    h.Frame(DrawBody);
    const std::string text = h.DrawnText();
    EXPECT_NE(text.find("Output routing"), std::string::npos);
    EXPECT_NE(text.find("LFE"), std::string::npos);
    ASSERT_TRUE(h.ClickItem("Reset map##rstmap", DrawBody));
    // The reset covers every entry of the map, including those beyond the six speakers of 5.1.
    for (int k = 0; k < kMonitorChannels; ++k) EXPECT_EQ(liveMixEngine.channelMap[k].load(), k);
    // The saved key joins the device name and the open channel count, so each width of the same
    // device keeps its own map. Only the six open channels are listed.
    EXPECT_NE(PrefsText().find("chmap.Interface|6=0,1,2,3,4,5\r\n"), std::string::npos) << PrefsText();

    // The tone follows its row to the new output; another row's change leaves it.
    liveMixEngine.testToneChannel = 1;
    // Arguments: row, old output, new output, output the tone is on. The tone is on 1, the old
    // output of this row, so it moves along to 5.
    RemapRoutingRow(1, 1, 5, 1);
    EXPECT_EQ(liveMixEngine.testToneChannel.load(), 5);
    // Here the tone is on 5 and the row leaves output 0, so the map changes but the tone stays.
    RemapRoutingRow(0, 0, 2, 5);
    EXPECT_EQ(liveMixEngine.testToneChannel.load(), 5);
    EXPECT_EQ(liveMixEngine.channelMap[0].load(), 2);
}

// The callback runs on the null backend's clock thread while formats change under it: the
// headphone fold is set up under the engine mutex and streams reopen around a paused engine.
using SettingsRace = SettingsAudio;
// Twelve rounds take each of the four formats three times with the clock thread running. The
// result checked is that the stream is still open after the last change.
TEST_F(SettingsRace, MonitorFormatChangesWhileTheCallbackRuns)
{
    Start(8);
    liveMixEngine.playing.store(1);
    const int32_t cycle[] = {MonitorFormat_Binaural, MonitorFormat_51, MonitorFormat_Stereo, MonitorFormat_714};
    for (int i = 0; i < 12; ++i) {
        // The pointer is read again and tested for null each round, since a format change may
        // reopen the stream.
        if (currentNullAudioBackend) currentNullAudioBackend->StartClock();
        // Gives the clock thread time to get into its callbacks before the format changes under
        // it.
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        ChooseMonitorFormat(audioDeviceManager, cycle[i % 4]);
        // Alternates the tone between outputs 0 and 1 while the clock still runs, so the next
        // format change again finds a tone to stop.
        liveMixEngine.testToneChannel = i % 2;
        if (currentNullAudioBackend) currentNullAudioBackend->StopClock();
    }
    liveMixEngine.playing.store(0);
    EXPECT_TRUE(audioDeviceManager.streamOpen);
}

// A manager with no stream reports nothing. Otherwise each difference gives its own line, buffer
// first: 480 frames received against 512 asked, then a 48000 Hz stream on 44100 Hz hardware.
TEST(SettingsTexts, MismatchLines)
{
    AudioDeviceManager dm;
    EXPECT_TRUE(AudioMismatchLines(dm).empty());
    dm.streamBufferFrames = 480;
    dm.askedBufferFrames = 512;
    dm.streamSampleRate = 48000;
    dm.hardwareSampleRate = 44100;
    EXPECT_EQ(AudioMismatchLines(dm), (std::vector<std::string>{"device is using 480 samples, not 512",
                                                              "device is at 44100 Hz - the system is resampling"}));
}

// Checks the wording at the points where it changes. Everything is computed from values passed in,
// so neither a clock nor a ledger folder is needed.
TEST(SettingsTexts, IntervalsHistoryAndLastChecked)
{
    // A stored interval need not be one of the offered ones. 450 s lies midway between 5 and 10
    // minutes and shows as the shorter; 600.5 s still shows as 10.
    EXPECT_STREQ(AutoSaveIntervalLabel(AutoSaveIntervalIndex(450)), "5 min");
    EXPECT_STREQ(AutoSaveIntervalLabel(AutoSaveIntervalIndex(600.5f)), "10 min");
    EXPECT_STREQ(AutoSaveIntervalLabel(AutoSaveIntervalIndex(60)), "1 min");

    LedgerStats s;
    // Statistics that were never read successfully give no text at all, rather than a line
    // claiming zero exports.
    EXPECT_EQ(ExportHistoryText(s), "");
    s.valid = true;
    s.exports = 1;
    // Sizes count in steps of 1024: 512 << 20 bytes is 512 MB, and 2560 << 20 below is 2560 / 1024
    // = 2.5 GB.
    s.totalBytes = 512ull << 20;
    EXPECT_EQ(ExportHistoryText(s), "Export history: 1 export, 512 MB");
    s.exports = 3;
    s.totalBytes = 2560ull << 20;
    EXPECT_EQ(ExportHistoryText(s), "Export history: 3 exports, 2.5 GB");

    // Pairs of ages on both sides of each unit change. Ages are rounded down, so 3599 s is 59 min
    // and not an hour. A negative age, as when the clock was set back, reads as just now.
    const struct { int64_t age; const char* text; } cases[] = {
        {-5, "Last checked just now."},   {59, "Last checked just now."},   {60, "Last checked 1 min ago."},
        {3599, "Last checked 59 min ago."}, {3600, "Last checked 1 hr ago."}, {86399, "Last checked 23 hr ago."},
        {86400, "Last checked 1 day ago."}, {2 * 86400, "Last checked 2 days ago."},
    };
    for (const auto& c : cases) EXPECT_EQ(LastCheckedText(c.age), c.text) << c.age;
}

// A release address is opened only if it passes every check; anything else, the empty string
// included, leads to the changelog page instead.
TEST(SettingsTexts, ReleasePageOnlyFromTheAllowedOrigins)
{
    const std::string changelog = ChangelogSite + "changelog/";
    const std::string ok = ReleasePageOrigins[0] + "releases/2026.11";
    // The fifth case drops the origin's last character and continues the host name with another
    // domain. A prefix comparison that ignored the end of the host would let it through.
    const struct { std::string url; std::string opened; } cases[] = {
        {ok, ok},
        {"", changelog},
        {"http://" + ok.substr(8), changelog},                    // other scheme
        {"https://evil.example/releases", changelog},             // other host
        {ReleasePageOrigins[0].substr(0, ReleasePageOrigins[0].size() - 1) + ".evil.example/x", changelog},
        {ok + "\x01", changelog},                                 // control character
        {ok + "\\..", changelog},                                  // backslash
    };
    for (const auto& c : cases) EXPECT_EQ(ReleasePageToOpen(c.url), c.opened) << c.url;
}

// Runs the real folder scan: a missing folder is not valid, the files in records give the export
// count, and the size takes in files outside records too.
TEST(SettingsExportHistory, CountsRecordsAndSizeFromTheLedgerFolder)
{
    const fs::path prints = GetPrintsDir();
    fs::remove_all(prints);
    EXPECT_FALSE(GetLedgerStats().valid);
    fs::create_directories(prints / "records");
    for (const char* name : {"a.json", "b.json", "c.json"}) std::ofstream(prints / "records" / name) << "{}";
    {
        // The inner scope closes the stream, so the empty file exists and is no longer open when
        // it is resized.
        std::ofstream(prints / "blob.bin");
    }
    // The three records hold "{}", 2 bytes each. Leaving out those 6 bytes makes the folder total
    // exactly 2560 MB, which shows as 2.5 GB.
    fs::resize_file(prints / "blob.bin", (2560ull << 20) - 6);  // sparse: no disk used
    const LedgerStats stats = GetLedgerStats();
    EXPECT_EQ(ExportHistoryText(stats), "Export history: 3 exports, 2.5 GB");
    fs::remove_all(prints);
}

// Draws the whole tab without opening an audio device. The switches live in globals, so each test
// starts from confidential off and the other delivery switches on.
class SettingsPanel : public ::testing::Test {
protected:
    void SetUp() override
    {
        appState.autoSaveEnabled = true;
        appState.autoSaveInterval = 300;
        appState.confidentialDelivery = false;
        appState.writeProvenanceFile = true;
        appState.embedPrintToken = true;
        writeIdentityFields = embedProvenanceBlocks = true;
        // Drops the cached history, so counts read in one test are not shown in the next.
        settingsLedgerStats = LedgerStatsCache();
        updateAvailableRecord.reset();
    }
    void TearDown() override
    {
        // Uses the setter and not the field, because confidential delivery also governs two flags
        // outside appState.
        SetConfidentialDelivery(false);
        updateAvailableRecord.reset();
        exportState.exporting = false;
        // A test may install a lambda here that refers to its own local variables, so it must not
        // outlive that test.
        shellHooks.openPath = nullptr;
        httpHooks.get = nullptr;
    }
    void Draw()
    {
        UILayout layout;
        layout.sidePanelWidth = 900;
        layout.panelHeight = 2000;
        layout.fontSize = 15;
        ImGui::SetNextWindowPos(ImVec2(0, 0));
        ImGui::SetNextWindowSize(ImVec2(920, 2020));
        ImGui::Begin("host");
        DrawSettingsTab(ImGui::GetWindowDrawList(), layout);
        ImGui::End();
    }
    zktest::ImGuiHarness h{ImVec2(1000, 2200)};
};

// Drawing alone must not change stored settings, while the auto-save switch changes the setting in
// memory and restarts the countdown without writing the file.
TEST_F(SettingsPanel, SectionsAndAutoSaveSwitchResetTheCountdownWithoutSaving)
{
    appState.avSyncOffsetMs = 12.6f;  // hand-edited file
    // Shown as "5 min" although it is not an offered value. The check below makes sure that
    // drawing the combo does not round the stored 450 to 300.
    appState.autoSaveInterval = 450;
    h.Frame([&] { Draw(); });
    const std::string text = h.DrawnText();
    EXPECT_NE(text.find("13 ms"), std::string::npos);
    EXPECT_EQ(appState.autoSaveInterval, 450.0f);
    for (const char* s : {"SETTINGS", "Audio", "Picture", "Workflow", "Delivered files", "Export Variations",
                          "Demo Content", "Updates", "Video Sync Offset", "5 min"})
        EXPECT_NE(text.find(s), std::string::npos) << s << "\n" << text;

    // Removes the file so that its mere existence after the click would show a save.
    fs::remove(PrefsFilePath());
    // A countdown under way, so that the reset to 0 can be told from a timer that never ran.
    appState.autoSaveTimer = 100;
    ASSERT_TRUE(h.ClickItem("Auto-save##as", [&] { Draw(); }));
    EXPECT_FALSE(appState.autoSaveEnabled);
    EXPECT_EQ(appState.autoSaveTimer, 0.0);
    EXPECT_FALSE(fs::exists(PrefsFilePath())) << "the switch waits for the next preferences save";
}

// Also covers two neighbouring rules of the same panel: how often the export history is read
// again, and the lock on the delivery switches while an export runs.
TEST_F(SettingsPanel, ConfidentialClearsBothDeliveryFlagsAndGreysItsSwitches)
{
    h.Frame([&] { Draw(); });
    ASSERT_TRUE(h.ClickItem("Confidential delivery##confd", [&] { Draw(); }));
    EXPECT_TRUE(appState.confidentialDelivery);
    EXPECT_FALSE(writeIdentityFields);
    EXPECT_FALSE(embedProvenanceBlocks);
    // The dependent switches keep their values and do not take clicks.
    h.ClickItem("Source stamp in filenames##ptok", [&] { Draw(); });
    EXPECT_TRUE(appState.embedPrintToken);

    // The history line is read once and then at most once a minute.
    const int32_t seen = settingsLedgerStats.exports;
    // Adds a record behind the panel's back. The count is compared with the earlier one, so
    // records already in the folder do not matter.
    fs::create_directories(fs::path(GetPrintsDir()) / "records");
    std::ofstream(fs::path(GetPrintsDir()) / "records" / "new.json") << "{}";
    h.Frame([&] { Draw(); });
    EXPECT_EQ(settingsLedgerStats.exports, seen);
    // Ages the cache by 61 seconds instead of waiting, just past the one-minute limit, so the next
    // frame reads the folder again.
    settingsLedgerStats.refreshedAt -= 61;
    h.Frame([&] { Draw(); });
    EXPECT_EQ(settingsLedgerStats.exports, seen + 1);
    fs::remove_all(GetPrintsDir());

    // During an export the delivery switches stay as the export started.
    exportState.exporting = true;
    h.ClickItem("Confidential delivery##confd", [&] { Draw(); });
    EXPECT_TRUE(appState.confidentialDelivery);
}

// Restore Demo Content copies back a demo item the user deleted and says so; the take naming
// shows Simple for any stored value but 1 and saves the style chosen.
TEST_F(SettingsPanel, DemoRestoreAndVariationTakes)
{
    // A null pointer means the variable was not set, which is different from empty and decides
    // below between setenv and unsetenv. The text is copied because setenv can invalidate what
    // getenv returned.
    const char* before = std::getenv("XDG_DOCUMENTS_DIR");
    const std::string documentsBefore = before ? before : "";
    // Points the documents folder to a scratch directory, so the install and the delete below do
    // not touch the user's own files.
    setenv("XDG_DOCUMENTS_DIR", zktest::MakeScratchDir("demo_documents").c_str(), 1);
    InstallDemoContentStep();
    PendingLibraryFolders.clear();
    const fs::path library = DocumentsFolder() + "/Libraries/Zelkora Demo Sounds";
    // Must hold before the delete; without it, finding the folder at the end would not show that
    // anything had been brought back.
    ASSERT_TRUE(fs::is_directory(library)) << "the demo library was installed";
    fs::remove_all(library);
    h.Frame([&] { Draw(); });
    ASSERT_TRUE(h.ClickItem("Restore Demo Content", [&] { Draw(); }));
    EXPECT_TRUE(fs::is_directory(library)) << "the deleted demo library is back";
    EXPECT_EQ(appState.statusMessage, "Demo content restored");
    EXPECT_EQ(appState.statusMessageTime, 3.0f);
    PendingLibraryFolders.clear();
    if (before) setenv("XDG_DOCUMENTS_DIR", documentsBefore.c_str(), 1);
    else unsetenv("XDG_DOCUMENTS_DIR");

    appState.varNameStyle = 7;  // anything but 1 reads as Simple
    h.Frame([&] { Draw(); });
    EXPECT_NE(h.DrawnText().find("Simple"), std::string::npos);
    // The style combo is the row above "Normalize takes to" (combos leave no label behind).
    ASSERT_NE(h.FindItem("Normalize takes to##var"), nullptr);
    const ImRect normalize = h.FindItem("Normalize takes to##var")->rect;
    float spacing = 0.0f;
    h.Frame([&] {
        Draw();
        spacing = ImGui::GetStyle().ItemSpacing.y;
    });
    // Aims at the middle of the row above, taking both rows to be equally high. With a top of 500,
    // spacing 4 and height 20, that row spans 476 to 496 and the click lands at 486.
    h.Click(ImVec2(normalize.Min.x + 20, normalize.Min.y - spacing - normalize.GetHeight() / 2), [&] { Draw(); });
    // The popup lists Simple, then UCS-tagged below it.
    ASSERT_NE(h.FindItem("Simple"), nullptr) << "the style popup is open";
    const ImRect simple = h.FindItem("Simple")->rect;
    // One item height below the centre of "Simple" falls on the second entry, stored as style 1.
    h.Click(ImVec2(simple.GetCenter().x, simple.GetCenter().y + simple.GetHeight()), [&] { Draw(); });
    EXPECT_EQ(appState.varNameStyle, 1);
    EXPECT_NE(zktest::ReadText(PrefsFilePath()).find("varNameStyle=1"), std::string::npos);
}

// Takes the notice from shown to opened to dismissed, then starts a real check over HTTP against a
// server on this machine and counts the requests that arrive.
TEST_F(SettingsPanel, UpdateNoticeDismissAndOneCheckForTwoQuickClicks)
{
    // The page address is not on an allowed origin, so "View update" has to open the changelog
    // instead.
    updateAvailableRecord = UpdateAvailableRecord{"2099.1", "https://elsewhere.example/", "", {"Faster scans"}};
    appState.dismissedUpdateVersion.clear();
    std::string opened;
    // Catches the address in place of opening a browser.
    shellHooks.openPath = [&](const std::string& url) { opened = url; };
    h.Frame([&] { Draw(); });
    std::string text = h.DrawnText();
    EXPECT_NE(text.find("Version 2099.1 is available."), std::string::npos);
    EXPECT_NE(text.find("Faster scans"), std::string::npos);
    EXPECT_TRUE(zktest::ItemDrawnWith(h, "View update", themePalette[Theme::primaryButton])) << "the soft button";
    ASSERT_TRUE(h.ClickItem("View update", [&] { Draw(); }));
    EXPECT_EQ(opened, ChangelogSite + "changelog/");
    ASSERT_TRUE(h.ClickItem("Dismiss", [&] { Draw(); }));
    // Dismissing stores this one version; the record itself stays set, and the next frame leaves
    // the notice out.
    EXPECT_EQ(appState.dismissedUpdateVersion, "2099.1");
    h.Frame([&] { Draw(); });
    EXPECT_EQ(h.DrawnText().find("is available"), std::string::npos);

    zktest::LoopbackHttpServer server({200, "{}", 300});
    // The endpoint is a global that TearDown does not reset, so the test keeps the old value and
    // puts it back at the end.
    const std::string endpoint = UpdateEndpoint;
    UpdateEndpoint = server.Url("");
    httpHooks.get = HttpGet;
    ASSERT_TRUE(h.ClickItem("Check now", [&] { Draw(); }));
    h.ClickItem("Check now", [&] { Draw(); });  // "Checking…" stands there now
    // The check finishes on its own time, so this polls for up to 200 x 10 ms, about 2 seconds,
    // and leaves as soon as the flag drops.
    for (int i = 0; i < 200 && UpdateCheckInProgress.load(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_FALSE(UpdateCheckInProgress.load());
    // Counted at the server, so a second request would show up even if the panel hid it.
    EXPECT_EQ(server.RequestLines().size(), 1u);
    UpdateEndpoint = endpoint;
}

}  // namespace
