/*
 * Turns the port lists a lister function returns into port objects with unique names, and replaces
 * the whole set on each hot-plug event. The constructor and hotPlugEvent share enumerate, which
 * lists both directions, stops the old ports, builds the new ones and swaps them in. Only the
 * swaps and the look-ups take m_lock, so listing and stopping ports never hold it.
 */
#include "devices/MidiDeviceEnumerator.h"

#include "devices/midiInDevice.h"
#include "devices/midiOutDevice.h"

#include <QDebug>

using namespace vyr::platform;

MidiDeviceEnumerator::MidiDeviceEnumerator(const vyrDeviceHotPluggerPtr& hotPlugger, PortLister lister)
    : m_lister(std::move(lister)), m_hotPlugger(hotPlugger)
{
    // Must be set before enumerate below, since calling an empty std::function throws.
    if (!m_lister)
        m_lister = [](MidiDirection direction) { return listMidiPorts(direction); };
    if (m_hotPlugger)
        m_hotPlugger->addObserver(this);
    enumerate();
}

MidiDeviceEnumerator::~MidiDeviceEnumerator()
{
    // The detector may outlive us (the device manager holds it too).
    if (m_hotPlugger)
        m_hotPlugger->removeObserver(this);
}

QStringList MidiDeviceEnumerator::uniqueNames(const QString& prefix, const std::vector<std::string>& names)
{
    QStringList result;
    for (const std::string& raw : names) {
        const QString name = prefix + QString::fromStdString(raw);
        QString unique = name;
        // Tries suffixes until one is free: three ports "X" become "X", "X 1" and "X 2". A later
        // port really named "X 1" then becomes "X 1 1".
        for (int k = 1; result.contains(unique); ++k)
            unique = name + QLatin1Char(' ') + QString::number(k);
        result << unique;
    }
    return result;
}

std::vector<MidiDeviceEnumerator::Listed> MidiDeviceEnumerator::listPorts(MidiDirection direction) const
{
    const std::vector<MidiPortInfo> ports = m_lister(direction);
    std::vector<std::string> raw;
    raw.reserve(ports.size());
    for (const MidiPortInfo& p : ports)
        raw.push_back(p.name);
    const QString prefix = direction == MidiDirection::Input ? QStringLiteral("Midi::In::")
                                                             : QStringLiteral("Midi::Out::");
    const QStringList names = uniqueNames(prefix, raw);
    qDebug() << "Listed devices: ";
    std::vector<Listed> listed;
    // uniqueNames gives one name per port in the same order, so one index serves both lists.
    for (size_t i = 0; i < ports.size(); ++i) {
        qDebug() << names[int(i)];
        listed.push_back(Listed{ports[i].id, names[int(i)]});
    }
    return listed;
}

bool MidiDeviceEnumerator::enumerate()
{
    const std::vector<Listed> inputs = listPorts(MidiDirection::Input);
    for (size_t i = 0; i < inputs.size(); ++i)
        qDebug().noquote() << QString::number(i) + ":" + inputs[i].name;
    const std::vector<Listed> outputs = listPorts(MidiDirection::Output);
    for (size_t i = 0; i < outputs.size(); ++i)
        qDebug().noquote() << QString::number(i) + ":" + outputs[i].name;

    std::vector<vyrDevicePtr> old;
    {
        std::lock_guard<std::mutex> guard(m_lock);
        // From here to the second swap the list is empty, so a look-up on another thread finds no
        // port meanwhile.
        old.swap(m_ports);
    }
    // Close the old ports before their successors open the same hardware.
    for (const vyrDevicePtr& d : old)
        if (auto* port = dynamic_cast<vyrMidiDevice*>(d.get()))
            port->stop();
    // Drops only this list's references; a port that a getDevices caller still holds lives on,
    // already stopped.
    old.clear();

    std::vector<vyrDevicePtr> ports;
    for (const Listed& in : inputs)
        ports.push_back(vyrDevicePtr(new midiInDevice(in.id, in.name)));
    for (const Listed& out : outputs)
        ports.push_back(vyrDevicePtr(new midiOutDevice(out.id, out.name)));
    // Read before the swap, which leaves ports with the list's former content.
    const bool any = !ports.empty();
    {
        std::lock_guard<std::mutex> guard(m_lock);
        m_ports.swap(ports);
    }
    return any;
}

std::vector<vyrDevicePtr> MidiDeviceEnumerator::getDevices() const
{
    std::lock_guard<std::mutex> guard(m_lock);
    return m_ports;
}

vyrMidiDevicePtr MidiDeviceEnumerator::findDevice(const QString& name) const
{
    if (!name.startsWith(QLatin1String("Midi::")))
        return vyrMidiDevicePtr();
    std::lock_guard<std::mutex> guard(m_lock);
    for (const vyrDevicePtr& d : m_ports)
        if (d->getName() == name)
            return vyrMidiDevicePtr(dynamic_cast<vyrMidiDevice*>(d.get()));
    return vyrMidiDevicePtr();
}

void MidiDeviceEnumerator::hotPlugEvent(int)
{
    // The new list is in place before observers hear of it, so they can look ports up at once. The
    // result is ignored, so they are also told when no port is left.
    enumerate();
    notifyObservers(DeviceListMidiRescanned);
}
