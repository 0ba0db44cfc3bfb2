// Real-time priority requests and the answers kept for the start-up log:
// each kind of thread is reported once, with the reason of a refusal; an
// unprivileged process is refused and says why.

#include "tests/support/DropPrivileges.h"
#include "platform/ProAudioThread.h"

#include <gtest/gtest.h>

#include <pthread.h>
#include <sched.h>

#include <thread>

using namespace vyr::platform;

namespace {

// Asks on a thread of its own, which ends at once (its priority goes with it).
bool askOnThread(const char* name, int priority)
{
    bool granted = false;
    std::thread([&] { granted = enterProAudio(name, priority); }).join();
    return granted;
}

const ProAudioAnswer* find(const std::vector<ProAudioAnswer>& answers, const std::string& name)
{
    for (const ProAudioAnswer& a : answers)
        if (a.name == name)
            return &a;
    return nullptr;
}

} // namespace

TEST(ProAudioThreadTest, EachKindOfThreadIsReportedOnceWithItsAnswer)
{
    takeProAudioAnswers(); // what earlier tests left
    const bool granted = askOnThread("test-feeder", ProAudioFeederPriority);
    askOnThread("test-feeder", ProAudioFeederPriority); // a second reader of the same kind
    const std::vector<ProAudioAnswer> answers = takeProAudioAnswers();
    ASSERT_EQ(answers.size(), 1u);
    const ProAudioAnswer* a = find(answers, "test-feeder");
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(a->granted, granted);
    EXPECT_EQ(a->priority, ProAudioFeederPriority);
    EXPECT_EQ(a->error == 0, granted);
    askOnThread("test-feeder", ProAudioFeederPriority);
    EXPECT_TRUE(takeProAudioAnswers().empty()) << "reported once over the process's life";
}

TEST(ProAudioThreadTest, UnprivilegedThreadIsRefusedAndTheReasonNamesTheLimit)
{
    const std::string failed = testsupport::runUnprivileged({}, []() -> std::string {
        takeProAudioAnswers();
        if (askOnThread("test-audio", ProAudioPriority))
            return "an unprivileged thread got SCHED_FIFO";
        const std::vector<ProAudioAnswer> answers = takeProAudioAnswers();
        const ProAudioAnswer* a = find(answers, "test-audio");
        if (!a)
            return "the refusal was not noted";
        if (a->granted || a->error != EPERM)
            return "the refusal was noted as granted or without EPERM";
        const std::string reason = proAudioRefusalReason(a->error);
        if (reason.find("RLIMIT_RTPRIO") == std::string::npos)
            return "the reason does not name the limit: " + reason;
        return "";
    });
    EXPECT_EQ(failed, "");
}
