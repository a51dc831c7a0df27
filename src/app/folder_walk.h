#pragma once

#include <string>
#include <system_error>

// Moves the entries of one folder into another, one level deep, files and folders alike: nothing
// when `from` is empty or missing; `to` is created with its parents; each entry moves (renamed,
// or copied and removed across file systems) only when `to` has no entry of its name; `from` is
// removed when empty afterwards. File-system errors go into ec and do not stop the walk; only a
// failure to step through the listing throws.
void WalkFolderTree(std::error_code& ec, const std::string& from, const std::string& to);

// One move as WalkFolderTree makes it: a rename, else (another file system) a recursive copy
// followed by removing the source. Errors go into ec.
void MoveFolderEntry(const std::string& from, const std::string& to, std::error_code& ec);
