/*
 * Keeps the published device lists and the running audio device in step by letting property
 * changes drive the work. A rebuilt AudioDevices list makes stateChanged restart the device; the
 * restart empties AudioInputChannel, whose reaction refills the rate and buffer size lists from
 * the new device, and selections in those go back to the device. The index of the last restart is
 * what stops this chain from running in circles. Device-list events enter through atomic flags
 * that idle turns into the same calls.
 */
#include "devices/vyrHost.h"

#include "devices/WASAPICombinedDevice.h"
#include "devices/vyrClient.h"
#include "devices/vyrDeviceIdentifier.h"
#include "devices/vyrDeviceManagerLegacyHelper.h"
#include "devices/vyrMidiInDevice.h"
#include "platform/ProAudioThread.h"
#include "state/IdleStateMap.h"
#include "state/MeteredIdleStateMap.h"
#include "state/StateDeSerializer.h"
#include "state/StateMap.h"
#include "state/StateSerializer.h"
#include "translators/StringListTranslator.h"
#include "translators/StringTranslator.h"
#include "translators/TranslatorFactory.h"

#include <QCoreApplication>
#include <QDebug>
#include <QDir>

#include <algorithm>

namespace {

// Read when a host without a map of its caller's is constructed; a later change does not touch a
// host that already has its map.
std::atomic<bool> s_useMeteredStateMap{false};

// "Audio::Default" and "Default" come before everything else (and are equal
// to each other); all other entries by UTF-16 code units.
bool deviceEntryLess(const QString& a, const QString& b)
{
    const auto special = [](const QString& s) {
        return s == QLatin1String("Audio::Default") || s == QLatin1String("Default");
    };
    const bool sa = special(a);
    const bool sb = special(b);
    // Two special names give false in both directions, which makes them equal and keeps the strict
    // ordering that the sort requires.
    if (sa || sb)
        return sa && !sb;
    return a < b;
}

vyr::ref_ptr<StringListTranslator> listTranslator(const vyr::ref_ptr<Property>& p)
{
    return p ? p->translator<StringListTranslator>() : vyr::ref_ptr<StringListTranslator>();
}

// The selected entry's position; -1 for an empty list, so that a host with
// no device never takes the empty selection for a new one.
int selectedIndex(const vyr::ref_ptr<Property>& p)
{
    const vyr::ref_ptr<StringListTranslator> t = listTranslator(p);
    if (!t || t->numEntries() <= 0)
        return -1;
    return t->index();
}

QString selectedText(const vyr::ref_ptr<Property>& p)
{
    const vyr::ref_ptr<StringListTranslator> t = listTranslator(p);
    return t ? t->string() : QString();
}

QStringList entriesOf(const vyr::ref_ptr<Property>& p)
{
    const vyr::ref_ptr<StringListTranslator> t = listTranslator(p);
    return t ? t->entries() : QStringList();
}

void setList(const vyr::ref_ptr<Property>& p, int index, const QStringList& entries)
{
    if (p)
        p->setValue(makeStringListState(index, 0, entries), true);
}

// Selects by text because positions differ from one device to the next. A text the list does not
// hold leaves the selection alone, so a rate the new device lacks is simply not restored.
void selectText(const vyr::ref_ptr<Property>& p, const QString& text)
{
    const int at = entriesOf(p).indexOf(text);
    if (at < 0)
        return;
    if (const vyr::ref_ptr<StringListTranslator> t = listTranslator(p))
        t->setIndex(at);
}

} // namespace

// The skin shows the entry in the user's language.
const char* const vyrHost::DefaultDeviceEntry = QT_TRANSLATE_NOOP("ValueText", "Default Device");
const char* const vyrHost::ConfigurationFileName = "DeviceConfiguration.xml";
const char* const vyrHost::ConfigurationRevision = "1.0.0.0ca6d5c";

bool useMeteredStateMap()
{
    return s_useMeteredStateMap.load(std::memory_order_acquire);
}

void setUseMeteredStateMap(bool metered)
{
    s_useMeteredStateMap.store(metered, std::memory_order_release);
}

// The base node starts without a map; construct supplies it before the first property is created.
// The thread running this constructor is the one later taken for the main thread.
vyrHost::vyrHost(const Paths& paths, StateMap* map)
    : StateNode(nullptr, QByteArray(), nullptr, false), _paths(paths), _mainThread(std::this_thread::get_id())
{
    construct(map, DeviceManagerFactory());
}

vyrHost::vyrHost(const Paths& paths, StateMap* map, const DeviceManagerFactory& makeManager)
    : StateNode(nullptr, QByteArray(), nullptr, false), _paths(paths), _mainThread(std::this_thread::get_id())
{
    construct(map, makeManager);
}

// The order matters: the map first, then the reader of the saved file, then the properties, which
// take their saved values while the reader is attached, and the device manager last. By the time
// the manager can send an event, the properties that notifyObserver reads exist.
void vyrHost::construct(StateMap* map, const DeviceManagerFactory& makeManager)
{
    setName("Host");

    if (map) {
        _stateMap = map;
    } else {
        _translatorFactory = new TranslatorFactory;
        if (useMeteredStateMap())
            _stateMap = new MeteredIdleStateMap(_translatorFactory.get(), nullptr);
        else
            _stateMap = new IdleStateMap(_translatorFactory.get(), nullptr);
    }
    setStateMap(_stateMap.get());

    // Attaches itself only when the file opens and parses; a missing file
    // leaves every default in place without a word from us.
    vyr::ref_ptr<StateDeSerializer> reader(
        new StateDeSerializer(configurationFile(), _stateMap.get(), ConfigurationRevision, QString(), false));
    // The destructor saves the defaults over it: a damaged file, or one that
    // holds no host settings, is set aside first.
    reader->setAsideIfUnreadable(QCoreApplication::translate("ZorletGUI", "The device configuration"),
                                 QStringLiteral("Host"));

    // Each field is stored only after its property exists: the call a new
    // observer gets at once must not count as a change of a host property.
    const State emptyList = makeStringListState(0, 0, QStringList());
    vyr::ref_ptr<Property> p;
    createProperty(p, "AudioDevices", emptyList, true, false, true);
    _audioDevices = p;
    createProperty(p, "AudioInputChannel", emptyList, true, false, true);
    _audioInputChannel = p;
    createProperty(p, "MidiInDevices", emptyList, true, true, true);
    _midiInDevices = p;
    createProperty(p, "AudioDeviceBufferSizes", emptyList, true, false, true);
    _audioDeviceBufferSizes = p;
    createProperty(p, "AudioDeviceSampleRates", emptyList, true, false, true);
    _audioDeviceSampleRates = p;
    createProperty(p, "AudioInputWarning", makeStringState(""), false, true, true);
    _audioInputWarning = p;

    _refreshControllerDevices = _stateMap->property("/Engine/ControllerDevicesControl/RefreshControllerDevices");

    // Only a reader that attached itself is taken off the map. If it did not, whatever
    // deserializer the map has is not ours to remove.
    if (reader->isAttached())
        _stateMap->setDeSerializer(nullptr);
    reader.reset();

    // An empty factory, as the two-argument constructor passes, selects the standard manager. This
    // host is handed over as the callback for audio and MIDI.
    _deviceManager = makeManager ? makeManager(this) : new vyrDeviceManager(this);
    if (_deviceManager)
        _deviceManager->addObserver(this);
}

vyrHost::~vyrHost()
{
    // No device-list event may reach a host that is going: stop hearing
    // them before anything else goes.
    if (_deviceManager)
        _deviceManager->removeObserver(this);

    qDebug() << Q_FUNC_INFO;

    // Saving comes before the teardown below, while the map and the properties still hold the
    // user's choices. The folder is not created here: if it is missing, the settings are not saved
    // and a warning is logged.
    const QString folder = getPath(QStringLiteral("UserDataDir"));
    if (!folder.isEmpty() && QDir(folder).exists()) {
        vyr::ref_ptr<StateSerializer> writer(new StateSerializer(_stateMap.get()));
        writer->write(configurationFile(), QStringList{QStringLiteral("/Host/")}, ConfigurationRevision, nullptr);
    } else {
        qWarning().noquote() << "vyrHost ( Line: 112 ): Couldn't save configuration, folder"
                             << QStringLiteral("\"%1\"").arg(folder) << "does not exist!";
    }

    qDebug() << Q_FUNC_INFO << "Stopping audio devices...";
    // Audio and MIDI are stopped before anything their callbacks use is released.
    if (_deviceManager) {
        if (vyrCombinedDevicePtr current = _deviceManager->currentDevice())
            current->stop();
    }
    qDebug() << Q_FUNC_INFO << "Stopping MIDI input devices...";
    stopMidiInputs();

    _translatorFactory.reset();

    qDebug() << Q_FUNC_INFO << "deleting _deviceIdentifier...";
    // The identifier was built with a plain pointer to the manager, so it goes first.
    _deviceIdentifier.reset();

    _deviceManager.reset();

    // Nothing calls the split arrays any more: the devices are stopped.
    qDebug() << Q_FUNC_INFO << "deleting _splitBufferIn...";
    // These arrays belong to the vyrHostCallback base, whose destructor runs after this one and
    // deletes them again. Setting the pointers to null turns that second delete into a no-op;
    // without it the memory would be freed twice.
    delete[] _splitBufferIn;
    _splitBufferIn = nullptr;
    _splitCapacityIn = 0;
    qDebug() << Q_FUNC_INFO << "deleting _splitBufferOut...";
    delete[] _splitBufferOut;
    _splitBufferOut = nullptr;
    _splitCapacityOut = 0;
    qDebug() << Q_FUNC_INFO << "Done.";

    _refreshControllerDevices.reset();
    _audioInputWarning.reset();
    _audioDeviceSampleRates.reset();
    _audioDeviceBufferSizes.reset();
    _midiInDevices.reset();
    _audioInputChannel.reset();
    _audioDevices.reset();
    _stateMap.reset();
    _paths.clear();
}

// Without a "UserDataDir" entry the result lies relative to the working directory, so the
// destructor tests the folder itself before it writes.
QString vyrHost::configurationFile() const
{
    return QDir(getPath(QStringLiteral("UserDataDir"))).filePath(QString::fromLatin1(ConfigurationFileName));
}

QString vyrHost::getPath(const QString& key) const
{
    const auto it = _paths.find(key.toStdString());
    return it == _paths.end() ? QString() : QString::fromStdString(it->second);
}

vyr::ref_ptr<StateMap> vyrHost::getStateMap() const
{
    return _stateMap;
}

vyrCombinedDevicePtr vyrHost::currentDevice() const
{
    return _deviceManager ? _deviceManager->currentDevice() : vyrCombinedDevicePtr();
}

// The identifier must exist before refreshAudioDevices, which returns at once without one.
void vyrHost::initDeviceIdentifier()
{
    _deviceIdentifier.reset(new vyrDeviceIdentifier(_deviceManager.get(), getPath(QStringLiteral("KnownDeviceList"))));
    refreshMidiInputs();
    refreshAudioDevices();
}

void vyrHost::idle()
{
    // Without a manager the whole step is skipped, including the thread priority reports at the
    // end.
    if (!_deviceManager)
        return;
    // Cleared before acting: an event that arrives during the work below is
    // kept for the next idle instead of being lost.
    if (_defaultOutputChanged.exchange(false, std::memory_order_acq_rel))
        restartAudioDevice(true);
    // The refresh resets the last index to -1, and its property reaction normally restarts the
    // device and stores the new index. The call after it then finds that index taken and returns;
    // it does work only if the reaction has not done so.
    if (_listChanged.exchange(false, std::memory_order_acq_rel)) {
        refreshAudioDevices();
        restartAudioDevice(false);
    }
    if (_midiRescanPending.exchange(false, std::memory_order_acq_rel))
        handleMidiRescan();

    // The countdown starts at 0, so the first pass already reports. The report sets it back to 10,
    // and the next one comes ten passes later, or about 300 ms at one pass every 30 ms.
    if (--_passesToCounters <= 0)
        reportDeviceCounters();
    // Once per kind of thread: which of the threads the audio depends on run
    // at real-time priority, and why the others do not.
    for (const vyr::platform::ProAudioAnswer& a : vyr::platform::takeProAudioAnswers()) {
        if (a.granted)
            qInfo("Real-time priority: thread %s runs at SCHED_FIFO %d", a.name.c_str(), a.priority);
        else
            qWarning("Real-time priority: thread %s was refused SCHED_FIFO %d (%s); it runs at normal priority",
                     a.name.c_str(), a.priority, vyr::platform::proAudioRefusalReason(a.error).c_str());
    }
}

void vyrHost::refreshAudioDevices()
{
    if (!_deviceManager || !_deviceIdentifier)
        return;

    // Remembered now because the restart triggered below refills both lists with the new device's
    // own current values. The texts are selected again at the end, where the device offers them.
    const QString bufferSize = selectedText(_audioDeviceBufferSizes);
    const QString sampleRate = selectedText(_audioDeviceSampleRates);

    const vyrIdentifiedDeviceList identified = _deviceIdentifier->identify();
    QStringList entries;
    if (!identified.empty())
        entries << QString::fromLatin1(DefaultDeviceEntry);
    for (const vyrIdentifiedDevicePtr& device : identified)
        if (device && device->audioDevice())
            entries << device->name();
    std::stable_sort(entries.begin(), entries.end(), deviceEntryLess);

    // Restarts are skipped by position, and a rebuild can put another device at the same one. With
    // "Alpha", "Default Device", "Zeta" and "Alpha" selected, the index is 0; if "Alpha" goes
    // away, the fallback "Default Device" moves to 0 as well. Without the -1 that would look like
    // no change.
    _lastAudioDeviceIndex.store(-1, std::memory_order_release);

    int index = entries.indexOf(selectedText(_audioDevices));
    if (index < 0)
        index = entries.indexOf(QString::fromLatin1(DefaultDeviceEntry));
    // An empty list also gets 0 here, but selectedIndex reads it as -1, which equals the reset
    // value, so no restart is tried.
    if (index < 0)
        index = 0;
    // The host's own reaction restarts the audio device here.
    setList(_audioDevices, index, entries);

    // Each selection that succeeds goes through stateChanged to the device, the rate before the
    // buffer size.
    selectText(_audioDeviceSampleRates, sampleRate);
    selectText(_audioDeviceBufferSizes, bufferSize);

    if (vyrClient* c = client())
        c->devicesChanged(vyrIdentifiedDeviceList(identified));
}

void vyrHost::refreshMidiInputs()
{
    if (!_deviceManager)
        return;
    QStringList running;
    // The complete list names outputs too; a name for which the manager has no input, or whose
    // port does not start, is left out. After a rescan this runs again, so start is also called on
    // ports that were started before.
    for (const QString& name : vyrDeviceManagerLegacyHelper::getMidiDeviceIds(_deviceManager.get())) {
        const vyrMidiInDevicePtr input = _deviceManager->getMidiInDevice(name);
        if (input && input->start(this))
            running << name;
    }
    setList(_midiInDevices, 0, running);
}

void vyrHost::stopMidiInputs()
{
    if (!_deviceManager)
        return;
    for (const vyrDevicePtr& d : _deviceManager->getDevices(vyrDevice::MidiIn))
        if (auto* port = dynamic_cast<vyrMidiDevice*>(d.get()))
            port->stop();
}

void vyrHost::reportDeviceCounters()
{
    // Set back even when nothing is reported, so a report made during a restart also postpones the
    // next periodic one. Devices other than WASAPI ones have no counters read here.
    _passesToCounters = PassesPerCounterReport;
    if (auto* wasapi = dynamic_cast<WASAPICombinedDevice*>(currentDevice().get()))
        wasapi->reportCounters();
}

void vyrHost::restartAudioDevice(bool force)
{
    if (!_deviceManager)
        return;
    // Compares positions, not names. The force flag is for a change the position cannot show: when
    // the platform's default output moves, "Default Device" stays selected at the same index
    // although another device must now be opened.
    const int index = selectedIndex(_audioDevices);
    if (!force && index == _lastAudioDeviceIndex.load(std::memory_order_acquire))
        return;

    // What the running device counted is told before it may be replaced.
    reportDeviceCounters();
    // The list shows the identifier's names, while the manager knows devices by their own; without
    // an identifier the shown text is used as it is.
    const QString selected = selectedText(_audioDevices);
    const QString name = _deviceIdentifier ? _deviceIdentifier->deviceNameFor(selected) : selected;
    // This counted reference keeps the old device alive until the function ends, even after the
    // manager has moved on to another.
    const vyrCombinedDevicePtr held = _deviceManager->currentDevice();

    vyrAudioDevicePtr found;
    if (name == QLatin1String(DefaultDeviceEntry))
        found = _deviceManager->defaultDevice(vyrDevice::AudioOut);
    else
        found = vyrDeviceManagerLegacyHelper::findAudioOutputDevice(_deviceManager.get(), name);

    // If nothing matches, the running device plays on. The index is stored below all the same, so
    // the next unforced call with the same selection does not search again.
    if (found) {
        if (held)
            held->stop();
        _deviceManager->selectDevice(found.get(), true);
        if (vyrCombinedDevicePtr current = _deviceManager->currentDevice())
            current->start();
    }

    // Before the list below: its nested reactions reselect AudioDevices and
    // must find this index already taken.
    _lastAudioDeviceIndex.store(index, std::memory_order_release);
    // Emptying this list is also the signal that makes stateChanged refill the format lists for
    // the device now current.
    setList(_audioInputChannel, 0, QStringList());
}

void vyrHost::updateFormatLists()
{
    const vyrCombinedDevicePtr device = currentDevice();
    if (!device) {
        setList(_audioDeviceBufferSizes, 0, QStringList());
        setList(_audioDeviceSampleRates, 0, QStringList());
        return;
    }
    // All four answers are read before either list is set: setting a list calls stateChanged,
    // which may change the rate or buffer size on the device.
    const QList<int> sizes = device->getBufferSizes();
    const QList<int> rates = device->getSampleRates();
    const int currentSize = device->getBufferSize();
    const int currentRate = device->getSampleRate();

    QStringList sizeEntries, rateEntries;
    int sizeAt = 0, rateAt = 0;
    // The position is taken before the entry is appended. For sizes 128, 256, 512 and a current
    // size of 256, one entry is present when 256 comes up, so sizeAt becomes 1. A current value
    // that is not listed leaves the position at 0.
    for (int size : sizes) {
        if (size == currentSize)
            sizeAt = sizeEntries.size();
        sizeEntries << QString::number(size);
    }
    for (int rate : rates) {
        if (rate == currentRate)
            rateAt = rateEntries.size();
        rateEntries << QString::number(rate);
    }
    setList(_audioDeviceSampleRates, rateAt, rateEntries);
    setList(_audioDeviceBufferSizes, sizeAt, sizeEntries);
}

void vyrHost::handleMidiRescan()
{
    if (_deviceIdentifier)
        _deviceIdentifier->identify();
    refreshMidiInputs();
}

void vyrHost::notifyObserver(vyrDeviceListObserverEventType event, vyrObservable<vyrDeviceListObserverEventType>*)
{
    switch (event) {
    case DeviceListMidiRescanned:
        // The hot-plug rescan reports on the main thread; anywhere else the
        // work waits for the next idle.
        if (std::this_thread::get_id() == _mainThread)
            handleMidiRescan();
        else
            _midiRescanPending.store(true, std::memory_order_release);
        break;
    case DeviceListDefaultOutputChanged:
        // Matters only while the selection follows the default; a device chosen by name is kept.
        if (selectedText(_audioDevices) == QLatin1String(DefaultDeviceEntry))
            _defaultOutputChanged.store(true, std::memory_order_release);
        break;
    // Both events share one flag, so a burst of them between two idle passes costs a single
    // rebuild.
    case DeviceListEndpointActive:
    case DeviceListEndpointGone:
        _listChanged.store(true, std::memory_order_release);
        break;
    default:
        break;
    }
}

// Finds the reaction by comparing pointers. While construct runs, a field not yet stored is null
// and cannot match, so creating a property sets nothing off.
void vyrHost::stateChanged(Property* property)
{
    if (!property)
        return;
    if (property == _audioDeviceBufferSizes.get()) {
        if (vyrCombinedDevicePtr device = currentDevice())
            device->setBufferSize(int(selectedText(_audioDeviceBufferSizes).toUInt()));
    } else if (property == _audioDeviceSampleRates.get()) {
        if (vyrCombinedDevicePtr device = currentDevice()) {
            const QString chosen = selectedText(_audioDeviceSampleRates);
            // A refused rate leaves the device at the rate it runs at, and
            // the list says so.
            if (!chosen.isEmpty() && !device->setSampleRate(int(chosen.toUInt()))) {
                const QString running = QString::number(device->getSampleRate());
                qWarning().noquote() << "Audio: the rate" << chosen << "Hz was refused; the device runs at" << running
                                     << "Hz";
                // Selecting the running rate calls this function again with that rate. If 96000 is
                // refused at 48000, the list goes to 48000 and the nested call asks for 48000;
                // should that be refused too, both texts are equal and the recursion ends here.
                if (running != chosen)
                    selectText(_audioDeviceSampleRates, running);
            }
        }
    } else if (property == _audioDevices.get()) {
        restartAudioDevice(false);
    } else if (property == _audioInputChannel.get()) {
        if (currentDevice()) {
            updateFormatLists();
            // Sets the index to its own value to have AudioDevices announced again. The reaction
            // to that reaches restartAudioDevice, which finds the index already stored and
            // returns, so the chain stops.
            if (const vyr::ref_ptr<StringListTranslator> t = listTranslator(_audioDevices))
                t->setIndex(t->index());
            if (_audioInputWarning)
                if (const vyr::ref_ptr<StringTranslator> w = _audioInputWarning->translator<StringTranslator>())
                    w->setStringUtf8("");
        }
    }
}
