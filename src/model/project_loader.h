#pragma once

// Reading a project file into the document. A damaged, foreign or unreadable file is refused
// before the document is touched, so a failed open loses nothing; older files are read with
// defaults and converted legacy keys; newer files are read as far as their keys are known, with
// a warning. Every file the project names is made known to the file registry.

#include <string>
#include <string_view>

struct JsonValue;
struct Project;
struct ProjectLoadResult;

// Fills result and project. result.ok is set only when the whole file was read; otherwise
// result.error says why and the project is as it was.
void LoadProjectFile(ProjectLoadResult& result, const std::string& path, Project& project);

// The structural check run before parsing: brackets balanced and matched outside strings,
// nothing but white space after the outermost one, no NUL byte, not cut inside a string. True
// when sound; otherwise the reason (when asked for) is one of the texts of a damaged file.
bool DiagnoseProjectDamage(std::string_view text, std::string* reason);

// The whole file as bytes; false when it cannot be opened or read.
bool ReadProjectFileBytes(const std::string& path, std::string& out);

// True when the object has a member with exactly this key; false for any other kind.
bool JsonHasMember(const JsonValue& object, std::string_view key);

// A path of the file against the project's folder: empty stays empty, absolute paths come back
// unchanged, paths written on Windows are read in this system's form.
std::string ResolveProjectRelativePath(const std::string& folder, const std::string& path);
