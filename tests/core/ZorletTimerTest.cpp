/*
 * Checks ZorletTimer from the outside: the flash states it derives from tempo, bar phase or
 * elapsed time, the clock it keeps from audio buffers, the receivers it ticks and the jobs it
 * queues. Time enters through advanceAudioTime and the manual clock, and idlePass then ticks the
 * receivers and runs the idle jobs, while runJobs(AudioJobs) drains the audio queue. The thread
 * that calls idlePass counts as the main thread, so many tests make one pass first to get receiver
 * changes applied directly rather than queued. The threaded tests use atomics and joins to force a
 * certain interleaving, or run many rounds and check the totals.
 */
#include "core/ZorletTimer.h"

#include "TimerTestSupport.h"
#include "tests/support/LogCapture.h"

#include <gtest/gtest.h>

#include <QString>

#include <algorithm>
#include <atomic>
#include <memory>
#include <new>
#include <thread>
#include <utility>
#include <vector>

namespace {

class ZorletTimerTest : public ::testing::Test
{
protected:
    // Starts every test from the engine's initial state; tests that loop over cases call
    // initForEngine again themselves for the same reason.
    void SetUp() override { timer->initForEngine(); }

    // The times (after each buffer) at which isFlashOn(index) changed.
    std::vector<std::pair<double, bool>> flashEdges(int index, double buffer, int buffers)
    {
        // Edges are stamped with the end of the buffer that showed them, so a time can be late by
        // up to one buffer. That is why the callers allow 0.0101 for buffers of 0.01: one buffer
        // plus rounding.
        std::vector<std::pair<double, bool>> edges;
        bool last = timer->isFlashOn(index);
        for (int i = 1; i <= buffers; ++i) {
            timer->advanceAudioTime(buffer);
            const bool on = timer->isFlashOn(index);
            if (on != last)
                edges.push_back({i * buffer, on});
            last = on;
        }
        return edges;
    }

    // Must stay declared before the timer, which is built with it: members are destroyed in
    // reverse order, so the clock outlives the fixture's reference to the timer.
    ManualClock clock;
    vyr::ref_ptr<ZorletTimer> timer{new ZorletTimer(nullptr, clock)};
};

} // namespace

TEST_F(ZorletTimerTest, StoppedDeckFlashesOnceABeatAtItsTempo)
{
    struct Case { double bpm; double halfBeat; };
    // Half a beat is 30 / bpm seconds: 120 gives 0.25, 60 gives 0.5 and 150 gives 0.2.
    for (const Case c : {Case{120.0, 0.25}, Case{60.0, 0.5}, Case{150.0, 0.2}}) {
        timer->initForEngine();
        // The 120 BPM case sets no tempo, so it also checks the tempo that initForEngine leaves
        // behind.
        if (c.bpm != 120.0)
            timer->setDeckTempo(1, c.bpm);
        EXPECT_TRUE(timer->isFlashOn(1));
        // 400 buffers of 0.01 make 4 s. Even at 60 BPM, with an edge each 0.5 s, that leaves room
        // for more than the six edges asked for below.
        const auto edges = flashEdges(1, 0.01, 400);
        ASSERT_GE(edges.size(), 6u) << c.bpm;
        // Off after the first half beat, then alternating every half beat.
        EXPECT_FALSE(edges[0].second);
        EXPECT_NEAR(edges[0].first, c.halfBeat, 0.0101) << c.bpm;
        for (std::size_t i = 1; i < edges.size(); ++i) {
            EXPECT_NE(edges[i].second, edges[i - 1].second);
            EXPECT_NEAR(edges[i].first - edges[i - 1].first, c.halfBeat, 0.0101) << c.bpm << " edge " << i;
            // Measured from the start instead of from the previous edge, so small errors that pass
            // the check above cannot add up unnoticed.
            EXPECT_NEAR(edges[i].first, (i + 1) * c.halfBeat, 0.0101) << "no drift";
        }
    }
}

TEST_F(ZorletTimerTest, MasterSectionFlashesEverySecond)
{
    // Index 4 is the master section; indices outside the decks, here 5, 100 and -1, are expected
    // to flash just like it.
    for (int index : {4, 5, 100, -1}) {
        timer->initForEngine();
        // 2.9 s stops short of the edge due at 3.0, so the count is exactly five: 0.5, 1.0, 1.5,
        // 2.0 and 2.5. The flash starts on, so the edges with even i switch it off.
        const auto edges = flashEdges(index, 0.01, 290);
        ASSERT_EQ(edges.size(), 5u) << index;
        for (std::size_t i = 0; i < edges.size(); ++i) {
            EXPECT_NEAR(edges[i].first, 0.5 * (i + 1), 0.0101) << index;
            EXPECT_EQ(edges[i].second, i % 2 == 1);
        }
    }
}

TEST_F(ZorletTimerTest, PlayingDeckFlashesWithItsBeatPhase)
{
    // With the deck playing, the flash is on while the fraction of phase * 4 is at most one half.
    // Phase 0.125 is exactly half a beat and still on, 0.25 starts the second beat and is on
    // again, and 0.4 is 1.6 beats and off.
    timer->setDeckPlaying(2, true);
    struct Case { double phase; bool on; };
    // Four beats to the bar: phase 0.1 is 0.4 of a beat, 0.15 is 0.6.
    const Case cases[] = {{0.0, true}, {0.1, true}, {0.125, true}, {0.15, false}, {0.24, false},
                          {0.25, true}, {0.4, false}, {0.99, false}};
    for (const Case& c : cases) {
        timer->setDeckPhase(2, c.phase);
        EXPECT_EQ(timer->isFlashOn(2), c.on) << c.phase;
        // Time passing does not move a playing deck's flash: the track's phase does.
        timer->advanceAudioTime(0.2);
        // 0.2 s counts as a long buffer and 0.01 s as a short one, so the phase is shown to hold
        // through both ways of handling time.
        timer->advanceAudioTime(0.01);
        EXPECT_EQ(timer->isFlashOn(2), c.on) << c.phase;
    }
    // The other decks keep running free.
    EXPECT_EQ(timer->isFlashOn(0), timer->isFlashOn(1));
}

TEST_F(ZorletTimerTest, DeckEntryForPathPicksSlotThenPathThenMaster)
{
    // Paths number decks from 1 and indices from 0, so "/Deck3/" means index 2. A slot from 0 to 3
    // overrides the deck named in the path, and any other slot (4, 99, -7, -1) falls back to it. A
    // path that names no deck gives index 4 whatever the slot.
    struct Case { const char* path; int slot; int index; };
    const Case cases[] = {
        {"/Engine/Deck3/Deck/Play", -1, 2},
        {"/Engine/Deck3/Deck/Play", 0, 0},
        {"/Engine/Deck3/Deck/Play", 3, 3},
        {"/Engine/Deck3/Deck/Play", 4, 2},
        {"/Engine/Deck1/Mixer/Volume", 99, 0},
        {"/Engine/Deck4/Deck/Cue", -7, 3},
        {"/Engine/Master/GlobalButtonFlashState", -1, 4},
        {"/Engine/Master/GlobalButtonFlashState", 1, 4},
        {"", 2, 4},
        {"Deck2/Play", -1, 4},        // at the very start does not count
        {"/Engine/deck2/Play", -1, 4}, // case matters
    };
    for (const Case& c : cases) {
        vyr::ref_ptr<ZorletTimer::FlashSource> source = timer->deckEntryForPath(QString::fromUtf8(c.path), c.slot);
        // A source is handed out even for an empty path, so callers get the master entry and not
        // null.
        ASSERT_TRUE(source) << c.path;
        EXPECT_EQ(source->index(), c.index) << c.path << " slot " << c.slot;
    }
}

TEST_F(ZorletTimerTest, FlashSourceFollowsTheTimerAndReadsOnWhenItIsGone)
{
    vyr::ref_ptr<ZorletTimer::FlashSource> source = timer->deckEntryForPath("/Engine/Deck1/Deck/Play", -1);
    EXPECT_TRUE(source->flashStateFromTimer());
    // Six short buffers and not one of 0.3 s, because a buffer above 0.1 s would hand the time
    // over to the timer's own clock.
    timer->advanceAudioTime(0.05);
    timer->advanceAudioTime(0.05);
    timer->advanceAudioTime(0.05);
    timer->advanceAudioTime(0.05);
    timer->advanceAudioTime(0.05);
    timer->advanceAudioTime(0.05); // 0.3 s: 0.6 of a beat at 120 BPM
    EXPECT_FALSE(source->flashStateFromTimer());
    // The source must not keep the timer alive: if it did, the deck would still be 0.6 of a beat
    // in and the last check would read off.
    timer = nullptr;
    EXPECT_TRUE(source->flashStateFromTimer());
}

TEST_F(ZorletTimerTest, LongBuffersHandTheClockToTheOwnTimerAndBack)
{
    RecordingReceiver receiver(timer.get());
    timer->addReceiver(&receiver);
    // Reads the time as receivers get it. The idle pass comes first because ticks.back() needs at
    // least one tick to exist.
    auto passTime = [&] {
        timer->idlePass();
        return receiver.ticks.back().now;
    };

    timer->advanceAudioTime(0.2); // advances, and asks for the own clock
    EXPECT_DOUBLE_EQ(passTime(), 0.2);
    EXPECT_TRUE(timer->ownClockActive());

    timer->advanceAudioTime(0.2); // the own clock runs: buffers do not move the time
    EXPECT_DOUBLE_EQ(passTime(), 0.2);
    // Each call moves the time by OwnClockInterval, 0.1 s, so two of them take it from 0.2 to 0.4.
    timer->internalUpdateTime();
    timer->internalUpdateTime();
    EXPECT_NEAR(passTime(), 0.4, 1e-6);

    timer->advanceAudioTime(0.01); // short again: withdraws the request, no advance
    EXPECT_NEAR(passTime(), 0.4, 1e-6);
    EXPECT_FALSE(timer->ownClockActive());
    timer->advanceAudioTime(0.01);
    EXPECT_NEAR(passTime(), 0.41, 1e-6);

    // Exactly 0.1 s counts as short; undefined or negative lengths are ignored.
    timer->advanceAudioTime(0.1);
    // The sum checked below is 0.41 + 0.1 + 0.1 = 0.61: this buffer has the length of the own
    // clock's interval and still counts as short.
    timer->advanceAudioTime(ZorletTimer::OwnClockInterval);
    timer->advanceAudioTime(-1.0);
    timer->advanceAudioTime(std::nan(""));
    // Infinity must be dropped before it is compared with the long-buffer limit, or it would ask
    // for the own clock and the last check would fail.
    timer->advanceAudioTime(HUGE_VAL);
    EXPECT_NEAR(passTime(), 0.61, 1e-6);
    EXPECT_FALSE(timer->ownClockActive());
}

TEST_F(ZorletTimerTest, CurrentTimeRunsThroughTheLastBufferWithTheClock)
{
    // The audio time is now 0.01, but the reading starts at 0.0 and is carried towards 0.01 by the
    // real clock, which gives a smooth time between buffers.
    timer->advanceAudioTime(0.01);
    EXPECT_DOUBLE_EQ(timer->currentTime(), 0.0); // the buffer's start
    clock.advance(0.004);
    EXPECT_NEAR(timer->currentTime(), 0.004, 1e-9);
    clock.advance(0.004);
    EXPECT_NEAR(timer->currentTime(), 0.008, 1e-9);
    clock.advance(0.5); // the audio stalled: hold at the audio time
    EXPECT_NEAR(timer->currentTime(), 0.01, 1e-9);
    // The audio time becomes 0.02, and the reading goes on from the 0.01 where it was held,
    // without a jump.
    timer->advanceAudioTime(0.01);
    EXPECT_NEAR(timer->currentTime(), 0.01, 1e-9);
    clock.advance(0.003);
    EXPECT_NEAR(timer->currentTime(), 0.013, 1e-9);
}

TEST_F(ZorletTimerTest, CurrentTimeNeverRunsPastTheNextAdvanceAfterALongBuffer)
{
    // One long buffer, then short ones: the reading keeps to the audio time
    // instead of running a long buffer ahead and then standing still.
    timer->advanceAudioTime(0.1);
    clock.advance(0.1);
    double previous = timer->currentTime();
    // 0.11 is the audio time after the next short buffer; a reading beyond it would have to stand
    // still or step back once that buffer arrives.
    EXPECT_LE(previous, 0.11 + 1e-9);
    double audio = 0.1;
    for (int i = 0; i < 3; ++i) {
        timer->advanceAudioTime(0.01);
        audio += 0.01;
        const double atAdvance = timer->currentTime();
        // Checked right after the advance, before the clock moves, since this is where a new
        // starting point could pull the reading back. After the clock has run the buffer's length,
        // the reading must have caught up: 0.11, 0.12, then 0.13.
        EXPECT_GE(atAdvance, previous);
        EXPECT_LE(atAdvance, audio + 1e-9);
        clock.advance(0.01);
        previous = timer->currentTime();
        EXPECT_NEAR(previous, audio, 1e-9) << "audio at " << audio;
    }
}

TEST_F(ZorletTimerTest, CurrentTimeNeverStepsBackNorAhead)
{
    // Buffers of changing length with the clock running ahead and behind.
    struct Step { double buffer; double realTime; };
    // The first step has the clock outrun the buffer, the fourth has it lag behind, and the last
    // has a buffer of zero length, where the reading may not pass the audio time although the
    // clock runs on.
    const Step steps[] = {{0.02, 0.03}, {0.005, 0.0}, {0.005, 0.001}, {0.04, 0.01},
                          {0.001, 0.05}, {0.001, 0.0}, {0.03, 0.03}, {0.0, 0.02}};
    double previous = timer->currentTime();
    double audio = 0.0;
    for (const Step& s : steps) {
        timer->advanceAudioTime(s.buffer);
        audio += s.buffer;
        // Spreads the step's real time over four readings. In the first step the clock moves
        // 0.0075 at a time, so the fourth reading, at 0.0225, has to be capped at 0.02. As
        // previous carries over, the change from one step to the next is checked too.
        for (int i = 0; i < 4; ++i) {
            const double now = timer->currentTime();
            EXPECT_GE(now, previous);
            EXPECT_LE(now, audio + 1e-9);
            previous = now;
            clock.advance(s.realTime / 4);
        }
    }
}

TEST_F(ZorletTimerTest, ReceiversAreTickedInOrderWithTimeAndDelta)
{
    RecordingReceiver a(timer.get()), b(timer.get());
    // Before the first pass the main thread is unknown: both wait for it.
    timer->addReceiver(&a);
    timer->addReceiver(&b);
    // A second add of the same receiver must not register it twice: a is expected to have one tick
    // per pass. The null add and remove below must do nothing.
    timer->addReceiver(&a);
    timer->addReceiver(nullptr);
    timer->removeReceiver(nullptr);
    std::vector<char> order;
    RecordingReceiver c(timer.get(), [&](RecordingTicks&) { order.push_back('c'); });
    RecordingReceiver d(timer.get(), [&](RecordingTicks&) { order.push_back('d'); });
    // Added in the opposite order to their construction, so the expected d, c can only come from
    // the order of the adds.
    timer->addReceiver(&d);
    timer->addReceiver(&c);

    timer->advanceAudioTime(0.03);
    timer->idlePass();
    // Two buffers before one pass are merged into a single tick: now is 0.03 + 0.04 + 0.01 = 0.08,
    // and delta is the 0.05 since the previous pass.
    timer->advanceAudioTime(0.04);
    timer->advanceAudioTime(0.01);
    timer->idlePass();

    ASSERT_EQ(a.ticks.size(), 2u);
    EXPECT_DOUBLE_EQ(a.ticks[0].now, 0.03);
    EXPECT_DOUBLE_EQ(a.ticks[0].delta, 0.03);
    EXPECT_NEAR(a.ticks[1].now, 0.08, 1e-12);
    EXPECT_NEAR(a.ticks[1].delta, 0.05, 1e-12);
    EXPECT_EQ(a.lastTimer, timer.get());
    EXPECT_EQ(b.ticks.size(), 2u);
    EXPECT_EQ(order, (std::vector<char>{'d', 'c', 'd', 'c'}));
}

TEST_F(ZorletTimerTest, ReceiverRemovingItselfIsCalledThisPassNotTheNext)
{
    timer->idlePass(); // the main thread is known from here on
    RecordingReceiver after(timer.get());
    // Placed ahead of the other receiver on the list, so that two ticks for the latter show that
    // removing an entry in mid-pass does not skip the one after it.
    RecordingReceiver self(timer.get(), [&](RecordingTicks& r) { timer->removeReceiver(&r); });
    timer->addReceiver(&self);
    timer->addReceiver(&after);
    timer->idlePass();
    timer->idlePass();
    EXPECT_EQ(self.ticks.size(), 1u);
    EXPECT_EQ(after.ticks.size(), 2u);
}

TEST_F(ZorletTimerTest, ChangesDuringAPassOrFromAnotherThreadWaitForTheNextPass)
{
    timer->idlePass();
    RecordingReceiver late(timer.get());
    // Adds the same receiver on every pass; late must still end up with one tick after the second
    // pass, so the repeated add neither ticks it at once nor doubles it.
    RecordingReceiver adder(timer.get(), [&](RecordingTicks&) { timer->addReceiver(&late); });
    timer->addReceiver(&adder);
    timer->idlePass();
    EXPECT_TRUE(late.ticks.empty());
    timer->idlePass();
    EXPECT_EQ(late.ticks.size(), 1u);

    RecordingReceiver remote(timer.get());
    // Joined at once, so the add has surely been made before the next check; what remains open is
    // only when the timer applies it.
    std::thread([&] { timer->addReceiver(&remote); }).join();
    EXPECT_TRUE(remote.ticks.empty());
    timer->idlePass();
    EXPECT_EQ(remote.ticks.size(), 1u);
    std::thread([&] { timer->removeReceiver(&remote); }).join();
    timer->idlePass();
    EXPECT_EQ(remote.ticks.size(), 1u);
}

TEST_F(ZorletTimerTest, RemovalOnTheMainThreadCancelsAnAdditionQueuedByAnotherThread)
{
    timer->idlePass();
    auto gone = std::make_unique<RecordingReceiver>(timer.get());
    std::thread([&] { timer->addReceiver(gone.get()); }).join();
    // Has to drop the add still waiting in the queue as well as any entry on the list, since the
    // receiver is freed before the next pass gets to that queue.
    timer->removeReceiver(gone.get());
    gone.reset();
    timer->idlePass(); // would call the destroyed receiver

    RecordingReceiver kept(timer.get());
    std::thread([&] { timer->removeReceiver(&kept); }).join();
    timer->addReceiver(&kept); // the later change wins
    timer->idlePass();
    EXPECT_EQ(kept.ticks.size(), 1u);
}

TEST_F(ZorletTimerTest, ReceiverDestroyedDuringAPassIsNotCalled)
{
    timer->idlePass();
    auto victim = std::make_unique<RecordingReceiver>(timer.get());
    // The killer is added first, so the victim is destroyed while its own tick in the same pass is
    // still due. Unlike an add made during a pass, a removal has to count at once.
    RecordingReceiver killer(timer.get(), [&](RecordingTicks&) { victim.reset(); });
    timer->addReceiver(&killer);
    timer->addReceiver(victim.get());
    timer->idlePass(); // would call the destroyed receiver next
    EXPECT_EQ(killer.ticks.size(), 1u);
    EXPECT_FALSE(victim);
    timer->idlePass();
    EXPECT_EQ(killer.ticks.size(), 2u);
}

TEST_F(ZorletTimerTest, ReceiverUnregistersOnDestructionAndOutlivesTheTimer)
{
    timer->idlePass();
    {
        RecordingReceiver shortLived(timer.get());
        timer->addReceiver(&shortLived);
        timer->idlePass();
        EXPECT_EQ(shortLived.ticks.size(), 1u);
    }
    timer->idlePass(); // the destroyed receiver is not called

    RecordingReceiver survivor(timer.get());
    timer->addReceiver(&survivor);
    // The receiver then reports a null timer, and its destructor at the end of the test has to
    // cope without one.
    timer = nullptr;
    EXPECT_EQ(survivor.timer(), nullptr);
}

namespace {
// A receiver that another thread's callback puts back on the timer's list
// while it is being destroyed, as a controller output re-registers itself
// when a property it follows changes.
class ReaddedWhileStopping : public RecordingTicks
{
public:
    using RecordingTicks::RecordingTicks;

protected:
    // Joins before returning, so the add is complete while the object still exists, and the rest
    // of the destruction has to cancel it.
    void stopCallbacks() override
    {
        ZorletTimer* t = timer();
        std::thread([this, t] { t->addReceiver(this); }).join();
    }
};
} // namespace

TEST_F(ZorletTimerTest, ReceiverPutBackByAnotherThreadWhileItGoesIsNeverTicked)
{
    using Receiver = ZorletTimer::Receiver<ReaddedWhileStopping>;
    // The storage outlives the receiver, so a tick after its destruction
    // reaches the base's pure virtual function and aborts the test.
    alignas(Receiver) unsigned char storage[sizeof(Receiver)];
    Receiver* receiver = new (storage) Receiver(timer.get());
    timer->addReceiver(receiver);
    timer->idlePass();
    EXPECT_EQ(receiver->ticks.size(), 1u);
    // Called by hand because the object lives in a plain byte array. Two passes follow, so that an
    // entry which only took hold during the first would be ticked in the second.
    receiver->~Receiver();
    timer->idlePass();
    timer->idlePass();
}

TEST_F(ZorletTimerTest, RemoverOnAnotherThreadWaitsForTheRunningTick)
{
    timer->idlePass();
    // The flags force the order: the tick starts, the other thread announces its removal, and only
    // then may the tick finish.
    std::atomic<bool> inTick{false}, removing{false}, tickDone{false};
    RecordingReceiver slow(timer.get(), [&](RecordingTicks&) {
        inTick = true;
        while (!removing.load())
            std::this_thread::yield();
        // Gives the other thread time to get into removeReceiver. If that returned without
        // waiting, it would most likely read tickDone while it is still false.
        for (int i = 0; i < 2000; ++i)
            std::this_thread::yield();
        tickDone = true;
    });
    timer->addReceiver(&slow);

    bool doneWhenRemoved = false;
    std::thread remover([&] {
        while (!inTick.load())
            std::this_thread::yield();
        removing = true;
        timer->removeReceiver(&slow);
        // Read straight after the removal returns: true means the tick was over by then, so an
        // owner may destroy its receiver after this call.
        doneWhenRemoved = tickDone.load();
    });
    timer->idlePass();
    remover.join();
    EXPECT_TRUE(doneWhenRemoved);
    timer->idlePass();
    EXPECT_EQ(slow.ticks.size(), 1u);
}

TEST_F(ZorletTimerTest, EmptyJobsAreRefused)
{
    LogCapture capture;
    EXPECT_FALSE(timer->postToIdle(ZorletTimer::Job()));
    EXPECT_FALSE(timer->postToAudio(nullptr));
    EXPECT_EQ(capture.of(QtWarningMsg).size(), 2);
    // Running both queues afterwards shows that the refused jobs left no entry behind.
    timer->runJobs(ZorletTimer::AudioJobs);
    timer->idlePass();
}

TEST_F(ZorletTimerTest, JobsRunOnceInPostingOrderAndLaterPostsWait)
{
    std::vector<int> ran;
    for (int i = 0; i < 3; ++i)
        EXPECT_TRUE(timer->postToIdle([&, i] { ran.push_back(i); }));
    timer->postToIdle([&] {
        ran.push_back(10);
        // Posted while the queue is being run, so it is held for the next pass. A job that posts
        // itself again therefore cannot keep one pass going forever.
        timer->postToIdle([&] { ran.push_back(11); });
    });
    timer->idlePass();
    EXPECT_EQ(ran, (std::vector<int>{0, 1, 2, 10}));
    timer->idlePass();
    EXPECT_EQ(ran, (std::vector<int>{0, 1, 2, 10, 11}));
    timer->idlePass();
    EXPECT_EQ(ran.size(), 5u);

    ran.clear();
    timer->postToAudio([&] { ran.push_back(1); });
    timer->postToAudio([&] { ran.push_back(2); });
    timer->idlePass(); // audio jobs are not the idle pass's
    EXPECT_TRUE(ran.empty());
    timer->runJobs(ZorletTimer::AudioJobs);
    // The second run finds nothing left, so each job is seen to run once.
    timer->runJobs(ZorletTimer::AudioJobs);
    EXPECT_EQ(ran, (std::vector<int>{1, 2}));
}

TEST_F(ZorletTimerTest, AudioJobsAreDestroyedOnTheMainThread)
{
    struct Witness
    {
        explicit Witness(std::thread::id* where) : destroyedOn(where) {}
        std::thread::id* destroyedOn;
        // Records the thread that drops the last reference, which here is the one held by the
        // posted job.
        ~Witness() { *destroyedOn = std::this_thread::get_id(); }
    };
    std::thread::id destroyedOn;
    bool ran = false;
    auto witness = std::make_shared<Witness>(&destroyedOn);
    timer->postToAudio([witness, &ran] { ran = true; });
    witness.reset();

    std::thread audio([&] { timer->runJobs(ZorletTimer::AudioJobs); });
    audio.join();
    EXPECT_TRUE(ran);
    // A default-made id stands for no thread: the job has run on the audio thread, but what it
    // captured is still alive. The next idle pass frees it on the main thread.
    EXPECT_EQ(destroyedOn, std::thread::id());
    timer->idlePass();
    EXPECT_EQ(destroyedOn, std::this_thread::get_id());
}

TEST_F(ZorletTimerTest, PendingJobsAreDestroyedUnrunWithTheTimer)
{
    auto sentinel = std::make_shared<int>(0);
    bool ran = false;
    timer->postToIdle([sentinel, &ran] { ran = true; });
    timer->postToAudio([sentinel, &ran] { ran = true; });
    // The local pointer and one copy in each queued job make three. A count of one after the timer
    // has gone proves that both jobs were destroyed.
    EXPECT_EQ(sentinel.use_count(), 3);
    timer = nullptr;
    EXPECT_FALSE(ran);
    EXPECT_EQ(sentinel.use_count(), 1);
}

// What a discarded job held may post another job as it goes (a deck that
// pauses its source on its way out): that one goes unrun too.
TEST_F(ZorletTimerTest, DiscardedJobsGoUnrunWithWhatTheyHeldAndWhatThatPostedAsItWent)
{
    struct PostsAsItGoes
    {
        PostsAsItGoes(ZorletTimer* t, std::shared_ptr<int> s, bool* r) : timer(t), sentinel(std::move(s)), ran(r) {}
        ~PostsAsItGoes()
        {
            // Copies both members into the job, because the object itself is gone by the time the
            // job could run.
            timer->postToAudio([held = sentinel, ran = ran] { *ran = true; });
        }
        ZorletTimer* timer;
        std::shared_ptr<int> sentinel;
        bool* ran;
    };
    auto sentinel = std::make_shared<int>(0);
    bool ran = false;
    auto goes = std::make_shared<PostsAsItGoes>(timer.get(), sentinel, &ran);
    timer->postToIdle([goes, &ran] { ran = true; });
    goes.reset();
    // One count is the local pointer and the other is in the object, which now only the idle job
    // keeps alive.
    EXPECT_EQ(sentinel.use_count(), 2);

    // Discarding the idle job destroys the object, whose destructor posts an audio job holding the
    // sentinel. A count of one means this late job was discarded as well; a single sweep of the
    // queues could leave it at two.
    timer->discardJobs();
    EXPECT_EQ(sentinel.use_count(), 1);
    timer->idlePass();
    timer->runJobs(ZorletTimer::AudioJobs);
    EXPECT_FALSE(ran);
}

// A batch holds this thread's audio jobs to this timer until it ends, and
// hands them on in posting order, after the jobs queued before it; a batch
// within it gives its jobs to it; idle jobs, other timers' jobs and jobs of
// other threads are not held.
TEST_F(ZorletTimerTest, AudioJobsOfABatchWaitForItsEndAndThenRunInOrder)
{
    vyr::ref_ptr<ZorletTimer> other(new ZorletTimer(nullptr, clock));
    std::vector<int> ran;
    timer->postToAudio([&] { ran.push_back(0); });
    {
        ZorletTimer::AudioBatch batch(timer.get());
        EXPECT_TRUE(timer->postToAudio([&] { ran.push_back(1); }));
        {
            ZorletTimer::AudioBatch inner(timer.get());
            ZorletTimer::AudioBatch otherTimers(other.get());
            timer->postToAudio([&] { ran.push_back(2); });
            other->postToAudio([&] { ran.push_back(20); });
            timer->postToIdle([&] { ran.push_back(30); });
        }
        std::thread elsewhere([&] { timer->postToAudio([&] { ran.push_back(40); }); });
        elsewhere.join();
        timer->postToAudio([&] { ran.push_back(3); });
        LogCapture capture;
        EXPECT_FALSE(timer->postToAudio(nullptr));
        EXPECT_EQ(capture.of(QtWarningMsg).size(), 1);
        // The batch for the other timer has ended, so 20 runs here. The idle pass then runs 30,
        // and this timer's audio queue gives 0, posted before the batch, and 40 from the other
        // thread. Jobs 1, 2 and 3 stay held, although the inner batch has ended.
        other->runJobs(ZorletTimer::AudioJobs);
        timer->idlePass();
        timer->runJobs(ZorletTimer::AudioJobs);
        EXPECT_EQ(ran, (std::vector<int>{20, 30, 0, 40}));
        ran.clear();
        timer->runJobs(ZorletTimer::AudioJobs);
        EXPECT_TRUE(ran.empty());
    }
    // Posted after the batch has ended, so it must queue behind the jobs that the batch handed
    // over.
    timer->postToAudio([&] { ran.push_back(4); });
    timer->runJobs(ZorletTimer::AudioJobs);
    EXPECT_EQ(ran, (std::vector<int>{1, 2, 3, 4}));
    timer->idlePass();
    other->idlePass();
}

// Posted one by one, a thread's jobs may be split between two buffers by one
// that begins meanwhile; posted in a batch, they all run in one.
TEST_F(ZorletTimerTest, ConcurrentBatchesEachRunWithinOneBufferOfTheAudioThread)
{
    constexpr int Batches = 3000, PerBatch = 4;
    // Written by the audio thread only: the buffer in which each job ran.
    std::vector<int> bufferOf(Batches * PerBatch, -1);
    // Needs no atomic: the audio thread alone counts it up, and the jobs that read it run on that
    // thread.
    int buffer = 0;
    std::atomic<bool> posting{true};
    std::thread audio([&] {
        for (; posting.load(); ++buffer)
            timer->runJobs(ZorletTimer::AudioJobs);
        // Picks up what was posted after the loop's last run. The loop has already counted up, so
        // these jobs get a buffer number of their own.
        timer->runJobs(ZorletTimer::AudioJobs);
    });
    for (int b = 0; b < Batches; ++b) {
        ZorletTimer::AudioBatch batch(timer.get());
        // The index is captured by value, as b and j have moved on by the time the job runs.
        for (int j = 0; j < PerBatch; ++j)
            timer->postToAudio([&, at = b * PerBatch + j] { bufferOf[std::size_t(at)] = buffer; });
        if (b % 64 == 0)
            timer->idlePass(); // frees the jobs run so far
    }
    // Set only after the last batch has ended, so the audio thread's final run finds all the jobs.
    posting = false;
    audio.join();
    timer->idlePass();

    int split = 0;
    for (int b = 0; b < Batches; ++b) {
        const auto first = bufferOf.begin() + b * PerBatch;
        EXPECT_NE(*first, -1) << "batch " << b << " never ran";
        // A batch counts as split if any of its four jobs ran in a different buffer from its
        // first.
        if (std::any_of(first, first + PerBatch, [&](int at) { return at != *first; }))
            ++split;
    }
    EXPECT_EQ(split, 0) << "of " << Batches << " batches";
}

TEST_F(ZorletTimerTest, ConcurrentJobsFromFourThreadsRunOnceInPushOrder)
{
    constexpr int Producers = 4;
    // Each producer has its own list per queue, since order is promised only among the jobs of one
    // thread and not between threads.
    constexpr int PerProducer = 2000;
    // Written only by the thread that runs the queue's jobs.
    std::vector<int> idleSeen[Producers];
    std::vector<int> audioSeen[Producers];

    std::atomic<int> producing{Producers};
    std::atomic<bool> audioStop{false};
    std::thread audio([&] {
        while (!audioStop.load())
            timer->runJobs(ZorletTimer::AudioJobs);
        timer->runJobs(ZorletTimer::AudioJobs);
    });
    std::vector<std::thread> producers;
    for (int p = 0; p < Producers; ++p) {
        producers.emplace_back([&, p] {
            for (int i = 0; i < PerProducer; ++i) {
                timer->postToIdle([&idleSeen, p, i] { idleSeen[p].push_back(i); });
                timer->postToAudio([&audioSeen, p, i] { audioSeen[p].push_back(i); });
            }
            producing.fetch_sub(1);
        });
    }
    // The main thread drains the idle queue while the producers are still posting, so pushes and
    // runs really overlap.
    while (producing.load() > 0)
        timer->idlePass();
    for (std::thread& t : producers)
        t.join();
    timer->idlePass();
    // Set after the producers are joined, so the audio thread's last run sees every job they
    // posted.
    audioStop = true;
    audio.join();
    timer->idlePass(); // frees what the audio thread ran last

    std::vector<int> expected(PerProducer);
    for (int i = 0; i < PerProducer; ++i)
        expected[i] = i;
    for (int p = 0; p < Producers; ++p) {
        // Comparing with 0 to 1999 in order catches lost, repeated and reordered jobs at once.
        EXPECT_EQ(idleSeen[p], expected) << "idle, producer " << p;
        EXPECT_EQ(audioSeen[p], expected) << "audio, producer " << p;
    }
}

TEST_F(ZorletTimerTest, ConcurrentReceiverChangesFromSeveralThreads)
{
    timer->idlePass();
    constexpr int Threads = 4;
    // Must stay even: the threads drop receivers by the parity of their own i, while the checks
    // below go by the parity of t * PerThread + i.
    constexpr int PerThread = 50;
    std::vector<std::unique_ptr<RecordingReceiver>> receivers;
    // All are made before the threads start, so the vector never reallocates and each thread
    // touches only its own 50 elements.
    for (int i = 0; i < Threads * PerThread; ++i)
        receivers.push_back(std::make_unique<RecordingReceiver>(timer.get()));

    std::atomic<int> running{Threads};
    std::vector<std::thread> threads;
    for (int t = 0; t < Threads; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < PerThread; ++i) {
                RecordingReceiver* r = receivers[t * PerThread + i].get();
                timer->addReceiver(r);
                // Every other one goes again, and is destroyed while the passes run.
                if (i % 2) {
                    timer->removeReceiver(r);
                    receivers[t * PerThread + i].reset();
                }
            }
            running.fetch_sub(1);
        });
    }
    while (running.load() > 0)
        timer->idlePass();
    for (std::thread& t : threads)
        t.join();
    // Applies the adds still queued when the threads ended, so that each kept receiver has at
    // least one tick before the counts are taken.
    timer->idlePass();
    std::vector<std::size_t> before;
    for (int i = 0; i < Threads * PerThread; i += 2)
        before.push_back(receivers[i]->ticks.size());
    // Exactly one more tick is expected for each: a double entry would give two, a lost one none.
    timer->idlePass();

    // Every kept receiver is registered once; the others are gone for good.
    for (int i = 0, k = 0; i < Threads * PerThread; i += 2, ++k) {
        EXPECT_GE(before[k], 1u) << i;
        EXPECT_EQ(receivers[i]->ticks.size(), before[k] + 1) << i;
        EXPECT_FALSE(receivers[i + 1]) << i + 1;
    }
}

TEST_F(ZorletTimerTest, ReceiverDestroyedOnAnotherThreadDuringAPassIsNeverTickedAsItGoes)
{
    timer->idlePass();
    std::atomic<bool> destroying{false}, passOver{false}, tickedWhileGoing{false};
    // Its own destructor holds it half-destroyed until the pass is over.
    class Going : public ZorletTimer::TimeReceiver
    {
    public:
        Going(Key key, ZorletTimer* timer, std::atomic<bool>& destroying, std::atomic<bool>& passOver,
              std::atomic<bool>& tickedWhileGoing)
            : TimeReceiver(key, timer), m_destroying(destroying), m_passOver(passOver), m_ticked(tickedWhileGoing)
        {
        }
        ~Going() override
        {
            // The Receiver wrapper is destroyed before this body runs, so by now the timer must
            // already have let go of the object. A tick from here on would reach a half-destroyed
            // receiver.
            m_destroying = true;
            while (!m_passOver.load())
                std::this_thread::yield();
        }
        void tick(double, double, ZorletTimer*) override
        {
            if (m_destroying.load())
                m_ticked = true;
        }

    private:
        std::atomic<bool>& m_destroying;
        std::atomic<bool>& m_passOver;
        std::atomic<bool>& m_ticked;
    };
    auto going = std::make_unique<ZorletTimer::Receiver<Going>>(timer.get(), destroying, passOver, tickedWhileGoing);
    std::atomic<bool> release{false};
    std::thread owner([&] {
        while (!release.load())
            std::this_thread::yield();
        going.reset();
    });
    // The first receiver of the pass lets the owner drop the second and waits
    // until its destruction has begun.
    RecordingReceiver first(timer.get(), [&](RecordingTicks&) {
        // The owner must be able to unregister the second receiver while this tick is still
        // running; if removal waited for the ticks of other receivers, both threads would hang
        // here. On the second pass the flags are already set, so the wait ends at once.
        release = true;
        while (!destroying.load())
            std::this_thread::yield();
    });
    timer->addReceiver(&first);
    timer->addReceiver(going.get());
    timer->idlePass();
    // Must come after the pass, to keep the receiver half-destroyed all through it, and before the
    // join, because the owner is waiting for this flag inside the destructor.
    passOver = true;
    owner.join();
    EXPECT_FALSE(tickedWhileGoing.load());
    timer->idlePass();
    EXPECT_EQ(first.ticks.size(), 2u);
}
