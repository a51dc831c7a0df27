// A WAV delivery made in the real program as a person makes it: a project is opened, the export
// tab's kinds are ticked, Export WAV is pressed and the save dialog answered. Checked: the texts
// the footer and the status line show, the files and folders on disk (an earlier delivery in the
// folder included), and what a delivery that fails half way leaves behind.
#include <gtest/gtest.h>
#include <sndfile.h>
#include <sys/resource.h>

#include <csignal>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "app/file_dialogs.h"
#include "app/paths.h"
#include "audio/mix_engine.h"
#include "export/export_state.h"
#include "model/app_state.h"
#include "model/project.h"
#include "model/project_commands.h"
#include "model/track_layout.h"
#include "model/track_packing.h"
#include "support/gl_capture.h"
#include "support/program_driver.h"
#include "support/sound_fixtures.h"
#include "support/test_env.h"

namespace {

namespace fs = std::filesystem;

constexpr double kWait = 60;  // seconds; a software renderer on a loaded machine is slow

std::mutex dialogMutex;
std::string exportToSave;
std::string SaveExport()
{
    std::lock_guard<std::mutex> lock(dialogMutex);
    return exportToSave;
}

std::set<std::string> FilesUnder(const fs::path& root)
{
    std::set<std::string> names;
    for (const auto& entry : fs::recursive_directory_iterator(root))
        names.insert(fs::relative(entry.path(), root).string() + (entry.is_directory() ? "/" : ""));
    return names;
}

std::string FileBytes(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// The broadcast extension's description and time reference (in samples).
struct Bext {
    std::string description;
    uint64_t timeReference = 0;
};
Bext ReadBext(const fs::path& path)
{
    Bext out;
    SF_INFO info{};
    SNDFILE* f = sf_open(path.string().c_str(), SFM_READ, &info);
    if (!f) return out;
    SF_BROADCAST_INFO bext{};
    if (sf_command(f, SFC_GET_BROADCAST_INFO, &bext, sizeof bext) == SF_TRUE) {
        out.description.assign(bext.description, strnlen(bext.description, sizeof bext.description));
        out.timeReference = uint64_t(bext.time_reference_high) << 32 | bext.time_reference_low;
    }
    sf_close(f);
    return out;
}

int Channels(const fs::path& path)
{
    SF_INFO info{};
    SNDFILE* f = sf_open(path.string().c_str(), SFM_READ, &info);
    if (!f) return 0;
    sf_close(f);
    return info.channels;
}

// One export from the tab: the dialog answers with the chosen path; the texts the footer shows
// while it runs are collected frame by frame, and the status line's text after it.
struct ExportRun {
    std::vector<std::string> footerTexts;
    std::string statusLine;
    bool failed = true;
};

bool RunExport(zktest::ProgramDriver& program, const fs::path& chosen, ExportRun& run)
{
    {
        std::lock_guard<std::mutex> lock(dialogMutex);
        exportToSave = chosen.string();
    }
    if (!program.Click("Export WAV")) return false;
    const bool ended = program.WaitUntil(
        [&] {
            const std::string text = exportState.exportStatusText.Get();
            if (exportState.exporting.load() && (run.footerTexts.empty() || run.footerTexts.back() != text))
                run.footerTexts.push_back(text);
            return !exportState.exporting.load() && !appState.statusMessage.empty();
        },
        100000, kWait);
    program.OnProgram([&] {
        run.statusLine = appState.statusMessage;
        run.failed = exportState.exportFailed.load();
    });
    return ended;
}

}  // namespace

TEST(DeliveryWindow, WavDeliveryReplacesAnEarlierOneAndAFailedOneLeavesTheEarlierFilesInPlace)
{
    if (!zktest::DisplayAvailable()) GTEST_SKIP() << "no display";
    fs::create_directories(AppDataFolder());
    std::ofstream(fs::path(AppDataFolder()) / "com.zelkora.prefs") << "updateCheckEnabled=0\nshowLauncherOnStartup=0\n";
    const fs::path scratch = zktest::MakeScratchDir("delivery_window");
    const fs::path door = scratch / "door.wav", wind = scratch / "wind.wav";
    {
        zktest::SoundSpec spec;
        spec.channels = 1;
        spec.frames = 48000;
        spec.sample = zktest::Sine(220.0, 48000);
        zktest::WriteSound(door.string(), spec);
        spec.channels = 2;
        spec.frames = 3 * 48000;
        spec.sample = zktest::Sine(330.0, 48000);
        zktest::WriteSound(wind.string(), spec);
    }
    // An earlier delivery of the reel in the folder.
    const fs::path delivery = scratch / "Delivery";
    fs::create_directories(delivery / "Clips");
    std::ofstream(delivery / "Reel 3.wav") << "earlier mix";
    std::ofstream(delivery / "Clips" / "Reel 3 - Door.wav") << "earlier clip";

    zktest::ProgramDriver program;
    ASSERT_TRUE(program.Start());
    std::string bus0, bus1;
    // The session, saved and opened again as a person comes back to it: two overlapping mono door
    // hits on the first bus, a stereo wind on the second.
    ASSERT_TRUE(program.OnProgram([&] {
        fileDialogHooks.saveExport = SaveExport;
        NewProject();
        activeProject.totalDuration = 6.0f;
        struct Placed {
            const char* name;
            const fs::path* file;
            int32_t bus, fmt;
            float start, seconds;
        };
        const Placed placed[] = {{"Door", &door, 0, 0, 0.5f, 1.0f},
                                 {"Door", &door, 0, 0, 0.8f, 1.0f},
                                 {"Wind", &wind, 1, 1, 2.0f, 3.0f}};
        for (const Placed& p : placed) {
            Event e;
            e.time = p.start;
            e.duration = p.seconds;
            e.groupOverride = activeProject.trackLayout.busses[p.bus].busId;
            activeProject.events.push_back(e);
            Layer l;
            l.name = p.name;
            l.filepath = p.file->string();
            l.fmt = p.fmt;
            l.eventIdx = int32_t(activeProject.events.size()) - 1;
            l.group = p.bus;
            l.startTime = p.start;
            l.duration = l.sourceDuration = p.seconds;
            activeProject.layers.push_back(l);
        }
        RepackAllTracks(activeProject);  // as a build leaves them: the doors overlap, two lanes
        SaveProject((scratch / "Reel 3.zkproj").string());
        OpenProjectCommand(appState.projectPath);
    }));
    ASSERT_TRUE(program.WaitUntil(
        [&] {
            bus0 = activeProject.trackLayout.busses[0].name;
            bus1 = activeProject.trackLayout.busses[1].name;
            return activeProject.layers.size() == 3 && !appState.busyWork.busy.load() &&
                   liveMixEngine.voicesReady.load() && liveMixEngine.voices.size() == 3;
        },
        100000, kWait))
        << "the project opens and its sound is rendered";

    // The export tab: WAV only, every kind, the reverb's wet stem.
    ASSERT_TRUE(zktest::ClickSideTab(program, "Export"));
    ASSERT_TRUE(program.Frames(8));
    bool aaf = true, wav = false, kinds[4] = {}, wet = false;
    program.OnProgram([&] {
        aaf = appState.exportFormatAAF;
        wav = appState.exportFormatWAV;
        kinds[0] = appState.exportWavMixdown;
        kinds[1] = appState.exportWavStems;
        kinds[2] = appState.exportWavTracks;
        kinds[3] = appState.exportWavClips;
        wet = appState.exportReverbStem;
    });
    if (aaf) ASSERT_TRUE(zktest::ClickInView(program, "AAF Session", "##exp_content"));
    if (!wav) ASSERT_TRUE(zktest::ClickInView(program, "WAV Bounce", "##exp_content"));
    const char* kindLabels[] = {"Mix", "Stems", "Tracks", "Clips"};
    for (int k = 0; k < 4; k++)
        if (!kinds[k]) ASSERT_TRUE(zktest::ClickInView(program, kindLabels[k], "##exp_content")) << kindLabels[k];
    if (!wet) ASSERT_TRUE(zktest::ClickInView(program, "Wet stem", "##exp_content"));
    ASSERT_TRUE(program.WaitUntil(
        [] {
            const AppState& a = appState;
            return !a.exportFormatAAF && a.exportFormatWAV && a.exportWavMixdown && a.exportWavStems &&
                   a.exportWavTracks && a.exportWavClips && a.exportReverbStem;
        },
        10, kWait));

    // 1. The delivery over the earlier one: the mix, a stem per bus with sound and the reverb
    // stem beside it, the lanes in Tracks, the clips in Clips; the earlier files are replaced and
    // nothing set aside stays.
    ExportRun first;
    ASSERT_TRUE(RunExport(program, delivery / "Reel 3", first));
    EXPECT_FALSE(first.failed);
    EXPECT_EQ(first.statusLine, "Export complete");
    ASSERT_FALSE(first.footerTexts.empty());
    EXPECT_EQ(first.footerTexts.back(), "Export complete - 10 files");
    const std::set<std::string> allowed = {"Exporting\xE2\x80\xA6",        "Fitting to delivery\xE2\x80\xA6",
                                           "Exporting mix\xE2\x80\xA6",    "Exporting stems\xE2\x80\xA6",
                                           "Exporting tracks\xE2\x80\xA6", "Exporting clips\xE2\x80\xA6",
                                           "Recording provenance\xE2\x80\xA6", "Export complete - 10 files"};
    for (const std::string& text : first.footerTexts) EXPECT_TRUE(allowed.count(text)) << "the footer showed " << text;

    const std::set<std::string> delivered = {"Reel 3.wav",
                                             "Reel 3 - " + bus0 + ".wav",
                                             "Reel 3 - " + bus1 + ".wav",
                                             "Reel 3 - Reverb.wav",
                                             "Tracks/",
                                             "Tracks/Reel 3 - " + bus0 + " 01.wav",
                                             "Tracks/Reel 3 - " + bus0 + " 02.wav",
                                             "Tracks/Reel 3 - " + bus1 + " 01.wav",
                                             "Clips/",
                                             "Clips/Reel 3 - Door.wav",
                                             "Clips/Reel 3 - Door_2.wav",
                                             "Clips/Reel 3 - Wind.wav"};
    EXPECT_EQ(FilesUnder(delivery), delivered);
    EXPECT_EQ(Channels(delivery / "Reel 3.wav"), 2) << "the earlier mix is replaced by a delivered file";
    EXPECT_EQ(Channels(delivery / "Clips/Reel 3 - Door.wav"), 2);
    EXPECT_EQ(Channels(delivery / ("Tracks/Reel 3 - " + bus0 + " 01.wav")), 1) << "a lane of mono doors";
    EXPECT_EQ(Channels(delivery / ("Tracks/Reel 3 - " + bus1 + " 01.wav")), 2);
    // Each file lands where its sound lies on the timeline (the session starts at 0).
    EXPECT_EQ(ReadBext(delivery / "Reel 3.wav").description, "Reel 3");
    EXPECT_EQ(ReadBext(delivery / "Reel 3.wav").timeReference, 0u);
    EXPECT_EQ(ReadBext(delivery / "Clips/Reel 3 - Wind.wav").description, "Wind");
    EXPECT_EQ(ReadBext(delivery / "Clips/Reel 3 - Wind.wav").timeReference, 96000u);
    EXPECT_EQ(ReadBext(delivery / "Clips/Reel 3 - Door_2.wav").timeReference, 38400u);

    // 2. The same delivery on a volume that takes no file larger than a clip: every full-length
    // kind fails and is rolled back to the delivery before, the clips are delivered anew.
    std::map<std::string, std::string> before;
    for (const std::string& name : delivered)
        if (name.back() != '/') before[name] = FileBytes(delivery / name);
    ASSERT_NE(std::signal(SIGXFSZ, SIG_IGN), SIG_ERR);
    rlimit saved{};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
    ExportRun second;
    {
        // The clips (the 3 s stereo wind: 864 kB of sound) fit, no full-length stereo file does.
        rlimit clipsFit = {1000000, saved.rlim_max};
        ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &clipsFit), 0);
        const bool ran = RunExport(program, delivery / "Reel 3", second);
        setrlimit(RLIMIT_FSIZE, &saved);
        ASSERT_TRUE(ran);
    }
    EXPECT_TRUE(second.failed);
    EXPECT_EQ(second.statusLine, "Export failed");
    ASSERT_FALSE(second.footerTexts.empty());
    EXPECT_EQ(second.footerTexts.back(),
              "WAV export FAILED (mix, stems, tracks) - 3 other files written - a stereo file was cut short mid-write");
    EXPECT_EQ(FilesUnder(delivery), delivered) << "no partial or set-aside file stays";
    for (const auto& [name, bytes] : before)
        if (name.rfind("Clips/", 0) != 0) EXPECT_TRUE(FileBytes(delivery / name) == bytes) << name << " is the earlier one";
    EXPECT_EQ(program.Quit(), 0);
}
