#pragma once

// The memory this process may use: the machine's physical memory and the limits set on the
// process itself (its address-space limit, the memory limit of its control group). A value of 0
// means none is known or set.
#include <cstdint>
#include <string>

struct MemoryLimits {
    uint64_t physical = 0;      // bytes of physical memory
    uint64_t addressSpace = 0;  // RLIMIT_AS, soft limit
    uint64_t controlGroup = 0;  // the smallest memory limit of the process's cgroup and its parents
};

// The smallest limit that is known, 0 when none is.
uint64_t SmallestMemoryLimit(const MemoryLimits& limits);

// Reads all three for this process.
MemoryLimits ReadMemoryLimits();

// The control group's memory limit as seen through a /proc/<pid>/cgroup text and the folder the
// cgroup file systems are mounted at (/sys/fs/cgroup): for cgroup v2 the smallest "memory.max"
// from the process's group up to the root, for v1 the smallest "memory.limit_in_bytes" of the
// memory controller's groups on that path. "max", the v1 "unlimited" value and missing files count
// as no limit. 0 when none is set.
uint64_t ControlGroupMemoryLimit(const std::string& procCgroupText, const std::string& cgroupMount);
