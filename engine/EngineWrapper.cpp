#include "engine/EngineWrapper.h"

#include "engine/DeckWrapper.h"
#include "engine/Device.h"
#include "engine/MasterSectionWrapper.h"
#include "engine/MixerChannelWrapper.h"
#include "engine/Sequencer.h"

EngineWrapper::EngineWrapper() = default;

EngineWrapper::~EngineWrapper() = default;

void EngineWrapper::setDevice(Device* device)
{
    m_device = vyr::weak_ref<Device>(device);
    for (int i = 0; i < DeckCount; ++i) {
        m_decks[i].reset(new DeckWrapper(device, i));
        m_channels[i].reset(new MixerChannelWrapper(device, i));
    }
    m_masterSection.reset(new MasterSectionWrapper(device));
}

void EngineWrapper::setSequencer(Sequencer* sequencer)
{
    m_sequencer = sequencer;
}

void EngineWrapper::prepare(double sampleRate, int32_t maxBlockSize)
{
    // The engine root keeps the device alive while audio runs, so this is
    // never the last reference.
    if (vyr::ref_ptr<Device> device = m_device.lock())
        device->prepare(sampleRate, maxBlockSize);
}

void EngineWrapper::updateMasterClock(double& /*tempo*/, double& /*position*/)
{
    // No deck leads yet: the beat clock's tempo and position stand.
}

void EngineWrapper::idle()
{
    if (vyr::ref_ptr<Device> device = m_device.lock())
        device->idle();
}

void EngineWrapper::markLoadedDecksChanged()
{
    if (vyr::ref_ptr<Device> device = m_device.lock())
        device->markLoadedDecksChanged();
}

MasterSectionWrapper* EngineWrapper::masterSection()
{
    return m_masterSection.get();
}

DeckWrapper* EngineWrapper::deck(int index)
{
    return index >= 0 && index < DeckCount ? m_decks[index].get() : nullptr;
}

MixerChannelWrapper* EngineWrapper::mixerChannel(int index)
{
    return index >= 0 && index < DeckCount ? m_channels[index].get() : nullptr;
}
