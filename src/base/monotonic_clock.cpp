/*
 * Turns the steady clock's nanosecond count into fractional seconds.
 */
#include "base/monotonic_clock.h"

#include <chrono>

double MonotonicSeconds()
{
    const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(
        std::chrono::steady_clock::now().time_since_epoch());
    // Dividing as double keeps fractions: 1500000000 gives 1.5.
    return double(ns.count()) / 1e9;
}
