#include "library/library_manager.h"

#include <algorithm>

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
    const LibraryEntryRef& entry = manager.entryIndex.at("/x/both.wav");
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
