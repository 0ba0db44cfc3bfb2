// The window's idle: events other threads post, delivered on the main thread
// in order, and message boxes other threads ask for, built on the main thread.

#include "GuiTestSupport.h"

#include "gui/DeclarativeMessageBox.h"
#include "gui/PostedEventQueue.h"
#include "qml/ZorletScriptRoot.h"

#include <QKeyEvent>
#include <QPointer>
#include <QThread>

#include <atomic>
#include <thread>
#include <vector>

namespace {

// An event of one producer with its sequence number.
class NumberedEvent : public QEvent
{
public:
    // The function's static registers the type once, at first use, so every numbered event and the
    // recorder's check share one type number.
    static QEvent::Type kind()
    {
        static const auto type = QEvent::Type(QEvent::registerEventType());
        return type;
    }
    NumberedEvent(int producer, int number) : QEvent(kind()), producer(producer), number(number) {}
    ~NumberedEvent() override { ++freed; }

    const int producer;
    const int number;
    // Counts destroyed events over the whole program run and is not set back between tests, so a
    // test notes the value at its start and compares the difference.
    static std::atomic<int> freed;
};
std::atomic<int> NumberedEvent::freed{0};

// Records what reaches it, on the thread that delivers.
class Recorder : public QObject
{
public:
    // Returning true marks the event as handled. Anything that is neither a key event nor a
    // numbered one goes on to QObject, which needs to see its own events.
    bool event(QEvent* e) override
    {
        if (e->type() == QEvent::KeyPress || e->type() == QEvent::KeyRelease) {
            auto* key = static_cast<QKeyEvent*>(e);
            keys << QStringLiteral("%1 %2").arg(e->type() == QEvent::KeyPress ? "press" : "release").arg(key->key());
            spontaneous = spontaneous || e->spontaneous();
            return true;
        }
        if (e->type() == NumberedEvent::kind()) {
            auto* numbered = static_cast<NumberedEvent*>(e);
            numbers.push_back({numbered->producer, numbered->number});
            return true;
        }
        return QObject::event(e);
    }

    QStringList keys;
    // Stays true once one delivered key event was marked as coming from the window system.
    bool spontaneous = false;
    std::vector<std::pair<int, int>> numbers;
};

QKeyEvent* key(QEvent::Type type, int code)
{
    // Made with new because the event outlives this call: it waits in the window's queue until an
    // idle.
    return new QKeyEvent(type, code, Qt::NoModifier);
}

class IdlePumpTest : public GuiTest
{
};

TEST_F(IdlePumpTest, EventsArriveAtTheIdleInPostingOrderPressBeforeRelease)
{
    ZorletGUI gui(nullptr, map.get(), nullptr, nullptr);
    Recorder recorder;
    gui.postEvent(&recorder, key(QEvent::KeyPress, Qt::Key_Down));
    gui.postEvent(&recorder, key(QEvent::KeyRelease, Qt::Key_Down));
    gui.postEvent(&recorder, key(QEvent::KeyPress, Qt::Key_Up));
    gui.postEvent(&recorder, key(QEvent::KeyRelease, Qt::Key_Up));
    // Not Qt's queue: only the idle delivers them.
    QCoreApplication::processEvents();
    EXPECT_TRUE(recorder.keys.isEmpty());
    gui.idle();
    const QStringList expected = {QStringLiteral("press %1").arg(Qt::Key_Down),
                                  QStringLiteral("release %1").arg(Qt::Key_Down),
                                  QStringLiteral("press %1").arg(Qt::Key_Up),
                                  QStringLiteral("release %1").arg(Qt::Key_Up)};
    EXPECT_EQ(recorder.keys, expected);
    EXPECT_FALSE(recorder.spontaneous);
    // A second idle finds nothing left, so the four entries stay four: an event is delivered once.
    gui.idle();
    EXPECT_EQ(recorder.keys.size(), 4);
}

TEST_F(IdlePumpTest, ReceiverTeardownBeforeTheIdleDropsItsEvents)
{
    PostedEventQueue queue;
    Recorder kept;
    auto gone = std::make_unique<Recorder>();
    const int freedBefore = NumberedEvent::freed;
    queue.post(gone.get(), new NumberedEvent(0, 1));
    queue.post(&kept, new NumberedEvent(0, 2));
    queue.post(gone.get(), new NumberedEvent(0, 3));
    // The receiver goes while events 1 and 3 still wait for it. Delivering them afterwards would
    // call into a destroyed object.
    gone.reset();
    // deliver() returns how many events reached a receiver, so the two dropped ones are not
    // counted.
    EXPECT_EQ(queue.deliver(), 1);
    ASSERT_EQ(kept.numbers.size(), 1u);
    EXPECT_EQ(kept.numbers[0].second, 2);
    // The queue owns what is posted to it: the delivered event and both dropped ones are freed, 1
    // + 2 = 3.
    EXPECT_EQ(NumberedEvent::freed - freedBefore, 3);
}

TEST_F(IdlePumpTest, QueueTeardownFreesPendingEventsUnsent)
{
    // Declared outside the block so that it outlives the queue. The last three events are then
    // missing because the queue went, not because their receiver did.
    Recorder recorder;
    const int freedBefore = NumberedEvent::freed;
    {
        PostedEventQueue queue;
        for (int i = 0; i < 5; ++i)
            queue.post(&recorder, new NumberedEvent(0, i));
        queue.deliver();
        for (int i = 5; i < 8; ++i)
            queue.post(&recorder, new NumberedEvent(0, i));
    }
    EXPECT_EQ(recorder.numbers.size(), 5u);
    // Five were freed after delivery and three by the queue's destructor, 5 + 3 = 8, while the
    // recorder saw just the first five.
    EXPECT_EQ(NumberedEvent::freed - freedBefore, 8);
}

TEST_F(IdlePumpTest, ConcurrentProducersKeepTheirOwnOrder)
{
    constexpr int producers = 4;
    constexpr int perProducer = 10000;
    PostedEventQueue queue;
    // Needs no lock although four threads post to it, because its event() runs inside deliver(),
    // which this test calls on the main thread alone.
    Recorder recorder;
    std::atomic<int> finished{0};
    std::vector<std::thread> threads;
    // The producer number is captured by value, since the loop changes p while the threads already
    // run. The rest is shared by reference and must live until the joins below.
    for (int p = 0; p < producers; ++p)
        threads.emplace_back([&, p] {
            for (int i = 0; i < perProducer; ++i)
                queue.post(&recorder, new NumberedEvent(p, i));
            // Raised after the thread's last post, so when the count reaches four, everything has
            // been posted.
            ++finished;
        });
    // The main thread delivers while they post.
    while (finished < producers)
        queue.deliver();
    for (std::thread& t : threads)
        t.join();
    // Events posted between the loop's last deliver() and the last thread's finish are still
    // waiting, and this call collects them.
    queue.deliver();
    ASSERT_EQ(recorder.numbers.size(), size_t(producers * perProducer));
    // Holds the number expected next from each producer. Producers may interleave freely, as in
    // 0:0, 1:0, 0:1, but within one producer a gap, a repeat or a swap fails the comparison.
    int next[producers] = {};
    for (const auto& [producer, number] : recorder.numbers) {
        ASSERT_EQ(number, next[producer]) << "producer " << producer;
        ++next[producer];
    }
}

class MessageBoxRequestTest : public GuiMapTest
{
protected:
    // As a member it is set before a test body builds its window, and the old value comes back
    // when the fixture goes.
    ScopedVariable skinsRoot{"ZORLET_GUI_SKINS_DIRECTORY", VESKLIN_SKINS_FOLDER};
};

TEST_F(MessageBoxRequestTest, OnTheMainThreadTheBoxIsBuiltAtOnce)
{
    ZorletGUI gui(nullptr, map.get(), nullptr, nullptr);
    const QString file = gui.scriptRoot()->skinFilePath("MessageBox.qml");
    ASSERT_FALSE(file.isEmpty());
    // The caller owns the returned box, so it goes into a unique_ptr at once.
    std::unique_ptr<DeclarativeDialog> box(gui.createMessageBox(nullptr, gui.scriptRoot(), map.get(), file, "Exclusive",
                                                                "Title", "Text", {MessageBoxButton("OK", {}, 1)}));
    ASSERT_NE(qobject_cast<DeclarativeMessageBox*>(box.get()), nullptr);
    // Creating a box does not show it; that is left to the caller.
    EXPECT_FALSE(box->isVisible());
}

TEST_F(MessageBoxRequestTest, AWorkerThreadsBoxIsBuiltOnTheMainThreadByTheIdle)
{
    ZorletGUI gui(nullptr, map.get(), nullptr, nullptr);
    const QString file = gui.scriptRoot()->skinFilePath("MessageBox.qml");
    std::atomic<DeclarativeDialog*> made{nullptr};
    std::atomic<bool> done{false};
    std::thread worker([&] {
        const QList<MessageBoxButton> buttons = {MessageBoxButton("Yes", {}, 1), MessageBoxButton("No", {}, 0)};
        // Blocks the worker until an idle on the main thread has built the box. The result is
        // stored before done is set, so the main thread can read it once it sees done.
        made = gui.createMessageBox(nullptr, gui.scriptRoot(), map.get(), file, "Exclusive", "Title", "Text", buttons);
        done = true;
    });
    int idles = 0;
    // The idles must come before the join. Joining first would leave the worker waiting for an
    // idle and the main thread waiting for the worker.
    while (!done) {
        gui.idle();
        ++idles;
        std::this_thread::yield();
    }
    worker.join();
    std::unique_ptr<DeclarativeDialog> box(made.load());
    ASSERT_NE(box, nullptr);
    EXPECT_GE(idles, 1);
    // A widget has to belong to the main thread, whichever thread asked for it.
    EXPECT_EQ(box->thread(), QThread::currentThread());
    EXPECT_EQ(qobject_cast<DeclarativeMessageBox*>(box.get())->buttons().size(), 2);
}

TEST_F(MessageBoxRequestTest, ThreadWaitingAtTeardownWakesWithNull)
{
    auto gui = std::make_unique<ZorletGUI>(nullptr, map.get(), nullptr, nullptr);
    const QString file = gui->scriptRoot()->skinFilePath("MessageBox.qml");
    std::atomic<bool> asking{false};
    std::atomic<bool> done{false};
    // A value that is not null and is never dereferenced, so the null found at the end must have
    // come from the call.
    DeclarativeDialog* made = reinterpret_cast<DeclarativeDialog*>(1);
    std::thread worker([&] {
        // The pointer is read before asking is set, and so before the main thread can reset the
        // unique_ptr that this thread reads here.
        ZorletGUI* window = gui.get();
        asking = true;
        made = window->createMessageBox(nullptr, window->scriptRoot(), map.get(), file, "Exclusive", "Title", "Text",
                                        {MessageBoxButton("OK", {}, 1)});
        done = true;
    });
    // Waits until the request is really pending. With asking alone, the window could be destroyed
    // before the worker had entered createMessageBox.
    while (!asking || !gui->hasMessageBoxRequest())
        std::this_thread::yield();
    // The window goes without an idle: the waiting thread ends.
    gui.reset();
    // The join also makes it right to read made, which is a plain pointer and not an atomic.
    worker.join();
    EXPECT_TRUE(done);
    EXPECT_EQ(made, nullptr);
}

} // namespace
