/*
 * Meters an operation and then hands it straight to StateMap, since the owner-thread check is
 * already done here. Other calls go to IdleStateMap, which queues them. When the queue is applied,
 * it calls StateMap's methods by qualified name and so bypasses these overrides, which is why
 * queued changes are not metered.
 */
#include "state/MeteredIdleStateMap.h"

MeteredIdleStateMap::MeteredIdleStateMap(ITranslatorFactory* factory, StatePipe* pipe)
    : IdleStateMap(factory, pipe), m_meter(new PropertyPipeMeter)
{
}

MeteredIdleStateMap::~MeteredIdleStateMap() = default;

void MeteredIdleStateMap::setPropertyValue(Property* property, const State& value)
{
    // The null test must come first, because path() is called on the property below.
    if (!property || !isOwnerThread()) {
        IdleStateMap::setPropertyValue(property, value);
        return;
    }
    m_meter->recordSet(property->path(), value);
    StateMap::setPropertyValue(property, value);
}

void MeteredIdleStateMap::sendPropertyMessage(Property* property, const State& message)
{
    if (!property || !isOwnerThread()) {
        IdleStateMap::sendPropertyMessage(property, message);
        return;
    }
    m_meter->recordMessage(property->path(), message);
    StateMap::sendPropertyMessage(property, message);
}

void MeteredIdleStateMap::propertyChanged(Property* property, const State& value)
{
    if (!property || !isOwnerThread()) {
        IdleStateMap::propertyChanged(property, value);
        return;
    }
    // Recorded before the map handles the report, so the meter counts calls, not their outcome.
    m_meter->recordChanged(property->path(), value);
    StateMap::propertyChanged(property, value);
}
