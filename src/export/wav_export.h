#pragma once
// The broadcast WAV files of one kind of a delivery (mixdown, stems, tracks or clips, plus once a
// reverb stem). Each call is one transaction: every file of the kind is committed, or, at the
// first failure, all are removed again and what they replaced is put back.

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "ledger/print_recording.h"

struct Layer;
struct MixEngine;
struct MixVoice;
struct ReverbSettings;
struct TrackLayout;

struct WavExportRequest {
    int32_t kind = 0;  // 0 mixdown, 1 stems, 2 tracks, 3 clips
    bool useMasterGain = true;
    int32_t layout = 0;  // SpatialFormat index; 0 stereo
    float startTC = 0.0f;
    float frameRate = 0.0f;  // > 0 snaps startTC to whole frames
    bool reverbStem = false;
    const ReverbSettings* reverb = nullptr;
    std::string sessionName;
    bool normalise = false;  // the mixdown only
    float lufsTarget = -24.0f;
    // One loudness gain for the whole delivery: stems, tracks and the reverb stem take the
    // mixdown's normalisation gain so that they still sum to the mix (1: not normalised).
    float deliveryGain = 1.0f;
    float* loudnessGainOut = nullptr;  // the mixdown reports the normalisation gain it applied
    float spatialAmount = 0.0f;
    float spatialDiffuse = 0.0f;
    int32_t channelOrderFallback = 0;  // 1: sources of 3..8 channels read in film order
    bool declarations = false;  // declared tracks are written even when silent
    const std::vector<std::string>* eventIxml = nullptr;
    const std::string* sessionIxml = nullptr;
    bool stampPrintToken = false;
    std::string version;
    std::vector<ExportedFile>* writtenFiles = nullptr;
};

// Number of files written; 0 when the kind failed (the reason is in ExportFailureReason) or wrote
// nothing. rangeStart/rangeEnd: the work area, or -1.
int32_t ExportWAV(const std::string& outputFolder, const std::vector<Layer>& layers, const MixEngine& engine,
                  int32_t sampleRate, const TrackLayout& trackLayout, double totalDuration,
                  const WavExportRequest& request, double rangeStart, double rangeEnd);

// The normalisation gain the mixdown of this request would take (request.normalise and
// lufsTarget), measured without writing; 1 when there is nothing to measure.
float MeasureMixLoudnessGain(const std::vector<Layer>& layers, const MixEngine& engine, int32_t sampleRate,
                             double totalDuration, const WavExportRequest& request, double rangeStart, double rangeEnd);

// The reverb return alone of the engine's voices over [rangeStart, rangeStart + seconds) as two
// mono files, rendered a block at a time as each is written: the sends planned per voice and the
// reverb's state carried from block to block, frame for frame what MixBusesOffline returns. write
// is called for the left channel (0), then the right (1), with the frame count and the fill to hand
// to a streamed writer (fill writes frames [start, start + count) into a zeroed block, blocks in
// order). The right channel rendered beside the left waits in an unnamed scratch file in
// scratchFolder, else it is rendered again. False without writing when the range is empty or the
// engine not ready.
using ReverbChannelFill = std::function<void(int64_t start, int64_t count, float* samples)>;
bool StreamReverbReturnPair(const MixEngine& engine, const ReverbSettings& reverb, int32_t sampleRate,
                            double rangeStart, double seconds, const std::string& scratchFolder,
                            const std::function<bool(int channel, int64_t frames, const ReverbChannelFill& fill)>& write);
// Whether a file of channels over frames is rendered whole: its float buffers take at most a
// sixteenth of the engine's rendered-audio budget (else it is rendered a block at a time).
bool DeliveryRenderedWhole(const MixEngine& engine, int64_t frames, int channels);

// Name of track n of a bus: "<bus> <label> <k>" inside a labelled group, else "<bus> <nn>".
std::string BusTrackName(const TrackLayout& layout, int32_t bus, int32_t n);
// Bytes of memory this process may still take; false when unknown. Tests replace it.
extern bool (*AvailableMemoryBytes)(uint64_t& bytes);
