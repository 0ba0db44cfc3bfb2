// The beat clock with its real sender thread on the real millisecond
// counter: an audio thread moving and following it, a MIDI thread flooding
// its input and the main thread swapping and detaching outputs that are
// deleted as soon as they are swapped out. Run under ThreadSanitizer.

#include "SequencerRig.h"

#include "state/ZorletStateMap.h"
#include "translators/TextPropertyFile.h"
#include "translators/TranslatorFactory.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QElapsedTimer>
#include <QFile>

#include <pthread.h>
#include <sched.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <memory>
#include <thread>

using namespace clocktest;

namespace {

// Fails loudly when used after it was swapped out and deleted.
struct CheckedOutput : RecordingOutput
{
    // This body runs before the base's mutex and vector are destroyed, so the flag falls first.
    ~CheckedOutput() override { alive.store(false); }
    void sendClock() override { check(); RecordingOutput::sendClock(); }
    void sendStart() override { check(); RecordingOutput::sendStart(); }
    void sendStop() override { check(); RecordingOutput::sendStop(); }
    void check() const
    {
        if (!alive.load())
            ADD_FAILURE() << "an output was used after it was detached";
    }
    // Atomic because the sender thread reads it while the main thread may be deleting the object.
    std::atomic<bool> alive{true};
};

} // namespace

TEST(SequencerThreadTest, ReceiverSwapsAndMidiFloodsWhileTheClockRuns)
{
    vyr::ref_ptr<EngineListener> listener(new EngineListener(nullptr));
    vyr::ref_ptr<PlayingFacade> facade(new PlayingFacade);
    // No counter is injected and the sender thread is left enabled, unlike in ClockRig, so
    // attaching an output brings the real thread into play.
    vyr::ref_ptr<Sequencer> clock(new Sequencer(listener.get(), facade.get()));
    facade->playing[0] = true;
    std::atomic<bool> done{false};

    std::thread audio([&] {
        listener->markAudioThread();
        double phase = 0.0;
        for (int i = 0; !done.load(); ++i) {
            clock->advance();
            phase = std::fmod(phase + 0.003, 1.0);
            // Of every 1000 rounds, 800 follow deck 0 and 200 have no master, so the followed deck
            // keeps coming and going; every 50th round passes the -2 mark in place of a tempo.
            clock->syncToMaster(i % 1000 < 800 ? 0 : -1, i % 50 == 0 ? -2.0 : 124.0, phase, 0.001, 125.0, 3.0,
                                false);
            std::this_thread::yield();
        }
    });
    std::thread midi([&] {
        double t = 1.0;
        for (int i = 0; !done.load(); ++i) {
            // Start and stop alternate every 500 ticks: a start at 0 and 1000, a stop at 500 and
            // 1500.
            if (i % 500 == 0)
                clock->transport(i % 1000 == 0 ? 0 : 1);
            clock->clockTick(t, 0.0);
            // 24 ticks of 0.02 s make a beat of 0.48 s, which is 125 BPM. The times are made up,
            // so the flood can run faster than real time.
            t += 0.02;
            if (i % 64 == 0)
                std::this_thread::yield();
        }
    });

    std::unique_ptr<CheckedOutput> current;
    for (int round = 0; round < 200; ++round) {
        std::unique_ptr<CheckedOutput> next(new CheckedOutput);
        // Every tenth round detaches without a successor, and next is emptied so that current ends
        // up null as well.
        if (round % 10 == 9) {
            clock->setClockSender(nullptr);
            next.reset();
        } else {
            clock->setClockSender(next.get());
        }
        // The order matters: setClockSender has to return before this assignment deletes the old
        // output, which the sender thread may have been using until then.
        current = std::move(next);   // the old output is deleted at once
        if (round % 20 == 0)
            clock->setStartRequest(1);
        if (round % 30 == 0)
            clock->sendStop();
        clock->setOutputPhaseOffset((round % 5) * 0.01);
        clock->setClockSourceDeck(round % 3 - 1, false);
        std::this_thread::yield();
    }
    // Both threads loop until they see this flag, and they must be joined before the locals they
    // hold by reference go out of scope.
    done = true;
    audio.join();
    midi.join();
    clock->setClockSender(nullptr);
    listener->deliverDeferred();
    EXPECT_FALSE(clock->sender()->isRunning());
}

namespace sequencerthreadtest {

// The scheduling of the running thread named name: policy and priority;
// false while there is none.
bool threadScheduling(const char* name, int& policy, int& priority)
{
    // On Linux this directory has one entry per thread of the process, and its comm file holds the
    // thread's name followed by a newline, hence the trimming.
    QDir tasks(QStringLiteral("/proc/self/task"));
    for (const QString& tid : tasks.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        QFile comm(tasks.filePath(tid + "/comm"));
        // A thread may end between the listing and the opening of its file; it is then passed over
        // like one with another name.
        if (!comm.open(QIODevice::ReadOnly) || comm.readAll().trimmed() != name)
            continue;
        sched_param param{};
        policy = sched_getscheduler(pid_t(tid.toInt()));
        if (policy < 0 || sched_getparam(pid_t(tid.toInt()), &param) != 0)
            return false;
        priority = param.sched_priority;
        return true;
    }
    return false;
}

// Whether this process may give a thread the real-time priority asked for.
bool realTimeGranted(int priority)
{
    bool granted = false;
    // The attempt is made on a thread of its own, so that the test thread keeps its scheduling.
    // The join orders the write to granted before the read, which is why a plain bool will do.
    std::thread probe([&] {
        sched_param param{};
        param.sched_priority = priority;
        granted = pthread_setschedparam(pthread_self(), SCHED_FIFO, &param) == 0;
    });
    probe.join();
    return granted;
}

} // namespace sequencerthreadtest

TEST(SequencerThreadTest, TheSenderThreadRunsAtTheClockPriorityWhenTimeCritical)
{
    using namespace sequencerthreadtest;
    const bool granted = realTimeGranted(MClockSender::ClockThreadPriority);
    struct Case
    {
        const char* level;   // "/Constants/MidiOutputThreadPriority"
        bool realTime;       // asks for the clock's real-time priority
    };
    for (const Case& c : {Case{"10", true}, Case{"6", false}}) {
        vyr::ref_ptr<TranslatorFactory> factory(new TranslatorFactory);
        vyr::ref_ptr<StateMap> map(new ZorletStateMap(factory.get(), nullptr));
        setPropertyFromText(map.get(), QStringLiteral("/Constants/MidiOutputThreadPriority"), c.level);
        vyr::ref_ptr<EngineListener> listener(new EngineListener(map.get()));
        vyr::ref_ptr<Sequencer> clock(new Sequencer(listener.get(), nullptr));
        RecordingOutput output;
        clock->setClockSender(&output);
        // Without the right to real-time scheduling even level 10 is expected at 0, the priority
        // that Linux reports for threads under the normal policy.
        const int wanted = c.realTime && granted ? MClockSender::ClockThreadPriority : 0;
        int policy = -1, priority = -1;
        QElapsedTimer waited;
        waited.start();
        // The thread needs time to start and to take its name and priority, so its state is polled
        // for up to 10 s instead of being read once.
        while (!(threadScheduling("MClockSender", policy, priority) && priority == wanted)
               && waited.elapsed() < 10000)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        if (wanted > 0) {
            EXPECT_EQ(policy, SCHED_FIFO) << c.level;
            EXPECT_EQ(priority, wanted) << c.level;
        } else {
            EXPECT_NE(policy, SCHED_FIFO) << c.level;
        }
        // output is declared after clock and is therefore destroyed first; the clock has to let go
        // of it before that.
        clock->setClockSender(nullptr);
    }
}
