#include "interchange/aaf_export.h"

#include <algorithm>
#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <set>
#include <span>

#include <sndfile.h>
#include <unistd.h>

#include "base/timecode.h"
#include "audio/mix_engine.h"
#include "audio/reverb_settings.h"
#include "export/bwf_writer.h"
#include "audio/channel_map.h"
#include "export/channel_plan.h"
#include "export/delivery_fit.h"
#include "audio/spatial_format.h"
#include "export/export_counters.h"
#include "export/export_rollback.h"
#include "export/file_names.h"
#include "export/fold_comp.h"
#include "export/offline_render.h"
#include "interchange/aaf_export_plan.h"
#include "interchange/aaf_writer.h"
#include "interchange/clip_name_tags.h"
#include "export/print_identity.h"
#include "export/wav_export.h"
#include "ledger/print_recording.h"
#include "library/multi_mono.h"
#include "library/sound_file_handle.h"
#include "model/event.h"
#include "model/project.h"
#include "render/export_reads.h"
#include "render/fill_render.h"
#include "render/layer_chain.h"
#include "render/voice_feed.h"
#include "audio/level_primitives.h"
#include "base/session_log.h"

namespace fs = std::filesystem;

std::vector<std::pair<std::string, int32_t>> DeliveredClipNames;

namespace {

constexpr int64_t kAafEssenceLimitBytes = 4293918720LL;
const char* const kEssenceTooLarge =
    "an AAF essence file would exceed the WAV 4 GB limit - refused before rendering (a WAV export writes RF64)";
constexpr int64_t kGroupStride = int64_t(1) << 20;

// Bytes of a mono 24-bit essence of frames samples.
int64_t MonoEssenceBytes(int64_t frames) { return frames > 0 ? frames * 3 : 0; }

std::string FileNamePart(const std::string& path)
{
    const size_t slash = path.find_last_of("/\\");
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// What one export shares between its layers.
struct AafExportRun {
    const AafExportInputs& in;
    PrintIdentity identity;
    std::string essenceDir;
    AafWriteRequest request;
    AafMultichannelPlan multichannel;
    int64_t sessionStartSamples = 0;
    double sessionStartSeconds = 0.0;
    double samplesPerFrame = 0.0;
    bool failed = false;  // an essence write failed or a layer had no audio

    int64_t Snap(int64_t n) const { return SnapToFrameGrid(n, in.snapToFrames, samplesPerFrame); }
};

// The layer being exported and its plan values.
struct LayerClips {
    int32_t index = 0;
    const Layer* layer = nullptr;
    const MixVoice* voice = nullptr;
    int32_t aafTrack = 0;
    bool combined = false;
    int64_t groupKey = 0;
    int32_t fadeIn = 0, fadeOut = 0;
    AafVolumeEnvelope envelope;
    float gainScale = 1.0f;  // on the voice's gain: a clip whose essence was scaled down to stay in range
};

// position: the voice's place in the engine's list, -1 for a fold comp's voice.
const MixVoice* FindVoiceForLayer(const AafExportInputs& in, int32_t index, int64_t* position = nullptr)
{
    if (position) *position = -1;
    if (in.mix && in.voicesInStep)
        for (size_t v = 0; v < in.mix->voices.size(); ++v)
            if (in.mix->voices[v].layerIndex == index) {
                if (position) *position = static_cast<int64_t>(v);
                return &in.mix->voices[v];
            }
    if (in.foldComps)
        for (const MixVoice& v : *in.foldComps)
            if (v.layerIndex == index) return &v;
    return nullptr;
}

bool TakesPart(const Layer& layer)
{
    return !layer.filepath.empty() && !layer.muted && layer.foldRole != 1 && layer.foldRole != 3;
}

bool InRange(const AafExportInputs& in, const Layer& layer)
{
    const bool ranged = in.rangeStart >= 0.0f && in.rangeEnd > in.rangeStart;
    return !ranged || (layer.startTime + layer.duration > in.rangeStart && in.rangeEnd > layer.startTime);
}

void RegisterDeliveredClip(const std::string& name, int32_t layerIndex)
{
    const std::string key = ClipTagStem(name);
    if (key.empty()) return;
    for (const auto& [existing, index] : DeliveredClipNames)
        if (existing == key) return;
    DeliveredClipNames.emplace_back(key, layerIndex);
}

void AppendClip(AafExportRun& run, const std::string& path, int64_t start, int64_t length, int64_t sourceOffset,
                int64_t essenceLength, int32_t track, int32_t fadeIn, int32_t fadeOut,
                const AafVolumeEnvelope& envelope, float gain)
{
    AafWriteRequest& r = run.request;
    r.essencePaths.push_back(path);
    r.sourceNames.push_back(FileNamePart(path));
    r.clipStarts.push_back(start);
    r.clipLengths.push_back(length);
    r.clipSourceOffsets.push_back(sourceOffset);
    r.essenceLengths.push_back(essenceLength);
    r.clipTracks.push_back(track);
    r.fadeInLengths.push_back(fadeIn);
    r.fadeOutLengths.push_back(fadeOut);
    r.volumeEnvelopes.push_back(envelope);
    r.clipGains.push_back(gain);
}

float VoiceGain(const MixVoice& voice) { return voice.gain * voice.normGain * voice.eventGain; }

void AddAafClip(AafExportRun& run, const LayerClips& lc, const std::string& path, int64_t essenceLength, int64_t head,
                int32_t channel)
{
    run.multichannel.groupKeys.resize(run.request.essencePaths.size(), -1);
    run.multichannel.channelIndices.resize(run.request.essencePaths.size(), 0);
    run.multichannel.groupKeys.push_back(lc.groupKey);
    run.multichannel.channelIndices.push_back(channel);
    const Layer& layer = *lc.layer;
    // Positions count from the composition's start; its timecode track says which timecode that is.
    // The clip starts on the sample the WAV deliveries and the monitor place its voice at.
    const int64_t start = run.Snap(TimelineFrame(layer.startTime + layer.deconOffset, run.in.sampleRate));
    AppendClip(run, path, start, run.Snap(lc.voice->frameCount), head, essenceLength,
               lc.combined ? lc.aafTrack : lc.aafTrack + channel, lc.fadeIn, lc.fadeOut, lc.envelope,
               VoiceGain(*lc.voice) * lc.gainScale);
    RegisterDeliveredClip(FileNamePart(path), lc.index);
}

void AddFillChunkClips(AafExportRun& run, const LayerClips& lc, const std::string& path, int64_t essenceLength,
                       int32_t channel)
{
    const Layer& layer = *lc.layer;
    FillChunkPlan plan;
    plan.chunks = layer.fillChunks;
    plan.pitchRatio = PitchRatio(layer.pitchShift);
    // The chunks start where the voice does: the layer's start moved by its deconfliction offset.
    plan.clipStart = run.Snap(TimelineFrame(layer.startTime + layer.deconOffset, run.in.sampleRate));
    plan.voiceFrames = lc.voice->frameCount;
    plan.essenceLength = essenceLength;
    plan.fadeIn = lc.fadeIn;
    plan.fadeOut = lc.fadeOut;
    plan.envelope = lc.envelope;
    plan.snapToFrames = run.in.snapToFrames;
    plan.samplesPerFrame = run.samplesPerFrame;
    for (const FillChunkClip& clip : PlanFillChunkClips(plan)) {
        run.multichannel.groupKeys.resize(run.request.essencePaths.size(), -1);
        run.multichannel.channelIndices.resize(run.request.essencePaths.size(), 0);
        run.multichannel.groupKeys.push_back(lc.groupKey + clip.chunk);
        run.multichannel.channelIndices.push_back(channel);
        AppendClip(run, path, clip.start, clip.length, clip.sourceOffset, essenceLength,
                   lc.combined ? lc.aafTrack : lc.aafTrack + channel, clip.fadeIn, clip.fadeOut, clip.envelope,
                   VoiceGain(*lc.voice));
        RegisterDeliveredClip(FileNamePart(path), lc.index);
    }
}

// A voice held as a window (an hours-long fill), read in order a window at a time for an essence
// written while it is rendered: never held whole. When more than one file reads a pitched one (a
// pair's right channel, a declared track's speakers), the windows the first file renders are kept
// in an unnamed scratch file in scratchFolder, both channels, and the later files read them back
// instead of resampling every window again; without the scratch file they render again. (A plain
// fill's window is a copy of its chunks, rendered again faster than it is read back.)
struct WindowedVoiceReader {
    const MixEngine& engine;
    const Layer& layer;
    int rate = 0;
    int64_t frames = 0;
    MixVoice window;
    bool failed = false;
    std::string scratchFolder;  // empty: nothing is kept (see KeepWindowsFor)
    bool keepLeft = true;       // false: only the right channel is read again (a pair's second file)
    int scratch = -1;
    int64_t kept = 0;  // frames [0, kept) of the kept channels are in the scratch file
    bool keptStereo = false;
    int64_t rightAt = 0;  // where the right channel starts in the scratch file, in floats

    ~WindowedVoiceReader()
    {
        if (scratch >= 0) ::close(scratch);
    }

    // Channel c's frames [start, start + count) into out (c 1 is the left one for a mono voice).
    void Read(int c, int64_t start, int64_t count, float* out)
    {
        std::fill(out, out + count, 0.0f);
        const int64_t held = static_cast<int64_t>(window.samples.size());
        const bool inWindow = held > 0 && window.windowStart <= start && start + count <= window.windowStart + held;
        if (!inWindow && !failed && start < frames && ReadKept(c, start, std::min(count, frames - start), out)) return;
        if (!inWindow && start < frames && !failed) {
            if (!RenderVoiceWindow(engine, layer, static_cast<uint32_t>(rate), frames, start,
                                   std::max(count, VoiceWindowFrames(rate)), window)) {
                failed = true;
                window.samples.clear();
                window.samplesRight.clear();
            } else {
                Keep();
            }
        }
        const VoiceChannel& from =
            c == 1 && window.stereo && !window.samplesRight.empty() ? window.samplesRight : window.samples;
        const int64_t first = std::max(start, window.windowStart);
        const int64_t end = std::min(start + count, window.windowStart + static_cast<int64_t>(from.size()));
        for (int64_t i = first; i < end; ++i) out[i - start] = from[static_cast<size_t>(i - window.windowStart)];
    }

private:
    // The left channel's frame i sits at float i of the scratch file, the right one's at rightAt + i.
    bool WriteAll(const float* data, int64_t count, int64_t at)
    {
        const char* p = reinterpret_cast<const char*>(data);
        size_t left = static_cast<size_t>(count) * sizeof(float);
        off_t offset = static_cast<off_t>(at) * static_cast<off_t>(sizeof(float));
        while (left > 0) {
            const ssize_t n = ::pwrite(scratch, p, left, offset);
            if (n <= 0) return false;
            p += n;
            left -= static_cast<size_t>(n);
            offset += n;
        }
        return true;
    }

    // The window just rendered, where it carries on what is kept.
    void Keep()
    {
        if (scratchFolder.empty() || window.windowStart > kept) return;
        if (scratch < 0) {
            keptStereo = window.stereo && !window.samplesRight.empty();
            keepLeft = keepLeft || !keptStereo;  // a mono voice's every file reads its one channel
            rightAt = keepLeft ? frames : 0;
            // Only with room to spare beside the essence files still to be written (up to eight
            // float channels): a delivery is never cut short for the sake of speed.
            const uint64_t need = static_cast<uint64_t>(frames) * sizeof(float) *
                                  ((keepLeft ? 1 : 0) + (keptStereo ? 1 : 0) + 8);
            uint64_t room = 0;
            if (!AvailableDiskBytes(scratchFolder, room) || room < need + (uint64_t(64) << 20)) {
                scratchFolder.clear();
                return;
            }
            std::string name = scratchFolder + "/.window_scratch_XXXXXX";
            scratch = ::mkstemp(name.data());
            if (scratch < 0) {
                scratchFolder.clear();
                return;
            }
            ::unlink(name.c_str());
        }
        const int64_t top = std::min(frames, window.windowStart + static_cast<int64_t>(window.samples.size()));
        if (top <= kept) return;
        const int64_t skip = kept - window.windowStart;
        bool ok = !keepLeft || WriteAll(window.samples.data() + skip, top - kept, kept);
        if (ok && keptStereo) ok = window.samplesRight.size() >= static_cast<size_t>(top - window.windowStart) &&
                                   WriteAll(window.samplesRight.data() + skip, top - kept, rightAt + kept);
        if (!ok) {
            // Out of room for it: the later files render their windows again.
            ::close(scratch);
            scratch = -1;
            scratchFolder.clear();
            return;
        }
        kept = top;
    }

    bool ReadKept(int c, int64_t start, int64_t count, float* out)
    {
        const bool right = c == 1 && keptStereo;
        if (scratch < 0 || start + count > kept || (!right && !keepLeft)) return false;
        const int64_t at = (right ? rightAt : 0) + start;
        char* p = reinterpret_cast<char*>(out);
        size_t left = static_cast<size_t>(count) * sizeof(float);
        off_t offset = static_cast<off_t>(at) * static_cast<off_t>(sizeof(float));
        while (left > 0) {
            const ssize_t n = ::pread(scratch, p, left, offset);
            if (n <= 0) {
                std::fill(out, out + count, 0.0f);
                return false;
            }
            p += n;
            left -= static_cast<size_t>(n);
            offset += n;
        }
        return true;
    }
};

// Where a windowed voice read by `files` files keeps its windows: the essence folder when more than
// one file reads a pitched voice, else nowhere.
std::string KeepWindowsFor(const AafExportRun& run, const Layer& layer, int files)
{
    return files > 1 && FillVoiceShapeOf(layer, run.in.sampleRate).pitched ? run.essenceDir : std::string();
}

// Every essence is checked against the WAV limit before it is written, whole-source renders too.
bool WriteEssence(AafExportRun& run, const std::string& path, const std::vector<float>& samples, double timeReference,
                  const char* description)
{
    if (MonoEssenceBytes(static_cast<int64_t>(samples.size())) > kAafEssenceLimitBytes) {
        SetExportFailureReason(kEssenceTooLarge);
        run.failed = true;
        return false;
    }
    if (!WriteBWFClipMono(path, samples.data(), static_cast<int32_t>(samples.size()), run.in.sampleRate,
                          std::max(0.0, timeReference), description)) {
        if (ExportFailureReason.empty()) SetExportFailureReason("could not write AAF essence '" + FileNamePart(path) + "'");
        run.failed = true;
        return false;
    }
    return true;
}

// WriteEssence of a channel rendered while it is written (the same file).
bool WriteEssenceStreamed(AafExportRun& run, const std::string& path, int64_t frames, double timeReference,
                          const char* description, const ReverbChannelFill& fill)
{
    if (MonoEssenceBytes(frames) > kAafEssenceLimitBytes) {
        SetExportFailureReason(kEssenceTooLarge);
        run.failed = true;
        return false;
    }
    if (!WriteBWFClipMonoStreamed(path, frames, run.in.sampleRate, std::max(0.0, timeReference), description, fill)) {
        if (ExportFailureReason.empty()) SetExportFailureReason("could not write AAF essence '" + FileNamePart(path) + "'");
        run.failed = true;
        return false;
    }
    return true;
}

std::string EssencePath(const AafExportRun& run, const LayerClips& lc, int kind, const std::string& suffix)
{
    return run.essenceDir + "/" +
           EssenceFileName(*lc.layer, lc.index, run.in.busNames, run.identity.printToken, kind, suffix);
}

// The layer's source section with handles, as the layer plays it: mono or a left/right pair (a
// missing right channel is the left one), resampled by the layer's pitch ratio. False when the
// source gave nothing.
bool RenderLayerSection(const Layer& layer, float start, float length, float handle, int rate,
                        std::vector<float>& left, std::vector<float>& right, int32_t& head)
{
    const bool stereo = layer.fmt != 0;
    uint8_t hasRight = 0;
    head = 0;
    const bool ok = stereo ? ReadSourceStereoWithHandles(layer.filepath, start, length, handle, handle, rate, left,
                                                         right, head, hasRight)
                           : ReadSourceMonoWithHandles(layer.filepath, start, length, handle, handle, rate, left, head);
    if (!ok || left.empty()) return false;
    if (stereo && (!hasRight || right.empty())) right = left;
    const double ratio = PitchRatio(layer.pitchShift);
    if (ratio != 1.0) {
        ResampleByRatio(left, ratio);
        if (stereo) ResampleByRatio(right, ratio);
        head = ScaleHeadForPitch(head, ratio);
    }
    return true;
}

// Whole-source fill file cut into the voice's chunks.
bool ExportFillWholeSource(AafExportRun& run, const LayerClips& lc)
{
    const Layer& layer = *lc.layer;
    const bool stereo = layer.fmt != 0;
    std::vector<float> left, right;
    int32_t head = 0;
    if (!RenderLayerSection(layer, 0.0f, 999999.0f, 0.0f, run.in.sampleRate, left, right, head)) return false;
    const double timeRef = layer.startTime + run.sessionStartSeconds;
    bool any = false;
    const int channels = stereo ? 2 : 1;
    for (int c = 0; c < channels; ++c) {
        const std::vector<float>& samples = c == 0 ? left : right;
        const std::string path = EssencePath(run, lc, 1, stereo ? (c == 0 ? ".L.wav" : ".R.wav") : ".wav");
        if (!WriteEssence(run, path, samples, timeRef, nullptr)) continue;
        AddFillChunkClips(run, lc, path, static_cast<int64_t>(samples.size()), c);
        any = true;
    }
    return any;
}

// The layer's section re-read from its source with handles; false hands it to the cached render.
bool ExportWithHandles(AafExportRun& run, const LayerClips& lc)
{
    const Layer& layer = *lc.layer;
    const float h = run.in.handleSeconds < 0.0f ? 999999.0f : run.in.handleSeconds;
    const bool stereo = layer.fmt != 0;
    std::vector<float> left, right;
    int32_t head = 0;
    if (!RenderLayerSection(layer, layer.sourceOffset, layer.sourceDuration, h, run.in.sampleRate, left, right, head)) {
        ExportClipsFromCache.fetch_add(1);
        LogLine("[Export] AAF: source '%s' could not be re-read for handles - clip %d ships its cached render (no "
                    "handles)\n",
                    FileNamePart(layer.filepath).c_str(), lc.index);
        return false;
    }
    const double timeRef =
        layer.startTime + layer.deconOffset + run.sessionStartSeconds - static_cast<double>(head) / run.in.sampleRate;
    const int channels = stereo ? 2 : 1;
    for (int c = 0; c < channels; ++c) {
        const std::vector<float>& samples = c == 0 ? left : right;
        const std::string path = EssencePath(run, lc, 0, stereo ? (c == 0 ? ".L.wav" : ".R.wav") : ".wav");
        if (WriteEssence(run, path, samples, timeRef, nullptr))
            AddAafClip(run, lc, path, static_cast<int64_t>(samples.size()), head, c);
    }
    return true;
}

// The speakers of a source file's channels, read as the live mix and the WAV deliveries read them:
// with the interpretation the library gives the file (an ambisonic 4-channel file is no quad, a
// discrete one keeps its channels in their order). One unmapped channel when it cannot be opened.
ChannelMap ReadSourceSpeakers(const std::string& path, int channelOrderFallback)
{
    SF_INFO info{};
    SNDFILE* file = OpenSoundFileForReading(path, info);
    if (!file) return MapSourceChannels(nullptr, 1, channelOrderFallback, 0);
    ChannelMap map =
        MapSourceChannels(file, std::max(1, info.channels), channelOrderFallback, GetChannelInterpretation(path));
    sf_close(file);
    return map;
}

// Slot of source channel c on the layer's track: film order on a combined track where the
// speaker has a place, else the channel's own index.
int32_t SourceChannelSlot(const AafExportRun& run, const LayerClips& lc, const ChannelMap& map, int c)
{
    if (!lc.combined || c >= static_cast<int>(map.speakers.size())) return c;
    auto it = run.multichannel.trackChannels.find(lc.aafTrack);
    const int film = FilmChannelIndex(map.speakers[c], it == run.multichannel.trackChannels.end() ? 0 : it->second);
    return film >= 0 ? film : c;
}

// Every source channel of a section (whole source for a fill), resampled by the pitch ratio.
bool RenderLayerSource(const Layer& layer, float start, float length, float handle, int rate,
                       std::vector<std::vector<float>>& channels, int32_t& head)
{
    int32_t count = 0;
    head = 0;
    if (!ReadSourceChannelsWithHandles(layer.filepath, start, length, handle, handle, rate, channels, head, count) ||
        channels.empty() || channels[0].empty())
        return false;
    const double ratio = PitchRatio(layer.pitchShift);
    if (ratio != 1.0) {
        for (std::vector<float>& channel : channels) ResampleByRatio(channel, ratio);
        head = ScaleHeadForPitch(head, ratio);
    }
    return true;
}

void CutRequestBack(AafExportRun& run, size_t clips)
{
    AafWriteRequest& r = run.request;
    r.essencePaths.resize(std::min(r.essencePaths.size(), clips));
    r.sourceNames.resize(std::min(r.sourceNames.size(), clips));
    r.clipStarts.resize(std::min(r.clipStarts.size(), clips));
    r.clipLengths.resize(std::min(r.clipLengths.size(), clips));
    r.clipSourceOffsets.resize(std::min(r.clipSourceOffsets.size(), clips));
    r.essenceLengths.resize(std::min(r.essenceLengths.size(), clips));
    r.clipTracks.resize(std::min(r.clipTracks.size(), clips));
    r.fadeInLengths.resize(std::min(r.fadeInLengths.size(), clips));
    r.fadeOutLengths.resize(std::min(r.fadeOutLengths.size(), clips));
    r.volumeEnvelopes.resize(std::min(r.volumeEnvelopes.size(), clips));
    r.clipGains.resize(std::min(r.clipGains.size(), clips));
    run.multichannel.groupKeys.resize(std::min(run.multichannel.groupKeys.size(), clips));
    run.multichannel.channelIndices.resize(std::min(run.multichannel.channelIndices.size(), clips));
}

// A fill layer's whole source with its own channels, cut into the voice's chunks.
bool ExportFillSourceChannels(AafExportRun& run, const LayerClips& lc)
{
    const Layer& layer = *lc.layer;
    std::vector<std::vector<float>> channels;
    int32_t head = 0;
    if (!RenderLayerSource(layer, 0.0f, 999999.0f, 0.0f, run.in.sampleRate, channels, head)) return false;
    const ChannelMap map = ReadSourceSpeakers(layer.filepath, run.in.channelOrderFallback);
    const size_t before = run.request.essencePaths.size();
    for (size_t c = 0; c < channels.size(); ++c) {
        const std::string path = EssencePath(run, lc, 1, ChannelSuffix(map.speakers, static_cast<int>(c)) + ".wav");
        if (!WriteEssence(run, path, channels[c], layer.startTime + run.sessionStartSeconds, nullptr)) {
            // The write left its reason and the run's failure: the export ends with this layer.
            CutRequestBack(run, before);
            LogLine("[Export] source-native fill fan-out failed mid-channel - rolled back, falling through\n");
            return false;
        }
        AddFillChunkClips(run, lc, path, static_cast<int64_t>(channels[c].size()),
                          SourceChannelSlot(run, lc, map, static_cast<int>(c)));
    }
    return true;
}

// The layer's section with its source's own channels; a channel that fails to write is left out.
bool ExportSourceChannels(AafExportRun& run, const LayerClips& lc)
{
    const Layer& layer = *lc.layer;
    const float h = !run.in.exportWithHandles ? 0.0f : run.in.handleSeconds < 0.0f ? 999999.0f : run.in.handleSeconds;
    std::vector<std::vector<float>> channels;
    int32_t head = 0;
    if (!RenderLayerSource(layer, layer.sourceOffset, layer.sourceDuration, h, run.in.sampleRate, channels, head))
        return false;
    const ChannelMap map = ReadSourceSpeakers(layer.filepath, run.in.channelOrderFallback);
    const double timeRef =
        layer.startTime + layer.deconOffset + run.sessionStartSeconds - static_cast<double>(head) / run.in.sampleRate;
    for (size_t c = 0; c < channels.size(); ++c) {
        const std::string path = EssencePath(run, lc, 0, ChannelSuffix(map.speakers, static_cast<int>(c)) + ".wav");
        if (WriteEssence(run, path, channels[c], timeRef, nullptr))
            AddAafClip(run, lc, path, static_cast<int64_t>(channels[c].size()), head,
                       SourceChannelSlot(run, lc, map, static_cast<int>(c)));
    }
    return true;
}

// A clip on a declared 5.1 or 7.1 track: spread into one file per speaker of the track, written
// even when silent. False (with the files deleted) when a channel could not be written.
// The handles of a fold comp: the sources of its members at the comp's edges, rendered before
// its first and after its last sample and mixed the way the comp mixes its members.
struct CompHandles {
    std::vector<std::vector<float>> head, tail;  // per comp channel
    int64_t frames = 0;                            // the length of each, before and after
};

int CompChannelCount(const MixVoice& comp)
{
    const size_t n = comp.extraChannels.size();
    if (comp.hasExtraChannels && (n == 6 || n == 8)) return static_cast<int>(n);
    return comp.stereo ? 2 : 1;
}

// One source frame into the comp's channels: through the gain matrix for more than two
// channels, else through the pan gains (LL, LR, RL, RR), a mono comp taking the sum at -3 dB.
void MixFrameIntoChannels(std::vector<std::vector<float>>& target, int64_t frame, float left, float right,
                          bool stereoSource, float gain, const std::vector<std::vector<float>>& matrix, const float pan[4])
{
    if (target.size() > 2) {
        for (size_t src = 0; src < (stereoSource ? 2u : 1u) && src < matrix.size(); ++src) {
            const float sample = src == 0 ? left : right;
            for (size_t c = 0; c < target.size() && c < matrix[src].size(); ++c)
                if (matrix[src][c] != 0.0f) target[c][static_cast<size_t>(frame)] += matrix[src][c] * sample * gain;
        }
        return;
    }
    const float a = left * gain, b = right * gain;
    float L = a * pan[0], R = a * pan[1];
    if (stereoSource) {
        L += b * pan[2];
        R += b * pan[3];
    }
    if (target.size() == 1) {
        target[0][static_cast<size_t>(frame)] += (L + R) * 0.70710677f;
    } else {
        target[0][static_cast<size_t>(frame)] += L;
        target[1][static_cast<size_t>(frame)] += R;
    }
}

CompHandles RenderCompHandles(const AafExportInputs& in, int32_t compIndex, const MixVoice& comp, float lfeSend)
{
    CompHandles out;
    const int rate = in.sampleRate;
    if (rate < 1 || comp.frameCount < 1 || !in.layers || compIndex < 0 ||
        compIndex >= static_cast<int32_t>(in.layers->size()) || in.handleSeconds == 0.0f || !in.mix)
        return out;
    const float seconds = in.handleSeconds < 0.0f ? 10.0f : in.handleSeconds;
    const int64_t h = static_cast<int64_t>(static_cast<double>(seconds) * rate + 0.5);
    if (h < 1) return out;
    const int channels = CompChannelCount(comp);
    out.head.assign(static_cast<size_t>(channels), std::vector<float>(static_cast<size_t>(h), 0.0f));
    out.tail = out.head;
    out.frames = h;
    const SpatialFormat order = GetSpatialFormat(channels == 6 ? 1 : 4);
    const double T0 = comp.startTime.load(), T1 = T0 + static_cast<double>(comp.frameCount) / rate;
    const auto& voices = in.mix->voices;
    for (size_t i = 0; i < in.layers->size(); ++i) {
        const Layer& member = (*in.layers)[i];
        if (member.foldRole != 1 || member.compIndex != compIndex || member.procMode == 1 || member.procMode == 3 ||
            member.filepath.empty())
            continue;
        int voiceIndex = -1;
        for (size_t v = 0; v < voices.size(); ++v)
            if (voices[v].layerIndex == static_cast<int32_t>(i)) voiceIndex = static_cast<int>(v);
        if (voiceIndex < 0 || voices[static_cast<size_t>(voiceIndex)].frameCount < 1) continue;
        const MixVoice& v = voices[static_cast<size_t>(voiceIndex)];
        const double start = v.startTime.load(), end = start + static_cast<double>(v.frameCount) / rate;
        const bool atHead = start <= T0 + 2.0 / rate, atTail = end >= T1 - 2.0 / rate;
        if (!atHead && !atTail) continue;
        // The handles continue the comp's body: the member at the level the comp gives it at its
        // edge (where the comp's clip fades took over from the member's own, as the fold render
        // decides it) and raised as the body was to its peak level, which the clip gain undoes.
        ClipPlacement placement = PlaceClipForExport(v, voiceIndex, *in.mix, 1.0f, rate, 0.0);
        const double half = 0.5 / rate;
        if (start <= T0 + half) placement.fadeIn = 0.0f;
        if (T1 - half <= end) placement.fadeOut = 0.0f;
        const float peakLevel = comp.gain > 0.0f ? 1.0f / comp.gain : 1.0f;
        const float firstGain = PlacedLevel(v, placement, 0) * peakLevel;
        const float lastGain = PlacedLevel(v, placement, v.frameCount - 1) * peakLevel;
        std::vector<float> left, right;
        int32_t memberHead = 0;
        if (!RenderLayerSection(member, member.sourceOffset, member.sourceDuration, seconds, rate, left, right, memberHead))
            continue;
        const bool stereo = member.fmt != 0 && !right.empty();
        const int64_t rendered = static_cast<int64_t>(left.size());
        const int64_t body = std::max<int64_t>(0, std::min<int64_t>(v.frameCount, rendered - memberHead));
        const int64_t memberTail = std::max<int64_t>(0, rendered - memberHead - body);
        std::vector<std::vector<float>> matrix;
        float pan[4] = {};
        // The same placement as the comp's own mix of this member, so the handles join its body.
        if (channels > 2)
            BuildChannelGainMatrix(matrix, v, stereo, order, in.spatialAmount, lfeSend);
        else
            PanLawGains(v.azimuth, v.width, stereo, VoiceSpatialAmount(v, in.spatialAmount), pan[0], pan[1], pan[2],
                        pan[3]);
        if (atHead) {
            const int64_t count = std::min<int64_t>(h, memberHead);
            for (int64_t k = 0; k < count; ++k) {
                const size_t src = static_cast<size_t>(memberHead - count + k);
                MixFrameIntoChannels(out.head, h - count + k, left[src], stereo ? right[src] : 0.0f, stereo, firstGain,
                                     matrix, pan);
            }
        }
        if (atTail) {
            const int64_t count = std::min<int64_t>(h, memberTail);
            for (int64_t k = 0; k < count; ++k) {
                const size_t src = static_cast<size_t>(memberHead + body + k);
                MixFrameIntoChannels(out.tail, k, left[src], stereo ? right[src] : 0.0f, stereo, lastGain, matrix, pan);
            }
        }
    }
    return out;
}

// head + body + tail in one buffer.
std::vector<float> AssembleWithHandles(const std::vector<float>* head, std::span<const float> body, int64_t bodyFrames,
                                       const std::vector<float>* tail, int64_t handleFrames)
{
    std::vector<float> out(static_cast<size_t>(bodyFrames + 2 * handleFrames), 0.0f);
    if (head) std::copy_n(head->begin(), std::min<size_t>(head->size(), static_cast<size_t>(handleFrames)), out.begin());
    std::copy_n(body.begin(), std::min<size_t>(body.size(), static_cast<size_t>(bodyFrames)),
                out.begin() + handleFrames);
    if (tail)
        std::copy_n(tail->begin(), std::min<size_t>(tail->size(), static_cast<size_t>(handleFrames)),
                    out.begin() + handleFrames + bodyFrames);
    return out;
}

// A fold comp with its own speaker channels on a declared multichannel track: one file per
// channel the track has a place for, with the comp's handles.
bool ExportCompChannels(AafExportRun& run, const LayerClips& lc, int format, const SpatialFormat& order, int n)
{
    const Layer& layer = *lc.layer;
    const MixVoice& voice = *lc.voice;
    const int count = FormatChannelCount(format);
    CompHandles handles;
    if (run.in.exportWithHandles)
        handles = RenderCompHandles(run.in, lc.index, voice, DeliveryLfeSend(*run.in.layers, lc.index, format));
    const int64_t hf = handles.frames;
    const int64_t frames = voice.frameCount;
    const double timeRef = std::max(0.0, layer.startTime + layer.deconOffset + run.sessionStartSeconds -
                                             static_cast<double>(hf) / run.in.sampleRate);
    struct Listed {
        std::string path;
        int32_t slot;
    };
    std::vector<Listed> listed;
    bool allWritten = true;
    for (size_t c = 0; c < voice.extraChannels.size(); ++c) {
        const int32_t speaker = voice.extraChannelRoles[c];
        const auto at = std::find(order.speakers.begin(), order.speakers.end(), speaker);
        const int u = at == order.speakers.end() ? static_cast<int>(c) : static_cast<int>(at - order.speakers.begin());
        if (u >= n) continue;
        const std::vector<float>* head = static_cast<size_t>(u) < handles.head.size() ? &handles.head[(size_t)u] : nullptr;
        const std::vector<float>* tail = static_cast<size_t>(u) < handles.tail.size() ? &handles.tail[(size_t)u] : nullptr;
        const std::vector<float> samples = AssembleWithHandles(head, voice.extraChannels[c], frames, tail, hf);
        const std::string path = EssencePath(run, lc, 0, ChannelSuffix(voice.extraChannelRoles, static_cast<int>(c)) + ".wav");
        if (!WriteEssence(run, path, samples, timeRef, nullptr)) {
            allWritten = false;
            break;
        }
        listed.push_back({path, TrackChannelIndex(lc.combined, count, speaker, u)});
    }
    if (!allWritten) {
        std::error_code ec;
        for (const Listed& file : listed) fs::remove(file.path, ec);
        return false;
    }
    for (const Listed& file : listed) AddAafClip(run, lc, file.path, frames + 2 * hf, hf, file.slot);
    return true;
}

bool ExportDeclaredMultichannel(AafExportRun& run, const LayerClips& lc, int format)
{
    const Layer& layer = *lc.layer;
    const MixVoice& voice = *lc.voice;
    const int count = FormatChannelCount(format);
    const SpatialFormat order = GetSpatialFormat(count == 6 ? 1 : 4);
    const int n = std::min(count, static_cast<int>(order.speakers.size()));
    // A fold comp that carries its own speaker channels keeps them; when they cannot all be
    // written the layer goes on to the paths after this one.
    if (layer.foldRole == 2 && voice.hasExtraChannels && !voice.extraChannels.empty() &&
        voice.extraChannelRoles.size() == voice.extraChannels.size())
        return ExportCompChannels(run, lc, format, order, n);

    // A voice held as a window is rendered a window at a time for each speaker's file.
    std::unique_ptr<WindowedVoiceReader> reader;
    if (voice.windowed && run.in.mix)
        reader.reset(new WindowedVoiceReader{*run.in.mix, layer, run.in.sampleRate, voice.frameCount, {}, false,
                                             KeepWindowsFor(run, layer, n)});
    std::vector<float> left, right;
    int32_t head = 0;
    bool rendered = reader != nullptr;
    if (!rendered && run.in.exportWithHandles && layer.procMode != 1 && layer.procMode != 3 && layer.foldRole != 2) {
        const float h = run.in.handleSeconds < 0.0f ? 999999.0f : run.in.handleSeconds;
        rendered =
            RenderLayerSection(layer, layer.sourceOffset, layer.sourceDuration, h, run.in.sampleRate, left, right, head);
        if (!rendered) ExportClipsFromCache.fetch_add(1);
    }
    if (!rendered) {
        head = 0;
        left.assign(voice.samples.begin(), voice.samples.begin() + std::min<size_t>(voice.samples.size(),
                                                                                   static_cast<size_t>(voice.frameCount)));
        right.clear();
        if (voice.stereo && !voice.samplesRight.empty())
            right.assign(voice.samplesRight.begin(),
                         voice.samplesRight.begin() +
                             std::min<size_t>(voice.samplesRight.size(), static_cast<size_t>(voice.frameCount)));
    }
    const bool stereo = reader ? voice.stereo != 0 : !right.empty();
    if (stereo && right.size() < left.size()) right.resize(left.size(), 0.0f);
    const int64_t frames = reader ? static_cast<int64_t>(voice.frameCount) : static_cast<int64_t>(left.size());

    std::vector<std::vector<float>> gains;
    BuildChannelGainMatrix(gains, voice, stereo, order, run.in.spatialAmount,
                           DeliveryLfeSend(*run.in.layers, lc.index, format));

    const double timeRef =
        layer.startTime + layer.deconOffset + run.sessionStartSeconds - static_cast<double>(head) / run.in.sampleRate;
    struct Listed {
        std::string path;
        int32_t slot;
    };
    std::vector<Listed> listed;
    bool allWritten = true;
    for (int c = 0; c < n; ++c) {
        const float gL = gains.empty() || static_cast<int>(gains[0].size()) <= c ? 0.0f : gains[0][c];
        const float gR = stereo && gains.size() >= 2 && static_cast<int>(gains[1].size()) > c ? gains[1][c] : 0.0f;
        const std::string path = EssencePath(run, lc, 0, ChannelSuffix(order.speakers, c) + ".wav");
        bool written;
        if (reader) {
            std::vector<float> l, r;
            written = WriteEssenceStreamed(run, path, frames, timeRef, nullptr, [&](int64_t start, int64_t k, float* out) {
                std::fill(out, out + k, 0.0f);
                if (gL == 0.0f && gR == 0.0f) return;
                l.resize(static_cast<size_t>(k));
                reader->Read(0, start, k, l.data());
                if (stereo) {
                    r.resize(static_cast<size_t>(k));
                    reader->Read(1, start, k, r.data());
                }
                for (int64_t i = 0; i < k; ++i) out[i] = gL * l[i] + (stereo ? gR * r[i] : 0.0f);
            });
            written = written && !reader->failed;
        } else {
            std::vector<float> samples(left.size(), 0.0f);
            if (gL != 0.0f || gR != 0.0f)
                for (size_t i = 0; i < samples.size(); ++i) samples[i] = gL * left[i] + (stereo ? gR * right[i] : 0.0f);
            written = WriteEssence(run, path, samples, timeRef, nullptr);
        }
        if (!written) {
            allWritten = false;
            break;
        }
        const int film = FilmChannelIndex(order.speakers[c], count);
        listed.push_back({path, lc.combined && film >= 0 ? film : c});
    }
    if (!allWritten) {
        std::error_code ec;
        for (const Listed& file : listed) fs::remove(file.path, ec);
        return false;
    }
    for (const Listed& file : listed) AddAafClip(run, lc, file.path, frames, head, file.slot);
    return true;
}

// The layer's cached render as it plays; a fold comp with the handles of its members.
void ExportCachedRender(AafExportRun& run, const LayerClips& lc)
{
    const Layer& layer = *lc.layer;
    const MixVoice& voice = *lc.voice;
    const bool stereo = layer.fmt != 0;
    const int32_t frames = voice.frameCount;
    CompHandles handles;
    if (layer.foldRole == 2 && run.in.exportWithHandles) handles = RenderCompHandles(run.in, lc.index, voice, 0.0f);
    const int64_t hf = handles.frames;
    const double timeRef = std::max(0.0, layer.startTime + layer.deconOffset + run.sessionStartSeconds -
                                             static_cast<double>(hf) / run.in.sampleRate);
    const char* description = layer.procMode == 3 ? layer.name.c_str() : nullptr;
    const int channels = stereo ? 2 : 1;
    // A stereo render on a mono track ships both sides panned and summed at equal power, as the
    // WAV track folds it and the monitor plays it: its left alone would lose what the right holds,
    // and the sides unpanned would sound elsewhere than heard. Each side's pan pair sums to at most
    // the square root of two, so half their panned sum over that root stays within full scale
    // wherever each side does; the clip's gain restores the factor of two.
    const bool fold = !stereo && hf == 0 && voice.stereo &&
                      (voice.windowed || static_cast<int64_t>(voice.samplesRight.size()) >= frames);
    float gLL = 1.0f, gLR = 0.0f, gRL = 0.0f, gRR = 1.0f;
    if (fold)
        PanLawGains(voice.azimuth, voice.width, true, VoiceSpatialAmount(voice, run.in.spatialAmount), gLL, gLR, gRL, gRR);
    const float foldLeft = (gLL + gLR) * 0.35355339f, foldRight = (gRL + gRR) * 0.35355339f;
    LayerClips clips = lc;
    if (fold) clips.gainScale = 2.0f;
    if (voice.windowed && run.in.mix && hf == 0) {
        // Held as a window: each file is rendered a window at a time as it is written.
        WindowedVoiceReader reader{*run.in.mix, layer, run.in.sampleRate, frames, {}, false,
                                   KeepWindowsFor(run, layer, channels), false};
        for (int c = 0; c < channels && !reader.failed; ++c) {
            const std::string path = EssencePath(run, lc, 0, stereo ? (c == 0 ? ".L.wav" : ".R.wav") : ".wav");
            std::vector<float> right;
            if (WriteEssenceStreamed(run, path, frames, timeRef, description,
                                     [&](int64_t start, int64_t k, float* out) {
                                         reader.Read(c, start, k, out);
                                         if (!fold) return;
                                         right.resize(static_cast<size_t>(k));
                                         reader.Read(1, start, k, right.data());
                                         for (int64_t i = 0; i < k; ++i) out[i] = out[i] * foldLeft + right[i] * foldRight;
                                     }) &&
                !reader.failed)
                AddAafClip(run, clips, path, frames, 0, c);
        }
        if (reader.failed) {
            SetExportFailureReason("no audio for '" + layer.name + "' (" + FileNamePart(layer.filepath) + ")");
            run.failed = true;
        }
        return;
    }
    std::vector<float> folded;
    if (fold && !voice.windowed) {
        folded = voice.samples.Frames();
        const size_t n = std::min(folded.size(), voice.samplesRight.size());
        for (size_t i = 0; i < n; ++i) folded[i] = voice.samples[i] * foldLeft + voice.samplesRight[i] * foldRight;
    }
    for (int c = 0; c < channels; ++c) {
        const std::span<const float> source = c == 1 && voice.stereo && !voice.samplesRight.empty() ? std::span<const float>(voice.samplesRight)
                                              : folded.empty() ? std::span<const float>(voice.samples)
                                                               : std::span<const float>(folded);
        // A mono comp's handles have one channel; a stereo layer of a mono comp repeats it.
        const size_t hc = handles.head.empty() ? 0 : std::min<size_t>(static_cast<size_t>(c), handles.head.size() - 1);
        const std::vector<float> samples = AssembleWithHandles(handles.head.empty() ? nullptr : &handles.head[hc], source,
                                                               frames, handles.tail.empty() ? nullptr : &handles.tail[hc], hf);
        const std::string path = EssencePath(run, lc, 0, stereo ? (c == 0 ? ".L.wav" : ".R.wav") : ".wav");
        if (WriteEssence(run, path, samples, timeRef, description)) AddAafClip(run, clips, path, frames + 2 * hf, hf, c);
    }
}

bool Abort(const char* why)
{
    LogLine("[Export] AAF: aborting - %s\n", why);
    return false;
}

}  // namespace

std::string EssenceFileName(const Layer& layer, int32_t layerIndex, const std::vector<std::string>& busNames,
                            const std::string& printToken, int kind, const std::string& suffix)
{
    std::string name = layer.group >= 0 && layer.group < static_cast<int32_t>(busNames.size())
                           ? SanitizeFileName(busNames[layer.group], 40)
                           : std::string("T");
    name += std::to_string(layer.groupTrack + 1);
    char index[32];
    std::snprintf(index, sizeof index, "_%03d_", layerIndex);
    name += index;
    if (kind == 1) name += "src_";
    name += SanitizeFileName(layer.name, 120);
    name += " " + printToken;
    char tag[40];
    std::snprintf(tag, sizeof tag, "-t%09" PRId64,
                  static_cast<int64_t>(std::llround((static_cast<double>(layer.startTime) + layer.deconOffset) * 1000.0)));
    return name + tag + suffix;
}

bool ExportAAF(const AafExportInputs& request)
{
    DeliveredClipNames.clear();
    AafExportInputs in = request;
    if (in.exportSourceChannels && in.foldComps && !in.foldComps->empty()) {
        LogLine("[Export] AAF: source-native channels is on - fold comps are not exported (design 5d). %d comp(s) "
                    "ignored.\n",
                    static_cast<int>(in.foldComps->size()));
        in.foldComps = nullptr;
    }
    static const std::vector<Layer> kNoLayers;
    const std::vector<Layer>& layers = in.layers ? *in.layers : kNoLayers;

    AafExportRun run{in};
    run.identity = NewPrintIdentity();
    SetBWFCodingHistory(run.identity, "aaf essence", in.appVersion.c_str(), in.sampleRate, 1);
    const bool ranged = in.rangeStart >= 0.0f && in.rangeEnd > in.rangeStart;

    ExportRollback record;
    struct Leave {
        ~Leave() { ResetBWFMetadata(); }
    } resetMetadata;
    // Declared after the record: the scope puts the previous rollback back before the record,
    // when not committed, removes what this export wrote.
    ExportWriterScope scope(record);

    // Essence size guard, before anything is rendered or created.
    const double length = ranged ? in.rangeEnd - in.rangeStart : in.totalDuration;
    int64_t largest = 0;
    if (in.exportReverbStem && in.reverb && in.reverb->enabled.load() && length > 0.0)
        largest = static_cast<int64_t>(std::ceil(in.sampleRate * length)) + 1;
    if (in.mix)
        for (const MixVoice& v : in.mix->voices) largest = std::max<int64_t>(largest, v.frameCount);
    if (MonoEssenceBytes(largest) > kAafEssenceLimitBytes) {
        SetExportFailureReason(kEssenceTooLarge);
        return false;
    }

    std::string sessionName = in.sessionName;
    if (sessionName.empty()) sessionName = fs::path(in.outputFolder).filename().string();
    if (sessionName.empty()) sessionName = "Zelkora";
    sessionName = SanitizeFileName(sessionName, 150);
    const std::string sessionDir = in.outputFolder + "/" + sessionName;
    run.essenceDir = sessionDir + "/Audio Files";
    if (!CreateExportFolders(record, run.essenceDir)) {
        SetExportFailureReason("could not create the AAF session folder '" + run.essenceDir + "'");
        return false;
    }
    if (!CheckDiskSpaceBeforeExport(sessionDir, "AAF export")) return false;
    BeginExportInto(record, sessionDir);  // listed while it runs; what a killed export left here, first
    NoteSessionFile(record, sessionDir + "/" + sessionName + ".aaf");

    if (in.frameRate > 0.0f) {
        const TimecodeBase base = MakeTimecodeBase(in.frameRate, in.dropFrame);
        run.sessionStartSamples = FramesToSamples(SecondsToFrames(in.startTimecodeSeconds, base), base, in.sampleRate);
        run.samplesPerFrame = static_cast<double>(in.sampleRate) / in.frameRate;
    } else {
        run.sessionStartSamples = std::llround(static_cast<double>(in.sampleRate) * in.startTimecodeSeconds);
    }
    run.sessionStartSeconds = static_cast<double>(run.sessionStartSamples) / in.sampleRate;

    // Track plan: declared tracks first, then the channel counts the layers bring.
    std::map<int32_t, AafTrackInput> tracks;
    for (const auto& [t, declared] : in.declaredTracks) {
        static const int kChannels[] = {1, 2, 6, 8};
        if (declared.format < 0 || declared.format > 3) continue;
        tracks[t].channels = kChannels[declared.format];
        tracks[t].name = declared.name.substr(0, 63);
    }
    std::map<int32_t, std::string> names;
    for (const auto& [t, track] : tracks) names[t] = track.name;
    for (const Layer& layer : layers) {
        if (!TakesPart(layer) || names.count(layer.track)) continue;
        const std::string bus = layer.group >= 0 && layer.group < static_cast<int32_t>(in.busNames.size())
                                    ? in.busNames[layer.group]
                                    : std::string("Track");
        names[layer.track] = bus + " " + std::to_string(layer.groupTrack + 1);
    }
    if (!in.exportSourceChannels) {
        for (size_t i = 0; i < layers.size(); ++i) {
            const Layer& layer = layers[i];
            if (!TakesPart(layer) || !InRange(in, layer) || in.declaredTracks.count(layer.track)) continue;
            const MixVoice* voice = FindVoiceForLayer(in, static_cast<int32_t>(i));
            if (!voice || voice->frameCount <= 0) continue;
            const int32_t count = layer.fmt == 0 && !voice->stereo ? 1 : 2;
            tracks[layer.track].channels = std::max(tracks[layer.track].channels, count);
        }
    } else {
        // Each track takes its largest source and the speakers of the first layer that brought it.
        std::map<int32_t, AafTrackInput> sources;
        for (const Layer& layer : layers) {
            if (!TakesPart(layer) || !InRange(in, layer)) continue;
            const ChannelMap map = ReadSourceSpeakers(layer.filepath, in.channelOrderFallback);
            AafTrackInput& track = sources[layer.track];
            if (track.channels == 0) {
                track.speakers = map.speakers;
                track.ambisonic = map.ambisonic;
            }
            track.channels = std::max<int32_t>({track.channels, 1, static_cast<int32_t>(map.speakers.size())});
        }
        for (auto& [t, source] : sources) {
            const int32_t declared = tracks.count(t) ? tracks[t].channels : 0;
            tracks[t].channels = std::max(source.channels, declared);
            tracks[t].speakers = source.speakers;
            tracks[t].ambisonic = source.ambisonic;
        }
    }
    for (auto& [t, track] : tracks) track.name = names[t];
    const AafTrackLayout trackLayout = PlanAafTracks(tracks, in.multichannelTracks, in.exportSourceChannels);
    run.request.trackNames = trackLayout.trackNames;
    run.multichannel.trackChannels = trackLayout.trackChannels;

    // Essence and clips, layer by layer.
    for (size_t i = 0; i < layers.size(); ++i) {
        const Layer& layer = layers[i];
        const int32_t index = static_cast<int32_t>(i);
        if (!TakesPart(layer) || !InRange(in, layer)) continue;
        if (in.events && layer.eventIdx >= 0 && layer.eventIdx < static_cast<int32_t>(in.events->size()) &&
            (*in.events)[layer.eventIdx].muted)
            continue;

        PendingClipIXML = nullptr;
        if (in.layerIxml) {
            auto it = in.layerIxml->find(index);
            if (it != in.layerIxml->end() && !it->second.empty()) PendingClipIXML = &it->second;
        }
        if (!PendingClipIXML && in.eventIxml && layer.eventIdx >= 0 &&
            layer.eventIdx < static_cast<int32_t>(in.eventIxml->size()) && !(*in.eventIxml)[layer.eventIdx].empty())
            PendingClipIXML = &(*in.eventIxml)[layer.eventIdx];

        LayerClips lc;
        lc.index = index;
        lc.layer = &layer;
        int64_t position = -1;
        lc.voice = FindVoiceForLayer(in, index, &position);
        // A voice residency released is rendered again through the export's voice feed, as the
        // WAV writers read it, only for the clips that take its samples; it is let go with the layer.
        std::unique_ptr<HeldVoice> held;
        const bool released = lc.voice && lc.voice->evicted && !lc.voice->windowed && position >= 0 &&
                              VoiceFeedOpenOver(*in.mix);
        // A voice held as a window (an hours-long fill) is replayed whole only for the clips that
        // take its samples: a fill cut from its whole source reads the source alone.
        std::unique_ptr<MixVoice> whole;
        const MixVoice* windowed = lc.voice && lc.voice->windowed ? lc.voice : nullptr;
        // Its own render as clips (a fill not cut from its source, or spread over a declared
        // track's speakers) is streamed a window at a time instead; only a fold comp is replayed.
        const bool streamed = windowed && in.mix && layer.foldRole != 2;
        auto holdReleased = [&]() {
            if (!released || held) return;
            held = std::make_unique<HeldVoice>(*in.mix, static_cast<size_t>(position));
            lc.voice = &held->voice();
        };
        auto replayWhole = [&]() {
            if (!windowed || whole || streamed) return;
            whole = std::make_unique<MixVoice>(*windowed);
            // One window of its whole length, with the equaliser and the pitch shift its windows
            // are rendered with.
            const int64_t frames = windowed->frameCount;
            if (!in.mix || !RenderVoiceWindow(*in.mix, layer, static_cast<uint32_t>(in.sampleRate), frames, 0, frames,
                                              *whole))
                whole->samples.clear();
            whole->windowed = 0;
            whole->windowStart = 0;
            lc.voice = whole.get();
        };
        const bool fillFromSource = in.exportFillVirtual && layer.procMode == 1 && !layer.fillChunks.empty();
        if (!fillFromSource) replayWhole();
        if (lc.voice && lc.voice->overBudget) {
            // Never rendered (its whole render passes the budget): it has no audio to ship.
            LogLine("[Export] AAF: '%s' left out - rendered whole it would take more than the audio memory budget\n",
                    layer.name.c_str());
            continue;
        }
        if (!lc.voice || lc.voice->frameCount <= 0 || (lc.voice->samples.empty() && !lc.voice->windowed && !released)) {
            SetExportFailureReason("no audio for '" + layer.name + "' (" + FileNamePart(layer.filepath) + ")");
            run.failed = true;
            continue;
        }
        auto first = trackLayout.firstAafTrack.find(layer.track);
        lc.aafTrack = first != trackLayout.firstAafTrack.end() ? first->second : layer.track;
        lc.combined = run.multichannel.trackChannels.count(lc.aafTrack) > 0;
        lc.groupKey = static_cast<int64_t>(index) * kGroupStride;
        // A fade ends on the sample nearest its length, where the WAV deliveries and the monitor end it.
        lc.fadeIn = static_cast<int32_t>(run.Snap(TimelineFrame(layer.fadeIn, in.sampleRate)));
        lc.fadeOut = static_cast<int32_t>(run.Snap(TimelineFrame(layer.fadeOut, in.sampleRate)));
        lc.envelope = BuildClipEnvelope(lc.voice->hasEnvelope ? lc.voice->envelope.data() : nullptr,
                                        layer.hasFillGain ? layer.fillGain : nullptr,
                                        layer.hasDeconGain ? layer.deconGain : nullptr, in.exportVolumeAutomation);

        const bool isComp = layer.foldRole == 2;
        if (in.exportSourceChannels) {
            if (in.exportFillVirtual && layer.procMode == 1 && !layer.fillChunks.empty() &&
                ExportFillSourceChannels(run, lc))
                continue;
            if (run.failed) break;
            if (layer.procMode != 1 && layer.procMode != 3 && ExportSourceChannels(run, lc)) continue;
        }
        auto declared = in.declaredTracks.find(layer.track);
        const bool spread = !in.exportSourceChannels && declared != in.declaredTracks.end() &&
                            (declared->second.format == 2 || declared->second.format == 3);
        if (spread) {
            replayWhole();
            holdReleased();
        }
        if (spread && ExportDeclaredMultichannel(run, lc, declared->second.format))
            continue;
        if (fillFromSource && ExportFillWholeSource(run, lc))
            continue;
        replayWhole();
        // A section re-read from its source with handles needs no rendered audio; its cached
        // render stands in only when the source cannot be read.
        const bool withHandles = in.exportWithHandles && layer.procMode != 1 && layer.procMode != 3 && !isComp;
        if (withHandles && (released || streamed || !lc.voice->samples.empty()) && ExportWithHandles(run, lc)) {
            if (run.failed) break;
            continue;
        }
        holdReleased();
        if (lc.voice->samples.empty() && !streamed) {
            SetExportFailureReason("no audio for '" + layer.name + "' (" + FileNamePart(layer.filepath) + ")");
            run.failed = true;
            continue;
        }
        ExportCachedRender(run, lc);
        if (run.failed) break;
    }
    PendingClipIXML = nullptr;
    if (run.failed) return Abort(ExportFailureReason.c_str());

    if (run.request.essencePaths.empty()) {
        SetExportFailureReason("no clips were written - nothing in range, or every essence write failed");
        return false;
    }

    if (in.exportMarkers && in.events) {
        for (const Event& event : *in.events) {
            AafMarker marker;
            marker.position = run.Snap(static_cast<int64_t>(static_cast<double>(in.sampleRate) * event.time));
            const bool user = in.userShapes && event.userShapeIdx >= 0 &&
                              event.userShapeIdx < static_cast<int32_t>(in.userShapes->size());
            marker.comment = user ? std::string((*in.userShapes)[event.userShapeIdx].name) : ShapeTypeName(event.shape);
            char duration[32];
            std::snprintf(duration, sizeof duration, ",%.1f", event.duration);
            marker.comment += duration;
            if (event.keywords[0]) marker.comment += std::string(",") + event.keywords;
            run.request.markers.push_back(std::move(marker));
        }
    }

    if (in.exportReverbStem && in.reverb && in.reverb->enabled.load() && in.totalDuration > 0.0f && in.mix) {
        const double reverbLength = ranged ? in.rangeEnd - in.rangeStart : in.totalDuration;
        const double offset = ranged ? in.rangeStart : 0.0;
        // A short return is rendered whole; a long one a block at a time as each file is written,
        // once per channel (the two files are written one after the other), never held whole.
        const bool whole =
            DeliveryRenderedWhole(*in.mix, static_cast<int64_t>(in.sampleRate * reverbLength), 2);
        std::vector<float> wetLeft, wetRight;
        int64_t frames = 0;
        if (whole) {
            if (MixBusesOffline(*in.mix, *in.reverb, in.sampleRate, reverbLength, offset, wetLeft, wetRight, nullptr))
                frames = static_cast<int64_t>(wetLeft.size());
            if (wetRight.size() != wetLeft.size()) wetRight.resize(wetLeft.size(), 0.0f);
        } else if (in.mix->voicesReady.load() && in.sampleRate >= 1 && reverbLength > 0.0) {
            frames = static_cast<int64_t>(in.sampleRate * reverbLength);
        }
        if (frames > 0) {
            int32_t reverbTrack = 0;
            for (int32_t t : run.request.clipTracks) reverbTrack = std::max(reverbTrack, t + 1);
            const int64_t start = run.Snap(static_cast<int64_t>(in.sampleRate * offset));
            const std::string paths[2] = {run.essenceDir + "/Reverb.L.wav", run.essenceDir + "/Reverb.R.wav"};
            bool written[2] = {};
            const bool savedFailed = run.failed;
            const char* descriptions[2] = {"Reverb L", "Reverb R"};
            const double timeReference = offset + run.sessionStartSeconds;
            if (whole) {
                for (int c = 0; c < 2; ++c)
                    written[c] = WriteEssence(run, paths[c], c == 0 ? wetLeft : wetRight, timeReference, descriptions[c]);
            } else {
                StreamReverbReturnPair(*in.mix, *in.reverb, in.sampleRate, offset, reverbLength, run.essenceDir,
                                       [&](int c, int64_t count, const ReverbChannelFill& fill) {
                                           written[c] = count == frames &&
                                                        WriteEssenceStreamed(run, paths[c], count, timeReference,
                                                                             descriptions[c], fill);
                                           return written[c];
                                       });
            }
            run.failed = savedFailed;  // a reverb file that fails is left out; the session still ships
            const bool pair = in.multichannelTracks && written[0] && written[1];
            if (pair) {
                run.multichannel.groupKeys.resize(run.request.essencePaths.size(), -1);
                run.multichannel.channelIndices.resize(run.request.essencePaths.size(), 0);
                run.multichannel.trackChannels[reverbTrack] = 2;
            }
            for (int c = 0; c < 2; ++c) {
                if (!written[c]) continue;
                if (pair) {
                    run.multichannel.groupKeys.push_back(static_cast<int64_t>(layers.size() + 1) * kGroupStride);
                    run.multichannel.channelIndices.push_back(c);
                }
                AppendClip(run, paths[c], start, frames, 0, frames, pair ? reverbTrack : reverbTrack + c, 0, 0,
                           AafVolumeEnvelope{}, 1.0f);
            }
            auto name = [&](int32_t t, const char* text) {
                if (static_cast<int32_t>(run.request.trackNames.size()) <= t) run.request.trackNames.resize(t + 1);
                run.request.trackNames[t] = text;
            };
            if (pair) {
                name(reverbTrack, "Reverb");
            } else {
                if (written[0]) name(reverbTrack, "Reverb.L");
                if (written[1]) name(reverbTrack + 1, "Reverb.R");
            }
        }
    }

    const std::string aafPath = sessionDir + "/" + sessionName + ".aaf";  // as noted at the start
    std::error_code ec;
    if (!SetAsideExistingOutput(record, aafPath) || fs::exists(aafPath, ec)) {
        // A previous session file that cannot be moved aside is never deleted.
        SetExportFailureReason("the previous AAF file '" + aafPath + "' could not be set aside - left in place");
        return false;
    }
    LogLine("[AAF] writing '%s'  (essence clips=%d, handles=%d, fillVirtual=%d, aafDir exists=%d)\n",
                aafPath.c_str(), static_cast<int>(run.request.essencePaths.size()), in.exportWithHandles ? 1 : 0,
                in.exportFillVirtual ? 1 : 0, fs::is_directory(sessionDir, ec) ? 1 : 0);

    // Every clip without a group is a group of its own.
    const size_t clipCount = run.request.essencePaths.size();
    run.multichannel.groupKeys.resize(clipCount, -1);
    run.multichannel.channelIndices.resize(clipCount, 0);
    for (size_t i = 0; i < clipCount; ++i)
        if (run.multichannel.groupKeys[i] < 0) run.multichannel.groupKeys[i] = ~static_cast<int64_t>(i);
    {
        // The fit packs clips that overlap by up to a millisecond onto one track as touching.
        std::vector<int64_t> owners(clipCount);
        for (size_t i = 0; i < clipCount; ++i) {
            const int64_t key = run.multichannel.groupKeys[i];
            owners[i] = key >= 0 ? key / kGroupStride : key;
        }
        const int64_t touching = static_cast<int64_t>(std::ceil(kTrackTouchSeconds * in.sampleRate)) + 2;  // + rounding
        const int32_t ended = EndTouchingClipsAtTheNext(run.request.clipStarts, run.request.clipLengths,
                                                        run.request.clipTracks, owners, touching);
        if (ended > 0) LogLine("[AAF] %d clip(s) end where the next clip on their track starts\n", ended);
    }
    run.multichannel.combineTracks = in.multichannelTracks && !run.multichannel.trackChannels.empty();
    if (run.multichannel.combineTracks)
        LogLine("[AAF] multichannel tracks: %d combined track(s)\n",
                    static_cast<int>(run.multichannel.trackChannels.size()));

    run.request.aafPath = aafPath;
    run.request.sessionName = sessionName;
    run.request.sampleRate = in.sampleRate;
    run.request.multichannel = &run.multichannel;
    run.request.frameRate = in.frameRate;
    run.request.startSeconds = in.startTimecodeSeconds;
    run.request.dropFrame = in.dropFrame;
    const int32_t trimBefore = AafOverlapTrimCount.load(), dropBefore = AafOverlapDropCount.load();
    const bool written = !in.exportWithHandles && !in.exportFillVirtual ? WriteAAF(run.request)
                                                                          : WriteAAFSharedSources(run.request);
    ExportTrimmedForOverlap.fetch_add(AafOverlapTrimCount.load() - trimBefore);
    ExportDroppedForOverlap.fetch_add(AafOverlapDropCount.load() - dropBefore);
    if (!written) {
        fs::remove(aafPath, ec);
        SetExportFailureReason("the AAF writer failed writing '" + aafPath + "'");
        return false;
    }

    if (in.writtenFiles) {
        ExportedFile file;
        file.path = aafPath;
        file.printId = run.identity.printId;
        file.printRef = run.identity.printRef;
        file.printToken = run.identity.printToken;
        file.kind = "aaf";
        file.channelLayout = "aaf";
        file.channels = 0;
        file.sampleRate = in.sampleRate;
        file.bitDepth = 24;
        file.durationSec = in.totalDuration;
        file.startSec = run.sessionStartSeconds;
        file.index = -1;
        in.writtenFiles->push_back(std::move(file));
    }
    // Essence of an earlier export that the new session file no longer uses goes with the
    // earlier session file: set aside now, removed on commit, put back by a rollback.
    std::set<std::string> used;
    for (const std::string& path : run.request.essencePaths) used.insert(fs::path(path).filename().string());
    std::vector<std::string> unused;
    for (fs::directory_iterator it(run.essenceDir, ec), end; !ec && it != end; it.increment(ec)) {
        std::error_code fe;
        const std::string name = it->path().filename().string();
        if (it->is_regular_file(fe) && !used.count(name) && name.find(".zk-") == std::string::npos)
            unused.push_back(it->path().string());
    }
    for (const std::string& path : unused)
        if (SetAsideExistingOutput(record, path))
            LogLine("[AAF] essence of the earlier export no longer used, removed with it: %s\n", path.c_str());
    CommitExport(record);
    return true;
}
