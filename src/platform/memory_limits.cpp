/*
 * Finds how much memory the process may use by reading each kind of limit and reducing them to the
 * smallest. ReadMemoryLimits asks the system and hands the text of /proc/self/cgroup to
 * ControlGroupMemoryLimit, which picks the memory entries and has SmallestOnPath read the limit
 * file at every level. Since 0 stands for "no limit" throughout, each minimum skips zeros instead
 * of taking them as the smallest value.
 */
#include "platform/memory_limits.h"

#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>

namespace {

// v1 reports "no limit" as the largest page-aligned signed 64-bit value; anything this large
// (an exabyte) is no limit on any machine this runs on.
constexpr uint64_t kNoLimitAbove = uint64_t(1) << 60;

// Reads the first word only. An absent or empty file, trailing characters after the digits and a
// limit of 0 all give 0; a number too big for 64 bits saturates in strtoull and is then dropped by
// the kNoLimitAbove test.
uint64_t ReadLimitFile(const std::string& path)
{
    std::ifstream in(path);
    std::string word;
    if (!in || !(in >> word) || word == "max") return 0;
    char* end = nullptr;
    const unsigned long long value = std::strtoull(word.c_str(), &end, 10);
    if (end == word.c_str() || *end != 0 || value == 0 || value >= kNoLimitAbove) return 0;
    return value;
}

// The smallest limit in the file named `file` of the group folder and each of its parents.
uint64_t SmallestOnPath(const std::string& base, std::string group, const char* file)
{
    uint64_t smallest = 0;
    // A parent's limit binds its children too, so the walk goes all the way up: "/a/b" reads
    // base/a/b, then base/a, then base itself.
    while (true) {
        while (group.size() > 1 && group.back() == '/') group.pop_back();
        const std::string folder = group == "/" || group.empty() ? base : base + group;
        const uint64_t limit = ReadLimitFile(folder + "/" + file);
        if (limit > 0 && (smallest == 0 || limit < smallest)) smallest = limit;
        if (group.empty() || group == "/") break;
        const size_t slash = group.rfind('/');
        group = slash == std::string::npos ? std::string() : group.substr(0, slash);
        // Cutting "/a" at its slash leaves nothing; "/" makes the loop read the mount folder once
        // more before it ends.
        if (group.empty()) group = "/";
    }
    return smallest;
}

}  // namespace

uint64_t SmallestMemoryLimit(const MemoryLimits& limits)
{
    // For example, 16 GiB physical, no address-space limit (0) and a 4 GiB group limit give 4 GiB.
    uint64_t smallest = 0;
    for (const uint64_t v : {limits.physical, limits.addressSpace, limits.controlGroup})
        if (v > 0 && (smallest == 0 || v < smallest)) smallest = v;
    return smallest;
}

uint64_t ControlGroupMemoryLimit(const std::string& procCgroupText, const std::string& cgroupMount)
{
    uint64_t smallest = 0;
    auto take = [&smallest](uint64_t v) {
        if (v > 0 && (smallest == 0 || v < smallest)) smallest = v;
    };
    std::istringstream lines(procCgroupText);
    std::string line;
    while (std::getline(lines, line)) {
        // hierarchy-id:controller-list:path
        const size_t a = line.find(':');
        // Only the first two colons separate fields, so a path may contain colons itself. With no
        // first colon, b becomes npos as well and the line is skipped.
        const size_t b = a == std::string::npos ? a : line.find(':', a + 1);
        if (b == std::string::npos) continue;
        const std::string id = line.substr(0, a), controllers = line.substr(a + 1, b - a - 1);
        const std::string path = line.substr(b + 1);
        if (path.empty() || path[0] != '/') continue;
        // The v2 hierarchy is the entry with id 0 and no controllers, as in "0::/user.slice".
        // Where v1 and v2 are mounted together both kinds of line count, and the smaller limit
        // stays.
        if (id == "0" && controllers.empty()) {
            take(SmallestOnPath(cgroupMount, path, "memory.max"));
            continue;
        }
        std::istringstream list(controllers);
        std::string controller;
        // Controllers are compared as whole names, since one v1 hierarchy can carry several, as in
        // "cpu,cpuacct".
        while (std::getline(list, controller, ','))
            if (controller == "memory") take(SmallestOnPath(cgroupMount + "/memory", path, "memory.limit_in_bytes"));
    }
    return smallest;
}

MemoryLimits ReadMemoryLimits()
{
    MemoryLimits limits;
    const long pages = sysconf(_SC_PHYS_PAGES), pageSize = sysconf(_SC_PAGESIZE);
    // sysconf returns -1 on failure, which leaves physical at 0. Widening before the
    // multiplication keeps the product from overflowing a 32-bit long.
    if (pages > 0 && pageSize > 0) limits.physical = uint64_t(pages) * uint64_t(pageSize);
    struct rlimit rl {};
    if (getrlimit(RLIMIT_AS, &rl) == 0 && rl.rlim_cur != RLIM_INFINITY) limits.addressSpace = uint64_t(rl.rlim_cur);
    std::ifstream in("/proc/self/cgroup");
    if (in) {
        std::stringstream text;
        text << in.rdbuf();
        limits.controlGroup = ControlGroupMemoryLimit(text.str(), "/sys/fs/cgroup");
    }
    return limits;
}
