/*
 * Moves a folder's entries into another folder one at a time, by rename or, across file systems,
 * by copy and delete. A failed entry does not stop the others, and ec ends up with the last error
 * met.
 */
#include "base/folder_walk.h"

#include <filesystem>
#include <vector>

namespace fs = std::filesystem;

void MoveFolderEntry(const std::string& from, const std::string& to, std::error_code& ec)
{
    fs::rename(fs::path(from), fs::path(to), ec);
    // Success and every error but a cross-device one end here, with ec as the rename left it.
    if (!ec || ec != std::errc::cross_device_link) return;
    ec.clear();
    fs::copy(fs::path(from), fs::path(to), fs::copy_options::recursive | fs::copy_options::copy_symlinks, ec);
    if (ec) {
        std::error_code ignored;
        fs::remove_all(fs::path(to), ignored);  // a half copy must not block the next attempt
        return;
    }
    fs::remove_all(fs::path(from), ec);
}

void MoveFolderContents(std::error_code& ec, const std::string& source, const std::string& target)
{
    ec.clear();
    if (source.empty()) return;
    if (!fs::exists(source, ec)) return;
    fs::create_directories(target, ec);
    std::error_code listError;
    std::vector<fs::path> entries;  // listed first: the moves change the folder
    for (auto it = fs::directory_iterator(source, listError); !listError && it != fs::directory_iterator();
         it.increment(listError))
        entries.push_back(it->path());
    if (listError) ec = listError;
    for (const fs::path& entry : entries) {
        fs::path to = fs::path(target) / entry.filename();
        std::error_code st;
        // Looks at a link itself, not at its destination, so a dangling link in target also counts
        // as a taken name.
        fs::file_status status = fs::symlink_status(to, st);
        if (st && st != std::errc::no_such_file_or_directory) continue;
        if (fs::exists(status)) continue;  // never overwrite
        std::error_code mv;
        MoveFolderEntry(entry.string(), to.string(), mv);  // a rename, or a copy across file systems
        if (mv) ec = mv;
    }
    std::error_code emptyError;
    // Entries skipped or failed above are still in source, which then stays.
    if (fs::is_empty(source, emptyError)) {
        fs::remove(source, emptyError);
        if (emptyError) ec = emptyError;
    }
}
