#include "library/library_manager.h"

#include <algorithm>
#include <random>

#include <gtest/gtest.h>

#include "model/project.h"

namespace {

LibraryFile FileAt(const std::string& path, int channels)
{
    LibraryFile file;
    file.path = path;
    file.channels = channels;
    return file;
}

TEST(LibraryFile, DefaultsAreTheValuesOfAnUnmeasuredFile)
{
    LibraryFile file;
    EXPECT_FLOAT_EQ(file.weight, 0.5f);
    EXPECT_FLOAT_EQ(file.loudnessDb, -100.0f);
    EXPECT_EQ(file.midiNote, -1);
    EXPECT_EQ(file.layoutCode, -1);
    EXPECT_EQ(file.multiMonoRole, -1);
    EXPECT_FLOAT_EQ(file.brightness, 0.5f);
    EXPECT_FLOAT_EQ(file.temporalCentroid, 0.5f);
    SoundLibrary library;
    EXPECT_TRUE(library.enabled);
    EXPECT_EQ(library.prefsTag, -1);
}

// Many paths in several libraries, one of them in two: every path gives its own record's values,
// and an index left stale by a removed library never gives the values of another file.
TEST(FindLibraryEntry, EveryPathGivesItsOwnRecordAndAStaleIndexNoOther)
{
    LibraryManager manager;
    constexpr int kLibraries = 3, kFiles = 700;
    for (int l = 0; l < kLibraries; ++l) {
        SoundLibrary library;
        for (int i = 0; i < kFiles; ++i) {
            library.files.push_back(FileAt("/lib" + std::to_string(l) + "/f" + std::to_string(i) + ".wav", 1 + (l * 7 + i) % 8));
            library.files.back().layoutCode = i % 11 - 1;
            library.files.back().multiMonoGroup = uint64_t(l * kFiles + i);
        }
        manager.libraries.push_back(std::move(library));
    }
    manager.libraries[2].files.push_back(FileAt("/lib0/f5.wav", 6));
    manager.libraries[0].files[5].interpretation = 2;

    RebuildLibraryEntryIndex(manager);
    EXPECT_EQ(manager.entryIndex.size(), size_t(kLibraries * kFiles));
    for (int l = 0; l < kLibraries; ++l) {
        for (int i = 0; i < kFiles; ++i) {
            const LibraryFile& file = manager.libraries[l].files[i];
            LibraryEntryRef entry;
            ASSERT_TRUE(FindLibraryEntry(manager, file.path.str(), entry)) << file.path;
            EXPECT_EQ(entry.libraryIndex, l);
            EXPECT_EQ(entry.fileIndex, i);
            if (l == 0 && i == 5) continue;
            EXPECT_EQ(entry.channels, file.channels) << file.path;
            EXPECT_EQ(entry.layoutCode, file.layoutCode) << file.path;
            EXPECT_EQ(entry.multiMonoGroup, file.multiMonoGroup) << file.path;
        }
    }
    LibraryEntryRef twice;
    ASSERT_TRUE(FindLibraryEntry(manager, "/lib0/f5.wav", twice));
    EXPECT_EQ(twice.channels, 6);  // the last occurrence's
    EXPECT_EQ(twice.interpretation, 2);  // the first occurrence's
    LibraryEntryRef none;
    EXPECT_FALSE(FindLibraryEntry(manager, "/lib0/f700.wav", none));
    EXPECT_FALSE(FindLibraryEntry(manager, "", none));

    // The first library goes without the index being marked: its paths are gone, and the others'
    // positions now name other files, which the lookup refuses rather than report.
    manager.libraries.erase(manager.libraries.begin());
    LibraryEntryRef stale;
    EXPECT_FALSE(FindLibraryEntry(manager, "/lib0/f1.wav", stale));
    EXPECT_FALSE(FindLibraryEntry(manager, "/lib1/f1.wav", stale));
    EXPECT_EQ(FindLibraryFile(manager, "/lib1/f1.wav"), &manager.libraries[0].files[1]);
    EXPECT_TRUE(manager.entryIndexDirty);
    EXPECT_EQ(FindLibraryFile(manager, "/lib1/f1.wav"), &manager.libraries[0].files[1]);
    ASSERT_TRUE(FindLibraryEntry(manager, "/lib1/f1.wav", stale));
    EXPECT_EQ(stale.libraryIndex, 0);
    EXPECT_EQ(stale.channels, manager.libraries[0].files[1].channels);
}

// What the index must answer for a path, from a plain walk over the libraries: the first
// occurrence's position and interpretation, the last occurrence's channel fields.
bool ScanForEntry(const LibraryManager& manager, std::string_view path, LibraryEntryRef& out)
{
    bool found = false;
    for (size_t l = 0; l < manager.libraries.size(); ++l) {
        const std::vector<LibraryFile>& files = manager.libraries[l].files;
        for (size_t i = 0; i < files.size(); ++i) {
            const LibraryFile& file = files[i];
            if (file.path != path) continue;
            if (!found) {
                out.libraryIndex = int32_t(l);
                out.fileIndex = int32_t(i);
                out.interpretation = file.interpretation;
                found = true;
            }
            out.channels = file.channels;
            out.layoutCode = file.layoutCode;
            out.multiMonoGroup = file.multiMonoGroup;
            out.multiMonoRole = file.multiMonoRole;
        }
    }
    return found;
}

// Seeded libraries whose paths often stand in two or three of them (and twice in one), changed by
// adds, removals and rescans: after each change and rebuild, every path the libraries hold, and
// some they do not, gives what a walk over the libraries gives.
TEST(FindLibraryEntry, AgreesWithAWalkOverTheLibrariesThroughChanges)
{
    for (uint32_t seed = 1; seed <= 12; ++seed) {
        std::mt19937 random(seed);
        const int pathCount = 50 + int(random() % 400);
        auto randomFile = [&] {
            LibraryFile file;
            file.path = "/sfx/" + std::to_string(random() % 7) + "/p" + std::to_string(random() % pathCount) + ".wav";
            file.channels = int16_t(1 + random() % 8);
            file.layoutCode = int32_t(random() % 12) - 1;
            file.multiMonoGroup = random() % 3 == 0 ? uint64_t(random()) + 1 : 0;
            file.multiMonoRole = int8_t(int(random() % 13) - 1);
            file.interpretation = int32_t(random() % 4);
            return file;
        };
        auto randomLibrary = [&] {
            SoundLibrary library;
            for (int i = int(random() % 300); i > 0; --i) library.files.push_back(randomFile());
            return library;
        };
        LibraryManager manager;
        for (int l = 1 + int(random() % 4); l > 0; --l) manager.libraries.push_back(randomLibrary());
        for (int change = 0; change < 8; ++change) {
            switch (random() % 3) {
                case 0: manager.libraries.push_back(randomLibrary()); break;  // a library added
                case 1:  // one removed
                    if (!manager.libraries.empty())
                        manager.libraries.erase(manager.libraries.begin() + long(random() % manager.libraries.size()));
                    break;
                default:  // one rescanned: its files anew
                    if (!manager.libraries.empty()) manager.libraries[random() % manager.libraries.size()] = randomLibrary();
            }
            MarkLibrariesChanged(manager);
            RebuildLibraryEntryIndex(manager);
            for (int p = 0; p < pathCount; ++p) {
                for (int folder = 0; folder < 7; ++folder) {
                    const std::string path = "/sfx/" + std::to_string(folder) + "/p" + std::to_string(p) + ".wav";
                    LibraryEntryRef expected, got;
                    const bool held = ScanForEntry(manager, path, expected);
                    ASSERT_EQ(FindLibraryEntry(manager, path, got), held) << "seed " << seed << " " << path;
                    if (!held) continue;
                    EXPECT_EQ(got.libraryIndex, expected.libraryIndex) << "seed " << seed << " " << path;
                    EXPECT_EQ(got.fileIndex, expected.fileIndex) << "seed " << seed << " " << path;
                    EXPECT_EQ(got.interpretation, expected.interpretation) << "seed " << seed << " " << path;
                    EXPECT_EQ(got.channels, expected.channels) << "seed " << seed << " " << path;
                    EXPECT_EQ(got.layoutCode, expected.layoutCode) << "seed " << seed << " " << path;
                    EXPECT_EQ(got.multiMonoGroup, expected.multiMonoGroup) << "seed " << seed << " " << path;
                    EXPECT_EQ(got.multiMonoRole, expected.multiMonoRole) << "seed " << seed << " " << path;
                    EXPECT_EQ(FindLibraryFile(manager, path),
                              &manager.libraries[size_t(expected.libraryIndex)].files[size_t(expected.fileIndex)]);
                }
            }
            EXPECT_FALSE(manager.entryIndexDirty) << "seed " << seed;
        }
    }
}

TEST(FindLibraryFile, UsesTheIndexAndRecoversFromStaleEntries)
{
    LibraryManager manager;
    SoundLibrary a, b;
    a.files = {FileAt("/x/one.wav", 1), FileAt("/x/both.wav", 2)};
    b.files = {FileAt("/y/two.wav", 1), FileAt("/x/both.wav", 6)};
    b.files[1].interpretation = 3;
    manager.libraries = {a, b};

    EXPECT_EQ(FindLibraryFile(manager, ""), nullptr);
    EXPECT_TRUE(manager.entryIndexDirty);  // an empty path does not rebuild

    // A path in two libraries: the earlier copy is returned, the channels come from the later one.
    LibraryFile* both = FindLibraryFile(manager, "/x/both.wav");
    ASSERT_NE(both, nullptr);
    EXPECT_EQ(both, &manager.libraries[0].files[1]);
    EXPECT_FALSE(manager.entryIndexDirty);
    LibraryEntryRef entry;
    ASSERT_TRUE(FindLibraryEntry(manager, "/x/both.wav", entry));
    EXPECT_EQ(entry.channels, 6);
    EXPECT_EQ(entry.interpretation, 0);
    EXPECT_EQ(entry.libraryIndex, 0);
    EXPECT_EQ(entry.fileIndex, 1);

    // Not in any library: searched linearly, none; the index agrees and is not rebuilt for it.
    EXPECT_EQ(FindLibraryFile(manager, "/nowhere.wav"), nullptr);
    EXPECT_FALSE(manager.entryIndexDirty);
    EXPECT_NE(FindLibraryFile(manager, "/y/two.wav"), nullptr);

    // A library added without marking: its file is found by the search, which marks the index.
    SoundLibrary added;
    added.files = {FileAt("/z/new.wav", 2)};
    manager.libraries.push_back(added);
    EXPECT_EQ(FindLibraryFile(manager, "/z/new.wav"), &manager.libraries[2].files[0]);
    EXPECT_TRUE(manager.entryIndexDirty);
    EXPECT_EQ(FindLibraryFile(manager, "/z/new.wav"), &manager.libraries[2].files[0]);
    EXPECT_FALSE(manager.entryIndexDirty);

    // Libraries changed without marking: the stale entry is detected.
    manager.libraries.erase(manager.libraries.begin());
    LibraryFile* two = FindLibraryFile(manager, "/y/two.wav");
    ASSERT_NE(two, nullptr);
    EXPECT_EQ(two, &manager.libraries[0].files[0]);
    EXPECT_TRUE(manager.entryIndexDirty);
    EXPECT_EQ(FindLibraryFile(manager, "/y/two.wav"), two);
    EXPECT_FALSE(manager.entryIndexDirty);
}

TEST(LibraryNameLess, FoldsAsciiAndOrdersPrefixesFirst)
{
    LibraryManager manager;
    for (const char* name : {"foley", "", "Foley Extra", "FOLEY", "ambience", "Zoo"}) {
        SoundLibrary library;
        library.name = name;
        manager.libraries.push_back(library);
    }
    auto less = [&](int a, int b) { return LibraryNameLess(manager, a, b); };
    EXPECT_TRUE(less(0, 2));   // prefix first, any case
    EXPECT_FALSE(less(2, 0));
    EXPECT_FALSE(less(0, 3));  // equal but for case: equivalent
    EXPECT_FALSE(less(3, 0));
    EXPECT_TRUE(less(1, 4));   // empty before everything
    EXPECT_FALSE(less(4, 1));
    EXPECT_TRUE(less(4, 5));
    std::vector<int> order = {0, 1, 2, 3, 4, 5};
    std::sort(order.begin(), order.end(), less);
    EXPECT_EQ(order.front(), 1);
    EXPECT_EQ(order[1], 4);
    EXPECT_EQ(order.back(), 5);
}

TEST(IsFileBanned, ByIdOrByPath)
{
    Project project;
    project.bannedFiles = {"/sfx/banned.wav", "/sfx/also.wav"};
    project.bannedFileIds = {"00000000000000aa", ""};
    auto file = [](const char* path, const char* id) {
        LibraryFile f;
        f.path = path;
        f.fileId = id;
        return f;
    };
    EXPECT_TRUE(IsFileBanned(project, file("/sfx/banned.wav", "")));
    EXPECT_TRUE(IsFileBanned(project, file("/moved/elsewhere.wav", "00000000000000aa")));
    EXPECT_TRUE(IsFileBanned(project, file("/sfx/also.wav", "00000000000000bb")));
    EXPECT_FALSE(IsFileBanned(project, file("/sfx/fine.wav", "")));  // an empty id never matches
    EXPECT_FALSE(IsFileBanned(project, file("/SFX/banned.wav", "")));  // paths compare exactly
    EXPECT_TRUE(IsSoundBanned(project, "/sfx/also.wav"));
    EXPECT_FALSE(IsSoundBanned(project, "/sfx/also.wav "));
}

TEST(SharedStatusText, CutsAtACharacterBoundary)
{
    SharedStatusText<8> text;
    text.Set("abcdef\xC3\xA9xyz");  // the 7-byte limit falls inside the two-byte character
    EXPECT_EQ(text.Get(), "abcdef");
    text.Set("short");
    EXPECT_EQ(text.Get(), "short");
}

}  // namespace
