/*
 * Lends voices with their audio to readers of an engine whose own voices may be released or held
 * as a window. A scope object publishes one feed through an atomic pointer; the reading functions
 * look it up there and, without it, fall back to the engine's voice or return false. Whole copies
 * are shared through a map with holder counts under the feed's mutex, while a window goes into a
 * copy its reader owns. The scope has to outlast its readers, since closing it frees the feed and
 * its copies.
 */
#include "render/voice_feed.h"

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <unordered_map>

#include "audio/mix_engine.h"
#include "audio/voice_residency.h"
#include "base/paths.h"
#include "base/session_log.h"
#include "model/layer.h"
#include "render/fill_render.h"
#include "render/layer_chain.h"

// Engine and layers are borrowed and must outlive the feed; rate is read once at opening, so all
// copies share it. The mutex guards copies and stats, while the three fields above it stay
// unchanged once the feed is published.
struct VoiceFeed {
    MixEngine* engine = nullptr;
    const std::vector<Layer>* layers = nullptr;
    int rate = 0;
    // An entry exists from the first hold on, with voice still null until ready is set, so a
    // reader must not touch voice before that.
    struct Copy {
        std::unique_ptr<MixVoice> voice;
        int holders = 0;
        bool ready = false;
    };
    std::mutex mutex;
    std::condition_variable copyReady;
    std::unordered_map<size_t, Copy> copies;  // element references outlive rehashing
    VoiceFeedStats stats;
};

namespace {

std::atomic<VoiceFeed*> openFeed{nullptr};
// Guards lastStats, which outlives the feeds; an open feed's stats are under its own mutex.
std::mutex lastStatsMutex;
VoiceFeedStats lastStats;

// The feed that serves the voice at position: none when no feed is open over engine or the
// engine's voice holds its whole audio (the engine's voices do not change while an export reads
// them). A voice held as a window is served whole, as a released one is.
VoiceFeed* FeedFor(const MixEngine& engine, size_t position)
{
    VoiceFeed* feed = openFeed.load(std::memory_order_acquire);
    if (!feed || feed->engine != &engine || position >= engine.voices.size()) return nullptr;
    const MixVoice& voice = engine.voices[position];
    return voice.evicted || voice.windowed ? feed : nullptr;
}

// The released voice's settings with its audio rendered again, as RestoreReleasedVoices renders it.
std::unique_ptr<MixVoice> RenderCopy(const VoiceFeed& feed, const MixVoice& released)
{
    auto copy = std::make_unique<MixVoice>(released);
    const int32_t li = released.layerIndex;
    if (li < 0 || li >= (int32_t)feed.layers->size()) return copy;
    // Rendered into a blank voice so that only the audio is handed over and the copy keeps the
    // released voice's settings.
    MixVoice fresh;
    fresh.duration = released.duration;
    RenderLayerOffline(*feed.engine, fresh, (*feed.layers)[(size_t)li], feed.rate, false);
    HandOverRenderedAudio(*copy, fresh);
    return copy;
}

// Decides whether a released voice is checked against its file at all: with auxFlag1 set or no
// path, CountUnreadableVoices passes it over.
bool NeedsItsFile(const Layer& layer) { return !layer.auxFlag1 && !layer.filepath.empty(); }

}  // namespace

VoiceFeedScope::VoiceFeedScope(MixEngine& engine, const std::vector<Layer>& layers)
{
    auto feed = std::make_unique<VoiceFeed>();
    feed->engine = &engine;
    feed->layers = &layers;
    feed->rate = engine.sampleRate.load();
    // The fields are filled before the exchange, whose release half makes them visible to a
    // reader's acquire load. A feed that was still open is deleted here.
    delete openFeed.exchange(feed.release(), std::memory_order_acq_rel);
}

VoiceFeedScope::VoiceFeedScope(MixEngine& engine, const std::vector<Layer>& layers, const std::vector<Event>& events)
    : VoiceFeedScope(engine, layers)
{
    // The delegated constructor has finished by now, so the feed is already open, and if this call
    // throws the destructor still runs and closes it.
    CompleteFirstRenders(engine, layers, events);
}

VoiceFeedScope::~VoiceFeedScope()
{
    // Unpublished first, so that later lookups find no feed while the totals are logged and saved.
    std::unique_ptr<VoiceFeed> feed(openFeed.exchange(nullptr, std::memory_order_acq_rel));
    if (!feed) return;
    if (feed->stats.windows > 0)
        LogLine("[Render] %llu windows of voices held as a window rendered for the export\n",
                (unsigned long long)feed->stats.windows);
    if (feed->stats.rendered > 0)
        LogLine("[Render] %llu released voices rendered again for the export, at most %.1f MB held at once%s\n",
                (unsigned long long)feed->stats.rendered, feed->stats.peakHeldBytes / 1048576.0,
                feed->stats.failed ? " (some sources could not be read)" : "");
    std::lock_guard<std::mutex> lock(lastStatsMutex);
    lastStats = feed->stats;
}

const MixVoice& HoldVoice(const MixEngine& engine, size_t position)
{
    VoiceFeed* feed = FeedFor(engine, position);
    if (!feed) return engine.voices[position];
    std::unique_lock<std::mutex> lock(feed->mutex);
    // Only the caller that creates the entry gets first as true and renders; the others wait for
    // its result.
    auto [at, first] = feed->copies.try_emplace(position);
    VoiceFeed::Copy& copy = at->second;
    // Counted before any waiting, so the entry cannot vanish under a waiter: with A rendering and
    // B waiting holders is 2, A letting go leaves 1, and only B letting go erases it.
    copy.holders++;
    if (!first) {
        feed->copyReady.wait(lock, [&copy] { return copy.ready; });
        return *copy.voice;
    }
    // Rendered without the feed's lock, so other readers go on with their own voices.
    lock.unlock();
    std::unique_ptr<MixVoice> voice = RenderCopy(*feed, engine.voices[position]);
    lock.lock();
    VoiceFeedStats& stats = feed->stats;
    stats.rendered++;
    stats.failed += voice->sourceMissing ? 1 : 0;
    stats.heldBytes += VoiceAudioBytes(*voice);
    stats.peakHeldBytes = std::max(stats.peakHeldBytes, stats.heldBytes);
    copy.voice = std::move(voice);
    copy.ready = true;
    feed->copyReady.notify_all();
    return *copy.voice;
}

void LetVoiceGo(const MixEngine& engine, size_t position)
{
    VoiceFeed* feed = FeedFor(engine, position);
    if (!feed) return;
    std::unique_ptr<MixVoice> gone;  // freed after the lock
    {
        std::lock_guard<std::mutex> lock(feed->mutex);
        auto at = feed->copies.find(position);
        // Erased only when the count reaches 0; a position with no entry is ignored.
        if (at == feed->copies.end() || --at->second.holders > 0) return;
        gone = std::move(at->second.voice);
        feed->copies.erase(at);
        if (gone) feed->stats.heldBytes -= VoiceAudioBytes(*gone);
    }
}

bool FeedVoiceWindow(const MixEngine& engine, size_t position, int64_t first, int64_t count,
                     std::unique_ptr<MixVoice>& copy)
{
    VoiceFeed* feed = openFeed.load(std::memory_order_acquire);
    if (!feed || feed->engine != &engine || position >= engine.voices.size()) return false;
    const MixVoice& voice = engine.voices[position];
    const int32_t li = voice.layerIndex;
    if (!voice.windowed || li < 0 || li >= (int32_t)feed->layers->size()) return false;
    // A copy passed in again must belong to the same position: it is not checked, and another
    // voice's frames would pass the range test below.
    if (!copy) {
        copy = std::make_unique<MixVoice>(voice);
        copy->samples.clear();  // the engine's window is not the reader's
        copy->samplesRight.clear();
    }
    first = std::max<int64_t>(first, 0);
    const int64_t held = (int64_t)copy->samples.size();
    // With 48000 frames held from 96000, a request for 4000 from 100000 ends at 104000, inside
    // 144000, and renders nothing.
    if (held > 0 && copy->windowStart <= first && first + count <= copy->windowStart + held) return true;
    const Layer& layer = (*feed->layers)[(size_t)li];
    MixVoice fresh;
    // At least a full window is rendered even for a small count, so the next small reads find
    // their frames held. On failure the copy keeps the window it had.
    if (!RenderVoiceWindow(*feed->engine, layer, (uint32_t)feed->rate, copy->frameCount, first,
                           std::max(count, VoiceWindowFrames(feed->rate)), fresh))
        return false;
    copy->samples.swap(fresh.samples);
    copy->samplesRight.swap(fresh.samplesRight);
    copy->stereo = fresh.stereo;
    copy->windowStart = fresh.windowStart;
    copy->windowed = 1;
    std::lock_guard<std::mutex> lock(feed->mutex);
    feed->stats.windows++;
    // The reader owns the window, so it never enters heldBytes; the peak takes it as one addition
    // to the copies held at this moment.
    feed->stats.peakHeldBytes = std::max<uint64_t>(feed->stats.peakHeldBytes, feed->stats.heldBytes + VoiceAudioBytes(*copy));
    return true;
}

bool ReadVoiceWindows(const MixEngine& engine, size_t position, int64_t first, int64_t end,
                      const std::function<void(const MixVoice&)>& add)
{
    const MixVoice& voice = engine.voices[position];
    VoiceFeed* feed = openFeed.load(std::memory_order_acquire);
    if (!voice.windowed || !feed || feed->engine != &engine) {
        const HeldVoice held(engine, position);
        add(held.voice());
        return true;
    }
    first = std::max<int64_t>(first, 0);
    // An empty range, or one starting at or past frameCount, gives no call to add and still
    // returns true.
    end = std::min<int64_t>(end, voice.frameCount);
    std::unique_ptr<MixVoice> window;
    while (first < end) {
        if (!FeedVoiceWindow(engine, position, first, std::min(end - first, VoiceWindowFrames(feed->rate)), window))
            return false;
        // Goes on from the end of what was really rendered, not from what was asked for: a window
        // at 0 with 48000 samples continues at 48000. It may run past end, so add must do its own
        // clipping.
        const int64_t next = window->windowStart + (int64_t)window->samples.size();
        // A window that does not reach beyond first would repeat forever.
        if (next <= first) return false;
        add(*window);
        first = next;
    }
    return true;
}

bool VoiceFeedOpenOver(const MixEngine& engine)
{
    const VoiceFeed* feed = openFeed.load(std::memory_order_acquire);
    return feed && feed->engine == &engine;
}

VoiceFeedStats GetVoiceFeedStats()
{
    if (VoiceFeed* feed = openFeed.load(std::memory_order_acquire)) {
        std::lock_guard<std::mutex> lock(feed->mutex);
        return feed->stats;
    }
    std::lock_guard<std::mutex> lock(lastStatsMutex);
    return lastStats;
}

int32_t CountUnreadableVoices(MixEngine& engine, const std::vector<Layer>& layers, std::vector<std::string>* missingNames)
{
    const int32_t layerCount = (int32_t)layers.size();
    std::vector<VoiceRestore> retries;
    std::vector<uint32_t> releasedPositions;
    // Audio of voices whose source was missing, freed after the lock.
    std::vector<MixVoice> dropped;
    {
        // The engine is locked for sorting the voices and again for counting, but not during the
        // file checks between.
        std::lock_guard<std::mutex> lock(engine.mutex);
        for (size_t i = 0; i < engine.voices.size(); i++) {
            MixVoice& voice = engine.voices[i];
            const int32_t li = voice.layerIndex;
            if (li < 0 || li >= layerCount) continue;
            // Tested before the released state, so a voice that is both is retried and not merely
            // checked for its file.
            if (voice.sourceMissing) {
                // Tried again: the drive may be back.
                dropped.emplace_back();
                HandOverRenderedAudio(dropped.back(), voice);  // voice keeps empty buffers
                ReleaseVoiceAudio(engine, voice);
                retries.push_back({(uint32_t)i, li, voice.duration, voice.windowed ? voice.windowStart : -1});
            } else if ((voice.evicted || voice.windowed) && NeedsItsFile(layers[(size_t)li])) {
                releasedPositions.push_back((uint32_t)i);
            }
        }
    }
    dropped.clear();
    if (!retries.empty()) RestoreReleasedVoices(engine, layers, retries, engine.sampleRate.load(), false);

    // A released voice rendered once; it counts when its file can no longer be opened.
    std::unordered_map<std::string, bool> readable;
    std::vector<uint8_t> unreadable;
    for (uint32_t position : releasedPositions) {
        const std::string& path = layers[(size_t)engine.voices[position].layerIndex].filepath;
        // Each path is opened once, however many voices share it.
        auto [at, first] = readable.try_emplace(path, false);
        if (first) at->second = FileReadable(path);
        if (!at->second) {
            // Sized on the first failure only, so an empty vector means every checked file opened;
            // the count below must test for that before indexing.
            if (unreadable.empty()) unreadable.assign(engine.voices.size(), 0);
            unreadable[position] = 1;
        }
    }

    std::lock_guard<std::mutex> lock(engine.mutex);
    int32_t missing = 0;
    for (size_t i = 0; i < engine.voices.size(); i++) {
        const MixVoice& voice = engine.voices[i];
        // Reads sourceMissing afresh, so a voice whose retry cleared it no longer counts.
        if (!voice.sourceMissing && (unreadable.empty() || !unreadable[i])) continue;
        missing++;
        const int32_t li = voice.layerIndex;
        // One name per counted voice, so a file shared by three appears three times; a voice
        // without a valid layer counts but adds no name.
        if (missingNames && li >= 0 && li < layerCount) missingNames->push_back(FileNameOf(layers[(size_t)li].filepath));
    }
    return missing;
}
