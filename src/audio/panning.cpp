/*
 * Turns a direction into one gain per speaker. The core step shares a source between the two
 * nearest speakers of a ring; the functions above it split elevation between the ear and height
 * rings, blend a plain front position with the voice's own, and rescale to keep the energy. A
 * separate group handles first-order ambisonic weights. Angles are in radians with positive to the
 * left, and gain lists follow the order of layout.speakers. The voice path works in the engine's
 * shared tables, so its results must go to tables other than 0 to 3.
 */
#include "audio/panning.h"

#include <algorithm>
#include <cmath>

#include "audio/mix_engine.h"
#include "library/band_weights.h"
#include "audio/channel_map.h"
#include "audio/spatial_format.h"
#include "model/event.h"

namespace {

constexpr float kPi = 3.14159265f;
constexpr float kDegree = kPi / 180.0f;
constexpr int kStackChannels = 32;

// Besides leaving out the LFE, which has no direction, this keeps ids within the 12 entries that
// SpeakerAzimuth reads unchecked.
bool Pannable(int32_t id)
{
    return id >= 0 && id <= 11 && id != kSpeakerLFE;
}

SpeakerRing RingOf(int32_t id)
{
    return id >= kSpeakerLtf ? SpeakerRing::Height : SpeakerRing::Ear;
}

float SpeakerAzimuth(int32_t id)
{
    static const float kAzimuths[12] = {30, -30, 0, 0, 110, -110, 150, -150, 45, -45, 135, -135};
    return kAzimuths[id] * kDegree;
}

// Brings an angle to between -180 and 180 degrees, so 200 becomes -160 and differences take the
// short way round.
float Wrap(float angle)
{
    while (angle > kPi) angle -= 2.0f * kPi;
    while (angle < -kPi) angle += 2.0f * kPi;
    return angle;
}

bool HasHeight(const SpatialFormat& layout)
{
    for (int32_t id : layout.speakers)
        if (id >= kSpeakerLtf && id <= kSpeakerRtr) return true;
    return false;
}

// Pairwise panning into a raw array of layout.speakers.size() gains.
void AddPairwise(float azimuth, const SpatialFormat& layout, SpeakerRing ring, float gain, float* gains)
{
    // Gains are added and never cleared here, so calls for both rings can share one array.
    if (gain <= 1e-6f) return;
    int upper = -1, lower = -1;
    float upperD = 0.0f, lowerD = 0.0f;
    for (size_t i = 0; i < layout.speakers.size(); ++i) {
        const int32_t id = layout.speakers[i];
        if (!Pannable(id) || RingOf(id) != ring) continue;
        // Signed distance from the source: the closest speaker at or to the left becomes upper,
        // the closest to the right becomes lower.
        const float d = Wrap(SpeakerAzimuth(id) - azimuth);
        if (d >= 0.0f) {
            if (upper < 0 || d < upperD) {
                upper = static_cast<int>(i);
                upperD = d;
            }
        } else if (lower < 0 || d > lowerD) {
            lower = static_cast<int>(i);
            lowerD = d;
        }
    }
    // A ring without speakers adds nothing; with speakers on one side only, the nearest takes the
    // full gain.
    if (upper < 0 && lower < 0) return;
    if (upper < 0 || lower < 0) {
        gains[upper >= 0 ? upper : lower] += gain;
        return;
    }
    const float lowerAz = SpeakerAzimuth(layout.speakers[lower]);
    // The wrap matters behind the listener: between 150 and -150 degrees the span is 60, not -300.
    const float span = Wrap(SpeakerAzimuth(layout.speakers[upper]) - lowerAz);
    float t = 0.5f;
    if (std::fabs(span) > 1e-6f) {
        t = Wrap(azimuth - lowerAz) / span;
        t = std::min(std::max(t, 0.0f), 1.0f);
    }
    // Constant-power split. A source at 10 degrees between speakers at 0 and 30 has t = 1/3,
    // giving 0.87 and 0.5, whose squares sum to 1.
    gains[lower] += std::cos(t * kPi / 2.0f) * gain;
    gains[upper] += std::sin(t * kPi / 2.0f) * gain;
}

// Turns existing gains towards the height ring by the angle spread, up to 90 degrees; a negative
// or tiny angle changes nothing.
void HeightSpread(float* gains, size_t count, float azimuth, float spread, const SpatialFormat& layout)
{
    if (spread < 0.0f) return;
    spread = std::min(spread, kPi / 2.0f);
    if (spread < 0.0001f) return;
    // The height ring's gains: on the stack for every real layout, so the live mix never allocates.
    float stack[kStackChannels];
    std::vector<float> heap;
    float* height = stack;
    if (count > kStackChannels) {
        heap.assign(count, 0.0f);
        height = heap.data();
    } else {
        std::fill(stack, stack + count, 0.0f);
    }
    AddPairwise(azimuth, layout, SpeakerRing::Height, 1.0f, height);
    double eh = 0.0, eg = 0.0;
    for (size_t i = 0; i < count; ++i) {
        eh += static_cast<double>(height[i]) * height[i];
        eg += static_cast<double>(gains[i]) * gains[i];
    }
    // With no height speakers or no signal there is nothing to share, and the return also avoids
    // dividing by zero.
    if (eh < 1e-9 || eg < 1e-12) return;
    // The height part is first matched to the energy already present. At 30 degrees the old gains
    // keep 0.87 and the height ring gets 0.5, so ear-only gains hold their total energy.
    const float c = std::cos(spread), s = std::sin(spread) * static_cast<float>(std::sqrt(eg / eh));
    for (size_t i = 0; i < count; ++i) gains[i] = c * gains[i] + s * height[i];
}

double Energy(const std::vector<float>& v)
{
    double e = 0.0;
    for (float x : v) e += static_cast<double>(x) * x;
    return e;
}

// out = max(0, k target + (1 - k) base), then scaled to the energy of base.
void BlendKeepingEnergy(const std::vector<float>& base, const std::vector<float>& target, float k,
                        std::vector<float>& out)
{
    // target must be at least as long as base, and out must be a different vector from both, since
    // they are read after out is written.
    out.resize(base.size());
    for (size_t i = 0; i < base.size(); ++i) out[i] = std::max(0.0f, k * target[i] + (1.0f - k) * base[i]);
    const double e = Energy(out);
    // An all-zero blend can't be scaled and is left silent.
    if (e < 1e-9) return;
    const float scale = static_cast<float>(std::sqrt(Energy(base) / e));
    for (float& x : out) x *= scale;
}

}  // namespace

// Sets a voice's position either from the event's manual pan or from its spectrum. The seed
// depends only on the event index and placement seed, so the same voice gets the same seed each
// time.
void PanPadToAzimuth(MixVoice& voice, const Event* event)
{
    const uint32_t seed = static_cast<uint32_t>(voice.eventIndex) * 0x9E3779B1u ^ voice.placementSeed * 40503u ^
                          0x9E3779B9u;
    if (!event || !event->panManual) {
        AutoPlacement placement;
        AutoPlaceBySpectrum(placement, 0.0f, seed, voice.spread, voice.bandWeights);
        voice.azimuth = placement.azimuth;
        voice.width = placement.width;
        voice.elevation = placement.elevation;
        voice.rearAmount = 0.0f;
        voice.distance = 1.0f;
        voice.explicitPosition = 0;
        return;
    }
    const float x = event->panX, y = event->panY, z = event->panZ;
    // x runs left to right and y back to front: x = -1, y = 0 gives +90 degrees, and x = 0, y = 1
    // gives 0.
    voice.azimuth = std::atan2(-x, y);
    voice.elevation = z * kPi / 2.0f;
    voice.width = 0.6108652f;
    // y = 1 in front gives 0, and y = -1 behind gives 1.
    voice.rearAmount = (1.0f - y) / 2.0f;
    voice.distance = std::min(1.0f, std::sqrt(x * x + y * y));
    // Tells the panning functions to apply elevation through HeightSpreadGains instead of the
    // normal split between rings.
    voice.explicitPosition = 1;
}

// Adds to the gains and only grows the vector, so the caller must zero it before a new source.
void AddPairwisePanGains(float azimuth, const SpatialFormat& layout, SpeakerRing ring, float gain,
                         std::vector<float>& gains)
{
    if (gains.size() < layout.speakers.size()) gains.resize(layout.speakers.size(), 0.0f);
    AddPairwise(azimuth, layout, ring, gain, gains.data());
}

// Starts from zeroed gains and splits elevation by cosine and sine, so 45 degrees gives each ring
// 0.71. Elevations below 0 count as 0, and a layout without height speakers gets the full gain at
// ear level.
void PanGainsForSpeakers(float azimuth, float elevation, const SpatialFormat& layout, std::vector<float>& gains)
{
    gains.assign(layout.speakers.size(), 0.0f);
    elevation = std::min(std::max(elevation, 0.0f), kPi / 2.0f);
    if (!HasHeight(layout)) {
        AddPairwise(azimuth, layout, SpeakerRing::Ear, 1.0f, gains.data());
        return;
    }
    AddPairwise(azimuth, layout, SpeakerRing::Ear, std::cos(elevation), gains.data());
    AddPairwise(azimuth, layout, SpeakerRing::Height, std::sin(elevation), gains.data());
}

void HeightSpreadGains(std::vector<float>& gains, float azimuth, float spread, const SpatialFormat& layout)
{
    if (gains.size() < layout.speakers.size()) gains.resize(layout.speakers.size(), 0.0f);
    HeightSpread(gains.data(), layout.speakers.size(), azimuth, spread, layout);
}

// Moves the rows of an existing source-to-speaker matrix towards the voice's position by amount,
// in place. Each changed row is rescaled to its earlier energy, so moving a voice doesn't alter
// its level.
void SpatialiseSourceToLayout(std::vector<std::vector<float>>& matrix, const MixVoice& voice, int sourceChannels,
                              int outputChannels, const SpatialFormat& layout, float amount, float elevation,
                              bool enable)
{
    // An explicit position is panned flat here and raised by the height step at the end, so
    // elevation isn't applied twice.
    const float panElevation = voice.explicitPosition ? 0.0f : elevation;
    const bool mono = sourceChannels == 1;
    if (amount > 0.0f && enable) {
        std::vector<float> targets[2];
        PanGainsForSpeakers(mono ? voice.azimuth : voice.azimuth + voice.width, panElevation, layout, targets[0]);
        if (!mono) PanGainsForSpeakers(voice.azimuth - voice.width, panElevation, layout, targets[1]);
        for (int c = 0; c < sourceChannels && c < static_cast<int>(matrix.size()); ++c) {
            std::vector<float>& row = matrix[c];
            const std::vector<float>* target = c < 2 ? &targets[c] : nullptr;
            const int m = std::min(outputChannels, static_cast<int>(row.size()));
            double e0 = 0.0, e1 = 0.0;
            for (int i = 0; i < m; ++i) e0 += static_cast<double>(row[i]) * row[i];
            for (int i = 0; i < m; ++i) {
                const float t = target && i < static_cast<int>(target->size()) ? (*target)[i] : 0.0f;
                row[i] = std::max(0.0f, (1.0f - amount) * row[i] + amount * t);
                e1 += static_cast<double>(row[i]) * row[i];
            }
            if (e0 > 1e-9 && e1 > 1e-9) {
                const float scale = static_cast<float>(std::sqrt(e0 / e1));
                for (int i = 0; i < m; ++i) row[i] *= scale;
            }
        }
    }
    if (voice.explicitPosition && elevation > 0.0001f && enable) {
        if (!matrix.empty())
            HeightSpreadGains(matrix[0], mono ? voice.azimuth : voice.azimuth + voice.width, elevation, layout);
        if (!mono && matrix.size() > 1) HeightSpreadGains(matrix[1], voice.azimuth - voice.width, elevation, layout);
    }
}

// Blends from the front pair at plus and minus 30 degrees, or the front centre for mono, to the
// voice's position: amount 0 keeps the front, 1 moves fully. Mono voices leave right untouched, so
// callers must not read it then.
void VoiceSpeakerGains(MixEngine& engine, const MixVoice& voice, bool stereo, const SpatialFormat& layout, float amount,
                       std::vector<float>& left, std::vector<float>& right)
{
    const bool spread = voice.explicitPosition && voice.elevation > 0.0001f;
    const float panElevation = spread ? 0.0f : voice.elevation;
    std::vector<float>& a = engine.speakerTables[0];
    std::vector<float>& b = engine.speakerTables[1];
    std::vector<float>& c = engine.speakerTables[2];
    std::vector<float>& d = engine.speakerTables[3];
    if (stereo) {
        PanGainsForSpeakers(30.0f * kDegree, 0.0f, layout, a);
        PanGainsForSpeakers(-30.0f * kDegree, 0.0f, layout, b);
        PanGainsForSpeakers(voice.azimuth + voice.width, panElevation, layout, c);
        PanGainsForSpeakers(voice.azimuth - voice.width, panElevation, layout, d);
        BlendKeepingEnergy(a, c, amount, left);
        BlendKeepingEnergy(b, d, amount, right);
        if (spread) {
            HeightSpreadGains(left, voice.azimuth + voice.width, voice.elevation, layout);
            HeightSpreadGains(right, voice.azimuth - voice.width, voice.elevation, layout);
        }
        return;
    }
    PanGainsForSpeakers(0.0f, 0.0f, layout, a);
    PanGainsForSpeakers(voice.azimuth, panElevation, layout, c);
    BlendKeepingEnergy(a, c, amount, left);
    if (spread) HeightSpreadGains(left, voice.azimuth, voice.elevation, layout);
}

// Writes four weights per speaker: constant, left-right, height and front-back, divided by the
// number of pannable speakers. With 7 of them, a front centre gets 0.14, 0, 0 and 0.29; the LFE
// keeps zeros.
void SpeakerDecodeWeights(const SpatialFormat& layout, std::vector<float>& weights)
{
    weights.assign(layout.speakers.size() * 4, 0.0f);
    int count = 0;
    for (int32_t id : layout.speakers)
        if (Pannable(id)) ++count;
    const float m = static_cast<float>(std::max(count, 1));
    for (size_t i = 0; i < layout.speakers.size(); ++i) {
        const int32_t id = layout.speakers[i];
        if (!Pannable(id)) continue;
        const float a = SpeakerAzimuth(id);
        const float el = RingOf(id) == SpeakerRing::Height ? kPi / 5.0f : 0.0f;
        weights[i * 4 + 0] = 1.0f / m;
        weights[i * 4 + 1] = 2.0f * std::sin(a) * std::cos(el) / m;
        weights[i * 4 + 2] = 2.0f * std::sin(el) / m;
        weights[i * 4 + 3] = 2.0f * std::cos(a) * std::cos(el) / m;
    }
}

// Gives a direction's four components in the order SpeakerDecodeWeights uses; 90 degrees left at
// ear level gives 1, 1, 0, 0.
void EncodeFirstOrderAmbisonic(float azimuth, float elevation, float gains[4])
{
    gains[0] = 1.0f;
    gains[1] = std::sin(azimuth) * std::cos(elevation);
    gains[2] = std::sin(elevation);
    gains[3] = std::cos(azimuth) * std::cos(elevation);
}

void SourceChannelAmbisonicGains(int channels, bool twoChannel, const std::vector<int32_t>& speakers,
                                 std::vector<std::array<float, 4>>& rows)
{
    // A negative channel count yields no rows, and channels without a matching speaker id keep
    // zeros.
    rows.assign(static_cast<size_t>(std::max(channels, 0)), std::array<float, 4>{0.0f, 0.0f, 0.0f, 0.0f});
    if (channels == 1) {
        EncodeFirstOrderAmbisonic(0.0f, 0.0f, rows[0].data());
        return;
    }
    if (twoChannel) {
        if (channels >= 1) EncodeFirstOrderAmbisonic(30.0f * kDegree, 0.0f, rows[0].data());
        if (channels >= 2) EncodeFirstOrderAmbisonic(-30.0f * kDegree, 0.0f, rows[1].data());
        return;
    }
    for (int i = 0; i < channels && i < static_cast<int>(speakers.size()); ++i) {
        const int32_t id = speakers[i];
        if ((id >= 0 && id <= 2) || (id >= 4 && id <= 7))
            EncodeFirstOrderAmbisonic(SpeakerAzimuth(id), 0.0f, rows[i].data());
        else if (id == kSpeakerLFE || id > 7)
            rows[i][0] = 1.0f;
    }
}
