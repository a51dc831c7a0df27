#pragma once
// Every writer of delivered files is a transaction: existing outputs are set aside before they are
// replaced, what the writer creates is listed, and it either commits or rolls everything back.
// The first failure reason of an export and the disk-space checks live here too.

#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

// An earlier output moved out of the way of its replacement.
struct SetAsideOutput {
    std::string target;
    std::string path;   // where it waits: path + ".zk-previous<n>", then ".zk-replaced"
    uint64_t size = 0;  // its size, which the recovery after a kill checks
};

struct ExportRollback {
    std::vector<std::string> writtenPaths;    // files written, in order
    std::vector<std::string> createdFolders;  // folders created, in creation order
    std::vector<SetAsideOutput> setAside;     // in move order
    std::vector<std::string> partialMarks;    // new outputs marked partial until their writer finishes
    int pendingExport = 0;                    // its number among the exports under way (BeginExportInto)
    bool committed = false;
    bool rolledBack = false;
    std::mutex mutex;  // the export's worker threads list and set aside files at the same time

    ExportRollback() = default;
    ExportRollback(const ExportRollback&) = delete;
    ExportRollback& operator=(const ExportRollback&) = delete;
    ~ExportRollback();
};

// The record of the writer that is running; null when none runs.
extern ExportRollback* ActiveExportRollback;
// The first non-empty reason reported during the export (cleared by the export job at its start).
extern std::string ExportFailureReason;

// Bytes available to this user on the volume of folder; false when the query fails. Tests replace it.
extern bool (*AvailableDiskBytes)(const std::string& folder, uint64_t& bytes);

// Moves an existing file at path to path + ".zk-previous" (or ".zk-previous1" .. "99"). False when
// an existing file could not be set aside (nothing was moved). A path with nothing there gets the
// empty mark path + ".zk-partial" instead. Each is recorded among the exports under way before it
// is done, so that a start after a kill puts back exactly what this export set aside.
bool SetAsideExistingOutput(ExportRollback& record, const std::string& path);
// Lists a file the writer created (once). Its writer has finished: the set-aside becomes
// path + ".zk-replaced", or the partial mark goes.
void NoteWrittenPath(ExportRollback& record, const std::string& path);
// Puts right one output that an export killed half way recorded (see pending_exports.h): an
// earlier delivery set aside for a replacement that never finished is put back, a partial new file
// is removed, an earlier delivery kept beside a finished replacement is removed, a finished new
// file is kept ("written") or, when the session file it served never finished, removed ("unused",
// only while it still has the size it was written with); an earlier delivery set aside by an export
// that had committed is removed ("dropped", only while it has its recorded size); a finished new
// file of an export that records its prints before it commits, which the ledger does not hold, is
// removed ("unrecorded", only while it has the size it was written with). Only when the
// set-aside is still what the export left (a regular file of the recorded size; the partial mark
// empty); anything else is left alone. Each step is logged.
void RecoverSetAside(const std::string& kind, const std::string& output, const std::string& setAside, uint64_t size);
// The start of the record's export into folder, before anything there is set aside: puts right
// what killed exports of other processes recorded, then lists this one among the exports under way
// until the record commits or rolls back (see pending_exports.h).
void BeginExportInto(ExportRollback& record, const std::string& folder);
// Names the session file that the record's other new files (the AAF export's essence) serve: a
// kill before that file is finished leaves them unused, and the recovery removes them.
void NoteSessionFile(ExportRollback& record, const std::string& sessionPath);
void CommitExport(ExportRollback& record);
// While alive, step runs on this thread in CommitExport just before the writer commits, its files
// final under their names: an export records its prints there, so that a kill around the commit
// leaves each delivered file on record. The previous step comes back on leaving.
class BeforeExportCommit {
public:
    explicit BeforeExportCommit(std::function<void()> step);
    ~BeforeExportCommit();
    BeforeExportCommit(const BeforeExportCommit&) = delete;
    BeforeExportCommit& operator=(const BeforeExportCommit&) = delete;

private:
    std::function<void()> step_;
    std::function<void()>* previous_;
};
// Called once a writer has committed. Null in the program; the kill tests stop a child process there.
extern void (*ExportCommittedHook)();
// Called at a step inside the commit ("earlier deliveries removed": the set-asides are gone, the
// export still listed). Null in the program; the kill tests stop a child process there.
extern void (*ExportCommitStepHook)(const char* step);
void RollbackExport(ExportRollback& record);
void SetExportFailureReason(const std::string& text);
// While alive, the failure reasons of this thread go to sink (the first one only) instead of the
// export's: a worker writing one file of a kind keeps its reason for the export thread, which
// reports the first failure in file order.
class FailureReasonCapture {
public:
    explicit FailureReasonCapture(std::string& sink);
    ~FailureReasonCapture();
    FailureReasonCapture(const FailureReasonCapture&) = delete;
    FailureReasonCapture& operator=(const FailureReasonCapture&) = delete;

private:
    std::string* previous_;
};
// what: "WAV export" or "AAF export". False (with a reason) when under 64 MiB are free.
bool CheckDiskSpaceBeforeExport(const std::string& folder, const char* what);
// "disk full (N MB free)" when the file's volume has under 256 MiB free, else fallback.
std::string DiskFullReason(const std::string& path, const std::string& fallback);

// Creates folder and its missing parents, listing every folder it created in the record.
bool CreateExportFolders(ExportRollback& record, const std::string& folder);

// Serialises the writers of delivered files (export, bounce, variations, AAF): the broadcast
// metadata, the RF64 switch, the pending clip iXML and the active rollback serve one run at a
// time. Held by one thread; recursive. It holds between processes too (the lock file
// "delivery_writer.lock" in the state folder): two instances never set aside or put back files at
// the same time, and the start-up recovery of one never meets a live export of another.
void AcquireDeliveryWriter();
void ReleaseDeliveryWriter();
// A worker thread writing files for the thread that holds the delivery-writer lock: while alive,
// Acquire/ReleaseDeliveryWriter on this thread do nothing (the holder waits for its workers).
class DeliveryWriterDelegate {
public:
    DeliveryWriterDelegate();
    ~DeliveryWriterDelegate();
    DeliveryWriterDelegate(const DeliveryWriterDelegate&) = delete;
    DeliveryWriterDelegate& operator=(const DeliveryWriterDelegate&) = delete;
};

// One writer's transaction: holds the delivery-writer lock, makes record the active rollback and
// puts the previous one back on leaving, rolling the record back first unless committed.
class ExportWriterScope {
public:
    explicit ExportWriterScope(ExportRollback& record);
    ~ExportWriterScope();
    ExportWriterScope(const ExportWriterScope&) = delete;
    ExportWriterScope& operator=(const ExportWriterScope&) = delete;

private:
    ExportRollback* record_;
    ExportRollback* previous_;
};
