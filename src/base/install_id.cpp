/*
 * Reads the installation's id from its file, or makes and stores a new one, then serves it from
 * memory for the rest of the run.
 */
#include "base/install_id.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <system_error>

#include "base/atomic_file.h"
#include "base/paths.h"
#include "base/text_utils.h"

namespace fs = std::filesystem;

namespace {

bool IsInstallId(const std::string& text)
{
    return text.size() == 16 &&
           std::all_of(text.begin(), text.end(), [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

}  // namespace

std::string GetInstallId()
{
    static std::string cached;  // made once per run, on the UI thread
    if (!cached.empty()) return cached;
    std::string folder = AppDataFolder();
    std::string id;
    if (!folder.empty()) {
        std::ifstream in(folder + "/install_id");
        std::string line;
        if (in && std::getline(in, line)) {
            // getline strips only the newline, so with CRLF line ends 16 digits arrive as 17
            // characters and would fail the check.
            if (!line.empty() && line.back() == '\r') line.pop_back();
            // Malformed content leaves id empty, so the block below makes a new id and rewrites
            // the file.
            if (IsInstallId(line)) id = line;
        }
    }
    if (id.empty()) {
        id = RandomHex8();
        if (!folder.empty()) {
            std::error_code ec;
            fs::create_directories(folder, ec);
            WriteFileAtomically(folder + "/install_id", id + "\n");  // a failure leaves a run-only id
        }
    }
    cached = id;
    return cached;
}
