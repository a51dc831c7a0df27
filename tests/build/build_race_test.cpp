#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "build/build_fixture.h"
#include "build/build_pass.h"
#include "model/project.h"
#include "support/sound_fixtures.h"
#include "support/test_env.h"

namespace {

using zktest::MakeBuildEvent;

// Readers on other threads look at the layers up to the published count while a streaming pass
// appends the layers of an event with 600 pins.
TEST(BuildRace, ReadersOfPublishedLayersDuringAStreamingPass)
{
    const std::vector<SoundLibrary> libraries = {zktest::MakeBuildLibrary(20, "/stream")};
    Project p;
    p.events.push_back(MakeBuildEvent(ShapeType_Spot, 0.0f, 1.0f, 0.5f, 1.0f));
    p.events[0].locked = 1;
    Event pins = MakeBuildEvent(ShapeType_Contour, 2.0f, 3.0f, 0.5f, 0.8f);
    for (int k = 0; k < 600; ++k) pins.pinnedFiles.push_back("/stream/pinned_" + std::to_string(k) + ".wav");
    p.events.push_back(pins);
    // Exactly 512 spare: the pass reserves nothing up front, so the pins alone would outgrow it.
    p.layers.reserve(612);
    for (int k = 0; k < 100; ++k) {
        Layer l;
        l.eventIdx = 0;
        l.filepath = "/stream/kept.wav";
        l.startTime = 0.01f * (float)k;
        l.duration = 0.5f;
        p.layers.push_back(l);
    }
    p.stableLayerCount.store(100);

    std::atomic<bool> done{false};
    std::atomic<int> incomplete{0}, reads{0}, builtSeen{0};
    std::vector<std::thread> readers;
    for (int t = 0; t < 3; ++t)
        readers.emplace_back([&] {
            while (!done.load()) {
                // The UI asks whether there is built sound (to offer Build again) without a lock.
                if (p.hasBuiltSound) builtSeen.fetch_add(1);
                std::lock_guard<std::recursive_mutex> lock(p.layersLock);
                const int32_t n = p.stableLayerCount.load();
                if (n > (int32_t)p.layers.size()) incomplete.fetch_add(1);
                for (int32_t k = 0; k < n && k < (int32_t)p.layers.size(); ++k)
                    if (p.layers[k].filepath.empty() || p.layers[k].eventIdx < 0) incomplete.fetch_add(1);
                reads.fetch_add(1);
            }
        });
    // On a loaded machine the pass can end before a reader thread is scheduled at all.
    while (reads.load() == 0) std::this_thread::yield();
    BuildEvents(p, libraries, -1, -1.0f, -1.0f, true, true, 0);
    done.store(true);
    for (std::thread& t : readers) t.join();
    EXPECT_EQ(incomplete.load(), 0);
    EXPECT_EQ(p.layers.size(), 700u);
    EXPECT_EQ(p.stableLayerCount.load(), 700);
    EXPECT_EQ(p.hasBuiltSound, 1);
}

// Two passes on two projects at once share the section, envelope and channel caches, and one of
// them empties the caches at its start.
TEST(BuildRace, TwoPassesShareTheCaches)
{
    const std::filesystem::path dir = zktest::MakeScratchDir("race");
    SoundLibrary library = zktest::MakeBuildLibrary(8, dir.string());
    for (size_t i = 0; i < library.files.size(); ++i) {
        LibraryFile& f = library.files[i];
        zktest::SoundSpec spec;
        spec.rate = 8000;
        spec.frames = 8000 * (1 + (long)i % 3);
        spec.channels = 1 + (int)i % 2;
        spec.sample = zktest::Noise(0.3, (unsigned)i + 1);
        zktest::WriteSound(f.path, spec);
        f.duration = (float)spec.frames / 8000.0f;
    }
    const std::vector<SoundLibrary> libraries = {library};
    Project a, b;
    for (Project* p : {&a, &b})
        for (int i = 0; i < 6; ++i) {
            Event e = MakeBuildEvent(i % 3 == 0 ? ShapeType_Spot : ShapeType_Contour, 1.5f * (float)i, 1.0f, 0.5f, 0.9f);
            e.alloy = i % 3 != 0;
            p->events.push_back(e);
        }
    std::thread other([&] {
        for (int round = 0; round < 3; ++round) BuildEvents(a, libraries, -1, -1.0f, -1.0f, false, false, 1);
    });
    for (int round = 0; round < 3; ++round) BuildEvents(b, libraries, -1, -1.0f, -1.0f, true, true, 2);
    other.join();
    EXPECT_FALSE(a.layers.empty());
    EXPECT_FALSE(b.layers.empty());
    for (const Project* p : {&a, &b}) EXPECT_EQ(p->stableLayerCount.load(), (int32_t)p->layers.size());
}

}  // namespace
