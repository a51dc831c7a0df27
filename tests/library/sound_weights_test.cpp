/*
 * Checks how bed and clip events get the weights of their sounds, and how their lists of pinned
 * files are edited. A weight comes at once from a library that knows the file; otherwise
 * UpdateSoundWeights queues the path, a thread measures it, and a later UpdateSoundWeights writes
 * the result into the events. Hence the recurring order of update, FinishThread, update. The tests
 * drive this through shared state such as activeProject, measureWeights, appState and the clock
 * now, and swap weightAnalysis or startWeightThread where they need a known result or a failure.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <system_error>

#include "library/event_files.h"
#include "model/file_registry.h"
#include "library/weight_fixture.h"
#include "model/event.h"
#include "support/sound_fixtures.h"
#include "support/test_env.h"

namespace {

using zktest::WeightState;

// The pitch is a parameter because content matters here: a file with the same content as a pinned
// one is not added again, so files meant to be different need different tones.
std::string WriteTone(const std::filesystem::path& dir, const std::string& name, long frames, double hz = 300.0)
{
    zktest::SoundSpec spec;
    spec.frames = frames;
    spec.sample = zktest::Sine(hz, 48000);
    const std::string path = (dir / name).string();
    zktest::WriteSound(path, spec);
    return path;
}

// Returns the index and not a reference, because a later push_back may move the events.
int32_t AddBed(Project& p)
{
    Event e;
    e.shape = ShapeType_Bed;
    e.time = 0.0f;
    e.duration = 4.0f;
    p.events.push_back(e);
    return (int32_t)p.events.size() - 1;
}

class SoundWeights : public WeightState {};

// The four files stand for the four outcomes: known from the library, measured, too short to
// measure, and missing from the disk.
TEST_F(SoundWeights, BedFilesKnownAtOnceOrMeasuredOnTheThread)
{
    const auto dir = zktest::MakeScratchDir("weights");
    const std::string known = WriteTone(dir, "known.wav", 48000);
    const std::string low = WriteTone(dir, "low.wav", 48000, 80.0);
    const std::string shortFile = WriteTone(dir, "short.wav", 2047);
    const std::string missing = (dir / "missing.wav").string();
    SoundLibrary library;
    library.name = "Lib";
    LibraryFile f;
    f.path = known;
    f.weight = 0.3f;
    library.files.push_back(f);
    // The library is copied here, so it has to be complete before this line.
    libraryManager.libraries = {library};

    const int32_t bed = AddBed(activeProject);
    // The missing file is counted and pinned like the others; it merely stays without a weight.
    ASSERT_EQ(AddBedFiles(activeProject, bed, {known, low, shortFile, missing}, &libraryManager.libraries), 4);
    // This reference holds because no event is added for the rest of the test.
    const Event& e = activeProject.events[bed];
    EXPECT_FLOAT_EQ(e.bedLayerWeight[0], 0.3f) << "a library file's weight is known at once";
    // -1 marks a weight that is not known yet; real weights run from 0 to 1.
    EXPECT_EQ(e.bedLayerWeight[1], -1.0f);
    EXPECT_EQ(e.bedLayerWeight[2], -1.0f);

    now = 0.5;
    UpdateSoundWeights();  // the first check is due at once
    EXPECT_EQ(measureWeights.queued.size(), 2u) << "the missing file is never queued";
    EXPECT_FALSE(measureWeights.queued.count(missing));
    FinishThread();
    EXPECT_FALSE(measureWeights.measuring.load());
    // The thread has finished, yet the event is untouched: results reach the project only through
    // the next update, so the thread does not write to events the UI is using.
    EXPECT_EQ(e.bedLayerWeight[1], -1.0f) << "results wait for the UI thread";

    // Just 0.1 after the check that started the thread, yet the results must arrive: applying them
    // does not wait for the next check.
    now = 0.6;
    UpdateSoundWeights();
    EXPECT_GE(e.bedLayerWeight[1], 0.0f);
    EXPECT_LT(e.bedLayerWeight[1], 0.5f) << "an 80 Hz tone weighs low";
    EXPECT_FLOAT_EQ(e.bedLayerWeight[2], 0.5f) << "a file too short to analyse gets 0.5";
    EXPECT_EQ(e.bedLayerWeight[3], -1.0f);
    // Weights are part of the project, so applying them marks it as changed.
    EXPECT_TRUE(appState.dirty);

    now = 3.0;  // the next check queues nothing again
    UpdateSoundWeights();
    EXPECT_FALSE(measureWeights.thread.joinable());
    EXPECT_EQ(e.bedLayerWeight[3], -1.0f);
}

// Three events pin the same path, and the queue is kept by path, so one measurement has to serve
// all three.
TEST_F(SoundWeights, TwoBedsAndAClipShareOneMeasurement)
{
    const auto dir = zktest::MakeScratchDir("weights-shared");
    const std::string path = WriteTone(dir, "shared.wav", 48000);
    // Static because the lambda below captures nothing, and atomic because it runs on the
    // measuring thread. The reset matters when the test is repeated in one process.
    static std::atomic<int> analyses;
    analyses = 0;
    weightAnalysis = [](const std::string&, LibraryFile& file) {
        analyses++;
        file.weight = 0.7f;
        return true;
    };
    for (int k = 0; k < 2; ++k) {
        // Used only until the next event is added, since growth may move the events.
        Event& e = activeProject.events.emplace_back();
        e.shape = ShapeType_Bed;
        e.pinnedFiles = {path};
    }
    Event& clip = activeProject.events.emplace_back();
    clip.shape = ShapeType_Clip;
    // A clip keeps its one file in a fixed character array, unlike the list of a bed; snprintf
    // cuts a longer path and still ends it with a zero.
    std::snprintf(clip.pinnedFile, sizeof clip.pinnedFile, "%s", path.c_str());

    UpdateSoundWeights();
    FinishThread();
    UpdateSoundWeights();
    EXPECT_EQ(analyses.load(), 1);
    EXPECT_FLOAT_EQ(activeProject.events[0].bedLayerWeight[0], 0.7f);
    EXPECT_FLOAT_EQ(activeProject.events[1].bedLayerWeight[0], 0.7f);
    EXPECT_FLOAT_EQ(activeProject.events[2].clipWeight, 0.7f);

    // A later event with the same file takes the cached weight without a measurement.
    Event& later = activeProject.events.emplace_back();
    later.shape = ShapeType_Bed;
    later.pinnedFiles = {path};
    // Moves the clock on so that another check is due; without that the new event would not be
    // looked at.
    now = 2.5;
    UpdateSoundWeights();
    EXPECT_FLOAT_EQ(activeProject.events[3].bedLayerWeight[0], 0.7f);
    EXPECT_EQ(analyses.load(), 1);
}

TEST_F(SoundWeights, NothingWhileBusyWorkRuns)
{
    const auto dir = zktest::MakeScratchDir("weights-busy");
    Event& e = activeProject.events.emplace_back();
    e.shape = ShapeType_Bed;
    e.pinnedFiles = {WriteTone(dir, "a.wav", 4800)};
    // While other work is running the update must do nothing at all: no path is queued, and the
    // weight list of the bed is not even sized. The flag is cleared again before the checks.
    appState.busyWork.busy = true;
    UpdateSoundWeights();
    appState.busyWork.busy = false;
    EXPECT_TRUE(measureWeights.queued.empty());
    EXPECT_TRUE(e.bedLayerWeight.empty());
}

// After a failed start, neither the running flag nor the queued paths may remain. A path still
// listed as queued would be skipped by later checks and its weight would stay unknown.
TEST_F(SoundWeights, AThreadThatCannotStartIsTriedAgain)
{
    const auto dir = zktest::MakeScratchDir("weights-nothread");
    Event& e = activeProject.events.emplace_back();
    e.shape = ShapeType_Bed;
    e.pinnedFiles = {WriteTone(dir, "a.wav", 4800)};
    // Throws the error that std::thread itself raises when the system cannot create a thread.
    startWeightThread = [](std::thread&, std::vector<WeightJob>&&) {
        throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
    };
    UpdateSoundWeights();
    EXPECT_FALSE(measureWeights.measuring.load());
    EXPECT_TRUE(measureWeights.queued.empty());

    startWeightThread = savedStart;
    weightAnalysis = [](const std::string&, LibraryFile& file) {
        file.weight = 0.25f;
        return true;
    };
    // Far enough on for the next check to be due, which then queues the file again.
    now = 2.0;
    UpdateSoundWeights();
    FinishThread();
    UpdateSoundWeights();
    EXPECT_FLOAT_EQ(activeProject.events[0].bedLayerWeight[0], 0.25f);
}

// The id finds a sound whose path has changed. The last argument decides what happens when the
// library does not know the file: false gives -1, unknown, while true tries an analysis and falls
// back to 0.5 when that fails.
TEST(GetSoundWeight, LibraryByIdOrPathElseAnalysis)
{
    SoundLibrary library;
    LibraryFile a;
    a.path = "/lib/a.wav";
    a.fileId = "00000000000000aa";
    a.weight = 1.7f;
    library.files.push_back(a);
    const std::vector<SoundLibrary> libs{library};
    EXPECT_FLOAT_EQ(GetSoundWeight("/lib/a.wav", "", &libs, false), 1.0f) << "clamped";
    EXPECT_FLOAT_EQ(GetSoundWeight("/moved/a.wav", "00000000000000aa", &libs, false), 1.0f) << "by id";
    EXPECT_FLOAT_EQ(GetSoundWeight("/nowhere.wav", "", &libs, false), -1.0f);
    EXPECT_FLOAT_EQ(GetSoundWeight("/nowhere.wav", "", nullptr, true), 0.5f) << "a failed analysis";
}

class EventFiles : public WeightState {};

TEST_F(EventFiles, AddBedFilesSkipsDuplicatesAndOtherEvents)
{
    const auto dir = zktest::MakeScratchDir("bedfiles");
    const std::string a = WriteTone(dir, "a.wav", 4800);
    const std::string b = WriteTone(dir, "b.wav", 4800, 500.0);
    const std::string copy = (dir / "copy_of_a.wav").string();
    // Same content under another path, so only the file id can show that it is a repeat.
    std::filesystem::copy_file(a, copy);

    Project& p = activeProject;
    const int32_t bed = AddBed(p);
    EXPECT_EQ(AddBedFiles(p, bed, {a, "", a, copy, b}, nullptr), 2) << "a path, or its copy, is added once";
    const Event& e = p.events[bed];
    EXPECT_EQ(e.pinnedFiles, (std::vector<std::string>{a, b}));
    ASSERT_EQ(e.pinnedFileIds.size(), 2u);
    EXPECT_FALSE(e.pinnedFileIds[0].empty());
    // Ids and loop flags run parallel to the file list, one entry for each pinned file, so they
    // must grow together.
    EXPECT_EQ(e.bedLayerLoop.size(), 2u);
    EXPECT_TRUE(e.hasPinnedFile);

    // All duplicates: nothing added and the layers are not rebuilt.
    const size_t layers = p.layers.size();
    ASSERT_GT(layers, 0u);
    // A rebuild creates layers with new uids, so an unchanged uid shows that the old layers were
    // left alone.
    const uint32_t uid = p.layers[0].uid;
    EXPECT_EQ(AddBedFiles(p, bed, {a, copy}, nullptr), 0);
    EXPECT_EQ(p.layers[0].uid, uid);

    // Only beds take bed files: a spot event and an index out of range both add nothing and return
    // 0.
    Event spot;
    spot.shape = ShapeType_Spot;
    p.events.push_back(spot);
    EXPECT_EQ(AddBedFiles(p, (int32_t)p.events.size() - 1, {a}, nullptr), 0);
    EXPECT_TRUE(p.events.back().pinnedFiles.empty());
    EXPECT_EQ(AddBedFiles(p, 99, {a}, nullptr), 0);
}

TEST_F(EventFiles, SetBedFilesReplacesTheListAndRebuilds)
{
    const auto dir = zktest::MakeScratchDir("setbed");
    const std::string a = WriteTone(dir, "a.wav", 4800);
    const std::string b = WriteTone(dir, "b.wav", 4800, 700.0);
    Project& p = activeProject;
    const int32_t bed = AddBed(p);
    AddBedFiles(p, bed, {a}, nullptr);
    SetBedFiles(p, bed, {b}, &libraryManager);
    EXPECT_EQ(p.events[bed].pinnedFiles, (std::vector<std::string>{b}));
    // Layers made from the replaced file must be gone, not just its entry in the list.
    for (const Layer& l : p.layers) EXPECT_NE(l.filepath, a);

    SetBedFiles(p, bed, {""}, &libraryManager);  // nothing added: still rebuilt, so b's layers go
    EXPECT_TRUE(p.events[bed].pinnedFiles.empty());
    EXPECT_FALSE(p.events[bed].hasPinnedFile);
    for (const Layer& l : p.layers) EXPECT_NE(l.eventIdx, bed);
}

TEST_F(EventFiles, BanAndPin)
{
    Project& p = activeProject;
    Layer l;
    l.filepath = "/sfx/boom.wav";
    p.layers.push_back(l);
    BanSound(p, "/sfx/boom.wav", "1111222233334444");
    EXPECT_TRUE(p.layers[0].muted);
    // Unmuted by hand, so that the second ban has something to do: it must mute again without
    // listing the path or id twice.
    p.layers[0].muted = 0;
    BanSound(p, "/sfx/boom.wav", "1111222233334444");
    EXPECT_TRUE(p.layers[0].muted) << "banning a banned path still mutes";
    EXPECT_EQ(p.bannedFiles.size(), 1u);
    EXPECT_EQ(p.bannedFileIds, (std::vector<std::string>{"1111222233334444"}));

    Event e;
    PinSoundToEvent(e, "/sfx/a.wav", "aaaa");
    // The same path with another id adds no entry, and the id from the first pin stays.
    PinSoundToEvent(e, "/sfx/a.wav", "bbbb");
    EXPECT_EQ(e.pinnedFiles.size(), 1u);
    EXPECT_EQ(e.pinnedFileIds[0], "aaaa");
    EXPECT_TRUE(e.hasPinnedFile);
}

}  // namespace
