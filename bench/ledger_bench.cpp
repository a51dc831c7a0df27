// The provenance ledger's costs: the PCM hash of a long delivered file, one lookup in a large
// index, the index rebuild against the JSON reader on the same record bytes, and the bytes one
// export of a large project adds to the ledger. Each runs in a ledger of its own under a
// temporary application-data folder.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include <sndfile.h>

#include "base/atomic_file.h"
#include "base/text_utils.h"
#include "ledger/ledger_files.h"
#include "ledger/ledger_index.h"
#include "export/print_identity.h"
#include "ledger/print_record.h"
#include "ledger/print_recording.h"
#include "base/json_reader.h"
#include "model/project.h"

namespace fs = std::filesystem;

namespace {

// Points the application-data folder at a fresh temporary folder while it lives.
struct BenchLedger {
    fs::path folder;
    std::string previous;
    // Tells a variable that was unset from one set to an empty string, so the destructor can
    // restore either state.
    bool hadPrevious = false;

    BenchLedger()
    {
        // mkdtemp replaces the six trailing X characters in place, so it needs a writable buffer
        // and the template must end with them.
        std::string tmpl = (fs::temp_directory_path() / "zk-ledger-bench-XXXXXX").string();
        // Stops before the environment is touched, so no benchmark goes on without a folder of its
        // own.
        if (!mkdtemp(tmpl.data())) std::abort();
        folder = tmpl;
        if (const char* p = getenv("XDG_CONFIG_HOME")) {
            // Copied into a string because the setenv below may invalidate the pointer that getenv
            // returned.
            previous = p;
            hadPrevious = true;
        }
        setenv("XDG_CONFIG_HOME", folder.c_str(), 1);
        // Must follow setenv, so that GetPrintsDir resolves to the temporary folder.
        fs::create_directories(GetPrintsDir() + "/records");
    }
    // Puts back the value found at construction, so instances whose lifetimes overlap must end in
    // reverse order of creation.
    ~BenchLedger()
    {
        if (hadPrevious) setenv("XDG_CONFIG_HOME", previous.c_str(), 1);
        else unsetenv("XDG_CONFIG_HOME");
        // The error_code overload reports a failed deletion through ec instead of throwing out of
        // the destructor. The result is ignored, so a folder that can't be removed stays behind.
        std::error_code ec;
        fs::remove_all(folder, ec);
    }
};

void BM_HashAudioPcm_10MinStereo48k(benchmark::State& state)
{
    BenchLedger ledger;
    const std::string path = (ledger.folder / "long.wav").string();
    SF_INFO info{};
    info.channels = 2;
    info.samplerate = 48000;
    info.format = SF_FORMAT_WAV | SF_FORMAT_PCM_24;
    SNDFILE* file = sf_open(path.c_str(), SFM_WRITE, &info);
    if (!file) std::abort();
    const long frames = 48000L * 600;
    // One second of interleaved stereo, written 600 times, so the ten minutes never have to be in
    // memory at once.
    std::vector<int> block(2 * 48000);
    for (long start = 0; start < frames; start += 48000) {
        // start * 2 + i is the running sample number over the whole file, so the second block goes
        // on at 96000 instead of repeating the first. The multiplication scatters neighbouring
        // numbers over the int range. The cleared low byte is the part a 24-bit file can't hold,
        // as libsndfile takes the upper 24 bits of an int.
        for (size_t i = 0; i < block.size(); i++) block[i] = int((start * 2 + long(i)) * 2654435761u) & ~0xFF;
        sf_writef_int(file, block.data(), 48000);
    }
    // Closing completes the header and the data on disk, which must happen before the file is
    // hashed.
    sf_close(file);
    for (auto _ : state) benchmark::DoNotOptimize(HashAudioPcm(path));
    // Two channels of three bytes each: 28,800,000 frames make 172.8 MB of audio per pass, without
    // the header.
    state.SetBytesProcessed(int64_t(state.iterations()) * frames * 2 * 3);
    // A constant shown beside the measured time; nothing here compares the two.
    state.counters["target_s"] = 0.5;
}
BENCHMARK(BM_HashAudioPcm_10MinStereo48k)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_LookupIn100kRowIndex(benchmark::State& state)
{
    BenchLedger ledger;
    std::string text = std::string(kLedgerIndexHeader) + "\n";
    // Ends up as the identity of the final row, so a search from the front has to pass all the
    // other rows before it finds the match.
    PrintIdentity last;
    for (int i = 0; i < 100000; i++) {
        uint8_t bytes[16];
        for (int b = 0; b < 16; b++) bytes[b] = uint8_t(b * 17 + 3);
        // Overwrites the first four bytes of the fixed pattern with the row number, lowest byte
        // first, which makes each identity distinct. Row 258 gives 2, 1, 0, 0. It has to come
        // after the loop that fills all sixteen.
        for (int b = 0; b < 4; b++) bytes[b] = uint8_t(i >> (8 * b));
        const PrintIdentity id = PrintIdentityFromBytes(bytes);
        LedgerIndexRow row;
        row.printId = id.printId;
        row.printToken = id.printToken;
        row.createdUTC = "2026-12-11T08:05:00Z";
        row.operation = "export_clip";
        row.outputName = "Door Slam " + std::to_string(i);
        row.outputPath = "/home/designer/Deliveries/Reel 3/Session/Audio Files/Door Slam " + std::to_string(i) + ".wav";
        row.durationSec = 2.5f;
        row.startTC = float(i);
        row.sampleRate = 48000;
        row.channels = 2;
        row.channelLayout = "stereo";
        row.projectName = "Feature Reel 3";
        row.outputHash = HexU64(0x1234567890abcdefull + uint64_t(i));
        row.pcmHash = HexU64(0xfedcba0987654321ull + uint64_t(i));
        // Derived from the identity and the creation time, so row.createdUTC must be set by now.
        // Only the path goes into the index; this benchmark creates no record files.
        row.recordPath = GetPrintRecordPath(id.printId, row.createdUTC);
        text += FormatLedgerIndexLine(row);
        text += "\n";
        last = id;
    }
    WriteFileAtomically(GetLedgerIndexPath(), text);
    for (auto _ : state) benchmark::DoNotOptimize(FindIndexRowsByPrintToken(last.printToken));
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(text.size()));
    state.counters["target_ms"] = 100;
}
BENCHMARK(BM_LookupIn100kRowIndex)->Unit(benchmark::kMillisecond);

// A ledger of records like an export's, shared by the rebuild and the reader it is compared with.
struct RecordLedger {
    // Constructed before the constructor body runs, so the records written there already land in
    // the temporary folder.
    BenchLedger ledger;
    std::vector<std::string> paths;
    // Total size of the record files on disk, the common basis for the throughput of the rebuild
    // and of the reader.
    int64_t bytes = 0;

    RecordLedger()
    {
        std::vector<Event> events(40);
        std::vector<Layer> layers(120);
        for (size_t i = 0; i < layers.size(); i++) {
            // Spreads 120 layers over 40 events, three to each: event 0 gets layers 0, 40 and 80.
            layers[i].eventIdx = int32_t(i % events.size());
            layers[i].fileId = HexU64(i * 7919 + 1);
            layers[i].filepath = "/home/designer/Library/SFX/sound_" + std::to_string(i) + ".wav";
        }
        for (int r = 0; r < 500; r++) {
            uint8_t bytes16[16];
            for (int b = 0; b < 16; b++) bytes16[b] = uint8_t(b * 11 + 5);
            // Two bytes are enough to keep 500 records apart: record 300 gives 44 and 1. The
            // creation time is the same for all, so the identity alone must make the paths differ.
            bytes16[0] = uint8_t(r & 0xFF);
            bytes16[1] = uint8_t(r >> 8);
            const PrintIdentity id = PrintIdentityFromBytes(bytes16);
            PrintFile file;
            file.operation = "export_clip";
            file.outputPath = "/out/clip_" + std::to_string(r) + ".wav";
            // PrintFile holds pointers to these vectors, so both must outlive the call that writes
            // the record.
            file.events = &events;
            file.layers = &layers;
            const std::string created = "2026-12-11T08:05:00Z";
            const std::string text = WritePrintRecordJson(id, file, created, 0x1234, 5000, "", false);
            const std::string path = GetPrintsDir() + "/" + GetPrintRecordPath(id.printId, created);
            fs::create_directories(fs::path(path).parent_path());
            WriteFileAtomically(path, text);
            paths.push_back(path);
            bytes += int64_t(fs::file_size(path));
        }
    }
};

// Built by whichever benchmark asks first and kept until exit, so the 500 files are written once
// per process. Its constructor also leaves XDG_CONFIG_HOME pointing at its folder.
RecordLedger& SharedRecords()
{
    static RecordLedger records;
    return records;
}

void BM_LedgerRebuild(benchmark::State& state)
{
    RecordLedger& records = SharedRecords();
    // The constructor sets the variable only once, on first use. Setting it again makes sure the
    // rebuild works on these records whatever ran in between.
    setenv("XDG_CONFIG_HOME", records.ledger.folder.c_str(), 1);
    for (auto _ : state) benchmark::DoNotOptimize(RebuildLedgerIndex());
    state.SetBytesProcessed(int64_t(state.iterations()) * records.bytes);
}
BENCHMARK(BM_LedgerRebuild)->Unit(benchmark::kMillisecond);

// The reference: reading the same record files and parsing each with the JSON reader.
void BM_LedgerRebuildReference_JsonReader(benchmark::State& state)
{
    RecordLedger& records = SharedRecords();
    for (auto _ : state) {
        // One string takes the text of each file in turn, so its buffer can be reused within a
        // pass.
        std::string text;
        for (const std::string& path : records.paths) {
            ReadLedgerFile(path, text);
            benchmark::DoNotOptimize(ParseJson(text));
        }
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * records.bytes);
}
BENCHMARK(BM_LedgerRebuildReference_JsonReader)->Unit(benchmark::kMillisecond);

// Both of the above in turns within one run, so that the load of the machine falls on both
// alike: "speed_vs_reader" is the rebuild's speed as a fraction of the reader's (target 0.7).
void BM_LedgerRebuildAgainstJsonReader(benchmark::State& state)
{
    RecordLedger& records = SharedRecords();
    setenv("XDG_CONFIG_HOME", records.ledger.folder.c_str(), 1);
    // Summed over all iterations by hand, because the benchmark's own timer covers the reader and
    // the rebuild together.
    double rebuildSeconds = 0.0, readerSeconds = 0.0;
    for (auto _ : state) {
        const auto t0 = std::chrono::steady_clock::now();
        std::string text;
        for (const std::string& path : records.paths) {
            ReadLedgerFile(path, text);
            benchmark::DoNotOptimize(ParseJson(text));
        }
        const auto t1 = std::chrono::steady_clock::now();
        benchmark::DoNotOptimize(RebuildLedgerIndex());
        const auto t2 = std::chrono::steady_clock::now();
        readerSeconds += std::chrono::duration<double>(t1 - t0).count();
        rebuildSeconds += std::chrono::duration<double>(t2 - t1).count();
    }
    // Both sides handle the same bytes, so the ratio of speeds is the inverse ratio of times: 2 s
    // for the reader and 4 s for the rebuild give 0.5.
    state.counters["speed_vs_reader"] = readerSeconds / rebuildSeconds;
    state.counters["reader_MBps"] = double(records.bytes) * double(state.iterations()) / readerSeconds / 1e6;
    state.counters["rebuild_MBps"] = double(records.bytes) * double(state.iterations()) / rebuildSeconds / 1e6;
}
BENCHMARK(BM_LedgerRebuildAgainstJsonReader)->Unit(benchmark::kMillisecond)->Iterations(6);

// Bytes one export of 100 files adds to the ledger for a project of 2,000 events.
void BM_ExportLedgerBytes_100Files2000Events(benchmark::State& state)
{
    BenchLedger ledger;
    // Fills the global project, which is emptied again after the loop so that nothing is left for
    // later benchmarks.
    activeProject.events.assign(2000, Event());
    activeProject.layers.assign(4000, Layer());
    for (size_t i = 0; i < activeProject.layers.size(); i++) {
        // Gives each event two neighbouring layers, from 0 and 1 for event 0 up to 3998 and 3999
        // for event 1999. The layers share 300 sounds, with id and path both taken from i % 300 so
        // that they stay paired.
        activeProject.layers[i].eventIdx = int32_t(i / 2);
        activeProject.layers[i].fileId = HexU64(i % 300 + 1);
        activeProject.layers[i].filepath = "/home/designer/Library/SFX/sound_" + std::to_string(i % 300) + ".wav";
    }
    uint64_t bytes = 0;
    for (auto _ : state) {
        std::vector<ExportedFile> files(100);
        for (int i = 0; i < 100; i++) {
            const PrintIdentity id = NewPrintIdentity();
            files[i].path = (ledger.folder / ("clip_" + std::to_string(i) + ".wav")).string();  // never written
            files[i].printId = id.printId;
            files[i].printRef = id.printRef;
            files[i].printToken = id.printToken;
            files[i].kind = "clip";
            files[i].channels = 2;
            files[i].sampleRate = 48000;
            files[i].durationSec = 2.0;
        }
        RecordExportPrints(files, "export", "", "");
        // The ledger started out empty, so its total size is what this export added.
        bytes = GetLedgerStats().totalBytes;
    }
    state.counters["ledger_MB"] = double(bytes) / (1024.0 * 1024.0);
    state.counters["per_print_KB"] = double(bytes) / 100.0 / 1024.0;
    activeProject.events.clear();
    activeProject.layers.clear();
}
// Must stay at one iteration: a second would add another 100 prints to the same ledger, while
// per_print_KB still divides by 100.
BENCHMARK(BM_ExportLedgerBytes_100Files2000Events)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace

// The settings tab's export history walks the ledger folder on the UI thread, at most once a
// minute: 10,000 record files, warm (the folder was walked once before).
static void BM_LedgerStats10000Records(benchmark::State& state)
{
    BenchLedger ledger;
    const fs::path records = fs::path(GetPrintsDir()) / "records";
    fs::create_directories(records);
    for (int i = 0; i < 10000; ++i) {
        char name[32];
        std::snprintf(name, sizeof name, "%05d.json", i);
        std::FILE* f = std::fopen((records / name).c_str(), "wb");
        if (!f) std::abort();
        std::fputs("{\"schema\":1}", f);
        std::fclose(f);
    }
    // An untimed first walk, so that the loop measures only repeated ones.
    benchmark::DoNotOptimize(GetLedgerStats());
    for (auto _ : state) {
        const LedgerStats stats = GetLedgerStats();
        // Each file should count as one export. A different count reports the run as an error, so
        // a walk that misses files can't pass for a fast one.
        if (stats.exports != 10000) state.SkipWithError("wrong record count");
        benchmark::DoNotOptimize(stats);
    }
}
BENCHMARK(BM_LedgerStats10000Records)->Unit(benchmark::kMillisecond);
