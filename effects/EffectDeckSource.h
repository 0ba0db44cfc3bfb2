#pragma once
// What an effect may ask of its deck's playable source, one folder below the
// engine that implements it: reverse play that starts at the deck's current
// speed and ends where normal play would have reached meanwhile. Both calls
// tolerate repetition.
//
// Threads: the audio thread (an effect's block or its record application).

#include "state/refcounted.h"

class EffectDeckSource : public virtual vyr::refcounted
{
public:
    virtual void syncReaderSpeed() = 0;
    virtual void resetReaderSpeed() = 0;

protected:
    ~EffectDeckSource() override = default;
};
