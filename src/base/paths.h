#pragma once

// Where the program keeps its files, and the small path and file-query functions used across
// the program. Paths are UTF-8. A path is absolute when it begins with "/"; Windows paths read
// from files written on Windows (drive letter, backslashes, UNC) are still recognised.
// No function here logs, shows a message or throws.

#include <cstdint>
#include <filesystem>
#include <string>

//-----------------------------------------------------------------------------
// Folders (no trailing "/"; empty text when the environment gives no home)
//-----------------------------------------------------------------------------

// ${XDG_CONFIG_HOME:-$HOME/.config}/Zelkora. Not created.
std::string AppDataFolder();
// The preferences file "com.zelkora.prefs" in the application-data folder; creates its folder.
// Empty when there is no application-data folder.
std::string PrefsFilePath();
// ${XDG_STATE_HOME:-$HOME/.local/state}/Zelkora/<subfolder> ("Logs", "Crashes",
// "RefAudioCache"), created with its parents. An empty subfolder gives the Zelkora folder.
std::string LocalAppDataFolder(const std::string& subfolder);
// The XDG documents folder (XDG_DOCUMENTS_DIR, else user-dirs.dirs, else $HOME/Documents)
// followed by "/Zelkora". Not created.
std::string DocumentsFolder();
// DocumentsFolder() + "/Recipes"; not created.
std::string RecipesFolder();
// DocumentsFolder() + "/Bounces"; created with its parents (failures ignored).
std::string BouncesFolder();
// ${XDG_DATA_HOME:-$HOME/.local/share}/Zelkora/Reconform Media: essence extracted from returned
// AAF files (can reach gigabytes). Not created.
std::string ReconformMediaFolder();
// $HOME (the user profile folder), or empty text.
std::string HomeFolder();
// The folder of the running executable (Fonts, images and demo content lie beside it).
std::string GetExeFolder();

//-----------------------------------------------------------------------------
// Path text
//-----------------------------------------------------------------------------

// Text after the last "/" or "\", or the whole path.
std::string FileNameOf(const std::string& path);
// The last path component ("/" and "\\" both separate, trailing separators ignored) without its
// extension; a name whose only dot is its first character keeps it.
std::string PathStem(std::string_view path);
// Removes trailing "/" and "\" while more than one character remains ("/" stays "/").
std::string StripTrailingSlash(std::string path);
// "/..." (POSIX), "C:\" or "C:/" (drive), "\\server" or "//server" (UNC), "\\?\" (long path).
bool IsAbsolutePath(const std::string& path);
// True for a path written on Windows: a drive prefix ("C:"), a "\\" root, or backslashes without
// any "/" (a relative path saved on Windows, "Audio\a.wav").
bool IsWindowsStylePath(const std::string& path);
// A Windows-style path with every "\" turned into "/" ("Audio\a.wav" -> "Audio/a.wav",
// "C:\x\y.wav" -> "C:/x/y.wav"); any other path comes back unchanged (a backslash is a
// legal file-name character on Linux).
std::string ForeignPathToLocal(const std::string& path);
// Resolves a stored (possibly relative) path against a folder: empty stays empty, absolute
// paths come back unchanged, a relative path is joined to the folder (Windows separators
// converted first) and made canonical when it exists.
std::string MakeAbsolutePath(const std::string& path, const std::string& baseFolder);
// True when path lies strictly inside folder (lexically; callers pass canonical forms).
bool IsPathInsideFolder(const std::filesystem::path& path, const std::filesystem::path& folder);
// Exact comparison of two folder paths after removing trailing separators and reading "\" as "/".
bool SameFolderPath(std::string a, std::string b);
// Not empty, holds "/" or "\", and no control byte other than tab.
bool HasPathSeparator(const std::string& text);

//-----------------------------------------------------------------------------
// File queries
//-----------------------------------------------------------------------------

bool FileReadable(const std::string& path);
// Last-write time in whole seconds since 1970 (UTC); 0 when the status cannot be read.
int64_t FileModifiedTime(const std::string& path);
// Size and FileModifiedTime of a regular file (links followed) from one status read. False, with
// the outputs untouched, when the status cannot be read or the path is not a regular file.
bool RegularFileSizeAndTime(const std::string& path, uint64_t& size, int64_t& modified);
// The same of a file open as fd.
bool RegularFileSizeAndTime(int fd, uint64_t& size, int64_t& modified);
// The same status read for many files in few folders (a rescan's files in path order): each file
// is looked up relative to its folder, held open while the next files lie in it, so the system
// does not walk the whole path again for every file. One reader per thread.
struct FolderStatusReader {
    std::string folder;  // the folder fd was opened for
    int fd = -1;         // -1: not open (then every read takes the whole path)
    FolderStatusReader() = default;
    FolderStatusReader(const FolderStatusReader&) = delete;
    FolderStatusReader& operator=(const FolderStatusReader&) = delete;
    ~FolderStatusReader();
};
bool RegularFileSizeAndTime(FolderStatusReader& reader, const std::string& path, uint64_t& size, int64_t& modified);
// Absolute path whose status can be read and whose size is expectedSize (0: any size).
bool FileExistsWithSize(const std::string& path, uint64_t expectedSize);

//-----------------------------------------------------------------------------
// Names
//-----------------------------------------------------------------------------

// A library name made safe as a file name (no separators or reserved characters, no "..",
// at most 120 bytes cut on a character boundary, no reserved device names). May be empty.
std::string SanitizeLibraryName(const std::string& name);
// The host name (gethostname), or empty text.
std::string ComputerName();
// $USER, else the passwd entry of the running user, or empty text.
std::string UserName();
