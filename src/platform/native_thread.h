#pragma once

#include <cstddef>

// POSIX threads with explicit attributes, for threads that need more than the default stack.
// The handle is the pthread_t value.
bool StartNativeThread(unsigned long& handle, size_t stackBytes, void* (*entry)(void*), void* arg);
void JoinNativeThread(unsigned long handle);
