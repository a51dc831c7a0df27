// Shared immutable texts: they read as the std::string they were made from, copies share the
// bytes, and texts made by a pool outlive it (a block freed too early, or never, shows under the
// sanitizers; a wrong count of its users aborts in the allocator).
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "base/shared_text.h"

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
            EXPECT_EQ(t.compare("door"), std::string_view(s).compare("door") );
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
