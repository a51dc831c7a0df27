#pragma once

// The feature film both the whole-program run (film_run) and the window benchmark open: events
// over two hours with ten layers each; one event in two and a half starts with an ambience of
// 20 s to 3 min, the other layers are one-and-a-half-second hits cut from four-second takes.
// Every layer lies on the one bus, its lanes packed as a build leaves them (no two layers of a
// lane overlap). The sound files are the caller's: it names a hit's and an ambience's path from
// the same random numbers each time.
#include <cmath>
#include <functional>
#include <random>
#include <string>

#include "model/project.h"
#include "model/track_packing.h"

namespace zkfilm {

constexpr int kLayersPerEvent = 10;
constexpr float kFilmSeconds = 7200.0f;
constexpr float kTakeSeconds = 4.0f, kHitSeconds = 1.5f;

struct FilmSounds {
    std::function<std::string(uint32_t)> hit, ambience;  // a path from a random number
};

inline void MakeFilmLayout(Project& project, int events, int ambiences, const FilmSounds& sounds)
{
    std::mt19937 rng(2026);
    std::uniform_real_distribution<float> unit(0.0f, 1.0f);
    project.trackLayout.busCount = 1;
    project.totalDuration = kFilmSeconds + 4.0f * 60.0f;  // the last ambiences end within it
    for (int e = 0; e < events; e++) {
        const bool ambience = (e * ambiences) / events != ((e + 1) * ambiences) / events;
        Event event;
        event.time = kFilmSeconds * float(e) / float(events) + unit(rng);
        event.duration = 3.0f;
        event.gain = 0.5f + 0.5f * unit(rng);
        for (int k = 0; k < kLayersPerEvent; k++) {
            Layer layer;
            layer.eventIdx = e;
            layer.weight = unit(rng);
            layer.fmt = 1;
            rng();  // the output track, numbered by the packing below
            if (ambience && k == 0) {
                const float seconds = std::round(20.0f + 160.0f * unit(rng));
                layer.filepath = sounds.ambience(uint32_t(rng()));
                layer.startTime = event.time;
                layer.sourceOffset = 0.0f;
                layer.sourceDuration = layer.duration = seconds;
                event.duration = seconds;
            } else {
                layer.filepath = sounds.hit(uint32_t(rng()));
                layer.startTime = event.time + 1.5f * unit(rng);
                // Whole milliseconds: the source cache names a section by its start to the millisecond.
                layer.sourceOffset = std::round((kTakeSeconds - kHitSeconds) * unit(rng) * 1000.0f) / 1000.0f;
                layer.sourceDuration = layer.duration = kHitSeconds;
            }
            project.layers.push_back(layer);
        }
        project.events.push_back(event);
    }
    RepackAllTracks(project);
}

}  // namespace zkfilm
