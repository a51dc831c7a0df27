/*
 * Turns 16 random bytes into one identity written three ways, hex, a long reference and a short
 * token, and finds such a token again in free text. The token encodes just the first 5 bytes, so
 * its 8 digits equal the first 8 after "ZK" in the reference.
 */
#include "export/print_identity.h"

#include "base/text_utils.h"

static const char kCrockford[] = "0123456789ABCDEFGHJKMNPQRSTVWXYZ";

int (*PrintRandomSource)(void* buffer, uint32_t count) = RandomBytes;

std::string EncodeCrockford32(const uint8_t* bytes, size_t byteCount, int digits)
{
    std::string out;
    if (digits < 1) return out;
    out.reserve(size_t(digits));
    for (int i = 0; i < digits; i++) {
        int value = 0;
        for (int b = 0; b < 5; b++) {
            const size_t bit = size_t(i) * 5 + size_t(b);
            const size_t byte = bit / 8;
            int v = 0;
            // Bits past the end count as zero: the single byte 0xFF with two digits gives 11111
            // and 11100, "ZW".
            if (byte < byteCount) v = (bytes[byte] >> (7 - bit % 8)) & 1;
            value = (value << 1) | v;
        }
        out.push_back(kCrockford[value]);
    }
    return out;
}

PrintIdentity PrintIdentityFromBytes(const uint8_t (&bytes)[16])
{
    PrintIdentity id;
    static const char hex[] = "0123456789abcdef";
    for (uint8_t b : bytes) {
        id.printId.push_back(hex[b >> 4]);
        id.printId.push_back(hex[b & 15]);
    }
    // 26 digits hold 130 bits for 128, so the last digit ends in two zero bits.
    id.printRef = "ZK" + EncodeCrockford32(bytes, 16, 26);
    id.printToken = "~ZK" + EncodeCrockford32(bytes, 5, 8);
    return id;
}

PrintIdentity NewPrintIdentity()
{
    uint8_t bytes[16];
    // An identity is never made from unset memory: a failed generator gives the empty identity,
    // which the ledger and the broadcast-WAV writer both refuse.
    if (PrintRandomSource(bytes, sizeof(bytes)) != 0) return PrintIdentity();
    return PrintIdentityFromBytes(bytes);
}

static bool IsCrockfordDigit(char c)
{
    if (c >= 'a' && c <= 'z') c = char(c - 'a' + 'A');
    for (const char* p = kCrockford; *p; ++p)
        if (*p == c) return true;
    return false;
}

std::string FindPrintToken(const std::string& text)
{
    size_t pos = 0;
    for (;;) {
        const size_t at = text.find("~ZK", pos);
        // Later matches would have even less text left, so the search can stop here.
        if (at == std::string::npos || at + 11 > text.size()) return std::string();
        bool ok = true;
        for (size_t i = at + 3; i < at + 11 && ok; i++) ok = IsCrockfordDigit(text[i]);
        if (ok) return text.substr(at, 11);
        // A rejected candidate may overlap a real token, as in "~ZK1~ZK00000000", so the search
        // moves one character.
        pos = at + 1;
    }
}
