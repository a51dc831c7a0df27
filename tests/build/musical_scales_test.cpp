/*
 * Checks ScaleIntervals, which writes a scale's steps and their count into the caller's array,
 * against a few known scales and against rules that hold for types 1 and up.
 */
#include "build/musical_scales.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

std::vector<int> Steps(int type)
{
    int steps[12];
    for (int& s : steps) s = -7;  // untouched entries stay -7
    int count = 99;
    ScaleIntervals(type, steps, count);
    return std::vector<int>(steps, steps + count);
}

TEST(MusicalScales, StepsOfTheTable)
{
    EXPECT_EQ(Steps(10), (std::vector<int>{0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11}));
    EXPECT_EQ(Steps(16), (std::vector<int>{0, 7}));
    EXPECT_EQ(Steps(1), (std::vector<int>{0, 2, 4, 5, 7, 9, 11}));
    EXPECT_EQ(Steps(8), (std::vector<int>{0, 3, 5, 6, 7, 10}));
    // Dorian and Mixolydian differ only in the third step.
    std::vector<int> dorian = Steps(4), mixolydian = Steps(5);
    EXPECT_EQ(dorian[2], 3);
    EXPECT_EQ(mixolydian[2], 4);
    // With the third step made equal, comparing the whole vectors proves that nothing else
    // differs.
    mixolydian[2] = 3;
    EXPECT_EQ(dorian, mixolydian);

    for (int type = 1; type < kScaleTypeCount; ++type) {
        const std::vector<int> s = Steps(type);
        ASSERT_FALSE(s.empty()) << type;
        EXPECT_EQ(s[0], 0) << type;
        // Strictly rising steps from 0 to at most 11 rule out duplicates, and a leftover -7 would
        // break the rise.
        for (size_t i = 1; i < s.size(); ++i) EXPECT_LT(s[i - 1], s[i]) << type;
        EXPECT_LE(s.back(), 11) << type;
    }
}

TEST(MusicalScales, OffAndUnknownTypesGiveNoSteps)
{
    // Types outside the table must set the count to 0 and leave the array untouched, hence the 5s.
    for (int type : {0, -1, 17}) {
        int steps[12] = {5, 5, 5, 5, 5, 5, 5, 5, 5, 5, 5, 5};
        int count = 99;
        ScaleIntervals(type, steps, count);
        EXPECT_EQ(count, 0) << type;
        EXPECT_EQ(steps[0], 5) << type;
    }
    EXPECT_STREQ(ScaleTypeNames[0], "Off");
    EXPECT_STREQ(ScaleTypeNames[16], "Power (1-5)");
}

}  // namespace
