/*
 * Checks how files get ids and are found again when they move, are copied or go missing. A table
 * maps each id to an entry with a main location, alternates, a size and a fingerprint, and a
 * content index leads from fingerprint and size to the first entry that had them. Registrations
 * advance a generation counter, and a lookup's decision about which file is present holds until it
 * changes. The later tests rewrite paths stored in events and layers; the functions they call take
 * no registry and work on the process-wide one, so those tests need ids of their own.
 */
#include "model/file_registry.h"

#include <cstring>
#include <filesystem>
#include <fstream>
#include <algorithm>
#include <random>
#include <set>
#include <stdexcept>
#include <thread>

#include <gtest/gtest.h>

#include "model/event.h"
#include "model/layer.h"
#include "support/test_env.h"

namespace {

namespace fs = std::filesystem;

// Files of one size get identical bytes, so tests that need two contents must use two sizes. The
// stream closes when the function returns, so the caller finds the whole file on disk.
std::string WriteBytes(const fs::path& path, size_t size)
{
    std::ofstream out(path, std::ios::binary);
    out << std::string(size, 'x');
    return path.string();
}

// The entries' table: ids erased in any order (runs of slots closing up behind them, the last
// entry moved into each erased place) leave every other id found with its own entry, through
// growth from empty and a table reserved ahead.
TEST(FileEntryTable, ErasedIdsLeaveEveryOtherIdFound)
{
    for (const size_t reserved : {size_t(0), size_t(5000)}) {
        FileEntryTable table;
        table.reserve(reserved);
        const int kIds = 4000;
        for (int i = 0; i < kIds; ++i) {
            auto [it, made] = table.try_emplace(SharedText("id" + std::to_string(i)));
            ASSERT_TRUE(made);
            // The size field carries the id's number, so an entry that ends up under the wrong id
            // shows at once: "id12" must still hold 12 after the table has moved it around.
            it->second.size = uint64_t(i);
        }
        // A repeated id must neither insert nor overwrite. The checks below would also notice if
        // this call had reset the size stored for id7.
        EXPECT_FALSE(table.try_emplace(SharedText("id7")).second);
        std::mt19937 random(7);
        std::vector<int> order(kIds);
        for (int i = 0; i < kIds; ++i) order[size_t(i)] = i;
        std::shuffle(order.begin(), order.end(), random);
        std::set<int> erased;
        for (int k = 0; k < kIds; ++k) {
            const int i = order[size_t(k)];
            // Every third place in the shuffled order is spared: k = 0, 3, ... 3999 keeps 1334
            // ids, and the other 2666 are erased.
            if (k % 3 == 0) continue;
            table.erase(table.find("id" + std::to_string(i)));
            erased.insert(i);
            // The full sweep over all 4000 ids is costly, so it runs only at k = 1, 1001, 1501,
            // 2501 and 3001. The values 501, 2001 and 3501 also fit the remainder, but they are
            // multiples of three and have already been skipped above.
            if (k % 500 != 1) continue;
            for (int j = 0; j < kIds; ++j) {
                auto it = table.find("id" + std::to_string(j));
                ASSERT_EQ(it == table.end(), erased.count(j) == 1) << j;
                if (it != table.end()) ASSERT_EQ(it->second.size, uint64_t(j));
            }
        }
        EXPECT_EQ(table.size(), size_t(kIds) - erased.size());
        for (const auto& [id, entry] : table) EXPECT_EQ(id, "id" + std::to_string(entry.size));
        EXPECT_THROW(table.at("id" + std::to_string(*erased.begin())), std::out_of_range);
        // Unlike at(), the subscript creates the missing entry, so the table must still accept new
        // ids after the many erasures.
        table["again"].size = 1;
        EXPECT_EQ(table.at("again").size, 1u);
    }
}

TEST(FileRegistry, TheFirstIdOfAContentStaysTheOneFound)
{
    // Two entries come to hold one content: "b" with it from the start, "a" given it later. A new
    // file of that content takes the id that had it first, however many follow.
    FileRegistry registry;
    RegisterFile(registry, {"a", "/one/a.wav", 0, 0});
    RegisterFile(registry, {"b", "/two/b.wav", 0x55, 10});
    // "a" is already an entry of its own, so it takes on the fingerprint and stays, although "b"
    // holds the same content. Only an id that is new to the registry becomes an alias.
    RegisterFile(registry, {"a", "/one/a.wav", 0x55, 10});
    RegisterFile(registry, {"c", "/three/c.wav", 0, 0});
    RegisterFile(registry, {"c", "/three/c.wav", 0x55, 10});
    EXPECT_EQ(registry.entries.at("a").fingerprint, 0x55u);
    EXPECT_EQ(AcquireFileRef(registry, "/four/d.wav", 0x55, 10).id, "b");
    EXPECT_EQ(registry.entries.at("b").alternates, std::vector<std::string>{"/four/d.wav"});
}

TEST(FileRegistry, AKnownIdKeepsItsFirstLocation)
{
    FileRegistry registry;
    // An empty id is ignored altogether: no entry is made and the generation stays where it was.
    RegisterFile(registry, {"", "/a.wav", 0, 0});
    EXPECT_TRUE(registry.entries.empty());
    EXPECT_EQ(registry.generation, 0u);

    RegisterFile(registry, {"id1", "/lib/a.wav", 0, 0});
    RegisterFile(registry, {"id1", "/moved/a.wav", 0, 0});
    const FileEntry& entry = registry.entries.at("id1");
    EXPECT_EQ(entry.location, "/lib/a.wav");
    EXPECT_EQ(entry.alternates, std::vector<std::string>{"/moved/a.wav"});
    const uint32_t generation = registry.generation;
    // Naming the main location again adds no alternate but still advances the generation by one.
    // The counter therefore follows registrations, not changes to the data, and a later test
    // relies on this to force a new look at the disk.
    RegisterFile(registry, {"id1", "/lib/a.wav", 0, 0});
    EXPECT_EQ(entry.alternates.size(), 1u);
    EXPECT_EQ(registry.generation, generation + 1);

    // The id is preset so that a failed search can be seen to leave the caller's reference alone.
    FileRef out{"untouched", "", 0, 0};
    EXPECT_FALSE(FindRegisteredFile(registry, "nope", out));
    EXPECT_FALSE(FindRegisteredFile(registry, "", out));
    EXPECT_EQ(out.id, "untouched");
    ASSERT_TRUE(FindRegisteredFile(registry, "id1", out));
    EXPECT_EQ(out.location, "/lib/a.wav");
}

TEST(FileRegistry, EqualContentIsAliased)
{
    FileRegistry registry;
    RegisterFile(registry, {"first", "/x/a.wav", 0xABCD, 100});
    // Fingerprint and size both match "first", so "second" gets no entry. It lives on as an alias
    // that answers with the first id and location, and its path becomes an alternate there.
    RegisterFile(registry, {"second", "/y/a.wav", 0xABCD, 100});
    RegisterFile(registry, {"other", "/z/a.wav", 0xABCD, 101});  // same fingerprint, other size

    FileRef out;
    ASSERT_TRUE(FindRegisteredFile(registry, "second", out));
    EXPECT_EQ(out.id, "first");
    EXPECT_EQ(out.location, "/x/a.wav");
    EXPECT_EQ(registry.entries.count("second"), 0u);
    EXPECT_EQ(registry.entries.at("first").alternates, std::vector<std::string>{"/y/a.wav"});
    ASSERT_TRUE(FindRegisteredFile(registry, "other", out));
    EXPECT_EQ(out.id, "other");

    // A known id without a fingerprint learns one and joins the content index.
    RegisterFile(registry, {"late", "/l/a.wav", 0, 0});
    // An empty location means that only the content is being supplied; the entry keeps "/l/a.wav",
    // as the acquired reference shows below.
    RegisterFile(registry, {"late", "", 0x77, 5});
    EXPECT_EQ(registry.entries.at("late").fingerprint, 0x77u);
    FileRef acquired = AcquireFileRef(registry, "/m/a.wav", 0x77, 5);
    EXPECT_EQ(acquired.id, "late");
    EXPECT_EQ(acquired.location, "/l/a.wav");
}

TEST(FileRegistry, ContentStaysFoundInOrderAsTheRegistryGrows)
{
    // Thousands of contents, many fingerprints shared by several sizes and by ids that learn them
    // late: every content keeps the id that had it first while the index grows around it.
    FileRegistry registry;
    const int kIds = 3000;
    // The remainder plus one runs from 1 to 37, so the result is never 0, which would mean no
    // fingerprint. Together with the size i / 37 it makes each content unique: i = 3 and i = 40
    // share the fingerprint 4 << 40 but have sizes 0 and 1.
    auto fingerprintOf = [](int i) { return uint64_t(i % 37 + 1) << 40; };
    for (int i = 0; i < kIds; ++i) {
        const std::string id = "id" + std::to_string(i);
        if (i % 5 == 0) RegisterFile(registry, {id, "/late/" + id + ".wav", 0, 0});  // learns its content below
        RegisterFile(registry, {id, "/lib/" + id + ".wav", fingerprintOf(i), uint64_t(i / 37)});
    }
    for (int i = 0; i < kIds; ++i) {
        const std::string copy = "copy" + std::to_string(i);
        RegisterFile(registry, {copy, "/copies/" + copy + ".wav", fingerprintOf(i), uint64_t(i / 37)});
        FileRef out;
        ASSERT_TRUE(FindRegisteredFile(registry, copy, out));
        EXPECT_EQ(out.id, "id" + std::to_string(i));
    }
    EXPECT_EQ(registry.entries.size(), size_t(kIds));
    // The sizes used above end at 2999 / 37 = 81, so 3000 matches nothing even though the
    // fingerprint is known, and a newly generated id of 16 characters comes back.
    EXPECT_EQ(AcquireFileRef(registry, "/new.wav", fingerprintOf(0), uint64_t(kIds)).id.size(), 16u);  // no such size
}

// A library's read makes room for its new ids first: a fresh registry reading a library of one
// file made room for one pair, in one bucket, whose lookups then read far past the table.
TEST(FileRegistry, TheContentIndexFindsWhatItHoldsWhateverRoomWasMadeFirst)
{
    // Three contents are added each time, so 0, 1 and 2 leave too little room and the index must
    // grow, 3 is the exact count and 17 is more than needed.
    for (size_t room : {size_t(0), size_t(1), size_t(2), size_t(3), size_t(17)}) {
        SCOPED_TRACE(room);
        FileEntryTable entries;
        ContentIndex index;
        index.reserve(entries, room);
        for (uint64_t k = 0; k < 3; ++k) {
            FileEntry& entry = entries[SharedText("id" + std::to_string(k))];
            entry.fingerprint = 0x0123456789ABCDEFull + k;
            entry.size = 2048;
            // The last argument is the entry's position in the table, which equals k because the
            // ids are added in order and none is erased. FindFirst returns that position, and
            // begin()[at] below turns it back into the entry.
            index.Add(entries, entry.fingerprint, entry.size, k);
        }
        for (uint64_t k = 0; k < 3; ++k) {
            const int64_t at = index.FindFirst(entries, 0x0123456789ABCDEFull + k, 2048);
            ASSERT_NE(at, ContentIndex::kNotFound);
            EXPECT_EQ(entries.begin()[at].first, "id" + std::to_string(k));
        }
        EXPECT_EQ(index.FindFirst(entries, 42, 2048), ContentIndex::kNotFound);
        EXPECT_EQ(index.FindFirst(entries, 0x0123456789ABCDEFull, 2049), ContentIndex::kNotFound);
    }
}

TEST(FileRegistry, AlternatesAreAbsoluteDistinctAndAtMostEight)
{
    FileEntry entry;
    entry.location = "/loc.wav";
    // These three calls are refused: an empty path, the main location itself and a relative path.
    // They must not use up any of the eight places, or "/alt7.wav" would no longer fit.
    AddAlternateLocation(entry, "");
    AddAlternateLocation(entry, "/loc.wav");
    AddAlternateLocation(entry, "relative/a.wav");
    for (int i = 0; i < 9; ++i) AddAlternateLocation(entry, "/alt" + std::to_string(i) + ".wav");
    AddAlternateLocation(entry, "/alt0.wav");
    ASSERT_EQ(entry.alternates.size(), 8u);
    EXPECT_EQ(entry.alternates.front(), "/alt0.wav");
    EXPECT_EQ(entry.alternates.back(), "/alt7.wav");  // the ninth is dropped
}

TEST(FileRegistry, PresenceIsDecidedOncePerGeneration)
{
    const fs::path dir = zktest::MakeScratchDir("registry");
    const std::string first = WriteBytes(dir / "first.wav", 64);
    const std::string second = WriteBytes(dir / "second.wav", 64);
    const std::string wrongSize = WriteBytes(dir / "third.wav", 65);

    FileRegistry registry;
    RegisterFile(registry, {"id", first, 0x1234, 64});
    // Size 0 here does not replace the 64 already known, so this 65-byte file can never stand in
    // for "id". It is registered ahead of the second file so that the search has to pass over it.
    RegisterFile(registry, {"id", wrongSize, 0, 0});
    RegisterFile(registry, {"id", second, 0, 0});
    EXPECT_EQ(LookupFileLocation(registry, "id"), first);

    fs::remove(first);
    EXPECT_EQ(LookupFileLocation(registry, "id"), first);  // cached until the generation changes
    RegisterFile(registry, {"unrelated", "/u.wav", 0, 0});
    EXPECT_EQ(LookupFileLocation(registry, "id"), second);  // the file of the wrong size is skipped
    const FileEntry& entry = registry.entries.at("id");
    // The alternate that was found becomes the main location and leaves the list of alternates, so
    // no path is held twice.
    EXPECT_EQ(entry.location, second);
    EXPECT_EQ(std::count(entry.alternates.begin(), entry.alternates.end(), second), 0);

    fs::remove(second);
    // This adds no path at all; it only advances the generation so that the removal of the second
    // file is noticed. The 65-byte file still exists but has the wrong size, so the answer is an
    // empty string.
    RegisterFile(registry, {"unrelated", "", 0, 0});
    EXPECT_EQ(LookupFileLocation(registry, "id"), "");
    EXPECT_EQ(LookupFileLocation(registry, ""), "");
    EXPECT_EQ(LookupFileLocation(registry, "unknown"), "");

    // Size 0 accepts any size.
    RegisterFile(registry, {"any", wrongSize, 0, 0});
    EXPECT_EQ(LookupFileLocation(registry, "any"), wrongSize);

    // ... but only of a file: a folder in the file's place is not the file, and an alternate that
    // is a file is taken instead.
    const fs::path folder = dir / "folder.wav";
    fs::create_directories(folder);
    RegisterFile(registry, {"folder", folder.string(), 0, 0});
    EXPECT_EQ(LookupFileLocation(registry, "folder"), "");
    // Registering the alternate also advances the generation, without which the earlier answer
    // that nothing was found would still stand.
    RegisterFile(registry, {"folder", wrongSize, 0, 0});
    EXPECT_EQ(LookupFileLocation(registry, "folder"), wrongSize);
}

TEST(FileRegistry, RelativeLocationsResolveOnlyThroughAlternates)
{
    const fs::path dir = zktest::MakeScratchDir("registry");
    const std::string real = WriteBytes(dir / "a.wav", 10);
    FileRegistry registry;
    RegisterFile(registry, {"rel", "sounds/a.wav", 0, 0});
    EXPECT_EQ(LookupFileLocation(registry, "rel"), "");
    RegisterFile(registry, {"rel", real, 0, 0});
    EXPECT_EQ(LookupFileLocation(registry, "rel"), real);

    // An id the registry does not know falls back on the path passed with it. With an empty path
    // there is nothing to return, and asking must not leave an entry behind.
    EXPECT_EQ(ResolveFileLocation(registry, "hinted", real), real);
    EXPECT_EQ(ResolveFileLocation(registry, "nohint", ""), "");
    EXPECT_EQ(registry.entries.count("nohint"), 0u);
}

TEST(FileRegistry, ResolveFileReferenceRegistersOnlyAbsolutePaths)
{
    const fs::path dir = zktest::MakeScratchDir("registry");
    const std::string real = WriteBytes(dir / "b.wav", 10);
    FileRegistry& registry = GetFileRegistry();
    // The process-wide registry outlives this test, and the first search below must fail, so the
    // id has to be one that has not been registered before.
    const std::string id = "resolve-" + std::to_string(reinterpret_cast<uintptr_t>(&dir));

    std::string relative = "b.wav";
    ResolveFileReference(relative, id);
    EXPECT_EQ(relative, "b.wav");
    FileRef out;
    EXPECT_FALSE(FindRegisteredFile(registry, id, out));

    std::string absolute = real;
    // The order matters: this call teaches the registry where the id's file is, and the stale path
    // further down can only be replaced because of it.
    ResolveFileReference(absolute, id);
    EXPECT_EQ(absolute, real);
    EXPECT_TRUE(FindRegisteredFile(registry, id, out));

    // A stale stored path is replaced by the registry's location.
    std::string stale = (dir / "gone.wav").string();
    ResolveFileReference(stale, id);
    EXPECT_EQ(stale, real);
    std::string untouched = "x";
    ResolveFileReference(untouched, "");
    EXPECT_EQ(untouched, "x");
}

TEST(FileRegistry, AcquireAndFingerprintReferences)
{
    const fs::path dir = zktest::MakeScratchDir("registry");
    FileRegistry registry;
    FileRef a = AcquireFileRef(registry, "/p/a.wav", 0, 0);
    FileRef b = AcquireFileRef(registry, "/p/a.wav", 0, 0);
    EXPECT_NE(a.id, b.id);  // no fingerprint, no identity
    EXPECT_EQ(a.id.size(), 16u);
    EXPECT_EQ(a.id.find_first_not_of("0123456789abcdef"), std::string::npos);

    const std::string path = WriteBytes(dir / "c.wav", 1000);
    FileRef first = FileRefForPath(registry, path);
    // The second call finds the content recorded by the first and returns its id, where two
    // acquires of one path without a fingerprint gave two different ids.
    FileRef again = FileRefForPath(registry, path);
    EXPECT_FALSE(first.id.empty());
    EXPECT_EQ(first.id, again.id);
    EXPECT_EQ(first.size, 1000u);
    EXPECT_NE(first.fingerprint, 0u);

    const size_t before = registry.entries.size();
    // A file that cannot be found still yields its path, but with no id or fingerprint, and the
    // registry gains no entry for it.
    FileRef missing = FileRefForPath(registry, (dir / "missing.wav").string());
    EXPECT_TRUE(missing.id.empty());
    EXPECT_EQ(missing.location, (dir / "missing.wav").string());
    EXPECT_EQ(missing.fingerprint, 0u);
    EXPECT_EQ(registry.entries.size(), before);
}

// A fresh id for tests that use the process-wide registry.
std::string UniqueId(const char* hint)
{
    // The counter is shared by all hints, so two calls never return the same id within one run,
    // even with equal hints.
    static int counter = 0;
    return std::string(hint) + "-" + std::to_string(++counter);
}

TEST(ResolveEventFileReferences, PinnedFilesListsAndBounceSources)
{
    const fs::path dir = zktest::MakeScratchDir("resolve");
    const std::string now = WriteBytes(dir / "now.wav", 20);
    const std::string gone = (dir / "gone.wav").string();
    FileRegistry& registry = GetFileRegistry();
    const std::string id = UniqueId("moved");
    RegisterFile(registry, {id, now, 0, 20});

    Event event;
    std::strcpy(event.pinnedFile, gone.c_str());
    event.pinnedFileId = id;
    event.pinnedFiles = {gone, gone, gone};
    event.pinnedFileIds = {id, ""};  // three files, two ids: only the first two are looked at
    Event source;
    source.pinnedFiles = {gone};
    source.pinnedFileIds = {id};
    // A source is itself an Event with its own list of files and ids, so resolving the outer event
    // has to reach into it as well.
    event.bounceSource = {source};
    ResolveEventFileReferences(event);
    EXPECT_STREQ(event.pinnedFile, now.c_str());
    EXPECT_EQ(event.pinnedFiles, (std::vector<std::string>{now, gone, gone}));
    EXPECT_EQ(event.bounceSource[0].pinnedFiles[0], now);

    Layer layer;
    layer.filepath = gone;
    layer.fileId = id;
    layer.alloyEnv = {gone, id};
    // With an empty id there is nothing to look up, so this path must come through unchanged while
    // its neighbours are replaced.
    layer.alloyHigh = {"kept.wav", ""};
    std::vector<Layer> layers = {layer};
    std::vector<Event> events;
    ResolveProjectFileReferences(events, &layers);
    EXPECT_EQ(layers[0].filepath, now);
    EXPECT_EQ(layers[0].alloyEnv.filepath, now);
    EXPECT_EQ(layers[0].alloyHigh.filepath, "kept.wav");
}

TEST(ResolveEventFileReferences, ALocationTooLongForThePinnedFieldIsNotCut)
{
    const fs::path dir = zktest::MakeScratchDir("resolve");
    fs::path deep = dir;
    while (deep.string().size() < 560) deep /= "a-rather-long-folder-name-for-sounds";
    fs::create_directories(deep);
    const std::string longPath = WriteBytes(deep / "slam.wav", 20);
    // Guards the premise of the test: a shorter path might fit the field, and the check at the end
    // would then prove nothing.
    ASSERT_GT(longPath.size(), 511u);
    const std::string id = UniqueId("long");
    RegisterFile(GetFileRegistry(), {id, longPath, 0, 20});

    Event event;
    const std::string old = (dir / "old" / "slam.wav").string();
    std::strcpy(event.pinnedFile, old.c_str());
    event.pinnedFileId = id;
    ResolveEventFileReferences(event);
    EXPECT_STREQ(event.pinnedFile, old.c_str());  // kept whole; a cut path would name another file
}

TEST(FileRegistry, ConcurrentAcquiresAgreeOnOneId)
{
    FileRegistry registry;
    std::vector<std::thread> threads;
    // Sized before the threads start, so each one writes only its own element and no lock is
    // needed; growing the vector from inside the threads would be a data race.
    std::vector<std::string> ids(8);
    for (int t = 0; t < 8; ++t)
        threads.emplace_back([&, t] {
            for (int i = 0; i < 200; ++i) {
                // Eight different paths carry one fingerprint and size, so whichever thread comes
                // first sets the id and the others must be given the same one.
                FileRef ref = AcquireFileRef(registry, "/t" + std::to_string(t) + "/same.wav", 0x5151, 77);
                if (i == 0) ids[t] = ref.id;
                LookupFileLocation(registry, ref.id);
                // These ids have no fingerprint, so they are not merged even though they share a
                // location. Each call adds an entry and advances the generation while other
                // threads are looking files up.
                RegisterFile(registry, {"t" + std::to_string(t) + "-" + std::to_string(i), "/x.wav", 0, 0});
            }
        });
    for (std::thread& thread : threads) thread.join();
    EXPECT_EQ(std::set<std::string>(ids.begin(), ids.end()).size(), 1u);
    // One entry for the shared content plus 8 * 200 = 1600 separate ids gives 1601; a lost or
    // doubled insertion would change the count.
    EXPECT_EQ(registry.entries.size(), 1u + 8 * 200);
}

}  // namespace
