/*
 * Chooses the text of a file path: remapped, cut to the file name or unchanged when written,
 * localised and made absolute when read.
 */
#include "model/path_remap.h"

#include "base/paths.h"

std::string RemapPath(const PathRemapTable& table, const std::string& path)
{
    if (path.empty()) return {};
    auto it = table.find(path);
    return it == table.end() ? path : it->second;
}

std::string PathForWriting(const std::string& path, EventPathMode mode, const PathRemapTable* table)
{
    switch (mode) {
    case EventPathMode::Project: return table ? RemapPath(*table, path) : path;
    case EventPathMode::FileName: return FileNameOf(path);
    case EventPathMode::FullPath: break;
    }
    return path;
}

std::string PathForReading(std::string_view stored, const std::string* projectFolder)
{
    if (!projectFolder) return std::string(stored);
    // The path is converted to local form first, so that MakeAbsolutePath judges it by this
    // system's rules.
    return MakeAbsolutePath(ForeignPathToLocal(std::string(stored)), *projectFolder);
}
