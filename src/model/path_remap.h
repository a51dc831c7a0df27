#pragma once

// How the writers and readers of records that name files treat those paths. One document uses
// one mode for all its records: the project file works in project mode (relative paths resolved
// against the project's folder when read, collected files renamed through a table when written),
// ledger records that keep folders in full-path mode, and blocks embedded in delivered files in
// file-name mode.

#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>

enum class EventPathMode : int32_t {
    Project = 0,   // paths through the caller's replacement table
    FullPath = 1,  // paths as stored
    FileName = 2,  // only the text after the last "/" or "\"
};

// FNV-1a 64 over the path's bytes.
struct PathHash {
    size_t operator()(std::string_view path) const
    {
        uint64_t h = 0xcbf29ce484222325ull;
        for (unsigned char c : path) {
            h ^= c;
            h *= 0x100000001b3ull;
        }
        return size_t(h);
    }
};

// Old source path -> the path to write instead (filled by a save that collects audio).
using PathRemapTable = std::unordered_map<std::string, std::string, PathHash>;

// Empty for an empty path; else the table's entry for the path, or the path itself.
std::string RemapPath(const PathRemapTable& table, const std::string& path);

// The path as the writer's mode writes it (the table is used in project mode only; may be null).
std::string PathForWriting(const std::string& path, EventPathMode mode, const PathRemapTable* table);

// The path as a reader takes it: with a project folder, a path written on Windows is turned into
// this system's form and a relative one is made absolute against the folder; without one
// (plain mode) the text stays as stored.
std::string PathForReading(std::string_view stored, const std::string* projectFolder);
