// The case-folded search behind keyword matching.
#include <gtest/gtest.h>

#include <string>

#include "library/search_query.h"

namespace {

TEST(FoldedFind, FindsIgnoringAsciiCaseFromTheStart)
{
    struct Case { const char* text; const char* needle; size_t start; size_t at; };
    const Case cases[] = {
        {"Big Wind Gust", "WIND", 0, 4},
        {"Big Wind Gust", "WIND", 5, std::string::npos},
        {"wind wind", "WIND", 1, 5},
        {"Big Wind Gust", "", 0, std::string::npos},  // an empty needle is never found
        {"ab", "abc", 0, std::string::npos},
        {"ab", "b", 10, std::string::npos},
        {"a long text of thirty-two bytes WiNd", "wind", 0, 32},  // past the first block of sixteen
    };
    for (const Case& c : cases) EXPECT_EQ(FoldedFind(c.text, c.needle, c.start), c.at) << c.text << " / " << c.needle;
}

}  // namespace
