/*
 * Runs CollectEventIntervals on small projects to check that a layer's tail is cut, or the layer
 * muted, where it runs into silence after its event. Each case fills a Project with events and one
 * layer, runs the pass in place and reads the layer back from the project. MinLayerField is
 * checked on a separate map of layer indices.
 */
#include <gtest/gtest.h>

#include <map>
#include <vector>

#include "model/event_intervals.h"
#include "model/project.h"

namespace {

struct IntervalCase {
    const char* what;
    std::vector<std::pair<float, float>> events;  // start, end
    float layerStart, layerEnd, fadeIn, fadeOut;
    int32_t eventIdx;
    bool muted;
    // expected
    float duration, fadeInAfter, fadeOutAfter;
    bool mutedAfter;
};

TEST(EventIntervals, TailsIntoSilenceAreCutOrMuted)
{
    // In the first row the sound stops at 1 and the next event starts at 3, so a layer from 0.5
    // keeps 1 - 0.5 = 0.5 s. Its fade-in shrinks to 0.225, which is 0.45 of the new length, and
    // its fade-out grows to 0.03. In the second row just 0.02 s would be left, so the layer is
    // muted with its length and fades unchanged.
    const IntervalCase cases[] = {
        {"tail cut at the gap", {{0, 1}, {3, 4}}, 0.5f, 2.5f, 0.3f, 0.02f, 0, false, 0.5f, 0.225f, 0.03f, false},
        {"too little left: muted", {{0, 1}, {3, 4}}, 0.98f, 2.98f, 0.01f, 0.05f, 0, false, 2.0f, 0.01f, 0.05f, true},
        {"5 ms is not a gap", {{0, 1}, {1.005f, 2}}, 0.5f, 2.5f, 0.01f, 0.05f, 0, false, 2.0f, 0.01f, 0.05f, false},
        {"overlapping events merge", {{0, 2}, {1, 3}, {5, 6}}, 0.5f, 2.5f, 0.01f, 0.05f, 0, false, 2.0f, 0.01f, 0.05f,
         false},
        {"a gap before the own event's end is ignored", {{0, 1}, {3, 6}}, 0.5f, 4.0f, 0.01f, 0.05f, 1, false, 3.5f,
         0.01f, 0.05f, false},
        {"muted layers are skipped", {{0, 1}, {3, 4}}, 0.5f, 2.5f, 0.01f, 0.05f, 0, true, 2.0f, 0.01f, 0.05f, true},
        {"orphans are skipped", {{0, 1}, {3, 4}}, 0.5f, 2.5f, 0.01f, 0.05f, 9, false, 2.0f, 0.01f, 0.05f, false},
        {"negative event index", {{0, 1}, {3, 4}}, 0.5f, 2.5f, 0.01f, 0.05f, -1, false, 2.0f, 0.01f, 0.05f, false},
    };
    for (const IntervalCase& c : cases) {
        Project project;
        for (auto [s, e] : c.events) {
            Event event;
            event.time = s;
            event.duration = e - s;
            project.events.push_back(event);
        }
        Layer layer;
        layer.eventIdx = c.eventIdx;
        layer.startTime = c.layerStart;
        layer.duration = c.layerEnd - c.layerStart;
        layer.fadeIn = c.fadeIn;
        layer.fadeOut = c.fadeOut;
        layer.muted = c.muted;
        project.layers.push_back(layer);
        CollectEventIntervals(project);
        const Layer& l = project.layers[0];
        EXPECT_NEAR(l.duration, c.duration, 1e-5f) << c.what;
        EXPECT_NEAR(l.fadeIn, c.fadeInAfter, 1e-5f) << c.what;
        EXPECT_NEAR(l.fadeOut, c.fadeOutAfter, 1e-5f) << c.what;
        EXPECT_EQ(l.muted != 0, c.mutedAfter) << c.what;
    }
}

TEST(EventIntervals, SyncOffsetMovesTheIntervalAndMinLayerField)
{
    Project project;
    Event a, b;
    a.time = 1.5f;  // sounds from 0.5: [0.5, 1.5]
    a.syncOffset = 1.0f;
    a.duration = 1.0f;
    b.time = 4.0f;
    b.duration = 1.0f;
    project.events = {a, b};
    // The layer spans 0.5 to 2.5 and the silence starts at 1.5, which leaves 1.0 s. If the offset
    // were ignored, the event would end at 2.5 and nothing would be cut.
    Layer l;
    l.eventIdx = 0;
    l.startTime = 0.5f;
    l.duration = 2.0f;
    project.layers = {l};
    CollectEventIntervals(project);
    EXPECT_NEAR(project.layers[0].duration, 1.0f, 1e-5f);

    Layer x, y;
    x.startTime = 2.0f;
    y.startTime = 1.5f;
    const std::vector<Layer> layers = {x, y};
    std::map<int32_t, std::vector<int32_t>> byEvent = {{0, {0, 1}}};
    EXPECT_FLOAT_EQ(MinLayerField(byEvent, layers, 0), 1.5f);
    EXPECT_FLOAT_EQ(MinLayerField(byEvent, layers, 3), 1e30f);
    EXPECT_EQ(byEvent.count(3), 1u);  // asking adds an empty entry
}

}  // namespace
