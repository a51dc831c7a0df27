// A WAV delivery made in the real program as a person makes it: a project is opened, the export
// tab's kinds are ticked, Export WAV is pressed and the save dialog answered. Checked: the texts
// the footer and the status line show, the files and folders on disk (an earlier delivery in the
// folder included), and what a delivery that fails half way leaves behind.
#include <gtest/gtest.h>
#include <sndfile.h>
#include <sys/resource.h>

#include <array>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "base/atomic_file.h"
#include "platform/file_dialog_hooks.h"
#include "base/paths.h"
#include "audio/mix_engine.h"
#include "export/export_state.h"
#include "model/app_state.h"
#include "model/project.h"
#include "session/project_open.h"
#include "session/project_commands.h"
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

// The text of a RIFF WAVE file's "iXML" chunk, without its padding; empty when there is none.
std::string IxmlChunk(const fs::path& path)
{
    const std::string bytes = FileBytes(path);
    if (bytes.size() < 12 || bytes.compare(0, 4, "RIFF") != 0) return "";
    for (size_t at = 12; at + 8 <= bytes.size();) {
        uint32_t size = 0;
        std::memcpy(&size, bytes.data() + at + 4, 4);
        if (bytes.compare(at, 4, "iXML") == 0) {
            std::string text = bytes.substr(at + 8, size);
            while (!text.empty() && text.back() == '\0') text.pop_back();
            return text;
        }
        at += 8 + size + (size & 1);
    }
    return "";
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

// A scratch folder with the session's two sounds: a 1 s mono door, a 3 s stereo wind. The
// preferences keep the start-up free of the launcher and the update check.
struct Sounds {
    fs::path scratch, door, wind;
};
Sounds MakeSounds(const char* name)
{
    fs::create_directories(AppDataFolder());
    std::ofstream(fs::path(AppDataFolder()) / "com.zelkora.prefs") << "updateCheckEnabled=0\nshowLauncherOnStartup=0\n";
    Sounds out;
    out.scratch = zktest::MakeScratchDir(name);
    out.door = out.scratch / "door.wav";
    out.wind = out.scratch / "wind.wav";
    zktest::SoundSpec spec;
    spec.channels = 1;
    spec.frames = 48000;
    spec.sample = zktest::Sine(220.0, 48000);
    zktest::WriteSound(out.door.string(), spec);
    spec.channels = 2;
    spec.frames = 3 * 48000;
    spec.sample = zktest::Sine(330.0, 48000);
    zktest::WriteSound(out.wind.string(), spec);
    return out;
}

// The session, saved and opened again as a person comes back to it: two overlapping mono door
// hits on the first bus, a stereo wind on the second. declare, when set, is what the first bus
// declares for the delivery (saved with the project). The names of the first two busses come back.
bool OpenSession(zktest::ProgramDriver& program, const fs::path& scratch, const fs::path& door, const fs::path& wind,
                 const std::string& project, const BusTrackGroup* declare, std::string& bus0, std::string& bus1)
{
    const bool placed = program.OnProgram([&] {
        fileDialogHooks.saveExport = SaveExport;
        NewProject();
        activeProject.totalDuration = 6.0f;
        if (declare) {
            activeProject.trackLayout.busses[0].trackGroups[0] = *declare;
            activeProject.trackLayout.busses[0].trackGroupCount = 1;
        }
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
        SaveProject((scratch / (project + ".zkproj")).string());
        OpenProjectCommand(appState.projectPath);
    });
    return placed && program.WaitUntil(
                         [&] {
                             bus0 = activeProject.trackLayout.busses[0].name;
                             bus1 = activeProject.trackLayout.busses[1].name;
                             return !ProjectOpenPending() && activeProject.layers.size() == 3 && !appState.busyWork.busy.load() &&
                                    liveMixEngine.voicesReady.load() && liveMixEngine.voices.size() == 3;
                         },
                         100000, kWait);
}

// The export tab with WAV only and the kinds given ticked (mix, stems, tracks, clips, the
// reverb's wet stem), each box clicked as a person would.
bool TickWavKinds(zktest::ProgramDriver& program, const std::array<bool, 5>& want)
{
    if (!zktest::ClickSideTab(program, "Export") || !program.Frames(8)) return false;
    bool aaf = true, wav = false;
    std::array<bool, 5> now{};
    auto read = [&] {
        const AppState& a = appState;
        aaf = a.exportFormatAAF;
        wav = a.exportFormatWAV;
        now = {a.exportWavMixdown, a.exportWavStems, a.exportWavTracks, a.exportWavClips, a.exportReverbStem};
    };
    program.OnProgram(read);
    if (aaf && !zktest::ClickInView(program, "AAF Session", "##exp_content")) return false;
    if (!wav && !zktest::ClickInView(program, "WAV Bounce", "##exp_content")) return false;
    const char* labels[] = {"Mix", "Stems", "Tracks", "Clips", "Wet stem"};
    for (int k = 0; k < 5; k++)
        if (now[k] != want[k] && !zktest::ClickInView(program, labels[k], "##exp_content")) return false;
    return program.WaitUntil(
        [&] {
            read();
            return !aaf && wav && now == want;
        },
        10, kWait);
}

}  // namespace

TEST(DeliveryWindow, WavDeliveryReplacesAnEarlierOneAndAFailedOneLeavesTheEarlierFilesInPlace)
{
    if (!zktest::DisplayAvailable()) GTEST_SKIP() << "no display";
    const Sounds sounds = MakeSounds("delivery_window");
    const fs::path &scratch = sounds.scratch, &door = sounds.door, &wind = sounds.wind;
    // An earlier delivery of the reel in the folder.
    const fs::path delivery = scratch / "Delivery";
    fs::create_directories(delivery / "Clips");
    std::ofstream(delivery / "Reel 3.wav") << "earlier mix";
    std::ofstream(delivery / "Clips" / "Reel 3 - Door.wav") << "earlier clip";

    zktest::ProgramDriver program;
    ASSERT_TRUE(program.Start());
    std::string bus0, bus1;
    ASSERT_TRUE(OpenSession(program, scratch, door, wind, "Reel 3", nullptr, bus0, bus1))
        << "the project opens and its sound is rendered";

    // The export tab: WAV only, every kind, the reverb's wet stem.
    ASSERT_TRUE(TickWavKinds(program, {true, true, true, true, true}));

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
    EXPECT_EQ(second.statusLine, "Export failed - a stereo file was cut short mid-write");
    ASSERT_FALSE(second.footerTexts.empty());
    EXPECT_EQ(second.footerTexts.back(),
              "WAV export FAILED (mix, stems, tracks) - 3 other files written - a stereo file was cut short mid-write");
    EXPECT_EQ(FilesUnder(delivery), delivered) << "no partial or set-aside file stays";
    for (const auto& [name, bytes] : before)
        if (name.rfind("Clips/", 0) != 0) EXPECT_TRUE(FileBytes(delivery / name) == bytes) << name << " is the earlier one";
    EXPECT_EQ(program.Quit(), 0);
}

// A delivery whose first bus declares one mono track: the two overlapping doors fold into one
// comp on it, the footer shows the fit before the export, and the report lands beside the WAVs.
TEST(DeliveryWindow, DeclaredTracksFoldTheDoorsAndTheReportLandsBesideTheWavs)
{
    if (!zktest::DisplayAvailable()) GTEST_SKIP() << "no display";
    const Sounds sounds = MakeSounds("delivery_window_declared");
    const fs::path delivery = sounds.scratch / "Delivery";
    fs::create_directories(delivery);

    zktest::ProgramDriver program;
    ASSERT_TRUE(program.Start());
    std::string bus0, bus1;
    const BusTrackGroup oneMono = {1, 0, ""};
    ASSERT_TRUE(OpenSession(program, sounds.scratch, sounds.door, sounds.wind, "Reel 4", &oneMono, bus0, bus1));
    int32_t busCount = 0;
    std::vector<std::string> busNames;
    program.OnProgram([&] {
        busCount = activeProject.trackLayout.busCount;
        for (int32_t b = 0; b < busCount; b++) busNames.push_back(activeProject.trackLayout.busses[b].name);
    });

    // Before anything is exported the footer tells how the session fits: three lanes into two
    // tracks with one fold, the arrow drawn as an arrow (the text faces have none).
    const std::string summary = "3 \xE2\x86\x92 2, 1 fold";
    bool shown = false;
    for (int tries = 0; tries < 60 && !shown; tries++) {
        program.Frames(1);
        for (const zktest::DrawnText& t : program.DrawnTexts()) shown = shown || t.text == summary;
    }
    EXPECT_TRUE(shown) << "the footer shows " << summary;
    if (!shown)
        for (const zktest::DrawnText& t : program.DrawnTexts())
            if (t.text.find("fold") != std::string::npos) std::printf("  the footer drew [%s]\n", t.text.c_str());

    ASSERT_TRUE(TickWavKinds(program, {true, false, true, true, false}));
    ExportRun run;
    ASSERT_TRUE(RunExport(program, delivery / "Reel 4", run));
    EXPECT_FALSE(run.failed) << run.footerTexts.back();
    EXPECT_EQ(run.statusLine, "Export complete");
    ASSERT_FALSE(run.footerTexts.empty());
    EXPECT_EQ(run.footerTexts.back(), "Export complete - 6 files, 3 \xE2\x86\x92 2 tracks, 1 fold");

    // One track on the declaring bus (the comp of both doors), the wind's lane on the free bus
    // after it, which now starts one track earlier; the report beside the mix, under the
    // delivery's name.
    const std::set<std::string> files = FilesUnder(delivery);
    EXPECT_TRUE(files.count("Tracks/Reel 4 - " + bus0 + " 01.wav"));
    EXPECT_FALSE(files.count("Tracks/Reel 4 - " + bus0 + " 02.wav")) << "the bus declares one track";
    EXPECT_TRUE(files.count("Tracks/Reel 4 - " + bus1 + " 01.wav"));
    EXPECT_EQ(Channels(delivery / ("Tracks/Reel 4 - " + bus0 + " 01.wav")), 1);
    ASSERT_TRUE(files.count("Reel 4 delivery.txt"));

    std::string expected = "Delivery: 1 bus declares tracks\nSession 3 tracks -> delivery 2 tracks, 1 fold\n\nBusses\n";
    char line[512];
    for (int32_t b = 0; b < busCount; b++) {
        if (b == 0) {
            std::snprintf(line, sizeof line, "  %-20s declares %-24s  %d used\n", busNames[0].c_str(), "1 mono", 1);
        } else {
            const int tracks = b == 1 ? 1 : 0;
            std::snprintf(line, sizeof line, "  %-20s free  (%d track%s, as the session)\n", busNames[b].c_str(), tracks,
                          tracks == 1 ? "" : "s");
        }
        expected += line;
    }
    expected += "\nFolds\n  Door +1  (spectral merge, 2 layers)\n";
    for (float start : {0.5f, 0.8f}) {
        std::snprintf(line, sizeof line, "      %-40s  %7.2fs  %5.2fs\n", "Door", start, 1.0f);
        expected += line;
    }
    expected += "\nEvery folded clip carries the Revert-to-Source manifest of its\nmembers, so it can be exploded back into "
                "them - in-project, or from\nthe exported BWAV after a round trip through Pro Tools.\n";
    EXPECT_EQ(ReadTextFile((delivery / "Reel 4 delivery.txt").string()), expected) << "the program's text files keep CR LF";

    // The door's clip carries its event's recipe and the manifest that leads back to it, in the
    // delivered document's frame.
    const std::string doc = IxmlChunk(delivery / "Clips/Reel 4 - Door.wav");
    EXPECT_EQ(doc.rfind("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<BWFXML>\n  <IXML_VERSION>1.5</IXML_VERSION>\n"
                        "  <PROJECT>Zelkora</PROJECT>\n  <USER>\n    <Description>",
                        0),
              0u)
        << doc.substr(0, 300);
    const size_t recipe = doc.find("\n  <ZELKORA_RECIPE>"), manifest = doc.find("\n  <ZELKORA_MANIFEST enc=\"");
    EXPECT_NE(recipe, std::string::npos);
    EXPECT_NE(manifest, std::string::npos);
    EXPECT_LT(recipe, manifest);
    const std::string tail = "</ZELKORA_MANIFEST>\n</BWFXML>\n";
    EXPECT_TRUE(doc.size() > tail.size() && doc.compare(doc.size() - tail.size(), tail.size(), tail) == 0)
        << doc.substr(doc.size() > 80 ? doc.size() - 80 : 0);
    EXPECT_EQ(doc.find('\r'), std::string::npos);
    EXPECT_EQ(program.Quit(), 0);
}
