/*
 * Keeps the picture output on a second display in step with the saved preferences. The toggle
 * command changes only the preferences and the retry state; the per-frame update compares them
 * with what is open and then opens, moves or closes the output. Both reach the window, the video
 * and the clock through a replaceable host, and share one manager state that lives between frames.
 * While the output is open, the main video is suspended and the mixer is pinned in its place.
 */
#include "session/picture_output.h"

#include "session/prefs.h"
#include "model/app_state.h"
#include "picture/video_player.h"

PictureOutputPrefs pictureOutputPrefs;
PictureManagerState pictureManager;

namespace {

constexpr float kToastSeconds = 6.0f;

struct ProgramHost final : PictureOutputHost
{
    int EnumerateDisplays(PictureDisplayInfo* out, int maxCount) override { return EnumeratePictureDisplays(out, maxCount); }
    bool TakeDisplayChange() override
    {
        // Polled into a variable first, so that both sources of display changes are consumed on
        // each call; a short-circuit would leave one pending for a later frame. The leading ::
        // below picks the free function, as the plain name would call this method again.
        bool randr = PollDisplayMonitorChanges();
        return ::TakeDisplayChange() || randr;
    }
    bool OpenOutput(uint64_t id) override { return OpenPictureOutput(id); }
    void CloseOutput() override { ClosePictureOutput(); }
    bool IsRunning() override { return IsPictureOutputRunning(); }
    bool IsOnMainDisplay() override { return IsPictureOnMainDisplay(); }
    uint64_t DroppedFrames() override { return GetPictureOutputState().droppedFrames.load(); }
    std::string ErrorText() override
    {
        PictureOutputStatus st;
        GetPictureOutputStatus(st);
        return st.errorText;
    }
    void PushTransport() override { PushPictureTransport(); }
    bool VideoReady() override { return videoPlayer.loaded && videoPlayer.texture != 0; }
    bool TransportPlaying() override { return appState.playing; }
    void SuspendMainVideo() override
    {
        if (videoPlayer.loaded) PauseVideo(videoPlayer);
        mainVideoSuspended = true;
    }
    void ResumeMainVideo() override
    {
        mainVideoSuspended = false;
        if (!videoPlayer.loaded) return;
        float playhead = appState.playhead;
        SeekVideo(videoPlayer, playhead);
        // The end is exclusive: with a video that starts at 10 s and lasts 5 s, a playhead at 14.9
        // plays, while one at 15 only seeks.
        if (appState.playing && videoPlayer.startTime <= playhead && playhead < videoPlayer.startTime + videoPlayer.durationSec)
            PlayVideo(videoPlayer);
    }
    void LeaveMixerTab() override
    {
        if (appState.activeTab == SideTab_Mixer) appState.activeTab = SideTab_Events;
    }
    void Toast(const std::string& text) override { SetStatusMessage(text, kToastSeconds); }
    void SavePrefs() override { ::SavePrefs(); }
    double Now() override { return QpcSeconds(); }
};

ProgramHost programHost;
// Never null, since SetPictureOutputHost falls back to programHost, so callers use it unchecked.
PictureOutputHost* host = &programHost;

int NonMainCount(const PictureManagerState& m)
{
    int n = 0;
    for (int i = 0; i < m.pictureDisplayCount; ++i)
        if (!m.pictureDisplays[i].isMainWindowDisplay) ++n;
    return n;
}

// Closes the output but leaves pictureExternal as it is. With a message the stop counts as
// unexpected: the update may reopen one second later and then announces the return. With an empty
// message neither the retry time nor the announcement is touched.
void StopOutput(const std::string& message, double now)
{
    PictureManagerState& m = pictureManager;
    host->CloseOutput();
    m.pictureOutputActive = false;
    appState.mixerPinned = false;
    m.openPictureDisplayId = 0;
    host->ResumeMainVideo();
    if (!message.empty()) {
        host->Toast(message);
        m.announcePictureBackOn = true;
        m.pictureRetryAt = now + 1.0;
    }
}

}  // namespace

void SetPictureOutputHost(PictureOutputHost* h) { host = h ? h : &programHost; }

void SetPictureMainWindow(SDL_Window* window) { GetPictureOutputState().mainWindow = window; }

void SetPictureAudioClock(const Relaxed<int64_t>* samplePosition) { GetPictureOutputState().audioClock = samplePosition; }

void TogglePictureOutput()
{
    PictureManagerState& m = pictureManager;
    PictureOutputPrefs& p = pictureOutputPrefs;
    m.pictureDisplayCount = host->EnumerateDisplays(m.pictureDisplays, kMaxPictureDisplays);
    int n = NonMainCount(m);
    if (p.pictureExternal) {
        // Wanted but not open, or open with no other display to move to: the command turns the
        // picture off.
        if (!m.pictureOutputActive || n < 2) {
            p.pictureExternal = false;
            m.announcePictureBackOn = false;
        } else {
            // Cycle to the next other display; past the last one the picture goes off.
            const PictureDisplayInfo* next = nullptr;
            // Set once the open display has been passed. With B and C beside the main display and
            // B open, the command picks C; used again with C open, it finds no next and switches
            // off. An open display that has left the list also ends in off.
            bool found = false;
            for (int i = 0; i < m.pictureDisplayCount && !next; ++i) {
                const PictureDisplayInfo& d = m.pictureDisplays[i];
                if (d.isMainWindowDisplay) continue;
                if (found) next = &d;
                else if (d.id == m.openPictureDisplayId) found = true;
            }
            if (next) {
                p.pictureDisplayId = next->id;
                m.pictureRetryAt = 0.0;
            } else {
                p.pictureExternal = false;
            }
        }
        host->SavePrefs();
        return;
    }
    if (n == 0) {
        host->Toast("No second display connected");
        return;
    }
    p.pictureExternal = true;
    // Lifts any delay left by an earlier failure, so the next update may open at once.
    m.pictureRetryAt = 0.0;
    m.announcePictureBackOn = false;
    if (!host->VideoReady()) {
        const PictureDisplayInfo* d = ChoosePictureDisplay(m.pictureDisplays, m.pictureDisplayCount, p.pictureDisplayId);
        host->Toast(std::string("The picture goes to ") + (d ? d->label : "the second display") + " when a video is loaded");
    }
    host->SavePrefs();
}

void UpdatePictureOutput()
{
    PictureManagerState& m = pictureManager;
    PictureOutputPrefs& p = pictureOutputPrefs;
    if (p.pictureEngineDisabled) {
        m.pictureOutputActive = false;
        appState.mixerPinned = false;
        return;
    }
    // Taken before the open and closed cases part, so the display list stays current while no
    // output is open.
    bool changed = host->TakeDisplayChange();
    if (changed) m.pictureDisplayCount = host->EnumerateDisplays(m.pictureDisplays, kMaxPictureDisplays);
    double now = host->Now();
    bool ready = host->VideoReady();

    if (!m.pictureOutputActive) {
        if (!p.pictureExternal || !ready || m.pictureRetryAt > now) return;
        if (m.pictureDisplayCount == 0) m.pictureDisplayCount = host->EnumerateDisplays(m.pictureDisplays, kMaxPictureDisplays);
        const PictureDisplayInfo* chosen = ChoosePictureDisplay(m.pictureDisplays, m.pictureDisplayCount, p.pictureDisplayId);
        if (!chosen) return;
        PictureDisplayInfo d = *chosen;
        if (host->OpenOutput(d.id)) {
            // Compared before the preference is overwritten below, so that preferences are saved
            // only when the choice really moved.
            bool idChanged = p.pictureDisplayId != d.id;
            m.pictureOutputActive = true;
            // The mixer takes the video area's place while the picture is on the other display.
            appState.mixerPinned = true;
            p.pictureDisplayId = m.openPictureDisplayId = d.id;
            m.pictureDropBaseline = 0;
            m.pictureCheckAt = now + 0.5;
            host->SuspendMainVideo();
            host->PushTransport();
            host->LeaveMixerTab();
            if (m.announcePictureBackOn) host->Toast(std::string("Picture back on ") + d.label);
            m.announcePictureBackOn = false;
            if (idChanged) host->SavePrefs();
        } else {
            std::string error = host->ErrorText();
            host->Toast("Picture output unavailable: " + (error.empty() ? std::string("unknown error") : error));
            // The preference stays on, so a failed opening is tried again: one that fails at 100 s
            // waits until 105 s.
            m.pictureRetryAt = now + 5.0;
        }
        return;
    }

    // Tested before the failure checks, so that switching off or unloading the video closes
    // without a message or a retry delay.
    if (!p.pictureExternal || !ready) return StopOutput("", now);
    if (!host->IsRunning()) return StopOutput("Picture output stopped", now);
    if (m.pictureCheckAt <= now) {
        m.pictureCheckAt = now + 0.5;
        if (host->IsOnMainDisplay()) return StopOutput("Picture display unavailable", now);
    }
    // A display change counts even when the id is the same, because the display may have moved or
    // been resized; OpenPictureOutput returns early if its rectangle is unchanged.
    if (changed || p.pictureDisplayId != m.openPictureDisplayId) {
        const PictureDisplayInfo* chosen = ChoosePictureDisplay(m.pictureDisplays, m.pictureDisplayCount, p.pictureDisplayId);
        if (!chosen) return StopOutput("Picture display disconnected", now);
        if (chosen->id != m.openPictureDisplayId || changed) {
            uint64_t id = chosen->id;
            if (!host->OpenOutput(id)) return StopOutput("Picture output unavailable", now);
            p.pictureDisplayId = m.openPictureDisplayId = id;
            m.pictureDropBaseline = 0;
        }
    }
    bool playing = host->TransportPlaying();
    // Taken only on the step from stopped to playing, so the counter less this baseline gives the
    // drops since playback began.
    if (playing && !m.wasPlaying) m.pictureDropBaseline = host->DroppedFrames();
    m.wasPlaying = playing;
    host->PushTransport();
}

// Closes the real output directly, not through the host, and neither resumes the main video nor
// shows a message. pictureExternal is left as set.
void ShutdownPictureOutput()
{
    ClosePictureOutput();
    pictureManager.pictureOutputActive = false;
    appState.mixerPinned = false;
    pictureManager.openPictureDisplayId = 0;
}
