#define GL_GLEXT_PROTOTYPES 1
#include <SDL.h>
#include <SDL_opengl.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <sys/syscall.h>
#include <unistd.h>

#include "base/text_utils.h"
#include "audio/audio_device_manager.h"
#include "model/app_state.h"
#include "picture/picture_colour.h"
#include "picture/picture_decoder.h"
#include "session/picture_output.h"
#include "picture/picture_pacing.h"
#include "picture/playhead_slack.h"
#include "picture/video_player.h"
#include "platform/native_thread.h"

namespace {

GLuint Compile(GLenum type, const char* source)
{
    GLuint sh = glCreateShader(type);
    glShaderSource(sh, 1, &source, nullptr);
    glCompileShader(sh);
    GLint ok = 0;
    glGetShaderiv(sh, GL_COMPILE_STATUS, &ok);
    if (!ok) {
        char log[1024] = {};
        glGetShaderInfoLog(sh, sizeof log, nullptr, log);
        PictureTrace("E,shader,%s", log);
        glDeleteShader(sh);
        return 0;
    }
    return sh;
}

// The picture last presented, and when.
struct PresentedPicture
{
    bool black = true;
    double pts = -1.0;
    GLuint luma = 0;
    PictureConstants constants{};
    double at = -1e9;
};

// Even an unchanged picture is presented again now and then: a window manager may have lost it.
constexpr double kRepresentSeconds = 1.0;

bool SamePicture(const PresentedPicture& a, const PresentedPicture& b)
{
    if (a.at < -1e8 || a.black != b.black) return false;
    if (a.black) return true;
    return a.pts == b.pts && a.luma == b.luma && std::memcmp(&a.constants, &b.constants, sizeof a.constants) == 0;
}

// The conversion pass is one program per filter and plane layout, each linked when first drawn.
struct OutputGl
{
    struct Pass
    {
        GLuint program = 0;
        GLint uC = -1, uHeight = -1;
        bool tried = false;
    };
    GLuint vertexShader = 0, vao = 0;
    Pass passes[2][4];  // [planar][filter]
};

const OutputGl::Pass* PreparePass(OutputGl& g, int filter, bool planar)
{
    OutputGl::Pass& p = g.passes[planar ? 1 : 0][std::clamp(filter, 0, 3)];
    if (p.tried) return p.program ? &p : nullptr;
    p.tried = true;
    GLuint fs = Compile(GL_FRAGMENT_SHADER, PictureFragmentShader(filter, planar).c_str());
    if (!fs) return nullptr;
    p.program = glCreateProgram();
    glAttachShader(p.program, g.vertexShader);
    glAttachShader(p.program, fs);
    glLinkProgram(p.program);
    glDeleteShader(fs);
    GLint ok = 0;
    glGetProgramiv(p.program, GL_LINK_STATUS, &ok);
    if (ok) p.uC = glGetUniformLocation(p.program, "C");
    if (!ok || p.uC < 0) {
        glDeleteProgram(p.program);
        p.program = 0;
        return nullptr;
    }
    p.uHeight = glGetUniformLocation(p.program, "windowHeight");
    glUseProgram(p.program);
    glUniform1i(glGetUniformLocation(p.program, "tY"), 0);
    glUniform1i(glGetUniformLocation(p.program, "tU"), 1);
    glUniform1i(glGetUniformLocation(p.program, "tV"), 2);
    return &p;
}

// The pass for the constants: their filter and layout, else the point pass of that layout.
const OutputGl::Pass* PassFor(OutputGl& g, const PictureConstants& k)
{
    const bool planar = k.params[1] > 0.5f;
    const OutputGl::Pass* p = PreparePass(g, static_cast<int>(k.params[2]), planar);
    return p ? p : PreparePass(g, 0, planar);
}

bool PrepareSurface(OutputGl& g)
{
    g.vertexShader = Compile(GL_VERTEX_SHADER, kPictureVertexShader);
    if (!g.vertexShader) return false;
    glGenVertexArrays(1, &g.vao);
    // Black and the pixel-for-pixel picture need no more than the point pass.
    return g.vao != 0 && PreparePass(g, 0, false) && PreparePass(g, 0, true);
}

// Draws the pass for the constants over a viewport of vw x vh pixels of the window's back buffer.
void DrawPass(const OutputGl& g, const OutputGl::Pass& pass, const PictureConstants& k, const GLuint textures[3], int vw,
              int vh, int windowHeight)
{
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
    glViewport(0, 0, vw, vh);
    glUseProgram(pass.program);
    glUniform4fv(pass.uC, 8, &k.rowR[0]);
    glUniform1f(pass.uHeight, static_cast<float>(windowHeight));
    for (int i = 0; i < 3; ++i) {
        glActiveTexture(GL_TEXTURE0 + i);
        glBindTexture(GL_TEXTURE_2D, textures[i]);
    }
    glBindVertexArray(g.vao);
    glDrawArrays(GL_TRIANGLES, 0, 3);
}

void UnbindPlanes()
{
    for (int i = 0; i < 3; ++i) {
        glActiveTexture(GL_TEXTURE0 + i);
        glBindTexture(GL_TEXTURE_2D, 0);
    }
}

// The passes drawn so far, by plane layout, sample size (8 or 16 bits) and filter. Where the GPU is
// software, a pass's first draw with a kind of texture compiles its code for them: a tenth of a
// second and more in which neither this window nor the decoder's uploads move on.
struct DrawnPasses
{
    bool drawn[2][2][4] = {};
    bool& At(const PictureConstants& k, bool wide)
    {
        return drawn[k.params[1] > 0.5f ? 1 : 0][wide ? 1 : 0][std::clamp(static_cast<int>(k.params[2]), 0, 3)];
    }
};

// Playing swaps the bicubic filter for the bilinear one where presents are slow, from the first
// frame of playback on. The stopped picture's idle refreshes draw that pass once into a single
// pixel of the back buffer (the next present draws over all of it), so that playback does not
// start with its compile.
void PrepareMovingPass(OutputGl& g, DrawnPasses& drawn, PictureConstants k, const GLuint textures[3], bool wide,
                       int windowHeight)
{
    if (k.params[3] > 0.5f || !textures[0] || static_cast<int>(k.params[2]) != 2) return;
    k.params[2] = 1.0f;
    bool& done = drawn.At(k, wide);
    if (done) return;
    done = true;
    const OutputGl::Pass* pass = PassFor(g, k);
    if (!pass) return;
    DrawPass(g, *pass, k, textures, 1, 1, windowHeight);
    glFinish();
    UnbindPlanes();
    PictureTrace("W,%.4f,%d,%d,%d", QpcSeconds(), static_cast<int>(k.params[2]), k.params[1] > 0.5f ? 1 : 0, wide ? 1 : 0);
}

void ReleaseSurface(OutputGl& g)
{
    for (auto& layout : g.passes)
        for (OutputGl::Pass& p : layout)
            if (p.program) glDeleteProgram(p.program), p.program = 0;
    if (g.vertexShader) glDeleteShader(g.vertexShader), g.vertexShader = 0;
    if (g.vao) glDeleteVertexArrays(1, &g.vao), g.vao = 0;
}

void SignalReady(PictureOutputState& s)
{
    std::lock_guard<std::mutex> lock(s.readyLock);
    s.readySignalled = true;
    s.readyCv.notify_all();
}

void FinishThread(PictureOutputState& s)
{
    std::lock_guard<std::mutex> lock(s.readyLock);
    s.outputThreadLive = false;
    s.readyCv.notify_all();
}

void PictureOutputThread()
{
    PictureOutputState& s = GetPictureOutputState();
    RaiseCurrentThreadPriority();  // presentation keeps time with the sound; refused quietly
    SDL_Window* window = s.pictureWindow.load();
    OutputGl g;
    const bool current = SDL_GL_MakeCurrent(window, static_cast<SDL_GLContext>(s.outputContext)) == 0;
    if (!current || !PrepareSurface(g)) {
        if (current) ReleaseSurface(g);
        SetPictureError("could not prepare the output surface");
        s.outputFailed = 1;
        SignalReady(s);
        SDL_GL_MakeCurrent(window, nullptr);
        FinishThread(s);
        return;
    }
    SDL_GL_SetSwapInterval(1);
    PictureTrace("O,%ld", static_cast<long>(syscall(SYS_gettid)));  // the thread, for a profiler
    s.windowReady = 1;
    SignalReady(s);

    int W = 0, H = 0;
    SDL_GL_GetDrawableSize(window, &W, &H);
    const double period = s.refreshHz > 1.0 ? 1.0 / s.refreshHz : 1.0 / 60.0;
    bool statsValid = false;
    double syncTime = 0.0;
    PictureCadence cadence;
    int64_t cadenceGeneration = -1;
    int64_t lastDropIndex = -1;
    // What the display holds: a pass that would draw the same picture again presents nothing
    // (drawing every pixel each refresh costs more than a refresh where the GPU is software).
    PresentedPicture presented;
    // When a slow present's picture reaches the screen and how long it stays: the media time is
    // computed for the moment the picture is seen, which a slow present pushes past the next vsync.
    PresentTiming timing;
    double lastPass = -1.0;
    double frameDuration = 0.0;  // of the frames last stored
    // Where presents while playing take longer than a frame (software rendering), the bicubic
    // pass's nine taps a plane are most of their time: playback scales with one bilinear tap, as
    // Draft does, so that the moving picture keeps within a frame of the sound. A stopped picture
    // keeps its filter; its presents tell before playback whether that filter would keep up.
    bool playingBilinear = false;
    DrawnPasses drawn;

    while (!s.outputStop.load()) {
        double now = QpcSeconds();
        // A pass that comes several refreshes after the last (a slow present) may move on by as
        // many frames: the frame choice's one-frame-per-refresh rule is for passes a refresh apart.
        const double passPeriod = lastPass > 0.0 && now - lastPass > 1.5 * period ? now - lastPass : period;
        lastPass = now;
        double nextVsync = now + period;
        if (statsValid) {
            nextVsync = syncTime + period;
            if (nextVsync < now) nextVsync = syncTime + std::ceil((now - syncTime) / period) * period;
        }
        const double seenAt = PictureSeenAt(timing, now, nextVsync, frameDuration);
        bool predicted = statsValid;
        PictureTransport tr;
        bool valid;
        {
            std::lock_guard<std::mutex> lock(s.transportLock);
            tr = s.transport;
            valid = s.transportValid;
        }
        // Playing, the picture follows the playhead the main window shows (the sound's position
        // less what is still on its way to the speakers, taken each time the program draws),
        // carried on to the moment this picture will be seen. The smoothed audio clock runs ahead
        // of it by whatever the sound device took in its first burst.
        double target = tr.positionSeconds - tr.videoStartSeconds;
        const bool extrapolated = tr.playing;
        if (tr.playing) target += tr.pictureOffsetSeconds + seenAt - tr.qpcSeconds;
        if (valid) {
            s.targetTime = target;
            s.targetPlaying = extrapolated;
        }
        bool black = !valid || !predicted;
        if (valid && static_cast<int64_t>(tr.generation) != cadenceGeneration) {
            cadence = PictureCadence{};
            cadenceGeneration = static_cast<int64_t>(tr.generation);
        }
        PictureConstants k = BlackPictureConstants();
        GLuint textures[3] = {0, 0, 0};
        bool wide = false;  // 16-bit planes
        int64_t index = -1;
        double shownPts = -1.0;
        bool hit = false;
        if (!black) {
            std::lock_guard<std::mutex> lock(s.frameStoreLock);
            const PictureFrameFormat& f = s.frameFormat;
            if (s.slotsReady) {
                frameDuration = f.frameRateNum > 0 ? static_cast<double>(f.frameRateDen) / f.frameRateNum : 0.0;
                wide = f.bitDepth > 8;
                index = FrameForTime(cadence, target, passPeriod, f.frameRateNum, f.frameRateDen, f.frameCount, !extrapolated);
                const PictureFrameSlot* shown = nullptr;
                if (index >= 0) {
                    double t = (index + 0.5) * frameDuration;
                    // Stopped, the latest frame that starts at or before the playhead, never one
                    // after it: a variable-rate clip's frames lie off the nominal grid, and the
                    // frame under the playhead can start after the middle of its grid step, the
                    // next one inside it.
                    const double limit = extrapolated ? t + 0.0001 : target + PlayheadSlack(target);
                    const PictureFrameSlot* best = nullptr;
                    for (const auto& c : s.slots)
                        if (c.state == 2 && c.pts <= limit && (!best || c.pts > best->pts)) best = &c;
                    // Stopped, the latest frame at or before the playhead is the one under it as
                    // soon as the store also holds the frame that follows it, past the playhead:
                    // a variable-rate clip's frame can start more than a grid step before it.
                    auto followedPastPlayhead = [&](const PictureFrameSlot* b) {
                        for (const auto& c : s.slots)
                            if (c.state == 2 && c.pts > limit && c.pts - b->pts < 1.5 * frameDuration) return true;
                        return false;
                    };
                    if (best && (best->pts > t - frameDuration || (!extrapolated && followedPastPlayhead(best)))) {
                        hit = true;
                        shown = best;
                    } else {
                        if (extrapolated && index != lastDropIndex) {
                            s.droppedFrames.fetch_add(1);
                            lastDropIndex = index;
                        }
                        const PictureFrameSlot* repeat = nullptr;
                        if (s.lastShownPts >= 0.0)
                            for (const auto& c : s.slots)
                                if (c.state == 2 && std::fabs(c.pts - s.lastShownPts) < 1e-6) { repeat = &c; break; }
                        // Stopped, the frame on screen stays while the decoder catches up, unless
                        // it starts after the playhead (one shown while playing through the frames
                        // of a variable-rate clip): then the latest frame before the playhead.
                        if (!extrapolated && repeat && repeat->pts > limit) repeat = nullptr;
                        shown = extrapolated ? (best ? best : repeat) : (repeat ? repeat : best);
                    }
                }
                if (shown) {
                    s.lastShownPts = shown->pts;
                    shownPts = shown->pts;
                    for (int i = 0; i < 3; ++i) textures[i] = shown->textures[i];
                    k = ComputePictureConstants(f, W, H, tr.quality);
                    if (extrapolated && playingBilinear && k.params[2] == 2.0f) k.params[2] = 1.0f;
                } else {
                    s.lastShownPts = -1.0;
                }
            }
        }
        const PresentedPicture picture = {black || !textures[0], shownPts, textures[0], k};
        if (SamePicture(presented, picture) && now - presented.at < kRepresentSeconds) {
            if (!extrapolated) PrepareMovingPass(g, drawn, k, textures, wide, H);
            const double wait = nextVsync - QpcSeconds();
            if (wait > 0.0) std::this_thread::sleep_for(std::chrono::duration<double>(wait));
            syncTime = nextVsync;
            statsValid = true;
            continue;
        }
        const OutputGl::Pass* pass = PassFor(g, k);
        DrawPass(g, *pass, k, textures, W, H, H);
        drawn.At(k, wide) = true;
        double p0 = QpcSeconds();
        SDL_GL_SwapWindow(window);
        const double appeared = QpcSeconds();
        glFinish();
        UnbindPlanes();
        double after = QpcSeconds();
        // A swap that returns before the predicted vsync (no real display) waits for it.
        if (after < nextVsync - 0.0005) {
            std::this_thread::sleep_for(std::chrono::duration<double>(nextVsync - after));
            after = QpcSeconds();
        }
        syncTime = after;
        statsValid = true;
        presented = picture;
        presented.at = now;
        NotePresent(timing, now, appeared, period, extrapolated);
        if (PresentsPassFramesOver(timing, frameDuration)) playingBilinear = true;
        PictureTrace("P,%.4f,%.4f,%.4f,%d,%lld,%.4f,%d,%.2f,%d", now, nextVsync, valid ? target : 0.0, extrapolated ? 1 : 0,
                     static_cast<long long>(index), shownPts, hit ? 1 : 0, (after - p0) * 1000.0, static_cast<int>(k.params[2]));
    }
    s.windowReady = 0;
    ReleaseSurface(g);
    glFinish();
    SDL_GL_MakeCurrent(window, nullptr);
    FinishThread(s);
}

void DestroyWindowObjects(PictureOutputState& s)
{
    if (s.decoderContext) SDL_GL_DeleteContext(static_cast<SDL_GLContext>(s.decoderContext));
    if (s.outputContext) SDL_GL_DeleteContext(static_cast<SDL_GLContext>(s.outputContext));
    s.decoderContext = s.outputContext = nullptr;
    if (SDL_Window* w = s.pictureWindow.exchange(nullptr)) SDL_DestroyWindow(w);
}

PictureTransportTracker transportTracker;

}  // namespace

void PushPictureTransport()
{
    PictureTransportInputs in;
    in.playing = appState.playing;
    in.playhead = appState.playhead;
    in.videoPath = appState.videoPath;
    in.videoStartSeconds = videoPlayer.startTime;
    in.avOffsetSeconds = GetOutputLatencySeconds(audioDeviceManager);
    in.pictureOffsetSeconds = pictureOutputPrefs.pictureOutputOffsetMs * 0.001;
    in.sampleRate = appState.projectSampleRate;
    in.quality = pictureOutputPrefs.pictureQuality;
    const double pushedAt = QpcSeconds();
    SetPictureTransport(NextPictureTransport(transportTracker, in, pushedAt));
    PictureTrace("T,%.4f,%d,%.4f", pushedAt, in.playing ? 1 : 0, double(in.playhead));
    SetPictureSource(appState.videoPath.c_str());
}

bool OpenPictureOutput(uint64_t displayId)
{
    PictureOutputState& s = GetPictureOutputState();
    PictureDisplayInfo table[kMaxPictureDisplays];
    std::vector<DisplayMonitor> monitors;
    int n = EnumerateDisplays(table, kMaxPictureDisplays, &monitors);
    int at = -1;
    for (int i = 0; i < n && at < 0; ++i)
        if (table[i].id == displayId) at = i;
    if (at < 0) return SetPictureError("that display is no longer connected"), false;
    const PictureDisplayInfo& d = table[at];
    if (d.isMainWindowDisplay) return SetPictureError("the main window is on that display"), false;
    const PictureDisplayInfo& cur = s.currentDisplay;
    if (IsPictureOutputRunning() && cur.id == d.id && cur.x == d.x && cur.y == d.y && cur.width == d.width &&
        cur.height == d.height)
        return true;
    ClosePictureOutput();
    // A window thread abandoned by an earlier close still uses the shared state: no new output
    // until it has gone.
    if (s.abandonedOutput) {
        if (s.outputThreadLive.load())
            return SetPictureError("the previous output window has not closed yet"), false;
        s.abandonedOutput = false;
        DestroyWindowObjects(s);
    }
    if (!FindAdapterForMonitor(monitors[at])) return SetPictureError("no graphics adapter drives that display"), false;

    OpenPictureTrace(std::getenv("ZK_PICTURE_TRACE"));
    s.displayRect[0] = d.x, s.displayRect[1] = d.y, s.displayRect[2] = d.x + d.width, s.displayRect[3] = d.y + d.height;
    s.refreshHz = d.refreshHz > 0.0 ? d.refreshHz : 60.0;
    s.droppedFrames = 0;
    s.outputFailed = s.windowReady = 0;

    SDL_Window* mainWin = SDL_GL_GetCurrentWindow();
    SDL_GLContext mainCtx = SDL_GL_GetCurrentContext();
    SDL_Window* w = SDL_CreateWindow("Zelkora Picture", d.x, d.y, d.width, d.height,
                                     SDL_WINDOW_OPENGL | SDL_WINDOW_BORDERLESS | SDL_WINDOW_SKIP_TASKBAR |
                                         SDL_WINDOW_ALWAYS_ON_TOP | SDL_WINDOW_HIDDEN);
    if (!w) {
        SetPictureError("could not create the output window");
        return false;
    }
    SDL_SetWindowPosition(w, d.x, d.y);
    s.pictureWindow = w;
    SDL_GL_SetAttribute(SDL_GL_SHARE_WITH_CURRENT_CONTEXT, 0);
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_MAJOR_VERSION, 3);
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_MINOR_VERSION, 3);
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_PROFILE_MASK, SDL_GL_CONTEXT_PROFILE_CORE);
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_FLAGS, 0);
    s.outputContext = SDL_GL_CreateContext(w);
    if (s.outputContext) {
        SDL_GL_SetAttribute(SDL_GL_SHARE_WITH_CURRENT_CONTEXT, 1);  // shares with the output's context
        s.decoderContext = SDL_GL_CreateContext(w);
        SDL_GL_SetAttribute(SDL_GL_SHARE_WITH_CURRENT_CONTEXT, 0);
    }
    SDL_GL_MakeCurrent(mainWin, mainCtx);
    if (!s.outputContext || !s.decoderContext) {
        SetPictureError("could not create a graphics device for that display");
        DestroyWindowObjects(s);
        return false;
    }
    SDL_ShowWindow(w);
    SDL_SetWindowPosition(w, d.x, d.y);

    {
        std::lock_guard<std::mutex> lock(s.readyLock);
        s.readySignalled = false;
    }
    s.outputStop = 0;
    s.outputThreadLive = true;
    s.outputThread = std::thread(PictureOutputThread);
    {
        std::unique_lock<std::mutex> lock(s.readyLock);
        s.readyCv.wait_for(lock, std::chrono::milliseconds(3000), [&] { return s.readySignalled; });
    }
    if (!s.windowReady.load() || s.outputFailed.load()) {
        ClosePictureOutput();
        return false;
    }
    s.pacingStop = 0;
    s.pacingThread = std::thread(PicturePacingThread);
    StartPictureDecoder();
    s.currentDisplay = d;
    std::lock_guard<std::mutex> lock(s.statusLock);
    SnprintfC(s.status.displayName, sizeof s.status.displayName, "%s", d.label);
    s.status.width = d.width;
    s.status.height = d.height;
    s.status.refreshHz = d.refreshHz;
    s.status.errorText[0] = '\0';
    return true;
}

void ClosePictureOutput()
{
    PictureOutputState& s = GetPictureOutputState();
    StopPictureDecoder();
    if (s.pacingThread.joinable()) {
        s.pacingStop = 1;
        s.pacingThread.join();
        s.pacingStop = 0;
    }
    if (s.outputThread.joinable()) {
        s.outputStop = 1;
        bool ended;
        {
            std::unique_lock<std::mutex> lock(s.readyLock);
            ended = s.readyCv.wait_for(lock, std::chrono::milliseconds(5000), [&] { return !s.outputThreadLive.load(); });
        }
        if (ended) {
            s.outputThread.join();
        } else {
            SetPictureError("the output window did not close in time");
            s.outputThread.detach();
            s.abandonedOutput = true;  // its window and contexts stay until it has gone
        }
    }
    if (!s.abandonedOutput) DestroyWindowObjects(s);
    s.windowReady = s.outputFailed = 0;
    s.currentDisplay = PictureDisplayInfo{};
    ClosePictureTrace();
}
