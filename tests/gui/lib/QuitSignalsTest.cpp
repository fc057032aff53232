// SPDX-License-Identifier: MIT
#include "gui/lib/QuitSignals.h"

#include <QTest>
#include <csignal>
#include <gtest/gtest.h>
#include <signal.h>
#include <vector>

namespace {

// For each signal in TQuitSignals::Signals, installs a TQuitSignals, raises the signal in this
// process and checks that the callback waits for the event loop. The handler in place beforehand
// is read first and compared again once the inner scope has destroyed the object.
TEST(QuitSignalsTest, EachSignalCallsBackOnTheEventLoopAndTheOldHandlerComesBack)
{
    for (const int signal : TQuitSignals::Signals) {
        SCOPED_TRACE(signal);
        struct sigaction before {};
        ASSERT_EQ(::sigaction(signal, nullptr, &before), 0);
        std::vector<int> calls;
        {
            TQuitSignals quit([&](int number) { calls.push_back(number); });
            ASSERT_EQ(std::raise(signal), 0); // caught: this process lives on
            EXPECT_TRUE(calls.empty()) << "called inside the signal handler";
            ASSERT_TRUE(QTest::qWaitFor([&] { return !calls.empty(); }, 5000));
            EXPECT_EQ(calls, std::vector<int>{signal});

            // Several before the loop runs again: one call, for the first.
            calls.clear();
            ASSERT_EQ(std::raise(signal), 0);
            // SIGHUP's default action would end the process, so it must be caught too, whichever
            // signal this round tests.
            ASSERT_EQ(std::raise(SIGHUP), 0);
            // A fixed wait, since a second call that must not come gives no condition to wait for.
            QTest::qWait(50);
            EXPECT_EQ(calls, std::vector<int>{signal});
        }
        struct sigaction after {};
        ASSERT_EQ(::sigaction(signal, nullptr, &after), 0);
        EXPECT_EQ(after.sa_handler, before.sa_handler);
    }
}

} // namespace
