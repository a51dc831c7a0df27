/*
 * Writes 24-bit PCM broadcast WAV files, or RF64 above the size limit, for mono clips, stereo and
 * multichannel audio. The public writers check their arguments, pack them into a WriteRequest
 * whose callback supplies interleaved frames, and hand it to WriteBWFFile, which opens, fills,
 * closes and patches the file. Coding history, clip iXML and the hash target arrive through
 * thread-local variables, so they must be set on the thread that calls the writer.
 * SetBWFCodingHistory comes before the writes that need it and ResetBWFMetadata after them, on
 * that same thread.
 */
#include "export/bwf_writer.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <functional>
#include <memory>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "export/export_rollback.h"
#include "export/export_state.h"
#include "export/wave_chunks.h"
#include "export/print_identity.h"
#include "audio/level_primitives.h"
#include "base/pcm_hash.h"
#include "base/session_log.h"
#include "library/sound_file_handle.h"

thread_local BwfMetadata bwfMetadata;
// Shared by all threads, unlike its neighbours.
bool ExportAllowsRF64 = false;
// Read by the two clip writers only; the stereo and multichannel writers take their iXML as an
// argument. The string must outlive the write.
thread_local const std::string* PendingClipIXML = nullptr;
// When set, WriteBWFFile stores 0 here at the start and the real hash only after a whole file, so
// a failed write leaves 0.
thread_local uint64_t* PendingPcmHash = nullptr;
// Exactly 1 MiB below 4 GiB, which keeps room for headers and metadata under the 32-bit size
// fields of a WAV. In 24-bit stereo this is 715653120 frames, a little over four hours at 48000.
int64_t Wav4GBLimitBytes = 4293918720LL;

// Whether this thread holds the delivery-writer lock for the metadata of one file.
static thread_local bool holdsMetadata = false;

// The first call on a thread takes the delivery-writer lock and keeps it after returning; later
// calls only replace the texts. ResetBWFMetadata must run on the same thread, because
// holdsMetadata is thread-local and another thread would not release the lock.
void SetBWFCodingHistory(const PrintIdentity& identity, const char* operation, const char* version, int sampleRate,
                         int channels)
{
    if (!holdsMetadata) {
        AcquireDeliveryWriter();
        holdsMetadata = true;
    }
    bwfMetadata.printRef = identity.printRef;
    char text[256];
    std::snprintf(text, sizeof text, "A=PCM,F=%d,W=24,M=%s,T=Zelkora %s %s %s", sampleRate, channels < 2 ? "mono" : "stereo",
                  version ? version : "", operation ? operation : "export", identity.printToken.c_str());
    bwfMetadata.codingHistory = text;
    // Only a 32-character printId makes the identity count; with any other length the texts are
    // stored but not written to files.
    bwfMetadata.identityValid = identity.printId.size() == 32;
}

// Without a lock held by this thread it just clears the fields, so an extra call does no harm to
// the lock's balance.
void ResetBWFMetadata()
{
    bwfMetadata.printRef.clear();
    bwfMetadata.codingHistory.clear();
    bwfMetadata.identityValid = false;
    if (holdsMetadata) {
        holdsMetadata = false;
        ReleaseDeliveryWriter();
    }
}

static bool IdentityFieldsWritten() { return bwfMetadata.identityValid && writeIdentityFields; }

void FormatBWFDateTime(BwfBroadcastInfo& info)
{
    const std::time_t now = std::time(nullptr);
    std::tm utc{};
    gmtime_r(&now, &utc);
    char text[32];
    // The date and time fields have a fixed width and no terminator, so exactly 10 and 8
    // characters are copied, and only if strftime produced that many.
    if (std::strftime(text, sizeof text, "%Y-%m-%d", &utc) == 10) std::memcpy(info.origination_date, text, 10);
    if (std::strftime(text, sizeof text, "%H:%M:%S", &utc) == 8) std::memcpy(info.origination_time, text, 8);
    if (IdentityFieldsWritten()) {
        // A shorter reference relies on FillBroadcastInfo having zeroed the struct first; a full
        // 32 characters leaves no terminator.
        std::memcpy(info.originator_reference, bwfMetadata.printRef.data(), std::min<size_t>(bwfMetadata.printRef.size(), 32));
        // Stops at 255 so that the terminator written at index n stays within 256 bytes.
        const size_t n = std::min<size_t>(bwfMetadata.codingHistory.size(), 255);
        std::memcpy(info.coding_history, bwfMetadata.codingHistory.data(), n);
        info.coding_history[n] = 0;
        info.coding_history_size = static_cast<uint32_t>(n);
    }
}

// Counts audio bytes only. A size equal to the limit still passes as plain WAV; one frame more
// sets needsRF64, and the call then succeeds only if ExportAllowsRF64 is on. needsRF64 is set even
// when the result is false.
bool CheckWav4GBLimit(int64_t frames, int channels, const char* what, const std::string& path, bool& needsRF64)
{
    // The int64_t cast keeps the whole product in 64 bits; a channel count below 1 is counted as
    // one.
    const int64_t bytes = 3 * int64_t(std::max(1, channels)) * frames;
    needsRF64 = bytes > Wav4GBLimitBytes;
    if (!needsRF64) return true;
    if (ExportAllowsRF64) {
        LogLine("[Export] %s is past the WAV 4 GB limit - writing RF64 - %s\n", what, path.c_str());
        return true;
    }
    SetExportFailureReason(std::string(what) + " exceeds the WAV 4 GB limit");
    LogLine("[Export] %s: %lld frames x %d ch exceeds WAV 4GB limit - %s\n", what, static_cast<long long>(frames), channels,
                path.c_str());
    return false;
}

namespace {

// The values index kTexts, so the order here and the rows there must change together.
enum class WriterKind { Clip, Stereo, Multi };

struct WriterTexts {
    const char* what;
    const char* openFailure;
    const char* shortWrite;
};

constexpr WriterTexts kTexts[3] = {
    {"a clip", "an essence file could not be created", "an essence file was cut short mid-write"},
    {"a stereo file", "a stereo file could not be created", "a stereo file was cut short mid-write"},
    {"a multichannel file", "a multichannel file could not be created", "a multichannel file was cut short mid-write"},
};

// One write job. The writers fill the first eight fields by position, so reordering them or
// inserting one among them changes what those initialisers mean. The description, iXML and
// whatever interleave captures are borrowed and must live until WriteBWFFile returns.
struct WriteRequest {
    WriterKind kind;
    std::string path;
    int channels = 1;
    int64_t frames = 0;
    int32_t sampleRate = 48000;
    double startSeconds = 0.0;
    const char* description = nullptr;
    const std::string* ixml = nullptr;
    int majorFormat = SF_FORMAT_WAV;  // before the size check; RF64 replaces it when needed
    bool streamed = false;            // rendered while written: a clip too goes a block at a time
    // Interleaves count frames from frame start into out.
    std::function<void(int64_t start, int64_t count, float* out)> interleave;
};

struct SndfileCloser {
    void operator()(SNDFILE* f) const { sf_close(f); }
};

// Folds clean samples (SanitiseBuffer) into the PCM hash as the file holds them: the 24-bit
// writer scales each float by 2^23 - 1 in single precision and rounds it to the nearest integer
// (an even one on a tie); a reader decodes that into the top three bytes of an int.
void FoldWrittenSamples(uint64_t& h, const float* samples, size_t count, std::vector<int>& ints)
{
    ints.resize(count);
    size_t i = 0;
#if defined(__SSE2__)
    // The conversion follows the current rounding mode, as lrintf does in the loop below, so the
    // vector part and the tail give the same integers.
    const __m128 scale = _mm_set1_ps(8388607.0f);
    for (; i + 4 <= count; i += 4) {
        const __m128i v = _mm_cvtps_epi32(_mm_mul_ps(_mm_loadu_ps(samples + i), scale));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(ints.data() + i), _mm_slli_epi32(v, 8));
    }
#endif
    // Shifting as unsigned keeps negative samples well defined. For 0.5 the product is 4194303.5,
    // a tie that rounds to the even 4194304, and the shift by 8 makes it 1073741824.
    for (; i < count; i++) ints[i] = (int)((uint32_t)(int32_t)std::lrintf(samples[i] * 8388607.0f) << 8);
    h = FoldPcmSamples(h, ints.data(), count);
}

void RecordReason(const std::string& path, const char* fallback) { SetExportFailureReason(DiskFullReason(path, fallback)); }

void FillBroadcastInfo(BwfBroadcastInfo& info, const WriteRequest& request)
{
    // Zeroing comes first because the later copies fill fixed-width fields without always ending
    // them.
    std::memset(&info, 0, sizeof info);
    const char* description = request.description && *request.description ? request.description : "Zelkora export";
    std::strncpy(info.description, description, 255);
    std::memcpy(info.originator, "Zelkora", 7);
    // The small addend keeps a product that falls just short of a whole frame, such as
    // 47999.99999, from being floored to 47999. Negative starts are placed at 0.
    const double position = std::floor(std::max(0.0, request.startSeconds) * request.sampleRate + 0.0001);
    const uint64_t reference = static_cast<uint64_t>(position);
    // The 64-bit frame position is split in two. A start of 50000 s at 96000 is frame 4800000000,
    // stored as high 1 and low 505032704.
    info.time_reference_low = static_cast<uint32_t>(reference);
    info.time_reference_high = static_cast<uint32_t>(reference >> 32);
    info.version = 1;
    FormatBWFDateTime(info);
}

// The common steps of the three writers; returns true when the file was written whole.
bool WriteBWFFile(const WriteRequest& request, uint32_t channelMask, bool stampMask)
{
    const WriterTexts& texts = kTexts[static_cast<int>(request.kind)];
    uint64_t* const pcmHash = PendingPcmHash;
    if (pcmHash) *pcmHash = 0;
    bool needsRF64 = false;
    // Tested before anything on disk is touched, so a refused size leaves an existing file at the
    // path as it was.
    if (!CheckWav4GBLimit(request.frames, request.channels, texts.what, request.path, needsRF64)) return false;
    SF_INFO sfinfo = {};
    sfinfo.samplerate = request.sampleRate;
    sfinfo.channels = request.channels;
    const int major = needsRF64 ? SF_FORMAT_RF64 : request.majorFormat;
    sfinfo.format = major | SF_FORMAT_PCM_24;

    // Must come before the open, which would otherwise replace the earlier file while a rollback
    // still needs it.
    if (ActiveExportRollback && !SetAsideExistingOutput(*ActiveExportRollback, request.path)) {
        // Overwriting would lose the earlier delivery if this export then fails.
        SetExportFailureReason("an earlier delivery at " + request.path + " could not be set aside");
        return false;
    }
    std::unique_ptr<SNDFILE, SndfileCloser> file(OpenSoundFileForWriting(request.path, sfinfo));
    if (!file) {
        RecordReason(request.path, texts.openFailure);
        return false;
    }
    BwfBroadcastInfo info;
    FillBroadcastInfo(info, request);
    // The broadcast chunk belongs in the header and so is set before the first audio frames.
    // Failure does not stop the export: the audio is still written, and for clips and stereo files
    // the missing timecode is logged.
    const int bextResult = sf_command(file.get(), SFC_SET_BROADCAST_INFO, &info, sizeof info);
    if (bextResult != SF_TRUE && request.kind != WriterKind::Multi)
        LogLine("[Export] %s: BEXT timecode failed - clip will land at 00:00:00:00 - %s\n",
                    request.kind == WriterKind::Clip ? "WriteBWFClipMono" : "WriteBWFStereo", request.path.c_str());
    // A true result means that the chunk is to be appended by path once the file is closed.
    const bool deferIXML = SetIXMLChunk(file.get(), request.ixml);

    // A clip already in memory goes out as one block; everything else goes 8192 frames at a time.
    // A streamed file of 20000 frames is asked for 8192, 8192 and then 3616 frames.
    const int64_t block =
        request.kind == WriterKind::Clip && !request.streamed ? std::max<int64_t>(1, request.frames) : 8192;
    std::vector<float> buffer;
    float* interleaved = nullptr;
    std::unique_ptr<float, decltype(&std::free)> aligned(nullptr, &std::free);
    if (request.kind == WriterKind::Stereo) {
        // 65536 bytes hold exactly one stereo block: 8192 frames of 2 floats of 4 bytes. A larger
        // block size needs a larger buffer here.
        aligned.reset(static_cast<float*>(std::aligned_alloc(32, 65536)));
        interleaved = aligned.get();
    } else {
        buffer.resize(static_cast<size_t>(block * request.channels));
        interleaved = buffer.data();
    }
    uint64_t hash = PcmHashSeed();
    std::vector<int> hashed;
    int64_t written = 0;
    int64_t failedAt = -1;
    for (int64_t at = 0; at < request.frames; at += block) {
        const int64_t count = std::min(block, request.frames - at);
        request.interleave(at, count, interleaved);
        // Runs before both the hash and the write, so both see the same cleaned samples, as
        // FoldWrittenSamples requires.
        SanitiseBuffer(interleaved, static_cast<int>(count * request.channels));
        if (pcmHash) FoldWrittenSamples(hash, interleaved, static_cast<size_t>(count * request.channels), hashed);
        const sf_count_t got = sf_writef_float(file.get(), interleaved, count);
        // A negative return is counted as nothing written.
        written += std::max<sf_count_t>(0, got);
        if (got != count) {
            failedAt = at;
            break;
        }
    }
    // Closing lets libsndfile finish the header and flush its data; the steps below work on the
    // file by its path and need it closed.
    file.reset();

    if (failedAt < 0) PatchBextChunk(request.path, IdentityFieldsWritten() ? bwfMetadata.codingHistory : "");
    if (deferIXML) AppendIXMLChunk(request.path, request.ixml->data(), request.ixml->size());
    if (failedAt >= 0) {
        switch (request.kind) {
        case WriterKind::Clip:
            LogLine("[Export] WriteBWFClipMono: short write (%lld/%d) - disk full? Deleting %s\n", static_cast<long long>(written),
                        static_cast<int>(request.frames), request.path.c_str());
            break;
        case WriterKind::Stereo:
            LogLine("[Export] WriteBWFStereo: short write at frame %lld/%lld - disk full? Deleting %s\n",
                        static_cast<long long>(failedAt), static_cast<long long>(request.frames), request.path.c_str());
            break;
        case WriterKind::Multi: LogLine("[Export] WriteBWFMulti: short write - deleting %s\n", request.path.c_str()); break;
        }
        RecordReason(request.path, texts.shortWrite);
        // The error_code overload keeps a failed removal from throwing; the export has already
        // failed and its reason is recorded.
        std::error_code ec;
        std::filesystem::remove(request.path, ec);
        return false;
    }
    // The speaker mask is put in after closing. RF64 is stamped with the mask, or with 0 when
    // stampMask is off, as for ambisonic audio; otherwise only a WAVEX file is patched, and a
    // failure there is logged without failing the export.
    if (request.kind == WriterKind::Multi) {
        if (needsRF64)
            StampRF64ChannelMask(request.path, stampMask ? channelMask : 0);
        else if (request.majorFormat == SF_FORMAT_WAVEX && !PatchWaveHeader(request.path, channelMask))
            LogLine("[Export] WriteBWFMulti: WAV finalize (mask/fact) failed - %s\n", request.path.c_str());
    }
    // Reached only by a file written whole; a short write has been removed and returned above.
    if (ActiveExportRollback) NoteWrittenPath(*ActiveExportRollback, request.path);
    // Published last, with the frame and channel counts folded in, so a nonzero target is not set
    // for a file that failed.
    if (pcmHash) *pcmHash = FinishPcmHash(hash, static_cast<uint64_t>(request.frames), request.channels);
    return true;
}

}  // namespace

bool WriteBWFClipMono(const std::string& path, const float* samples, int32_t frames, int32_t sampleRate, double startSeconds,
                      const char* description)
{
    if (frames < 1 || !samples) return false;
    // Mono samples are already interleaved, so the callback is a plain copy from the caller's
    // buffer, which is read only during this call.
    WriteRequest request{WriterKind::Clip, path, 1, frames, sampleRate, startSeconds, description, PendingClipIXML};
    request.interleave = [samples](int64_t start, int64_t count, float* out) {
        std::memcpy(out, samples + start, static_cast<size_t>(count) * sizeof(float));
    };
    return WriteBWFFile(request, 0, false);
}

bool WriteBWFStereo(const std::string& path, const float* left, const float* right, int64_t frames, int32_t sampleRate,
                    double startSeconds, const char* description, const std::string* ixml)
{
    if (frames < 1 || !left || !right) return false;
    WriteRequest request{WriterKind::Stereo, path, 2, frames, sampleRate, startSeconds, description, ixml};
    request.interleave = [left, right](int64_t start, int64_t count, float* out) {
        for (int64_t i = 0; i < count; ++i) {
            out[2 * i] = left[start + i];
            out[2 * i + 1] = right[start + i];
        }
    };
    return WriteBWFFile(request, 0, false);
}

// Like WriteBWFStereo, but fill renders each block as it is needed, so memory stays at block size
// whatever the length. Blocks are asked for in order, with start counted from the beginning of the
// file.
bool WriteBWFStereoStreamed(const std::string& path, int64_t frames, int32_t sampleRate, double startSeconds,
                            const char* description, const std::string* ixml,
                            const std::function<void(int64_t start, int64_t count, float* left, float* right)>& fill)
{
    if (frames < 1 || !fill) return false;
    WriteRequest request{WriterKind::Stereo, path, 2, frames, sampleRate, startSeconds, description, ixml};
    std::vector<float> left, right;
    request.interleave = [&](int64_t start, int64_t count, float* out) {
        // Cleared for each block, so fill may mix into the buffers or leave silent parts
        // untouched.
        left.assign(static_cast<size_t>(count), 0.0f);
        right.assign(static_cast<size_t>(count), 0.0f);
        fill(start, count, left.data(), right.data());
        for (int64_t i = 0; i < count; ++i) {
            out[2 * i] = left[i];
            out[2 * i + 1] = right[i];
        }
    };
    return WriteBWFFile(request, 0, false);
}

bool WriteBWFMulti(const std::string& path, const std::vector<std::vector<float>>& channels, uint32_t channelMask,
                   int32_t sampleRate, double startSeconds, const char* description, bool ambisonic, bool extensible,
                   const std::string* ixml)
{
    if (channels.empty() || channels[0].empty()) return false;
    // The first channel sets the length: a shorter one makes the call fail before a file is
    // created, and a longer one is cut to it.
    const int64_t frames = static_cast<int64_t>(channels[0].size());
    for (const auto& channel : channels)
        if (static_cast<int64_t>(channel.size()) < frames) return false;  // every channel holds the first's length
    const int count = static_cast<int>(channels.size());
    WriteRequest request{WriterKind::Multi, path, count, frames, sampleRate, startSeconds, description, ixml};
    // Ambisonic audio is written as plain WAV even when extensible is asked for, and the same
    // condition turns the mask stamp off.
    request.majorFormat = extensible && !ambisonic ? SF_FORMAT_WAVEX : SF_FORMAT_WAV;
    request.interleave = [&channels, count](int64_t start, int64_t n, float* out) {
        for (int c = 0; c < count; ++c) {
            const float* src = channels[c].data() + start;
            // Walks one channel at a time with a stride of count: with 6 channels, frame 2 of
            // channel 1 lands at index 13.
            for (int64_t i = 0; i < n; ++i) out[i * count + c] = src[i];
        }
    };
    return WriteBWFFile(request, channelMask, extensible && !ambisonic);
}

bool WriteBWFMultiStreamed(const std::string& path, int64_t frames, int channelCount, uint32_t channelMask,
                           int32_t sampleRate, double startSeconds, const char* description, bool ambisonic,
                           bool extensible, const std::string* ixml,
                           const std::function<void(int64_t start, int64_t count, float* const* channels)>& fill)
{
    if (frames < 1 || channelCount < 1 || !fill) return false;
    WriteRequest request{WriterKind::Multi, path, channelCount, frames, sampleRate, startSeconds, description, ixml};
    request.majorFormat = extensible && !ambisonic ? SF_FORMAT_WAVEX : SF_FORMAT_WAV;
    std::vector<std::vector<float>> blocks(static_cast<size_t>(channelCount));
    std::vector<float*> pointers(static_cast<size_t>(channelCount));
    request.interleave = [&](int64_t start, int64_t n, float* out) {
        for (int c = 0; c < channelCount; ++c) {
            blocks[c].assign(static_cast<size_t>(n), 0.0f);
            // Taken again after each assign, which may move the storage when a block is larger
            // than the buffer's capacity.
            pointers[c] = blocks[c].data();
        }
        fill(start, n, pointers.data());
        for (int c = 0; c < channelCount; ++c) {
            const float* src = blocks[c].data();
            for (int64_t i = 0; i < n; ++i) out[i * channelCount + c] = src[i];
        }
    };
    return WriteBWFFile(request, channelMask, extensible && !ambisonic);
}

bool WriteBWFClipMonoStreamed(const std::string& path, int64_t frames, int32_t sampleRate, double startSeconds,
                              const char* description,
                              const std::function<void(int64_t start, int64_t count, float* samples)>& fill)
{
    if (frames < 1 || !fill) return false;
    WriteRequest request{WriterKind::Clip, path, 1, frames, sampleRate, startSeconds, description, PendingClipIXML};
    // Without this flag WriteBWFFile would ask fill for the whole clip in one block.
    request.streamed = true;
    request.interleave = [&](int64_t start, int64_t count, float* out) {
        // The single channel lets fill work directly in the output buffer, which still holds the
        // previous block's samples until it is cleared here.
        std::fill(out, out + count, 0.0f);
        fill(start, count, out);
    };
    return WriteBWFFile(request, 0, false);
}
