/*
 * Binds state properties to callbacks that take a plain double. watch() fills the next table entry
 * and registers as observer; stateChanged() then finds the entry, converts the value through
 * read() and hands it to the callback. The atomic count lets a notifying thread walk the table
 * while entries are still being added.
 */
#include "effects/EffectSettings.h"

#include "effects/EffectListener.h"
#include "state/StateMap.h"
#include "translators/ExternalControllerTranslator.h"
#include "translators/Translator.h"
#include "translators/TwoStateTranslator.h"

#include <cmath>

EffectSettings::EffectSettings(EffectListener* listener) : m_map(listener ? listener->stateMap() : nullptr) {}

EffectSettings::~EffectSettings()
{
    stopObserving();
}

void EffectSettings::watch(const char* path, Read read, std::function<void(double)> apply)
{
    // Relaxed suffices only while one thread at a time adds entries; two at once would claim the
    // same slot.
    const int n = m_count.load(std::memory_order_relaxed);
    // With no map or a full table the request is dropped silently.
    if (!m_map || n >= Capacity)
        return;
    Entry& e = m_entries[n];
    e.property = m_map->property(path);
    e.read = read;
    e.apply = std::move(apply);
    // Published before the registration, which may deliver the value at once
    // (and another thread may already be changing an earlier entry).
    m_count.store(n + 1, std::memory_order_release);
    e.property->addObserver(this);
}

double EffectSettings::read(Property* property, Read how, double fallback)
{
    vyr::ref_ptr<Translator> t = property ? property->translator() : nullptr;
    if (!t)
        return fallback;
    double v = fallback;
    ExternalControllerTranslator* control = ExternalControllerTranslator::of(t.get());
    switch (how) {
    case Number: v = t->toFloat(); break;
    case Position: v = control ? control->value() : t->toFloat(); break;
    case Display: v = control ? control->unnormalized() : t->toFloat(); break;
    case Switch:
        if (TwoStateTranslator* two = qobject_cast<TwoStateTranslator*>(t.get()))
            v = two->isOn() ? 1.0 : 0.0;
        else
            v = t->toBool() ? 1.0 : 0.0;
        break;
    }
    // A NaN or infinity becomes the fallback, so stateChanged() passes on 0.0.
    return std::isfinite(v) ? v : fallback;
}

void EffectSettings::stateChanged(Property* property)
{
    const int n = m_count.load(std::memory_order_acquire);
    for (int i = 0; i < n; ++i) {
        Entry& e = m_entries[i];
        if (e.property.get() != property)
            continue;
        vyr::ref_ptr<Translator> t = property->translator();
        if (!t)
            return;
        e.apply(read(property, e.read, 0.0));
        // Set after the callback, so an acquire read of the flag also sees what it stored.
        m_changed.store(true, std::memory_order_release);
        return;
    }
}
