/*
 * Replaces unsuitable characters first, then cuts the length, trims the tail and checks device
 * names last, on what the earlier steps left.
 */
#include "export/file_names.h"

#include <algorithm>
#include <cctype>
#include <cstring>

std::string SanitizeFileName(const std::string& name, size_t maxLength)
{
    std::string out = name;
    for (char& c : out)
        if ((unsigned char)c < 0x20 || std::strchr("\"*/:<>?\\|", c)) c = '_';
    const size_t limit = std::max<size_t>(maxLength, 1);
    if (out.size() > limit) {
        // Steps back while the first dropped byte continues a UTF-8 character: with limit 4,
        // "abcé" (5 bytes) becomes "abc".
        size_t cut = limit;
        while (cut > 1 && ((unsigned char)out[cut] & 0xC0) == 0x80) cut--;
        out.resize(cut);
    }
    while (!out.empty() && (out.back() == '.' || out.back() == ' ')) out.pop_back();
    if (out.empty()) return "_";

    // The stem ends at the first dot, so "con.tar.gz" counts as CON; without a dot it is the whole
    // name.
    const size_t dot = out.find('.');
    std::string stem = out.substr(0, dot);
    while (!stem.empty() && stem.back() == ' ') stem.pop_back();
    for (char& c : stem) c = (char)std::toupper((unsigned char)c);
    static const char* kReserved[] = {"CON", "PRN", "AUX", "NUL"};
    bool reserved = std::find_if(std::begin(kReserved), std::end(kReserved),
                                 [&](const char* r) { return stem == r; }) != std::end(kReserved);
    // COM0 and LPT0 pass unchanged.
    if (!reserved && stem.size() == 4 && (stem.compare(0, 3, "COM") == 0 || stem.compare(0, 3, "LPT") == 0))
        reserved = stem[3] >= '1' && stem[3] <= '9';
    if (reserved) out.insert(dot == std::string::npos ? out.size() : dot, "_");
    return out;
}
