#pragma once
// Small operations on properties by path that several subsystems share.
//
//   copyPropertyValue(map, "/Engine/Deck1/Deck/Key", "/Snapshots/1/Key");
//
// Thread safety: as for the state map; each call runs on the calling thread.

#include "state/Property.h"
#include "state/StateMap.h"

#include <QByteArray>

// Gives the target a deep copy of the source's value through the target's
// filters and observers, as an ordinary change. False, with nothing created,
// when no property exists at from.
bool copyPropertyValue(StateMap* map, const QByteArray& from, const QByteArray& to);

// The property at the path, created (unset) when absent.
vyr::ref_ptr<Property> propertyAt(StateMap* map, const QByteArray& path);
