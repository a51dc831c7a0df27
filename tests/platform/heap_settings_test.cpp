#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "platform/heap_settings.h"

namespace {

// The huge-page share (kB) of the mapping that holds address, from the process's memory map.
long AnonHugeKbAt(const void* address)
{
    std::ifstream smaps("/proc/self/smaps");
    std::string line;
    bool inside = false;
    while (std::getline(smaps, line)) {
        unsigned long from = 0, to = 0;
        // A mapping's first line starts with its range; its field lines with a name and a colon.
        if (std::sscanf(line.c_str(), "%lx-%lx", &from, &to) == 2 && line.find(':') > line.find(' ')) {
            inside = uintptr_t(address) >= from && uintptr_t(address) < to;
            continue;
        }
        long kb = 0;
        if (inside && std::sscanf(line.c_str(), "AnonHugePages: %ld kB", &kb) == 1) return kb;
    }
    return 0;
}

bool HugePagesOnRequest()
{
    std::ifstream mode("/sys/kernel/mm/transparent_hugepage/enabled");
    std::string text;
    std::getline(mode, text);
    return text.find("[madvise]") != std::string::npos || text.find("[always]") != std::string::npos;
}

}  // namespace

// A buffer grown large keeps what it held, is filled with the value given past it, and its fresh
// room lies on huge pages where the system grants them on request.
TEST(HeapSettings, LargeBufferGrowsOntoHugePages)
{
    std::vector<float> buffer = {1.0f, 2.0f, 3.0f};
    ResizeLargeBuffer(buffer, size_t(24) << 20, 0.5f);  // 96 MB
    ASSERT_EQ(buffer.size(), size_t(24) << 20);
    EXPECT_EQ(buffer[0], 1.0f);
    EXPECT_EQ(buffer[2], 3.0f);
    size_t wrong = 0;
    for (size_t i = 3; i < buffer.size(); ++i) wrong += buffer[i] != 0.5f;
    EXPECT_EQ(wrong, 0u);
    if (HugePagesOnRequest()) EXPECT_GT(AnonHugeKbAt(buffer.data() + buffer.size() / 2), 0);
    // Shrinking and growing within its room changes only the values.
    ResizeLargeBuffer(buffer, 10, 0.0f);
    ResizeLargeBuffer(buffer, 20, 7.0f);
    EXPECT_EQ(buffer[9], 0.5f);
    EXPECT_EQ(buffer[10], 7.0f);
}
