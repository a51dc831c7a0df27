#pragma once
// Sound files made by the tests themselves with libsndfile: tones, noise, silence, clicks and
// multichannel files, with optional broadcast extension, text strings, iXML and channel maps.

#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace zktest {

struct SoundSpec {
    int channels = 1;
    int rate = 48000;
    long frames = 48000;
    int format = 0;  // libsndfile format; 0 = WAV, 16-bit PCM
    // Sample of channel c at frame i; silence when empty.
    std::function<float(int c, long i)> sample;
    bool bext = false;            // write a broadcast-extension chunk
    std::string bextDescription;  // its description
    std::string title, comment, artist, album, genre;
    std::string ixml;               // iXML chunk text when not empty
    std::vector<int> channelMap;    // libsndfile channel-map positions when not empty
};

// Writes the file; fails the current test when libsndfile refuses.
void WriteSound(const std::string& path, const SoundSpec& spec);

// A mono 16-bit WAV written byte by byte with an iXML chunk before its data (libsndfile's own writer
// cannot add chunks of a megabyte).
void WriteWavWithIxml(const std::string& path, const std::string& ixml, long frames, int rate = 48000);

// Samples of a sine of amplitude a.
std::function<float(int, long)> Sine(double hz, int rate, double amplitude = 0.5);
// A tone of f0 and its harmonics 2..n with the given amplitudes (index 0 = fundamental).
std::vector<float> HarmonicTone(double f0, int rate, long frames, const std::vector<double>& amplitudes);
std::vector<float> SineBuffer(double hz, int rate, long frames, double amplitude = 0.5);
// A mono spec of `seconds` at rate, sounding a sine of amplitude 0.5 over each [from, to) span
// (seconds) and silent elsewhere.
SoundSpec ToneSpans(double seconds, int rate, std::vector<std::pair<double, double>> spans, double hz = 330.0);
// Writes count mono 48 kHz hits into folder (made when missing), named namePrefix and 1..count
// then ".wav": decaying sines of rising pitch and length, so that any of them can serve a build.
void WriteDecayingHits(const std::string& folder, const std::string& namePrefix, int count);
// Deterministic white noise in -a..a.
std::function<float(int, long)> Noise(double amplitude = 0.5, unsigned seed = 1);

}  // namespace zktest
