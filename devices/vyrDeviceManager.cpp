/*
 * Wires the enumerators, the hot-plug detector and the combined device together and keeps the
 * current and default devices. Enumerator events enter at notifyObserver, refresh the defaults
 * when they concern endpoints, and go on to the manager's own observers; selectDevice can switch
 * the combined device and then sends an event of its own. After construction, d->lock is held only
 * to copy or swap the shared references. Observers are called without it, since they may call back
 * into methods that take the same non-recursive mutex.
 */
#include "devices/vyrDeviceManager.h"

#include "devices/MidiDeviceEnumerator.h"
#include "devices/WASAPICombinedDevice.h"
#include "devices/WASAPIEnumerator.h"
#include "devices/vyrDeviceManagerPrivate.h"

#include <QDebug>

#include <utility>

vyrDeviceManager::vyrDeviceManager(vyrDeviceCallback* callback) : vyrDeviceManager(callback, Options()) {}

vyrDeviceManager::vyrDeviceManager(vyrDeviceCallback* callback, Options options)
    : m_callback(callback), d(new vyrDeviceManagerPrivate(this))
{
    // Has to be set before the MIDI enumerator is made at the end, which is handed this detector.
    d->hotPlugger = options.hotPlugger ? options.hotPlugger : vyrDeviceHotPluggerPtr(new vyrDeviceHotPlugger);

    vyrDeviceEnumeratorPtr audio(options.endpoints ? new WASAPIEnumerator(options.endpoints)
                                                   : new WASAPIEnumerator());
    addEnumerator(audio);

    vyrCombinedDevicePtr combined(new WASAPICombinedDevice(m_callback));
    const vyrAudioDevicePtr defaultOutput = audio->getDefaultDevice(vyrDevice::AudioOut);
    // Without a default output the combined device starts empty but still becomes the current one,
    // because selectDevice uses the current device without a null check.
    if (defaultOutput)
        combined->addDevice(defaultOutput.get(), true);
    {
        // The audio enumerator is already observed, so an endpoint event may reach notifyObserver
        // on another thread while these fields are set. Only the WASAPI slot is filled here.
        std::lock_guard<std::mutex> g(d->lock);
        d->defaultInput = audio->getDefaultDevice(vyrDevice::AudioIn);
        d->defaultOutput = defaultOutput;
        d->wasapiSlot = combined;
        d->current = combined;
    }

    addEnumerator(vyrDeviceEnumeratorPtr(new MidiDeviceEnumerator(d->hotPlugger, std::move(options.midiPorts))));
}

vyrDeviceManager::~vyrDeviceManager()
{
    vyrCombinedDevicePtr current = currentDevice();
    if (current)
        current->stop();

    // Enumerators may be held elsewhere a little longer: stop hearing them
    // before anything here goes. Releasing them waits for a notification
    // still running on another thread, and no lock of ours is held then.
    std::vector<vyrDeviceEnumeratorPtr> enumerators;
    vyrDeviceHotPluggerPtr hotPlugger;
    vyrAudioDevicePtr defaultInput, defaultOutput;
    vyrCombinedDevicePtr asio, wasapi;
    {
        // Everything is moved into locals so that the releases below happen after the lock is
        // gone.
        std::lock_guard<std::mutex> g(d->lock);
        enumerators.swap(d->enumerators);
        std::swap(hotPlugger, d->hotPlugger);
        std::swap(defaultOutput, d->defaultOutput);
        std::swap(defaultInput, d->defaultInput);
        std::swap(asio, d->asioSlot);
        std::swap(wasapi, d->wasapiSlot);
        current = d->current;
        d->current.reset();
    }
    for (const vyrDeviceEnumeratorPtr& e : enumerators)
        e->removeObserver(this);
    // The explicit resets fix the release order, enumerators before combined devices; leaving it
    // to the end of the scope would release in reverse order of declaration.
    hotPlugger.reset();
    defaultOutput.reset();
    defaultInput.reset();
    enumerators.clear();
    asio.reset();
    wasapi.reset();
    current.reset();
}

void vyrDeviceManager::addEnumerator(const vyrDeviceEnumeratorPtr& enumerator)
{
    if (!enumerator)
        return;
    // Done before taking the lock, because an event that arrives at once enters notifyObserver,
    // which may need it.
    enumerator->addObserver(this);
    std::lock_guard<std::mutex> g(d->lock);
    d->enumerators.push_back(enumerator);
}

// Returns a copy, so callers can walk the list and call the enumerators without holding the lock.
std::vector<vyrDeviceEnumeratorPtr> vyrDeviceManager::enumerators() const
{
    std::lock_guard<std::mutex> g(d->lock);
    return d->enumerators;
}

vyrDeviceHotPluggerPtr vyrDeviceManager::hotPlugger() const
{
    std::lock_guard<std::mutex> g(d->lock);
    return d->hotPlugger;
}

std::vector<vyrDevicePtr> vyrDeviceManager::getDevices(int type) const
{
    std::vector<vyrDevicePtr> result;
    for (const vyrDeviceEnumeratorPtr& e : enumerators())
        for (const vyrDevicePtr& device : e->getDevices())
            if (device->getType() == type)
                result.push_back(device);
    return result;
}

namespace {

vyrMidiDevicePtr findMidiPort(const std::vector<vyrDeviceEnumeratorPtr>& enumerators, const QString& name)
{
    for (const vyrDeviceEnumeratorPtr& e : enumerators) {
        if (e->getEnumeratorType() != vyrDeviceEnumerator::MidiEnumerator)
            continue;
        // The search ends at the first MIDI enumerator, even when it does not have the name.
        auto* midi = dynamic_cast<MidiDeviceEnumerator*>(e.get());
        return midi ? midi->findDevice(name) : vyrMidiDevicePtr();
    }
    return vyrMidiDevicePtr();
}

} // namespace

vyrMidiInDevicePtr vyrDeviceManager::getMidiInDevice(const QString& name) const
{
    const vyrMidiDevicePtr port = findMidiPort(enumerators(), name);
    // The cast gives null both when there is no port and when the port is of the other direction,
    // so either way the result is empty.
    return vyrMidiInDevicePtr(dynamic_cast<vyrMidiInDevice*>(port.get()));
}

vyrMidiOutDevicePtr vyrDeviceManager::getMidiOutDevice(const QString& name) const
{
    const vyrMidiDevicePtr port = findMidiPort(enumerators(), name);
    return vyrMidiOutDevicePtr(dynamic_cast<vyrMidiOutDevice*>(port.get()));
}

vyrDeviceManager::DeviceInfo vyrDeviceManager::emptyDeviceInfo(const QString&) const
{
    // vyrDeviceIdentifier takes an empty display name to mean that the device keeps its own name.
    return DeviceInfo();
}

vyrCombinedDevicePtr vyrDeviceManager::currentDevice() const
{
    std::lock_guard<std::mutex> g(d->lock);
    return d->current;
}

vyrAudioDevicePtr vyrDeviceManager::defaultDevice(int type) const
{
    std::lock_guard<std::mutex> g(d->lock);
    if (type == vyrDevice::AudioIn)
        return d->defaultInput;
    if (type == vyrDevice::AudioOut)
        return d->defaultOutput;
    return vyrAudioDevicePtr();
}

// A switch has a fixed order: stop the old combined device, publish the new one, tell the
// observers, add the device, then start if the old one ran. When the target is already current,
// the device is added with no stop and no event.
bool vyrDeviceManager::selectDevice(vyrDevice* device, bool makeMain)
{
    if (!device)
        return false;
    // A device whose set-up failed before its properties were stored has
    // no subsystem: it goes to the current combined device, no switch.
    const QString subsystem = device->getPropertyString(QStringLiteral("SUBSYSTEM"));
    // Any other subsystem text matches neither, so target stays empty and the device goes to the
    // current combined device.
    const bool wasapi = subsystem == QLatin1String("WASAPI");
    const bool asio = subsystem == QLatin1String("ASIO");

    vyrCombinedDevicePtr current, target;
    {
        std::lock_guard<std::mutex> g(d->lock);
        current = d->current;
        if (wasapi)
            target = d->wasapiSlot;
        else if (asio)
            target = d->asioSlot;
    }
    if ((wasapi || asio) && !target) {
        // Switching to an empty slot would leave no combined device at all.
        qWarning().noquote() << "vyrDeviceManager::selectDevice: no combined device for subsystem" << subsystem
                             << "- device" << device->getName() << "refused";
        return false;
    }

    bool restart = false;
    if (target && target != current) {
        // Read before stop(), because the start at the end depends on whether the old device was
        // running.
        restart = current && current->isRunning();
        if (current)
            current->stop();
        {
            std::lock_guard<std::mutex> g(d->lock);
            d->current = target;
        }
        current = target;
        // Observers can already get the new combined device from currentDevice(), but the selected
        // device has not been added to it yet.
        notifyObservers(DeviceListCombinedDeviceSwitched);
    }

    const bool added = current->addDevice(device, makeMain);

    if (asio) {
        // An ASIO driver shows as an input and an output of one name: run
        // its other half as well.
        vyrDevicePtr companion;
        // Looks through all enumerators for the same name with a different type; if several fit,
        // the last one found is used.
        for (const vyrDeviceEnumeratorPtr& e : enumerators())
            for (const vyrDevicePtr& other : e->getDevices())
                if (other->getName() == device->getName() && other->getType() != device->getType())
                    companion = other;
        if (companion)
            current->addDevice(companion.get(), false);
    }

    // Comes after both halves are added, and also runs when the add was refused.
    if (restart)
        current->start();
    return added;
}

// Refreshes only what defaultDevice() answers; the combined device keeps its devices until
// selectDevice changes them.
void vyrDeviceManager::notifyObserver(vyrDeviceListObserverEventType event,
                                      vyrObservable<vyrDeviceListObserverEventType>* source)
{
    qDebug() << "vyrDeviceManager::notifyObserver called means the device list changed";
    auto* enumerator = dynamic_cast<vyrDeviceEnumerator*>(source);
    if (event >= DeviceListEndpointActive && event <= DeviceListDefaultOutputChanged) {
        if (enumerator) {
            vyrAudioDevicePtr output = enumerator->getDefaultDevice(vyrDevice::AudioOut);
            vyrAudioDevicePtr input = enumerator->getDefaultDevice(vyrDevice::AudioIn);
            // The enumerator was asked before locking. The guard is declared after output and
            // input, so it unlocks before they release the old devices.
            std::lock_guard<std::mutex> g(d->lock);
            std::swap(d->defaultOutput, output);
            std::swap(d->defaultInput, input);
            // The replaced references go when the locals do, after the lock.
        }
    } else {
        // Events outside the endpoint range, such as 6, are only logged here and leave the
        // defaults alone, but are still passed on below.
        qDebug() << "vyrDeviceManager::notifyObserver unhandled vyrObserver::_enum_type " << int(event);
    }
    notifyObservers(event);
}
