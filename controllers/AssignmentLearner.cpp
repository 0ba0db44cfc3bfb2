/*
 * Runs the learning of controller assignments: a path written to one of the observed learn
 * properties arrives in stateChanged, is stored with its companions in m_targets and is handed to
 * the registered devices with fresh assignment numbers. Writing an empty path cancels. The end
 * calls optionally delete what was learned, stop the devices, empty the properties and refresh the
 * editor. Devices also call in here to configure a learned output or to fill an assignment from
 * the default assignments file. m_mutex guards targets, editor and file path, and is released
 * before calling out; m_devicesMutex is held during device calls, and m_numberMutex may be taken
 * inside it.
 */
#include "controllers/AssignmentLearner.h"

#include "controllers/AssignmentOperator.h"
#include "controllers/ControllerDevice.h"
#include "controllers/GuardedXml.h"
#include "controllers/InputAssignmentTranslatorInterface.h"
#include "controllers/MIDIInputAssignment.h"
#include "controllers/MIDIInputAssignmentTranslator.h"
#include "controllers/MIDIOutputAssignment.h"
#include "controllers/MIDIOutputAssignmentTranslator.h"
#include "state/StateMap.h"
#include "translators/AssignmentTranslator.h"
#include "translators/IntegerTranslator.h"
#include "translators/StringListTranslator.h"
#include "translators/StringTranslator.h"

#include <QDebug>
#include <QDir>
#include <QDomDocument>
#include <QDomElement>

#include <algorithm>
#include <limits>

namespace {

const char* const DeckSwitchLeftPath = "/Engine/ControllerDevicesControl/DeckSwitchLeft";
const char* const DeckSwitchRightPath = "/Engine/ControllerDevicesControl/DeckSwitchRight";

// Searches all levels below the node, not just its children, and takes the first match in document
// order. No match, or a node that is neither document nor element, gives a null element, which
// callers test with isNull().
QDomElement firstElement(const QDomNode& below, const QString& name)
{
    // A document is not an element, so toElement() on it would give a null element and an empty
    // list; hence the two branches.
    const QDomNodeList list = below.isDocument() ? below.toDocument().elementsByTagName(name)
                                                 : below.toElement().elementsByTagName(name);
    return list.isEmpty() ? QDomElement() : list.at(0).toElement();
}

// "Deck%1" found after the first character of text: the first such place, or -1.
int deckAfterStart(const QString& text, const QString& deck)
{
    // Only the first occurrence is looked at: "Deck1" at index 0 gives -1 even if another "Deck1"
    // follows later in the text.
    const int at = text.indexOf(deck);
    return at > 0 ? at : -1;
}

} // namespace

AssignmentLearner::AssignmentLearner(vyr::INode* parent, StateMap* map) : ZorletNode(parent, "AssignmentLearner", map)
{
    // Properties created with these flags are the ones stateChanged reacts to. The shift, output
    // and button type properties below lack Observe: they are read at the moment a learn path
    // changes, so they have to be set before it.
    const int observed = Observe | Force;
    createPropertyFlags(m_learnPath, "LearnPath", makeStringState(""), observed);
    createPropertyFlags(m_learnPathOnlyContValue, "LearnPathOnlyContValue", makeStringState(""), observed);
    createPropertyFlags(m_learnPathOnlyOnOffValue, "LearnPathOnlyOnOffValue", makeStringState(""), observed);
    createPropertyFlags(m_learnPathShift, "LearnPathShift", makeStringState(""), Force);
    createPropertyFlags(m_learnPathShiftOnlyContValue, "LearnPathShiftOnlyContValue", makeStringState(""), Force);
    createPropertyFlags(m_learnPathOutput, "LearnPathOutput", makeStringState(""), Force);
    createPropertyFlags(m_learnButtonType, "LearnButtonType",
                        makeStringListStateFromString(0, 0, "Normal,Inc,Dec,IncDecViaShift,DecIncViaShift"), Force);
    createPropertyFlags(m_clearNames, "TestDaClearNames", makeStringState("Clear Name"), Force);
    createPropertyFlags(
        m_learnActionCurrentId, "LearnActionCurrentId",
        makeIntegerState(-1, std::numeric_limits<int32_t>::min(), std::numeric_limits<int32_t>::max()), Force);
    createPropertyFlags(m_learnToDedicated, "LearnToDedicatedAssignment", makeStringState(""), observed);
    createPropertyFlags(m_learnKeyToDedicated, "LearnKeyToDedicatedAssignment", makeStringState(""), observed);
    createPropertyFlags(m_learnCodeToDedicated, "LearnCodeToDedicatedAssignment", makeStringState(""), observed);
    createPropertyFlags(m_learnSnapShot, "LearnSnapShot", makeStringState(""), observed);

    // Without a map both deck properties stay null. The deck indexes that learnedDeckSide compares
    // are stored in stateChanged, not read here.
    if (map) {
        m_deckSwitchLeft = map->property(DeckSwitchLeftPath);
        m_deckSwitchRight = map->property(DeckSwitchRightPath);
        m_deckSwitchLeft->addObserver(this);
        m_deckSwitchRight->addObserver(this);
    }
}

AssignmentLearner::~AssignmentLearner()
{
    // Runs in the destructor body, while the property members that stateChanged compares against
    // still exist.
    stopObserving();
}

void AssignmentLearner::setDefaultAssignmentsPath(const QString& folder)
{
    // The getter returns a copy under the same lock, so the folder may change while another thread
    // is about to read the defaults; that lookup then uses either the old or the new path whole.
    std::lock_guard<std::mutex> lock(m_mutex);
    m_defaultAssignmentsFile = QDir(folder).filePath(QStringLiteral("DefaultAssignments.xml"));
}

QString AssignmentLearner::defaultAssignmentsFile() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_defaultAssignmentsFile;
}

void AssignmentLearner::setAssignmentOperator(AssignmentOperator* editor)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_editor = vyr::ref_ptr<AssignmentOperator>(editor);
}

void AssignmentLearner::refreshEditor()
{
    // The reference is copied under the lock and used after it is released: the editor stays alive
    // even if setAssignmentOperator replaces it meanwhile, and refresh() may call back into
    // methods that take m_mutex.
    vyr::ref_ptr<AssignmentOperator> editor;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        editor = m_editor;
    }
    if (editor)
        editor->refresh();
}

// ---- devices

void AssignmentLearner::registerDevice(ControllerDevice* device)
{
    if (!device)
        return;
    std::lock_guard<std::recursive_mutex> lock(m_devicesMutex);
    m_devices.push_back(device);
    // unique() drops only neighbouring duplicates: registering A, A leaves one entry, while A, B,
    // A keeps both entries of A.
    m_devices.erase(std::unique(m_devices.begin(), m_devices.end()), m_devices.end());
}

void AssignmentLearner::unregisterDevice(ControllerDevice* device)
{
    if (!device)
        return;
    std::lock_guard<std::recursive_mutex> lock(m_devicesMutex);
    // Removes every entry of the device, so one call is enough however often it was registered.
    m_devices.erase(std::remove(m_devices.begin(), m_devices.end(), device), m_devices.end());
}

std::vector<ControllerDevice*> AssignmentLearner::devices() const
{
    std::lock_guard<std::recursive_mutex> lock(m_devicesMutex);
    return m_devices;
}

// The lock is held for the whole walk, so another thread cannot unregister a device while it is
// being called. It is recursive because f may register or unregister devices on this thread.
void AssignmentLearner::forEachDevice(const std::function<void(ControllerDevice&)>& f)
{
    std::lock_guard<std::recursive_mutex> lock(m_devicesMutex);
    // Walks a copy, since an unregister from inside f would invalidate iterators into m_devices. A
    // device registered during the walk is not visited.
    const std::vector<ControllerDevice*> list = m_devices;
    for (size_t i = 0; i < list.size(); ++i) {
        // A call may unregister a device on this thread (the lock is ours):
        // skip one that went meanwhile.
        if (std::find(m_devices.begin(), m_devices.end(), list[i]) == m_devices.end())
            continue;
        // A device registered twice but not in a row is asked once per entry,
        // as it stands in the list.
        f(*list[i]);
    }
}

// Reserves count consecutive numbers that none of the given devices uses and moves m_nextId past
// them. With count 2, m_nextId 10 and number 11 in use, block 10-11 is refused, 12-13 is returned
// and the next search starts at 14. An empty device list accepts the first block.
int32_t AssignmentLearner::takeBlock(const std::vector<int32_t>& deviceNumbers, int32_t count)
{
    // Held from reading m_nextId to storing it, so two callers cannot be given the same block.
    std::lock_guard<std::mutex> lock(m_numberMutex);
    int32_t first = m_nextId.load();
    for (;;) {
        bool free = true;
        for (int32_t device : deviceNumbers)
            for (int32_t i = 0; i < count && free; ++i)
                free = !ControllerDevice::assignmentNumberInUse(stateMap().get(), device, first + i);
        // The search stops near the top of the range. Stepping on only from first <= max - 2 *
        // count keeps both the next block and the stored first + count within int32_t.
        if (free || first > std::numeric_limits<int32_t>::max() - 2 * count)
            break;
        first += count;
    }
    m_nextId.store(first + count);
    return first;
}

// ---- property reactions

QString AssignmentLearner::textOf(const vyr::ref_ptr<Property>& property)
{
    // A null property or translator reads as an empty string, which the callers treat the same as
    // a cancelled learn.
    vyr::ref_ptr<Translator> t = property ? property->translator() : nullptr;
    return t ? t->string() : QString();
}

void AssignmentLearner::setText(const vyr::ref_ptr<Property>& property, const QString& text)
{
    // Does nothing when the property is null or its translator is not a string one.
    if (vyr::ref_ptr<StringTranslator> t = property ? property->translator<StringTranslator>() : nullptr)
        t->setString(text);
}

AssignmentLearner::Targets AssignmentLearner::targets() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_targets;
}

// Collects the companion values, records the targets and then starts or cancels. The targets are
// kept because deleteLearnTargetAssignments needs them later, when the properties may have
// changed.
void AssignmentLearner::learnFromProperty(const QString& path, Property* shiftProperty, int32_t kind)
{
    vyr::ref_ptr<Property> shift(shiftProperty);
    const QString shiftPath = textOf(shift);
    const QString outputPath = textOf(m_learnPathOutput);
    vyr::ref_ptr<StringListTranslator> buttonType =
        m_learnButtonType ? m_learnButtonType->translator<StringListTranslator>() : nullptr;
    {
        // Closed before learning starts or ends: both lead to code that takes this non-recursive
        // mutex again, such as refreshEditor.
        std::lock_guard<std::mutex> lock(m_mutex);
        m_targets.path = path;
        m_targets.shiftPath = shiftPath;
        m_targets.outputPath = outputPath;
    }
    if (path.isEmpty())
        escapeLearning();
    else
        learn(path, shiftPath, outputPath, kind, buttonType ? buttonType->index() : 0);
}

void AssignmentLearner::stateChanged(Property* property)
{
    if (property == m_learnPath.get()) {
        learnFromProperty(textOf(m_learnPath), m_learnPathShift.get(), LearnKind::Any);
    } else if (property == m_learnPathOnlyContValue.get()) {
        learnFromProperty(textOf(m_learnPathOnlyContValue), m_learnPathShiftOnlyContValue.get(),
                          LearnKind::Continuous);
    } else if (property == m_learnPathOnlyOnOffValue.get()) {
        // Shares the plain shift property with LearnPath; the continuous variant above has a shift
        // property of its own.
        learnFromProperty(textOf(m_learnPathOnlyOnOffValue), m_learnPathShift.get(), LearnKind::Buttons);
    } else if (property == m_learnToDedicated.get()) {
        learnToDedicatedAssignment(textOf(m_learnToDedicated), LearnDeviceKind::MIDI);
    } else if (property == m_learnKeyToDedicated.get()) {
        learnToDedicatedAssignment(textOf(m_learnKeyToDedicated), LearnDeviceKind::KeyCode);
    } else if (property == m_learnCodeToDedicated.get()) {
        learnToDedicatedAssignment(textOf(m_learnCodeToDedicated), LearnDeviceKind::ScanCode);
    } else if (property == m_learnSnapShot.get()) {
        const QString path = textOf(m_learnSnapShot);
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_targets.snapshotPath = path;
        }
        m_snapshotLearning.store(true);
        // One trigger number for every device; an empty path ends the
        // devices' learn and takes none.
        int32_t number = m_nextId.load();
        if (!path.isEmpty()) {
            std::vector<int32_t> numbers;
            for (ControllerDevice* d : devices())
                numbers.push_back(d->deviceNumber());
            // Unlike learn(), which takes a block per device, the snapshot number is shared, so it
            // has to be free on all the devices at once.
            number = takeBlock(numbers, SnapshotBlock);
        }
        forEachDevice([&](ControllerDevice& d) { d.setButtonLearnTarget(path, number); });
        if (path.isEmpty())
            m_snapshotLearning.store(false);
    } else if (property == m_deckSwitchLeft.get() || property == m_deckSwitchRight.get()) {
        // The stored index is 0-based: deck 1 is 0 and deck 4 is 3, as learnedDeckSide expects.
        vyr::ref_ptr<StringListTranslator> list = property->translator<StringListTranslator>();
        if (list)
            (property == m_deckSwitchLeft.get() ? m_leftDeckIndex : m_rightDeckIndex).store(list->index());
    }
}

// ---- learning

void AssignmentLearner::learn(const QString& path, const QString& shiftPath, const QString& outputPath,
                              int32_t learnKind, int32_t buttonType)
{
    qDebug().noquote() << "Learner: learn" << path << "LEARN";
    m_learning.store(true);
    forEachDevice([&](ControllerDevice& d) {
        // Each device gets its own block, checked against that device's numbers alone. takeBlock
        // locks m_numberMutex while m_devicesMutex is held, so the two must not be taken in the
        // opposite order.
        d.setLearnTarget(path, shiftPath, outputPath, takeBlock({d.deviceNumber()}, LearnBlock), learnKind, buttonType);
    });
    qDebug().noquote() << "Learner: learn" << path << "LEARN DONE";
}

void AssignmentLearner::endLearning(bool deleteExisting)
{
    // Has to come first: the deletion looks at m_learning and at m_targets, and both are lost once
    // the flag is cleared and the properties are emptied.
    if (deleteExisting)
        deleteLearnTargetAssignments();
    // Cleared before the properties are emptied. An emptied learn path leads through stateChanged
    // to escapeLearning, which calls this method again while the flag is still set.
    m_learning.store(false);
    forEachDevice([](ControllerDevice& d) { d.stopLearning(); });
    for (const vyr::ref_ptr<Property>* p : {&m_learnPath, &m_learnPathShift, &m_learnPathOutput,
                                            &m_learnPathOnlyContValue, &m_learnPathOnlyOnOffValue,
                                            &m_learnPathShiftOnlyContValue})
        setText(*p, QString());
    if (vyr::ref_ptr<StringListTranslator> t =
            m_learnButtonType ? m_learnButtonType->translator<StringListTranslator>() : nullptr)
        t->setIndex(0);
    refreshEditor();
}

void AssignmentLearner::endSnapshotLearning(bool deleteExisting)
{
    // Comes before the flag is cleared, because the deletion skips snapshot targets once
    // m_snapshotLearning is false.
    if (deleteExisting)
        deleteLearnTargetAssignments();
    setText(m_learnSnapShot, QString());
    m_snapshotLearning.store(false);
    // Also when the property was empty already (a device was told directly).
    const int32_t next = m_nextId.load();
    forEachDevice([next](ControllerDevice& d) { d.setButtonLearnTarget(QString(), next); });
    refreshEditor();
}

void AssignmentLearner::deleteLearnTargetAssignments()
{
    // Works on a copy, so m_mutex is not held while the devices remove assignments. The two flags
    // decide which targets count; with neither set nothing is removed.
    const Targets t = targets();
    if (m_learning.load())
        forEachDevice([&](ControllerDevice& d) { d.removeAssignmentsForDestination(t.path, t.shiftPath, t.outputPath); });
    if (m_snapshotLearning.load())
        forEachDevice([&](ControllerDevice& d) { d.removeAssignmentsForDestination(t.snapshotPath, {}, {}); });
}

// Cancels whatever is running, plain or snapshot learn, and keeps the assignments made so far.
// With neither running it only resets the current action id to -1.
void AssignmentLearner::escapeLearning()
{
    if (vyr::ref_ptr<IntegerTranslator> id =
            m_learnActionCurrentId ? m_learnActionCurrentId->translator<IntegerTranslator>() : nullptr)
        id->setValue(-1);
    if (m_learning.load()) {
        endLearning(false);
        // Taken only after endLearning, which locks m_mutex itself through refreshEditor and would
        // otherwise block on it.
        std::lock_guard<std::mutex> lock(m_mutex);
        m_targets.path.clear();
        m_targets.shiftPath.clear();
        m_targets.outputPath.clear();
    }
    if (m_snapshotLearning.load()) {
        // Emptying the property is also what tells the devices: stateChanged passes them the empty
        // path as button learn target.
        setText(m_learnSnapShot, QString());
        m_snapshotLearning.store(false);
        refreshEditor();
        std::lock_guard<std::mutex> lock(m_mutex);
        m_targets.snapshotPath.clear();
    }
}

void AssignmentLearner::propertyDeleted(const QString& path)
{
    forEachDevice([&](ControllerDevice& d) { d.removeAssignmentsWithPath(path); });
}

void AssignmentLearner::learnToDedicatedAssignment(const QString& path, int32_t kind)
{
    vyr::ref_ptr<Translator> translator;
    vyr::ref_ptr<StateMap> map = stateMap();
    // An empty path, a missing map or a property without an AssignmentTranslator leaves the
    // assignment null, and the devices are then given null for this kind. The translator reference
    // keeps the object alive during the loop.
    if (!path.isEmpty() && map)
        translator = map->property(path)->translator();
    auto* assignment = dynamic_cast<AssignmentTranslator*>(translator.get());
    forEachDevice([&](ControllerDevice& d) { d.selectLearnAssignment(assignment, kind); });
}

void AssignmentLearner::dedicatedLearnDone()
{
    setText(m_learnToDedicated, QString());
    setText(m_learnKeyToDedicated, QString());
    setText(m_learnCodeToDedicated, QString());
    // Gives null for all three kinds directly, whichever of them was being learned, rather than
    // relying on the property changes above.
    forEachDevice([](ControllerDevice& d) {
        for (int32_t kind : {LearnDeviceKind::MIDI, LearnDeviceKind::KeyCode, LearnDeviceKind::ScanCode})
            d.selectLearnAssignment(nullptr, kind);
    });
    refreshEditor();
}

void AssignmentLearner::setControlClearName(const QString& text)
{
    setText(m_clearNames, text);
}

// ---- services for the devices

MIDIOutputAssignment* AssignmentLearner::configureLearnedOutput(MIDIInputAssignment* input,
                                                                MIDIOutputAssignment* output, int32_t outputIndex,
                                                                bool explicitOutput)
{
    // The returned output is the one to use; null means there is none. Null does not mean
    // untouched: for a note input, type and channel may already have been set before the button
    // interaction rules it out.
    if (!input || !output)
        return nullptr;
    const MIDIInputSettings s = input->settings();
    // Channels are 0-based throughout; a listener on any channel answers on the first.
    const int32_t channel = std::clamp(s.inputChannel, 0, 15);
    auto set = [&](int32_t type) {
        output->setOutput(type, outputIndex, channel);
        return output;
    };
    // An output the user named shows its value whatever the control type or button interaction;
    // only notes and control changes can be answered.
    if (explicitOutput) {
        output->setMode(MIDIOutputMode::ShowValue);
        if (s.inputType == MIDIMessageKind::Note)
            return set(MIDIOutputKind::NoteOnOff);
        if (s.inputType == MIDIMessageKind::ControlChange)
            return set(MIDIOutputKind::ControlChange);
        return nullptr;
    }
    switch (s.inputType) {
    case MIDIMessageKind::ControlChange:
        set(MIDIOutputKind::ControlChange);
        output->setMode(MIDIOutputMode::ShowValue);
        return output;
    case MIDIMessageKind::Note:
        break;
    default:
        return nullptr;
    }
    set(MIDIOutputKind::NoteOnOff);
    if (s.controllerType == MIDIControllerType::OnOffSwitch) {
        output->setMode(MIDIOutputMode::ShowValue);
        return output;
    }
    // The interaction is considered only for buttons; a note input of another controller type gets
    // no output.
    if (s.controllerType != MIDIControllerType::Button)
        return nullptr;
    switch (s.buttonInteraction) {
    case ButtonInteractionType::IncValue:
        output->setMode(MIDIOutputMode::FlashOnIncrement);
        return output;
    case ButtonInteractionType::DecValue:
        output->setMode(MIDIOutputMode::FlashOnDecrement);
        return output;
    case ButtonInteractionType::ResetValue:
        output->setMode(MIDIOutputMode::FlashOnReset);
        return output;
    case ButtonInteractionType::HoldAction:
    case ButtonInteractionType::SetToValue:
    case ButtonInteractionType::ToggleValues:
        output->setMode(MIDIOutputMode::ShowValue);
        return output;
    case ButtonInteractionType::TriggerAction:
    case ButtonInteractionType::ToggleDefaultAndLast:
    case ButtonInteractionType::HoldValue:
        // The controller lights these itself from the direct feedback index.
        input->setDirectFeedbackIndex(outputIndex);
        return nullptr;
    default:
        return nullptr;
    }
}

// Returns the side when the path's deck is the one now selected on that side, otherwise 0. For
// side 1 and "/Engine/Deck2/Play" the result is 1 if the left index is 1, and 0 if it is 0. Decks
// 1 and 2 count for the left side, 3 and 4 for the right, and the deck part may not open the path.
int32_t AssignmentLearner::learnedDeckSide(int32_t side, const QString& path) const
{
    if (side <= 0)
        return 0;
    const int32_t left = m_leftDeckIndex.load();
    const int32_t right = m_rightDeckIndex.load();
    if (side == 1 && ((path.indexOf(QLatin1String("/Deck1")) > 0 && left == 0)
                      || (path.indexOf(QLatin1String("/Deck2")) > 0 && left == 1)))
        return 1;
    if (side == 2 && ((path.indexOf(QLatin1String("/Deck3")) > 0 && right == 2)
                      || (path.indexOf(QLatin1String("/Deck4")) > 0 && right == 3)))
        return 2;
    return 0;
}

// ---- default assignments

bool AssignmentLearner::readDefaults(QDomDocument& doc) const
{
    // Read anew for every lookup: the user may edit the file between learns.
    switch (readGuardedXml(defaultAssignmentsFile(), doc, "Learner")) {
    case GuardedXmlResult::Ok:
        return true;
    case GuardedXmlResult::CannotOpen:
        qDebug().noquote() << "Learner: Cannot open DefaultAssignments.xml !";
        return false;
    default:
        qDebug().noquote() << "Learner: Cannot init DefaultAssignments dom document!";
        return false;
    }
}

// Looks up element name, kindTag and valueClass in turn, using DefaultPath where the target has no
// entry. Null means nothing was found and the assignment is unchanged, since readXml is the last
// step.
Assignment* AssignmentLearner::applyDefaultAssignment(Assignment* assignment, const QString& kindTag,
                                                      const QString& targetPath, const QString& valueClass)
{
    if (!assignment || kindTag.isEmpty() || targetPath.isEmpty() || valueClass.isEmpty())
        return nullptr;
    // A second lookup, from another thread or from within this one, does not wait but returns null
    // at once.
    if (m_lookupBusy.test_and_set())
        return nullptr;
    // Releases the flag on each of the returns below; a flag left set would make all later lookups
    // return null.
    struct Clear
    {
        std::atomic_flag& flag;
        ~Clear() { flag.clear(); }
    } clear{m_lookupBusy};

    QDomDocument doc(QStringLiteral("DefaultAssignmentDoc"));
    if (!readDefaults(doc))
        return nullptr;

    // Element names cannot contain slashes, so "/Engine/Deck2/Play" becomes "EngineDeck2Play", and
    // the loop below turns that into "EngineDeckNPlay" with deck 2. One entry in the file thus
    // serves all four decks. If several deck numbers occur, the highest one is kept in deck.
    QString plainName = targetPath;
    plainName.remove(QLatin1Char('/')).remove(QLatin1Char('\\'));
    QString name = plainName;
    int32_t deck = 0;
    for (int32_t d = 1; d <= 4; ++d) {
        const QString deckText = QStringLiteral("Deck%1").arg(d);
        const int at = deckAfterStart(name, deckText);
        if (at > 0) {
            name.replace(at, deckText.size(), QStringLiteral("DeckN"));
            deck = d;
        }
    }

    const QDomElement fallback = firstElement(doc, QStringLiteral("DefaultPath"));
    QDomElement kind;
    const QDomElement target = firstElement(doc, name);
    if (!target.isNull())
        kind = firstElement(target, kindTag);
    // First fallback: the target is absent or has no entry of this kind, so the whole kind is
    // taken from DefaultPath.
    if (kind.isNull() && !fallback.isNull())
        kind = firstElement(fallback, kindTag);
    if (kind.isNull())
        return nullptr;
    QDomElement chosen = firstElement(kind, valueClass);
    // Second fallback: the target has the kind but not this value class, so just the class is
    // taken from DefaultPath.
    if (chosen.isNull() && !fallback.isNull()) {
        const QDomElement fallbackKind = firstElement(fallback, kindTag);
        if (!fallbackKind.isNull())
            chosen = firstElement(fallbackKind, valueClass);
    }
    if (chosen.isNull())
        return nullptr;

    qDebug().noquote() << QStringLiteral("Learner: Found Default Assignment for %1 %2 %3")
                              .arg(kindTag, plainName, valueClass);
    // Turns the placeholder back into the actual deck: with deck 2, a condition name
    // "/Engine/DeckN/Play" becomes "/Engine/Deck2/Play". This has to precede readXml, which is
    // given these elements.
    if (deck > 0) {
        const QDomNodeList conditions = chosen.elementsByTagName(QStringLiteral("Condition"));
        for (int i = 0; i < conditions.size(); ++i) {
            // QDomElement copies share one node, so setting the attribute on c changes chosen as
            // well. Only the document in memory is altered, not the file.
            QDomElement c = conditions.at(i).toElement();
            QString conditionName = c.attribute(QStringLiteral("Name"));
            const int at = deckAfterStart(conditionName, QStringLiteral("DeckN"));
            if (at > 0) {
                conditionName.replace(at, 5, QStringLiteral("Deck%1").arg(deck));
                c.setAttribute(QStringLiteral("Name"), conditionName);
            }
        }
    }
    assignment->readXml(chosen);
    return assignment;
}

// Returns the assignment it was given in every case, so the result does not tell whether an entry
// was found. There is no DefaultPath fallback and no deck replacement here: the element is read as
// it stands in the file.
Assignment* AssignmentLearner::applyNamedDefaultAssignment(Assignment* assignment, const QString& elementName)
{
    if (!assignment || elementName.isEmpty())
        return assignment;
    QDomDocument doc(QStringLiteral("DefaultAssignmentDoc"));
    if (!readDefaults(doc))
        return assignment;
    const QDomElement element = firstElement(doc, elementName);
    if (!element.isNull()) {
        qDebug().noquote() << QStringLiteral("Learner: Found Default Assignment for %1").arg(elementName);
        assignment->readXml(element);
    }
    return assignment;
}
