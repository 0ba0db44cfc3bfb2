#pragma once
// An idle state map that also meters, per property path, the operations and
// value bytes the owner thread applies directly, in its own PropertyPipeMeter.
// Changes queued from other threads are applied later without metering.
// Threads as for IdleStateMap; the meter may be read from any thread.

#include "state/IdleStateMap.h"
#include "state/PropertyPipeMeter.h"

#include <memory>

class MeteredIdleStateMap : public IdleStateMap
{
public:
    MeteredIdleStateMap(ITranslatorFactory* factory, StatePipe* pipe);
    ~MeteredIdleStateMap() override;

    void setPropertyValue(Property* property, const State& value) override;
    void sendPropertyMessage(Property* property, const State& message) override;
    void propertyChanged(Property* property, const State& value) override;

    PropertyPipeMeter* meter() const noexcept { return m_meter.get(); }

private:
    const std::unique_ptr<PropertyPipeMeter> m_meter;
};
