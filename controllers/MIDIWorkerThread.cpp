#include "controllers/MIDIWorkerThread.h"

#include "controllers/MIDIInputBuffer.h"
#include "devices/vyrMidiMessage.h"

#include <boost/chrono.hpp>

MIDIWorkerThread::MIDIWorkerThread(MIDIWorkerThreadListener* listener, int32_t level)
    : ZorletThread(level, -1), m_listener(listener)
{
}

MIDIWorkerThread::~MIDIWorkerThread()
{
    stop(-1);
}

void MIDIWorkerThread::wake()
{
    // Both sides use sequentially consistent operations: either this waker
    // sees the worker's sleeping flag, or the worker sees the new count
    // before it sleeps. A wake is never lost to the race between the two.
    m_pendingCount.fetch_add(1);
    if (m_sleeping.load()) {
        boost::lock_guard<boost::mutex> lock(m_sleepMutex);
        m_sleepCondition.notify_one();
    }
}

void MIDIWorkerThread::waitForWork()
{
    boost::unique_lock<boost::mutex> lock(m_sleepMutex);
    m_sleeping.store(true);
    // An interruption point: the owner's stop interrupts the thread, which
    // ends the wait at once.
    m_sleepCondition.wait_for(lock, boost::chrono::milliseconds(IdleWaitMs),
                              [this] { return m_pendingCount.load() > 0 || stopRequested(); });
    m_sleeping.store(false);
}

void MIDIWorkerThread::run()
{
    vyrMidiMessage message;
    while (!stopRequested()) {
        if (m_pendingCount.load() == 0) {
            waitForWork();
            continue;
        }
        MIDIInputBuffer* buffer = m_listener->swapInputBuffers();
        message.clear();
        message.time = 0.0;
        // Messages counted for the buffer that was just swapped in as the
        // write half are read at the next swap, made at once: the count is
        // still above zero.
        while (buffer && buffer->read(message)) {
            m_pendingCount.fetch_sub(1);
            m_listener->handleWorkerMessage(message);
        }
    }
}
