/*
 * Turns changes of one deck's control leaves into calls on the engine's deck, and turns the
 * engine's reports back into leaf values. The constructor creates the node's own leaves and looks
 * up the ones it merely follows. Changes enter stateChanged, which fetches the deck, offers the
 * change to doublingChanged and then matches the property by pointer. Track changes go on to
 * loadPath, which keeps the current path under m_pathLock. The engine events mostly answer for
 * this deck, though loading and position reports of other decks also matter to instant doubling.
 * Both directions share atomics such as m_keyLock, m_playing and m_trackLength.
 */
#include "controls/DeckControl.h"

#include "controls/ControlValues.h"
#include "controls/DoublingPress.h"
#include "controls/LoopControl.h"
#include "controls/PlayCueControl.h"
#include "controls/QuickCueControl.h"
#include "controls/ScratchWheelControl.h"
#include "controls/SpeedControl.h"
#include "core/ZorletTimer.h"
#include "engine/DeckWrapper.h"
#include "engine/EngineListener.h"
#include "engine/EngineWrapper.h"
#include "media/AudioHelpers.h"
#include "media/NativeFile.h"
#include "media/TrackMetaDataCache.h"
#include "state/StateMap.h"
#include "state/UserMessages.h"
#include "translators/ActionHoldTranslator.h"
#include "translators/ActionTriggerTranslator.h"
#include "translators/IntegerTranslator.h"
#include "translators/NormalizedFloatTranslator.h"
#include "translators/StringListTranslator.h"
#include "translators/StringTranslator.h"
#include "translators/TwoStateTranslator.h"

#include <juce_core/juce_core.h>

#include <QCoreApplication>
#include <QStringList>

#include <cmath>
#include <limits>

using namespace controlvalue;

namespace {

State hold(const char* a = "Off", const char* b = "On") { return makeHoldActionState(0, 0, a, b); }
State trigger(const char* a, const char* b) { return makeTriggerActionState(0, 0, a, b); }

// Decks 1 to 4 start on the third, first, second and fourth control input.
constexpr int TimecodeDefaults[4] = {2, 0, 1, 3};

} // namespace

// Fraction of a record's turn at a position given in samples, with 1.8 seconds to a turn (33 1/3
// rpm). At 44100 Hz, sample 119070 is 2.7 s, which leaves 0.9 s of the second turn and gives 0.5.
// A negative position gives a negative fraction, since fmod keeps the sign.
float DeckControl::clockAngle(double position, double sampleRate)
{
    // Written as a negated comparison so that a NaN rate is turned away together with zero and
    // negative ones.
    if (!(sampleRate > 0.0))
        return 0.0f;
    return float(std::fmod(position / sampleRate, 1.8) / 1.8);
}

// The part of the key behind the decimal point, with its sign: 3.25 gives 0.25 and -3.25 gives
// -0.25.
double DeckControl::keyFraction(double semitones)
{
    const double f = semitones - std::trunc(semitones);
    // Float rounding can leave a whole key just short of its number. 2.998 counts as whole and
    // gives 0 here; without the test it would leave almost a full semitone.
    return std::fabs(f) > 0.995 ? 0.0 : f;
}

// Counterpart of keyFraction: 3.25 gives 3 and -3.25 gives -3, so it cuts towards zero.
double DeckControl::keyWhole(double semitones)
{
    const double f = semitones - std::trunc(semitones);
    // A key just short of a whole number is returned as it is: 2.998 stays 2.998, where cutting
    // the fraction would drop it to 2.
    return std::fabs(f) > 0.995 ? semitones : semitones - f;
}

DeckControl::DeckControl(vyr::INode* parent, int32_t deck, EngineListener* listener, StateMap* map,
                         ZorletTimer* timer)
    : ZorletNode(parent, "Deck", map, listener), m_deck(deck), m_timer(timer)
{
    if (listener)
        listener->addObserver(this);
    // Must exist before the Key leaf is created below, which takes it as a filter.
    m_keyFilter = new SimpleFilter;

    // Its leaves sit beside this node's own; built first so that it hears
    // the initial values of the leaves it observes here.
    // Not attached as a child: it has no name of its own, and its leaves
    // are listed in this node's children list.
    m_speed = new SpeedControl(this, listener, map, deck, timer);
    m_scratchWheel = new ZorletTimer::Receiver<ScratchWheelControl>(this, listener, map, deck, timer);
    m_playCue = new PlayCueControl(this, listener, map, deck);
    m_quickCue = new QuickCueControl(this, listener, map, deck);
    m_loopControl = new LoopControl(this, listener, map, deck);

    m_buttonFlashState = own("ButtonFlashState", offOn(), 0);
    m_trackName = own("TrackName", makeStringState(""), O | L | F);
    m_artistName = own("ArtistName", makeStringState(""), 0);
    m_songName = own("SongName", makeStringState(""), 0);
    // The path of the last track the deck could not load, empty once another
    // is given; not listed, so no state file or snapshot keeps it.
    createProperty(m_loadFailed, "LoadFailed", makeStringState(""), false, true, false);
    // The length in milliseconds of the track the deck has loaded, as far as
    // the deck decoded it (a cut file's header may claim more), empty while a
    // load runs or when none succeeded; the library takes it as the song's
    // length. Not listed either.
    createProperty(m_loadedLength, "LoadedLength", makeStringState(""), false, true, false);
    m_loadTrackToDeck = own("LoadTrackToDeck", trigger("", "Load"), 0);
    m_unload = own("Unload", trigger("", "Unload"), O);
    m_externalControl = own("ExternalControl", offOn(), O | L);
    m_setExternalExclusive = own("SetExternalControlChannelExclusively", trigger("Idle", "Action"), O);
    m_deckOwnsTimecode = own("DeckOwnsTimeCodeChannel", trigger("Idle", "Action"), 0);
    QStringList inputs;
    for (int i = 1; i <= 4; ++i)
        inputs << QStringLiteral("Control Input %1").arg(i);
    // An index outside 0 to 3 falls back to the first deck's entry. Entries count from 0, so the
    // first deck's 2 selects "Control Input 3".
    const int input = TimecodeDefaults[deck >= 0 && deck < 4 ? deck : 0];
    m_timecodeChannel = own("TimecodeChannel", makeStringListState(input, input, inputs), O | L);
    m_seekForward = own("SeekForward", hold(), O);
    m_seekBackward = own("SeekBackward", hold(), O);
    m_seekTrackEnd = own("SeekTrackEnd", trigger("Off", "On"), O);
    m_seekTrackStart = own("SeekTrackStart", trigger("Off", "On"), O);
    m_nudgeForward = own("NudgeForward", hold(), O);
    m_nudgeBackward = own("NudgeBackward", hold(), O);
    m_nudgePhaseForward = own("NudgePhaseForward", hold(), O);
    m_nudgePhaseBackward = own("NudgePhaseBackward", hold(), O);
    m_offsetForward = own("OffsetForward", trigger("Button Down", "Button Released"), O);
    m_offsetBackward = own("OffsetBackward", trigger("Button Down", "Button Released"), O);
    m_offsetPhaseForward = own("OffsetPhaseForward", trigger("Button Down", "Button Released"), O);
    m_offsetPhaseBackward = own("OffsetPhaseBackward", trigger("Button Down", "Button Released"), O);
    m_showClock = own("ShowClock", makeTwoStateState(0, 0, "Hide", "Show"), L);
    m_clockAngle = own("ClockAngle", makeNormalizedFloatState(0, 0, 0, 1, 0.01f, "%.2f", 0), 0);
    // The range spans the whole of int32, so no position the engine reports falls outside it,
    // negative ones included.
    m_trackPosition = own("TrackPosition",
                          makeIntegerState(0, std::numeric_limits<int32_t>::min(), std::numeric_limits<int32_t>::max()),
                          0);
    m_freeWheelMode = own("FreeWheelMode", offOn(), 0);
    m_keyTempoLock = own("KeyTempoLock", offOn(), O | L);
    m_trackHasAnchors = own("TrackHasAnchors", offOn(), O);
    m_addAnchor = own("AddAnchorAtNowLine", trigger("Do", "Do not"), O);
    // The range is -12 to 12 semitones, so the normalized start of 0.5 means 0 semitones, and 0.75
    // would mean +6.
    m_key = own("Key", makeNormalizedFloatState(0.5f, 0.5f, -12.0f, 12.0f, 0.01f, "%.2f", 0), O | L | F);
    if (m_key)
        m_key->addFilter(m_keyFilter.get());
    m_incrementKey = own("IncrementKey", hold("Button Released", "Button Pressed"), O);
    m_decrementKey = own("DecrementKey", hold("Button Released", "Button Pressed"), O);
    m_keyIsPitchedUp = own("KeyIsPitchedUp", offOn(), L | F);
    m_keyIsPitchedDown = own("KeyIsPitchedDown", offOn(), L | F);
    m_keyReset = own("KeyReset", trigger("Button Down", "Button Released"), O);
    m_keyResetDecimal = own("KeyResetDecimal", trigger("Button Down", "Button Released"), O);

    // Leaves found from here on belong to other nodes and may be missing. A member left null is
    // harmless in stateChanged, which compares pointers after turning a null property away.
    const QByteArray base = path();
    m_relativeMode = observed(base + "/RelativeMode");
    m_play = observed(base + "/Play");
    m_masterDeck = observed("/Engine/Master/MasterDeck");
    m_transportMode = observed("/Engine/Preferences/TransportMode");

    // Instant doubling's leaves; its reactions belong to the doubling feature.
    m_doubleInstance = own("DoubleInstance", trigger("", ""), O | L | F);
    m_instantDoubling = own("InstantDoubling", makeTwoStateState(0, 0, "No", "Yes"), 0);
    // The list leaves out this deck, so its index is not a deck number: for deck index 1 the
    // entries are A, C, D, and entry 1 means deck index 2.
    QStringList others;
    for (int d = 0; d < 4; ++d)
        if (d != deck)
            others << QString(QChar('A' + d));
    const int entry = defaultDoublingEntry(deck);
    m_doubleInstanceTarget = own("DoubleInstanceTarget", makeStringListState(entry, entry, others), O | L);
    m_doublingAvailable = observed("/Engine/Master/InstantDoublingAvailable");
    m_zorletMode = observed("/Engine/Master/ZorletMode");
    // Looked up without observing, so a change of it does not reach stateChanged through this
    // lookup; its value is there to be read when needed.
    m_autoGain = map ? map->property("/Engine/Preferences/AutoGain") : nullptr;
    // Deck paths count from 1 while the deck index counts from 0: index 0 looks under
    // "/Engine/Deck1". Leaves that do not exist are skipped instead of being stored as null.
    const QByteArray deckPath = "/Engine/Deck" + QByteArray::number(deck + 1);
    for (const char* leaf : {"/Deck/Speed", "/Deck/SpeedRange", "/Deck/FlattenTempo", "/Deck/Sync", "/Mixer/EqGain"})
        if (vyr::ref_ptr<Property> p = observed(deckPath + leaf))
            m_settingLeaves.push_back(p);
    // These two are the node's own leaves, created above, so they join the list directly instead
    // of through a path lookup.
    m_settingLeaves.push_back(m_keyTempoLock);
    m_settingLeaves.push_back(m_key);
}

// Cuts the sources of callbacks first, the engine's and then the properties', and takes the filter
// off the Key last, as the property may be referenced elsewhere and outlive this node.
DeckControl::~DeckControl()
{
    if (vyr::ref_ptr<IEngineListener> listener = engineListener())
        listener->asEngineListener()->removeObserver(this);
    stopObserving();
    if (m_key)
        m_key->removeFilter(m_keyFilter.get());
}

// Creates a leaf under this node and returns the reference to keep. The flags are the O, L and F
// of ControlValues.h; 0 asks for none of them, so such a leaf is written here without being
// observed.
vyr::ref_ptr<Property> DeckControl::own(const char* name, const State& initial, int flags)
{
    vyr::ref_ptr<Property> p;
    createPropertyFlags(p, name, initial, flags);
    return p;
}

// Finds a leaf by its full path and registers this node as its observer. Returns null when there
// is no state map or no such leaf.
vyr::ref_ptr<Property> DeckControl::observed(const QByteArray& path)
{
    vyr::ref_ptr<Property> p = stateMap() ? stateMap()->property(path) : nullptr;
    if (p)
        p->addObserver(this);
    return p;
}

// Returns a copy taken under the lock, since loadPath may replace the path on another thread.
QString DeckControl::trackPath() const
{
    std::lock_guard<std::mutex> lock(m_pathLock);
    return m_path;
}

// Null without an engine or once its mixer is gone, so callers have to test the result at each use
// and not keep it.
DeckWrapper* DeckControl::deckFacade() const
{
    vyr::ref_ptr<IEngineWrapper> handle = engineWrapper();
    EngineWrapper* engine = handle ? handle->asEngineWrapper() : nullptr;
    // The facade object outlives the handle: the engine root owns it.
    return engine && engine->mixerAlive() ? engine->deck(m_deck) : nullptr;
}

void DeckControl::setRelativeModeOn()
{
    // Tests the cached flag, which the RelativeMode branch of stateChanged refreshes, so a mode
    // already on is not written again.
    if (!m_relative.load())
        setValue(m_relativeMode, 1.0f);
}

void DeckControl::updatePitchFlags()
{
    const bool lock = m_keyLock.load();
    const float key = unitsOf(m_key);
    setOn(m_keyIsPitchedUp, !lock && key > 0.005f);
    setOn(m_keyIsPitchedDown, !lock && key < -0.005f);
}

void DeckControl::stateChanged(Property* p)
{
    // The null test matters beyond safety of access: a null p would compare equal to a member
    // whose leaf was not found. Display-flag changes stop here too, so the setEditable calls below
    // do not run their leaves' branches.
    if (!p || isPresentationChange(p))
        return;
    vyr::ref_ptr<IEngineWrapper> handle = engineWrapper();
    EngineWrapper* engine = handle ? handle->asEngineWrapper() : nullptr;
    DeckWrapper* deck = engine && engine->mixerAlive() ? engine->deck(m_deck) : nullptr;
    // Without a live deck the whole change is dropped, including for branches that would only
    // refresh a cached switch.
    if (!deck)
        return;
    // Instant doubling sees the change first; when it returns true, none of the branches below
    // run.
    if (doublingChanged(p, *deck))
        return;
    // Read once, so a branch that switches external control itself still decides by the state from
    // before its own writes.
    const bool external = m_externalControlOn.load();
    const bool reversed = m_reversed.load();

    if (p == m_seekForward.get() || p == m_seekBackward.get()) {
        if (external)
            return;
        const bool on = isOn(p == m_seekForward.get() ? m_seekForward : m_seekBackward);
        // The manual move is begun before the seek starts, and on release it is ended before the
        // seek is stopped.
        on ? deck->beginManualMove() : deck->endManualMove();
        p == m_seekForward.get() ? deck->seekForward(on) : deck->seekBackward(on);
    } else if (p == m_seekTrackStart.get()) {
        // Resetting the trigger below is itself a change of this leaf; the isOn test keeps that
        // one from seeking again.
        if (external || !isOn(m_seekTrackStart))
            return;
        deck->setSongPosition(0);
        setOn(m_seekTrackStart, false);
    } else if (p == m_seekTrackEnd.get()) {
        // The end of the track the deck holds as the press acts.
        if (!external)
            pressOnDeck(*this, m_deck, *deck, [this](DeckWrapper& d) { d.setSongPosition(m_trackLength.load()); });
    } else if (p == m_nudgeForward.get() || p == m_nudgeBackward.get() || p == m_nudgePhaseForward.get() ||
               p == m_nudgePhaseBackward.get()) {
        // One branch serves the four nudge leaves, split into direction and phase. Reversed
        // transport flips the direction: a forward press passes true normally and false when
        // reversed, a backward press the opposite. Releasing one of them stops the nudge.
        const bool backward = p == m_nudgeBackward.get() || p == m_nudgePhaseBackward.get();
        const bool phase = p == m_nudgePhaseForward.get() || p == m_nudgePhaseBackward.get();
        const vyr::ref_ptr<Property> held(p);
        if (isOn(held))
            deck->startNudge(backward ? reversed : !reversed, phase);
        else
            deck->stopNudge();
    } else if (p == m_offsetForward.get() || p == m_offsetBackward.get()) {
        // Direction and reversal cancel out: a backward press offsets backward normally, but
        // forward when the transport is reversed.
        const bool backward = p == m_offsetBackward.get();
        if (!isOn(backward ? m_offsetBackward : m_offsetForward))
            return;
        if (external)
            setRelativeModeOn();
        (backward != reversed) ? deck->offsetBackward(false) : deck->offsetForward(false);
        if (backward)
            setOn(m_offsetBackward, false);
    } else if (p == m_offsetPhaseForward.get() || p == m_offsetPhaseBackward.get()) {
        const bool backward = p == m_offsetPhaseBackward.get();
        if (!isOn(backward ? m_offsetPhaseBackward : m_offsetPhaseForward))
            return;
        (backward != reversed) ? deck->offsetBackward(true) : deck->offsetForward(true);
    } else if (p == m_transportMode.get()) {
        m_reversed = isOn(m_transportMode);
    } else if (p == m_trackName.get()) {
        loadPath(*deck);
    } else if (p == m_unload.get()) {
        if (!isOn(m_unload))
            return;
        // The trigger is reset first; the actual unload then happens through the TrackName change,
        // whose empty text takes the unload path in loadPath.
        setOn(m_unload, false);
        setText(m_trackName, QString());
    } else if (p == m_incrementKey.get() || p == m_decrementKey.get()) {
        const bool up = p == m_incrementKey.get();
        if (!isOn(up ? m_incrementKey : m_decrementKey))
            return;
        Controllable key(m_key);
        // With the opposite button still held, the second press returns the key to 0 semitones
        // instead of stepping it.
        if (isOn(up ? m_decrementKey : m_incrementKey))
            setUnits(m_key, 0.0f);
        else if (key && up)
            key->incValue(1.0f, 1.0f, 0.0f, true);
        else if (key)
            key->decValue(1.0f, 0.0f, 1.0f, true);
    } else if (p == m_keyTempoLock.get()) {
        const bool lock = isOn(m_keyTempoLock);
        // The cached flag is set before updatePitchFlags runs, which reads it: locking clears both
        // arrows, unlocking restores them from the key still held in the leaf.
        m_keyLock = lock;
        deck->setKeyTempoLock(lock);
        // The filter is on while the editable flags change, whichever way the lock goes, and
        // afterwards stays on only while the key is unlocked.
        m_keyFilter->setEnabled(true);
        setEditable(m_key, !lock);
        setEditable(m_incrementKey, !lock);
        setEditable(m_decrementKey, !lock);
        m_keyFilter->setEnabled(!lock);
        updatePitchFlags();
    } else if (p == m_key.get()) {
        // A locked key is neither passed to the deck nor taken into m_keyShift.
        if (m_keyLock.load())
            return;
        const double key = unitsOf(m_key);
        m_keyShift = key;
        deck->setKey(key);
        updatePitchFlags();
    } else if (p == m_keyReset.get()) {
        // Easily confused with the next branch: this one drops the whole semitones and keeps the
        // decimals, 3.25 becoming 0.25, while KeyResetDecimal turns 3.25 into 3.
        if (!m_keyLock.load())
            setUnits(m_key, float(keyFraction(unitsOf(m_key))));
    } else if (p == m_keyResetDecimal.get()) {
        if (!m_keyLock.load() && isOn(m_keyResetDecimal))
            setUnits(m_key, float(keyWhole(unitsOf(m_key))));
    } else if (p == m_trackHasAnchors.get()) {
        // Works one way: anchors switch relative mode on, but losing them does not switch it off.
        if (isOn(m_trackHasAnchors))
            setRelativeModeOn();
    } else if (p == m_addAnchor.get()) {
        if (!isOn(m_addAnchor))
            return;
        // Pairs the beat nearest to the deck's position with the position last reported through
        // positionChanged.
        deck->addAnchor(deck->getNearestBeatPosition(), m_lastPosition.load());
        setOn(m_addAnchor, false);
    } else if (p == m_externalControl.get()) {
        const bool on = isOn(m_externalControl);
        m_externalControlOn = on;
        setEditable(m_seekForward, !on);
        setEditable(m_seekBackward, !on);
    } else if (p == m_setExternalExclusive.get()) {
        if (!isOn(m_setExternalExclusive))
            return;
        // The press toggles: external control that is on goes off, otherwise it goes on and the
        // deck also claims its time code channel.
        if (external) {
            setOn(m_externalControl, false);
        } else {
            setOn(m_externalControl, true);
            setOn(m_deckOwnsTimecode, true);
        }
    } else if (p == m_timecodeChannel.get()) {
        // The index counts from 0, so "Control Input 3" is passed on as 2.
        deck->setTimecodeChannel(indexOf(m_timecodeChannel));
    } else if (p == m_relativeMode.get()) {
        m_relative = isOn(m_relativeMode);
    } else if (p == m_masterDeck.get()) {
        m_masterDeckIndex = indexOf(m_masterDeck);
    }
}

// Acts on a new TrackName text in one of three ways: empty unloads, an unplayable type puts the
// old name back, anything else loads. m_pathLock is released before leaves are written or the deck
// is called, because their observers may come back to code that takes this non-recursive mutex,
// such as trackPath.
void DeckControl::loadPath(DeckWrapper& deck)
{
    // Swallows the change caused by the name being put back below; without this the track already
    // on the deck would be loaded again.
    if (m_revert.exchange(false))
        return;
    const QString text = textOf(m_trackName);
    std::unique_lock<std::mutex> lock(m_pathLock);
    if (text.isEmpty()) {
        // Nothing is given to the deck, so a repeated empty name does not cut a doubling or unload
        // twice.
        if (m_path.isEmpty())
            return;
        m_path.clear();
        lock.unlock();
        setText(m_loadedLength, QString());
        cutDoubling(deck);
        deck.loadTrack(std::string(), 1);
        setText(m_artistName, QString());
        setText(m_songName, QString());
        return;
    }
    const std::string utf8 = text.toStdString();
    // The .mp2 ending is refused in either case of letters, even if the general type test accepts
    // it. m_path and the deck are left alone, so the deck keeps the track it has.
    if (!isSupportedAudioPath(utf8) || text.endsWith(QLatin1String(".mp2"), Qt::CaseInsensitive)) {
        const QString previous = m_path;
        lock.unlock();
        // Set before the write, because the change may come back into this method while setText is
        // still running.
        m_revert = true;
        setText(m_trackName, previous);
        // A write that changed nothing does not come back to clear the flag.
        m_revert = false;
        setText(m_loadFailed, text);
        vyr::postUserMessage(QCoreApplication::translate("ZorletGUI", "Deck %1 cannot load %2: %3.")
                                 .arg(QChar(QLatin1Char(char('A' + (m_deck >= 0 && m_deck < 4 ? m_deck : 0)))), text,
                                      QCoreApplication::translate("ZorletGUI", "files of this type cannot be played")));
        return;
    }
    // Compared before m_path takes the new text; afterwards the two would always match and a new
    // track would pass 0 instead of 1.
    const bool sameAgain = text == m_path;
    m_path = text;
    lock.unlock();
    setText(m_loadFailed, QString());
    setText(m_loadedLength, QString());
    // The doubling's own load brings the track it doubles; any other cuts it.
    if (!DeckWrapper::DoublingCopy::onThisThread(m_deck))
        cutDoubling(deck);
    // Only a start above 0 is handed to the deck; otherwise the plain load is used.
    const int32_t start = m_doublingStart.load();
    if (start > 0)
        deck.loadTrackAt(utf8, sameAgain ? 0 : 1, start);
    else
        deck.loadTrack(utf8, sameAgain ? 0 : 1);
}

// ---- Engine events

void DeckControl::freeWheelModeChanged(int deck, bool on)
{
    // Reports carry the number of the deck they concern, so those of other decks are passed over.
    if (deck == m_deck)
        setOn(m_freeWheelMode, on);
}

void DeckControl::trackLengthChanged(int deck, int length, double sampleRate)
{
    if (deck != m_deck)
        return;
    // Kept for later use: seeking to the end takes the length, the clock takes the rate, and
    // fileLoaded needs both to tell the length in milliseconds.
    m_trackLength = length;
    m_sampleRate = sampleRate;
}

void DeckControl::positionChanged(int deck, int position, double, double)
{
    // A copy, because a failed compare_exchange overwrites its expected value, and deck is still
    // needed below.
    int32_t pending = deck;
    // Stands before the deck test since the awaited report comes from the source deck. m_playing
    // is checked first, so a report arriving before this deck plays leaves the source pending; the
    // exchange to -1 then lets a single report do the copy.
    if (m_playing.load() && m_pendingCopySource.compare_exchange_strong(pending, -1)) {
        // The source's first report after the copy: the target, playing by
        // now, takes its position and phase again.
        if (DeckWrapper* facade = deckFacade())
            facade->copyDeckFrom(deck);
        finishDoubling(true);
    }
    if (deck != m_deck)
        return;
    endAlignmentOfAStoppedSource();
    m_lastPosition = position;
    if (vyr::ref_ptr<IntegerTranslator> t = m_trackPosition ? m_trackPosition->translator<IntegerTranslator>() : nullptr)
        t->setValue(position);
    const double rate = m_sampleRate.load();
    // Needs a rate from trackLengthChanged; until then the clock stays where it is.
    if (rate > 0.0)
        setValue(m_clockAngle, clockAngle(position, rate));
}

void DeckControl::newFile(int deck, const char* path, bool)
{
    if (deck != m_deck)
        return;
    // The deck is given the lock again for the new file, from the cached flag.
    if (DeckWrapper* facade = deckFacade())
        facade->setKeyTempoLock(m_keyLock.load());
    // A doubling's track keeps the key the doubling gave it and the user's.
    if (!m_doublingInProgress.load())
        setUnits(m_key, 0.0f);
    const juce::File file(juce::String::fromUTF8(path ? path : ""));
    // A deck's loader reads the tags before it tells the name, on a thread
    // that may be left to a share that stopped answering: a kept record is
    // taken without asking the file again.
    TrackMetaDataCache* tags = TrackMetaDataCache::instance();
    // The order of the tests matters: contains comes first, so a record already kept spares the
    // file access of nativeIsFile.
    if (path && *path && tags && (tags->contains(file) || nativeIsFile(file))) {
        const TrackMetaData record = tags->record(file);
        setText(m_artistName, QString::fromStdString(record[0].toStdString()));
        setText(m_songName, QString::fromStdString(record[1].toStdString()));
    }
}

void DeckControl::fileLoaded(int deck)
{
    // Kept for the other decks as well, and brought up to date before updateDoublingEditable runs.
    if (deck >= 0 && deck < 4)
        m_trackLoaded[deck] = true;
    if (deck == m_deck) {
        const double rate = m_sampleRate.load();
        const int32_t length = m_trackLength.load();
        // Samples to milliseconds: 13230000 at 44100 Hz gives 300000. The product is formed in
        // double, as it would overflow 32 bits. Without a rate or length the leaf stays empty, as
        // loadPath left it.
        if (rate > 0.0 && length > 0)
            setText(m_loadedLength, QString::number(std::llround(double(length) * 1000.0 / rate)));
    }
    updateDoublingEditable();
    if (deck == m_deck && m_doublingInProgress.load())
        if (DeckWrapper* facade = deckFacade()) {
            // Has to live until the copy is done: loadPath asks for this mark on the current
            // thread and, finding it, does not cut the doubling.
            const DeckWrapper::DoublingCopy own(m_deck);
            copyFromSource(*facade);
        }
}

void DeckControl::fileLoadingAborted(int deck)
{
    if (deck >= 0 && deck < 4)
        m_trackLoaded[deck] = false;
    updateDoublingEditable();
    if (deck != m_deck)
        return;
    {
        // With a path given the load failed; an unload cleared it first.
        std::unique_lock<std::mutex> lock(m_pathLock);
        const QString failed = m_path;
        // The path is copied and the lock released before LoadFailed is written, for the same
        // reason as in loadPath.
        lock.unlock();
        if (!failed.isEmpty())
            setText(m_loadFailed, failed);
    }
    // What was pressed for the track that did not load goes with it, and
    // availability comes back: nothing else would give it back.
    if (m_doublingInProgress.load())
        if (DeckWrapper* facade = deckFacade())
            cutDoubling(*facade);
    setText(m_artistName, QString());
    setText(m_songName, QString());
}

void DeckControl::playStateChanged(int deck, bool playing)
{
    if (deck != m_deck)
        return;
    // Set before the alignment is dropped below; positionChanged reads it to decide whether a
    // pending copy may run.
    m_playing = playing;
    // A stopped deck has nothing left to align, so a pending alignment does not wait for the next
    // start.
    if (!playing)
        dropPendingAlignment(true);
}
