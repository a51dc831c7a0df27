/*
 * Merges one folder into another: WalkFolderTree offers each direct entry whose name is free in
 * the target to MoveFolderEntry, so a subfolder moves as a whole and its contents are never
 * merged. Entries that stay behind keep the source folder alive.
 */
#include "app/folder_walk.h"

#include <filesystem>

namespace fs = std::filesystem;

void MoveFolderEntry(const std::string& from, const std::string& to, std::error_code& ec)
{
    fs::rename(fs::path(from), fs::path(to), ec);
    if (!ec || ec != std::errc::cross_device_link) return;
    ec.clear();
    fs::copy(fs::path(from), fs::path(to), fs::copy_options::recursive | fs::copy_options::copy_symlinks, ec);
    if (ec) {
        std::error_code ignored;
        fs::remove_all(fs::path(to), ignored);  // a half copy must not block the next attempt
        return;
    }
    // Reached only after a complete copy, so the source is never removed on the strength of a
    // partial one.
    fs::remove_all(fs::path(from), ec);
}

void WalkFolderTree(std::error_code& ec, const std::string& from, const std::string& to)
{
    if (from.empty()) return;
    std::error_code local;
    if (!fs::exists(fs::path(from), local)) return;
    fs::create_directories(fs::path(to), local);
    if (local) ec = local;
    const fs::directory_iterator end;
    for (fs::directory_iterator it{fs::path(from)}; it != end; it.increment(local)) {
        const fs::path target = fs::path(to) / it->path().filename();
        std::error_code probe;
        // Looks at the link itself, so even a dangling symlink counts as a taken name.
        if (fs::symlink_status(target, probe).type() != fs::file_type::not_found && !probe) continue;
        std::error_code moved;
        MoveFolderEntry(it->path().string(), target.string(), moved);
        if (moved) ec = moved;
    }
    if (local) throw fs::filesystem_error("directory_iterator::operator++", fs::path(from), local);
    if (fs::is_empty(fs::path(from), local) && !local) fs::remove(fs::path(from), local);
    if (local) ec = local;
}
