/*
 * Keeps a controller assignment's cached settings in step with its node property. A setter only
 * sends an edit through the AssignmentTranslator, and the getters answer the old value until
 * stateChanged has copied the new settings into the atomics and rebuildConditions has swapped in a
 * fresh condition list. translatorChanged has to deliver the translator first: without one the
 * setters and stateChanged return at once. The XML readers go through the same setters, while the
 * XML writers take the cached copies.
 */
#include "controllers/Assignment.h"

#include "controllers/AssignmentCondition.h"
#include "controllers/ControllerDevice.h"
#include "state/StateMap.h"
#include "translators/AssignmentTranslator.h"
#include "translators/StringListTranslator.h"
#include "translators/Utf8Text.h"

#include <QDomElement>

namespace {

// Shared by the read and write functions below, so that a spelling changed here changes on both
// sides; mapping files already saved would still carry the old one.
const QString ConditionOperatorAttribute = QStringLiteral("ConditionOperator");
const QString TellExpressionAttribute = QStringLiteral("TellExpression");
const QString DeckSwitchAttribute = QStringLiteral("DeckSwitch");
const QString ConditionElement = QStringLiteral("Condition");

// A name as a condition slot stores it: at most 24 bytes of UTF-8.
QString storedText(const QString& text)
{
    // A name of 30 ASCII letters comes back as its first 24, so a comparison with a stored slot
    // has to use this shortened form.
    return QString::fromUtf8(vyr::utf8Truncated(text.toUtf8(), AssignmentLayout::MaxTextBytes));
}

} // namespace

// Looks up the node property but does not start observing it, so the cached settings keep their
// defaults until an observer registration brings the callbacks. m_nodePath must stay declared
// before m_nodeProperty, which is initialised from it. The condition list starts empty rather than
// null because readers dereference it unchecked.
Assignment::Assignment(int32_t deviceNumber, int32_t assignmentNumber, const QString& deviceName, StateMap* map,
                       ControllerDevice* device)
    : m_deviceNumber(deviceNumber),
      m_assignmentNumber(assignmentNumber),
      m_deviceName(deviceName),
      m_stateMap(map),
      m_nodePath(map ? QStringLiteral("/Engine/Device%1/Assignment%2").arg(deviceNumber).arg(assignmentNumber)
                     : QString()),
      m_nodeProperty(map ? map->property(m_nodePath) : nullptr),
      m_device(device),
      m_conditions(std::make_shared<const ConditionList>())
{
}

Assignment::~Assignment()
{
    // The derived part is already destroyed here, so a late callback would reach the base's empty
    // conditionChanged. This call cannot protect members of a concrete class; their own earlier
    // call does that.
    detachObservers();
}

void Assignment::detachObservers()
{
    // Must come before the loop: once the node property is no longer observed, no rebuild can
    // publish a new list whose conditions the loop would miss.
    stopObserving();
    const Conditions conditions = m_conditions.load();
    // A reader may hold the list longer than the assignment lives, and its conditions carry a
    // plain pointer to their owner, so they are detached here instead of being left to their
    // destructors.
    for (const auto& condition : *conditions)
        condition->detach();
}

QString Assignment::nodePath() const
{
    return m_nodePath;
}

int32_t Assignment::entryIndex(Property* property, int32_t fallback)
{
    vyr::ref_ptr<StringListTranslator> list = property ? property->translator<StringListTranslator>() : nullptr;
    return list ? list->index() : fallback;
}

void Assignment::conditionChanged() {}
void Assignment::readXml(const QDomElement&) {}
void Assignment::writeXml(QDomElement&) const {}

void Assignment::numbers(int32_t* deviceNumber, int32_t* assignmentNumber) const
{
    if (!deviceNumber || !assignmentNumber)
        return;
    *deviceNumber = m_deviceNumber;
    *assignmentNumber = m_assignmentNumber;
}

bool Assignment::tellsExpression() const
{
    // Pairs with the release store in stateChanged, as do the loads in orCondition and
    // autoDeckSwitch.
    return m_tellExpression.load(std::memory_order_acquire);
}

uint8_t Assignment::tellExpression() const
{
    return tellsExpression() ? 1 : 0;
}

bool Assignment::orCondition() const
{
    return m_orCondition.load(std::memory_order_acquire);
}

int32_t Assignment::autoDeckSwitch() const
{
    return m_autoDeckSwitch.load(std::memory_order_acquire);
}

Assignment::Conditions Assignment::conditions() const
{
    return m_conditions.load();
}

vyr::ref_ptr<AssignmentTranslator> Assignment::assignmentTranslator() const
{
    // The caller gets a counted reference, so the translator stays alive after the lock is gone
    // even if translatorChanged replaces it meanwhile.
    std::lock_guard<std::mutex> lock(m_translatorMutex);
    return m_translator;
}

// ---- setters: one edit message each, the change comes back through stateChanged

void Assignment::setOrCondition(bool on)
{
    // Without a translator the edit is dropped, not queued; the other setters do the same.
    if (vyr::ref_ptr<AssignmentTranslator> t = assignmentTranslator())
        t->setOrCondition(on);
}

void Assignment::setAutoDeckSwitch(int32_t mode)
{
    if (vyr::ref_ptr<AssignmentTranslator> t = assignmentTranslator())
        t->setAutoDeckSwitch(mode);
}

void Assignment::setTellExpression(bool on)
{
    if (vyr::ref_ptr<AssignmentTranslator> t = assignmentTranslator())
        t->setExpressionFlag(on);
}

void Assignment::setControlStateListIndex(int32_t index)
{
    if (vyr::ref_ptr<AssignmentTranslator> t = assignmentTranslator())
        t->setControlStateListIndex(index);
}

int Assignment::slotOf(const AssignmentTranslator& translator, const QString& name) const
{
    // Callers must rule out an empty name first, because it would match the first empty slot.
    const QString stored = storedText(name);
    for (int slot = 0; slot < MaxConditions; ++slot) {
        if (translator.condName(slot) == stored)
            return slot;
    }
    return -1;
}

void Assignment::addCondition(const QString& name)
{
    vyr::ref_ptr<AssignmentTranslator> t = assignmentTranslator();
    // The slots are asked, not the cached list, because rebuildConditions leaves out empty slots
    // and list positions are therefore no slot numbers: slots "Shift", empty, "Cue" give a list of
    // two, and a new name goes into slot 1.
    if (!t || name.isEmpty() || slotOf(*t, name) >= 0)
        return;
    // The first empty slot: slots filled here never leave a gap, and one an
    // editor left empty is filled first.
    for (int slot = 0; slot < MaxConditions; ++slot) {
        if (t->condName(slot).isEmpty()) {
            t->setCondName(slot, name);
            // Without this return the name would go on into the remaining empty slots. When none
            // is empty the loop ends and the name is dropped.
            return;
        }
    }
}

void Assignment::setConditionValue(const QString& name, const QString& value)
{
    vyr::ref_ptr<AssignmentTranslator> t = assignmentTranslator();
    if (!t || name.isEmpty())
        return;
    const int slot = slotOf(*t, name);
    if (slot >= 0)
        t->setCondState(slot, value);
}

QString Assignment::conditionValue(const QString& name) const
{
    const Conditions list = conditions();
    for (const auto& condition : *list) {
        if (condition->name() == name)
            return condition->value();
    }
    return QString();
}

bool Assignment::conditionsMet() const
{
    // One snapshot serves the whole check, so a rebuild on another thread cannot mix old and new
    // conditions. A condition that cannot be resolved holds, so under the or-flag a single one of
    // that kind is enough.
    const Conditions list = conditions();
    if (orCondition()) {
        for (const auto& condition : *list) {
            if (condition->holds())
                return true;
        }
        return false;
    }
    for (const auto& condition : *list) {
        if (!condition->holds())
            return false;
    }
    return true;
}

bool Assignment::hasCondition(const QString& name, const QString& value) const
{
    const Conditions list = conditions();
    for (const auto& condition : *list) {
        // Name and value must match in the same condition: "Shift" with "Pressed" and "Cue" with
        // "Released" do not answer for "Shift" with "Released".
        if (condition->name() == name && condition->value() == value)
            return true;
    }
    return false;
}

bool Assignment::conditionsContained(const ConditionList& a, const ConditionList& b)
{
    // Tests one direction only: an empty a is contained in anything, and a list with "Shift" alone
    // is contained in one with "Shift" and "Cue" but not the reverse. Equal sets need a call each
    // way.
    for (const auto& wanted : a) {
        // Both getters lock and copy, so the wanted texts are fetched once, outside the inner
        // loop.
        const QString name = wanted->name();
        const QString value = wanted->value();
        bool found = false;
        for (const auto& candidate : b) {
            if (candidate->name() == name && candidate->value() == value) {
                found = true;
                break;
            }
        }
        if (!found)
            return false;
    }
    return true;
}

QString Assignment::deckNeutralPath(const QString& path)
{
    QString neutral = path;
    // Every occurrence is replaced, in exact case: "/Engine/Deck3/Play" and "/Engine/Deck1/Play"
    // both become "/Engine/Deck/Play".
    for (const char* deck : {"Deck1", "Deck2", "Deck3", "Deck4"})
        neutral.replace(QLatin1String(deck), QLatin1String("Deck"), Qt::CaseSensitive);
    return neutral;
}

// ---- observer

void Assignment::translatorChanged(Property* property, Translator* translator)
{
    if (!property || property != m_nodeProperty.get())
        return;
    // A translator of another type casts to null, which clears m_translator and so silences the
    // setters until a fitting one arrives.
    vyr::ref_ptr<AssignmentTranslator> cast(dynamic_cast<AssignmentTranslator*>(translator));
    std::lock_guard<std::mutex> lock(m_translatorMutex);
    // After the swap the old translator sits in cast, which was declared before the lock and is
    // therefore released after the mutex is free.
    std::swap(m_translator, cast);
}

void Assignment::stateChanged(Property* property)
{
    if (!property || property != m_nodeProperty.get())
        return;
    vyr::ref_ptr<AssignmentTranslator> t = assignmentTranslator();
    if (!t)
        return;
    // The flags and the list are published one after the other, not as a unit: a reader can
    // briefly combine the new or-flag with the old conditions.
    m_orCondition.store(t->orCondition(), std::memory_order_release);
    m_autoDeckSwitch.store(t->autoDeckSwitch(), std::memory_order_release);
    m_tellExpression.store(t->expressionFlag(), std::memory_order_release);
    rebuildConditions(*t);
}

void Assignment::rebuildConditions(const AssignmentTranslator& translator)
{
    // Works in three steps: read the texts under the lock, build and bind the conditions without
    // it, then take the lock again to publish. The local copies carry the texts across the gap.
    QString names[MaxConditions];
    QString values[MaxConditions];
    uint64_t sequence;
    {
        std::lock_guard<std::mutex> lock(m_rebuildMutex);
        // The hash first: texts read after it are as new or newer, and a
        // newer change brings its own notification with another hash.
        const uint hash = translator.conditionHash();
        // A change of the flags alone leaves the hash as it was and keeps the bound conditions.
        // The separate known flag lets the first reading through even when its hash equals the
        // initial 0.
        if (m_conditionHashKnown && hash == m_conditionHash)
            return;
        m_conditionHash = hash;
        m_conditionHashKnown = true;
        for (int slot = 0; slot < MaxConditions; ++slot) {
            names[slot] = translator.condName(slot);
            values[slot] = translator.condState(slot);
        }
        // If one thread takes number 5 and another 6, and the first finishes binding last, it
        // finds 5 against 6 below and discards its list instead of covering the newer one.
        sequence = ++m_rebuildSequence;
    }

    // Binding observes the control states, which may call back at once: no
    // lock is held here.
    auto fresh = std::make_shared<ConditionList>();
    for (int slot = 0; slot < MaxConditions; ++slot) {
        if (names[slot].isEmpty())
            continue;
        std::unique_ptr<AssignmentCondition> condition(new AssignmentCondition(m_stateMap.get(), this));
        // Each setter binds, so the state is already observed after the name; the value's call
        // then resolves the entry index.
        condition->setName(names[slot]);
        condition->setValue(values[slot]);
        fresh->push_back(std::move(condition));
    }

    // Declared outside the locked block: if this is the last reference, the old conditions are
    // destroyed, and stop observing, after the mutex is released.
    Conditions replaced;
    {
        std::lock_guard<std::mutex> lock(m_rebuildMutex);
        if (sequence != m_rebuildSequence)
            return; // a later reading of the value publishes its own list
        replaced = m_conditions.exchange(std::move(fresh));
    }
    // The old list goes when its last reader lets go of it.
}

// ---- mapping-file items

void Assignment::writeConditionOperatorXml(QDomElement& element) const
{
    // Just the set flag is written. On reading, a missing attribute sends no edit, so it leaves
    // the setting as it stands.
    if (orCondition())
        element.setAttribute(ConditionOperatorAttribute, QStringLiteral("Or"));
}

void Assignment::writeTellExpressionXml(QDomElement& element) const
{
    if (tellsExpression())
        element.setAttribute(TellExpressionAttribute, QStringLiteral("True"));
}

void Assignment::writeDeckSwitchXml(QDomElement& element) const
{
    // Fixed and unknown modes write no attribute.
    const int32_t mode = autoDeckSwitch();
    if (mode == AssignmentDeckSwitch::Left)
        element.setAttribute(DeckSwitchAttribute, QStringLiteral("Left"));
    else if (mode == AssignmentDeckSwitch::Right)
        element.setAttribute(DeckSwitchAttribute, QStringLiteral("Right"));
}

void Assignment::writeConditionsXml(QDomElement& element) const
{
    const Conditions list = conditions();
    QDomDocument document = element.ownerDocument();
    for (const auto& condition : *list) {
        const QString name = condition->name();
        const QString value = condition->value();
        // A condition still lacking its value is left out, so it does not survive a save and a
        // reload.
        if (name.isEmpty() || value.isEmpty())
            continue;
        QDomElement child = document.createElement(ConditionElement);
        child.setAttribute(QStringLiteral("Name"), name);
        child.setAttribute(QStringLiteral("Value"), value);
        element.appendChild(child);
    }
}

void Assignment::readConditionOperatorXml(const QDomElement& element)
{
    const QString text = element.attribute(ConditionOperatorAttribute);
    // Any text but "Or" turns the flag off, "or" in small letters included.
    if (!text.isEmpty())
        setOrCondition(text == QLatin1String("Or"));
}

void Assignment::readTellExpressionXml(const QDomElement& element)
{
    const QString text = element.attribute(TellExpressionAttribute);
    if (!text.isEmpty())
        setTellExpression(text == QLatin1String("True"));
}

void Assignment::readDeckSwitchXml(const QDomElement& element)
{
    const QString text = element.attribute(DeckSwitchAttribute);
    // Absent means no change, while an unknown word falls through to Fixed.
    if (text.isEmpty())
        return;
    if (text == QLatin1String("Left"))
        setAutoDeckSwitch(AssignmentDeckSwitch::Left);
    else if (text == QLatin1String("Right"))
        setAutoDeckSwitch(AssignmentDeckSwitch::Right);
    else
        setAutoDeckSwitch(AssignmentDeckSwitch::Fixed);
}

void Assignment::readConditionsXml(const QDomElement& element)
{
    // Takes direct children only, so conditions nested deeper are not picked up.
    for (QDomElement child = element.firstChildElement(ConditionElement); !child.isNull();
         child = child.nextSiblingElement(ConditionElement)) {
        const QString name = child.attribute(QStringLiteral("Name"));
        const QString value = child.attribute(QStringLiteral("Value"));
        // A deck's quick-cue mode is never a condition taken from a file.
        if (name.isEmpty() || name.contains(QLatin1String("QuickCueModeDeck")))
            continue;
        // The name must have its slot before the value can be sent, since setConditionValue looks
        // the slot up by name. A repeated name gets no second slot; its later value replaces the
        // earlier one.
        addCondition(name);
        if (!value.isEmpty())
            setConditionValue(name, value);
    }
}
