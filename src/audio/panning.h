#pragma once
// Where a voice sits in space and how that position becomes gains: pairwise constant-power
// panning over the ear and height rings of a speaker layout, a vertical spread, the export's gain
// rows of a voice, the live mix's speaker gains and first-order ambisonic encode and decode.
// Angles are radians; azimuth 0 is straight ahead and positive azimuths lie to the left.
// Pure computations on their arguments, callable from any thread; nothing here allocates when the
// caller's vectors already hold the layout's size (the live mix prepares them).

#include <array>
#include <cstdint>
#include <vector>

struct Event;
struct MixEngine;
struct MixVoice;
struct SpatialFormat;

enum class SpeakerRing { Ear, Height };

// Sets the voice's azimuth, elevation, width, rear amount, distance and explicit flag from the
// event's pan pad, or by the automatic spectral placement when the pad is off or there is no event.
void PanPadToAzimuth(MixVoice& voice, const Event* event);

// Adds gain g at azimuth into gains between the two neighbouring speakers of one ring.
void AddPairwisePanGains(float azimuth, const SpatialFormat& layout, SpeakerRing ring, float gain,
                         std::vector<float>& gains);

// The speaker gains of a direction; the elevation only counts on layouts with height speakers.
void PanGainsForSpeakers(float azimuth, float elevation, const SpatialFormat& layout, std::vector<float>& gains);

// Moves part of the energy of gains onto the height ring at azimuth (spread 0..pi/2).
void HeightSpreadGains(std::vector<float>& gains, float azimuth, float spread, const SpatialFormat& layout);

// Blends the export's per-source-channel gain rows towards the voice's direction by amount,
// keeping each row's energy.
void SpatialiseSourceToLayout(std::vector<std::vector<float>>& matrix, const MixVoice& voice, int sourceChannels,
                              int outputChannels, const SpatialFormat& layout, float amount, float elevation,
                              bool enable);

// The live mix's speaker gains of a voice placed by amount k between the unplaced front and its
// own direction. A mono voice's gains go to left; right is left as it is.
void VoiceSpeakerGains(MixEngine& engine, const MixVoice& voice, bool stereo, const SpatialFormat& layout, float amount,
                       std::vector<float>& left, std::vector<float>& right);

// Four decode weights (W, Y, Z, X) per channel of layout; LFE and unassigned channels get zeros.
void SpeakerDecodeWeights(const SpatialFormat& layout, std::vector<float>& weights);

// First-order encoding in ACN order with SN3D normalisation: W, Y, Z, X.
void EncodeFirstOrderAmbisonic(float azimuth, float elevation, float gains[4]);

// One row of ambisonic gains (W, Y, Z, X) per source channel.
void SourceChannelAmbisonicGains(int channels, bool twoChannel, const std::vector<int32_t>& speakers,
                                 std::vector<std::array<float, 4>>& rows);
