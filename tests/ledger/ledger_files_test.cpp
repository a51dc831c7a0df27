#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <thread>

#include "base/atomic_file.h"
#include "base/paths.h"
#include "base/text_utils.h"
#include "ledger/ledger_files.h"
#include "ledger_test_util.h"
#include "support/test_env.h"

namespace fs = std::filesystem;

namespace {

struct LedgerFiles : zktest::LedgerTest {};

TEST_F(LedgerFiles, RecordPathTable)
{
    const std::string id = "0123456789abcdef0123456789abcdef";
    EXPECT_EQ(GetPrintRecordPath(id, "2026-12-11T08:05:00Z"), "records/2026/12/" + id + ".json");
    EXPECT_EQ(GetPrintRecordPath(id, ""), "records/unknown/00/" + id + ".json");
    EXPECT_EQ(GetPrintRecordPath(id, "2026/12/11"), "records/unknown/00/" + id + ".json");
    EXPECT_EQ(GetPrintsDir(), AppDataFolder() + "/Prints");
}

TEST_F(LedgerFiles, RowParserFieldCountsAndEscapes)
{
    LedgerIndexRow row;
    row.printId = "0123456789abcdef0123456789abcdef";
    row.printToken = "~ZK00000000";
    row.outputName = "Door\tSlam \\ take\n2";
    row.durationSec = 1234567.0f;
    row.startTC = 93.75f;
    row.sampleRate = 48000;
    row.channels = 2;
    row.outputHash = "00000000000000ff";
    row.pcmHash = "not a hash\tx";  // never shapes the row
    row.recordPath = "records/2026/12/x.json";
    const std::string line = FormatLedgerIndexLine(row);
    EXPECT_NE(line.find("\t1.23457e+06\t93.75\t48000\t2\t"), std::string::npos) << line;

    LedgerIndexRow back;
    ASSERT_TRUE(ParseLedgerIndexRow(line, back));
    EXPECT_EQ(back.outputName, row.outputName);
    EXPECT_EQ(back.outputHash, "00000000000000ff");
    EXPECT_EQ(back.pcmHash, "");
    EXPECT_EQ(back.recordPath, row.recordPath);
    EXPECT_FLOAT_EQ(back.startTC, 93.75f);

    // 16 fields are refused, an 18th is ignored, an empty printId is refused.
    const std::string sixteen = line.substr(0, line.rfind('\t'));
    EXPECT_FALSE(ParseLedgerIndexRow(sixteen, back));
    EXPECT_TRUE(ParseLedgerIndexRow(line + "\textra", back));
    EXPECT_EQ(back.recordPath, row.recordPath);
    EXPECT_FALSE(ParseLedgerIndexRow("\t" + line.substr(line.find('\t') + 1), back));
}

TEST_F(LedgerFiles, IndexHeaderDecidesWhetherItIsRead)
{
    const std::string prints = GetPrintsDir();
    fs::create_directories(prints);
    std::vector<LedgerIndexRow> rows;
    EXPECT_FALSE(ReadLedgerIndex(rows));  // missing

    WriteFileAtomically(GetLedgerIndexPath(), "#zk_print_index\tv2\n");
    std::string out = zktest::Captured([&] { EXPECT_FALSE(ReadLedgerIndex(rows)); });
    EXPECT_NE(out.find("[Ledger] index header mismatch (#zk_print_index\\tv2) - rebuild required"), std::string::npos);

    WriteFileAtomically(GetLedgerIndexPath(), "something else entirely\n");
    out = zktest::Captured([&] { EXPECT_FALSE(ReadLedgerIndex(rows)); });
    EXPECT_EQ(out, "");

    LedgerIndexRow row;
    row.printId = "0123456789abcdef0123456789abcdef";
    WriteFileAtomically(GetLedgerIndexPath(), std::string(kLedgerIndexHeader) + "\n# comment\n\nshort\trow\n" +
                                                  FormatLedgerIndexLine(row) + "\n");
    ASSERT_TRUE(ReadLedgerIndex(rows));
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].printId, row.printId);
}

void SetAge(const std::string& path, int seconds)
{
    const auto when = std::chrono::system_clock::now() - std::chrono::seconds(seconds);
    const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(when.time_since_epoch()).count();
    struct timespec times[2];
    times[0].tv_sec = times[1].tv_sec = time_t(ns / 1000000000);
    times[0].tv_nsec = times[1].tv_nsec = long(ns % 1000000000);
    ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
}

// The index lock's holder keeps its holder file locked: a lock whose holder file no one holds is
// taken over at once, whatever process now has the id it names (this one's included); one with no
// such file (unnamed, or an older program's naming a process id alone) once it is stale; a live
// holder in another process is waited for, and a writer that could not get it appends anyway.
TEST_F(LedgerFiles, DeadHoldersAreTakenOverAndLiveOnesWaitedFor)
{
    const std::string prints = GetPrintsDir();
    const std::string lockPath = prints + "/index.lock";
    auto makeLock = [&](const std::string& holder, int ageSeconds) {
        fs::create_directories(lockPath + "/inside");
        if (!holder.empty()) WriteFileAtomically(lockPath + "/holder", holder);
        SetAge(lockPath, ageSeconds);
    };
    const std::string self = std::to_string(getpid());
    struct Case {
        const char* what;
        std::string holder;  // empty: names none
        int ageSeconds;
        bool takenAtOnce;
    } cases[] = {
        {"a holder that has ended, its id now a running process's", "1\theld\n", 0, true},
        {"a holder that has ended, its id now this process's", self + "\theld\n", 0, true},
        {"an unnamed stale lock", "", 31, true},
        {"an older program's stale lock", "1\n", 31, true},
        {"an unnamed fresh lock", "", 29, false},
        {"an older program's fresh lock", "2147483000\n", 0, false},
    };
    const int64_t wait = LedgerLockWaitNanos;
    LedgerLockWaitNanos = 200'000'000;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        makeLock(c.holder, c.ageSeconds);
        const std::string out = zktest::Captured([&] {
            LedgerIndexLock lock(prints);
            EXPECT_EQ(lock.locked, c.takenAtOnce);
            EXPECT_EQ(fs::exists(lockPath + "/inside"), !c.takenAtOnce);  // taken over, not joined
            if (c.takenAtOnce) EXPECT_EQ(ReadTextFile(lockPath + "/holder"), self + "\theld\n");
        });
        EXPECT_EQ(out.find("index lock busy - appending unlocked (rebuild will heal)") == std::string::npos,
                  c.takenAtOnce) << out;
        EXPECT_EQ(fs::exists(lockPath), !c.takenAtOnce);  // released
        fs::remove_all(lockPath);
    }

    // Another process holding it: waited for while it runs, taken at once when it is killed.
    int ready[2];
    ASSERT_EQ(pipe(ready), 0);
    const pid_t holder = fork();
    if (holder == 0) {
        LedgerIndexLock lock(prints);
        (void)!write(ready[1], lock.locked ? "1" : "0", 1);
        for (;;) pause();
    }
    close(ready[1]);
    char locked = 0;
    ASSERT_EQ(read(ready[0], &locked, 1), 1);
    close(ready[0]);
    ASSERT_EQ(locked, '1');
    const std::string out = zktest::Captured([&] {
        LedgerIndexLock lock(prints);
        EXPECT_FALSE(lock.locked);
    });
    EXPECT_NE(out.find("[Ledger] index lock busy - appending unlocked (rebuild will heal)\n"), std::string::npos) << out;
    EXPECT_TRUE(fs::exists(lockPath + "/holder"));
    kill(holder, SIGKILL);
    waitpid(holder, nullptr, 0);
    {
        const auto start = std::chrono::steady_clock::now();
        LedgerIndexLock lock(prints);
        EXPECT_TRUE(lock.locked);
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(150));
    }
    LedgerLockWaitNanos = wait;
    EXPECT_FALSE(fs::exists(lockPath));
}

// The lock folder is named only once its holder file is in it and held, and goes from its name
// before it is emptied: a writer killed at any point leaves either no lock, one the next writer
// takes at once, or a folder under another name, which a later lock removes once it is old and
// no one holds it. A writer meanwhile never finds the lock without its holder.
TEST_F(LedgerFiles, ALockIsNeverFoundWithoutItsHolderAndKilledWritersFoldersGo)
{
    const std::string prints = GetPrintsDir();
    const std::string lockPath = prints + "/index.lock";
    fs::create_directories(prints);
    struct Left {
        const char* name;
        bool withHolder;
        int ageSeconds;
        bool removed;
    } left[] = {
        {"index.lock.new4242-17", false, 60, true},   // killed before its holder was made
        {"index.lock.new4242-18", true, 60, true},    // killed before it was named
        {"index.lock.gone4242-19", true, 60, true},   // killed while it was emptied
        {"index.lock.gone4242-20", false, 60, true},
        {"index.lock.new4242-21", false, 0, false},   // a writer making its own right now
        {"index.lock.older", false, 60, false},       // not a name a writer gives
    };
    for (const Left& l : left) {
        const std::string folder = prints + "/" + l.name;
        fs::create_directories(folder);
        if (l.withHolder) WriteFileAtomically(folder + "/holder", "1\theld\n");
        SetAge(folder, l.ageSeconds);
    }
    {
        LedgerIndexLock lock(prints);
        EXPECT_TRUE(lock.locked);
    }
    for (const Left& l : left) EXPECT_EQ(fs::exists(prints + "/" + l.name), !l.removed) << l.name;
    EXPECT_FALSE(fs::exists(lockPath));

    // A watcher that looks at the lock while writers take and release it.
    std::atomic<bool> done{false};
    int withoutHolder = 0, seen = 0;
    std::thread watcher([&] {
        while (!done.load()) {
            // The folder itself, held open, so that it cannot be another under the same name.
            const int folder = open(lockPath.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
            if (folder < 0) continue;
            struct stat holder, opened, named;
            const bool missing = fstatat(folder, "holder", &holder, 0) != 0;
            const bool stillNamed = fstat(folder, &opened) == 0 && stat(lockPath.c_str(), &named) == 0 &&
                                    opened.st_ino == named.st_ino && opened.st_dev == named.st_dev;
            close(folder);
            if (!stillNamed) continue;
            seen++;
            withoutHolder += missing;
        }
    });
    for (int i = 0; i < 2000; i++) LedgerIndexLock lock(prints);
    done.store(true);
    watcher.join();
    EXPECT_GT(seen, 0);
    EXPECT_EQ(withoutHolder, 0) << "of " << seen << " looks at a held lock";
}

TEST_F(LedgerFiles, LibraryNameIsTheLongestRootPrefix)
{
    const std::vector<std::string> roots = {"D:/SFX", "", "D:/SFX/Foley", "/home/u/Sounds/"};
    EXPECT_EQ(LibraryNameForPath("D:/SFX/Foley/step.wav", roots), "Foley");
    EXPECT_EQ(LibraryNameForPath("D:/SFX/Door/slam.wav", roots), "SFX");
    EXPECT_EQ(LibraryNameForPath("D:/SFX2/x.wav", roots), "SFX");  // a text prefix is enough
    EXPECT_EQ(LibraryNameForPath("/home/u/Sounds/a.wav", roots), "");  // root ends with a separator
    EXPECT_EQ(LibraryNameForPath("E:/other.wav", roots), "");
}

TEST_F(LedgerFiles, EnsureTsvHeaderOnlyCreates)
{
    const std::string prints = GetPrintsDir();
    fs::create_directories(prints);
    EnsureTsvHeader(GetLedgerIndexPath(), kLedgerIndexHeader);
    EXPECT_EQ(ReadTextFile(GetLedgerIndexPath()), std::string(kLedgerIndexHeader) + "\n");
    WriteFileAtomically(GetLedgerIndexPath(), "kept\n");
    EnsureTsvHeader(GetLedgerIndexPath(), kLedgerIndexHeader);
    EXPECT_EQ(ReadTextFile(GetLedgerIndexPath()), "kept\n");
}

}  // namespace
