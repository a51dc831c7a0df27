#include "session/project_open.h"

#include <atomic>
#include <memory>
#include <thread>
#include <vector>

#include "base/paths.h"
#include "base/session_log.h"
#include "model/app_state.h"
#include "model/busy_work.h"
#include "model/project.h"
#include "model/project_loader.h"
#include "model/undo_baseline.h"
#include "session/project_commands.h"

namespace {

// One read: what it was asked to open, its worker, and what the worker made. The worker writes
// result, loaded and baseline before it sets done; the UI thread reads them only after.
struct OpenRead {
    std::string path;
    std::string loadFrom;
    std::string file;  // what is read: loadFrom when given, else path
    bool asUntitled = false;
    std::string name;
    ProjectLoadProgress progress;
    ProjectLoadResult result;
    std::unique_ptr<Project> loaded;
    UndoBaseline baseline;  // what the first edit's undo snapshot shares instead of copying the project
    std::atomic<bool> done{false};
    std::thread worker;

    // A read still held when the program ends without its shutdown (the worker, or the thread that
    // frees a replaced project, may have ended but not been joined) is waited for here.
    ~OpenRead()
    {
        if (worker.joinable()) worker.join();
    }
};

std::unique_ptr<OpenRead> runningRead;
// Stopped reads whose workers have not ended yet; joined by a later frame, never waited for.
std::vector<std::unique_ptr<OpenRead>> stoppedReads;

void ReadOnWorker(OpenRead* read)
{
    auto loaded = std::make_unique<Project>();
    ReadProjectFile(read->result, read->file, *loaded, &read->progress);
    UndoBaseline baseline;
    if (read->result.ok && !read->progress.cancel.load()) baseline = MakeUndoBaseline(*loaded, true);
    // A stopped read frees what it made here, not on the UI thread.
    if (read->progress.cancel.load()) {
        loaded.reset();
        baseline = UndoBaseline();
    }
    read->loaded = std::move(loaded);
    read->baseline = std::move(baseline);
    read->done.store(true);
}

void JoinEndedReads()
{
    for (size_t i = 0; i < stoppedReads.size();) {
        if (!stoppedReads[i]->done.load()) {
            i++;
            continue;
        }
        stoppedReads[i]->worker.join();
        stoppedReads.erase(stoppedReads.begin() + long(i));
    }
}

// Applies the finished running read on the UI thread; true when it opened.
bool ApplyRunningRead()
{
    std::unique_ptr<OpenRead> read = std::move(runningRead);
    if (read->worker.joinable()) read->worker.join();
    Project empty;
    Project& loaded = read->loaded ? *read->loaded : empty;
    const bool opened = ApplyProjectRead(read->path, read->loadFrom, read->asUntitled, read->result, loaded);
    if (opened) OfferUndoBaseline(std::move(read->baseline));
    // The read's project now holds the one it replaced: freed on a thread of its own, joined by a
    // later frame as a stopped read is.
    if (read->loaded) {
        read->done.store(false);
        read->worker = std::thread([r = read.get()] {
            r->loaded.reset();
            r->baseline = UndoBaseline();
            r->done.store(true);
        });
        stoppedReads.push_back(std::move(read));
    }
    return opened;
}

}  // namespace

bool StartProjectOpen(const std::string& path, const std::string& loadFrom, bool asUntitled)
{
    const std::string file = ProjectFileToOpen(path, loadFrom);
    if (file.empty()) return false;
    CancelProjectOpen();
    auto read = std::make_unique<OpenRead>();
    read->path = path;
    read->loadFrom = loadFrom;
    read->file = file;
    read->asUntitled = asUntitled;
    read->name = FileNameOf(path);
    LogLine("[Project] reading %s\n", file.c_str());
    read->worker = std::thread(ReadOnWorker, read.get());
    runningRead = std::move(read);
    return true;
}

bool ProjectOpenPending() { return runningRead != nullptr; }

void CancelProjectOpen()
{
    if (!runningRead) return;
    LogLine("[Project] reading %s stopped\n", runningRead->path.c_str());
    runningRead->progress.cancel.store(true);
    stoppedReads.push_back(std::move(runningRead));
}

bool TakeFinishedProjectOpen()
{
    JoinEndedReads();
    // Busy work reads the open project meanwhile; the read waits for it to end.
    if (!runningRead || !runningRead->done.load() || IsBusy()) return false;
    ApplyRunningRead();
    return true;
}

bool FinishProjectOpenNow()
{
    if (!runningRead) return false;
    return ApplyRunningRead();
}

void StopProjectOpens()
{
    CancelProjectOpen();
    for (std::unique_ptr<OpenRead>& read : stoppedReads) read->worker.join();
    stoppedReads.clear();
}

ProjectOpenStatus CurrentProjectOpenStatus()
{
    ProjectOpenStatus status;
    if (!runningRead) return status;
    const OpenRead& read = *runningRead;
    status.text = "Opening " + read.name + ": ";
    switch (ProjectLoadStage(read.progress.stage.load())) {
    case ProjectLoadStage::Reading: status.text += "reading the file"; break;
    case ProjectLoadStage::Parsing: status.text += "reading its contents"; break;
    case ProjectLoadStage::Building: status.text += "making its events and layers"; break;
    }
    status.text += "\xE2\x80\xA6";
    status.fraction = read.progress.fraction.load();
    return status;
}
