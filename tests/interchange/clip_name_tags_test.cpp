// Tags in delivered clip names: the stem a returned clip is matched by, and the time tag's seconds.

#include <gtest/gtest.h>

#include "interchange/clip_name_tags.h"

namespace {

struct StemCase {
    const char* name;
    const char* stem;
};

TEST(ClipTagStem, CutsAfterTheLastTimeTagElseThePrintToken)
{
    const StemCase cases[] = {
        {"Door Slam ~ZK1A2B3C4D-t000012345.L.wav", "Door Slam ~ZK1A2B3C4D-t000012345"},
        {"Door Slam ~ZK1A2B3C4D-t000012345", "Door Slam ~ZK1A2B3C4D-t000012345"},
        {"FX1_004_Hit ~ZK1A2B3C4D-t000001000.LFE.wav", "FX1_004_Hit ~ZK1A2B3C4D-t000001000"},
        // Two time tags: the later one ends the stem.
        {"Hit-t000001 copy-t0000020000.R.wav", "Hit-t000001 copy-t0000020000"},
        // Six digits are enough, five are not: falls back to the print token, or to nothing.
        {"Hit-t123456.wav", "Hit-t123456"},
        {"Hit ~ZKABCDEFGH-t12345.wav", "Hit ~ZKABCDEFGH"},
        {"Hit-t12345.wav", ""},
        // Token only: eight letters or digits after the last "~ZK".
        {"Whoosh ~ZKq1w2e3r4.wav", "Whoosh ~ZKq1w2e3r4"},
        {"~ZK1 ~ZK87654321", "~ZK1 ~ZK87654321"},
        {"Whoosh ~ZK1A2B.C4D.wav", ""},
        {"Whoosh ~ZK1A2B C4D.wav", ""},
        {"Whoosh ~ZK1A2B", ""},
        {"Plain name.wav", ""},
        {"ab", ""},
        {"", ""},
    };
    for (const StemCase& c : cases) EXPECT_EQ(ClipTagStem(c.name), c.stem) << c.name;
}

TEST(ClipTimeTagSeconds, ReadsOnlyATagThatEndsTheName)
{
    const struct {
        const char* name;
        double seconds;
    } cases[] = {
        {"Door Slam ~ZK1A2B3C4D-t000012345", 12.345},
        {"x-t123456", 123.456},
        {"x-t000000", 0.0},
        {"x-t00001", -1.0},              // five digits
        {"x-t000012345.L", -1.0},        // text after the tag
        {"x 000012345", -1.0},           // digits without "-t"
        {"t000012345", -1.0},            // too short to hold "-t"
        {"-t000012345", 12.345},
    };
    for (const auto& c : cases) EXPECT_DOUBLE_EQ(ClipTimeTagSeconds(c.name), c.seconds) << c.name;
    // The stem of a delivered name reads back as the clip's time.
    EXPECT_DOUBLE_EQ(ClipTimeTagSeconds(ClipTagStem("Rain ~ZK0123ABCD-t000090500.R.wav")), 90.5);
}

}  // namespace
