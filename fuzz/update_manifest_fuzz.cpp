// The release manifest comes from the network: its reader must survive any bytes, and what it
// reads must stay within the documented nesting.
#include <cstddef>
#include <algorithm>
#include <cstdint>
#include <string>

#include "session/update_check.h"

namespace {

int Depth(const UpdateJsonValue& v)
{
    int deepest = 0;
    for (const auto& item : v.items) deepest = std::max(deepest, Depth(item));
    for (const auto& member : v.members) deepest = std::max(deepest, Depth(member.value));
    return deepest + 1;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    std::string body(reinterpret_cast<const char*>(data), size);
    UpdateJsonCursor c{body.data(), body.data() + body.size(), 0};
    UpdateJsonValue root;
    if (ParseUpdateJsonValue(c, root)) {
        if (Depth(root) > 32) __builtin_trap();
        if (c.depth != 0 || c.pos > c.end) __builtin_trap();
        FindUpdateJsonMember(root, "schemaVersion");
    }
    return 0;
}
