/*
 * Finds the tagged stem of a clip name, and reads the time from a tag that ends a name. The stem
 * search accepts a time tag anywhere, the time reader only at the very end: "A-t001500_L" has the
 * stem "A-t001500" but no time of its own, while that stem gives 1500 ms, so 1.5.
 */
#include "interchange/clip_name_tags.h"

#include <cctype>
#include <cstdint>

namespace {

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

constexpr size_t kMinTimeTagDigits = 6;
constexpr size_t kTokenChars = 8;

}  // namespace

std::string ClipTagStem(const std::string& name)
{
    // The last time tag with enough digits wins.
    size_t stemEnd = std::string::npos;
    for (size_t at = name.find("-t"); at != std::string::npos; at = name.find("-t", at + 1)) {
        size_t end = at + 2;
        while (end < name.size() && IsDigit(name[end])) ++end;
        if (end - (at + 2) >= kMinTimeTagDigits) stemEnd = end;
    }
    if (stemEnd != std::string::npos) return name.substr(0, stemEnd);

    if (name.size() < 3) return {};
    // Just the last token is tried: when it is cut short or holds another character, the result is
    // empty even if an earlier token is complete.
    const size_t token = name.rfind("~ZK");
    if (token == std::string::npos) return {};
    const size_t first = token + 3;
    if (first + kTokenChars > name.size()) return {};
    for (size_t i = first; i < first + kTokenChars; ++i)
        if (!std::isalnum(static_cast<unsigned char>(name[i]))) return {};
    return name.substr(0, first + kTokenChars);
}

double ClipTimeTagSeconds(const std::string& name)
{
    size_t digits = 0;
    while (digits < name.size() && IsDigit(name[name.size() - 1 - digits])) ++digits;
    const size_t runStart = name.size() - digits;
    // The runStart test comes before the compare because runStart - 2 would wrap around.
    if (digits < kMinTimeTagDigits || runStart < 2 || name.compare(runStart - 2, 2, "-t") != 0) return -1.0;
    // More digits than fit a 64-bit count are not a position this program wrote.
    if (digits > 18) return -1.0;
    int64_t ms = 0;
    for (size_t i = runStart; i < name.size(); ++i) ms = ms * 10 + (name[i] - '0');
    return static_cast<double>(ms) / 1000.0;
}
