/*
 * Turns key presses and releases into calls on the assignments filed under that key, after giving
 * a running learn the chance to take the event. m_assignments owns the assignments, while m_keyMap
 * is an index over the same pointers, so a change of key or membership has to be followed by
 * rebuildAssignmentTables. The learn setters arm a mode, the matching learn step builds or alters
 * an assignment on the next suitable key, and the learner is then told that the learn is over. The
 * void operations that touch these lists first pass through postedElsewhere, which moves a call
 * from another thread to the device's idle queue.
 */
#include "controllers/KeyboardDevice.h"

#include "controllers/AssignmentLearner.h"
#include "controllers/KeyInputAssignment.h"
#include "core/ZorletTimer.h"
#include "state/StateMap.h"
#include "translators/StringListTranslator.h"

#include <QDebug>

#include <algorithm>

namespace {

// Keys a destination or button learn leaves to their assignments.
bool passesOnInLearn(int32_t key)
{
    // The function keys have consecutive codes, so the default branch covers F1 to F12 with one
    // range test.
    switch (key) {
    case KeyboardDevice::KeyReturn:
    case KeyboardDevice::KeyEnter:
    case KeyboardDevice::KeyDelete:
    case KeyboardDevice::KeyShift:
    case KeyboardDevice::KeyControl:
    case KeyboardDevice::KeyAlt:
    case KeyboardDevice::KeyCapsLock:
        return true;
    default:
        return key >= KeyboardDevice::KeyF1 && key <= KeyboardDevice::KeyF12;
    }
}

// Keys a learn into a selected assignment leaves to their assignments.
bool passesOnInSelectedLearn(int32_t key)
{
    // Delete, Shift, Control, Alt and the function keys are absent here, so they can be learned
    // into a selected assignment although the other two learns pass them on.
    return key == KeyboardDevice::KeyEscape || key == KeyboardDevice::KeyBackspace || key == KeyboardDevice::KeyReturn
        || key == KeyboardDevice::KeyEnter || key == KeyboardDevice::KeyCapsLock;
}

// A missing controller gives an empty class name instead of a null dereference; the Shift twin's
// controller reaches this unchecked.
QString valueClassOf(const TargetController& controller)
{
    return controller ? QLatin1String(controller->valueClassName()) : QString();
}

} // namespace

// The constructing thread becomes the owner that later calls are compared with. The token holds a
// plain pointer back to the device; posted calls keep weak references to it, so they do not extend
// the device's life. Registration comes last, when the members are already initialised.
KeyboardDevice::KeyboardDevice(int32_t deviceNumber, const QString& deviceName, StateMap* map,
                               AssignmentLearner* learner, AssignmentOperator* editor, ZorletTimer* timer)
    : ControllerDevice(deviceNumber, deviceName, map, learner, editor),
      m_thread(std::this_thread::get_id()),
      m_timer(timer),
      m_token(std::make_shared<Token>(Token{this}))
{
    if (learner)
        learner->registerDevice(this);
}

KeyboardDevice::~KeyboardDevice()
{
    m_token.reset(); // posted calls that have not run yet find no device
    m_learnTarget = nullptr;
    // Not released: labels of telling destinations keep their key, marked stale.
    std::vector<KeyInputAssignment*> all;
    // Both containers are emptied before the first delete, so code reached from an assignment's
    // destructor finds no half-deleted entries in them.
    all.swap(m_assignments);
    m_keyMap.clear();
    for (KeyInputAssignment* a : all)
        delete a;
    if (AssignmentLearner* l = learner())
        l->unregisterDevice(this);
}

// Each caller starts with this and returns at once on true. True covers both a posted and a
// dropped call, so it does not promise that the work will happen. The closure runs later and must
// own copies of its arguments.
bool KeyboardDevice::postedElsewhere(const char* operation, std::function<void(KeyboardDevice&)> call)
{
    if (onOwnThread())
        return false;
    if (!m_timer) {
        qWarning().noquote() << QStringLiteral("KeyboardDevice: %1 called off the main thread without a timer; dropped")
                                    .arg(QLatin1String(operation));
        return true;
    }
    // If the device is gone when the idle call runs, lock() yields null and the call does nothing.
    std::weak_ptr<Token> token = m_token;
    m_timer->postToIdle([token, call] {
        if (std::shared_ptr<Token> t = token.lock())
            call(*t->device);
    });
    return true;
}

int32_t KeyboardDevice::keyValueOf(const KeyInputAssignment& assignment)
{
    // Key codes and scan codes share one number space in m_keyMap; useScanCode() on the assignment
    // tells which kind the number is.
    return assignment.key();
}

// ---- tables

void KeyboardDevice::rebuildAssignmentTables()
{
    if (postedElsewhere("rebuildAssignmentTables", [](KeyboardDevice& d) { d.rebuildAssignmentTables(); }))
        return;
    m_keyMap.clear();
    // Walking the owning list in order means that the assignments of one key are asked in list
    // order.
    for (KeyInputAssignment* a : m_assignments) {
        const int32_t value = keyValueOf(*a);
        // Zero or less means no usable key: the assignment stays owned and listed, but no event
        // can find it through the map.
        if (value > 0)
            m_keyMap[value].push_back(a);
    }
}

std::vector<KeyInputAssignment*> KeyboardDevice::assignments() const
{
    // The result is needed at once, so this call cannot be posted. An empty list therefore means
    // either no assignments or a refusal.
    if (!onOwnThread()) {
        qWarning("KeyboardDevice: assignments asked for off the main thread; refused");
        return {};
    }
    return m_assignments;
}

// ---- key events

void KeyboardDevice::handleKeyEvent(const KeyEvent& event, std::vector<KeyInputAssignment*>* acted)
{
    // The posted form leaves out acted, since the caller's vector may no longer exist when the
    // call runs. A caller on another thread gets nothing reported.
    if (postedElsewhere("handleKeyEvent", [event](KeyboardDevice& d) { d.handleKeyEvent(event); }))
        return;
    if (event.type != KeyEvent::KeyPress && event.type != KeyEvent::KeyRelease)
        return;
    bool consumed = false;
    // The learn steps see releases as well as presses. A step that returns false lets the event go
    // on to the normal lookup below.
    if (m_learnActive)
        consumed = destinationLearnStep(event.key, event.scanCode);
    if (m_learnTarget)
        consumed = selectedLearnStep(event.key, event.scanCode);
    if (m_buttonLearnActive)
        consumed = buttonLearnStep(event.key, event.scanCode);
    if (consumed)
        return;

    // The key code is tried first and the scan code only when the key code has no entry. For key
    // 32 with scan code 65, an assignment filed under 65 is reached only if nothing is filed under
    // 32.
    auto found = m_keyMap.find(event.key);
    bool byScanCode = false;
    if (found == m_keyMap.end()) {
        found = m_keyMap.find(event.scanCode);
        byScanCode = true;
        if (found == m_keyMap.end())
            return;
    }
    // Copied: an action may change the assignments of the key.
    const std::vector<KeyInputAssignment*> list = found->second;
    // A telling assignment shuts out the others only if its kind matches the way the list was
    // found. With a list found by key code, a telling assignment that uses scan codes does not
    // switch the filter on.
    const bool filter = std::any_of(list.begin(), list.end(), [&](KeyInputAssignment* a) {
        return a->tellsExpression() && a->useScanCode() == byScanCode;
    });
    const bool pressed = event.type == KeyEvent::KeyPress;
    for (KeyInputAssignment* a : list) {
        if (filter && !a->tellsExpression())
            continue;
        // Only addresses are compared, so a pointer to a deleted assignment is not dereferenced
        // here.
        if (std::find(m_assignments.begin(), m_assignments.end(), a) == m_assignments.end())
            continue; // deleted by an earlier action
        // keyEvent stands left of the && so that it runs even when acted is null.
        if (a->keyEvent(event.key, event.scanCode, pressed, event.autoRepeat) && acted)
            acted->push_back(a);
    }
}

// ---- learning into a selected assignment

void KeyboardDevice::selectLearnAssignment(AssignmentTranslator* translator, int32_t deviceKind)
{
    // The closure copies this reference, which keeps the translator alive until the posted call
    // has run.
    vyr::ref_ptr<AssignmentTranslator> held(translator);
    if (postedElsewhere("selectLearnAssignment",
                        [held, deviceKind](KeyboardDevice& d) { d.selectLearnAssignment(held.get(), deviceKind); }))
        return;
    // Tested before the target is cleared, so a MIDI selection leaves a keyboard selection as it
    // was.
    if (deviceKind == LearnDeviceKind::MIDI)
        return;
    // Cleared before the search: a null translator, or one that no assignment here owns, ends the
    // selection.
    m_learnTarget = nullptr;
    if (!translator)
        return;
    for (KeyInputAssignment* a : m_assignments) {
        if (a->ownsTranslator(translator)) {
            m_learnTarget = a;
            m_learnScanCode = deviceKind == LearnDeviceKind::ScanCode;
            return;
        }
    }
}

// Stores the pressed key in m_learnTarget and reports the learn as done. For key 32 with scan code
// 65, a scan code learn stores 65 and a key learn stores 32. False means the event was not taken
// and the selection still stands.
bool KeyboardDevice::selectedLearnStep(int32_t key, int32_t scanCode)
{
    AssignmentLearner* l = learner();
    if (!l || passesOnInSelectedLearn(key))
        return false;
    // A key without a scan code cannot be learned as one; the learn still ends.
    if (!(m_learnScanCode && scanCode <= 0)) {
        // The local copy stays usable for the remaining setters should one of them lead to
        // m_learnTarget being cleared.
        KeyInputAssignment* target = m_learnTarget;
        target->setUseScanCode(m_learnScanCode);
        target->setKey(m_learnScanCode ? scanCode : key);
        if (m_learnScanCode)
            target->setLearnCode(false);
        else
            target->setLearnKey(false);
        // The key value has changed, so until this rebuild the map still files the assignment
        // under its old number.
        rebuildAssignmentTables();
    }
    // m_learnTarget is not cleared by this step; selectLearnAssignment does that when called with
    // null or with a translator it does not find.
    l->dedicatedLearnDone();
    return true;
}

// ---- learning to a destination

void KeyboardDevice::setLearnTarget(const QString& destinationPath, const QString& shiftDestinationPath,
                                    const QString& feedbackSourcePath, int32_t nextAssignmentNumber,
                                    int32_t learnKind, int32_t buttonLearnMode)
{
    if (postedElsewhere("setLearnTarget", [=](KeyboardDevice& d) {
            d.setLearnTarget(destinationPath, shiftDestinationPath, feedbackSourcePath, nextAssignmentNumber,
                             learnKind, buttonLearnMode);
        }))
        return;
    // Keys cannot give a continuous control.
    if (!destinationPath.isEmpty() && learnKind != LearnKind::Continuous) {
        // Only a non-empty path with a kind other than Continuous arms the learn; any other call
        // disarms it and clears the paths.
        m_learnActive = true;
        m_learnPath = destinationPath;
        m_learnShiftPath = shiftDestinationPath;
        m_learnFeedbackPath = feedbackSourcePath;
        m_nextLearnNumber = nextAssignmentNumber;
        m_learnButtonMode = buttonLearnMode;
    } else {
        // m_nextLearnNumber is left alone, so nextLearnNumber() still tells how far the numbering
        // got.
        m_learnActive = false;
        m_learnPath.clear();
        m_learnShiftPath.clear();
        m_learnFeedbackPath.clear();
        m_learnButtonMode = 0;
    }
}

// Ends the destination learn only; a selected assignment and a button learn stay armed. The Shift
// path may remain, because arming again overwrites it.
void KeyboardDevice::stopLearning()
{
    if (postedElsewhere("stopLearning", [](KeyboardDevice& d) { d.stopLearning(); }))
        return;
    m_learnActive = false;
    m_learnPath.clear();
}

// The caller owns the result until it is put into m_assignments; the learn steps hold it in a
// unique_ptr so that early returns delete it.
KeyInputAssignment* KeyboardDevice::newAssignment(int32_t number)
{
    return new KeyInputAssignment(deviceNumber(), number, deviceName(), stateMap(), this);
}

// Builds an assignment for m_learnPath, and a twin for the Shift path if there is one, and puts
// them in place of what the key did before. Nothing enters m_assignments until both are set up, so
// a failure leaves the existing assignments untouched.
bool KeyboardDevice::destinationLearnStep(int32_t key, int32_t scanCode)
{
    AssignmentLearner* l = learner();
    if (!l)
        return false;
    if (key == KeyBackspace) {
        l->endLearning(true);
        return true;
    }
    if (key == KeyEscape) {
        l->endLearning(false);
        return true;
    }
    if (passesOnInLearn(key))
        return false;

    // The scan code is preferred when the event has one; zero or a negative value falls back to
    // the key code.
    const bool useScan = scanCode > 0;
    // A key that already fires a learned button keeps its meaning.
    for (KeyInputAssignment* a : m_assignments) {
        if (!a->tellsExpression())
            continue;
        // Each existing button is compared in its own kind. On a match the event goes on to that
        // button and the learn stays armed for another key.
        if (a->useScanCode() ? (useScan && a->key() == scanCode) : a->key() == key)
            return false;
    }

    // Kept for rewinding. Starting at 7 with a Shift path, the pair takes 7 and 8 and leaves the
    // counter at 9; a failure sets it back to 7.
    const int32_t firstNumber = m_nextLearnNumber;
    std::unique_ptr<KeyInputAssignment> a(newAssignment(m_nextLearnNumber++));
    a->setUseScanCode(useScan);
    a->setDestinationPath(m_learnPath);
    std::unique_ptr<KeyInputAssignment> b;
    if (!m_learnShiftPath.isEmpty()) {
        b.reset(newAssignment(m_nextLearnNumber++));
        b->setUseScanCode(useScan);
        b->setDestinationPath(m_learnShiftPath);
    }
    // A destination no key can drive: nothing is learned, the key acts as usual.
    if (!a->destinationProperty() || !a->destinationController(false)) {
        m_nextLearnNumber = firstNumber;
        return false;
    }
    const int32_t value = useScan ? scanCode : key;
    a->setKey(value);
    if (b)
        b->setKey(value);

    const bool completedA = l->applyDefaultAssignment(a.get(), QStringLiteral("KeyAssignment"), m_learnPath,
                                                      valueClassOf(a->destinationController(false)))
        != nullptr;
    // A twin that cannot be completed does not fail the learn: the plain assignment is kept,
    // without a Shift condition.
    const bool completedB = b
        && l->applyDefaultAssignment(b.get(), QStringLiteral("ShiftKeyAssignment"), m_learnShiftPath,
                                     valueClassOf(b->destinationController(false)))
            != nullptr;

    // Applied after the templates so that it overrides their interaction. Mode 1 makes the plain
    // key decrease and mode 2 makes it increase; mode 3 is plain up and Shift down, mode 4 plain
    // down and Shift up. In modes 1 and 2 the twin keeps what its template gave it.
    if (m_learnButtonMode > 0) {
        const bool aDown = m_learnButtonMode == 1 || m_learnButtonMode == 4;
        a->setKeyInteraction(aDown ? ButtonInteractionType::DecValue : ButtonInteractionType::IncValue);
        a->setIncDecResolution(1.0f);
        a->fitRangeToDestination();
        if (b && (m_learnButtonMode == 3 || m_learnButtonMode == 4)) {
            b->setKeyInteraction(m_learnButtonMode == 3 ? ButtonInteractionType::DecValue
                                                        : ButtonInteractionType::IncValue);
            b->setIncDecResolution(1.0f);
            b->fitRangeToDestination();
        }
    }

    // Without the plain assignment the twin goes too: no orphan on Shift, and
    // the rewound numbers stay unique.
    if (!completedA) {
        m_nextLearnNumber = firstNumber;
        // The key is consumed without ending the learn here, and both unfinished assignments are
        // deleted by their unique_ptr.
        return true;
    }
    // Both replacements must run before either new assignment joins the list. The two share one
    // key value, so the call for the twin would otherwise delete the plain one.
    replaceAssignmentsOfKey(*a, key);
    if (completedB) {
        replaceAssignmentsOfKey(*b, key);
        b->addCondition(QStringLiteral("Shift"));
        b->setConditionValue(QStringLiteral("Shift"), QStringLiteral("Pressed"));
        // The opposite Shift conditions divide the key between the two assignments; without this
        // one the plain assignment would not be limited to an unshifted press.
        a->addCondition(QStringLiteral("Shift"));
        a->setConditionValue(QStringLiteral("Shift"), QStringLiteral("Released"));
        m_assignments.push_back(b.release());
    } else {
        b.reset();
    }
    m_assignments.push_back(a.release());
    rebuildAssignmentTables();
    l->endLearning(false);
    return true;
}

// Removes both kinds of assignment for the same physical key. After learning scan code 65 from key
// 32, scan code assignments with 65 go, and so do key code assignments with 32.
void KeyboardDevice::replaceAssignmentsOfKey(const KeyInputAssignment& x, int32_t pressedKey)
{
    const int32_t value = keyValueOf(x);
    removeWhere([&](KeyInputAssignment& s) { return &s != &x && s.key() == (s.useScanCode() ? value : pressedKey); },
                true);
    rebuildAssignmentTables();
}

// ---- learning a button

void KeyboardDevice::setButtonLearnTarget(const QString& path, int32_t nextAssignmentNumber)
{
    if (postedElsewhere("setButtonLearnTarget",
                        [=](KeyboardDevice& d) { d.setButtonLearnTarget(path, nextAssignmentNumber); }))
        return;
    // An empty path switches the button learn off and leaves its number counter unchanged.
    m_buttonLearnActive = !path.isEmpty();
    m_buttonLearnPath = path;
    if (!path.isEmpty())
        m_nextButtonLearnNumber = nextAssignmentNumber;
}

bool KeyboardDevice::controlStatePressed(const char* path) const
{
    StateMap* map = stateMap();
    vyr::ref_ptr<StringListTranslator> list = map ? map->property(path)->translator<StringListTranslator>() : nullptr;
    // An index above 0 counts as pressed; without a map or a list translator the modifier counts
    // as released.
    return list && list->index() > 0;
}

// Makes a button from the key code, ignoring the scan code, and ties it to the modifier states at
// this moment.
bool KeyboardDevice::buttonLearnStep(int32_t key, int32_t)
{
    AssignmentLearner* l = learner();
    if (!l)
        return false;
    if (key == KeyBackspace) {
        l->endSnapshotLearning(true);
        return true;
    }
    if (key == KeyEscape) {
        l->endSnapshotLearning(false);
        return true;
    }
    if (passesOnInLearn(key))
        return false;

    // Called while the new assignment is not yet in m_assignments, so this clearing cannot find it
    // there.
    l->deleteLearnTargetAssignments();
    std::unique_ptr<KeyInputAssignment> a(newAssignment(m_nextButtonLearnNumber++));
    a->setUseScanCode(false);
    a->setDestinationPath(m_buttonLearnPath);
    a->setKey(key);
    a->setKeyInteraction(ButtonInteractionType::HoldAction);
    a->setAutoRepeat(false);
    a->setAutoDeckSwitch(AssignmentDeckSwitch::Fixed);
    const std::pair<const char*, const char*> modifiers[] = {
        {"Shift", ShiftStatePath}, {"Control", ControlStatePath}, {"Alt", AltStatePath}};
    // Modifiers that are not held get a condition too. A key learned with Control down requires
    // Control pressed and both Shift and Alt released, so adding Shift later does not match.
    for (const auto& m : modifiers) {
        const QString name = QLatin1String(m.first);
        a->addCondition(name);
        a->setConditionValue(name, controlStatePressed(m.second) ? QStringLiteral("Pressed") : QStringLiteral("Released"));
    }

    // Learned buttons of this key that fire under these modifiers too give way.
    const Assignment::Conditions mine = a->conditions();
    removeWhere(
        [&](KeyInputAssignment& s) {
            // Scan code assignments and those that do not tell their expression are kept, even on
            // the same key.
            return s.tellsExpression() && !s.useScanCode() && s.key() == key
                && Assignment::conditionsContained(*s.conditions(), *mine);
        },
        true);
    rebuildAssignmentTables();

    // From here on it counts as a telling assignment, which handleKeyEvent prefers over the others
    // of its key.
    a->setTellExpression(true);
    m_assignments.push_back(a.release());
    rebuildAssignmentTables();
    l->endSnapshotLearning(false);
    return true;
}

// ---- removal

bool KeyboardDevice::removeWhere(const std::function<bool(KeyInputAssignment&)>& pick, bool release, bool firstOnly)
{
    // Works in two passes: the picks leave the list first and are deleted afterwards, so a
    // callback from a deletion cannot upset the iteration. The remaining order is kept. Refilling
    // m_keyMap is left to the caller.
    std::vector<KeyInputAssignment*> taken;
    for (auto it = m_assignments.begin(); it != m_assignments.end();) {
        // With firstOnly the predicate is not asked again once one assignment has been taken.
        if ((firstOnly && !taken.empty()) || !pick(**it)) {
            ++it;
            continue;
        }
        taken.push_back(*it);
        it = m_assignments.erase(it);
    }
    for (KeyInputAssignment* a : taken) {
        if (release)
            a->releaseDestination();
        destroy(a);
    }
    return !taken.empty();
}

void KeyboardDevice::destroy(KeyInputAssignment* assignment)
{
    // Otherwise the next key event would write into a deleted assignment.
    if (assignment == m_learnTarget)
        m_learnTarget = nullptr;
    // Off the tables before it goes, so no event reaches it.
    for (auto& entry : m_keyMap)
        entry.second.erase(std::remove(entry.second.begin(), entry.second.end(), assignment), entry.second.end());
    delete assignment;
}

void KeyboardDevice::removeAssignmentsForDestination(const QString& destinationPath, const QString& shiftDestinationPath,
                                                     const QString& feedbackSourcePath)
{
    if (postedElsewhere("removeAssignmentsForDestination", [=](KeyboardDevice& d) {
            d.removeAssignmentsForDestination(destinationPath, shiftDestinationPath, feedbackSourcePath);
        }))
        return;
    // Assignments with an automatic deck switch are compared in deck-neutral form on both sides,
    // the others by their exact path. A match on the Shift path also needs the Shift pressed
    // condition, so a plain assignment to that destination survives. Empty paths match nothing.
    const QString neutralPath = Assignment::deckNeutralPath(destinationPath);
    const QString neutralShift = Assignment::deckNeutralPath(shiftDestinationPath);
    const bool removed = removeWhere(
        [&](KeyInputAssignment& a) {
            const bool neutral = a.autoDeckSwitch() > 0;
            const QString own = neutral ? Assignment::deckNeutralPath(a.destinationPath()) : a.destinationPath();
            const QString& path = neutral ? neutralPath : destinationPath;
            const QString& shift = neutral ? neutralShift : shiftDestinationPath;
            return (!path.isEmpty() && own == path)
                || (!shift.isEmpty() && own == shift && a.hasCondition(QStringLiteral("Shift"), QStringLiteral("Pressed")));
        },
        true);
    if (removed)
        rebuildAssignmentTables();
}

void KeyboardDevice::removeAssignmentsWithPath(const QString& path)
{
    if (postedElsewhere("removeAssignmentsWithPath", [=](KeyboardDevice& d) { d.removeAssignmentsWithPath(path); }))
        return;
    if (path.isEmpty())
        return;
    // Compares the exact path, without the deck-neutral form, and deletes without releasing the
    // destination first.
    if (removeWhere([&](KeyInputAssignment& a) { return a.destinationPath() == path; }, false))
        rebuildAssignmentTables();
}

bool KeyboardDevice::removeAssignment(const QString& nodePath)
{
    // False here only means that the outcome is not known yet; the posted call may still remove
    // the assignment.
    if (postedElsewhere("removeAssignment", [=](KeyboardDevice& d) { d.removeAssignment(nodePath); }))
        return false;
    if (!removeWhere([&](KeyInputAssignment& a) { return a.nodePath() == nodePath; }, false, true))
        return false;
    rebuildAssignmentTables();
    return true;
}

void KeyboardDevice::clearAssignments(bool all)
{
    if (postedElsewhere("clearAssignments", [=](KeyboardDevice& d) { d.clearAssignments(all); }))
        return;
    // With all false, the assignments that tell their expression survive.
    if (removeWhere([&](KeyInputAssignment& a) { return all || !a.tellsExpression(); }, true))
        rebuildAssignmentTables();
}

void KeyboardDevice::deleteAssignment(KeyInputAssignment* assignment)
{
    if (postedElsewhere("deleteAssignment", [=](KeyboardDevice& d) { d.deleteAssignment(assignment); }))
        return;
    // The pointer is only compared, so null or an assignment that is already gone removes nothing,
    // also when a posted call arrives late.
    removeWhere([&](KeyInputAssignment& a) { return &a == assignment; }, false, true);
    rebuildAssignmentTables();
}

KeyInputAssignment* KeyboardDevice::createAssignment(int32_t assignmentNumber)
{
    // The caller needs the pointer at once, so the call is refused instead of posted, and null
    // must be expected.
    if (!onOwnThread()) {
        qWarning("KeyboardDevice: createAssignment called off the main thread; refused");
        return nullptr;
    }
    KeyInputAssignment* a = newAssignment(assignmentNumber);
    m_assignments.push_back(a);
    // An assignment that has no key yet is listed but not filed; once its key is set, another
    // rebuild is needed before events can find it.
    rebuildAssignmentTables();
    return a;
}
