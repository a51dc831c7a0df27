#include <algorithm>
#include <atomic>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <set>
#include <thread>

#include <pthread.h>
#include <sched.h>

#include <gtest/gtest.h>
#include <sndfile.h>
#include <sys/stat.h>

#include "base/atomic_file.h"
#include "library/library_index.h"
#include "library/library_manager.h"
#include "library/library_scan.h"
#include "library/library_upkeep.h"
#include "library/sound_file_reader.h"
#include "support/sound_fixtures.h"
#include "support/test_env.h"

namespace fs = std::filesystem;

namespace {

void WriteBytes(const fs::path& path, const std::string& bytes)
{
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << bytes;
}

void WriteTone(const fs::path& path, int format, int channels, long frames, int rate = 48000,
               std::vector<int> channelMap = {}, unsigned seed = 1)
{
    fs::create_directories(path.parent_path());
    zktest::SoundSpec spec;
    spec.format = format;
    spec.channels = channels;
    spec.frames = frames;
    spec.rate = rate;
    spec.channelMap = std::move(channelMap);
    const double hz = 110.0 * (1 + seed % 17);
    auto noise = zktest::Noise(0.2, seed);
    spec.sample = [=](int c, long i) {
        return static_cast<float>(0.3 * std::sin(2 * M_PI * hz * (c + 1) * i / rate)) + noise(c, i);
    };
    zktest::WriteSound(path.string(), spec);
}

// 0.2 .. 1 s at 48 kHz.
long ShortFrames(int i) { return 9600 + (i * 7919L) % 38400; }

const int kWav16 = SF_FORMAT_WAV | SF_FORMAT_PCM_16;

// A folder of 200 supported sound files (5 of them broken) and a few files the scan must not take.
struct SoundFolder {
    fs::path root;
    std::set<std::string> broken;  // file names
    int supported = 0;
};

SoundFolder MakeSoundFolder()
{
    SoundFolder f;
    f.root = zktest::MakeScratchDir("sounds") / "SoundFolder";
    int n = 0;
    auto tone = [&](const std::string& rel, int format, int channels, long frames, std::vector<int> map = {}) {
        WriteTone(f.root / rel, format, channels, frames, 48000, std::move(map), static_cast<unsigned>(++n));
    };
    char name[64];
    for (int i = 0; i < 40; ++i) {
        std::snprintf(name, sizeof(name), "Ambience/Room Tone %02d.wav", i);
        tone(name, kWav16, 2, ShortFrames(i));
    }
    for (int i = 0; i < 40; ++i) {
        std::snprintf(name, sizeof(name), "Hits/Deep/Impact_Metal-%02d.wav", i);
        tone(name, SF_FORMAT_WAV | SF_FORMAT_PCM_24, 1, ShortFrames(i + 40));
    }
    struct Format {
        const char* extension;
        int format;
        int channels;
    };
    const Format formats[] = {
        {"aif", SF_FORMAT_AIFF | SF_FORMAT_PCM_16, 2},   {"aiff", SF_FORMAT_AIFF | SF_FORMAT_PCM_24, 1},
        {"caf", SF_FORMAT_CAF | SF_FORMAT_PCM_16, 2},    {"w64", SF_FORMAT_W64 | SF_FORMAT_FLOAT, 2},
        {"rf64", SF_FORMAT_RF64 | SF_FORMAT_PCM_16, 2},  {"au", SF_FORMAT_AU | SF_FORMAT_PCM_16, 1},
        {"snd", SF_FORMAT_AU | SF_FORMAT_PCM_24, 2},     {"paf", SF_FORMAT_PAF | SF_FORMAT_PCM_16, 2},
        {"WAV", SF_FORMAT_WAV | SF_FORMAT_FLOAT, 2},     {"svx", SF_FORMAT_SVX | SF_FORMAT_PCM_16, 1},
    };
    for (const Format& format : formats) {
        for (int i = 0; i < 6; ++i) {
            const char* extension = format.extension;
            if (std::string(extension) == "svx" && i >= 3) extension = "iff";
            std::snprintf(name, sizeof(name), "Formats/TAKE %s %d.%s", format.extension, i, extension);
            tone(name, format.format, format.channels, ShortFrames(i + 80));
        }
    }
    const std::vector<int> surround51 = {SF_CHANNEL_MAP_LEFT, SF_CHANNEL_MAP_RIGHT, SF_CHANNEL_MAP_CENTER,
                                         SF_CHANNEL_MAP_LFE, SF_CHANNEL_MAP_SIDE_LEFT, SF_CHANNEL_MAP_SIDE_RIGHT};
    for (int i = 0; i < 10; ++i) {
        std::snprintf(name, sizeof(name), "Surround/Crowd %02d.wav", i);
        tone(name, SF_FORMAT_WAVEX | SF_FORMAT_PCM_16, 6, 24000, surround51);
    }
    for (int set = 0; set < 10; ++set) {
        for (const char* role : {"L", "R", "C"}) {
            std::snprintf(name, sizeof(name), "Sets/Car_Pass_%02d_%s.wav", set, role);
            tone(name, kWav16, 1, ShortFrames(set));
        }
    }
    for (int i = 0; i < 5; ++i) {
        for (const char* stem : {"DOORWood_Slam", "AIRBlow_Hose Burst", "DSGNMisc_Riser"}) {
            std::snprintf(name, sizeof(name), "UCS/%s %02d.wav", stem, i);
            tone(name, kWav16, 2, ShortFrames(i));
        }
    }
    // Broken files: the scan lists them and goes on.
    std::string garbage(4000, '\0');
    for (size_t i = 0; i < garbage.size(); ++i) garbage[i] = static_cast<char>((i * 2654435761u) >> 13);
    WriteBytes(f.root / "Broken/garbage.wav", garbage);
    WriteBytes(f.root / "Broken/empty.wav", "");
    WriteBytes(f.root / "Broken/notsound.aiff", "This is a text file, not a sound.\n");
    tone("Broken/short.wav", kWav16, 1, 1000);  // shorter than one analysis hop
    tone("Broken/truncated.wav", kWav16, 2, 48000);
    fs::resize_file(f.root / "Broken/truncated.wav", 44);
    f.broken = {"empty.wav", "garbage.wav", "notsound.aiff", "short.wav", "truncated.wav"};
    // Not taken: other extensions and a name that is only an extension.
    WriteBytes(f.root / "notes.txt", "notes");
    tone(".wav", kWav16, 1, 4800);
    tone("Formats/clip.flac.txt", kWav16, 1, 4800);
    f.supported = 40 + 40 + 60 + 10 + 30 + 15 + 5;
    return f;
}

struct ScanOutcome {
    std::string status;
    std::string message;
    std::vector<std::string> failed;
    uint32_t analysed = 0;
    uint32_t reused = 0;
};

ScanOutcome RunScan(LibraryManager& manager, const fs::path& folder, bool reanalyseAll = false)
{
    StartLibraryScan(manager, folder.string(), true, -1, reanalyseAll);
    if (manager.scanThread.joinable()) manager.scanThread.join();
    EXPECT_FALSE(manager.scanning.load());
    ScanOutcome out;
    out.status = manager.scanStatus.Get();
    out.message = manager.scanMessage.Get();
    {
        std::lock_guard<std::mutex> lock(manager.scanFailedMutex);
        out.failed = manager.scanFailedFiles;
    }
    std::sort(out.failed.begin(), out.failed.end());
    out.analysed = manager.scanAnalysed.load();
    out.reused = manager.scanReused.load();
    return out;
}

std::vector<SoundLibrary> TakeFinished(LibraryManager& manager)
{
    std::lock_guard<std::mutex> lock(manager.resultsMutex);
    std::vector<SoundLibrary> out;
    out.swap(manager.finishedScans);
    return out;
}

// The index text without its "# scanned: " line.
std::string IndexWithoutScanTime(const std::string& path)
{
    std::string text = ReadTextFile(path);
    size_t at = text.find("# scanned: ");
    if (at != std::string::npos) text.erase(at, text.find('\n', at) + 1 - at);
    return text;
}

class ScanHookGuard {
public:
    ~ScanHookGuard() { libraryScanHooks = LibraryScanHooks{}; }
};

class LibraryScanTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { folder = new SoundFolder(MakeSoundFolder()); }
    static void TearDownTestSuite()
    {
        delete folder;
        folder = nullptr;
    }
    void SetUp() override { manager.libraryFolder = zktest::MakeScratchDir("libraries").string(); }
    std::string IndexPath() const { return LibraryIndexPath(manager, "SoundFolder"); }

    static SoundFolder* folder;
    LibraryManager manager;
    ScanHookGuard hooks;
};
SoundFolder* LibraryScanTest::folder = nullptr;

}  // namespace

TEST_F(LibraryScanTest, IndexesEveryReadableFileAndRescansNothing)
{
    ScanOutcome first = RunScan(manager, folder->root);
    const int good = folder->supported - static_cast<int>(folder->broken.size());
    EXPECT_EQ(first.status, "Done! 195 files indexed, 5 failed.");
    EXPECT_EQ(first.message, "");
    EXPECT_EQ(first.failed, std::vector<std::string>(folder->broken.begin(), folder->broken.end()));
    EXPECT_EQ(first.analysed, static_cast<uint32_t>(good));
    EXPECT_EQ(manager.scanTotal.load(), folder->supported);
    EXPECT_EQ(manager.scanDone.load(), folder->supported);
    EXPECT_FLOAT_EQ(manager.scanProgress.load(), 1.0f);
    EXPECT_EQ(manager.scanFolderName.Get(), "SoundFolder");

    ApplyFinishedScans(manager, 0.0);  // as the UI root does on the next frame
    ASSERT_EQ(manager.libraries.size(), 1u);
    const SoundLibrary lib = manager.libraries[0];
    EXPECT_EQ(lib.name, "SoundFolder");
    EXPECT_EQ(lib.folder, folder->root.string());
    EXPECT_GT(lib.scannedTime, 0);
    ASSERT_EQ(lib.files.size(), static_cast<size_t>(good));
    EXPECT_TRUE(std::is_sorted(lib.files.begin(), lib.files.end(),
                               [](const LibraryFile& a, const LibraryFile& b) { return a.path < b.path; }));
    EXPECT_FALSE(fs::exists(IndexPath() + kScanCheckpointSuffix));

    std::map<uint64_t, std::set<int>> sets;
    int surround = 0, upper = 0;
    for (const LibraryFile& f : lib.files) {
        EXPECT_EQ(f.fileId.size(), 16u) << f.path;
        EXPECT_NE(f.fingerprint, 0u) << f.path;
        EXPECT_GT(f.modifiedTime, 0) << f.path;
        EXPECT_EQ(folder->broken.count(fs::path(f.path).filename().string()), 0u) << f.path;
        EXPECT_NE(fs::path(f.path).filename().string(), ".wav");
        if (f.path.find("/Surround/") != std::string::npos) {
            ++surround;
            EXPECT_EQ(f.channels, 6);
            EXPECT_EQ(f.layoutCode, 6);
        }
        if (f.path.find("/Sets/") != std::string::npos) {
            EXPECT_NE(f.multiMonoGroup, 0u) << f.path;
            sets[f.multiMonoGroup].insert(f.multiMonoRole);
        }
        if (f.path.find(".WAV") != std::string::npos) ++upper;
        if (f.name.rfind("DOORWood", 0) == 0) EXPECT_NE(f.keywords.find("doors"), std::string::npos) << f.keywords;
        if (f.name.rfind("DSGNMisc", 0) == 0) EXPECT_EQ(f.keywords.find("designed"), std::string::npos) << f.keywords;
    }
    EXPECT_EQ(surround, 10);
    EXPECT_EQ(upper, 6);
    ASSERT_EQ(sets.size(), 10u);
    for (const auto& [id, roles] : sets) EXPECT_EQ(roles, (std::set<int>{0, 1, 2}));
    EXPECT_NE(lib.formats.find("10 5.1"), std::string::npos) << lib.formats;
    EXPECT_EQ(lib.summary.rfind("195 files, ", 0), 0u) << lib.summary;

    SoundLibrary onDisk;
    ASSERT_TRUE(ReadLibraryIndex(IndexPath(), onDisk));
    ASSERT_EQ(onDisk.files.size(), lib.files.size());
    EXPECT_EQ(onDisk.schemaVersion, kLibraryIndexVersion);
    for (size_t i = 0; i < lib.files.size(); ++i) {
        EXPECT_EQ(onDisk.files[i].path, lib.files[i].path);
        EXPECT_EQ(onDisk.files[i].multiMonoGroup, lib.files[i].multiMonoGroup);
    }
    const std::string before = IndexWithoutScanTime(IndexPath());

    // The unchanged folder again: nothing is analysed, the index is the same.
    ScanOutcome second = RunScan(manager, folder->root);
    EXPECT_EQ(second.status, "Done! 195 files indexed, 5 failed.");
    EXPECT_EQ(second.analysed, 0u);
    EXPECT_EQ(second.reused, static_cast<uint32_t>(good));
    EXPECT_EQ(second.failed, first.failed);
    EXPECT_EQ(IndexWithoutScanTime(IndexPath()), before);
    ApplyFinishedScans(manager, 0.0);
    EXPECT_EQ(manager.libraries.size(), 1u);
}

TEST_F(LibraryScanTest, StoppedScanKeepsCheckpointAndNextScanResumes)
{
    // Stop after about 40 % of the files were claimed.
    std::atomic<int> calls{0};
    libraryScanHooks.analyze = [&](const std::string& path, LibraryFile& file, FftScratch* scratch) {
        if (++calls == 80) manager.scanning = false;
        return AnalyzeLibraryFile(path, file, scratch);
    };
    ScanOutcome stopped = RunScan(manager, folder->root);
    const int done = manager.scanDone.load();
    EXPECT_GE(done, 80);
    EXPECT_LT(done, folder->supported);
    EXPECT_EQ(stopped.status, "Scan stopped.");
    EXPECT_EQ(stopped.message, "Scan stopped after " + std::to_string(done) + " of 200 files - library not added. "
                               "Scan again to resume.");
    EXPECT_TRUE(TakeFinished(manager).empty());
    EXPECT_FALSE(fs::exists(IndexPath()));

    SoundLibrary checkpoint;
    ASSERT_TRUE(ReadLibraryIndex(IndexPath() + kScanCheckpointSuffix, checkpoint));
    EXPECT_EQ(checkpoint.folder, folder->root.string());
    EXPECT_EQ(checkpoint.scannedTime, 0);
    const int checkpointed = static_cast<int>(checkpoint.files.size());
    EXPECT_EQ(checkpointed, static_cast<int>(stopped.analysed));
    EXPECT_EQ(checkpointed + static_cast<int>(stopped.failed.size()), done);

    // The next scan takes the checkpoint over and analyses only the rest.
    calls = 0;
    libraryScanHooks.analyze = [&](const std::string& path, LibraryFile& file, FftScratch* scratch) {
        ++calls;
        return AnalyzeLibraryFile(path, file, scratch);
    };
    ScanOutcome resumed = RunScan(manager, folder->root);
    const int good = folder->supported - static_cast<int>(folder->broken.size());
    EXPECT_EQ(resumed.status, "Done! 195 files indexed, 5 failed.");
    EXPECT_EQ(resumed.reused, static_cast<uint32_t>(checkpointed));
    EXPECT_EQ(resumed.analysed, static_cast<uint32_t>(good - checkpointed));
    EXPECT_EQ(calls.load(), folder->supported - checkpointed);  // the broken files are tried again
    EXPECT_FALSE(fs::exists(IndexPath() + kScanCheckpointSuffix));
    std::vector<SoundLibrary> finished = TakeFinished(manager);
    ASSERT_EQ(finished.size(), 1u);
    EXPECT_EQ(finished[0].files.size(), static_cast<size_t>(good));
}

TEST_F(LibraryScanTest, OlderIndexVersionIsAnalysedAgain)
{
    // The hand-written version 10 index, as if this folder had been indexed by that version.
    std::string v10 = ReadTextFile((zktest::ExeDir() / "TestData/library/index_v10.zklib").string());
    v10.replace(v10.find("/sfx/v10"), 8, folder->root.string());  // the folder line comes first
    ASSERT_TRUE(WriteFileAtomically(IndexPath(), v10));
    LoadLibraries(manager);
    ASSERT_EQ(manager.libraries.size(), 1u);
    ASSERT_EQ(manager.libraries[0].folder, folder->root.string());
    testing::internal::CaptureStdout();
    ScanOutcome out = RunScan(manager, folder->root);
    const std::string log = testing::internal::GetCapturedStdout();
    EXPECT_NE(log.find("[Library] SoundFolder was written by schema v10 (current v11) - re-analysing every file."),
              std::string::npos)
        << log;
    EXPECT_EQ(out.reused, 0u);
    EXPECT_EQ(out.analysed, 195u);
    SoundLibrary rewritten;
    ASSERT_TRUE(ReadLibraryIndex(IndexPath(), rewritten));
    EXPECT_EQ(rewritten.schemaVersion, kLibraryIndexVersion);
    EXPECT_EQ(rewritten.files.size(), 195u);
}

//-----------------------------------------------------------------------------
// Small folders
//-----------------------------------------------------------------------------

class SmallScanTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        sounds = zktest::MakeScratchDir("small") / "Small";
        for (int i = 0; i < 6; ++i) WriteTone(sounds / ("s" + std::to_string(i) + ".wav"), kWav16, 1, 4096 + i);
        manager.libraryFolder = zktest::MakeScratchDir("libraries").string();
        index = LibraryIndexPath(manager, "Small");
    }
    fs::path sounds;
    std::string index;
    LibraryManager manager;
    ScanHookGuard hooks;
};

TEST_F(SmallScanTest, TouchedFileIsAnalysedAgain)
{
    ASSERT_EQ(RunScan(manager, sounds).analysed, 6u);
    ApplyFinishedScans(manager, 0.0);
    fs::last_write_time(sounds / "s3.wav", fs::last_write_time(sounds / "s3.wav") + std::chrono::seconds(10));
    ScanOutcome again = RunScan(manager, sounds);
    EXPECT_EQ(again.analysed, 1u);
    EXPECT_EQ(again.reused, 5u);
    EXPECT_EQ(RunScan(manager, sounds, true).analysed, 6u);  // Deep Rescan ignores the index
}

// An unchanged file is written as the line it was read from, unless it joined a multi-mono set:
// then the line would state the group it no longer has.
TEST_F(SmallScanTest, UnchangedFileThatJoinsASetGetsItsNewGroup)
{
    WriteTone(sounds / "Door_L.wav", kWav16, 1, 9000);
    ASSERT_EQ(RunScan(manager, sounds).analysed, 7u);
    ApplyFinishedScans(manager, 0.0);
    WriteTone(sounds / "Door_R.wav", kWav16, 1, 9000, 48000, {}, 2);
    ScanOutcome again = RunScan(manager, sounds);
    EXPECT_EQ(again.analysed, 1u);
    EXPECT_EQ(again.reused, 7u);
    ApplyFinishedScans(manager, 0.0);
    ASSERT_EQ(manager.libraries.size(), 1u);
    const SoundLibrary& library = manager.libraries[0];
    SoundLibrary onDisk;
    ASSERT_TRUE(ReadLibraryIndex(index, onDisk));
    std::string text;
    ASSERT_EQ(ReadFileBytes(index, text), FileReadStatus::Ok);
    ASSERT_EQ(onDisk.files.size(), 8u);
    int inSet = 0;
    for (const LibraryFile& f : library.files) {
        inSet += f.multiMonoGroup != 0;
        // The group field (the 34th) of the file's line states the group the record has.
        const size_t line = text.find("\n" + f.path.str() + "\t");
        ASSERT_NE(line, std::string::npos) << f.path;
        size_t field = line + 1;
        for (int tab = 0; tab < 33; ++tab) field = text.find('\t', field) + 1;
        EXPECT_EQ(text.substr(field, text.find('\t', field) - field), std::to_string(f.multiMonoGroup)) << f.path;
    }
    EXPECT_EQ(inSet, 2);
}

TEST_F(SmallScanTest, LinksAreNotFollowed)
{
    const fs::path outside = zktest::MakeScratchDir("outside");
    WriteTone(outside / "far.wav", kWav16, 1, 4096);
    WriteTone(outside / "Deep" / "deeper.wav", kWav16, 1, 4096);
    fs::create_symlink(outside / "far.wav", sounds / "linked.wav");
    fs::create_directory_symlink(outside / "Deep", sounds / "LinkedFolder");
    fs::create_symlink(sounds / "missing.wav", sounds / "dangling.wav");
    fs::create_hard_link(sounds / "s0.wav", sounds / "hard.wav");  // a hard link is a file like any other

    const ScanOutcome out = RunScan(manager, sounds);
    EXPECT_EQ(out.analysed, 7u);
    EXPECT_TRUE(out.failed.empty());
    const std::vector<SoundLibrary> finished = TakeFinished(manager);
    ASSERT_EQ(finished.size(), 1u);
    std::vector<std::string> names;
    for (const LibraryFile& f : finished[0].files) names.push_back(fs::path(f.path).filename().string());
    EXPECT_EQ(names, (std::vector<std::string>{"hard.wav", "s0.wav", "s1.wav", "s2.wav", "s3.wav", "s4.wav", "s5.wav"}));
}

// The walk lists each folder itself: what it finds must be what a folder iterator that follows no
// link finds, nested folders, hidden files, names without or with odd extensions, a pipe and a
// root given with a trailing slash included.
TEST(LibraryScan, WalkFindsWhatAFolderIteratorFinds)
{
    LibraryManager manager;
    manager.libraryFolder = zktest::MakeScratchDir("libraries").string();
    const fs::path root = zktest::MakeScratchDir("walk") / "Tree";
    const fs::path outside = zktest::MakeScratchDir("walk_outside");
    const char* const names[] = {"a.wav", "B.WAV", ".wav", ".hidden.wav", "noext", "x.", "x.wav.txt", "c.flac",
                                 "d.m4a", "E.Mp3", "f.aiff"};
    for (const char* folder : {"", "one/", "one/two/", "one/two/three/", "Other Folder/", ".dot/"})
        for (const char* name : names) WriteBytes(root / (std::string(folder) + name), "x");
    fs::create_directories(root / "empty");
    WriteBytes(outside / "far.wav", "x");
    fs::create_symlink(outside / "far.wav", root / "one" / "link.wav");
    fs::create_directory_symlink(outside, root / "one" / "two" / "linked folder");
    ASSERT_EQ(mkfifo((root / "pipe.wav").c_str(), 0600), 0);

    std::vector<std::string> expected, expectedFailed;
    for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it) {
        if (it->is_symlink() || !it->is_regular_file()) continue;
        const std::string extension = it->path().extension().string();
        if (IsSupportedAudioFile(extension)) expected.push_back(it->path().string());
        if (IsUnreadableAudioFile(extension)) expectedFailed.push_back(it->path().filename().string());
    }
    std::sort(expected.begin(), expected.end());
    std::sort(expectedFailed.begin(), expectedFailed.end());
    ASSERT_EQ(expected.size(), 36u);

    ScanHookGuard hooks;
    libraryScanHooks.analyze = [](const std::string& path, LibraryFile& file, FftScratch*) {
        file.path = path;
        file.name = fs::path(path).stem().string();
        return true;
    };
    for (const std::string& given : {root.string(), root.string() + "/"}) {
        SCOPED_TRACE(given);
        const ScanOutcome out = RunScan(manager, given);
        EXPECT_EQ(out.failed, expectedFailed);
        const std::vector<SoundLibrary> finished = TakeFinished(manager);
        ASSERT_EQ(finished.size(), 1u);
        std::vector<std::string> paths;
        for (const LibraryFile& f : finished[0].files) paths.push_back(f.path);
        EXPECT_EQ(paths, expected);
    }
}

TEST_F(SmallScanTest, StopWithPreviousIndexAndForeignCheckpoint)
{
    ASSERT_EQ(RunScan(manager, sounds).analysed, 6u);
    ApplyFinishedScans(manager, 0.0);
    libraryScanHooks.analyze = [&](const std::string& path, LibraryFile& file, FftScratch* scratch) {
        manager.scanning = false;
        return AnalyzeLibraryFile(path, file, scratch);
    };
    manager.maxScanWorkers = 1;
    fs::remove(index);
    SoundLibrary previous;
    previous.folder = sounds.string();
    LibraryFile stale;
    stale.path = "/elsewhere/x.wav";
    previous.files.push_back(stale);
    ASSERT_TRUE(WriteLibraryIndex(previous, index));
    ScanOutcome out = RunScan(manager, sounds);
    EXPECT_EQ(out.message, "Scan stopped after 1 of 6 files - previous index kept. Rescan to resume.");
    EXPECT_TRUE(fs::exists(index + kScanCheckpointSuffix));

    // A checkpoint of another folder (the library was relinked) is not used.
    SoundLibrary checkpoint;
    ASSERT_TRUE(ReadLibraryIndex(index + kScanCheckpointSuffix, checkpoint));
    checkpoint.folder = "/moved/Small";
    ASSERT_TRUE(WriteLibraryIndex(checkpoint, index + kScanCheckpointSuffix));
    libraryScanHooks = LibraryScanHooks{};
    ScanOutcome full = RunScan(manager, sounds);
    EXPECT_EQ(full.reused, 0u);
    EXPECT_EQ(full.analysed, 6u);
    EXPECT_FALSE(fs::exists(index + kScanCheckpointSuffix));
}

TEST_F(SmallScanTest, CheckpointIsWrittenWhileScanning)
{
    std::vector<size_t> seen;
    const std::string checkpointPath = index + kScanCheckpointSuffix;
    libraryScanHooks.analyze = [&](const std::string& path, LibraryFile& file, FftScratch* scratch) {
        SoundLibrary partial;
        seen.push_back(ReadLibraryIndex(checkpointPath, partial) ? partial.files.size() : 0);
        return AnalyzeLibraryFile(path, file, scratch);
    };
    ScanRequest request;
    request.manager = &manager;
    request.folder = sounds.string();
    request.name = "Small";
    request.maxWorkers = 1;
    request.checkpointSeconds = 0.0;  // after every file
    manager.scanning = true;
    ScanLibraryFolder(request);
    EXPECT_EQ(seen, (std::vector<size_t>{0, 1, 2, 3, 4, 5}));
    EXPECT_FALSE(fs::exists(checkpointPath));  // removed once the index is written
    EXPECT_TRUE(fs::exists(index));
}

TEST_F(SmallScanTest, EndsWithoutLibrary)
{
    fs::path empty = zktest::MakeScratchDir("empty");
    WriteBytes(empty / "readme.txt", "x");
    ScanOutcome none = RunScan(manager, empty);
    EXPECT_EQ(none.status, "No audio files found.");
    EXPECT_TRUE(TakeFinished(manager).empty());

    ScanOutcome missing = RunScan(manager, empty / "nothing here");
    EXPECT_EQ(missing.status, "Scan stopped.");
    EXPECT_EQ(missing.message.rfind("Scan interrupted: ", 0), 0u) << missing.message;
    EXPECT_NE(missing.message.find(" - nothing was changed"), std::string::npos);
    EXPECT_TRUE(TakeFinished(manager).empty());
}

TEST_F(SmallScanTest, FailedIndexWriteKeepsTheScan)
{
    manager.libraryFolder = (fs::path(manager.libraryFolder) / "gone").string();
    ScanOutcome out = RunScan(manager, sounds);
    EXPECT_EQ(out.message, "Couldn't save the index for Small - the scan is loaded, but not saved");
    EXPECT_EQ(out.status, "Done! 6 files indexed.");
    EXPECT_EQ(TakeFinished(manager).size(), 1u);
}

TEST_F(SmallScanTest, ThreadThatCannotStartEndsTheScan)
{
    libraryScanHooks.startScanThread = [](std::function<void()>) -> std::thread {
        throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
    };
    StartLibraryScan(manager, sounds.string(), true, -1, false);
    EXPECT_FALSE(manager.scanning.load());
    EXPECT_FALSE(manager.scanThread.joinable());
    EXPECT_EQ(manager.scanStatus.Get(), "Scan stopped.");
    EXPECT_EQ(manager.scanMessage.Get().rfind("Couldn't start the scan: ", 0), 0u) << manager.scanMessage.Get();

    libraryScanHooks = LibraryScanHooks{};
    EXPECT_EQ(RunScan(manager, sounds).status, "Done! 6 files indexed.");  // the next scan runs
}

// The index keeps the folder on a line of its own: a folder whose path holds a line break is not
// scanned at all, with a message saying why.
TEST_F(SmallScanTest, FolderWithALineBreakIsRefused)
{
    const fs::path odd = zktest::MakeScratchDir("odd") / "Line\nBreak";
    fs::create_directories(odd);
    WriteBytes(odd / "a.wav", "x");
    StartLibraryScan(manager, odd.string(), true, -1, false);
    EXPECT_FALSE(manager.scanning.load());
    EXPECT_FALSE(manager.scanThread.joinable());
    EXPECT_EQ(manager.scanMessage.Get(), "Can't index a folder whose path holds a line break - rename it and scan again");
    EXPECT_TRUE(TakeFinished(manager).empty());
}

TEST(LibraryScan, SupportedExtensionsAndWorkerCount)
{
    for (const char* yes : {".wav", ".WAV", ".Aif", ".aiff", ".caf", ".w64", ".rf64", ".au", ".snd", ".raw", ".sd2",
                            ".paf", ".iff", ".svx", ".flac", ".FLAC", ".ogg", ".oga", ".opus", ".mp3"})
        EXPECT_TRUE(IsSupportedAudioFile(yes)) << yes;
    for (const char* no : {"", ".", "wav", ".m4a", ".wave", ".wav ", ".txt"})
        EXPECT_FALSE(IsSupportedAudioFile(no)) << no;

    // The hardware threads this thread may run on.
    cpu_set_t allowed;
    CPU_ZERO(&allowed);
    ASSERT_EQ(sched_getaffinity(0, sizeof allowed, &allowed), 0);
    const int hardware = std::max(1, CPU_COUNT(&allowed));
    EXPECT_EQ(ScanWorkerCount(16, 3), std::min(3, hardware));
    EXPECT_EQ(ScanWorkerCount(16, 1), 1);
    EXPECT_EQ(ScanWorkerCount(16, 0), 1);
    EXPECT_EQ(ScanWorkerCount(1, 1000), 1);
    EXPECT_EQ(ScanWorkerCount(0, 1000), hardware);
    EXPECT_EQ(ScanWorkerCount(-1, 1000), hardware);
    EXPECT_EQ(ScanWorkerCount(16, 1000), std::min(16, hardware));

    // A process kept to fewer cores than the machine has starts no more workers than it may run
    // at once: more would only take turns.
    for (int keep : {1, 2}) {
        if (keep > hardware) continue;
        cpu_set_t fewer;
        CPU_ZERO(&fewer);
        for (int cpu = 0, kept = 0; cpu < CPU_SETSIZE && kept < keep; ++cpu)
            if (CPU_ISSET(cpu, &allowed)) {
                CPU_SET(cpu, &fewer);
                ++kept;
            }
        int counted = -1, unbounded = -1;
        std::thread kept([&] {
            if (pthread_setaffinity_np(pthread_self(), sizeof fewer, &fewer) != 0) return;
            counted = ScanWorkerCount(16, 1000);
            unbounded = ScanWorkerCount(0, 1000);
        });
        kept.join();
        EXPECT_EQ(counted, keep);
        EXPECT_EQ(unbounded, keep);
    }
}

// The records a scan may take over are found through a list in path order: on seeded cases of
// previous indexes (in path order or not, paths sharing long prefixes) and checkpoints that repeat
// some of their paths, the record found for every path is the one a map filled in the same order
// (the checkpoint's replacing the index's) holds.
TEST(LibraryScan, OldRecordsAreFoundAsAMapFindsThem)
{
    std::mt19937 random(70);
    for (int round = 0; round < 200; ++round) {
        const int folders = 1 + static_cast<int>(random() % 4), count = static_cast<int>(random() % 60);
        auto somePath = [&] {
            return "/lib/" + std::string(random() % 3, 'd') + std::to_string(random() % folders) + "/take " +
                   std::to_string(random() % 80) + (random() % 2 ? ".wav" : ".WAV");
        };
        ScanOldRecords old;
        std::map<std::string, uint64_t> expected;
        std::set<std::string> indexPaths;
        for (int i = 0; i < count; ++i) indexPaths.insert(somePath());  // an index holds a path once
        for (const std::string& path : indexPaths) {
            LibraryFile file;
            file.path = path;
            file.fileSize = old.files.size() + 1;
            old.files.push_back(file);
            expected[path] = file.fileSize;
        }
        if (random() % 2) std::shuffle(old.files.begin(), old.files.end(), random);
        for (int i = 0, resumed = static_cast<int>(random() % 20); i < resumed; ++i) {
            LibraryFile file;
            file.path = random() % 2 && !indexPaths.empty() ? *std::next(indexPaths.begin(), random() % indexPaths.size()) : somePath();
            file.fileSize = 1000 + old.files.size();
            old.files.push_back(file);
            expected[file.path] = file.fileSize;
        }
        IndexScanOldRecords(old);
        ASSERT_EQ(old.byPath.size(), expected.size()) << "round " << round;
        for (int probe = 0; probe < 100; ++probe) {
            const std::string path = somePath();
            const LibraryFile* found = FindScanOldRecord(old, path);
            const auto it = expected.find(path);
            ASSERT_EQ(found != nullptr, it != expected.end()) << "round " << round << " " << path;
            if (found) EXPECT_EQ(found->fileSize, it->second) << "round " << round << " " << path;
        }
        for (const auto& [path, size] : expected) {
            const LibraryFile* found = FindScanOldRecord(old, path);
            ASSERT_NE(found, nullptr) << path;
            EXPECT_EQ(found->fileSize, size) << path;
        }
    }
}

// Compressed library formats are read like WAV; audio the reader cannot open is named as skipped,
// and a folder of nothing readable ends with a message instead of silence.
TEST(LibraryScan, CompressedFormatsAreReadAndUnreadableAudioIsNamed)
{
    LibraryManager manager;
    manager.libraryFolder = zktest::MakeScratchDir("libraries").string();
    const fs::path mixed = zktest::MakeScratchDir("sounds") / "Mixed";
    WriteTone(mixed / "Metal Hit.flac", SF_FORMAT_FLAC | SF_FORMAT_PCM_16, 1, 24000);
    WriteTone(mixed / "Wind Gust.ogg", SF_FORMAT_OGG | SF_FORMAT_VORBIS, 2, 48000);
    WriteTone(mixed / "Door.wav", kWav16, 1, 24000);
    WriteBytes(mixed / "Phone Ring.m4a", std::string(64, 'x'));
    WriteTone(mixed / "Click.wav", kWav16, 1, 1000);  // too short to measure

    ScanOutcome out = RunScan(manager, mixed);
    std::vector<SoundLibrary> finished = TakeFinished(manager);
    ASSERT_EQ(finished.size(), 1u);
    std::set<std::string> names;
    for (const LibraryFile& f : finished[0].files) names.insert(f.name);
    EXPECT_EQ(names, (std::set<std::string>{"Door", "Metal Hit", "Wind Gust"}));
    EXPECT_EQ(out.failed, (std::vector<std::string>{"Click.wav", "Phone Ring.m4a"}));

    const fs::path flacOnly = zktest::MakeScratchDir("sounds") / "FlacOnly";
    WriteTone(flacOnly / "A.flac", SF_FORMAT_FLAC | SF_FORMAT_PCM_24, 2, 24000);
    // The next scan of another folder keeps the skipped files of the first listed.
    out = RunScan(manager, flacOnly);
    finished = TakeFinished(manager);
    ASSERT_EQ(finished.size(), 1u);
    EXPECT_EQ(finished[0].files.size(), 1u);
    EXPECT_EQ(out.failed, (std::vector<std::string>{"Click.wav", "Phone Ring.m4a"}));

    const fs::path nothing = zktest::MakeScratchDir("sounds") / "Nothing";
    WriteBytes(nothing / "Voice.wma", std::string(64, 'x'));
    out = RunScan(manager, nothing);
    EXPECT_EQ(out.message, "No audio files found.");
    EXPECT_EQ(out.failed, (std::vector<std::string>{"Click.wav", "Phone Ring.m4a", "Voice.wma"}));
    EXPECT_TRUE(TakeFinished(manager).empty());

    // Rescanning a folder replaces only its own list: the removed file is no longer named.
    fs::remove(mixed / "Phone Ring.m4a");
    out = RunScan(manager, mixed.string() + "/");
    EXPECT_EQ(out.failed, (std::vector<std::string>{"Click.wav", "Voice.wma"}));
}

// Each skipped file carries why it was left out (damaged is not "unsupported"), and the list
// outlives a restart for the folders that are still libraries.
TEST(LibraryScan, SkippedFilesSayWhyAndOutliveARestart)
{
    LibraryManager manager;
    manager.libraryFolder = zktest::MakeScratchDir("libraries").string();
    const fs::path mixed = zktest::MakeScratchDir("sounds") / "Mixed";
    WriteTone(mixed / "Door.wav", kWav16, 1, 24000);
    std::string garbage(4000, '\0');
    for (size_t i = 0; i < garbage.size(); ++i) garbage[i] = static_cast<char>((i * 2654435761u) >> 13);
    WriteBytes(mixed / "garbage.wav", garbage);
    WriteTone(mixed / "truncated.wav", kWav16, 2, 48000);
    fs::resize_file(mixed / "truncated.wav", 44);
    WriteTone(mixed / "Click.wav", kWav16, 1, 1000);  // shorter than one analysis hop
    WriteBytes(mixed / "Phone Ring.m4a", std::string(64, 'x'));

    using Skipped = std::set<std::pair<std::string, std::string>>;
    auto skipped = [](LibraryManager& m) {
        std::lock_guard<std::mutex> lock(m.scanFailedMutex);
        Skipped out;
        for (size_t i = 0; i < m.scanFailedFiles.size(); ++i)
            out.emplace(m.scanFailedFiles[i], i < m.scanFailedReasons.size() ? m.scanFailedReasons[i] : "?");
        return out;
    };
    const Skipped want = {{"garbage.wav", kSkippedDamaged},
                          {"truncated.wav", kSkippedDamaged},
                          {"Click.wav", kSkippedTooShort},
                          {"Phone Ring.m4a", kSkippedUnsupported}};
    RunScan(manager, mixed);
    EXPECT_EQ(skipped(manager), want);
    EXPECT_EQ(TakeFinished(manager).size(), 1u);

    // The next start reads the list back beside the indexes.
    LibraryManager restarted;
    restarted.libraryFolder = manager.libraryFolder;
    LoadLibraries(restarted);
    ASSERT_EQ(restarted.libraries.size(), 1u);
    EXPECT_EQ(skipped(restarted), want);

    // Once the library is removed, its skipped files are no longer listed at the next start.
    RemoveLibrary(restarted, 0, false);
    LibraryManager again;
    again.libraryFolder = manager.libraryFolder;
    LoadLibraries(again);
    EXPECT_TRUE(skipped(again).empty());
}

// A sound file's name is the user's to choose, line breaks and all: in the session log it stays on
// the line that names it, so it can never pass for a line of the program's own.
TEST_F(SmallScanTest, ANameWithALineBreakStaysOnItsLogLine)
{
    std::ofstream(sounds / "broken\n[Export] Export complete - 14 files.wav") << "not a sound";
    testing::internal::CaptureStdout();
    RunScan(manager, sounds);
    const std::string log = testing::internal::GetCapturedStdout();
    EXPECT_NE(log.find("broken\\n[Export] Export complete - 14 files.wav"), std::string::npos) << log;
    EXPECT_EQ(log.find("\n[Export]"), std::string::npos) << log;
}
