/*
 * Drives the reverb with impulses, silence, seeded noise and broken samples, and checks decay
 * time, parameter targets, recovery and bit-exact output. A processor gets its sample rate first,
 * then settings become targets, and only then do blocks run, each going on from the state the
 * previous one left. One test splits a block into an input half and a network half and requires
 * the same bits as the joined call.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <random>
#include <vector>

#include "audio/reverb.h"
#include "audio/reverb_settings.h"

namespace {

std::unique_ptr<ReverbProcessor> MakeReverb(uint32_t rate)
{
    auto r = std::make_unique<ReverbProcessor>();
    // The rate comes before the settings, because delay targets are held in samples: size 1 gives
    // loops around 7200 samples at 48 kHz but 7680 at 96 kHz.
    SetReverbSampleRate(*r, rate);
    return r;
}

// Runs the processor over sends of frames samples in blocks of 512, as the live mix does.
void RunReverb(ReverbProcessor& r, const ReverbSettings& s, const std::vector<float>& inL, const std::vector<float>& inR,
         std::vector<float>& outL, std::vector<float>& outR)
{
    outL.assign(inL.size(), 0.0f);
    outR.assign(inR.size(), 0.0f);
    for (size_t done = 0; done < inL.size(); done += 512) {
        const int n = (int)std::min<size_t>(512, inL.size() - done);
        ApplyReverbSettings(r, s);
        ProcessReverbBlock(r, inL.data() + done, inR.data() + done, outL.data() + done, outR.data() + done, n);
    }
}

TEST(Reverb, ImpulseTailFallsSixtyDecibelsNearTheSetDecayTime)
{
    const uint32_t rate = 48000;
    for (float decay : {0.0f, 0.5f, 1.0f}) {
        SCOPED_TRACE(decay);
        // The decay setting maps linearly to the seconds of a 60 dB fall: 0 gives 0.3 s, 0.5 gives
        // 5.15 s and 1 gives 10 s.
        const float t60 = decay * 9.7f + 0.3f;
        auto r = MakeReverb(rate);
        ReverbSettings s;
        s.size = 1.0f;
        s.damping = 0.0f;
        s.decay = decay;
        s.preDelay = 0.0f;
        // Settle the glides on silence, then one impulse, then the tail.
        const size_t settle = rate / 2;
        // The recording has to outlast the fall being measured: at decay 0 it runs 0.3 * 1.6 + 0.3
        // = 0.78 s past the impulse, at decay 1 it runs 16.3 s.
        const size_t total = settle + (size_t)(rate * (t60 * 1.6f + 0.3f));
        std::vector<float> in(total, 0.0f), outL, outR;
        in[settle] = 1.0f;
        RunReverb(*r, s, in, in, outL, outR);
        const size_t window = rate / 50;  // 20 ms energy windows
        std::vector<double> energy;
        for (size_t w = settle; w + window <= total; w += window) {
            double e = 0.0;
            for (size_t i = w; i < w + window; i++) e += (double)outL[i] * outL[i] + (double)outR[i] * outR[i];
            energy.push_back(e);
        }
        // Schroeder's backward-integrated decay: the fall from -5 to -25 dB, extrapolated to 60 dB.
        std::vector<double> decayCurve(energy.size());
        double remaining = 0.0;
        // Runs from the last window to the first, so entry k holds the energy from window k to the
        // end. The condition compares before it decrements, which lets the unsigned index reach 0
        // and stop there.
        for (size_t k = energy.size(); k-- > 0;) decayCurve[k] = remaining += energy[k];
        ASSERT_GT(decayCurve[0], 0.0);
        // -1 means not reached yet. The curve never rises, so the first window below each level
        // marks its crossing.
        double t5 = -1.0, t25 = -1.0;
        for (size_t k = 0; k < decayCurve.size(); k++) {
            const double db = 10.0 * std::log10(decayCurve[k] / decayCurve[0]);
            const double t = (double)k * window / rate;
            if (t5 < 0.0 && db < -5.0) t5 = t;
            if (t25 < 0.0 && db < -25.0) t25 = t;
        }
        ASSERT_GE(t25, 0.0) << "the tail never fell 25 dB";
        // From -5 to -25 dB is 20 dB, so three times that span stands for 60 dB. Times come in 20
        // ms steps and the result therefore in 60 ms steps, which is coarse beside the 0.18 s to
        // 0.36 s allowed at decay 0.
        const double fall = (t25 - t5) * 3.0;
        EXPECT_GE(fall, 0.6 * t60);
        EXPECT_LE(fall, 1.2 * t60);
    }
}

TEST(Reverb, SettingsBecomeClampedTargets)
{
    // index picks one entry of the processor's target array, and expected is in that entry's unit:
    // samples for delays, a plain factor for feedback and filters. A tolerance of 0 demands an
    // exact match.
    struct Case {
        const char* what;
        uint32_t rate;
        float size, decay, damping, preDelay;
        int index;
        float expected, tolerance;
    };
    const float twoPi = 6.2831853f;
    // A pre-delay of 0.5 s would be 24000 samples at 48 kHz and is held at 19199. A 150 ms loop at
    // 96 kHz would be 14400 samples, so the 80 ms cap gives 7680. The feedback pair fits 10^(-3 *
    // loop / t60) with a 22.5 ms loop: 0.3 s gives 0.5957 and 10 s gives 0.98458. Filter rows use
    // the one-pole coefficient 1 - exp(-2 pi f / rate), about 0.905 for 18 kHz at 48 kHz.
    const Case cases[] = {
        {"no pre-delay", 48000, 0.5f, 0.5f, 0.3f, 0.0f, ReverbParam_PreDelay, 0.0f, 0.0f},
        {"long pre-delay held at the ring", 48000, 0.5f, 0.5f, 0.3f, 0.5f, ReverbParam_PreDelay, 19199.0f, 0.0f},
        {"size 1: 150 ms mean loop", 48000, 1.0f, 0.5f, 0.3f, 0.0f, ReverbParam_LineLength, 7200.0f, 65.0f},
        {"96 kHz caps the loop at 80 ms", 96000, 1.0f, 0.5f, 0.3f, 0.0f, ReverbParam_LineLength, 7680.0f, 65.0f},
        {"short decay feedback", 48000, 0.0f, 0.0f, 0.3f, 0.0f, ReverbParam_Feedback, 0.5957f, 0.001f},
        {"longest decay stays below 1", 48000, 0.0f, 1.0f, 0.3f, 0.0f, ReverbParam_Feedback, 0.98458f, 0.0005f},
        {"damping 0: 18 kHz loop", 48000, 0.5f, 0.5f, 0.0f, 0.0f, ReverbParam_Damping,
         1.0f - std::exp(-twoPi * 18000.0f / 48000.0f), 1e-5f},
        {"damping 0: 16 kHz input", 48000, 0.5f, 0.5f, 0.0f, 0.0f, ReverbParam_InputTone,
         1.0f - std::exp(-twoPi * 16000.0f / 48000.0f), 1e-5f},
        {"damping 1: about 544 Hz loop", 48000, 0.5f, 0.5f, 1.0f, 0.0f, ReverbParam_Damping,
         1.0f - std::exp(-twoPi * 543.6f / 48000.0f), 1e-4f},
        {"damping 1: about 3570 Hz input", 48000, 0.5f, 0.5f, 1.0f, 0.0f, ReverbParam_InputTone,
         1.0f - std::exp(-twoPi * 3570.0f / 48000.0f), 1e-3f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto r = MakeReverb(c.rate);
        ReverbSettings s;
        s.size = c.size;
        s.decay = c.decay;
        s.damping = c.damping;
        s.preDelay = c.preDelay;
        ApplyReverbSettings(*r, s);
        EXPECT_NEAR(r->target[c.index], c.expected, c.tolerance);
        for (int i = 0; i < 8; i++) {
            EXPECT_GE(r->target[ReverbParam_LineLength + i], 64.0f);
            EXPECT_LE(r->target[ReverbParam_LineLength + i], 16320.0f);
        }
        EXPECT_LE(r->target[ReverbParam_Feedback], 0.9995f);
    }
}

TEST(Reverb, SilenceAfterResetBadSendsAndEmptyBlocks)
{
    auto r = MakeReverb(48000);
    ReverbSettings s;
    std::vector<float> noise(4800), outL, outR;
    for (size_t i = 0; i < noise.size(); i++) noise[i] = std::sin((float)i * 0.37f) * 0.5f;
    RunReverb(*r, s, noise, noise, outL, outR);

    // A block of 0 frames changes nothing.
    const uint32_t before = r->fdnWriteIndex;
    float dummy = 7.0f;
    ProcessReverbBlock(*r, &dummy, &dummy, &dummy, &dummy, 0);
    EXPECT_EQ(r->fdnWriteIndex, before);
    EXPECT_EQ(dummy, 7.0f);

    // After a reset silence in gives exactly silence out.
    ResetReverbState(*r);
    std::vector<float> silence(4800, 0.0f);
    RunReverb(*r, s, silence, silence, outL, outR);
    for (size_t i = 0; i < outL.size(); i++) ASSERT_EQ(outL[i], 0.0f) << i;

    // Sends that are not numbers enter as silence; nothing blows up.
    std::vector<float> bad(4800, std::numeric_limits<float>::quiet_NaN());
    bad[10] = std::numeric_limits<float>::infinity();
    RunReverb(*r, s, bad, bad, outL, outR);
    // NaN fails this comparison too, as it equals nothing. One that entered the feedback loop
    // would keep circulating, so it has to be stopped at the input.
    for (size_t i = 0; i < outL.size(); i++) ASSERT_EQ(outL[i], 0.0f) << i;

    // Eight line outputs come out finite and non-silent.
    std::vector<std::vector<float>> lines(8, std::vector<float>(4800));
    float* lp[8];
    for (int k = 0; k < 8; k++) lp[k] = lines[k].data();
    outL.assign(4800, 0.0f);
    outR.assign(4800, 0.0f);
    ApplyReverbSettings(*r, s);
    ProcessReverbBlock(*r, noise.data(), noise.data(), outL.data(), outR.data(), 4800, lp, 8);
    for (int k = 0; k < 8; k++) {
        double e = 0.0;
        for (float v : lines[k]) e += (double)v * v;
        EXPECT_GT(e, 0.0) << k;
    }
}

// The input half may run on a copy of the record (another thread's): once its state is handed
// back, the record goes on exactly as one that ran both halves itself, gliding delays included.
TEST(Reverb, InputHalfOnACopyHandsBackItsWholeState)
{
    ReverbSettings s;
    s.preDelay.store(0.0173f);
    std::vector<float> inL(9000), inR(9000);
    for (size_t i = 0; i < inL.size(); i++) {
        inL[i] = std::sin((float)i * 0.37f) * 0.5f;
        inR[i] = std::cos((float)i * 0.11f) * 0.3f;
    }
    auto one = MakeReverb(48000), split = MakeReverb(48000);
    ApplyReverbSettings(*one, s);
    ApplyReverbSettings(*split, s);
    std::vector<float> l1(6000), r1(6000), l2(6000), r2(6000);
    ProcessReverbBlock(*one, inL.data(), inR.data(), l1.data(), r1.data(), 6000);
    // Copied after the settings were applied, so the copy starts with the same targets and state
    // as the record.
    auto inputSide = std::make_unique<ReverbProcessor>(*split);
    std::vector<float> stage(6000 * kReverbStageValues);
    // The write index is taken from split before its network half runs, so both halves work from
    // the same block start. The stage buffer carries kReverbStageValues floats per frame between
    // them.
    ProcessReverbInput(*inputSide, split->fdnWriteIndex, inL.data(), inR.data(), stage.data(), 6000);
    ProcessReverbNetwork(*split, stage.data(), l2.data(), r2.data(), 6000);
    EXPECT_TRUE(l1 == l2 && r1 == r2);

    // Until this call split still has the input state from before the first block, and its next
    // block would start from there.
    CopyReverbInputState(*split, *inputSide);
    s.size.store(0.2f);  // the delays glide on from where the copy left them
    ApplyReverbSettings(*one, s);
    ApplyReverbSettings(*split, s);
    ProcessReverbBlock(*one, inL.data() + 6000, inR.data() + 6000, l1.data(), r1.data(), 3000);
    ProcessReverbBlock(*split, inL.data() + 6000, inR.data() + 6000, l2.data(), r2.data(), 3000);
    EXPECT_TRUE(l1 == l2 && r1 == r2);
    EXPECT_EQ(std::memcmp(one.get(), split.get(), sizeof(ReverbProcessor)), 0);
}

// The reverb's output, line outputs included, over seeded settings and sends (with a setting
// changed mid-way, a send that is not a number, one that is infinite and one far too loud), folded
// into one value: the same on every run and before and after any speed work on the reverb.
TEST(Reverb, OutputOverSeededSessionsIsUnchanged)
{
    uint64_t h = 1469598103934665603ull;
    auto fold = [&h](const std::vector<float>& values) {
        for (float x : values) {
            uint32_t bits;
            std::memcpy(&bits, &x, 4);
            // Each sample goes in as its four bytes, lowest first, by xor and multiply as in
            // FNV-1a. Working on the bits makes a last-place rounding difference, or -0 instead of
            // 0, change the value.
            for (int b = 0; b < 4; b++) h = (h ^ ((bits >> (8 * b)) & 0xFF)) * 1099511628211ull;
        }
    };
    for (uint32_t seed = 0; seed < 6; seed++) {
        std::mt19937 rng(seed);
        std::uniform_real_distribution<float> any(-1.0f, 1.0f);
        auto reverb = std::make_unique<ReverbProcessor>();
        SetReverbSampleRate(*reverb, seed % 2 ? 44100 : 48000);
        ReverbSettings settings;
        settings.size = 0.1f + 0.15f * seed;
        settings.decay = 0.9f - 0.1f * seed;
        settings.modulation = 0.3f * seed;
        settings.preDelay = 0.01f * seed;
        settings.damping = 0.2f * seed;
        settings.diffusion = 0.15f * seed;
        ApplyReverbSettings(*reverb, settings);
        RestartReverb(*reverb);
        const int frames = 48000 * 3;
        std::vector<float> left(frames), right(frames), outLeft(frames), outRight(frames);
        for (int i = 0; i < frames; i++) {
            // Left plays 3000 samples out of every 9000 and draws a random number only then, while
            // right draws on each frame. The order of draws is part of the result, so swapping
            // these two lines would change the folded value.
            left[i] = i % 9000 < 3000 ? 0.3f * any(rng) : 0.0f;
            right[i] = 0.1f * any(rng);
        }
        if (seed == 5) {
            left[100] = std::numeric_limits<float>::quiet_NaN();
            right[2000] = std::numeric_limits<float>::infinity();
            left[3000] = 1e30f;
        }
        const bool lines = seed % 2 == 0;
        std::vector<std::vector<float>> lineOut(8, std::vector<float>(frames));
        float* linePointers[8];
        for (int k = 0; k < 8; k++) linePointers[k] = lineOut[k].data();
        for (int at = 0; at < frames; at += 2048) {
            if (at == frames / 2) {
                settings.size = 0.5f;
                ApplyReverbSettings(*reverb, settings);
            }
            const int n = std::min(2048, frames - at);
            float* chunkLines[8];
            for (int k = 0; k < 8; k++) chunkLines[k] = linePointers[k] + at;
            // Odd seeds pass no line buffers, so the call runs both with and without line outputs.
            ProcessReverbBlock(*reverb, left.data() + at, right.data() + at, outLeft.data() + at, outRight.data() + at,
                               n, lines ? chunkLines : nullptr, lines ? 8 : 0);
        }
        fold(outLeft);
        fold(outRight);
        if (lines)
            for (const auto& line : lineOut) fold(line);
    }
    // Tied to the exact arithmetic, the seeds and the order of draws; a deliberate change in the
    // reverb's sound needs a new constant here.
    EXPECT_EQ(h, 0x466baf872ddd306cull);
}

TEST(Reverb, SendAmountOfASpatialisedVoice)
{
    EXPECT_EQ(ReverbSendAmount(0.0f, 0.5f, 0.0f), 0.0f);
    // The product is about 0.2117. A first argument of 0 gives exactly no send, and 5 still ends
    // below 1, at 0.67.
    EXPECT_NEAR(ReverbSendAmount(0.5f, 0.5f, 0.0f), 0.5f * 0.72f * 0.84f * 0.7f, 1e-6f);
    EXPECT_NEAR(ReverbSendAmount(5.0f, 1.0f, 1.0f), 0.67f, 1e-6f);
}

}  // namespace
