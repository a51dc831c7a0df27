// Loading the library indexes at start-up, the way the program starts: one index of 1,000,000
// short file lines (a path and a name, about 40 MB) and one of 1,000,000 full lines as a scan
// writes them (every measure, an id, a description: about 240 MB), and the entry index the first
// lookup of a path builds. The counters give the files loaded, the heap the loaded libraries hold
// (in all, and the parts: the records, their array and their texts, the file registry's entries,
// the entry index), the bytes a record takes before its texts, and the peak resident size of the
// process so far; run it alone (--benchmark_filter) for a peak that is its own.
#include <benchmark/benchmark.h>
#include <malloc.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>

#include "library/library_index.h"
#include "library/library_manager.h"
#include "model/file_registry.h"

namespace fs = std::filesystem;

namespace {

constexpr int kRows = 1000000;

// The run's folder of generated indexes, removed when the run ends.
struct BenchRoot {
    fs::path path = fs::temp_directory_path() / ("zk_library_index_bench_" + std::to_string(::getpid()));
    ~BenchRoot()
    {
        std::error_code ec;
        fs::remove_all(path, ec);
    }
};

fs::path BenchFolder(const char* kind)
{
    static BenchRoot root;
    const fs::path f = root.path / kind;
    fs::create_directories(f);
    return f;
}

const std::string& ShortIndexFolder()
{
    static const std::string folder = [] {
        const fs::path f = BenchFolder("short");
        std::FILE* out = std::fopen((f / "Big Collection.zklib").c_str(), "wb");
        if (!out) std::abort();
        std::fprintf(out, "# Zelkora SFX Library v11\n# folder: /sfx\n# files: %d\n", kRows);
        for (int i = 0; i < kRows; ++i) std::fprintf(out, "/sfx/c%03d/door_%07d.wav\tdoor_%07d\n", i % 700, i, i);
        std::fclose(out);
        return f.string();
    }();
    return folder;
}

// A folder holding one index of full lines, written once per run.
const std::string& FullIndexFolder()
{
    static const std::string folder = [] {
        const fs::path f = BenchFolder("full");
        // Written one line at a time, so that making the file leaves no records in memory.
        std::FILE* out = std::fopen((f / "Big Collection.zklib").c_str(), "wb");
        if (!out) std::abort();
        SoundLibrary one;
        one.folder = "/media/effects/Big Collection";
        one.files.resize(1);
        LibraryFile& file = one.files[0];
        char text[160];
        for (int i = 0; i < kRows; ++i) {
            std::snprintf(text, sizeof text, "/media/effects/Big Collection/CAT%03d/DOORWood_Slam %07d.wav", i % 700, i);
            file.path = text;
            std::snprintf(text, sizeof text, "DOORWood_Slam %07d", i);
            file.name = text;
            std::snprintf(text, sizeof text, "f%015x", static_cast<unsigned>(i) * 2654435761u);
            file.fileId = text;
            file.fingerprint = 0x9E3779B97F4A7C15ull * static_cast<uint64_t>(i + 1);
            file.fileSize = 200000 + static_cast<uint64_t>(i % 5000) * 97;
            file.modifiedTime = 1700000000 + i;
            file.duration = 0.5f + static_cast<float>(i % 900) / 100.0f;
            file.sampleRate = 48000.0f;
            file.channels = 1 + i % 2;
            file.bitsPerSample = 24;
            for (size_t b = 0; b < file.bands.size(); ++b) file.bands[b] = static_cast<float>((i + b) % 100) / 100.0f;
            file.loudnessDb = -20.0f - static_cast<float>(i % 30);
            file.pitchHz = static_cast<float>(i % 2000);
            file.midiNote = i % 128;
            file.description = i % 3 == 0 ? "Wooden door slammed hard" : "";
            file.keywords = i % 2 == 0 ? "door, wood, slam" : "";
            const std::string index = FormatLibraryIndex(one);
            // The header once, then only each record's line (the last line of the text).
            const size_t from = i == 0 ? 0 : index.rfind('\n', index.size() - 2) + 1;
            std::fwrite(index.data() + from, 1, index.size() - from, out);
        }
        std::fclose(out);
        return f.string();
    }();
    return folder;
}

double PeakResidentMb()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return static_cast<double>(usage.ru_maxrss) / 1024.0;
}

// The bytes the heap has handed out and not had back, large blocks included.
double HeapInUseMb()
{
    const struct mallinfo2 info = mallinfo2();
    return static_cast<double>(info.uordblks + info.hblkhd) / (1 << 20);
}

// Empties the file registry, so that each run's figures are its own; the heap it gave back.
double ReleaseFileRegistryMb()
{
    const double before = HeapInUseMb();
    FileRegistry& registry = GetFileRegistry();
    std::lock_guard<std::mutex> lock(registry.lock);
    decltype(registry.entries)().swap(registry.entries);
    decltype(registry.aliases)().swap(registry.aliases);
    decltype(registry.contentIndex)().swap(registry.contentIndex);
    return before - HeapInUseMb();
}

void LoadIndex(benchmark::State& state, const std::string& folder)
{
    ReleaseFileRegistryMb();
    const double before = PeakResidentMb();
    const double heapBefore = HeapInUseMb();
    std::unique_ptr<LibraryManager> manager;
    for (auto _ : state) {
        manager = std::make_unique<LibraryManager>();
        manager->libraryFolder = folder;
        LoadLibraries(*manager);
        RebuildLibraryEntryIndex(*manager);  // when the read left it to the first lookup
    }
    const LibraryEntryIndex& entryIndex = manager->entryIndex;
    const double entryIndexMb = static_cast<double>(entryIndex.slots.capacity() * sizeof(LibraryEntryIndex::Slot) +
                                                    entryIndex.lasts.capacity() * sizeof(LibraryEntryIndex::Last)) /
                                (1 << 20);
    const double heldMb = HeapInUseMb() - heapBefore;
    const double registryMb = ReleaseFileRegistryMb();
    state.counters["record_bytes"] = static_cast<double>(sizeof(LibraryFile));
    state.counters["files"] = manager->libraries.empty() ? 0.0 : static_cast<double>(manager->libraries[0].files.size());
    state.counters["index_mb"] =
        static_cast<double>(fs::file_size(fs::path(folder) / "Big Collection.zklib")) / (1 << 20);
    state.counters["held_mb"] = heldMb;
    state.counters["registry_mb"] = registryMb;
    state.counters["entry_index_mb"] = entryIndexMb;
    state.counters["records_mb"] = heldMb - registryMb - entryIndexMb;
    // The records' array alone; the rest of records_mb is their texts and the libraries' other indexes.
    double arrayMb = 0.0;
    for (const SoundLibrary& library : manager->libraries)
        arrayMb += static_cast<double>(library.files.capacity() * sizeof(LibraryFile)) / (1 << 20);
    state.counters["record_array_mb"] = arrayMb;
    state.counters["texts_mb"] = heldMb - registryMb - entryIndexMb - arrayMb;
    state.counters["peak_rss_mb_before"] = before;
    state.counters["peak_rss_mb"] = PeakResidentMb();
}

void BM_LoadLibraryIndex1MShortLines(benchmark::State& state) { LoadIndex(state, ShortIndexFolder()); }
BENCHMARK(BM_LoadLibraryIndex1MShortLines)->Unit(benchmark::kMillisecond)->Iterations(1);
void BM_LoadLibraryIndex1MFullLines(benchmark::State& state) { LoadIndex(state, FullIndexFolder()); }
BENCHMARK(BM_LoadLibraryIndex1MFullLines)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace
