/*
 * Finds the MIDI ports, pairs outputs with the inputs of the same controller, and opens, saves and
 * closes one MIDIDevice per active input beside a single keyboard device. An analysis sends
 * identity requests, falls back to driver names, then publishes an on/off property per input;
 * switching that property opens or closes the port. Incoming MIDI does not wait for the handler
 * lock: it reads an immutable routing snapshot. Work on the devices takes the recursive handler
 * lock first and the small mutexes inside it, and reactions that cannot get the lock are posted to
 * the idle pass.
 */
#include "controllers/ControllerDeviceHandler.h"

#include "controllers/AssignmentLearner.h"
#include "controllers/AssignmentOperator.h"
#include "controllers/KeyboardDevice.h"
#include "controllers/MIDIDevice.h"
#include "controllers/MIDIListener.h"
#include "controllers/MIDIOutputAssignmentTranslator.h"
#include "core/ZorletTimer.h"
#include "devices/vyrDeviceManager.h"
#include "devices/vyrDeviceManagerLegacyHelper.h"
#include "engine/MidiBeatClockHandler.h"
#include "state/ChildList.h"
#include "state/StateMap.h"
#include "translators/ActionTriggerTranslator.h"
#include "translators/ExternalControllerTranslator.h"
#include "translators/NormalizedFloatTranslator.h"
#include "translators/StringListTranslator.h"
#include "translators/StringTranslator.h"
#include "translators/TwoStateTranslator.h"

#include <QDebug>
#include <QFile>
#include <QRegularExpression>
#include <QTimer>

#include <poll.h>

#include <algorithm>

namespace {

// False for a null property and for one without a two-state translator. Members that stay null
// when the handler has no map can therefore be passed in without a check of their own.
bool isOn(const vyr::ref_ptr<Property>& p)
{
    vyr::ref_ptr<TwoStateTranslator> t = p ? p->translator<TwoStateTranslator>() : nullptr;
    return t && t->isOn();
}

void setOn(const vyr::ref_ptr<Property>& p, bool on)
{
    if (vyr::ref_ptr<TwoStateTranslator> t = p ? p->translator<TwoStateTranslator>() : nullptr)
        t->setValue(on ? 1.0f : 0.0f, ChangeSource::Internal, ChangeKind::Plain);
}

// Does nothing for a null property or one whose translator is not an external-controller
// translator. The editable flag goes through the translator, so stateChanged can tell it from a
// new value by the kind of the last change.
void setEditable(const vyr::ref_ptr<Property>& p, bool editable)
{
    vyr::ref_ptr<Translator> t = p ? p->translator() : nullptr;
    if (ExternalControllerTranslator* c = ExternalControllerTranslator::of(t.get()))
        c->setEditable(editable);
}

// A missing property or list translator gives 0, which in the two clock lists is the entry "None",
// so an absent list reads as no clock device chosen.
int indexOf(const vyr::ref_ptr<Property>& p)
{
    vyr::ref_ptr<StringListTranslator> t = p ? p->translator<StringListTranslator>() : nullptr;
    return t ? t->index() : 0;
}

void setIndex(const vyr::ref_ptr<Property>& p, int index)
{
    if (vyr::ref_ptr<StringListTranslator> t = p ? p->translator<StringListTranslator>() : nullptr)
        t->setIndex(index);
}

// Names in list order; a null list or a state that does not parse gives an empty result. The order
// matters to autoDetect, which takes a name's position as the input index.
QStringList childNames(const vyr::ref_ptr<Property>& list)
{
    QStringList names;
    std::vector<ChildList::Entry> entries;
    if (list && ChildList::parse(list->state(), entries))
        for (const ChildList::Entry& e : entries)
            names << QString::fromUtf8(e.name);
    return names;
}

// Both words must occur, in exact case. Outputs that match are left out of pairing and of the
// clock output list, while they keep their place in the numbering of the outputs.
bool isMicrosoftSynth(const QString& id)
{
    return id.contains(QLatin1String("Microsoft")) && id.contains(QLatin1String("Synth"));
}

// An id of up to eight characters comes back whole, a longer one is cut to its first eight: "Mixer
// One MIDI In" gives "Mixer On".
QString prefix8(const QString& id)
{
    return id.size() < 9 ? id : id.left(8);
}

} // namespace

// ---- DelayedReactivate

DelayedReactivate::DelayedReactivate(Property* property, double delayMs) : m_property(property)
{
    // This object is the timer's context, so destroying it earlier cancels the call. The thread
    // that creates it must run an event loop, or the property stays locked; the delay is cut to
    // whole milliseconds.
    QTimer::singleShot(int(delayMs), this, &DelayedReactivate::reactivate);
}

DelayedReactivate::~DelayedReactivate() = default;

void DelayedReactivate::reactivate()
{
    setEditable(m_property, true);
    // Its creator keeps no pointer to it, so the object ends itself after its single shot. The
    // deletion is left to the event loop because this runs inside a call on the object.
    deleteLater();
}

// ---- Serialisation

// Counts one serialised operation while it runs, and how many ran at once.
class ControllerDeviceHandler::Call
{
public:
    Call(ControllerDeviceHandler& handler, QChar kind) : m_handler(handler)
    {
        // fetch_add returns the count before the addition, so with one call already running this
        // gives 2. The callers construct a Call before they ask for the handler lock, so one that
        // waits for the lock is counted as well.
        const int running = m_handler.m_running.fetch_add(1) + 1;
        std::lock_guard<std::mutex> lock(m_handler.m_callsMutex);
        m_handler.m_calls.mostAtOnce = std::max(m_handler.m_calls.mostAtOnce, running);
        m_handler.m_calls.order += kind;
    }
    ~Call() { m_handler.m_running.fetch_sub(1); }
    Call(const Call&) = delete;
    Call& operator=(const Call&) = delete;

private:
    ControllerDeviceHandler& m_handler;
};

// The handler lock, remembering its owner so that reactions on that thread run at once.
class ControllerDeviceHandler::HandlerLock
{
public:
    explicit HandlerLock(ControllerDeviceHandler& h) : m_h(h)
    {
        m_h.m_handlerLock.lock();
        // The depth is touched with the lock held and needs no protection of its own. Just the
        // outermost lock records the owner: a nested one raises the depth from 1 to 2 and leaves
        // the id alone. whenLocked reads that id without the lock, hence the atomic.
        if (m_h.m_lockDepth++ == 0)
            m_h.m_lockOwner.store(std::this_thread::get_id());
    }
    ~HandlerLock()
    {
        // The owner is cleared before the unlock. Done afterwards, it could wipe out the id of a
        // thread that had just taken the lock, and that thread's reactions would no longer run at
        // once.
        if (--m_h.m_lockDepth == 0)
            m_h.m_lockOwner.store(std::thread::id());
        m_h.m_handlerLock.unlock();
    }
    HandlerLock(const HandlerLock&) = delete;
    HandlerLock& operator=(const HandlerLock&) = delete;

private:
    ControllerDeviceHandler& m_h;
};

// ---- Construction

ControllerDeviceHandler::ControllerDeviceHandler(vyr::INode* parent, StateMap* map, AssignmentLearner* learner,
                                                 MidiBeatClockHandler* beatClock, ZorletTimer* timer,
                                                 vyrDeviceManager* deviceManager)
    : ZorletNode(parent, NodeName, map), m_learner(learner), m_timer(timer),
      m_deviceManager(deviceManager), m_beatClock(beatClock), m_ownerThread(std::this_thread::get_id())
{
    // The editor sits beside the handler, below the same parent.
    m_editor = vyr::ref_ptr<AssignmentOperator>(new AssignmentOperator(parent, map, this, timer));
    if (learner)
        learner->setAssignmentOperator(m_editor.get());
    // Lets m_known report a recognised controller by input index; identified then replaces the raw
    // port id in the display names. It has to be in place before the first analysis.
    m_known.setIdentifiedHandler([this](int32_t port, const QString& name) { identified(port, name); });
    // Publishes a closed routing without listeners, so MIDI that arrives before the first analysis
    // is counted and dropped.
    publishRouting(false);
    if (map)
        createProperties(map);
    // The skin shows the computer keyboard's name in the user's language.
    m_keyboard.reset(new KeyboardDevice(nextDeviceNumber(), QStringLiteral(QT_TRANSLATE_NOOP("ValueText", "Keyboard")),
                                        map, learner, m_editor.get(), timer));
    // The keyboard got number 0, since no other device existed when it was built. It keeps that
    // number until the destructor, and nextDeviceNumber steps over it for the MIDI devices.
    m_editor->addDevice(m_keyboard.get(), true, m_keyboard->deviceName());
}

ControllerDeviceHandler::~ControllerDeviceHandler()
{
    // Observers are removed before the devices go, so that a property change cannot start a
    // reaction on a handler that is being taken apart. The log switch and the device properties
    // are unhooked one by one below.
    stopObserving();
    if (m_writeLog)
        m_writeLog->removeObserver(this);
    for (const vyr::ref_ptr<Property>& p : m_deviceActiveProperties)
        p->removeObserver(this);
    {
        HandlerLock lock(*this);
        closeLogFile();
        // The editor must let go of the keyboard first; its removeDevice returns once no editor
        // code uses the device, and then the object can be deleted.
        m_editor->removeDevice(m_keyboard.get());
        m_keyboard.reset();
        // Closing this way writes no assignment files. A caller that wants the assignments kept
        // runs saveAssignments beforehand.
        closeAllDevices();
    }
    m_devicesNode.reset();
}

void ControllerDeviceHandler::addControlState(StateMap* map, const QString& name, const QString& entries,
                                              bool forFaders)
{
    const QByteArray path = "/Engine/ControlStates/" + name.toUtf8();
    vyr::ref_ptr<Property> p = map->property(path);
    p->setValue(makeStringListStateFromString(0, 0, entries.toStdString()), true);
    // Adds the name to a child list just when it is missing, so running this again on the same map
    // does not produce duplicate entries.
    auto list = [&](const char* listPath) {
        vyr::ref_ptr<Property> children = map->property(listPath);
        if (!childNames(children).contains(name))
            ChildList::add(children.get(), name.toUtf8(), QByteArray());
    };
    list("/Engine/ControlStates/children");
    if (forFaders)
        list("/Engine/ControlStatesForFaders/children");
}

void ControllerDeviceHandler::createProperties(StateMap* map)
{
    QString states128;
    for (int i = 1; i <= 128; ++i)
        states128 += QStringLiteral("State %1,").arg(i);
    const QString released = QStringLiteral("Released,Pressed");
    const QString elapsed = QStringLiteral("Elapsed,Remaining");
    const QString ab = QStringLiteral("State A,State B");
    const std::pair<QString, QString> states[] = {
        {"Shift", released},
        {"Alt", released},
        {"Control", released},
        {"CapsLock", "Unlocked,Locked"},
        {"GlobalQuickCueMode", "Jump,Set"},
        {"TimeModeDeck1", elapsed},
        {"TimeModeDeck2", elapsed},
        {"TimeModeDeck3", elapsed},
        {"TimeModeDeck4", elapsed},
        {"GlobalTimeMode", elapsed},
        {"User1--2States", ab},
        {"User2--2States", ab},
        {"User3--2States", ab},
        {"User4--2States", ab},
        {"User5--3States", "State A,State B,State C"},
        {"User6--4States", "State A,State B,State C,State D"},
        {"ViewSwitch", states128},
        {"FaderSwitch", states128},
        {"TriggerLeft", ab},
        {"TriggerRight", ab},
    };
    // Shift is the one state left out of the list for faders; the others go into both lists.
    for (const auto& s : states)
        addControlState(map, s.first, s.second, s.first != QLatin1String("Shift"));

    m_devicesNode = vyr::ref_ptr<RefcountedStateNode>(new RefcountedStateNode(this, "MIDIDevices", map));
    addChild(m_devicesNode.get());

    createProperty(m_mcIn, "MCInDevices", makeStringListStateFromString(0, 0, "None"), true, true, true);
    createProperty(m_mcOut, "MCOutDevices", makeStringListStateFromString(0, 0, "None"), true, true, true);
    m_waitingForDownbeat = map->property("/Engine/Master/WaitingForDownbeat");
    createProperty(m_refresh, "RefreshControllerDevices", makeTriggerActionState(0, 0, "Idle", "Action"), true, true,
                   false);
    createProperty(m_escapeLearning, "EscapeLearning", makeTriggerActionState(0, 0, "Idle", "Action"), true, true,
                   false);
    createProperty(m_deletedProperty, "DeletedProperty", makeStringState(""), true, true, false);
    for (int n = 1; n <= 4; ++n) {
        // Deck 2 starts as the left deck and deck 3 as the right one. These flags must agree with
        // the start indices 1 and 2 of the two deck lists below, since the flags are recomputed
        // just when one of those lists changes.
        createProperty(m_leftFlags[n - 1], QByteArray("LeftDeckSwitchAtDeck") + QByteArray::number(n),
                       makeTwoStateState(n == 2, n == 2, "No", "Yes"), true, true, false);
        createProperty(m_rightFlags[n - 1], QByteArray("RightDeckSwitchAtDeck") + QByteArray::number(n),
                       makeTwoStateState(n == 3, n == 3, "No", "Yes"), true, true, false);
    }
    QString decks;
    for (int n = 1; n <= 4; ++n)
        decks += QStringLiteral("Deck %1,").arg(n);
    createProperty(m_deckSwitchLeft, "DeckSwitchLeft", makeStringListStateFromString(1, 1, decks.toStdString()),
                   true, true, false);
    createProperty(m_deckSwitchRight, "DeckSwitchRight", makeStringListStateFromString(2, 2, decks.toStdString()),
                   true, true, false);
    createProperty(m_autoDetect, "AutoDetect", makeTriggerActionState(0, 0, "Off", "On"), true, true, false);
    createProperty(m_activeList, "FormatedActiveDeviceList", makeStringState(""), false, true, false);
    createProperty(m_outActivity, "MIDIOutActivity", makeTriggerActionState(0, 0, "No Activity", "Activity"), false,
                   true, false);
    createProperty(m_inActivity, "MIDIInActivity", makeTriggerActionState(0, 0, "No Activity", "Activity"), false,
                   true, false);
    m_writeLog = map->property("/Constants/WriteMIDIDevicesLog");
    // This property lives outside the handler's own node, so it is observed by hand here and
    // released by hand in the destructor.
    m_writeLog->addObserver(this);
}

// ---- Folders

void ControllerDeviceHandler::setAssignmentPath(const QString& folder)
{
    {
        std::lock_guard<std::mutex> lock(m_pathMutex);
        m_assignmentPath = folder;
    }
    // Done after the path lock is released, so that lock is not held during a call into m_known.
    m_known.setDeviceInfoFolder(folder + QStringLiteral("/DeviceInfoFiles/"));
}

void ControllerDeviceHandler::setUserAssignmentPath(const QString& folder)
{
    std::lock_guard<std::mutex> lock(m_pathMutex);
    m_userAssignmentPath = folder;
}

void ControllerDeviceHandler::setMIDITranslatorPath(const QString& folder)
{
    std::lock_guard<std::mutex> lock(m_pathMutex);
    m_midiTranslatorPath = folder;
}

void ControllerDeviceHandler::setLogPath(const QString& folder)
{
    std::lock_guard<std::mutex> lock(m_pathMutex);
    m_logPath = folder;
}

QString ControllerDeviceHandler::assignmentPath() const
{
    std::lock_guard<std::mutex> lock(m_pathMutex);
    return m_assignmentPath;
}

QString ControllerDeviceHandler::presetAssignmentPath() const
{
    std::lock_guard<std::mutex> lock(m_pathMutex);
    return m_assignmentPath + QStringLiteral("/PresetAssignmentFiles/");
}

QString ControllerDeviceHandler::knownDevicesPath() const
{
    std::lock_guard<std::mutex> lock(m_pathMutex);
    // Without an assignment folder the list built into the program as a Qt resource is used, so an
    // analysis still has a known-devices path to read.
    if (m_assignmentPath.isEmpty())
        return QStringLiteral(":/KnownMIDIDevices.xml");
    return m_assignmentPath + QLatin1Char('/') + QLatin1String(KnownDevices::KnownDevicesFileName);
}

QString ControllerDeviceHandler::userAssignmentPath() const
{
    std::lock_guard<std::mutex> lock(m_pathMutex);
    return m_userAssignmentPath;
}

QString ControllerDeviceHandler::midiTranslatorPath() const
{
    std::lock_guard<std::mutex> lock(m_pathMutex);
    return m_midiTranslatorPath;
}

// ---- Property reactions

void ControllerDeviceHandler::whenLocked(std::function<void(ControllerDeviceHandler&)> job)
{
    if (m_lockOwner.load() == std::this_thread::get_id() || !m_timer) {
        HandlerLock lock(*this);
        job(*this);
        return;
    }
    // Never wait for the lock inside a property's observer call: its holder
    // may be waiting for this very call to end (an analysis replacing the
    // observed properties). A busy lock, or a device's MIDI thread, hands
    // the job to the next idle pass, which tries again.
    if (onOwnerThread()) {
        // The first lock is just a probe. HandlerLock takes the recursive mutex a second time and
        // records the owner, then the probe is given back. With the probe alone the owner would
        // stay unset, and reactions nested in the job would be posted instead of run at once.
        std::unique_lock<std::recursive_mutex> tryLock(m_handlerLock, std::try_to_lock);
        if (tryLock.owns_lock()) {
            HandlerLock lock(*this);
            tryLock.unlock();
            job(*this);
            return;
        }
    }
    post([job](ControllerDeviceHandler& h) { h.whenLocked(job); });
}

void ControllerDeviceHandler::deviceSwitched(int32_t input)
{
    vyr::ref_ptr<Property> p;
    {
        // The property is copied out and the mutex released, because openDevice and closeDevice
        // take the same mutex, which is not recursive.
        std::lock_guard<std::mutex> lock(m_deviceMutex);
        if (input >= 0 && size_t(input) < m_deviceActiveProperties.size())
            p = m_deviceActiveProperties[size_t(input)];
    }
    if (!p)
        return;
    // The value now, not when it was switched: a posted job may come late.
    if (isOn(p))
        openDevice(input);
    else
        closeDevice(input);
}

// Without a timer, whichever thread calls counts as the owner, so a handler built that way does
// not reach post.
bool ControllerDeviceHandler::onOwnerThread() const
{
    return !m_timer || std::this_thread::get_id() == m_ownerThread || m_timer->onMainThread();
}

void ControllerDeviceHandler::post(std::function<void(ControllerDeviceHandler&)> job)
{
    // The job holds a weak reference, so one that is still queued when the handler goes away does
    // nothing. The timer must exist; the callers get here after whenLocked or onOwnerThread has
    // ruled out a null one.
    vyr::weak_ref<ControllerDeviceHandler> self(this);
    m_timer->postToIdle([self, job] {
        if (vyr::ref_ptr<ControllerDeviceHandler> h = self.lock())
            job(*h);
    });
}

void ControllerDeviceHandler::stateChanged(Property* p)
{
    vyr::ref_ptr<Translator> t = p->translator();
    // A change of the editable flag carries no new value. Passed on, the re-enabling of a device
    // switch that is on would count as switching it on again: it would lock the switch and start
    // another open.
    if (ExternalControllerTranslator* c = ExternalControllerTranslator::of(t.get()))
        if (c->lastChangeKind() >= ChangeKind::EditableChanged)
            return;
    propertyReaction(p);
}

void ControllerDeviceHandler::propertyReaction(Property* p)
{
    // Searches a copy of the list, since the jobs started in the loop take m_deviceMutex
    // themselves when they run at once.
    std::vector<vyr::ref_ptr<Property>> devices;
    {
        std::lock_guard<std::mutex> lock(m_deviceMutex);
        devices = m_deviceActiveProperties;
    }
    for (size_t i = 0; i < devices.size(); ++i) {
        if (devices[i].get() != p)
            continue;
        const int32_t input = int32_t(i);
        if (isOn(devices[i])) {
            // The switch is locked right away and unlocked by DelayedReactivate after
            // m_reactivateDelayMs. Switching off has no such pause.
            setEditable(devices[i], false);
            vyr::ref_ptr<Property> held = devices[i];
            const double delay = m_reactivateDelayMs;
            // Its timer needs the main thread's event loop.
            if (onOwnerThread())
                new DelayedReactivate(held.get(), delay);
            else
                post([held, delay](ControllerDeviceHandler&) { new DelayedReactivate(held.get(), delay); });
        }
        // Hands over the index alone. deviceSwitched looks the property up again and goes by its
        // value at that time, so two quick switches end in the last state.
        whenLocked([input](ControllerDeviceHandler& h) { h.deviceSwitched(input); });
    }
    if (p == m_refresh.get()) {
        // A trigger reports its return to "Idle" as well; the test lets just the "Action" half
        // start a rescan. The other triggers below are tested for the same reason.
        if (isOn(m_refresh))
            whenLocked([](ControllerDeviceHandler& h) { h.rescanDevices(); });
    } else if (p == m_escapeLearning.get()) {
        vyr::ref_ptr<AssignmentLearner> learner = m_learner.lock();
        if (learner && isOn(m_escapeLearning))
            learner->escapeLearning();
    } else if (p == m_mcIn.get()) {
        whenLocked([](ControllerDeviceHandler& h) { h.clockInChanged(); });
    } else if (p == m_mcOut.get()) {
        whenLocked([](ControllerDeviceHandler& h) { h.clockOutChanged(); });
    } else if (p == m_autoDetect.get()) {
        if (isOn(m_autoDetect))
            whenLocked([](ControllerDeviceHandler& h) { h.autoDetect(); });
    } else if (p == m_deletedProperty.get()) {
        vyr::ref_ptr<StringTranslator> st = m_deletedProperty->translator<StringTranslator>();
        const QString text = st ? st->string() : QString();
        if (!text.isEmpty()) {
            if (vyr::ref_ptr<AssignmentLearner> learner = m_learner.lock())
                learner->propertyDeleted(text);
            m_editor->refresh();
            // Clearing the text lets the same path be reported again later. The change comes back
            // to this reaction with an empty text, where the check above ends it.
            st->setString(QString());
        }
    } else if (p == m_writeLog.get()) {
        const State s = p->state();
        if (s.type() == 7) {
            vyr::ref_ptr<StringTranslator> st = p->translator<StringTranslator>();
            const QString text = st ? st->string() : QString();
            // The comparison is exact: "1" and "true" switch the log on, while other texts, "True"
            // among them, switch it off.
            m_logSwitch.store(text == QLatin1String("1") || text == QLatin1String("true"));
        }
    } else if (p == m_deckSwitchLeft.get()) {
        deckSwitchChanged(true);
    } else if (p == m_deckSwitchRight.get()) {
        deckSwitchChanged(false);
    }
}

// Turns the list index into four flags with one set: index 2 sets the flag of deck 3 and clears
// those of decks 1, 2 and 4. An index outside 0 to 3 clears all four.
void ControllerDeviceHandler::deckSwitchChanged(bool left)
{
    const int index = indexOf(left ? m_deckSwitchLeft : m_deckSwitchRight);
    for (int n = 1; n <= 4; ++n)
        setOn((left ? m_leftFlags : m_rightFlags)[n - 1], n - 1 == index);
}

void ControllerDeviceHandler::clockInChanged()
{
    // Entry 0 is "None" and the inputs follow in analysis order, so entry 3 means input 2.
    const int i = indexOf(m_mcIn);
    if (i >= 1)
        setClockInputDevice(i - 1);
    else
        clearClockInputDevice();
}

void ControllerDeviceHandler::clockOutChanged()
{
    const int i = indexOf(m_mcOut);
    if (i >= 1) {
        int32_t output = -1;
        {
            // The clock list skips some outputs, so its position is looked up instead of used as
            // the output index. An entry that is not in the map leaves the current clock output as
            // it is.
            HandlerLock lock(*this);
            const auto it = m_clockOutputEntries.find(i - 1);
            if (it != m_clockOutputEntries.end())
                output = it->second;
        }
        if (output >= 0) {
            setClockOutputDevice(output);
            setEditable(m_waitingForDownbeat, true);
        }
    } else {
        stopClockOutput();
        setEditable(m_waitingForDownbeat, false);
    }
}

void ControllerDeviceHandler::autoDetect()
{
    // Held for the whole loop, so that a switch set below opens its port at once on this thread,
    // before the next name is looked at.
    HandlerLock lock(*this);
    m_analysing.store(true);
    // analyse creates the switches in the order of the inputs, so position i in these names is
    // also the input index that pairedOutputOf expects.
    const QStringList names = childNames(m_devicesNode ? m_devicesNode->childrenProperty() : nullptr);
    for (int i = 0; i < names.size(); ++i) {
        vyr::ref_ptr<StateMap> map = stateMap();
        const QByteArray path = m_devicesNode->path() + '/' + names[i].toUtf8();
        if (!map || !map->hasProperty(path))
            continue;
        vyr::ref_ptr<Property> p = map->property(path);
        // Inputs without a paired output are left as they are, and so are switches that are
        // already on.
        if (!isOn(p) && pairedOutputOf(i) >= 0)
            setOn(p, true);
    }
    m_analysing.store(false);
}

void ControllerDeviceHandler::updateFormattedActiveDeviceList()
{
    std::vector<vyr::ref_ptr<Property>> devices;
    {
        std::lock_guard<std::mutex> lock(m_deviceMutex);
        devices = m_deviceActiveProperties;
    }
    // Switches and names are copied under different mutexes and may differ in length while an
    // analysis replaces them, hence the bound in the loop. The text holds one line per active
    // input.
    const QStringList names = portDisplayNames();
    QString text;
    for (size_t i = 0; i < devices.size(); ++i)
        if (isOn(devices[i]) && int(i) < names.size())
            text += QStringLiteral("%1\n").arg(names[int(i)]);
    if (vyr::ref_ptr<StringTranslator> st = m_activeList ? m_activeList->translator<StringTranslator>() : nullptr)
        st->setString(text);
}

// ---- Activity

void ControllerDeviceHandler::signalActivity(bool received)
{
    (received ? m_inputPulses : m_outputPulses).fetch_add(1, std::memory_order_relaxed);
    if (!m_timer)
        return;
    std::atomic<double>& hold = received ? m_activityHoldIn : m_activityHoldOut;
    const double now = m_timer->currentTime();
    // The value read here is what the exchange expects to find. If two threads both see an expired
    // hold, the first moves it forward; the second finds another value, fails the exchange and
    // returns without showing a pulse. Skipped pulses are still in the counters raised above.
    double until = hold.load();
    // One pulse per hold: the thread that moves the hold shows it.
    if (now < until || !hold.compare_exchange_strong(until, now + ActivityHoldSeconds))
        return;
    vyr::ref_ptr<Property> p = received ? m_inActivity : m_outActivity;
    if (!p)
        return;
    // A device calls this inside its sends, under an output's lock: the
    // indicator's observers must not run there.
    m_timer->postToIdle([p] { setOn(p, true); });
}

// ---- Keys

void ControllerDeviceHandler::handleKeyEvent(const KeyEvent& event)
{
    // Not one of the serialised calls: a key goes to the keyboard device,
    // which keeps its own assignments whole, while an analysis or a save of
    // the MIDI devices may run.
    {
        std::lock_guard<std::mutex> lock(m_callsMutex);
        ++m_calls.keyEvents;
        m_calls.order += QLatin1Char('k');
    }
    // The keyboard lives from the constructor to the destructor, so the check concerns keys that
    // arrive at either end.
    if (m_keyboard)
        m_keyboard->handleKeyEvent(event);
}

// ---- MIDI entry

void ControllerDeviceHandler::publishRouting(bool inputsOpen)
{
    // Builds a fresh snapshot and swaps it in as a whole, so a MIDI thread sees either the old
    // routing or the new one. The listeners are shared pointers: one removed from m_listeners
    // stays alive until the last thread drops its snapshot. Outside the constructor the callers
    // hold the handler lock, which protects m_listeners here.
    auto routing = std::make_shared<Routing>();
    {
        std::lock_guard<std::mutex> lock(m_pairMutex);
        routing->inputIds = m_midiInputIds;
    }
    routing->listeners = m_listeners;
    routing->inputsOpen = inputsOpen;
    std::atomic_store(&m_routing, std::shared_ptr<const Routing>(routing));
}

void ControllerDeviceHandler::handleMidiInput(vyrDevice* port, const vyrMidiMessage* records, int count)
{
    // Counted before the checks, so an empty block raises the block count without adding messages,
    // and MIDI that arrives while the inputs are closed still shows in the figures.
    m_midiBlocks.fetch_add(1, std::memory_order_relaxed);
    if (!records || count <= 0)
        return;
    m_midiMessages.fetch_add(count, std::memory_order_relaxed);
    // This reference is kept through the whole loop. closeAllDevices may clear m_listeners
    // meanwhile, and the listener in use is not destroyed under this thread.
    const std::shared_ptr<const Routing> routing = std::atomic_load(&m_routing);
    if (!routing || !routing->inputsOpen || !port)
        return;
    // The port's name has to equal an id in the snapshot. An unknown port gives -1, and its block
    // is dropped.
    const int input = routing->inputIds.indexOf(port->getName());
    if (input < 0 || size_t(input) >= routing->listeners.size() || !routing->listeners[size_t(input)])
        return;
    MIDIListener* listener = routing->listeners[size_t(input)].get();
    vyrMidiInDevice* in = dynamic_cast<vyrMidiInDevice*>(port);
    for (int i = 0; i < count; ++i)
        listener->handleMessage(in, records[i]);
}

int32_t ControllerDeviceHandler::inputIndexOfDevice(vyrDevice* port) const
{
    if (!port)
        return -1;
    std::lock_guard<std::mutex> lock(m_pairMutex);
    return int32_t(m_midiInputIds.indexOf(port->getName()));
}

// Called for an identity answer while analyse waits for it. The first input to answer a request is
// paired with the asking output and closes the request, so an answer from a second input is
// ignored. Whether m_known recognises the controller is a separate matter: the pair stands either
// way, and the waiting analysis is woken.
void ControllerDeviceHandler::identityAnswer(int32_t input, int32_t output, vyrMidiInDevice* port,
                                             const vyrMidiMessage& message)
{
    qDebug().noquote() << "DeviceHandler: Handle incoming sysex from:" << (port ? port->getName() : QString());
    bool isNew = false;
    {
        std::lock_guard<std::mutex> lock(m_pairMutex);
        if (m_pairedOutputs.find(input) == m_pairedOutputs.end()) {
            // Another input answered this request first.
            if (!m_requestOpen)
                return;
            m_pairedOutputs[input] = output;
            m_requestOpen = false;
            isNew = true;
        }
    }
    // An input that already has a partner, such as a controller that answers a second request,
    // keeps it. This path returns without the signal, so it does not end the wait for the current
    // output.
    if (!isNew) {
        qDebug() << "DeviceHandler: Device had already responded";
        logLine(QStringLiteral("Output Answered but is paired already"));
        return;
    }
    qDebug("DeviceHandler: Device: %d answered, Pairing it with output device: %d", input, output);
    logLine(QStringLiteral("DeviceHandler: Device answered, Pairing it with output device"));
    // The match works on the message without its first byte; a message of one byte would leave
    // nothing to compare. m_pairMutex is not held here, because a match reports back through
    // identified, which takes it.
    if (message.size() > 1 && m_known.matchIdRequestAnswer(input, message.data() + 1, message.size() - 1)) {
        qDebug("DeviceHandler: Device: %d answered", input);
        logLine(QStringLiteral("DeviceHandler: Device: %1 answered").arg(input));
        std::lock_guard<std::mutex> lock(m_pairMutex);
        m_identifiedFlag = true;
    }
    // Signalled last, so that the woken analysis finds both the pair and the identified flag
    // already set.
    m_answerEvent.signal();
}

void ControllerDeviceHandler::identified(int32_t port, const QString& name)
{
    // uniqueDisplayName takes m_pairMutex itself, so it has to run before the lock below; the
    // mutex is not recursive and the thread would block on itself.
    const QString unique = uniqueDisplayName(name);
    std::lock_guard<std::mutex> lock(m_pairMutex);
    if (port >= 0 && port < m_portDisplayNames.size())
        m_portDisplayNames[port] = unique;
}

bool ControllerDeviceHandler::waitForAnswer(int32_t ms)
{
    // A waiter that has been set replaces the poll completely, and its result is taken as it is.
    if (m_answerWaiter)
        return m_answerWaiter(m_answerEvent, ms);
    pollfd fd{m_answerEvent.fd(), POLLIN, 0};
    // A timeout gives 0 and an error -1; both count as no answer. Otherwise consume decides, and
    // it also clears the event for the next request.
    if (::poll(&fd, 1, ms) <= 0)
        return false;
    return m_answerEvent.consume();
}

void ControllerDeviceHandler::setAnswerWaiter(AnswerWaiter waiter)
{
    HandlerLock lock(*this);
    m_answerWaiter = std::move(waiter);
}

// ---- Analysis helpers

QString ControllerDeviceHandler::uniqueDisplayName(const QString& name) const
{
    QStringList names;
    {
        std::lock_guard<std::mutex> lock(m_pairMutex);
        names = m_portDisplayNames;
    }
    static const QRegularExpression numbered(QStringLiteral("\\((\\d)\\)$"));
    QString candidate = name;
    while (names.contains(candidate)) {
        const QRegularExpressionMatch m = numbered.match(candidate);
        // With "Mixer" and "Mixer (2)" taken, "Mixer" first becomes "Mixer (2)" and then "Mixer
        // (3)". The pattern accepts one digit, so the suffix cut off is three characters long; if
        // "Mixer (10)" is taken as well, the next candidate is "Mixer (10) (2)". A "(1)" at the
        // end is treated as part of the name.
        if (m.hasMatch() && m.captured(1).toInt() >= 2)
            candidate = candidate.left(candidate.size() - 3) + QStringLiteral("(%1)").arg(m.captured(1).toInt() + 1);
        else
            candidate += QStringLiteral(" (2)");
    }
    return candidate;
}

// The fallback for an output that did not answer: returns the first input without a partner whose
// id resembles the output's, or -1. It works on copies and leaves the recording of the pair to the
// caller.
int32_t ControllerDeviceHandler::pairOutputByName(const QString& outputId) const
{
    QStringList inputs;
    std::map<int32_t, int32_t> paired;
    {
        std::lock_guard<std::mutex> lock(m_pairMutex);
        inputs = m_midiInputIds;
        paired = m_pairedOutputs;
    }
    const QString prefix = prefix8(outputId);
    QString stripped = outputId;
    // "Midi::Out::Foo MIDI Output" comes down to "Foo". The long prefix has to go first: removing
    // "MIDI" before it would leave "::Out::" behind.
    for (const char* word : {"Midi::Out::", "Input", "Output", "MIDI", "port", "from", "to"})
        stripped.remove(QLatin1String(word), Qt::CaseInsensitive);
    // An id made only of those words leaves blanks at most, which every
    // input would contain: such a name says nothing about its input.
    stripped = stripped.trimmed();
    for (int i = 0; i < inputs.size() && i < MaxInputs; ++i) {
        if (paired.count(i))
            continue;
        const QString& in = inputs[i];
        const QString inPrefix = prefix8(in);
        // The first two tests look for the whole id and then the stripped one inside the input's
        // id, ignoring case. The prefix tests respect case and work in both directions: "Mixer One
        // MIDI Out" and "Mixer One MIDI In" fail the first two but share "Mixer On".
        if (in.contains(outputId, Qt::CaseInsensitive)
            || (!stripped.isEmpty() && in.contains(stripped, Qt::CaseInsensitive))
            || prefix.contains(inPrefix) || inPrefix.contains(prefix)) {
            qDebug().noquote() << "Paring" << ('"' + in + '"') << "with" << ('"' + outputId + '"');
            return i;
        }
    }
    return -1;
}

// Returns either the plain terms or the negated ones, the latter without their "!". From
// "Foo+!Bar" the plain terms are "Foo" and the negated ones "Bar".
QStringList ControllerDeviceHandler::splitDriverNameTerms(const QString& text, bool negated)
{
    QStringList pieces;
    // A text of one or two characters is taken as one term, even when it contains a plus sign.
    if (text.size() <= 2)
        pieces << text;
    else
        for (const QString& piece : text.split(QLatin1Char('+'))) {
            // The first empty piece ends the list, so "A+B++C" gives "A" and "B".
            if (piece.isEmpty())
                break;
            pieces << piece;
        }
    QStringList terms;
    for (const QString& piece : pieces) {
        const bool isNegated = piece.startsWith(QLatin1Char('!'));
        if (isNegated == negated)
            terms << (negated ? piece.mid(1) : piece);
    }
    return terms;
}

vyrMidiMessage ControllerDeviceHandler::parseMessageText(const QString& text)
{
    return MIDIDevice::messageFromText(MIDIMessageText{MIDIMessageTextKind::SystemExclusive, text});
}

// ---- The log

void ControllerDeviceHandler::logLine(const QString& text)
{
    std::lock_guard<std::mutex> lock(m_logMutex);
    // Kept in memory whether or not the log switch is on, so analysisLog can be read without a
    // file. An analysis empties this list when it starts.
    m_analysisLog << text;
    if (m_logSwitch.load() && m_logFile && m_logFile->isOpen()) {
        m_logFile->write((text + QLatin1Char('\n')).toUtf8());
        // Flushed after the line, so the file is complete up to this point if the program stops
        // during an analysis.
        m_logFile->flush();
    }
}

QStringList ControllerDeviceHandler::analysisLog() const
{
    std::lock_guard<std::mutex> lock(m_logMutex);
    return m_analysisLog;
}

void ControllerDeviceHandler::openLogFile()
{
    if (!m_logSwitch.load())
        return;
    QString folder;
    {
        std::lock_guard<std::mutex> lock(m_pathMutex);
        folder = m_logPath;
    }
    std::lock_guard<std::mutex> lock(m_logMutex);
    // The file object is created once and keeps the folder known at that moment; a log path set
    // later does not move it.
    if (!m_logFile)
        m_logFile.reset(new QFile(folder + QLatin1Char('/') + QLatin1String(LogFileName)));
    // The first analysis of a run starts the file afresh, later ones append.
    const QIODevice::OpenMode mode = m_logFileCreated ? (QIODevice::Append | QIODevice::Text)
                                                      : (QIODevice::WriteOnly | QIODevice::Truncate | QIODevice::Text);
    if (!m_logFile->isOpen() && !m_logFile->open(mode))
        qWarning().noquote() << "DeviceHandler: cannot write" << m_logFile->fileName() << m_logFile->errorString();
    else
        m_logFileCreated = true;
}

void ControllerDeviceHandler::closeLogFile()
{
    std::lock_guard<std::mutex> lock(m_logMutex);
    if (m_logFile && m_logFile->isOpen())
        m_logFile->close();
}

// ---- Analysis

void ControllerDeviceHandler::analyseDevices(bool firstRun)
{
    // Counts the direct calls. rescanDevices and reanalyse go to analyse themselves, so they add
    // nothing to this figure.
    Call call(*this, 'a');
    {
        std::lock_guard<std::mutex> lock(m_callsMutex);
        ++m_calls.analyses;
    }
    analyse(firstRun);
}

// Rebuilds what is known about the ports in a fixed order: list the ports, open the inputs with
// listeners, ask the outputs one after another, fall back to names, then publish the switches and
// the clock lists. Input and output indices are positions in the lists read here and lose their
// meaning with the next analysis.
void ControllerDeviceHandler::analyse(bool firstRun)
{
    // Gives up with a warning if another thread holds the lock, instead of waiting. Called from
    // rescanDevices or reanalyse, this thread already owns the lock, and a recursive mutex lets
    // the attempt succeed.
    std::unique_lock<std::recursive_mutex> tryLock(m_handlerLock, std::try_to_lock);
    if (!tryLock.owns_lock()) {
        qWarning() << "ControllerDeviceHandler should initialize, although it was not possible at that time!";
        return;
    }
    HandlerLock lock(*this);
    tryLock.unlock(); // HandlerLock holds it now (recursive)

    if (firstRun)
        m_analysing.store(true);
    {
        std::lock_guard<std::mutex> pairLock(m_pairMutex);
        m_pairedOutputs.clear();
    }
    m_outputPortIds.clear();
    m_inputPortIds.clear();
    m_clockOutputEntries.clear();
    {
        std::lock_guard<std::mutex> logLock(m_logMutex);
        m_analysisLog.clear();
    }
    openLogFile();
    logLine(QStringLiteral("Starting Analysis of Connected MIDI Devices\n"));
    m_known.forgetIdentifiedDevices();
    // Read again in each analysis, so a changed file takes effect with the next rescan.
    m_known.readKnownDevices(knownDevicesPath());
    const QStringList idRequests = m_known.idRequests();

    QStringList inputs = vyrDeviceManagerLegacyHelper::getMidiInDeviceIds(m_deviceManager);
    const QStringList outputs = vyrDeviceManagerLegacyHelper::getMidiOutDeviceIds(m_deviceManager);
    // The inputs past the limit are named in the log and cut off before anything is indexed, so
    // listeners, names, pairs and switches below all cover the same range.
    if (inputs.size() > MaxInputs) {
        qWarning().noquote() << "DeviceHandler:" << inputs.size() - MaxInputs << "MIDI inputs past"
                             << MaxInputs << "ignored:" << inputs.mid(MaxInputs).join(QStringLiteral(", "));
        inputs = inputs.mid(0, MaxInputs);
    }
    {
        std::lock_guard<std::mutex> pairLock(m_pairMutex);
        m_midiInputIds = inputs;
        // The raw ids serve as display names until identified replaces those of recognised
        // controllers.
        m_portDisplayNames = inputs;
        m_identifiedFlag = false;
    }
    logLine(QStringLiteral("MIDI In Original Names: "));
    for (int j = 0; j < inputs.size(); ++j)
        logLine(QStringLiteral("Input: ") + QString::number(j) + inputs[j]);
    logLine(QStringLiteral("MIDI Out Original Names: "));
    for (int j = 0; j < outputs.size(); ++j)
        logLine(QStringLiteral("Output: ") + QString::number(j) + outputs[j]);

    logLine(QStringLiteral("Open All Input Devices"));
    // Marks the inputs that found a partner, so that the later pass tries to identify just the
    // others by their own names.
    std::vector<bool> pairedFlags(size_t(inputs.size()), false);
    m_listeners.clear();
    for (int i = 0; i < inputs.size(); ++i) {
        // A listener is created even if its port cannot be had, so that its position in the list
        // stays equal to the input index.
        auto listener = std::make_shared<MIDIListener>(this, i);
        listener->setMode(MIDIListener::Identify);
        m_listeners.push_back(listener);
        if (m_deviceManager)
            if (vyrMidiInDevicePtr in = m_deviceManager->getMidiInDevice(inputs[i]))
                m_inputPortIds[i] = in->getName();
    }
    for (int j = 0; j < outputs.size(); ++j) {
        // A skipped output keeps its index: with the synthesizer at 0, the next output is still
        // stored under 1, matching its place in the list of ids.
        if (isMicrosoftSynth(outputs[j]))
            continue;
        if (m_deviceManager && m_deviceManager->getMidiOutDevice(outputs[j]))
            m_outputPortIds[j] = outputs[j];
    }
    // Must come before the first request: handleMidiInput drops what arrives while the published
    // routing is closed, and the answers would be lost.
    publishRouting(true);

    // The outputs are asked one at a time, so that an answer can be credited to the output whose
    // request is open. -1 in the listeners means that nobody is asking.
    for (const auto& entry : m_outputPortIds) {
        const int32_t j = entry.first;
        const QString& outputId = entry.second;
        logLine(QStringLiteral(">>>>>>> Try paring and identifying output ") + outputId);
        for (const auto& l : m_listeners)
            l->setRequestingOutput(-1);
        vyrMidiOutDevicePtr port = m_deviceManager ? m_deviceManager->getMidiOutDevice(outputId) : nullptr;
        {
            std::lock_guard<std::mutex> pairLock(m_pairMutex);
            m_identifiedFlag = false;
        }
        bool answered = false;
        if (port) {
            // The requests are tried in order until one brings an answer; a controller may react
            // to one form and ignore the others.
            for (const QString& request : idRequests) {
                const vyrMidiMessage message = parseMessageText(request);
                // The answer may come before send returns: nothing of an
                // earlier request may count for this one.
                m_answerEvent.consume();
                {
                    std::lock_guard<std::mutex> pairLock(m_pairMutex);
                    m_requestOpen = true;
                }
                // Set before the send, because the answer may reach a listener while send is still
                // running and must carry the right output index.
                for (const auto& l : m_listeners)
                    l->setRequestingOutput(j);
                port->send(message);
                if (waitForAnswer(FirstAnswerWaitMs)) {
                    answered = true;
                    break;
                }
                // An answer that came just after the first wait still counts:
                // the event is not cleared here (it could only lose it).
                waitForAnswer(LateAnswerWaitMs);
            }
        }
        for (const auto& l : m_listeners)
            l->setRequestingOutput(-1);
        // Without an answer in the first wait the driver's name has to do. The pair is entered
        // just as an answer would enter it, so the code below handles both cases alike.
        if (!answered) {
            logLine(QStringLiteral("No valid answer from ") + outputId + QStringLiteral("Try paring from Driver name"));
            const int32_t i = pairOutputByName(outputId);
            if (i < 0) {
                logLine(QStringLiteral("Pairing by name not successful!"));
            } else {
                logLine(QStringLiteral("Pairing by name successful: ") + outputId
                        + QStringLiteral(" paired with input: ") + inputs[i]);
                std::lock_guard<std::mutex> pairLock(m_pairMutex);
                m_pairedOutputs[i] = j;
            }
        }
        int32_t first = -1;
        bool identifiedNow = false;
        QString firstName;
        {
            // The map leads from input to output, so the partner of output j is found by searching
            // the values; with several, the lowest input wins.
            std::lock_guard<std::mutex> pairLock(m_pairMutex);
            for (const auto& p : m_pairedOutputs)
                if (p.second == j) {
                    first = p.first;
                    break;
                }
            identifiedNow = m_identifiedFlag;
            if (first >= 0)
                firstName = m_portDisplayNames.value(first);
        }
        if (identifiedNow) {
            if (first >= 0)
                logLine(QStringLiteral("Output: ") + outputId + QStringLiteral("successfully identified and paired: ")
                        + firstName);
            else
                logLine(QStringLiteral("Error !! Output: ") + outputId
                        + QStringLiteral("successfully identified but not paired!!"));
        } else {
            logLine(QStringLiteral("Output: ") + outputId
                    + QStringLiteral("didn't respond to identification attempt."));
            // Identification belongs to an input index, so the output's driver name can be tried
            // just when the output has a partner. The name found is then shown for that input.
            if (first >= 0) {
                if (m_known.matchDriverName(first, outputId))
                    logLine(QStringLiteral("Output: ") + outputId
                            + QStringLiteral("successfully Identified by driver name: ")
                            + portDisplayNames().value(first));
                else
                    logLine(QStringLiteral("Output: ") + outputId
                            + QStringLiteral("could not be identified by driver name: "));
            }
        }
        if (first >= 0)
            pairedFlags[size_t(first)] = true;
    }

    logLine(QStringLiteral(">>>>> Try identifying unpaired Inputs by name"));
    for (int i = 0; i < inputs.size(); ++i) {
        if (pairedFlags[size_t(i)])
            continue;
        // These inputs have no output to borrow a name from, so their own id is matched.
        if (m_known.matchDriverName(i, inputs[i]))
            logLine(QStringLiteral("Unpaired input ") + inputs[i] + QStringLiteral("was identified by name: ")
                    + portDisplayNames().value(i));
        else
            logLine(QStringLiteral("Unpaired input ") + inputs[i] + QStringLiteral("was not identified by name"));
    }
    // The search is over; from here on the listeners pass messages to the devices instead of
    // treating them as identity answers.
    for (const auto& l : m_listeners)
        l->setMode(MIDIListener::Forward);

    if (firstRun)
        AssignmentFiles::tellUntoldSetAside(userAssignmentPath());
    // The keyboard file is read in the first analysis and on the keyboard's own thread. On another
    // thread a warning is logged and the keyboard keeps what it has. A rescan leaves the keyboard
    // alone, as it stays in place.
    if (firstRun && m_keyboard && !m_keyboard->onOwnerThread())
        qWarning() << "DeviceHandler: the keyboard file is read on the keyboard's thread only";
    else if (firstRun && m_keyboard)
        m_files.loadKeyboardFile(m_keyboard.get(), userAssignmentPath(), presetAssignmentPath());

    // Device properties: each one's observer call opens its port.
    if (m_devicesNode) {
        std::vector<vyr::ref_ptr<Property>> old;
        {
            std::lock_guard<std::mutex> devLock(m_deviceMutex);
            old.swap(m_deviceActiveProperties);
        }
        // Unhooked after the mutex is released: removal may have to wait for a running observer
        // call, and that call takes m_deviceMutex in propertyReaction.
        for (const vyr::ref_ptr<Property>& p : old)
            p->removeObserver(this);
        // Emptied first, so that switches of ports that are gone do not stay listed beside the new
        // ones.
        m_devicesNode->childrenProperty()->setValue(makeChildListState(), true);
        const QStringList names = portDisplayNames();
        for (int i = 0; i < names.size(); ++i) {
            vyr::ref_ptr<Property> p;
            m_devicesNode->createProperty(p, names[i].toUtf8(), makeTwoStateState(1, 1, "Inactive", "Active"), false,
                                          true, true);
            if (!p)
                continue;
            {
                std::lock_guard<std::mutex> devLock(m_deviceMutex);
                // Listed before the observer is added, because propertyReaction finds a device by
                // searching this list and would ignore a switch it does not contain.
                m_deviceActiveProperties.push_back(p);
            }
            // Taken off first so that the handler ends up registered once.
            p->removeObserver(this);
            p->addObserver(this);
        }
    }

    // "None" is the first entry; the skin shows it in the user's language.
    QString outText = QStringLiteral(QT_TRANSLATE_NOOP("ValueText", "None"));
    int n = 0;
    for (int j = 0; j < outputs.size(); ++j) {
        if (isMicrosoftSynth(outputs[j]))
            continue;
        // n counts the outputs that are kept. With the outputs Synth (skipped), A and B, this
        // stores 0 to 1 and 1 to 2; entry 1 of the shown list, after "None", is then looked up
        // under 0 and gives output 1, which is A.
        m_clockOutputEntries[n++] = j;
        outText += QLatin1Char(',') + outputs[j];
    }
    // The current index is carried over to the new list. In a rescan it is 0 by now, so the choice
    // falls back to "None".
    if (m_mcOut)
        m_mcOut->setValue(makeStringListStateFromString(indexOf(m_mcOut), 0, outText.toStdString()), true);
    QString inText = QStringLiteral("None");
    for (const QString& id : inputs)
        inText += QLatin1Char(',') + id;
    if (m_mcIn)
        m_mcIn->setValue(makeStringListStateFromString(indexOf(m_mcIn), 0, inText.toStdString()), true);

    m_analysing.store(false);
    updateFormattedActiveDeviceList();
    closeLogFile();
}

// Saves and closes the open ports, then analyses afresh. It holds the handler lock throughout, so
// the reactions to its own property changes run inside it, in order, on this thread.
void ControllerDeviceHandler::rescanDevices()
{
    Call call(*this, 'r');
    {
        std::lock_guard<std::mutex> lock(m_callsMutex);
        ++m_calls.rescans;
        m_calls.lastRescanThread = std::this_thread::get_id();
    }
    HandlerLock lock(*this);
    setEditable(m_refresh, false);
    // Choosing "None" runs the clock reactions, which detach the clock from its devices before
    // these are closed.
    setIndex(m_mcIn, 0);
    setIndex(m_mcOut, 0);
    vyr::ref_ptr<StateMap> map = stateMap();
    if (m_devicesNode && map) {
        // Switching a device off runs closeDevice, which writes its assignments to the user's
        // file; closeAllDevices further down would not. That is why the observers are still
        // attached in this loop and are removed after it.
        for (const QString& name : childNames(m_devicesNode->childrenProperty())) {
            const QByteArray path = m_devicesNode->path() + '/' + name.toUtf8();
            if (map->hasProperty(path))
                setOn(map->property(path), false);
        }
        m_devicesNode->childrenProperty()->setValue(makeChildListState(), true);
    }
    std::vector<vyr::ref_ptr<Property>> old;
    {
        std::lock_guard<std::mutex> devLock(m_deviceMutex);
        old.swap(m_deviceActiveProperties);
    }
    for (const vyr::ref_ptr<Property>& p : old)
        p->removeObserver(this);
    // Takes care of what has no switch, such as a separate clock sender, and clears the listeners
    // and port tables for the new analysis.
    closeAllDevices();
    analyse(false);
    setEditable(m_refresh, true);
}

// Unlike rescanDevices it does not go through the switches, so closeDevice does not run and no
// assignment files are written before the devices go.
void ControllerDeviceHandler::reanalyse()
{
    HandlerLock lock(*this);
    closeAllDevices();
    analyse(false);
}

// ---- Opening and closing

vyr::ref_ptr<vyrMidiOutDevice> ControllerDeviceHandler::outputPort(int32_t output) const
{
    // m_outputPortIds has no mutex of its own; the callers hold the handler lock. An index of -1
    // or of a skipped output is not in the map and gives null.
    const auto it = m_outputPortIds.find(output);
    if (it == m_outputPortIds.end() || !m_deviceManager)
        return nullptr;
    return m_deviceManager->getMidiOutDevice(it->second);
}

int32_t ControllerDeviceHandler::pairedOutputOf(int32_t input) const
{
    std::lock_guard<std::mutex> lock(m_pairMutex);
    const auto it = m_pairedOutputs.find(input);
    return it == m_pairedOutputs.end() ? -1 : it->second;
}

QString ControllerDeviceHandler::translatorPathOf(int32_t input)
{
    HandlerLock lock(*this);
    // loadDeviceInfo selects what deviceInfo returns next. The handler lock keeps the two calls
    // together, so that another thread cannot load a different input in between.
    if (!m_known.loadDeviceInfo(input))
        return QString();
    const QString plugin = m_known.deviceInfo().translatorDLL;
    return plugin.isEmpty() ? QString() : midiTranslatorPath() + QLatin1Char('/') + plugin;
}

// Builds the device for an input in an order that keeps half-made states invisible: create it with
// input disabled, connect listener and output, load its assignments, show it to the editor, and
// then enable input and send it the current state. Returns false for an index out of range or an
// input that is already open.
bool ControllerDeviceHandler::openDevice(int32_t input)
{
    HandlerLock lock(*this);
    const QStringList names = portDisplayNames();
    if (input < 0 || input >= names.size()) {
        qDebug() << "ZorletEngine: Cannot Open Midi In Device";
        return false;
    }
    const QString name = names[input];
    qDebug().noquote() << "ZorletEngine: Opening Midi In Device" << name;
    const int32_t output = pairedOutputOf(input);
    openLogFile();
    logLine(QStringLiteral("Activating Device In: ") + QString::number(input) + QStringLiteral("Out: ")
            + QString::number(output));
    if (m_openMIDIDevices.count(input)) {
        closeLogFile();
        return false;
    }
    vyr::ref_ptr<AssignmentLearner> learner = m_learner.lock();
    // The handler owns this raw pointer; deleteDevice ends it. The learner may be gone by now, in
    // which case the device is built with none.
    MIDIDevice* device = new ZorletTimer::Receiver<MIDIDevice>(nextDeviceNumber(), name, stateMap().get(),
                                                                learner.get(), m_timer.get(), m_editor.get(), this);
    MIDIDeviceInfo info;
    if (m_known.loadDeviceInfo(input))
        info = m_known.midiDeviceInfo(nullptr, midiTranslatorPath());
    device->setInputEnabled(false);
    // An input without a partner gets no output port and works as a receiver.
    const vyrMidiOutDevicePtr out = output >= 0 ? outputPort(output) : nullptr;
    info.outputPort = out;
    MIDIListener* listener = listenerOfInput(input);
    // The listener first: the device drops input while it is disabled, but
    // an answer to its initialisation messages must reach it.
    if (listener) {
        listener->setDevice(device);
        listener->setMode(MIDIListener::Forward);
    }
    device->setDeviceInfo(info);
    if (listener && out)
        logLine(QStringLiteral("P-Listener: ") + QString::number(input) + QStringLiteral("P-Out: ") + out->getName());
    closeLogFile();
    {
        std::lock_guard<std::mutex> devLock(m_deviceMutex);
        m_openMIDIDevices[input] = device;
        m_deviceList.push_back(device);
    }
    // Loaded before input is enabled, so the first message from the controller meets a full set of
    // assignments.
    m_files.loadMIDIDeviceFile(device, name, userAssignmentPath(), presetAssignmentPath());
    m_editor->addDevice(device, false, name);
    device->setInputEnabled(true);
    device->synchronize(false);
    // A port that opens while it is the chosen clock input gets the clock here.
    // setClockInputDevice relies on this order: it stores the index first and then switches the
    // port on.
    if (input == m_clockInputIndex.load())
        device->setClockInput(m_beatClock.get());
    applyDeviceInfoPreferences(input);
    updateFormattedActiveDeviceList();
    return true;
}

int32_t ControllerDeviceHandler::nextDeviceNumber() const
{
    // A closed device's number goes back into use. Every rescan reopens every
    // port, so numbers that only grew would soon pass what the editor's list
    // records hold (one byte, 255 marking a headline); reused, they stay as
    // small as the count of devices open at once.
    std::vector<int32_t> used;
    // The keyboard and the separate clock sender are not in m_deviceList, so their numbers are
    // added by hand.
    if (m_keyboard)
        used.push_back(m_keyboard->deviceNumber());
    if (m_beatClockSenderDevice)
        used.push_back(m_beatClockSenderDevice->deviceNumber());
    {
        std::lock_guard<std::mutex> devLock(m_deviceMutex);
        for (const MIDIDevice* d : m_deviceList)
            used.push_back(d->deviceNumber());
    }
    // Takes the lowest number that is free: with 0, 1 and 3 in use the result is 2.
    int32_t number = 0;
    while (std::find(used.begin(), used.end(), number) != used.end())
        ++number;
    return number;
}

// Removes the traces of a device before deleting it: editor, tables, listeners, then the clock.
// The callers hold the handler lock. No file is written here; closeDevice does that beforehand.
void ControllerDeviceHandler::deleteDevice(MIDIDevice* device)
{
    if (!device)
        return;
    // Comes first, since it returns once no editor code uses the device. It is called without
    // m_deviceMutex, which is taken afterwards for the tables alone.
    m_editor->removeDevice(device);
    {
        std::lock_guard<std::mutex> devLock(m_deviceMutex);
        // erase returns the following entry, so the loop advances either through it or through
        // next; an iterator to an erased entry would be invalid.
        for (auto it = m_openMIDIDevices.begin(); it != m_openMIDIDevices.end();)
            it = it->second == device ? m_openMIDIDevices.erase(it) : std::next(it);
        m_deviceList.erase(std::remove(m_deviceList.begin(), m_deviceList.end(), device), m_deviceList.end());
    }
    // No listener may still deliver to it.
    for (const auto& l : m_listeners)
        if (l->device() == device) {
            l->setMode(MIDIListener::Idle);
            l->setDevice(nullptr);
        }
    if (m_clockSender == device) {
        if (m_beatClock)
            m_beatClock->setClockSender(nullptr);
        m_clockSender = nullptr;
    }
    device->setInputEnabled(false);
    delete device;
}

void ControllerDeviceHandler::closeDevice(int32_t input)
{
    HandlerLock lock(*this);
    // The pointer is taken out under the mutex, which is released again because deleteDevice locks
    // it. An input that is not open returns without an effect.
    MIDIDevice* device = nullptr;
    {
        std::lock_guard<std::mutex> devLock(m_deviceMutex);
        const auto it = m_openMIDIDevices.find(input);
        if (it == m_openMIDIDevices.end())
            return;
        device = it->second;
    }
    // Takes the clock away from the device and forgets the index, so the port does not become the
    // clock input again by itself when it is reopened.
    if (input == m_clockInputIndex.load())
        setClockInputDevice(-1);
    // A dead clock sender would be called by the clock thread.
    if (m_clockSender == device) {
        if (m_beatClock)
            m_beatClock->setClockSender(nullptr);
        m_clockSender = nullptr;
    }
    // The listener is silenced before the save, so it delivers no further messages to the device
    // while its assignments are being written.
    if (MIDIListener* listener = listenerOfInput(input)) {
        listener->setMode(MIDIListener::Idle);
        listener->setDevice(nullptr);
    }
    // The file is named after the device, so saving has to come before the deletion that ends both
    // the name and the assignments.
    m_files.saveMIDIAssignments(device, m_files.userFileOf(userAssignmentPath(), device->deviceName()));
    deleteDevice(device);
    updateFormattedActiveDeviceList();
}

void ControllerDeviceHandler::closeAllDevices()
{
    HandlerLock lock(*this);
    // Input is cut off first. This snapshot still holds the listeners; the second one further
    // down, made after the list is cleared, lets go of them.
    publishRouting(false);
    if (m_beatClock)
        m_beatClock->setClockSender(nullptr);
    m_clockSender = nullptr;
    m_clockInputIndex.store(-1);
    m_clockOutputIndex.store(-1);
    for (const auto& l : m_listeners) {
        l->setMode(MIDIListener::Idle);
        l->setDevice(nullptr);
    }
    std::vector<MIDIDevice*> devices;
    {
        std::lock_guard<std::mutex> devLock(m_deviceMutex);
        // A copy, since deleteDevice removes entries from m_deviceList while this loop runs.
        devices = m_deviceList;
    }
    for (MIDIDevice* d : devices)
        deleteDevice(d);
    // The separate clock sender is in neither device table, so the loop above does not reach it.
    if (m_beatClockSenderDevice) {
        MIDIDevice* sender = m_beatClockSenderDevice;
        m_beatClockSenderDevice = nullptr;
        delete sender;
    }
    m_listeners.clear();
    publishRouting(false);
    m_outputPortIds.clear();
    m_inputPortIds.clear();
    m_clockOutputEntries.clear();
    std::lock_guard<std::mutex> devLock(m_deviceMutex);
    m_openMIDIDevices.clear();
    m_deviceList.clear();
}

// Writes the files and then closes the MIDI devices, so it suits the end of a session: the ports
// are open again just after another analysis.
void ControllerDeviceHandler::saveAssignments()
{
    Call call(*this, 's');
    {
        std::lock_guard<std::mutex> lock(m_callsMutex);
        ++m_calls.saves;
    }
    HandlerLock lock(*this);
    // On another thread than its own the keyboard is skipped and its file stays as it was; the
    // MIDI devices are saved in either case.
    if (m_keyboard && m_keyboard->onOwnerThread())
        m_files.saveKeyboardAssignments(m_keyboard.get(), AssignmentFiles::fileIn(userAssignmentPath(),
                                                                                   AssignmentFiles::KeyboardFileName));
    for (const auto& entry : openMIDIDevices())
        m_files.saveMIDIAssignments(entry.second,
                                    m_files.userFileOf(userAssignmentPath(), entry.second->deviceName()));
    closeAllDevices();
}

// ---- Clock devices

bool ControllerDeviceHandler::setClockInputDevice(int32_t input)
{
    HandlerLock lock(*this);
    // Choosing the same input again changes nothing and counts as success.
    if (input == m_clockInputIndex.load())
        return true;
    const auto devices = openMIDIDevices();
    // With no clock input yet this searches for -1, which is not in the map, so nothing is
    // detached.
    const auto old = devices.find(m_clockInputIndex.load());
    if (old != devices.end())
        old->second->setClockInput(nullptr);
    m_clockInputIndex.store(input);
    if (input < 0)
        return true;
    // Switching the property on opens the port before the next line runs, because this thread
    // holds the handler lock and its reaction is not posted.
    if (!devices.count(input))
        setDeviceProperty(input, true);
    // Read again, as the first copy was made before the port was opened. If the port is still
    // closed the result is false, yet the index remains stored, and openDevice hands over the
    // clock when the port opens later.
    const auto now = openMIDIDevices();
    const auto it = now.find(input);
    if (it == now.end())
        return false;
    it->second->setClockInput(m_beatClock.get());
    return true;
}

void ControllerDeviceHandler::clearClockInputDevice()
{
    HandlerLock lock(*this);
    const auto devices = openMIDIDevices();
    const auto it = devices.find(m_clockInputIndex.load());
    if (it != devices.end())
        it->second->setClockInput(nullptr);
    m_clockInputIndex.store(-1);
}

void ControllerDeviceHandler::setDeviceProperty(int32_t input, bool on)
{
    // The property is copied out before it is written, because the reaction to the write takes
    // m_deviceMutex. An index out of range leaves it null, and setOn then does nothing.
    vyr::ref_ptr<Property> p;
    {
        std::lock_guard<std::mutex> lock(m_deviceMutex);
        if (input >= 0 && size_t(input) < m_deviceActiveProperties.size())
            p = m_deviceActiveProperties[size_t(input)];
    }
    setOn(p, on);
}

// Sends the clock through the device of the paired input when there is one, opening it if needed.
// An output without a partner gets a separate device that has just an output port and exists for
// the clock alone.
bool ControllerDeviceHandler::setClockOutputDevice(int32_t output)
{
    HandlerLock lock(*this);
    if (output == m_clockOutputIndex.load())
        return true;
    int32_t input = -1;
    {
        std::lock_guard<std::mutex> pairLock(m_pairMutex);
        for (const auto& p : m_pairedOutputs)
            if (p.second == output) {
                input = p.first;
                break;
            }
    }
    if (input < 0) {
        if (m_beatClockSenderDevice) {
            // The clock lets go of the old sender before it is deleted, because its thread would
            // otherwise call a dead device.
            if (m_clockSender == m_beatClockSenderDevice && m_beatClock)
                m_beatClock->setClockSender(nullptr);
            delete m_beatClockSenderDevice;
            m_beatClockSenderDevice = nullptr;
        }
        vyr::ref_ptr<AssignmentLearner> learner = m_learner.lock();
        // Built without an editor, so it does not ask for a refresh of the assignment list; it is
        // not added to the device tables either.
        MIDIDevice* sender =
            new ZorletTimer::Receiver<MIDIDevice>(nextDeviceNumber(), QLatin1String(BeatClockSenderName),
                                                  stateMap().get(), learner.get(), m_timer.get(), nullptr, this);
        MIDIDeviceInfo info;
        info.outputPort = outputPort(output);
        sender->setDeviceInfo(info);
        m_beatClockSenderDevice = sender;
        m_clockSender = sender;
        if (m_beatClock)
            m_beatClock->setClockSender(sender);
    } else {
        if (!openMIDIDevices().count(input))
            setDeviceProperty(input, true);
        // A fresh copy, since the port may have been opened just now.
        const auto devices = openMIDIDevices();
        const auto it = devices.find(input);
        if (it != devices.end()) {
            m_clockSender = it->second;
            if (m_beatClock)
                m_beatClock->setClockSender(it->second);
        }
    }
    m_clockOutputIndex.store(output);
    return true;
}

void ControllerDeviceHandler::stopClockOutput()
{
    HandlerLock lock(*this);
    // Detached before the separate sender is deleted below. A sender that is an ordinary input
    // device stays open and merely stops sending the clock.
    if (m_beatClock)
        m_beatClock->setClockSender(nullptr);
    m_clockSender = nullptr;
    m_clockOutputIndex.store(-1);
    if (m_beatClockSenderDevice) {
        delete m_beatClockSenderDevice;
        m_beatClockSenderDevice = nullptr;
    }
}

// ---- Device info

void ControllerDeviceHandler::applyDeviceInfoPreferences(int32_t input)
{
    HandlerLock lock(*this);
    if (!m_known.loadDeviceInfo(input))
        return;
    const DeviceInfo info = m_known.deviceInfo();
    vyr::ref_ptr<StateMap> map = stateMap();
    if (!map)
        return;
    const vyr::ref_ptr<Property> wheel = map->property("/Engine/Preferences/WheelStoppedMovingTime");
    // A time of 0 or less leaves the user's preference alone. The tolerance below is a list index
    // where 0 is a real choice, so there just a negative value means that nothing was given.
    if (info.wheelStoppedTime > 0)
        if (auto t = wheel->translator<NormalizedFloatTranslator>())
            t->setUnnormalized(float(info.wheelStoppedTime));
    if (info.platterSpeedTolerance >= 0)
        setIndex(map->property("/Engine/Preferences/PlatterSpeedTolerance"), info.platterSpeedTolerance);
}

// Compares pointers without using the device. The loop finds devices opened for an input; the
// separate clock sender is not among them and gives -1.
int32_t ControllerDeviceHandler::inputIndexOfMIDIDevice(const MIDIDevice* device) const
{
    std::lock_guard<std::mutex> lock(m_deviceMutex);
    for (const auto& entry : m_openMIDIDevices)
        if (entry.second == device && entry.first < MaxInputs)
            return entry.first;
    return -1;
}

QStringList ControllerDeviceHandler::messageNames(const MIDIDevice* device, bool outputs)
{
    // The list starts with an empty name, so a caller gets one entry even for a device that is not
    // open or has no device info.
    QStringList names{QString()};
    HandlerLock lock(*this);
    const int32_t i = inputIndexOfMIDIDevice(device);
    if (i < 0 || !m_known.loadDeviceInfo(i))
        return names;
    const DeviceInfo info = m_known.deviceInfo();
    const auto& list = outputs ? info.outputMessages : info.inputMessages;
    for (const DeviceMIDIMessage& m : list.value_or(QVector<DeviceMIDIMessage>()))
        names << m.name;
    return names;
}

QStringList ControllerDeviceHandler::outputMessageNames(const MIDIDevice* device)
{
    return messageNames(device, true);
}

QStringList ControllerDeviceHandler::inputMessageNames(const MIDIDevice* device)
{
    return messageNames(device, false);
}

void ControllerDeviceHandler::applyOutputMessageToTranslator(const MIDIDevice* device, const QString& name,
                                                             const QString& path)
{
    HandlerLock lock(*this);
    const int32_t i = inputIndexOfMIDIDevice(device);
    if (i < 0 || !m_known.loadDeviceInfo(i))
        return;
    const auto messages = m_known.deviceInfo().outputMessages;
    if (!messages)
        return;
    vyr::ref_ptr<StateMap> map = stateMap();
    if (!map)
        return;
    for (const DeviceMIDIMessage& m : *messages) {
        // The first message with this name is applied and ends the loop; later ones of the same
        // name are not looked at. An unknown name changes nothing.
        if (m.name != name)
            continue;
        auto t = map->property(path)->translator<MIDIOutputAssignmentTranslator>();
        if (!t)
            return;
        // Control kinds in file order: CC, note, pitch wheel, number, text, time.
        static const int32_t types[] = {MIDIOutputKind::ControlChange, MIDIOutputKind::NoteOn,
                                        MIDIOutputKind::PitchWheel,    MIDIOutputKind::Number,
                                        MIDIOutputKind::Text,          MIDIOutputKind::Time};
        // The kind is a position in the table: 1 gives NoteOn. A kind outside 0 to 5 leaves the
        // translator's message type as it was, while channel and index are still set.
        if (m.type >= 0 && m.type < 6)
            t->setMsgType(types[m.type]);
        // Device-info channels are the channel numbers of the messages (0-based).
        t->setMsgChannel(m.channel < 0 ? 0 : m.channel);
        t->setMsgIndex(m.index);
        return;
    }
}

// ---- Accessors

QStringList ControllerDeviceHandler::midiInputIds() const
{
    std::lock_guard<std::mutex> lock(m_pairMutex);
    return m_midiInputIds;
}

QStringList ControllerDeviceHandler::portDisplayNames() const
{
    std::lock_guard<std::mutex> lock(m_pairMutex);
    return m_portDisplayNames;
}

std::map<int32_t, int32_t> ControllerDeviceHandler::pairedOutputs() const
{
    std::lock_guard<std::mutex> lock(m_pairMutex);
    return m_pairedOutputs;
}

std::map<int32_t, MIDIDevice*> ControllerDeviceHandler::openMIDIDevices() const
{
    std::lock_guard<std::mutex> lock(m_deviceMutex);
    return m_openMIDIDevices;
}

MIDIDevice* ControllerDeviceHandler::beatClockSenderDevice() const
{
    // Locking updates the depth and the owner, so HandlerLock needs a handler that is not const,
    // even for this plain read.
    HandlerLock lock(const_cast<ControllerDeviceHandler&>(*this));
    return m_beatClockSenderDevice;
}

int32_t ControllerDeviceHandler::clockInputIndex() const
{
    return m_clockInputIndex.load();
}

int32_t ControllerDeviceHandler::clockOutputIndex() const
{
    return m_clockOutputIndex.load();
}

MIDIListener* ControllerDeviceHandler::listenerOfInput(int32_t input) const
{
    // The published snapshot comes first and m_listeners is the fallback. The raw pointer returned
    // does not keep the listener alive; openDevice and closeDevice use it under the handler lock,
    // which closeAllDevices also needs to clear the list.
    const std::shared_ptr<const Routing> routing = std::atomic_load(&m_routing);
    if (routing && input >= 0 && size_t(input) < routing->listeners.size())
        return routing->listeners[size_t(input)].get();
    if (input >= 0 && size_t(input) < m_listeners.size())
        return m_listeners[size_t(input)].get();
    return nullptr;
}

ControllerDeviceHandler::Calls ControllerDeviceHandler::calls() const
{
    std::lock_guard<std::mutex> lock(m_callsMutex);
    // The guarded counters are copied as one; the MIDI and pulse counters are separate atomics
    // added afterwards, so they may be slightly newer than the rest.
    Calls calls = m_calls;
    calls.midiBlocks = m_midiBlocks.load(std::memory_order_relaxed);
    calls.midiMessages = m_midiMessages.load(std::memory_order_relaxed);
    calls.inputPulses = m_inputPulses.load(std::memory_order_relaxed);
    calls.outputPulses = m_outputPulses.load(std::memory_order_relaxed);
    return calls;
}

// ---- the assignment editor's files

bool ControllerDeviceHandler::loadAssignmentFile(ControllerDevice* device, bool isKeyboard, const QString& path)
{
    HandlerLock lock(*this);
    // A keyboard request is accepted just for the handler's own keyboard object, so a null or
    // foreign pointer gives false.
    if (isKeyboard)
        return device && device == m_keyboard.get() && m_files.loadKeyboardAssignments(m_keyboard.get(), path);
    auto* midi = dynamic_cast<MIDIDevice*>(device);
    // The device must be in the table of open inputs before its assignments are touched; the
    // separate clock sender is not in it and is refused. Saving and presets follow the same rule.
    return midi && inputIndexOfMIDIDevice(midi) >= 0 && m_files.loadMIDIAssignments(midi, path);
}

bool ControllerDeviceHandler::saveAssignmentFile(ControllerDevice* device, bool isKeyboard, const QString& path)
{
    HandlerLock lock(*this);
    if (isKeyboard)
        return device && device == m_keyboard.get() && m_files.saveKeyboardAssignments(m_keyboard.get(), path);
    auto* midi = dynamic_cast<MIDIDevice*>(device);
    return midi && inputIndexOfMIDIDevice(midi) >= 0 && m_files.saveMIDIAssignments(midi, path);
}

bool ControllerDeviceHandler::loadPresetAssignments(ControllerDevice* device, bool isKeyboard)
{
    // The keyboard passes kind 1 and no name; a MIDI device passes kind 0 and its own name, which
    // is what its preset is looked up by.
    HandlerLock lock(*this);
    if (isKeyboard)
        return device && device == m_keyboard.get()
            && m_files.loadPresetAssignments(nullptr, m_keyboard.get(), 1, QString(), presetAssignmentPath());
    auto* midi = dynamic_cast<MIDIDevice*>(device);
    return midi && inputIndexOfMIDIDevice(midi) >= 0
        && m_files.loadPresetAssignments(midi, nullptr, 0, midi->deviceName(), presetAssignmentPath());
}

bool ControllerDeviceHandler::hasPresetAssignments(ControllerDevice* device, bool isKeyboard)
{
    // The answer for the keyboard is a plain yes, without a look at the folder. For a MIDI device
    // it depends on its name and on whether it is open. The handler lock is not taken, so this
    // does not wait for a running analysis.
    if (isKeyboard)
        return true;
    auto* midi = dynamic_cast<MIDIDevice*>(device);
    return midi
        && AssignmentFiles::hasPresetAssignments(0, inputIndexOfMIDIDevice(midi) >= 0, midi->deviceName(),
                                                 presetAssignmentPath());
}
