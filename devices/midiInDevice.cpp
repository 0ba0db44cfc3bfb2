/*
 * Turns driver callbacks into listener messages for one MIDI input port. Short messages are
 * unpacked and passed on at once, while system-exclusive pieces collect in m_sysEx until a piece
 * ends in 0xF7. m_open and m_listener gate both paths, so stop clears them before it stops the
 * connection. A thread-local marker tells start and stop whether they were called from inside this
 * port's own delivery, when the connection must not be destroyed yet.
 */
#include "devices/midiInDevice.h"

#include <QDebug>

using namespace vyr::platform;

namespace {
// The port whose delivery is running on this thread, if any.
thread_local const midiInDevice* t_delivering = nullptr;

// Marks the port as delivering for the length of a listener call. The previous marker is restored,
// not cleared, so a delivery nested inside another on the same thread leaves the outer one marked.
struct DeliveryScope
{
    explicit DeliveryScope(const midiInDevice* port) : previous(t_delivering) { t_delivering = port; }
    ~DeliveryScope() { t_delivering = previous; }
    const midiInDevice* previous;
};
} // namespace

midiInDevice::midiInDevice(const MidiPortId& id, const QString& name) : m_id(id), m_name(name) {}

midiInDevice::~midiInDevice()
{
    stop();
    m_stale.reset();
}

void midiInDevice::reportError(int line, int code) const
{
    const std::string text = midiErrorText(code);
    if (!text.empty())
        qWarning().noquote() << "MIDIIn ( Line: " << line << "): Error encountered:" << QString::fromStdString(text)
                             << "(" << code << ")";
    else
        qWarning().noquote() << "MIDIIn ( Line: " << line << "): Error encountered:" << code;
}

void midiInDevice::clearSysEx()
{
    m_sysEx.clear();
    m_sysExDropping = false;
    m_pendingSysEx.store(0);
}

bool midiInDevice::start(vyrMidiListener* listener)
{
    // An open port keeps its current listener; the one passed here is ignored.
    if (m_open.load())
        return true;
    // Inside a delivery the stale connection may still be on the call stack, so it is kept for a
    // later start or the destructor.
    if (t_delivering != this)
        m_stale.reset();
    // A message cut off by the last stop must not head the next one.
    clearSysEx();

    int error = 0;
    std::unique_ptr<MidiInputConnection> connection = openMidiInput(m_id, this, &error);
    if (!connection) {
        reportError(__LINE__, error);
        return false;
    }
    m_connection = std::move(connection);
    m_listener.store(listener);
    // Listener and flag are set before the connection starts, or the first messages would be
    // turned away.
    m_open.store(true);
    error = m_connection->start();
    if (error != 0) {
        // Open but not delivering; the next stop releases it as usual.
        reportError(__LINE__, error);
        return false;
    }
    return true;
}

bool midiInDevice::stop()
{
    qDebug().noquote() << "Stopping input device " << m_name << "with id: "
                       << QString::fromStdString(m_id.toString());
    if (!m_open.load()) {
        qDebug().noquote() << "Device doesn't need to be stopped as it's not initialized.";
        return true;
    }
    // From here on a delivery still on its way sees a closed port.
    m_listener.store(nullptr);
    m_open.store(false);
    if (m_connection) {
        const int error = m_connection->stop();
        if (error != 0)
            reportError(__LINE__, error);
        // The connection's own code is calling us here, so destroying it would pull it from under
        // the running call.
        if (t_delivering == this)
            m_stale = std::move(m_connection);
        else
            m_connection.reset();
    }
    clearSysEx();
    return true;
}

void midiInDevice::midiShortMessage(uint32_t packed, uint32_t timeMs)
{
    if (!m_open.load())
        return;
    const uint8_t status = uint8_t(packed & 0xFF);
    const int length = midiMessageLength(status);
    if (length == 0 || status == 0xFE) // no status byte, or active sensing
        return;
    // The status sits in the lowest byte: 0x007F3C90 becomes 90 3C 7F. A time of 1500 ms is passed
    // on as 1.5 seconds.
    const uint8_t bytes[3] = {status, uint8_t(packed >> 8), uint8_t(packed >> 16)};
    vyrMidiMessage message(bytes, length, timeMs * 0.001);
    if (vyrMidiListener* listener = m_listener.load()) {
        DeliveryScope scope(this);
        listener->deviceMessage(this, 1, &message);
    }
}

void midiInDevice::midiLongData(const uint8_t* bytes, size_t size)
{
    if (!m_open.load() || !bytes || size == 0)
        return;
    vyrMidiListener* listener = m_listener.load();
    if (!listener)
        return;
    const bool ends = bytes[size - 1] == 0xF7;

    if (bytes[0] == 0xF0) {
        // A new message begins; an unfinished one before it is given up.
        m_sysEx.clear();
        m_sysExDropping = false;
    } else if (m_sysEx.isEmpty() && !m_sysExDropping) {
        qWarning().noquote() << "MIDIIn ( Line:" << __LINE__ << "):"
                             << "Dropped part of SysEx that has no start";
        m_sysExDropping = true;
    }
    // Pieces are skipped up to and including the one that ends in 0xF7; the next piece is then
    // judged afresh.
    if (m_sysExDropping) {
        if (ends)
            m_sysExDropping = false;
        return;
    }
    // Checked before appending, so the limit holds at all times: 65000 bytes held plus 1000 new
    // ones exceed 65536 and both are dropped. If this piece carries the end, there is nothing left
    // to skip.
    if (m_sysEx.bytes.size() + size > MaxSysExBytes) {
        qWarning().noquote() << "MIDIIn ( Line:" << __LINE__ << "):" << "Dropped SysEx longer than"
                             << MaxSysExBytes << "bytes";
        m_sysEx.clear();
        m_sysExDropping = !ends;
        m_pendingSysEx.store(0);
        return;
    }
    m_sysEx.append(bytes, int(size));
    if (ends) {
        qDebug().noquote() << "MIDIIn ( Line:" << __LINE__ << "):" << "Received full SysEx: " << m_sysEx.toHex();
        {
            DeliveryScope scope(this);
            listener->deviceMessage(this, 1, &m_sysEx);
        }
        m_sysEx.clear();
        m_pendingSysEx.store(0);
    } else {
        qDebug().noquote() << "MIDIIn ( Line:" << __LINE__ << "):" << "Received part of SysEx: " << m_sysEx.toHex();
        m_pendingSysEx.store(m_sysEx.bytes.size());
    }
}
