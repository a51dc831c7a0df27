/*
 * Reads back delivered files with outside libraries and tools, so that tests need not rely on the
 * program's own readers. Sound files go through libsndfile, and on to libebur128 for loudness,
 * while AAF files go to a Python script in a child process. The rest pairs exported files by name,
 * drives the loading job through the shared busyWork state, and computes reference fade values.
 */
#include "support/delivery_checks.h"

#include <ebur128.h>
#include <sndfile.h>
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <chrono>
#include <cstdio>
#include <thread>
#include <vector>

#include "model/app_state.h"
#include "model/busy_work.h"

namespace zktest {

double FileIntegratedLoudness(const std::string& path)
{
    SF_INFO info{};
    SNDFILE* file = sf_open(path.c_str(), SFM_READ, &info);
    if (!file) return NAN;
    double loudness = NAN;
    if (ebur128_state* meter = ebur128_init(unsigned(info.channels), unsigned(info.samplerate), EBUR128_MODE_I)) {
        // sf_readf_float counts frames, not samples, so the block holds 4096 for every channel.
        std::vector<float> block(size_t(info.channels) * 4096);
        sf_count_t n = 0;
        while ((n = sf_readf_float(file, block.data(), 4096)) > 0) ebur128_add_frames_float(meter, block.data(), size_t(n));
        if (ebur128_loudness_global(meter, &loudness) != EBUR128_SUCCESS) loudness = NAN;
        ebur128_destroy(&meter);
    }
    sf_close(file);
    return loudness;
}

namespace {

std::string Quoted(const std::string& s)
{
    std::string q = "'";
    // A quote cannot be escaped inside single quotes, so it closes them, adds an escaped quote and
    // opens them again: a'b becomes 'a'\''b'.
    for (char c : s) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return q + "'";
}

}  // namespace

bool CheckAafFiles(const std::vector<std::string>& paths, std::string& output)
{
    // The walker lives beside the interchange tests (ZK_TESTS_SOURCE_DIR is set for this file).
    std::string cmd = "/usr/bin/python3 " + Quoted(std::string(ZK_TESTS_SOURCE_DIR) + "/interchange/aaf_structure_check.py") +
                      " --files";
    for (const std::string& p : paths) cmd += " " + Quoted(p);
    cmd += " 2>&1";
    output.clear();
    FILE* pipe = popen(cmd.c_str(), "r");
    if (!pipe) return false;
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, pipe)) > 0) output.append(buf, n);
    const int status = pclose(pipe);
    // An empty list fails, and so does a script ended by a signal.
    return !paths.empty() && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

std::string UntaggedName(std::string name)
{
    const size_t space = name.rfind(' '), tag = name.rfind("-t");
    if (space != std::string::npos && tag != std::string::npos && tag > space) {
        size_t end = tag + 2;
        while (end < name.size() && std::isdigit(static_cast<unsigned char>(name[end]))) ++end;
        // In "Reel abc-t12.wav" the space is at 4 and the digits end at 12, so eight characters go
        // and "Reel.wav" is left.
        name.erase(space, end - space);
    }
    return name;
}

std::vector<std::vector<float>> ReadWavChannels(const std::string& path)
{
    SF_INFO info{};
    SNDFILE* f = sf_open(path.c_str(), SFM_READ, &info);
    if (!f) return {};
    std::vector<float> interleaved(static_cast<size_t>(info.frames * info.channels));
    sf_readf_float(f, interleaved.data(), info.frames);
    sf_close(f);
    std::vector<std::vector<float>> out(static_cast<size_t>(info.channels),
                                        std::vector<float>(static_cast<size_t>(info.frames)));
    // Samples lie frame by frame: in stereo, frame 2 of channel 1 is at 2 * 2 + 1 = 5.
    for (sf_count_t i = 0; i < info.frames; ++i)
        for (int c = 0; c < info.channels; ++c) out[c][i] = interleaved[static_cast<size_t>(i * info.channels + c)];
    return out;
}

void RunLoadingJob()
{
    BusyWorkState& bw = appState.busyWork;
    double now = 100.0;
    for (int i = 0; i < 20000 && bw.busy.load(); i++) {
        bw.backdropRequested = false;
        DriveBusyWork(now);
        // The job's clock stands still until the work has finished, then moves half a second a
        // turn. The turn limit keeps a stuck job from hanging the test.
        now += bw.finished.load() ? 0.5 : 0.0;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ASSERT_FALSE(bw.busy.load());
}

double ProgramFadeCurve(double x, bool sCurve)
{
    x = std::clamp(x, 0.0, 1.0);
    if (!sCurve) return x * x * x * x;
    const double s = x * (1.0 - x);
    // At x = 0.5, s is 0.25 and y about 0.8387, so the result is about 0.7035; the steep curve
    // gives 0.0625 there.
    const double y = (1.4196 * s + 1.0) * s + x;
    return y * y;
}

}  // namespace zktest
