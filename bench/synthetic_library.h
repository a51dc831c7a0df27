#pragma once
// Library records with texts and descriptors spread like a real sound-effects collection, for the
// benchmarks of searching and ranking.

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "library/library_manager.h"

inline std::vector<LibraryFile> MakeSyntheticLibraryFiles(size_t count)
{
    const char* categories[] = {"Doors", "Metal", "Glass", "Wind", "Impacts", "Whooshes", "Water", "Foley"};
    const char* words[] = {"Slam", "Creak", "Hit", "Scrape", "Break", "Gust", "Splash", "Step", "Heavy", "Light",
                           "Distant", "Close", "Wood", "Steel", "Large", "Small"};
    std::vector<LibraryFile> files(count);
    std::mt19937 rng(11);
    for (size_t i = 0; i < files.size(); ++i) {
        LibraryFile& f = files[i];
        const char* category = categories[rng() % 8];
        f.name = std::string(category) + "_" + words[rng() % 16] + "_" + words[rng() % 16] + "_" +
                 std::to_string(i % 100);
        f.path = std::string("/home/designer/Sound Effects/Library ") + std::to_string(i % 40) + "/" + category +
                 "/" + f.name + ".wav";
        f.description = std::string(words[rng() % 16]) + " " + words[rng() % 16] + " recorded with a " +
                        words[rng() % 16] + " microphone, " + words[rng() % 16] + " room";
        f.keywords = std::string(category) + " " + words[rng() % 16] + " " + words[rng() % 16] + " " +
                     words[rng() % 16] + " sfx";
    }
    // Descriptors from a generator of their own, so the texts above stay what they always were.
    std::mt19937 drng(23);
    std::uniform_real_distribution<float> unit(0.0f, 1.0f);
    for (LibraryFile& f : files) {
        for (float& b : f.bands) b = unit(drng);
        f.weight = 0.1f + 0.8f * unit(drng);
        f.duration = 0.2f + 20.0f * unit(drng) * unit(drng);
        f.channels = 1 + static_cast<int>(drng() % 2);
        f.brightness = unit(drng);
        f.highRatio = unit(drng);
        f.zeroCrossRate = 0.5f * unit(drng);
        f.crestDb2 = 30.0f * unit(drng);
        f.temporalCentroid = unit(drng);
        f.spectralFlux = unit(drng);
        f.flatness = unit(drng);
        f.harmonicity = unit(drng);
        f.attackTime = unit(drng) < 0.2f ? 0.0f : 0.3f * unit(drng);
        f.pitchConfidence = unit(drng);
    }
    return files;
}

// FNV-1a over the bits of every measured value of a record, in field order: two analyses that give
// the same digest stored the same numbers in the index.
inline uint64_t MeasuresDigest(const LibraryFile& f)
{
    uint64_t h = 0xcbf29ce484222325ull;
    const float values[] = {f.bands[0], f.bands[1], f.bands[2], f.bands[3], f.bands[4], f.brightness, f.highRatio,
                            f.weight, f.crestDb, f.crestDb2, f.peakPosition, f.zeroCrossRate, f.loudnessDb,
                            f.temporalCentroid, f.spectralFlux, f.pitchHz, static_cast<float>(f.midiNote), f.pitchCents,
                            f.pitchConfidence, f.flatness, f.harmonicity, f.inharmonicity, f.attackPosition,
                            f.attackTime, f.duration, f.sampleRate, static_cast<float>(f.channels)};
    for (float v : values) {
        uint32_t bits;
        std::memcpy(&bits, &v, sizeof(bits));
        for (int b = 0; b < 4; ++b) h = (h ^ ((bits >> (8 * b)) & 0xFF)) * 0x100000001b3ull;
    }
    return h;
}
