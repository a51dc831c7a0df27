#pragma once
// The broadcast-WAV writers of every delivered file: 24-bit PCM through libsndfile in a RIFF
// WAVE, WAVE_FORMAT_EXTENSIBLE or (past the size limit, inside a WAV export) RF64 container, with
// a version-1 broadcast extension and the file's iXML. A failed write deletes what it wrote and
// leaves a failure reason for the export job.

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include <sndfile.h>

struct PrintIdentity;

// The print identity of the next file written, handed over by the caller.
struct BwfMetadata {
    std::string printRef;  // the originator reference ("ZK" + 26 digits); the token ends the history
    std::string codingHistory;
    bool identityValid = false;  // the identity's printId has exactly 32 characters
};
extern thread_local BwfMetadata bwfMetadata;  // each writing thread has its own

// True only while a WAV export runs: a file past the size limit is then written as RF64.
extern bool ExportAllowsRF64;
// The iXML text the next WriteBWFClipMono embeds (may be null).
extern thread_local const std::string* PendingClipIXML;
// Where the writers of this thread put the PCM hash (base/pcm_hash.h) of each file they write,
// taken from the samples on their way to the file (may be null): what HashAudioPcm would read
// back from it, without reading it. 0 when the write failed after it began.
extern thread_local uint64_t* PendingPcmHash;
// The largest data size of a RIFF WAVE file (one MiB short of 4 GiB); tests lower it.
extern int64_t Wav4GBLimitBytes;

// Holds the delivery-writer lock until ResetBWFMetadata on this thread.
void SetBWFCodingHistory(const PrintIdentity& identity, const char* operation, const char* version, int sampleRate,
                         int channels);
void ResetBWFMetadata();

// libsndfile's broadcast-info record with a 256-byte coding history.
typedef SF_BROADCAST_INFO_VAR(256) BwfBroadcastInfo;
// Fills date, time, originator reference and coding history of a broadcast-extension record.
void FormatBWFDateTime(BwfBroadcastInfo& info);

// True when the file may be written; needsRF64 tells the container.
bool CheckWav4GBLimit(int64_t frames, int channels, const char* what, const std::string& path, bool& needsRF64);

bool WriteBWFClipMono(const std::string& path, const float* samples, int32_t frames, int32_t sampleRate,
                      double startSeconds, const char* description);
// A mono file rendered while it is written: fill adds frames [start, start + count) into a zeroed
// block. The same file as WriteBWFClipMono of the whole signal.
bool WriteBWFClipMonoStreamed(const std::string& path, int64_t frames, int32_t sampleRate, double startSeconds,
                              const char* description,
                              const std::function<void(int64_t start, int64_t count, float* samples)>& fill);
bool WriteBWFStereo(const std::string& path, const float* left, const float* right, int64_t frames, int32_t sampleRate,
                    double startSeconds, const char* description, const std::string* ixml);
// A pair rendered while it is written: fill adds frames [start, start + count) into zeroed left and
// right blocks. The same file as WriteBWFStereo of the whole pair.
bool WriteBWFStereoStreamed(const std::string& path, int64_t frames, int32_t sampleRate, double startSeconds,
                            const char* description, const std::string* ixml,
                            const std::function<void(int64_t start, int64_t count, float* left, float* right)>& fill);
bool WriteBWFMulti(const std::string& path, const std::vector<std::vector<float>>& channels, uint32_t channelMask,
                   int32_t sampleRate, double startSeconds, const char* description, bool ambisonic, bool extensible,
                   const std::string* ixml);
// channelCount channels rendered while they are written: fill puts frames [start, start + count)
// into zeroed blocks, one a channel. The same file as WriteBWFMulti of the whole channels.
bool WriteBWFMultiStreamed(const std::string& path, int64_t frames, int channelCount, uint32_t channelMask,
                           int32_t sampleRate, double startSeconds, const char* description, bool ambisonic,
                           bool extensible, const std::string* ixml,
                           const std::function<void(int64_t start, int64_t count, float* const* channels)>& fill);
