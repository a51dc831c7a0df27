/*
 * Exercises the on-disk cache of decoded reference audio by writing real files and reading them
 * back, damaging them, ageing them and faking the disk's free space. The tests share one cache
 * folder, so each starts by emptying it and then builds the files it needs. Keys come from a path,
 * a size and a time, which need not belong to an existing video. What a test expects is read
 * either from the returned samples or from which files are left in the folder.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>

#include "picture/ref_audio_cache.h"
#include "support/test_env.h"

namespace fs = std::filesystem;

namespace {

RefAudioCacheKey Key(const std::string& path, int64_t size = 1234, int64_t time = 133000000000000000)
{
    RefAudioCacheKey k;
    k.path = path;
    k.sourceSize = size;
    k.sourceTime = time;
    return k;
}

// The count is in stereo frames, so the vector holds two values for each. Neighbouring values
// differ by 7, which makes a shifted or swapped channel show up in a comparison.
RefAudioSamples Samples(int64_t frames)
{
    RefAudioSamples s(size_t(frames) * 2);
    for (size_t i = 0; i < s.size(); i++) s[i] = int16_t(i * 7);
    return s;
}

// The sample rate is received but dropped, so a test that cares about it has to call
// ReadRefAudioCache itself.
bool Read(const RefAudioCacheKey& key, RefAudioSamples& out, bool* capped = nullptr)
{
    int rate = 0;
    return ReadRefAudioCache(key, out, &rate, capped, nullptr, nullptr);
}

// Removes the folder itself as well as its files, so a test that places files by hand must create
// it again. The error code keeps a folder that is not there from throwing.
void ClearCache()
{
    std::error_code ec;
    fs::remove_all(RefAudioCacheFolder(), ec);
}

// Sets access and last-write time alike, in whole seconds before now, so pruning order does not
// hang on how quickly the test created its files.
void SetAge(const fs::path& file, int64_t secondsAgo)
{
    const int64_t now = time(nullptr);
    struct timespec times[2] = {{now - secondsAgo, 0}, {now - secondsAgo, 0}};
    utimensat(AT_FDCWD, file.c_str(), times, 0);
}

}  // namespace

TEST(RefAudioCache, RoundTripAndKeyMismatch)
{
    ClearCache();
    const RefAudioCacheKey key = Key("/videos/a.mov");
    const RefAudioSamples samples = Samples(1000);
    ASSERT_TRUE(WriteRefAudioCache(key, samples.data(), 1000, 48000, true));
    // A 44-byte header, the path's bytes, then 1000 frames of two 16-bit channels: 1000 * 2 * 2 =
    // 4000.
    EXPECT_EQ(fs::file_size(RefAudioCachePath(key)), 44u + key.path.size() + 4000u);
    RefAudioSamples out;
    bool capped = false;
    ASSERT_TRUE(Read(key, out, &capped));
    EXPECT_EQ(out, samples);
    EXPECT_TRUE(capped);
    // Another size or time names another file; a differing stored path under the same name is
    // not used.
    EXPECT_FALSE(Read(Key("/videos/a.mov", 1235), out));
    EXPECT_FALSE(Read(Key("/videos/a.mov", 1234, 1), out));
    // Puts a.mov's contents under the name b.mov would have, as if two keys had met in one file
    // name; the path stored inside has to tell them apart.
    fs::copy_file(RefAudioCachePath(key), RefAudioCachePath(Key("/videos/b.mov")));
    EXPECT_FALSE(Read(Key("/videos/b.mov"), out));
    EXPECT_TRUE(out.empty());
    // The name depends on the path, size and time only.
    EXPECT_EQ(RefAudioCachePath(key), RefAudioCachePath(Key("/videos/a.mov")));
    EXPECT_EQ(fs::path(RefAudioCachePath(key)).filename().string().size(), 16u + 6u);
}

TEST(RefAudioCache, DamagedHeadersAreRefusedBeforeAllocating)
{
    ClearCache();
    const RefAudioCacheKey key = Key("/v/x.mov");
    const RefAudioSamples samples = Samples(100);
    ASSERT_TRUE(WriteRefAudioCache(key, samples.data(), 100, 48000, false));
    const std::string path = RefAudioCachePath(key);
    const std::string good = zktest::ReadText(path);
    struct Case {
        const char* name;
        size_t offset;
        std::vector<uint8_t> bytes;  // written at offset; empty = cut the file there
    };
    // Numbers are little-endian: the rate at 8, a 64-bit frame count at 16, the path length at 40
    // and the path from 44. The hour case claims 0x0a4d2000 frames, about 3600 seconds and so
    // under the 61-minute bound, which leaves the file's real size to expose it. The sample cut
    // keeps 200 of the 400 sample bytes after the 8-byte path.
    const Case cases[] = {
        {"magic", 0, {'Z', 'K', 'R', 'B'}},
        {"version 2", 4, {2, 0, 0, 0}},
        {"rate 44100", 8, {0x44, 0xac, 0, 0}},
        {"rate 0", 8, {0, 0, 0, 0}},
        {"no frames", 16, {0, 0, 0, 0, 0, 0, 0, 0}},
        {"an hour's frames in a small file", 16, {0x00, 0x20, 0x4d, 0x0a, 0, 0, 0, 0}},
        {"more than 61 minutes", 16, {0, 0, 0, 0, 1, 0, 0, 0}},
        {"negative frames", 16, {0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff}},
        {"path length", 40, {9, 0, 0, 0}},
        {"path bytes", 44, {'/', 'w'}},
        {"truncated samples", 44 + 8 + 200, {}},
        {"truncated header", 20, {}},
    };
    for (const Case& c : cases) {
        // Starts again from the intact bytes, so each case carries just its own damage.
        std::string damaged = good;
        if (c.bytes.empty()) damaged.resize(c.offset);
        else
            for (size_t i = 0; i < c.bytes.size(); i++) damaged[c.offset + i] = char(c.bytes[i]);
        std::ofstream(path, std::ios::binary | std::ios::trunc) << damaged;
        // Filled beforehand, so finding it empty shows that a refused read clears what the caller
        // passed in.
        RefAudioSamples out(5, 1);
        EXPECT_FALSE(Read(key, out)) << c.name;
        EXPECT_TRUE(out.empty()) << c.name;
        // Capacity outlives a clear, so it reveals a large allocation made before the refusal; the
        // hour case would need over 345 million values.
        EXPECT_EQ(out.capacity() < 1000000, true) << c.name;
    }
    std::ofstream(path, std::ios::binary | std::ios::trunc) << good;
    RefAudioSamples out;
    EXPECT_TRUE(Read(key, out));
}

TEST(RefAudioCache, PruneDropsTheOldestUntilTheRestFits)
{
    ClearCache();
    const fs::path folder = RefAudioCacheFolder();
    fs::create_directories(folder);
    const char* names[] = {"oldest.zkpcm", "older.zkpcm", "newer.zkpcm", "newest.zkpcm"};
    for (int i = 0; i < 4; i++) {
        std::ofstream(folder / names[i]) << "x";
        fs::resize_file(folder / names[i], 500ull << 20);  // sparse 500 MiB
        // Ages run 1000, 900, 800 and 700 seconds, the first name being the oldest.
        SetAge(folder / names[i], 1000 - i * 100);
    }
    std::ofstream(folder / "left.zkpcm.tmp") << "partial";
    std::ofstream(folder / "notes.txt") << "kept";
    // The argument is the room the kept files may fill. Dropping two of the four leaves 1000 MiB,
    // which fits, while three would take 1500 MiB.
    ASSERT_TRUE(PruneRefAudioCache(kRefAudioCacheLimit - (700ull << 20)));  // a new 700 MiB file
    EXPECT_FALSE(fs::exists(folder / "oldest.zkpcm"));
    EXPECT_FALSE(fs::exists(folder / "older.zkpcm"));
    EXPECT_TRUE(fs::exists(folder / "newer.zkpcm"));
    EXPECT_TRUE(fs::exists(folder / "newest.zkpcm"));
    EXPECT_FALSE(fs::exists(folder / "left.zkpcm.tmp"));
    EXPECT_TRUE(fs::exists(folder / "notes.txt"));

    // Reading a file marks it as just used.
    ClearCache();
    const RefAudioCacheKey a = Key("/v/a.mov"), b = Key("/v/b.mov");
    const RefAudioSamples samples = Samples(10);
    ASSERT_TRUE(WriteRefAudioCache(a, samples.data(), 10, 48000, false));
    ASSERT_TRUE(WriteRefAudioCache(b, samples.data(), 10, 48000, false));
    SetAge(RefAudioCachePath(a), 500);
    SetAge(RefAudioCachePath(b), 100);
    RefAudioSamples out;
    ASSERT_TRUE(Read(a, out));
    // Both paths are equally long, so the files have equal sizes and there is room for one.
    // Without the read a, set 500 seconds old, would go first.
    ASSERT_TRUE(PruneRefAudioCache(fs::file_size(RefAudioCachePath(a))));
    EXPECT_TRUE(fs::exists(RefAudioCachePath(a)));
    EXPECT_FALSE(fs::exists(RefAudioCachePath(b)));
}

TEST(RefAudioCache, LowFreeSpaceWritesAndDeletesNothing)
{
    ClearCache();
    const RefAudioCacheKey old = Key("/v/old.mov"), fresh = Key("/v/new.mov");
    const RefAudioSamples samples = Samples(100);
    ASSERT_TRUE(WriteRefAudioCache(old, samples.data(), 100, 48000, false));
    // The query is a global function pointer, so it must be put back before the test ends. Nothing
    // between here and there may return early, hence EXPECT and not ASSERT.
    auto* real = refAudioCacheFreeSpace;
    refAudioCacheFreeSpace = [](const std::string&, uint64_t* free) {
        *free = kRefAudioCacheKeepFree + 100;  // less than the file + 4 GiB
        return true;
    };
    EXPECT_FALSE(WriteRefAudioCache(fresh, samples.data(), 100, 48000, false));
    // A failed query counts as no room.
    refAudioCacheFreeSpace = [](const std::string&, uint64_t*) { return false; };
    EXPECT_FALSE(WriteRefAudioCache(fresh, samples.data(), 100, 48000, false));
    refAudioCacheFreeSpace = real;
    EXPECT_FALSE(fs::exists(RefAudioCachePath(fresh)));
    EXPECT_TRUE(fs::exists(RefAudioCachePath(old)));
    // Nothing for empty audio or a file above 2 GiB.
    EXPECT_FALSE(WriteRefAudioCache(fresh, samples.data(), 0, 48000, false));
    // 600 Mi frames at 4 bytes are 2400 MiB. The buffer holds just 100 frames, so the refusal must
    // come before any samples are read.
    EXPECT_FALSE(WriteRefAudioCache(fresh, samples.data(), int64_t(600) << 20, 48000, false));
}
