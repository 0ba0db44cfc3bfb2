/*
 * Connects a controller input to the property it drives. A changed path in the node property
 * reaches stateChanged, which calls setDestination to build a new Binding with the destination's
 * controller and, for a deck path, one controller per deck. Values then go to the controller that
 * destinationController or currentController picks from that snapshot and the followed deck
 * switch. The range, the reset flag, Alt and the deck indexes are cached in atomics that observer
 * callbacks refresh, so the getters take no lock. Observers are added and removed outside
 * m_bindingMutex, because translatorChanged takes it.
 */
#include "controllers/InputAssignment.h"

#include "controllers/ControllerDevice.h"
#include "controllers/InputAssignmentTranslatorInterface.h"
#include "state/StateMap.h"
#include "translators/NormalizedFloatTranslator.h"
#include "translators/StringListTranslator.h"

#include <algorithm>
#include <cmath>

namespace {

// Must equal the size of Binding::decks, which resolve and setDestination index up to this count.
constexpr int DeckCount = 4;

} // namespace

InputAssignment::InputAssignment(int32_t deviceNumber, int32_t assignmentNumber, const QString& deviceName,
                                 StateMap* map, ControllerDevice* device)
    : Assignment(deviceNumber, assignmentNumber, deviceName, map, device),
      m_altProperty(map ? map->property(AltPath) : nullptr),
      m_leftSwitch(map ? map->property(DeckSwitchLeftPath) : nullptr),
      m_rightSwitch(map ? map->property(DeckSwitchRightPath) : nullptr)
{
    // Each reports its current value at once.
    if (map) {
        // The three pointers are set in the initializer list, before the first report arrives,
        // because stateChanged recognizes a property by comparing with them. Without a map all
        // three stay null and nothing is observed.
        m_altProperty->addObserver(this);
        m_leftSwitch->addObserver(this);
        m_rightSwitch->addObserver(this);
    }
}

InputAssignment::~InputAssignment()
{
    // Detached while the members still exist, since a callback into stateChanged or
    // translatorChanged uses them.
    detachObservers();
}

InputAssignment::InputTranslator InputAssignment::inputTranslator() const
{
    // input points into the translator that holder references, so the result must stay alive for
    // as long as input is used.
    InputTranslator result;
    result.holder = assignmentTranslator();
    result.input = InputAssignmentTranslatorInterface::of(result.holder.get());
    return result;
}

// ---- settings

QString InputAssignment::destinationPath() const
{
    return m_binding.load()->path;
}

vyr::ref_ptr<Property> InputAssignment::destinationProperty() const
{
    return m_binding.load()->property;
}

float InputAssignment::destinationSpan() const
{
    return m_binding.load()->span;
}

void InputAssignment::setDestinationPath(const QString& path)
{
    if (InputTranslator t = inputTranslator())
        t->setPath(path);
}

// Writes to the translator only. rangeMax() keeps returning the cached value until stateChanged
// reads the new one back, and without a translator the call does nothing. The minimum and the
// reset flag work the same way.
void InputAssignment::setRangeMax(float value)
{
    if (InputTranslator t = inputTranslator())
        t->setRangeMax(value);
}

float InputAssignment::rangeMax() const
{
    return m_rangeMax.load(std::memory_order_acquire);
}

void InputAssignment::setRangeMin(float value)
{
    if (InputTranslator t = inputTranslator())
        t->setRangeMin(value);
}

float InputAssignment::rangeMin() const
{
    return m_rangeMin.load(std::memory_order_acquire);
}

void InputAssignment::setResetOnDeckSwitch(bool on)
{
    if (InputTranslator t = inputTranslator())
        t->setResetOnDeckSwitch(on);
}

bool InputAssignment::resetOnDeckSwitch() const
{
    return m_resetOnDeckSwitch.load(std::memory_order_acquire);
}

void InputAssignment::fitRangeToDestination()
{
    // The range is in normalized positions, so a continuous destination's
    // full range is 0 to 1 whatever units it shows.
    TargetController t = destinationController(false);
    if (!t || !dynamic_cast<NormalizedFloatTranslator*>(t.translator.get()))
        return;
    setRangeMax(1.0f);
    setRangeMin(0.0f);
}

// ---- binding

bool InputAssignment::observedForItself(const Property* property) const
{
    return property == nodeProperty() || property == m_altProperty.get() || property == m_leftSwitch.get()
        || property == m_rightSwitch.get();
}

void InputAssignment::setDestination(const QString& path)
{
    // Held for the whole rebind, so that two calls cannot interleave and leave the assignment
    // observing one property while bound to another.
    std::lock_guard<std::mutex> rebind(m_rebindMutex);
    std::shared_ptr<const Binding> previous;
    {
        std::lock_guard<std::mutex> lock(m_bindingMutex);
        // An empty Binding goes in rather than null, because the getters dereference the snapshot
        // unchecked. From here until the new one is stored, a translatorChanged from the old
        // destination finds no match and is ignored.
        previous = m_binding.exchange(std::make_shared<const Binding>());
    }
    // A destination may be a deck switch or the Alt state, which stay observed.
    if (previous->property && !observedForItself(previous->property.get()))
        previous->property->removeObserver(this);
    StateMap* map = stateMap();
    if (!map)
        return;

    auto fresh = std::make_shared<Binding>();
    fresh->path = path;
    fresh->property = map->property(path);
    fresh->controller = TargetController::of(fresh->property->translator().get());
    if (AssignmentTranslator::isDeckPath(path)) {
        const int at = path.indexOf(QLatin1String("/Deck"));
        for (int deck = 0; deck < DeckCount; ++deck) {
            QString deckPath = path;
            // Replaces six characters, "/Deck" and its one-digit number: "/A/Deck2/B" gives
            // "/A/Deck1/B" to "/A/Deck4/B", stored at indexes 0 to 3.
            deckPath.replace(at, 6, QStringLiteral("/Deck%1").arg(deck + 1));
            fresh->decks[deck] = TargetController::of(map->property(deckPath)->translator().get());
        }
    }
    // Stored directly instead of through deckSwitched, so a rebind carries no value from one deck
    // to another.
    m_leftDeck.store(entryIndex(m_leftSwitch.get(), 0), std::memory_order_release);
    m_rightDeck.store(entryIndex(m_rightSwitch.get(), 1), std::memory_order_release);
    if (auto* range = dynamic_cast<NormalizedFloatTranslator*>(fresh->controller.translator.get()))
        fresh->span = range->maximum() - range->minimum();
    // Keeps a reference of its own, since fresh is moved into the snapshot before the observer is
    // added.
    vyr::ref_ptr<Property> destination = fresh->property;
    {
        std::lock_guard<std::mutex> lock(m_bindingMutex);
        m_binding.store(std::move(fresh));
    }
    // Comes after the store, because a report during addObserver is compared with the bound
    // property, and outside m_bindingMutex, because translatorChanged locks that mutex and it is
    // not recursive.
    destination->addObserver(this);
}

TargetController InputAssignment::destinationController(bool useLast)
{
    const int32_t mode = autoDeckSwitch();
    // Without a followed deck switch there is only the bound controller, so useLast makes no
    // difference.
    if (mode != AssignmentDeckSwitch::Left && mode != AssignmentDeckSwitch::Right)
        return m_binding.load()->controller;
    if (useLast) {
        std::lock_guard<std::mutex> lock(m_lastMutex);
        // Empty until a resolve(true) has run, so callers must test the result before using it.
        return m_last;
    }
    return resolve(true);
}

TargetController InputAssignment::currentController()
{
    const int32_t mode = autoDeckSwitch();
    if (mode != AssignmentDeckSwitch::Left && mode != AssignmentDeckSwitch::Right)
        return m_binding.load()->controller;
    return resolve(false);
}

TargetController InputAssignment::resolve(bool remember)
{
    // One snapshot serves the whole choice, so a rebind in the meantime cannot mix the decks of
    // one path with the controller of another.
    const std::shared_ptr<const Binding> binding = m_binding.load();
    const int32_t deck = autoDeckSwitch() == AssignmentDeckSwitch::Right ? rightDeck() : leftDeck();
    // With the right switch followed and rightDeck() at 1, this picks decks[1], the controller for
    // "/Deck2". An index outside 0 to 3, a deck without a controller or a path that names no deck
    // falls back to the bound controller.
    TargetController chosen = deck >= 0 && deck < DeckCount ? binding->decks[deck] : TargetController();
    if (!chosen)
        chosen = binding->controller;
    if (remember) {
        std::lock_guard<std::mutex> lock(m_lastMutex);
        m_last = chosen;
    }
    return chosen;
}

// ---- observer

void InputAssignment::translatorChanged(Property* property, Translator* translator)
{
    Assignment::translatorChanged(property, translator);
    // The lock covers the comparison, the copy and the store. Otherwise a rebind in between could
    // be overwritten with a copy of the old binding.
    std::lock_guard<std::mutex> lock(m_bindingMutex);
    const std::shared_ptr<const Binding> current = m_binding.load();
    if (!property || property != current->property.get())
        return;
    // Readers may still hold the current snapshot, so a copy is changed and swapped in.
    auto updated = std::make_shared<Binding>(*current);
    updated->controller = TargetController::of(translator);
    if (auto* range = dynamic_cast<NormalizedFloatTranslator*>(translator))
        updated->span = range->maximum() - range->minimum();
    m_binding.store(std::move(updated));
}

void InputAssignment::stateChanged(Property* property)
{
    Assignment::stateChanged(property);
    if (!property)
        return;
    // One property may play several parts (a destination may be the Alt
    // state or a deck switch), so each is checked on its own.
    if (property == nodeProperty()) {
        if (InputTranslator t = inputTranslator()) {
            const QString path = t->path();
            const QString bound = destinationPath();
            // Node property reports that leave the path alone, such as a range change, must not
            // rebind. An empty path keeps the present binding.
            if (path != bound && !path.isEmpty()) {
                // Has to come before setDestination, after which this lookup would return the new
                // destination's controller.
                if (TargetController old = destinationController(false))
                    old->catchValue();
                setDestination(path);
                // The first binding, made while nothing was bound, is not announced to the device.
                if (!bound.isEmpty() && device())
                    device()->notifyAssignmentsChanged();
            }
            // The translator is read inside the lock, so that of two callbacks at once the later
            // one also reads later and older values cannot be stored last.
            std::lock_guard<std::mutex> lock(m_rangeMutex);
            m_rangeMax.store(t->rangeMax(), std::memory_order_release);
            m_rangeMin.store(t->rangeMin(), std::memory_order_release);
            m_resetOnDeckSwitch.store(t->resetOnDeckSwitch(), std::memory_order_release);
        }
    }
    if (property == m_altProperty.get())
        m_altDown.store(entryIndex(property, 0) > 0, std::memory_order_release);
    if (property == m_leftSwitch.get())
        deckSwitched(property, m_leftDeck, AssignmentDeckSwitch::Left);
    if (property == m_rightSwitch.get())
        deckSwitched(property, m_rightDeck, AssignmentDeckSwitch::Right);
}

void InputAssignment::deckSwitched(Property* property, std::atomic<int32_t>& deck, int32_t followingMode)
{
    vyr::ref_ptr<StringListTranslator> list = property->translator<StringListTranslator>();
    if (!list)
        return;
    const int32_t selected = list->index();
    // A report that repeats the stored index must not reset or move any value.
    if (selected == deck.load(std::memory_order_acquire))
        return;
    // True only when the assignment follows the switch that deck belongs to, which is also the
    // index resolve reads. For example, going from 0 to 2 with the reset flag set and 0.7 on the
    // old deck resets decks[0] to its default and sets decks[2] to 0.7.
    if (autoDeckSwitch() == followingMode) {
        // Resolved without becoming the last controller: a button held
        // across the switch still releases the deck it pressed.
        const bool carry = resetOnDeckSwitch();
        // Stays at -1 when there is no old controller or nothing is to be carried, and then the
        // new deck keeps its own value.
        float last = -1.0f;
        if (TargetController from = resolve(false)) {
            from->catchValue();
            if (carry) {
                last = from->value();
                from->resetToDefault();
            }
        }
        // Must be stored before the next resolve, which would otherwise return the old deck again.
        deck.store(selected, std::memory_order_release);
        if (TargetController to = resolve(false)) {
            to->catchValue();
            if (carry && last > -1.0f)
                to->setValue(last, ChangeSource::Direct, ChangeKind::Plain);
        }
    }
    // Needed when the switch is not followed, so the index is already right if the assignment
    // starts following it later.
    deck.store(selected, std::memory_order_release);
}

// ---- the destination's label and removal

void InputAssignment::setDestinationLabel(const QString& label)
{
    // The label goes to the bound path's own translator, not to the deck a switch selects.
    vyr::ref_ptr<Property> destination = destinationProperty();
    if (TargetController c = TargetController::of(destination ? destination->translator().get() : nullptr))
        c->setLearnedExpression(label);
}

void InputAssignment::markDestinationLabelStale()
{
    if (!tellsExpression() || destinationPath().isEmpty())
        return;
    vyr::ref_ptr<Property> destination = destinationProperty();
    if (TargetController c = TargetController::of(destination ? destination->translator().get() : nullptr)) {
        const QString label = c->learnedExpression();
        // A label that releaseDestination has already set to "Unassigned" is left alone; "Fader 3"
        // would become "!! Fader 3".
        if (!label.contains(QLatin1String("Unassigned")))
            c->setLearnedExpression(QStringLiteral("!! ") + label);
    }
}

void InputAssignment::releaseDestination()
{
    if (tellsExpression() && !destinationPath().isEmpty())
        setDestinationLabel(QStringLiteral("Unassigned"));
}

void InputAssignment::resetDestinationOnRemoval()
{
    if (tellsExpression() || !resetOnDeckSwitch())
        return;
    if (TargetController t = destinationController(false))
        t->resetToDefault();
}

// ---- button interactions

bool InputAssignment::applyButtonInteraction(int32_t interaction, const TargetController& t, bool pressed,
                                             float value1, float resolution, float fineResolution)
{
    // On a press t must hold a controller, as it is used unchecked. When a deck switch is
    // followed, t should come from destinationController(false), the call that records the last
    // controller for the release branches.
    switch (interaction) {
    case ButtonInteractionType::TriggerAction:
        if (pressed)
            t->setValue(1.0f, ChangeSource::Direct, ChangeKind::Plain);
        return true;
    case ButtonInteractionType::HoldAction:
        // The release goes to the deck that received the press.
        if (pressed)
            t->setValue(1.0f, ChangeSource::Direct, ChangeKind::Plain);
        else if (TargetController last = destinationController(true))
            last->setValue(0.0f, ChangeSource::Direct, ChangeKind::Plain);
        return true;
    case ButtonInteractionType::SetToValue:
        if (pressed)
            t->setValue(value1, ChangeSource::Direct, ChangeKind::Plain);
        return true;
    case ButtonInteractionType::HoldValue:
        if (pressed) {
            // Stored before value1 is written; the other way round, the release would recall
            // value1 itself.
            t->storeValue();
            t->setValue(value1, ChangeSource::Direct, ChangeKind::Plain);
        } else if (TargetController last = destinationController(true)) {
            last->recallStoredValue();
        }
        return true;
    case ButtonInteractionType::IncValue:
    case ButtonInteractionType::DecValue:
        if (pressed)
            stepDestination(t, interaction == ButtonInteractionType::IncValue, resolution, fineResolution);
        return true;
    case ButtonInteractionType::ResetValue:
        if (pressed)
            t->resetToDefault();
        return true;
    // Tells the caller that nothing was done and the interaction is its own to handle.
    default:
        return false;
    }
}

void InputAssignment::stepDestination(const TargetController& t, bool up, float resolution, float fineResolution)
{
    float step = altDown() ? fineResolution : resolution;
    // The resolution is a share of the destination's travel, while a
    // continuous control steps in its own unit: 0.0125 of a fader from -8 %
    // to +8 % is 0.2 %, not 0.0125 %. Decibel controls step in positions.
    if (auto* f = qobject_cast<NormalizedFloatTranslator*>(t.translator.get())) {
        const State value = f->propertyState();
        NormalizedFloatFields fields;
        if (fields.read(value) && fields.curve != NormalizedFloatCurve::Decibel) {
            const float from = f->unnormalize(value, fields.value);
            // Measured between two positions instead of multiplied by the span, so a curve is
            // taken into account. The clamp shortens a step near an end: on a linear -8 to +8
            // control at 0.995, a step up of 0.0125 stops at 1.0 and gives 0.005 × 16 = 0.08.
            const float to = f->unnormalize(value, std::clamp(fields.value + (up ? step : -step), 0.0f, 1.0f));
            // Going down, to lies below from, but decValue is given the size of the step without a
            // sign.
            step = std::fabs(to - from);
        }
    }
    // The two calls take the limits in opposite order: the one in the direction of travel comes
    // first.
    if (up)
        t->incValue(step, rangeMax(), rangeMin(), true);
    else
        t->decValue(step, rangeMin(), rangeMax(), true);
}
