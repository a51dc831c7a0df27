#include "export/pending_exports.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <thread>
#include <vector>

#include "base/atomic_file.h"
#include "base/paths.h"
#include "platform/thread_runners.h"
#include "export/export_rollback.h"
#include "platform/process_liveness.h"

namespace {

std::mutex listMutex;  // one change of the list at a time in this process
std::thread recoveryThread;

struct PendingLine {
    int32_t pid = 0;
    std::string folder;
    std::string text;  // the line as stored
};

std::vector<PendingLine> ReadList(const std::string& path)
{
    std::vector<PendingLine> lines;
    const std::string text = ReadTextFile(path);
    size_t at = 0;
    while (at < text.size()) {
        size_t end = text.find('\n', at);
        if (end == std::string::npos) end = text.size();
        PendingLine line;
        line.text = text.substr(at, end - at);
        at = end + 1;
        const size_t tab = line.text.find('\t');
        if (tab == std::string::npos || tab == 0 || tab + 1 == line.text.size()) continue;  // not a line we write
        char* digitsEnd = nullptr;
        const long pid = std::strtol(line.text.c_str(), &digitsEnd, 10);
        if (digitsEnd != line.text.c_str() + tab || pid < 1 || pid > INT32_MAX) continue;
        line.pid = int32_t(pid);
        line.folder = line.text.substr(tab + 1);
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

std::string LineFor(int32_t pid, const std::string& folder) { return std::to_string(pid) + "\t" + folder; }

// Removes the first line whose text is text; false when there was none.
bool RemoveLine(std::vector<PendingLine>& lines, const std::string& text)
{
    for (auto it = lines.begin(); it != lines.end(); ++it)
        if (it->text == text) {
            lines.erase(it);
            return true;
        }
    return false;
}

}  // namespace

std::string PendingExportsFile()
{
    const std::string folder = LocalAppDataFolder("");
    return folder.empty() ? std::string() : folder + "/pending_exports.txt";
}

bool NotePendingExport(const std::string& folder)
{
    const std::string path = PendingExportsFile();
    if (path.empty() || folder.empty() || folder.find_first_of("\r\n") != std::string::npos) return false;
    std::lock_guard<std::mutex> lock(listMutex);
    std::vector<PendingLine> lines = ReadList(path);
    lines.push_back({CurrentProcessId(), folder, LineFor(CurrentProcessId(), folder)});
    return WriteList(path, lines);
}

void ForgetPendingExport(const std::string& folder)
{
    const std::string path = PendingExportsFile();
    if (path.empty()) return;
    std::lock_guard<std::mutex> lock(listMutex);
    std::vector<PendingLine> lines = ReadList(path);
    if (RemoveLine(lines, LineFor(CurrentProcessId(), folder))) WriteList(path, lines);
}

int RecoverPendingExports()
{
    const std::string path = PendingExportsFile();
    if (path.empty()) return 0;
    // No export of this process runs meanwhile: its own lines are a dead run's.
    struct WriterLock {
        WriterLock() { AcquireDeliveryWriter(); }
        ~WriterLock() { ReleaseDeliveryWriter(); }
    } writer;
    std::vector<PendingLine> stale;
    {
        std::lock_guard<std::mutex> lock(listMutex);
        for (PendingLine& line : ReadList(path))
            if (line.pid == CurrentProcessId() || !ProcessIsRunning(line.pid)) stale.push_back(std::move(line));
    }
    for (const PendingLine& line : stale) {
        std::printf("[Export] recovered %s: an export into it was interrupted (process %d) - putting it right\n",
                    line.folder.c_str(), line.pid);
        RecoverInterruptedExports(line.folder);
    }
    if (!stale.empty()) {
        std::lock_guard<std::mutex> lock(listMutex);
        std::vector<PendingLine> lines = ReadList(path);
        for (const PendingLine& line : stale) RemoveLine(lines, line.text);
        if (!WriteList(path, lines)) std::printf("[Export] could not update %s\n", path.c_str());
    }
    std::fflush(stdout);
    return int(stale.size());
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
