// Trace files are dropped on the program from anywhere: the reader takes any bytes and either
// reads a trace or refuses, never crashes. What it reads is finite, and writing it and reading
// that back gives the same frames and events.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

#include "fuzz_check.h"
#include "picture/trace_file.h"

namespace {

using fuzz::Check;

void CheckFinite(const TraceAnalysis& t)
{
    Check(std::isfinite(t.analysisFps) && std::isfinite(t.durationSec) && std::isfinite(t.maxComposite));
    Check(t.numFrames == int32_t(t.frames.size()));
    for (const TraceFrame& f : t.frames)
        Check(std::isfinite(f.time) && std::isfinite(f.brightness) && std::isfinite(f.composite) &&
              std::isfinite(f.saturation));
    for (const TraceEvent& e : t.events)
        Check(std::isfinite(e.time) && std::isfinite(e.intensity) && std::isfinite(e.sliceHeight) &&
              std::isfinite(e.suggestedDuration) && e.sliceHeight >= 0.0f && e.sliceHeight <= 1.0f);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    Check(std::freopen("/dev/null", "w", stdout) != nullptr);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string folder = fuzz::ProcessFolder("zk_trace_fuzz");
    const std::string path = folder + "/fuzzed.zktrace", again = folder + "/again.zktrace";
    FILE* file = std::fopen(path.c_str(), "wb");
    Check(file != nullptr);
    Check(std::fwrite(data, 1, size, file) == size);
    Check(std::fclose(file) == 0);

    TraceAnalysis read;
    if (!ReadTraceFile(path, read)) {
        Check(!read.valid && read.frames.empty());
        return 0;
    }
    Check(read.valid == 1);
    CheckFinite(read);

    Check(WriteTraceFile(again, read, TraceParams(), TraceSourceInfo()));
    TraceAnalysis back;
    Check(ReadTraceFile(again, back));
    CheckFinite(back);
    Check(back.frames.size() == read.frames.size());
    Check(back.events.size() == read.events.size());
    for (size_t i = 0; i < read.events.size(); i++) {
        Check(back.events[i].type == read.events[i].type);
        Check(back.events[i].traceLayer == read.events[i].traceLayer);
    }
    return 0;
}
