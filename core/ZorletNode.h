#pragma once
// The base of every control node: a reference-counted state node bound to
// the application's state map that can reach the engine while the engine
// exists, and finds nothing (without failing) once it is gone.
//
//   class MixerControl : public ZorletNode, public EngineObserver {
//       MixerControl(vyr::INode* parent, int deck, EngineListener* listener, StateMap* map)
//           : ZorletNode(parent, "Mixer", map, listener) { listener->addObserver(this); }
//   };
//   if (vyr::ref_ptr<IEngineWrapper> w = engineWrapper())   // any thread
//       w->asEngineWrapper()->...;
//
// The node keeps weak handles only, to the engine's event fan-out and to the
// engine facade that fan-out held when the node was built: neither keeps the
// engine alive. Handles may be read and locked on any thread; everything
// else is as for StateNode. The engine's classes sit one folder above this
// one and are reached through IEngineListener and IEngineWrapper.

#include "core/IEngineListener.h"
#include "core/IEngineWrapper.h"
#include "state/RefcountedStateNode.h"
#include "state/refcounted.h"

#include <QByteArray>

class StateMap;

class ZorletNode : public RefcountedStateNode
{
public:
    // The node does not attach itself to the parent: its creator adds it.
    ZorletNode(vyr::INode* parent, const QByteArray& name, StateMap* map, IEngineListener* listener = nullptr);
    ~ZorletNode() override;

    // The fan-out while it lives, else null.
    vyr::ref_ptr<IEngineListener> engineListener() const;
    // The facade while it lives, else null (also when the fan-out held none
    // when this node was built).
    vyr::ref_ptr<IEngineWrapper> engineWrapper() const;

private:
    vyr::weak_ref<IEngineListener> m_engineListener;
    vyr::weak_ref<IEngineWrapper> m_engineWrapper;
};
