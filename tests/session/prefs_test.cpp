// The preferences file: every key survives a load and a save unchanged, values are clamped,
// unknown keys are dropped, outside values cannot inject lines, and a failed write keeps the
// previous file.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "ui/shell/fonts.h"
#include "base/paths.h"
#include "ui/shell/file_dialogs.h"
#include "session/prefs.h"
#include "ui/shell/theme.h"
#include "session/update_check.h"
#include "audio/audio_device_manager.h"
#include "audio/mix_engine.h"
#include "audio/monitor_format.h"
#include "build/build_settings.h"
#include "export/export_state.h"
#include "ledger/provenance_switches.h"
#include "library/library_index.h"
#include "library/library_manager.h"
#include "model/app_state.h"
#include "model/project.h"
#include "platform/close_signals.h"
#include "platform/null_audio_backend.h"
#include "session/picture_output.h"
#include "support/test_env.h"

namespace fs = std::filesystem;

namespace {

std::string Crlf(const std::string& lf)
{
    std::string out;
    for (char c : lf) {
        if (c == '\n') out += '\r';
        out += c;
    }
    return out;
}

// Every key the writer knows, each with a value other than its default, in the written order.
const char* const kEveryKey =
    "handleDuration=2.50\n"
    "handleFullSource=0\n"
    "avSyncOffsetMs=-12.25\n"
    "pictureExternal=1\n"
    "pictureDisplayId=18446744073709551615\n"
    "pictureQuality=1\n"
    "pictureOutputOffsetMs=40.50\n"
    "pictureEngineDisabled=1\n"
    "fileDialog=builtin\n"
    "fadeInDuration=0.250\n"
    "fadeOutDuration=1.125\n"
    "exportAAFMarkers=1\n"
    "exportAAFVolAuto=0\n"
    "exportAAFSourceChannels=1\n"
    "exportAAFMultichannelTracks=0\n"
    "exportFormatAAF=0\n"
    "exportFormatWAV=1\n"
    "exportWavMixdown=0\n"
    "exportWavStems=1\n"
    "exportWavLayout=3\n"
    "exportWavLUFSIndex=4\n"
    "exportSpatialMode=2\n"
    "spatialAmount=0.2500\n"
    "spatialDiffuse=0.7500\n"
    "audioApi=wasapi\n"
    "audioDevice=Speakers (USB Audio)\n"
    "audioBufferFrames=256\n"
    "monitorLayout=2\n"
    "monitorBinaural=1\n"
    "monitorGain=2.5000\n"
    "chmap.=3,4\n"
    "chmap.Device A=1,2,0,5\n"
    "exportWavTracks=1\n"
    "exportWavClips=1\n"
    "exportReverbStem=1\n"
    "varCount=12\n"
    "varChannels=2\n"
    "varSampleRate=96000\n"
    "varBitDepth=16\n"
    "varReverb=1\n"
    "varShowAdvanced=1\n"
    "varNameStyle=1\n"
    "varNormalize=0\n"
    "varNormalizeDb=-6\n"
    "projectSampleRate=96000\n"
    "maxEventDuration=42.5\n"
    "protectSilence=0\n"
    "destructiveEQ=1\n"
    "chainsImportAsGroup=0\n"
    "embedPrintToken=1\n"
    "writeProvenanceFile=1\n"
    "confidentialDelivery=1\n"
    "extendShortSources=0\n"
    "channelOrderFallback=2\n"
    "showSpectralHeatmap=1\n"
    "scaleType=16\n"
    "scaleRoot=11\n"
    "pitchShiftProb=30\n"
    "freqShiftIntensity=40\n"
    "reverseProb=50\n"
    "fontSizePreset=2\n"
    "fontSizeAuto=0\n"
    "boldFonts=0\n"
    "theme=6\n"
    "colorByWeight=0\n"
    "showAdvancedInspector=1\n"
    "lastIntensityMode=2\n"
    "autoSaveEnabled=0\n"
    "audioFocusLatched=1\n"
    "autoSaveInterval=600\n"
    "weightColorLow=#0A0B0C\n"
    "weightColorMid=#ABCDEF\n"
    "weightColorHigh=#FF0001\n"
    "reverbEnabled=0\n"
    "reverbSize=0.125\n"
    "reverbDecay=0.875\n"
    "reverbDamping=0.500\n"
    "reverbPreDelay=0.0500\n"
    "reverbDiffusion=0.250\n"
    "reverbModulation=0.750\n"
    "reverbMacro=0.375\n"
    "reverbSend0=0.500\n"
    "reverbSend1=0.625\n"
    "reverbSend2=1.000\n"
    "audioMemoryBudgetMB=2048\n"
    "tm_valid=1\n"
    "tm_totalSpots=7\n"
    "tm_w0=0.500000\n"
    "tm_w1=0.250000\n"
    "tm_w2=0.125000\n"
    "tm_w3=-0.750000\n"
    "tm_w4=2.000000\n"
    "tm_defaultCompositeMean=0.312500\n"
    "tm_thresholdScale=1.500000\n"
    "tm_subtleScale=0.375000\n"
    "tm_spotCutoff=0.625000\n"
    "tm_gainA=0.875000\n"
    "tm_gainB=0.125000\n"
    "tm_weightBias=-0.250000\n"
    "tm_spotDurScale=1.250000\n"
    "tm_sweepDurScale=0.750000\n"
    "tm_minGap=0.250000\n"
    "tm_posCount=3\n"
    "tm_posMean0=0.100000\n"
    "tm_posMean1=0.200000\n"
    "tm_posMean2=0.300000\n"
    "tm_posMean3=0.400000\n"
    "tm_posMean4=0.500000\n"
    "tm_negCount=2\n"
    "tm_negMean0=-0.100000\n"
    "tm_negMean1=-0.200000\n"
    "tm_negMean2=-0.300000\n"
    "tm_negMean3=-0.400000\n"
    "tm_negMean4=-0.500000\n"
    "showLauncherOnStartup=0\n"
    "updateCheckEnabled=0\n"
    "dismissedUpdateVersion=2027.1\n"
    "lastUpdateCheck=1767225600\n"
    "updateAvailableVersion=2027.2\n"
    "updateAvailablePageUrl=https://example.invalid/2027.2\n"
    "updateAvailableDate=2027-02-01\n"
    "updateAvailableNote=First note\n"
    "updateAvailableNote=Second note\n"
    "recentProject=/home/u/Projects/A/A.zkproj\n"
    "recentProject=/home/u/Sounds & Things/B.zkproj\n"
    "recentsRepaired=1\n"
    "libraryEx=/home/u/SFX|1|-1\n"
    "libraryEx=/home/u/Foley|with bar|0|3\n";

// Puts the settings the file touches back to a first run's values: the file a first run writes,
// read back, plus the lists and the values a first run leaves out of the file.
void ResetSettings()
{
    // A first run's lists are empty, and an earlier test of this process may have filled them (an
    // opened project joins the recent projects): they are emptied before the file is first taken.
    appState.recentProjects.clear();
    appState.savedChannelMaps.clear();
    appState.audioApi.clear();
    appState.audioDevice.clear();
    appState.dismissedUpdateVersion.clear();
    appState.recentsRepaired = false;
    pictureOutputPrefs.pictureEngineDisabled = false;
    liveMixEngine.audioBudget = 0;
    fileDialogBuiltin = false;
    updateAvailableRecord.reset();
    libraryManager.libraries.clear();
    PendingLibraryFolders.clear();
    prefsTuning = PrefsTuningBlock{};
    static const std::string firstRun = FormatPrefsText();  // taken before any test here changes a value
    PrefsReadNotes notes;
    ReadPrefsText(firstRun, notes);
    ASSERT_EQ(FormatPrefsText(), firstRun);
}

fs::path PrefsFile()
{
    return PrefsFilePath();
}

// Writes text as the preferences file and loads it as the start-up step does.
void LoadFrom(const std::string& text)
{
    std::ofstream(PrefsFile(), std::ios::binary | std::ios::trunc) << text;
    LoadPrefs();
}

void AddLibrary(const std::string& folder)
{
    SoundLibrary lib;
    lib.folder = folder;
    libraryManager.libraries.push_back(std::move(lib));
}


// The output the start opened is reopened by the preferences only where they ask for other
// channels than it carries: a reopen holds up the first frame. An output that did not open (the
// device still refusing) is tried again and said as before.
TEST(Prefs, LoadReopensTheOutputOnlyForOtherChannels)
{
    struct Case {
        const char* name;
        uint32_t deviceChannels;
        const char* prefs;
        bool refusedAtStart;
        bool reopened;
        uint32_t channels;  // of the stream afterwards; 0: none open
    };
    const Case cases[] = {
        {"stereo on a stereo device", 2, "", false, false, 2},
        {"binaural on a stereo device", 2, "monitorBinaural=1\n", false, false, 2},
        {"stereo on an eight-channel device", 8, "", false, true, 8},
        {"5.1 on an eight-channel device", 8, "monitorLayout=1\n", false, true, 6},
        {"5.1 on a stereo device", 2, "monitorLayout=1\n", false, true, 2},
        {"an output that did not open", 2, "", true, true, 0},
    };
    audioBackendFactory = CreateNullAudioBackend;
    auto silence = [](float* l, float* r, int frames) {
        std::fill(l, l + frames, 0.0f);
        std::fill(r, r + frames, 0.0f);
    };
    auto silenceN = [](float* out, int frames, int channels) { std::fill(out, out + size_t(frames) * size_t(channels), 0.0f); };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ResetSettings();
        appState.monitorLayout = 0;
        appState.monitorBinaural = false;
        AudioDeviceManager& dm = audioDeviceManager;
        CloseAudioBackend(dm);
        dm.requestedChannels = 2;
        dm.message.clear();
        nullAudioScript = NullAudioScript();
        NullAudioDevice device;
        device.name = "Output";
        device.outputChannels = c.deviceChannels;
        nullAudioScript.devices = {device};
        nullAudioScript.refuseOpen = c.refusedAtStart;
        StartAudioOutput(dm, silence, &liveMixEngine.playing, 48000, silenceN);
        ASSERT_EQ(dm.streamOpen, !c.refusedAtStart);
        const uint32_t opens = nullAudioScript.opens;
        LoadFrom(c.prefs);
        EXPECT_EQ(nullAudioScript.opens > opens, c.reopened);
        EXPECT_EQ(dm.streamOpen, c.channels > 0);
        if (c.channels > 0) {
            EXPECT_EQ(dm.streamChannels, c.channels);
            EXPECT_TRUE(dm.backend->IsStreamRunning());
        }
        if (c.refusedAtStart) EXPECT_FALSE(dm.message.empty()) << "the output that did not open is not said";
    }
    CloseAudioBackend(audioDeviceManager);
    audioDeviceManager.requestedChannels = 2;
    audioDeviceManager.message.clear();
    audioBackendFactory = CreateRtAudioBackend;
    appState.monitorLayout = 0;
    appState.monitorBinaural = false;
    SetMonitorFormat(liveMixEngine, MonitorFormat_Stereo, 48000);
    ResetSettings();
}

}  // namespace

TEST(Prefs, EveryKeyRoundTripsByteForByte)
{
    ResetSettings();
    // libraryEx lines are written from the library manager's libraries.
    AddLibrary("/home/u/SFX");
    AddLibrary("/home/u/Foley|with bar");
    PrefsReadNotes notes;
    ReadPrefsText(Crlf(kEveryKey), notes);
    EXPECT_TRUE(notes.notNumbers.empty()) << notes.notNumbers[0];  // every value the program writes reads back
    ASSERT_EQ(notes.libraries.size(), 2u);
    EXPECT_EQ(notes.libraries[1].folder, "/home/u/Foley|with bar");
    EXPECT_FALSE(notes.libraries[1].enabled);
    EXPECT_EQ(notes.libraries[1].prefsTag, 3);
    libraryManager.libraries[1].enabled = false;
    libraryManager.libraries[1].prefsTag = 3;

    EXPECT_EQ(FormatPrefsText(), Crlf(kEveryKey));
    // The dependent copies follow their settings.
    EXPECT_FALSE(writeIdentityFields);
    EXPECT_FALSE(embedProvenanceBlocks);
    EXPECT_FALSE(extendShortSources);
    EXPECT_EQ(liveMixEngine.monitorGain.load(), 2.5f);
    EXPECT_EQ(liveMixEngine.audioBudget.load(), uint64_t(2048) << 20);
    EXPECT_EQ(activeProject.maxEventDuration, 42.5f);
    ResetSettings();
}

TEST(Prefs, ValuesAreClampedAndBadLinesIgnored)
{
    ResetSettings();
    const std::string longLine = "recentProject=/x/" + std::string(1023 - 17, 'a') + "varCount=77";  // 1034 bytes
    PrefsReadNotes notes;
    ReadPrefsText("monitorGain=nan\n"
                  "autoSaveInterval=5\n"
                  "varCount=0\n"
                  "varNormalizeDb=3\n"
                  "varSampleRate=22050\n"
                  "projectSampleRate=22050\n"
                  "varChannels=5\n"
                  "handleDuration=1e9\n"
                  "scaleRoot=-4\n"
                  "pictureQuality=  1xyz\n"
                  "weightColorLow=#1122\n"
                  "weightColorMid=#aabbcc\n"
                  "exportWavStems=yes\n"
                  "colorByWeight=0\n"
                  "protectSilence =0\n"
                  "noEqualsSign\n"
                  "someFutureKey=1\n"
                  "maxLayersPerEvent=9\n"
                  "chmap.Dev=\n"
                  "chmap.Dev2=1,,2,\n"
                  "audioBufferFrames=300\n"
                  "recentsRepaired=1yes\n"
                  "recentProject=no separator\n"
                  "recentProject=/ok/a.zkproj\n"
                  "libraryEx=/lib/plain\n"
                  "libraryEx=/lib/one|0\n"
                  "library=/lib/old|1|2\n" +
                      longLine + "\n",
                  notes);
    EXPECT_EQ(liveMixEngine.monitorGain.load(), 1.0f);  // not a number: the default stays
    EXPECT_EQ(appState.autoSaveInterval, 30.0f);
    EXPECT_EQ(appState.varCount, 1);
    EXPECT_EQ(appState.varNormalizeDb, 0);
    EXPECT_EQ(appState.varSampleRate, 48000);
    EXPECT_EQ(appState.projectSampleRate, 48000);
    EXPECT_EQ(appState.varChannels, 1);
    EXPECT_EQ(appState.handleDuration, 60.0f);
    EXPECT_EQ(activeProject.scaleRoot, 0);
    EXPECT_EQ(pictureOutputPrefs.pictureQuality, 0);  // "1xyz" is not a number: the default stays
    EXPECT_EQ(appState.weightColorLow.r, 68);  // two pairs only: ignored
    EXPECT_EQ(appState.weightColorMid.r, 0xAA);
    EXPECT_FALSE(appState.exportWavStems);
    EXPECT_FALSE(appState.colorByWeight);
    EXPECT_TRUE(appState.protectSilence);  // a space before "=" is part of the key
    EXPECT_FALSE(appState.savedChannelMaps.count("Dev"));
    EXPECT_EQ(appState.savedChannelMaps["Dev2"], (std::vector<int32_t>{1, 2}));
    EXPECT_EQ(appState.audioBufferFrames, 256);
    EXPECT_TRUE(appState.recentsRepaired);
    EXPECT_EQ(notes.notNumbers, (std::vector<std::string>{"monitorGain=nan", "pictureQuality=  1xyz",
                                                          "weightColorLow=#1122", "exportWavStems=yes"}));
    EXPECT_EQ(appState.recentProjects, (std::vector<std::string>{"/ok/a.zkproj"}));
    EXPECT_EQ(appState.varCount, 1);  // the over-long line was dropped whole, not read as two lines
    ASSERT_EQ(notes.libraries.size(), 3u);
    EXPECT_EQ(notes.libraries[0].folder, "/lib/plain");
    EXPECT_TRUE(notes.libraries[0].enabled);
    EXPECT_EQ(notes.libraries[0].prefsTag, -1);
    EXPECT_EQ(notes.libraries[1].folder, "/lib/one");
    EXPECT_TRUE(notes.libraries[1].enabled);
    EXPECT_EQ(notes.libraries[2].folder, "/lib/old|1|2");  // the older key: the whole value is the folder

    std::string written = FormatPrefsText();
    EXPECT_NE(written.find("weightColorMid=#AABBCC\r\n"), std::string::npos);
    EXPECT_EQ(written.find("someFutureKey"), std::string::npos);
    EXPECT_EQ(written.find("maxLayersPerEvent"), std::string::npos);
    EXPECT_EQ(written.find("tm_"), written.find("tm_valid=0"));  // no other tuning line while invalid
    ResetSettings();
}

TEST(Prefs, OutsideValuesCannotStartALine)
{
    ResetSettings();
    appState.dismissedUpdateVersion = "2027.1\nvarCount=500";
    appState.audioDevice = "USB\x01" "Device";
    appState.audioApi = "wasapi\nvarCount=501";  // holds a line feed: not written at all
    appState.recentProjects = {"/home/u/a\tb.zkproj", "/home/u/bad\nvarCount=502.zkproj"};
    appState.savedChannelMaps["Dev\rX"] = {1, 2};
    updateAvailableRecord = UpdateAvailableRecord{"2028.1\r\nvarCount=503", "https://x\x7f", "", {"a\nvarCount=504"}};
    testing::internal::CaptureStdout();
    std::string text = FormatPrefsText();
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "[SavePrefs] Skipping unusable recent project entry 1\n");
    for (const char* injected : {"\nvarCount=50", "\rvarCount=50"}) EXPECT_EQ(text.find(injected), std::string::npos);
    EXPECT_NE(text.find("dismissedUpdateVersion=2027.1 varCount=500\r\n"), std::string::npos);
    // Names and paths keep every byte but the line breaks: a TAB or another control byte is part
    // of a legal name here.
    EXPECT_NE(text.find("audioDevice=USB\x01" "Device\r\n"), std::string::npos);
    EXPECT_EQ(text.find("audioApi="), std::string::npos);
    EXPECT_NE(text.find("recentProject=/home/u/a\tb.zkproj\r\n"), std::string::npos);
    EXPECT_NE(text.find("chmap.Dev X=1,2\r\n"), std::string::npos);
    EXPECT_NE(text.find("updateAvailableVersion=2028.1  varCount=503\r\n"), std::string::npos);
    EXPECT_NE(text.find("updateAvailableNote=a varCount=504\r\n"), std::string::npos);

    // Read back, every line is the line it was written as.
    PrefsReadNotes notes;
    appState.recentProjects.clear();
    ReadPrefsText(text, notes);
    EXPECT_EQ(appState.varCount, 8);
    EXPECT_EQ(appState.recentProjects, (std::vector<std::string>{"/home/u/a\tb.zkproj"}));
    ResetSettings();
}

TEST(Prefs, SaveIsAtomicAndAFailedWriteKeepsThePreviousFile)
{
    ResetSettings();
    fs::path file = PrefsFile();
    ASSERT_FALSE(file.empty());
    appState.varCount = 42;
    SavePrefs();
    std::string saved = zktest::ReadText(file);
    EXPECT_NE(saved.find("varCount=42\r\n"), std::string::npos);
    SavePrefs();
    EXPECT_EQ(zktest::ReadText(file), saved);  // two saves in a row: identical files
    for (const auto& e : fs::directory_iterator(file.parent_path()))
        EXPECT_EQ(e.path().filename().string().find(".tmp"), std::string::npos) << "a temporary was left: " << e.path();

    // In a child: the temporary runs into the file-size limit half way (the disk is full), the
    // temporary cannot be created at all, or the file cannot be replaced.
    appState.varCount = 43;
    struct Case { const char* name; int limit; const char* log; };
    const Case cases[] = {
        {"full disk", RLIMIT_FSIZE, "[SavePrefs] write failed - kept the previous prefs file\n"},
        {"no temporary", RLIMIT_NOFILE, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path log = zktest::MakeScratchDir("prefs-child") / "out.txt";
        const pid_t pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            std::freopen(log.c_str(), "w", stdout);
            IgnoreFileSizeLimitSignal();
            if (c.limit == RLIMIT_FSIZE) {
                struct rlimit lim = {100, 100};
                setrlimit(RLIMIT_FSIZE, &lim);
            } else {
                const int lowest = dup(0);  // every descriptor from here on is refused
                struct rlimit lim = {rlim_t(lowest), rlim_t(lowest)};
                setrlimit(RLIMIT_NOFILE, &lim);
            }
            SavePrefs();
            std::fflush(stdout);
            _exit(0);
        }
        int status = 0;
        ASSERT_EQ(waitpid(pid, &status, 0), pid);
        ASSERT_TRUE(WIFEXITED(status)) << "the save ended the process";
        EXPECT_EQ(zktest::ReadText(log), c.log);
        EXPECT_EQ(zktest::ReadText(file), saved);
    }

    // The file cannot be replaced (a folder took its place): the failure is logged.
    const fs::path moved = file.string() + ".away";
    fs::rename(file, moved);
    fs::create_directory(file);
    std::ofstream(file / "inside") << "x";
    testing::internal::CaptureStdout();
    SavePrefs();
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "[SavePrefs] could not replace the prefs file - kept the previous one\n");
    fs::remove_all(file);
    fs::rename(moved, file);
    EXPECT_EQ(zktest::ReadText(file), saved);
    ResetSettings();
}

// A pipe at the preferences path must not hold up the start; the defaults stand.
TEST(Prefs, LoadSkipsWhatIsNoRegularFile)
{
    ResetSettings();
    const fs::path file = PrefsFile();
    fs::remove(file);
    ASSERT_EQ(mkfifo(file.c_str(), 0600), 0);
    appState.varCount = 7;
    LoadPrefs();  // would block for good on a blocking open
    EXPECT_EQ(appState.varCount, 7);
    fs::remove(file);
    ResetSettings();
}

// Device maps are kept per device name; a file naming ever more devices stops at the bound.
TEST(Prefs, ChannelMapsAreBounded)
{
    ResetSettings();
    std::string text;
    for (size_t i = 0; i < kMaxSavedChannelMaps + 50; i++) text += "chmap.Device " + std::to_string(i) + "=1,2\n";
    text += "chmap.Device 0=3,4\n";  // a known device is still updated
    PrefsReadNotes notes;
    ReadPrefsText(text, notes);
    EXPECT_EQ(appState.savedChannelMaps.size(), kMaxSavedChannelMaps);
    EXPECT_EQ(appState.savedChannelMaps["Device 0"], (std::vector<int32_t>{3, 4}));
    EXPECT_EQ(appState.savedChannelMaps.count("Device " + std::to_string(kMaxSavedChannelMaps)), 0u);
    ResetSettings();
}

TEST(Prefs, LoadAppliesWhatFollowsTheFile)
{
    ResetSettings();
    fs::path dir = zktest::MakeScratchDir("prefs-load");
    std::ofstream(dir / "kept.zkproj") << "{}";
    AddLibrary("/lib/known");
    LoadFrom("exportSpatialMode=1\n"
             "spatialEnhanced=1\n"
             "fontSizeAuto=1\n"
             "fontSizePreset=2\n"
             "destructiveEQ=1\n"
             "showSpectralHeatmap=1\n"
             "monitorLayout=2\n"
             "audioApi=asio\n"
             "recentProject=" + (dir / "gone.zkproj").string() + "\n"
             "recentProject=" + (dir / "kept.zkproj").string() + "\n"
             "libraryEx=/lib/known|0|4\n"
             "libraryEx=/lib/new|1|2\n");
    // Older files: diffusion from the "enhanced" switch, an amount for the old spatial mode.
    EXPECT_EQ(appState.spatialDiffuse, 1.0f);
    EXPECT_EQ(appState.spatialAmount, 0.9f);
    EXPECT_EQ(liveMixEngine.spatialDiffuse.load(), 1.0f) << "the mixes read the migrated values";
    EXPECT_EQ(liveMixEngine.spatialAmount.load(), 0.9f);
    EXPECT_EQ(appState.fonts.fontSizePreset, 1);  // automatic size: Medium
    EXPECT_FALSE(appState.destructiveEQ);
    EXPECT_FALSE(appState.showSpectralHeatmap);
    EXPECT_EQ(appState.monitorLayout, 0);  // no device with more than two channels
    EXPECT_EQ(appState.audioApi, "asio");  // nothing opened: the choice is kept for the next run
    EXPECT_EQ(appState.recentProjects, (std::vector<std::string>{(dir / "kept.zkproj").string()}));
    EXPECT_FALSE(libraryManager.libraries[0].enabled);
    EXPECT_EQ(libraryManager.libraries[0].prefsTag, 4);
    ASSERT_EQ(PendingLibraryFolders.size(), 1u);
    EXPECT_EQ(PendingLibraryFolders[0].folder, "/lib/new");
    EXPECT_EQ(PendingLibraryFolders[0].prefsTag, 2);
    // The repaired list was saved at once, with the derived spatial mode.
    std::string saved = zktest::ReadText(PrefsFile());
    EXPECT_EQ(saved.find("gone.zkproj"), std::string::npos);
    EXPECT_NE(saved.find("exportSpatialMode=2\r\n"), std::string::npos);
    ResetSettings();
}

// At start the preferences are read while the library indexes still load: their library settings
// wait for the libraries, and a save meanwhile keeps them as they were read.
TEST(Prefs, LibrarySettingsReadWhileTheIndexesLoadAreSavedAsRead)
{
    ResetSettings();
    const std::string folder = libraryManager.libraryFolder;
    libraryManager.libraryFolder = zktest::MakeScratchDir("prefs-loading").string();
    StartLibraryLoad(libraryManager);
    LoadFrom("libraryEx=/lib/known|0|4\nlibraryEx=/lib/new|1|2\n");
    EXPECT_EQ(PendingLibraryFolders.size(), 2u);
    const std::string text = FormatPrefsText();
    EXPECT_NE(text.find("libraryEx=/lib/known|0|4\r\n"), std::string::npos) << text;
    EXPECT_NE(text.find("libraryEx=/lib/new|1|2\r\n"), std::string::npos) << text;
    for (int i = 0; i < 2000 && !TakeLoadedLibraries(libraryManager); ++i) usleep(5000);
    EXPECT_FALSE(libraryManager.loading.load());
    libraryManager.libraryFolder = folder;
    ResetSettings();
}

// A file with a diffusion line is of the present form: the migration from the old spatial mode
// is skipped, whatever that mode says, and the mix engine gets the stored values.
TEST(Prefs, SpatialMigrationIsSkippedWhenDiffusionIsStored)
{
    ResetSettings();
    LoadFrom("exportSpatialMode=2\nspatialEnhanced=1\nspatialAmount=0.2500\nspatialDiffuse=0.0000\n");
    EXPECT_EQ(appState.spatialDiffuse, 0.0f);
    EXPECT_EQ(appState.spatialAmount, 0.25f);
    EXPECT_EQ(liveMixEngine.spatialDiffuse.load(), 0.0f);
    EXPECT_EQ(liveMixEngine.spatialAmount.load(), 0.25f);
    ResetSettings();
}

TEST(Prefs, UpdateResultIsTakenAndSaved)
{
    ResetSettings();
    LastUpdateCheckTime.store(1800000000);
    PublishUpdateInfo(UpdateInfo{"2030.2", "https://example.invalid/p", "2030-02-02", {"one", "two"}, true});
    TakeUpdateCheckResult();
    ASSERT_TRUE(updateAvailableRecord.has_value());
    EXPECT_EQ(updateAvailableRecord->pageUrl, "https://example.invalid/p");
    std::string saved = zktest::ReadText(PrefsFile());
    EXPECT_NE(saved.find("lastUpdateCheck=1800000000\r\nupdateAvailableVersion=2030.2\r\n"
                         "updateAvailablePageUrl=https://example.invalid/p\r\nupdateAvailableDate=2030-02-02\r\n"
                         "updateAvailableNote=one\r\nupdateAvailableNote=two\r\n"),
              std::string::npos)
        << saved;

    TakeUpdateCheckResult();  // nothing new published: nothing changes
    EXPECT_TRUE(updateAvailableRecord.has_value());

    PublishUpdateInfo(UpdateInfo{});  // a check that found nothing newer
    TakeUpdateCheckResult();
    EXPECT_FALSE(updateAvailableRecord.has_value());
    EXPECT_EQ(zktest::ReadText(PrefsFile()).find("updateAvailable"), std::string::npos);
    ResetSettings();
}

// A value that is not of its setting's kind keeps the setting's default (never the bottom of its
// range, which the next save would write back: a silent monitor for "monitorGain=loud"), and the
// load names the line in the log and the footer.
TEST(Prefs, ValuesOfTheWrongKindKeepTheirDefaultsAndAreSaid)
{
    ResetSettings();
    const std::string defaults = FormatPrefsText();
    const auto lineOf = [](const std::string& text, const std::string& key) {
        const size_t at = text.find("\n" + key + "=");
        const size_t start = at == std::string::npos ? (text.compare(0, key.size() + 1, key + "=") == 0 ? 0 : at) : at + 1;
        return start == std::string::npos ? std::string("(none)") : text.substr(start, text.find('\r', start) - start);
    };
    const char* const rows[] = {
        "monitorGain=loud",         "monitorGain=2.5x",    "monitorGain=nan",        "handleDuration=long",
        "autoSaveInterval=often",   "varCount=many",       "varSampleRate=48k",      "theme=dark",
        "weightColorLow=red",       "exportWavMixdown=yes", "reverbSize=big",        "audioBufferFrames=lots",
        "lastUpdateCheck=yesterday", "pictureDisplayId=left", "fontSizePreset=large", "projectSampleRate=",
    };
    for (const char* row : rows) {
        SCOPED_TRACE(row);
        const std::string line = row;
        const std::string key = line.substr(0, line.find('='));
        appState.statusMessage.clear();
        testing::internal::CaptureStdout();
        LoadFrom(line + "\n");
        const std::string log = testing::internal::GetCapturedStdout();
        EXPECT_EQ(lineOf(FormatPrefsText(), key), lineOf(defaults, key));
        EXPECT_NE(log.find("[Prefs] " + PrefsFile().string() + " holds \"" + line +
                           "\", which is not a value of that setting - its default is used\n"),
                  std::string::npos) << log;
        EXPECT_EQ(appState.statusMessage, "Preferences: " + key + " was not readable - default used (see the log)");
        ResetSettings();
    }
    // Numbers in the forms a hand-edited file may hold are read, without a word.
    testing::internal::CaptureStdout();
    LoadFrom("monitorGain= 2.5 \nexportWavMixdown=false\nvarCount=12.0\n");
    const std::string log = testing::internal::GetCapturedStdout();
    EXPECT_EQ(log.find("[Prefs]"), std::string::npos) << log;
    EXPECT_EQ(liveMixEngine.monitorGain.load(), 2.5f);
    EXPECT_FALSE(appState.exportWavMixdown);
    EXPECT_EQ(appState.varCount, 12);
    ResetSettings();
}
