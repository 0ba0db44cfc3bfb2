#include "controllers/MIDIListener.h"

#include "controllers/ControllerDeviceHandler.h"
#include "controllers/MIDIDevice.h"

#include <thread>

MIDIListener::MIDIListener(ControllerDeviceHandler* handler, int32_t inputIndex)
    : m_handler(handler), m_inputIndex(inputIndex)
{
}

MIDIListener::~MIDIListener()
{
    setDevice(nullptr);
}

void MIDIListener::setDevice(MIDIDevice* device)
{
    m_device.store(device);
    // A delivery that entered before the store may still be inside the old
    // device; one that enters after it sees the new one. The waiter sleeps
    // until the last delivery leaves. Announcing the waiter before looking at
    // the count, and the delivery leaving before looking for a waiter (both
    // sequentially consistent), means at least one of the two sees the
    // other, so the wake-up is never lost; the delivery takes the mutex only
    // when someone waits, and then only to notify.
    if (m_inside.load() == 0)
        return;
    m_waiters.fetch_add(1);
    {
        std::unique_lock<std::mutex> lock(m_drainMutex);
        m_drained.wait(lock, [this] { return m_inside.load() == 0; });
    }
    m_waiters.fetch_sub(1);
}

void MIDIListener::leave()
{
    if (m_inside.fetch_sub(1) == 1 && m_waiters.load() != 0) {
        std::lock_guard<std::mutex> lock(m_drainMutex);
        m_drained.notify_all();
    }
}

void MIDIListener::handleMessage(vyrMidiInDevice* port, const vyrMidiMessage& message)
{
    m_inside.fetch_add(1);
    switch (m_mode.load()) {
    case Forward:
        if (MIDIDevice* device = m_device.load())
            device->receive(port, message);
        break;
    case Identify: {
        if (message.isEmpty() || message.data()[0] != 0xF0)
            break;
        // Only the first answer to a request counts.
        const int32_t output = m_requestingOutput.exchange(-1);
        if (output < 0)
            break;
        if (m_handler)
            m_handler->identityAnswer(m_inputIndex, output, port, message);
        break;
    }
    default:
        break;
    }
    leave();
}
