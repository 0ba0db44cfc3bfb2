/*
 * Raises real signals in the test process and checks that the first one arrives as a Qt signal
 * from the event loop, while a second one meets the default action and kills the process. Signal
 * actions belong to the whole process, so each object must be destroyed before the next is made.
 */
#include "platform/TerminationRequests.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QSignalSpy>

#include <csignal>

namespace {

// A null new action makes sigaction() only report the current handler without changing it.
void (*currentHandler(int signalNumber))(int)
{
    struct sigaction action = {};
    sigaction(signalNumber, nullptr, &action);
    return action.sa_handler;
}

TEST(TerminationRequestsTest, FirstSignalIsARequestOnTheMainThread)
{
    for (int signalNumber : {SIGTERM, SIGINT}) {
        // A new object for each signal, since the first signal puts the default action back.
        TerminationRequests requests;
        ASSERT_TRUE(requests.isActive());
        QSignalSpy spy(&requests, &TerminationRequests::requested);
        std::raise(signalNumber);
        EXPECT_EQ(spy.count(), 0); // nothing runs inside the signal handler
        QElapsedTimer timer;
        timer.start();
        while (spy.isEmpty() && timer.elapsed() < 2000)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
        ASSERT_EQ(spy.count(), 1) << signalNumber;
        EXPECT_EQ(spy.at(0).at(0).toInt(), signalNumber);
        // A second one would end the process: the default action is back.
        EXPECT_EQ(currentHandler(signalNumber), SIG_DFL);
    }
}

TEST(TerminationRequestsTest, DestructionRestoresTheDefaultActions)
{
    {
        TerminationRequests requests;
        EXPECT_NE(currentHandler(SIGTERM), SIG_DFL);
    }
    EXPECT_EQ(currentHandler(SIGTERM), SIG_DFL);
    EXPECT_EQ(currentHandler(SIGINT), SIG_DFL);
    TerminationRequests again; // one at a time, but again after the first is gone
    EXPECT_TRUE(again.isActive());
}

TEST(TerminationRequestsDeathTest, SecondSignalEndsTheProcess)
{
    // Runs in a child process. Reaching exit(0) would mean that the second signal was survived,
    // and the test would fail.
    EXPECT_EXIT(
        {
            TerminationRequests requests;
            std::raise(SIGTERM);
            std::raise(SIGTERM);
            std::exit(0);
        },
        ::testing::KilledBySignal(SIGTERM), "");
}

} // namespace
