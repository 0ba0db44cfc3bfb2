#pragma once
// Counts one long library operation in an integer counter property (normally
// "/Engine/Browser/Busy", which the skin shows as "the library is busy"):
// one up while the guard lives, one down when it ends.
//
//   BusyCounterGuard busy(busyProperty);   // on the stack, or a member of a worker
//
// A property without an integer translator when the guard is made is not
// counted, not even when it gets a translator before the guard ends. A guard
// may be made and ended on any thread; each step is one delta message through
// the property's translator.

#include "state/Property.h"
#include "state/refcounted.h"

class BusyCounterGuard
{
public:
    explicit BusyCounterGuard(vyr::ref_ptr<Property> counter);
    ~BusyCounterGuard();
    BusyCounterGuard(const BusyCounterGuard&) = delete;
    BusyCounterGuard& operator=(const BusyCounterGuard&) = delete;

    // Null when the guard counts nothing.
    const vyr::ref_ptr<Property>& counter() const { return m_counter; }

private:
    vyr::ref_ptr<Property> m_counter;
};
