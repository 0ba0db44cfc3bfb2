/*
 * Passes each call on a deck's facade to that deck's SignalPath, or to the Device for the settings
 * the device keeps per deck. Both are reached through the weak device handle and the deck number,
 * inside a lambda that withPath or withDevice runs. Transport, cue, loop, tempo and grid presses
 * take a second step through pressOn, so they may wait while a doubling holds the deck.
 * Scratching, speed, key and the doubling calls themselves act directly. Methods that answer
 * something set a fallback first and return it unchanged when the lambda never runs.
 */
#include "engine/DeckWrapper.h"

#include "engine/FacadeAccess.h"

#include <cmath>

using facade::withDevice;
using facade::withPath;

namespace {

// A press of the user's on the deck: it waits while a doubling onto the
// deck holds its presses (SignalPath::userPress). The queue is the path's
// own, run or dropped by it, so the press needs no count of it.
template <class Press>
void pressOn(const vyr::weak_ref<Device>& device, int32_t deck, Press press)
{
    withPath(device, deck, [&](SignalPath& p) {
        SignalPath* const path = &p;
        // Path and press are captured by value because the inner lambda may be queued and run
        // after pressOn has returned; a reference to either local would dangle by then. For the
        // same reason the presses below capture their own arguments by value.
        p.userPress([path, press] { press(*path); });
    });
}

} // namespace

DeckWrapper::DeckWrapper(Device* device, int32_t deck) : m_device(device), m_deck(deck) {}

DeckWrapper::~DeckWrapper() = default;

void DeckWrapper::loadTrack(const std::string& utf8Path, int32_t saveFirst)
{
    // Named with its class, the call skips virtual dispatch. A subclass that overrides loadTrackAt
    // alone therefore does not see plain loads and has to override loadTrack as well. Frame 0
    // starts the track at its beginning.
    DeckWrapper::loadTrackAt(utf8Path, saveFirst, 0);
}

void DeckWrapper::loadTrackAt(const std::string& utf8Path, int32_t saveFirst, int32_t startFrame)
{
    const juce::String path = facade::fromUtf8(utf8Path);
    // Any nonzero saveFirst counts as yes. The path is converted outside the lambda, so the text
    // is converted even when there is no device to load it.
    withPath(m_device, m_deck, [&](SignalPath& p) { p.load(path, saveFirst != 0, startFrame); });
}

void DeckWrapper::play()
{
    pressOn(m_device, m_deck, [](SignalPath& p) { p.play(); });
}

void DeckWrapper::pause()
{
    pressOn(m_device, m_deck, [](SignalPath& p) { p.pause(); });
}

void DeckWrapper::seekForward(bool start)
{
    pressOn(m_device, m_deck, [start](SignalPath& p) { p.seekForward(start); });
}

void DeckWrapper::seekBackward(bool start)
{
    pressOn(m_device, m_deck, [start](SignalPath& p) { p.seekBackward(start); });
}

void DeckWrapper::offsetForward(bool phase)
{
    pressOn(m_device, m_deck, [phase](SignalPath& p) { p.offsetForward(phase); });
}

void DeckWrapper::offsetBackward(bool phase)
{
    pressOn(m_device, m_deck, [phase](SignalPath& p) { p.offsetBackward(phase); });
}

void DeckWrapper::moveScratchWheel(double delta)
{
    // The wheel calls from here to setScratchSpeed go straight to the path instead of through
    // pressOn, so a doubling does not queue them and they act at the moment they are made.
    withPath(m_device, m_deck, [&](SignalPath& p) { p.moveScratchWheel(delta); });
}

void DeckWrapper::setWheelSpeed(int32_t mode, double speed)
{
    withPath(m_device, m_deck, [&](SignalPath& p) { p.setWheelSpeed(mode, speed); });
}

void DeckWrapper::setMouseScratch(bool on)
{
    withPath(m_device, m_deck, [&](SignalPath& p) { p.setMouseScratch(on); });
}

void DeckWrapper::setWheelTouched(bool touched)
{
    withPath(m_device, m_deck, [&](SignalPath& p) { p.setWheelTouched(touched); });
}

void DeckWrapper::releaseScratchWheel()
{
    withPath(m_device, m_deck, [&](SignalPath& p) { p.releaseScratchWheel(); });
}

void DeckWrapper::setScratchSpeed(bool on, double a, double b)
{
    withPath(m_device, m_deck, [&](SignalPath& p) { p.setScratchSpeed(on ? 1 : 0, a, b); });
}

void DeckWrapper::startNudge(bool forward, bool phaseOnly)
{
    pressOn(m_device, m_deck, [forward, phaseOnly](SignalPath& p) { p.startNudge(forward, phaseOnly); });
}

void DeckWrapper::stopNudge()
{
    pressOn(m_device, m_deck, [](SignalPath& p) { p.stopNudge(); });
}

void DeckWrapper::setSongPosition(int32_t frame)
{
    pressOn(m_device, m_deck, [frame](SignalPath& p) { p.setSongPosition(frame); });
}

void DeckWrapper::copyDeckFrom(int32_t fromDeck)
{
    withPath(m_device, m_deck, [&](SignalPath& p) { p.copyDeckFrom(fromDeck); });
}

void DeckWrapper::copyMarksFrom(int32_t fromDeck)
{
    withPath(m_device, m_deck, [&](SignalPath& p) { p.copyMarksFrom(fromDeck); });
}

void DeckWrapper::beginDoubling(int32_t fromDeck)
{
    withPath(m_device, m_deck, [&](SignalPath& p) { p.beginDoubling(fromDeck); });
}

void DeckWrapper::endDoubling(bool keepPresses, std::function<void()> placed)
{
    // The callback is moved on only if the lambda runs. With the device gone, placed is destroyed
    // without being called, so a caller must not depend on it for cleanup.
    withPath(m_device, m_deck, [&](SignalPath& p) { p.endDoubling(keepPresses, std::move(placed)); });
}

bool DeckWrapper::holdPressForDoubling(std::function<void()> press)
{
    bool held = false;
    // The press is moved into the path, so after a false answer this method has nothing left to
    // run. The caller acts itself and needs its own copy of the work for that.
    withPath(m_device, m_deck, [&](SignalPath& p) { held = p.holdPressForDoubling(std::move(press)); });
    return held;
}

void DeckWrapper::holdPressAfterCopy(std::function<void()> press)
{
    bool held = false;
    // Passed as a copy, unlike in holdPressForDoubling, because the press is still needed below if
    // the path does not keep it. With the device gone held stays false, and the press runs at once
    // on the calling thread.
    withPath(m_device, m_deck, [&](SignalPath& p) { held = p.holdPressForDoubling(press, true); });
    if (!held)
        press();
}

bool DeckWrapper::doublingHoldsPresses()
{
    bool holds = false;
    withPath(m_device, m_deck, [&](SignalPath& p) { holds = p.doublingHoldsPresses(); });
    return holds;
}

// Keeps what enterDoublingCopy returned, and the destructor hands that back. Copies can so be
// nested: the inner one restores the outer one's state instead of ending it. The object belongs on
// the stack of the thread that makes the calls.
DeckWrapper::DoublingCopy::DoublingCopy(int32_t deck) noexcept : m_outer(SignalPath::enterDoublingCopy(deck)) {}

DeckWrapper::DoublingCopy::~DoublingCopy()
{
    SignalPath::leaveDoublingCopy(m_outer);
}

bool DeckWrapper::DoublingCopy::onThisThread(int32_t deck) noexcept
{
    return SignalPath::inDoublingCopy(deck);
}

void DeckWrapper::setKeyTempoLock(bool on)
{
    withPath(m_device, m_deck, [&](SignalPath& p) { p.setKeyTempoLock(on); });
}

void DeckWrapper::setAbsoluteMode(bool absolute)
{
    withPath(m_device, m_deck, [&](SignalPath& p) { p.setAbsoluteMode(absolute); });
}

void DeckWrapper::setKey(double semitones)
{
    // Converts semitones to a frequency ratio of equal temperament: 0 gives 1.0, 12 gives 2.0, -12
    // gives 0.5 and 7 gives about 1.498.
    withPath(m_device, m_deck, [&](SignalPath& p) { p.setKey(std::pow(2.0, semitones / 12.0)); });
}

void DeckWrapper::setSpeed(double ratio, bool a, bool b)
{
    withPath(m_device, m_deck, [&](SignalPath& p) { p.setSpeed(ratio, a, b); });
}

void DeckWrapper::resetTempo()
{
    pressOn(m_device, m_deck, [](SignalPath& p) { p.resetTempo(); });
}

void DeckWrapper::setTempo(double bpm, int32_t anchor, bool keepPhase)
{
    pressOn(m_device, m_deck, [bpm, anchor, keepPhase](SignalPath& p) { p.setTempo(bpm, anchor, keepPhase); });
}

void DeckWrapper::multiplyTempoTo(double multiplier, double highestTempo)
{
    // Both limits travel with the press, so a held press is measured against the highest tempo
    // given when it was made, not one set since.
    pressOn(m_device, m_deck,
            [multiplier, highestTempo](SignalPath& p) { p.multiplyTempoTo(multiplier, highestTempo); });
}

double DeckWrapper::controlsTempoMultiplier()
{
    double multiplier = -1.0;
    withPath(m_device, m_deck, [&](SignalPath& p) { multiplier = p.controlsTempoMultiplier(); });
    return multiplier;
}

uint64_t DeckWrapper::trackAsked()
{
    // This and trackAnnounced share the fallback 0, so without a device the two serials compare
    // equal and no announcement seems outstanding.
    uint64_t serial = 0;
    withPath(m_device, m_deck, [&](SignalPath& p) { serial = p.trackAsked(); });
    return serial;
}

uint64_t DeckWrapper::trackAnnounced()
{
    uint64_t serial = 0;
    withPath(m_device, m_deck, [&](SignalPath& p) { serial = p.trackAnnounced(); });
    return serial;
}

void DeckWrapper::setAnchorPosition(int32_t a, int32_t b)
{
    pressOn(m_device, m_deck, [a, b](SignalPath& p) { p.setAnchorPosition(a, b); });
}

void DeckWrapper::addAnchor(int32_t position, int32_t b)
{
    pressOn(m_device, m_deck, [position, b](SignalPath& p) { p.addAnchor(position, b); });
}

void DeckWrapper::setAnchor(int32_t a, int32_t b)
{
    pressOn(m_device, m_deck, [a, b](SignalPath& p) { p.setAnchor(a, b); });
}

void DeckWrapper::tapTempo(bool tap)
{
    pressOn(m_device, m_deck, [tap](SignalPath& p) { p.tapTempo(tap); });
}

void DeckWrapper::setGridData(const int32_t* values, int32_t count)
{
    // Goes direct instead of through pressOn: values points into the caller's memory, and a held
    // press would read it after the caller may have let it go. Queuing this call would need a copy
    // of the array first.
    withPath(m_device, m_deck, [&](SignalPath& p) { p.setGridData(values, count); });
}

void DeckWrapper::offsetPhase(int32_t frames)
{
    pressOn(m_device, m_deck, [frames](SignalPath& p) { p.offsetPhase(frames); });
}

void DeckWrapper::flattenTempo()
{
    pressOn(m_device, m_deck, [](SignalPath& p) { p.flattenTempo(); });
}

void DeckWrapper::setCuePoint(bool quantise)
{
    pressOn(m_device, m_deck, [quantise](SignalPath& p) { p.setCuePoint(quantise); });
}

void DeckWrapper::clearQuickCues(bool keepCueAndLoop)
{
    pressOn(m_device, m_deck, [keepCueAndLoop](SignalPath& p) { p.clearQuickCues(keepCueAndLoop); });
}

void DeckWrapper::jumpToQuickCue(int32_t index)
{
    pressOn(m_device, m_deck, [index](SignalPath& p) { p.jumpToQuickCue(index); });
}

void DeckWrapper::setQuickCue(int32_t index, bool quantise)
{
    pressOn(m_device, m_deck, [index, quantise](SignalPath& p) { p.setQuickCue(index, quantise); });
}

void DeckWrapper::setLoopActive(bool on)
{
    pressOn(m_device, m_deck, [on](SignalPath& p) { p.setLoopActive(on); });
}

void DeckWrapper::setLoopIn(bool quantise)
{
    pressOn(m_device, m_deck, [quantise](SignalPath& p) { p.setLoopIn(quantise); });
}

void DeckWrapper::setLoopOut(bool powerOfTwo)
{
    pressOn(m_device, m_deck, [powerOfTwo](SignalPath& p) { p.setLoopOut(powerOfTwo); });
}

void DeckWrapper::setLoopLength(double beats, bool fromLoopIn, bool onGrid)
{
    pressOn(m_device, m_deck,
            [beats, fromLoopIn, onGrid](SignalPath& p) { p.setLoopLength(beats, fromLoopIn, onGrid); });
}

void DeckWrapper::resizeLoop(double beats, bool, bool quantise)
{
    pressOn(m_device, m_deck, [beats, quantise](SignalPath& p) { p.resizeLoop(beats, quantise); });
}

bool DeckWrapper::hasLoop()
{
    bool set = false;
    withPath(m_device, m_deck, [&](SignalPath& p) { set = p.hasLoop(); });
    return set;
}

bool DeckWrapper::loadPending()
{
    bool pending = false;
    withPath(m_device, m_deck, [&](SignalPath& p) { pending = p.loadPending(); });
    return pending;
}

void DeckWrapper::prepareInstantDouble()
{
    withPath(m_device, m_deck, [&](SignalPath& p) { p.prepareInstantDouble(); });
}

void DeckWrapper::setAwayFromCue(bool away)
{
    withPath(m_device, m_deck, [&](SignalPath& p) { p.setAwayFromCue(away); });
}

void DeckWrapper::setAutoRelativeSpeed(bool on)
{
    withPath(m_device, m_deck, [&](SignalPath& p) { p.setAutoRelativeSpeed(on); });
}

void DeckWrapper::setControlMode(int32_t mode)
{
    withPath(m_device, m_deck, [&](SignalPath& p) {
        // The comparison and the change happen in the same lambda, on the same path, so a deck
        // already in the mode is left undisturbed.
        if (p.controlMode() != mode)
            p.setControlMode(mode);
    });
}

bool DeckWrapper::restorePeakData()
{
    bool restored = false;
    withPath(m_device, m_deck, [&](SignalPath& p) { restored = p.restorePeakData(); });
    return restored;
}

void DeckWrapper::beginManualMove()
{
    // Sets a flag on the device, not the path. While it is set, Device::resyncFollowers passes the
    // deck over but keeps its re-sync mark, so the deck is aligned in the first buffer after
    // endManualMove. Each begin needs its end, or the deck stays out of re-synchronisation.
    withDevice(m_device, [&](Device& d) { d.setManualMove(m_deck, true); });
}

void DeckWrapper::endManualMove()
{
    withDevice(m_device, [&](Device& d) { d.setManualMove(m_deck, false); });
}

void DeckWrapper::setTimecodeChannel(int32_t input)
{
    withDevice(m_device, [&](Device& d) { d.setTimecodeChannel(m_deck, input); });
}

void DeckWrapper::setExternalControl(bool on, bool resetSpeeds)
{
    withDevice(m_device, [&](Device& d) { d.setExternalControl(m_deck, on, resetSpeeds); });
}

void DeckWrapper::setRelativeSpeedMode(bool on)
{
    // The device remembers this flag and sends it on together with the deck's external-control
    // state. setAutoRelativeSpeed above is a different setting, which goes to the path alone.
    withDevice(m_device, [&](Device& d) { d.setRelativeSpeedMode(m_deck, on); });
}

void DeckWrapper::setSpeedHold(bool on)
{
    withDevice(m_device, [&](Device& d) { d.setSpeedHold(m_deck, on); });
}

int32_t DeckWrapper::getNearestBeatPosition()
{
    int32_t frame = 0;
    withPath(m_device, m_deck, [&](SignalPath& p) { frame = p.getNearestBeatPosition(); });
    return frame;
}

int32_t DeckWrapper::position()
{
    // The fallback is negative so that a caller can tell a missing device from a deck standing at
    // frame 0. getNearestBeatPosition falls back to 0 instead, so its answer cannot be tested that
    // way.
    int32_t frame = -1;
    withPath(m_device, m_deck, [&](SignalPath& p) { frame = p.getPosition(); });
    return frame;
}
