/*
 * Runs one deck's transport as two flows that meet in shared atomic fields. A property change
 * enters through stateChanged, which updates the matching field and then drives the DeckWrapper;
 * engine events enter through the observer methods, which store what the deck reports and write it
 * to the properties. A play report sets m_playing before it writes Play, so the reaction to that
 * write finds nothing new and does not command the deck again, unless m_forcePlay asks for it. Cue
 * presses run through cueStep, and taking or giving up external control through
 * externalControlChanged, whose steps depend on their order.
 */
#include "controls/PlayCueControl.h"

#include "controls/ControlValues.h"
#include "controls/DoublingPress.h"
#include "engine/DeckWrapper.h"
#include "engine/EngineListener.h"
#include "engine/EngineWrapper.h"
#include "engine/MasterSectionWrapper.h"
#include "state/StateMap.h"
#include "translators/ActionHoldTranslator.h"
#include "translators/ActionTriggerTranslator.h"
#include "translators/NormalizedFloatTranslator.h"
#include "translators/TimeTranslator.h"
#include "translators/Translator.h"
#include "translators/TwoStateTranslator.h"

#include <cmath>

using namespace controlvalue;

namespace {


// Null both for a missing property and for one without a time translator, so callers test the
// result before using it.
vyr::ref_ptr<TimeTranslator> timeOf(const vyr::ref_ptr<Property>& p)
{
    return p ? p->translator<TimeTranslator>() : nullptr;
}

void resetNonValue(const vyr::ref_ptr<Property>& p)
{
    if (vyr::ref_ptr<Translator> t = p ? p->translator() : nullptr)
        t->resetNonValueRelated();
}

bool flashing(const vyr::ref_ptr<Property>& p)
{
    Controllable c(p);
    return c && c->flashing();
}

void setFlashing(const vyr::ref_ptr<Property>& p, bool on)
{
    Controllable c(p);
    if (c)
        c->setFlashing(on);
}

} // namespace

// Peels off hours, then minutes, then seconds, each truncated: 3725.5 gives 1 h, a rest of 125.5,
// then 2 min, 5 s and 50 hundredths.
PlayCueControl::Clock PlayCueControl::splitTime(double t)
{
    // Written as a negated comparison so that NaN, too, reads as zero instead of reaching the int
    // conversions.
    if (!(t > 0.0))
        return {0, 0, 0, 0};
    Clock c;
    c.hours = int(t / 3600.0);
    double rest = t - c.hours * 3600.0;
    c.minutes = int(rest / 60.0);
    rest -= c.minutes * 60.0;
    c.seconds = int(rest);
    // The small addition makes up for binary rounding: 0.29 * 100.0 comes out just under 29 and
    // would otherwise truncate to 28.
    c.hundredths = int((rest - c.seconds) * 100.0 + 1e-6);
    // The same addition can lift a rest such as 0.999999999 to 100, which would show as a
    // hundredth too many without a carry into the seconds.
    if (c.hundredths > 99)
        c.hundredths = 99;
    return c;
}

PlayCueControl::PlayCueControl(vyr::INode* parent, EngineListener* listener, StateMap* map, int32_t deck)
    : ZorletNode(parent, QByteArray(), map, listener), m_deck(deck)
{
    if (listener)
        listener->addObserver(this);
    const State position = makeNormalizedFloatState(0, 0, 0, 1, 0, "%.2f %%", 0);
    m_play = own("Play", makeTwoStateState(0, 0, "Pause", "Play"), O | L | F);
    m_cueAction = own("CueAction", makeHoldActionState(0, 0, "Button Released", "Button Pressed"), O);
    m_setCuePoint = own("SetCuePoint", makeTriggerActionState(0, 0, "Button Released", "Button Pressed"), O);
    m_cueLed = own("CueLEDState", offOn(), O);
    m_relativeMode = own("RelativeMode", offOn(), O | L);
    m_sync = own("Sync", offOn(), O | L | F);
    m_syncLed = own("SyncLEDState", offOn(), 0);
    m_deckIsMaster = own("DeckIsMaster", offOn(), L | F);
    m_quantizeTo16th = observed("/Engine/Preferences/QuantizeTo16th");
    m_songPosition = own("SongPosition", position, 0);
    m_setSongPosition = own("SetSongPosition", position, O);
    m_phase = own("Phase", makeNormalizedFloatState(0, 0, 0, 4, 0, "%.2f %%", 0), O | L | F);
    m_onBeat = own("OnBeat", makeTriggerActionState(0, 0, "Off Beat", "On Beat"), O | L | F);
    m_stealExternal = own("StealExternalControl", makeTriggerActionState(0, 0, "Off", "On"), O);
    m_relativeSpeedMode = own("RelativeSpeedMode", offOn(), O | L | F);
    setEditable(m_relativeSpeedMode, false);
    m_autoRelativeSpeed = observed("/Engine/Preferences/AutoRelativeSpeed");
    m_setDeckToSyncMaster =
        own("SetDeckToSyncMaster", makeTriggerActionState(0, 0, "No Action", "Trigger Action"), O | L | F);
    m_elapsedTime = own("ElapsedTime", makeTimeState(), 0);
    m_remainingTime = own("RemainingTime", makeTimeState(), 0);

    // Paths built on the node's own path bind each instance to its own deck, while the literal
    // ones above and below are shared by all decks.
    const QByteArray base = path();
    m_masterDeck = observed("/Engine/Master/MasterDeck");
    m_masterDeckSet = observed("/Engine/Master/MasterDeckSet");
    m_unload = observed(base + "/Unload");
    m_trackHasAnchors = observed(base + "/TrackHasAnchors");
    // Not observed, because this class only writes it, when external control ends; the speed is
    // followed through SpeedState instead.
    m_speed = observed(base + "/Speed", false);
    m_speedState = observed(base + "/SpeedState");
    m_autoMasterDeck = observed("/Engine/Master/AutoMasterDeck");
    m_externalControl = observed(base + "/ExternalControl");
    m_sendBeatFlash = observed("/Engine/Preferences/SendMIDIBeatFlash");

    // The same editability that updateEditability gives while m_external is false, which is how it
    // starts.
    setEditable(m_play, true);
    setEditable(m_relativeMode, false);
}

PlayCueControl::~PlayCueControl()
{
    if (vyr::ref_ptr<IEngineListener> listener = engineListener())
        listener->asEngineListener()->removeObserver(this);
    stopObserving();
}

vyr::ref_ptr<Property> PlayCueControl::own(const char* name, const State& initial, int flags)
{
    vyr::ref_ptr<Property> p;
    createPropertyFlags(p, name, initial, flags);
    return p;
}

// Gives null when there is no state map. With observe false the property is only fetched, so its
// changes do not reach stateChanged through this call.
vyr::ref_ptr<Property> PlayCueControl::observed(const QByteArray& path, bool observe)
{
    vyr::ref_ptr<Property> p = stateMap() ? stateMap()->property(path) : nullptr;
    if (p && observe)
        p->addObserver(this);
    return p;
}

// Null when there is no engine or its mixer is no longer alive, so every caller has to test it.
// The out parameter is written only once the engine has passed those checks.
DeckWrapper* PlayCueControl::deckFacade(EngineWrapper** out) const
{
    vyr::ref_ptr<IEngineWrapper> handle = engineWrapper();
    EngineWrapper* engine = handle ? handle->asEngineWrapper() : nullptr;
    if (!engine || !engine->mixerAlive())
        return nullptr;
    if (out)
        *out = engine;
    return engine->deck(m_deck);
}

// Distance in samples, the unit in which updateTimes divides positions by the track's rate.
bool PlayCueControl::near() const
{
    return std::fabs(m_playPosition.load() - m_cuePoint.load()) < 2.0;
}

// ---- Common steps

void PlayCueControl::updateCueLed(DeckWrapper* deck)
{
    // Recomputed on every call, since cueStep reads this flag to choose between setting a new cue
    // point and returning to the old one. It ends up true only for a loaded, paused deck without a
    // running preview or external control.
    m_awayFromCue = false;
    const bool pausedWithTrack = m_trackLoaded.load() && !m_playing.load() && !m_previewRunning.load();
    const double distance = std::fabs(m_playPosition.load() - m_cuePoint.load());
    if (pausedWithTrack && distance > 1.0 && !m_external.load()) {
        m_awayFromCue = true;
        // m_ledMode holds what the lamp last showed: 0 dark, 1 steady, 2 flashing. The exchange
        // lets the property and deck calls run only on a change, though positionChanged comes here
        // with each report. It starts at -1, so the first call always writes.
        if (m_ledMode.exchange(2) != 2) {
            setFlashing(m_cueLed, true);
            if (deck)
                deck->setAwayFromCue(true);
            setValue(m_cueLed, 1.0f);
        }
    } else if (pausedWithTrack && distance < 2.0) {
        if (m_ledMode.exchange(1) != 1) {
            setFlashing(m_cueLed, false);
            setValue(m_cueLed, 1.0f);
            if (deck)
                deck->setAwayFromCue(false);
        }
    } else if (m_ledMode.exchange(0) != 0) {
        setFlashing(m_cueLed, false);
        setValue(m_cueLed, 0.0f);
        if (deck)
            deck->setAwayFromCue(false);
    }
}

// The sync lamp is lit for a synced deck and for the master, and flashes only for the master.
// m_syncOn and m_masterIndex must be up to date before the call.
void PlayCueControl::updateMasterIndicators()
{
    const bool master = m_masterIndex.load() == m_deck;
    setOn(m_deckIsMaster, master);
    setFlashing(m_syncLed, master);
    setOn(m_syncLed, m_syncOn.load() || master);
}

// An externally controlled master whose track has anchors is kept in relative mode. All three
// conditions can change separately, so the handler for each calls this after storing its new
// value.
void PlayCueControl::masterRelativeRule()
{
    if (m_external.load() && m_masterIndex.load() == m_deck && m_hasAnchors.load())
        setOn(m_relativeMode, true);
}

void PlayCueControl::updateEditability()
{
    const bool external = m_external.load();
    setEditable(m_play, !external);
    setEditable(m_relativeMode, external);
    if (!m_relativeTouched.load())
        resetNonValue(m_relativeMode);
}

// Starts the deck directly and leaves Play unwritten; Play follows when the deck reports through
// playStateChanged. Under external control only the flag is set.
void PlayCueControl::startCuePreview(DeckWrapper& deck)
{
    m_previewRunning = true;
    if (!m_external.load())
        deck.play();
}

void PlayCueControl::stopCuePreview(DeckWrapper& deck)
{
    // Marks the seek as made, so that a further press before the next position report does not
    // judge the distance by the old position.
    m_cueUsed = true;
    deck.setSongPosition(int32_t(m_cuePoint.load()));
    if (!m_external.load())
        pauseByPlay();
}

// Pauses through the Play property, so that the display and the deck change in one reaction.
// m_forcePlay gets that reaction past its "nothing changed" test even when m_playing is already
// false.
void PlayCueControl::pauseByPlay()
{
    m_forcePlay = true;
    setValue(m_play, 0.0f);
    // Cleared after the write, because the reaction to it can set this flag.
    m_cueReleaseIgnored = false;
}

void PlayCueControl::setCuePointHere(DeckWrapper& deck)
{
    // Takes the last reported position at once, without waiting for cuePointChanged, which later
    // stores the deck's own value and clears m_newCuePoint. With quantising on, the two may
    // differ.
    m_cuePoint = m_playPosition.load();
    m_newCuePoint = true;
    deck.setCuePoint(m_quantise.load());
}

// One press or release of the cue button. A press while playing returns to the cue point; a press
// while paused away from it sets a new one; a press while paused at it previews until the release.
// The release goes back to the cue point unless it was marked to be ignored.
void PlayCueControl::cueStep(DeckWrapper& deck, bool pressed)
{
    const bool paused = !m_playing.load();
    const bool isNear = near();
    // Read and cleared in one step: the mark covers a single release, and a new press drops a mark
    // left from before.
    const bool oldIgnored = m_cueReleaseIgnored.exchange(false);
    const bool external = m_external.load();
    // Under external control the press has already done its work, so the release that follows must
    // not seek again, unless a preview is running.
    if (external && pressed)
        m_cueReleaseIgnored = true;
    if (pressed) {
        if (!m_awayFromCue.load() && !paused) {
            if (m_previewRunning.load()) {
                stopCuePreview(deck);
                return;
            }
            m_cueUsed = true;
            // The external source decides whether the deck runs, so there it is not paused. It is
            // put into relative mode instead, since in absolute mode the position would follow the
            // source rather than the cue point.
            if (!external)
                pauseByPlay();
            else if (!m_relative.load())
                setOn(m_relativeMode, true);
            deck.setSongPosition(int32_t(m_cuePoint.load()));
            return;
        }
        if (m_awayFromCue.load() && !paused) {
            setCuePointHere(deck);
            return;
        }
        // m_playPosition may be out of date just after a seek or a new cue point. The two flags
        // say so, and the press then goes straight to the preview.
        if (!isNear && !m_newCuePoint.load() && !m_cueUsed.load()) {
            if (m_awayFromCue.load()) {
                setCuePointHere(deck);
                return;
            }
            m_cueUsed = true;
            if (external && !m_relative.load())
                setOn(m_relativeMode, true);
            deck.setSongPosition(int32_t(m_cuePoint.load()));
        }
        startCuePreview(deck);
        return;
    }
    // Release.
    if (m_previewRunning.load()) {
        m_cueUsed = true;
        stopCuePreview(deck);
    } else if (!oldIgnored) {
        // Neither previewing nor ignored: the deck is paused first and then sent to the cue point,
        // and the lamp is brought up to date without waiting for a position report.
        m_cueUsed = true;
        if (!external)
            pauseByPlay();
        deck.setSongPosition(int32_t(m_cuePoint.load()));
        updateCueLed(&deck);
    }
}

void PlayCueControl::setTimesFlashing(bool on)
{
    if (auto t = timeOf(m_elapsedTime))
        t->setFlashing(on);
    if (auto t = timeOf(m_remainingTime))
        t->setFlashing(on);
}

void PlayCueControl::invalidateTimes()
{
    // The elapsed time's state stands for both displays, which are hidden together.
    if (auto t = timeOf(m_elapsedTime); t && t->isShown()) {
        t->setShown(false);
        if (auto r = timeOf(m_remainingTime))
            r->setShown(false);
    }
}

void PlayCueControl::updateTimes(double p)
{
    // Copied once, so that an unload on another thread cannot turn the length to zero between this
    // test and the divisions below.
    const int32_t length = m_trackLength.load();
    if (length == 0 || !m_trackLoaded.load())
        return;
    const double rate = m_trackRate.load();
    const float f = m_speedFactor.load();
    const double L = length;
    // Seconds left at the current speed: 20 s of audio at factor 1.25 gives r = 16.
    const double r = (L - p) / rate / f;
    const bool playing = m_playing.load();
    // Tracks of two minutes or less never start flashing; at 44100 samples a second the bound is
    // 5,292,000 samples.
    const bool longTrack = L > 120.0 * rate;
    if (r >= 30.0 || !longTrack) {
        if (flashing(m_songPosition))
            setFlashing(m_songPosition, false);
    } else if (!flashing(m_songPosition) && playing) {
        setFlashing(m_songPosition, true);
    }
    setValue(m_songPosition, float(p / L));
    if (rate > 0.0 && longTrack) {
        auto elapsed = timeOf(m_elapsedTime);
        const bool timesFlash = elapsed && elapsed->flashing();
        // The times flash only while playing with less than 30 s left: with 20 s to go a pause
        // stops them, and so does reaching the end.
        if (r >= 30.0 || r <= 0.0 || !playing) {
            if (timesFlash)
                setTimesFlashing(false);
        } else if (!timesFlash) {
            setTimesFlashing(true);
        }
    }
    // At or near standstill the times are shown as at normal speed. Dividing by a factor close to
    // zero would give values too large for the int conversions in splitTime.
    const double fs = f < 0.001f ? 1.0 : double(f);
    const Clock e = splitTime(p / rate / fs);
    const Clock rem = splitTime((L - p) / rate / fs);
    if (auto t = timeOf(m_elapsedTime))
        t->setTime(e.hours, e.minutes, e.seconds, e.hundredths);
    if (auto t = timeOf(m_remainingTime))
        t->setTime(rem.hours, rem.minutes, rem.seconds, rem.hundredths);
}

// ---- The property handler

void PlayCueControl::stateChanged(Property* p)
{
    // A null p must not get further, as it would compare equal to a member whose property is
    // missing.
    if (!p || isPresentationChange(p))
        return;
    EngineWrapper* engine = nullptr;
    // Holds a reference for the whole handler: the one inside deckFacade ends when it returns,
    // while engine is a raw pointer used further down.
    vyr::ref_ptr<IEngineWrapper> handle = engineWrapper();
    DeckWrapper* deck = deckFacade(&engine);
    if (!deck)
        return;
    const bool external = m_external.load();

    if (p == m_play.get()) {
        const bool on = isOn(m_play);
        // Ends the echo of a play state that came from the deck. m_forcePlay lets through writes
        // that must reach the deck although the stored state already matches.
        if (on == m_playing.load() && !m_forcePlay.load())
            return;
        m_playing = on;
        if (!external) {
            if (on) {
                deck->play();
                if (!m_cueHeld.load())
                    m_previewRunning = false;
            } else {
                deck->pause();
                // Play pressed while the cue button holds a preview turns the preview into normal
                // playing. The toggle has just written 0, so Play is set back to 1, whose nested
                // reaction starts the deck again, and the coming release is ignored.
                if (m_cueHeld.load() && m_previewRunning.load()) {
                    m_cueReleaseIgnored = true;
                    m_previewRunning = false;
                    setValue(m_play, 1.0f);
                }
            }
        }
        m_forcePlay = false;
        updateCueLed(deck);
    } else if (p == m_cueAction.get()) {
        const bool pressed = isOn(m_cueAction);
        if (pressed == m_cueHeld.load())
            return;
        // Stored before the step runs, so that the pause made by a release finds the button up and
        // does not take the branch above that keeps the deck playing.
        m_cueHeld = pressed;
        // The step works on the deck it is handed rather than on the pointer from this call,
        // because a press held back during a doubling runs later.
        pressOnDeck(*this, m_deck, *deck, [this, pressed](DeckWrapper& d) { cueStep(d, pressed); });
        setOn(m_cueAction, false);
    } else if (p == m_setCuePoint.get()) {
        if (isOn(m_setCuePoint))
            deck->setCuePoint(m_quantise.load());
    } else if (p == m_setSongPosition.get()) {
        const double fraction = valueOf(m_setSongPosition);
        // Of the track the deck holds as the press acts.
        pressOnDeck(*this, m_deck, *deck, [this, fraction](DeckWrapper& d) {
            const int32_t length = m_trackLength.load();
            // The value is a fraction of the track: 0.25 of 13,230,000 samples seeks to 3,307,500.
            d.setSongPosition(int32_t(fraction * double(length)));
            if (m_external.load() && !m_relative.load() && length > 0)
                setOn(m_relativeMode, true);
        });
    } else if (p == m_sync.get()) {
        const bool on = isOn(m_sync);
        if (on == m_syncOn.load())
            return;
        m_syncOn = on;
        if (MasterSectionWrapper* master = engine->masterSection())
            master->setDeckSync(m_deck, on);
        updateMasterIndicators();
    } else if (p == m_setDeckToSyncMaster.get()) {
        if (isOn(m_setDeckToSyncMaster))
            setIndex(m_masterDeckSet, m_masterIndex.load() == m_deck ? 4 : m_deck);
    } else if (p == m_autoMasterDeck.get()) {
        m_autoMaster = isOn(m_autoMasterDeck);
    } else if (p == m_quantizeTo16th.get()) {
        m_quantise = isOn(m_quantizeTo16th);
    } else if (p == m_relativeMode.get()) {
        m_relativeTouched = true;
        const bool relative = valueOf(m_relativeMode) > 0.5f;
        m_relative = relative;
        deck->setAbsoluteMode(!relative);
        // Once relative mode is off, from whatever source, there is nothing left for the automatic
        // switch to undo.
        if (!relative)
            m_relativeAuto = false;
    } else if (p == m_masterDeck.get()) {
        m_masterIndex = indexOf(m_masterDeck);
        masterRelativeRule();
        updateMasterIndicators();
    } else if (p == m_trackHasAnchors.get()) {
        m_hasAnchors = isOn(m_trackHasAnchors);
        masterRelativeRule();
    } else if (p == m_speedState.get()) {
        // SpeedState reads in percent from normal speed: 8 gives 1.08, and 0 gives 1.0.
        m_speedFactor = unitsOf(m_speedState) * 0.01f + 1.0f;
    } else if (p == m_externalControl.get()) {
        const bool on = isOn(m_externalControl);
        if (on != external)
            externalControlChanged(*deck, on);
    } else if (p == m_stealExternal.get()) {
        if (isOn(m_stealExternal) && external)
            setOn(m_externalControl, false);
    } else if (p == m_relativeSpeedMode.get()) {
        const bool on = isOn(m_relativeSpeedMode);
        m_relativeSpeed = on;
        deck->setRelativeSpeedMode(on);
        if (!on && isEditable(m_relativeSpeedMode))
            setEditable(m_relativeSpeedMode, false);
    } else if (p == m_autoRelativeSpeed.get()) {
        m_autoRelativeSpeedOn = isOn(m_autoRelativeSpeed);
    } else if (p == m_unload.get()) {
        if (!isOn(m_unload))
            return;
        // Length and loaded flag go first, so that a position report arriving meanwhile takes the
        // hiding branch in positionChanged and does not show times of the old track.
        m_trackLength = 0;
        m_trackLoaded = false;
        invalidateTimes();
        if (auto t = timeOf(m_elapsedTime); t && t->flashing())
            setTimesFlashing(false);
    } else if (p == m_sendBeatFlash.get()) {
        m_beatFlash = isOn(m_sendBeatFlash);
    }
}

// Hands the deck to the external source or back. m_external still holds the old value in the first
// half, and everything after its assignment relies on the new one.
void PlayCueControl::externalControlChanged(DeckWrapper& deck, bool on)
{
    const bool playing = m_playing.load();
    // Whether the deck runs on after the handover depends on the source's last speed: at 1.0 it
    // keeps playing, at 0.1 it is paused.
    const bool keepPlaying = playing && m_controlSpeed.load() > 0.2;
    const float factor = m_speedFactor.load();
    if (!on) {
        deck.setExternalControl(false, false);
        // Carries the current speed over to the deck's own control, and the Speed property with
        // it. At a factor of 0.3 or less neither is touched.
        if (playing && factor > 0.3f) {
            deck.setSpeed(factor, true, true);
            setValue(m_speed, valueOf(m_speedState));
        }
    }
    if (on && playing) {
        if (!m_relative.load()) {
            // Records that relative mode was switched on here and not by the user, which allows it
            // to be switched off again later. A mode the user chose beforehand is left alone.
            m_relativeAuto = true;
            setOn(m_relativeMode, true);
        }
        if (m_autoRelativeSpeedOn.load()) {
            setOn(m_relativeSpeedMode, true);
            setEditable(m_relativeSpeedMode, true);
            deck.setAutoRelativeSpeed(true);
        }
    } else if (m_relativeAuto.load()) {
        setOn(m_relativeMode, false);
        m_relativeAuto = false;
    }
    // Has to come before the calls below: masterRelativeRule and updateEditability read it, and
    // the final write to Play drives the deck only when it is false.
    m_external = on;
    if (!on) {
        setOn(m_relativeSpeedMode, false);
        setEditable(m_relativeSpeedMode, false);
    }
    masterRelativeRule();
    if (!on)
        deck.setExternalControl(false, false);
    if (!playing)
        deck.setAutoRelativeSpeed(false);
    if (on) {
        updateEditability();
        // Sync is switched off and locked for as long as an external source sets the speed.
        setValue(m_sync, 0.0f);
        setEditable(m_sync, false);
    } else {
        setEditable(m_sync, true);
    }
    updateEditability();
    if (on)
        deck.setExternalControl(true, false);
    if (!on) {
        // Play may already show the wanted state, yet the deck must be told now that it runs on
        // its own.
        m_forcePlay = true;
        setValue(m_play, keepPlaying ? 1.0f : 0.0f);
        // Cleared here as well as in the reaction, so that it cannot outlast a write that brought
        // none.
        m_forcePlay = false;
    }
}

// ---- Engine events

void PlayCueControl::showPlayState(bool playing)
{
    // With the field set first, the reaction to the write returns early and the deck is not
    // commanded.
    m_playing = playing;
    setValue(m_play, playing ? 1.0f : 0.0f);
}

void PlayCueControl::playStateChanged(int deck, bool playing)
{
    if (deck != m_deck)
        return;
    // What a doubling's load or copy plays before the presses it held have
    // acted is not what the user sees of the copy.
    if (DeckWrapper* facade = deckFacade(); facade && facade->doublingHoldsPresses())
        return;
    if (playing != m_playing.load()) {
        m_playing = playing;
        setValue(m_play, playing ? 1.0f : 0.0f);
    }
    updateCueLed(deckFacade());
}

void PlayCueControl::positionChanged(int deck, int position, double barPhase, double)
{
    if (deck != m_deck)
        return;
    // A fresh position makes the distance to the cue point dependable again, so cueStep may judge
    // by it.
    m_cueUsed = false;
    m_playPosition = double(position);
    if (near()) {
        m_newCuePoint = false;
        m_previewRunning = false;
    }
    updateCueLed(deckFacade());
    if (m_trackLength.load() < 1 || !m_trackLoaded.load()) {
        if (auto t = timeOf(m_elapsedTime); t && t->flashing())
            setTimesFlashing(false);
        invalidateTimes();
    } else {
        updateTimes(position);
    }
    const float ph = float(barPhase);
    if (ph > 0.0f && m_playing.load()) {
        setValue(m_phase, ph);
        // Position within the beat, with four beats to the bar: phase 0.24 gives 0.96 and phase
        // 0.26 gives 0.04. The drop from one report to the next marks a new beat and raises the
        // pulse.
        const float q = float(std::fmod(double(ph) * 4.0, 1.0));
        if (m_lastBeatFraction.load() - q > 0.0001f && m_beatFlash.load())
            setValue(m_onBeat, 1.0f);
        m_lastBeatFraction = q;
    } else if (m_lastBeatFraction.load() != 0.5f) {
        setValue(m_phase, ph);
        // Marks the resting phase as written, so that a stopped deck does not write it again with
        // every report.
        m_lastBeatFraction = 0.5f;
    }
}

void PlayCueControl::trackLengthChanged(int deck, int length, double sampleRate)
{
    if (deck != m_deck)
        return;
    m_trackLength = length;
    // A rate of zero or less is ignored and the last one kept, because updateTimes divides by it.
    if (sampleRate > 0.0)
        m_trackRate = sampleRate;
}

void PlayCueControl::cuePointChanged(int deck, int position, bool)
{
    if (deck != m_deck)
        return;
    m_cuePoint = double(position);
    updateCueLed(deckFacade());
    m_newCuePoint = false;
}

void PlayCueControl::fileLoaded(int deck)
{
    if (deck != m_deck)
        return;
    // Set before the two calls below, which both depend on it: updateTimes would return at once.
    m_trackLoaded = true;
    updateCueLed(deckFacade());
    updateTimes(0.0);
}

void PlayCueControl::fileLoadingAborted(int deck)
{
    if (deck != m_deck)
        return;
    invalidateTimes();
    m_trackLoaded = false;
    updateCueLed(deckFacade());
}

void PlayCueControl::newFile(int deck, const char*, bool)
{
    if (deck != m_deck)
        return;
    // A new track takes the master role away from this deck unless automatic mastering is on, and
    // ends its sync as well.
    if (m_masterIndex.load() == m_deck && !m_autoMaster.load()) {
        setIndex(m_masterDeck, 4);
        setOn(m_sync, false);
    }
    // Only a relative mode that was switched on automatically ends with the old track; the
    // reaction to this write clears m_relativeAuto.
    if (m_relativeAuto.load())
        setOn(m_relativeMode, false);
    if (m_relativeSpeed.load())
        setOn(m_relativeSpeedMode, false);
}

void PlayCueControl::trackEnded(int deck)
{
    if (deck != m_deck)
        return;
    if (m_playing.load() && !m_external.load()) {
        // Needs no m_forcePlay: m_playing is still true, so the reaction sees a change and pauses
        // the deck.
        setValue(m_play, 0.0f);
        m_cueReleaseIgnored = false;
    }
}

void PlayCueControl::midiClockStopped()
{
    if (m_masterIndex.load() == 4 && m_syncOn.load() && !m_external.load())
        pauseByPlay();
}

void PlayCueControl::relativeModeChanged(int deck, bool relative)
{
    // The comparison ends the round trip when the deck reports back a mode that the handler has
    // just set.
    if (deck == m_deck && relative != m_relative.load())
        setOn(m_relativeMode, relative);
}

void PlayCueControl::relativeModeEntered(int deck)
{
    if (deck == m_deck && !m_relative.load())
        setOn(m_relativeMode, true);
}

void PlayCueControl::relativeSpeedModeReset(int deck)
{
    if (deck != m_deck)
        return;
    setOn(m_relativeSpeedMode, false);
    setEditable(m_relativeSpeedMode, false);
}

void PlayCueControl::skipProtectionEnded(int deck, bool returned)
{
    // Relative mode chosen by the user stays on, as does an automatic one when returned is true.
    if (deck == m_deck && m_relativeAuto.load() && !returned)
        setOn(m_relativeMode, false);
}

void PlayCueControl::controlSpeedChanged(int deck, double speed)
{
    // Only stored here; externalControlChanged reads it to decide whether the deck plays on.
    if (deck == m_deck)
        m_controlSpeed = speed;
}
