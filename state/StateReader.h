#pragma once
// A reader of a saved state file while it is attached to a state map
// (StateMap::setDeSerializer). The map asks it for a path's saved value when a
// property is created; a state node asks it to restore its whole subtree.
// While any reader is attached, stored values reach no observer.
//
// The reader stores what it restores into the map itself, without telling
// observers; the map and the reader may hold references to each other until
// the reader is detached.

#include "state/refcounted.h"

#include <QString>

class StateNode;
class StateProgress;

class StateReader : public virtual vyr::Irefcounted
{
public:
    // Restores one property from the file; true when the file held a value
    // for the path and it was stored.
    virtual bool restoreProperty(const QString& path) = 0;
    // Restores the saved subtree below a node (values, and the node's child
    // list made to match the file); sink may be null.
    virtual bool restoreNode(StateNode* node, bool recursive, StateProgress* sink) = 0;

protected:
    ~StateReader() override = default;
};
