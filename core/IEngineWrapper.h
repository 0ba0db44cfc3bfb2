#pragma once
// What the layers below the engine need of the engine facade: its reference
// count, so a control node can keep a weak handle to it, and the way up to
// the full class (engine/EngineWrapper.h), which only code above the engine
// may include:
//
//   if (vyr::ref_ptr<IEngineWrapper> w = node->engineWrapper())
//       w->asEngineWrapper()->idle();      // in a folder that includes engine/
//
// Implemented by EngineWrapper only. Safe to hold and lock from any thread.

#include "state/refcounted.h"

class EngineWrapper;

class IEngineWrapper : public virtual vyr::refcounted
{
public:
    virtual EngineWrapper* asEngineWrapper() noexcept = 0;

protected:
    ~IEngineWrapper() override = default;
};
