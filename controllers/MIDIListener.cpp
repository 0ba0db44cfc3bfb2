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
    // device; one that enters after it sees the new one. Deliveries are
    // short and never wait, so this ends quickly.
    while (m_inside.load() != 0)
        std::this_thread::yield();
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
    m_inside.fetch_sub(1);
}
