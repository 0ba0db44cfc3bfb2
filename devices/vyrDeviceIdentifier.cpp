/*
 * Gives audio outputs their display names and known descriptions, then folds each audio side into
 * the MIDI device of the same name. The descriptions are loaded once, at construction.
 * identifyNames takes each name through displayNameOf, which also records the way back that
 * deviceNameFor looks up; identify joins both lists and stores the result for lastIdentified. One
 * mutex guards the recorded names and another the stored result, and neither is held while the
 * manager or the MIDI identification is called.
 */
#include "devices/vyrDeviceIdentifier.h"

#include "devices/vyrDeviceIdentifierPrivate.h"
#include "devices/vyrDeviceManager.h"
#include "devices/vyrDeviceManagerLegacyHelper.h"

namespace {

// Device names that show under another name. The device name must match
// exactly; the text replaces what follows its "::" prefix.
struct DisplayNameRow
{
    const char* deviceName;
    const char* display;
};
const DisplayNameRow kDisplayNames[] = {
    {"Audio::ASIO::K-Tonic USB ASIO", "Velquadrix"},
};

// "VVVV_PPPP": four hex digits each; a field that does not read gives 0.
uint32_t hexField(const QString& text, int from)
{
    bool ok = false;
    const uint32_t v = text.mid(from, 4).toUInt(&ok, 16);
    return ok ? v : 0;
}

} // namespace

vyrDeviceIdentifierPrivate::vyrDeviceIdentifierPrivate(vyrDeviceManager* manager, const QString& path)
    : manager(manager)
{
    descriptions = loadKnownDevices(path);
    std::vector<vyrDeviceDescriptionPtr> midi;
    for (const vyrDeviceDescriptionPtr& desc : descriptions)
        if (desc->isMidi())
            midi.push_back(desc);
    // The list has to be loaded before this point, as only its MIDI descriptions are handed on. An
    // unreadable list just gives an empty vector.
    midiIdentification.reset(new MidiDeviceIdentifier(QString(), manager, std::move(midi)));
}

vyrDeviceIdentifierPrivate::~vyrDeviceIdentifierPrivate() = default;

vyrDeviceIdentifier::vyrDeviceIdentifier(vyrDeviceManager* manager, const QString& knownDevicesPath)
    : d(new vyrDeviceIdentifierPrivate(manager, knownDevicesPath)), m_manager(manager)
{
}

// Defined here because the header only forward-declares the private class, and unique_ptr needs
// the complete type to delete it.
vyrDeviceIdentifier::~vyrDeviceIdentifier() = default;

// Needs no lock, since this class only reads the vector after construction. The reference is good
// only while the identifier lives.
const std::vector<vyrDeviceDescriptionPtr>& vyrDeviceIdentifier::descriptions() const
{
    return d->descriptions;
}

vyrIdentifiedDeviceList vyrDeviceIdentifier::lastIdentified() const
{
    std::lock_guard<std::mutex> g(m_lock);
    return m_lastIdentified;
}

QString vyrDeviceIdentifier::deviceNameFor(const QString& displayName) const
{
    std::lock_guard<std::mutex> g(d->namesLock);
    const auto it = d->displayNames.find(displayName);
    return it == d->displayNames.end() ? displayName : it->second;
}

QString vyrDeviceIdentifier::realNameFor(uint32_t vendorId, uint32_t deviceId) const
{
    for (const vyrDeviceDescriptionPtr& desc : d->descriptions)
        if (desc->vendorId() == vendorId && desc->deviceId() == deviceId)
            return desc->realName();
    return QString();
}

// Chooses by the shape of the name: without "&" it keeps its text unless the manager or the table
// above has a better one; with four "&" fields, the third being "USB", it is looked up by its ids
// and falls back to the first field.
QString vyrDeviceIdentifier::displayNameOf(const QString& deviceName)
{
    const QStringList parts = deviceName.split(QLatin1Char('&'));
    const int cut = deviceName.lastIndexOf(QLatin1String("::"));
    // For "X::Y::Old" the cut is 4, so the prefix is "X::Y::" and a replacement "New" shows as
    // "X::Y::New".
    const QString prefix = cut < 0 ? QString() : deviceName.left(cut + 2);

    QString display;
    if (parts.size() == 1) {
        display = deviceName;
        if (deviceName.contains(QLatin1String("WASAPI")) && m_manager) {
            const QString better = m_manager->emptyDeviceInfo(deviceName).displayName;
            if (!better.isEmpty())
                display = prefix + better;
        } else if (deviceName.contains(QLatin1String("ASIO"))) {
            for (const DisplayNameRow& row : kDisplayNames)
                if (deviceName == QLatin1String(row.deviceName))
                    display = prefix + QLatin1String(row.display);
        }
    } else if (parts.size() == 4 && parts[2] == QLatin1String("USB")) {
        // "1A2B_00C4" gives vendor 0x1A2B from position 0 and product 0x00C4 from position 5,
        // stepping over the separator at 4.
        const uint32_t vendor = hexField(parts[3], 0);
        const uint32_t product = hexField(parts[3], 5);
        const QString real = realNameFor(vendor, product);
        display = real.isEmpty() ? parts[0] : prefix + real;
    }

    // Locked only after the manager call and the search are done. Assignment replaces an older
    // entry, so when two devices share a display name, deviceNameFor returns the one identified
    // last.
    std::lock_guard<std::mutex> g(d->namesLock);
    d->displayNames[display] = deviceName;
    return display;
}

vyrIdentifiedDeviceList vyrDeviceIdentifier::identifyNames(const QStringList& deviceNames)
{
    vyrIdentifiedDeviceList result;
    result.reserve(size_t(deviceNames.size()));
    for (const QString& name : deviceNames) {
        const QString display = displayNameOf(name);
        const int cut = display.lastIndexOf(QLatin1String("::"));
        const QString shortName = cut < 0 ? QString() : display.mid(cut + 2);
        vyrDeviceDescription* match = nullptr;
        // The first description whose real name equals the text after the last "::" wins. A device
        // without a match is still returned, but gets no info or class properties here.
        for (const vyrDeviceDescriptionPtr& desc : d->descriptions) {
            if (desc->realName() == shortName) {
                match = desc.get();
                break;
            }
        }
        vyrIdentifiedDevicePtr device(new vyrIdentifiedDevice(display, name));
        const vyrCombinedDevicePtr combined = m_manager ? m_manager->currentDevice() : vyrCombinedDevicePtr();
        device->setAudioDevice(vyrIdentifiedAudioDevicePtr(new vyrIdentifiedAudioDevice(combined, name)));
        if (match) {
            device->info = match->info();
            device->classProperties = match->classProperties();
        }
        result.push_back(device);
    }
    return result;
}

vyrIdentifiedDeviceList vyrDeviceIdentifier::identify()
{
    vyrIdentifiedDeviceList midi = d->midiIdentification->identifyMidiDevices();
    vyrIdentifiedDeviceList audio = identifyNames(vyrDeviceManagerLegacyHelper::getAudioOutputDeviceIds(m_manager));

    if (!midi.empty() && !audio.empty()) {
        for (const vyrIdentifiedDevicePtr& m : midi) {
            for (auto it = audio.begin(); it != audio.end(); ++it) {
                if ((*it)->name() == m->name()) {
                    m->setAudioDevice((*it)->audioDevice());
                    // Removing the entry keeps it from being listed again below or given to a
                    // second MIDI device of that name. The loop must end here because erase
                    // invalidates the iterator.
                    audio.erase(it);
                    break;
                }
            }
        }
    }
    midi.insert(midi.end(), audio.begin(), audio.end());

    std::lock_guard<std::mutex> g(m_lock);
    m_lastIdentified = midi;
    return midi;
}

vyrIdentifiedDevicePtr vyrDeviceIdentifier::identifiedOutputDevice()
{
    const vyrAudioDevicePtr output = m_manager ? m_manager->defaultDevice(vyrDevice::AudioOut) : vyrAudioDevicePtr();
    const QString wanted = output ? output->getName() : QString();
    // A full identification runs on each call, so this also replaces what lastIdentified()
    // returns. Without a default output nothing can match.
    for (const vyrIdentifiedDevicePtr& device : identify()) {
        const vyrIdentifiedAudioDevicePtr audio = device->audioDevice();
        if (!audio)
            continue;
        const QString member = audio->getMemberDeviceName();
        if (!member.isEmpty() && output && member == wanted)
            return device;
    }
    return vyrIdentifiedDevicePtr();
}

bool vyrDeviceIdentifier::selectIdentifiedDevice(vyrIdentifiedAudioDevice* device)
{
    if (!device || !m_manager)
        return false;
    const vyrAudioDevicePtr output =
        vyrDeviceManagerLegacyHelper::findAudioOutputDevice(m_manager, device->getMemberDeviceName());
    return output ? m_manager->selectDevice(output.get(), true) : false;
}
