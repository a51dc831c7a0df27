#pragma once

#include <cstddef>

// POSIX threads with explicit attributes, for threads that need more than the default stack.
// The handle is the pthread_t value.
bool StartNativeThread(unsigned long& handle, size_t stackBytes, void* (*entry)(void*), void* arg);
void JoinNativeThread(unsigned long handle);

// Asks for a higher scheduling priority for the calling thread alone (a nice value of -10), for
// threads that pace playback. Without the right to it (RLIMIT_NICE, CAP_SYS_NICE) nothing changes;
// the thread's priority ends with it.
void RaiseCurrentThreadPriority();
