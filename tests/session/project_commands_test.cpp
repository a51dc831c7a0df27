// New, Open, Save and the recovery restore as the user meets them: prompts, refusals, status
// texts, the lock, the recent list, and the files on disk.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <functional>
#include <filesystem>
#include <string>
#include <vector>

#include "session/recent_projects.h"
#include "export/export_state.h"
#include "model/app_state.h"
#include "model/event_edits.h"
#include "model/undo.h"
#include "library/library_manager.h"
#include "model/auto_save.h"
#include "session/project_commands.h"
#include "session/project_open.h"
#include "model/project_file.h"
#include "model/project_lock.h"
#include "model/project_test_util.h"
#include "base/install_id.h"

namespace fs = std::filesystem;
using zktest::ReadText;

namespace {

struct ProjectCommandsTest : zktest::DocumentTest {
    fs::path dir;
    void SetUp() override
    {
        zktest::DocumentTest::SetUp();
        dir = zktest::MakeScratchDir("commands");
        Reset();
    }
    void TearDown() override
    {
        Reset();
        zktest::DocumentTest::TearDown();
    }
    static void Reset()
    {
        AppState& s = appState;
        s.busyWork.busy = false;  // a "Loading audio" job nobody runs in these tests
        s.busyWork.job = nullptr;
        exportState.exporting = false;
        s.lockPath.clear();
        s.recoveryOfferPath.clear();
        s.recoveryOfferProject.clear();
        s.pendingOpenPath.clear();
        s.unsavedPrompt = 0;
        s.quitAfterPrompt = false;
        s.statusMessage.clear();
        s.recentProjects.clear();
        s.projectSampleRate = 48000;  // opened projects move the engine's rate
        liveMixEngine.sampleRate = 48000;
        liveMixEngine.reverb.sampleRate = 48000;
    }
    // A saved project with two events at path (written by the program itself).
    std::string SavedProject(const std::string& name)
    {
        zktest::ResetDocument();
        activeProject.events = {zktest::MakeEvent(1, 2), zktest::MakeEvent(5, 1)};
        EXPECT_TRUE(SaveProject((dir / name).string()));
        Reset();
        return appState.projectPath;
    }
};

TEST_F(ProjectCommandsTest, SaveThenOpenThenSaveGivesTheSameFile)
{
    zktest::BuildRichProject(dir / "sounds");
    appState.dirty = true;
    appState.projectDescription = "Cue 3";
    ASSERT_TRUE(SaveProject((dir / "Trailer").string()));
    const std::string path = (dir / "Trailer" / "Trailer.zkproj").string();
    EXPECT_EQ(appState.projectPath, path);
    EXPECT_FALSE(appState.dirty);
    EXPECT_EQ(appState.statusMessage, "Project saved");
    EXPECT_EQ(appState.statusMessageTime, 3.0f);
    EXPECT_EQ(appState.lockPath, LockPath(path));
    EXPECT_EQ(appState.recentProjects.front(), path);
    EXPECT_TRUE(fs::exists(dir / "Trailer" / "Audio" / "door.wav"));
    const std::string first = ReadText(path);
    EXPECT_NE(first.find("\"filepath\": \"Audio/door.wav\""), std::string::npos);

    NewProject();
    EXPECT_TRUE(activeProject.events.empty());
    EXPECT_EQ(appState.statusMessage, "New project");
    EXPECT_FALSE(fs::exists(LockPath(path)));
    ASSERT_TRUE(OpenProject(path, "", false));
    EXPECT_EQ(appState.statusMessage, "Project opened");
    EXPECT_EQ(appState.statusMessageTime, 4.0f);
    EXPECT_EQ(appState.projectDescription, "Cue 3");
    EXPECT_EQ(activeProject.events.size(), 3u);
    EXPECT_FALSE(appState.dirty);
    EXPECT_TRUE(appState.busyWork.busy.load());  // "Loading audio" for the built sound
    EXPECT_STREQ(appState.busyWork.label, "Loading audio\xE2\x80\xA6");
    Reset();
    ASSERT_TRUE(SaveProject(path));
    EXPECT_EQ(zktest::FirstDifference(ReadText(path), first), "identical");
}

TEST_F(ProjectCommandsTest, SaveAppendsTheExtension)
{
    ASSERT_TRUE(SaveProject((dir / "Plain").string()));
    EXPECT_EQ(appState.projectPath, (dir / "Plain" / "Plain.zkproj").string());
    ASSERT_TRUE(SaveProject((dir / "Loud.ZKPROJ").string()));
    EXPECT_EQ(appState.projectPath, (dir / "Loud.ZKPROJ" / "Loud.ZKPROJ.zkproj").string());
    EXPECT_FALSE(fs::exists(LockPath((dir / "Plain" / "Plain.zkproj").string())));  // the lock moved
    EXPECT_FALSE(SaveProject(""));
}

TEST_F(ProjectCommandsTest, AFailedSaveKeepsTheFileAndTheDirtyFlag)
{
    const std::string path = SavedProject("Keep");
    const std::string before = ReadText(path);
    for (int i = 0; i < 50; i++) activeProject.events.push_back(zktest::MakeEvent(float(i), 1));
    appState.dirty = true;
    bool saved;
    {
        signal(SIGXFSZ, SIG_IGN);
        rlimit old{};
        getrlimit(RLIMIT_FSIZE, &old);
        rlimit small = old;
        small.rlim_cur = before.size() + 100;
        setrlimit(RLIMIT_FSIZE, &small);
        saved = SaveProject(path);
        setrlimit(RLIMIT_FSIZE, &old);
    }
    EXPECT_FALSE(saved);
    EXPECT_EQ(appState.statusMessage, "Save failed - File too large");
    EXPECT_TRUE(appState.dirty);
    EXPECT_EQ(zktest::FirstDifference(ReadText(path), before), "identical");
}

// A save that runs out of room half way through collecting its sounds: the copies it made go
// again, the message and the log say why (the error of the copy that failed, not of a later call),
// and the previous project stays.
TEST_F(ProjectCommandsTest, AFailedSaveRemovesTheSoundsItCollectedAndSaysWhy)
{
    const std::string path = SavedProject("Full");
    const std::string before = ReadText(path);
    const fs::path audio = fs::path(path).parent_path() / "Audio";
    const std::string small = (dir / "sources" / "tick.wav").string(), large = (dir / "sources" / "rain.wav").string();
    zktest::WriteBytes(small, std::string(200, 't'));
    zktest::WriteBytes(large, std::string(64 * 1024, 'r'));
    for (const std::string& source : {small, large}) {
        Layer layer;
        layer.filepath = source;
        activeProject.layers.push_back(layer);
    }
    for (int i = 0; i < 50; i++) activeProject.events.push_back(zktest::MakeEvent(float(i), 1));
    appState.dirty = true;
    bool saved;
    testing::internal::CaptureStdout();
    {
        signal(SIGXFSZ, SIG_IGN);
        rlimit old{};
        getrlimit(RLIMIT_FSIZE, &old);
        rlimit limit = old;
        limit.rlim_cur = before.size() + 100;  // the small sound fits, the large one and the project do not
        setrlimit(RLIMIT_FSIZE, &limit);
        saved = SaveProject(path);
        setrlimit(RLIMIT_FSIZE, &old);
    }
    const std::string log = testing::internal::GetCapturedStdout();
    EXPECT_FALSE(saved);
    EXPECT_EQ(appState.statusMessage, "Save failed - File too large");
    EXPECT_NE(log.find("[Project] Failed to collect " + large + ": "), std::string::npos) << log;
    EXPECT_EQ(log.find(": Success"), std::string::npos) << "the reason of a later call" << log;
    EXPECT_NE(log.find("removed the 1 audio files this save had collected"), std::string::npos) << log;
    std::error_code ec;
    EXPECT_TRUE(!fs::exists(audio, ec) || fs::is_empty(audio, ec)) << "the collected copies stay on a full disk";
    EXPECT_EQ(zktest::FirstDifference(ReadText(path), before), "identical");
}

// A small file system of its own (tmpfs), unmounted again when the test ends.
struct SmallDisk {
    fs::path root;
    std::string skip;  // why there is none
    SmallDisk(const fs::path& at, const char* size)
    {
        fs::create_directories(at);
        const std::string options = std::string("size=") + size;
        if (mount("tmpfs", at.c_str(), "tmpfs", 0, options.c_str()) != 0)
            skip = std::string("cannot mount a small tmpfs here (") + std::strerror(errno) + "); run as root to test full disks";
        else
            root = at;
    }
    ~SmallDisk()
    {
        if (!root.empty()) umount2(root.c_str(), MNT_DETACH);
    }
};

// A save on a disk that fills while it collects the sounds. When the project file still fits, it is
// written naming the sounds it could not copy where they are, and the save says so: not "Project
// saved", the sounds named, the project left modified. When the file no longer fits either, the
// save fails with the system's own reason, the copy's "No space left on device", and the previous
// file stays.
TEST_F(ProjectCommandsTest, ASaveOnADiskThatFillsSaysWhatWasNotCollected)
{
    SmallDisk disk(dir / "small", "2m");
    if (!disk.skip.empty()) GTEST_SKIP() << disk.skip;
    zktest::ResetDocument();
    std::vector<std::string> sources;
    for (int i = 0; i < 12; i++) {  // 200 KiB each: ten fit into 2 MiB
        sources.push_back((dir / "sources" / ("take" + std::to_string(10 + i) + ".wav")).string());
        zktest::WriteBytes(sources.back(), std::string(200 * 1024, char('a' + i)));
        Layer layer;
        layer.filepath = sources.back();
        activeProject.layers.push_back(layer);
    }
    activeProject.events = {zktest::MakeEvent(1, 2)};
    appState.dirty = true;
    EXPECT_FALSE(SaveProject((disk.root / "Film").string()));
    const std::string path = (disk.root / "Film" / "Film.zkproj").string();
    EXPECT_EQ(appState.statusMessage,
              "Saved, but 2 of 12 sounds were not collected (No space left on device): take20.wav, take21.wav - the "
              "project still uses them outside its folder; save again once that is fixed");
    EXPECT_TRUE(appState.dirty);
    EXPECT_EQ(appState.projectPath, path);
    const std::string written = ReadText(path);
    for (int i = 0; i < 12; i++) {
        const bool collected = i < 10;
        SCOPED_TRACE(sources[size_t(i)]);
        EXPECT_EQ(written.find("\"" + sources[size_t(i)] + "\"") != std::string::npos, !collected);
        EXPECT_EQ(written.find("\"Audio/take" + std::to_string(10 + i) + ".wav\"") != std::string::npos, collected);
        EXPECT_EQ(fs::exists(disk.root / "Film" / "Audio" / ("take" + std::to_string(10 + i) + ".wav")), collected);
    }

    // Now the disk holds no room for the project file either: the collection fails part way again,
    // and the reason given is the copy's, as the system said it.
    const std::string before = ReadText(path);
    const fs::space_info room = fs::space(disk.root);
    zktest::WriteBytes(disk.root / "filler", std::string(size_t(room.available) - 4096, 'f'));
    for (int i = 0; i < 40; i++) activeProject.events.push_back(zktest::MakeEvent(float(i), 1));
    EXPECT_FALSE(SaveProject(path));
    EXPECT_EQ(appState.statusMessage, "Save failed - No space left on device");
    EXPECT_TRUE(appState.dirty);
    EXPECT_EQ(zktest::FirstDifference(ReadText(path), before), "identical");
    for (int i = 10; i < 12; i++)
        EXPECT_FALSE(fs::exists(disk.root / "Film" / "Audio" / ("take" + std::to_string(10 + i) + ".wav")));
    fs::remove(disk.root / "filler");

    // With room again (the disk grown), the next save collects the rest and is a finished save.
    ASSERT_EQ(mount("tmpfs", disk.root.c_str(), "tmpfs", MS_REMOUNT, "size=4m"), 0) << std::strerror(errno);
    EXPECT_TRUE(SaveProject(path));
    EXPECT_EQ(appState.statusMessage, "Project saved");
    EXPECT_FALSE(appState.dirty);
    EXPECT_EQ(ReadText(path).find(sources[11]), std::string::npos);
}

// A save killed while it copies a sound into the collection leaves a temporary; the next open of
// the project and the next save remove it (a copy still being written is left alone).
TEST_F(ProjectCommandsTest, TemporariesOfAKilledCollectionAreRemoved)
{
    const std::string child = (zktest::ExeDir() / "zk_project_save_child").string();
    ASSERT_TRUE(fs::exists(child)) << child;
    const std::string source = (dir / "sources" / "rain.wav").string();
    zktest::WriteBytes(source, std::string(64 * 1024 * 1024, 'r'));  // long enough a copy to be killed in
    const fs::path folder = dir / "Killed";
    for (const bool byOpen : {true, false}) {
        SCOPED_TRACE(byOpen ? "removed by the next open" : "removed by the next save");
        fs::remove_all(folder);
        const std::string target = (folder / "Killed.zkproj").string();
        zktest::ResetDocument();
        activeProject.events = {zktest::MakeEvent(1, 2)};
        ASSERT_TRUE(SaveProject(target));
        const pid_t pid = fork();
        if (pid == 0) execl(child.c_str(), child.c_str(), "collect", target.c_str(), source.c_str(), nullptr);
        ASSERT_GT(pid, 0);
        int status = 0;
        waitpid(pid, &status, 0);
        ASSERT_TRUE(WIFSIGNALED(status)) << "the child was to be killed mid-copy";
        std::vector<fs::path> temps;
        for (const auto& entry : fs::directory_iterator(folder / "Audio"))
            if (entry.path().filename().string().find(".wav.tmp") != std::string::npos) temps.push_back(entry.path());
        ASSERT_EQ(temps.size(), 1u);
        fs::last_write_time(temps[0], fs::file_time_type::clock::now() - std::chrono::minutes(1));
        if (byOpen) {
            EXPECT_TRUE(OpenProject(target, "", false));
        }
        else {
            zktest::ResetDocument();
            EXPECT_TRUE(SaveProject(target));
        }
        EXPECT_FALSE(fs::exists(temps[0])) << temps[0];
    }
}

TEST_F(ProjectCommandsTest, OpenFailuresChangeNothing)
{
    activeProject.events = {zktest::MakeEvent(3, 1)};
    EXPECT_FALSE(OpenProject((dir / "nothing.zkproj").string(), "", false));
    EXPECT_EQ(appState.statusMessage, "File not found");
    EXPECT_EQ(appState.statusMessageTime, 3.0f);

    testing::internal::CaptureStdout();
    EXPECT_FALSE(OpenProject(zktest::ProjectFixture("damaged_mismatched.zkproj"), "", false));
    EXPECT_NE(testing::internal::GetCapturedStdout().find("[Project] " + zktest::ProjectFixture("damaged_mismatched.zkproj") +
                                                          " refused: Project file is damaged - mismatched brackets."),
              std::string::npos)
        << "the log says which file was refused and why";
    EXPECT_EQ(appState.statusMessage,
              "Error: Project file is damaged - mismatched brackets. It was not opened, so nothing is lost; no backup "
              "of it was found");
    EXPECT_EQ(appState.statusMessageTime, 12.0f);
    ASSERT_EQ(activeProject.events.size(), 1u);
    EXPECT_EQ(activeProject.events[0].time, 3.0f);

    // Copies of the fixtures: an open writes its lock beside the file.
    const std::string newer = (dir / "v11_newer.zkproj").string();
    const std::string current = (dir / "v10_current.zkproj").string();
    fs::copy_file(zktest::ProjectFixture("v11_newer.zkproj"), newer);
    fs::copy_file(zktest::ProjectFixture("v10_current.zkproj"), current);
    ASSERT_TRUE(OpenProject(newer, "", false));
    EXPECT_EQ(appState.statusMessage, "Newer version project (saved by v2027.2) - some data may be lost if you save");
    Reset();
    ASSERT_TRUE(OpenProject(current, "", false));
    EXPECT_EQ(appState.statusMessage, "Opened (some files missing)");
    EXPECT_EQ(appState.pendingProjectVideo, (dir / "picture/reel1.mov").string());
    EXPECT_EQ(appState.handleDuration, 2.0f);
    EXPECT_EQ(activeProject.scenes.size(), 1u);
    EXPECT_EQ(liveMixEngine.masterGain.load(), 0.8f);
    EXPECT_EQ(liveMixEngine.busGain[1].load(), 0.7f);
    EXPECT_EQ(appState.projectSampleRate, 96000);
    ReleaseProjectLock();
}

// What belonged to the document being replaced goes with it, by New and by Open alike: trace and
// marker picks (an Import would take those indices from the next project's trace), linked groups,
// the chosen scene and its open name field or background menu, the side tab, and hand-offs naming
// an event of the old document.
TEST_F(ProjectCommandsTest, NewAndOpenLeaveNothingOfThePreviousDocument)
{
    const std::string saved = SavedProject("Plain");
    auto leaveTraces = [] {
        AppState& s = appState;
        s.selectedTraceEvents = {0, 3};
        s.traceContextEvents = {3};
        s.traceBandBaseEvents = {0};
        s.selectedImportedMarkers = {1};
        s.traceContextMarkers = {1};
        s.traceBandBaseMarkers = {1};
        s.traceClickKind = 0;
        s.traceClickIndex = 3;
        s.linkedGroups = {"Footsteps"};
        s.selectedScene = 0;
        s.sceneNameEdit.scene = 0;  // the scene name field still open
        s.sceneNameEdit.open = true;
        s.sceneBackgroundScene = 0;
        s.activeTab = SideTab_Library;
        s.pendingDeleteEvent = 1;
        s.pendingBedLoad = 1;
        s.dirty = false;
    };
    struct Case { const char* name; std::function<bool()> run; };
    const Case cases[] = {{"New", [] { return NewProjectCommand(); }},
                          {"Open", [&] { return OpenProjectCommand(saved) && FinishProjectOpenNow(); }}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        leaveTraces();
        ASSERT_TRUE(c.run());
        const AppState& s = appState;
        EXPECT_TRUE(s.selectedTraceEvents.empty());
        EXPECT_TRUE(s.traceContextEvents.empty());
        EXPECT_TRUE(s.traceBandBaseEvents.empty());
        EXPECT_TRUE(s.selectedImportedMarkers.empty());
        EXPECT_TRUE(s.traceContextMarkers.empty());
        EXPECT_TRUE(s.traceBandBaseMarkers.empty());
        EXPECT_EQ(s.traceClickKind, -1);
        EXPECT_TRUE(s.linkedGroups.empty());
        EXPECT_EQ(s.selectedScene, -1);
        EXPECT_FALSE(s.sceneNameEdit.open);
        EXPECT_EQ(s.sceneBackgroundScene, -1);
        EXPECT_EQ(s.activeTab, SideTab_Events);
        EXPECT_EQ(s.pendingDeleteEvent, -1);
        EXPECT_EQ(s.pendingBedLoad, -1);
    }
    ReleaseProjectLock();
}

TEST_F(ProjectCommandsTest, PromptsAndRefusals)
{
    appState.dirty = true;  // dirty, but nothing to lose: no prompt
    EXPECT_TRUE(NewProjectCommand());
    EXPECT_EQ(appState.unsavedPrompt, 0);
    EXPECT_EQ(appState.statusMessage, "New project");

    const std::string other = SavedProject("Other");
    activeProject.events = {zktest::MakeEvent(1, 1)};
    appState.dirty = true;
    EXPECT_TRUE(OpenProjectCommand(other));
    EXPECT_EQ(appState.unsavedPrompt, 1);
    EXPECT_EQ(appState.pendingOpenPath, other);
    ContinuePendingProjectAction();  // "Discard"
    EXPECT_TRUE(FinishProjectOpenNow());
    EXPECT_EQ(appState.projectPath, other);
    EXPECT_EQ(appState.unsavedPrompt, 0);
    EXPECT_TRUE(appState.pendingOpenPath.empty());
    EXPECT_EQ(activeProject.events.size(), 2u);

    exportState.exporting = true;
    EXPECT_FALSE(NewProjectCommand());
    EXPECT_FALSE(OpenProjectCommand(other));
    EXPECT_EQ(appState.statusMessage, "Wait for the current export or build to finish");
    EXPECT_EQ(activeProject.events.size(), 2u);
    EXPECT_FALSE(OpenProjectCommand(""));
}

TEST_F(ProjectCommandsTest, LocksDecideTheWarningAndTheBackupOffer)
{
    const std::string path = SavedProject("Locked");
    const std::string install = GetInstallId();

    // Our own lock: silent, rewritten.
    zktest::WriteBytes(LockPath(path), "pid=" + std::to_string(getpid()) + "\ninstall=" + install + "\n");
    ASSERT_TRUE(OpenProject(path, "", false));
    EXPECT_EQ(appState.statusMessage, "Project opened");
    EXPECT_EQ(appState.lockPath, LockPath(path));

    // Another window of this installation: opens with the warning.
    const pid_t child = fork();
    if (child == 0) {
        for (;;) pause();
    }
    zktest::WriteBytes(LockPath(path), "pid=" + std::to_string(child) + "\ninstall=" + install + "\n");
    ASSERT_TRUE(OpenProject(path, "", false));
    EXPECT_EQ(appState.statusMessage, "This project is already open in another Zelkora window");
    EXPECT_EQ(appState.statusMessageTime, 10.0f);
    kill(child, SIGKILL);
    waitpid(child, nullptr, 0);

    zktest::WriteBytes(LockPath(path), "pid=1\ninstall=0000000000000000\n");
    ASSERT_TRUE(OpenProject(path, "", false));
    EXPECT_EQ(appState.statusMessage, "This project appears to be open on another computer or user account - saving "
                                      "here can overwrite their changes");

    // A crash left the lock: a newer backup is offered, an older one is not.
    ASSERT_TRUE(AutoSaveProject(path));
    const auto now = fs::file_time_type::clock::now();
    fs::last_write_time(path, now - std::chrono::seconds(60));
    fs::last_write_time(BackupPath(path, 1), now - std::chrono::seconds(120));
    zktest::WriteBytes(LockPath(path), "pid=0\ninstall=" + install + "\n");
    ASSERT_TRUE(OpenProject(path, "", false));
    EXPECT_TRUE(appState.recoveryOfferPath.empty());

    fs::last_write_time(BackupPath(path, 1), now);
    zktest::WriteBytes(LockPath(path), "pid=0\ninstall=" + install + "\n");
    ASSERT_TRUE(OpenProject(path, "", false));
    EXPECT_EQ(appState.recoveryOfferPath, BackupPath(path, 1));
    EXPECT_EQ(appState.recoveryOfferProject, path);
    EXPECT_FALSE(appState.dirty);

    // Restoring it: the project's path, the backup's content, modified.
    ASSERT_TRUE(OpenProject(path, BackupPath(path, 1), false));
    EXPECT_EQ(appState.statusMessage, "Recovered unsaved work - save to keep it");
    EXPECT_TRUE(appState.dirty);
    EXPECT_EQ(appState.projectPath, path);
    EXPECT_TRUE(appState.recoveryOfferPath.empty());
}

TEST_F(ProjectCommandsTest, RestoringAnUntitledSessionStaysUntitled)
{
    const std::string saved = SavedProject("Holder");  // holds a lock that the restore gives up
    activeProject.events = {zktest::MakeEvent(7, 1)};
    appState.dirty = true;
    appState.projectPath.clear();
    ASSERT_TRUE(AutoSaveProject(""));
    const std::string recovered = (dir / "Untitled.recovered-20260102-030405.zkproj").string();
    fs::copy_file(RecoveryPath(), recovered);
    zktest::ResetDocument();
    appState.recentProjects.clear();
    appState.lockPath = LockPath(saved);

    ASSERT_TRUE(OpenProject(recovered, recovered, true));
    EXPECT_TRUE(appState.projectPath.empty());
    EXPECT_TRUE(appState.dirty);
    EXPECT_TRUE(appState.recentProjects.empty());
    EXPECT_TRUE(appState.lockPath.empty());
    EXPECT_FALSE(fs::exists(LockPath(recovered)));
    EXPECT_FALSE(fs::exists(LockPath(saved)));
    ASSERT_EQ(activeProject.events.size(), 1u);
    EXPECT_EQ(activeProject.events[0].time, 7.0f);
    EXPECT_EQ(appState.statusMessage, "Recovered unsaved work - save to keep it");

    // The first save of the restored work drops the untitled recovery file.
    ASSERT_TRUE(SaveProject((dir / "Rescued").string()));
    EXPECT_FALSE(fs::exists(RecoveryPath()));
}

}  // namespace

namespace {

// Seeded projects opened both ways: read on the open's worker and handed over at a frame's start
// (over an open project, which the hand-over leaves to the read to free) and read at once.
// Whatever the project, both leave the same project open, field for field as the file holds it.
std::string ProjectText()
{
    ProjectSaveArgs args;
    args.project = &activeProject;
    return BuildProjectText(args, std::string(), PathRemapTable());
}

// The read's worker hands the open over with copies of the events and layers for the first undo
// snapshot to share. The open goes on changing the project after the worker made them (a library
// filter follows its renamed library), so undo must bring back the project as it opened, and redo
// the edits, exactly.
TEST_F(ProjectCommandsTest, EditsAfterAnOpenUndoAndRedoToTheOpenedProject)
{
    zktest::BuildRichProject(dir / "sounds");
    Project& p = activeProject;
    for (int e = 0; e < 6; e++) {
        p.events.push_back(zktest::MakeEvent(30.0f + 2.0f * float(e), 1.5f));
        for (int k = 0; k < 3; k++) {
            Layer l = zktest::MakeLayer(int32_t(p.events.size() - 1), 30.0f + 2.0f * float(e), 1.0f);
            l.name = "take " + std::to_string(e * 3 + k);
            l.filepath = p.layers[0].filepath;
            l.intGain[k] = 0.5f;
            l.hasIntGain = 1;
            p.layers.push_back(l);
        }
    }
    CopyUtf8ToFixed(p.events[4].libFilter, "Foley");
    libraryManager.libraries.resize(1);
    libraryManager.libraries[0].name = "Foley";
    libraryManager.libraries[0].folder = (dir / "no-such-library").string();
    ASSERT_TRUE(SaveProject((dir / "Reel").string()));
    const std::string path = appState.projectPath;
    NewProject();
    libraryManager.libraries[0].name = "Foley Main";  // renamed since the save
    libraryManager.libraries[0].previousNames = {"Foley"};

    ASSERT_TRUE(OpenProjectCommand(path) && FinishProjectOpenNow());
    Reset();
    ASSERT_STREQ(p.events[4].libFilter, "Foley Main");
    const std::vector<Event> openedEvents = p.events;
    const std::vector<Layer> openedLayers = p.layers;

    PushUndo();  // a drag of the event with the renamed filter and its layers
    p.events[4].time += 0.5f;
    for (Layer& l : p.layers)
        if (l.eventIdx == 4) l.startTime += 0.5f;
    PushUndo();
    DeleteEvent(p, 2);
    const std::vector<Event> editedEvents = p.events;
    const std::vector<Layer> editedLayers = p.layers;

    Undo();
    Undo();
    EXPECT_TRUE(p.events == openedEvents);
    EXPECT_STREQ(p.events[4].libFilter, "Foley Main");
    EXPECT_TRUE(p.layers == openedLayers);
    Redo();
    Redo();
    EXPECT_TRUE(p.events == editedEvents);
    EXPECT_TRUE(p.layers == editedLayers);
    libraryManager.libraries.clear();
    StopProjectOpens();
    ReleaseProjectLock();
}

TEST_F(ProjectCommandsTest, AProjectReadOnTheWorkerOpensAsOneReadAtOnce)
{
    for (uint32_t seed = 1; seed <= 4; seed++) {
        SCOPED_TRACE("seed " + std::to_string(seed));
        uint32_t state = seed * 2654435761u;
        auto next = [&state](uint32_t n) {
            state = state * 1664525u + 1013904223u;
            return (state >> 8) % n;
        };
        zktest::ResetDocument();
        Project& p = activeProject;
        const size_t events = 1 + next(40);
        for (size_t i = 0; i < events; i++) p.events.push_back(zktest::MakeEvent(float(next(600)) * 0.5f, 0.5f + float(next(8))));
        const size_t layers = next(300);
        for (size_t i = 0; i < layers; i++) {
            Layer l;
            l.name = "take " + std::to_string(next(1000));
            l.filepath = (dir / ("s" + std::to_string(next(7)) + ".wav")).string();
            l.eventIdx = int32_t(next(uint32_t(events)));
            l.startTime = p.events[size_t(l.eventIdx)].time + 0.01f * float(next(50));
            l.duration = l.sourceDuration = 0.05f + 0.01f * float(next(300));
            l.track = int32_t(next(12));
            l.layerGain = 0.25f + 0.05f * float(next(20));
            p.layers.push_back(l);
        }
        ASSERT_TRUE(SaveProject((dir / ("Seeded" + std::to_string(seed))).string()));
        Reset();
        const std::string path = appState.projectPath;
        const std::string other = SavedProject("Other" + std::to_string(seed));

        ASSERT_TRUE(OpenProject(path, "", false));
        const std::string atOnce = ProjectText();
        Reset();
        ASSERT_TRUE(OpenProject(other, "", false));
        Reset();
        ASSERT_TRUE(OpenProjectCommand(path) && FinishProjectOpenNow());
        EXPECT_EQ(appState.projectPath, path);
        EXPECT_EQ(activeProject.layers.size(), layers);
        const std::string onWorker = ProjectText();
        EXPECT_EQ(onWorker, atOnce) << zktest::FirstDifference(onWorker, atOnce);
        StopProjectOpens();  // joins the thread that frees the replaced project
        Reset();
    }
    ReleaseProjectLock();
}

}  // namespace
