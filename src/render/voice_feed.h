#pragma once

// An export or a bounce reads every voice of the session, and voice residency has released the
// audio of most of a large one's. The feed opened for the job hands each voice out with its audio:
// the engine's own voice while it holds audio, otherwise a copy rendered again from its layer and
// kept only while a reader holds it. Readers take voices one by one in voice order (a mix over the
// whole range) or a window at a time in time order (a file written a block at a time), so the audio
// held stays a few voices wide whatever the session's size, and the engine's voices stay as they
// are (released voices are not brought back into the engine).

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

struct Event;
struct Layer;
struct MixEngine;
struct MixVoice;

struct VoiceFeedStats {
    uint64_t rendered = 0;       // copies rendered
    uint64_t heldBytes = 0;      // audio of the copies held now
    uint64_t peakHeldBytes = 0;  // the most held at once
    uint32_t failed = 0;         // copies whose source could not be read (silent)
    uint64_t windows = 0;        // windows rendered for voices held as a window
};

// Opens the feed over engine and layers (the layers the voices' layerIndex points into) for the
// scope's life; one feed is open at a time. Its stats stay readable after it closes.
class VoiceFeedScope {
public:
    VoiceFeedScope(MixEngine& engine, const std::vector<Layer>& layers);
    // The same, after the first render of every voice the load left unrendered (with its event of
    // events) and the gains normalised as a whole load leaves them: a delivery is exact.
    VoiceFeedScope(MixEngine& engine, const std::vector<Layer>& layers, const std::vector<Event>& events);
    ~VoiceFeedScope();
    VoiceFeedScope(const VoiceFeedScope&) = delete;
    VoiceFeedScope& operator=(const VoiceFeedScope&) = delete;
};

// The voice at position with its audio: the engine's own voice when it holds audio or no feed is
// open over engine, otherwise the feed's copy (rendered on the first hold, shared by every
// holder). Safe from several threads. Each hold is ended by LetVoiceGo.
const MixVoice& HoldVoice(const MixEngine& engine, size_t position);
// Ends one hold; a copy goes when its last holder lets go.
void LetVoiceGo(const MixEngine& engine, size_t position);

// One hold for a scope.
class HeldVoice {
public:
    HeldVoice(const MixEngine& engine, size_t position) : engine_(engine), position_(position), voice_(&HoldVoice(engine, position)) {}
    ~HeldVoice() { LetVoiceGo(engine_, position_); }
    HeldVoice(const HeldVoice&) = delete;
    HeldVoice& operator=(const HeldVoice&) = delete;
    const MixVoice& voice() const { return *voice_; }

private:
    const MixEngine& engine_;
    size_t position_;
    const MixVoice* voice_;
};

// A voice held as a window, for a reader going through it in time order without holding it whole:
// copy (made on the first call, the reader's own) takes the voice's settings and holds its frames
// from `first`, at least `count` of them, rendered again from the layer's chunks only when they are
// not held yet. False when no feed is open over engine, the voice is not held as a window or its
// source cannot be read.
bool FeedVoiceWindow(const MixEngine& engine, size_t position, int64_t first, int64_t count,
                     std::unique_ptr<MixVoice>& copy);

// The voice at position for a render over a whole range, with as little of it held as it allows:
// once, held whole (HoldVoice), for a voice not held as a window; a window at a time over its
// frames [first, end), windows in order, for one held as a window. False when a window's source
// could not be read (the frames past it are left out).
bool ReadVoiceWindows(const MixEngine& engine, size_t position, int64_t first, int64_t end,
                      const std::function<void(const MixVoice&)>& add);

// Whether a feed is open over engine (a voice held as a window can then be read a window at a time).
bool VoiceFeedOpenOver(const MixEngine& engine);

// The open feed's counts (those of the last feed once it closed).
VoiceFeedStats GetVoiceFeedStats();

// Before an export or a bounce: the voices whose source cannot be read, without bringing the
// released ones back. A voice whose source was missing is rendered again in the engine (the drive
// may be back); a released voice counts when its file can no longer be opened. Appends the file
// names of those that count. Takes the engine mutex.
int32_t CountUnreadableVoices(MixEngine& engine, const std::vector<Layer>& layers, std::vector<std::string>* missingNames);
