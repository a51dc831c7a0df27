#pragma once

#include <string>
#include <system_error>

// One move of a folder entry (MoveFolderContents, the preset migration): a rename, else (another
// file system) a recursive copy followed by removing the source. Errors go into ec.
void MoveFolderEntry(const std::string& from, const std::string& to, std::error_code& ec);
