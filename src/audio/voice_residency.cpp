#include "audio/voice_residency.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <thread>
#include <cstdio>

#include <unistd.h>

#include "base/job_step.h"
#include "audio/av_diagnostics.h"
#include "audio/audio_lock.h"
#include "audio/mix_engine.h"
#include "audio/group_gains.h"
#include "model/event.h"
#include "model/layer.h"
#include "render/layer_chain.h"
#include "render/layer_render.h"
#include "render/source_cache.h"
#include "base/session_log.h"
#include "platform/memory_limits.h"

namespace {

int64_t NowNs()
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

struct RestoreCandidate {
    VoiceRestore voice;
    float distance = 0.0f;  // seconds from the playhead
    uint64_t bytes = 0;     // what it will hold once rendered again
    bool behind = false;    // playing, and the voice ended before the playhead
};

// Nearest the playhead first; while playing, the voices still ahead (or sounding) before those
// the playhead has passed.
bool SoonerNeeded(const RestoreCandidate& a, const RestoreCandidate& b)
{
    if (a.behind != b.behind) return !a.behind;
    return a.distance < b.distance;
}

// The audio a released voice gave up, let go of after the lock (freed then unless a job that
// copied the voice still reads it).
struct ReleasedAudio {
    VoiceChannel left, right;
    std::vector<VoiceChannel> channels;
};

// Whether the layer's span meets the resident window around the engine's playhead.
bool LayerNearPlayhead(const MixEngine& engine, const Layer& layer)
{
    const double p = (double)engine.playPosition.load() / (double)std::max(1, engine.sampleRate.load());
    const double window = engine.residentWindow.load();
    const double begin = (double)(layer.startTime + layer.deconOffset), end = begin + (double)layer.duration;
    return end > p - window && p + window > begin;
}

}  // namespace

// The next windows of voices held as a window, rendered one at a time on the engine's own thread:
// a window takes tens of milliseconds to render, which the UI thread's pass must not wait for. A
// window is asked for about twenty seconds before the playhead needs it, so the mix plays silence
// beyond the old window only when a render is that late. Released voices that came back near the
// playhead are rendered here too (a long ambience takes a good part of a second), after the
// windows and before the first renders, in the order the last pass gave them.
struct VoiceWindowSlides {
    struct Job {
        VoiceRestore restore;
        Layer layer;  // a copy: the UI thread may edit the project's layers meanwhile
        int rate = 0;
        // A first render of an unrendered voice, with its event as it was asked for.
        bool first = false;
        // A released voice rendered again.
        bool released = false;
        // Restores and windows are handed over only while the list is of this generation.
        uint64_t generation = 0;
        bool hasEvent = false;
        Event event;
        float eventGain = 1.0f;
    };
    MixEngine* engine = nullptr;
    std::mutex mutex;
    std::condition_variable wake, idle;
    std::deque<Job> queue;
    std::set<uint32_t> pending;  // voice positions queued or rendering
    size_t firstPending = 0;     // first renders queued or rendering
    size_t restoresPending = 0;  // restores queued or rendering
    // The UI thread's order of the unrendered voices, nearest to the playhead first when sorted.
    std::vector<uint32_t> firstOrder;
    size_t firstCursor = 0;
    uint64_t firstGeneration = 0;
    double firstSortedAt = 0.0;
    bool gainsProvisional = false;
    bool stopping = false;
    std::thread thread;

    ~VoiceWindowSlides()
    {
        {
            std::lock_guard<std::mutex> lock(mutex);
            stopping = true;
        }
        wake.notify_all();
        if (thread.joinable()) thread.join();
    }

    void Run()
    {
        std::unique_lock<std::mutex> lock(mutex);
        for (;;) {
            wake.wait(lock, [this] { return stopping || !queue.empty(); });
            if (stopping) break;
            Job job = std::move(queue.front());
            queue.pop_front();
            lock.unlock();
            JobStep(JobKind::Residency);
            if (job.first) {
                // A voice far from the playhead keeps only its figures (HandOverFirstRender): what it
                // reads is not kept in the source cache either.
                std::optional<SourceCacheKeepsNothing> keepNothing;
                if (!LayerNearPlayhead(*engine, job.layer)) keepNothing.emplace();
                FirstRender made = RenderFirstVoice(*engine, job.layer, job.restore.layerIndex, job.rate,
                                                    job.hasEvent ? &job.event : nullptr,
                                                    job.hasEvent ? &job.eventGain : nullptr);
                HandOverFirstRender(*engine, job.restore.position, made);
            } else if (job.released) {
                engine->restores.fetch_add(
                    RestoreReleasedVoice(*engine, job.layer, job.restore, job.generation, job.rate));
            } else {
                engine->restores.fetch_add(RestoreVoiceWindow(*engine, job.layer, job.restore, job.generation, job.rate));
            }
            lock.lock();
            if (job.first) firstPending--;
            if (job.released) restoresPending--;
            pending.erase(job.restore.position);
            if (pending.empty()) idle.notify_all();
        }
        pending.clear();
        idle.notify_all();
    }
};

namespace {

VoiceWindowSlides& SlidesOf(MixEngine& engine)
{
    if (!engine.windowSlides) {
        auto slides = std::make_shared<VoiceWindowSlides>();
        slides->engine = &engine;
        slides->thread = std::thread([s = slides.get()] { s->Run(); });
        engine.windowSlides = std::move(slides);
    }
    return *engine.windowSlides;
}

// Asks the worker for the window; false when one is still on its way for the voice.
bool AskForVoiceWindow(MixEngine& engine, const VoiceRestore& restore, const Layer& layer, int rate,
                       uint64_t generation)
{
    VoiceWindowSlides& s = SlidesOf(engine);
    {
        std::lock_guard<std::mutex> lock(s.mutex);
        if (!s.pending.insert(restore.position).second) return false;
        // A window is wanted within seconds: it goes before the restores and first renders waiting.
        VoiceWindowSlides::Job job;
        job.restore = restore;
        job.layer = layer;
        job.rate = rate;
        job.generation = generation;
        auto at = std::find_if(s.queue.begin(), s.queue.end(),
                               [](const VoiceWindowSlides::Job& j) { return j.first || j.released; });
        s.queue.insert(at, std::move(job));
    }
    s.wake.notify_one();
    return true;
}

// Hands the worker the released voices to render again, most needed first (at most
// kMaxRestoresPerPass): those already on their way keep their place in the new order, those
// still waiting that are no longer among them give way (a later pass asks again), and the rest
// are asked for with a copy of their layer. The one the worker renders at the moment finishes.
void AskForVoiceRestores(MixEngine& engine, const std::vector<VoiceRestore>& wanted, const std::vector<Layer>& layers,
                         int rate, uint64_t generation)
{
    if (wanted.empty() && !engine.windowSlides) return;
    VoiceWindowSlides& s = SlidesOf(engine);
    bool asked = false;
    {
        std::lock_guard<std::mutex> lock(s.mutex);
        if (wanted.empty() && s.restoresPending == 0) return;
        auto rankOf = [&wanted](uint32_t position) {
            for (size_t k = 0; k < wanted.size(); k++)
                if (wanted[k].position == position) return k;
            return wanted.size();
        };
        std::deque<VoiceWindowSlides::Job> windows, restores, firsts;
        for (VoiceWindowSlides::Job& job : s.queue) {
            if (job.first) firsts.push_back(std::move(job));
            else if (!job.released) windows.push_back(std::move(job));
            else if (rankOf(job.restore.position) < wanted.size() && job.generation == generation)
                restores.push_back(std::move(job));
            else {
                s.pending.erase(job.restore.position);
                s.restoresPending--;
            }
        }
        for (const VoiceRestore& r : wanted) {
            if (r.layerIndex < 0 || (size_t)r.layerIndex >= layers.size() || !s.pending.insert(r.position).second)
                continue;
            VoiceWindowSlides::Job job;
            job.restore = r;
            job.layer = layers[(size_t)r.layerIndex];
            job.rate = rate;
            job.released = true;
            job.generation = generation;
            restores.push_back(std::move(job));
            s.restoresPending++;
            asked = true;
        }
        std::stable_sort(restores.begin(), restores.end(),
                         [&rankOf](const VoiceWindowSlides::Job& a, const VoiceWindowSlides::Job& b) {
                             return rankOf(a.restore.position) < rankOf(b.restore.position);
                         });
        s.queue.clear();
        for (std::deque<VoiceWindowSlides::Job>* part : {&windows, &restores, &firsts})
            for (VoiceWindowSlides::Job& job : *part) s.queue.push_back(std::move(job));
        if (s.pending.empty()) s.idle.notify_all();
    }
    if (asked) s.wake.notify_one();
}

}  // namespace

void WaitForVoiceWindows(MixEngine& engine)
{
    if (!engine.windowSlides) return;
    VoiceWindowSlides& s = *engine.windowSlides;
    std::unique_lock<std::mutex> lock(s.mutex);
    s.idle.wait(lock, [&s] { return s.pending.empty(); });
}

void RecordResidencyPassTiming(MixEngine& engine, int64_t startNs, uint32_t leftOver)
{
    const int64_t now = NowNs();
    engine.evictPassLastMs = (double)(now - startNs) / 1e6;
    engine.evictPassMaxMs = std::max(engine.evictPassMaxMs, engine.evictPassLastMs);
    engine.pendingRestores = leftOver;
    WriteAudioDiagnosticsLog(engine, now);
}

size_t VoiceAudioBytes(const MixVoice& voice)
{
    size_t floats = voice.samples.capacity() + voice.samplesRight.capacity();
    for (const VoiceChannel& c : voice.extraChannels) floats += c.capacity();
    return floats * sizeof(float);
}

uint64_t AudioBudgetForLimits(const MemoryLimits& limits)
{
    constexpr uint64_t kFloor = uint64_t(256) << 20;
    const uint64_t memory = SmallestMemoryLimit(limits);
    if (memory == 0) return kFloor;
    return std::max(memory / 4, std::min(kFloor, memory / 2));
}

uint64_t DefaultAudioBudget() { return AudioBudgetForLimits(ReadMemoryLimits()); }

uint64_t AudioBudgetOf(const MixEngine& engine)
{
    const uint64_t set = engine.audioBudget.load();
    if (set > 0) return set;
    static const uint64_t fallback = DefaultAudioBudget();
    return fallback;
}

namespace {

// Seconds between the voice's span and the playhead p (0 inside it).
float DistanceFromPlayhead(const MixVoice& v, double p)
{
    const double begin = v.startTime, end = begin + v.duration;
    return begin > p ? (float)(begin - p) : end < p ? (float)(p - end) : 0.0f;
}

// Playing, and the playhead has passed the voice's end: it sounds again only after a seek back.
bool PassedBy(const MixVoice& v, double p, bool playing)
{
    return playing && (double)v.startTime + (double)v.duration < p;
}

bool InResidentWindow(const MixVoice& v, double p, double window)
{
    const double begin = v.startTime, end = begin + v.duration;
    return end > p - window && p + window > begin;
}

// The bytes a released voice will take once rendered again: its length in frames per channel.
uint64_t RestoreEstimate(const MixVoice& v, int32_t rate)
{
    const double frames = v.windowed ? (double)VoiceWindowFrames(rate) : std::max(0.0, (double)v.duration) * rate + 1.0;
    return (uint64_t)frames * (v.stereo ? 2u : 1u) * sizeof(float);
}

void ReleaseInto(MixVoice& v, std::vector<ReleasedAudio>& released)
{
    released.push_back({std::move(v.samples), std::move(v.samplesRight), std::move(v.extraChannels)});
    v.samples.clear();
    v.samplesRight.clear();
    v.extraChannels.clear();
    v.hasExtraChannels = 0;
    v.evicted = 1;
}

bool FartherFirst(const std::pair<float, uint32_t>& a, const std::pair<float, uint32_t>& b)
{
    return a.first < b.first;  // as a heap: the farthest on top
}

void NoteOverBudget(MixEngine& engine, uint32_t count, uint64_t budget)
{
    const uint32_t before = engine.voicesOverBudget.exchange(count);
    if (count > 0 && before == 0)
        LogLineTo(stderr, "[Audio] %u voices near the playhead left without audio: the rendered-audio budget (%llu MB) is full\n",
                count, (unsigned long long)(budget >> 20));
}

}  // namespace

// What lets a pass look at the voices near the playhead instead of every voice of the list (a
// feature film holds tens of thousands, kilobytes apart: a walk of them all costs milliseconds a
// frame). A pass changes only voices inside the resident window and voices that hold audio, so it
// looks at those alone: the voices whose span meets the window, found by start time, and those
// that may hold audio, namely the ones the last pass left holding it and those handed audio since.
// Any other voice is outside the window and already released, where a walk of all leaves it as it
// is. The voices are found in the same list order as the walk of all, which the pass then is.
struct VoiceResidencyIndex {
    struct Entry {
        float start;
        uint32_t position;
    };
    // Voices by start time in classes of duration: class 0 up to a second, class c up to 2^c
    // seconds; a class's voices reach no further than its longest.
    static constexpr int kClasses = 16;
    std::vector<Entry> byStart[kClasses];
    double longest[kClasses] = {};
    std::vector<uint32_t> anyTime;      // a start or duration not finite: looked at by every pass
    // Each voice's start and duration as its entry holds them, by position: a restore that changes a
    // voice's duration moves that voice's entry alone instead of having every voice ordered again.
    std::vector<float> entryStart, entryDuration;
    std::vector<uint32_t> held;         // the voices the last pass left holding audio
    std::vector<uint32_t> handedOver;   // voices given audio since (restores, windows)
    bool walkAll = true;                // the next pass looks at every voice and sorts them again
    bool walking = false;               // a walk of every voice is under way, a slice at a time
    bool walkAgain = false;             // a duration changed during that walk that it cannot take in
    std::vector<uint32_t> retimed;      // durations changed during that walk, taken in after it
    bool resorting = false;             // the pass orders moved voices again on a copy of the order
    bool resortSpoiled = false;         // a duration changed meanwhile: the copy is not taken in
    uint64_t generation = 0;            // of the voice list, when sorted
    uint64_t startEdits = 0;            // voiceStartEdits, when sorted
    std::vector<uint32_t> visit;        // the pass's voices, in list order
    // The audio thread's voices near its block (VoicesNearSpan): room for every voice is made
    // whenever the voices are sorted anew, so that the audio thread never allocates.
    std::vector<uint32_t> nearSpan;
};

namespace {

int DurationClass(float duration)
{
    if (!(duration > 1.0f)) return 0;
    const int c = std::ilogb(duration) + (std::ldexp(1.0f, std::ilogb(duration)) < duration ? 1 : 0);
    return std::clamp(c, 1, VoiceResidencyIndex::kClasses - 1);
}

bool EarlierEntry(const VoiceResidencyIndex::Entry& a, const VoiceResidencyIndex::Entry& b)
{
    return a.start < b.start || (a.start == b.start && a.position < b.position);
}

// Sorts entries that were in order before their starts moved: a drag moves a few voices a little,
// which an insertion sort puts back in place at once; many moved far are sorted anew.
void SortMovedEntries(std::vector<VoiceResidencyIndex::Entry>& entries)
{
    size_t steps = 0;
    const size_t limit = 8 * entries.size() + 64;
    for (size_t i = 1; i < entries.size(); i++) {
        const VoiceResidencyIndex::Entry e = entries[i];
        size_t j = i;
        for (; j > 0 && EarlierEntry(e, entries[j - 1]); j--) entries[j] = entries[j - 1];
        entries[j] = e;
        steps += i - j;
        if (steps > limit) {
            std::sort(entries.begin(), entries.end(), EarlierEntry);
            return;
        }
    }
}

// Orders every voice of the list by time again (the list changed, or a duration).
void SortAllVoices(VoiceResidencyIndex& index, const MixEngine& engine)
{
    for (int c = 0; c < VoiceResidencyIndex::kClasses; c++) {
        index.byStart[c].clear();
        index.longest[c] = 0.0;
    }
    index.anyTime.clear();
    const size_t voiceCount = engine.voices.size();
    index.nearSpan.reserve(voiceCount);
    index.entryStart.resize(voiceCount);
    index.entryDuration.resize(voiceCount);
    for (size_t i = 0; i < voiceCount; i++) {
        if (i + 8 < voiceCount) __builtin_prefetch(&engine.voices[i + 8].startTime);
        const MixVoice& v = engine.voices[i];
        const float start = v.startTime, duration = v.duration;
        index.entryStart[i] = start;
        index.entryDuration[i] = duration;
        if (!std::isfinite(start) || !std::isfinite(duration)) {
            index.anyTime.push_back((uint32_t)i);
            continue;
        }
        const int c = DurationClass(duration);
        index.byStart[c].push_back({start, (uint32_t)i});
        index.longest[c] = std::max(index.longest[c], (double)duration);
    }
    for (std::vector<VoiceResidencyIndex::Entry>& entries : index.byStart)
        std::sort(entries.begin(), entries.end(), EarlierEntry);
}

// Only start times changed since the voices were sorted (a drag, a nudge): the entries take the
// voices' new starts and are sorted again. False when a start is no longer finite.
bool ResortMovedVoices(VoiceResidencyIndex& index, const MixEngine& engine)
{
    for (std::vector<VoiceResidencyIndex::Entry>& entries : index.byStart) {
        for (size_t k = 0; k < entries.size(); k++) {
            if (k + 8 < entries.size()) __builtin_prefetch(&engine.voices[entries[k + 8].position].startTime);
            entries[k].start = engine.voices[entries[k].position].startTime;
            if (!std::isfinite(entries[k].start)) return false;
            index.entryStart[entries[k].position] = entries[k].start;
        }
        SortMovedEntries(entries);
    }
    for (uint32_t i : index.anyTime)
        if (std::isfinite(engine.voices[i].startTime.load())) return false;
    return true;
}

// The voice's duration changed (a restore, a window handed over): its entry moves to the class of
// its new duration and the classes' longest are kept exact, as ordering every voice again would
// leave them. False when it cannot be done so (the voice has no entry by time, or its duration is no
// longer finite): every voice is ordered again.
bool MoveEntryForDuration(VoiceResidencyIndex& index, const MixEngine& engine, uint32_t position)
{
    if (position >= index.entryStart.size() || position >= engine.voices.size()) return false;
    const float start = index.entryStart[position], before = index.entryDuration[position];
    const float duration = engine.voices[position].duration;
    if (!std::isfinite(start) || !std::isfinite(before) || !std::isfinite(duration)) return false;
    if (duration == before) return true;
    const int from = DurationClass(before), to = DurationClass(duration);
    const VoiceResidencyIndex::Entry entry{start, position};
    if (from != to) {
        std::vector<VoiceResidencyIndex::Entry>& old = index.byStart[from];
        auto at = std::lower_bound(old.begin(), old.end(), entry, EarlierEntry);
        if (at == old.end() || at->position != position) return false;
        old.erase(at);
        std::vector<VoiceResidencyIndex::Entry>& fresh = index.byStart[to];
        fresh.insert(std::lower_bound(fresh.begin(), fresh.end(), entry, EarlierEntry), entry);
    }
    index.entryDuration[position] = duration;
    index.longest[to] = std::max(index.longest[to], (double)duration);
    if ((double)before == index.longest[from] && (from != to || duration < before)) {
        // It was its old class's longest and left it or shrank: the class's longest is looked for again.
        double longest = 0.0;
        for (const VoiceResidencyIndex::Entry& e : index.byStart[from])
            longest = std::max(longest, (double)index.entryDuration[e.position]);
        index.longest[from] = longest;
    }
    return true;
}

// Only start times changed since the voices were sorted (a drag moves a voice every frame): the
// order is copied under the mutex, given the voices' new starts and sorted without it, and taken in
// under it, so that the audio thread's try of the mutex never meets a pass over a whole film. The
// starts are atomics the timeline writes without the mutex and only this thread changes the list.
// A duration a worker changes meanwhile leaves the copy out of date: the next pass sorts again.
void ResortMovedVoicesAside(MixEngine& engine)
{
    std::vector<VoiceResidencyIndex::Entry> byStart[VoiceResidencyIndex::kClasses];
    std::vector<float> entryStart;
    std::vector<uint32_t> anyTime;
    uint64_t generation = 0, startEdits = 0;
    {
        std::lock_guard<std::mutex> lock(engine.mutex);
        if (!engine.residencyIndex) return;
        VoiceResidencyIndex& index = *engine.residencyIndex;
        startEdits = voiceStartEdits.load(std::memory_order_relaxed);
        if (index.walkAll || index.walking || index.generation != engine.voices.Generation() ||
            index.startEdits == startEdits)
            return;
        generation = index.generation;
        for (int c = 0; c < VoiceResidencyIndex::kClasses; c++) byStart[c] = index.byStart[c];
        entryStart = index.entryStart;
        anyTime = index.anyTime;
        index.resorting = true;
        index.resortSpoiled = false;
    }
    bool finite = true;
    for (std::vector<VoiceResidencyIndex::Entry>& entries : byStart) {
        for (size_t k = 0; k < entries.size() && finite; k++) {
            if (k + 8 < entries.size()) __builtin_prefetch(&engine.voices[entries[k + 8].position].startTime);
            entries[k].start = engine.voices[entries[k].position].startTime;
            finite = std::isfinite(entries[k].start);
            if (entries[k].position < entryStart.size()) entryStart[entries[k].position] = entries[k].start;
        }
        if (!finite) break;
        SortMovedEntries(entries);
    }
    for (uint32_t i : anyTime)
        if (finite && std::isfinite(engine.voices[i].startTime.load())) finite = false;
    std::lock_guard<std::mutex> lock(engine.mutex);
    VoiceResidencyIndex& index = *engine.residencyIndex;
    index.resorting = false;
    if (index.resortSpoiled || index.walkAll || index.walking || index.generation != generation ||
        engine.voices.Generation() != generation)
        return;
    if (!finite) {
        index.walkAll = true;  // a start is no longer finite: every voice is ordered again
        return;
    }
    for (int c = 0; c < VoiceResidencyIndex::kClasses; c++) index.byStart[c].swap(byStart[c]);
    index.entryStart.swap(entryStart);
    index.startEdits = startEdits;
}

// The voices the pass looks at, in list order: those whose span may meet [p - window, p + window)
// and those that may hold audio. All of them when the list changed since the last pass.
const std::vector<uint32_t>& VoicesToVisit(MixEngine& engine, double p, double window)
{
    if (!engine.residencyIndex) engine.residencyIndex = std::make_shared<VoiceResidencyIndex>();
    VoiceResidencyIndex& index = *engine.residencyIndex;
    const size_t voiceCount = engine.voices.size();
    const uint64_t startEdits = voiceStartEdits.load(std::memory_order_relaxed);
    std::vector<uint32_t>& visit = index.visit;
    visit.clear();
    const bool walkAll = index.walkAll || index.generation != engine.voices.Generation();
    if (!walkAll && index.startEdits != startEdits && !ResortMovedVoices(index, engine)) index.walkAll = true;
    if (walkAll || index.walkAll) {
        SortAllVoices(index, engine);
        visit.resize(voiceCount);
        for (size_t i = 0; i < voiceCount; i++) visit[i] = (uint32_t)i;
    } else {
        // A second's margin on both sides: the comparisons below are in float, the pass's in double.
        const double hi = p + window + 1.0;
        for (int c = 0; c < VoiceResidencyIndex::kClasses; c++) {
            const std::vector<VoiceResidencyIndex::Entry>& entries = index.byStart[c];
            if (entries.empty()) continue;
            const double lo = p - window - index.longest[c] - 1.0;
            auto it = std::lower_bound(entries.begin(), entries.end(), lo,
                                       [](const VoiceResidencyIndex::Entry& e, double t) { return (double)e.start < t; });
            for (; it != entries.end() && (double)it->start <= hi; ++it) visit.push_back(it->position);
        }
        visit.insert(visit.end(), index.anyTime.begin(), index.anyTime.end());
        visit.insert(visit.end(), index.held.begin(), index.held.end());
        visit.insert(visit.end(), index.handedOver.begin(), index.handedOver.end());
        std::sort(visit.begin(), visit.end());
        visit.erase(std::unique(visit.begin(), visit.end()), visit.end());
        while (!visit.empty() && visit.back() >= voiceCount) visit.pop_back();
    }
    index.walkAll = false;
    index.generation = engine.voices.Generation();
    index.startEdits = startEdits;
    index.handedOver.clear();
    return visit;
}

}  // namespace

void NoteVoiceAudioHandedOver(MixEngine& engine, uint32_t position, bool durationChanged)
{
    VoiceResidencyIndex* index = engine.residencyIndex.get();
    if (!index || (index->walkAll && !index->walking)) return;
    if (index->handedOver.size() >= engine.voices.size()) {
        index->walkAll = true;
        index->walkAgain = index->walking;
        index->handedOver.clear();
        return;
    }
    if (durationChanged) {
        // The walk under way takes it in when it ends; otherwise the voice's entry moves now (and a
        // copy of the order being sorted aside misses it: the pass sorts again).
        index->resortSpoiled = index->resorting;
        if (index->walking) {
            index->retimed.push_back(position);
        } else if (index->generation != engine.voices.Generation() || !MoveEntryForDuration(*index, engine, position)) {
            index->walkAll = true;
            index->handedOver.clear();
            return;
        }
    }
    index->handedOver.push_back(position);
}

bool FirstRenderKeepsAudio(MixEngine& engine, const MixVoice& voice)
{
    const int32_t rate = std::max(1, engine.sampleRate.load());
    const double p = (double)engine.playPosition.load() / (double)rate;
    if (!InResidentWindow(voice, p, engine.residentWindow.load())) return false;
    // The audio held: the voices the last pass left holding it and those handed audio since. A list
    // the pass has not looked at yet (a load just ended) is summed whole, once in a while: the pass
    // runs before the first renders are fed, each frame.
    uint64_t held = 0;
    const VoiceResidencyIndex* index = engine.residencyIndex.get();
    if (!index || index->generation != engine.voices.Generation()) {
        for (const MixVoice& v : engine.voices)
            if (&v != &voice) held += VoiceAudioBytes(v);
    } else {
        std::vector<uint32_t> holding(index->held);
        holding.insert(holding.end(), index->handedOver.begin(), index->handedOver.end());
        std::sort(holding.begin(), holding.end());
        holding.erase(std::unique(holding.begin(), holding.end()), holding.end());
        for (uint32_t position : holding)
            if (position < engine.voices.size() && &engine.voices[position] != &voice)
                held += VoiceAudioBytes(engine.voices[position]);
    }
    return held + VoiceAudioBytes(voice) <= AudioBudgetOf(engine);
}

bool VoicesNearSpan(MixEngine& engine, double t0, double t1, const uint32_t*& positions, size_t& count)
{
    const VoiceResidencyIndex* index = engine.residencyIndex.get();
    if (!index || index->walkAll || index->walking || index->generation != engine.voices.Generation() ||
        index->startEdits != voiceStartEdits.load(std::memory_order_relaxed))
        return false;
    std::vector<uint32_t>& near = engine.residencyIndex->nearSpan;
    near.clear();
    // A second's margin on both sides, as the pass's: the mixes test the span in float.
    const double hi = t1 + 1.0;
    for (int c = 0; c < VoiceResidencyIndex::kClasses; c++) {
        const std::vector<VoiceResidencyIndex::Entry>& entries = index->byStart[c];
        if (entries.empty()) continue;
        const double lo = t0 - index->longest[c] - 1.0;
        auto it = std::lower_bound(entries.begin(), entries.end(), lo,
                                   [](const VoiceResidencyIndex::Entry& e, double t) { return (double)e.start < t; });
        for (; it != entries.end() && (double)it->start <= hi; ++it) {
            if (near.size() == near.capacity()) return false;  // never grown here
            near.push_back(it->position);
        }
    }
    for (uint32_t position : index->anyTime) {
        if (near.size() == near.capacity()) return false;
        near.push_back(position);
    }
    // In list order, as a walk of every voice mixes them: the sum comes out the same to the bit.
    std::sort(near.begin(), near.end());
    positions = near.data();
    count = near.size();
    return true;
}

size_t ResidencyPassVoicesLookedAt(const MixEngine& engine)
{
    return engine.residencyIndex ? engine.residencyIndex->visit.size() : 0;
}

void HoldLoadRenderBudget(MixEngine& engine, LoadRenderBudget& budget)
{
    const uint64_t limit = AudioBudgetOf(engine);
    const double window = engine.residentWindow.load();
    std::vector<ReleasedAudio> released;
    {
        std::lock_guard<std::mutex> lock(engine.mutex);
        for (; budget.checked < engine.voices.size(); budget.checked++) {
            MixVoice& v = engine.voices[budget.checked];
            if (v.evicted) continue;
            if (!InResidentWindow(v, budget.playhead, window)) {
                ReleaseInto(v, released);
                continue;
            }
            budget.held += VoiceAudioBytes(v);
            budget.kept.push_back({DistanceFromPlayhead(v, budget.playhead), (uint32_t)budget.checked});
            std::push_heap(budget.kept.begin(), budget.kept.end(), FartherFirst);
        }
        while (budget.held > limit && !budget.kept.empty()) {
            std::pop_heap(budget.kept.begin(), budget.kept.end(), FartherFirst);
            MixVoice& v = engine.voices[budget.kept.back().second];
            budget.kept.pop_back();
            budget.held -= std::min<uint64_t>(budget.held, VoiceAudioBytes(v));
            ReleaseInto(v, released);
            budget.overBudget++;
        }
    }
    released.clear();  // outside the lock
}

void FinishLoadRenderBudget(MixEngine& engine, const LoadRenderBudget& budget)
{
    NoteOverBudget(engine, budget.overBudget, AudioBudgetOf(engine));
}

namespace {

// Whether the pass must look at every voice (the list changed since the voices were ordered).
bool WalkAllDue(MixEngine& engine)
{
    if (!engine.residencyIndex) engine.residencyIndex = std::make_shared<VoiceResidencyIndex>();
    const VoiceResidencyIndex& index = *engine.residencyIndex;
    return index.walkAll || index.generation != engine.voices.Generation();
}

// The walk of every voice (the list changed): each voice is looked at and ordered by time again, a
// slice at a time under the engine mutex, so that the audio thread's try of it never meets a walk
// of a whole film; the order is sorted without it and taken in under it. Only the UI thread, which
// runs the pass, changes the list; should it have changed all the same (its generation), the walk
// gives up (false). Workers handing audio to voices meanwhile say so (NoteVoiceAudioHandedOver),
// and the next pass looks at those voices again.
template <typename LookAt>
bool WalkEveryVoice(MixEngine& engine, LookAt& lookAt)
{
    VoiceResidencyIndex fresh;
    uint64_t generation = 0, startEdits = 0;
    {
        std::lock_guard<std::mutex> lock(engine.mutex);
        VoiceResidencyIndex& index = *engine.residencyIndex;
        index.walking = true;
        index.walkAgain = false;
        index.walkAll = true;
        index.handedOver.clear();
        index.retimed.clear();
        generation = engine.voices.Generation();
        startEdits = voiceStartEdits.load(std::memory_order_relaxed);
    }
    std::unique_lock<std::mutex> sliceLock(engine.mutex);
    EngineHold hold{sliceLock};
    bool whole = engine.voices.Generation() == generation;
    for (size_t i = 0; whole && i < engine.voices.size(); i++) {
        if (hold.LetInWhenDue() && engine.voices.Generation() != generation) {
            whole = false;
            break;
        }
        if (i + 8 < engine.voices.size()) __builtin_prefetch(&engine.voices[i + 8].startTime);
        const MixVoice& v = engine.voices[i];
        const float begin = v.startTime, duration = v.duration;
        fresh.entryStart.push_back(begin);
        fresh.entryDuration.push_back(duration);
        if (!std::isfinite(begin) || !std::isfinite(duration)) {
            fresh.anyTime.push_back((uint32_t)i);
        } else {
            const int c = DurationClass(duration);
            fresh.byStart[c].push_back({begin, (uint32_t)i});
            fresh.longest[c] = std::max(fresh.longest[c], (double)duration);
        }
        lookAt(i);
    }
    sliceLock.unlock();
    for (std::vector<VoiceResidencyIndex::Entry>& entries : fresh.byStart)
        std::sort(entries.begin(), entries.end(), EarlierEntry);
    size_t voiceCount = 0;
    {
        std::lock_guard<std::mutex> lock(engine.mutex);
        voiceCount = engine.voices.size();
    }
    fresh.nearSpan.reserve(voiceCount);  // taken in below only when the list is still this one
    std::lock_guard<std::mutex> lock(engine.mutex);
    VoiceResidencyIndex& index = *engine.residencyIndex;
    index.walking = false;
    if (!whole || engine.voices.Generation() != generation) return false;
    for (int c = 0; c < VoiceResidencyIndex::kClasses; c++) {
        index.byStart[c].swap(fresh.byStart[c]);
        index.longest[c] = fresh.longest[c];
    }
    index.anyTime.swap(fresh.anyTime);
    index.nearSpan.swap(fresh.nearSpan);
    index.entryStart.swap(fresh.entryStart);
    index.entryDuration.swap(fresh.entryDuration);
    // Durations restores changed during the walk move their voices' entries now; moves of voices
    // meanwhile are found by the next pass's look at the starts.
    for (uint32_t position : index.retimed)
        if (!index.walkAgain && !MoveEntryForDuration(index, engine, position)) index.walkAgain = true;
    index.retimed.clear();
    index.walkAll = index.walkAgain;
    index.walkAgain = false;
    index.generation = generation;
    index.startEdits = startEdits;
    // Voices handed audio during the walk (in handedOver) are looked at by the next pass.
    index.visit.resize(engine.voices.size());
    for (size_t i = 0; i < index.visit.size(); i++) index.visit[i] = (uint32_t)i;
    return true;
}

}  // namespace

void UpdateVoiceResidency(MixEngine& engine, const std::vector<Layer>& layers, int32_t layerCount)
{
    if (!engine.voicesReady.load())
        return;
    const int64_t start = NowNs();
    const int32_t rate = std::max(1, engine.sampleRate.load());
    const double p = (double)engine.playPosition.load() / (double)rate;
    const double window = engine.residentWindow.load();
    const uint64_t budget = AudioBudgetOf(engine);
    const bool playing = engine.playing.load() != 0;
    layerCount = std::min<int32_t>(layerCount, (int32_t)layers.size());

    std::vector<ReleasedAudio> released;
    std::vector<RestoreCandidate> candidates;
    uint64_t held = 0;
    uint32_t releasedForBudget = 0;
    std::vector<std::pair<float, uint32_t>> kept;
    // One voice as the pass looks at it: released outside the window, kept or asked for inside.
    auto lookAt = [&](size_t i) {
        MixVoice& v = engine.voices[i];
        if (!InResidentWindow(v, p, window)) {
            if (!v.evicted) ReleaseInto(v, released);
            return;
        }
        if (v.windowed && v.layerIndex >= 0 && v.layerIndex < layerCount) {
            // A voice held as a window: the window the playhead needs next (or again).
            const int64_t at = (int64_t)std::floor((p - (double)v.startTime) * rate);
            if (v.evicted || !VoiceWindowCovers(v, at, rate))
                candidates.push_back({{(uint32_t)i, v.layerIndex, v.duration, VoiceWindowFirst(at, rate), v.frameCount},
                                      DistanceFromPlayhead(v, p), RestoreEstimate(v, rate), PassedBy(v, p, playing)});
            if (v.evicted) return;
        }
        if (!v.evicted) {
            held += VoiceAudioBytes(v);
            kept.push_back({DistanceFromPlayhead(v, p), (uint32_t)i});
        } else if (v.unrendered) {
            // Its first render is the worker's (FeedFirstRenders), nearest first.
        } else if (v.layerIndex >= 0 && v.layerIndex < layerCount) {
            candidates.push_back({{(uint32_t)i, v.layerIndex, v.duration}, DistanceFromPlayhead(v, p),
                                  RestoreEstimate(v, rate), PassedBy(v, p, playing)});
        }
    };
    bool walkAll = false;
    uint64_t generation = 0;
    {
        std::lock_guard<std::mutex> lock(engine.mutex);
        walkAll = WalkAllDue(engine);
        generation = engine.voices.Generation();  // only this thread changes the list
    }
    if (!walkAll) ResortMovedVoicesAside(engine);
    if (walkAll && !WalkEveryVoice(engine, lookAt)) {
        // The list changed under the walk: the next pass walks it again.
        released.clear();
        RecordResidencyPassTiming(engine, start, 0);
        return;
    }
    {
        std::unique_lock<std::mutex> lock(engine.mutex);
        EngineHold hold{lock};
        if (!walkAll) {
            // Looked at a slice at a time, as a walk of every voice is: only this thread changes the
            // list, and workers handing voices audio between slices say so for the next pass.
            const std::vector<uint32_t>& visit = VoicesToVisit(engine, p, window);
            const size_t visitCount = visit.size();
            for (size_t k = 0; k < visitCount; k++) {
                hold.LetInWhenDue();
                // A voice record is kilobytes long, its times and flag together at its start: a later
                // voice's are asked for while this one is looked at, so a pass over tens of thousands
                // of voices holds the lock (and the audio thread's try) for less.
                if (k + 8 < visitCount) __builtin_prefetch(&engine.voices[visit[k + 8]].startTime);
                lookAt(visit[k]);
            }
        }
        // Over the budget (it was lowered, or the voices near the playhead grew): the farthest go.
        if (held > budget) {
            std::make_heap(kept.begin(), kept.end(), FartherFirst);
            while (held > budget && !kept.empty()) {
                std::pop_heap(kept.begin(), kept.end(), FartherFirst);
                MixVoice& v = engine.voices[kept.back().second];
                kept.pop_back();
                held -= std::min<uint64_t>(held, VoiceAudioBytes(v));
                ReleaseInto(v, released);
                releasedForBudget++;
            }
        }
        // Every voice left holding audio is in kept (the others in the window are released, those
        // outside it were let go above): the next pass looks at these again.
        std::vector<uint32_t>& holding = engine.residencyIndex->held;
        holding.clear();
        for (const std::pair<float, uint32_t>& k : kept) holding.push_back(k.second);
    }
    released.clear();  // outside the lock
    std::stable_sort(candidates.begin(), candidates.end(), SoonerNeeded);
    // Most needed first, six at most, each while it fits (with room to spare, so that a voice a
    // little longer than its estimate does not send the next pass back over the budget). Both
    // kinds render on the worker and are handed over when ready: the pass never waits on a render.
    const uint64_t restoreRoom = budget - budget / 16;
    std::vector<VoiceRestore> restores;
    uint32_t overBudget = releasedForBudget, deferred = 0;
    size_t asked = 0;
    for (const RestoreCandidate& c : candidates) {
        if (held + c.bytes > restoreRoom) {
            overBudget++;
        } else if (restores.size() + asked < (size_t)kMaxRestoresPerPass) {
            held += c.bytes;
            if (c.voice.windowFirst < 0)
                restores.push_back(c.voice);
            else if (AskForVoiceWindow(engine, c.voice, layers[(size_t)c.voice.layerIndex], rate, generation))
                asked++;
        } else {
            deferred++;
        }
    }
    NoteOverBudget(engine, overBudget, budget);
    AskForVoiceRestores(engine, restores, layers, rate, generation);
    RecordResidencyPassTiming(engine, start, deferred);
}

namespace {

// First renders asked for at a time: few, so that a window asked for meanwhile waits little.
constexpr size_t kFirstRendersInFlight = 2;

}  // namespace

void FeedFirstRenders(MixEngine& engine, const std::vector<Layer>& layers, const std::vector<Event>& events)
{
    if (!engine.voicesReady.load()) return;
    if (engine.unrenderedVoices.load() == 0 && !engine.windowSlides) return;
    VoiceWindowSlides& s = SlidesOf(engine);
    const int32_t rate = std::max(1, engine.sampleRate.load());
    const double p = (double)engine.playPosition.load() / (double)rate;
    const double window = engine.residentWindow.load();
    std::vector<uint32_t> ask;
    uint64_t generation = 0;
    size_t voicesNow = 0;
    bool resort = false, recount = false;
    {
        std::lock_guard<std::mutex> slidesLock(s.mutex);
        if (s.firstPending >= kFirstRendersInFlight) return;
        std::lock_guard<std::mutex> lock(engine.mutex);
        generation = engine.voices.Generation();
        voicesNow = engine.voices.size();
        recount = s.firstGeneration != generation;
        resort = recount || std::fabs(p - s.firstSortedAt) > window;
    }
    if (resort) {
        // The voices left unrendered, nearest first (the list changed, or the playhead moved on):
        // looked at a slice at a time under the mutex and sorted without it, so the audio thread's
        // try of the mutex never meets a walk of a whole film. Only this thread changes the list;
        // a worker's hand-over meanwhile only clears a flag, which the asking below looks at again.
        // When the list changed, the walk counts the voices left too: a hand-over of a voice it has
        // already counted says so (countedThenRendered), so the count it stores at its end is
        // exact however many hand-overs came in between its slices.
        constexpr size_t kSlice = 256;
        // Room for every voice, written once here: a film's list grown under the mutex would fault
        // in fresh pages there (as huge pages, which can wait on the kernel for milliseconds). The
        // list cannot grow meanwhile (only this thread changes it; a change ends the walk). Each
        // thread has its own: the program feeds the live engine from the UI thread, while tests and
        // benchmarks feed engines of their own from their own threads.
        static thread_local std::vector<std::pair<float, uint32_t>> byDistance;
        byDistance.resize(voicesNow);
        size_t found = 0;
        bool changed = false;
        std::unique_lock<std::mutex> sliceLock(engine.mutex);
        for (size_t from = 0;; from += kSlice) {
            if (from > 0) LetAudioThreadIn(sliceLock);
            if (engine.voices.Generation() != generation || engine.voices.size() > byDistance.size()) {
                changed = true;
                if (recount) engine.unrenderedCountedTo = -1;
                break;
            }
            if (from == 0 && recount) engine.countedThenRendered = 0;
            const size_t to = std::min(engine.voices.size(), from + kSlice);
            for (size_t i = from; i < to; i++) {
                if (i + 8 < to) __builtin_prefetch(&engine.voices[i + 8].startTime);
                const MixVoice& v = engine.voices[i];
                if (v.unrendered) byDistance[found++] = {DistanceFromPlayhead(v, p), (uint32_t)i};
            }
            if (recount) engine.unrenderedCountedTo = (int64_t)to;
            if (to >= engine.voices.size()) {
                if (recount) {
                    engine.unrenderedVoices.store((int32_t)found - engine.countedThenRendered);
                    engine.unrenderedCountedTo = -1;
                }
                break;
            }
        }
        sliceLock.unlock();
        if (changed) return;  // looked at again next frame
        std::sort(byDistance.begin(), byDistance.begin() + std::ptrdiff_t(found));
        std::lock_guard<std::mutex> slidesLock(s.mutex);
        s.firstOrder.clear();
        for (size_t k = 0; k < found; k++) s.firstOrder.push_back(byDistance[k].second);
        s.firstCursor = 0;
        s.firstSortedAt = p;
        s.firstGeneration = generation;
    }
    {
        std::lock_guard<std::mutex> slidesLock(s.mutex);
        std::unique_lock<std::mutex> lock(engine.mutex);
        const size_t voiceCount = engine.voices.size();
        if (engine.voices.Generation() != generation) return;
        if (engine.unrenderedVoices.load() > 0) s.gainsProvisional = true;
        while (s.firstPending + ask.size() < kFirstRendersInFlight && s.firstCursor < s.firstOrder.size()) {
            const uint32_t position = s.firstOrder[s.firstCursor++];
            if (position >= voiceCount) continue;
            const MixVoice& v = engine.voices[position];
            if (!v.unrendered || v.layerIndex < 0 || (size_t)v.layerIndex >= layers.size() ||
                s.pending.count(position))
                continue;
            ask.push_back(position);
        }
        if (ask.empty() && s.firstPending == 0 && engine.unrenderedVoices.load() > 0 &&
            s.firstCursor >= s.firstOrder.size()) {
            // Every voice of the order was asked for and some are unrendered still (a hand-over found
            // its voice changed): sorted again next time.
            s.firstGeneration = 0;
        }
        std::vector<VoiceRestore> asked;
        for (uint32_t position : ask) {
            const MixVoice& v = engine.voices[position];
            asked.push_back({position, v.layerIndex, v.duration});
        }
        // The layer and event records are the caller's, not the engine's: they are copied into the
        // jobs after the audio thread's lock goes (a layer's record is long).
        lock.unlock();
        for (const VoiceRestore& restore : asked) {
            const uint32_t position = restore.position;
            VoiceWindowSlides::Job job;
            job.restore = restore;
            job.layer = layers[(size_t)restore.layerIndex];
            job.rate = rate;
            job.first = true;
            const int32_t e = job.layer.eventIdx;
            if (e >= 0 && (size_t)e < events.size()) {
                job.hasEvent = true;
                job.event = events[(size_t)e];
                job.eventGain = events[(size_t)e].gain;
            }
            s.pending.insert(position);
            s.firstPending++;
            s.queue.push_back(std::move(job));
        }
    }
    if (!ask.empty()) s.wake.notify_one();
    if (engine.unrenderedVoices.load() == 0) {
        bool normalise = false;
        {
            std::lock_guard<std::mutex> slidesLock(s.mutex);
            normalise = s.gainsProvisional && s.firstPending == 0;
            if (normalise) s.gainsProvisional = false;
        }
        // Every voice has its audio's figures now: the gains a whole render gives.
        if (normalise) {
            NormaliseGroupGains(engine, true);
            LogLineTo(stderr, "[Audio] every voice rendered once: gains normalised\n");
        }
    }
}

void WaitForFirstRenders(MixEngine& engine, const std::vector<Layer>& layers, const std::vector<Event>& events)
{
    while (engine.voicesReady.load() &&
           (engine.unrenderedVoices.load() > 0 || (engine.windowSlides && engine.windowSlides->gainsProvisional))) {
        FeedFirstRenders(engine, layers, events);
        WaitForVoiceWindows(engine);
        if (!engine.windowSlides) break;
    }
}

void CompleteFirstRenders(MixEngine& engine, const std::vector<Layer>& layers, const std::vector<Event>& events)
{
    if (engine.unrenderedVoices.load() == 0) return;
    std::vector<VoiceRestore> left;
    {
        std::lock_guard<std::mutex> lock(engine.mutex);
        for (size_t i = 0; i < engine.voices.size(); i++) {
            const MixVoice& v = engine.voices[i];
            if (v.unrendered && v.layerIndex >= 0 && (size_t)v.layerIndex < layers.size())
                left.push_back({(uint32_t)i, v.layerIndex, v.duration});
        }
    }
    const int32_t rate = std::max(1, engine.sampleRate.load());
    for (const VoiceRestore& r : left) {
        Layer layer = layers[(size_t)r.layerIndex];
        const int32_t e = layer.eventIdx;
        const bool hasEvent = e >= 0 && (size_t)e < events.size();
        const float gain = hasEvent ? events[(size_t)e].gain : 1.0f;
        // The worker may be at the same voice: whichever hands it over first gives it its audio.
        FirstRender made = RenderFirstVoice(engine, layer, r.layerIndex, rate, hasEvent ? &events[(size_t)e] : nullptr,
                                            hasEvent ? &gain : nullptr);
        HandOverFirstRender(engine, r.position, made);
    }
    // A first render still on the worker hands its voice over before the gains are worked out.
    WaitForVoiceWindows(engine);
    NormaliseGroupGains(engine, true);
    LogLineTo(stderr, "[Audio] %zu voices rendered for the first time for a delivery; gains normalised\n", left.size());
}
