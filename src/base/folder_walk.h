#pragma once

#include <string>
#include <system_error>

// One move of a folder entry (MoveFolderContents, the preset migration): a rename, else (another
// file system) a recursive copy followed by removing the source. Errors go into ec.
void MoveFolderEntry(const std::string& from, const std::string& to, std::error_code& ec);

// Moves every entry of source into target unless target already has that name; removes source
// when it ends up empty. Nothing in target is overwritten.
void MoveFolderContents(std::error_code& ec, const std::string& source, const std::string& target);
