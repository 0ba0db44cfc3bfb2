/*
 * Hands its arguments to StateNode; the count itself comes from vyr::refcounted.
 */
#include "state/RefcountedStateNode.h"

RefcountedStateNode::RefcountedStateNode(vyr::INode* parent, const QByteArray& name, StateMap* map)
    : StateNode(parent, name, map, false)
{
}

RefcountedStateNode::~RefcountedStateNode() = default;
