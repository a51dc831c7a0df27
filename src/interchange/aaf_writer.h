#pragma once

// The AAF writer: a finished clip plan in, one AAF file out that Pro Tools opens as a session
// (one master mob and one file source mob per essence file, one composition mob with a
// timecode track, one timeline track per sound track and an event track of markers).
// Runs on the export thread, one file at a time.

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "interchange/aaf/aaf_document.h"

struct AafMarker {
    int64_t position = 0;  // samples; a negative position is not written
    std::string comment;   // UTF-8
};

struct AafVolumeEnvelope {
    float points[64] = {};  // linear gain at the times i/63 of the clip
    bool enabled = false;
};

struct AafMultichannelPlan {
    std::vector<int64_t> groupKeys;      // per clip; beyond: the clip number
    std::vector<int32_t> channelIndices; // per clip; beyond: 0
    std::map<int32_t, int32_t> trackChannels;  // track index -> channel count (below 2: mono)
    bool combineTracks = false;          // false: the whole plan is ignored
};

// The writer's whole input; every per-clip array is indexed by clip number 0..n-1 with n the
// number of essence paths. Arrays marked "exactly n" must hold at least n entries.
struct AafWriteRequest {
    std::string aafPath;                    // also the base of the relative locator URLs
    std::string sessionName;                // the composition's name; empty: the AAF file's name
    std::vector<std::string> essencePaths;  // defines n
    std::vector<std::string> sourceNames;   // exactly n
    std::vector<int64_t> clipStarts;        // exactly n, samples from the composition's start (its timecode)
    std::vector<int64_t> clipLengths;       // exactly n
    std::vector<int64_t> clipSourceOffsets; // exactly n (shared sources only)
    std::vector<int64_t> essenceLengths;    // exactly n
    std::vector<int32_t> clipTracks;        // exactly n, 0 or more
    std::vector<std::string> trackNames;    // per track index; "" = unnamed
    int32_t sampleRate = 48000;
    std::vector<int32_t> fadeInLengths;     // shared sources only; missing = 0
    std::vector<int32_t> fadeOutLengths;
    std::vector<AafMarker> markers;
    std::vector<AafVolumeEnvelope> volumeEnvelopes;  // missing = none
    std::vector<float> clipGains;                    // missing = 1.0
    const AafMultichannelPlan* multichannel = nullptr;
    float frameRate = 24.0f;                // not above 0 = 24
    float startSeconds = 0.0f;
    bool dropFrame = false;
};

// The open file shared by the writer's steps.
struct AafWriter {
    std::unique_ptr<AafDocument> file;
    AafObject* header = nullptr;
    AafObject* dictionary = nullptr;
    AafObject* soundDef = nullptr;
    std::string path;
    uint32_t nextPhysicalTrack = 1;  // the track numbers of the composition's sound slots
};

// Never reset by the writer: the caller takes the difference around a write.
extern std::atomic<int32_t> AafOverlapTrimCount;
extern std::atomic<int32_t> AafOverlapDropCount;
// Reset at the start of each composition.
extern int32_t AafSummarySegments;
extern int32_t AafSummaryWithGain;
extern int32_t AafSummaryWrapped;

// Entry points: true when the file was saved and closed.
bool WriteAAF(const std::string& aafPath, const std::vector<std::string>& essencePaths,
              const std::vector<std::string>& sourceNames, const std::vector<int64_t>& clipStarts,
              const std::vector<int64_t>& clipLengths, const std::vector<int64_t>& essenceLengths,
              const std::vector<int32_t>& clipTracks, const std::vector<std::string>& trackNames, int32_t sampleRate,
              const std::vector<AafMarker>& markers, const std::vector<AafVolumeEnvelope>& volumeEnvelopes,
              const std::vector<float>& clipGains, const AafMultichannelPlan* multichannel, float frameRate,
              float startSeconds, bool dropFrame);
bool WriteAAFSharedSources(const std::string& aafPath, const std::vector<std::string>& essencePaths,
                           const std::vector<std::string>& sourceNames, const std::vector<int64_t>& clipStarts,
                           const std::vector<int64_t>& clipLengths, const std::vector<int64_t>& clipSourceOffsets,
                           const std::vector<int64_t>& essenceLengths, const std::vector<int32_t>& clipTracks,
                           const std::vector<std::string>& trackNames, int32_t sampleRate,
                           const std::vector<int32_t>& fadeInLengths, const std::vector<int32_t>& fadeOutLengths,
                           const std::vector<AafMarker>& markers, const std::vector<AafVolumeEnvelope>& volumeEnvelopes,
                           const std::vector<float>& clipGains, const AafMultichannelPlan* multichannel,
                           float frameRate, float startSeconds, bool dropFrame);
// The same with the request record (every field taken; WriteAAF ignores offsets and fades).
bool WriteAAF(const AafWriteRequest& request);
bool WriteAAFSharedSources(const AafWriteRequest& request);

// Makes the file's header, dictionary and Sound definition; logs the failing step.
bool OpenAAFForWrite(AafWriter& writer, const std::string& aafPath);
// Saves and releases; a failed save is logged and still releases everything. True when saved.
bool SaveAndCloseAAF(AafWriter& writer);

// One essence file: its file source mob and master mob, both added to the header.
bool WriteAAFSourceMobs(AafWriter& writer, const std::string& aafPath, const std::string& essencePath,
                        const std::string& sourceName, int64_t essenceLength, int32_t sampleRate,
                        AafMobId* masterMobId, AafObject** masterMob);
// The locator text of an essence file relative to the AAF file: percent-encoded, no scheme.
std::string AAFFileURL(const std::string& essencePath, const std::string& aafPath);
// The absolute "file://" URL of an essence file, percent-encoded (the form every editor writes).
std::string AAFAbsoluteFileURL(const std::string& essencePath);
// A source name without its ".wav" (the mob names editors show).
std::string AafMobNameOf(const std::string& sourceName);
// The edit rate of a timecode slot at a frame rate: 24000/1001 for 23.976, 25/1 for 25 ...
void AafTimecodeEditRate(float frameRate, bool dropFrame, int32_t* numerator, int32_t* denominator);
// The canonical 44-byte header of a mono 24-bit PCM WAV file of that many samples.
std::vector<uint8_t> AafWaveSummary(int64_t essenceLength, int32_t sampleRate);

// The composition mob (added to the header); null when it could not be made.
AafObject* WriteAAFComposition(AafWriter& writer, const std::vector<AafMobId>& masterMobIds,
                               const AafWriteRequest& request, const std::vector<int64_t>& sourceOffsets,
                               const std::vector<int32_t>& fadeInLengths, const std::vector<int32_t>& fadeOutLengths);
// The event track of descriptive markers, appended to the composition mob.
void WriteAAFMarkers(AafWriter& writer, AafObject* compositionMob, const std::vector<AafMarker>& markers,
                     int32_t sampleRate);

// What the gain wrapping needs: the request's gains and envelopes, and the definitions found.
struct AafGainContext {
    AafWriter* writer = nullptr;
    const std::vector<AafVolumeEnvelope>* volumeEnvelopes = nullptr;
    const std::vector<float>* clipGains = nullptr;
    bool haveGainDef = false;  // Mono Audio Gain (with Amplitude and LinearInterp)
};
// The segment to append: the same one, or the outer gain group wrapping it.
AafObject* AddAAFVolumeAutomation(const AafGainContext& context, AafObject* segment, int32_t clip, int64_t length);
// A one-element attribute list (name, Int32 value) on the object, registering the property.
bool AddAAFTaggedValue(AafWriter& writer, AafObject* object, const AafAuid& classId, const AafAuid& propertyId,
                       const std::string& propertyName, const std::string& tagName, int32_t value);
// The amplitude numerator of a linear gain over the denominator 85899345.
int32_t AafAmplitudeNumerator(double gain);
inline constexpr int32_t kAafAmplitudeDenominator = 85899345;

// Small builders shared by the writer's steps.
AafObject* NewAafComponent(AafWriter& writer, const char* className, int64_t length);
AafObject* NewAafSourceClip(AafWriter& writer, int64_t length, const AafMobId& source, uint32_t slot, int64_t start);
AafObject* NewAafTimelineSlot(AafWriter& writer, uint32_t slotId, const std::string& name, int32_t sampleRate,
                              AafObject* segment);
