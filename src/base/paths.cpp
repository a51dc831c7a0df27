/*
 * Works out where the program's files live from the environment, and offers small functions on
 * path text, file status and file names. The folder functions build on one another: XdgFolder or
 * DocumentsFolder supplies a base and the public ones append their own part, passing empty text
 * along when no base was found. File-system calls take an error_code, so a failure ends in empty
 * text, false or 0, or is left for the caller to meet on writing. The state kept between calls is
 * the open folder in a FolderStatusReader, which the caller holds.
 */
#include "base/paths.h"


#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <system_error>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "base/text_utils.h"

namespace fs = std::filesystem;

//-----------------------------------------------------------------------------
// Folders
//-----------------------------------------------------------------------------

static std::string EnvText(const char* name)
{
    const char* v = getenv(name);
    return v ? std::string(v) : std::string();
}

std::string HomeFolder() { return StripTrailingSlash(EnvText("HOME")); }

// An XDG base folder: the variable when it holds an absolute path (relative values are invalid
// and ignored), else $HOME followed by the fallback; empty without either.
static std::string XdgFolder(const char* variable, const char* homeFallback)
{
    std::string v = EnvText(variable);
    // The trailing slash goes because callers append parts that begin with one. With
    // XDG_CONFIG_HOME=conf and HOME=/home/u/, the relative value is passed over and the result is
    // /home/u/.config.
    if (!v.empty() && v[0] == '/') return StripTrailingSlash(v);
    std::string home = HomeFolder();
    if (home.empty()) return {};
    return home + homeFallback;
}

std::string AppDataFolder()
{
    std::string base = XdgFolder("XDG_CONFIG_HOME", "/.config");
    // An empty base stays empty; appending to it would give "/Zelkora" at the root of the file
    // system.
    return base.empty() ? base : base + "/Zelkora";
}

std::string PrefsFilePath()
{
    std::string folder = AppDataFolder();
    if (folder.empty()) return std::string();
    std::error_code ec;
    // The error is dropped: the path is returned even when the folder could not be made, so the
    // caller learns of it on opening the file.
    fs::create_directories(folder, ec);
    return folder + "/com.zelkora.prefs";
}

std::string LocalAppDataFolder(const std::string& subfolder)
{
    std::string base = XdgFolder("XDG_STATE_HOME", "/.local/state");
    if (base.empty()) return {};
    std::string folder = base + "/Zelkora";
    if (!subfolder.empty()) folder += "/" + subfolder;
    // An existing folder is fine; a failure shows when the caller writes into it.
    std::error_code ec;
    fs::create_directories(folder, ec);
    return folder;
}

std::string ReconformMediaFolder()
{
    std::string base = XdgFolder("XDG_DATA_HOME", "/.local/share");
    return base.empty() ? base : base + "/Zelkora/Reconform Media";
}

// XDG_DOCUMENTS_DIR from user-dirs.dirs: a line XDG_DOCUMENTS_DIR="$HOME/Documents" or an
// absolute path in quotes.
static std::string DocumentsFromUserDirs()
{
    std::string config = XdgFolder("XDG_CONFIG_HOME", "/.config");
    if (config.empty()) return {};
    std::ifstream in(config + "/user-dirs.dirs");
    std::string line;
    const std::string key = "XDG_DOCUMENTS_DIR=";
    while (std::getline(in, line)) {
        std::string t = TrimWhitespace(line);
        // The key must start the trimmed line, so an entry commented out with # is skipped. The
        // first match decides: every path from here on returns.
        if (t.compare(0, key.size(), key) != 0) continue;
        std::string value = t.substr(key.size());
        if (value.size() >= 2 && value.front() == '"' && value.back() == '"') value = value.substr(1, value.size() - 2);
        if (value.compare(0, 5, "$HOME") == 0) {
            std::string home = HomeFolder();
            if (home.empty()) return {};
            // Skips the five characters of $HOME and keeps the slash after them: with
            // HOME=/home/u, $HOME/Documents becomes /home/u/Documents.
            value = home + value.substr(5);
        }
        if (value.empty() || value[0] != '/') return {};
        return StripTrailingSlash(value);
    }
    return {};
}

std::string DocumentsFolder()
{
    std::string docs = EnvText("XDG_DOCUMENTS_DIR");
    // A relative value counts as unset, as in XdgFolder, and hands the choice to user-dirs.dirs.
    if (docs.empty() || docs[0] != '/') docs = DocumentsFromUserDirs();
    else docs = StripTrailingSlash(docs);
    if (docs.empty()) {
        std::string home = HomeFolder();
        if (home.empty()) return {};
        docs = home + "/Documents";
    }
    return docs + "/Zelkora";
}

std::string RecipesFolder()
{
    std::string docs = DocumentsFolder();
    return docs.empty() ? docs : docs + "/Recipes";
}

std::string BouncesFolder()
{
    std::string docs = DocumentsFolder();
    if (docs.empty()) return docs;
    std::string folder = docs + "/Bounces";
    std::error_code ec;
    fs::create_directories(folder, ec);
    return folder;
}

std::string GetExeFolder()
{
    std::error_code ec;
    // On Linux this link is kept by the kernel and names the running executable, so the result
    // depends on neither the working folder nor how the program was started.
    fs::path exe = fs::read_symlink("/proc/self/exe", ec);
    if (ec) return {};
    return exe.parent_path().string();
}

//-----------------------------------------------------------------------------
// Path text
//-----------------------------------------------------------------------------

static inline bool IsSep(char c) { return c == '/' || c == '\\'; }

std::string FileNameOf(const std::string& path)
{
    size_t p = path.find_last_of("/\\");
    return p == std::string::npos ? path : path.substr(p + 1);
}

std::string StripTrailingSlash(std::string path)
{
    while (path.size() > 1 && IsSep(path.back())) path.pop_back();
    return path;
}

static bool HasDrivePrefix(const std::string& p)
{
    return p.size() >= 2 && ((p[0] >= 'A' && p[0] <= 'Z') || (p[0] >= 'a' && p[0] <= 'z')) && p[1] == ':';
}

bool IsAbsolutePath(const std::string& path)
{
    if (path.empty()) return false;
    if (path[0] == '/') return true;
    // A bare drive prefix is not enough: "C:take.wav" is relative to the drive's current folder on
    // Windows and gives false here.
    if (HasDrivePrefix(path)) return path.size() >= 3 && IsSep(path[2]);
    // UNC "\\server\share" or a long-path / device prefix "\\?\", "\\.\" (either separator).
    return path.size() >= 3 && IsSep(path[0]) && IsSep(path[1]) && !IsSep(path[2]);
}

bool IsWindowsStylePath(const std::string& path)
{
    if (HasDrivePrefix(path)) return true;
    if (path.size() >= 2 && path[0] == '\\' && path[1] == '\\') return true;
    return path.find('\\') != std::string::npos && path.find('/') == std::string::npos;
}

std::string ForeignPathToLocal(const std::string& path)
{
    if (!IsWindowsStylePath(path)) return path;
    std::string out = path;
    for (char& c : out)
        if (c == '\\') c = '/';
    return out;
}

std::string MakeAbsolutePath(const std::string& path, const std::string& baseFolder)
{
    if (path.empty()) return {};
    if (IsAbsolutePath(path)) return path;
    fs::path joined = fs::path(baseFolder) / ForeignPathToLocal(path);
    std::error_code ec;
    // symlink_status does not follow a final link, so a link whose target is missing still counts
    // as existing. It then fails in canonical and gives empty text, while a path with nothing
    // there comes back joined but not canonical.
    fs::file_status st = fs::symlink_status(joined, ec);
    if (ec || !fs::exists(st)) return joined.string();
    fs::path canon = fs::canonical(joined, ec);
    if (ec) return {};
    return canon.string();
}

bool IsPathInsideFolder(const fs::path& path, const fs::path& folder)
{
    // Compares whole components rather than text. Against "/a/b", "/a/b/c" gives "c" and passes,
    // "/a/bc" gives "../bc" and fails, and the folder itself gives "." and fails. Empty text means
    // no relative form exists, as between an absolute and a relative path.
    fs::path rel = path.lexically_relative(folder);
    if (rel.empty()) return false;
    const fs::path& first = *rel.begin();
    return first != ".." && first != ".";
}

bool SameFolderPath(std::string a, std::string b)
{
    a = StripTrailingSlash(std::move(a));
    b = StripTrailingSlash(std::move(b));
    for (char& c : a)
        if (c == '\\') c = '/';
    for (char& c : b)
        if (c == '\\') c = '/';
    return a == b;
}

bool HasPathSeparator(const std::string& text)
{
    if (text.empty()) return false;
    bool sep = false;
    for (char c : text) {
        // The cast keeps UTF-8 bytes, negative where char is signed, from looking like control
        // bytes. The loop goes on after a separator is found because a later control byte must
        // still reject the text.
        if ((unsigned char)c < 32 && c != '\t') return false;
        if (IsSep(c)) sep = true;
    }
    return sep;
}

//-----------------------------------------------------------------------------
// File queries
//-----------------------------------------------------------------------------

bool FileReadable(const std::string& path)
{
    if (path.empty()) return false;
    // Regular files only, told before opening: folders open for reading too, and opening a pipe
    // named in a project would wait for a writer for ever.
    std::error_code ec;
    if (!fs::is_regular_file(path, ec)) return false;
    std::ifstream in(path, std::ios::binary);
    return in.is_open();
}

int64_t FileModifiedTime(const std::string& path)
{
    std::error_code ec;
    auto ft = fs::last_write_time(path, ec);
    if (ec) return 0;
    auto sys = std::chrono::file_clock::to_sys(ft);
    return std::chrono::duration_cast<std::chrono::seconds>(sys.time_since_epoch()).count();
}

// Size and whole seconds of a regular file's status, as RegularFileSizeAndTime gives them.
static bool RegularSizeAndTime(const struct stat& st, uint64_t& size, int64_t& modified)
{
    if (!S_ISREG(st.st_mode)) return false;
    size = static_cast<uint64_t>(st.st_size);
    // Whole seconds toward zero, as FileModifiedTime reads them.
    const auto since = std::chrono::seconds(st.st_mtim.tv_sec) + std::chrono::nanoseconds(st.st_mtim.tv_nsec);
    // Taking tv_sec alone would round down before 1970: tv_sec -2 with tv_nsec 500000000 is -1.5
    // s, which becomes -1 here, not -2.
    modified = std::chrono::duration_cast<std::chrono::seconds>(since).count();
    return true;
}

bool RegularFileSizeAndTime(const std::string& path, uint64_t& size, int64_t& modified)
{
    struct stat st = {};
    return ::stat(path.c_str(), &st) == 0 && RegularSizeAndTime(st, size, modified);
}

bool RegularFileSizeAndTime(int fd, uint64_t& size, int64_t& modified)
{
    struct stat st = {};
    return ::fstat(fd, &st) == 0 && RegularSizeAndTime(st, size, modified);
}

FolderStatusReader::~FolderStatusReader()
{
    // The reader owns its descriptor; copying is deleted so that two readers cannot close the same
    // one.
    if (fd >= 0) ::close(fd);
}

bool RegularFileSizeAndTime(FolderStatusReader& reader, const std::string& path, uint64_t& size, int64_t& modified)
{
    const size_t slash = path.rfind('/');
    if (slash == std::string::npos || slash == 0 || slash + 1 == path.size())
        return RegularFileSizeAndTime(path, size, modified);
    const std::string_view folder(path.data(), slash);
    // For "/a/b.wav" slash is 2, the folder "/a" and the name "b.wav". A new reader holds empty
    // text, which no folder reaching this point can equal, so the first file opens its folder.
    if (folder != reader.folder) {
        if (reader.fd >= 0) ::close(reader.fd);
        reader.folder.assign(folder);
        // O_PATH gives a handle for lookups without needing read permission on the folder, and
        // O_CLOEXEC keeps it from programs started later. On failure the folder's name stays
        // recorded with fd -1, so its further files go by whole path without another attempt to
        // open it.
        reader.fd = ::open(reader.folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    }
    if (reader.fd < 0) return RegularFileSizeAndTime(path, size, modified);
    struct stat st = {};
    if (::fstatat(reader.fd, path.c_str() + slash + 1, &st, 0) == 0) return RegularSizeAndTime(st, size, modified);
    // The held folder may have been removed and made again since it was opened: the whole path
    // has the last word.
    return RegularFileSizeAndTime(path, size, modified);
}

bool FileExistsWithSize(const std::string& path, uint64_t expectedSize)
{
    if (!IsAbsolutePath(path)) return false;
    std::error_code ec;
    fs::file_status st = fs::status(path, ec);
    // A folder (or a device) of that name is no sound file, whatever size was recorded.
    if (ec || !fs::is_regular_file(st)) return false;
    if (expectedSize == 0) return true;
    // The file can vanish between the two calls, so the error is checked again before size counts.
    uintmax_t size = fs::file_size(path, ec);
    return !ec && size == expectedSize;
}

//-----------------------------------------------------------------------------
// Names
//-----------------------------------------------------------------------------

std::string SanitizeLibraryName(const std::string& name)
{
    // 1. Drop control bytes, replace the reserved characters.
    std::string s;
    s.reserve(name.size());
    for (char c : name) {
        unsigned char u = (unsigned char)c;
        // Dropping NUL here also matters for strchr below, which would match it against the
        // terminator of the list.
        if (u < 32 || u == 127) continue;
        if (strchr("/\\:*?\"<>|", c)) c = '_';
        // 2. No two adjacent dots: a run of dots keeps one.
        if (c == '.' && !s.empty() && s.back() == '.') continue;
        s.push_back(c);
    }
    // 3. At most 120 bytes, cut on a character boundary.
    TruncateUtf8(s, 120);
    // 4. No leading or trailing spaces and dots.
    size_t b = 0, e = s.size();
    while (b < e && (s[b] == ' ' || s[b] == '.')) ++b;
    while (e > b && (s[e - 1] == ' ' || s[e - 1] == '.')) --e;
    // Trimming follows the cut, which can leave a space or dot at the end. A name of nothing but
    // these becomes empty: "..." is first reduced to "." and then to nothing.
    s = s.substr(b, e - b);
    // 5. Reserved device names keep the name from being usable on Windows.
    std::string stem = ToUpperCopy(s.substr(0, s.find('.')));
    // The part before the first dot decides, so "LPT1.bak" becomes "_LPT1.bak", while "COM0" and
    // "COM10" pass unchanged.
    bool reserved = stem == "CON" || stem == "PRN" || stem == "AUX" || stem == "NUL" ||
                    (stem.size() == 4 && (stem.compare(0, 3, "COM") == 0 || stem.compare(0, 3, "LPT") == 0) &&
                     stem[3] >= '1' && stem[3] <= '9');
    if (reserved) s.insert(s.begin(), '_');
    return s;
}

std::string PathStem(std::string_view path)
{
    std::string p = StripTrailingSlash(std::string(path));
    size_t slash = p.find_last_of("/\\");
    std::string leaf = slash == std::string::npos ? p : p.substr(slash + 1);
    size_t dot = leaf.rfind('.');
    // Just the last extension goes: "take.01.wav" gives "take.01".
    if (dot != std::string::npos && dot > 0) leaf.resize(dot);
    return leaf;
}
