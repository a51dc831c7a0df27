#include "export/export_rollback.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <spawn.h>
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
        RecoverInterruptedExports(dir.string());  // what an export does first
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
        // Beside it, an export of a process that runs (process 1 always does) into a folder of its own.
        const fs::path busy = dir.string() + "-busy";
        fs::remove_all(busy);
        fs::create_directories(busy);
        std::ofstream(busy / "Take.wav") << "being written";
        std::ofstream(busy / "Take.wav.zk-previous") << "earlier take";
        std::ofstream(PendingExportsFile()) << "1\t" << busy.string() << "\n";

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
    }
    std::error_code ec;
    fs::remove(PendingExportsFile(), ec);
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
        std::ofstream(PendingExportsFile()) << "2147483000\t" << dir.string() << "\n";  // no such process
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
