/*
 * Runs the two thread wrappers on bodies that return, throw a std::exception or throw something
 * else, and checks what each run leaves behind. The guarded runner is judged by its return value
 * and its captured standard output. The export thread is judged after its join, by the failure
 * flag, the text buffer, the stack size it saw and the release of its callable.
 */
#include <gtest/gtest.h>

#include <pthread.h>

#include <memory>
#include <stdexcept>
#include <string>

#include "platform/thread_runners.h"

TEST(ThreadRunners, GuardedRunnerLogsAndReports)
{
    struct Case
    {
        std::function<void()> body;
        bool ok;
        std::string log;
    };
    // The empty function throws std::bad_function_call when run; that text depends on the standard
    // library, so the expected line is built from what().
    const Case cases[] = {
        {[] {}, true, ""},
        {[] { throw std::runtime_error("no such file"); }, false, "[Thread] video load failed: no such file\n"},
        {[] { throw 3.5; }, false, "[Thread] video load failed (unknown exception)\n"},
        {std::function<void()>(), false, std::string("[Thread] video load failed: ") + std::bad_function_call().what() + "\n"},
    };
    for (const Case& c : cases) {
        testing::internal::CaptureStdout();
        EXPECT_EQ(RunThreadGuarded("video load", c.body), c.ok);
        EXPECT_EQ(testing::internal::GetCapturedStdout(), c.log);
    }
}

TEST(ThreadRunners, ExportThreadHasItsStackAndReportsFailures)
{
    struct Case
    {
        std::function<void()> body;
        bool failed;
        std::string text;
    };
    // Written by the first case on the new thread and read only after the join, so it needs no
    // lock.
    size_t stackSize = 0;
    const Case cases[] = {
        {[&] {
             pthread_attr_t attr;
             pthread_getattr_np(pthread_self(), &attr);
             pthread_attr_getstacksize(&attr, &stackSize);
             pthread_attr_destroy(&attr);
         },
         false, ""},
        {[] { throw std::runtime_error("disk full"); }, true, "disk full"},
        {[] { throw 1; }, true, "unexpected internal error"},
    };
    for (const Case& c : cases) {
        std::atomic<bool> flag{false};
        char text[256] = "stale";
        auto token = std::make_shared<int>(0);
        // The lambda's copy raises the token's count from 1 to 2; it falls back to 1 only once the
        // heap callable is deleted.
        auto* callable = new std::function<void()>([body = c.body, token] { body(); });
        ThreadHandle h;
        ASSERT_TRUE(StartHeapFunctionThread(h, ExportThreadStackBytes, callable, {&flag, text, sizeof text}));
        EXPECT_TRUE(h.started);
        JoinThreadHandle(h);
        EXPECT_FALSE(h.started);
        EXPECT_EQ(flag.load(), c.failed);
        if (c.failed) EXPECT_STREQ(text, c.text.c_str());
        EXPECT_EQ(token.use_count(), 1);  // the heap callable was freed
    }
    EXPECT_GE(stackSize, ExportThreadStackBytes);

    ThreadHandle never;
    JoinThreadHandle(never);  // nothing started: nothing to wait for
    EXPECT_FALSE(never.started);
}
