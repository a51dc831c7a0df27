#pragma once

#include <atomic>
#include <cstddef>
#include <functional>

// Thread boundaries: a named background job runs its body inside RunThreadGuarded, so a
// failing worker logs instead of ending the process; the export thread runs a heap callable
// through RunHeapFunction on a thread with a large stack of its own.

// Runs body; logs "[Thread] <name> failed: ..." and returns false when it throws.
bool RunThreadGuarded(const char* name, const std::function<void()>& body);

// A thread started with explicit attributes (the export thread). Running while started is set.
struct ThreadHandle
{
    unsigned long native = 0;
    bool started = false;
};

// Where RunHeapFunction reports a failure: the text is written first, then the flag.
struct ThreadErrorSlot
{
    std::atomic<bool>* flag = nullptr;
    char* text = nullptr;
    size_t textSize = 0;
};

// Stack size of the export thread.
inline constexpr size_t ExportThreadStackBytes = 0x800000;

// Runs the heap callable, turns any exception into the error slot, then frees the callable.
void RunHeapFunction(std::function<void()>* callable, ThreadErrorSlot errors);

// Starts RunHeapFunction(callable, errors) on a new thread with the given stack size. On
// failure the callable is freed here and handle.started stays false.
bool StartHeapFunctionThread(ThreadHandle& handle, size_t stackBytes, std::function<void()>* callable,
                             ThreadErrorSlot errors);

// Waits without time limit for a started thread, then clears the handle. Nothing when not started.
void JoinThreadHandle(ThreadHandle& handle);
