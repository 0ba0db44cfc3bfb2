#pragma once
// What the control node base needs of the engine's event fan-out, one folder
// below it: the reference count for a weak handle, the engine facade the
// fan-out holds, and the way up to the full class (engine/EngineListener.h),
// which only code above the engine may include.
//
// Implemented by EngineListener only. Safe to hold and lock from any thread;
// engineWrapperInterface() gives no reference: lock or hold it at once.

#include "state/refcounted.h"

class EngineListener;
class IEngineWrapper;

class IEngineListener : public virtual vyr::refcounted
{
public:
    virtual EngineListener* asEngineListener() noexcept = 0;
    // The facade held, or null before the engine set one.
    virtual IEngineWrapper* engineWrapperInterface() const noexcept = 0;

protected:
    ~IEngineListener() override = default;
};
