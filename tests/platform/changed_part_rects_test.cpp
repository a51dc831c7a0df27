// Where a kept picture of parts (blocks, curves) must be drawn again: the parts matched by id
// between the kept frame and this one, each record compared byte for byte.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "platform/layer_cache.h"

namespace {

// A picture: a header byte, then one record per part (its text), each part spanning x..x+10.
struct Picture {
    std::vector<KeptPart> parts;
    std::vector<uint8_t> key{7};
};

Picture Make(const std::vector<std::pair<int32_t, std::string>>& parts)
{
    Picture p;
    for (const auto& [id, record] : parts) {
        const float x = float(id) * 100.0f;
        p.parts.push_back(KeptPart{id, ImVec4(x, 0, x + 10, 20), p.key.size()});
        p.key.insert(p.key.end(), record.begin(), record.end());
    }
    return p;
}

TEST(ChangedPartRects, MatchesPartsByIdAndGivesWhereTheyChanged)
{
    struct Case {
        const char* name;
        std::vector<std::pair<int32_t, std::string>> was, now;
        bool patchable;
        std::vector<float> lefts;  // the changed rectangles' left edges, in order
    };
    const std::vector<Case> cases = {
        {"nothing changed", {{0, "a"}, {1, "b"}}, {{0, "a"}, {1, "b"}}, true, {}},
        // The selected part moves to the end of the drawing order: its record is the same.
        {"order alone", {{0, "a"}, {1, "b"}, {2, "c"}}, {{0, "a"}, {2, "c"}, {1, "b"}}, true, {}},
        {"one record changed", {{0, "a"}, {1, "b"}}, {{0, "a"}, {1, "B"}}, true, {100}},
        // A record that only grew (its last bytes new) is changed too.
        {"a record grew", {{0, "a"}, {1, "b"}}, {{0, "ax"}, {1, "b"}}, true, {0}},
        {"added and removed", {{0, "a"}, {1, "b"}}, {{0, "a"}, {2, "c"}}, true, {200, 100}},
        {"an id twice now", {{0, "a"}, {1, "b"}}, {{0, "a"}, {0, "a"}}, false, {}},
        {"an id twice kept", {{0, "a"}, {0, "a"}}, {{0, "a"}}, false, {}},
        {"an id out of range", {{0, "a"}}, {{9, "a"}}, false, {}},
        {"more changed than allowed", {{0, "a"}, {1, "b"}, {2, "c"}}, {{0, "A"}, {1, "B"}, {2, "C"}}, false, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Picture was = Make(c.was), now = Make(c.now);
        std::vector<ImVec4> changed;
        ASSERT_EQ(ChangedPartRects(was.parts, was.key, now.parts, now.key, 1, 4, 2, changed), c.patchable);
        if (!c.patchable) continue;
        ASSERT_EQ(changed.size(), c.lefts.size());
        for (size_t i = 0; i < changed.size(); ++i) EXPECT_EQ(changed[i].x, c.lefts[i]);
    }
}

TEST(ChangedPartRects, AMovedPartGivesOneRectangleAroundWhereItWasAndIs)
{
    Picture was = Make({{0, "a"}, {1, "b"}}), now = Make({{0, "a"}, {1, "c"}});
    now.parts[1].rect = ImVec4(105, 0, 115, 20);  // moved 5 px right: overlaps where it was
    std::vector<ImVec4> changed;
    ASSERT_TRUE(ChangedPartRects(was.parts, was.key, now.parts, now.key, 1, 4, 8, changed));
    ASSERT_EQ(changed.size(), 1u);
    EXPECT_EQ(changed[0].x, 100.0f);
    EXPECT_EQ(changed[0].z, 115.0f);
    // Moved far: still the one rectangle around both places.
    now.parts[1].rect = ImVec4(300, 0, 310, 20);
    ASSERT_TRUE(ChangedPartRects(was.parts, was.key, now.parts, now.key, 1, 4, 8, changed));
    ASSERT_EQ(changed.size(), 1u);
    EXPECT_EQ(changed[0].x, 100.0f);
    EXPECT_EQ(changed[0].z, 310.0f);
    // A different header (a theme, the lane's geometry) leaves nothing to patch.
    now.key[0] = 8;
    EXPECT_FALSE(ChangedPartRects(was.parts, was.key, now.parts, now.key, 1, 4, 8, changed));
}

}  // namespace
