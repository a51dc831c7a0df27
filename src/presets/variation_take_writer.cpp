/*
 * Renders the voices of the chosen events into one WAV take. The time span of those voices sets
 * the length, dry voices and the optional reverb return are summed in float stereo, and the level
 * is set once on that sum. Only then is the silent tail cut and the audio converted to the
 * requested channels and bit depth. Metadata is handled in two stages: some is set on the open
 * file, the rest is patched in by path after it is closed.
 */
#include "presets/variation_take_writer.h"

#include <sndfile.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <vector>

#include "audio/mix_engine.h"
#include "audio/reverb_settings.h"
#include "export/bwf_writer.h"
#include "export/offline_render.h"
#include "export/wave_chunks.h"
#include "model/app_state.h"
#include "library/sound_file_handle.h"

namespace {

// The coding history of the take's print identity; empty when confidential or without one.
std::string IdentityCodingHistory()
{
    return bwfMetadata.identityValid && !appState.confidentialDelivery ? bwfMetadata.codingHistory : std::string();
}

}  // namespace

std::string CutBextDescription(const std::string& description)
{
    if (description.size() < 256) return description;
    // Looks for the last ", " between positions 255 and 33 and cuts before it, so the text ends on
    // a whole item. Without one there it is cut hard at 255 bytes, which leaves room for a closing
    // zero in the 256-byte field.
    for (size_t at = std::min<size_t>(255, description.size() - 2) + 1; at-- > 33;)
        if (description.compare(at, 2, ", ") == 0) return description.substr(0, at);
    return description.substr(0, 255);
}

bool WriteVariationFile(const MixEngine& engine, const std::set<int32_t>& events, const std::string& path, int channels,
                        int bitDepth, bool reverb, const ReverbSettings* reverbSettings, float targetDb, bool normalize,
                        const std::string& description, const std::string& ixml)
{
    double start = 1e30, end = -1e30;
    bool any = false;
    for (const MixVoice& v : engine.voices) {
        if (v.eventIndex < 0 || !events.count(v.eventIndex) || v.muted || v.frameCount < 1) continue;
        start = std::min(start, double(float(v.startTime)));
        end = std::max(end, double(float(v.startTime)) + v.duration);
        any = true;
    }
    // Nothing audible was found, or the span is empty; the function returns before any file is
    // created.
    if (!any || !(start < end)) return false;

    const int rate = engine.sampleRate.load();
    const double duration = end - start;
    const bool tailActive = reverb && reverbSettings && reverbSettings->enabled.load() != 0;
    // The tail grows with the decay setting: a value of 2 gives (19.4 + 0.3) * 1.1 + 0.1 = 21.77
    // s. It is an upper estimate, and the quiet part is cut off again below.
    const double tail = tailActive ? (double(reverbSettings->decay.load()) * 9.7 + 0.3) * 1.1 + 0.1 : 0.0;
    const int64_t dryFrames = int64_t(std::ceil(rate * duration)) + 1;
    const double frameCount = std::ceil((duration + tail) * rate) + 1.0;
    // Checked before the buffers are allocated; a take longer than an hour is refused.
    if (rate < 1 || frameCount < 1.0 || frameCount > double(rate) * 3600.0) return false;
    int64_t frames = int64_t(frameCount);

    std::vector<float> left(size_t(frames), 0.0f), right(size_t(frames), 0.0f);
    for (size_t i = 0; i < engine.voices.size(); i++) {
        const MixVoice& v = engine.voices[i];
        if (v.eventIndex < 0 || !events.count(v.eventIndex)) continue;
        // The clamp keeps an out-of-range bus number inside the gain array.
        const float gain = engine.busGain[std::clamp(v.bus, 0, kMixBusses - 1)].load();
        RenderVoiceStereo(v, int(i), engine, left.data(), right.data(), frames, rate, gain, start);
    }
    if (tailActive) {
        std::vector<float> wetLeft, wetRight;
        if (MixBusesOffline(engine, *reverbSettings, rate, duration + tail, start, wetLeft, wetRight, nullptr)) {
            // The reverb return may differ in length from the take, so only the shared part is
            // added.
            const size_t n = std::min({wetLeft.size(), wetRight.size(), left.size()});
            for (size_t i = 0; i < n; i++) {
                left[i] += wetLeft[i];
                right[i] += wetRight[i];
            }
        }
    }

    // Measured over both channels after the reverb is in, so one gain fits the whole take and the
    // stereo balance stays. Non-finite samples become 0 first, or they would spoil the peak.
    float peak = 0.0f;
    for (std::vector<float>* buffer : {&left, &right})
        for (float& s : *buffer) {
            if (!std::isfinite(s)) s = 0.0f;
            peak = std::max(peak, std::fabs(s));
        }
    const float target = std::pow(10.0f, targetDb / 20.0f);
    if (peak > 0.000001f) {
        float gain = target / peak;
        // Without normalising, the gain may only lower the level. For target 0.5 and peak 0.25,
        // normalising doubles the samples and otherwise they stay as they are.
        if (!normalize) gain = std::min(1.0f, gain);
        if (gain != 1.0f)
            for (size_t i = 0; i < left.size(); i++) {
                left[i] *= gain;
                right[i] *= gain;
            }
    }
    // Only the reverb tail is shortened, never the dry part, and both channels must be quiet for a
    // frame to go. The buffers keep their size; frames alone says how much is written.
    if (tailActive && frames > dryFrames)
        while (frames > dryFrames && std::fabs(left[size_t(frames - 1)]) < 0.0003f && std::fabs(right[size_t(frames - 1)]) < 0.0003f)
            frames--;

    // Any channel count other than 1 gives stereo, and any bit depth other than 16 gives 24.
    const int outChannels = channels == 1 ? 1 : 2;
    SF_INFO info{};
    info.samplerate = rate;
    info.channels = outChannels;
    info.format = SF_FORMAT_WAV | (bitDepth == 16 ? SF_FORMAT_PCM_16 : SF_FORMAT_PCM_24);
    SNDFILE* file = OpenSoundFileForWriting(path, info);
    if (!file) return false;
    if (!description.empty()) {
        BwfBroadcastInfo bext;
        std::memset(&bext, 0, sizeof bext);
        const std::string cut = CutBextDescription(description);
        std::memcpy(bext.description, cut.data(), std::min<size_t>(cut.size(), sizeof bext.description));
        std::memcpy(bext.originator, "Zelkora", 7);
        bext.version = 1;
        FormatBWFDateTime(bext);
        // libsndfile takes the broadcast chunk only before the first audio is written, so this
        // must stay ahead of the sample writes.
        sf_command(file, SFC_SET_BROADCAST_INFO, &bext, sizeof bext);
    }
    // A true result postpones the iXML: it is appended after the file has been closed.
    const bool deferIXML = !ixml.empty() && SetIXMLChunk(file, &ixml);

    std::vector<float> interleaved(size_t(frames) * size_t(outChannels));
    for (int64_t f = 0; f < frames; f++) {
        auto clampSample = [&](float s) { return std::isnan(s) ? -target : std::clamp(s, -target, target); };
        if (outChannels == 1) interleaved[size_t(f)] = clampSample((left[size_t(f)] + right[size_t(f)]) * 0.5f);
        else {
            interleaved[size_t(f) * 2] = clampSample(left[size_t(f)]);
            interleaved[size_t(f) * 2 + 1] = clampSample(right[size_t(f)]);
        }
    }
    sf_count_t written = 0;
    if (bitDepth == 16) {
        // The dither seed comes from the samples themselves, so the same take gives the same
        // 16-bit audio each time.
        uint64_t seed = 0xcbf29ce484222325ull;
        for (float s : interleaved) {
            uint32_t bits;
            std::memcpy(&bits, &s, sizeof bits);
            seed = (seed ^ bits) * 0x100000001b3ull;
        }
        std::vector<int16_t> pcm(interleaved.size());
        FloatToPCM16Dithered(interleaved.data(), pcm.data(), int64_t(pcm.size()), seed);
        written = sf_writef_short(file, pcm.data(), frames);
    }
    else {
        // libsndfile converts the floats to 24-bit itself; no dither is added on this path.
        written = sf_writef_float(file, interleaved.data(), frames);
    }
    sf_close(file);
    if (written != frames) {
        std::error_code ec;
        std::filesystem::remove(path, ec);  // a short take must not pass for a whole one
        return false;
    }
    // These steps work on the finished file by path, so they must follow the close and the length
    // check.
    if (!description.empty()) PatchBextChunk(path, IdentityCodingHistory());
    if (deferIXML) AppendIXMLChunk(path, ixml.data(), ixml.size());
    return true;
}
