#pragma once
// Events that other threads hand to objects of the main thread, delivered by
// the main window's idle in the order they were posted.
//
//   queue.post(view, new QKeyEvent(QEvent::KeyPress, Qt::Key_Down, Qt::NoModifier));   // any thread
//   queue.deliver();                                                                    // main thread
//
// A linked list with a dummy head: the consumer (the main thread) only moves
// the divider, the producer links new nodes behind the last one and frees
// the nodes the consumer has passed. Producers are serialised by a small
// lock, so several threads may post; delivery takes no lock. The queue owns
// each event until it is delivered; an event whose receiver is gone by then
// is dropped, and events still queued when the queue goes are freed unsent.

#include <QPointer>

#include <atomic>
#include <mutex>

class QEvent;
class QObject;

class PostedEventQueue
{
public:
    PostedEventQueue();
    ~PostedEventQueue();
    PostedEventQueue(const PostedEventQueue&) = delete;
    PostedEventQueue& operator=(const PostedEventQueue&) = delete;

    // Queues event for receiver and takes the event over. Any thread.
    void post(QObject* receiver, QEvent* event);
    // Sends every queued event to its receiver, as if on the receiver's
    // thread, and deletes it; the number delivered. Main thread only.
    int deliver();

private:
    struct Node
    {
        QPointer<QObject> receiver;
        QEvent* event = nullptr;
        std::atomic<Node*> next{nullptr};
    };

    // Producer side, under m_postMutex.
    std::mutex m_postMutex;
    Node* m_first;
    std::atomic<Node*> m_last;
    // Consumer side: the node last consumed.
    std::atomic<Node*> m_divider;
    // True while deliver() runs: an event handler that spins the event loop
    // must not deliver the rest out of order.
    bool m_delivering = false;
};
