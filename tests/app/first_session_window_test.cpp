// A sound designer's first session in the real program, driven through its window as a person
// would: the launcher, a sound library, a reference video, events, Build, playback on the sound
// server, a WAV delivery, save, quit, and reopening from the launcher's recent list. Every step
// goes through clicks on labelled items and keys; the program's state is only read, to wait and
// to check. The same run writes a screenshot of every tab into the build folder.
#include <gtest/gtest.h>

#include <SDL.h>
#include <sndfile.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "app/file_dialogs.h"
#include "app/paths.h"
#include "audio/audio_device_manager.h"
#include "audio/mix_engine.h"
#include "export/export_state.h"
#include "library/library_manager.h"
#include "model/app_state.h"
#include "model/project.h"
#include "model/project_commands.h"
#include "picture/video_player.h"
#include "support/gl_capture.h"
#include "support/program_driver.h"
#include "support/sound_fixtures.h"
#include "support/test_env.h"
#include "ui/panels/launcher.h"

namespace {

namespace fs = std::filesystem;

// ---------------------------------------------------------------------------------------------
// Fixtures made at test time
// ---------------------------------------------------------------------------------------------

// A few dozen short sounds with UCS names, in several rates, bit depths and channel counts, with
// broadcast-extension and iXML chunks in some.
int WriteSoundLibrary(const fs::path& folder)
{
    fs::create_directories(folder);
    const char* names[] = {"DOORWood_Door Slam Heavy", "GLASBrk_Glass Break Small", "IMPTMetl_Metal Hit Hollow",
                           "WHSH_Whoosh Fast Pass", "FOOTConc_Footstep Concrete", "AMBRoom_Room Tone Quiet"};
    const int rates[] = {44100, 48000, 96000};
    const int formats[] = {SF_FORMAT_WAV | SF_FORMAT_PCM_16, SF_FORMAT_WAV | SF_FORMAT_PCM_24,
                           SF_FORMAT_WAV | SF_FORMAT_FLOAT};
    int n = 0;
    for (int i = 0; i < 6; i++)
        for (int v = 0; v < 6; v++) {
            zktest::SoundSpec spec;
            spec.rate = rates[(i + v) % 3];
            spec.format = formats[v % 3];
            spec.channels = v % 2 == 0 ? 1 : 2;
            spec.frames = long(spec.rate * (0.4 + 0.1 * v));
            const double hz = 110.0 * (i + 1) + 20.0 * v;
            const int rate = spec.rate;
            const long frames = spec.frames;
            spec.sample = [hz, rate, frames](int c, long k) {
                const double env = std::exp(-4.0 * double(k) / double(frames));
                return float(0.5 * env * std::sin(2.0 * M_PI * hz * (1.0 + 0.01 * c) * double(k) / rate));
            };
            if (v == 1) {
                spec.bext = true;
                spec.bextDescription = names[i];
            }
            if (v == 2) spec.ixml = "<BWFXML><IXML_VERSION>1.61</IXML_VERSION><PROJECT>Scenario</PROJECT></BWFXML>";
            char file[160];
            std::snprintf(file, sizeof file, "%s_ZK_%02d.wav", names[i], v + 1);
            zktest::WriteSound((folder / file).string(), spec);
            n++;
        }
    return n;
}

// Four seconds of picture: dark, a white flash at 1 s, a cut to a lighter shot at 2 s, a second
// flash at 3 s.
bool WriteReferenceVideo(const fs::path& path)
{
    const std::string cmd =
        "ffmpeg -nostdin -loglevel error -y -f lavfi -i color=c=0x101010:s=320x180:r=24:d=4 -vf "
        "\"drawbox=c=0x506070:t=fill:enable='gte(t,2)',"
        "drawbox=c=white:t=fill:enable='between(t,1,1.07)',"
        "drawbox=c=white:t=fill:enable='between(t,3,3.07)'\" "
        "-c:v mpeg4 -q:v 4 -pix_fmt yuv420p \"" +
        path.string() + "\"";
    return std::system(cmd.c_str()) == 0 && fs::exists(path);
}

std::string RunText(const std::string& cmd)
{
    std::string out;
    if (FILE* p = popen(cmd.c_str(), "r")) {
        char buf[4096];
        size_t n;
        while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
        pclose(p);
    }
    return out;
}

// The RMS of 16-bit samples in a raw recording.
double RawRms(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const size_t n = bytes.size() / 2;
    if (n == 0) return 0;
    double sum = 0;
    for (size_t i = 0; i < n; i++) {
        int16_t s;
        std::memcpy(&s, &bytes[i * 2], 2);
        sum += double(s) * s;
    }
    return std::sqrt(sum / double(n)) / 32768.0;
}

// ---------------------------------------------------------------------------------------------
// Scripted file dialogs: what a person would pick, set before the click that opens the dialog.
// ---------------------------------------------------------------------------------------------

std::mutex dialogMutex;
std::string folderToPick, fileToOpen, fileToSave, exportToSave;

std::string Take(std::string& s)
{
    std::lock_guard<std::mutex> lock(dialogMutex);
    return s;
}
std::string PickFolder() { return Take(folderToPick); }
std::string PickFolderFrom(const std::string&) { return Take(folderToPick); }
std::string OpenFile(const char*, const char*) { return Take(fileToOpen); }
std::string SaveFile(const char*, const char*) { return Take(fileToSave); }
std::string SaveExport() { return Take(exportToSave); }

// The program fills its dialog table as it starts: the scripted dialogs replace it afterwards.
bool ScriptDialogs(zktest::ProgramDriver& program)
{
    return program.OnProgram([] {
        fileDialogHooks.pickFolder = PickFolder;
        fileDialogHooks.pickFolderFrom = PickFolderFrom;
        fileDialogHooks.openFile = OpenFile;
        fileDialogHooks.saveFile = SaveFile;
        fileDialogHooks.saveExport = SaveExport;
    });
}

// ---------------------------------------------------------------------------------------------
// Checks
// ---------------------------------------------------------------------------------------------

// Not blank: many pixels differ from the first one, and more than a few colours are used.
bool ImageHasContent(const std::vector<uint8_t>& rgba)
{
    if (rgba.size() < 4) return false;
    size_t differing = 0;
    std::vector<uint32_t> seen;
    for (size_t i = 0; i + 3 < rgba.size(); i += 4) {
        const uint32_t p = uint32_t(rgba[i]) << 16 | uint32_t(rgba[i + 1]) << 8 | rgba[i + 2];
        if (rgba[i] != rgba[0] || rgba[i + 1] != rgba[1] || rgba[i + 2] != rgba[2]) differing++;
        if (seen.size() < 64 && std::find(seen.begin(), seen.end(), p) == seen.end()) seen.push_back(p);
    }
    return differing > rgba.size() / 4 / 100 && seen.size() >= 16;
}

// One PNG per side tab at the window's full size, each checked for not being blank.
void ScreenshotTour(zktest::ProgramDriver& program, const fs::path& folder)
{
    fs::create_directories(folder);
    for (const char* tab : {"Events", "Project", "Trace", "Mixer", "Library", "Export", "Settings"}) {
        SCOPED_TRACE(tab);
        ASSERT_TRUE(program.Click(tab));
        ASSERT_TRUE(program.Frames(8));  // the tab's slide and first layout
        std::vector<uint8_t> rgba;
        int w = 0, h = 0;
        const fs::path png = folder / (std::string("tab_") + tab + ".png");
        ASSERT_TRUE(program.SaveWindowPng(png.string(), &rgba, &w, &h));
        EXPECT_GE(w, 1280);
        EXPECT_GE(h, 720);
        EXPECT_TRUE(ImageHasContent(rgba)) << png;
    }
    ASSERT_TRUE(program.Click("Events"));
}

constexpr double kWait = 30;  // seconds; a software renderer on a loaded machine is slow

TEST(FirstSessionWindow, ASoundDesignersSessionFromFirstStartToReopening)
{
    if (!zktest::DisplayAvailable()) GTEST_SKIP() << "no display";
    const fs::path scratch = zktest::MakeScratchDir("first_session");
    const fs::path outFolder = zktest::ExeDir().parent_path() / "first_session";
    fs::create_directories(outFolder);
    // No test reaches the network: the automatic update check is off; everything else is a
    // first start's default (the launcher shows).
    fs::create_directories(AppDataFolder());
    std::ofstream(fs::path(AppDataFolder()) / "com.zelkora.prefs") << "updateCheckEnabled=0\n";

    const fs::path libraryFolder = scratch / "Field Recordings";
    const int soundCount = WriteSoundLibrary(libraryFolder);
    const fs::path video = scratch / "reference.mp4";
    const bool haveVideo = WriteReferenceVideo(video);
    const fs::path projectPath = scratch / "First Session.zkproj";
    const fs::path delivery = scratch / "delivery";
    fs::create_directories(delivery);

    zktest::ProgramDriver program;
    ASSERT_TRUE(program.Start()) << "the program's first frames";
    ASSERT_TRUE(ScriptDialogs(program));

    // 1. First start: the launcher shows, and the demo content is installed (its library is
    // queued or scanned).
    ASSERT_TRUE(program.WaitUntil([] { return launcherVisible; }, 200, kWait)) << "the launcher at first start";
    bool demoLibrary = false;
    ASSERT_TRUE(program.WaitUntil(
        [&] {
            for (const std::string& f : libraryManager.queuedFolders)
                if (f.find("Zelkora Demo Sounds") != std::string::npos) demoLibrary = true;
            for (const SoundLibrary& l : libraryManager.libraries)
                if (l.folder.find("Zelkora Demo Sounds") != std::string::npos) demoLibrary = true;
            return demoLibrary;
        },
        200, kWait))
        << "the demo library";
    EXPECT_TRUE(fs::exists(fs::path(DocumentsFolder())));
    // A click beside the card closes it.
    ASSERT_TRUE(program.ClickAt(100, 650));
    ASSERT_TRUE(program.WaitUntil([] { return !launcherVisible; }, 60, kWait)) << "the launcher closes";

    // 2. A sound library: Add Folder on the library tab, then the scan (the demo library's scan
    // may run first).
    {
        std::lock_guard<std::mutex> lock(dialogMutex);
        folderToPick = libraryFolder.string();
    }
    ASSERT_TRUE(program.Click("Library"));
    ASSERT_TRUE(program.Click("Add Folder"));
    const std::string libraryPath = libraryFolder.string();
    size_t scannedFiles = 0;
    ASSERT_TRUE(program.WaitUntil(
        [&] {
            if (libraryManager.scanning.load() || !libraryManager.queuedFolders.empty()) return false;
            for (const SoundLibrary& l : libraryManager.libraries)
                if (l.folder == libraryPath) {
                    scannedFiles = l.files.size();
                    return true;
                }
            return false;
        },
        100000, 60))
        << "the scan of the new library";
    EXPECT_EQ(scannedFiles, size_t(soundCount));

    // 3. The reference video, through the video area's load button.
    if (haveVideo) {
        {
            std::lock_guard<std::mutex> lock(dialogMutex);
            fileToOpen = video.string();
        }
        ASSERT_TRUE(program.Click("Events"));
        ASSERT_TRUE(program.Click("##loadVideoIcon"));
        EXPECT_TRUE(program.WaitUntil([] { return videoPlayer.loaded && videoLoadState.load() == 0; }, 100000, kWait))
            << "the video loads";
        std::lock_guard<std::mutex> lock(dialogMutex);
        fileToOpen.clear();
    } else {
        ADD_FAILURE() << "ffmpeg could not write the reference video";
    }
    // TODO(trace tab): run the trace on the video and import its events (the flashes and the cut)
    // once the trace tab is in; until then the events are placed by hand below.

    // Two Spot events at 1 s and 3 s (the ruler shows 5 s per 200 pixels at the start zoom),
    // each given keywords in the inspector.
    struct Placement {
        double seconds;
        const char* keywords;
    };
    for (const Placement& p : {Placement{1.0, "door slam"}, Placement{3.0, "glass break"}}) {
        SCOPED_TRACE(p.keywords);
        zktest::DrawnItem seek;
        ASSERT_TRUE(program.WaitForItem("##seek", seek));
        ASSERT_TRUE(program.ClickAt(seek.rect.Min.x + float(p.seconds * 40.0), seek.rect.GetCenter().y));
        size_t eventsBefore = 0;
        program.OnProgram([&] { eventsBefore = activeProject.events.size(); });
        ASSERT_TRUE(program.Click("Spot"));
        ASSERT_TRUE(program.WaitUntil([&] { return activeProject.events.size() == eventsBefore + 1; }, 30, kWait));
        ASSERT_TRUE(program.Click("##evkeywords"));
        // A closing blank leaves no word to complete, so Enter commits the text as typed (with a
        // word still open, Enter first takes the offered completion).
        ASSERT_TRUE(program.TypeText(std::string(p.keywords) + " "));
        ASSERT_TRUE(program.PressKey(SDLK_RETURN));
    }
    std::vector<std::string> keywords;
    std::vector<float> starts;
    program.OnProgram([&] {
        for (const Event& e : activeProject.events) {
            std::string k = e.keywords;
            while (!k.empty() && k.back() == ' ') k.pop_back();
            keywords.push_back(k);
            starts.push_back(e.time);
        }
    });
    ASSERT_EQ(keywords.size(), 2u);
    EXPECT_EQ(keywords[0], "door slam");
    EXPECT_EQ(keywords[1], "glass break");

    // 4. Build: every event gets layers from the library.
    ASSERT_TRUE(program.Click("Build"));
    std::vector<int> layersPerEvent;
    ASSERT_TRUE(program.WaitUntil(
        [&] {
            if (appState.busyWork.busy.load()) return false;
            std::lock_guard<std::recursive_mutex> lock(activeProject.layersLock);
            layersPerEvent.assign(activeProject.events.size(), 0);
            for (const Layer& l : activeProject.layers)
                if (l.eventIdx >= 0 && size_t(l.eventIdx) < layersPerEvent.size()) layersPerEvent[size_t(l.eventIdx)]++;
            return std::all_of(layersPerEvent.begin(), layersPerEvent.end(), [](int n) { return n > 0; });
        },
        100000, 60))
        << "every event got layers";
    // TODO(render cache): check the render cache's integrity once its check is reachable from
    // the window.

    // 5. Play two seconds from the start: the audio callback pulls frames and the sound server's
    // null sink carries sound (recorded from its monitor).
    ASSERT_TRUE(program.PressKey(SDLK_HOME));
    const fs::path recording = scratch / "monitor.raw";
    const bool pulse = std::getenv("ZK_TEST_PULSE") != nullptr;
    std::thread recorder;
    if (pulse) {
        recorder = std::thread([&] {
            const std::string cmd = "timeout 4 parecord --device=nullout.monitor --raw --format=s16le --rate=48000 "
                                    "--channels=2 \"" +
                                    recording.string() + "\" 2>/dev/null";
            std::system(cmd.c_str());
        });
        std::this_thread::sleep_for(std::chrono::milliseconds(300));  // the recording stream opens
    }
    ASSERT_TRUE(program.Click("##play"));
    EXPECT_TRUE(program.WaitUntil([] { return liveMixEngine.playing.load() != 0; }, 60, kWait)) << "playback starts";
    std::this_thread::sleep_for(std::chrono::seconds(2));
    int64_t position = 0;
    bool streamOpen = false;
    program.OnProgram([&] {
        position = liveMixEngine.playPosition.load();
        streamOpen = audioDeviceManager.streamOpen;
    });
    ASSERT_TRUE(program.Click("##stop"));
    EXPECT_TRUE(streamOpen) << "the output stream is open";
    // Only the audio callback advances the play position.
    EXPECT_GT(position, 48000) << "the audio callback ran for about two seconds";
    if (recorder.joinable()) recorder.join();
    if (pulse) EXPECT_GT(RawRms(recording), 1e-3) << "the null sink's monitor holds sound";

    // TODO(timeline): move an event, change a gain, undo and redo through the timeline and the
    // key map once they are in.

    // 6. The WAV delivery (mixdown and stems) from the export tab.
    {
        std::lock_guard<std::mutex> lock(dialogMutex);
        exportToSave = (delivery / "First Session").string();
    }
    ASSERT_TRUE(program.Click("Export"));
    ASSERT_TRUE(program.Frames(5));
    bool aaf = false, wav = false, mix = false, stems = false;
    program.OnProgram([&] {
        aaf = appState.exportFormatAAF;
        wav = appState.exportFormatWAV;
        mix = appState.exportWavMixdown;
        stems = appState.exportWavStems;
    });
    // TODO(AAF export): keep the AAF session on and check it with python3-olefile; the bounce
    // and the ledger's entry belong to the same step.
    if (aaf) ASSERT_TRUE(program.Click("AAF Session"));
    // The WAV section lies below the fold of the panel's scrolling list.
    zktest::DrawnItem aafBox;
    ASSERT_TRUE(program.WaitForItem("AAF Session", aafBox));
    ASSERT_TRUE(program.Wheel(aafBox.rect.GetCenter().x + 150, aafBox.rect.GetCenter().y + 40, -10));
    if (!wav) ASSERT_TRUE(program.Click("WAV Bounce"));
    if (!mix) ASSERT_TRUE(program.Click("Mix"));
    if (!stems) ASSERT_TRUE(program.Click("Stems"));
    ASSERT_TRUE(program.WaitUntil([] { return appState.exportFormatWAV && !appState.exportFormatAAF; }, 10, kWait))
        << "aaf " << aaf << " wav " << wav << " mix " << mix << " stems " << stems;
    ASSERT_TRUE(program.Click("Export WAV"));
    // The export thread may have ended by the next frame already: its files tell.
    ASSERT_TRUE(program.WaitUntil([] { return !exportState.exporting.load(); }, 100000, 60)) << "the export ends";
    std::vector<fs::path> wavs;
    for (const auto& entry : fs::recursive_directory_iterator(delivery))
        if (entry.path().extension() == ".wav") wavs.push_back(entry.path());
    EXPECT_GE(wavs.size(), 2u) << "a mixdown and at least one stem";
    for (const fs::path& w : wavs) {
        SCOPED_TRACE(w.string());
        const std::string info = RunText("sndfile-info \"" + w.string() + "\" 2>&1");
        EXPECT_NE(info.find("Channels"), std::string::npos) << info;
        EXPECT_EQ(info.find("Error"), std::string::npos) << info;
        EXPECT_NE(info.find("bext"), std::string::npos) << "a broadcast-extension chunk\n" << info;
        EXPECT_NE(info.find("iXML"), std::string::npos) << "an iXML chunk\n" << info;
        const std::string media = RunText("mediainfo --Inform='Audio;%Channels%|%SamplingRate%' \"" + w.string() + "\"");
        EXPECT_NE(media.find('|'), std::string::npos) << media;
        EXPECT_NE(media.find("48000"), std::string::npos) << media;
        EXPECT_NE(RunText("mediainfo \"" + w.string() + "\"").find("Wave"), std::string::npos);
        if (w.filename() == "First Session.wav") EXPECT_EQ(media.substr(0, 2), "2|") << "the mixdown is stereo";
    }

    // The tour of the tabs, for people to look at.
    ScreenshotTour(program, outFolder);

    // 7. Save (Ctrl+S names the untitled project), quit, start again and reopen from the
    // launcher's recent list.
    {
        std::lock_guard<std::mutex> lock(dialogMutex);
        fileToSave = projectPath.string();
    }
    ASSERT_TRUE(program.ClickAt(300, 550));  // the timeline takes the keys, not a text field
    ASSERT_TRUE(program.PressKey(SDLK_s, KMOD_LCTRL));
    // A new project is saved in a folder of its own named after it, beside the chosen path.
    std::string savedPath;
    ASSERT_TRUE(program.WaitUntil(
        [&] {
            savedPath = appState.projectPath;
            return !appState.dirty && fs::path(savedPath).filename() == projectPath.filename();
        },
        200, kWait))
        << "the project is saved under its name: " << savedPath;
    ASSERT_TRUE(fs::exists(savedPath));
    size_t layerCount = 0;
    program.OnProgram([&] {
        std::lock_guard<std::recursive_mutex> lock(activeProject.layersLock);
        layerCount = activeProject.layers.size();
    });
    // The second start runs in this process: what a new process would not carry over (the open
    // project in memory, the launcher shown once per run) is put back as a new process has it.
    ASSERT_TRUE(program.OnProgram([] { NewProject(); }));
    ASSERT_EQ(program.Quit(), 0);
    launcherDismissed = false;

    ASSERT_TRUE(program.Start()) << "the second start";
    ASSERT_TRUE(ScriptDialogs(program));
    ASSERT_TRUE(program.WaitUntil([] { return launcherVisible; }, 200, kWait)) << "the launcher at the second start";
    zktest::DrawnItem recent;
    ASSERT_TRUE(program.WaitForItem("##r", recent)) << "a row in the recent list";
    ASSERT_TRUE(program.ClickAt(recent.rect.GetCenter().x, recent.rect.GetCenter().y, 1, 2));
    ASSERT_TRUE(program.WaitUntil(
        [&] { return !launcherVisible && appState.projectPath == savedPath && !appState.busyWork.busy.load(); },
        600, kWait))
        << "the project reopens";
    std::vector<std::string> keywordsAgain;
    std::vector<float> startsAgain;
    size_t layersAgain = 0;
    program.OnProgram([&] {
        for (const Event& e : activeProject.events) {
            std::string k = e.keywords;
            while (!k.empty() && k.back() == ' ') k.pop_back();
            keywordsAgain.push_back(k);
            startsAgain.push_back(e.time);
        }
        std::lock_guard<std::recursive_mutex> lock(activeProject.layersLock);
        layersAgain = activeProject.layers.size();
    });
    EXPECT_EQ(keywordsAgain, keywords);
    EXPECT_EQ(startsAgain, starts);
    EXPECT_EQ(layersAgain, layerCount);
    if (haveVideo) {
        EXPECT_TRUE(program.WaitUntil([] { return videoPlayer.loaded && videoLoadState.load() == 0; }, 100000, kWait))
            << "the reference video comes back with the project";
    }
    EXPECT_EQ(program.Quit(), 0);
}

}  // namespace
