// Backups, auto-save and the recovery of untitled work.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/resource.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <random>
#include <thread>
#include <cmath>
#include <ctime>
#include <filesystem>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "base/paths.h"
#include "session/recent_projects.h"
#include "model/app_state.h"
#include "model/auto_save.h"
#include "base/json_reader.h"
#include "model/project_lock.h"
#include "model/project_test_util.h"
#include "base/install_id.h"

namespace fs = std::filesystem;

namespace {

// Returns -1 when the value cannot be read. The tests only save positive durations, so a negative
// result marks a missing or damaged backup.
float SavedDuration(const std::string& path)
{
    return JsonAsNumber(JsonMember(ParseJson(zktest::ReadText(path)), "totalDuration"), -1.0f);
}

// Writes beyond `bytes` fail (EFBIG) while it lives, for this process only.
struct FileSizeLimit {
    rlimit saved{};
    explicit FileSizeLimit(rlim_t bytes)
    {
        // By default SIGXFSZ ends the process; ignored, the write past the limit returns an error
        // that the code under test can handle.
        signal(SIGXFSZ, SIG_IGN);
        getrlimit(RLIMIT_FSIZE, &saved);
        rlimit limit = saved;
        // Only the soft limit is lowered. The hard limit stays as it was, so the destructor may
        // raise the soft one again without privileges.
        limit.rlim_cur = bytes;
        setrlimit(RLIMIT_FSIZE, &limit);
    }
    ~FileSizeLimit() { setrlimit(RLIMIT_FSIZE, &saved); }
};

// Moves the modification time `age` into the past, so a test can age a file without waiting.
void SetAge(const fs::path& path, std::chrono::hours age)
{
    fs::last_write_time(path, fs::file_time_type::clock::now() - age);
}

struct AutoSaveTest : zktest::DocumentTest {
    fs::path dir;
    void SetUp() override
    {
        zktest::DocumentTest::SetUp();
        dir = zktest::MakeScratchDir("autosave");
        std::error_code ec;
        // The recovery folder lies outside the scratch directory, so a file left by an earlier
        // test would be offered in this one. The error code overload keeps a failed removal from
        // throwing.
        fs::remove_all(fs::path(AppDataFolder()) / "Recovery", ec);
        appState.lockPath.clear();
        appState.recoveryOfferPath.clear();
        appState.recoveryOfferProject.clear();
    }
    void TearDown() override
    {
        appState.lockPath.clear();
        appState.recoveryOfferPath.clear();
        zktest::DocumentTest::TearDown();
    }
};

TEST_F(AutoSaveTest, ElevenAutoSavesLeaveTenBackupsNewestFirst)
{
    const std::string project = (dir / "Film" / "mix.zkproj").string();
    zktest::WriteBytes(project, "the project file itself");
    appState.projectPath = project;
    appState.dirty = true;
    for (int i = 1; i <= 11; i++) {
        activeProject.totalDuration = float(100 + i);
        // A non-zero start value, so the check below shows that the save itself resets the timer.
        appState.autoSaveTimer = 5;
        testing::internal::CaptureStdout();
        ASSERT_TRUE(AutoSaveProject(project));
        // Logged as every save of a project file is, then as the backup it is.
        EXPECT_EQ(testing::internal::GetCapturedStdout(),
                  "[Project] Saved " + BackupPath(project, 1) + " - 0 audio files collected\n[AutoSave] Backed up to " +
                      BackupPath(project, 1) + "\n");
        EXPECT_EQ(appState.autoSaveTimer, 0);
    }
    EXPECT_EQ(BackupPath(project, 1), (dir / "Film" / "Backups" / "mix.backup1.zkproj").string());
    // The saves hold 101 to 111, so backup n holds 112 - n: backup 1 has 111, backup 10 has 102,
    // and the first save, 101, has been dropped.
    for (int n = 1; n <= 10; n++) EXPECT_EQ(SavedDuration(BackupPath(project, n)), float(100 + 12 - n)) << n;
    EXPECT_FALSE(fs::exists(BackupPath(project, 11)));
    EXPECT_EQ(std::distance(fs::directory_iterator(dir / "Film" / "Backups"), fs::directory_iterator()), 10);
    EXPECT_EQ(zktest::ReadText(project), "the project file itself");
    // A backup does not count as saving the project: the file keeps its old text and the work
    // stays dirty. The lock taken is the project's, not one for the backup.
    EXPECT_TRUE(appState.dirty);
    EXPECT_EQ(appState.lockPath, LockPath(project));
}

TEST_F(AutoSaveTest, AFailedAutoSaveKeepsEveryBackup)
{
    const std::string project = (dir / "Film" / "mix.zkproj").string();
    for (int i = 1; i <= 10; i++) {
        activeProject.totalDuration = float(i);
        ASSERT_TRUE(AutoSaveProject(project));
    }
    activeProject.totalDuration = 99.0f;
    {
        // The limit lives only in this block, so it is lifted again before the backups are
        // checked.
        FileSizeLimit limit(256);  // the new backup cannot be written
        EXPECT_FALSE(AutoSaveProject(project));
    }
    // Backup n still holds 11 - n, from 10 down to 1. The numbers did not shift and 99 appears
    // nowhere, so a failed write must leave the rotation undone.
    for (int n = 1; n <= 10; n++) EXPECT_EQ(SavedDuration(BackupPath(project, n)), float(11 - n)) << n;
    for (const auto& entry : fs::directory_iterator(dir / "Film" / "Backups"))
        EXPECT_EQ(entry.path().filename().string().find(".tmp"), std::string::npos);
}

// A kill between the rotation and the new backup's rename leaves one number missing: the next
// auto-save closes that gap instead of dropping the oldest backup and carrying the gap up, so
// repeated kills never thin the backups out.
TEST_F(AutoSaveTest, AMissingBackupIsFilledByTheNextRotation)
{
    const std::string project = (dir / "Film" / "mix.zkproj").string();
    // Covers a gap at the newest number, at the oldest and in between.
    for (int missing : {1, 2, 5, 9, 10}) {
        SCOPED_TRACE(missing);
        fs::remove_all(dir / "Film" / "Backups");
        for (int i = 1; i <= 10; i++) {
            activeProject.totalDuration = float(i);
            ASSERT_TRUE(AutoSaveProject(project));
        }
        fs::remove(BackupPath(project, missing));  // what the killed rotation left
        activeProject.totalDuration = 50.0f;
        ASSERT_TRUE(AutoSaveProject(project));
        // Newest first: the new one, then every earlier one but the missing, none dropped.
        std::vector<float> expected = {50.0f};
        // Before the new save, backup n holds 11 - n. With backup 2 missing, 9 is lost and the
        // result is 50, 10, 8, 7 and so on down to 1. One new value and nine survivors make
        // exactly ten, so 1 must not fall off the end.
        for (int n = 1; n <= 10; n++)
            if (n != missing) expected.push_back(float(11 - n));
        expected.resize(10);
        for (int n = 1; n <= 10; n++) EXPECT_EQ(SavedDuration(BackupPath(project, n)), expected[size_t(n - 1)]) << n;
    }
}

// By hand (ZK_KILL_RUNS=<kills>, ZK_KILL_SEED=<seed>): a window auto-saving one project over and
// over, killed at a random moment each time. The project file is never touched, every backup left
// reads whole, newest first, and at most the one a rotation was moving is missing.
TEST_F(AutoSaveTest, AutoSavesKilledAtRandomMomentsKeepEveryBackupWhole)
{
    const char* runsText = std::getenv("ZK_KILL_RUNS");
    if (!runsText) GTEST_SKIP() << "by hand: ZK_KILL_RUNS=<kills>";
    // atoi gives 0 for text that is not a number, and the lower bound turns that into one run.
    const int runs = std::max(1, std::atoi(runsText));
    const char* seedText = std::getenv("ZK_KILL_SEED");
    // The fixed default seed repeats the same sequence of delays, though where each kill lands
    // still depends on the machine.
    std::mt19937 random(seedText ? uint32_t(std::atoi(seedText)) : 85u);
    const std::string project = (dir / "Film" / "mix.zkproj").string();
    zktest::WriteBytes(project, "the project file itself");
    appState.projectPath = project;
    for (int i = 0; i < 400; i++) activeProject.events.push_back(zktest::MakeEvent(float(i), 1));  // a save of some size
    const auto started = std::chrono::steady_clock::now();
    for (int i = 1; i <= 10; i++) {
        activeProject.totalDuration = float(i);
        ASSERT_TRUE(AutoSaveProject(project));
    }
    // Average time of one save over the ten above. It scales the random delay below, so that kills
    // land inside saves on fast and slow machines alike.
    const int64_t saveMicros =
        std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - started).count() / 10;

    int touched = 0, torn = 0, outOfOrder = 0, gaps = 0, tooFew = 0;
    // Continues after the durations 1 to 10 already saved. Durations only ever grow, so a newer
    // backup must hold a larger number.
    float next = 11.0f;
    for (int run = 0; run < runs; run++) {
        const pid_t child = fork();
        if (child == 0) {
            // The child never leaves this loop, so it cannot run on into the test's checks. It
            // works on its own copy of memory; only the files it writes are seen by the parent.
            for (float d = next;; d += 1.0f) {
                activeProject.totalDuration = d;
                AutoSaveProject(project);
            }
        }
        // Between zero and three average saves, so the kill may hit the first save or a later one,
        // at any step of it.
        std::this_thread::sleep_for(
            std::chrono::microseconds(std::uniform_int_distribution<int64_t>(0, saveMicros * 3)(random)));
        kill(child, SIGKILL);
        // Waits until the child is really gone, so nothing writes to the backups while they are
        // read.
        waitpid(child, nullptr, 0);

        if (zktest::ReadText(project) != "the project file itself") touched++;
        float previous = 1e9f, newest = 0.0f;
        int present = 0, missing = 0;
        for (int n = 1; n <= 10; n++) {
            if (!fs::exists(BackupPath(project, n))) {
                missing++;
                continue;
            }
            present++;
            const float d = SavedDuration(BackupPath(project, n));
            // An unreadable backup gives -1 and counts as torn. The others must fall strictly from
            // one number to the next, so a duplicate counts as well: 15, 14, 14 is one out of
            // order.
            if (d < 0.0f) torn++;
            else if (!(d < previous)) outOfOrder++;
            else previous = d;
            newest = std::max(newest, d);
        }
        // A single missing number is what a kill in mid-rotation may leave. Two would mean that a
        // gap was not closed by a later rotation.
        gaps += missing > 1;
        tooFew += present < 9;
        // Starts above the newest duration found on disk, as the child's own count was lost with
        // it.
        next = newest + 1.0f;
    }
    std::printf("auto-save kills: %d runs (an auto-save takes %lld us), %d project files touched, %d backups torn, %d "
                "out of order, %d runs with over one backup missing, %d with under nine\n",
                runs, (long long)saveMicros, touched, torn, outOfOrder, gaps, tooFew);
    EXPECT_EQ(touched + torn + outOfOrder + gaps + tooFew, 0);
}

TEST_F(AutoSaveTest, LongNamesKeepTheirBackupSuffix)
{
    // The stem is 236 bytes: 200, then three two-byte characters, then 30. Those characters fill
    // bytes 200 to 205, so a cut after 201, 203 or 205 bytes would split one.
    const std::string stem = std::string(200, 'x') + "\xC3\xA9\xC3\xA9\xC3\xA9" + std::string(30, 'y');
    const std::string project = (dir / (stem + ".zkproj")).string();
    std::set<std::string> names;
    for (int n = 1; n <= 10; n++) {
        const std::string name = fs::path(BackupPath(project, n)).filename().string();
        EXPECT_LE(name.size(), 255u);
        // ".backup1.zkproj" is 15 bytes and ".backup10.zkproj" is 16. The suffix must survive
        // whole, so any shortening has to come out of the stem.
        EXPECT_EQ(name.substr(name.size() - (n == 10 ? 16 : 15)), ".backup" + std::to_string(n) + ".zkproj");
        EXPECT_EQ(Utf8CutLength(name, name.size()), name.size());  // not cut inside a character
        names.insert(name);
    }
    // Shortening must not make two numbers share a name, or one backup would overwrite another.
    EXPECT_EQ(names.size(), 10u);
    // Real saves show that the file system accepts these names and that rotation still finds them:
    // eleven saves leave ten files.
    for (int i = 0; i < 11; i++) ASSERT_TRUE(AutoSaveProject(project));
    EXPECT_EQ(std::distance(fs::directory_iterator(dir / "Backups"), fs::directory_iterator()), 10);
}

TEST_F(AutoSaveTest, UntitledWorkGoesToTheRecoveryFile)
{
    appState.dirty = true;
    AutoSaveTick();  // untitled and without events: nothing to keep
    EXPECT_FALSE(fs::exists(RecoveryPath()));

    activeProject.events.push_back(zktest::MakeEvent(1, 2));
    AutoSaveTick();
    ASSERT_TRUE(fs::exists(RecoveryPath()));
    EXPECT_EQ(RecoveryPath(), (fs::path(AppDataFolder()) / "Recovery" / "Untitled.recovery.zkproj").string());
    EXPECT_EQ(ProjectLockState(RecoveryPath()), ProjectLock_Free);  // this process holds it
    // The recovery file has its own lock, which is not recorded as the lock of an open project.
    EXPECT_TRUE(appState.lockPath.empty());
    EXPECT_TRUE(EmergencyAutoSave());

    // Removes the file together with its lock, so a later start finds neither.
    DiscardRecoveryFile();
    EXPECT_FALSE(fs::exists(RecoveryPath()));
    EXPECT_FALSE(fs::exists(LockPath(RecoveryPath())));
}

TEST_F(AutoSaveTest, RecoveryFileOfACrashIsOffered)
{
    zktest::WriteBytes(RecoveryPath(), "{}");
    // A window of this installation still editing it: left alone.
    const pid_t child = fork();
    // The child only has to stay alive, giving the lock below the pid of a running process that is
    // not this one.
    if (child == 0) {
        for (;;) pause();
    }
    // The lock names both the pid and the installation, as a pid only says something about a
    // process on the machine that wrote it.
    zktest::WriteBytes(LockPath(RecoveryPath()), "pid=" + std::to_string(child) + "\ninstall=" + GetInstallId() + "\n");
    OfferUntitledRecovery();
    EXPECT_TRUE(appState.recoveryOfferPath.empty());
    EXPECT_TRUE(fs::exists(RecoveryPath()));
    kill(child, SIGKILL);
    // A killed child stays a zombie until it is reaped, and its pid could still pass for a running
    // process.
    waitpid(child, nullptr, 0);

    // Its process has ended: the file becomes an offered copy.
    OfferUntitledRecovery();
    const std::string offered = appState.recoveryOfferPath;
    ASSERT_FALSE(offered.empty());
    EXPECT_TRUE(appState.recoveryOfferProject.empty());
    // Named by the local time of the offer: "Untitled.recovered-YYYYmmdd-HHMMSS.zkproj".
    const std::string name = fs::path(offered).filename().string();
    ASSERT_TRUE(std::regex_match(name, std::regex(R"(Untitled\.recovered-\d{8}-\d{6}\.zkproj)"))) << name;
    std::tm stamp{};
    // 19 is the length of "Untitled.recovered-", so parsing starts at the year.
    ASSERT_NE(strptime(name.c_str() + 19, "%Y%m%d-%H%M%S", &stamp), nullptr);
    // -1 lets mktime work out daylight saving itself. The zero from the initializer would mean
    // standard time and put the result an hour off in summer.
    stamp.tm_isdst = -1;
    EXPECT_LE(std::abs(std::difftime(std::mktime(&stamp), std::time(nullptr))), 60.0) << name;
    EXPECT_EQ(zktest::ReadText(offered), "{}");
    EXPECT_FALSE(fs::exists(RecoveryPath()));
    EXPECT_FALSE(fs::exists(LockPath(RecoveryPath())));

    // A second crash in the same second does not replace the first copy.
    zktest::WriteBytes(RecoveryPath(), "{\"second\": 1}");
    OfferUntitledRecovery();
    // The offer moves to the newer copy under another name, and the first keeps its content.
    EXPECT_NE(appState.recoveryOfferPath, offered);
    EXPECT_EQ(zktest::ReadText(offered), "{}");
}

// A copy exactly 30 days old is kept (only older ones go); of two copies of the same time, the
// first the walk meets is offered.
TEST_F(AutoSaveTest, OfferedCopiesAtTheBoundaryAndTies)
{
    const fs::path folder = fs::path(RecoveryPath()).parent_path();
    const fs::path edge = folder / "Untitled.recovered-20250101-000000.zkproj";
    zktest::WriteBytes(edge, "{}");
    // The check reads the clock itself: repeat until no second ticked between setting the age and
    // reading the result.
    bool pinned = false;
    for (int attempt = 0; attempt < 5 && !pinned; attempt++) {
        const std::time_t before = std::time(nullptr);
        // The first entry is the access time, the second the modification time: 2592000 is 30 * 24
        // * 3600 seconds. Both have zero nanoseconds, so the age is exact to the second.
        const timespec times[2] = {{before, 0}, {before - 2592000, 0}};
        ASSERT_EQ(utimensat(AT_FDCWD, edge.c_str(), times, 0), 0);
        appState.recoveryOfferPath.clear();
        OfferUntitledRecovery();
        // If a second ticked, the file may have counted as older than 30 days, so this attempt is
        // not judged.
        if (std::time(nullptr) != before) continue;
        pinned = true;
        EXPECT_TRUE(fs::exists(edge)) << "30 days to the second is not more than 30 days";
        EXPECT_EQ(appState.recoveryOfferPath, edge.string());
    }
    EXPECT_TRUE(pinned) << "the clock never held still for a check";
    // Removed so that only the two tied copies are left to choose from.
    fs::remove(edge);

    const fs::path a = folder / "Untitled.recovered-20260101-000000.zkproj";
    const fs::path b = folder / "Untitled.recovered-20260101-000001.zkproj";
    for (const fs::path& p : {a, b}) {
        zktest::WriteBytes(p, "{}");
        fs::last_write_time(p, fs::file_time_type::clock::now() - std::chrono::hours(1));
    }
    // The two clock readings in the loop differ slightly; copying the time makes a true tie.
    fs::last_write_time(b, fs::last_write_time(a));
    std::string first;
    // The order of a directory walk is unspecified, so the test looks up which copy comes first
    // instead of assuming it. The folder does not change before the offer, which should meet them
    // in the same order.
    for (const auto& e : fs::directory_iterator(folder))
        if (e.path() == a || e.path() == b) {
            first = e.path().string();
            break;
        }
    appState.recoveryOfferPath.clear();
    OfferUntitledRecovery();
    EXPECT_EQ(appState.recoveryOfferPath, first);
}

TEST_F(AutoSaveTest, OldOfferedCopiesAreRemovedAtStartUp)
{
    const fs::path folder = fs::path(RecoveryPath()).parent_path();
    const fs::path young = folder / "Untitled.recovered-20260101-000000.zkproj";
    const fs::path middle = folder / "Untitled.recovered-20251201-000000.zkproj";
    const fs::path old = folder / "Untitled.recovered-20251001-000000.zkproj";
    const fs::path other = folder / "notes.zkproj";
    for (const fs::path& p : {young, middle, old, other}) zktest::WriteBytes(p, "{}");
    SetAge(young, std::chrono::hours(24 * 2));
    SetAge(middle, std::chrono::hours(24 * 10));
    SetAge(old, std::chrono::hours(24 * 40));
    // As old as the copy that is removed, but without the "Untitled.recovered-" name: clean-up
    // must leave other files in the folder alone.
    SetAge(other, std::chrono::hours(24 * 40));
    OfferUntitledRecovery();
    EXPECT_FALSE(fs::exists(old));
    EXPECT_TRUE(fs::exists(middle));
    EXPECT_TRUE(fs::exists(other));
    // Two copies remain, 2 and 10 days old, and the younger one is offered.
    EXPECT_EQ(appState.recoveryOfferPath, young.string());
    EXPECT_TRUE(appState.recoveryOfferProject.empty());
}

}  // namespace
