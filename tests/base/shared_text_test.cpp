// Shared immutable texts: they read as the std::string they were made from, copies share the
// bytes, and texts made by a pool outlive it (a block freed too early, or never, shows under the
// sanitizers; a wrong count of its users aborts in the allocator).
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "base/shared_text.h"

namespace {
int Sign(int v) { return (v > 0) - (v < 0); }
}  // namespace

TEST(SharedText, ReadsAsTheStringItWasMadeFrom)
{
    SharedTextPool pool;
    // Either side of the longest text a pool heads with one word, and one heading a block's share.
    const std::string cases[] = {"", "a", "door_0000123", std::string("nul\0inside", 10), std::string(5000, 'x'),
                                 "/sfx/c001/door_0000001.wav", std::string(2047, 's'), std::string(2048, 'l'),
                                 std::string(130000, 'b')};
    for (const std::string& s : cases) {
        for (const SharedText& t : {SharedText(s), pool.Make(s)}) {
            EXPECT_EQ(t.size(), s.size());
            EXPECT_EQ(t.empty(), s.empty());
            EXPECT_EQ(t.str(), s);
            EXPECT_EQ(t, s);
            EXPECT_EQ(t.c_str()[s.size()], '\0');
            EXPECT_EQ(t.find('/'), s.find('/'));
            EXPECT_EQ(t.rfind('_'), s.rfind('_'));
            // Only the sign is the comparison's: the size of a difference is the library's.
            EXPECT_EQ(Sign(t.compare("door")), Sign(std::string_view(s).compare("door")));
            EXPECT_EQ(t < SharedText("m"), s < "m");
        }
    }
    SharedText t = "grown";
    t = std::string("changed");
    EXPECT_EQ(std::string(t) + "!", "changed!");
    EXPECT_EQ(SharedText().c_str()[0], '\0');
}

TEST(SharedText, PoolTextsOutliveThePoolAndTheirCopies)
{
    std::vector<SharedText> kept;
    {
        SharedTextPool pool;
        // Enough to fill several of the pool's blocks, and one text too long to share a block.
        for (int i = 0; i < 200000; ++i) {
            SharedText t = pool.Make("/sfx/file_" + std::to_string(i) + ".wav");
            if (i % 7 == 0) kept.push_back(t);
        }
        kept.push_back(pool.Make(std::string(1 << 20, 'L')));
    }
    {
        // Texts at the longest short size fill blocks to their last bytes: each reads back and ends.
        SharedTextPool pool;
        for (int i = 0; i < 2000; ++i) {
            std::string s(2047, char('a' + i % 26));
            s[0] = char('0' + i % 10);
            SharedText t = pool.Make(s);
            ASSERT_EQ(t.size(), s.size());
            ASSERT_EQ(t, s);
            if (i % 3 == 0) kept.push_back(t);
        }
        kept.erase(kept.end() - 2000 / 3 - 1, kept.end());
    }
    ASSERT_EQ(kept.size(), 200000u / 7 + 2);
    EXPECT_EQ(kept[0], "/sfx/file_0.wav");
    EXPECT_EQ(kept[kept.size() - 2], "/sfx/file_199997.wav");
    EXPECT_EQ(kept.back().size(), size_t(1) << 20);

    // Copies made and ended on other threads while this one reads: the count of users is shared.
    std::vector<std::thread> threads;
    for (int n = 0; n < 4; ++n)
        threads.emplace_back([&kept] {
            for (int round = 0; round < 20; ++round) {
                std::vector<SharedText> copies(kept.begin(), kept.end());
                for (size_t i = 0; i < copies.size(); i += 97) copies[i] = SharedText();
            }
        });
    for (std::thread& t : threads) t.join();
    EXPECT_EQ(kept[1], "/sfx/file_7.wav");
    kept.erase(kept.begin(), kept.begin() + kept.size() / 2);
    EXPECT_EQ(kept.front(), "/sfx/file_" + std::to_string((200000 / 7 + 2) / 2 * 7) + ".wav");
}

// A file id reads back as the text it was given, whether it is held in its 8 bytes or kept as a
// text: a digit spelled in the other case, a zero byte taken for the empty id or for a pointer, a
// shorter or longer id packed as if it had 16 digits would each read back as another id.
TEST(FileIdText, ReadsBackAsGivenInEitherForm)
{
    struct Case {
        std::string id;
        bool held;  // of the registry's own form: 8 bytes, no text
    };
    const Case cases[] = {
        {"82d0a1b2c3d4e5f6", true},
        {"ffffffffffffffff", true},
        {"0123456789abcdef", true},   // a first byte of 01 is still an id's
        {"00ffffffffffffff", false},  // a first byte of 00 is a text's pointer
        {"0000000000000000", false},  // all zero: not the empty id
        {"0000000000000001", false},
        {"82D0A1B2C3D4E5F6", false},  // upper case
        {"82d0A1b2c3d4e5f6", false},
        {"82d0a1b2c3d4e5f", false},    // 15 digits
        {"82d0a1b2c3d4e5f60", false},  // 17 digits
        {"82d0a1b2c3d4e5g6", false},
        {" 82d0a1b2c3d4e5f", false},
        {"x2d0a1b2c3d4e5f6", false},
        {"caf\xC3\xA9" "0123456789a", false},  // 16 bytes, not all of them digits
        {std::string("82d0a1b2\0" "3d4e5f6", 16), false},
        {"id-door", false},
        {"", false},
    };
    SharedTextPool pool;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.id);
        for (const FileIdText& id : {FileIdText(c.id), FileIdText::Of(pool, c.id), FileIdText(SharedText(c.id))}) {
            EXPECT_EQ(id.str(), c.id);
            EXPECT_EQ(id.size(), c.id.size());
            EXPECT_EQ(id.empty(), c.id.empty());
            EXPECT_TRUE(id == c.id);
            EXPECT_TRUE(id == FileIdText(c.id));
            char buffer[FileIdText::kHeldDigits];
            EXPECT_EQ(id.View(buffer), c.id);
            // A held id spells itself into the buffer; a text views its own bytes.
            EXPECT_EQ(id.View(buffer).data() == buffer, c.held);
            FileIdText copy = id;
            FileIdText moved = std::move(copy);
            EXPECT_EQ(moved.str(), c.id);
            EXPECT_TRUE(copy.empty());
        }
    }
    // Ids of either form equal only the same text.
    for (const Case& a : cases)
        for (const Case& b : cases) EXPECT_EQ(FileIdText(a.id) == FileIdText(b.id), a.id == b.id) << a.id << " " << b.id;
}

// A path reads back as the text it was given, whether it is one text or a leaf whose folder the
// pool shares: a leaf cut one byte off, a folder of another path in the block, or a comparison
// that stops at the join of the two pieces would each read another path. Paths the pool cannot
// split (no folder, at the root, a leaf too long for its header, a folder longer than a block's
// share) are one text.
TEST(PathText, ReadsBackAsGivenInEitherForm)
{
    struct Case {
        std::string path;
        bool shared;  // made by the pool, its folder's text is shared
    };
    const Case cases[] = {
        {"/sfx/c001/door_0000001.wav", true},
        {"/sfx/c001/door_0000002.wav", true},
        {"/sfx/c002/door_0000001.wav", true},
        {"/sfx/c001/door_0000001.wa", true},
        {"/sfx/c001/", true},  // the leaf is the separator alone
        {"/sfx/c001", true},
        {"C:\\Sounds\\Doors\\slam.wav", true},
        {"/sfx/mixed\\slam.wav", true},
        {"relative/slam.wav", true},
        {std::string("/sfx/nul\0in/leaf\0.wav", 21), true},
        {"/sfx/c001/" + std::string(2046, 'l'), true},  // the longest leaf a short header holds
        {"/sfx/c001/" + std::string(2047, 'l'), false},
        {std::string(5000, 'f') + "/leaf.wav", true},
        {std::string(140000, 'f') + "/leaf.wav", false},
        {"/root.wav", false},
        {"slam.wav", false},
        {"", false},
    };
    SharedTextPool pool;
    std::vector<PathText> made;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path.substr(0, 40));
        for (const PathText& p : {PathText(c.path), pool.MakePath(c.path), PathText(SharedText(c.path))}) {
            EXPECT_EQ(p.str(), c.path);
            EXPECT_EQ(p.size(), c.path.size());
            EXPECT_EQ(p.empty(), c.path.empty());
            EXPECT_EQ(std::string(p.Folder()) + std::string(p.Leaf()), c.path);
            std::string buffer;
            EXPECT_EQ(p.View(buffer), c.path);
            EXPECT_TRUE(p == c.path);
            EXPECT_TRUE(p == PathText(c.path));
            EXPECT_TRUE(p.StartsWith(c.path.substr(0, c.path.size() / 2)));
            EXPECT_TRUE(p.StartsWith(c.path));
            EXPECT_FALSE(p.StartsWith(c.path + "x"));
            PathText copy = p;
            PathText moved = std::move(copy);
            EXPECT_EQ(moved, c.path);
            EXPECT_TRUE(copy.empty());
        }
        made.push_back(pool.MakePath(c.path));
        EXPECT_EQ(!made.back().Folder().empty(), c.shared);
    }
    // Paths of one folder made in a block share the folder's bytes.
    EXPECT_EQ(made[0].Folder().data(), made[1].Folder().data());
    EXPECT_EQ(made[0].Folder().data(), made[3].Folder().data());
    EXPECT_NE(made[0].Folder().data(), made[2].Folder().data());
    // Either form orders and compares as its text does, the pieces' join included.
    for (const Case& a : cases)
        for (const Case& b : cases) {
            const int expected = std::string_view(a.path).compare(b.path);
            for (const PathText& pa : {PathText(a.path), pool.MakePath(a.path)})
                for (const PathText& pb : {PathText(b.path), pool.MakePath(b.path)}) {
                    EXPECT_EQ(pa == pb, a.path == b.path);
                    EXPECT_EQ(pa < pb, expected < 0);
                    EXPECT_EQ((pa.compare(pb) > 0) - (pa.compare(pb) < 0), (expected > 0) - (expected < 0));
                    EXPECT_EQ((pa.compare(b.path) > 0) - (pa.compare(b.path) < 0), (expected > 0) - (expected < 0));
                    EXPECT_EQ(pa == b.path, a.path == b.path);
                    EXPECT_EQ(pa.StartsWith(b.path), std::string_view(a.path).substr(0, b.path.size()) == b.path);
                }
        }
}

// Paths made by a pool outlive it: every block they lie in, with the folders their leaves link
// to, stays until the last path in it ends, also when copies end on other threads. A leaf links
// only to a folder in its own block, also when other texts of the pool (a record's description)
// start the next block between paths of one folder.
TEST(PathText, PoolPathsOutliveThePoolAndTheirCopies)
{
    std::vector<PathText> kept;
    std::vector<SharedText> texts;
    const auto pathOf = [](int i) {
        return "/sfx/folder_" + std::to_string(i / 3 % 1500) + "/file_" + std::to_string(i) + ".wav";
    };
    {
        SharedTextPool pool;
        // Enough to fill several of the pool's blocks, each folder met again in every block.
        for (int i = 0; i < 200000; ++i) {
            PathText p = pool.MakePath(pathOf(i));
            if (i % 7 == 0) kept.push_back(p);
            if (i % 1000 == 0) texts.push_back(pool.Make(std::string(100000, char('a' + i % 26))));
        }
    }
    texts.clear();
    std::vector<std::thread> threads;
    for (int n = 0; n < 4; ++n)
        threads.emplace_back([&kept] {
            for (int round = 0; round < 10; ++round) {
                std::vector<PathText> copies(kept.begin(), kept.end());
                for (size_t i = 0; i < copies.size(); i += 97) copies[i] = PathText();
            }
        });
    for (std::thread& t : threads) t.join();
    for (size_t k = 0; k < kept.size(); ++k) ASSERT_EQ(kept[k], pathOf(int(k) * 7)) << k;
    kept.erase(kept.begin(), kept.begin() + kept.size() / 2);
    EXPECT_EQ(kept.front().str(), pathOf(int((200000 / 7 + 1) / 2) * 7));

    // A path made after other texts filled the block its folder's last path lies in outlives that
    // block.
    PathText later;
    {
        SharedTextPool pool;
        PathText first = pool.MakePath("/sfx/door/first.wav");
        for (int i = 0; i < 10; ++i) pool.Make(std::string(120000, 'd'));
        later = pool.MakePath("/sfx/door/later.wav");
    }
    EXPECT_EQ(later, "/sfx/door/later.wav");
}
