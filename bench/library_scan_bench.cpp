// The folder scan: 2,000 generated sound files of 5 s scanned with one worker and with all
// workers in the same run (parallel efficiency: all-worker throughput / (workers x one-worker
// throughput), target >= 0.75), against bare libsndfile decoding of the same files on all cores;
// and the rescan of an unchanged 10,000-file library (target < 1 s). Throughputs are those of the
// fastest pass of each benchmark.
//
//   build/bin/zk_bench --benchmark_filter=LibraryScan
//
// The files are written once per run into a temporary folder (about 1 GB) and removed at exit.

#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <thread>
#include <vector>

#include <unistd.h>

#include <benchmark/benchmark.h>
#include <sndfile.h>

#include "base/atomic_file.h"
#include "library/library_manager.h"
#include "library/library_scan.h"
#include "library/sound_descriptors.h"
#include "library/sound_file_reader.h"
#include "synthetic_library.h"

namespace fs = std::filesystem;

namespace {

constexpr int kScanFiles = 2000;
constexpr int kScanSeconds = 5;
constexpr int kRescanFiles = 10000;
constexpr int kRate = 48000;
constexpr uint64_t kScanMeasuresDigest = 12787137997102560069ull;

int HardwareThreads()
{
    int n = static_cast<int>(std::thread::hardware_concurrency());
    return n > 0 ? n : 4;
}

// Runs body(i) for i in 0..count-1 on all cores.
template <typename Body>
void ParallelFor(int count, Body body)
{
    std::atomic<int> next{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < HardwareThreads(); ++t)
        threads.emplace_back([&] {
            for (int i; (i = next.fetch_add(1)) < count;) body(i);
        });
    for (std::thread& thread : threads) thread.join();
}

// A tone with noise, different per file, mono 16-bit.
bool WriteSoundFile(const std::string& path, long frames, int seed)
{
    SF_INFO info{};
    info.channels = 1;
    info.samplerate = kRate;
    info.format = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
    SNDFILE* file = sf_open(path.c_str(), SFM_WRITE, &info);
    if (!file) return false;
    std::vector<float> block(4096);
    uint32_t noise = 0x9e3779b9u * static_cast<uint32_t>(seed + 1);
    const double hz = 80.0 + 37.0 * (seed % 97);
    for (long start = 0; start < frames; start += static_cast<long>(block.size())) {
        long n = std::min<long>(static_cast<long>(block.size()), frames - start);
        for (long i = 0; i < n; ++i) {
            noise = noise * 1664525u + 1013904223u;
            const double t = static_cast<double>(start + i) / kRate;
            block[i] = static_cast<float>(0.4 * std::sin(2 * M_PI * hz * t) * std::exp(-t) +
                                          0.1 * ((noise >> 8) / 16777216.0 - 0.5));
        }
        sf_writef_float(file, block.data(), n);
    }
    sf_close(file);
    return true;
}

struct BenchFolders {
    fs::path root;
    fs::path scanFolder;    // kScanFiles files of kScanSeconds
    fs::path rescanFolder;  // kRescanFiles short files
    std::vector<std::string> scanPaths;

    BenchFolders()
    {
        char pattern[] = "/tmp/zk_scan_bench_XXXXXX";
        root = mkdtemp(pattern);
        scanFolder = root / "Long";
        rescanFolder = root / "Many";
        for (int d = 0; d < 20; ++d) {
            fs::create_directories(scanFolder / ("d" + std::to_string(d)));
            fs::create_directories(rescanFolder / ("d" + std::to_string(d)));
        }
        scanPaths.resize(kScanFiles);
        for (int i = 0; i < kScanFiles; ++i)
            scanPaths[i] = (scanFolder / ("d" + std::to_string(i % 20)) / ("take_" + std::to_string(i) + ".wav")).string();
        ParallelFor(kScanFiles, [&](int i) { WriteSoundFile(scanPaths[i], static_cast<long>(kScanSeconds) * kRate, i); });
        ParallelFor(kRescanFiles, [&](int i) {
            WriteSoundFile((rescanFolder / ("d" + std::to_string(i % 20)) / ("short_" + std::to_string(i) + ".wav")).string(),
                           4800, i + kScanFiles);
        });
        // Write the new files out now, so the disk's write-back does not run during the timings.
        sync();
    }
    ~BenchFolders()
    {
        std::error_code ec;
        fs::remove_all(root, ec);
    }
};

BenchFolders& Folders()
{
    static BenchFolders folders;
    return folders;
}

struct ScanRun {
    double seconds = 0.0;
    uint32_t analysed = 0;
    uint32_t reused = 0;
    uint64_t measuresDigest = 0;  // sum of MeasuresDigest over the records, in any order
};

ScanRun RunScan(LibraryManager& manager, const fs::path& folder, const std::string& name, int maxWorkers,
                bool reanalyseAll)
{
    ScanRequest request;
    request.manager = &manager;
    request.folder = folder.string();
    request.name = name;
    request.maxWorkers = maxWorkers;
    request.reanalyseAll = reanalyseAll;
    manager.scanning = true;
    manager.scanAnalysed = 0;
    manager.scanReused = 0;
    auto start = std::chrono::steady_clock::now();
    ScanLibraryFolder(request);
    ScanRun run;
    run.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    run.analysed = manager.scanAnalysed.load();
    run.reused = manager.scanReused.load();
    std::lock_guard<std::mutex> lock(manager.resultsMutex);
    for (const SoundLibrary& library : manager.finishedScans)
        for (const LibraryFile& file : library.files) run.measuresDigest += MeasuresDigest(file);
    manager.finishedScans.clear();
    return run;
}

double oneWorkerFilesPerSecond = 0.0;
double allWorkersFilesPerSecond = 0.0;

void ScanBenchmark(benchmark::State& state, int maxWorkers, double* filesPerSecond)
{
    // The workers the scan runs: no more than the cores this process may use.
    const int workers = ScanWorkerCount(maxWorkers, kScanFiles);
    BenchFolders& folders = Folders();
    LibraryManager manager;
    manager.libraryFolder = (folders.root / ("libraries_" + std::to_string(maxWorkers))).string();
    fs::create_directories(manager.libraryFolder);
    // Time spent inside the per-file analysis, against the workers' wall time: what is left is the
    // scan's own cost (walk, locks, checkpoint, index, waiting for the last file).
    static std::atomic<int64_t> analysisNs{0};
    libraryScanHooks.analyze = [](const std::string& path, LibraryFile& file, FftScratch* scratch) {
        auto start = std::chrono::steady_clock::now();
        bool ok = AnalyzeLibraryFile(path, file, scratch);
        analysisNs += std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - start).count();
        return ok;
    };
    // The fastest pass counts: this machine is shared, and a pass slowed by other work says
    // nothing about the scan.
    double best = 1e30, analysisShare = 0.0;
    for (auto _ : state) {
        analysisNs = 0;
        ScanRun run = RunScan(manager, folders.scanFolder, "Long", maxWorkers, true);
        analysisShare += analysisNs.load() / 1e9 / (run.seconds * workers);
        if (run.analysed != static_cast<uint32_t>(kScanFiles)) state.SkipWithError("not every file was analysed");
        // The values the analysis has always stored for these files: a faster scan must keep them.
        if (run.measuresDigest != kScanMeasuresDigest)
            state.SkipWithError(("the scan measured other values: digest " + std::to_string(run.measuresDigest)).c_str());
        state.SetIterationTime(run.seconds);
        best = std::min(best, run.seconds);
    }
    libraryScanHooks = LibraryScanHooks{};
    *filesPerSecond = kScanFiles / best;
    state.counters["workers"] = workers;
    state.counters["analysis_share"] = analysisShare / state.iterations();
    state.counters["files_per_s"] = *filesPerSecond;
    state.counters["audio_x_realtime"] = *filesPerSecond * kScanSeconds;
}

void BM_LibraryScanOneWorker(benchmark::State& state) { ScanBenchmark(state, 1, &oneWorkerFilesPerSecond); }

void BM_LibraryScanAllWorkers(benchmark::State& state)
{
    ScanBenchmark(state, 16, &allWorkersFilesPerSecond);
    const int workers = ScanWorkerCount(16, kScanFiles);
    if (oneWorkerFilesPerSecond > 0.0)
        state.counters["parallel_efficiency"] = allWorkersFilesPerSecond / (workers * oneWorkerFilesPerSecond);
}

// Bare libsndfile decoding of the same files into floats on all cores.
void BM_LibraryScanDecodeOnlyAllCores(benchmark::State& state)
{
    BenchFolders& folders = Folders();
    std::atomic<double> sink{0.0};
    double best = 1e30;
    for (auto _ : state) {
        auto start = std::chrono::steady_clock::now();
        ParallelFor(kScanFiles, [&](int i) {
            SF_INFO info{};
            SNDFILE* file = sf_open(folders.scanPaths[i].c_str(), SFM_READ, &info);
            if (!file) return;
            std::vector<float> buffer(4096 * static_cast<size_t>(info.channels));
            double sum = 0.0;
            sf_count_t n;
            while ((n = sf_readf_float(file, buffer.data(), 4096)) > 0) sum += buffer[0] + buffer[n - 1];
            sf_close(file);
            double expected = sink.load();
            while (!sink.compare_exchange_weak(expected, expected + sum)) {}
        });
        double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        state.SetIterationTime(s);
        best = std::min(best, s);
    }
    benchmark::DoNotOptimize(sink.load());
    const double decodeFilesPerSecond = kScanFiles / best;
    state.counters["files_per_s"] = decodeFilesPerSecond;
    if (allWorkersFilesPerSecond > 0.0) state.counters["scan_vs_decode"] = allWorkersFilesPerSecond / decodeFilesPerSecond;
}

// The analysis of one of the scan's files alone, over and over with one worker's scratch: the
// measure's own cost per file, without the walk, the threads or the writing of the files (its
// fingerprint is taken alone, not four side by side as the scan's read-ahead takes them).
void BM_LibraryScanFileAnalysis(benchmark::State& state)
{
    const fs::path folder = fs::temp_directory_path() / ("zk-scan-file-" + std::to_string(getpid()));
    fs::create_directories(folder);
    const std::string path = (folder / "one.wav").string();
    if (!WriteSoundFile(path, static_cast<long>(kScanSeconds) * kRate, 11)) {
        state.SkipWithError("could not write the file");
        return;
    }
    FftScratch scratch;
    for (auto _ : state) {
        LibraryFile file;
        benchmark::DoNotOptimize(AnalyzeLibraryFile(path, file, &scratch));
    }
    fs::remove_all(folder);
}
BENCHMARK(BM_LibraryScanFileAnalysis)->Unit(benchmark::kMicrosecond);

// Rescan of an unchanged 10,000-file library: one folder walk and two metadata queries per file.
void BM_LibraryRescanUnchanged10k(benchmark::State& state)
{
    BenchFolders& folders = Folders();
    LibraryManager manager;
    manager.libraryFolder = (folders.root / "libraries_rescan").string();
    fs::create_directories(manager.libraryFolder);
    ScanRun first = RunScan(manager, folders.rescanFolder, "Many", 16, true);
    if (first.analysed != static_cast<uint32_t>(kRescanFiles)) {
        state.SkipWithError("the first scan did not index every file");
        return;
    }
    // The rewritten index must be the one the first scan wrote, byte for byte, but for the scan's
    // time: taking records over changes nothing that is written.
    const std::string indexPath = (fs::path(manager.libraryFolder) / "Many.zklib").string();
    auto indexWithoutTime = [&indexPath] {
        std::string text;
        ReadFileBytes(indexPath, text, 1ull << 30);
        const size_t at = text.find("# scanned: ");
        if (at != std::string::npos) text.erase(at, text.find('\n', at) + 1 - at);
        return text;
    };
    const std::string written = indexWithoutTime();
    for (auto _ : state) {
        ScanRun run = RunScan(manager, folders.rescanFolder, "Many", 16, false);
        if (run.analysed != 0 || run.reused != static_cast<uint32_t>(kRescanFiles)) state.SkipWithError("files were analysed");
        state.SetIterationTime(run.seconds);
    }
    if (written.empty() || indexWithoutTime() != written) state.SkipWithError("the rescan wrote a different index");
    state.counters["files"] = kRescanFiles;
}

}  // namespace

BENCHMARK(BM_LibraryScanOneWorker)->Iterations(2)->UseManualTime()->Unit(benchmark::kSecond);
BENCHMARK(BM_LibraryScanAllWorkers)->Iterations(5)->UseManualTime()->Unit(benchmark::kSecond);
BENCHMARK(BM_LibraryScanDecodeOnlyAllCores)->Iterations(5)->UseManualTime()->Unit(benchmark::kSecond);
BENCHMARK(BM_LibraryRescanUnchanged10k)->Iterations(5)->UseManualTime()->Unit(benchmark::kMillisecond);
