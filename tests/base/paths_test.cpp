/*
 * Tests the path helpers in three groups: where the program's folders lie, how path text is read,
 * and what the file system says about files. Folder tests set HOME and the XDG variables through
 * ScopedEnv, which puts the old values back when its scope ends. File tests build small trees in
 * scratch folders and compare answers with what was written there. Environment and working folder
 * belong to the whole process, so tests that change them must restore them and must not run beside
 * threads that read them.
 */
#include "base/paths.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "support/test_env.h"

namespace fs = std::filesystem;

namespace {

// Sets (or unsets, with nullopt) environment variables for one scope.
class ScopedEnv {
public:
    // Saves the old value of a variable before changing it. List a name only once: the destructor
    // restores in list order, so a second entry would bring back the value set by the first.
    ScopedEnv(std::initializer_list<std::pair<const char*, std::optional<std::string>>> vars)
    {
        for (const auto& [name, value] : vars) {
            const char* old = getenv(name);
            // The value is copied at once because the pointer from getenv may not survive the
            // setenv below.
            saved_.push_back({name, old ? std::optional<std::string>(old) : std::nullopt});
            if (value) setenv(name, value->c_str(), 1);
            else unsetenv(name);
        }
    }
    // A variable that was unset is unset again, not set to empty, since code may treat the two
    // differently.
    ~ScopedEnv()
    {
        for (const auto& [name, value] : saved_) {
            if (value) setenv(name.c_str(), value->c_str(), 1);
            else unsetenv(name.c_str());
        }
    }

private:
    // Name and former value; nullopt means the variable did not exist.
    std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

void WriteFile(const fs::path& p, const std::string& text)
{
    fs::create_directories(p.parent_path());
    // The temporary stream closes at the end of the statement, so the bytes are on file before a
    // caller asks for the size. An existing file is truncated and rewritten.
    std::ofstream(p, std::ios::binary) << text;
}

}  // namespace

//-----------------------------------------------------------------------------
// Folders
//-----------------------------------------------------------------------------

TEST(Paths, ConfigAndStateFolders)
{
    const std::string home = zktest::MakeScratchDir("home").string();
    {
        // The trailing slash must not double in the result. The folder itself need not exist.
        ScopedEnv env{{"HOME", home}, {"XDG_CONFIG_HOME", "/x/cfg/"}};
        EXPECT_EQ(AppDataFolder(), "/x/cfg/Zelkora");
    }
    {
        ScopedEnv env{{"HOME", home}, {"XDG_CONFIG_HOME", "relative/cfg"}};  // invalid: ignored
        EXPECT_EQ(AppDataFolder(), home + "/.config/Zelkora");
    }
    {
        // With neither variable there is no base to build on, and the answer is an empty string,
        // not a relative path.
        ScopedEnv env{{"HOME", std::nullopt}, {"XDG_CONFIG_HOME", std::nullopt}};
        EXPECT_EQ(AppDataFolder(), "");
    }

    // The state folder is created with its parents, sub folder included.
    {
        ScopedEnv env{{"HOME", home}, {"XDG_STATE_HOME", home + "/deep/state"}};
        EXPECT_EQ(LocalAppDataFolder("Logs"), home + "/deep/state/Zelkora/Logs");
        EXPECT_TRUE(fs::is_directory(home + "/deep/state/Zelkora/Logs"));
        // An empty sub folder names the state folder itself, with no slash left at the end.
        EXPECT_EQ(LocalAppDataFolder(""), home + "/deep/state/Zelkora");
    }
    {
        ScopedEnv env{{"HOME", home}, {"XDG_STATE_HOME", std::nullopt}};
        EXPECT_EQ(LocalAppDataFolder("Crashes"), home + "/.local/state/Zelkora/Crashes");
        EXPECT_TRUE(fs::is_directory(home + "/.local/state/Zelkora/Crashes"));
    }
    {
        ScopedEnv env{{"HOME", std::nullopt}, {"XDG_STATE_HOME", std::nullopt}};
        EXPECT_EQ(LocalAppDataFolder("Logs"), "");
    }

    // Extracted AAF essence goes to the data folder, which is not created until it is written.
    {
        ScopedEnv env{{"HOME", home}, {"XDG_DATA_HOME", home + "/data"}};
        EXPECT_EQ(ReconformMediaFolder(), home + "/data/Zelkora/Reconform Media");
        EXPECT_FALSE(fs::exists(home + "/data"));
    }
    {
        // A relative XDG value counts as unset, as with the config folder, and the default below
        // HOME is used.
        ScopedEnv env{{"HOME", home}, {"XDG_DATA_HOME", "data"}};
        EXPECT_EQ(ReconformMediaFolder(), home + "/.local/share/Zelkora/Reconform Media");
    }
    {
        ScopedEnv env{{"HOME", std::nullopt}, {"XDG_DATA_HOME", std::nullopt}};
        EXPECT_EQ(ReconformMediaFolder(), "");
    }
}

TEST(Paths, DocumentsFolder)
{
    const std::string home = zktest::MakeScratchDir("home").string();
    const std::string config = home + "/.config";
    // A null userDirs means the case runs without a user-dirs.dirs file; a nullopt envDocs means
    // the variable is unset.
    struct Case { std::optional<std::string> envDocs; const char* userDirs; std::string expect; };
    // The variable is taken if set, then the entry in user-dirs.dirs with $HOME expanded, then
    // Documents below HOME. Comments and other keys in the file are passed over.
    const Case cases[] = {
        {"/media/docs/", nullptr, "/media/docs/Zelkora"},
        {std::nullopt, "# written by xdg-user-dirs-update\nXDG_DOCUMENTS_DIR=\"$HOME/Dokumente\"\n", home + "/Dokumente/Zelkora"},
        {std::nullopt, "XDG_DESKTOP_DIR=\"$HOME/Desktop\"\nXDG_DOCUMENTS_DIR=\"/srv/papers\"\n", "/srv/papers/Zelkora"},
        {std::nullopt, "XDG_DOCUMENTS_DIR=\"papers\"\n", home + "/Documents/Zelkora"},  // not absolute
        {std::nullopt, nullptr, home + "/Documents/Zelkora"},
    };
    for (const Case& c : cases) {
        // Clears the file left by the case before, which would otherwise answer for a case that
        // has none. Removing a missing file is no error.
        fs::remove(config + "/user-dirs.dirs");
        if (c.userDirs) WriteFile(config + "/user-dirs.dirs", c.userDirs);
        ScopedEnv env{{"HOME", home}, {"XDG_CONFIG_HOME", config}, {"XDG_DOCUMENTS_DIR", c.envDocs}};
        EXPECT_EQ(DocumentsFolder(), c.expect) << (c.userDirs ? c.userDirs : "(no user-dirs.dirs)");
    }

    // Stays in force to the end of the test, except where the inner scope below overrides it for a
    // while.
    ScopedEnv env{{"HOME", home}, {"XDG_DOCUMENTS_DIR", home + "/Docs"}};
    EXPECT_EQ(RecipesFolder(), home + "/Docs/Zelkora/Recipes");
    EXPECT_FALSE(fs::exists(home + "/Docs/Zelkora/Recipes"));  // not created
    EXPECT_EQ(BouncesFolder(), home + "/Docs/Zelkora/Bounces");
    EXPECT_TRUE(fs::is_directory(home + "/Docs/Zelkora/Bounces"));  // created
    {
        // XDG_CONFIG_HOME is unset too, so that no user-dirs.dirs can be found through it.
        ScopedEnv none{{"HOME", std::nullopt}, {"XDG_DOCUMENTS_DIR", std::nullopt}, {"XDG_CONFIG_HOME", std::nullopt}};
        EXPECT_EQ(DocumentsFolder(), "");
        EXPECT_EQ(RecipesFolder(), "");
        EXPECT_EQ(BouncesFolder(), "");
    }
}

TEST(Paths, ExeFolderAndNames)
{
    EXPECT_EQ(GetExeFolder(), zktest::ExeDir().string());

    char host[256] = {};
    // One byte less than the buffer is offered, so the zeroed last byte ends the string even if a
    // long name is cut.
    gethostname(host, sizeof(host) - 1);
    EXPECT_EQ(ComputerName(), host);
    {
        ScopedEnv env{{"USER", "sounddesigner"}};
        EXPECT_EQ(UserName(), "sounddesigner");
    }
    ScopedEnv env{{"USER", std::nullopt}};
    EXPECT_FALSE(UserName().empty());  // from the passwd entry
}

//-----------------------------------------------------------------------------
// Path text
//-----------------------------------------------------------------------------

TEST(Paths, PathText)
{
    struct Name { const char* path; const char* name; };
    // The name starts after the last separator of either kind, so a path ending in one has an
    // empty name.
    const Name names[] = {{"/a/b/c.wav", "c.wav"}, {"C:\\x\\y.wav", "y.wav"}, {"mixed/dir\\f", "f"}, {"plain", "plain"}, {"/a/", ""}};
    for (const Name& n : names) EXPECT_EQ(FileNameOf(n.path), n.name) << n.path;

    struct Strip { const char* in; const char* out; };
    // A run of trailing separators goes as a whole, but a root of slashes keeps one: "//" becomes
    // "/". A drive root does lose its separator and becomes "C:".
    const Strip strips[] = {{"C:\\data\\//", "C:\\data"}, {"/", "/"}, {"//", "/"}, {"C:\\", "C:"}, {"/a/b/", "/a/b"}, {"", ""}};
    for (const Strip& s : strips) EXPECT_EQ(StripTrailingSlash(s.in), s.out) << s.in;

    struct Abs { const char* path; bool absolute; bool windows; const char* local; };
    // Absolute holds for either system: a leading slash, a drive with a separator, or a double
    // backslash. "C:file.wav" and "\folder" still depend on a current drive or folder, so they are
    // Windows style but not absolute. Backslashes turn into slashes only for Windows-style paths;
    // a relative path that already has a forward slash keeps them as part of a name.
    const Abs abs[] = {
        {"/home/a/x.wav", true, false, "/home/a/x.wav"},
        {"C:\\Sounds\\x.wav", true, true, "C:/Sounds/x.wav"},
        {"d:/Sounds/x.wav", true, true, "d:/Sounds/x.wav"},
        {"\\\\server\\share\\x.wav", true, true, "//server/share/x.wav"},
        {"\\\\?\\C:\\long\\x.wav", true, true, "//?/C:/long/x.wav"},
        {"C:file.wav", false, true, "C:file.wav"},
        {"\\folder\\x.wav", false, true, "/folder/x.wav"},
        {"Audio\\a.wav", false, true, "Audio/a.wav"},
        {"Audio/a.wav", false, false, "Audio/a.wav"},
        {"Audio/odd\\name.wav", false, false, "Audio/odd\\name.wav"},  // a Linux name with a backslash
        {"/srv/odd\\name.wav", true, false, "/srv/odd\\name.wav"},
        {"", false, false, ""},
    };
    for (const Abs& a : abs) {
        EXPECT_EQ(IsAbsolutePath(a.path), a.absolute) << a.path;
        EXPECT_EQ(IsWindowsStylePath(a.path), a.windows) << a.path;
        EXPECT_EQ(ForeignPathToLocal(a.path), a.local) << a.path;
    }

    struct Same { const char* a; const char* b; bool same; };
    // Trailing separators and the kind of separator do not count, letter case does. The comparison
    // covers the whole name, so "Sounds2" does not match "Sounds".
    const Same sames[] = {
        {"/srv/Sounds/", "/srv/Sounds", true},  {"/srv/Sounds", "/srv/sounds", false},  // case-sensitive
        {"/srv/Sounds", "/srv/Sounds2", false}, {"C:\\Sounds\\", "C:/Sounds", true},
        {"/", "//", true},                      {"", "", true},
    };
    for (const Same& s : sames) EXPECT_EQ(SameFolderPath(s.a, s.b), s.same) << s.a << " vs " << s.b;

    struct Sep { std::string text; bool has; };
    // A line break makes the answer false even where slashes are present, as in "/a/b\nc"; a tab
    // does not.
    const Sep seps[] = {{"C:\\x\\y.zkproj", true}, {"/home/a/p.zkproj", true}, {"p.zkproj", false},
                        {"/a/b\nc", false},        {"/a/\tb", true},           {"", false}};
    for (const Sep& s : seps) EXPECT_EQ(HasPathSeparator(s.text), s.has) << s.text;
}

TEST(Paths, PathInsideFolder)
{
    struct Case { const char* path; const char* folder; bool inside; };
    // Inside means strictly below: the folder itself does not count, with or without a trailing
    // slash. The match must end at a separator, or "/p/projX" would pass as part of "/p/proj", and
    // ".." must not lead out again.
    const Case cases[] = {
        {"/p/proj/Audio/a.wav", "/p/proj", true},
        {"/p/proj/a.wav", "/p/proj/", true},
        {"/p/proj", "/p/proj", false},
        {"/p/proj/", "/p/proj", false},
        {"/p/projX/a.wav", "/p/proj", false},
        {"/p/other/a.wav", "/p/proj", false},
        {"/p/proj/../x.wav", "/p/proj", false},
        {"D:\\x\\a.wav", "C:\\proj", false},
        {"rel/a.wav", "/p/proj", false},
    };
    for (const Case& c : cases) EXPECT_EQ(IsPathInsideFolder(c.path, c.folder), c.inside) << c.path << " in " << c.folder;
}

TEST(Paths, MakeAbsolutePath)
{
    const fs::path proj = zktest::MakeScratchDir("proj");
    // Existing files come back with links resolved, so the expectations below hold only if the
    // scratch path itself contains no link.
    const std::string p = proj.string();
    WriteFile(proj / "Audio/a.wav", "x");
    // Must exist for "Other/../Audio" to resolve: the file system walks through Other before it
    // steps back.
    fs::create_directory(proj / "Other");
    fs::create_symlink(proj / "Audio", proj / "Link");
    // The link's target is never created, which gives a name that is present but leads nowhere.
    fs::create_symlink(proj / "missing-target", proj / "Dangling");

    struct Case { std::string path; std::string base; std::string expect; };
    const Case cases[] = {
        {"", p, ""},
        {"/abs/x.wav", p, "/abs/x.wav"},
        {"C:\\Sounds\\x.wav", p, "C:\\Sounds\\x.wav"},                  // absolute elsewhere: unchanged
        {"Audio/a.wav", p, p + "/Audio/a.wav"},
        {"Other/../Audio/./a.wav", p, p + "/Audio/a.wav"},              // existing: canonical
        {"Link/a.wav", p, p + "/Audio/a.wav"},                          // links resolved
        {"Audio\\a.wav", p, p + "/Audio/a.wav"},                        // saved on Windows
        {"Audio/missing.wav", p, p + "/Audio/missing.wav"},             // missing: joined as is
        {"Missing\\b.wav", p, p + "/Missing/b.wav"},
        {"Dangling", p, ""},                                            // exists, cannot be resolved
    };
    for (const Case& c : cases) EXPECT_EQ(MakeAbsolutePath(c.path, c.base), c.expect) << c.path;
}

//-----------------------------------------------------------------------------
// File queries
//-----------------------------------------------------------------------------

TEST(Paths, FileQueries)
{
    const fs::path dir = zktest::MakeScratchDir("queries");
    const std::string file = (dir / "a.wav").string();
    WriteFile(file, "12345");
    WriteFile(dir / "empty.txt", "");

    EXPECT_TRUE(FileReadable(file));
    EXPECT_TRUE(FileReadable((dir / "empty.txt").string()));
    EXPECT_FALSE(FileReadable((dir / "missing").string()));
    EXPECT_FALSE(FileReadable(dir.string()));  // a folder is not a readable file
    EXPECT_FALSE(FileReadable(""));

    struct Size { std::string path; uint64_t expected; bool ok; };
    // An expected size of 0 accepts any size: the file has 5 bytes and passes with 5 and with 0,
    // but not with 6. It does not excuse a missing file.
    const Size sizes[] = {
        {file, 5, true}, {file, 0, true}, {file, 6, false}, {(dir / "missing").string(), 0, false},
        {"a.wav", 0, false},  // relative: refused even when it exists in the working folder
        {dir.string(), 0, false},  // a folder is no file of any size
    };
    fs::path oldCwd = fs::current_path();
    // Makes the relative "a.wav" a name that really exists, so its refusal is due to the path's
    // form. The old folder is put back after the loop for the tests that follow.
    fs::current_path(dir);
    for (const Size& s : sizes) EXPECT_EQ(FileExistsWithSize(s.path, s.expected), s.ok) << s.path << " " << s.expected;
    fs::current_path(oldCwd);

    // Whole seconds, truncated toward zero, also before 1970.
    struct Time { int64_t sec; long nsec; int64_t expect; };
    // The last entry is -2 s plus 0.5 s, so -1.5 s: truncating toward zero gives -1, where
    // rounding down would give -2.
    const Time times[] = {{1767225909, 900000000, 1767225909}, {0, 0, 0}, {-2, 500000000, -1}};
    for (const Time& t : times) {
        // The first entry is the access time, the second the modification time that is read back.
        struct timespec ts[2] = {{t.sec, t.nsec}, {t.sec, t.nsec}};
        ASSERT_EQ(utimensat(AT_FDCWD, file.c_str(), ts, 0), 0);
        EXPECT_EQ(FileModifiedTime(file), t.expect) << t.sec << "." << t.nsec;
        // The one-call query of the rescan reads what the two separate queries read.
        uint64_t size = 0;
        int64_t modified = 0;
        EXPECT_TRUE(RegularFileSizeAndTime(file, size, modified));
        EXPECT_EQ(size, 5u);
        EXPECT_EQ(modified, t.expect) << t.sec << "." << t.nsec;
    }
    // A missing file gives 0, the same figure as a file stamped exactly at the epoch, so 0 alone
    // does not tell the two apart.
    EXPECT_EQ(FileModifiedTime((dir / "missing").string()), 0);
    // Only a regular file answers (a link is followed); the outputs stay as they were otherwise.
    fs::create_symlink(file, dir / "link.wav");
    // Start values that no answer here would produce, so an output written on failure is noticed.
    uint64_t size = 7;
    int64_t modified = 9;
    EXPECT_TRUE(RegularFileSizeAndTime((dir / "link.wav").string(), size, modified));
    // The 5 bytes are the target's; the link's own size would be the length of the path it stores.
    EXPECT_EQ(size, 5u);
    for (const fs::path& none : {dir / "missing", dir}) {
        size = 7;
        modified = 9;
        EXPECT_FALSE(RegularFileSizeAndTime(none.string(), size, modified)) << none;
        EXPECT_EQ(size, 7u);
        EXPECT_EQ(modified, 9);
    }
}

// The rescan's status reads relative to a held folder give what whole-path reads give: across
// folders, links, what is missing or not a file, and files that change or folders that are made
// anew while their folder is held.
TEST(Paths, FolderStatusReaderReadsAsWholePathsDo)
{
    const fs::path dir = zktest::MakeScratchDir("folder_status");
    for (const char* sub : {"a", "b", "a/deeper"}) fs::create_directories(dir / sub);
    WriteFile(dir / "a" / "one.wav", "1");
    WriteFile(dir / "a" / "two.wav", "22");
    WriteFile(dir / "b" / "three.wav", "333");
    WriteFile(dir / "a" / "deeper" / "four.wav", "4444");
    fs::create_symlink(dir / "b" / "three.wav", dir / "a" / "link.wav");
    fs::create_directory_symlink(dir / "b", dir / "linked");
    // One reader serves all the checks, so what it holds from one path is still there for the
    // next. A new reader per check would never meet a stale folder.
    FolderStatusReader reader;
    // Asks the whole-path query first and the reader second, and expects the same result, size and
    // time. Both sides start from 11 and 13, so outputs left alone on failure also compare equal.
    // Returns the whole-path answer, letting callers assert that the file really was or was not
    // there.
    auto check = [&](const std::string& name) {
        const std::string path = name == "relative.wav" ? name : dir.string() + "/" + name;
        uint64_t expectSize = 11, size = 11;
        int64_t expectTime = 13, time = 13;
        const bool expect = RegularFileSizeAndTime(path, expectSize, expectTime);
        EXPECT_EQ(RegularFileSizeAndTime(reader, path, size, time), expect) << name;
        EXPECT_EQ(size, expectSize) << name;
        EXPECT_EQ(time, expectTime) << name;
        return expect;
    };
    // The order matters: neighbours in one folder, then a move to a deeper one, to another and
    // back. The later names cover a linked folder, a missing folder, an empty file name, a doubled
    // slash, a file used as a folder and a path without any folder.
    for (const char* name : {"a/one.wav", "a/two.wav", "a/link.wav", "a/missing.wav", "a/deeper", "a/deeper/four.wav",
                             "b/three.wav", "a/one.wav", "linked/three.wav", "missing/one.wav", "a/", "a//two.wav",
                             "b/three.wav/x", "relative.wav"})
        check(name);
    // A file changed while its folder is held.
    EXPECT_TRUE(check("a/two.wav"));
    // Rewrites the same file, from 2 bytes to 7, so a remembered status would show the old size.
    WriteFile(dir / "a" / "two.wav", "4444444");
    EXPECT_TRUE(check("a/two.wav"));
    // The held folder removed and made again, with the file and without it.
    EXPECT_TRUE(check("b/three.wav"));
    fs::remove_all(dir / "b");
    // The new b has the same path but is another directory; a reader still looking into the
    // removed one would not find the file.
    fs::create_directories(dir / "b");
    WriteFile(dir / "b" / "three.wav", "55555");
    EXPECT_TRUE(check("b/three.wav"));
    // Now the file is gone with the old folder, and the reader must not go on reporting the 5
    // bytes it saw before.
    fs::remove_all(dir / "b");
    fs::create_directories(dir / "b");
    EXPECT_FALSE(check("b/three.wav"));
}

TEST(Paths, SanitizeLibraryName)
{
    // The character takes two bytes, so this is 400 bytes long; a limit of 120 bytes keeps 60
    // whole characters.
    std::string twoByte200;
    for (int i = 0; i < 200; ++i) twoByte200 += "\xC3\xA9";
    struct Case { std::string in; std::string out; };
    // Device names are matched without regard to case and by the part before the dot, and get an
    // underscore in front; longer words such as "Console" do not match. Reserved characters become
    // one underscore each, nine in the "x...y" case, while control bytes vanish. Spaces and dots
    // are trimmed from both ends, so a name of dots alone comes back empty and callers must expect
    // that.
    const Case cases[] = {
        {"con.txt", "_con.txt"},
        {"COM1", "_COM1"},
        {"lpt9.zklib", "_lpt9.zklib"},
        {"COM0", "COM0"},
        {"Console", "Console"},
        {"a..b", "a.b"},
        {"a....b", "a.b"},
        {"a.\x01.b", "a.b"},  // control bytes go first, then the dots meet
        {"a:b", "a_b"},
        {"x/\\:*?\"<>|y", "x_________y"},
        {" . My Library . ", "My Library"},
        {"tab\there\x7f", "tabhere"},
        {"...", ""},
        {twoByte200, twoByte200.substr(0, 120)},
        {"a" + twoByte200, "a" + twoByte200.substr(0, 118)},  // 121 bytes would split a character
    };
    for (const Case& c : cases) EXPECT_EQ(SanitizeLibraryName(c.in), c.out) << c.in;
}
