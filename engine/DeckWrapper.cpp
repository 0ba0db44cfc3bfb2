#include "engine/DeckWrapper.h"

#include "engine/Device.h"

DeckWrapper::DeckWrapper(Device* device, int32_t deck) : m_device(device), m_deck(deck) {}

DeckWrapper::~DeckWrapper() = default;
