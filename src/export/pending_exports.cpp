#include "export/pending_exports.h"

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

#include "base/atomic_file.h"
#include "base/paths.h"
#include "base/text_utils.h"
#include "platform/thread_runners.h"
#include "export/export_rollback.h"
#include "platform/process_liveness.h"
#include "platform/process_lock.h"
#include "base/session_log.h"

namespace {

std::mutex listMutex;  // one change of the list at a time in this process
std::thread recoveryThread;
std::atomic<int> lastExportNumber{0};

struct PendingLine {
    int32_t pid = 0;
    int number = 0;  // 0: a line of an older list, which names a folder only
    std::vector<std::string> fields;  // after the process id and the export number, unescaped
    std::string text;                 // the line as stored
};

// The list is changed by one process at a time: its lock file beside it.
struct ListLock {
    ListLock(const std::string& path) : guard(listMutex) { LockProcessFile(path + ".lock", file); }
    ~ListLock() { UnlockProcessFile(file); }
    std::lock_guard<std::mutex> guard;
    ProcessFileLock file;
};

std::vector<std::string> SplitTabs(const std::string& text)
{
    std::vector<std::string> parts;
    size_t at = 0;
    for (;;) {
        const size_t tab = text.find('\t', at);
        parts.push_back(text.substr(at, tab == std::string::npos ? std::string::npos : tab - at));
        if (tab == std::string::npos) return parts;
        at = tab + 1;
    }
}

bool ParseNumber(const std::string& text, long& value)
{
    if (text.empty() || text.size() > 10 || text.find_first_not_of("0123456789") != std::string::npos) return false;
    value = std::strtol(text.c_str(), nullptr, 10);
    return value >= 1 && value <= INT32_MAX;
}

std::vector<PendingLine> ReadList(const std::string& path)
{
    std::vector<PendingLine> lines;
    const std::string text = ReadTextFile(path);
    size_t at = 0;
    std::string_view raw;
    while (NextLine(text, at, raw)) {
        PendingLine line;
        line.text = std::string(raw);
        std::vector<std::string> parts = SplitTabs(line.text);
        long pid = 0, number = 0;
        if (parts.size() < 2 || !ParseNumber(parts[0], pid)) continue;  // not a line we write
        line.pid = int32_t(pid);
        if (parts.size() >= 4 && ParseNumber(parts[1], number)) {
            line.number = int(number);
            for (size_t i = 2; i < parts.size(); ++i) line.fields.push_back(UnescapeTsvField(parts[i]));
        }
        else {
            line.fields.push_back(line.text.substr(parts[0].size() + 1));
        }
        lines.push_back(std::move(line));
    }
    return lines;
}

bool WriteList(const std::string& path, const std::vector<PendingLine>& lines)
{
    if (lines.empty()) {
        std::error_code ec;
        std::filesystem::remove(path, ec);
        return !ec;
    }
    std::string text;
    for (const PendingLine& line : lines) text += line.text + "\n";
    return WriteFileAtomically(path, text);
}

bool AppendLine(const std::string& path, int number, const std::vector<std::string>& fields)
{
    std::string text = std::to_string(CurrentProcessId()) + "\t" + std::to_string(number);
    for (const std::string& field : fields) text += "\t" + EscapeTsvField(field);
    ListLock lock(path);
    return AppendLineToFile(path, text);
}

bool IsOutputKind(const std::string& kind)
{
    return kind == "previous" || kind == "replaced" || kind == "partial" || kind == "written";
}

// Puts right what one dead export recorded: for each output, the last thing the export did to it.
void RecoverExport(const std::vector<PendingLine>& lines)
{
    const PendingLine& first = lines.front();
    if (first.number == 0) {
        // An older list named the folder only: nothing tells what in it is this program's.
        LogLine("[Export] an export into %s was interrupted (process %d) - nothing recorded to put right\n",
                    first.fields[0].c_str(), first.pid);
        return;
    }
    std::string folder, session;
    std::map<std::string, const PendingLine*> lastOf;  // output -> its last line
    std::vector<std::string> order;
    for (const PendingLine& line : lines) {
        if (line.fields[0] == "export") folder = line.fields[1];
        if (line.fields[0] == "session" && line.fields.size() >= 2) session = line.fields[1];
        if (!IsOutputKind(line.fields[0]) || line.fields.size() < 4) continue;
        if (!lastOf.count(line.fields[1])) order.push_back(line.fields[1]);
        lastOf[line.fields[1]] = &line;
    }
    LogLine("[Export] recovered %s: an export into it was interrupted (process %d) - putting it right\n",
                folder.c_str(), first.pid);
    // The new files of an export that serve a session file (the AAF export's essence) are of no use
    // when that file never finished: the earlier session, put back, does not name them.
    bool sessionFinished = session.empty();
    if (!session.empty() && lastOf.count(session)) {
        const std::string& kind = lastOf[session]->fields[0];
        sessionFinished = kind == "replaced" || kind == "written";
    }
    for (const std::string& output : order) {
        const PendingLine& line = *lastOf[output];
        const uint64_t size = std::strtoull(line.fields[3].c_str(), nullptr, 10);
        const bool unused = line.fields[0] == "written" && !sessionFinished;
        RecoverSetAside(unused ? "unused" : line.fields[0], output, line.fields[2], size);
    }
}

}  // namespace

std::string PendingExportsFile()
{
    const std::string folder = LocalAppDataFolder("");
    return folder.empty() ? std::string() : folder + "/pending_exports.txt";
}

int NotePendingExport(const std::string& folder)
{
    const std::string path = PendingExportsFile();
    if (path.empty() || folder.empty()) return 0;
    const int number = ++lastExportNumber;
    return AppendLine(path, number, {"export", folder}) ? number : 0;
}

bool NotePendingOutput(int exportNumber, const char* kind, const std::string& output, const std::string& setAside,
                       uint64_t size)
{
    const std::string path = PendingExportsFile();
    if (path.empty() || exportNumber <= 0) return false;
    return AppendLine(path, exportNumber, {kind, output, setAside, std::to_string(size)});
}

void ForgetPendingExport(int exportNumber)
{
    const std::string path = PendingExportsFile();
    if (path.empty() || exportNumber <= 0) return;
    ListLock lock(path);
    std::vector<PendingLine> lines = ReadList(path), kept;
    for (PendingLine& line : lines)
        if (line.pid != CurrentProcessId() || line.number != exportNumber) kept.push_back(std::move(line));
    if (kept.size() != lines.size() && !WriteList(path, kept))
        LogLine("[Export] could not update %s\n", path.c_str());
}

int RecoverPendingExports(bool ownToo)
{
    const std::string path = PendingExportsFile();
    if (path.empty()) return 0;
    // Nothing of an ended process listed: nothing to wait for (another instance may be exporting,
    // and this start, or this instance's exit, must not wait for it).
    bool anyEnded = false;
    {
        ListLock lock(path);
        for (const PendingLine& line : ReadList(path))
            anyEnded = anyEnded || (line.pid == CurrentProcessId() ? ownToo : !ProcessIsRunning(line.pid));
    }
    if (!anyEnded) return 0;
    // No export of another process runs meanwhile (nor, for ownToo, of this one).
    struct WriterLock {
        WriterLock() { AcquireDeliveryWriter(); }
        ~WriterLock() { ReleaseDeliveryWriter(); }
    } writer;
    std::vector<PendingLine> listed;
    {
        ListLock lock(path);
        listed = ReadList(path);
    }
    // Dead exports, keyed by process and export number, their lines in file order.
    std::map<std::pair<int32_t, int>, std::vector<PendingLine>> dead;
    std::map<int32_t, bool> running;
    for (const PendingLine& line : listed) {
        const bool own = line.pid == CurrentProcessId();
        if (!running.count(line.pid)) running[line.pid] = own ? !ownToo : ProcessIsRunning(line.pid);
        if (!running[line.pid]) dead[{line.pid, line.number}].push_back(line);
    }
    for (const auto& entry : dead) RecoverExport(entry.second);
    if (!dead.empty()) {
        ListLock lock(path);
        std::vector<PendingLine> lines = ReadList(path), kept;
        for (PendingLine& line : lines)
            if (!dead.count({line.pid, line.number})) kept.push_back(std::move(line));
        if (!WriteList(path, kept)) LogLine("[Export] could not update %s\n", path.c_str());
    }
    std::fflush(stdout);
    return int(dead.size());
}

void StartPendingExportRecovery()
{
    if (recoveryThread.joinable()) return;
    recoveryThread = std::thread([] { RunThreadGuarded("export recovery", [] { RecoverPendingExports(); }); });
}

void JoinPendingExportRecovery()
{
    if (recoveryThread.joinable()) recoveryThread.join();
}
