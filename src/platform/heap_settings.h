#pragma once

// Audio buffers of voices, sections and takes are freed and allocated again on every render. By
// default the C library returns blocks above its mapping threshold to the system at once and trims
// the free top of the heap above 128 KB, so every new buffer faults in fresh pages (most of a
// re-render's time). Blocks up to 64 MB are served from the heap and up to 512 MB of freed heap is
// kept, so a re-render reuses memory that is already mapped. Called once, first thing in main.
void ConfigureAudioHeap();

#include <cstddef>
#include <vector>

// Asks for 2 MB pages for memory about to be written the first time, where the system grants
// transparent huge pages on request: every 4 KB page's first write is otherwise a fault of its
// own, and a long mix's buffer of a hundred megabytes takes tens of thousands of them (on a
// virtual machine each costs microseconds). The pages are brought in on the shared pool, side by
// side, before the caller fills them. Ranges under 4 MB are left alone.
void PreferHugePagesForFreshMemory(const void* data, size_t bytes);

// Sizes a large buffer to count copies of value, the room it grows into given PreferHugePagesForFreshMemory
// before it is filled.
template <typename T>
void ResizeLargeBuffer(std::vector<T>& buffer, size_t count, const T& value = T())
{
    if (count > buffer.capacity()) {
        buffer.reserve(count);
        PreferHugePagesForFreshMemory(buffer.data() + buffer.size(), (count - buffer.size()) * sizeof(T));
    }
    buffer.resize(count, value);
}
