/*
 * Keeps a termination signal in one atomic number until the main loop asks for it, so the handler
 * itself does nothing but a store.
 */
#include "platform/close_signals.h"

#include <signal.h>

#include <atomic>
#include <cstring>

namespace {

std::atomic<int> pendingSignal{0};  // written by the handler, taken by the main loop
int lastTaken = 0;

void OnCloseSignal(int number) { pendingSignal.store(number); }

}  // namespace

void InstallCloseRequestSignals()
{
    struct sigaction sa;
    std::memset(&sa, 0, sizeof(sa));
    sa.sa_handler = OnCloseSignal;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_RESTART;
    sigaction(SIGTERM, &sa, nullptr);
    sigaction(SIGHUP, &sa, nullptr);
}

bool TakeCloseRequestSignal()
{
    // Read and clear are one step, so a signal landing here is kept for the next call.
    const int number = pendingSignal.exchange(0);
    if (number == 0) return false;
    lastTaken = number;
    return true;
}

int LastCloseRequestSignal() { return lastTaken; }

void IgnoreFileSizeLimitSignal()
{
    signal(SIGXFSZ, SIG_IGN);
}
