// Instant doubling of DeckControl: this deck (the target) takes the track,
// position, tempo settings, key, loop, gain and sync of the deck chosen in
// its DoubleInstanceTarget (the source), and plays in step with it when the
// source plays.
//
// A doubling runs: start (DoubleInstance pressed) -> the source's track
// loading into the target, which stands where the source stood as the
// doubling began (skipped when it is loaded already) -> the copy
// (at the target's fileLoaded) -> when the source plays, the alignment at
// the source's next position report (or none, where the source stops
// before it). "/Engine/Master/InstantDoublingAvailable"
// is off from the start to the end, so no deck's DoubleInstance is editable
// for controllers meanwhile; every way out (empty source, aborted load,
// alignment dropped) switches it on again. From the start to the end, what
// the user presses on the target waits (DeckWrapper::beginDoubling) and
// acts in the order pressed once the copy has put the target in place,
// each where the target stood at it: where the source stood or played then,
// moved by the target's own moves before it; until then the target stands
// where it stood before, or where its load began. The doubling's own calls
// on the target (the start's, the copy's) pass: they are made within a
// DeckWrapper::DoublingCopy. Another load or an eject on the target, or
// another doubling, cuts a doubling that has not ended: what it held goes,
// and nothing more of it reaches the target.
//
// Threads: the start runs on the thread that pressed DoubleInstance, the
// copy there or on the target's loader thread (fileLoaded), the alignment on
// the main thread (engine idle). They meet only through atomics: the
// in-progress flag claimed by one start at a time and the pending source
// taken by exactly one of the alignment and a drop.

#include "controls/ControlValues.h"
#include "controls/DeckControl.h"
#include "controls/LoopControl.h"
#include "controls/PlayCueControl.h"
#include "controls/SpeedControl.h"
#include "engine/DeckWrapper.h"
#include "engine/EngineListener.h"
#include "engine/EngineWrapper.h"
#include "state/PropertyUtilities.h"
#include "state/StateMap.h"
#include "translators/IntegerTranslator.h"

#include <QtGlobal>

#include <algorithm>
#include <cstring>

using namespace controlvalue;

namespace {

// The leaves the copy takes over before the transport, in this order.
const char* const SettingsBeforeTransport[] = {"Deck/FlattenTempo", "Deck/TempoMultiplier", "Deck/SpeedRange",
                                                "Deck/Speed", "Deck/Loop", "Mixer/EqGain"};
// The settings a target that loads the track takes at the doubling's start
// already, in this order, so that what the user does to them meanwhile acts
// on the copy's (a toggle, a step of the key): the copy then leaves those the
// user changed since. Sync goes with them (syncShown).
const char* const StartSettings[] = {"Deck/SpeedRange",         "Deck/Speed",
                                     "Deck/FlattenTempo",       "Deck/KeyTempoLock",
                                     "Deck/Key",                "Mixer/EqGain",
                                     "Deck/CurrentLoopFactor1", "Deck/CurrentLoopFactor2",
                                     "Deck/CurrentLoopFactor4", "Deck/CurrentLoopFactor8",
                                     "Deck/SetLoop1State",      "Deck/SetLoop2State",
                                     "Deck/SetLoop4State",      "Deck/SetLoop8State"};

bool isStartSetting(const char* leaf)
{
    return std::any_of(std::begin(StartSettings), std::end(StartSettings),
                       [leaf](const char* s) { return std::strcmp(s, leaf) == 0; });
}
const char* const KeyLeaves[] = {"Deck/KeyTempoLock", "Deck/Key"};
const char* const LoopSizeLeaves[] = {"Deck/CurrentLoopFactor1", "Deck/CurrentLoopFactor2",
                                      "Deck/CurrentLoopFactor4", "Deck/CurrentLoopFactor8",
                                      "Deck/SetLoop1State",      "Deck/SetLoop2State",
                                      "Deck/SetLoop4State",      "Deck/SetLoop8State"};

} // namespace

int32_t DeckControl::doublingSourceOf(int32_t target, int32_t entry)
{
    return entry < target ? entry : entry + 1;
}

int32_t DeckControl::defaultDoublingEntry(int32_t target)
{
    // A doubles D, B doubles C, C doubles B, D doubles A.
    static const int32_t Defaults[4] = {2, 1, 1, 0};
    return target >= 0 && target < 4 ? Defaults[target] : 0;
}

QByteArray DeckControl::sourceLeaf(int32_t source, const char* leaf) const
{
    return "/Engine/Deck" + QByteArray::number(source + 1) + '/' + leaf;
}

QByteArray DeckControl::ownLeaf(const char* leaf) const
{
    return sourceLeaf(m_deck, leaf);
}

int32_t DeckControl::doublingSource() const
{
    const int entry = indexOf(m_doubleInstanceTarget);
    return entry < 0 ? -1 : doublingSourceOf(m_deck, entry);
}

void DeckControl::noteSettingPress(Property* p, DeckWrapper& deck)
{
    // The copy's own settings, and what the deck's reports set, are no press.
    if (DeckWrapper::DoublingCopy::onThisThread(m_deck) || EngineListener::reportingOnThisThread())
        return;
    // The change has acted already; set again in its turn among the presses
    // the doubling holds, it stays over what the copy and a playing copy's
    // alignment with its source give the deck. Not held when the doubling
    // holds nothing, or the change is a held press running.
    const vyr::ref_ptr<Property> changed(p);
    const State state = p->state().deepCopy();
    deck.holdPressForDoubling([changed, state] {
        if (changed->state() == state)
            changed->notifyObservers();
        else
            changed->setValue(state, true);
    });
}

bool DeckControl::doublingChanged(Property* p, DeckWrapper& deck)
{
    for (const vyr::ref_ptr<Property>& setting : m_settingLeaves)
        if (p == setting.get()) {
            noteSettingPress(p, deck);
            break;
        }
    if (p == m_doubleInstance.get()) {
        startDoubling(deck);
    } else if (p == m_doubleInstanceTarget.get()) {
        updateDoublingEditable();
    } else if (p == m_doublingAvailable.get()) {
        m_doublingAvailableOn = isOn(m_doublingAvailable);
        updateDoublingEditable();
    } else if (p == m_zorletMode.get()) {
        // Two decks: each deck doubles its default partner again.
        const int entry = defaultDoublingEntry(m_deck);
        if (!isOn(m_zorletMode) && indexOf(m_doubleInstanceTarget) != entry)
            setIndex(m_doubleInstanceTarget, entry);
    } else {
        return false;
    }
    return true;
}

void DeckControl::updateDoublingEditable()
{
    const int entry = indexOf(m_doubleInstanceTarget);
    if (entry < 0)
        return;
    const int32_t source = doublingSourceOf(m_deck, entry);
    const bool ready = source >= 0 && source < 4 && source != m_deck && m_trackLoaded[source].load() &&
                       m_doublingAvailableOn.load();
    setEditable(m_doubleInstance, ready);
}

void DeckControl::finishDoubling(bool keepPresses)
{
    // Kept, the copy was asked for: the presses held since the start act
    // where it puts the deck, and the doubling is over once they have. Cut,
    // they go with the track the doubling brought.
    DeckWrapper* facade = deckFacade();
    if (!keepPresses || !facade) {
        if (facade)
            facade->endDoubling(false);
        doublingOver();
        return;
    }
    const uint64_t serial = ++m_doublingFinishes;
    m_finishPending = serial;
    const vyr::ref_ptr<DeckControl> keep(this);
    facade->endDoubling(true, [keep, serial] {
        uint64_t pending = serial;
        if (keep->m_finishPending.compare_exchange_strong(pending, 0))
            keep->doublingOver();
    });
}

void DeckControl::doublingOver()
{
    setOn(m_doublingAvailable, true);
    setOn(m_instantDoubling, false);
}

void DeckControl::dropPendingAlignment(bool keepPresses)
{
    if (m_pendingCopySource.exchange(-1) != -1)
        finishDoubling(keepPresses);
}

void DeckControl::endAlignmentOfAStoppedSource()
{
    const int32_t source = m_pendingCopySource.load();
    StateMap* map = stateMap().get();
    if (source < 0 || source >= 4 || !map || isOn(map->property(sourceLeaf(source, "Deck/Play"))))
        return;
    dropPendingAlignment(true);
}

void DeckControl::cutDoubling(DeckWrapper& deck)
{
    const bool loading = m_doublingInProgress.exchange(false);
    const bool aligning = m_pendingCopySource.exchange(-1) != -1;
    if (loading) {
        // The copy that would have given the automatic gain back never comes.
        const int saved = m_savedAutoGain.load();
        if (m_autoGain && indexOf(m_autoGain) != saved)
            setIndex(m_autoGain, saved);
    }
    // Also where the doubling ended and its held presses still wait for the
    // audio thread to take the copy: they belong to the track the deck lets go.
    const bool releasing = m_finishPending.exchange(0) != 0;
    deck.endDoubling(false);
    m_speed->doublingCut();
    if (loading) {
        // The copy's transport shown while it loaded goes with it.
        if (m_playCue)
            m_playCue->showPlayState(false);
        std::lock_guard<std::mutex> hold(m_startLock);
        m_startShown.clear();
    }
    if (loading || aligning || releasing)
        doublingOver();
}

void DeckControl::startDoubling(DeckWrapper& deck)
{
    if (!isOn(m_doubleInstance))
        return;
    if (m_doublingInProgress.exchange(true)) {
        // Set back all the same: a trigger left on would swallow the next press.
        setOn(m_doubleInstance, false);
        return;
    }
    // A doubling that waits for its alignment is cut by this one.
    dropPendingAlignment(false);
    setOn(m_doublingAvailable, false);
    setOn(m_doubleInstance, false);

    const int32_t source = doublingSource();
    StateMap* map = stateMap().get();
    const QString sourcePath =
        source >= 0 && source < 4 && source != m_deck && map ? textOf(map->property(sourceLeaf(source, "Deck/TrackName")))
                                                             : QString();
    if (sourcePath.isEmpty()) {
        m_doublingInProgress = false;
        setOn(m_doublingAvailable, true);
        return;
    }
    // From here what the user presses on this deck waits for the copy,
    // each press noted where the source stands or plays at it: until the
    // copy this deck stands where it stood before (a track it held
    // already), or loads, or has not yet taken where the copy puts it. What
    // the doubling itself does to this deck from here passes.
    deck.beginDoubling(source);
    const DeckWrapper::DoublingCopy own(m_deck);
    {
        std::lock_guard<std::mutex> hold(m_startLock);
        m_startShown.clear();
    }
    vyr::ref_ptr<IEngineWrapper> handle = engineWrapper();
    EngineWrapper* engine = handle ? handle->asEngineWrapper() : nullptr;
    if (DeckWrapper* from = engine ? engine->deck(source) : nullptr)
        from->prepareInstantDouble();
    m_savedAutoGain = indexOf(m_autoGain);
    setIndex(m_autoGain, 0);
    setOn(m_instantDoubling, true);

    if (sourcePath == textOf(m_trackName)) {
        // Loaded already: no reload, the copy follows at once.
        if (!deck.restorePeakData())
            qWarning("Instant double was not able to restore the peak data");
        deck.setKeyTempoLock(m_keyLock.load());
        setUnits(m_key, 0.0f);
        updateDoublingEditable();
        copyFromSource(deck);
        return;
    }
    if (isOn(m_play))
        setOn(m_play, false);
    // The copy runs when the target reports the file loaded. Until then the
    // target stands where the source stands, and what the user presses on
    // it while it loads acts there. Where the source stands is the engine's
    // word: the position its controls show lags a seek by up to an idle.
    DeckWrapper* from = engine ? engine->deck(source) : nullptr;
    m_doublingStart = from ? std::max(0, from->position()) : 0;
    setText(m_trackName, sourcePath);
    m_doublingStart = -1;
    takeStartSettings(source);
}

QString DeckControl::syncShown(int32_t source) const
{
    StateMap* map = stateMap().get();
    const bool sync = map && (isOn(map->property(sourceLeaf(source, "Deck/Sync"))) || source == m_masterDeckIndex.load());
    return sync ? QStringLiteral("On") : QStringLiteral("Off");
}

void DeckControl::takeStartSettings(int32_t source)
{
    StateMap* map = stateMap().get();
    if (!map)
        return;
    std::vector<QString> shown;
    for (const char* leaf : StartSettings) {
        const QByteArray from = sourceLeaf(source, leaf);
        if (map->hasProperty(from) && !map->property(from)->state().isUnset())
            copyPropertyValue(map, from, ownLeaf(leaf));
        shown.push_back(displayTextOf(map->property(ownLeaf(leaf))));
    }
    const vyr::ref_ptr<Property> sync = map->property(ownLeaf("Deck/Sync"));
    if (!m_externalControlOn.load())
        setOn(sync, syncShown(source) == QLatin1String("On"));
    shown.push_back(displayTextOf(sync));
    // The copy's transport and loop switch as the user sees them: a press of
    // Play, pause or the loop switch acts as on the copy.
    const bool sourcePlays = isOn(map->property(sourceLeaf(source, "Deck/Play")));
    if (m_playCue)
        m_playCue->showPlayState(sourcePlays);
    if (m_loopControl)
        m_loopControl->showCopysLoop(isOn(map->property(sourceLeaf(source, "Deck/Loop"))));
    std::lock_guard<std::mutex> hold(m_startLock);
    m_startShown = std::move(shown);
}

bool DeckControl::changedSinceStart(const char* leaf) const
{
    StateMap* map = stateMap().get();
    std::lock_guard<std::mutex> hold(m_startLock);
    if (!map || m_startShown.size() != std::size(StartSettings) + 1)
        return false;
    for (std::size_t i = 0; i < std::size(StartSettings); ++i)
        if (std::strcmp(StartSettings[i], leaf) == 0)
            return displayTextOf(map->property(ownLeaf(leaf))) != m_startShown[i];
    if (std::strcmp(leaf, "Deck/Sync") == 0)
        return displayTextOf(map->property(ownLeaf(leaf))) != m_startShown.back();
    return false;
}

void DeckControl::copyFromSource(DeckWrapper& deck)
{
    const int32_t source = doublingSource();
    StateMap* map = stateMap().get();
    if (source < 0 || source >= 4 || source == m_deck || !map) {
        m_doublingInProgress = false;
        finishDoubling(true);
        return;
    }
    // What the user changed on the target since the start stays (and is set
    // again in its turn among the held presses: noteSettingPress).
    const auto copy = [&](const char* leaf) {
        if (isStartSetting(leaf) && changedSinceStart(leaf))
            return;
        // A leaf whose owner never gave it a value (a node not built) is skipped.
        const QByteArray from = sourceLeaf(source, leaf);
        if (map->hasProperty(from) && !map->property(from)->state().isUnset())
            copyPropertyValue(map, from, ownLeaf(leaf));
    };
    // The source's marks and grid as they are now, whatever this deck held
    // or its load read from the files: an edit made on the source since the
    // doubling began is the copy's too. The tempo that grid has was made
    // with the source's multiplier, which the copy then shows and acts from.
    deck.copyMarksFrom(source);
    m_speed->setCopyingFromSource(true);
    for (const char* leaf : SettingsBeforeTransport) {
        // The switch the start showed already is the deck's now.
        if (std::strcmp(leaf, "Deck/Loop") == 0 && m_loopControl)
            m_loopControl->takeCopysLoop(isOn(map->property(sourceLeaf(source, leaf))), deck);
        else
            copy(leaf);
    }
    m_speed->setCopyingFromSource(false);
    const int saved = m_savedAutoGain.load();
    if (m_autoGain && indexOf(m_autoGain) != saved)
        setIndex(m_autoGain, saved);
    if (m_externalControlOn.load())
        setOn(m_relativeMode, true);

    const bool sourceExternal = isOn(map->property(sourceLeaf(source, "Deck/ExternalControl")));
    const bool sourcePlays = isOn(map->property(sourceLeaf(source, "Deck/Play")));
    if (sourcePlays) {
        deck.copyDeckFrom(source);
        deck.play();
        if (m_playCue)
            m_playCue->showPlayState(true);
    } else if (!sourceExternal) {
        if (isOn(m_play))
            setOn(m_play, false);
        vyr::ref_ptr<IEngineWrapper> handle = engineWrapper();
        EngineWrapper* engine = handle ? handle->asEngineWrapper() : nullptr;
        DeckWrapper* from = engine ? engine->deck(source) : nullptr;
        deck.setSongPosition(from ? std::max(0, from->position()) : 0);
    }
    for (const char* leaf : KeyLeaves)
        copy(leaf);
    m_doublingInProgress = false;
    if (!m_externalControlOn.load() && !changedSinceStart("Deck/Sync"))
        setOn(map->property(ownLeaf("Deck/Sync")), syncShown(source) == QLatin1String("On"));
    {
        std::lock_guard<std::mutex> hold(m_startLock);
        m_startShown.clear();
    }
    for (const char* leaf : LoopSizeLeaves)
        copy(leaf);
    if (sourcePlays)
        m_pendingCopySource = source;
    else
        finishDoubling(true);
}
