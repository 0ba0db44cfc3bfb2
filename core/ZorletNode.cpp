/*
 * Gives a state node weak access to the engine, with the facade captured once, at construction.
 */
#include "core/ZorletNode.h"

#include "state/StateMap.h"

ZorletNode::ZorletNode(vyr::INode* parent, const QByteArray& name, StateMap* map, IEngineListener* listener)
    : RefcountedStateNode(parent, name, map)
    , m_engineListener(listener)
{
    // The lock keeps the fan-out alive while its facade is read. A facade set later is not picked
    // up.
    if (vyr::ref_ptr<IEngineListener> live = m_engineListener.lock())
        m_engineWrapper = live->engineWrapperInterface();
}

ZorletNode::~ZorletNode()
{
    m_engineWrapper.reset();
    m_engineListener.reset();
}

vyr::ref_ptr<IEngineListener> ZorletNode::engineListener() const
{
    return m_engineListener.lock();
}

vyr::ref_ptr<IEngineWrapper> ZorletNode::engineWrapper() const
{
    return m_engineWrapper.lock();
}
