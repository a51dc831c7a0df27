/*
 * Checks the engine's records and the rules for changing them while another thread may hold or
 * want the engine. The first tests cover default values, the stepped storage of voice overviews
 * and the preparation of buffers. The EditProtocol tests work on the globals activeProject and
 * liveMixEngine: voices keep raw pointers into the events' curves and find their layers by uid, so
 * an edit that moves or erases either must be followed by a relink. ScopedEventEdit does this for
 * events, holding the engine mutex for its lifetime and relinking when it ends. The last test
 * covers the bounded lock attempt.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <stdexcept>
#include <thread>
#include <vector>

#include "audio/audio_lock.h"
#include "audio/mix_engine.h"
#include "audio/voice_edit.h"
#include "model/document_fixture.h"

namespace {

using zktest::MakeEvent;
using zktest::MakeLayer;

TEST(MixEngineRecord, FreshEngineDefaults)
{
    auto engine = std::make_unique<MixEngine>();
    EXPECT_EQ(engine->pendingSeek.load(), kNoPendingSeek);
    EXPECT_EQ(engine->sampleRate.load(), 48000);
    EXPECT_EQ(engine->testToneChannel.load(), -1);
    EXPECT_EQ(engine->soloVoice.load(), -1);
    EXPECT_TRUE(engine->reverbSettings.enabled);
    for (int b = 0; b < kMixBusses; b++) {
        EXPECT_FLOAT_EQ(engine->reverbSettings.sends[b], 0.2f);
        EXPECT_FLOAT_EQ(engine->busGain[b], 1.0f);
    }
    EXPECT_FLOAT_EQ(engine->busTargetLufs[0], -48.0f);
    EXPECT_FLOAT_EQ(engine->busTargetLufs[1], -16.0f);
    EXPECT_FLOAT_EQ(engine->busTargetLufs[2], -25.0f);
    EXPECT_FLOAT_EQ(engine->busTargetLufs[3], -24.0f);
    // Stays false until PrepareMixEngine has run; the test of that function checks the change.
    EXPECT_FALSE(engine->monitorPrepared);

    MixVoice v;
    EXPECT_EQ(v.eventIndex, -1);
    // -1 means no layer; RelinkVoicesToLayers writes the same value for a voice whose layer is
    // gone.
    EXPECT_EQ(v.layerIndex, -1);
    EXPECT_EQ(v.intensityCurve, nullptr);
    EXPECT_FLOAT_EQ(v.reverbSend, -1.0f);
    EXPECT_FLOAT_EQ(v.loudness, -1000.0f);
    EXPECT_FLOAT_EQ(v.spread, 0.5f);
}

// A stored overview reads back within one step of its largest value, which reads exact; zeros
// stay zero. Values no step can hold read back bit for bit.
TEST(VoiceOverview, StoredValuesReadBackWithinOneStep)
{
    // The shape is scaled by top, and one step is the largest value / 65535, about 0.000114 for a
    // top of 7.5. For silence the step is 0, so the read-back has to be exact.
    struct Case {
        const char* name;
        float top;
        float (*shape)(int);  // a value in [0, 1] for each of the 4096
    };
    const Case cases[] = {
        {"silence", 0.0f, [](int) { return 0.0f; }},
        {"full scale", 1.0f, [](int i) { return i == 100 ? 1.0f : std::fabs(std::sin(float(i) * 0.37f)) * 0.999f; }},
        {"hot, with silent bins", 7.5f, [](int i) { return i % 3 == 0 ? 0.0f : float(i % 2048) / 2047.0f; }},
        {"quiet", 1e-4f, [](int i) { return float((i * 7919) % 65521) / 65520.0f; }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<float> values(kVoiceOverviewSize);
        for (int i = 0; i < kVoiceOverviewSize; i++) values[(size_t)i] = c.top * c.shape(i);
        MixVoice v;
        SetVoiceOverview(v, values.data());
        const std::vector<float> back = VoiceOverviewValues(v);
        const float largest = *std::max_element(values.begin(), values.end());
        float worst = 0.0f;
        for (int i = 0; i < kVoiceOverviewSize; i++) {
            worst = std::max(worst, std::fabs(back[(size_t)i] - values[(size_t)i]));
            // Checked apart from the error bound, because a tiny non-zero value would pass that
            // bound yet no longer read as silence.
            if (values[(size_t)i] == 0.0f) EXPECT_EQ(back[(size_t)i], 0.0f) << i;
            if (values[(size_t)i] == largest) EXPECT_EQ(back[(size_t)i], largest) << i;
        }
        EXPECT_LE(worst, largest / 65535.0f);
        // The peak covers the first kVoiceOverviewBins values only; the rest of the overview does
        // not count.
        EXPECT_EQ(VoiceOverviewPeak(v), *std::max_element(values.begin(), values.begin() + kVoiceOverviewBins));
    }

    // A NaN sum (broken samples) and a negative value: what a reader tells from them stays.
    std::vector<float> broken(kVoiceOverviewSize, 0.25f);
    broken[2048 + 5] = std::nanf("");
    broken[9] = -0.5f;
    broken[10] = std::numeric_limits<float>::infinity();
    MixVoice v;
    SetVoiceOverview(v, broken.data());
    const std::vector<float> back = VoiceOverviewValues(v);
    // A NaN does not compare equal to itself, so the bytes are compared instead. This also holds
    // the negative value and the infinity to their exact bits.
    EXPECT_EQ(0, std::memcmp(back.data(), broken.data(), broken.size() * sizeof(float)));
    EXPECT_EQ(VoiceOverviewPeak(v), std::numeric_limits<float>::infinity());

    // Stored again, clean values are held in steps once more.
    SetVoiceOverview(v, std::vector<float>(kVoiceOverviewSize, 0.5f).data());
    // Each value here is also the largest one, which reads back exact, so plain equality is a fair
    // test of stepped storage.
    EXPECT_EQ(VoiceOverviewValues(v), std::vector<float>(kVoiceOverviewSize, 0.5f));
}

TEST(MixEngineRecord, PrepareSizesTheDiffusersAndScratch)
{
    auto engine = std::make_unique<MixEngine>();
    PrepareMixEngine(*engine);
    EXPECT_TRUE(engine->monitorPrepared);
    EXPECT_EQ(engine->multichannelScratch.size(), 49152u);
    for (int c = 0; c < kMonitorChannels; c++)
        EXPECT_EQ(engine->channelMap[c].load(), c);
    // Bank 0 of A has seed 12345: lengths 43 + 0 + 25, 67 + 7 + 1, 97 + 14 + 12, 131 + 21 + 0.
    EXPECT_EQ(engine->diffusersA[0].lines[0].size(), 68u);
    EXPECT_EQ(engine->diffusersA[0].lines[1].size(), 75u);
    EXPECT_EQ(engine->diffusersA[0].lines[2].size(), 123u);
    EXPECT_EQ(engine->diffusersA[0].lines[3].size(), 152u);

    // The stale write position shows that InitDiffuserBank resets it. The same bank then goes
    // through all three seeds, so each call must also replace the lines left by the one before.
    // Seeds 0 and 0xFFFFFFFF are the ends of the range, where the derived lengths must still reach
    // 8.
    DiffuserBank bank;
    bank.writePos[2] = 9;
    for (uint32_t seed : {0u, 0xFFFFFFFFu, 0x9E3779B1u}) {
        InitDiffuserBank(bank, seed);
        for (int j = 0; j < 4; j++) {
            EXPECT_GE(bank.lines[j].size(), 8u);
            EXPECT_EQ(bank.writePos[j], 0u);
        }
    }
}

TEST(MixEngineRecord, ReverbSettingsCopyAsValues)
{
    ReverbSettings a;
    a.sends[3] = 0.7f;
    a.decay = 0.9f;
    ReverbSettings b = a;
    // Changing the source after the copy shows that the sends are held by value; a shared array
    // would turn the copy's 0.7 into 0.1.
    a.sends[3] = 0.1f;
    EXPECT_FLOAT_EQ(b.sends[3], 0.7f);
    EXPECT_FLOAT_EQ(b.decay, 0.9f);
}

// Gives these tests a suite of their own on top of the document fixture. They address voices from
// index 0 after adding them, so liveMixEngine.voices has to be empty when each one starts.
struct EditProtocol : zktest::DocumentTest {};

// Appends a voice to the live engine. The curve is borrowed, not copied: the voice points straight
// into the event's storage, which is why moving the events leaves it stale. A null curve goes with
// a point count of 0.
void AddVoice(int32_t eventIndex, uint32_t layerUid, const float* curve)
{
    MixVoice v;
    v.eventIndex = eventIndex;
    v.layerUid = layerUid;
    v.intensityCurve = curve;
    v.intensityPointCount = curve ? kCurvePoints : 0;
    liveMixEngine.voices.push_back(std::move(v));
}

TEST_F(EditProtocol, RelinkPointsVoicesAtTheMovedEvents)
{
    Project& p = activeProject;
    p.events = {MakeEvent(0, 1), MakeEvent(1, 1)};
    AddVoice(1, 0, p.events[1].intensity);
    AddVoice(0, 0, nullptr);  // a voice without a curve stays without one
    AddVoice(1, 0, p.events[1].intensity);
    {
        // The edit leaves 101 events, with the old second event at index 0. Voices keep their
        // eventIndex, so a voice with index 1 now gets the curve of the first event pushed in the
        // loop. The pointers are put right when the scope closes, so they must not be read inside
        // it.
        ScopedEventEdit edit;
        for (int i = 0; i < 100; i++)  // moves the vector
            p.events.push_back(MakeEvent((float)i, 1));
        p.events.erase(p.events.begin());  // the second voice's event is now index 0
    }
    const auto& voices = liveMixEngine.voices;
    EXPECT_EQ(voices[0].intensityCurve, p.events[1].intensity);  // index 1, not re-numbered here
    EXPECT_EQ(voices[1].intensityCurve, nullptr);

    {
        ScopedEventEdit edit;
        p.events.resize(1);
    }
    EXPECT_EQ(voices[0].intensityCurve, nullptr);  // its index is past the end now
    // try_lock is legal here only because this thread no longer holds the mutex. The unlock after
    // it keeps later edits from blocking.
    EXPECT_TRUE(liveMixEngine.mutex.try_lock());  // released
    liveMixEngine.mutex.unlock();
}

TEST_F(EditProtocol, ScopedEditUnlocksAndRelinksWhenTheEditThrows)
{
    Project& p = activeProject;
    p.events = {MakeEvent(0, 1)};
    AddVoice(0, 0, p.events[0].intensity);
    // The reserve moves the events to new storage, so the voice's old pointer is stale when the
    // exception leaves the block. Unwinding destroys the edit object, which must relink and unlock
    // just as on the normal path.
    EXPECT_THROW(
        {
            ScopedEventEdit edit;
            p.events.reserve(1000);
            throw std::runtime_error("edit failed");
        },
        std::runtime_error);
    EXPECT_EQ(liveMixEngine.voices[0].intensityCurve, p.events[0].intensity);
    EXPECT_TRUE(liveMixEngine.mutex.try_lock());
    liveMixEngine.mutex.unlock();
}

TEST_F(EditProtocol, RelinkVoicesToLayersByUid)
{
    Project& p = activeProject;
    p.layers = {MakeLayer(0, 0, 1), MakeLayer(0, 1, 1), MakeLayer(0, 2, 1)};
    const uint32_t a = p.layers[0].uid, b = p.layers[1].uid, c = p.layers[2].uid;
    AddVoice(0, a, nullptr);
    AddVoice(0, b, nullptr);
    AddVoice(0, c, nullptr);
    // The order goes from a, b, c to c, b, a, and the erase leaves c, a. The voice of a therefore
    // ends at index 1, that of c at 0, and that of b finds nothing and gets -1.
    std::swap(p.layers[0], p.layers[2]);
    p.layers.erase(p.layers.begin() + 1);  // b is gone
    RelinkVoicesToLayers();
    EXPECT_EQ(liveMixEngine.voices[0].layerIndex, 1);
    EXPECT_EQ(liveMixEngine.voices[1].layerIndex, -1);
    EXPECT_EQ(liveMixEngine.voices[2].layerIndex, 0);
}

TEST_F(EditProtocol, SyncVoicesWithLayersCopiesStartAndDeconGain)
{
    Project& p = activeProject;
    p.layers = {MakeLayer(0, 2.0f, 1)};
    // The voice's start is the layer's start plus this offset: 2.0 + 0.25 = 2.25. Index 31 is the
    // far end of the gain curve, so a copy that stops short would be noticed.
    p.layers[0].deconOffset = 0.25f;
    p.layers[0].hasDeconGain = 1;
    p.layers[0].deconGain[31] = 0.6f;
    AddVoice(0, p.layers[0].uid, nullptr);
    AddVoice(0, 999999, nullptr);  // no layer: untouched
    liveMixEngine.voices[1].startTime = 7.0f;
    SyncVoicesWithLayers();
    EXPECT_FLOAT_EQ(liveMixEngine.voices[0].startTime, 2.25f);
    EXPECT_TRUE(liveMixEngine.voices[0].hasDeconGain);
    EXPECT_FLOAT_EQ(liveMixEngine.voices[0].deconGain[31], 0.6f);
    EXPECT_FLOAT_EQ(liveMixEngine.voices[1].startTime, 7.0f);
}

TEST_F(EditProtocol, RerenderDropsTheEventsVoicesKeepingFadesInOrder)
{
    // Voices with uids 100 to 103 alternate between events 0 and 1. Dropping event 0 removes the
    // first and third, so 101 and 103 remain with fade-ins 0.1 and 0.3. The fade-out list covers
    // only the first two voices; its 2.0 stays with 101, and 103 still has no entry.
    for (int i = 0; i < 4; i++) {
        AddVoice(i % 2, 100 + i, nullptr);
        liveMixEngine.voiceFadeIn.push_back(0.1f * (float)i);
    }
    liveMixEngine.voiceFadeOut = {1.0f, 2.0f};  // shorter than the voices
    RerenderEventVoices(liveMixEngine, 0, activeProject.layers, 44100, {}, activeProject.events, 0, 0);
    ASSERT_EQ(liveMixEngine.voices.size(), 2u);
    EXPECT_EQ(liveMixEngine.voices[0].layerUid, 101u);
    EXPECT_EQ(liveMixEngine.voices[1].layerUid, 103u);
    EXPECT_EQ(liveMixEngine.voiceFadeIn, (std::vector<float>{0.1f, 0.3f}));
    EXPECT_EQ(liveMixEngine.voiceFadeOut, (std::vector<float>{2.0f}));
    EXPECT_EQ(liveMixEngine.sampleRate.load(), 44100);
    EXPECT_EQ(liveMixEngine.voicesReady.load(), 1);
    // The engine is a global, so the rate set by the call is put back for later tests.
    liveMixEngine.sampleRate = 48000;
}

TEST(AudioTryLock, GivesUpWithinItsBudgetAndTakesAFreeMutex)
{
    auto engine = std::make_unique<MixEngine>();
    std::unique_lock<std::mutex> lock(engine->mutex, std::defer_lock);
    EXPECT_TRUE(TryLockForAudio(*engine, lock, 256));
    EXPECT_TRUE(lock.owns_lock());
    EXPECT_TRUE(TryLockForAudio(*engine, lock, 256));  // already owned
    lock.unlock();

    // held tells this thread that the mutex is really taken before it tries, and release keeps it
    // taken until the attempt is over. Without the first flag the attempt could win the race and
    // succeed.
    std::atomic<bool> held{false}, release{false};
    std::thread holder([&] {
        std::lock_guard<std::mutex> guard(engine->mutex);
        held = true;
        while (!release)
            std::this_thread::yield();
    });
    while (!held)
        std::this_thread::yield();
    std::unique_lock<std::mutex> audio(engine->mutex, std::defer_lock);
    // Must return false rather than wait: the holder lets go only after release is set below, so a
    // blocking lock would hang the test.
    EXPECT_FALSE(TryLockForAudio(*engine, audio, 4096));
    EXPECT_FALSE(audio.owns_lock());
    // Has to come before the join, since the holder loops until it sees the flag.
    release = true;
    holder.join();
}

}  // namespace
