// SIGTERM and SIGHUP become one close request each, taken by the main loop.
#include <gtest/gtest.h>

#include <signal.h>

#include "platform/close_signals.h"

TEST(CloseSignals, TermAndHangUpAskForTheCloseOnce)
{
    InstallCloseRequestSignals();
    EXPECT_FALSE(TakeCloseRequestSignal());
    for (int sig : {SIGTERM, SIGHUP}) {
        ASSERT_EQ(raise(sig), 0);  // the process lives on: the handler only raises the flag
        EXPECT_TRUE(TakeCloseRequestSignal()) << sig;
        EXPECT_EQ(LastCloseRequestSignal(), sig);
        EXPECT_FALSE(TakeCloseRequestSignal()) << "taken once";
    }
    signal(SIGTERM, SIG_DFL);
    signal(SIGHUP, SIG_DFL);
}
