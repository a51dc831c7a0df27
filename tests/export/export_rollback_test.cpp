#include "export/export_rollback.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <unistd.h>
#include <sys/wait.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <thread>
#include <fstream>
#include <map>

#include "app/program_entry.h"
#include "export/bwf_writer.h"
#include "export/pending_exports.h"
#include "export/print_identity.h"
#include "support/test_env.h"

extern char** environ;
namespace fs = std::filesystem;

namespace {

struct ExportTransaction : ::testing::Test {
    fs::path dir = zktest::MakeScratchDir("delivery");
    void SetUp() override { ExportFailureReason.clear(); }
    void TearDown() override
    {
        AvailableDiskBytes = original;
        ExportFailureReason.clear();
    }
    bool (*original)(const std::string&, uint64_t&) = AvailableDiskBytes;
    // Runs the export writer child with these arguments after the folder; its output and status.
    std::string RunChild(const std::vector<std::string>& extra, int& status)
    {
        const std::string child = (zktest::ExeDir() / "zk_export_write_child").string();
        EXPECT_TRUE(fs::exists(child)) << child;
        const std::string output = (dir.parent_path() / "child.out").string();
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 1, output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        std::vector<std::string> args = {child, dir.string()};
        args.insert(args.end(), extra.begin(), extra.end());
        std::vector<char*> argv;
        for (auto& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        pid_t pid = -1;
        status = -1;
        EXPECT_EQ(posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ), 0);
        posix_spawn_file_actions_destroy(&actions);
        if (pid > 0) waitpid(pid, &status, 0);
        return zktest::ReadText(output);
    }
    std::string Put(const std::string& name, const std::string& text)
    {
        const std::string path = (dir / name).string();
        std::ofstream(path) << text;
        return path;
    }
    // What an interrupted export leaves in the folder: set-asides and partial marks.
    std::vector<std::string> Leftovers()
    {
        std::vector<std::string> found;
        for (const auto& entry : fs::recursive_directory_iterator(dir))
            if (entry.path().string().find(".zk-") != std::string::npos) found.push_back(entry.path().string());
        return found;
    }
};

// Every file and folder below root with the file contents ("/" for a folder).
std::map<std::string, std::string> Snapshot(const fs::path& root)
{
    std::map<std::string, std::string> out;
    for (const auto& entry : fs::recursive_directory_iterator(root))
        out[fs::relative(entry.path(), root).string()] = entry.is_directory() ? "/" : zktest::ReadText(entry.path());
    return out;
}

// A writer child that has set the mix in dir aside and holds its export open until a line comes
// on its standard input (input: our end of it, to write to or close).
struct HoldingWriter {
    pid_t pid = -1;
    int input = -1;
    bool setAside = false;
};
HoldingWriter StartHoldingWriter(const fs::path& dir)
{
    HoldingWriter w;
    const std::string child = (zktest::ExeDir() / "zk_export_write_child").string();
    const std::string output = (dir.parent_path() / "holder.out").string();
    int input[2];
    if (pipe(input) != 0) return w;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_adddup2(&actions, input[0], 0);
    posix_spawn_file_actions_addclose(&actions, input[1]);
    std::vector<std::string> args = {child, dir.string(), "100000000", "hold"};
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    const bool spawned = posix_spawn(&w.pid, argv[0], &actions, nullptr, argv.data(), environ) == 0;
    posix_spawn_file_actions_destroy(&actions);
    close(input[0]);
    w.input = input[1];
    if (!spawned) {
        w.pid = -1;
        return w;
    }
    for (int i = 0; i < 2000 && zktest::ReadText(output).find("set aside\n") == std::string::npos; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    w.setAside = zktest::ReadText(output).find("set aside\n") != std::string::npos;
    return w;
}

}  // namespace

TEST_F(ExportTransaction, ReplacedFilesComeBackOnRollbackAndGoOnCommit)
{
    const std::string mix = Put("Mix.wav", "old mix");
    {
        ExportRollback record;
        ASSERT_TRUE(SetAsideExistingOutput(record, mix));
        EXPECT_EQ(zktest::ReadText(mix + ".zk-previous"), "old mix");
        Put("Mix.wav", "new mix");
        // A second set-aside of the same path keeps the version from before the writer started.
        ASSERT_TRUE(SetAsideExistingOutput(record, mix));
        EXPECT_EQ(record.setAside.size(), 1u);
        record.writtenPaths.push_back(mix);
        ASSERT_TRUE(CreateExportFolders(record, (dir / "Tracks/Sub").string()));
        EXPECT_EQ(record.createdFolders.size(), 2u);
    }
    EXPECT_EQ(zktest::ReadText(mix), "old mix");
    EXPECT_FALSE(fs::exists(mix + ".zk-previous"));
    EXPECT_FALSE(fs::exists(dir / "Tracks"));

    ExportRollback record;
    ASSERT_TRUE(SetAsideExistingOutput(record, mix));
    Put("Mix.wav", "new mix");
    record.writtenPaths.push_back(mix);
    CommitExport(record);
    RollbackExport(record);  // no-op once committed
    EXPECT_EQ(zktest::ReadText(mix), "new mix");
    EXPECT_FALSE(fs::exists(mix + ".zk-previous"));
    EXPECT_FALSE(fs::exists(mix + ".zk-replaced"));
}

// With every set-aside name taken (by folders, not by leftovers of an export) the earlier delivery
// is not overwritten: the writer fails.
TEST_F(ExportTransaction, AnOutputThatCannotBeSetAsideIsNotOverwritten)
{
    const std::string mix = Put("Mix.wav", "old mix");
    fs::create_directory(dir / "Mix.wav.zk-previous");
    for (int n = 1; n <= 99; ++n) fs::create_directory(dir / ("Mix.wav.zk-previous" + std::to_string(n)));
    const std::vector<float> samples(480, 0.1f);
    {
        ExportRollback record;
        ExportWriterScope scope(record);
        EXPECT_FALSE(WriteBWFStereo(mix, samples.data(), samples.data(), 480, 48000, 0.0, nullptr, nullptr));
    }
    EXPECT_EQ(zktest::ReadText(mix), "old mix");
    EXPECT_NE(ExportFailureReason.find("could not be set aside"), std::string::npos) << ExportFailureReason;
}

TEST_F(ExportTransaction, DiskSpaceRefusalsAndTheFirstReason)
{
    AvailableDiskBytes = [](const std::string&, uint64_t& bytes) {
        bytes = 40ull << 20;
        return true;
    };
    EXPECT_FALSE(CheckDiskSpaceBeforeExport(dir.string(), "WAV export"));
    EXPECT_EQ(ExportFailureReason, "disk full (40 MB free) - WAV export refused before writing anything");
    EXPECT_FALSE(CheckDiskSpaceBeforeExport(dir.string(), "AAF export"));
    SetExportFailureReason("something else");
    EXPECT_EQ(ExportFailureReason, "disk full (40 MB free) - WAV export refused before writing anything");
    EXPECT_EQ(DiskFullReason("Mix.wav", "a stereo file could not be created"), "disk full (40 MB free)");

    static std::string asked;
    AvailableDiskBytes = [](const std::string& folder, uint64_t& bytes) {
        asked = folder;
        bytes = 300ull << 20;
        return true;
    };
    EXPECT_TRUE(CheckDiskSpaceBeforeExport(dir.string(), "WAV export"));
    EXPECT_EQ(DiskFullReason("Mix.wav", "a stereo file could not be created"), "a stereo file could not be created");
    EXPECT_EQ(asked, ".");
    AvailableDiskBytes = [](const std::string&, uint64_t&) { return false; };
    EXPECT_TRUE(CheckDiskSpaceBeforeExport(dir.string(), "WAV export"));
}

// A writer whose third file hits the file-size limit in a child process: the folder is left
// byte for byte as it was, and the reason of the first failure is the one reported.
TEST_F(ExportTransaction, AFailedWriterLeavesTheFolderAsItWas)
{
    Put("Mix.wav", "the previous delivery");
    Put("Notes.txt", "untouched");
    const auto before = Snapshot(dir);
    int status = 0;
    const std::string log = RunChild({"1000000"}, status);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_NE(log.find("reason=a stereo file was cut short mid-write\n"), std::string::npos) << log;
    EXPECT_NE(log.find("[Export] Rollback: removed 2 files, restored 1 previous"), std::string::npos) << log;
    EXPECT_EQ(Snapshot(dir), before);
}

// A writer killed at chosen points (a write past the file-size limit kills the child): the next
// export puts back an earlier delivery whose replacement never finished, removes partial new files
// and the set-asides of finished ones, says so in the log, and leaves no leftovers behind.
TEST_F(ExportTransaction, AnExportKilledHalfWayIsPutRightByTheNext)
{
    struct Case {
        const char* when;
        const char* limit;
        bool mixIsNew;  // Mix.wav was finished before the kill
    };
    const Case cases[] = {{"while writing Mix.wav", "2000", false}, {"while writing Stems/Big.wav", "200000", true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.when);
        fs::remove_all(dir);
        fs::create_directories(dir);
        Put("Mix.wav", "the previous delivery");
        int status = 0;
        RunChild({c.limit, "kill"}, status);
        ASSERT_TRUE(WIFSIGNALED(status)) << "the child was to be killed mid-write";
        EXPECT_FALSE(Leftovers().empty());

        testing::internal::CaptureStdout();
        RecoverPendingExports();  // what an export does first
        const std::string log = testing::internal::GetCapturedStdout();
        EXPECT_EQ(Leftovers(), std::vector<std::string>{});
        EXPECT_FALSE(fs::exists(dir / "Stems/Big.wav")) << "a partial file under a delivered name";
        if (c.mixIsNew) {
            EXPECT_NE(zktest::ReadText(dir / "Mix.wav").rfind("RIFF", 0), std::string::npos);
            EXPECT_TRUE(fs::exists(dir / "Stems/Dialog.wav"));
            EXPECT_NE(log.find("[Export] recovered " + (dir / "Mix.wav").string() +
                               ": its replacement was complete - removed the earlier delivery kept beside it\n"),
                      std::string::npos) << log;
        }
        else {
            EXPECT_EQ(zktest::ReadText(dir / "Mix.wav"), "the previous delivery");
            EXPECT_NE(log.find("[Export] recovered " + (dir / "Mix.wav").string() +
                               ": an export was interrupted before it finished - put the earlier delivery back\n"),
                      std::string::npos) << log;
        }

        // Killed again, then recovered by the writers of the next export themselves.
        RunChild({c.limit, "kill"}, status);
        const std::string next = RunChild({"100000000"}, status);
        ASSERT_TRUE(WIFEXITED(status));
        EXPECT_EQ(WEXITSTATUS(status), 1) << next;
        EXPECT_NE(next.find("[Export] recovered "), std::string::npos) << next;
        EXPECT_EQ(Leftovers(), std::vector<std::string>{});
        EXPECT_NE(zktest::ReadText(dir / "Stems/Big.wav").rfind("RIFF", 0), std::string::npos);
    }
}

// An export killed half-way is put right by the next start, before any export into its folder:
// the start-up step finds the folder among the exports under way, puts it right off the UI thread
// and logs each step. The folder of a running process's export is left alone.
TEST_F(ExportTransaction, AnExportKilledHalfWayIsPutRightAtTheNextStart)
{
    const InitStep* step = nullptr;
    for (const InitStep& s : FirstFrameInitSteps())
        if (std::string(s.name) == "exports") step = &s;
    ASSERT_NE(step, nullptr);
    auto start = [&] {
        testing::internal::CaptureStdout();
        EXPECT_TRUE(RunInitStep(step->name, step->run));
        JoinPendingExportRecovery();
        return testing::internal::GetCapturedStdout();
    };
    const std::string mix = (dir / "Mix.wav").string();
    struct Case {
        const char* when;
        const char* limit;
        std::string mixLog;
    } cases[] = {
        {"while writing Mix.wav", "2000", "an export was interrupted before it finished - put the earlier delivery back"},
        {"while writing Stems/Big.wav", "200000", "its replacement was complete - removed the earlier delivery kept beside it"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.when);
        fs::remove_all(dir);
        fs::create_directories(dir);
        std::error_code ec;
        fs::remove(PendingExportsFile(), ec);  // what the other tests' killed writers listed
        // Beside it, an export under way (of this process, which holds its lock) into a folder of its own.
        const fs::path busy = dir.string() + "-busy";
        fs::remove_all(busy);
        fs::create_directories(busy);
        std::ofstream(busy / "Take.wav") << "being written";
        std::ofstream(busy / "Take.wav.zk-previous") << "earlier take";
        const int running = NotePendingExport(busy.string());
        ASSERT_NE(running, 0);
        ASSERT_TRUE(NotePendingOutput(running, "previous", (busy / "Take.wav").string(),
                                      (busy / "Take.wav.zk-previous").string(), 12));

        Put("Mix.wav", "the previous delivery");
        int status = 0;
        RunChild({c.limit, "kill"}, status);
        ASSERT_TRUE(WIFSIGNALED(status)) << "the child was to be killed mid-write";
        ASSERT_FALSE(Leftovers().empty());

        const std::string log = start();
        EXPECT_NE(log.find("[Export] recovered " + dir.string() + ": an export into it was interrupted"),
                  std::string::npos) << log;
        EXPECT_NE(log.find("[Export] recovered " + mix + ": " + c.mixLog + "\n"), std::string::npos) << log;
        EXPECT_EQ(Leftovers(), std::vector<std::string>{});
        EXPECT_FALSE(fs::exists(dir / "Stems/Big.wav")) << "a partial file under a delivered name";
        if (c.limit == std::string("2000"))
            EXPECT_EQ(zktest::ReadText(mix), "the previous delivery");
        else
            EXPECT_EQ(zktest::ReadText(mix).rfind("RIFF", 0), 0u);
        EXPECT_EQ(zktest::ReadText(busy / "Take.wav"), "being written");
        EXPECT_EQ(zktest::ReadText(busy / "Take.wav.zk-previous"), "earlier take");

        // Put right once: the list keeps only the running export.
        EXPECT_EQ(start(), "");
        const std::string listed = zktest::ReadText(PendingExportsFile());
        EXPECT_NE(listed.find(busy.string()), std::string::npos) << listed;
        EXPECT_EQ(listed.find(dir.string() + "\r"), std::string::npos) << listed;
        EXPECT_EQ(listed.find(dir.string() + "\n"), std::string::npos) << listed;
        ForgetPendingExport(running);
    }
    std::error_code ec;
    fs::remove(PendingExportsFile(), ec);
}

// An AAF export killed before its session file was finished leaves essence files nothing uses:
// the next start removes them (while each is still what the export wrote), and keeps them when the
// session file that names them was finished.
TEST_F(ExportTransaction, AKilledAafExportLeavesNoUnusedEssence)
{
    struct Case {
        const char* what;
        const char* mode;
        bool changedSince;  // One.wav was written to after the kill
        bool essenceStays;
    } cases[] = {
        {"killed before the session file", "essence", false, false},
        {"killed after the session file", "session", false, true},
        {"an essence file changed since", "essence", true, false},
    };
    const fs::path essence = dir / "Audio Files";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove_all(dir);
        fs::create_directories(dir);
        std::error_code ec;
        fs::remove(PendingExportsFile(), ec);  // what the other tests' killed writers listed
        int status = 0;
        RunChild({"400000", c.mode}, status);
        ASSERT_TRUE(WIFSIGNALED(status)) << "the child was to be killed mid-write";
        ASSERT_TRUE(fs::exists(essence / "One.wav") && fs::exists(essence / "Two.wav"));
        if (c.changedSince) std::ofstream(essence / "One.wav", std::ios::app) << "the user's own bytes";

        testing::internal::CaptureStdout();
        RecoverPendingExports();
        const std::string log = testing::internal::GetCapturedStdout();
        EXPECT_EQ(Leftovers(), std::vector<std::string>{});
        EXPECT_FALSE(fs::exists(essence / "Three.wav")) << log;
        EXPECT_EQ(fs::exists(essence / "One.wav"), c.essenceStays || c.changedSince) << log;
        EXPECT_EQ(fs::exists(essence / "Two.wav"), c.essenceStays) << log;
        EXPECT_EQ(fs::exists(dir / "Session.aaf"), std::string(c.mode) == "session");
        EXPECT_FALSE(fs::exists(PendingExportsFile()));
    }
}

// The export folder is the user's (for a WAV export the folder the name was chosen in): files
// that look like set-asides but were never recorded by an export stay as they are, through an
// export killed half way, the start after it and a whole export.
TEST_F(ExportTransaction, FilesNoExportRecordedAreNeverTouched)
{
    Put("Mix.wav", "the previous delivery");
    fs::create_directories(dir / "Notes/deep/er");
    fs::create_directories(dir / "Photos");
    fs::create_directories(dir / "Stems");
    const std::map<std::string, std::string> users = {
        {"Notes/deep/er/thesis.docx", "chapter one"}, {"Notes/deep/er/thesis.docx.zk-partial", ""},
        {"Photos/holiday.jpg", "the beach"},          {"Photos/holiday.jpg.zk-previous", "the hotel"},
        {"Stems/Old.wav", "an old stem"},              {"Stems/Old.wav.zk-replaced", "an older stem"},
    };
    for (const auto& [name, text] : users) Put(name, text);
    auto usersNow = [&] {
        std::map<std::string, std::string> now;
        for (const auto& entry : users)
            if (fs::exists(dir / entry.first)) now[entry.first] = zktest::ReadText(dir / entry.first);
        return now;
    };
    int status = 0;
    RunChild({"200000", "kill"}, status);
    ASSERT_TRUE(WIFSIGNALED(status)) << "the child was to be killed mid-write";
    EXPECT_EQ(usersNow(), users) << "touched by the start of the export";
    testing::internal::CaptureStdout();
    RecoverPendingExports();
    const std::string log = testing::internal::GetCapturedStdout();
    EXPECT_EQ(usersNow(), users) << "touched by the start-up recovery";
    EXPECT_FALSE(fs::exists(dir / "Stems/Big.wav")) << log;
    EXPECT_FALSE(fs::exists(dir / "Mix.wav.zk-replaced")) << log;
    const std::string next = RunChild({"100000000"}, status);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 1) << next;
    EXPECT_EQ(usersNow(), users) << "touched by the next export";
}

// What the list names is put right only when no one holds its export's lock and the file is still
// what the export left there; a list of the older kind names a folder only and gets nothing touched.
TEST_F(ExportTransaction, OnlyWhatADeadExportRecordedIsPutRight)
{
    const std::string mix = (dir / "Mix.wav").string();
    struct Case {
        const char* what;
        const char* pid;
        const char* kind;     // null: a line of the older list
        const char* aside;    // the recorded set-aside, beside Mix.wav
        const char* asideText;
        const char* size;
        const char* mixAfter;  // what Mix.wav ("half written") holds after the start
        bool asideStays;
        bool lineStays;
    } cases[] = {
        {"a dead export's set-aside", "2147483000", "previous", ".zk-previous", "the previous delivery", "21",
         "the previous delivery", false, false},
        {"a set-aside changed since", "2147483000", "previous", ".zk-previous", "something else", "21", "half written", true,
         false},
        // The id of a live process tells nothing: ids are handed out again, and no lock of the export is held.
        {"an export whose id a running process has now", "1", "previous", ".zk-previous", "the previous delivery", "21",
         "the previous delivery", false, false},
        {"a dead export's partial file", "2147483000", "partial", ".zk-partial", "", "0", nullptr, false, false},
        {"a partial mark with content", "2147483000", "partial", ".zk-partial", "a note", "0", "half written", true, false},
        {"a finished replacement", "2147483000", "replaced", ".zk-replaced", "the previous delivery", "21", "half written",
         false, false},
        {"an older list", "2147483000", nullptr, ".zk-previous", "the previous delivery", "21", "half written", true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove_all(dir);
        fs::create_directories(dir);
        Put("Mix.wav", "half written");
        Put(std::string("Mix.wav") + c.aside, c.asideText);
        std::ofstream list(PendingExportsFile());
        if (c.kind)
            list << c.pid << "\t3\texport\t" << dir.string() << "\n"
                 << c.pid << "\t3\t" << c.kind << "\t" << mix << "\t" << mix << c.aside << "\t" << c.size << "\n";
        else
            list << c.pid << "\t" << dir.string() << "\n";
        list.close();
        testing::internal::CaptureStdout();
        RecoverPendingExports();
        const std::string log = testing::internal::GetCapturedStdout();
        if (c.mixAfter)
            EXPECT_EQ(zktest::ReadText(mix), c.mixAfter) << log;
        else
            EXPECT_FALSE(fs::exists(mix)) << log;
        EXPECT_EQ(fs::exists(mix + c.aside), c.asideStays) << log;
        if (c.asideStays) EXPECT_EQ(zktest::ReadText(mix + c.aside), c.asideText);
        EXPECT_EQ(fs::exists(PendingExportsFile()), c.lineStays);
    }
    std::error_code ec;
    fs::remove(PendingExportsFile(), ec);
}

// Two instances exporting into one folder: the second waits for the first (the delivery-writer
// lock holds between processes) and never takes its live set-aside for a killed export's; when
// the first is killed, the second takes the lock at once and puts back what the first set aside.
TEST_F(ExportTransaction, TwoInstancesExportingIntoOneFolder)
{
    const std::string mix = (dir / "Mix.wav").string();
    for (const bool killFirst : {false, true}) {
        SCOPED_TRACE(killFirst ? "the first is killed" : "the first finishes");
        fs::remove_all(dir);
        fs::create_directories(dir);
        Put("Mix.wav", "the previous delivery");
        RecoverPendingExports();  // what the other tests' killed writers listed
        const HoldingWriter writer = StartHoldingWriter(dir);
        const pid_t first = writer.pid;
        ASSERT_GT(first, 0);
        ASSERT_TRUE(writer.setAside);

        // A start meanwhile finds nothing of an ended process to put right, and does not wait.
        EXPECT_EQ(RecoverPendingExports(), 0);

        std::atomic<bool> begun{false};
        testing::internal::CaptureStdout();
        std::thread second([&] {
            ExportRollback record;
            ExportWriterScope scope(record);
            BeginExportInto(record, dir.string());
            begun = true;
            CommitExport(record);
        });
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        EXPECT_FALSE(begun.load()) << "the second began while the first was writing";
        if (killFirst) kill(first, SIGKILL);
        else (void)!write(writer.input, "\n", 1);
        int status = 0;
        waitpid(first, &status, 0);
        close(writer.input);
        second.join();
        const std::string log = testing::internal::GetCapturedStdout();
        EXPECT_NE(log.find("[Export] another instance (process " + std::to_string(first) + ") is writing deliveries"),
                  std::string::npos) << log;
        if (killFirst) {
            EXPECT_EQ(zktest::ReadText(mix), "the previous delivery") << log;
        }
        else {
            EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1);
            EXPECT_EQ(zktest::ReadText(mix), "the new delivery");
            EXPECT_EQ(log.find("recovered"), std::string::npos) << log;
        }
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(dir)) names.push_back(entry.path().filename().string());
        EXPECT_EQ(names, std::vector<std::string>{"Mix.wav"});
        EXPECT_EQ(zktest::ReadText(PendingExportsFile()).find(dir.string()), std::string::npos);
    }
}

// The start-up recovery and an export started at that moment into the folder it puts right: the
// export waits for the recovery or the recovery for the export (the delivery-writer lock), so the
// recovery never takes the running export's set-aside for a dead run's. Either order ends with
// the new delivery and nothing left over.
TEST(PendingExportsRace, AnExportStartedDuringTheStartRecoveryEndsWhole)
{
    const fs::path dir = zktest::MakeScratchDir("pending-race");
    const std::string mix = (dir / "Mix.wav").string();
    for (int round = 0; round < 20; round++) {
        SCOPED_TRACE(round);
        std::ofstream(mix + ".zk-previous") << "the previous delivery";
        std::ofstream(mix) << "half written";
        // No such process: an export of it was killed with Mix.wav set aside.
        std::ofstream(PendingExportsFile()) << "2147483000\t1\texport\t" << dir.string() << "\n2147483000\t1\tprevious\t"
                                            << mix << "\t" << mix << ".zk-previous\t21\n";
        testing::internal::CaptureStdout();
        StartPendingExportRecovery();
        std::thread exporter([&] {
            ExportRollback record;
            ExportWriterScope scope(record);
            BeginExportInto(record, dir.string());
            if (!SetAsideExistingOutput(record, mix)) return;
            std::ofstream(mix) << "the new delivery";
            NoteWrittenPath(record, mix);
            CommitExport(record);
        });
        exporter.join();
        JoinPendingExportRecovery();
        testing::internal::GetCapturedStdout();
        EXPECT_EQ(zktest::ReadText(mix), "the new delivery");
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(dir)) names.push_back(entry.path().filename().string());
        EXPECT_EQ(names, std::vector<std::string>{"Mix.wav"});
        EXPECT_FALSE(fs::exists(PendingExportsFile())) << zktest::ReadText(PendingExportsFile());
    }
}

// The delivery-writer lock: while one run holds the metadata of a file (from the coding history
// to its reset), another writer waits instead of mixing its file's identity into it.
TEST(DeliveryWriterRace, ASecondRunWaitsForTheMetadataReset)
{
    std::atomic<int> stage{0};
    PrintIdentity id;
    id.printId = std::string(32, 'b');
    id.printRef = "ZKFIRST0";
    SetBWFCodingHistory(id, "mixdown", "1", 48000, 2);
    std::thread other([&] {
        ExportRollback record;
        ExportWriterScope scope(record);  // waits for ResetBWFMetadata below
        stage = 2;
        CommitExport(record);
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(stage.load(), 0);
    EXPECT_EQ(bwfMetadata.printRef, "ZKFIRST0");
    ResetBWFMetadata();
    other.join();
    EXPECT_EQ(stage.load(), 2);
    EXPECT_EQ(ActiveExportRollback, nullptr);
}

namespace {

// The list with every line's process id replaced by pid.
void NameProcessInList(int pid)
{
    const std::string text = zktest::ReadText(PendingExportsFile());
    std::string out;
    size_t at = 0;
    while (at < text.size()) {
        size_t end = text.find('\n', at);
        if (end == std::string::npos) end = text.size();
        const std::string line = text.substr(at, end - at);
        const size_t tab = line.find('\t');
        out += (tab == std::string::npos ? line : std::to_string(pid) + line.substr(tab)) + "\n";
        at = end + 1;
    }
    std::ofstream(PendingExportsFile(), std::ios::trunc) << out;
}

}  // namespace

// A killed export's id is soon another process's (ids are handed out again; a container gives the
// program the same id at every start): its lines are put right all the same, at once, and not
// later over a newer delivery.
TEST_F(ExportTransaction, AKilledExportWhoseIdRunsAgainIsPutRight)
{
    for (const int now : {1, int(getpid()), int(getppid())}) {
        SCOPED_TRACE(now);
        fs::remove_all(dir);
        fs::create_directories(dir);
        std::error_code ec;
        fs::remove(PendingExportsFile(), ec);
        Put("Mix.wav", "the previous delivery");
        int status = 0;
        RunChild({"2000", "kill"}, status);
        ASSERT_TRUE(WIFSIGNALED(status)) << "the child was to be killed mid-write";
        NameProcessInList(now);

        testing::internal::CaptureStdout();
        ExportRollback record;
        {
            ExportWriterScope scope(record);
            BeginExportInto(record, dir.string());  // what the next export does first
            CommitExport(record);
        }
        const std::string log = testing::internal::GetCapturedStdout();
        EXPECT_EQ(zktest::ReadText(dir / "Mix.wav"), "the previous delivery") << log;
        EXPECT_EQ(Leftovers(), std::vector<std::string>{}) << log;
        EXPECT_FALSE(fs::exists(PendingExportsFile())) << zktest::ReadText(PendingExportsFile());
        EXPECT_TRUE(fs::is_empty(PendingExportsFile() + ".locks")) << "a lock file outlived its export";
    }
}

// Two processes: while the exporter runs, its lock keeps the recovery of another away from its
// files, whatever process id its lines name (instances in two containers sharing the state folder
// cannot see each other's ids); once it is killed, the next recovery puts its folder right.
TEST_F(ExportTransaction, AnotherProcessKeepsItsExportWhileItRuns)
{
    const std::string mix = (dir / "Mix.wav").string();
    std::error_code ec;
    fs::remove(PendingExportsFile(), ec);
    Put("Mix.wav", "the previous delivery");
    const HoldingWriter writer = StartHoldingWriter(dir);
    const pid_t holder = writer.pid;
    ASSERT_GT(holder, 0);
    ASSERT_TRUE(writer.setAside);
    NameProcessInList(2147483000);  // an id no process here has

    testing::internal::CaptureStdout();
    std::atomic<int> recovered{-1};
    std::thread recovery([&] { recovered = RecoverPendingExports(); });
    for (int i = 0; i < 100 && recovered.load() < 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_EQ(recovered.load(), 0) << "the recovery did not leave a running export alone";
    EXPECT_EQ(zktest::ReadText(mix), "the new delivery, half");
    EXPECT_EQ(zktest::ReadText(mix + ".zk-previous"), "the previous delivery");
    kill(holder, SIGKILL);
    int status = 0;
    waitpid(holder, &status, 0);
    close(writer.input);
    recovery.join();
    EXPECT_EQ(RecoverPendingExports(), 1);
    const std::string log = testing::internal::GetCapturedStdout();
    EXPECT_EQ(zktest::ReadText(mix), "the previous delivery") << log;
    EXPECT_EQ(Leftovers(), std::vector<std::string>{}) << log;
    EXPECT_FALSE(fs::exists(PendingExportsFile()));
}

// A list this program did not write (edited, restored from a backup, brought from another
// computer) names two paths in a line: nothing is done to them unless they are an output inside the
// export's folder and its set-aside under the name the exporter gives it.
TEST_F(ExportTransaction, AListNamingOtherFilesTouchesNothing)
{
    const fs::path outside = dir.string() + "-users";
    const std::string mix = (dir / "Mix.wav").string();
    struct Case {
        const char* what;
        const char* kind;
        std::string output, aside;
        const char* size;
    } cases[] = {
        {"a set-aside that is another file", "previous", mix, (outside / "Photo.jpg").string(), "9"},
        {"an output outside the folder", "previous", (outside / "Notes.txt").string(),
         (outside / "Notes.txt.zk-previous").string(), "9"},
        {"an output that climbs out of the folder", "partial", (dir / "../" / (outside.filename().string() + "/thesis.docx")).string(),
         (dir / "../" / (outside.filename().string() + "/thesis.docx.zk-partial")).string(), "0"},
        {"a set-aside of another kind's name", "replaced", mix, mix + ".zk-previous", "9"},
        {"a set-aside number no exporter gives", "previous", mix, mix + ".zk-previous007", "9"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove_all(dir);
        fs::remove_all(outside);
        fs::create_directories(dir);
        fs::create_directories(outside);
        Put("Mix.wav", "new mix!!");
        for (const char* name : {"Photo.jpg", "Notes.txt", "Notes.txt.zk-previous", "thesis.docx"})
            std::ofstream(outside / name) << "user data";
        std::ofstream(outside / "thesis.docx.zk-partial");
        if (c.aside.rfind(dir.string(), 0) == 0) std::ofstream(c.aside) << "old mix!!";
        const auto before = std::make_pair(Snapshot(dir), Snapshot(outside));
        std::ofstream(PendingExportsFile(), std::ios::trunc)
            << "2147483000\t5\texport\t" << dir.string() << "\n2147483000\t5\t" << c.kind << "\t" << c.output << "\t"
            << c.aside << "\t" << c.size << "\n";
        testing::internal::CaptureStdout();
        RecoverPendingExports();
        const std::string log = testing::internal::GetCapturedStdout();
        EXPECT_EQ(std::make_pair(Snapshot(dir), Snapshot(outside)), before) << log;
        EXPECT_NE(log.find("not files an export writes there - left alone"), std::string::npos) << log;
        EXPECT_FALSE(fs::exists(PendingExportsFile()));
    }
    fs::remove_all(outside);
}
