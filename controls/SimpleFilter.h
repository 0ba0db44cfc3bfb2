#pragma once
// A property filter that is a plain switch: while enabled it lets every
// change of its property through, while disabled it refuses every change
// (a set value and a message alike), and a refused change is gone, not
// kept for later.
//
//   vyr::ref_ptr<SimpleFilter> gate(new SimpleFilter);
//   property->addFilter(gate.get());
//   gate->setEnabled(false);      // the property keeps its value from now on
//
// Its owner switches it from any thread; the property asks it on the
// thread of each change.

#include "state/Property.h"

#include <atomic>

class SimpleFilter : public Property::Filter
{
public:
    SimpleFilter() = default;

    bool filter(int32_t stage, const State& state) override;

    void setEnabled(bool on) noexcept { m_enabled.store(on, std::memory_order_release); }
    bool isEnabled() const noexcept { return m_enabled.load(std::memory_order_acquire); }

private:
    std::atomic<bool> m_enabled{true};
};
