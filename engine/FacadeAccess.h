#pragma once
// How the facades reach the mixer: each call resolves the weak handle at
// that moment, holds the device for the length of the call and does nothing
// once it is gone. A signal path lives as long as its device.

#include "engine/Device.h"
#include "engine/SignalPath.h"
#include "state/refcounted.h"

#include <juce_core/juce_core.h>

#include <cstdint>
#include <string>

namespace facade {

template <class F>
void withDevice(const vyr::weak_ref<Device>& handle, F&& f)
{
    if (vyr::ref_ptr<Device> device = handle.lock())
        f(*device);
}

// Only for decks 0 to 3.
template <class F>
void withPath(const vyr::weak_ref<Device>& handle, int32_t deck, F&& f)
{
    if (vyr::ref_ptr<Device> device = handle.lock())
        if (SignalPath* path = device->signalPath(deck))
            f(*path);
}

// The engine's text form of a path or name handed over as UTF-8.
inline juce::String fromUtf8(const std::string& text)
{
    return juce::String::fromUTF8(text.data(), int(text.size()));
}

} // namespace facade
