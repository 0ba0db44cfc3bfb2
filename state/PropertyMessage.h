#pragma once
// The last step of a change message (an increment, a toggle, a delta): the
// value the message was translated from is replaced by the result only if
// no other message changed it meanwhile; otherwise the caller translates
// again from the newer value. So messages on one property from several
// threads (a busy counter stepped by every library worker) never lose a
// step. The comparison and the store happen under one of a few striped
// mutexes, held for nothing else; translators, filters and observers run
// outside it. Used by the map and by the property, the two places that
// apply messages.

#include "state/Property.h"
#include "state/State.h"

#include <cstdint>
#include <mutex>

namespace vyr {

inline std::mutex& propertyMessageLock(const Property* property)
{
    static std::mutex stripes[64];
    return stripes[(reinterpret_cast<std::uintptr_t>(property) >> 4) % 64];
}

// Stores next, without notifying, when the property still holds the very
// bytes of current. A result of another type is stored as ever (with its new
// translator): only values of one type are stepped by messages.
inline bool storeMessageResult(Property* property, const State& current, const State& next)
{
    if (next._type != current._type) {
        property->assignState(next, false);
        return true;
    }
    std::lock_guard<std::mutex> serial(propertyMessageLock(property));
    const State now = property->state();
    if (now._type != current._type || now._size != current._size || now.data() != current.data())
        return false;
    property->assignState(next, false);
    return true;
}

} // namespace vyr
