#pragma once
// The state-map values an effect follows ("/Engine/Master/..." leaves and
// "/Constants/..." numbers): each watched property hands its value, read the
// way the effect needs it, to a function that stores it in an atomic, and
// raises a flag the audio thread takes before its next block to re-run the
// effect's parameter step. No kernel is ever touched from the thread that
// changed the property.
//
//   m_settings.watch("/Engine/Master/PhaserResonance", EffectSettings::Position,
//                    [this](double v) { m_resonance.store(v); });
//   if (m_settings.takeChanged()) updateParameters();   // audio thread
//
// Threads: watch() on the thread that builds the effect (the value, when the
// property has one, arrives at once); the apply functions run on whichever
// thread changes a property; takeChanged on the audio thread. The destructor
// waits for apply calls running on other threads, so declare the settings
// after everything their functions write.

#include "state/Property.h"

#include <array>
#include <atomic>
#include <functional>

class EffectListener;
class StateMap;

class EffectSettings : public Property::Observer
{
public:
    enum Read
    {
        Number,    // the value read as a number (a constant's text)
        Position,  // a control's normalized position, 0 to 1
        Display,   // a control's value in its own unit
        Switch     // on or off, as 1 or 0
    };
    static constexpr int Capacity = 6;

    // Without a listener or a state map nothing is watched.
    explicit EffectSettings(EffectListener* listener);
    ~EffectSettings() override;

    void watch(const char* path, Read read, std::function<void(double)> apply);
    bool takeChanged() noexcept { return m_changed.exchange(false, std::memory_order_acq_rel); }

    // A property's value read one of the ways above; fallback when it has no
    // value yet.
    static double read(Property* property, Read how, double fallback);

protected:
    void stateChanged(Property* property) override;

private:
    struct Entry
    {
        vyr::ref_ptr<Property> property;
        Read read = Number;
        std::function<void(double)> apply;
    };

    StateMap* m_map = nullptr;
    std::array<Entry, Capacity> m_entries;
    std::atomic<int> m_count{0};
    std::atomic<bool> m_changed{false};
};
