#pragma once
// Independent readers of written WAVE files for the export tests: a python chunk walker, and the
// command-line tools ffprobe, mediainfo and xmllint.

#include <map>
#include <string>

namespace exporttest {

// Runs a shell command; its standard output (standard error is dropped).
std::string RunCommand(const std::string& command);
// Quotes a path for the shell.
std::string Quote(const std::string& path);

// What the python walker read: "container", "riffSize", "fileLength", "ds64Riff", "ds64Data",
// "chunks" (ids joined by ","), "fmtTag", "channels", "mask", "bextVersion", "history",
// "originatorRef", "description", "timeRef", "ixmlLength" (without trailing zero padding), "walkEnd", "error". The iXML text goes to ixmlOut when given.
std::map<std::string, std::string> WalkChunks(const std::string& path, const std::string& ixmlOut = "");

}  // namespace exporttest
