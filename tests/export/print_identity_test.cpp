/*
 * Checks how sixteen bytes become a print identity and how its short token is found again in free
 * text. A table pins the hex id, the base-32 reference and the token for known bytes, and smaller
 * tests pin the digit encoder at its edges. One test swaps the global random source for a failing
 * one, so it has to put the old one back before it ends.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "base/text_utils.h"
#include "export/print_identity.h"

namespace {

TEST(PrintIdentity, ByteTable)
{
    struct Case {
        uint8_t bytes[16];
        const char* id;
        const char* ref;
        const char* token;
    };
    const Case cases[] = {
        {{0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15},
         "000102030405060708090a0b0c0d0e0f", "ZK000G40R40M30E209185GR38E1W", "~ZK000G40R4"},
        // The last digit carries the last 3 bits and two zero bits: 11100 = 28 = "W".
        {{0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff},
         "ffffffffffffffffffffffffffffffff", "ZKZZZZZZZZZZZZZZZZZZZZZZZZZW", "~ZKZZZZZZZZ"},
        {{0x12, 0x34, 0x56, 0x78, 0x9a, 0xbc, 0xde, 0xf0, 0x0f, 0xed, 0xcb, 0xa9, 0x87, 0x65, 0x43, 0x21},
         "123456789abcdef00fedcba987654321", "ZK28T5CY4TQKFF03ZDSEMRESA344", "~ZK28T5CY4T"},
    };
    for (const Case& c : cases) {
        const PrintIdentity id = PrintIdentityFromBytes(c.bytes);
        EXPECT_EQ(id.printId, c.id);
        EXPECT_EQ(id.printRef, c.ref);
        EXPECT_EQ(id.printToken, c.token);
        // The token keeps "ZK" and the first eight digits, 40 bits, so it depends on the first
        // five bytes alone.
        EXPECT_EQ(id.printToken, "~" + id.printRef.substr(0, 10));
        EXPECT_TRUE(PrintIdentityValid(id));
    }
}

TEST(PrintIdentity, CrockfordDigitCounts)
{
    // Five bytes are 40 bits and fill eight digits exactly, with no padding bits.
    const uint8_t zeros[5] = {};
    EXPECT_EQ(EncodeCrockford32(zeros, 5, 8), "00000000");
    const uint8_t ff = 0xff;
    EXPECT_EQ(EncodeCrockford32(&ff, 1, 0), "");
    EXPECT_EQ(EncodeCrockford32(&ff, 1, -3), "");
    EXPECT_EQ(EncodeCrockford32(&ff, 1, 4), "ZW00");  // digits past the bytes are "0"
}

TEST(PrintIdentity, NewIdentitiesDifferAndAFailedGeneratorGivesNone)
{
    const PrintIdentity a = NewPrintIdentity(), b = NewPrintIdentity();
    EXPECT_TRUE(PrintIdentityValid(a));
    EXPECT_NE(a.printId, b.printId);
    for (char c : a.printId) EXPECT_TRUE((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f')) << a.printId;

    // The source is a global shared with other tests, so it is restored right after the call,
    // before the checks. A nonzero return such as 5 means failure.
    auto saved = PrintRandomSource;
    PrintRandomSource = [](void* buffer, uint32_t count) {
        std::memset(buffer, 0xAB, count);  // garbage in the buffer must not become an identity
        return 5;
    };
    const PrintIdentity failed = NewPrintIdentity();
    PrintRandomSource = saved;
    EXPECT_TRUE(failed.printId.empty());
    EXPECT_TRUE(failed.printRef.empty());
    EXPECT_TRUE(failed.printToken.empty());
    EXPECT_FALSE(PrintIdentityValid(failed));
}

TEST(PrintIdentity, FindPrintTokenTable)
{
    struct Case {
        const char* text;
        const char* found;
    };
    // An empty result means no token. In "~ZK~ZK12345678" the failed match at the start spans
    // eleven characters, so the search has to resume inside them or it would miss the real token.
    const Case cases[] = {
        {"Door Slam ~ZK1A2B3C4D.wav", "~ZK1A2B3C4D"},
        {"prefix~ZK1A2B3C4Dsuffix", "~ZK1A2B3C4D"},      // inside a longer word
        {"Door ~ZK1A2B3C4", ""},                          // only 7 characters follow
        {"~ZK1A2U3C4D then ~ZKABCDEFGH", "~ZKABCDEFGH"},  // U is no digit; the second one wins
        {"~ZKILOU0000 ~ZK00000000", "~ZK00000000"},
        {"~zk1a2b3c4d", ""},                              // the tag is case-sensitive
        {"~ZKabcdefgh", "~ZKabcdefgh"},                   // digits in lower case are kept as written
        {"~ZK~ZK12345678", "~ZK12345678"},
        {"", ""},
        {"~ZK", ""},
    };
    for (const Case& c : cases) EXPECT_EQ(FindPrintToken(c.text), c.found) << c.text;
}

}  // namespace
