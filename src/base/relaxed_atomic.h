#pragma once

#include <atomic>

// A value that the UI thread writes and the audio thread reads while it mixes (gains, mutes,
// solos, positions, meters). Every access is a relaxed atomic load or store: no ordering is
// needed, only freedom from torn reads and data races. Unlike std::atomic it can be copied,
// so records that hold such values (ReverbSettings, for example) stay plain values that the
// project and the preferences copy around.
template <typename T>
struct Relaxed {
    std::atomic<T> value;

    // Copies never throw, so a vector of records holding such values moves them when it grows
    // instead of copying them (and whatever large buffers they own).
    Relaxed() noexcept : value(T{}) {}
    Relaxed(T v) noexcept : value(v) {}
    Relaxed(const Relaxed& other) noexcept : value(other.load()) {}
    Relaxed& operator=(const Relaxed& other) noexcept { store(other.load()); return *this; }
    Relaxed& operator=(T v) { store(v); return *this; }

    T load() const { return value.load(std::memory_order_relaxed); }
    void store(T v) { value.store(v, std::memory_order_relaxed); }
    operator T() const { return load(); }

    // Read-modify-write for the single writer of the value (not an atomic increment).
    Relaxed& operator+=(T v) { store(load() + v); return *this; }
    Relaxed& operator-=(T v) { store(load() - v); return *this; }

    bool operator==(const Relaxed& other) const { return load() == other.load(); }
    bool operator==(T v) const { return load() == v; }
};
