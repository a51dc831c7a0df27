// A soak of the real program: seeded random user input (soak_input.h) fed through the window's
// own events for a set time, while every frame checks that the project's records hold together
// (events, selection, layers and voices in range, no job left busy after it ended) and the settle
// points between steps check that the voices match the layers and that all work comes to an end. Quitting through
// the window is one of the things a person does: the program is then started again. It ends by
// itself: ZK_SOAK_SECONDS per seed (short by default, for the suite); ZK_SOAK_SEED runs one more
// seed by hand. The sanitizer builds run it too, where a race, a leak or a fault stops the run.
//
// With a job kind, the same walk overlaps a job: the job is started through the window (its
// button, its menu item, a drop or an open), slowed at every step through the job-step seam so
// that it stays running, and started again whenever it has ended, while the input goes on: drops
// land on drawn items too (the inspector, the material list), and the menu's imports come among
// the steps. ZK_SOAK_JOB_SEEDS (a comma list) and ZK_SOAK_JOB_KINDS (names, or every kind) run
// more of them by hand.
#include <gtest/gtest.h>

#include <SDL.h>
#include <sys/wait.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <filesystem>
#include <fstream>
#include <limits>
#include <mutex>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "audio/mix_engine.h"
#include "base/job_step.h"
#include "base/paths.h"
#include "base/session_log.h"
#include "export/export_state.h"
#include "library/library_manager.h"
#include "model/app_state.h"
#include "model/project.h"
#include "picture/video_player.h"
#include "platform/file_dialog_hooks.h"
#include "platform/main_window.h"
#include "render/cache_integrity.h"
#include "soak_input.h"
#include "support/gl_capture.h"
#include "support/program_driver.h"
#include "support/sound_fixtures.h"
#include "support/test_env.h"
#include "ui/timeline/timeline_frame.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// The seeds every suite run walks; a seed that once failed joins them once mended.
constexpr uint32_t kSeeds[] = {1, 2, 7, 11, 13, 14, 15, 16, 17, 19, 21};

// The walk's seconds per seed; shorter by default with a job overlapping, which has more seeds.
double SoakSeconds(bool withJob = false)
{
    const char* v = std::getenv("ZK_SOAK_SECONDS");
    const double s = v ? std::atof(v) : 0.0;
    return s > 0 ? s : withJob ? 8.0 : 13.0;
}

// ---------------------------------------------------------------------------------------------
// The files a person drops and picks: a small library, files that are not what they claim, a
// path that is gone, a folder.
// ---------------------------------------------------------------------------------------------

struct SoakFiles {
    fs::path library, project, badProject, missing, delivery, bigLibrary, sessionText, video;
    std::vector<std::vector<std::string>> drops;
};

SoakFiles WriteSoakFiles(const fs::path& scratch)
{
    SoakFiles f;
    f.library = scratch / "Soak Sounds";
    fs::create_directories(f.library);
    std::vector<std::string> sounds;
    const char* names[] = {"DOORWood_Door Slam", "WHSH_Whoosh Pass", "GLASBrk_Glass Small", "AMBRoom_Room Tone"};
    for (int i = 0; i < 4; i++) {
        zktest::SoundSpec spec;
        spec.rate = i % 2 ? 44100 : 48000;
        spec.channels = 1 + i % 2;
        spec.frames = long(spec.rate * (0.3 + 0.2 * i));
        spec.sample = zktest::Sine(220.0 * (i + 1), spec.rate, 0.4);
        sounds.push_back((f.library / (std::string(names[i]) + ".wav")).string());
        zktest::WriteSound(sounds.back(), spec);
    }
    const fs::path broken = scratch / "broken.wav", empty = scratch / "empty.wav", text = scratch / "notes.txt";
    std::ofstream(broken, std::ios::binary) << "RIFF\x10\0\0\0WAVEfmt \xff\xff\xff\x7f" << std::string(64, '\x55');
    std::ofstream(empty, std::ios::binary).flush();
    std::ofstream(text) << "not a sound\n";
    f.project = scratch / "Soak.zkproj";
    f.badProject = scratch / "broken.zkproj";
    std::ofstream(f.badProject) << "{\"events\": [ {\"time\": \"soon\"";
    f.missing = scratch / "gone" / "missing.wav";
    f.delivery = scratch / "delivery";
    fs::create_directories(f.delivery);
    // For the overlap: a library big enough that its scan takes a while, a returned mix's session
    // text (read by the reconform and by the marker import), and a short video to read.
    f.bigLibrary = scratch / "Soak Big Library";
    fs::create_directories(f.bigLibrary);
    for (int i = 0; i < 24; i++) {
        zktest::SoundSpec spec;
        spec.rate = 48000;
        spec.channels = 1;
        spec.frames = 4800 + 960 * i;
        spec.sample = zktest::Sine(110.0 * (1 + i % 5), spec.rate, 0.3);
        zktest::WriteSound((f.bigLibrary / ("HITMetl_Metal Hit " + std::to_string(i) + ".wav")).string(), spec);
    }
    f.sessionText = scratch / "Returned Mix.txt";
    std::ofstream(f.sessionText) << "SESSION NAME:\tSoak Mix\nSAMPLE RATE:\t48000.000000\nBIT DEPTH:\t24-bit\n"
                                    "SESSION START TIMECODE:\t01:00:00:00\nTIMECODE FORMAT:\t25 Frame\n"
                                    "# OF AUDIO TRACKS:\t1\n\nT R A C K  L I S T I N G\nTRACK NAME:\tFX\n"
                                    "CHANNEL \tEVENT   \tCLIP NAME        \tSTART TIME    \tEND TIME      \tDURATION      \tSTATE\n"
                                    "1       \t1       \tDOORWood_Door Slam\t01:00:01:00   \t01:00:02:00   \t00:00:01:00   \tUnmuted\n"
                                    "1       \t2       \tWHSH_Whoosh Pass\t01:00:03:00   \t01:00:04:00   \t00:00:01:00   \tUnmuted\n\n"
                                    "M A R K E R S  L I S T I N G\n"
                                    "#   \tLOCATION     \tTIME REFERENCE    \tUNITS    \tNAME    \tTRACK NAME    \tTRACK TYPE    \tCOMMENTS\n"
                                    "1   \t01:00:01:00  \t48000         \tSamples  \tDoor   \tMarkers       \tRuler         \t\n"
                                    "2   \t01:00:03:12  \t168000         \tSamples  \tPass   \tMarkers       \tRuler         \t\n";
    f.video = scratch / "Soak Picture.mp4";
    const std::string make = "ffmpeg -nostdin -v error -y -f lavfi -i \"color=c=0x305080:s=160x90:r=25:d=6\" "
                             "-vf \"drawbox=x=0:y=0:w=iw:h=ih:color=white:t=fill:enable='between(t,2,2.09)',format=yuv420p\" "
                             "-c:v libx264 -preset ultrafast -g 25 '" + f.video.string() + "'";
    if (std::system(make.c_str()) != 0) f.video.clear();
    f.drops = {{sounds[0]},
               {sounds[1], sounds[2]},
               {broken.string()},
               {empty.string()},
               {text.string()},
               {f.missing.string()},
               {f.library.string()},
               {sounds[3], broken.string(), text.string()},
               {f.project.string()},
               {f.badProject.string()}};
    return f;
}

// ---------------------------------------------------------------------------------------------
// Scripted file dialogs: what the next dialog answers, set before the step that opens it.
// ---------------------------------------------------------------------------------------------

std::mutex dialogMutex;
std::string folderAnswer, openAnswer, saveAnswer, exportAnswer;

std::string Answer(const std::string& s)
{
    std::lock_guard<std::mutex> lock(dialogMutex);
    return s;
}

void ScriptDialogs(zktest::ProgramDriver& program, const SoakFiles& f)
{
    {
        std::lock_guard<std::mutex> lock(dialogMutex);
        folderAnswer = f.library.string();
        saveAnswer = f.project.string();
        exportAnswer = f.delivery.string();
        openAnswer = f.project.string();
    }
    program.OnProgram([] {
        fileDialogHooks.pickFolder = [] { return Answer(folderAnswer); };
        fileDialogHooks.pickFolderFrom = [](const std::string&) { return Answer(folderAnswer); };
        fileDialogHooks.openFile = [](const char*, const char*) { return Answer(openAnswer); };
        fileDialogHooks.saveFile = [](const char*, const char*) { return Answer(saveAnswer); };
        fileDialogHooks.saveExport = [] { return Answer(exportAnswer); };
    });
}

// ---------------------------------------------------------------------------------------------
// The checks
// ---------------------------------------------------------------------------------------------

bool Finite(float v) { return std::isfinite(v); }

// The records after a frame, on the program's thread. Layers and voices are read only when their
// locks are free (a worker may be building): the frame does the same. The voices are held to
// their layers only while no job runs, since a build empties and refills them.
std::string CheckRecords()
{
    const Project& p = activeProject;
    const AppState& s = appState;
    const int32_t events = int32_t(p.events.size());
    char text[256];
    for (int32_t i = 0; i < events; i++) {
        const Event& e = p.events[size_t(i)];
        if (!Finite(e.time) || !Finite(e.duration) || e.duration < 0 || !Finite(e.gain)) {
            std::snprintf(text, sizeof text, "event %d has time %g, duration %g, gain %g", i, e.time, e.duration, e.gain);
            return text;
        }
    }
    for (int32_t i : s.selection)
        if (i < 0 || i >= events) {
            std::snprintf(text, sizeof text, "the selection holds event %d of %d", i, events);
            return text;
        }
    if (s.selectedEvent < -1 || s.selectedEvent >= events) {
        std::snprintf(text, sizeof text, "the selected event is %d of %d", s.selectedEvent, events);
        return text;
    }
    auto& layersLock = const_cast<std::recursive_mutex&>(p.layersLock);
    std::unique_lock<std::recursive_mutex> layers(layersLock, std::try_to_lock);
    if (!layers.owns_lock()) return {};
    const int32_t layerCount = int32_t(p.layers.size());
    for (int32_t i = 0; i < layerCount; i++) {
        const Layer& l = p.layers[size_t(i)];
        if (l.eventIdx < 0 || l.eventIdx >= events || !Finite(l.startTime) || !Finite(l.duration) || l.duration < 0) {
            std::snprintf(text, sizeof text, "layer %d of %d: event %d of %d, start %g, duration %g", i, layerCount,
                          l.eventIdx, events, l.startTime, l.duration);
            return text;
        }
    }
    if (s.busyWork.busy.load()) return {};
    std::unique_lock<std::mutex> engine(liveMixEngine.mutex, std::try_to_lock);
    if (!engine.owns_lock()) return {};
    for (size_t k = 0; k < liveMixEngine.voices.size(); k++) {
        const MixVoice& v = liveMixEngine.voices[k];
        if (v.layerIndex < -1 || v.layerIndex >= layerCount || v.eventIndex < -1 || v.eventIndex >= events) {
            std::snprintf(text, sizeof text, "voice %zu of %zu: layer %d of %d, event %d of %d", k,
                          liveMixEngine.voices.size(), v.layerIndex, layerCount, v.eventIndex, events);
            return text;
        }
    }
    return {};
}

// ---------------------------------------------------------------------------------------------
// Job overlap: which job, how it is slowed, and how it shows that it runs
// ---------------------------------------------------------------------------------------------

struct JobPlan {
    JobKind kind;
    const char* name;
    int stepMs;  // the wait at each of the job's steps while the soak holds it
};
// Each kind's wait keeps its job running for seconds on the soak's small project.
constexpr JobPlan kJobPlans[] = {
    {JobKind::Export, "Export", 150},      {JobKind::Build, "Build", 200},
    {JobKind::LoadRender, "LoadRender", 120}, {JobKind::TraceRead, "TraceRead", 15},
    {JobKind::Reconform, "Reconform", 600}, {JobKind::LibraryScan, "LibraryScan", 120},
    {JobKind::Variations, "Variations", 300},
};

std::atomic<int> heldKind{-1};  // the JobKind the hook slows; -1: none
std::atomic<int> heldStepMs{0};

void SlowHeldJob(JobKind kind)
{
    if (int(kind) != heldKind.load()) return;
    const auto until = Clock::now() + std::chrono::milliseconds(heldStepMs.load());
    while (Clock::now() < until && int(kind) == heldKind.load()) std::this_thread::sleep_for(std::chrono::milliseconds(2));
}

// Whether the job of this kind runs now, on the program's thread.
bool JobRunning(JobKind kind)
{
    switch (kind) {
    case JobKind::Export: return exportState.exporting.load();
    case JobKind::Build: return appState.busyWork.busy.load() && appState.busyWork.buildRunning;
    case JobKind::LoadRender: return appState.busyWork.renderRunning.load();
    case JobKind::TraceRead: return traceRunning.load();
    case JobKind::Reconform: return appState.busyWork.busy.load() && std::strncmp(appState.busyWork.label, "Reading", 7) == 0;
    case JobKind::LibraryScan: return libraryManager.scanning.load() || !libraryManager.queuedFolders.empty();
    case JobKind::Variations: return appState.busyWork.busy.load() && std::strncmp(appState.busyWork.label, "Rendering", 9) == 0;
    default: return false;
    }
}

bool WorkRunning()
{
    return appState.busyWork.busy.load() || exportState.exporting.load() || libraryManager.scanning.load() ||
           !libraryManager.queuedFolders.empty();
}

// ---------------------------------------------------------------------------------------------
// The run
// ---------------------------------------------------------------------------------------------

class Soak {
public:
    Soak(uint32_t seed, const fs::path& scratch, const JobPlan* job = nullptr)
        : input_(seed), files_(WriteSoakFiles(scratch)), job_(job)
    {
    }
    // A failed ASSERT leaves Run early: the frame check, which reads the members below the
    // program, stops before they go; the held job runs at its own pace again.
    ~Soak()
    {
        program_.EveryFrame(nullptr);
        ReleaseJob();
    }

    void Run(double seconds)
    {
        ASSERT_TRUE(Start());
        // A person starts by bringing in sounds and marking a few moments.
        const ImVec2 size = WindowSize();
        program_.DropFiles({files_.library.string()}, 0.5f * size.x, 0.5f * size.y);
        for (int key : {SDLK_1, SDLK_RIGHT, SDLK_2, SDLK_RIGHT, SDLK_4}) program_.PressKey(key);
        if (job_) {
            PrepareJob();
            if (HasFailure() || ::testing::Test::IsSkipped()) return;
            heldStepMs = job_->stepMs;
            heldKind = int(job_->kind);
            jobStepHook = SlowHeldJob;
        }
        const auto end = Clock::now() + std::chrono::microseconds(int64_t(seconds * 1e6));
        while (Clock::now() < end && !HasFailure()) {
            const zktest::SoakStep step = input_.Next();
            Note(step);
            if (job_) KeepJobRunning(step);
            Do(step);
            steps_++;
            if (!program_.Running()) {
                // The run quit through the window (its close button or the menu): start again.
                ASSERT_EQ(program_.Quit(), 0) << Trail("the program ended with an error");
                restarts_++;
                ASSERT_TRUE(Start()) << Trail("the program starts again");
                continue;
            }
            if (steps_ % 12 == 0) Settle();
            Report();
        }
        if (!HasFailure()) {
            Settle();
            Report();
        }
        ReleaseJob();
        if (job_)
            std::printf("[Soak] job %s: started %d times, seen running in %d frames\n", job_->name, jobStarts_,
                        jobFrames_.load());
        std::printf("[Soak] %d steps, %d restarts, %lld frames checked; at most %d events and %d layers; frames "
                    "busy %d, exporting %d, playing %d\n",
                    steps_, restarts_, framesChecked_.load(), seen_.events.load(), seen_.layers.load(),
                    seen_.busy.load(), seen_.exporting.load(), seen_.playing.load());
        program_.EveryFrame(nullptr);
        if (program_.Running()) {
            program_.OnProgram([] { quitRequested = true; });
            EXPECT_EQ(program_.Quit(120), 0) << Trail("the program quits at the end");
        }
    }

private:
    bool HasFailure() const { return ::testing::Test::HasFailure(); }

    bool Start()
    {
        if (!program_.Start({}, 120)) return false;
        ScriptDialogs(program_, files_);
        program_.EveryFrame([this] {
            framesChecked_++;
            seen_.Note();
            if (job_ && JobRunning(job_->kind)) jobFrames_++;
            std::string f = CheckRecords();
            // The UI root ends a finished job within its linger time: a few dozen frames.
            const BusyWorkState& bw = appState.busyWork;
            endedButBusy_ = bw.busy.load() && bw.finished.load() ? endedButBusy_ + 1 : 0;
            if (f.empty() && endedButBusy_ > 600) f = std::string("the job \"") + bw.label + "\" ended 600 frames ago and stays busy";
            std::lock_guard<std::mutex> lock(faultMutex_);
            if (fault_.empty()) fault_ = std::move(f);
        });
        return true;
    }

    // Fails the test with the trail of steps when a frame found a fault.
    void Report()
    {
        std::lock_guard<std::mutex> lock(faultMutex_);
        if (!fault_.empty()) ADD_FAILURE() << Trail(fault_);
    }

    // Waits for every job to end (none may stay busy), then holds the voices to the layers.
    void Settle()
    {
        bool idle = false;
        const bool answered = program_.WaitUntil([&] { return idle = !WorkRunning(); }, 1000000, 240);
        if (!program_.Running()) return;
        if (!answered || !idle) {
            std::string state;
            program_.OnProgram([&] {
                char text[200];
                std::snprintf(text, sizeof text, "busy %d, exporting %d, scanning %d, queued folders %zu",
                              int(appState.busyWork.busy.load()), int(exportState.exporting.load()),
                              int(libraryManager.scanning.load()), libraryManager.queuedFolders.size());
                state = text;
            });
            ADD_FAILURE() << Trail("a job stays busy after four minutes: " + state);
            return;
        }
        program_.Frames(3);
        std::string mismatch;
        program_.OnProgram([&] {
            if (WorkRunning() || appState.deferredRebuild.load() || !liveMixEngine.voicesReady.load()) return;
            std::lock_guard<std::recursive_mutex> layers(activeProject.layersLock);
            std::lock_guard<std::mutex> engine(liveMixEngine.mutex);
            if (!CheckVoicesMatchLayers(liveMixEngine, activeProject.layers, activeProject.events.size(), nullptr))
                mismatch = "the voices do not match the layers (" + std::to_string(liveMixEngine.voices.size()) +
                           " voices, " + std::to_string(activeProject.layers.size()) + " layers)";
        });
        if (!mismatch.empty()) ADD_FAILURE() << Trail(mismatch);
    }

    void Do(const zktest::SoakStep& s)
    {
        using zktest::SoakKind;
        const ImVec2 size = WindowSize();
        const float x0 = s.x0 * size.x, y0 = s.y0 * size.y, x1 = s.x1 * size.x, y1 = s.y1 * size.y;
        switch (s.kind) {
        case SoakKind::Click:
            if (!InWindowButtons(x0, y0)) program_.ClickAt(x0, y0);
            break;
        case SoakKind::RightClick:
            if (!InWindowButtons(x0, y0)) program_.ClickAt(x0, y0, 3);
            break;
        case SoakKind::DoubleClick:
            if (!InWindowButtons(x0, y0)) program_.ClickAt(x0, y0, 1, 2);
            break;
        case SoakKind::ClickItem: {
            std::vector<zktest::DrawnItem> items = program_.Items();
            std::erase_if(items, [](const zktest::DrawnItem& i) {
                return i.label == "##minimise" || i.label == "##maximise" || i.rect.GetWidth() < 1;
            });
            if (items.empty()) break;
            const ImVec2 c = items[s.pick % items.size()].rect.GetCenter();
            program_.ClickAt(c.x, c.y, s.pick % 9 == 0 ? 3 : 1);
            break;
        }
        case SoakKind::Drag:
            if (s.pick % 2) {  // along the timeline's lanes, where most drags happen
                const TimelineFrame f = Timeline();
                const float ya = f.lanesTop + s.y0 * (f.lanesBottom - f.lanesTop);
                const float yb = f.lanesTop + s.y1 * (f.lanesBottom - f.lanesTop);
                program_.Drag(f.trackX + s.x0 * f.trackW, ya, f.trackX + s.x1 * f.trackW, yb, 2 + int(s.pick % 6));
            } else if (!InWindowButtons(x0, y0)) {
                program_.Drag(x0, y0, x1, y1, 2 + int(s.pick % 6));
            }
            break;
        case SoakKind::Wheel: program_.Wheel(x0, y0, s.notches); break;
        case SoakKind::Key: program_.PressKey(s.key, s.mods); break;
        case SoakKind::Text: program_.TypeText(s.text); break;
        case SoakKind::Drop: {
            float x = x0, y = y0;
            // With a job running, every other drop lands on an item the frame drew: the
            // inspector's fields, the material list's rows, the layer rows.
            if (job_ && s.pick % 2) {
                const std::vector<zktest::DrawnItem> items = program_.Items();
                if (!items.empty()) {
                    const ImVec2 c = items[(s.pick / 2) % items.size()].rect.GetCenter();
                    x = c.x;
                    y = c.y;
                }
            }
            program_.DropFiles(files_.drops[s.pick % files_.drops.size()], x, y);
            break;
        }
        case SoakKind::Build: {
            zktest::DrawnItem build;
            if (program_.FindItem("Build", build)) program_.ClickAt(build.rect.GetCenter().x, build.rect.GetCenter().y);
            else program_.PressKey(SDLK_b);
            break;
        }
        case SoakKind::PlayStop: program_.PressKey(SDLK_SPACE); break;
        case SoakKind::Seek: {
            const TimelineFrame f = Timeline();
            program_.ClickAt(f.trackX + s.x0 * f.trackW, f.y0 + 0.5f * std::max(f.sceneTop - f.y0, 4.0f));
            break;
        }
        case SoakKind::Undo: program_.PressKey(SDLK_z, KMOD_LCTRL); break;
        case SoakKind::Redo: program_.PressKey(SDLK_z, KMOD_LCTRL | KMOD_LSHIFT); break;
        case SoakKind::Save: program_.PressKey(SDLK_s, KMOD_LCTRL); break;
        case SoakKind::Open: {
            const std::string answers[] = {files_.project.string(), files_.badProject.string(), files_.missing.string(), ""};
            {
                std::lock_guard<std::mutex> lock(dialogMutex);
                openAnswer = answers[s.pick % 4];
            }
            program_.PressKey(SDLK_o, KMOD_LCTRL);
            break;
        }
        case SoakKind::Close: program_.PressKey(s.pick % 2 ? SDLK_w : SDLK_n, KMOD_LCTRL); break;
        case SoakKind::Export: {
            zktest::ClickSideTab(program_, "Export");
            program_.Frames(10);  // the tab's slide
            zktest::DrawnItem button;
            // The export button's text ("<icon> Export AAF + WAV") past the tab's own name.
            if (program_.WaitForItemWithText(" Export ", button, 10))
                program_.ClickAt(button.rect.GetCenter().x, button.rect.GetCenter().y);
            break;
        }
        case SoakKind::Escape: program_.PressKey(SDLK_ESCAPE); break;
        case SoakKind::Tab: program_.PressKey(SDLK_1 + int(s.pick % 7), KMOD_LCTRL); break;
        case SoakKind::Count: break;
        }
    }

    // ---- Job overlap ----

    void SetOpenAnswer(const fs::path& path)
    {
        std::lock_guard<std::mutex> lock(dialogMutex);
        openAnswer = path.string();
    }

    // Opens the menu and clicks the item of the section whose label starts with item.
    bool MenuItem(const char* section, const char* item)
    {
        if (!program_.Click("##hamburger")) return false;
        for (const char* label : {section, item}) {
            zktest::DrawnItem found;
            bool seen = false;
            for (int frame = 0; frame < 30 && !seen; frame++) {
                for (const zktest::DrawnItem& i : program_.Items())
                    if (i.label.rfind(label, 0) == 0 && i.rect.GetWidth() >= 1) {
                        found = i;
                        seen = true;
                        break;
                    }
                if (!seen && !program_.Frames(1)) return false;
            }
            if (!seen) {
                program_.PressKey(SDLK_ESCAPE);
                return false;
            }
            program_.ClickAt(found.rect.GetCenter().x, found.rect.GetCenter().y);
        }
        return true;
    }

    void WaitForWork()
    {
        program_.WaitUntil([] { return !WorkRunning() && !traceRunning.load(); }, 100000, 240);
        program_.Frames(3);
    }

    // What the job needs before it can start: sound built for an export, a saved project with
    // built sound to open for the load render, markers for the trace read.
    void PrepareJob()
    {
        switch (job_->kind) {
        case JobKind::Export:
        case JobKind::LoadRender:
        case JobKind::Variations:
            program_.PressKey(SDLK_b);
            WaitForWork();
            if (job_->kind == JobKind::LoadRender) {
                program_.PressKey(SDLK_s, KMOD_LCTRL);
                WaitForWork();
            }
            break;
        case JobKind::TraceRead:
            if (files_.video.empty()) GTEST_SKIP() << "ffmpeg could not make the soak's video";
            SetOpenAnswer(files_.sessionText);
            MenuItem("File", "Import Markers");
            WaitForWork();
            break;
        default: break;
        }
    }

    // Starts the job again through the window when it has ended; now and then, one of the
    // menu's imports as well.
    void KeepJobRunning(const zktest::SoakStep& s)
    {
        bool running = true;
        program_.OnProgram([&] { running = JobRunning(job_->kind); });
        if (!running) {
            StartJob();
            jobStarts_++;
        }
        if (s.pick % 29 == 0) {
            const std::pair<const char*, const fs::path*> imports[] = {
                {"Import Markers", &files_.sessionText}, {"Import AAF", &files_.sessionText}, {"Import Video", &files_.video}};
            const auto& [item, path] = imports[(s.pick / 29) % 3];
            SetOpenAnswer(*path);
            MenuItem("File", item);
        }
    }

    void StartJob()
    {
        switch (job_->kind) {
        case JobKind::Export: Do(ExportStep()); break;
        case JobKind::Build: program_.PressKey(SDLK_b); break;
        case JobKind::LoadRender:
        {
            // Saved first, so that the open asks nothing about unsaved changes; a copy of the file,
            // since opening the project that is open does nothing.
            program_.PressKey(SDLK_s, KMOD_LCTRL);
            program_.Frames(2);
            // The save puts the project in a folder of its own: the copy goes beside it there.
            std::string saved;
            program_.OnProgram([&] { saved = appState.projectPath; });
            if (saved.empty()) saved = files_.project.string();
            const char* name = saved.ends_with("Copy 0.zkproj") ? "Soak Copy 1.zkproj" : "Soak Copy 0.zkproj";
            const fs::path copy = fs::path(saved).parent_path() / name;
            std::error_code ec;
            fs::copy_file(saved, copy, fs::copy_options::overwrite_existing, ec);
            SetOpenAnswer(copy);
            MenuItem("File", "Open");
            // What the save left unsaved (a setting, the view) is given up, as a person would.
            zktest::DrawnItem discard;
            if (program_.WaitForItem("Discard##cnf", discard, 6))
                program_.ClickAt(discard.rect.GetCenter().x, discard.rect.GetCenter().y);
            break;
        }
        case JobKind::TraceRead: {
            // The other of two copies of the video: a video that is loaded already is not read again.
            const fs::path other = files_.video.parent_path() / ("Soak Picture " + std::to_string(jobStarts_ % 2) + ".mp4");
            std::error_code ec;
            fs::copy_file(files_.video, other, fs::copy_options::skip_existing, ec);
            SetOpenAnswer(other);
            MenuItem("File", "Import Video");
            zktest::ClickSideTab(program_, "Trace");  // the read starts where the trace is shown
            break;
        }
        case JobKind::Reconform:
            SetOpenAnswer(files_.sessionText);
            MenuItem("File", "Import AAF");
            break;
        case JobKind::Variations: {
            // The first event's context menu, its variations submenu, and the export in it.
            float x = 0, y = 0;
            bool any = false;
            program_.OnProgram([&] {
                if (activeProject.events.empty()) return;
                const TimelineFrame f = LastTimelineFrame();
                const Event& e = activeProject.events[0];
                x = f.TimeToX(e.time + 0.5f * std::min(e.duration, 0.2f));
                y = f.eventTop + 0.5f * f.eventHeight;
                any = true;
            });
            if (!any) {
                program_.PressKey(SDLK_1);
                break;
            }
            program_.ClickAt(x, y);
            program_.ClickAt(x, y, 3);
            zktest::DrawnItem menu, item;
            if (!program_.WaitForItemWithText("Export Variations", menu, 10)) break;
            program_.MoveMouse(menu.rect.GetCenter().x, menu.rect.GetCenter().y);
            program_.Frames(6);
            for (const zktest::DrawnItem& i : program_.Items())
                if (i.label.find("  Export ") != std::string::npos && i.label.find("Variations") == std::string::npos)
                    item = i;
            if (item.rect.GetWidth() >= 1) program_.ClickAt(item.rect.GetCenter().x, item.rect.GetCenter().y);
            else program_.PressKey(SDLK_ESCAPE);
            break;
        }
        case JobKind::LibraryScan: {
            // A folder the library has not seen, so that its files are analysed.
            const fs::path fresh = files_.bigLibrary.parent_path() / ("Soak Library " + std::to_string(jobStarts_));
            std::error_code ec;
            fs::copy(files_.bigLibrary, fresh, fs::copy_options::recursive | fs::copy_options::skip_existing, ec);
            const ImVec2 size = WindowSize();
            zktest::ClickSideTab(program_, "Library");  // the tab takes the dropped folders in
            program_.DropFiles({fresh.string()}, 0.5f * size.x, 0.5f * size.y);
            break;
        }
        default: break;
        }
    }

    static zktest::SoakStep ExportStep()
    {
        zktest::SoakStep s;
        s.kind = zktest::SoakKind::Export;
        return s;
    }

    void ReleaseJob()
    {
        if (!job_) return;
        jobStepHook = nullptr;
        heldKind = -1;
    }

    ImVec2 WindowSize()
    {
        ImVec2 size(1280, 720);
        program_.OnProgram([&] {
            if (ImGui::GetCurrentContext()) size = ImGui::GetIO().DisplaySize;
        });
        return size;
    }
    // The window's own minimise and maximise buttons, top right: they leave the soak no window.
    bool InWindowButtons(float x, float y) { return y < 40 && x > WindowSize().x - 160; }
    TimelineFrame Timeline()
    {
        TimelineFrame f;
        program_.OnProgram([&] { f = LastTimelineFrame(); });
        f.dl = nullptr;
        return f;
    }

    void Note(const zktest::SoakStep& s)
    {
        char text[160];
        std::snprintf(text, sizeof text, "step %d: kind %d at (%.3f, %.3f)-(%.3f, %.3f) pick %u key %d mods %d \"%s\"",
                      steps_, int(s.kind), s.x0, s.y0, s.x1, s.y1, s.pick, s.key, s.mods, s.text.c_str());
        trail_.push_back(text);
        if (trail_.size() > 24) trail_.pop_front();
    }
    std::string Trail(const std::string& what) const
    {
        std::string out = what + "\nthe last steps:\n";
        for (const std::string& t : trail_) out += "  " + t + "\n";
        return out;
    }

    zktest::ProgramDriver program_;
    zktest::SoakInput input_;
    SoakFiles files_;
    std::deque<std::string> trail_;
    std::mutex faultMutex_;
    std::string fault_;
    int steps_ = 0, restarts_ = 0;
    std::atomic<long long> framesChecked_{0};
    int endedButBusy_ = 0;  // the program's thread only
    const JobPlan* job_ = nullptr;
    int jobStarts_ = 0;
    std::atomic<int> jobFrames_{0};
    // How far the run got: the largest project and the frames spent in each kind of work.
    struct Seen {
        std::atomic<int> events{0}, layers{0}, busy{0}, exporting{0}, playing{0};
        void Note()
        {
            events = std::max(events.load(), int(activeProject.events.size()));
            std::unique_lock<std::recursive_mutex> lock(activeProject.layersLock, std::try_to_lock);
            if (lock.owns_lock()) layers = std::max(layers.load(), int(activeProject.layers.size()));
            busy += appState.busyWork.busy.load() ? 1 : 0;
            exporting += exportState.exporting.load() ? 1 : 0;
            playing += liveMixEngine.playing.load() ? 1 : 0;
        }
    } seen_;
};

void RunSoak(uint32_t seed, const JobPlan* job = nullptr)
{
    if (!zktest::DisplayAvailable()) GTEST_SKIP() << "no display";
    // No test reaches the network; the launcher card stays closed; anything the program would
    // open with the desktop (a web page, a folder) goes to a stand-in that does nothing.
    const fs::path scratch = zktest::MakeScratchDir("soak");
    fs::create_directories(AppDataFolder());
    std::ofstream(fs::path(AppDataFolder()) / "com.zelkora.prefs") << "updateCheckEnabled=0\nshowLauncherOnStartup=0\n";
    const fs::path bin = scratch / "bin";
    fs::create_directories(bin);
    std::ofstream(bin / "xdg-open") << "#!/bin/sh\nexit 0\n";
    fs::permissions(bin / "xdg-open", fs::perms::owner_all);
    const std::string path = bin.string() + ":" + (std::getenv("PATH") ? std::getenv("PATH") : "/usr/bin:/bin");
    setenv("PATH", path.c_str(), 1);
    std::printf("[Soak] seed %u for %.0f s%s%s\n", seed, SoakSeconds(job), job ? " overlapping the job " : "",
                job ? job->name : "");
    Soak soak(seed, scratch, job);
    soak.Run(SoakSeconds(job));
}

class SoakWindow : public ::testing::TestWithParam<uint32_t> {};

TEST_P(SoakWindow, RandomInputKeepsTheRecordsConsistent) { RunSoak(GetParam()); }

INSTANTIATE_TEST_SUITE_P(Seeds, SoakWindow, ::testing::ValuesIn(kSeeds));

// Every job kind with one seed (for the suite's time; more seeds by hand below): the walk while the
// job runs.
struct JobSeed {
    const JobPlan* job;
    uint32_t seed;
};
std::vector<JobSeed> JobSeeds()
{
    std::vector<JobSeed> out;
    for (const JobPlan& plan : kJobPlans) out.push_back({&plan, 3u});
    return out;
}

void PrintTo(const JobSeed& p, std::ostream* out) { *out << p.job->name << " seed " << p.seed; }

class SoakWithJob : public ::testing::TestWithParam<JobSeed> {};

TEST_P(SoakWithJob, RandomInputWhileTheJobRuns) { RunSoak(GetParam().seed, GetParam().job); }

INSTANTIATE_TEST_SUITE_P(Jobs, SoakWithJob, ::testing::ValuesIn(JobSeeds()),
                         [](const ::testing::TestParamInfo<JobSeed>& info) {
                             return std::string(info.param.job->name) + "_" + std::to_string(info.param.seed);
                         });

// By hand: ZK_SOAK_JOB_SEEDS="1,2,3" (and ZK_SOAK_JOB_KINDS="Build,Export", else every kind),
// ZK_SOAK_SECONDS per seed.
TEST(SoakWithJobByHand, RandomInputWhileEachJobRuns)
{
    const char* seeds = std::getenv("ZK_SOAK_JOB_SEEDS");
    if (!seeds) GTEST_SKIP() << "ZK_SOAK_JOB_SEEDS is not set";
    const std::string kinds = std::getenv("ZK_SOAK_JOB_KINDS") ? std::getenv("ZK_SOAK_JOB_KINDS") : "";
    for (const char* at = seeds; *at;) {
        char* end = nullptr;
        const uint32_t seed = uint32_t(std::strtoul(at, &end, 10));
        if (end == at) break;
        for (const JobPlan& plan : kJobPlans) {
            if (!kinds.empty() && kinds.find(plan.name) == std::string::npos) continue;
            SCOPED_TRACE(std::string(plan.name) + " seed " + std::to_string(seed));
            RunSoak(seed, &plan);
            if (HasFailure()) return;
        }
        at = *end == ',' ? end + 1 : end;
    }
}

// A seed given by hand (ZK_SOAK_SEED), for long runs and for replaying a failure.
TEST(SoakWindowByHand, RandomInputWithTheGivenSeed)
{
    const char* seed = std::getenv("ZK_SOAK_SEED");
    if (!seed) GTEST_SKIP() << "ZK_SOAK_SEED is not set";
    RunSoak(uint32_t(std::strtoul(seed, nullptr, 10)));
}

#if defined(__SANITIZE_ADDRESS__)
// The program sends its error output to its session log as it starts, and a test's session log
// goes with its scratch folder: the sanitizer runs write their reports to files instead (log_path,
// which test.sh sets and whose files it prints). A fault found once the program has taken the error
// output over must land there.
TEST(SoakReports, AFaultAfterTheProgramTookTheErrorOutputIsReportedToTheRunsFiles)
{
    const char* env = std::getenv("UBSAN_OPTIONS");
    if (!env) GTEST_SKIP() << "UBSAN_OPTIONS is not set: not a run of test.sh";
    const std::string options = env;
    const size_t at = options.rfind("log_path=");
    ASSERT_NE(at, std::string::npos) << "UBSAN_OPTIONS (\"" << options
                                     << "\") names no log_path: a report would go to the session log";
    const size_t from = at + std::strlen("log_path=");
    const fs::path logPath = options.substr(from, options.find_first_of(" :,", from) - from);
    const fs::path logs = zktest::MakeScratchDir("session-logs");
    EXPECT_EXIT(
        {
            RotateSessionLogIn(logs.string());
            volatile int largest = std::numeric_limits<int>::max();
            const int past = largest + 1;
            std::printf("%d\n", past);
            std::exit(0);
        },
        [](int status) { return !(WIFEXITED(status) && WEXITSTATUS(status) == 0); }, "");
    // The report, in a file of the run's folder that names this test's line; it was expected, so
    // it goes.
    bool reported = false;
    const std::string stem = logPath.filename().string() + ".";
    for (const fs::directory_entry& e : fs::directory_iterator(logPath.parent_path())) {
        if (e.path().filename().string().rfind(stem, 0) != 0) continue;
        const std::string text = zktest::ReadText(e.path());
        if (text.find("soak_window_test.cpp") == std::string::npos || text.find("runtime error") == std::string::npos)
            continue;
        reported = true;
        fs::remove(e.path());
    }
    EXPECT_TRUE(reported) << "no report in " << logPath.parent_path() << "; the session log holds:\n"
                          << zktest::ReadText(logs / "session.log");
}
#endif

}  // namespace
