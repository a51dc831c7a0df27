/*
 * Decodes a video's audio track to 48 kHz stereo on a worker thread and adds it to the mixer's
 * output blocks. A load tries the cache first, then decodes with FFmpeg and stores what it
 * decoded. refAudioState carries the handover: 0 is idle, 1 is loading and 2 means a result waits
 * to be collected by FinishRefAudioLoad, which joins the worker and sets 0 again. From there the
 * samples reach the mixer as a shared pointer to const data, so a block being mixed keeps its
 * audio alive even when another is published meanwhile.
 */
#include "picture/ref_audio.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <mutex>
#include <new>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
#include <libswresample/swresample.h>
}

#include "picture/ref_audio_cache.h"
#include "base/session_log.h"

namespace {

// The published reference audio. A plain mutex around the pointer (held only to copy or swap
// it) in place of std::atomic<std::shared_ptr>, whose internal lock the thread checker cannot
// see; the audio thread only ever tries it.
std::mutex publishedRefAudioLock;
std::shared_ptr<const VideoRefAudio> publishedRefAudio;
std::atomic<float> refAudioGain{0.0f};
std::atomic<float> liveVideoStartTime{0.0f};

// Owns the FFmpeg objects of one decode.
struct AudioDecode {
    AVFormatContext* format = nullptr;
    AVCodecContext* codec = nullptr;
    SwrContext* resampler = nullptr;
    AVPacket* packet = nullptr;
    AVFrame* frame = nullptr;
    int stream = -1;
    // These calls accept pointers that are still null, so a decode that failed halfway through
    // opening is released the same way as a finished one.
    ~AudioDecode()
    {
        av_frame_free(&frame);
        av_packet_free(&packet);
        swr_free(&resampler);
        avcodec_free_context(&codec);
        avformat_close_input(&format);
    }
};

// On false, whatever was already made stays in d for its destructor to free.
bool OpenAudioDecode(AudioDecode& d, const char* path, const std::atomic<bool>* cancel)
{
    std::error_code regular;  // a pipe named in a project would hold the open for ever
    if (!std::filesystem::is_regular_file(path, regular)) return false;
    // FFmpeg looks at the stop between its reads, from the open on: closing the video never waits
    // for a slow open or read of the file to end.
    d.format = avformat_alloc_context();
    if (!d.format) return false;
    d.format->interrupt_callback.callback = FFmpegStopRequested;
    // FFmpeg keeps this pointer for as long as the format context lives, so the flag must outlive
    // d.
    d.format->interrupt_callback.opaque = const_cast<std::atomic<bool>*>(cancel);
    // On failure FFmpeg frees the context itself and sets d.format to null, so the destructor does
    // not free it twice.
    if (avformat_open_input(&d.format, path, nullptr, nullptr) < 0) return false;
    if (avformat_find_stream_info(d.format, nullptr) < 0) return false;
    const AVCodec* decoder = nullptr;
    d.stream = av_find_best_stream(d.format, AVMEDIA_TYPE_AUDIO, -1, -1, &decoder, 0);
    if (d.stream < 0 || !decoder) return false;
    d.codec = avcodec_alloc_context3(decoder);
    if (!d.codec || avcodec_parameters_to_context(d.codec, d.format->streams[d.stream]->codecpar) < 0) return false;
    if (avcodec_open2(d.codec, decoder, nullptr) < 0) return false;
    AVChannelLayout stereo = AV_CHANNEL_LAYOUT_STEREO;
    AVChannelLayout in{};
    // A codec that reports no channels is taken as stereo, since the resampler needs an input
    // layout.
    if (d.codec->ch_layout.nb_channels > 0) av_channel_layout_copy(&in, &d.codec->ch_layout);
    else av_channel_layout_default(&in, 2);
    // The output format is interleaved, which is why ConvertInto passes a single output pointer
    // and counts two values per frame.
    const int made = swr_alloc_set_opts2(&d.resampler, &stereo, AV_SAMPLE_FMT_S16, 48000, &in, d.codec->sample_fmt,
                                         d.codec->sample_rate, 0, nullptr);
    av_channel_layout_uninit(&in);
    if (made < 0 || !d.resampler || swr_init(d.resampler) < 0) return false;
    d.packet = av_packet_alloc();
    d.frame = av_frame_alloc();
    return d.packet && d.frame;
}

// Converts one frame (or, with frame null, what the resampler still holds) onto the end of the
// samples. True when the 60-minute cap was reached.
bool ConvertInto(AudioDecode& d, const AVFrame* frame, RefAudioSamples& samples)
{
    const int inCount = frame ? frame->nb_samples : 0;
    // This is an upper bound that includes what the resampler has buffered, so the samples are
    // grown by it and cut back after the conversion. For example, 1024 input frames at 44.1 kHz
    // come to about 1115 output frames.
    const int n = swr_get_out_samples(d.resampler, inCount);
    // Nothing to write, or an error, is not the cap: the caller carries on with the next frame.
    if (n < 1) return false;
    const size_t before = samples.size();
    samples.resize(before + size_t(n) * 2);
    uint8_t* out = reinterpret_cast<uint8_t*>(samples.data() + before);
    // A null input with a count of 0 makes the resampler give out its remaining tail.
    const int got = swr_convert(d.resampler, &out, n, frame ? const_cast<const uint8_t**>(frame->extended_data) : nullptr,
                                inCount);
    // An error gives a negative count; clamped to 0, it takes away the whole grown part and leaves
    // the earlier samples as they were.
    samples.resize(before + size_t(std::max(0, got)) * 2);
    // Tested after the append, so the audio can end a little past 60 minutes; the cache reader's
    // length limit leaves room for that.
    return int64_t(samples.size() & ~size_t(1)) >= kRefAudioCapValues;
}

}  // namespace

std::shared_ptr<const VideoRefAudio> PublishedRefAudio()
{
    std::lock_guard<std::mutex> lock(publishedRefAudioLock);
    return publishedRefAudio;
}

// Publishing null withdraws the audio: MixRefAudio then returns without adding anything.
void PublishRefAudio(std::shared_ptr<const VideoRefAudio> audio)
{
    {
        std::lock_guard<std::mutex> lock(publishedRefAudioLock);
        publishedRefAudio.swap(audio);
    }
    // The previous audio is released here, outside the lock (unless the audio thread still holds
    // its copy for the block it mixes).
}

// Relaxed order is enough because the number stands alone and no other data is read on the
// strength of it.
void NoteLiveVideoStartTime(float seconds) { liveVideoStartTime.store(seconds, std::memory_order_relaxed); }
float LiveVideoStartTime() { return liveVideoStartTime.load(std::memory_order_relaxed); }

void SetRefAudioGain(VideoPlayer&, float linearGain) { refAudioGain.store(linearGain); }

// *capped is set to false at once and gets its final value when audio is returned, so it can be
// read after a null result too.
std::shared_ptr<VideoRefAudio> LoadRefAudio(const char* pathText, bool* capped, const std::atomic<bool>* cancel,
                                            std::atomic<float>* progress)
{
    const std::string path = pathText ? pathText : "";
    bool cappedHere = false;
    if (capped) *capped = false;
    if (cancel && cancel->load()) return nullptr;

    RefAudioCacheKey key;
    // Without a key the file is still decoded, but the cache is neither read nor written.
    const bool keyed = MakeRefAudioCacheKey(path, key);
    bool writeCache = false;
    if (keyed) {
        auto cached = std::make_shared<VideoRefAudio>();
        int rate = 0;
        bool storedCap = false;
        if (ReadRefAudioCache(key, cached->samples, &rate, &storedCap, cancel, progress) && rate == 48000) {
            cached->frames = int64_t(cached->samples.size() / 2);
            cached->sampleRate = 48000;
            if (capped) *capped = storedCap;
            LogLine("[Video] reference audio: %.1fs from cache (%s)\n", double(cached->frames) / 48000.0, path.c_str());
            return cached;
        }
        // A stopped cache read returns false just like a missing file, so the flag is asked again
        // before a decode is begun.
        if (cancel && cancel->load()) return nullptr;
        writeCache = true;
    }

    std::shared_ptr<VideoRefAudio> audio;
    bool cancelled = false;
    try {
        AudioDecode d;
        if (!OpenAudioDecode(d, path.c_str(), cancel)) return nullptr;
        const int64_t fileSize = d.format->pb ? avio_size(d.format->pb) : -1;
        // FFmpeg gives the duration in microseconds; an unknown one is negative and becomes 0,
        // which skips the reserve and the time-based progress.
        const double duration = d.format->duration > 0 ? double(d.format->duration) / 1e6 : 0.0;
        const AVRational tb = d.format->streams[d.stream]->time_base;
        audio = std::make_shared<VideoRefAudio>();
        if (duration > 0.0) {
            // One second is added so that a slightly short duration does not force a reallocation
            // at the end. A 90 s file reserves 91 * 48000 * 2 = 8,736,000 values; anything beyond
            // an hour reserves 3601 s.
            const size_t expected = size_t((std::min(duration, 3600.0) + 1.0) * 48000.0) * 2;
            audio->samples.reserve(expected);
            AdviseHugePages(audio->samples.data(), expected * sizeof(int16_t));
        }
        RefAudioSamples& samples = audio->samples;
        int64_t packets = 0;
        bool reachedCap = false;
        // One packet can yield several frames, so the decoder is emptied until it wants more
        // input, ends or fails.
        auto drain = [&] {
            while (!reachedCap && avcodec_receive_frame(d.codec, d.frame) == 0) {
                reachedCap = ConvertInto(d, d.frame, samples);
                av_frame_unref(d.frame);
            }
        };
        while (!reachedCap && av_read_frame(d.format, d.packet) >= 0) {
            if (cancel && cancel->load()) {
                cancelled = true;
                av_packet_unref(d.packet);
                break;
            }
            // Progress is worked out for the first packet and then once in 256, over packets of
            // all streams.
            if ((packets++ & 255) == 0 && progress) {
                // A negative p means no estimate, and the last stored progress stays. The position
                // in the file is preferred; the packet's time is the fallback when size or
                // position is unknown.
                double p = -1.0;
                const int64_t pos = d.format->pb ? avio_seek(d.format->pb, 0, SEEK_CUR) : -1;
                if (fileSize > 0 && pos > 0) p = double(pos) / double(fileSize);
                else if (duration > 0.0 && d.packet->pts != AV_NOPTS_VALUE) {
                    const double t = double(d.packet->pts) * av_q2d(tb);
                    if (t > 0.0) p = t / duration;
                }
                // Held at 0.99 because draining the decoder and writing the cache still follow;
                // the end is told by refAudioState.
                if (p >= 0.0) progress->store(float(std::min(p, 0.99)));
            }
            // A packet the decoder refuses is skipped, and decoding goes on with the next one.
            if (d.packet->stream_index == d.stream && avcodec_send_packet(d.codec, d.packet) == 0) drain();
            av_packet_unref(d.packet);
        }
        // A stop met inside a read ends the reads as the end of the file would.
        if (cancel && cancel->load()) cancelled = true;
        // The end of the file: the decoder's and the resampler's last frames are kept too.
        if (!cancelled && !reachedCap) {
            // A null packet tells the decoder that no more input comes, so that it hands out the
            // frames it held back.
            avcodec_send_packet(d.codec, nullptr);
            drain();
            // Must follow the drain: the decoder's last frames have to pass through the resampler
            // before its tail is taken.
            if (!reachedCap) reachedCap = ConvertInto(d, nullptr, samples);
        }
        if (reachedCap) {
            LogLine("[Video] reference audio capped at 60 min (%s)\n", path.c_str());
            cappedHere = true;
        }
        // Give back a large unused reserve; a small one is not worth copying an hour of audio.
        if (samples.capacity() - samples.size() > samples.size() / 64) samples.shrink_to_fit();
    } catch (const std::bad_alloc&) {
        LogLine("[Video] reference audio: out of memory - loading without it (%s)\n", path.c_str());
        if (capped) *capped = false;
        return nullptr;
    }
    // A partial decode is dropped here, before the cache write, so a cancelled load cannot leave a
    // shortened track in the cache.
    if (cancelled) {
        LogLine("[Video] reference audio: load cancelled (%s)\n", path.c_str());
        return nullptr;
    }
    audio->frames = int64_t(audio->samples.size() / 2);
    audio->sampleRate = 48000;
    if (audio->frames == 0) return nullptr;
    if (capped) *capped = cappedHere;
    LogLine("[Video] reference audio: %.1fs stereo 48kHz (%s)\n", double(audio->frames) / 48000.0, path.c_str());
    // The result is ignored: if the write fails, the audio is still returned and the file is
    // decoded again next time.
    if (writeCache) WriteRefAudioCache(key, audio->samples.data(), audio->frames, 48000, cappedHere);
    return audio;
}

void StartRefAudioLoad(VideoPlayer& player)
{
    if (!player.loaded || !player.session) return;
    VideoSession& s = *player.session;
    // The joinable test matters because assigning to a std::thread that has not been joined ends
    // the program.
    if (s.refAudio || s.refAudioState.load() != 0 || s.path.empty() || s.refAudioThread.joinable()) return;
    s.refAudioCancel.store(false);
    s.refAudioProgress.store(0.0f);
    // Set before the thread starts; set afterwards, it could overwrite the worker's 2 and the
    // result would not be collected.
    s.refAudioState.store(1);
    // The thread uses the session by reference, so it must be joined before the session is
    // destroyed.
    s.refAudioThread = std::thread([&s] {
        bool capped = false;
        std::shared_ptr<VideoRefAudio> result;
        try {
            result = LoadRefAudio(s.path.c_str(), &capped, &s.refAudioCancel, &s.refAudioProgress);
        } catch (...) {
            result.reset();
        }
        s.refAudioResult = std::move(result);
        s.refAudioCapped = capped;
        // Stored last: the result and the capped flag are handed over by this store, and the other
        // side reads them after seeing 2.
        s.refAudioState.store(2);
    });
}

bool FinishRefAudioLoad(VideoPlayer& player)
{
    if (!player.session || player.session->refAudioState.load() != 2) return false;
    VideoSession& s = *player.session;
    // Does not wait noticeably, since storing 2 is the last thing the worker does.
    if (s.refAudioThread.joinable()) s.refAudioThread.join();
    s.refAudioState.store(0);
    // A cancel that came after the load had finished still discards its result, and what was
    // published before stays.
    if (s.refAudioCancel.load()) {
        s.refAudioResult.reset();
        return false;
    }
    s.refAudio = std::move(s.refAudioResult);
    player.refAudioCapped = s.refAudioCapped;
    PublishRefAudio(s.refAudio);
    return s.refAudio != nullptr;
}

float GetRefAudioProgress(VideoPlayer& player)
{
    if (!player.session || player.session->refAudioState.load() != 1) return -1.0f;
    return player.session->refAudioProgress.load();
}

void MixRefAudio(float* left, float* right, int frames, double videoSeconds, int outputRate)
{
    std::shared_ptr<const VideoRefAudio> audio;
    {
        // Held by the UI thread only for a pointer swap; a block that meets it plays no reference.
        std::unique_lock<std::mutex> lock(publishedRefAudioLock, std::try_to_lock);
        if (!lock.owns_lock()) return;
        audio = publishedRefAudio;
    }
    const float gain = refAudioGain.load(std::memory_order_relaxed);
    // Interpolation needs two frames. The gain test is written negated so that a NaN gain also
    // counts as silence.
    if (!audio || audio->frames < 2 || outputRate < 1 || !(gain > 0.0001f)) return;
    // Brings 16-bit values to the range -1 to 1 and applies the gain in one multiplication.
    const float g = gain * (1.0f / 32768.0f);
    const int16_t* s = audio->samples.data();
    const int64_t count = std::min<int64_t>(audio->frames, int64_t(audio->samples.size() / 2));
    double position = double(audio->sampleRate) * videoSeconds;
    // Source frames per output frame: 48000 / 44100 is about 1.088, and 1 at equal rates.
    const double step = double(audio->sampleRate) / double(outputRate);
    for (int i = 0; i < frames; i++, position += step) {
        // Skips instead of stopping, because a block can begin before the video and run into it.
        // The range test also keeps NaN and huge positions away from the integer conversion below.
        if (!(position > -1.0 && position < double(count))) continue;
        const int64_t k = int64_t(position);  // toward zero: just before the start reads frame 0
        if (k < 0 || k + 1 >= count) continue;
        const float f = float(position - double(k));
        // Left and right alternate. Position 100.25 gives k = 100 and f = 0.25: left blends values
        // 200 and 202, so 1000 and 2000 give 1250, and right blends 201 and 203.
        const float l0 = s[2 * k], l1 = s[2 * k + 2], r0 = s[2 * k + 1], r1 = s[2 * k + 3];
        left[i] += (l0 + (l1 - l0) * f) * g;
        right[i] += (r0 + (r1 - r0) * f) * g;
    }
}

void RefAudioMixHook(float* left, float* right, int frames, double timelineSeconds, int outputRate)
{
    // With a start of 10 s, timeline time 12 s is video time 2 s, or source frame 96000; earlier
    // times turn negative and add nothing.
    MixRefAudio(left, right, frames, timelineSeconds - double(LiveVideoStartTime()), outputRate);
}
