// Reading and writing a curve-heavy project document (2,000 events, each with 256-point curves
// and a few dozen scalar keys, about 6 MB), side by side with nlohmann::json on the same text.
#include <benchmark/benchmark.h>

#include <array>
#include <cmath>
#include <random>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/json_reader.h"
#include "base/json_writer.h"

namespace {

// One synthetic event: 29 scalar values and three curves of 256 samples, so curves make up 768 of
// its 797 values. MakeEvents fills each member and WriteDocument writes each one under a key, so a
// member added here needs a line in both to reach the text that the benchmarks read and write.
struct BenchEvent {
    float time, duration, gain, pitch, spread, weightCenter, intensityScale, syncOffset;
    float fadeIn, fadeOut, pan, reverbSend, lowCut, highCut;
    int shape, busOverride, scene, seed, variation, layerCount;
    bool hero, locked, reverse, loop;
    std::string name, keywords, libraryFilter, pinnedFile, pinnedFileId;
    std::array<float, 256> weight, intensity, traceGain;
};

std::vector<BenchEvent> MakeEvents(int count)
{
    // The fixed seed gives the same document on each run with the same standard library, so
    // timings can be compared. All values come from this one generator, so an added, removed or
    // moved draw changes everything drawn after it.
    std::mt19937 rng(2026);
    std::uniform_real_distribution<float> unit(0.0f, 1.0f);
    const char* words[] = {"door", "slam", "wood", "metal", "impact", "whoosh", "servo", "glass", "debris", "rumble"};
    std::vector<BenchEvent> events(static_cast<size_t>(count));
    for (int i = 0; i < count; i++) {
        BenchEvent& e = events[size_t(i)];
        // The jitter stays within one second and the step is 1.7, so the events come out sorted by
        // time, each about 0.7 to 2.7 seconds after the one before.
        e.time = float(i) * 1.7f + unit(rng);
        e.duration = 0.2f + 3.0f * unit(rng);
        e.gain = -12.0f * unit(rng);
        e.pitch = unit(rng) * 4.0f - 2.0f;
        e.spread = unit(rng);
        e.weightCenter = unit(rng);
        e.intensityScale = 0.5f + unit(rng);
        e.syncOffset = 0.05f * unit(rng);
        e.fadeIn = 0.01f;
        e.fadeOut = 0.25f * unit(rng);
        e.pan = unit(rng) - 0.5f;
        e.reverbSend = 0.2f * unit(rng);
        e.lowCut = 20.0f + 100.0f * unit(rng);
        e.highCut = 20000.0f;
        e.shape = int(rng() % 7);
        e.busOverride = -1;
        e.scene = int(rng() % 12);
        e.seed = int(rng() % 100000);
        e.variation = int(rng() % 8);
        e.layerCount = 1 + int(rng() % 6);
        e.hero = rng() % 10 == 0;
        e.locked = rng() % 2 == 0;
        e.reverse = false;
        e.loop = rng() % 5 == 0;
        e.name = std::string(words[rng() % 10]) + " " + std::to_string(i);
        e.keywords = std::string(words[rng() % 10]) + " " + words[rng() % 10] + " -" + words[rng() % 10];
        // A non-zero remainder picks the empty string, so about one event in three gets a filter
        // here and one in four a pinned file below. The document thus mixes empty and filled
        // strings.
        e.libraryFilter = rng() % 3 ? "" : "Foley";
        e.pinnedFile = rng() % 4 ? "" : "/home/sound/Library/Impacts/WOOD_Door Slam_" + std::to_string(i) + ".wav";
        // The id is empty exactly when the path is. It draws from the generator only when there is
        // a path, so the number of draws differs between events.
        e.pinnedFileId = e.pinnedFile.empty() ? "" : "f" + std::to_string(rng());
        float phase = unit(rng) * 6.28f;
        // The weight curve is a damped sine that stays between 0.05 and 0.95. It is rounded to
        // hundredths, so its samples take few distinct values.
        for (size_t k = 0; k < 256; k++) {
            // Dividing by 255 rather than 256 makes the last sample land exactly on 1.
            float x = float(k) / 255.0f;
            // drawn on a lane about a hundred pixels high
            e.weight[k] = std::round(100.0f * (0.5f + 0.45f * std::sin(phase + x * 9.0f) * std::exp(-x * 2.0f))) / 100.0f;
            // The ramp reaches 31 / 255 * 8, about 0.97, at sample 31 and would pass 1 at sample
            // 32, where the hold takes over. The zeros from 128 on fill half the curve.
            e.intensity[k] = k < 32 ? x * 8.0f : k < 128 ? 1.0f : 0.0f;  // attack, hold, silence
            e.traceGain[k] = 1.0f;
        }
    }
    return events;
}

// Built on the first call and kept until exit, so the references handed out stay valid. The
// benchmarks call it ahead of their timed loops, which keeps the generation out of the
// measurement.
const std::vector<BenchEvent>& Events()
{
    static const std::vector<BenchEvent> events = MakeEvents(2000);
    return events;
}

// Serves both as the source of the text that the readers parse and as the timed body of the write
// benchmark. Numbers, booleans and curves take their key in the same call, while strings and the
// array need JsonWriteKey just before the value.
std::string WriteDocument(const std::vector<BenchEvent>& events)
{
    JsonWriter w;
    JsonBeginRootObject(w);
    JsonWriteKey(w, "format");
    JsonWriteString(w, "Zelkora");
    JsonWriteInt(w, "version", 10);
    JsonWriteFloat(w, "fps", 24.0f);
    JsonWriteKey(w, "events");
    JsonBeginArray(w);
    for (const BenchEvent& e : events) {
        JsonBeginObject(w);
        JsonWriteKey(w, "name");
        JsonWriteString(w, e.name);
        JsonWriteFloat(w, "time", e.time);
        JsonWriteFloat(w, "duration", e.duration);
        JsonWriteInt(w, "shape", e.shape);
        JsonWriteKey(w, "keywords");
        JsonWriteString(w, e.keywords);
        JsonWriteKey(w, "libraryFilter");
        JsonWriteString(w, e.libraryFilter);
        JsonWriteKey(w, "pinnedFile");
        JsonWriteString(w, e.pinnedFile);
        JsonWriteKey(w, "pinnedFileId");
        JsonWriteString(w, e.pinnedFileId);
        JsonWriteFloat(w, "gain", e.gain);
        JsonWriteFloat(w, "pitch", e.pitch);
        JsonWriteFloat(w, "spread", e.spread);
        JsonWriteFloat(w, "weightCenter", e.weightCenter);
        JsonWriteFloat(w, "intensityScale", e.intensityScale);
        JsonWriteFloat(w, "syncOffset", e.syncOffset);
        JsonWriteFloat(w, "fadeIn", e.fadeIn);
        JsonWriteFloat(w, "fadeOut", e.fadeOut);
        JsonWriteFloat(w, "pan", e.pan);
        JsonWriteFloat(w, "reverbSend", e.reverbSend);
        JsonWriteFloat(w, "lowCut", e.lowCut);
        JsonWriteFloat(w, "highCut", e.highCut);
        JsonWriteInt(w, "busOverride", e.busOverride);
        JsonWriteInt(w, "sceneIndex", e.scene);
        JsonWriteInt(w, "seed", e.seed);
        JsonWriteInt(w, "variation", e.variation);
        JsonWriteInt(w, "layerCount", e.layerCount);
        JsonWriteBool(w, "hero", e.hero);
        JsonWriteBool(w, "locked", e.locked);
        JsonWriteBool(w, "reverse", e.reverse);
        JsonWriteBool(w, "loop", e.loop);
        JsonWriteCurve(w, "weightCurve", e.weight);
        JsonWriteCurve(w, "intensityCurve", e.intensity);
        JsonWriteCurve(w, "traceGainCurve", e.traceGain);
        JsonEndObject(w);
    }
    JsonEndArray(w);
    JsonEndRootObject(w);
    // A member of a local object is not moved implicitly on return. Without std::move the whole
    // text would be copied, and that copy would count in the write timing.
    return std::move(w.out);
}

// Both readers parse this one string, so they are compared on identical bytes.
const std::string& Document()
{
    static const std::string text = WriteDocument(Events());
    return text;
}

// Call it after the timed loop, when the iteration count is final. If the write benchmark runs
// alone, the document is first built in here, outside the timing.
void SetThroughput(benchmark::State& state)
{
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(Document().size()));
    state.counters["docMB"] = double(Document().size()) / 1e6;
}

void BM_JsonRead_Zelkora(benchmark::State& state)
{
    const std::string& text = Document();
    for (auto _ : state) {
        // The tree is destroyed at the end of each iteration, so the time covers freeing it as
        // well as parsing. The nlohmann benchmark below counts the same two things.
        JsonValue root = ParseJson(text);
        benchmark::DoNotOptimize(root.members.data());
    }
    SetThroughput(state);
}

void BM_JsonRead_Nlohmann(benchmark::State& state)
{
    const std::string& text = Document();
    for (auto _ : state) {
        nlohmann::json root = nlohmann::json::parse(text);
        benchmark::DoNotOptimize(root.size());
    }
    SetThroughput(state);
}

void BM_JsonWrite_Zelkora(benchmark::State& state)
{
    const std::vector<BenchEvent>& events = Events();
    for (auto _ : state) {
        std::string text = WriteDocument(events);
        benchmark::DoNotOptimize(text.data());
    }
    SetThroughput(state);
}

// For reference: nlohmann's own pretty printer over the same document, already in its tree.
void BM_JsonWrite_Nlohmann(benchmark::State& state)
{
    // Parsed once, ahead of the loop, so only the dump is timed.
    const nlohmann::json root = nlohmann::json::parse(Document());
    for (auto _ : state) {
        // The indented output need not be as long as the source text, but SetThroughput counts the
        // size of Document() for both writers. The rates therefore compare time per document, not
        // bytes produced.
        std::string text = root.dump(2);
        benchmark::DoNotOptimize(text.data());
    }
    SetThroughput(state);
}

}  // namespace

BENCHMARK(BM_JsonRead_Zelkora)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_JsonRead_Nlohmann)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_JsonWrite_Zelkora)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_JsonWrite_Nlohmann)->Unit(benchmark::kMillisecond);
