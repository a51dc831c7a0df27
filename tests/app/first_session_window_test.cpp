// A sound designer's first session in the real program, driven through its window as a person
// would: the launcher, a sound library, a reference video traced and its events imported and
// named, Build, playback on the sound server, a move and a gain change undone and redone, an AAF
// and WAV delivery, a bounce, save, quit, and reopening from the launcher's recent list. Every
// step goes through clicks on labelled items and keys; the program's state is only read, to wait
// and to check. Other programs check what it delivers (sndfile-info, mediainfo, libebur128, the
// AAF structure walker). The same run writes a screenshot of the launcher and of every tab into
// the build folder.
#include <gtest/gtest.h>

#include <SDL.h>
#include <fcntl.h>
#include <signal.h>
#include <sndfile.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/file_dialog_hooks.h"
#include "base/paths.h"
#include "audio/audio_device_manager.h"
#include "audio/mix_engine.h"
#include "export/export_state.h"
#include "ledger/ledger_files.h"
#include "ledger/print_lookup.h"
#include "library/library_manager.h"
#include "model/app_state.h"
#include "model/collect_audio.h"
#include "model/project.h"
#include "session/project_commands.h"
#include "model/undo.h"
#include "picture/video_player.h"
#include "render/cache_integrity.h"
#include "support/delivery_checks.h"
#include "support/gl_capture.h"
#include "support/program_driver.h"
#include "support/sound_fixtures.h"
#include "support/test_env.h"
#include "support/window_steps.h"
#include "ui/panels/launcher.h"
#include "ui/panels/trace_import.h"
#include "ui/timeline/timeline_frame.h"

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

constexpr double kWait = 30;  // seconds; a software renderer on a loaded machine is slow
#if defined(__SANITIZE_THREAD__) || defined(__SANITIZE_ADDRESS__)
constexpr bool kSanitized = true;
#else
constexpr bool kSanitized = false;
#endif

const char* TabNameOf(int tab)
{
    switch (tab) {
    case SideTab_Events: return "Events";
    case SideTab_Trace: return "Trace";
    case SideTab_Library: return "Library";
    case SideTab_Mixer: return "Mixer";
    case SideTab_Export: return "Export";
    case SideTab_Settings: return "Settings";
    case SideTab_Project: return "Project";
    default: return "";
    }
}
TimelineFrame TimelineGeometry(zktest::ProgramDriver& program)
{
    TimelineFrame f;
    program.OnProgram([&] { f = LastTimelineFrame(); });
    f.dl = nullptr;
    return f;
}

// A click on an event's sync point in the event lane (button 3: the right button).
bool ClickEvent(zktest::ProgramDriver& program, int32_t index, int button = 1)
{
    float time = -1;
    program.OnProgram([&] {
        if (index >= 0 && size_t(index) < activeProject.events.size()) time = activeProject.events[size_t(index)].time;
    });
    if (time < 0) return false;
    const TimelineFrame f = TimelineGeometry(program);
    return program.ClickAt(f.TimeToX(time), f.eventTop + 0.5f * std::min(f.eventHeight, 24.0f), button);
}

// A click on the event lane where no event is: the selection clears, no text field keeps the keys.
bool ClickTimelineBackground(zktest::ProgramDriver& program)
{
    float lastEnd = 0;
    program.OnProgram([&] {
        for (const Event& e : activeProject.events) lastEnd = std::max(lastEnd, e.time + e.duration);
    });
    const TimelineFrame f = TimelineGeometry(program);
    const float x = std::min(f.TimeToX(lastEnd + 0.5f), f.TrackRight() - 4);
    return program.ClickAt(x, f.eventTop + 0.5f * std::min(f.eventHeight, 24.0f));
}

size_t UndoDepth(zktest::ProgramDriver& program)
{
    size_t n = 0;
    program.OnProgram([&] { n = UndoStackSize(); });
    return n;
}

float GainDb(float gain) { return 20.0f * std::log10(std::max(gain, 1e-6f)); }

std::string TrimmedKeywords(const Event& e)
{
    std::string k = e.keywords;
    while (!k.empty() && k.back() == ' ') k.pop_back();
    return k;
}

// What the edits touch of one event: its place, its gain, its layers and where they start.
struct EventState {
    float time = 0, gain = 0, firstLayerStart = 0;
    int layers = 0;
};

EventState ReadEvent(zktest::ProgramDriver& program, int32_t index)
{
    EventState st;
    program.OnProgram([&] {
        const Event& e = activeProject.events.at(size_t(index));
        st.time = e.time;
        st.gain = e.gain;
        std::lock_guard<std::recursive_mutex> lock(activeProject.layersLock);
        bool first = true;
        for (const Layer& l : activeProject.layers)
            if (l.eventIdx == index) {
                st.layers++;
                if (first) st.firstLayerStart = l.startTime;
                first = false;
            }
    });
    return st;
}

// The project as a person sees it: every event (place, gain, shape, name, pinned file) and every
// layer (its event, sound, start and volume).
struct SessionState {
    std::vector<std::string> events, layers;
    std::vector<std::string> pinnedFiles;  // full paths: a save copies them into the project's folder
};

SessionState ReadSession(zktest::ProgramDriver& program)
{
    SessionState st;
    program.OnProgram([&] {
        char line[1200];
        for (const Event& e : activeProject.events) {
            std::snprintf(line, sizeof line, "%.4f %.4f shape %d \"%s\" %s", e.time, e.gain, int(e.shape),
                          TrimmedKeywords(e).c_str(), e.hasPinnedFile ? FileNameOf(e.pinnedFile).c_str() : "");
            st.events.push_back(line);
            if (e.hasPinnedFile) st.pinnedFiles.push_back(e.pinnedFile);
        }
        std::lock_guard<std::recursive_mutex> lock(activeProject.layersLock);
        for (const Layer& l : activeProject.layers) {
            std::snprintf(line, sizeof line, "event %d %s at %.4f volume %.3f", int(l.eventIdx), l.filepath.c_str(),
                          l.startTime, l.userVolume);
            st.layers.push_back(line);
        }
    });
    return st;
}

// The render cache's own check: the mix engine's voices match the layers.
void ExpectCacheIntact(zktest::ProgramDriver& program, const char* when)
{
    bool intact = false;
    EXPECT_TRUE(program.WaitUntil(
        [&] {
            if (appState.busyWork.busy.load() || !liveMixEngine.voicesReady.load()) return false;
            std::lock_guard<std::recursive_mutex> lock(activeProject.layersLock);
            intact = CheckRenderCacheIntegrity();
            return intact;
        },
        600, kWait))
        << "the render cache passes its integrity check " << when;
}

// index.tsv's rows, read line by line (header and comments left out; the program ends its lines
// with CR LF).
std::vector<LedgerIndexRow> LedgerRows()
{
    std::vector<LedgerIndexRow> rows;
    std::ifstream in(GetLedgerIndexPath());
    std::string line;
    while (std::getline(in, line)) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        LedgerIndexRow row;
        if (!line.empty() && line[0] != '#' && ParseLedgerIndexRow(line, row)) rows.push_back(std::move(row));
    }
    return rows;
}

// A delivered WAV as two other programs read it: sndfile-info (no error, its channel count, a
// broadcast-extension and an iXML chunk) and mediainfo (Wave, 48 kHz, the same channel count).
void ExpectDeliveredWav(const fs::path& w, int channels)
{
    SCOPED_TRACE(w.string());
    const std::string info = RunText("sndfile-info \"" + w.string() + "\" 2>&1");
    EXPECT_EQ(info.find("Error"), std::string::npos) << info;
    EXPECT_NE(info.find("bext"), std::string::npos) << "a broadcast-extension chunk\n" << info;
    EXPECT_NE(info.find("iXML"), std::string::npos) << "an iXML chunk\n" << info;
    int infoChannels = 0;
    const size_t at = info.find("Channels");
    if (at != std::string::npos) std::sscanf(info.c_str() + info.find(':', at) + 1, "%d", &infoChannels);
    EXPECT_GT(infoChannels, 0) << info;
    if (channels > 0) EXPECT_EQ(infoChannels, channels);
    const std::string media = RunText("mediainfo --Inform='Audio;%Channels%|%SamplingRate%' \"" + w.string() + "\"");
    EXPECT_EQ(media.substr(0, media.find('\n')), std::to_string(infoChannels) + "|48000") << media;
    EXPECT_NE(RunText("mediainfo \"" + w.string() + "\"").find("Wave"), std::string::npos);
}

// How closely a screenshot shows a run of text where the draw data put it: the correlation of the
// font atlas's coverage with the pixels' brightness over the run's rectangle (1 for text drawn
// in one colour over one background, near 0 where it is missing or something else is drawn).
double TextMatch(const zktest::DrawnText& run, const std::vector<uint8_t>& rgba, int w, int h)
{
    double n = 0, sc = 0, sl = 0, scc = 0, sll = 0, scl = 0;
    for (int y = 0; y < run.ph; y++)
        for (int x = 0; x < run.pw; x++) {
            const int X = run.px + x, Y = run.py + y;
            if (X < 0 || Y < 0 || X >= w || Y >= h) return 0;
            const uint8_t* p = &rgba[(size_t(Y) * size_t(w) + size_t(X)) * 4];
            const double l = 0.299 * p[0] + 0.587 * p[1] + 0.114 * p[2];
            const double c = run.coverage[size_t(y) * size_t(run.pw) + size_t(x)];
            n++, sc += c, sl += l, scc += c * c, sll += l * l, scl += c * l;
        }
    const double vc = scc - sc * sc / n, vl = sll - sl * sl / n;
    if (n < 4 || vc <= 0 || vl <= 0) return 0;
    return std::fabs((scl - sc * sl / n) / std::sqrt(vc * vl));
}

// The run that reads text alone or after an icon ("<icon> Events"), if the frame drew one.
const zktest::DrawnText* FindRun(const std::vector<zktest::DrawnText>& runs, const std::string& text)
{
    for (const zktest::DrawnText& r : runs)
        if (r.text == text || (r.text.size() > text.size() && r.text.compare(r.text.size() - text.size() - 1, std::string::npos,
                                                                             " " + text) == 0))
            return &r;
    return nullptr;
}

// One PNG per side tab at the window's full size, each checked for not being blank and for
// showing the tab's title: its name on the tab strip and, where the panel has one, the panel's
// heading.
void ScreenshotTour(zktest::ProgramDriver& program, const fs::path& folder)
{
    fs::create_directories(folder);
    struct Tab {
        const char* name;
        const char* heading;
    };
    for (const Tab& tab : {Tab{"Events", nullptr}, Tab{"Project", "PROJECT"}, Tab{"Trace", "TRACE"}, Tab{"Mixer", "MIXER"},
                           Tab{"Library", "LIBRARY"}, Tab{"Export", "EXPORT"}, Tab{"Settings", "SETTINGS"}}) {
        SCOPED_TRACE(tab.name);
        bool shown = false;
        program.OnProgram([&] { shown = std::string(TabNameOf(appState.activeTab)) == tab.name; });
        if (!shown) ASSERT_TRUE(zktest::ClickSideTab(program, tab.name));
        ASSERT_TRUE(program.Frames(12));  // the tab's slide and first layout
        std::vector<uint8_t> rgba;
        int w = 0, h = 0;
        const fs::path png = folder / (std::string("tab_") + tab.name + ".png");
        ASSERT_TRUE(program.SaveWindowPng(png.string(), &rgba, &w, &h));
        EXPECT_GE(w, 1280);
        EXPECT_GE(h, 720);
        EXPECT_TRUE(ImageHasContent(rgba)) << png;
        const std::vector<zktest::DrawnText> runs = program.DrawnTexts();
        for (const char* title : {tab.name, tab.heading}) {
            if (!title) continue;
            const zktest::DrawnText* run = FindRun(runs, title);
            ASSERT_NE(run, nullptr) << "\"" << title << "\" is in the frame's draw data";
            EXPECT_GT(TextMatch(*run, rgba, w, h), 0.85) << "\"" << title << "\" shows in " << png;
        }
    }
}

TEST(FirstSessionWindow, ASoundDesignersSessionFromFirstStartToReopening)
{
    if (!zktest::DisplayAvailable()) GTEST_SKIP() << "no display";
    const fs::path scratch = zktest::MakeScratchDir("first_session");
    const fs::path outFolder = zktest::ExeDir().parent_path() / "first_session";
    fs::create_directories(outFolder);
    // No test reaches the network: the automatic update check is off; everything else is a
    // first start's default (the launcher shows).
    fs::create_directories(AppDataFolder());
    std::ofstream(fs::path(AppDataFolder()) / "com.zelkora.prefs") << "updateCheckEnabled=0\nshowLauncherOnStartup=1\n";  // as a first start has it, whatever ran before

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
        << "the demo library (the DemoContent folder beside the executable; the zk_demo_content target)";
    EXPECT_TRUE(fs::exists(fs::path(DocumentsFolder())));
    {
        std::vector<uint8_t> rgba;
        const fs::path png = outFolder / "launcher.png";
        ASSERT_TRUE(program.SaveWindowPng(png.string(), &rgba));
        EXPECT_TRUE(ImageHasContent(rgba)) << png;
    }
    // A click beside the card closes it.
    ASSERT_TRUE(program.ClickAt(100, 650));
    ASSERT_TRUE(program.WaitUntil([] { return !launcherVisible; }, 60, kWait)) << "the launcher closes";

    // 2. A sound library: Add Folder on the library tab, then the scan (the demo library's scan
    // may run first).
    {
        std::lock_guard<std::mutex> lock(dialogMutex);
        folderToPick = libraryFolder.string();
    }
    ASSERT_TRUE(zktest::ClickSideTab(program, "Library"));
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

    // 3. The reference video, through the video area's load button; then the trace reads it and
    // its events are imported.
    ASSERT_TRUE(haveVideo) << "ffmpeg could not write the reference video";
    {
        std::lock_guard<std::mutex> lock(dialogMutex);
        fileToOpen = video.string();
    }
    ASSERT_TRUE(zktest::ClickSideTab(program, "Events"));
    ASSERT_TRUE(program.Click("##loadVideoIcon"));
    ASSERT_TRUE(program.WaitUntil([] { return videoPlayer.loaded && videoLoadState.load() == 0; }, 100000, kWait))
        << "the video loads";
    {
        std::lock_guard<std::mutex> lock(dialogMutex);
        fileToOpen.clear();
    }
    ASSERT_TRUE(zktest::ClickSideTab(program, "Trace"));
    ASSERT_TRUE(program.WaitUntil([] { return TraceResultReady(appState); }, 100000, 60)) << "the trace reads the picture";
    zktest::DrawnItem importButton;
    ASSERT_TRUE(program.WaitForItemWithText("Import ", importButton));
    std::vector<float> traced;
    program.OnProgram([&] {
        for (const TracedItem& item : CollectTracedItems(appState)) traced.push_back(item.time);
    });
    // Two flashes and a cut: something at 1 s, 2 s and 3 s, and nothing far from them.
    for (float t : {1.0f, 2.0f, 3.0f})
        EXPECT_TRUE(std::any_of(traced.begin(), traced.end(), [t](float x) { return std::fabs(x - t) < 0.25f; }))
            << "a traced event near " << t << " s; " << ::testing::PrintToString(traced);
    for (float x : traced) EXPECT_LT(std::min({std::fabs(x - 1), std::fabs(x - 2), std::fabs(x - 3)}), 0.5f) << x;
    // The button counts what it imports.
    ASSERT_TRUE(program.WaitForItemWithText("Import  " + std::to_string(traced.size()) + "  Events", importButton))
        << importButton.label << "; traced " << ::testing::PrintToString(traced);
    ASSERT_TRUE(program.ClickAt(importButton.rect.GetCenter().x, importButton.rect.GetCenter().y));
    ASSERT_TRUE(program.WaitUntil([&] { return activeProject.events.size() == traced.size(); }, 60, kWait))
        << "the traced events are imported";

    // Each imported event is named in the inspector: picked on the timeline, given keywords.
    ASSERT_TRUE(zktest::ClickSideTab(program, "Events"));
    ASSERT_TRUE(program.Frames(8));  // the tab's slide
    const char* names[] = {"door slam", "whoosh fast", "glass break"};
    std::vector<float> importedTimes;
    program.OnProgram([&] {
        for (const Event& e : activeProject.events) importedTimes.push_back(e.time);
    });
    for (size_t i = 0; i < importedTimes.size(); i++) {
        SCOPED_TRACE(i);
        ASSERT_TRUE(ClickEvent(program, int32_t(i)));
        ASSERT_TRUE(program.WaitUntil([&] { return appState.selectedEvent == int32_t(i) && appState.selection.size() == 1; },
                                      30, kWait))
            << "the event is selected alone";
        ASSERT_TRUE(program.Click("##evkeywords"));
        // A closing blank leaves no word to complete, so Enter commits the text as typed (with a
        // word still open, Enter first takes the offered completion).
        ASSERT_TRUE(program.TypeText(std::string(names[i % 3]) + " "));
        ASSERT_TRUE(program.PressKey(SDLK_RETURN));
    }
    std::vector<std::string> keywords;
    program.OnProgram([&] {
        for (const Event& e : activeProject.events) keywords.push_back(TrimmedKeywords(e));
    });
    ASSERT_EQ(keywords.size(), importedTimes.size());
    for (size_t i = 0; i < keywords.size(); i++) EXPECT_EQ(keywords[i], names[i % 3]);

    // 4. Build: every event gets layers from the scanned libraries (the new one among them), and
    // the render cache matches the layers (its own integrity check).
    ASSERT_TRUE(program.Click("Build"));
    std::vector<int> layersPerEvent;
    bool allFromLibrary = false, someFromNewLibrary = false;
    ASSERT_TRUE(program.WaitUntil(
        [&] {
            if (appState.busyWork.busy.load() || !liveMixEngine.voicesReady.load()) return false;
            std::lock_guard<std::recursive_mutex> lock(activeProject.layersLock);
            layersPerEvent.assign(activeProject.events.size(), 0);
            allFromLibrary = true;
            someFromNewLibrary = false;
            for (const Layer& l : activeProject.layers)
                if (l.eventIdx >= 0 && size_t(l.eventIdx) < layersPerEvent.size()) {
                    layersPerEvent[size_t(l.eventIdx)]++;
                    bool known = false;
                    for (const SoundLibrary& lib : libraryManager.libraries)
                        known = known || (l.filepath.rfind(lib.folder + "/", 0) == 0 && fs::exists(l.filepath));
                    allFromLibrary = allFromLibrary && known;
                    someFromNewLibrary = someFromNewLibrary || l.filepath.rfind(libraryPath + "/", 0) == 0;
                }
            return std::all_of(layersPerEvent.begin(), layersPerEvent.end(), [](int n) { return n > 0; });
        },
        100000, 60))
        << "every event got layers: " << ::testing::PrintToString(layersPerEvent);
    EXPECT_TRUE(allFromLibrary) << "every layer's sound is a file of a scanned library";
    EXPECT_TRUE(someFromNewLibrary) << "the new library is used";
    ExpectCacheIntact(program, "after Build");

    // 5. Play two seconds from the start: the audio callback pulls frames and the sound server's
    // null sink carries sound (recorded from its monitor).
    ASSERT_TRUE(program.PressKey(SDLK_HOME));
    const fs::path recording = scratch / "monitor.raw";
    const bool pulse = std::getenv("ZK_TEST_PULSE") != nullptr;
    // The recorder ends when playback stops (timeout forwards the interrupt), at the latest after
    // ten seconds.
    pid_t recorder = -1;
    if (pulse) {
        const std::string file = recording.string();
        const char* argv[] = {"timeout", "10", "parecord", "--device=nullout.monitor", "--raw", "--format=s16le",
                              "--rate=48000", "--channels=2", file.c_str(), nullptr};
        posix_spawn_file_actions_t quiet;
        posix_spawn_file_actions_init(&quiet);
        posix_spawn_file_actions_addopen(&quiet, 2, "/dev/null", O_WRONLY, 0);
        if (posix_spawnp(&recorder, "timeout", &quiet, nullptr, const_cast<char* const*>(argv), environ) != 0)
            recorder = -1;
        posix_spawn_file_actions_destroy(&quiet);
        // The recording runs once its file grows (the monitor carries silence until Play): on a
        // loaded machine, or in a sanitizer build, starting the recorder can take seconds.
        std::error_code ec;
        for (int i = 0; i < 160 && !(fs::exists(recording, ec) && fs::file_size(recording, ec) > 0); i++)
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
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
    if (recorder > 0) {
        kill(recorder, SIGINT);
        waitpid(recorder, nullptr, 0);
    }
    if (pulse) EXPECT_GT(RawRms(recording), 1e-3) << "the null sink's monitor holds sound";

    // 6. Edit: drag the first event half a second later on the timeline, lower its gain in the
    // inspector, then undo (Ctrl+Z) and redo (Ctrl+Shift+Z). The move takes the undo snapshot;
    // the gain drag takes none of its own, so undo and redo carry both.
    const EventState original = ReadEvent(program, 0);
    {
        ASSERT_TRUE(ClickEvent(program, 0));
        const TimelineFrame f = TimelineGeometry(program);
        const float x = f.TimeToX(original.time), y = f.eventTop + 0.5f * std::min(f.eventHeight, 24.0f);
        const float perSecond = f.trackW / f.visibleSpan;
        const size_t undoBefore = UndoDepth(program);
        ASSERT_TRUE(program.Drag(x, y, x + 0.5f * perSecond, y, 10));
        const EventState moved = ReadEvent(program, 0);
        EXPECT_NEAR(moved.time, original.time + 0.5f, 0.1f) << "the event moved half a second later";
        EXPECT_NEAR(moved.firstLayerStart - original.firstLayerStart, moved.time - original.time, 1e-3f)
            << "its layers moved with it";
        EXPECT_EQ(UndoDepth(program), undoBefore + 1) << "the move took one undo snapshot";
    }
    const EventState moved = ReadEvent(program, 0);
    {
        zktest::DrawnItem gain;
        ASSERT_TRUE(program.WaitForItem("##evgain", gain));
        // 0.1 dB per pixel: 60 pixels to the left lower it by 6 dB.
        const ImVec2 c = gain.rect.GetCenter();
        ASSERT_TRUE(program.Drag(c.x, c.y, c.x - 60, c.y, 12));
        ASSERT_TRUE(program.Frames(2));
    }
    const EventState edited = ReadEvent(program, 0);
    EXPECT_NEAR(GainDb(edited.gain), GainDb(original.gain) - 6.0f, 1.0f) << "the gain is lower by about 6 dB";
    EXPECT_EQ(edited.time, moved.time);
    ExpectCacheIntact(program, "after the edits");
    // The keys go to the timeline, not a text field.
    ASSERT_TRUE(ClickTimelineBackground(program));
    // Each edit is one undo step: the first Ctrl+Z takes back the gain drag, the second the move.
    ASSERT_TRUE(program.PressKey(SDLK_z, KMOD_LCTRL));
    ASSERT_TRUE(program.Frames(3));
    {
        const EventState undone = ReadEvent(program, 0);
        EXPECT_FLOAT_EQ(undone.gain, original.gain) << "undo puts the gain back";
        EXPECT_EQ(undone.time, moved.time) << "the move is a step of its own";
    }
    ASSERT_TRUE(program.PressKey(SDLK_z, KMOD_LCTRL));
    ASSERT_TRUE(program.Frames(3));
    {
        const EventState undone = ReadEvent(program, 0);
        EXPECT_EQ(undone.time, original.time) << "undo puts the event back";
        EXPECT_FLOAT_EQ(undone.gain, original.gain);
        EXPECT_EQ(undone.layers, original.layers);
        EXPECT_NEAR(undone.firstLayerStart, original.firstLayerStart, 1e-4f);
        ExpectCacheIntact(program, "after undo");
    }
    ASSERT_TRUE(program.PressKey(SDLK_z, KMOD_LCTRL | KMOD_LSHIFT));
    ASSERT_TRUE(program.Frames(3));
    ASSERT_TRUE(program.PressKey(SDLK_z, KMOD_LCTRL | KMOD_LSHIFT));
    ASSERT_TRUE(program.Frames(3));
    {
        const EventState redone = ReadEvent(program, 0);
        EXPECT_EQ(redone.time, edited.time) << "redo moves it again";
        EXPECT_FLOAT_EQ(redone.gain, edited.gain) << "redo lowers the gain again";
        EXPECT_NEAR(redone.firstLayerStart, edited.firstLayerStart, 1e-4f);
        ExpectCacheIntact(program, "after redo");
    }

    // 7. The delivery from the export tab: the AAF session and the WAV mixdown and stems at
    // -23 LUFS, in one export.
    const size_t ledgerRowsBefore = LedgerRows().size();
    {
        std::lock_guard<std::mutex> lock(dialogMutex);
        exportToSave = (delivery / "First Session").string();
    }
    ASSERT_TRUE(zktest::ClickSideTab(program, "Export"));
    ASSERT_TRUE(program.Frames(8));
    bool aaf = false, wav = false, mix = false, stems = false;
    program.OnProgram([&] {
        aaf = appState.exportFormatAAF;
        wav = appState.exportFormatWAV;
        mix = appState.exportWavMixdown;
        stems = appState.exportWavStems;
    });
    if (!aaf) ASSERT_TRUE(program.Click("AAF Session"));
    // The WAV section lies below the fold of the panel's scrolling list.
    if (!wav) ASSERT_TRUE(zktest::ClickInView(program, "WAV Bounce", "##exp_content"));
    if (!mix) ASSERT_TRUE(zktest::ClickInView(program, "Mix", "##exp_content"));
    if (!stems) ASSERT_TRUE(zktest::ClickInView(program, "Stems", "##exp_content"));
    ASSERT_TRUE(zktest::ClickRowControl(program, "Normalize", "##exp_content")) << "the Normalize row's choice";
    ASSERT_TRUE(program.Click("-23 LUFS (EBU R128)"));
    ASSERT_TRUE(program.WaitUntil(
        [] {
            return appState.exportFormatWAV && appState.exportFormatAAF && appState.exportWavMixdown &&
                   appState.exportWavStems && appState.exportWavLUFSIndex == 4;
        },
        10, kWait))
        << "aaf " << aaf << " wav " << wav << " mix " << mix << " stems " << stems;
    ASSERT_TRUE(program.Click("Export AAF + WAV"));
    // The export thread may end before the next frame: the ledger's new rows tell it ran.
    ASSERT_TRUE(program.WaitUntil(
        [&] { return !exportState.exporting.load() && LedgerRows().size() > ledgerRowsBefore; }, 100000, 90))
        << "the export runs and ends";
    bool exportFailed = true;
    program.OnProgram([&] { exportFailed = exportState.exportFailed.load(); });
    EXPECT_FALSE(exportFailed);

    std::vector<fs::path> wavs, aafs;
    for (const auto& entry : fs::recursive_directory_iterator(delivery)) {
        if (entry.path().extension() == ".wav") wavs.push_back(entry.path());
        if (entry.path().extension() == ".aaf") aafs.push_back(entry.path());
    }
    std::sort(wavs.begin(), wavs.end());
    EXPECT_GE(wavs.size(), 3u) << "a mixdown, a stem and the session's media";
    fs::path mixdown;
    for (const fs::path& w : wavs) {
        SCOPED_TRACE(w.string());
        const bool isMix = w.filename() == "First Session.wav";
        if (isMix) mixdown = w;
        ExpectDeliveredWav(w, isMix ? 2 : -1);
    }
    ASSERT_FALSE(mixdown.empty()) << "the mixdown \"First Session.wav\"";
    // The mixdown was normalised to -23 LUFS by the program's meter; libebur128 agrees.
    const double loudness = zktest::FileIntegratedLoudness(mixdown.string());
    EXPECT_NEAR(loudness, -23.0, 1.0) << "the mixdown's integrated loudness";
    ASSERT_EQ(aafs.size(), 1u) << "one AAF session";
    {
        std::string walk;
        EXPECT_TRUE(zktest::CheckAafFiles({aafs[0].string()}, walk)) << walk;
        // One audio track at least, with the built sounds' clips on it.
        EXPECT_NE(walk.find("@"), std::string::npos) << walk;
    }
    // The ledger holds a new print for each delivered file (the session, the mixdown, each
    // stem; the AAF's media files travel with the session), each with its record.
    {
        const std::vector<LedgerIndexRow> rows = LedgerRows();
        ASSERT_GE(rows.size(), ledgerRowsBefore + 3) << "the AAF, the mixdown and a stem at least";
        std::map<std::string, std::vector<std::string>> byOperation;
        for (size_t r = ledgerRowsBefore; r < rows.size(); r++) {
            byOperation[rows[r].operation].push_back(rows[r].outputPath);
            EXPECT_TRUE(fs::exists(rows[r].outputPath)) << rows[r].outputPath;
            EXPECT_TRUE(fs::exists(fs::path(GetPrintsDir()) / rows[r].recordPath)) << "its record " << rows[r].recordPath;
            // A delivered WAV's broadcast data names its print.
            if (rows[r].operation != "export_aaf")
                EXPECT_EQ(ReadPrintTokenFromBext(rows[r].outputPath), rows[r].printToken) << rows[r].outputPath;
        }
        EXPECT_EQ(byOperation["export_aaf"], std::vector<std::string>{aafs[0].string()});
        EXPECT_EQ(byOperation["export_mixdown"], std::vector<std::string>{mixdown.string()});
        EXPECT_GE(byOperation["export_stem"].size(), 1u);
        for (const std::string& stem : byOperation["export_stem"]) ExpectDeliveredWav(stem, 2);
        EXPECT_EQ(byOperation.size(), 3u) << ::testing::PrintToString(byOperation);
    }

    // The bounce: the last event rendered to a file of its own through its context menu; a Clip
    // event of the bounce takes its place, and the ledger records it.
    ASSERT_TRUE(zktest::ClickSideTab(program, "Events"));
    ASSERT_TRUE(program.Frames(8));
    {
        const size_t rowsBefore = LedgerRows().size();
        const int32_t last = int32_t(importedTimes.size()) - 1;
        ASSERT_TRUE(ClickEvent(program, last));
        ASSERT_TRUE(ClickEvent(program, last, 3));  // the right button: the event's menu
        ASSERT_TRUE(program.Click("Bounce to Clip"));
        std::string pinned;
        ASSERT_TRUE(program.WaitUntil(
            [&] {
                for (const Event& e : activeProject.events)
                    if (e.shape == ShapeType_Clip && e.hasPinnedFile) pinned = e.pinnedFile;
                return !pinned.empty();
            },
            60, kWait))
            << "a Clip event of the bounce";
        EXPECT_EQ(fs::path(pinned).parent_path(), fs::path(BouncesFolder()));
        ExpectDeliveredWav(pinned, 2);
        const std::vector<LedgerIndexRow> rows = LedgerRows();
        ASSERT_EQ(rows.size(), rowsBefore + 1) << "the bounce's ledger row";
        EXPECT_EQ(rows.back().operation, "bounce");
        EXPECT_EQ(rows.back().outputPath, pinned);
        EXPECT_TRUE(fs::exists(fs::path(GetPrintsDir()) / rows.back().recordPath)) << "its record";
        ExpectCacheIntact(program, "after the bounce");
    }

    // The tour of the tabs, for people to look at. It draws on the program's thread alone, as the
    // steps before did: a sanitized build, which looks for races, leaves it out for time.
    if (!kSanitized) {
        ScreenshotTour(program, outFolder);
        ASSERT_TRUE(zktest::ClickSideTab(program, "Events"));
    }

    // 8. Save (Ctrl+S names the untitled project), quit, start again and reopen from the
    // launcher's recent list.
    {
        std::lock_guard<std::mutex> lock(dialogMutex);
        fileToSave = projectPath.string();
    }
    // The bounce's Clip asks for the audio to be brought up to date, which runs as busy work; keys
    // wait for it as a designer waits for its overlay to go.
    ASSERT_TRUE(program.WaitUntil(
        [] { return !appState.busyWork.busy.load() && appState.deferredRebuild.load() == 0; }, 200, kWait))
        << "the audio update after the bounce ends";
    // The bounce's weight is measured in the background. Saved before it arrives, the reopened
    // project fills it in, which is an edit: the close would then ask to save. A session that
    // lingers (the tour above) always has it; the quick one waits for it here.
    ASSERT_TRUE(program.WaitUntil(
        [] {
            for (const Event& e : activeProject.events)
                if (e.shape == ShapeType_Clip && e.hasPinnedFile && e.clipWeight < 0.0f) return false;
            return true;
        },
        200, kWait))
        << "the bounce's weight is measured";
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
    const SessionState saved = ReadSession(program);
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
    // Everything as it was: the events (places, gains, names, the bounce's pinned file) and
    // their layers (sounds, starts, volumes).
    const SessionState reopened = ReadSession(program);
    EXPECT_EQ(reopened.events, saved.events);
    EXPECT_EQ(reopened.layers, saved.layers);
    EXPECT_FALSE(saved.layers.empty());
    // The bounce travels with the project: the reopened Clip plays a copy in its folder.
    ASSERT_EQ(reopened.pinnedFiles.size(), saved.pinnedFiles.size());
    for (size_t i = 0; i < saved.pinnedFiles.size(); i++) {
        EXPECT_EQ(fs::path(reopened.pinnedFiles[i]).parent_path().parent_path(), fs::path(savedPath).parent_path());
        EXPECT_TRUE(SameFileContent(reopened.pinnedFiles[i], saved.pinnedFiles[i])) << reopened.pinnedFiles[i];
    }
    ExpectCacheIntact(program, "after reopening");
    EXPECT_TRUE(program.WaitUntil([] { return videoPlayer.loaded && videoLoadState.load() == 0; }, 100000, kWait))
        << "the reference video comes back with the project";
    EXPECT_EQ(program.Quit(), 0);
}

}  // namespace
