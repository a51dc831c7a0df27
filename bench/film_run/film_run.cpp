// The whole program on a feature film, measured from outside: starts build/bin/zelkora in a home
// of its own on the display it is given (run it under scripts/with-test-services.sh for Xvfb and
// the PulseAudio null sink), hands it a generated film project (5,000 events, 50,000 layers, 2,000
// of them ambiences of 20 s to 3 min among short hits), drives the window with the XTEST
// extension as a person's mouse and keys would, and reads what the program itself writes: its
// session log (first frame, project shown, voices ready, key selections, play and stop) and its
// audio diagnostics log (one line a second: buffers, dropouts and the frame statistics
// "ui[fps=... work=mean/max ms gap=max ms ...]").
//
//   scripts/with-test-services.sh nice -n 5 build/bin/zk_film_run --rate 48000 [--work DIR]
//       [--playable-timeout S] [--report FILE]
//
// The generated sounds are real WAV files kept small on disk: 40 short takes and 4 three-minute
// ambiences per rate, each hard-linked at many paths so that the project names 600 files.
#include <X11/Xlib.h>
#include <X11/Xatom.h>
#include <X11/keysym.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <signal.h>
#include <sndfile.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "model/project.h"
#include "model/project_file.h"
#include "../film_project.h"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

int kEvents = 5000;  // --events: a smaller film checks the run itself
int kAmbiences = 2000;
using zkfilm::kFilmSeconds, zkfilm::kLayersPerEvent, zkfilm::kTakeSeconds;
constexpr int kTakes = 40, kTakePaths = 10;
constexpr int kAmbienceSources = 4, kAmbiencePaths = 50;
constexpr float kAmbienceSourceSeconds = 180.0f;

Clock::time_point runStart;
double Now() { return std::chrono::duration<double>(Clock::now() - runStart).count(); }
void Sleep(double seconds) { std::this_thread::sleep_for(std::chrono::duration<double>(seconds)); }

// --- the film ---------------------------------------------------------------------------------

bool WriteNoise(const fs::path& file, int rate, float seconds, uint32_t seed)
{
    if (fs::exists(file)) return true;
    const fs::path part = file.string() + ".part";
    SF_INFO info{};
    info.channels = 2;
    info.samplerate = rate;
    info.format = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
    SNDFILE* f = sf_open(part.c_str(), SFM_WRITE, &info);
    if (!f) return false;
    const int frames = int(seconds * float(rate));
    std::vector<float> block(size_t(rate) * 2);
    uint32_t state = seed;
    float low = 0.0f;
    const float colour = 0.02f + 0.01f * float(seed % 40);
    for (int done = 0; done < frames;) {
        const int n = std::min(rate, frames - done);
        for (int i = 0; i < n; i++) {
            state = state * 1664525u + 1013904223u;
            const float white = float(state >> 8) / 8388608.0f - 1.0f;
            low += (white - low) * colour;
            const float level = 0.2f + 0.15f * std::sin(float(done + i) / float(rate) * (1.0f + 0.1f * float(seed % 7)));
            block[size_t(i) * 2] = level * low * 4.0f;
            block[size_t(i) * 2 + 1] = level * (0.7f * low * 4.0f + 0.3f * white);
        }
        sf_writef_float(f, block.data(), n);
        done += n;
    }
    sf_close(f);
    fs::rename(part, file);
    return true;
}

// The same file at another path: a hard link where the file system allows it, else a copy.
void Alias(const fs::path& source, const fs::path& alias)
{
    if (fs::exists(alias)) return;
    std::error_code ec;
    fs::create_hard_link(source, alias, ec);
    if (ec) fs::copy_file(source, alias, ec);
}

struct SoundLibrary {
    std::vector<std::string> hits, ambiences;
};

SoundLibrary MakeSoundLibrary(const fs::path& root, int rate)
{
    SoundLibrary lib;
    const fs::path folder = root / ("library_" + std::to_string(rate));
    fs::create_directories(folder / "hits");
    fs::create_directories(folder / "ambiences");
    for (int t = 0; t < kTakes; t++) {
        const fs::path source = folder / "hits" / ("take_" + std::to_string(t) + ".wav");
        if (!WriteNoise(source, rate, kTakeSeconds, 7u + uint32_t(t))) std::exit(2);
        lib.hits.push_back(source.string());
        for (int k = 1; k < kTakePaths; k++) {
            const fs::path alias = folder / "hits" / ("take_" + std::to_string(t) + "_" + std::to_string(k) + ".wav");
            Alias(source, alias);
            lib.hits.push_back(alias.string());
        }
    }
    for (int a = 0; a < kAmbienceSources; a++) {
        const fs::path source = folder / "ambiences" / ("room_" + std::to_string(a) + ".wav");
        if (!WriteNoise(source, rate, kAmbienceSourceSeconds, 1000u + uint32_t(a))) std::exit(2);
        lib.ambiences.push_back(source.string());
        for (int k = 1; k < kAmbiencePaths; k++) {
            const fs::path alias = folder / "ambiences" / ("room_" + std::to_string(a) + "_" + std::to_string(k) + ".wav");
            Alias(source, alias);
            lib.ambiences.push_back(alias.string());
        }
    }
    return lib;
}

// The film of film_project.h on the generated sounds.
std::string MakeFilmProject(const fs::path& root, int rate)
{
    const fs::path path = root / ("film_" + std::to_string(rate) + "_" + std::to_string(kEvents) + "_v3.zkproj");
    if (fs::exists(path)) return path.string();
    const SoundLibrary lib = MakeSoundLibrary(root, rate);
    Project project;
    zkfilm::FilmSounds sounds;
    sounds.hit = [&](uint32_t r) { return lib.hits[r % lib.hits.size()]; };
    sounds.ambience = [&](uint32_t r) { return lib.ambiences[r % lib.ambiences.size()]; };
    zkfilm::MakeFilmLayout(project, kEvents, kAmbiences, sounds);
    ProjectSaveArgs args;
    args.project = &project;
    args.projectSampleRate = rate;
    std::string why;
    if (!WriteProjectFile(path.string(), args, &why)) {
        std::fprintf(stderr, "film_run: the project could not be written: %s\n", why.c_str());
        std::exit(2);
    }
    return path.string();
}

// --- the program ------------------------------------------------------------------------------

struct Home {
    fs::path root;
    fs::path SessionLog() const { return root / ".local/state/Zelkora/Logs/session.log"; }
    fs::path DiagnosticsLog() const { return root / "Zelkora_audio_diag.log"; }
};

Home MakeHome(const fs::path& work, int rate)
{
    Home home{work / ("home_" + std::to_string(rate))};
    fs::remove_all(home.root);
    for (const char* sub : {".config/Zelkora", ".local/state", ".local/share", ".cache", "Documents", "runtime"})
        fs::create_directories(home.root / sub);
    fs::permissions(home.root / "runtime", fs::perms::owner_all);
    std::ofstream(home.root / ".config/Zelkora/com.zelkora.prefs") << "updateCheckEnabled=0\nshowLauncherOnStartup=0\n";
    return home;
}

pid_t Start(const fs::path& exe, const Home& home, const std::vector<std::string>& args, const fs::path& output)
{
    std::vector<char*> argv = {const_cast<char*>(exe.c_str())};
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    const std::string r = home.root.string();
    std::vector<std::string> env = {"HOME=" + r,
                                    "XDG_CONFIG_HOME=" + r + "/.config",
                                    "XDG_STATE_HOME=" + r + "/.local/state",
                                    "XDG_DATA_HOME=" + r + "/.local/share",
                                    "XDG_CACHE_HOME=" + r + "/.cache",
                                    "XDG_DOCUMENTS_DIR=" + r + "/Documents",
                                    "XDG_RUNTIME_DIR=" + r + "/runtime"};
    for (const char* keep : {"DISPLAY", "PATH", "LANG"})
        if (const char* v = std::getenv(keep)) env.push_back(std::string(keep) + "=" + v);
    // The sound server the services wrapper started lives in its own runtime folder.
    if (const char* runtime = std::getenv("XDG_RUNTIME_DIR"))
        if (fs::exists(fs::path(runtime) / "pulse/native"))
            env.push_back(std::string("PULSE_SERVER=unix:") + runtime + "/pulse/native");
    std::vector<char*> envp;
    for (std::string& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, output.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    pid_t pid = -1;
    const int rc = posix_spawn(&pid, exe.c_str(), &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    return rc == 0 ? pid : -1;
}

long StatusKb(pid_t pid, const char* field)
{
    std::ifstream in("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(in, line))
        if (line.rfind(field, 0) == 0) return std::atol(line.c_str() + std::strlen(field));
    return -1;
}

// --- reading the logs as they grow --------------------------------------------------------------

struct Line {
    double at;  // seconds since the run started, when this reader first saw it
    std::string text;
};

struct Tail {
    fs::path path;
    std::streamoff read = 0;
    std::string partial;
    std::vector<Line> lines;
    void Poll()
    {
        std::ifstream in(path, std::ios::binary);
        if (!in) return;
        in.seekg(0, std::ios::end);
        const std::streamoff size = in.tellg();
        if (size < read) read = 0;  // rotated
        if (size == read) return;
        in.seekg(read);
        std::string chunk(size_t(size - read), '\0');
        in.read(chunk.data(), std::streamsize(chunk.size()));
        read = size;
        partial += chunk;
        size_t start = 0, end;
        const double at = Now();
        while ((end = partial.find('\n', start)) != std::string::npos) {
            lines.push_back({at, partial.substr(start, end - start)});
            start = end + 1;
        }
        partial.erase(0, start);
    }
};

Tail sessionLog, diagLog;
pid_t programPid = -1;
// The lines that carry the frame statistics, from either log, in the order they came: the audio
// diagnostics once the voices are ready, the session log's loading lines before.
std::vector<Line> statsLines;

void PollLogs()
{
    static size_t sessionTaken = 0, diagTaken = 0;
    sessionLog.Poll();
    diagLog.Poll();
    for (; sessionTaken < sessionLog.lines.size(); sessionTaken++)
        if (sessionLog.lines[sessionTaken].text.find("ui[fps=") != std::string::npos)
            statsLines.push_back(sessionLog.lines[sessionTaken]);
    for (; diagTaken < diagLog.lines.size(); diagTaken++)
        if (diagLog.lines[diagTaken].text.find("ui[fps=") != std::string::npos) statsLines.push_back(diagLog.lines[diagTaken]);
}

// Waits for a session-log line containing text that first showed after since; its time, or a
// negative number after timeout seconds (or when the program ended).
double WaitForLine(const std::string& text, double since, double timeout, std::string* found = nullptr)
{
    const double until = Now() + timeout;
    for (;;) {
        PollLogs();
        for (const Line& l : sessionLog.lines)
            if (l.at >= since && l.text.find(text) != std::string::npos) {
                if (found) *found = l.text;
                return l.at;
            }
        if (Now() > until || kill(programPid, 0) != 0) return -1.0;
        Sleep(0.01);
    }
}

// --- the hand ---------------------------------------------------------------------------------

struct Hand {
    Display* dpy = nullptr;
    Window window = 0;
    int (*fakeMotion)(Display*, int, int, int, unsigned long) = nullptr;
    int (*fakeButton)(Display*, unsigned int, int, unsigned long) = nullptr;
    int (*fakeKey)(Display*, unsigned int, int, unsigned long) = nullptr;

    bool Open()
    {
        dpy = XOpenDisplay(nullptr);
        void* xtst = dpy ? dlopen("libXtst.so.6", RTLD_NOW | RTLD_LOCAL) : nullptr;
        if (!xtst) return false;
        fakeMotion = reinterpret_cast<decltype(fakeMotion)>(dlsym(xtst, "XTestFakeMotionEvent"));
        fakeButton = reinterpret_cast<decltype(fakeButton)>(dlsym(xtst, "XTestFakeButtonEvent"));
        fakeKey = reinterpret_cast<decltype(fakeKey)>(dlsym(xtst, "XTestFakeKeyEvent"));
        return fakeMotion && fakeButton && fakeKey;
    }
    // The viewable top-level window the process put up (its _NET_WM_PID).
    bool Find(pid_t pid)
    {
        const Atom pidAtom = XInternAtom(dpy, "_NET_WM_PID", True);
        if (pidAtom == None) return false;
        Window root = 0, parent = 0, *children = nullptr;
        unsigned int count = 0;
        if (!XQueryTree(dpy, DefaultRootWindow(dpy), &root, &parent, &children, &count)) return false;
        for (unsigned int i = 0; i < count && !window; i++) {
            Atom type = 0;
            int format = 0;
            unsigned long items = 0, after = 0;
            unsigned char* data = nullptr;
            if (XGetWindowProperty(dpy, children[i], pidAtom, 0, 1, False, XA_CARDINAL, &type, &format, &items, &after,
                                   &data) == Success && data && items == 1) {
                XWindowAttributes a;
                if (pid_t(*reinterpret_cast<unsigned long*>(data)) == pid && XGetWindowAttributes(dpy, children[i], &a) &&
                    a.map_state == IsViewable)
                    window = children[i];
            }
            if (data) XFree(data);
        }
        if (children) XFree(children);
        return window != 0;
    }
    void Sync() { XSync(dpy, False); }
    void MoveResize(int x, int y, int w, int h)
    {
        XMoveResizeWindow(dpy, window, x, y, unsigned(w), unsigned(h));
        Sync();
    }
    void Size(int& w, int& h)
    {
        XWindowAttributes a;
        w = h = 0;
        if (XGetWindowAttributes(dpy, window, &a)) w = a.width, h = a.height;
    }
    void Move(int x, int y)
    {
        int rx = 0, ry = 0;
        Window child = 0;
        XTranslateCoordinates(dpy, window, DefaultRootWindow(dpy), 0, 0, &rx, &ry, &child);
        fakeMotion(dpy, -1, rx + x, ry + y, 0);
        Sync();
    }
    void Button(unsigned int b, bool down)
    {
        fakeButton(dpy, b, down ? True : False, 0);
        Sync();
    }
    void Key(KeySym sym, bool down)
    {
        fakeKey(dpy, XKeysymToKeycode(dpy, sym), down ? True : False, 0);
        Sync();
    }
    // A quick tap: press and release 30 ms apart.
    void Tap(KeySym sym)
    {
        Key(sym, true);
        Sleep(0.03);
        Key(sym, false);
    }
};

// --- the figures --------------------------------------------------------------------------------

struct Phase {
    std::string name;
    double from = 0, to = 0;
    size_t lineBegin = 0, lineEnd = 0;  // its diagnostics lines
};

struct FrameFigures {
    int lines = 0;
    double frames = 0, workSum = 0, workMax = 0, gapMax = 0;
    unsigned long long buffers = 0, dropouts = 0;
};

double Field(const std::string& s, const char* key)
{
    const size_t at = s.find(key);
    return at == std::string::npos ? -1.0 : std::atof(s.c_str() + at + std::strlen(key));
}

// The frame statistics start again at each diagnostics line, so the lines from the one after a
// phase's first mark up to its closing mark cover exactly that phase.
FrameFigures FiguresOf(const Phase& phase)
{
    FrameFigures f;
    for (size_t i = phase.lineBegin; i < phase.lineEnd && i < statsLines.size(); i++) {
        const Line& l = statsLines[i];
        // A line covers the time since the one before it (one second or more when a frame took
        // longer, two seconds for the loading lines).
        const double span = i > 0 ? std::max(0.05, l.at - statsLines[i - 1].at) : 1.0;
        f.lines++;
        f.buffers += (unsigned long long)std::max(0.0, Field(l.text, "buffers="));
        f.dropouts += (unsigned long long)std::max(0.0, Field(l.text, "dropouts="));
        const size_t ui = l.text.find("ui[fps=");
        if (ui == std::string::npos || l.text.compare(ui, 10, "ui[fps=n/a") == 0) continue;
        const std::string u = l.text.substr(ui);
        const double fps = Field(u, "fps=");
        const size_t w = u.find("work=");
        double mean = 0, max = 0;
        if (w != std::string::npos) std::sscanf(u.c_str() + w, "work=%lf/%lfms", &mean, &max);
        const double frames = std::max(1.0, fps * span);
        f.frames += frames;
        f.workSum += mean * frames;
        f.workMax = std::max(f.workMax, max);
        f.gapMax = std::max(f.gapMax, Field(u, "gap="));
    }
    return f;
}

std::string report;
void Say(const char* format, ...) __attribute__((format(printf, 1, 2)));
void Say(const char* format, ...)
{
    char buffer[1024];
    va_list args;
    va_start(args, format);
    std::vsnprintf(buffer, sizeof buffer, format, args);
    va_end(args);
    std::fputs(buffer, stdout);
    std::fflush(stdout);
    report += buffer;
}

void SayFrames(const Phase& phase)
{
    const FrameFigures f = FiguresOf(phase);
    if (f.lines == 0) {
        Say("  %-22s %5.1f s  no frame statistics line\n",
            phase.name.c_str(), phase.to - phase.from);
        return;
    }
    Say("  %-22s %5.1f s  frames %6.0f  work mean %7.1f ms  max %7.1f ms  gap max %7.0f ms  dropouts %llu of %llu\n",
        phase.name.c_str(), phase.to - phase.from, f.frames, f.frames > 0 ? f.workSum / f.frames : 0.0, f.workMax,
        f.gapMax, f.dropouts, f.buffers + f.dropouts);
}

}  // namespace

int main(int argc, char** argv)
{
    int rate = 48000;
    fs::path work = fs::temp_directory_path() / "zk_film_run";
    double playableTimeout = 600;
    std::string reportPath;
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string a = argv[i];
        if (a == "--rate") rate = std::atoi(argv[i + 1]);
        else if (a == "--work") work = argv[i + 1];
        else if (a == "--playable-timeout") playableTimeout = std::atof(argv[i + 1]);
        else if (a == "--report") reportPath = argv[i + 1];
        else if (a == "--events") kEvents = std::max(10, std::atoi(argv[i + 1])), kAmbiences = kEvents * 2 / 5;
    }
    if (!std::getenv("DISPLAY")) {
        std::fprintf(stderr, "film_run: no DISPLAY; run it under scripts/with-test-services.sh\n");
        return 2;
    }
    runStart = Clock::now();
    fs::create_directories(work);
    const fs::path exe = fs::canonical("/proc/self/exe").parent_path() / "zelkora";
    std::printf("film_run: generating the %d Hz film in %s\n", rate, work.c_str());
    std::fflush(stdout);
    const std::string project = MakeFilmProject(work, rate);
    std::printf("film_run: generated in %.1f s\n", Now());

    Hand hand;
    if (!hand.Open()) {
        std::fprintf(stderr, "film_run: no display or no XTEST extension\n");
        return 2;
    }
    const Home home = MakeHome(work, rate);
    sessionLog.path = home.SessionLog();
    diagLog.path = home.DiagnosticsLog();
    const fs::path output = home.root / "output.txt";

    Say("Whole program on a film of %d events / %d layers (%d ambiences of 20 s - 3 min) at %d Hz\n", kEvents,
        kEvents * kLayersPerEvent, kAmbiences, rate);

    // Start to first frame.
    const double started = Now();
    programPid = Start(exe, home, {}, output);
    if (programPid < 0) return 2;
    const double firstFrame = WaitForLine("[UI] first frame shown", started, 120);
    Say("start to first frame:        %8.2f s\n", firstFrame - started);
    if (firstFrame < 0) return 1;
    while (!hand.Find(programPid) && Now() - firstFrame < 10) Sleep(0.05);
    hand.MoveResize(0, 0, DisplayWidth(hand.dpy, 0), DisplayHeight(hand.dpy, 0));
    int width = 0, height = 0;
    hand.Size(width, height);
    hand.Move(width / 2, height / 2);
    Sleep(3.0);

    // Open: a second instance hands the project over, as a file manager's open does.
    std::vector<Phase> phases;
    Phase open{"open", Now(), 0};
    PollLogs();
    open.lineBegin = statsLines.size();
    const pid_t opener = Start(exe, home, {project}, output);
    std::string shownLine;
    const double shown = WaitForLine("[UI] first frame of ", open.from, 1800, &shownLine);
    if (opener > 0) waitpid(opener, nullptr, 0);
    Say("open to first frame shown:   %8.2f s   (%s)\n", shown < 0 ? -1.0 : shown - open.from,
        shown < 0 ? "not shown" : shownLine.c_str());
    std::string readyLine;
    const double ready = shown < 0 ? -1 : WaitForLine("[UI] voices ready", open.from, playableTimeout, &readyLine);
    open.to = Now();
    auto lastLoading = [&] {
        PollLogs();
        std::string text = "no loading line";
        for (const Line& l : sessionLog.lines)
            if (l.text.find("[UI] loading audio:") != std::string::npos) text = l.text.substr(0, l.text.find(" ui["));
        return text;
    };
    if (ready < 0) Say("open to playable:            not within %.0f s (%s)\n", playableTimeout, lastLoading().c_str());
    else Say("open to playable:            %8.2f s   (%s)\n", ready - open.from, readyLine.c_str());

    // The program writes a diagnostics line at most once a second, and (stopped) only after the
    // playhead moved: one frame's step forward (".") closes a phase with a line of its own.
    // While the audio still loads, the loading line comes every two seconds by itself.
    auto mark = [&]() -> size_t {
        PollLogs();
        const double last = statsLines.empty() ? 0.0 : statsLines.back().at;
        if (Now() - last < 1.2) Sleep(1.2 - (Now() - last));
        const size_t before = statsLines.size();
        hand.Tap(XK_period);
        for (const double until = Now() + 5.0; Now() < until && statsLines.size() == before;) {
            Sleep(0.02);
            PollLogs();
        }
        return statsLines.size();
    };
    // The program says the frames up to the project's read apart (those of the start): the open's
    // own lines follow that one, up to the first line after the voices are ready.
    Phase start{"start (up to the open)", started, open.from};
    for (size_t i = open.lineBegin; i < statsLines.size(); i++)
        if (statsLines[i].text.find("[UI] frames before the open:") != std::string::npos) {
            start.lineBegin = i;
            start.lineEnd = open.lineBegin = i + 1;
            phases.push_back(start);
            break;
        }
    open.lineEnd = mark();
    phases.push_back(open);

    // The scripted session. The timeline lies below the middle of the window.
    auto run = [&](const char* name, const std::function<void()>& steps) {
        Phase p{name, Now(), 0};
        PollLogs();
        p.lineBegin = statsLines.size();
        steps();
        p.to = Now();
        p.lineEnd = mark();
        phases.push_back(p);
    };
    const int tlY = height * 2 / 3, tlX0 = width / 4, tlX1 = width * 3 / 4;
    run("whole-film view", [&] {
        for (int i = 0; i < 100; i++) {
            hand.Move(tlX0 + (tlX1 - tlX0) * (i % 50) / 50, tlY + (i % 7) * 10);
            Sleep(0.05);
        }
    });
    // Zoom in around the playhead (at 0) to about a minute: each step keeps 0.7 of the view.
    const int zoomSteps = int(std::lround(std::log(kFilmSeconds / 60.0) / std::log(1.0 / 0.7)));
    run("zoom to one minute", [&] {
        for (int i = 0; i < zoomSteps; i++) {
            hand.Tap(XK_t);
            Sleep(0.4);
        }
        Sleep(2.0);
    });
    // Along the film at that minute, as a hand pans: four middle-button drags of half the
    // timeline's width to the left, each about half a minute later.
    run("scroll", [&] {
        for (int i = 0; i < 4; i++) {
            hand.Move(tlX1, tlY);
            hand.Button(2, true);
            for (int k = 1; k <= 30; k++) {
                hand.Move(tlX1 - (tlX1 - tlX0) * k / 30, tlY);
                Sleep(0.03);
            }
            hand.Button(2, false);
            Sleep(0.5);
        }
    });
    run("hover", [&] {
        for (int i = 0; i < 200; i++) {
            hand.Move(tlX0 + (tlX1 - tlX0) * i / 200, tlY - 150 + (i % 30) * 10);
            Sleep(0.025);
        }
    });
    int tapsSent = 0;
    const double keysFrom = Now();
    run("select with keys", [&] {
        hand.Move(width / 2, tlY);
        for (int i = 0; i < 30; i++) {
            hand.Tap(XK_Down);
            tapsSent++;
            Sleep(0.07);
        }
        Sleep(3.0);
        PollLogs();
    });
    int steps = 0;
    for (const Line& l : sessionLog.lines)
        if (l.at >= keysFrom && l.text.find("selected by key") != std::string::npos) steps++;
    // Play before the drag: a press on the timeline may move the playhead or set a work area.
    double playFrom = -1, soundAt = -1, playWall = 0;
    run("play 60 s", [&] {
        hand.Move(width / 2, tlY);
        const double t0 = Now();
        hand.Tap(XK_space);
        std::string line;
        // Each line comes as a frame takes the tap: the sound ran from the one to the other.
        const double startLine = WaitForLine("[Transport] playing from", t0, 60, &line);
        if (startLine >= 0) playFrom = Field(line, "from ");
        Sleep(60.0 - (Now() - (startLine >= 0 ? startLine : t0)));
        const double t1 = Now();
        hand.Tap(XK_space);
        const double stopLine = WaitForLine("[Transport] stopped", t1, 60, &line);
        if (stopLine >= 0) soundAt = Field(line, "sound at ");
        playWall = stopLine - startLine;
    });

    run("drag an event", [&] {
        // On the event lane (its row lies at this height of the film's window), where events are
        // no more than a second and a half apart: a press on an event that is not selected only
        // selects it, the next press on it moves it.
        const int x = width * 52 / 100, y = height * 512 / 1000;
        hand.Move(x, y);
        Sleep(0.2);
        hand.Button(1, true);
        Sleep(0.05);
        hand.Button(1, false);
        Sleep(0.3);
        hand.Button(1, true);
        for (int i = 1; i <= 30; i++) {
            hand.Move(x + i * 6, y);
            Sleep(0.03);
        }
        hand.Button(1, false);
        Sleep(2.0);
    });
    const long peakKb = StatusKb(programPid, "VmHWM:");
    Say("peak RSS (VmHWM):            %8.0f MB\n", double(peakKb) / 1024.0);
    Say("frames per phase (the program's own statistics: work = a frame's time without the swap; gap = the\n"
        "longest time between two frame starts, idle waits for input included):\n");
    for (const Phase& p : phases) SayFrames(p);
    if (playFrom >= 0 && soundAt >= 0 && playWall > 0)
        Say("playback: %.2f s of sound in %.2f s of wall clock: %.2fx real time\n", soundAt - playFrom, playWall,
            (soundAt - playFrom) / playWall);
    else Say("playback: %s\n", playFrom < 0 ? "no play line seen" : "no stop line seen (play ended by itself)");
    if (ready < 0)
        Say("the voices were not ready: the window reads no key command while the audio loads (zoom, key "
            "selection and play were refused); at the end of the session: %s\n",
            lastLoading().c_str());
    Say("key taps: %d sent, %d selection steps seen, %d lost\n", tapsSent, steps, tapsSent - steps);

    kill(programPid, SIGTERM);
    for (int i = 0; i < 100 && waitpid(programPid, nullptr, WNOHANG) == 0; i++) Sleep(0.1);
    if (waitpid(programPid, nullptr, WNOHANG) == 0) {
        kill(programPid, SIGKILL);
        waitpid(programPid, nullptr, 0);
    }
    if (!reportPath.empty()) std::ofstream(reportPath, std::ios::app) << report << "\n";
    return 0;
}
