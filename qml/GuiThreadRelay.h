#pragma once
// Brings property notifications that arrive on other threads to the thread
// of the QObject that observes them. Observers of the state tree are called
// on whichever thread changed a property; QML objects may change and emit
// only on their own thread.
//
//   void stateChanged(Property*) override
//   {
//       if (m_relay.arrive(StateBit))
//           refresh();                      // already on our thread
//   }
//   void _applyPending() { if (m_relay.take() & StateBit) refresh(); }   // the queued slot
//
// arrive() may run on any thread; take() runs on the owner's thread. The
// pending bits are guarded by a standard mutex, so the hand-off is visible to
// the thread sanitizer; the queued call itself carries nothing. A change that
// arrives while a call is already queued only adds its bits, so a burst of
// changes costs one call and the owner reads the newest value once.

#include <QMetaObject>
#include <QObject>
#include <QThread>

#include <mutex>

class GuiThreadRelay
{
public:
    // slot: the name of a slot of owner without arguments, which calls take().
    GuiThreadRelay(QObject* owner, const char* slot) : m_owner(owner), m_slot(slot) {}
    GuiThreadRelay(const GuiThreadRelay&) = delete;
    GuiThreadRelay& operator=(const GuiThreadRelay&) = delete;

    // True on the owner's thread: act now. Elsewhere records bits, queues the
    // owner's slot unless a call is already queued, and gives false.
    bool arrive(unsigned bits)
    {
        if (QThread::currentThread() == m_owner->thread())
            return true;
        bool post;
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            post = m_pending == 0;
            m_pending |= bits;
        }
        if (post)
            QMetaObject::invokeMethod(m_owner, m_slot, Qt::QueuedConnection);
        return false;
    }

    // The bits recorded since the last call, cleared.
    unsigned take()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        const unsigned bits = m_pending;
        m_pending = 0;
        return bits;
    }

private:
    QObject* const m_owner;
    const char* const m_slot;
    std::mutex m_mutex;
    unsigned m_pending = 0;
};
