#include "export/wav_export.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <thread>

#include <fcntl.h>
#include <unistd.h>

#include "base/timecode.h"
#include "audio/mix_engine.h"
#include "audio/reverb.h"
#include "audio/voice_residency.h"
#include "export/bwf_writer.h"
#include "export/channel_plan.h"
#include "export/delivery_fit.h"
#include "export/export_rollback.h"
#include "export/export_workers.h"
#include "export/file_names.h"
#include "export/offline_render.h"
#include "audio/spatial_format.h"
#include "export/print_identity.h"
#include "ledger/print_record.h"
#include "model/layer.h"
#include "model/track_layout.h"
#include "audio/level_primitives.h"
#include "base/loudness.h"
#include "base/session_log.h"
#include "render/voice_feed.h"

namespace {

constexpr float kMonoFold = 0.70710677f;

bool ReadMemAvailable(uint64_t& bytes)
{
    std::ifstream in("/proc/meminfo");
    std::string key;
    uint64_t value = 0;
    std::string unit;
    while (in >> key >> value) {
        std::getline(in, unit);
        if (key == "MemAvailable:") {
            bytes = value * 1024;
            return true;
        }
    }
    return false;
}

struct Call {
    const std::string& folder;
    const std::vector<Layer>& layers;
    const MixEngine& engine;
    int32_t rate;
    const WavExportRequest& request;
    double start = 0.0, duration = 0.0, startSeconds = 0.0, seconds = 0.0, tc = 0.0;
    int64_t frames = 0;
    float master = 1.0f;
    std::string base;
    int32_t written = 0;
};

int64_t EstimateAudioBytes(int64_t frames, int channels, int bytesPerSample)
{
    return (int64_t)std::max(1, channels) * bytesPerSample * frames;
}

// A file whose float buffers of channels over the range take at most a sixteenth of the
// rendered-audio budget is rendered whole (one pass, the quickest); a longer one a block at a time
// as it is written, the same samples holding only a block and the voices that reach it.
bool RenderedWhole(const Call& c, int channels) { return DeliveryRenderedWhole(c.engine, c.frames, channels); }

float BusGain(const MixEngine& engine, int32_t bus) { return engine.busGain[std::clamp(bus, 0, kMixBusses - 1)].load(); }

void ScaleBuffers(std::initializer_list<std::vector<float>*> buffers, float gain)
{
    if (gain == 1.0f) return;
    for (std::vector<float>* buffer : buffers)
        for (float& x : *buffer) x *= gain;
}

bool LayerInside(const std::vector<Layer>& layers, int32_t index) { return index >= 0 && index < (int32_t)layers.size(); }

bool IsUnplacedVoice(const std::vector<Layer>& layers, const MixVoice& voice)
{
    return LayerInside(layers, voice.layerIndex) && layers[voice.layerIndex].foldRole == 3;
}

const std::string* SessionIXMLText(const WavExportRequest& r)
{
    return r.sessionIxml && !r.sessionIxml->empty() ? r.sessionIxml : nullptr;
}

void NewDeliveredFileIdentity(const Call& c, PrintIdentity& identity, const char* operation, int channels)
{
    identity = NewPrintIdentity();
    SetBWFCodingHistory(identity, operation, c.request.version.c_str(), c.rate, channels);
}

std::string DeliveredFileName(const Call& c, const std::string& name, const PrintIdentity& identity)
{
    return c.request.stampPrintToken ? name + " " + identity.printToken : name;
}

// pcmHash: the ledger's PCM hash of the file, when it was taken as the file was written.
void RecordDeliveredFile(const Call& c, const PrintIdentity& identity, const std::string& path, const char* kind,
                         int channels, const std::string& format, double seconds, double start, int32_t index,
                         const uint64_t* pcmHash = nullptr)
{
    ResetBWFMetadata();
    if (!c.request.writtenFiles || path.empty()) return;
    ExportedFile f;
    f.path = path;
    f.printId = identity.printId;
    f.printRef = identity.printRef;
    f.printToken = identity.printToken;
    f.kind = kind;
    f.channelLayout = format;
    f.channels = channels;
    f.sampleRate = c.rate;
    f.bitDepth = 24;
    f.durationSec = seconds;
    f.startSec = start;
    f.index = index;
    if (pcmHash) {
        f.pcmHash = *pcmHash;
        f.pcmHashKnown = true;
    }
    c.request.writtenFiles->push_back(std::move(f));
}

// While it lives, the writers of this thread leave the PCM hash of the file they write in hash.
struct PcmHashInto {
    uint64_t* previous;
    explicit PcmHashInto(uint64_t* hash) : previous(PendingPcmHash) { PendingPcmHash = hash; }
    ~PcmHashInto() { PendingPcmHash = previous; }
};

// A written file counts; a failed write ends the kind.
bool Wrote(Call& c, bool ok, const std::string& path, const char* what)
{
    if (!ok) {
        SetExportFailureReason(DiskFullReason(path, std::string(what) + " could not be written"));
        return false;
    }
    c.written++;  // the writer listed it in the rollback
    return true;
}

// A spatial render of the voices that pass the filter; mix adds the reverb. Stems take the
// delivery's loudness gain, the mixdown its own loudness step afterwards.
template <typename Filter>
std::vector<std::vector<float>> RenderSpatial(const Call& c, const SpatialFormat& layout, Filter take, bool mix)
{
    const WavExportRequest& r = c.request;
    std::vector<std::vector<float>> buffers(layout.speakers.size(), std::vector<float>((size_t)c.frames, 0.0f));
    const bool diffuse = r.spatialDiffuse > 0.001f;
    const float delivery = mix ? 1.0f : r.deliveryGain;
    std::vector<float> dl, dr;
    if (diffuse) dl.assign((size_t)c.frames, 0.0f), dr.assign((size_t)c.frames, 0.0f);
    for (size_t i = 0; i < c.engine.voices.size(); i++) {
        if (!take(c.engine.voices[i])) continue;
        // The voice's frames inside the range (a voice held as a window is read a window at a time).
        const int64_t at = TimelineFrame(c.engine.voices[i].startTime, c.rate) - TimelineFrame(c.start, c.rate);
        ReadVoiceWindows(c.engine, i, -at, c.frames - at, [&](const MixVoice& v) {
            RenderVoiceSpatial(v, (int)i, c.engine, c.layers, layout, buffers, c.frames, c.rate,
                               c.master * BusGain(c.engine, v.bus) * delivery, c.start, c.request.channelOrderFallback,
                               r.spatialAmount, r.spatialDiffuse, diffuse ? &dl : nullptr, diffuse ? &dr : nullptr);
        });
    }
    if (diffuse) RenderDiffuseBed(dl, dr, c.frames, c.rate, layout, buffers);
    if (mix && r.reverb && r.reverb->enabled.load()) {
        std::vector<float> wl, wr;
        std::vector<std::vector<float>> taps;
        if (MixBusesOffline(c.engine, *r.reverb, c.rate, c.duration, c.start, wl, wr, &taps) && !taps.empty()) {
            // The speaker mix's reverb return takes the master gain with the voices.
            for (std::vector<float>& tap : taps) ScaleBuffers({&tap}, c.master);
            SpreadReverbIntoLayout(taps, std::min<int64_t>((int64_t)taps[0].size(), c.frames), layout, buffers);
        }
    }
    return buffers;
}

int32_t VoiceBus(const Call& c, const MixVoice& v)
{
    return LayerInside(c.layers, v.layerIndex) ? c.layers[v.layerIndex].group : v.bus;
}

// Channels of float buffers a whole SpatialFormat render holds: the speakers, the diffuse pair
// and, for the mix with the reverb, its send and return pairs and the eight taps.
int SpatialWholeChannels(const Call& c, bool mix)
{
    const WavExportRequest& r = c.request;
    const bool reverb = mix && r.reverb && r.reverb->enabled.load();
    const int speakers = (int)GetSpatialFormat(r.layout).speakers.size();
    return speakers + (r.spatialDiffuse > 0.001f ? 2 : 0) + (reverb ? 4 + kReverbLines : 0);
}

// One file of a kind: named on the export thread in file order, rendered and written on a worker.
struct FileJob {
    PrintIdentity id;
    std::string path;
    std::string description;
    const char* kind = "";  // the record's kind and the coding history's operation
    const char* what = "";  // "a stem", "a track", "a clip"
    int channels = 2;
    std::string format;
    double seconds = 0.0, start = 0.0;
    int32_t index = -1;
    std::function<bool(const FileJob&)> write;
    // Filled by the worker.
    bool ok = false;
    std::string reason;
    uint64_t pcmHash = 0;
};

FileJob NewFileJob(const Call& c, const char* kind, const char* what, int channels)
{
    FileJob job;
    job.id = NewPrintIdentity();
    job.kind = kind;
    job.what = what;
    job.channels = channels;
    job.seconds = c.seconds;
    job.start = c.startSeconds;
    return job;
}

// Writes the jobs on up to threads threads, then counts and records them in file order as one
// thread would: the first failure in that order gives the reason and ends the kind.
bool RunFileJobs(Call& c, std::vector<FileJob>& jobs, int threads)
{
    const bool recorded = c.request.writtenFiles != nullptr;
    RunExportTasks((int)jobs.size(), threads, [&](int i) {
        FileJob& job = jobs[i];
        FailureReasonCapture capture(job.reason);
        SetBWFCodingHistory(job.id, job.kind, c.request.version.c_str(), c.rate, job.channels);
        {
            // The ledger's PCM hash, taken as the file is written.
            const PcmHashInto hashInto(recorded ? &job.pcmHash : nullptr);
            job.ok = job.write(job);
        }
        ResetBWFMetadata();
        return job.ok;
    });
    for (FileJob& job : jobs) {
        if (!job.ok) SetExportFailureReason(job.reason);
        RecordDeliveredFile(c, job.id, job.ok ? job.path : std::string(), job.kind, job.channels, job.format,
                            job.seconds, job.start, job.index, &job.pcmHash);
        if (!Wrote(c, job.ok, job.path, job.what)) return false;
    }
    return true;
}

// A voice a pair renders, with its gain, placed once for the whole file. A released voice is
// placed from its frame count and placed again from its audio when the file's blocks reach it.
struct PlannedVoice {
    size_t position = 0;
    float gain = 0.0f;
    bool released = false;
    bool windowed = false;                 // held as a window: read a window at a time
    std::unique_ptr<MixVoice> window;      // its window for the blocks being written
    bool reverbSend = false;  // the voice's send to the reverb, placed as the reverb takes it
    bool speakerMix = false;  // that send panned as the speaker mix feeds the reverb
    StereoVoicePlan plan;
};

bool PlanVoice(const Call& c, const MixVoice& v, PlannedVoice& p)
{
    if (p.reverbSend)
        return PlanVoiceReverbSend(v, (int)p.position, c.engine, p.gain, c.rate, c.start, p.speakerMix, p.plan);
    return PlanVoiceStereo(v, (int)p.position, c.engine, c.rate, p.gain, c.start, p.plan);
}

// A released voice is placed from its frame count and planned again once held.
// A voice held as a window is placed from its frame count and read a window at a time.
void AddPlannedVoice(const Call& c, const MixVoice& v, PlannedVoice& p, std::vector<PlannedVoice>& plans)
{
    p.windowed = v.windowed != 0;
    if (p.windowed) {
        if (v.frameCount < 1) return;
        PlanVoice(c, v, p);
        if (!p.plan.placement.valid) return;
        p.released = true;
        p.plan.count = v.frameCount;
        plans.push_back(std::move(p));
    } else if (PlanVoice(c, v, p)) {
        plans.push_back(std::move(p));
    } else if (v.evicted && p.plan.placement.valid && v.frameCount > 0) {
        p.released = true;
        p.plan.count = v.frameCount;
        plans.push_back(std::move(p));
    }
}

std::vector<PlannedVoice> PlanStereoVoices(const Call& c, const std::function<bool(const MixVoice&)>& take,
                                           const std::function<float(const MixVoice&)>& gainOf)
{
    std::vector<PlannedVoice> plans;
    for (size_t i = 0; i < c.engine.voices.size(); i++) {
        const MixVoice& v = c.engine.voices[i];
        if (!take(v)) continue;
        PlannedVoice p;
        p.position = i;
        p.gain = gainOf(v);
        AddPlannedVoice(c, v, p, plans);
    }
    return plans;
}

// Every voice's send to the reverb, in voice order, as MixBusesOffline adds them.
std::vector<PlannedVoice> PlanReverbSends(const Call& c, bool speakerMix)
{
    std::vector<PlannedVoice> plans;
    for (size_t i = 0; i < c.engine.voices.size(); i++) {
        const MixVoice& v = c.engine.voices[i];
        PlannedVoice p;
        p.position = i;
        p.gain = VoiceReverbSendGain(v, c.engine, *c.request.reverb);
        if (!(p.gain > 0.0f)) continue;
        p.reverbSend = true;
        p.speakerMix = speakerMix;
        AddPlannedVoice(c, v, p, plans);
    }
    return plans;
}

// The planned voices rendered a block at a time, blocks in order. Only the voices that reach the
// block are held (released ones rendered again as the blocks reach them and let go once passed),
// and each block adds them in plan order, as the whole range would.
struct StereoVoiceStream {
    const Call& c;
    std::vector<PlannedVoice> plans;
    std::vector<size_t> byStart;
    std::vector<uint8_t> held;
    std::set<size_t> window;  // plan indices: plan order
    size_t next = 0;
    int64_t reached = 0;

    StereoVoiceStream(const Call& call, std::vector<PlannedVoice> planned) : c(call), plans(std::move(planned))
    {
        byStart.resize(plans.size());
        for (size_t k = 0; k < plans.size(); k++) byStart[k] = k;
        std::stable_sort(byStart.begin(), byStart.end(), [&](size_t a, size_t b) { return StartOf(a) < StartOf(b); });
        held.assign(plans.size(), 0);
    }
    ~StereoVoiceStream() { LetAllGo(); }
    int64_t StartOf(size_t k) const { return plans[k].plan.placement.startSample; }
    int64_t EndOf(size_t k) const { return plans[k].plan.placement.startSample + plans[k].plan.count; }
    void LetGo(size_t k)
    {
        if (held[k] && !plans[k].windowed) LetVoiceGo(c.engine, plans[k].position);
        plans[k].window.reset();
        held[k] = 0;
    }
    void LetAllGo()
    {
        for (size_t k : window) LetGo(k);
        window.clear();
    }
    // Adds frames [start, start + count) into left and right.
    void Fill(int64_t start, int64_t count, float* l, float* r)
    {
        if (start < reached) {  // the writer went back: the window starts again
            LetAllGo();
            next = 0;
        }
        reached = start;
        const int64_t end = start + count;
        while (next < byStart.size() && StartOf(byStart[next]) < end) window.insert(byStart[next++]);
        for (auto at = window.begin(); at != window.end();) {
            const size_t k = *at;
            PlannedVoice& p = plans[k];
            if (EndOf(k) > start && p.windowed && p.plan.count > 0) {
                // Only the window these frames need is held, never the whole voice.
                const bool had = held[k] != 0;
                held[k] = 1;
                if (!FeedVoiceWindow(c.engine, p.position, start - StartOf(k), count, p.window))
                    p.plan.count = 0;
                else if (!had && !PlanVoice(c, *p.window, p))
                    p.plan.count = 0;
            } else if (EndOf(k) > start && p.released && !held[k]) {
                held[k] = 1;
                const MixVoice& v = HoldVoice(c.engine, p.position);
                if (!PlanVoice(c, v, p)) p.plan.count = 0;
            }
            if (EndOf(k) > start) AddVoiceStereoWindow(p.plan, l, r, start, count, c.frames);
            if (EndOf(k) <= end) {
                LetGo(k);
                at = window.erase(at);
            } else {
                ++at;
            }
        }
    }
};

// A stereo file of the planned voices, rendered a block at a time as it is written.
bool WriteStereoVoices(const Call& c, const FileJob& job, std::vector<PlannedVoice> plans)
{
    StereoVoiceStream voices(c, std::move(plans));
    return WriteBWFStereoStreamed(job.path, c.frames, c.rate, c.startSeconds, job.description.c_str(),
                                  SessionIXMLText(c.request),
                                  [&](int64_t start, int64_t count, float* l, float* r) { voices.Fill(start, count, l, r); });
}

// Frames of the blocks a mix is rendered in (a multiple of the reverb's 64-frame steps).
constexpr int64_t kMixBlock = 8192;

// The voices of a SpatialFormat render a block at a time, blocks in order: each voice is prepared
// (its levels and source channels) when the blocks reach it and let go once they passed it, and
// each block adds the voices that reach it in voice order, as the whole range would.
struct SpatialVoiceStream {
    struct Entry {
        size_t position = 0;
        float gain = 0.0f;
        int64_t start = 0, end = 0;
        bool prepared = false;
        std::unique_ptr<SpatialVoicePlan> plan;
        bool windowed = false;             // held as a window: prepared again for each window
        std::unique_ptr<MixVoice> window;  // its window for the blocks being written
    };
    const Call& c;
    const SpatialFormat& layout;
    bool bed = false;
    std::vector<Entry> entries;
    std::vector<size_t> byStart;
    std::set<size_t> window;
    size_t next = 0;
    int64_t reached = 0;

    template <typename Filter>
    SpatialVoiceStream(const Call& call, const SpatialFormat& format, Filter take, float delivery, bool diffuseBed)
        : c(call), layout(format), bed(diffuseBed)
    {
        for (size_t i = 0; i < c.engine.voices.size(); i++) {
            const MixVoice& v = c.engine.voices[i];
            if (!take(v)) continue;
            Entry e;
            e.position = i;
            e.gain = c.master * BusGain(c.engine, v.bus) * delivery;
            const ClipPlacement p = PlaceClipForExport(v, (int)i, c.engine, e.gain, c.rate, c.start);
            if (!p.valid || v.frameCount < 1) continue;
            e.start = p.startSample;
            e.end = p.startSample + v.frameCount;
            e.windowed = v.windowed != 0;
            if (e.end <= 0 || e.start >= c.frames) continue;
            entries.push_back(std::move(e));
        }
        byStart.resize(entries.size());
        for (size_t k = 0; k < entries.size(); k++) byStart[k] = k;
        std::stable_sort(byStart.begin(), byStart.end(),
                         [&](size_t a, size_t b) { return entries[a].start < entries[b].start; });
    }
    void LetGo(Entry& e)
    {
        e.plan.reset();
        e.window.reset();
        e.prepared = false;
    }
    bool Prepare(Entry& e, const MixVoice& v)
    {
        auto plan = std::make_unique<SpatialVoicePlan>();
        e.plan.reset();
        if (PlanVoiceSpatial(v, (int)e.position, c.engine, c.layers, layout, (int)layout.speakers.size(), c.rate, e.gain,
                             c.start, c.request.channelOrderFallback, c.request.spatialAmount, c.request.spatialDiffuse, bed,
                             *plan))
            e.plan = std::move(plan);
        return e.plan != nullptr;
    }
    void Restart()
    {
        for (size_t k : window) LetGo(entries[k]);
        window.clear();
        next = 0;
    }
    // Adds frames [start, start + count) into outputs (one per speaker) and the diffuse pair.
    void Fill(int64_t start, int64_t count, float* const* outputs, float* diffuseLeft, float* diffuseRight)
    {
        if (start < reached) Restart();
        reached = start;
        const int64_t end = start + count;
        while (next < byStart.size() && entries[byStart[next]].start < end) window.insert(byStart[next++]);
        for (auto at = window.begin(); at != window.end();) {
            Entry& e = entries[*at];
            if (e.end > start && e.windowed && !(e.prepared && !e.plan)) {
                // Only the window these frames need is held and prepared, never the whole voice.
                const int64_t from = e.window ? e.window->windowStart : -1;
                e.prepared = true;
                if (!FeedVoiceWindow(c.engine, e.position, start - e.start, count, e.window)) {
                    e.plan.reset();
                    e.window.reset();
                } else if (!e.plan || e.window->windowStart != from) {
                    Prepare(e, *e.window);
                }
            } else if (e.end > start && !e.prepared) {
                e.prepared = true;
                const HeldVoice held(c.engine, e.position);
                if (Prepare(e, held.voice())) e.end = e.plan->placement.startSample + (int64_t)e.plan->env.size();
            }
            if (e.end > start && e.plan) AddVoiceSpatialWindow(*e.plan, outputs, diffuseLeft, diffuseRight, start, count, c.frames);
            if (e.end <= end) {
                LetGo(e);
                at = window.erase(at);
            } else {
                ++at;
            }
        }
    }
};

// A SpatialFormat render a block at a time, the same samples as RenderSpatial: the voices that
// pass the filter, the diffuse bed and, for the mix, the reverb's taps spread into the layout,
// every filter and the reverb running on from block to block. Blocks go in order from the start.
struct SpatialMixStream {
    const Call& c;
    const SpatialFormat& layout;
    int outputs = 0;
    SpatialVoiceStream voices;
    std::unique_ptr<DiffuseBedStream> bed;
    std::vector<float> dl, dr;
    std::unique_ptr<StereoVoiceStream> sends;
    std::unique_ptr<ReverbReturnStream> reverb;
    std::vector<float> sl, sr;
    std::vector<std::vector<float>> taps;

    template <typename Filter>
    SpatialMixStream(const Call& call, const SpatialFormat& format, Filter take, bool mix)
        : c(call), layout(format), outputs((int)format.speakers.size()),
          voices(call, format, take, mix ? 1.0f : call.request.deliveryGain, call.request.spatialDiffuse > 0.001f)
    {
        const WavExportRequest& r = c.request;
        if (r.spatialDiffuse > 0.001f) bed = std::make_unique<DiffuseBedStream>(c.rate, layout);
        if (mix && r.reverb && r.reverb->enabled.load()) {
            sends = std::make_unique<StereoVoiceStream>(c, PlanReverbSends(c, true));
            reverb = std::make_unique<ReverbReturnStream>(*r.reverb, c.rate);
        }
    }
    // Adds frames [start, start + count) into zeroed outputs, one per speaker.
    void Fill(int64_t start, int64_t count, float* const* out)
    {
        // The sends first: a voice the feed renders again is then held by both at once, rendered once.
        if (reverb) {
            sl.assign((size_t)count, 0.0f);
            sr.assign((size_t)count, 0.0f);
            sends->Fill(start, count, sl.data(), sr.data());
        }
        if (bed) dl.assign((size_t)count, 0.0f), dr.assign((size_t)count, 0.0f);
        voices.Fill(start, count, out, bed ? dl.data() : nullptr, bed ? dr.data() : nullptr);
        if (bed) bed->Add(dl.data(), dr.data(), count, out, outputs);
        if (!reverb) return;
        taps.resize(kReverbLines);
        const float* tapPointers[kReverbLines];
        float* tapOutputs[kReverbLines];
        for (int k = 0; k < kReverbLines; k++) {
            taps[k].resize((size_t)count);
            tapOutputs[k] = taps[k].data();
            tapPointers[k] = taps[k].data();
        }
        reverb->Process(sl.data(), sr.data(), count, tapOutputs);
        // The speaker mix's reverb return takes the master gain with the voices.
        if (c.master != 1.0f)
            for (std::vector<float>& tap : taps)
                for (float& x : tap) x *= c.master;
        SpreadReverbWindow(tapPointers, kReverbLines, count, layout, out, outputs);
    }
};

// The loudness gain a SpatialFormat mix takes, measured on its first two channels in a pass of
// its own (as NormaliseToLUFS measures the whole); 1 when not normalised.
float MeasureSpatialMixGain(const Call& c, const SpatialFormat& layout)
{
    SpatialMixStream mix(c, layout, [](const MixVoice&) { return true; }, true);
    LoudnessStream meter(c.frames, c.rate, true);
    std::vector<std::vector<float>> blocks(layout.speakers.size());
    std::vector<float*> pointers(layout.speakers.size());
    for (int64_t at = 0; at < c.frames; at += kMixBlock) {
        const int64_t count = std::min(kMixBlock, c.frames - at);
        for (size_t k = 0; k < blocks.size(); k++) {
            blocks[k].assign((size_t)count, 0.0f);
            pointers[k] = blocks[k].data();
        }
        mix.Fill(at, count, pointers.data());
        meter.Add(pointers[0], pointers.size() >= 2 ? pointers[1] : nullptr, count);
    }
    const float gain = LoudnessTargetGain(meter.Loudness(), c.request.lufsTarget);
    return std::fabs(gain - 1.0f) < 0.0001f ? 1.0f : gain;
}

// A SpatialFormat file written a block at a time from source (false: it could not be read): the
// blocks times gain (1: none), then the limiter over every channel, its envelope carried from
// block to block.
bool WriteSpatialBlocks(const Call& c, const std::string& path, const SpatialFormat& layout, float gain,
                        const char* description, const std::function<bool(int64_t, int64_t, float* const*)>& source)
{
    float envelope = 0.0f;
    bool read = true;
    const int channels = (int)layout.speakers.size();
    const bool ok = WriteBWFMultiStreamed(path, c.frames, channels, layout.channelMask, c.rate, c.startSeconds, description,
                                          layout.ambisonic, layout.extensible, SessionIXMLText(c.request),
                                          [&](int64_t start, int64_t count, float* const* out) {
                                              read = read && source(start, count, out);
                                              if (gain != 1.0f)
                                                  for (int k = 0; k < channels; k++)
                                                      for (int64_t i = 0; i < count; i++) out[k][i] *= gain;
                                              SoftLimitChannelsRun(c.engine, out, channels, (int)count, envelope);
                                          });
    if (ok && !read) {
        std::error_code ec;
        std::filesystem::remove(path, ec);
        SetExportFailureReason("the mixdown's scratch file could not be read");
        return false;
    }
    return ok;
}

// A SpatialFormat file rendered a block at a time as it is written.
template <typename Filter>
bool WriteSpatialStreamed(const Call& c, const std::string& path, const SpatialFormat& layout, Filter take, bool mix,
                          float gain, const char* description)
{
    SpatialMixStream render(c, layout, take, mix);
    return WriteSpatialBlocks(c, path, layout, gain, description, [&](int64_t start, int64_t count, float* const* out) {
        render.Fill(start, count, out);
        return true;
    });
}

// The reverb return alone over the range, at the delivery's gain: rendered whole when short,
// otherwise a block at a time as it is written, its sends and its state carried from block to block.
bool WriteReverbStem(Call& c)
{
    const ReverbSettings* reverb = c.request.reverb;
    if (!c.request.reverbStem || !reverb || !reverb->enabled.load()) return true;
    const float gain = c.request.deliveryGain;
    const bool whole = RenderedWhole(c, 4);
    std::vector<float> left, right;
    if (whole) {
        if (!MixBusesOffline(c.engine, *reverb, c.rate, c.duration, c.start, left, right, nullptr)) return true;
        ScaleBuffers({&left, &right}, gain);
    }
    PrintIdentity id;
    NewDeliveredFileIdentity(c, id, "reverb", 2);
    const std::string name = DeliveredFileName(c, c.base + " - Reverb", id);
    const std::string path = c.folder + "/" + name + ".wav";
    bool ok = false;
    const int64_t frames = whole ? (int64_t)left.size() : c.frames;
    uint64_t pcmHash = 0;
    const PcmHashInto hashInto(&pcmHash);
    if (whole) {
        ok = WriteBWFStereo(path, left.data(), right.data(), frames, c.rate, c.startSeconds, name.c_str(),
                            SessionIXMLText(c.request));
    } else {
        StereoVoiceStream sends(c, PlanReverbSends(c, false));
        ReverbReturnStream wet(*reverb, c.rate);
        ok = WriteBWFStereoStreamed(path, c.frames, c.rate, c.startSeconds, name.c_str(), SessionIXMLText(c.request),
                                    [&](int64_t start, int64_t count, float* l, float* r) {
                                        sends.Fill(start, count, l, r);
                                        wet.Process(l, r, count, nullptr);
                                        if (gain != 1.0f)
                                            for (int64_t i = 0; i < count; i++) l[i] *= gain, r[i] *= gain;
                                    });
    }
    RecordDeliveredFile(c, id, ok ? path : std::string(), "reverb", 2, "stereo", (double)frames / c.rate,
                        c.startSeconds, -1, ok ? &pcmHash : nullptr);
    if (!ok) {
        SetExportFailureReason("the reverb stem could not be written");
        return false;
    }
    c.written++;
    LogLine("[ExportWAV] Reverb stem written to %s\n", path.c_str());
    return true;
}

// The mixdown's pre-limiter mix kept between its passes: a file on the delivery's volume with no
// name, gone when closed or when the program ends.
struct MixScratch {
    int fd = -1;
    int channels = 2;
    std::vector<float> interleaved;
    ~MixScratch()
    {
        if (fd >= 0) close(fd);
    }
    bool Open(const std::string& folder)
    {
        const std::string dir = folder.empty() ? std::filesystem::temp_directory_path().string() : folder;
        fd = open(dir.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
        if (fd < 0) {  // a file system without unnamed files: a named one, unlinked at once
            std::string name = dir + "/.mix-XXXXXX";
            fd = mkostemp(name.data(), O_CLOEXEC);
            if (fd >= 0) unlink(name.c_str());
        }
        return fd >= 0;
    }
    // Frames [start, start + count) of every channel.
    bool WriteChannels(int64_t start, int64_t count, const float* const* in)
    {
        const int n = channels;
        interleaved.resize((size_t)count * n);
        for (int k = 0; k < n; k++)
            for (int64_t i = 0; i < count; i++) interleaved[(size_t)(i * n + k)] = in[k][i];
        const char* p = reinterpret_cast<const char*>(interleaved.data());
        size_t left = interleaved.size() * sizeof(float);
        off_t at = (off_t)start * n * (off_t)sizeof(float);
        while (left > 0) {
            const ssize_t got = pwrite(fd, p, left, at);
            if (got <= 0) return false;
            p += got, left -= (size_t)got, at += got;
        }
        return true;
    }
    bool ReadChannels(int64_t start, int64_t count, float* const* out)
    {
        const int n = channels;
        interleaved.resize((size_t)count * n);
        char* p = reinterpret_cast<char*>(interleaved.data());
        size_t left = interleaved.size() * sizeof(float);
        off_t at = (off_t)start * n * (off_t)sizeof(float);
        while (left > 0) {
            const ssize_t got = pread(fd, p, left, at);
            if (got <= 0) return false;
            p += got, left -= (size_t)got, at += got;
        }
        for (int k = 0; k < n; k++)
            for (int64_t i = 0; i < count; i++) out[k][i] = interleaved[(size_t)(i * n + k)];
        return true;
    }
    bool Write(int64_t start, int64_t count, const float* l, const float* r)
    {
        const float* in[2] = {l, r};
        return WriteChannels(start, count, in);
    }
    bool Read(int64_t start, int64_t count, float* l, float* r)
    {
        float* out[2] = {l, r};
        return ReadChannels(start, count, out);
    }
};

// Runs pass over the range a zeroed block at a time, in order; false when a block fails.
bool EachMixBlock(int64_t frames, const std::function<bool(int64_t, int64_t, float*, float*)>& pass)
{
    std::vector<float> l, r;
    for (int64_t at = 0; at < frames; at += kMixBlock) {
        const int64_t count = std::min(kMixBlock, frames - at);
        l.assign((size_t)count, 0.0f);
        r.assign((size_t)count, 0.0f);
        if (!pass(at, count, l.data(), r.data())) return false;
    }
    return true;
}

// The stereo mixdown a block at a time: every voice plus the reverb return, then the loudness step
// and the limiter. The loudness gain needs the whole mix measured before any frame is scaled, so
// a normalised mix waits in a scratch file between the measure and the write. A long reverb runs
// block by block beside the voices, its sends rendered a block at a time as well; a short one runs
// over the whole range first (a serial pass of its own, on a thread of its own while the voices
// wait in the scratch file). Writes the file when path is given; gain is the loudness gain (1: none).
bool StreamStereoMix(const Call& c, const std::string* path, const std::string& description, float& gain)
{
    const WavExportRequest& r = c.request;
    gain = 1.0f;
    std::vector<float> wl, wr;
    bool wet = false;
    // The reverb's thread publishes its return here until its very end: declared before the
    // thread's owner, so the thread is joined before this goes.
    ReverbReturnProgress returned;
    struct Joined {
        std::thread thread;
        ~Joined()
        {
            if (thread.joinable()) thread.join();
        }
    } reverbThread;
    const bool reverb = r.reverb && r.reverb->enabled.load();
    const bool wholeReverb = reverb && RenderedWhole(c, 2);
    std::unique_ptr<LoudnessStream> meter;
    if (r.normalise) meter = std::make_unique<LoudnessStream>(c.frames, c.rate, true);
    // Without a loudness step the file takes each stretch of the whole return as the reverb
    // finishes it, instead of waiting for all of it in a scratch file.
    const bool beside = wholeReverb && !meter && path;
    if (wholeReverb) {
        auto reverbPass = [&] {
            wet = MixBusesOffline(c.engine, *r.reverb, c.rate, c.duration, c.start, wl, wr, nullptr,
                                  beside ? &returned : nullptr);
        };
        if (ExportWriterCount() > 1) {
            try {
                reverbThread.thread = std::thread(reverbPass);
            } catch (...) {
            }
        }
        if (!reverbThread.thread.joinable()) reverbPass();
    }
    StereoVoiceStream voices(c, PlanStereoVoices(c, [](const MixVoice&) { return true; }, [&c](const MixVoice& v) {
        return c.master * BusGain(c.engine, v.bus);
    }));
    std::unique_ptr<StereoVoiceStream> sends;
    std::unique_ptr<ReverbReturnStream> wetStream;
    if (reverb && !wholeReverb) {
        sends = std::make_unique<StereoVoiceStream>(c, PlanReverbSends(c, false));
        wetStream = std::make_unique<ReverbReturnStream>(*r.reverb, c.rate);
    }
    std::vector<float> sl, sr;
    // The voices, plus the return of a reverb run block by block (its sends first: a voice the feed
    // renders again is then held by both at once, rendered once).
    auto voicesAndWet = [&](int64_t start, int64_t count, float* left, float* right) {
        if (sends) {
            sl.assign((size_t)count, 0.0f);
            sr.assign((size_t)count, 0.0f);
            sends->Fill(start, count, sl.data(), sr.data());
        }
        voices.Fill(start, count, left, right);
        if (!sends) return;
        wetStream->Process(sl.data(), sr.data(), count, nullptr);
        for (int64_t i = 0; i < count; i++) left[i] += sl[i], right[i] += sr[i];
    };
    auto letGo = [&] {
        voices.LetAllGo();
        if (sends) sends->LetAllGo();
    };
    auto addWet = [&](int64_t start, int64_t count, float* left, float* right) {
        const int64_t end = std::min<int64_t>(start + count, (int64_t)std::min(wl.size(), (size_t)c.frames));
        for (int64_t i = start; i < end; i++) left[i - start] += wl[i], right[i - start] += wr[i];
    };
    std::function<bool(int64_t, int64_t, float*, float*)> mix = [&](int64_t start, int64_t count, float* left,
                                                                      float* right) {
        voicesAndWet(start, count, left, right);
        return true;
    };
    MixScratch scratch;
    if (beside) {
        mix = [&](int64_t start, int64_t count, float* left, float* right) {
            voicesAndWet(start, count, left, right);
            if (WaitForReverbReturn(returned, start + count))
                for (int64_t i = 0; i < count; i++) left[i] += returned.left[start + i], right[i] += returned.right[start + i];
            return true;
        };
    } else if (wholeReverb || (meter && path)) {
        // Its failures read as the file's own: the mix could not be written whole.
        const std::string inFolder = (c.folder.empty() ? std::string(".") : c.folder) + "/mix";
        if (!scratch.Open(c.folder)) {
            SetExportFailureReason(DiskFullReason(inFolder, "a stereo file could not be created"));
            return false;
        }
        // Measured on the way when no whole reverb is added after the voices.
        LoudnessStream* now = wholeReverb ? nullptr : meter.get();
        const bool kept = EachMixBlock(c.frames, [&](int64_t start, int64_t count, float* left, float* right) {
            voicesAndWet(start, count, left, right);
            if (now) now->Add(left, right, count);
            return scratch.Write(start, count, left, right);
        });
        letGo();
        if (!kept) {
            SetExportFailureReason(DiskFullReason(inFolder, "a stereo file was cut short mid-write"));
            return false;
        }
        if (reverbThread.thread.joinable()) reverbThread.thread.join();
        mix = [&](int64_t start, int64_t count, float* left, float* right) {
            if (!scratch.Read(start, count, left, right)) return false;
            if (wet) addWet(start, count, left, right);
            return true;
        };
        if (meter && !now && !EachMixBlock(c.frames, [&](int64_t start, int64_t count, float* left, float* right) {
                if (!mix(start, count, left, right)) return false;
                meter->Add(left, right, count);
                return true;
            })) {
            SetExportFailureReason("the mixdown's scratch file could not be read");
            return false;
        }
    } else if (meter) {
        EachMixBlock(c.frames, [&](int64_t start, int64_t count, float* left, float* right) {
            voicesAndWet(start, count, left, right);
            meter->Add(left, right, count);
            return true;
        });
        letGo();
    }
    if (meter) {
        gain = LoudnessTargetGain(meter->Loudness(), r.lufsTarget);
        if (std::fabs(gain - 1.0f) < 0.0001f) gain = 1.0f;
    }
    if (!path) return true;
    float envelope = 0.0f;
    bool read = true;
    const float scale = gain;
    const bool ok = WriteBWFStereoStreamed(
        *path, c.frames, c.rate, c.startSeconds, description.c_str(), SessionIXMLText(r),
        [&](int64_t start, int64_t count, float* left, float* right) {
            read = read && mix(start, count, left, right);
            if (scale != 1.0f)
                for (int64_t i = 0; i < count; i++) left[i] *= scale, right[i] *= scale;
            SoftLimitStereoRun(c.engine, left, right, (int)count, envelope);
        });
    if (ok && !read) {
        std::error_code ec;
        std::filesystem::remove(*path, ec);
        SetExportFailureReason("the mixdown's scratch file could not be read");
        return false;
    }
    return ok;
}

// Room on the delivery's disk for a float scratch copy of channels over the range beside the
// 24-bit file itself.
bool ScratchFits(const Call& c, int channels)
{
    uint64_t free = 0;
    if (!AvailableDiskBytes || !AvailableDiskBytes(c.folder, free)) return false;
    return (int64_t)free > EstimateAudioBytes(c.frames, channels, 4) + EstimateAudioBytes(c.frames, channels, 3);
}

bool WriteMixdown(Call& c)
{
    const WavExportRequest& r = c.request;
    PrintIdentity id;
    std::string path;
    bool ok;
    if (r.layout == 0) {
        NewDeliveredFileIdentity(c, id, "mixdown", 2);
        const std::string name = DeliveredFileName(c, c.base, id);
        path = c.folder + "/" + name + ".wav";
        float gain = 1.0f;
        uint64_t pcmHash = 0;
        {
            const PcmHashInto hashInto(&pcmHash);
            ok = StreamStereoMix(c, &path, name, gain);
        }
        if (r.loudnessGainOut) *r.loudnessGainOut = gain;
        RecordDeliveredFile(c, id, ok ? path : std::string(), "mixdown", 2, "stereo", c.seconds, c.startSeconds, -1,
                            ok ? &pcmHash : nullptr);
        if (ok) LogLine("[ExportWAV] Mixdown written to %s\n", path.c_str());
    } else {
        // A speaker layout's mixdown: every voice plus the reverb return, then the loudness step
        // and the limiter. A long one is rendered a block at a time as it is written; a normalised
        // one is measured first, on its way into a scratch file or in a render pass of its own.
        const SpatialFormat layout = GetSpatialFormat(r.layout);
        const bool whole = RenderedWhole(c, SpatialWholeChannels(c, true));
        const int channels = (int)layout.speakers.size();
        std::vector<std::vector<float>> mix;
        float gain = 1.0f;
        MixScratch scratch;
        bool scratched = false;
        if (whole) {
            mix = RenderSpatial(c, layout, [](const MixVoice&) { return true; }, true);
            gain = r.normalise ? NormaliseToLUFS(mix, c.frames, c.rate, r.lufsTarget) : 1.0f;
            SoftLimitChannels(c.engine, mix, (int)c.frames);
        } else if (r.normalise) {
            // The mix waits in a scratch file between its measure and its write where the disk
            // has room beside the file; otherwise it is rendered again for the write.
            scratched = ScratchFits(c, channels) && scratch.Open(c.folder);
            scratch.channels = channels;
            if (scratched) {
                SpatialMixStream render(c, layout, [](const MixVoice&) { return true; }, true);
                LoudnessStream meter(c.frames, c.rate, true);
                std::vector<std::vector<float>> blocks((size_t)channels);
                std::vector<float*> pointers((size_t)channels);
                for (int64_t at = 0; at < c.frames && scratched; at += kMixBlock) {
                    const int64_t count = std::min(kMixBlock, c.frames - at);
                    for (int k = 0; k < channels; k++) {
                        blocks[k].assign((size_t)count, 0.0f);
                        pointers[k] = blocks[k].data();
                    }
                    render.Fill(at, count, pointers.data());
                    meter.Add(pointers[0], pointers[1], count);
                    scratched = scratch.WriteChannels(at, count, pointers.data());
                }
                if (scratched) {
                    gain = LoudnessTargetGain(meter.Loudness(), r.lufsTarget);
                    if (std::fabs(gain - 1.0f) < 0.0001f) gain = 1.0f;
                }
            }
            if (!scratched && scratch.fd >= 0) close(scratch.fd), scratch.fd = -1;
            if (!scratched) gain = MeasureSpatialMixGain(c, layout);
        }
        if (r.loudnessGainOut) *r.loudnessGainOut = gain;
        NewDeliveredFileIdentity(c, id, "mixdown", channels);
        const std::string name = DeliveredFileName(c, c.base, id);
        path = c.folder + "/" + name + ".wav";
        uint64_t pcmHash = 0;
        {
            const PcmHashInto hashInto(&pcmHash);
            if (whole)
                ok = WriteBWFMulti(path, mix, layout.channelMask, c.rate, c.startSeconds, name.c_str(), layout.ambisonic,
                                   layout.extensible, SessionIXMLText(r));
            else if (scratched)
                ok = WriteSpatialBlocks(c, path, layout, gain, name.c_str(),
                                        [&](int64_t start, int64_t count, float* const* out) {
                                            return scratch.ReadChannels(start, count, out);
                                        });
            else
                ok = WriteSpatialStreamed(c, path, layout, [](const MixVoice&) { return true; }, true, gain, name.c_str());
        }
        RecordDeliveredFile(c, id, ok ? path : std::string(), "mixdown", channels, layout.name, c.seconds,
                            c.startSeconds, -1, ok ? &pcmHash : nullptr);
        if (ok) LogLine("[ExportWAV] %s mixdown written to %s\n", layout.name.c_str(), path.c_str());
    }
    return Wrote(c, ok, path, "the mixdown");
}

bool WriteStems(Call& c, const TrackLayout& trackLayout)
{
    const WavExportRequest& r = c.request;
    const SpatialFormat layout = GetSpatialFormat(r.layout);
    const int channels = r.layout != 0 ? (int)layout.speakers.size() : 2;
    const bool whole = RenderedWhole(c, SpatialWholeChannels(c, false));
    std::vector<FileJob> jobs;
    for (int32_t b = 0; b < trackLayout.busCount && b < kMaxBusses; b++) {
        auto take = [&c, b](const MixVoice& v) {
            return v.frameCount >= 1 && VoiceBus(c, v) == b && !IsUnplacedVoice(c.layers, v);
        };
        if (std::none_of(c.engine.voices.begin(), c.engine.voices.end(), take)) continue;
        FileJob job = NewFileJob(c, "stem", "a stem", channels);
        const std::string name =
            DeliveredFileName(c, c.base + " - " + SanitizeFileName(trackLayout.busses[b].name, 80), job.id);
        job.path = c.folder + "/" + name + ".wav";
        job.description = name;
        job.format = r.layout == 0 ? std::string("stereo") : layout.name;
        if (r.layout == 0) {
            job.write = [&c, take](const FileJob& j) {
                return WriteStereoVoices(c, j, PlanStereoVoices(c, take, [&c](const MixVoice& v) {
                                             return c.master * BusGain(c.engine, v.bus) * c.request.deliveryGain;
                                         }));
            };
        } else {
            job.write = [&c, &layout, take, whole](const FileJob& j) {
                if (!whole)
                    return WriteSpatialStreamed(c, j.path, layout, take, false, 1.0f, j.description.c_str());
                auto buffers = RenderSpatial(c, layout, take, false);
                SoftLimitChannels(c.engine, buffers, (int)c.frames);
                return WriteBWFMulti(j.path, buffers, layout.channelMask, c.rate, c.startSeconds, j.description.c_str(),
                                     layout.ambisonic, layout.extensible, SessionIXMLText(c.request));
            };
        }
        jobs.push_back(std::move(job));
    }
    // A spatial stem holds every channel whole: one at a time.
    return RunFileJobs(c, jobs, r.layout == 0 ? ExportWriterCount() : 1);
}

// The voices of a track of 3 to 12 channels a block at a time, blocks in order: each voice is held
// from the first block it reaches to the last, and each block adds the voices that reach it in
// voice order, as the whole range would.
struct ChannelsVoiceStream {
    struct Entry {
        size_t position = 0;
        float gain = 0.0f, lfeSend = 0.0f;
        int64_t start = 0, end = 0;
        bool held = false, planned = false;
        ChannelsVoicePlan plan;
        bool windowed = false;             // held as a window: read a window at a time
        std::unique_ptr<MixVoice> window;  // its window for the blocks being written
    };
    const Call& c;
    int channels = 0;
    std::vector<Entry> entries;
    std::vector<size_t> byStart;
    std::set<size_t> window;
    size_t next = 0;
    int64_t reached = 0;

    ChannelsVoiceStream(const Call& call, int channelCount, int32_t format,
                        const std::function<bool(const MixVoice&)>& take)
        : c(call), channels(channelCount)
    {
        for (size_t i = 0; i < c.engine.voices.size(); i++) {
            const MixVoice& v = c.engine.voices[i];
            if (!take(v)) continue;
            Entry e;
            e.position = i;
            e.gain = BusGain(c.engine, v.bus) * c.request.deliveryGain;
            e.lfeSend = DeliveryLfeSend(c.layers, v.layerIndex, format);
            const ClipPlacement p = PlaceClipForExport(v, (int)i, c.engine, e.gain, c.rate, c.start);
            if (!p.valid || v.frameCount < 1) continue;
            e.start = p.startSample;
            e.end = p.startSample + v.frameCount;
            e.windowed = v.windowed != 0;
            if (e.end <= 0 || e.start >= c.frames) continue;
            entries.push_back(std::move(e));
        }
        byStart.resize(entries.size());
        for (size_t k = 0; k < entries.size(); k++) byStart[k] = k;
        std::stable_sort(byStart.begin(), byStart.end(),
                         [&](size_t a, size_t b) { return entries[a].start < entries[b].start; });
    }
    ~ChannelsVoiceStream() { LetAllGo(); }
    void LetGo(Entry& e)
    {
        if (e.held && !e.windowed) LetVoiceGo(c.engine, e.position);
        e.window.reset();
        e.held = e.planned = false;
    }
    void LetAllGo()
    {
        for (size_t k : window) LetGo(entries[k]);
        window.clear();
    }
    // Adds frames [start, start + count) into outputs.
    void Fill(int64_t start, int64_t count, float* const* outputs)
    {
        if (start < reached) {
            LetAllGo();
            next = 0;
        }
        reached = start;
        const int64_t end = start + count;
        while (next < byStart.size() && entries[byStart[next]].start < end) window.insert(byStart[next++]);
        for (auto at = window.begin(); at != window.end();) {
            Entry& e = entries[*at];
            if (e.end > start && e.windowed && (e.planned || !e.held)) {
                // Only the window these frames need is held, never the whole voice; the plan reads
                // the window it refers to as it is now.
                const bool had = e.held;
                e.held = true;
                if (!FeedVoiceWindow(c.engine, e.position, start - e.start, count, e.window))
                    e.planned = false;
                else if (!had)
                    e.planned = PlanVoiceChannels(*e.window, (int)e.position, c.engine, channels, c.rate, e.gain,
                                                  c.start, c.request.spatialAmount, e.lfeSend, e.plan);
            } else if (e.end > start && !e.held) {
                e.held = true;
                const MixVoice& v = HoldVoice(c.engine, e.position);
                e.planned = PlanVoiceChannels(v, (int)e.position, c.engine, channels, c.rate, e.gain, c.start,
                                              c.request.spatialAmount, e.lfeSend, e.plan);
                if (e.planned) e.end = e.plan.placement.startSample + e.plan.count;
            }
            if (e.end > start && e.planned) AddVoiceChannelsWindow(e.plan, outputs, start, count, c.frames);
            if (e.end <= end) {
                LetGo(e);
                at = window.erase(at);
            } else {
                ++at;
            }
        }
    }
};

// A track of 1 or 3+ channels rendered a block at a time as it is written: the same file as
// WriteWholeTrack.
bool WriteStreamedTrack(const Call& c, const FileJob& job, int32_t format, const std::string& trackName,
                        const std::function<bool(const MixVoice&)>& onTrack)
{
    const WavExportRequest& r = c.request;
    const int channels = job.channels;
    if (channels >= 3) {
        const SpatialFormat layout = GetSpatialFormat(channels < 8 ? 1 : 4);
        ChannelsVoiceStream voices(c, channels, format, onTrack);
        return WriteBWFMultiStreamed(job.path, c.frames, channels, layout.channelMask, c.rate, c.startSeconds,
                                     trackName.c_str(), layout.ambisonic, layout.extensible, SessionIXMLText(r),
                                     [&](int64_t start, int64_t count, float* const* out) { voices.Fill(start, count, out); });
    }
    StereoVoiceStream voices(c, PlanStereoVoices(c, onTrack, [&c](const MixVoice& v) {
                                 return BusGain(c.engine, v.bus) * c.request.deliveryGain;
                             }));
    std::vector<float> left, right;
    PendingClipIXML = SessionIXMLText(r);
    const bool ok = WriteBWFClipMonoStreamed(job.path, c.frames, c.rate, c.startSeconds, trackName.c_str(),
                                             [&](int64_t start, int64_t count, float* mono) {
                                                 left.assign((size_t)count, 0.0f);
                                                 right.assign((size_t)count, 0.0f);
                                                 voices.Fill(start, count, left.data(), right.data());
                                                 for (int64_t i = 0; i < count; i++)
                                                     mono[i] = (left[i] + right[i]) * kMonoFold;
                                             });
    PendingClipIXML = nullptr;
    return ok;
}

// A track of 1 or 3+ channels, rendered whole.
bool WriteWholeTrack(const Call& c, const FileJob& job, int32_t format, const std::string& trackName,
                     const std::function<bool(const MixVoice&)>& onTrack)
{
    const WavExportRequest& r = c.request;
    const int channels = job.channels;
    std::vector<std::vector<float>> buffers(std::max(channels, 2), std::vector<float>((size_t)c.frames, 0.0f));
    std::vector<float*> outputs;
    for (auto& buffer : buffers) outputs.push_back(buffer.data());
    for (size_t i = 0; i < c.engine.voices.size(); i++) {
        if (!onTrack(c.engine.voices[i])) continue;
        // The voice's frames inside the range (a voice held as a window is read a window at a time).
        const int64_t at = TimelineFrame(c.engine.voices[i].startTime, c.rate) - TimelineFrame(c.start, c.rate);
        ReadVoiceWindows(c.engine, i, -at, c.frames - at, [&](const MixVoice& v) {
            const float gain = BusGain(c.engine, v.bus) * r.deliveryGain;
            if (channels <= 2) {
                RenderVoiceStereo(v, (int)i, c.engine, outputs[0], outputs[1], c.frames, c.rate, gain, c.start);
            } else {
                RenderVoiceIntoChannels(v, (int)i, c.engine, outputs.data(), channels, c.frames, c.rate, gain, c.start,
                                        r.spatialAmount, r.channelOrderFallback,
                                        DeliveryLfeSend(c.layers, v.layerIndex, format), false, false, nullptr, nullptr,
                                        false);
            }
        });
    }
    if (channels >= 3) {
        const SpatialFormat layout = GetSpatialFormat(channels < 8 ? 1 : 4);
        return WriteBWFMulti(job.path, buffers, layout.channelMask, c.rate, c.startSeconds, trackName.c_str(),
                             layout.ambisonic, layout.extensible, SessionIXMLText(r));
    }
    // Both sides of the stereo render, at equal power: the left alone would lose what is panned
    // right and cut what is centred by 3 dB.
    std::vector<float>& mono = buffers[0];
    for (int64_t i = 0; i < c.frames; i++) mono[i] = (mono[i] + buffers[1][i]) * kMonoFold;
    PendingClipIXML = SessionIXMLText(r);
    const bool ok = WriteBWFClipMono(job.path, mono.data(), (int32_t)c.frames, c.rate, c.startSeconds, trackName.c_str());
    PendingClipIXML = nullptr;
    return ok;
}

// One file of the Tracks kind, planned before anything renders.
struct TrackFile {
    int32_t bus = 0, track = 0, global = 0;
    int32_t format = 0;
    int channels = 1;
    std::string name;
};

bool VoiceOnTrack(const Call& c, const MixVoice& v, int32_t g)
{
    return LayerInside(c.layers, v.layerIndex) && c.layers[v.layerIndex].track == g &&
           c.layers[v.layerIndex].foldRole != 3;
}

// The tracks that get a file, in bus and track order, with their formats.
std::vector<TrackFile> PlanTrackFiles(const Call& c, const TrackLayout& trackLayout)
{
    std::vector<TrackFile> files;
    for (int32_t b = 0; b < trackLayout.busCount && b < kMaxBusses; b++) {
        const Bus& bus = trackLayout.busses[b];
        const bool declares = bus.trackGroupCount > 0;
        for (int32_t t = 0; t < BusTrackCount(trackLayout, b); t++) {
            const int32_t g = BusTrackOffset(trackLayout, b) + t;
            const bool sound = std::any_of(c.engine.voices.begin(), c.engine.voices.end(), [&](const MixVoice& v) {
                return v.frameCount >= 1 && VoiceOnTrack(c, v, g);
            });
            if (!sound && !(declares && c.request.declarations)) continue;
            TrackFile f;
            f.bus = b;
            f.track = t;
            f.global = g;
            f.name = BusTrackName(trackLayout, b, t);
            if (!(declares && BusTrackFormat(bus, t, f.format))) {
                f.format = 0;
                for (const Layer& l : c.layers)
                    if (l.track == g && l.fmt != 0) f.format = 1;
                for (size_t i = 0; i < c.engine.voices.size() && f.format == 0; i++) {
                    if (!VoiceOnTrack(c, c.engine.voices[i], g) || !c.engine.voices[i].stereo) continue;
                    // A voice held as a window: its first window tells, never the whole voice.
                    ReadVoiceWindows(c.engine, i, 0, 1, [&f](const MixVoice& v) {
                        if (!v.samplesRight.empty()) f.format = 1;
                    });
                }
            }
            f.channels = FormatChannelCount(f.format);
            files.push_back(std::move(f));
        }
    }
    return files;
}

bool WriteTracks(Call& c, const TrackLayout& trackLayout)
{
    if (!CreateExportFolders(*ActiveExportRollback, c.folder + "/Tracks")) {
        SetExportFailureReason("the Tracks folder could not be created");
        return false;
    }
    std::vector<FileJob> jobs;
    int wholeTracks = 0;
    for (const TrackFile& f : PlanTrackFiles(c, trackLayout)) {
        const int32_t g = f.global;
        auto onTrack = [&c, g](const MixVoice& v) { return VoiceOnTrack(c, v, g); };
        FileJob job = NewFileJob(c, "track", "a track", f.channels);
        const std::string name = DeliveredFileName(c, c.base + " - " + SanitizeFileName(f.name, 80), job.id);
        job.path = c.folder + "/Tracks/" + name + ".wav";
        job.description = f.name;
        job.format = TrackFormatName(f.format);
        if (f.channels == 2) {
            job.write = [&c, onTrack](const FileJob& j) {
                return WriteStereoVoices(c, j, PlanStereoVoices(c, onTrack, [&c](const MixVoice& v) {
                                             return BusGain(c.engine, v.bus) * c.request.deliveryGain;
                                         }));
            };
        } else if (RenderedWhole(c, std::max(f.channels, 2))) {
            wholeTracks++;
            job.write = [&c, format = f.format, trackName = f.name, onTrack](const FileJob& j) {
                return WriteWholeTrack(c, j, format, trackName, onTrack);
            };
        } else {
            job.write = [&c, format = f.format, trackName = f.name, onTrack](const FileJob& j) {
                return WriteStreamedTrack(c, j, format, trackName, onTrack);
            };
        }
        jobs.push_back(std::move(job));
    }
    // Tracks rendered whole hold every channel of the range: one at a time.
    if (!RunFileJobs(c, jobs, wholeTracks > 0 ? 1 : ExportWriterCount())) return false;
    LogLine("[ExportWAV] %d tracks written to %s/Tracks/\n", (int)jobs.size(), c.folder.c_str());
    return true;
}


// A clip of a voice held as a window, written a window at a time (as the whole clip is written,
// frame for frame): its frames are never all held.
bool WriteWindowedClip(const Call& c, size_t i, int64_t frames, const std::string* ixml, const FileJob& j)
{
    const MixVoice& settings = c.engine.voices[i];
    VoiceGainParams params;
    const float fadeIn = i < c.engine.voiceFadeIn.size() ? c.engine.voiceFadeIn[i] : 0.04f;
    const float fadeOut = i < c.engine.voiceFadeOut.size() ? c.engine.voiceFadeOut[i] : 0.05f;
    params.baseGain = settings.gain * settings.normGain * settings.eventGain *
                      (settings.bus >= 0 && settings.bus < kMixBusses ? BusGain(c.engine, settings.bus) : 1.0f);
    params.fadeIn = std::max(fadeIn, 0.002f);
    params.fadeOut = std::max(fadeOut, 0.002f);
    params.secondsPerFrame = 1.0f / (float)c.rate;
    params.curvePerSecond = settings.duration > 0.0f ? 1.0f / settings.duration : 0.0f;
    params.noIntensityCurve = 1;
    std::unique_ptr<MixVoice> window;
    bool read = true;
    const bool written = WriteBWFStereoStreamed(
        j.path, frames, c.rate, j.start, j.description.c_str(), ixml,
        [&](int64_t start, int64_t count, float* l, float* r) {
            if (!FeedVoiceWindow(c.engine, i, start, count, window)) {
                read = false;
                std::fill(l, l + count, 0.0f);
                std::fill(r, r + count, 0.0f);
                return;
            }
            const MixVoice& v = *window;
            const bool stereo = v.stereo && v.samplesRight.size() >= v.samples.size();
            for (int64_t k = 0; k < count; k++) {
                const size_t h = (size_t)(start + k - v.windowStart);
                const float e = LevelCurveGain(v, params, start + k);
                l[k] = e * v.samples[h];
                r[k] = e * (stereo ? v.samplesRight[h] : v.samples[h]);
            }
        });
    if (!read) SetExportFailureReason("the source of a fill could not be read again");
    return written && read;
}

bool WriteClips(Call& c, double rangeStart, double rangeEnd)
{
    const WavExportRequest& r = c.request;
    if (!CreateExportFolders(*ActiveExportRollback, c.folder + "/Clips")) {
        SetExportFailureReason("the Clips folder could not be created");
        return false;
    }
    const bool ranged = rangeStart >= 0.0 && rangeEnd > rangeStart;
    std::map<std::string, int> uses;
    std::set<std::string> used;
    std::vector<FileJob> jobs;
    for (size_t i = 0; i < c.engine.voices.size(); i++) {
        const MixVoice& v = c.engine.voices[i];
        if (v.frameCount < 1 || !LayerInside(c.layers, v.layerIndex)) continue;
        if (ranged && (v.startTime + v.duration <= rangeStart || v.startTime >= rangeEnd)) continue;
        const Layer& layer = c.layers[v.layerIndex];
        int64_t frames = v.windowed ? v.frameCount : 0;
        if (!v.windowed) {
            const HeldVoice held(c.engine, i);
            frames = std::min<int64_t>(held.voice().frameCount, (int64_t)held.voice().samples.size());
        }

        const std::string clean = SanitizeFileName(layer.name.empty() ? "clip" : layer.name, 80);
        int& n = uses[clean];
        n++;
        std::string candidate = n >= 2 ? clean + "_" + std::to_string(n) : clean;
        while (used.count(candidate)) candidate = clean + "_" + std::to_string(++n);
        used.insert(candidate);

        const std::string* ixml = nullptr;
        if (r.eventIxml && layer.eventIdx >= 0 && layer.eventIdx < (int32_t)r.eventIxml->size() &&
            !(*r.eventIxml)[layer.eventIdx].empty())
            ixml = &(*r.eventIxml)[layer.eventIdx];
        FileJob job = NewFileJob(c, "clip", "a clip", 2);
        const std::string name = DeliveredFileName(c, c.base + " - " + candidate, job.id);
        job.path = c.folder + "/Clips/" + name + ".wav";
        job.description = candidate;
        job.format = "stereo";
        job.seconds = (double)frames / c.rate;
        job.start = v.startTime + c.tc;
        job.index = layer.eventIdx;
        job.write = [&c, i, frames, ixml](const FileJob& j) {
            // Delivered whole at its own position: its gains and fades, no pan, no master.
            if (c.engine.voices[i].windowed) return WriteWindowedClip(c, i, frames, ixml, j);
            const HeldVoice held(c.engine, i);
            const MixVoice& v = held.voice();
            std::vector<float> left((size_t)frames, 0.0f), right((size_t)frames, 0.0f);
            VoiceGainParams params;
            const float fadeIn = i < c.engine.voiceFadeIn.size() ? c.engine.voiceFadeIn[i] : 0.04f;
            const float fadeOut = i < c.engine.voiceFadeOut.size() ? c.engine.voiceFadeOut[i] : 0.05f;
            params.baseGain = v.gain * v.normGain * v.eventGain *
                              (v.bus >= 0 && v.bus < kMixBusses ? BusGain(c.engine, v.bus) : 1.0f);
            params.fadeIn = std::max(fadeIn, 0.002f);
            params.fadeOut = std::max(fadeOut, 0.002f);
            params.secondsPerFrame = 1.0f / (float)c.rate;
            params.curvePerSecond = v.duration > 0.0f ? 1.0f / v.duration : 0.0f;
            params.noIntensityCurve = 1;  // the voice's own level curves stay
            const bool stereo = v.stereo && !v.samplesRight.empty();
            for (int64_t k = 0; k < frames; k++) {
                const float e = LevelCurveGain(v, params, k);
                left[k] = e * v.samples[k];
                right[k] = e * (stereo && k < (int64_t)v.samplesRight.size() ? v.samplesRight[k] : v.samples[k]);
            }
            return WriteBWFStereo(j.path, left.data(), right.data(), frames, c.rate, j.start, j.description.c_str(),
                                  ixml);
        };
        jobs.push_back(std::move(job));
    }
    if (!RunFileJobs(c, jobs, ExportWriterCount())) return false;
    LogLine("[ExportWAV] %d clips written to %s/Clips/\n", (int)jobs.size(), c.folder.c_str());
    return true;
}

// Bytes of float buffers a kind holds at once. Only files rendered whole hold the range: a short
// speaker layout's mixdown (with the reverb's send, return and taps), short spatial stems, a short
// reverb stem or stereo mixdown's reverb, and mono or multichannel tracks; longer ones and stereo
// stems and tracks are rendered a block at a time as they are written, and clips hold their own
// voice, up to one per writer at a time.
int64_t RenderMemoryBytes(const Call& c, const std::vector<TrackFile>& tracks)
{
    const WavExportRequest& r = c.request;
    const bool reverb = r.reverb && r.reverb->enabled.load();
    int64_t floats = 0;
    switch (r.kind) {
    case 0:
        if (r.layout == 0)
            floats = reverb && RenderedWhole(c, 2) ? EstimateAudioBytes(c.frames, 2, 4) : 0;  // returned in place
        else if (RenderedWhole(c, SpatialWholeChannels(c, true)))
            floats = EstimateAudioBytes(c.frames, SpatialWholeChannels(c, true), 4);
        break;
    case 1:
        if (r.layout != 0 && RenderedWhole(c, SpatialWholeChannels(c, false)))
            floats = EstimateAudioBytes(c.frames, SpatialWholeChannels(c, false), 4);
        break;
    case 2:
        for (const TrackFile& f : tracks)
            if (f.channels != 2 && RenderedWhole(c, std::max(f.channels, 2)))
                floats = std::max(floats, EstimateAudioBytes(c.frames, std::max(f.channels, 2), 4));
        break;
    default: {
        std::vector<int64_t> clips;
        for (const MixVoice& v : c.engine.voices)
            if (v.frameCount >= 1) clips.push_back(EstimateAudioBytes(v.frameCount, 2, 4));
        const size_t writers = std::min(clips.size(), (size_t)std::max(1, ExportWriterCount()));
        std::partial_sort(clips.begin(), clips.begin() + writers, clips.end(), std::greater<int64_t>());
        for (size_t i = 0; i < writers; i++) floats += clips[i];
    }
    }
    // The reverb stem: its send and return pairs.
    if (r.kind != 0 && r.reverbStem && reverb && RenderedWhole(c, 4))
        floats = std::max(floats, EstimateAudioBytes(c.frames, 4, 4));
    return floats;
}

// Refuses (with a reason) when the largest file would not fit on the disk or the render's float
// buffers would not fit in memory: the out-of-memory killer would end the program without a word.
bool RoomForLargestFile(const Call& c, const TrackLayout& trackLayout)
{
    const WavExportRequest& r = c.request;
    const int channels = r.layout != 0 ? (int)GetSpatialFormat(r.layout).speakers.size() : 2;
    std::vector<TrackFile> tracks;
    if (r.kind == 2) tracks = PlanTrackFiles(c, trackLayout);
    int64_t bytes = 0;
    switch (r.kind) {
    case 0:
    case 1: bytes = EstimateAudioBytes(c.frames, channels, 3); break;
    case 2:
        // The widest track file: a stereo or multichannel track is larger than a mono one.
        bytes = EstimateAudioBytes(c.frames, 1, 3);
        for (const TrackFile& f : tracks) bytes = std::max(bytes, EstimateAudioBytes(c.frames, f.channels, 3));
        break;
    default:
        for (const MixVoice& v : c.engine.voices)
            if (v.frameCount >= 1) bytes = std::max(bytes, EstimateAudioBytes(v.frameCount, 2, 3));
    }
    if (r.kind != 0 && r.reverbStem && r.reverb && r.reverb->enabled.load())
        bytes = std::max(bytes, EstimateAudioBytes(c.frames, 2, 3));
    uint64_t free = 0;
    if (AvailableDiskBytes && AvailableDiskBytes(c.folder, free) && bytes >= 1 && free < (uint64_t)bytes) {
        char text[160];
        std::snprintf(text, sizeof text,
                      "disk full (%.0f MB free, a single file needs %.0f MB) - WAV export refused before rendering",
                      free / 1048576.0, bytes / 1048576.0);
        SetExportFailureReason(text);
        return false;
    }
    const int64_t floats = RenderMemoryBytes(c, tracks);
    uint64_t memory = 0;
    if (AvailableMemoryBytes && AvailableMemoryBytes(memory) && floats >= 1 && memory < (uint64_t)floats) {
        char text[160];
        std::snprintf(text, sizeof text,
                      "not enough memory (%.0f MB available, the render needs %.0f MB) - WAV export refused before "
                      "rendering",
                      memory / 1048576.0, floats / 1048576.0);
        SetExportFailureReason(text);
        return false;
    }
    if (bytes > 4293918720LL)
        LogLine("[ExportWAV] largest file ~%.2f GB - files past 4 GB are written as RF64\n",
                    bytes / 1073741824.0);
    return true;
}

// The range, its frames, the master gain and the start timecode of a call; false when the
// engine is not ready or the range is empty.
bool SetUpRange(Call& c, double totalDuration, double rangeStart, double rangeEnd)
{
    const WavExportRequest& request = c.request;
    if (rangeStart >= 0.0 && rangeEnd > rangeStart) {
        c.start = rangeStart;
        c.duration = rangeEnd - rangeStart;
    } else {
        c.duration = totalDuration;
    }
    if (!c.engine.voicesReady.load() || !(c.duration > 0.0) || c.rate < 1) return false;
    c.frames = (int64_t)(c.rate * c.duration);
    if (c.frames < 1) return false;
    c.master = request.useMasterGain ? c.engine.masterGain.load() : 1.0f;
    c.tc = request.startTC;
    if (request.frameRate > 0.0f) {
        const TimecodeBase tb = MakeTimecodeBase(request.frameRate, false);
        c.tc = FramesToSeconds(SecondsToFrames(c.tc, tb), tb);
    }
    c.startSeconds = c.start + c.tc;
    return true;
}

}  // namespace

bool (*AvailableMemoryBytes)(uint64_t& bytes) = ReadMemAvailable;

bool DeliveryRenderedWhole(const MixEngine& engine, int64_t frames, int channels)
{
    return EstimateAudioBytes(frames, channels, 4) <= (int64_t)(AudioBudgetOf(engine) / 16);
}

bool StreamReverbReturnPair(const MixEngine& engine, const ReverbSettings& reverb, int32_t sampleRate,
                            double rangeStart, double seconds, const std::string& scratchFolder,
                            const std::function<bool(int channel, int64_t frames, const ReverbChannelFill& fill)>& write)
{
    // The sends are planned from the voices alone (MixBusesOffline reads no layer).
    const std::string noFolder;
    const std::vector<Layer> noLayers;
    WavExportRequest request;
    request.reverb = &reverb;
    Call c{noFolder, noLayers, engine, sampleRate, request};
    c.start = std::max(0.0, rangeStart);
    c.duration = seconds;
    if (!engine.voicesReady.load() || !(seconds > 0.0) || sampleRate < 1) return false;
    c.frames = (int64_t)(c.rate * c.duration);
    if (c.frames < 1) return false;
    // The right channel rendered beside the left is kept in an unnamed scratch file until its own
    // file is written; without one (or once a write to it fails) the return is rendered again.
    MixScratch kept;
    kept.channels = 1;
    bool keeping = kept.Open(scratchFolder);
    int64_t keptFrames = 0;
    std::vector<float> left, right;
    auto rendered = [&](int channel, bool keepRight) {
        auto sends = std::make_shared<StereoVoiceStream>(c, PlanReverbSends(c, false));
        auto wet = std::make_shared<ReverbReturnStream>(reverb, c.rate);
        return ReverbChannelFill([&, sends, wet, channel, keepRight](int64_t start, int64_t count, float* samples) {
            left.assign((size_t)count, 0.0f);
            right.assign((size_t)count, 0.0f);
            sends->Fill(start, count, left.data(), right.data());
            wet->Process(left.data(), right.data(), count, nullptr);
            const std::vector<float>& mine = channel == 0 ? left : right;
            std::copy(mine.begin(), mine.end(), samples);
            if (keepRight && keeping) {
                const float* in[1] = {right.data()};
                keeping = start == keptFrames && kept.WriteChannels(start, count, in);
                keptFrames = keeping ? start + count : keptFrames;
            }
        });
    };
    write(0, c.frames, rendered(0, true));
    if (keeping && keptFrames == c.frames) {
        write(1, c.frames, [&](int64_t start, int64_t count, float* samples) {
            float* out[1] = {samples};
            if (!kept.ReadChannels(start, count, out)) std::fill(samples, samples + count, 0.0f);
        });
    } else {
        write(1, c.frames, rendered(1, false));
    }
    return true;
}

float MeasureMixLoudnessGain(const std::vector<Layer>& layers, const MixEngine& engine, int32_t sampleRate,
                             double totalDuration, const WavExportRequest& request, double rangeStart, double rangeEnd)
{
    const std::string noFolder;
    Call c{noFolder, layers, engine, sampleRate, request};
    if (!request.normalise || !SetUpRange(c, totalDuration, rangeStart, rangeEnd)) return 1.0f;
    if (request.layout == 0) {
        float gain = 1.0f;
        return StreamStereoMix(c, nullptr, std::string(), gain) ? gain : 1.0f;
    }
    const SpatialFormat layout = GetSpatialFormat(request.layout);
    if (!RenderedWhole(c, SpatialWholeChannels(c, true))) return MeasureSpatialMixGain(c, layout);
    std::vector<std::vector<float>> mix = RenderSpatial(c, layout, [](const MixVoice&) { return true; }, true);
    return NormaliseToLUFS(mix, c.frames, c.rate, request.lufsTarget);
}

std::string BusTrackName(const TrackLayout& layout, int32_t bus, int32_t n)
{
    const Bus& b = layout.busses[std::clamp(bus, 0, kMaxBusses - 1)];
    char buffer[64];
    int32_t first = 0;
    for (int32_t g = 0; g < std::min(b.trackGroupCount, kMaxBusTrackGroups); g++) {
        const BusTrackGroup& group = b.trackGroups[g];
        if (group.n <= 0) continue;
        if (n >= first && n < first + group.n) {
            if (group.label[0]) {
                std::snprintf(buffer, sizeof buffer, "%s %s %d", b.name, group.label, n - first + 1);
                return buffer;
            }
            break;
        }
        first += group.n;
    }
    std::snprintf(buffer, sizeof buffer, "%s %02d", b.name, n + 1);
    return buffer;
}

int32_t ExportWAV(const std::string& outputFolder, const std::vector<Layer>& layers, const MixEngine& engine,
                  int32_t sampleRate, const TrackLayout& trackLayout, double totalDuration,
                  const WavExportRequest& request, double rangeStart, double rangeEnd)
{
    ExportRollback rollback;
    ExportWriterScope scope(rollback);  // rolls back unless committed
    const bool previousRF64 = ExportAllowsRF64;
    ExportAllowsRF64 = true;
    struct RestoreRF64 {
        bool value;
        ~RestoreRF64() { ExportAllowsRF64 = value; }
    } restore{previousRF64};

    if (!CreateExportFolders(rollback, outputFolder)) {
        SetExportFailureReason("the delivery folder could not be created");
        return 0;
    }
    if (!CheckDiskSpaceBeforeExport(outputFolder, "WAV export")) return 0;
    BeginExportInto(rollback, outputFolder);  // listed while it runs; what a killed export left here, first
    Call c{outputFolder, layers, engine, sampleRate, request};
    if (!SetUpRange(c, totalDuration, rangeStart, rangeEnd)) return 0;
    if (!RoomForLargestFile(c, trackLayout)) return 0;
    std::string base = request.sessionName;
    if (base.empty()) {
        std::string folder = outputFolder;
        while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
        base = folder.substr(folder.find_last_of('/') + 1);
    }
    if (base.empty()) base = "Zelkora";
    c.base = SanitizeFileName(base, 100);
    c.seconds = (double)c.frames / sampleRate;

    const size_t recordedBefore = request.writtenFiles ? request.writtenFiles->size() : 0;
    bool ok = true;
    if (request.kind != 0) ok = WriteReverbStem(c);
    if (ok) {
        switch (request.kind) {
        case 0: ok = WriteMixdown(c); break;
        case 1: ok = WriteStems(c, trackLayout); break;
        case 2: ok = WriteTracks(c, trackLayout); break;
        case 3: ok = WriteClips(c, rangeStart, rangeEnd); break;
        default: ok = false;
        }
    }
    if (!ok) {
        ResetBWFMetadata();
        // The kind's files are rolled back: the ledger hashes whatever stands at their paths.
        if (request.writtenFiles)
            for (size_t i = recordedBefore; i < request.writtenFiles->size(); i++)
                (*request.writtenFiles)[i].pcmHashKnown = false;
        return 0;
    }
    CommitExport(rollback);
    return c.written;
}
