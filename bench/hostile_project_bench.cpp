// Loading hostile project files: lists of empty elements that would each become a record of
// kilobytes, and a file past the size cap. Each must be refused in milliseconds with the memory of
// the parse alone (compare BM_ProjectLoad, an honest large project, in the same run). The
// counters give the peak resident size of the process so far.
#include <benchmark/benchmark.h>
#include <sys/resource.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "model/project.h"
#include "model/project_loader.h"

namespace fs = std::filesystem;

namespace {

const fs::path& Folder()
{
    static const fs::path folder = [] {
        fs::path f = fs::temp_directory_path() / ("zk_hostile_bench_" + std::to_string(::getpid()));
        fs::create_directories(f);
        return f;
    }();
    return folder;
}

// "<head><item>,<item>,...<tail>" of about `bytes` bytes, written once per run.
std::string MakeFile(const char* name, const std::string& head, const std::string& item, const std::string& tail, size_t bytes)
{
    const fs::path path = Folder() / name;
    if (!fs::exists(path)) {
        std::string text = head;
        text.reserve(bytes + 64);
        while (text.size() < bytes) text += (text.size() > head.size() ? "," : "") + item;
        std::ofstream(path, std::ios::binary) << text << tail;
    }
    return path.string();
}

double PeakResidentMb()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return double(usage.ru_maxrss) / 1024.0;
}

void LoadHostile(benchmark::State& state, const std::string& path)
{
    static Project project;
    ProjectLoadResult result;
    for (auto _ : state) {
        LoadProjectFile(result, path, project);
        benchmark::DoNotOptimize(result.ok);
    }
    state.counters["refused"] = result.ok ? 0 : 1;
    state.counters["file_mb"] = double(fs::file_size(path)) / (1 << 20);
    state.counters["peak_rss_mb"] = PeakResidentMb();
}

const std::string kHead = "{\"format\":\"Zelkora\",\"version\":10,";

void BM_HostileEmptyEvents30MB(benchmark::State& state)
{
    LoadHostile(state, MakeFile("events.zkproj", kHead + "\"events\":[", "{}", "]}", 30u << 20));
}

void BM_HostileEmptyResults6MB(benchmark::State& state)
{
    LoadHostile(state, MakeFile("results.zkproj", kHead + "\"events\":[{}],\"results\":[", "{}", "]}", 6u << 20));
}

void BM_HostileEmptyTraceEvents6MB(benchmark::State& state)
{
    LoadHostile(state, MakeFile("trace.zkproj", kHead + "\"optical\":{\"events\":[", "{}", "]}}", 6u << 20));
}

void BM_HostileEmptyUserShapes6MB(benchmark::State& state)
{
    LoadHostile(state, MakeFile("shapes.zkproj", kHead + "\"userShapes\":[", "{}", "]}", 6u << 20));
}

// Small honest shapes in numbers: loads (each shape is looked up once, not the list per shape).
void BM_ManySmallUserShapes3MB(benchmark::State& state)
{
    LoadHostile(state, MakeFile("small_shapes.zkproj", kHead + "\"userShapes\":[",
                                "{\"name\":\"Hit\",\"spread\":0.25,\"weightCenter\":0.4,\"syncOffset\":0.01}", "]}", 3u << 20));
}

void BM_HostileOversized(benchmark::State& state)
{
    const fs::path path = Folder() / "oversized.zkproj";
    if (!fs::exists(path)) {
        std::ofstream(path) << "{}";
        fs::resize_file(path, kMaxProjectFileBytes + 1);  // sparse: no disk used
    }
    LoadHostile(state, path.string());
}

}  // namespace

BENCHMARK(BM_HostileEmptyEvents30MB)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_HostileEmptyResults6MB)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_HostileEmptyTraceEvents6MB)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_HostileEmptyUserShapes6MB)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ManySmallUserShapes3MB)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_HostileOversized)->Unit(benchmark::kMillisecond);
