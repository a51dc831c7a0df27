/*
 * Checks how a bounce gets its file name, its time span and its WAV file. The fixture builds an
 * engine of its own and fills it with constant-level voices, so spans and lengths can be worked
 * out by hand. Names are tried first as plain strings, then against files already in the folder;
 * the last tests render voices chosen by event and read the written chunks back.
 */
#include "export/bounce_file.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdlib>
#include <fstream>
#include <memory>

#include "audio/mix_engine.h"
#include "export/file_names.h"
#include "model/app_state.h"
#include "wav_oracles.h"

namespace {

TEST(SanitizeFileName, Cases)
{
    struct Case {
        const char* in;
        size_t max;
        const char* out;
    } cases[] = {
        {"Door: slam/1?", 150, "Door_ slam_1_"},
        {"tab\there", 150, "tab_here"},
        {"Hit. . ", 150, "Hit"},
        {"...", 150, "_"},
        {"con.wav", 150, "con_.wav"},
        {"LPT3", 150, "LPT3_"},
        {"nul  .x", 150, "nul  _.x"},
        {"COM0", 150, "COM0"},
        {"console", 150, "console"},
        {"abc", 0, "a"},
        {"h\xC3\xA9llo", 2, "h"},  // never cut inside a character
    };
    // A reserved device name gets its underscore before the first dot, blanks included, so "nul
    // .x" becomes "nul  _.x". A limit of 0 still leaves one character.
    for (const Case& c : cases) EXPECT_EQ(SanitizeFileName(c.in, c.max), c.out) << c.in;
}

struct Bounce : ::testing::Test {
    static constexpr int kRate = 48000;
    std::unique_ptr<MixEngine> engine = std::make_unique<MixEngine>();
    std::string folder = std::string(std::getenv("HOME")) + "/bounces";

    void SetUp() override
    {
        ::mkdir(folder.c_str(), 0755);
        engine->sampleRate = kRate;
        appState.spatialAmount = 0.0f;
    }
    void Touch(const std::string& name) { std::ofstream(folder + "/" + name) << "x"; }
    // The reference points into the voices vector, so use it before the next AddVoice, which may
    // move the elements.
    MixVoice& AddVoice(int event, double start, double seconds)
    {
        engine->voices.emplace_back();
        MixVoice& v = engine->voices.back();
        const int64_t frames = (int64_t)(seconds * kRate);
        v.eventIndex = event;
        v.layerIndex = (int)engine->voices.size() - 1;
        v.frameCount = (int32_t)frames;
        v.samples.assign((size_t)frames, 0.25f);
        v.startTime = v.rawStartTime = (float)start;
        v.duration = (float)seconds;
        return v;
    }
};

TEST_F(Bounce, FreeNamesAreCheckedAsTheyWillBeWritten)
{
    EXPECT_EQ(UniqueBounceFileName(folder, "Bounce"), "Bounce");
    Touch("Bounce.wav");
    EXPECT_EQ(UniqueBounceFileName(folder, "Bounce"), "Bounce 2");
    Touch("Bounce 2.wav");
    EXPECT_EQ(UniqueBounceFileName(folder, "Bounce"), "Bounce 3");
    // "Hit: A" is written as "Hit_ A.wav": an earlier one of that file must not be overwritten.
    Touch("Hit_ A.wav");
    // The name comes back unsanitised, colon included; only the check uses the written form.
    EXPECT_EQ(UniqueBounceFileName(folder, "Hit: A"), "Hit: A 2");
}

TEST_F(Bounce, SpanTakesOnlyRenderedUnmutedVoicesOfTheSelection)
{
    double start = 0, end = 0;
    AddVoice(1, 1.0, 0.5).muted = 1;
    AddVoice(1, 0.5, 0.5).frameCount = 0;
    AddVoice(2, 0.0, 0.5);
    // Event 2 has a sounding voice but is not selected, and both voices of event 1 are ruled out,
    // so there is no span.
    EXPECT_FALSE(SelectionTimeSpan(*engine, {1}, start, end));
    std::string none;
    double d = 0;
    EXPECT_TRUE(RenderBounceFile(*engine, {1}, folder, "Nothing", start, d, none).empty());

    AddVoice(1, 2.0, 0.25);
    ASSERT_TRUE(SelectionTimeSpan(*engine, {1}, start, end));
    EXPECT_DOUBLE_EQ(start, 2.0);
    EXPECT_DOUBLE_EQ(end, 2.25);
}

TEST_F(Bounce, WritesTheSanitisedFileWithTheNameAsDescription)
{
    AddVoice(3, 1.0, 0.5);
    AddVoice(4, 1.25, 0.5);
    double start = 0, duration = 0;
    const std::string path = RenderBounceFile(*engine, {3, 4}, folder, "Hit: A", start, duration, "");
    ASSERT_EQ(path, folder + "/Hit_ A.wav");
    EXPECT_DOUBLE_EQ(start, 1.0);
    // The voices cover 1.0 to 1.5 s and 1.25 to 1.75 s: 0.75 s is 36000 samples, so the file lasts
    // 36001 / 48000 s.
    EXPECT_DOUBLE_EQ(duration, (0.75 * kRate + 1) / kRate);  // whole samples plus one
    auto chunks = exporttest::WalkChunks(path);
    EXPECT_EQ(chunks["channels"], "2");
    EXPECT_EQ(chunks["description"], "Hit: A");
    EXPECT_EQ(chunks["timeRef"], std::to_string(kRate));

    // Longer than an hour: refused, nothing written.
    AddVoice(5, 0.0, 1.0).duration = 3601.0f;
    // The voice holds one second of samples; its duration field alone exceeds the limit.
    EXPECT_TRUE(RenderBounceFile(*engine, {5}, folder, "Long", start, duration, "").empty());
    struct stat st;
    EXPECT_NE(::stat((folder + "/Long.wav").c_str(), &st), 0);
}

}  // namespace
