#include "gui/PostedEventQueue.h"

#include <QCoreApplication>
#include <QEvent>

PostedEventQueue::PostedEventQueue() : m_first(new Node), m_last(m_first), m_divider(m_first) {}

PostedEventQueue::~PostedEventQueue()
{
    // Nobody posts or delivers any more. Consumed nodes hold no event; the
    // pending events are freed unsent.
    Node* node = m_first;
    while (node) {
        Node* next = node->next.load(std::memory_order_acquire);
        delete node->event;
        delete node;
        node = next;
    }
}

void PostedEventQueue::post(QObject* receiver, QEvent* event)
{
    Node* node = new Node;
    node->receiver = receiver;
    node->event = event;
    std::lock_guard<std::mutex> lock(m_postMutex);
    // The release publishes the node's contents with the link.
    m_last.load(std::memory_order_relaxed)->next.store(node, std::memory_order_release);
    m_last.store(node, std::memory_order_release);
    // Nodes up to the divider were consumed: their events are gone already.
    Node* divider = m_divider.load(std::memory_order_acquire);
    while (m_first != divider) {
        Node* passed = m_first;
        m_first = m_first->next.load(std::memory_order_acquire);
        delete passed;
    }
}

int PostedEventQueue::deliver()
{
    if (m_delivering)
        return 0;
    m_delivering = true;
    int delivered = 0;
    Node* divider = m_divider.load(std::memory_order_relaxed);
    while (Node* next = divider->next.load(std::memory_order_acquire)) {
        QObject* receiver = next->receiver.data();
        QEvent* event = next->event;
        next->event = nullptr;
        next->receiver.clear();
        m_divider.store(next, std::memory_order_release);
        divider = next;
        if (!event)
            continue;
        // sendEvent marks the event as not spontaneous.
        if (receiver) {
            QCoreApplication::sendEvent(receiver, event);
            ++delivered;
        }
        delete event;
    }
    m_delivering = false;
    return delivered;
}
