#pragma once
// An independent UTF-8 check for tests and fuzz targets: well-formed, no overlong forms, nothing
// above U+10FFFF; surrogate halves only when allowed (the JSON reader produces them from lone
// "\uD800" escapes).
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace zktest {

inline bool IsValidUtf8(std::string_view s, bool allowSurrogates = false)
{
    size_t i = 0;
    while (i < s.size()) {
        uint8_t c = uint8_t(s[i]);
        int n = c < 0x80 ? 1 : (c >= 0xC2 && c < 0xE0) ? 2 : (c >= 0xE0 && c < 0xF0) ? 3 : (c >= 0xF0 && c < 0xF5) ? 4 : 0;
        if (n == 0 || i + size_t(n) > s.size()) return false;
        for (int k = 1; k < n; k++)
            if ((uint8_t(s[i + size_t(k)]) & 0xC0) != 0x80) return false;
        uint8_t c1 = n > 1 ? uint8_t(s[i + 1]) : 0;
        if ((c == 0xE0 && c1 < 0xA0) || (c == 0xF0 && c1 < 0x90) || (c == 0xF4 && c1 > 0x8F)) return false;
        if (c == 0xED && c1 >= 0xA0 && !allowSurrogates) return false;
        i += size_t(n);
    }
    return true;
}

}  // namespace zktest
