/*
 * Keeps exceptions from leaving a thread's entry function, where they would end the process.
 * RunThreadGuarded turns one into a log line and a false result, while RunHeapFunction puts it in
 * the caller's error slot. StartHeapFunctionThread owns the callable from the moment it is called:
 * it passes it through a small heap record to HeapThreadEntry, or frees it when no thread starts.
 */
#include "platform/thread_runners.h"

#include <cstdio>
#include <exception>
#include <new>

#include "base/text_utils.h"
#include "platform/crash_platform.h"
#include "platform/native_thread.h"
#include "base/session_log.h"

bool RunThreadGuarded(const char* name, const std::function<void()>& body)
{
    EnsureThreadCrashStack();
    try {
        body();
        return true;
    } catch (const std::exception& e) {
        LogLine("[Thread] %s failed: %s\n", name, e.what());
    } catch (...) {
        LogLine("[Thread] %s failed (unknown exception)\n", name);
    }
    return false;
}

void RunHeapFunction(std::function<void()>* callable, ThreadErrorSlot errors)
{
    EnsureThreadCrashStack();
    auto fail = [&](const char* text) {
        if (errors.text && errors.textSize > 0) CopyUtf8ToFixed(errors.text, errors.textSize, text);
        // The release store comes after the text, so a thread that loads the flag with acquire and
        // sees true also sees the whole message.
        if (errors.flag) errors.flag->store(true, std::memory_order_release);
    };
    try {
        // A null callable takes the same route as a throwing one, so the error slot still reports
        // it.
        if (!callable) throw std::bad_function_call();
        (*callable)();
    } catch (const std::exception& e) {
        fail(e.what());
    } catch (...) {
        fail("unexpected internal error");
    }
    delete callable;
}

namespace {

struct HeapThreadStart
{
    std::function<void()>* callable;
    ThreadErrorSlot errors;
};

void* HeapThreadEntry(void* arg)
{
    HeapThreadStart start = *static_cast<HeapThreadStart*>(arg);
    delete static_cast<HeapThreadStart*>(arg);
    RunHeapFunction(start.callable, start.errors);
    return nullptr;
}

}  // namespace

bool StartHeapFunctionThread(ThreadHandle& handle, size_t stackBytes, std::function<void()>* callable,
                             ThreadErrorSlot errors)
{
    auto* start = new (std::nothrow) HeapThreadStart{callable, errors};
    if (start && StartNativeThread(handle.native, stackBytes, HeapThreadEntry, start)) {
        handle.started = true;
        return true;
    }
    // No thread took over the record or the callable, so both are freed here; start may be null,
    // which delete accepts.
    delete start;
    delete callable;
    handle.started = false;
    return false;
}

void JoinThreadHandle(ThreadHandle& handle)
{
    if (!handle.started) return;
    JoinNativeThread(handle.native);
    handle.native = 0;
    handle.started = false;
}
