/*
 * Keeps the editor's list of controller assignments in step with the registered devices and
 * carries out the commands written to its properties. A command arrives in stateChanged, moves to
 * the owner thread if needed, and reaction passes it to a method that works on the selected
 * device; the methods that edit assignments rebuild the list afterwards. A change of devices goes
 * through a property too: rebuildDeviceList writes the names, the reaction to that write stores
 * the selected index, and the assignment list follows from it. The device entries are shared
 * between threads under m_entriesMutex, while list rebuilds are brought to the owner thread
 * through rebuildSoon. A device must be added before a command can reach it and removed before it
 * is destroyed.
 */
#include "controllers/AssignmentOperator.h"

#include "controllers/ControllerDevice.h"
#include "controllers/ControllerDeviceHandler.h"
#include "controllers/KeyInputAssignment.h"
#include "controllers/KeyboardDevice.h"
#include "controllers/MIDIDevice.h"
#include "controllers/MIDIInputAssignment.h"
#include "controllers/MIDIOutputAssignment.h"
#include "core/ZorletTimer.h"
#include "state/ChildList.h"
#include "state/StateMap.h"
#include "translators/ActionTriggerTranslator.h"
#include "translators/AssignmentInfoTranslator.h"
#include "translators/ExternalControllerTranslator.h"
#include "translators/StringListTranslator.h"
#include "translators/StringTranslator.h"

#include <QDebug>
#include <QRegularExpression>

#include <algorithm>
#include <iterator>

namespace {

// False as well for a null property or one without a two-state translator, so the write that puts
// a trigger back to off starts no command.
bool fired(Property* p)
{
    vyr::ref_ptr<TwoStateTranslator> t = p ? p->translator<TwoStateTranslator>() : nullptr;
    return t && t->isOn();
}

// Does nothing when the property is null or its translator is not an external controller
// translator.
void setEditableFlag(const vyr::ref_ptr<Property>& p, bool editable)
{
    vyr::ref_ptr<Translator> t = p ? p->translator() : nullptr;
    if (ExternalControllerTranslator* c = ExternalControllerTranslator::of(t.get()))
        c->setEditable(editable);
}

QString textOf(Property* p)
{
    return p ? stringFromState(p->state()) : QString();
}

void setText(const vyr::ref_ptr<Property>& p, const QString& text)
{
    if (p)
        p->setValue(makeStringState(text.toUtf8()), true);
}

// Case-insensitive search, as the list's tests find texts.
bool has(const QString& path, const char* text)
{
    return path.contains(QLatin1String(text), Qt::CaseInsensitive);
}

// One row of the list, copied out of an assignment while the entries are locked, so that the
// records can be written after the lock is released without touching the device again.
struct Member
{
    QString propertyPath;
    QString text;
    int32_t category = AssignmentOperator::Other;
    int32_t flags = 0;
    int32_t groupBit = 0;
    int32_t deviceNumber = 0;
    int32_t number = 0;
    uint8_t kind = 0;
};

// The order is the order of the groups on screen. groupOf returns indexes into this table, and
// rebuildAssignmentList treats the first two as the groups of new assignments, so the three must
// change together.
const char* const GroupTitles[] = {"New Input Assignments", "New Output Assignments", "Engine", "Control States",
                                   "Browser", "Deck Switch", "GUI", "Other"};

// The group (index into GroupTitles) of a member.
int groupOf(const Member& m)
{
    // Only unassigned members are split by direction; in the other groups inputs and outputs stand
    // together. A MIDI output without a target goes to 1, a MIDI or key input without one to 0.
    switch (m.category) {
    case AssignmentOperator::Unassigned: return m.kind == AssignmentOperator::MIDIOutputKind ? 1 : 0;
    case AssignmentOperator::Engine: return 2;
    case AssignmentOperator::ControlStates: return 3;
    case AssignmentOperator::Browser: return 4;
    case AssignmentOperator::DeckSwitch: return 5;
    case AssignmentOperator::GUI: return 6;
    default: return 7;
    }
}

} // namespace

// The constructing thread becomes the owner thread, so it must be the one that runs the timer's
// idle jobs: on any other thread rebuildAssignmentList would find itself on the wrong thread and
// post itself again. Without a map no properties are made, and addDevice and refresh do nothing.
AssignmentOperator::AssignmentOperator(vyr::INode* parent, StateMap* map, ControllerDeviceHandler* handler,
                                       ZorletTimer* timer)
    : ZorletNode(parent, "AssignmentOperator", map), m_map(map), m_handler(handler), m_timer(timer),
      m_ownerThread(std::this_thread::get_id())
{
    if (map)
        createProperties();
}

AssignmentOperator::~AssignmentOperator()
{
    // Ends the reactions while the members they use still exist. Jobs already posted hold only a
    // weak reference and return when it can no longer be locked.
    stopObserving();
}

void AssignmentOperator::createProperties()
{
    // The command texts start empty and the triggers start as "NOP", the values that reaction
    // ignores, so creating them starts no command.
    const char* nop = "NOP";
    const char* action = "Action";
    createProperty(m_controllerDevices, "ControllerDevices", makeStringListStateFromString(0, 0, "Empty"), true, true,
                   false);
    createProperty(m_assignments, "Assignments", makeChildListState(), true, true, false);
    createProperty(m_latest, "LatestAssignment", makeStringState(""), true, true, false);
    createProperty(m_newInput, "NewInputAssignment", makeTriggerActionState(0, 0, nop, action), true, true, false);
    createProperty(m_newOutput, "NewOutputAssignment", makeTriggerActionState(0, 0, nop, action), true, true, false);
    createProperty(m_delete, "DeleteAssignment", makeStringState(""), true, true, false);
    createProperty(m_duplicate, "DuplicateAssignment", makeStringState(""), true, true, false);
    createProperty(m_load, "LoadAssignment", makeStringState(""), true, true, false);
    createProperty(m_save, "SaveAssignment", makeStringState(""), true, true, false);
    createProperty(m_reset, "ResetAssignment", makeTriggerActionState(0, 0, nop, action), true, true, false);
    createProperty(m_clear, "ClearAssignment", makeTriggerActionState(0, 0, nop, action), true, true, false);
    createProperty(m_outputClearNames, "OutputClearNames", makeStringListStateFromString(0, 0, "Empty"), false, true,
                   false);
    createProperty(m_outputClearSelection, "MIDIOutputClearNameSelection", makeStringState(""), true, true, false);
}

// ---- threads

bool AssignmentOperator::onOwnerThread() const
{
    // Without a timer there is no way to post, so every thread counts as the owner and the work
    // runs at once on the caller; m_timer is used only after this has returned false.
    return !m_timer || std::this_thread::get_id() == m_ownerThread;
}

// Runs the rebuild at once on the owner thread and posts it from any other. The argument is
// PendingDevices or PendingList; the device rebuild includes the list, so it wins when both are
// asked for.
void AssignmentOperator::rebuildSoon(int what)
{
    if (onOwnerThread()) {
        if (what & PendingDevices)
            rebuildDeviceList(); // selects, and so rebuilds the list too
        else
            rebuildAssignmentList();
        return;
    }
    // One posted job serves every request made before it runs.
    if (m_pending.fetch_or(what) != 0)
        return;
    // A weak reference, so that a job still waiting does not keep the operator alive.
    vyr::weak_ref<AssignmentOperator> self(this);
    m_timer->postToIdle([self] {
        vyr::ref_ptr<AssignmentOperator> e = self.lock();
        if (!e)
            return;
        // The bits are cleared before the rebuild, not after it: a request that comes in during
        // the rebuild then finds 0 and posts a job of its own instead of being lost. For example,
        // a list request followed by a device request leaves both bits set for one job, which runs
        // rebuildDeviceList once.
        const int pending = e->m_pending.exchange(0);
        if (pending & PendingDevices)
            e->rebuildDeviceList();
        else if (pending & PendingList)
            e->rebuildAssignmentList();
    });
}

void AssignmentOperator::refresh()
{
    if (m_map)
        rebuildSoon(PendingList);
}

// ---- devices

void AssignmentOperator::addDevice(ControllerDevice* device, bool isKeyboard, const QString& name)
{
    if (!m_map || !device)
        return;
    {
        // The lock ends before rebuildSoon, because on the owner thread that call rebuilds at once
        // and sets off property reactions.
        std::lock_guard<std::recursive_mutex> lock(m_entriesMutex);
        for (Entry& e : m_entries)
            if (e.device == device) {
                e.name = name;
                e.isKeyboard = isKeyboard;
                return;
            }
        m_entries.push_back(Entry{device, isKeyboard, name});
    }
    rebuildSoon(PendingDevices);
}

void AssignmentOperator::removeDevice(ControllerDevice* device)
{
    if (!m_map)
        return;
    {
        // Waits for a rebuild or an edit that uses the device.
        std::lock_guard<std::recursive_mutex> lock(m_entriesMutex);
        // Entries are matched by address alone, and an unknown device removes nothing. Later
        // entries move up, so m_selectedIndex may name another device until the rebuild below
        // selects again by name.
        m_entries.erase(std::remove_if(m_entries.begin(), m_entries.end(),
                                       [device](const Entry& e) { return e.device == device; }),
                        m_entries.end());
    }
    rebuildSoon(PendingDevices);
}

// The caller holds m_entriesMutex. Only the address is compared and the device is not read, so the
// pointer may be one that is no longer valid.
bool AssignmentOperator::listedLocked(const ControllerDevice* device) const
{
    for (const Entry& e : m_entries)
        if (e.device == device)
            return true;
    return false;
}

// The caller holds m_entriesMutex and must keep it for as long as it uses the device in the copied
// entry, since removeDevice waits on that lock. An index past the end, as after a removal or with
// no devices at all, gives false and leaves the output untouched.
bool AssignmentOperator::selectedEntryLocked(Entry& out) const
{
    const int32_t i = m_selectedIndex.load();
    if (i < 0 || size_t(i) >= m_entries.size() || !m_entries[size_t(i)].device)
        return false;
    out = m_entries[size_t(i)];
    return true;
}

// The lock covers only the copying of the entry; methods that edit the device directly take the
// lock themselves and call selectedEntryLocked.
bool AssignmentOperator::selectedEntry(Entry& out) const
{
    std::lock_guard<std::recursive_mutex> lock(m_entriesMutex);
    return selectedEntryLocked(out);
}

// Keeps the selection by name, not by index, because indexes move when a device comes or goes.
// With "A", "B", "C" and "C" shown, removing "A" gives index 1, still "C"; removing "C" gives -1,
// which becomes 0 and selects "A". Of two devices with the same name the last one is selected.
void AssignmentOperator::rebuildDeviceList()
{
    if (!m_map || !m_controllerDevices)
        return;
    QStringList names;
    {
        std::lock_guard<std::recursive_mutex> lock(m_entriesMutex);
        for (const Entry& e : m_entries)
            names << e.name;
    }
    const QString shown = [&] {
        vyr::ref_ptr<StringListTranslator> t = m_controllerDevices->translator<StringListTranslator>();
        return t ? t->string() : QString();
    }();
    const int32_t index = std::max<int32_t>(0, int32_t(names.lastIndexOf(shown)));
    // Its reaction selects the device and rebuilds the list.
    m_controllerDevices->setValue(makeStringListState(index, 0, names), true);
}

// Fills the choice of output messages for a selected MIDI device; for a keyboard, or with nothing
// selected, the former names stay.
void AssignmentOperator::updateOutputClearNames()
{
    vyr::ref_ptr<ControllerDeviceHandler> handler = m_handler.lock();
    if (!m_map || !handler || !m_outputClearNames)
        return;
    Entry entry;
    if (!selectedEntry(entry) || entry.isKeyboard)
        return;
    auto* midi = dynamic_cast<MIDIDevice*>(entry.device);
    if (!midi)
        return;
    // The handler checks that the device is still open before it reads it.
    const QStringList names = handler->outputMessageNames(midi);
    m_outputClearNames->setValue(makeStringListState(0, 0, names), true);
    // With fewer than two names there is nothing to choose between, so the control is locked.
    setEditableFlag(m_outputClearNames, names.size() >= 2);
}

// ---- reactions

void AssignmentOperator::stateChanged(Property* p)
{
    // A change of kind EditableChanged or above is not a command. selectionChanged sets the
    // editable flag of the reset trigger, and without this test that could run the command of a
    // trigger that is still on.
    vyr::ref_ptr<Translator> t = p->translator();
    if (ExternalControllerTranslator* c = ExternalControllerTranslator::of(t.get()))
        if (c->lastChangeKind() >= ChangeKind::EditableChanged)
            return;
    if (onOwnerThread()) {
        reaction(p);
        return;
    }
    // A controller mapped to a command acts on its MIDI thread: the command
    // runs on the main thread, unless a later write replaced the value (a
    // trigger written off and on again fires once).
    vyr::weak_ref<AssignmentOperator> self(this);
    // The job holds the property itself, so it can still be compared and read when the job runs,
    // and the state as written, to notice a later write.
    vyr::ref_ptr<Property> held(p);
    const State written = p->state();
    m_timer->postToIdle([self, held, written] {
        vyr::ref_ptr<AssignmentOperator> e = self.lock();
        if (e && held->state() == written)
            e->reaction(held.get());
    });
}

// Matches the property by address. The assignment list, the latest assignment and the output names
// have no branch, so the operator's own writes to them start nothing. Where a command text is
// emptied after use, that write comes back here and is dropped by the isEmpty test.
void AssignmentOperator::reaction(Property* p)
{
    if (p == m_controllerDevices.get()) {
        selectionChanged();
    } else if (p == m_newInput.get()) {
        if (fired(p))
            newInputAssignment();
    } else if (p == m_newOutput.get()) {
        if (fired(p))
            newOutputAssignment();
    } else if (p == m_delete.get()) {
        const QString text = textOf(p);
        if (!text.isEmpty())
            deleteAssignment(text);
    } else if (p == m_duplicate.get()) {
        const QString text = textOf(p);
        if (!text.isEmpty()) {
            duplicateAssignment(text);
            setText(m_duplicate, QString());
        }
    } else if (p == m_load.get()) {
        const QString text = textOf(p);
        if (!text.isEmpty()) {
            loadFile(text);
            setText(m_load, QString());
        }
    } else if (p == m_save.get()) {
        const QString text = textOf(p);
        if (!text.isEmpty()) {
            saveFile(text);
            setText(m_save, QString());
        }
    } else if (p == m_reset.get()) {
        if (fired(p))
            resetToPreset();
    } else if (p == m_clear.get()) {
        if (fired(p))
            clearSelected();
    } else if (p == m_outputClearSelection.get()) {
        const QString text = textOf(p);
        if (!text.isEmpty())
            applyOutputClearName(text);
    }
}

void AssignmentOperator::selectionChanged()
{
    vyr::ref_ptr<StringListTranslator> t = m_controllerDevices->translator<StringListTranslator>();
    // The index has to be stored first: the list, the output names and the reset flag below all
    // find their device through it.
    m_selectedIndex.store(t ? t->index() : 0);
    rebuildAssignmentList();
    updateOutputClearNames();
    vyr::ref_ptr<ControllerDeviceHandler> handler = m_handler.lock();
    Entry entry;
    if (handler && selectedEntry(entry))
        setEditableFlag(m_reset, handler->hasPresetAssignments(entry.device, entry.isKeyboard));
}

// ---- commands

int32_t AssignmentOperator::takeNumber(int32_t deviceNumber)
{
    // Skips numbers a file or another device already gave out.
    int32_t n = m_nextNumber.fetch_add(1);
    while (ControllerDevice::assignmentNumberInUse(m_map.get(), deviceNumber, n))
        n = m_nextNumber.fetch_add(1);
    return n;
}

void AssignmentOperator::announceNew(const QString& propertyPath)
{
    // The path is published before the list is rebuilt, so whoever reacts to the new list can
    // already read which assignment is the latest.
    setText(m_latest, propertyPath);
    rebuildAssignmentList();
}

void AssignmentOperator::newInputAssignment()
{
    if (!m_map)
        return;
    QString created;
    {
        // Held from finding the device until the node path is read, so that removeDevice cannot
        // return in between. The announcement follows outside the lock.
        std::lock_guard<std::recursive_mutex> lock(m_entriesMutex);
        Entry entry;
        if (!selectedEntryLocked(entry))
            return;
        InputAssignment* a = nullptr;
        if (entry.isKeyboard) {
            if (auto* keys = dynamic_cast<KeyboardDevice*>(entry.device))
                a = keys->createAssignment(takeNumber(keys->deviceNumber()));
        } else if (auto* midi = dynamic_cast<MIDIDevice*>(entry.device)) {
            a = midi->createInputAssignment(takeNumber(midi->deviceNumber()), nullptr, QString());
        }
        if (!a)
            return;
        // The no-operation path makes categoryOfPath file the assignment as unassigned, which puts
        // it under "New Input Assignments" until it gets a real target.
        a->setDestinationPath(QLatin1String(NoOperationPath));
        created = a->nodePath();
    }
    announceNew(created);
}

void AssignmentOperator::newOutputAssignment()
{
    if (!m_map)
        return;
    QString created;
    {
        std::lock_guard<std::recursive_mutex> lock(m_entriesMutex);
        Entry entry;
        // Keyboards have no output assignments here, so the command ends without taking a number.
        if (!selectedEntryLocked(entry) || entry.isKeyboard)
            return;
        auto* midi = dynamic_cast<MIDIDevice*>(entry.device);
        if (!midi)
            return;
        MIDIOutputAssignment* o = midi->createOutputAssignment(takeNumber(midi->deviceNumber()), nullptr);
        if (!o)
            return;
        o->setSourcePath(QString::fromLatin1(NoOperationPath));
        created = o->nodePath();
    }
    announceNew(created);
}

void AssignmentOperator::deleteAssignment(const QString& path)
{
    {
        std::lock_guard<std::recursive_mutex> lock(m_entriesMutex);
        Entry entry;
        if (!selectedEntryLocked(entry))
            return;
        // The device gets the path as it was written and looks up the assignment itself; the list
        // is rebuilt whether or not it found one.
        entry.device->removeAssignment(path);
    }
    rebuildAssignmentList();
}

void AssignmentOperator::duplicateAssignment(const QString& path)
{
    if (!m_map)
        return;
    // The value is read before the new assignment is created, and its type alone decides what is
    // created.
    const State copy = m_map->property(path.toUtf8())->state();
    QString created;
    {
        std::lock_guard<std::recursive_mutex> lock(m_entriesMutex);
        Entry entry;
        if (!selectedEntryLocked(entry))
            return;
        auto* midi = entry.isKeyboard ? nullptr : dynamic_cast<MIDIDevice*>(entry.device);
        auto* keys = entry.isKeyboard ? dynamic_cast<KeyboardDevice*>(entry.device) : nullptr;
        Assignment* a = nullptr;
        // The type must suit the selected device: a key assignment copied while a MIDI device is
        // selected, or a value that is no assignment, leaves the pointer null, and nothing is
        // created or announced.
        switch (copy.type()) {
        case StateType::MidiInputAssignment:
            if (midi)
                a = midi->createInputAssignment(takeNumber(midi->deviceNumber()), nullptr, QString());
            break;
        case StateType::MidiOutputAssignment:
            if (midi)
                a = midi->createOutputAssignment(takeNumber(midi->deviceNumber()), nullptr);
            break;
        case StateType::KeyInputAssignment:
            if (keys)
                a = keys->createAssignment(takeNumber(keys->deviceNumber()));
            break;
        default: break;
        }
        if (!a || !a->nodeProperty())
            return;
        // The whole value: path, conditions and settings come with it.
        a->nodeProperty()->setValue(copy, true);
        // The assignment was created without the copied settings, so the device's tables are built
        // again now that the value is in place.
        entry.device->rebuildAssignmentTables();
        created = a->nodePath();
    }
    announceNew(created);
}

void AssignmentOperator::loadFile(const QString& path)
{
    vyr::ref_ptr<ControllerDeviceHandler> handler = m_handler.lock();
    Entry entry;
    if (!handler || !selectedEntry(entry))
        return;
    // The file replaces the assignments only once it has loaded whole.
    if (handler->loadAssignmentFile(entry.device, entry.isKeyboard, path))
        qDebug().noquote() << QStringLiteral("DeviceHandler: %1 loaded into %2").arg(path, entry.name);
    else
        qWarning().noquote() << QStringLiteral("DeviceHandler: %1 not loaded into %2; its assignments stay")
                                    .arg(path, entry.name);
    // Rebuilt after a failure too; the list then shows the assignments that stayed.
    rebuildAssignmentList();
}

void AssignmentOperator::saveFile(const QString& path)
{
    vyr::ref_ptr<ControllerDeviceHandler> handler = m_handler.lock();
    Entry entry;
    if (!handler || !selectedEntry(entry))
        return;
    if (handler->saveAssignmentFile(entry.device, entry.isKeyboard, path))
        qDebug().noquote() << QStringLiteral("DeviceHandler: assignments of %1 saved to %2").arg(entry.name, path);
    else
        qWarning().noquote() << QStringLiteral("DeviceHandler: assignments of %1 not saved to %2").arg(entry.name, path);
    rebuildAssignmentList();
}

void AssignmentOperator::resetToPreset()
{
    vyr::ref_ptr<ControllerDeviceHandler> handler = m_handler.lock();
    Entry entry;
    if (!handler || !selectedEntry(entry))
        return;
    if (!handler->loadPresetAssignments(entry.device, entry.isKeyboard))
        qWarning().noquote() << QStringLiteral("DeviceHandler: no preset loaded for %1; its assignments stay")
                                    .arg(entry.name);
    rebuildAssignmentList();
}

void AssignmentOperator::clearSelected()
{
    {
        std::lock_guard<std::recursive_mutex> lock(m_entriesMutex);
        Entry entry;
        if (!selectedEntryLocked(entry))
            return;
        entry.device->clearAssignments(false);
    }
    rebuildAssignmentList();
}

void AssignmentOperator::applyOutputClearName(const QString& text)
{
    Entry entry;
    if (selectedEntry(entry)) {
        // The text is a message name and a second part for the handler, parted by one comma. Empty
        // parts are kept so that "name," counts as two parts and fails on its empty second one;
        // "a,b,c" gives three and is ignored as well.
        const QStringList parts = text.split(QLatin1Char(','), Qt::KeepEmptyParts);
        vyr::ref_ptr<ControllerDeviceHandler> handler = m_handler.lock();
        auto* midi = entry.isKeyboard ? nullptr : dynamic_cast<MIDIDevice*>(entry.device);
        if (parts.size() == 2 && !parts[0].isEmpty() && !parts[0].contains(QLatin1String("Empty"))
            && !parts[1].isEmpty() && handler && midi)
            handler->applyOutputMessageToTranslator(midi, parts[0], parts[1]);
    }
    // Reached for refused texts too: the choice goes back to its first entry and the selection
    // text is emptied, ready for the next one.
    if (vyr::ref_ptr<StringListTranslator> t = m_outputClearNames->translator<StringListTranslator>())
        t->setIndex(0);
    setText(m_outputClearSelection, QString());
}

// ---- the grouped list

int32_t AssignmentOperator::deckFlagsOfPath(const QString& path)
{
    if (path.contains(QLatin1String("NoOperation")))
        return NoOperationFlag;
    static const QRegularExpression deck(QStringLiteral("/Deck(\\d)"));
    const QRegularExpressionMatch m = deck.match(path);
    if (!m.hasMatch())
        return NoDeckFlag;
    const int digit = m.captured(1).toInt();
    return digit >= 1 && digit <= 4 ? Deck1Flag << (digit - 1) : NoDeckFlag;
}

// Sorts a path into its category and turns the argument into the text shown, so a caller that
// still needs the path passes a copy. "/Engine/Deck/Deck1/Volume" loses "/Engine/" and "Deck/" and
// becomes "Deck1 - Volume" in Engine.
int32_t AssignmentOperator::categoryOfPath(QString& path)
{
    const QString engine = QStringLiteral("/Engine/");
    const QString devicesControl = QStringLiteral("/Engine/ControllerDevicesControl/");
    const QString controlStates = QStringLiteral("/Engine/ControlStates/");
    const QString browser = QStringLiteral("/Engine/Browser/");
    int32_t category = Other;
    // The order of the tests matters: the browser, deck switch and control state paths also begin
    // with "/Engine/", so the general engine test must come last among them, and the deck switch
    // test before the one for its parent node.
    if (has(path, NoOperationPath)) {
        path = QStringLiteral("Unassigned");
        category = Unassigned;
    } else if (has(path, "/Engine/Browser/")) {
        path.remove(browser);
        category = Browser;
    } else if (has(path, "/Engine/ControllerDevicesControl/") && has(path, "DeckSwitch")) {
        path.remove(devicesControl);
        category = DeckSwitch;
    } else if (has(path, "/Engine/ControlStates/")) {
        path.remove(controlStates);
        category = ControlStates;
    } else if (has(path, "/Engine/ControllerDevicesControl/")) {
        path.remove(engine);
        category = Other;
    } else if (path.startsWith(QLatin1String("/GUI/"), Qt::CaseInsensitive)) {
        path.remove(QStringLiteral("/GUI/"));
        category = GUI;
    } else if (path.startsWith(engine, Qt::CaseInsensitive)) {
        path.remove(engine);
        path.remove(QStringLiteral("Deck/"));
        path.remove(QStringLiteral("Mixer/"));
        category = Engine;
    } else {
        // A path of no known kind is returned as it is, with its slashes.
        return Other;
    }
    path.replace(QLatin1Char('/'), QStringLiteral(" - "));
    return category;
}

// Moves a member's deck flag into the range of headline flags for its direction: an input with
// Deck1Flag << 2 gives FirstInputGroupFlag << 2. This relies on the headline flags following the
// deck flags bit for bit. The lowest deck bit wins, and flags without a direction or a deck bit
// give 0.
int32_t AssignmentOperator::headlineFlagOf(int32_t flags)
{
    int32_t first = 0;
    if (flags & InputFlag)
        first = FirstInputGroupFlag;
    else if (flags & OutputFlag)
        first = FirstOutputGroupFlag;
    else
        return 0;
    for (int i = 0; i < 5; ++i)
        if (flags & (Deck1Flag << i))
            return first << i;
    return 0;
}

// Works in two steps: it copies the selected device's assignments into members under the lock,
// then writes one record per member, one headline per group in use and finally the list that names
// them.
void AssignmentOperator::rebuildAssignmentList()
{
    if (!m_map || !m_assignments)
        return;
    if (!onOwnerThread()) {
        rebuildSoon(PendingList);
        return;
    }
    std::vector<Member> members;
    bool known = false;
    {
        std::lock_guard<std::recursive_mutex> lock(m_entriesMutex);
        Entry entry;
        if (!selectedEntryLocked(entry))
            return;
        auto add = [&](const Assignment* a, const QString& path, uint8_t kind) {
            if (a->tellsExpression())
                return; // hidden: learned buttons and snapshot triggers
            Member m;
            m.text = path;
            m.kind = kind;
            // The flags are read from the full path, since categoryOfPath shortens the copy in
            // m.text and would take the deck or the no-operation name out of it.
            m.flags = deckFlagsOfPath(path) | (kind == MIDIOutputKind ? OutputFlag : InputFlag);
            m.groupBit = headlineFlagOf(m.flags);
            m.category = categoryOfPath(m.text);
            m.propertyPath = a->nodePath();
            a->numbers(&m.deviceNumber, &m.number);
            members.push_back(m);
        };
        if (entry.isKeyboard) {
            if (auto* keys = dynamic_cast<KeyboardDevice*>(entry.device)) {
                known = true;
                for (KeyInputAssignment* a : keys->assignments())
                    add(a, a->destinationPath(), KeyInputKind);
            }
        } else if (auto* midi = dynamic_cast<MIDIDevice*>(entry.device)) {
            known = true;
            for (MIDIInputAssignment* a : midi->inputAssignments())
                add(a, a->destinationPath(), MIDIInputKind);
            for (Assignment* a : midi->outputAssignmentList())
                if (auto* o = dynamic_cast<OutputAssignment*>(a))
                    add(o, o->sourcePath(), MIDIOutputKind);
        }
    }
    // A device of neither expected type and one with nothing to show both get an empty list.
    if (!known || members.empty()) {
        m_assignments->setValue(makeChildListState(), true);
        return;
    }

    const QByteArray base = path();
    constexpr int GroupCount = int(std::size(GroupTitles));
    QStringList groupPaths[GroupCount];
    int32_t groupBits[GroupCount] = {};
    // Records are numbered in the device's order across all groups and written over on each
    // rebuild, so a record path names a row of the current list and not a lasting assignment.
    for (size_t n = 0; n < members.size(); ++n) {
        const Member& m = members[n];
        const QByteArray recordPath = base + "/AssignmentInfo" + QByteArray::number(qulonglong(n));
        m_map->property(recordPath)->setValue(
            makeAssignmentInfoState(m.text, m.number, uint8_t(m.deviceNumber), m.kind, m.flags), true);
        const int g = groupOf(m);
        groupPaths[g] << QString::fromUtf8(recordPath);
        // Collects the deck bits of the whole group: an input on deck 1 and an output on deck 2
        // together give FirstInputGroupFlag | FirstOutputGroupFlag << 1.
        groupBits[g] |= m.groupBit;
    }
    QStringList list;
    int k = 0;
    for (int g = 0; g < GroupCount; ++g) {
        // An empty group gets no headline and uses up no number: with only Engine and GUI filled,
        // their headlines are AssignmentHeadline0 and AssignmentHeadline1.
        if (groupPaths[g].isEmpty())
            continue;
        // The two groups of new assignments carry NewGroupFlag in place of deck bits.
        const int32_t flags = HeadlineFlag | (g < 2 ? NewGroupFlag : groupBits[g]);
        const QByteArray headlinePath = base + "/AssignmentHeadline" + QByteArray::number(k++);
        // The number -1 and HeadlineKind in place of a device number mark a record that stands for
        // no assignment.
        m_map->property(headlinePath)
            ->setValue(makeAssignmentInfoState(QString::fromLatin1(GroupTitles[g]), -1, HeadlineKind, HeadlineKind,
                                               flags),
                       true);
        list << QString::fromUtf8(headlinePath) << groupPaths[g];
    }
    // Written last, so that a reaction to the list finds the records and headlines it names
    // already filled.
    m_assignments->setValue(makeChildListStateFromList(list), true);
}

// ---- accessors

int32_t AssignmentOperator::selectedIndex() const
{
    return m_selectedIndex.load();
}

int32_t AssignmentOperator::nextNumber() const
{
    return m_nextNumber.load();
}

// The names are in the order of registration, the same order that selectedIndex counts in.
QStringList AssignmentOperator::deviceNames() const
{
    std::lock_guard<std::recursive_mutex> lock(m_entriesMutex);
    QStringList names;
    for (const Entry& e : m_entries)
        names << e.name;
    return names;
}

// Null when no entry matches the selected index. The lock is released before the pointer is
// returned.
ControllerDevice* AssignmentOperator::selectedDevice() const
{
    Entry entry;
    return selectedEntry(entry) ? entry.device : nullptr;
}
