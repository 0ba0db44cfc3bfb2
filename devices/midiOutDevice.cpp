#include "devices/midiOutDevice.h"

#include <QDebug>

#include <thread>

using namespace vyr::platform;

midiOutDevice::midiOutDevice(const MidiPortId& id, const QString& name) : m_id(id), m_name(name)
{
    int error = 0;
    m_connection = openMidiOutput(m_id, &error);
    if (!m_connection) {
        // A port whose open failed stays closed: it answers sends with false
        // instead of handing them to a driver that does not know it.
        reportError(__LINE__, error);
        return;
    }
    m_open.store(true);
}

midiOutDevice::~midiOutDevice()
{
    stop();
    qDebug().noquote() << "destructing output device with id:" << QString::fromStdString(m_id.toString());
}

void midiOutDevice::setLongMessageWait(int pauses, std::chrono::microseconds pause)
{
    m_waitPauses.store(pauses > 0 ? pauses : 1);
    m_pauseUs.store(pause.count() > 0 ? pause.count() : 1);
}

void midiOutDevice::reportError(int line, int code) const
{
    const std::string text = midiErrorText(code);
    if (!text.empty())
        qWarning().noquote() << "MIDIOut ( Line:" << line << "): " << m_name << "  Error encountered: "
                             << QString::fromStdString(text) << " (" << code << ")";
    else
        qWarning().noquote() << "MIDIOut ( Line:" << line << "): " << m_name << " Error encountered: " << code;
}

bool midiOutDevice::stop()
{
    const QString id = QString::fromStdString(m_id.toString());
    qDebug().noquote() << "Closing output device " << m_name << "with id: " << id;
    std::lock_guard<std::mutex> guard(m_lock);
    if (!m_open.load()) {
        qDebug().noquote() << "Device doesn't need to be stopped, as it's not started." << id;
        return true;
    }
    m_connection->reset();
    m_connection.reset();
    m_open.store(false);
    qDebug().noquote() << "Stopped device with id: " << id;
    return true;
}

bool midiOutDevice::send(const vyrMidiMessage& message)
{
    // Nothing to send (an empty message, say a refused builder): no driver
    // call, and nothing read beyond the message.
    if (message.isEmpty())
        return false;
    std::lock_guard<std::mutex> guard(m_lock);
    if (!m_open.load() || !m_connection)
        return false;

    if (message.size() <= 3) {
        uint32_t packed = 0;
        for (int i = 0; i < message.size(); ++i)
            packed |= uint32_t(message.bytes[size_t(i)]) << (8 * i);
        const int error = m_connection->sendShort(packed);
        if (error != 0) {
            reportError(__LINE__, error);
            return false;
        }
        return true;
    }

    MidiLongBuffer buffer;
    buffer.data = message.data();
    buffer.size = size_t(message.size());
    const int error = m_connection->sendLong(buffer);
    if (error != 0) {
        reportError(__LINE__, error);
        if (!buffer.done.load())
            m_connection->reset();
        return false;
    }
    const int pauses = m_waitPauses.load();
    const std::chrono::microseconds pause(m_pauseUs.load());
    for (int i = 0; i < pauses && !buffer.done.load(std::memory_order_acquire); ++i)
        std::this_thread::sleep_for(pause);
    if (!buffer.done.load(std::memory_order_acquire)) {
        qDebug().noquote() << "MIDIOut ( Line:" << __LINE__ << "): Error encountered: "
                           << "midiOutLongMsg: timeout exceeded";
        // The driver still reads the message: take it back before the
        // message (the caller's) can go away. It did not go out whole.
        m_connection->reset();
        return false;
    }
    return true;
}
