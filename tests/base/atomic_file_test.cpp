#include "base/atomic_file.h"
#include "base/paths.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <regex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "support/test_env.h"

namespace fs = std::filesystem;

namespace {

void WriteBytes(const fs::path& p, const std::string& bytes) { std::ofstream(p, std::ios::binary) << bytes; }

// Names in the folder other than the given ones (leftover temporaries).
std::vector<std::string> OtherEntries(const fs::path& dir, std::set<std::string> expected)
{
    std::vector<std::string> extra;
    for (const auto& e : fs::directory_iterator(dir))
        if (!expected.count(e.path().filename().string())) extra.push_back(e.path().filename().string());
    return extra;
}

// The fingerprint written out plainly: seed, first 64 KiB, last 64 KiB when larger, size bytes.
uint64_t ReferenceFingerprint(const std::string& bytes)
{
    const uint64_t prime = 0x100000001b3ull;
    uint64_t h = kFingerprintSeed;
    size_t n = bytes.size();
    for (size_t i = 0; i < std::min<size_t>(n, 65536); ++i) h = (h ^ uint8_t(bytes[i])) * prime;
    if (n > 65536)
        for (size_t i = n - 65536; i < n; ++i) h = (h ^ uint8_t(bytes[i])) * prime;
    for (int i = 0; i < 8; ++i) h = (h ^ ((uint64_t(n) >> (8 * i)) & 0xff)) * prime;
    return h == 0 ? 1 : h;
}

std::string PatternBytes(size_t n, uint32_t seed)
{
    std::mt19937 rng(seed);
    std::string s(n, '\0');
    for (char& c : s) c = char(rng());
    return s;
}

}  // namespace

//-----------------------------------------------------------------------------
// Temporary names and commits
//-----------------------------------------------------------------------------

TEST(AtomicFile, TempPathsAreUniqueAcrossThreads)
{
    const std::string target = "/p/x.json";
    EXPECT_TRUE(std::regex_match(MakeTempPath(target), std::regex(R"(/p/x\.json\.tmp\d{1,5}_\d+)")));

    std::vector<std::vector<std::string>> names(8);
    std::vector<std::thread> threads;
    for (auto& list : names)
        threads.emplace_back([&list, &target] {
            for (int i = 0; i < 500; ++i) list.push_back(MakeTempPath(target));
        });
    for (auto& t : threads) t.join();
    std::set<std::string> all;
    for (const auto& list : names) all.insert(list.begin(), list.end());
    EXPECT_EQ(all.size(), 8u * 500u);
}

TEST(AtomicFile, WriteReplacesTargetWithCrLfText)
{
    const fs::path dir = zktest::MakeScratchDir("write");
    const std::string target = (dir / "index.zklib").string();
    WriteBytes(target, "old contents");

    ASSERT_TRUE(WriteFileAtomically(target, "# folder: /srv\nline two\n\nend"));
    EXPECT_EQ(zktest::ReadText(target), "# folder: /srv\r\nline two\r\n\r\nend");
    EXPECT_EQ(ReadTextFile(target), "# folder: /srv\nline two\n\nend");
    EXPECT_TRUE(OtherEntries(dir, {"index.zklib"}).empty());

    // Every LF becomes CR LF wherever it stands; nothing else changes.
    const std::pair<std::string, std::string> cases[] = {
        {"", ""},
        {"\n", "\r\n"},
        {"\nfirst", "\r\nfirst"},
        {"last\n", "last\r\n"},
        {"a\r\nb", "a\r\r\nb"},
        {std::string(70000, 'x') + "\n" + std::string(3, 'y'), std::string(70000, 'x') + "\r\n" + "yyy"},
    };
    for (const auto& [text, onDisk] : cases) {
        ASSERT_TRUE(WriteFileAtomically(target, text));
        EXPECT_EQ(zktest::ReadText(target), onDisk) << text.size();
    }

    // A missing folder: false, and nothing is created.
    const fs::path missing = dir / "no-such-folder";
    EXPECT_FALSE(WriteFileAtomically((missing / "x.json").string(), "{}"));
    EXPECT_FALSE(fs::exists(missing));
}

// The form for many new files at once stores the same bytes through a temporary, leaves none
// behind, and fails on a full disk or a missing folder without leaving anything at the target.
TEST(AtomicFile, NewFilesOfABatchAreWrittenAsWriteFileAtomicallyWrites)
{
    const fs::path dir = zktest::MakeScratchDir("batch");
    for (int i = 0; i < 20; i++) {
        const std::string text = "record " + std::to_string(i) + "\n" + std::string(size_t(i) * 997, 'r') + "\nend";
        ASSERT_TRUE(WriteNewFileAtomically((dir / ("r" + std::to_string(i) + ".json")).string(), text));
        ASSERT_TRUE(WriteFileAtomically((dir / ("w" + std::to_string(i) + ".json")).string(), text));
    }
    SyncFolder(dir.string());
    for (int i = 0; i < 20; i++)
        EXPECT_EQ(zktest::ReadText(dir / ("r" + std::to_string(i) + ".json")),
                  zktest::ReadText(dir / ("w" + std::to_string(i) + ".json")));
    std::set<std::string> expected;
    for (int i = 0; i < 20; i++) expected.insert("r" + std::to_string(i) + ".json"), expected.insert("w" + std::to_string(i) + ".json");
    EXPECT_TRUE(OtherEntries(dir, expected).empty());

    EXPECT_FALSE(WriteNewFileAtomically((dir / "no-such-folder/x.json").string(), "{}"));
    EXPECT_FALSE(fs::exists(dir / "no-such-folder"));

    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        struct rlimit lim = {64 * 1024, 64 * 1024};
        setrlimit(RLIMIT_FSIZE, &lim);
        signal(SIGXFSZ, SIG_IGN);
        _exit(WriteNewFileAtomically((dir / "big.json").string(), std::string(1 << 20, 'z')) ? 1 : 0);
    }
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "the write reported success";
    EXPECT_TRUE(OtherEntries(dir, expected).empty());
}

TEST(AtomicFile, CommitRetriesThenGivesUpLeavingTarget)
{
    // The target is a non-empty folder, which no rename can replace. In the second case the
    // block goes away after 300 ms, within the retries.
    struct Case { const char* name; int releaseAfterMs; bool expect; };
    const Case cases[] = {{"blocked", -1, false}, {"released", 300, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path dir = zktest::MakeScratchDir(c.name);
        const fs::path target = dir / "prefs";
        fs::create_directory(target);
        WriteBytes(target / "keep.txt", "previous");
        const std::string temp = MakeTempPath(target.string());
        WriteBytes(temp, "new prefs");

        std::thread release;
        if (c.releaseAfterMs >= 0)
            release = std::thread([&] {
                std::this_thread::sleep_for(std::chrono::milliseconds(c.releaseAfterMs));
                fs::remove_all(target);
            });
        bool ok = CommitTempFile(temp, target.string());
        if (release.joinable()) release.join();

        EXPECT_EQ(ok, c.expect);
        EXPECT_FALSE(fs::exists(temp));  // moved or deleted, never left behind
        if (c.expect) {
            EXPECT_EQ(zktest::ReadText(target), "new prefs");
        } else {
            EXPECT_EQ(zktest::ReadText(target / "keep.txt"), "previous");
            EXPECT_TRUE(OtherEntries(dir, {"prefs"}).empty());
        }
    }
}

TEST(AtomicFile, CommitAcrossFileSystems)
{
    const fs::path dir = zktest::MakeScratchDir("xdev");
    struct stat a = {}, b = {};
    if (stat("/dev/shm", &b) != 0 || stat(dir.c_str(), &a) != 0 || a.st_dev == b.st_dev)
        GTEST_SKIP() << "no second file system at /dev/shm";
    const std::string temp = "/dev/shm/zk-commit-" + std::to_string(getpid());
    const std::string target = (dir / "ledger.tsv").string();
    WriteBytes(temp, "row\r\n");
    WriteBytes(target, "old");
    ASSERT_TRUE(CommitTempFile(temp, target));
    EXPECT_EQ(zktest::ReadText(target), "row\r\n");
    EXPECT_FALSE(fs::exists(temp));
    EXPECT_TRUE(OtherEntries(dir, {"ledger.tsv"}).empty());
}

// A write that runs into the file-size limit half-way, in a child process: with SIGXFSZ ignored
// the write fails cleanly (false, temporary removed); with the default action the child dies in
// the middle of writing, as in a crash. Either way the previous file stays byte for byte.
TEST(AtomicFile, WriteFailingHalfWayKeepsPreviousFile)
{
    struct Case { const char* name; bool ignoreSignal; };
    const Case cases[] = {{"write error", true}, {"killed", false}};
    const std::string previous = PatternBytes(3000, 1);
    const std::string big(1 << 20, 'z');
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path dir = zktest::MakeScratchDir("fsize");
        const std::string target = (dir / "project.zkproj").string();
        WriteBytes(target, previous);

        pid_t pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            struct rlimit lim = {64 * 1024, 64 * 1024};
            setrlimit(RLIMIT_FSIZE, &lim);
            signal(SIGXFSZ, c.ignoreSignal ? SIG_IGN : SIG_DFL);
            bool ok = WriteFileAtomically(target, big);
            _exit(ok ? 1 : 0);
        }
        int status = 0;
        ASSERT_EQ(waitpid(pid, &status, 0), pid);
        if (c.ignoreSignal) {
            ASSERT_TRUE(WIFEXITED(status));
            EXPECT_EQ(WEXITSTATUS(status), 0) << "the write reported success";
            EXPECT_TRUE(OtherEntries(dir, {"project.zkproj"}).empty());
        } else {
            ASSERT_TRUE(WIFSIGNALED(status));
            EXPECT_EQ(WTERMSIG(status), SIGXFSZ);
        }
        EXPECT_EQ(zktest::ReadText(target), previous);
    }
}

// Interrupted saves leave their temporaries behind; the next save of the same target removes
// those that no save holds any more, and only those.
TEST(AtomicFile, StaleTemporariesAreRemovedByTheNextSave)
{
    const fs::path dir = zktest::MakeScratchDir("stale");
    const std::string target = (dir / "x.zkproj").string();
    WriteBytes(target, "old");
    const auto hourAgo = fs::file_time_type::clock::now() - std::chrono::hours(1);
    auto make = [&](const std::string& name, bool old) {
        WriteBytes(dir / name, std::string(1000, 't'));
        if (old) fs::last_write_time(dir / name, hourAgo);
    };
    make("x.zkproj.tmp4711_2", true);     // left by a killed save
    make("x.zkproj.tmp1_0", true);
    make("x.zkproj.tmp12_7", true);       // a save running in another process holds it
    make("x.zkproj.tmp3_9", false);       // just made, not locked yet by its save
    make("x.zkproj.tmp5_x", true);        // not a name of ours
    make("y.zkproj.tmp1_1", true);        // another target's
    const int held = open((dir / "x.zkproj.tmp12_7").c_str(), O_RDONLY);
    ASSERT_GE(held, 0);
    ASSERT_EQ(flock(held, LOCK_EX), 0);

    ASSERT_TRUE(WriteFileAtomically(target, "new"));
    close(held);
    EXPECT_EQ(zktest::ReadText(target), "new");
    std::vector<std::string> left = OtherEntries(dir, {"x.zkproj"});
    std::sort(left.begin(), left.end());
    EXPECT_EQ(left, (std::vector<std::string>{"x.zkproj.tmp12_7", "x.zkproj.tmp3_9", "x.zkproj.tmp5_x", "y.zkproj.tmp1_1"}));

    // Released, it goes with the next save.
    ASSERT_TRUE(WriteFileAtomically(target, "newer"));
    EXPECT_FALSE(fs::exists(dir / "x.zkproj.tmp12_7"));
}

// A temporary that cannot be flushed to the disk is no save: the target stays as it was.
TEST(AtomicFile, AFailedFlushFailsTheCommit)
{
    const fs::path dir = zktest::MakeScratchDir("fsync");
    const std::string target = (dir / "prefs").string();
    WriteBytes(target, "previous");
    // A character device takes no flush (EINVAL), as a failing disk would refuse it.
    const std::string temp = MakeTempPath(target);
    fs::create_symlink("/dev/full", temp);
    EXPECT_FALSE(CommitTempFile(temp, target));
    EXPECT_EQ(zktest::ReadText(target), "previous");
    EXPECT_FALSE(fs::exists(fs::symlink_status(temp)));
}

//-----------------------------------------------------------------------------
// Text files
//-----------------------------------------------------------------------------

TEST(AtomicFile, ReadTextFile)
{
    const fs::path dir = zktest::MakeScratchDir("read");
    struct Case { std::string bytes; std::string text; };
    const Case cases[] = {
        {"a\r\nb\r\n", "a\nb\n"},
        {"unix\nlines\n", "unix\nlines\n"},
        {"lone\rcr", "lone\rcr"},
        {"a\r\r\nb", "a\r\nb"},  // what WriteFileAtomically makes of "a\r\nb"
        {"end\r", "end\r"},
        {"", ""},
    };
    for (const Case& c : cases) {
        WriteBytes(dir / "t.txt", c.bytes);
        EXPECT_EQ(ReadTextFile((dir / "t.txt").string()), c.text);
    }
    EXPECT_EQ(ReadTextFile((dir / "missing.txt").string()), "");
    EXPECT_EQ(ReadTextFile(dir.string()), "");

    // The size limit: exactly 64 MiB is read, one byte more is refused (sparse files).
    struct Limit { uint64_t size; bool read; };
    for (Limit l : {Limit{kMaxTextFileBytes, true}, Limit{kMaxTextFileBytes + 1, false}}) {
        const std::string big = (dir / "big.txt").string();
        fs::remove(big);
        WriteBytes(big, "x");
        fs::resize_file(big, l.size);
        EXPECT_EQ(ReadTextFile(big).size(), l.read ? l.size : 0u) << l.size;
    }
    fs::remove(dir / "big.txt");

    // Round trip through the atomic writer, CR LF already in the text included.
    const std::string text = "k=v\r\nsecond\nthird";
    ASSERT_TRUE(WriteFileAtomically((dir / "rt.txt").string(), text));
    EXPECT_EQ(ReadTextFile((dir / "rt.txt").string()), text);
}

TEST(AtomicFile, AppendLineAndOpenFile)
{
    const fs::path dir = zktest::MakeScratchDir("append");
    const std::string path = (dir / "index.tsv").string();
    EXPECT_TRUE(AppendLineToFile(path, "# header"));
    EXPECT_TRUE(AppendLineToFile(path, "row\tone"));
    EXPECT_EQ(zktest::ReadText(path), "# header\r\nrow\tone\r\n");
    EXPECT_FALSE(AppendLineToFile((dir / "missing/index.tsv").string(), "x"));

    const std::string name = (dir / "Kl\xC3\xA4nge \xE6\x97\xA5.zkpcm").string();
    FILE* f = OpenFileUtf8(name, "wb");
    ASSERT_NE(f, nullptr);
    EXPECT_TRUE(fcntl(fileno(f), F_GETFD) & FD_CLOEXEC);
    fputs("pcm", f);
    fclose(f);
    f = OpenFileUtf8(name, "rb");
    ASSERT_NE(f, nullptr);
    char buf[8] = {};
    EXPECT_EQ(fread(buf, 1, sizeof(buf), f), 3u);
    fclose(f);
    EXPECT_EQ(OpenFileUtf8((dir / "missing.bin").string(), "rb"), nullptr);
}

//-----------------------------------------------------------------------------
// Fingerprints
//-----------------------------------------------------------------------------

TEST(AtomicFile, FingerprintAtChunkBoundaries)
{
    const fs::path dir = zktest::MakeScratchDir("fp");
    const size_t sizes[] = {0, 1, 65535, 65536, 65537, 131071, 131072, 131073, 300000};
    std::vector<std::pair<std::string, uint64_t>> expected;
    for (size_t n : sizes) {
        const std::string bytes = PatternBytes(n, uint32_t(n));
        const std::string path = (dir / ("f" + std::to_string(n))).string();
        WriteBytes(path, bytes);
        uint64_t fp = 0, size = 0;
        ASSERT_TRUE(FileFingerprint(path, &fp, &size)) << n;
        EXPECT_EQ(size, n);
        EXPECT_EQ(fp, ReferenceFingerprint(bytes)) << n;
        expected.push_back({path, fp});
    }
    // Stored fingerprints must never change: the empty file and one just past a chunk.
    EXPECT_EQ(expected[0].second, 0xdf7e0d5e1495b151ull);
    EXPECT_EQ(expected[4].second, 0x513bcc37130d63fbull);

    // The same results from many threads at once (each has its own buffer).
    std::vector<std::thread> threads;
    std::atomic<int> mismatches{0};
    for (int t = 0; t < 8; ++t)
        threads.emplace_back([&] {
            for (int round = 0; round < 20; ++round)
                for (const auto& [path, fp] : expected) {
                    uint64_t got = 0, size = 0;
                    if (!FileFingerprint(path, &got, &size) || got != fp) ++mismatches;
                }
        });
    for (auto& t : threads) t.join();
    EXPECT_EQ(mismatches.load(), 0);
}

// Fingerprints read side by side must be those read one by one, and a file kept open keeps the
// bytes its fingerprint read: seeded random groups of files around the chunk sizes, with missing
// files and folders among them.
TEST(AtomicFile, FingerprintsSideBySideAreThoseReadAloneAndKeepTheirBytes)
{
    const fs::path dir = zktest::MakeScratchDir("fps");
    std::mt19937 random(70);
    const size_t around[] = {0, 1, 4096, 65535, 65536, 65537, 131071, 131072, 131073, 400000};
    std::vector<std::string> pool;
    for (int i = 0; i < 40; ++i) {
        const size_t n = around[random() % std::size(around)] + (random() % 3 == 0 ? random() % 70000 : 0);
        const std::string path = (dir / ("f" + std::to_string(i))).string();
        WriteBytes(path, PatternBytes(n, uint32_t(random())));
        pool.push_back(path);
    }
    pool.push_back((dir / "missing").string());
    pool.push_back(dir.string());
    std::vector<FingerprintedFile> kept(9);
    for (int round = 0; round < 60; ++round) {
        std::vector<std::string> paths(1 + random() % 9);
        for (std::string& path : paths) path = pool[random() % pool.size()];
        std::vector<FileFingerprintResult> results(paths.size());
        FileFingerprints(paths.data(), paths.size(), results.data());
        // Kept open into entries that held other files before (their buffers and descriptors reused).
        FingerprintFilesKeptOpen(paths.data(), paths.size(), kept.data());
        for (size_t i = 0; i < paths.size(); ++i) {
            uint64_t fp = 0, size = 0;
            const bool ok = FileFingerprint(paths[i], &fp, &size);
            ASSERT_EQ(results[i].ok, ok) << paths[i];
            ASSERT_EQ(kept[i].ok, ok) << paths[i];
            if (!ok) {
                EXPECT_LT(kept[i].fd, 0) << paths[i];
                continue;
            }
            EXPECT_EQ(results[i].fingerprint, fp) << paths[i];
            EXPECT_EQ(results[i].size, size) << paths[i];
            EXPECT_EQ(kept[i].fingerprint, fp) << paths[i];
            EXPECT_EQ(kept[i].size, size) << paths[i];
            EXPECT_EQ(kept[i].modified, FileModifiedTime(paths[i])) << paths[i];
            // The two ends as the file holds them, and the file still open.
            std::ifstream in(paths[i], std::ios::binary);
            const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
            const size_t chunk = kFingerprintChunk;
            EXPECT_EQ(std::string(kept[i].head.begin(), kept[i].head.end()), bytes.substr(0, chunk)) << paths[i];
            EXPECT_EQ(std::string(kept[i].tail.begin(), kept[i].tail.end()),
                      bytes.size() > chunk ? bytes.substr(bytes.size() - chunk) : std::string()) << paths[i];
            char last = 0;
            if (size > 0) {
                ASSERT_EQ(pread(kept[i].fd, &last, 1, off_t(size - 1)), 1) << paths[i];
                EXPECT_EQ(last, bytes.back()) << paths[i];
            }
        }
    }
    for (FingerprintedFile& file : kept) file.Close();
    EXPECT_LT(kept[0].fd, 0);
}

TEST(AtomicFile, FingerprintSeesOnlyEndsAndSize)
{
    const fs::path dir = zktest::MakeScratchDir("fp2");
    const std::string base = PatternBytes(200000, 5);
    auto fingerprintOf = [&](const std::string& bytes) {
        WriteBytes(dir / "x.wav", bytes);
        uint64_t fp = 0, size = 0;
        EXPECT_TRUE(FileFingerprint((dir / "x.wav").string(), &fp, &size));
        return fp;
    };
    const uint64_t original = fingerprintOf(base);
    std::string middle = base, head = base, tail = base;
    middle[100000] ^= 1;
    head[10] ^= 1;
    tail[199999] ^= 1;
    EXPECT_EQ(fingerprintOf(middle), original);
    EXPECT_NE(fingerprintOf(head), original);
    EXPECT_NE(fingerprintOf(tail), original);
    EXPECT_NE(fingerprintOf(base + '\0'), original);

    // Missing files and folders: false, outputs untouched.
    uint64_t fp = 77, size = 88;
    EXPECT_FALSE(FileFingerprint((dir / "missing.wav").string(), &fp, &size));
    EXPECT_FALSE(FileFingerprint(dir.string(), &fp, &size));
    EXPECT_EQ(fp, 77u);
    EXPECT_EQ(size, 88u);
}

TEST(AtomicFile, PipesAndFoldersAreRefusedWithoutWaiting)
{
    const auto dir = zktest::MakeScratchDir("pipe");
    const std::string fifo = (dir / "looks-like.wav").string();
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    uint64_t fp = 7, size = 7;
    EXPECT_FALSE(FileFingerprint(fifo, &fp, &size));  // no writer: a blocking open would hang here
    EXPECT_EQ(fp, 7u);
    EXPECT_EQ(ReadTextFile(fifo), "");
    EXPECT_FALSE(FileFingerprint(dir.string(), &fp, &size));
}
