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
