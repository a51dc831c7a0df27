#pragma once

#include <cstddef>
#include <functional>

// Work split into parts runs on a lasting set of worker threads beside the calling thread, so a
// caller that splits its work many times a second pays no thread start per split (a new thread
// maps its stack and clears its thread-local block: far more than scoring a few thousand items).


// Calls part(i) once for every i in [0, count), on the pool and on the calling thread, and returns
// when all have returned. Parts may run in any order and at the same time; a part may itself split
// its work. Callers on several threads share the pool. The first exception a part throws is thrown
// here once every part has ended.
void RunParallelParts(size_t count, const std::function<void(size_t part)>& part);

// The cores this process may run on (its affinity), at least 1: splitting work into more parts
// than that only makes the parts wait for each other.
int UsableCoreCount();
// The same count, or 0 when neither the affinity nor the machine's thread count is known.
int KnownCoreCount();
