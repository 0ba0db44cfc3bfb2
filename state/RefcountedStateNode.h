#pragma once
// A StateNode with an intrusive reference count, so that nodes can be shared
// and released; the base of every control node.
//
//   vyr::ref_ptr<RefcountedStateNode> deck(new RefcountedStateNode(engine, "Deck1", map));
//   engine->addChild(deck.get());       // its creator attaches it
//
// Destroyed when its last reference goes; weak handles to it yield null from
// then on. Thread safety: references may be taken and dropped on any thread;
// everything else is as for StateNode.

#include "state/StateNode.h"
#include "state/refcounted.h"

class RefcountedStateNode : public StateNode, public vyr::refcounted
{
public:
    // The parent is recorded but not told; the creator attaches the node.
    RefcountedStateNode(vyr::INode* parent, const QByteArray& name, StateMap* map);
    ~RefcountedStateNode() override;
};
