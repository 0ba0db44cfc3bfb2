#include "state/PropertyUtilities.h"

bool copyPropertyValue(StateMap* map, const QByteArray& from, const QByteArray& to)
{
    if (!map || !map->hasProperty(from))
        return false;
    vyr::ref_ptr<Property> source = map->property(from);
    vyr::ref_ptr<Property> target = map->property(to);
    // Own bytes: a later change derived from the source must never share them.
    target->setValue(source->state().deepCopy(), true);
    return true;
}

vyr::ref_ptr<Property> propertyAt(StateMap* map, const QByteArray& path)
{
    return map ? map->property(path) : nullptr;
}
