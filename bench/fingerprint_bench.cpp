// Fingerprinting a library of 10,000 sound files on all cores, as the library scan's workers
// do. The files are made once in a temporary folder: small clips read in one piece, files just
// past one chunk (overlapping head and tail), and long files of which only the first and last
// 64 KiB hold data (the rest is a hole, as the fingerprint never reads it). With several
// threads, items_per_second is the figure to read: files fingerprinted per second in all.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <atomic>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "base/atomic_file.h"

namespace fs = std::filesystem;

namespace {

struct FingerprintLibrary {
    fs::path folder;
    std::vector<std::string> files;

    FingerprintLibrary()
    {
        std::string tmpl = (fs::temp_directory_path() / "zk-fingerprint-bench-XXXXXX").string();
        if (!mkdtemp(tmpl.data())) std::abort();
        folder = tmpl;
        std::mt19937 rng(42);
        std::vector<char> chunk(kFingerprintChunk);
        auto fill = [&] {
            for (char& c : chunk) c = char(rng());
        };
        const int count = 10000;
        files.reserve(count);
        for (int i = 0; i < count; ++i) {
            std::string path = (folder / ("sfx_" + std::to_string(i) + ".wav")).string();
            std::ofstream out(path, std::ios::binary);
            fill();
            int kind = i % 10;
            if (kind < 3) {
                out.write(chunk.data(), 12 * 1024);
            } else if (kind < 6) {
                out.write(chunk.data(), std::streamsize(chunk.size()));
                fill();
                out.write(chunk.data(), 36 * 1024);
            } else {
                const std::streamoff size = std::streamoff(1 + i % 8) * 1024 * 1024;
                out.write(chunk.data(), std::streamsize(chunk.size()));
                out.seekp(size - std::streamoff(chunk.size()));
                fill();
                out.write(chunk.data(), std::streamsize(chunk.size()));
            }
            files.push_back(path);
        }
    }
    ~FingerprintLibrary()
    {
        std::error_code ec;
        fs::remove_all(folder, ec);
    }
};

FingerprintLibrary& Library()
{
    static FingerprintLibrary library;
    return library;
}

// All files once per iteration, shared out among the benchmark's threads.
void BM_FingerprintLibrary(benchmark::State& state)
{
    const std::vector<std::string>& files = Library().files;
    const size_t threads = size_t(state.threads()), index = size_t(state.thread_index());
    uint64_t failures = 0;
    for (auto _ : state) {
        for (size_t i = index; i < files.size(); i += threads) {
            uint64_t fp = 0, size = 0;
            if (!FileFingerprint(files[i], &fp, &size)) ++failures;
            benchmark::DoNotOptimize(fp);
        }
    }
    if (failures) state.SkipWithError("a fingerprint failed");
    state.SetItemsProcessed(int64_t(state.iterations()) * int64_t((files.size() + threads - 1 - index) / threads));
}

const int kAllCores = int(std::thread::hardware_concurrency() ? std::thread::hardware_concurrency() : 1);

}  // namespace

BENCHMARK(BM_FingerprintLibrary)->Threads(1)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FingerprintLibrary)->Threads(kAllCores)->UseRealTime()->Unit(benchmark::kMillisecond);
