/*
 * Wraps pthread creation, joining and per-thread priority behind a plain integer handle.
 */
#include "platform/native_thread.h"

#include <pthread.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

static_assert(sizeof(pthread_t) <= sizeof(unsigned long), "pthread_t must fit the handle");

// On failure, including a stack size the system rejects, handle is left untouched, so join only
// after a true result, and only once.
bool StartNativeThread(unsigned long& handle, size_t stackBytes, void* (*entry)(void*), void* arg)
{
    pthread_attr_t attr;
    if (pthread_attr_init(&attr) != 0) return false;
    bool ok = pthread_attr_setstacksize(&attr, stackBytes) == 0;
    pthread_t t{};
    ok = ok && pthread_create(&t, &attr, entry, arg) == 0;
    // The attributes are needed only during creation; destroying them does not affect the running
    // thread.
    pthread_attr_destroy(&attr);
    if (ok) handle = static_cast<unsigned long>(t);
    return ok;
}

void JoinNativeThread(unsigned long handle)
{
    pthread_join(static_cast<pthread_t>(handle), nullptr);
}

void RaiseCurrentThreadPriority()
{
    // On Linux a nice value set through the thread id applies to that thread only.
    (void)setpriority(PRIO_PROCESS, static_cast<id_t>(syscall(SYS_gettid)), -10);
}
