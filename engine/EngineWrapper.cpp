/*
 * Forwards calls from the control layer and the audio entry to a mixer device and a beat clock,
 * and hands out the deck, channel and master facades built over that device. The device is held
 * weakly and locked anew in each forwarded call, so the lock result decides whether the call goes
 * on or falls back to a neutral value. The clock is held by a counted reference, yet its settings
 * pass through liveSequencer, which also demands a living device. setDevice has to come first:
 * until then the facade getters return null and the forwarded calls have no effect.
 */
#include "engine/EngineWrapper.h"

#include "engine/DeckWrapper.h"
#include "engine/Device.h"
#include "engine/MasterSectionWrapper.h"
#include "engine/MixerChannelWrapper.h"
#include "engine/Sequencer.h"
#include "engine/SignalPath.h"

EngineWrapper::EngineWrapper() = default;

EngineWrapper::~EngineWrapper() = default;

void EngineWrapper::setDevice(Device* device)
{
    m_device = vyr::weak_ref<Device>(device);
    for (int i = 0; i < DeckCount; ++i) {
        // reset destroys a facade built by an earlier call, so pointers already handed out by
        // deck, mixerChannel or masterSection would dangle if setDevice ran again later.
        m_decks[i].reset(new DeckWrapper(device, i));
        m_channels[i].reset(new MixerChannelWrapper(device, i));
    }
    m_masterSection.reset(new MasterSectionWrapper(device));
}

void EngineWrapper::setSequencer(Sequencer* sequencer)
{
    m_sequencer = sequencer;
}

// The engine root keeps the device for as long as audio runs, so the
// audio-thread hooks below never hold its last reference.

void EngineWrapper::prepare(double sampleRate, int32_t maxBlockSize)
{
    if (vyr::ref_ptr<Device> device = m_device.lock())
        device->prepare(sampleRate, maxBlockSize);
}

void EngineWrapper::updateMasterClock(double& tempo, double& barPhase)
{
    // With the device gone, tempo and barPhase keep the values the caller passed in, so the beat
    // clock's own figures stay in force for that buffer.
    if (vyr::ref_ptr<Device> device = m_device.lock())
        device->updateMasterClock(tempo, barPhase);
}

void EngineWrapper::markFollowingDecksChanged()
{
    if (vyr::ref_ptr<Device> device = m_device.lock())
        device->markSyncedDecksChanged();
}

void EngineWrapper::idle()
{
    if (vyr::ref_ptr<Device> device = m_device.lock())
        device->idle();
}

bool EngineWrapper::isDeckPlaying(int32_t deck)
{
    // A missing device and a missing signal path both fall through to the final false, so the
    // caller can't tell either from a stopped deck.
    if (vyr::ref_ptr<Device> device = m_device.lock())
        if (SignalPath* path = device->signalPath(deck))
            return path->isPlaying();
    return false;
}

MasterSectionWrapper* EngineWrapper::masterSection()
{
    return m_masterSection.get();
}

bool EngineWrapper::mixerAlive() const
{
    // The answer holds only for this moment, because the reference taken here is dropped on
    // return; later calls lock again for themselves.
    return bool(m_device.lock());
}

double EngineWrapper::sampleRate() const
{
    const vyr::ref_ptr<Device> device = m_device.lock();
    return device ? device->sampleRate() : 0.0;
}

DeckWrapper* EngineWrapper::deck(int index)
{
    // The range test runs before the array is read: index 4 or -1 gives null without touching
    // m_decks.
    return index >= 0 && index < DeckCount ? m_decks[index].get() : nullptr;
}

MixerChannelWrapper* EngineWrapper::mixerChannel(int index)
{
    return index >= 0 && index < DeckCount ? m_channels[index].get() : nullptr;
}

void EngineWrapper::setRelativeModeBehaviour(int32_t behaviour)
{
    // One lock spans the whole loop, so the device can't go away between two decks and leave the
    // setting applied to only some of them.
    if (vyr::ref_ptr<Device> device = m_device.lock())
        for (int d = 0; d < DeckCount; ++d)
            device->signalPath(d)->setRelativeModeBehaviour(behaviour);
}

void EngineWrapper::setSkipProtection(bool on)
{
    if (vyr::ref_ptr<Device> device = m_device.lock())
        for (int d = 0; d < DeckCount; ++d)
            device->signalPath(d)->setSkipProtection(on);
}

void EngineWrapper::setTripletMode(bool on)
{
    if (vyr::ref_ptr<Device> device = m_device.lock())
        device->setTripletMode(on);
}

void EngineWrapper::setSyncMode(int32_t mode)
{
    if (vyr::ref_ptr<Device> device = m_device.lock())
        device->setSyncMode(mode);
}

void EngineWrapper::setNormalQuality(bool normal)
{
    if (vyr::ref_ptr<Device> device = m_device.lock())
        device->setNormalQuality(normal);
}

void EngineWrapper::setSyncAll(bool on)
{
    if (vyr::ref_ptr<Device> device = m_device.lock())
        device->setSyncAll(on);
}

// The clock's settings go through only while the engine they belong to lives.
Sequencer* EngineWrapper::liveSequencer() const
{
    // The device reference lasts only for this test. The returned pointer stays valid through
    // m_sequencer's own count, not through the device.
    return m_sequencer && m_device.lock() ? m_sequencer.get() : nullptr;
}

void EngineWrapper::setMidiClockOutputOffset(double bars)
{
    if (Sequencer* clock = liveSequencer())
        clock->setOutputPhaseOffset(bars);
}

void EngineWrapper::setMidiClockInputPhaseOffset(double bars)
{
    if (Sequencer* clock = liveSequencer())
        clock->setInputPhaseOffset(bars);
}

void EngineWrapper::setMidiStopBehaviour(bool passStop)
{
    if (Sequencer* clock = liveSequencer())
        clock->setStopBehaviour(passStop);
}

void EngineWrapper::setMidiClockSourceDeck(int32_t deck)
{
    // With four decks, -1 to 3 pass; -1 selects no deck, while -2 or 4 leaves the present choice
    // alone.
    if (deck < -1 || deck >= DeckCount)
        return;
    if (Sequencer* clock = liveSequencer())
        clock->setClockSourceDeck(deck, false);
}

void EngineWrapper::setMidiClockTempo(double bpm)
{
    if (Sequencer* clock = liveSequencer())
        clock->setTempo(bpm);
}

void EngineWrapper::replaceMidiClockTempo(double reported, double bpm)
{
    if (Sequencer* clock = liveSequencer())
        clock->replaceTempo(reported, bpm);
}

void EngineWrapper::requestMidiClockStart()
{
    if (Sequencer* clock = liveSequencer())
        clock->setStartRequest(1);
}

void EngineWrapper::sendMidiClockStop()
{
    if (Sequencer* clock = liveSequencer())
        clock->sendStop();
}

void EngineWrapper::setMidiClockStartRequest(bool armed)
{
    if (Sequencer* clock = liveSequencer())
        clock->setStartRequest(armed ? 1 : 0);
}

void EngineWrapper::setMidiClockAuxFlag(int32_t flag)
{
    if (Sequencer* clock = liveSequencer())
        clock->setAuxFlag(flag != 0);
}

double EngineWrapper::midiClockTempo() const
{
    Sequencer* clock = liveSequencer();
    return clock ? clock->tempo() : 0.0;
}

int32_t EngineWrapper::midiClockSourceDeck() const
{
    Sequencer* clock = liveSequencer();
    // -1 also stands for no followed deck, so this result alone doesn't show whether the clock can
    // be reached.
    return clock ? clock->clockSourceDeck() : -1;
}
