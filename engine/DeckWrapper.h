#pragma once
// The facade of one deck, handed out by EngineWrapper::deck. It reaches the
// mixer device through a weak handle, so it does nothing once the device is
// gone. The deck operations arrive with the deck's signal path.

#include "state/refcounted.h"

#include <cstdint>

class Device;

class DeckWrapper
{
public:
    DeckWrapper(Device* device, int32_t deck);
    virtual ~DeckWrapper();
    DeckWrapper(const DeckWrapper&) = delete;
    DeckWrapper& operator=(const DeckWrapper&) = delete;

    int32_t deckIndex() const noexcept { return m_deck; }

private:
    vyr::weak_ref<Device> m_device;
    const int32_t m_deck;
};
