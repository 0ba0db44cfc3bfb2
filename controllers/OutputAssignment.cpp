/*
 * Binds an output to the property at its source path, or to that path's twin on the deck one side
 * of the controller drives. A new path or mode comes back through the node property: stateChanged
 * resolves the path into a fresh binding and moves the observation. A deck switch keeps the
 * binding and moves the observation to another of its entries. Both run under m_rebindMutex, while
 * the getters work from the binding snapshot and the atomic deck indexes.
 */
#include "controllers/OutputAssignment.h"

#include "controllers/ControllerDevice.h"
#include "controllers/OutputAssignmentTranslatorInterface.h"
#include "state/StateMap.h"
#include "translators/ExternalTimeControllerTranslator.h"
#include "translators/StringTranslator.h"

TimeSource TimeSource::of(Translator* translator)
{
    TimeSource result;
    // A null translator casts to null, so the result is then empty and tests false.
    result.time = dynamic_cast<ExternalTimeControllerTranslator*>(translator);
    // The time pointer points into the translator object, so the reference is kept beside it for
    // as long as the result is used.
    if (result.time)
        result.translator = translator;
    return result;
}

OutputAssignment::OutputAssignment(int32_t deviceNumber, int32_t assignmentNumber, const QString& deviceName,
                                   StateMap* map, ControllerDevice* device, ZorletTimer* timer)
    : Assignment(deviceNumber, assignmentNumber, deviceName, map, device),
      m_timer(timer),
      m_leftSwitch(map ? map->property(DeckSwitchLeftPath) : nullptr),
      m_rightSwitch(map ? map->property(DeckSwitchRightPath) : nullptr),
      m_binding(std::make_shared<const Binding>())
{
    // Each reports its current entry at once.
    if (map) {
        // During construction the reports reach this class's stateChanged, not a subclass's. The
        // applied mode is still -1, so deckSwitched stores the deck index and raises no event.
        m_leftSwitch->addObserver(this);
        m_rightSwitch->addObserver(this);
    }
}

OutputAssignment::~OutputAssignment()
{
    // Done in the destructor body, while the mutexes, the switches and the binding that
    // stateChanged reads still exist.
    detachObservers();
}

// ---- sources

vyr::ref_ptr<Property> OutputAssignment::plainSource() const
{
    // The returned reference is taken while the temporary snapshot still holds the binding, so a
    // store on another thread cannot drop the property in between.
    return m_binding.load()->plain;
}

vyr::ref_ptr<Property> OutputAssignment::deckSource(int32_t mode) const
{
    const int32_t deck = mode == AssignmentDeckSwitch::Left ? leftDeck() : rightDeck();
    // The index comes from a string list that may be longer than the four decks. With the path
    // "/Engine/Deck1/Deck/Play" and index 1 the answer is the property at
    // "/Engine/Deck2/Deck/Play".
    if (deck < 0 || deck >= DeckCount)
        return nullptr;
    return m_binding.load()->decks[deck];
}

vyr::ref_ptr<Property> OutputAssignment::chosenSource() const
{
    // Uses the current mode, not appliedMode(), so the answer can differ from the observed
    // property until stateChanged has applied a new mode.
    const int32_t mode = autoDeckSwitch();
    return mode == AssignmentDeckSwitch::Fixed ? plainSource() : deckSource(mode);
}

TargetController OutputAssignment::controllerSource() const
{
    const vyr::ref_ptr<Property> source = chosenSource();
    return TargetController::of(source ? source->translator().get() : nullptr);
}

TimeSource OutputAssignment::timeSource() const
{
    const vyr::ref_ptr<Property> source = chosenSource();
    return TimeSource::of(source ? source->translator().get() : nullptr);
}

vyr::ref_ptr<StringTranslator> OutputAssignment::stringSource() const
{
    const vyr::ref_ptr<Property> source = chosenSource();
    return source ? source->translator<StringTranslator>() : nullptr;
}

void OutputAssignment::setSourcePath(const char* utf8Text)
{
    // Null turns into an empty path, which stateChanged does not take as a replacement.
    setSourcePath(QString::fromUtf8(utf8Text ? utf8Text : ""));
}

void OutputAssignment::setSourcePath(const QString& path)
{
    // The holder keeps the translator referenced while the raw interface pointer into it is used.
    vyr::ref_ptr<AssignmentTranslator> holder = assignmentTranslator();
    if (OutputAssignmentTranslatorInterface* output = OutputAssignmentTranslatorInterface::of(holder.get()))
        output->setPath(path);
}

QString OutputAssignment::sourcePath() const
{
    return m_binding.load()->path;
}

vyr::ref_ptr<Property> OutputAssignment::observedSource() const
{
    // observeProperty adds the observer with this mutex held, and the first report arrives inside
    // that call. Locking the mutex again from there would block the thread on itself.
    std::lock_guard<std::mutex> lock(m_rebindMutex);
    return m_observedRef;
}

vyr::ref_ptr<ZorletTimer::FlashSource> OutputAssignment::flashEntry() const
{
    std::lock_guard<std::mutex> lock(m_flashMutex);
    return m_flashEntry;
}

void OutputAssignment::setFlashEntry(vyr::ref_ptr<ZorletTimer::FlashSource> entry)
{
    // A lock of its own, because observe() comes here with m_rebindMutex held and flashEntry()
    // must stay readable from the source's first report.
    std::lock_guard<std::mutex> lock(m_flashMutex);
    m_flashEntry = std::move(entry);
}

// ---- events: the subclass shows them

void OutputAssignment::onValueSet(float, bool) {}
void OutputAssignment::onValueStepped(bool, float, bool) {}
void OutputAssignment::onValueReset(float, bool) {}

void OutputAssignment::conditionChanged()
{
    // Reads both switches afresh. Without an entry the left side falls back to index 0 and the
    // right side to 1, which are decks 1 and 2.
    m_leftDeck.store(entryIndex(m_leftSwitch.get(), 0), std::memory_order_release);
    m_rightDeck.store(entryIndex(m_rightSwitch.get(), 1), std::memory_order_release);
    const int32_t mode = autoDeckSwitch();
    vyr::ref_ptr<Property> source;
    if (mode == AssignmentDeckSwitch::Fixed) {
        source = plainSource();
    } else if (mode == AssignmentDeckSwitch::Left || mode == AssignmentDeckSwitch::Right) {
        source = deckSource(mode);
        // A side whose deck has no property sends nothing, whereas a fixed path without a property
        // goes on and sends 1.0.
        if (!source)
            return;
    } else {
        return;
    }
    // A text or a time has no controller value: the subclass reads it itself.
    if (TargetController c = TargetController::of(source ? source->translator().get() : nullptr))
        onValueSet(c->value(), c->flashing());
    else
        onValueSet(1.0f, false);
}

// ---- observation

bool OutputAssignment::observedForItself(const Property* property) const
{
    // A property in one of these roles must keep its observer when it stops being the source, or
    // later path, mode and deck changes would not arrive.
    return property == nodeProperty() || property == m_leftSwitch.get() || property == m_rightSwitch.get();
}

void OutputAssignment::resolve(const QString& path)
{
    // Filled completely before it is stored, so readers never meet a new path with old properties.
    // Without a state map just the path is set.
    auto fresh = std::make_shared<Binding>();
    fresh->path = path;
    if (StateMap* map = stateMap()) {
        fresh->plain = map->property(path);
        // "/Deck" at the start names no deck of the engine.
        const int at = path.indexOf(QLatin1String("/Deck"));
        if (at > 0) {
            for (int deck = 0; deck < DeckCount; ++deck) {
                QString deckPath = path;
                // Replaces six characters, "/Deck" and the digit. In "/Engine/Deck1/Deck/Play" the
                // first match is at 7, so deck index 2 gives "/Engine/Deck3/Deck/Play"; the later
                // "/Deck" stays.
                deckPath.replace(at, 6, QStringLiteral("/Deck%1").arg(deck + 1));
                fresh->decks[deck] = map->property(deckPath);
            }
        }
    }
    m_binding.store(std::move(fresh));
    m_leftDeck.store(entryIndex(m_leftSwitch.get(), 0), std::memory_order_release);
    m_rightDeck.store(entryIndex(m_rightSwitch.get(), 1), std::memory_order_release);
}

void OutputAssignment::unobserve()
{
    vyr::ref_ptr<Property> previous = std::move(m_observedRef);
    m_observedRef = nullptr;
    // Cleared before the observer is removed, so a late report of the old source no longer counts
    // as the source's. The local reference keeps the property alive until the removal returns.
    m_observed.store(nullptr, std::memory_order_release);
    // Waits for a change of the old source running on another thread.
    if (previous && !observedForItself(previous.get()))
        previous->removeObserver(this);
}

void OutputAssignment::observeProperty(vyr::ref_ptr<Property> property)
{
    // With no property nothing is observed, and m_observed stays null as unobserve() left it.
    if (!property)
        return;
    // Known before it reports, so its first report counts as the source's.
    m_observed.store(property.get(), std::memory_order_release);
    m_observedRef = property;
    property->addObserver(this);
}

void OutputAssignment::observe(int32_t mode)
{
    vyr::ref_ptr<Property> source;
    int32_t slot = -1;
    if (mode == AssignmentDeckSwitch::Fixed) {
        source = plainSource();
    } else if (mode == AssignmentDeckSwitch::Left || mode == AssignmentDeckSwitch::Right) {
        slot = mode == AssignmentDeckSwitch::Left ? leftDeck() : rightDeck();
        source = deckSource(mode);
    } else {
        // An unknown mode leaves both the flash entry and the observation alone.
        return;
    }
    // Set before the source reports: a flashing value needs its phase at once.
    if (m_timer)
        setFlashEntry(m_timer->deckEntryForPath(sourcePath(), slot));
    observeProperty(std::move(source));
}

void OutputAssignment::stateChanged(Property* property)
{
    Assignment::stateChanged(property);
    if (!property)
        return;
    // One property may play several parts (a source may be a deck switch),
    // so each is checked on its own.
    if (property == nodeProperty()) {
        // Path and mode are both read back from the translator, so this one branch serves either
        // change.
        vyr::ref_ptr<AssignmentTranslator> holder = assignmentTranslator();
        if (OutputAssignmentTranslatorInterface* output = OutputAssignmentTranslatorInterface::of(holder.get())) {
            bool replaced = false;
            {
                std::lock_guard<std::mutex> lock(m_rebindMutex);
                const QString path = output->path();
                const QString cached = sourcePath();
                bool pathChanged = false;
                // An empty path never replaces one.
                if (path != cached && !path.isEmpty()) {
                    unobserve();
                    // Tells readers of appliedMode() that no observation fits the new binding yet.
                    m_appliedMode.store(-1, std::memory_order_release);
                    resolve(path);
                    pathChanged = true;
                    // The first path an assignment gets is no replacement, so the device is not
                    // notified for it.
                    replaced = !cached.isEmpty();
                }
                const int32_t mode = output->autoDeckSwitch();
                if (mode != appliedMode() || pathChanged) {
                    // Stored before observe(), so the source's first report already finds the new
                    // mode.
                    m_appliedMode.store(mode, std::memory_order_release);
                    unobserve();
                    observe(mode);
                }
            }
            // Outside the lock, so that whoever is notified may call observedSource().
            if (replaced && device())
                device()->notifyAssignmentsChanged();
        }
    }
    if (property == m_leftSwitch.get())
        deckSwitched(property, m_leftDeck, AssignmentDeckSwitch::Left);
    if (property == m_rightSwitch.get())
        deckSwitched(property, m_rightDeck, AssignmentDeckSwitch::Right);
}

void OutputAssignment::deckSwitched(Property* property, std::atomic<int32_t>& deck, int32_t followingMode)
{
    const int32_t selected = entryIndex(property, -1);
    if (selected < 0)
        return; // no string list yet: the default deck stays
    bool moved = false;
    {
        std::lock_guard<std::mutex> lock(m_rebindMutex);
        // Stored in any mode, so an output that starts to follow this side later finds the right
        // deck.
        const int32_t previous = deck.exchange(selected, std::memory_order_acq_rel);
        if (appliedMode() == followingMode) {
            // Compared with what is observed, not with the index: a refresh
            // may have read the new index before this change arrived.
            vyr::ref_ptr<Property> source = deckSource(followingMode);
            if (source.get() != m_observed.load(std::memory_order_acquire)) {
                unobserve();
                observeProperty(std::move(source));
                moved = true;
            }
            // Either sign is enough. If a refresh had already stored index 2, previous equals
            // selected but the observed source still differs; if both decks lack a property, only
            // the index tells of the move.
            moved = moved || previous != selected;
        }
    }
    if (moved)
        conditionChanged();
}
