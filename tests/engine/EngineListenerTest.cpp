/*
 * Checks how engine notifications travel from the thread that raises them to the registered
 * observers. A call on an ordinary thread reaches the observers at once, in the order they were
 * registered, while one on the thread that holds the audio role is queued and comes out when
 * deliverDeferred() runs. Most tests raise calls and compare the text lines that the recording
 * observers write into one shared log. The rest deal with the limits of this path: muting, long
 * text, a full queue, and observers that are removed while a call is running.
 */
#include "engine/EngineListener.h"
#include "engine/EngineWrapper.h"

#include "tests/support/LogCapture.h"
#include "state/StateMap.h"
#include "translators/TranslatorFactory.h"

#include <gtest/gtest.h>

#include <QString>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

// Writes down every notification it hears, with the observer's tag and the
// thread that delivered it.
class RecordingObserver : public EngineObserver
{
public:
    // The log belongs to the test and must outlive the observer. Several observers write into the
    // same one, so the tags show the order among them.
    explicit RecordingObserver(std::string tag, std::vector<std::string>* log) : m_tag(std::move(tag)), m_log(log) {}

    void masterBeatChanged(int deck, int beat, double bpm, double phase) override
    {
        add("masterBeatChanged", deck, beat, bpm, phase);
    }
    void trackEnded(int deck) override { add("trackEnded", deck); }
    void positionChanged(int deck, int position, double phase, double beatLength) override
    {
        add("positionChanged", deck, position, phase, beatLength);
    }
    void waveformDataAdded(int deck, const float* peaks, int count) override
    {
        // Records the first peak and the count, so the block needs at least one value.
        add("waveformDataAdded", deck, peaks[0], count);
    }
    void newFile(int deck, const char* path, bool looping) override
    {
        // The path is turned into a std::string on purpose. A plain char pointer would convert to
        // bool ahead of std::string when the overload of text() is chosen, and the log would say
        // true.
        add("newFile", deck, std::string(path), looping);
    }
    void quickCueChanged(int deck, int index, int position, bool exists) override
    {
        add("quickCueChanged", deck, index, position, exists);
    }
    void effectKnobLabelChanged(int deck, int slot, const std::string& text) override
    {
        add("effectKnobLabelChanged", deck, slot, text);
    }
    void masterTempoChanged(double bpm) override { add("masterTempoChanged", bpm); }
    void recordingStopped() override { add("recordingStopped"); }
    void reservedDeckLevelNotification(int deck, float value) override
    {
        add("reservedDeckLevelNotification", deck, value);
    }

    // One entry for each call heard, the id of the thread that delivered it.
    std::vector<std::thread::id> threads;

private:
    static std::string text(int v) { return std::to_string(v); }
    static std::string text(bool v) { return v ? "true" : "false"; }
    // By default QString::number writes six significant digits and no trailing zeros, so 140.0
    // appears as 140 and 128.5 as 128.5.
    static std::string text(double v) { return QString::number(v).toStdString(); }
    static std::string text(float v) { return QString::number(v).toStdString(); }
    static std::string text(const std::string& v) { return "'" + v + "'"; }

    // Builds one line from the tag, the name and the arguments. Each argument is added with a
    // comma in front and the first comma is then cut off: 1 and 0.5 give ",1,0.5" and end up as
    // "(1,0.5)". Without arguments the result is "()".
    template <class... A>
    void add(const char* name, const A&... args)
    {
        std::string line = m_tag + ":" + name + "(";
        std::string joined;
        ((joined += "," + text(args)), ...);
        line += (joined.empty() ? joined : joined.substr(1)) + ")";
        // Guards the log and the thread list together, since calls may arrive on different
        // threads.
        std::lock_guard<std::mutex> lock(mutex());
        m_log->push_back(line);
        threads.push_back(std::this_thread::get_id());
    }
    static std::mutex& mutex()
    {
        // One mutex for all observers and not one each, because they append to the same log.
        static std::mutex m;
        return m;
    }

    std::string m_tag;
    std::vector<std::string>* m_log;
};

// A facade that does nothing. The tests need it for its identity and its reference count.
class NullEngineWrapper : public EngineWrapper
{
public:
    void setDevice(Device*) override {}
    void setSequencer(Sequencer*) override {}
    void prepare(double, int32_t) override {}
    void updateMasterClock(double&, double&) override {}
    void idle() override {}
    void markFollowingDecksChanged() override {}
    MasterSectionWrapper* masterSection() override { return nullptr; }
};

class EngineListenerTest : public ::testing::Test
{
protected:
    // Each member is built from the one before it, so the order must stay. Tests get a fresh set,
    // which keeps a muted or filled listener out of the next test.
    vyr::ref_ptr<TranslatorFactory> factory{new TranslatorFactory};
    vyr::ref_ptr<StateMap> map{new StateMap(factory.get(), nullptr, false)};
    vyr::ref_ptr<EngineListener> listener{new EngineListener(map.get())};
    std::vector<std::string> log;
};

// Raises a notification on a thread that the listener takes for the audio thread.
template <class F>
void onAudioThread(EngineListener& listener, F raise)
{
    // The mark has to be set on the new thread itself, as it applies to the thread that calls it.
    // The join ends the thread before the function returns, so the caller may pass a lambda that
    // captures its locals by reference.
    std::thread audio([&] {
        listener.markAudioThread();
        raise();
    });
    audio.join();
}

} // namespace

TEST_F(EngineListenerTest, DeliversInRegistrationOrderWithArgumentsUnchanged)
{
    RecordingObserver a("a", &log), b("b", &log), c("c", &log);
    // Registered as b, a, c, which differs from both the alphabet and the order of construction,
    // so neither can pass for the registration order.
    listener->addObserver(&b);
    listener->addObserver(&a);
    listener->addObserver(&c);

    const float peaks[] = {0.5f, 0.25f};
    listener->masterBeatChanged(2, 3, 128.5, 0.75);
    listener->waveformDataAdded(1, peaks, 2);
    // The path has characters beyond ASCII to show that its bytes arrive unchanged.
    listener->newFile(3, "/music/Ünïcode.mp3", true);
    listener->effectKnobLabelChanged(0, 4, "Feedback");
    listener->recordingStopped();

    const std::vector<std::string> expected = {
        "b:masterBeatChanged(2,3,128.5,0.75)", "a:masterBeatChanged(2,3,128.5,0.75)",
        "c:masterBeatChanged(2,3,128.5,0.75)", "b:waveformDataAdded(1,0.5,2)",
        "a:waveformDataAdded(1,0.5,2)", "c:waveformDataAdded(1,0.5,2)",
        "b:newFile(3,'/music/Ünïcode.mp3',true)", "a:newFile(3,'/music/Ünïcode.mp3',true)",
        "c:newFile(3,'/music/Ünïcode.mp3',true)", "b:effectKnobLabelChanged(0,4,'Feedback')",
        "a:effectKnobLabelChanged(0,4,'Feedback')", "c:effectKnobLabelChanged(0,4,'Feedback')",
        "b:recordingStopped()", "a:recordingStopped()", "c:recordingStopped()",
    };
    EXPECT_EQ(log, expected);
}

TEST_F(EngineListenerTest, ObserverAddedTwiceHearsEverythingTwice)
{
    RecordingObserver a("a", &log);
    // Registration does not filter duplicates: two entries for the same observer mean two calls
    // for each notification.
    listener->addObserver(&a);
    listener->addObserver(&a);
    listener->trackEnded(1);
    listener->masterTempoChanged(140.0);
    EXPECT_EQ(log, (std::vector<std::string>{"a:trackEnded(1)", "a:trackEnded(1)",
                                             "a:masterTempoChanged(140)", "a:masterTempoChanged(140)"}));
}

TEST_F(EngineListenerTest, NothingReachesObserversWhileMuted)
{
    RecordingObserver a("a", &log);
    listener->addObserver(&a);
    listener->setMuted(true);
    const float peaks[] = {1.0f};
    listener->masterBeatChanged(0, 0, 120.0, 0.0);
    listener->trackEnded(0);
    listener->waveformDataAdded(0, peaks, 1);
    listener->newFile(0, "x", false);
    listener->quickCueChanged(0, 1, 10, true);
    listener->effectKnobLabelChanged(0, 0, "x");
    listener->recordingStopped();
    listener->reservedDeckLevelNotification(0, 1.0f);
    // The muted listener is also tried from another thread and from the audio thread, and the
    // queue is drained before the log is checked.
    std::thread([&] { listener->playStateChanged(1, true); }).join();
    onAudioThread(*listener, [&] { listener->masterTempoChanged(128.0); });
    listener->deliverDeferred();
    EXPECT_TRUE(log.empty());

    // What was raised during the mute is dropped and not kept for later, so the log holds just the
    // call made after it.
    listener->setMuted(false);
    listener->trackEnded(2);
    EXPECT_EQ(log, std::vector<std::string>{"a:trackEnded(2)"});
}

TEST_F(EngineListenerTest, NotificationsWithoutObserversDoNothing)
{
    listener->positionChanged(0, 100, 0.5, 22050.0);
    listener->quickCueChanged(0, 0, 5, false);
    listener->deliverDeferred();
    // A notification that nobody listens to does not count as dropped.
    EXPECT_EQ(listener->droppedNotificationCount(), 0);
}

TEST_F(EngineListenerTest, QuickCueObserversHearWhetherTheCueExists)
{
    RecordingObserver a("a", &log);
    listener->addObserver(&a);
    // The last flag means something else on each side: the caller says whether the user acted,
    // while the observer hears whether the cue exists. The latter follows from the position, so -1
    // gives false and 0, a valid position, gives true, whatever the caller passed.
    struct Case { int index; int position; bool userAction; const char* heard; };
    const Case cases[] = {
        {2, -1, true, "a:quickCueChanged(1,2,-1,false)"},
        {2, 1000, false, "a:quickCueChanged(1,2,1000,true)"},
        {0, 0, true, "a:quickCueChanged(1,0,0,true)"},
        {4, -1, false, "a:quickCueChanged(1,4,-1,false)"},
    };
    for (const Case& c : cases) {
        log.clear();
        listener->quickCueChanged(1, c.index, c.position, c.userAction);
        EXPECT_EQ(log, std::vector<std::string>{c.heard}) << c.index << " " << c.position;
    }
}

TEST_F(EngineListenerTest, HoldsTheMapAndOneFacadeAtATime)
{
    EXPECT_EQ(listener->stateMap(), map.get());
    EXPECT_EQ(listener->engineWrapper(), nullptr);
    EXPECT_EQ(listener->engineWrapperInterface(), nullptr);

    vyr::ref_ptr<EngineWrapper> first(new NullEngineWrapper);
    vyr::ref_ptr<EngineWrapper> second(new NullEngineWrapper);
    listener->setEngineWrapper(first.get());
    // One reference is held by the test and one by the listener.
    EXPECT_EQ(first->refCount(), 2);
    EXPECT_EQ(listener->engineWrapperInterface()->asEngineWrapper(), first.get());

    // Setting the second facade has to release the first, whose count falls back to the test's own
    // reference.
    listener->setEngineWrapper(second.get());
    EXPECT_EQ(first->refCount(), 1);
    EXPECT_EQ(second->refCount(), 2);

    vyr::weak_ref<EngineListener> weak(listener);
    // Read before the listener goes, so the test need not know how many others hold the map.
    const int mapRefs = map->refCount();
    // Drops the last strong reference. The listener is destroyed here and must give back both the
    // facade and the map.
    listener = nullptr;
    EXPECT_FALSE(weak.lock());
    EXPECT_EQ(second->refCount(), 1);
    EXPECT_EQ(map->refCount(), mapRefs - 1);
}

TEST_F(EngineListenerTest, AudioThreadNotificationsWaitForTheIdlePass)
{
    RecordingObserver a("a", &log), b("b", &log);
    listener->addObserver(&a);
    listener->addObserver(&b);
    const float peaks[] = {0.5f};

    // Four calls with different kinds of arguments, among them a text, which has to survive in the
    // queue until the drain.
    onAudioThread(*listener, [&] {
        listener->masterBeatChanged(1, 2, 124.0, 0.5);
        listener->trackEnded(3);
        listener->quickCueChanged(0, 1, -1, true);
        listener->effectKnobLabelChanged(2, 1, "1/4 beat");
        // A data block has no queued form: delivered where it is raised.
        listener->waveformDataAdded(0, peaks, 1);
    });
    EXPECT_EQ(log, (std::vector<std::string>{"a:waveformDataAdded(0,0.5,1)", "b:waveformDataAdded(0,0.5,1)"}));

    log.clear();
    // The waveform block was delivered on the audio thread and left that thread's id here. It has
    // to go before the ids are checked against the main thread.
    a.threads.clear();
    b.threads.clear();
    listener->deliverDeferred();
    // The queue keeps the order in which the calls were raised, and each one goes to all observers
    // before the next begins.
    EXPECT_EQ(log, (std::vector<std::string>{
                       "a:masterBeatChanged(1,2,124,0.5)", "b:masterBeatChanged(1,2,124,0.5)",
                       "a:trackEnded(3)", "b:trackEnded(3)",
                       "a:quickCueChanged(0,1,-1,false)", "b:quickCueChanged(0,1,-1,false)",
                       "a:effectKnobLabelChanged(2,1,'1/4 beat')",
                       "b:effectKnobLabelChanged(2,1,'1/4 beat')",
                   }));
    for (std::thread::id id : a.threads)
        EXPECT_EQ(id, std::this_thread::get_id());

    log.clear();
    // A second drain finds nothing, so a queued call is delivered once.
    listener->deliverDeferred();
    EXPECT_TRUE(log.empty());
    // The main thread is not the audio thread: its notifications go straight through.
    listener->trackEnded(0);
    EXPECT_EQ(log, (std::vector<std::string>{"a:trackEnded(0)", "b:trackEnded(0)"}));
}

TEST_F(EngineListenerTest, QueuedTextIsCutOnACharacterBoundary)
{
    RecordingObserver a("a", &log);
    listener->addObserver(&a);
    // "é" is two bytes; an odd prefix puts the limit inside one of them.
    std::string longText = "x";
    while (longText.size() < EngineListener::DeferredTextBytes + 20)
        longText += "é";

    // The text is more than 20 bytes over the limit of the queue, so it has to be shortened.
    onAudioThread(*listener, [&] { listener->effectKnobValueChanged(0, 0, longText); });
    struct ValueObserver : EngineObserver
    {
        std::string heard;
        void effectKnobValueChanged(int, int, const std::string& text) override { heard = text; }
    } value;
    // Registered after the call was queued and it still hears it, because the observers are looked
    // up at delivery.
    listener->addObserver(&value);
    listener->deliverDeferred();

    ASSERT_FALSE(value.heard.empty());
    EXPECT_LE(value.heard.size(), EngineListener::DeferredTextBytes);
    // One byte for the x and two for each following character make the length odd whenever the cut
    // falls between characters. With a limit of 8 bytes, for example, 7 would remain; an even
    // length would mean half a character at the end.
    EXPECT_EQ(value.heard.size() % 2, 1u);
    EXPECT_EQ(longText.compare(0, value.heard.size(), value.heard), 0);
    // Half a character would be replaced on the way through QString, and the text would come back
    // different.
    EXPECT_EQ(QString::fromUtf8(value.heard.data(), int(value.heard.size())).toUtf8().toStdString(), value.heard);
}

TEST_F(EngineListenerTest, MutingDiscardsWhatTheAudioThreadQueued)
{
    RecordingObserver a("a", &log);
    listener->addObserver(&a);
    onAudioThread(*listener, [&] { listener->trackEnded(1); });
    // The drain during the mute empties the queue, so the second one, after the mute is lifted,
    // has nothing to bring back.
    listener->setMuted(true);
    listener->deliverDeferred();
    listener->setMuted(false);
    listener->deliverDeferred();
    EXPECT_TRUE(log.empty());
}

TEST_F(EngineListenerTest, FullQueueDropsAndReportsTheLoss)
{
    RecordingObserver a("a", &log);
    listener->addObserver(&a);
    const int extra = 5;
    onAudioThread(*listener, [&] {
        // Sends five more than the queue holds. The value is the running number, which later shows
        // which ones were lost.
        for (std::size_t i = 0; i < EngineListener::DeferredCapacity + extra; ++i)
            listener->masterTempoChanged(double(i));
    });
    EXPECT_EQ(listener->droppedNotificationCount(), extra);

    // The capture starts before the drain, because the warning about the loss is written there and
    // not on the audio thread.
    LogCapture capture;
    listener->deliverDeferred();
    ASSERT_EQ(log.size(), EngineListener::DeferredCapacity);
    // The oldest calls are kept and those that come after the queue is full are lost, so the log
    // runs from 0 to the capacity less one.
    EXPECT_EQ(log.front(), "a:masterTempoChanged(0)");
    EXPECT_EQ(log.back(), "a:masterTempoChanged(" + std::to_string(EngineListener::DeferredCapacity - 1) + ")");
    const QStringList warnings = capture.of(QtWarningMsg);
    ASSERT_EQ(warnings.size(), 1);
    EXPECT_TRUE(warnings.front().contains("5 notifications")) << warnings.front().toStdString();

    // The queue is usable again once drained.
    log.clear();
    onAudioThread(*listener, [&] { listener->masterTempoChanged(99.0); });
    listener->deliverDeferred();
    EXPECT_EQ(log, std::vector<std::string>{"a:masterTempoChanged(99)"});
}

TEST_F(EngineListenerTest, ConcurrentAudioThreadsAndIdlePassDeliverEveryNotificationOnce)
{
    struct CountingObserver : EngineObserver
    {
        // Needed because calls can arrive on two threads at once: a producer that has just lost
        // the audio role delivers directly, while the main thread drains the queue.
        std::mutex mutex;
        std::vector<int> seen;
        void masterDeckChanged(int deck) override
        {
            std::lock_guard<std::mutex> lock(mutex);
            seen.push_back(deck);
        }
    } counter;
    listener->addObserver(&counter);

    // Two threads that keep taking the audio role from each other (a device
    // moving to a new thread), against the idle pass draining. Fewer
    // notifications than the queue holds, so none may be lost.
    const int perThread = int(EngineListener::DeferredCapacity / 2) - 10;
    std::atomic<int> finished{0};
    std::vector<std::thread> producers;
    for (int t = 0; t < 2; ++t) {
        producers.emplace_back([&, t] {
            for (int i = 0; i < perThread; ++i) {
                listener->markAudioThread();
                // Gives each call its own number: the first thread sends 0 up to perThread - 1 and
                // the second continues from perThread.
                listener->masterDeckChanged(t * perThread + i);
            }
            finished.fetch_add(1);
        });
    }
    while (finished.load() < 2)
        listener->deliverDeferred();
    for (std::thread& t : producers)
        t.join();
    // Fetches what was queued after the last round of the loop. All producers have been joined, so
    // nothing can follow.
    listener->deliverDeferred();

    EXPECT_EQ(listener->droppedNotificationCount(), 0);
    std::vector<int> seen = counter.seen;
    std::sort(seen.begin(), seen.end());
    ASSERT_EQ(int(seen.size()), 2 * perThread);
    // After sorting, each number has to equal its index. A lost or a doubled call would break the
    // match.
    for (int i = 0; i < 2 * perThread; ++i)
        ASSERT_EQ(seen[i], i);
}

TEST_F(EngineListenerTest, RemovedObserverHearsNothingMore)
{
    RecordingObserver a("a", &log), b("b", &log);
    listener->addObserver(&a);
    listener->addObserver(&b);
    listener->addObserver(&a);
    // One removal takes out both entries of the observer, the one before b and the one after it.
    listener->removeObserver(&a);
    // Removing null leaves the others in place, as b still hears both calls below.
    listener->removeObserver(nullptr);
    listener->trackEnded(1);
    onAudioThread(*listener, [&] { listener->masterTempoChanged(128.0); });
    listener->deliverDeferred();
    EXPECT_EQ(log, (std::vector<std::string>{"b:trackEnded(1)", "b:masterTempoChanged(128)"}));
}

TEST_F(EngineListenerTest, ObserverRemovingItselfInItsOwnCallDoesNotWait)
{
    struct Leaving : EngineObserver
    {
        EngineListener* listener = nullptr;
        int calls = 0;
        void trackEnded(int) override
        {
            ++calls;
            // The removal comes from inside the call that it would otherwise wait for. Waiting
            // here would never end, so it has to return at once.
            listener->removeObserver(this);
        }
    } leaving;
    leaving.listener = listener.get();
    RecordingObserver after("after", &log);
    listener->addObserver(&leaving);
    listener->addObserver(&after);
    listener->trackEnded(0);
    listener->trackEnded(1);
    EXPECT_EQ(leaving.calls, 1);
    // The observer behind the one that left still hears the first call, although the list changed
    // in the middle of the delivery.
    EXPECT_EQ(log, (std::vector<std::string>{"after:trackEnded(0)", "after:trackEnded(1)"}));
}

TEST_F(EngineListenerTest, RemoveObserverWaitsForItsCallOnAnotherThread)
{
    struct Slow : EngineObserver
    {
        EngineListener* listener = nullptr;
        std::atomic<bool> entered{false};
        std::atomic<bool> removalReturned{false};
        // Starts as true and is set to false at the end of the call, so the test cannot pass if
        // that point is never reached.
        std::atomic<bool> removalReturnedBeforeCallEnded{true};
        std::atomic<int> calls{0};
        void playStateChanged(int, bool) override
        {
            ++calls;
            entered = true;
            // Stay inside until the removal on the other thread is known to wait.
            while (listener->removalsWaiting() == 0)
                std::this_thread::yield();
            // The last act of the call. If the removal had returned by now, the observer could
            // have been destroyed while its own method was still running.
            removalReturnedBeforeCallEnded = removalReturned.load();
        }
    } slow;
    slow.listener = listener.get();
    listener->addObserver(&slow);

    std::thread loader([&] { listener->playStateChanged(2, true); });
    // The removal starts only once the call is known to be inside the observer, so the two are
    // certain to overlap.
    while (!slow.entered)
        std::this_thread::yield();
    std::thread teardown([&] {
        listener->removeObserver(&slow);
        slow.removalReturned = true;
    });
    loader.join();
    teardown.join();
    EXPECT_FALSE(slow.removalReturnedBeforeCallEnded.load());
    EXPECT_EQ(listener->removalsWaiting(), 0);
    // A call made after the removal no longer arrives, and the count stays at 1.
    std::thread([&] { listener->playStateChanged(2, false); }).join();
    EXPECT_EQ(slow.calls.load(), 1);
}
