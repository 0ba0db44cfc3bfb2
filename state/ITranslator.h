#pragma once
// What the state layer needs of a property's translator. The translator
// classes themselves (translators/Translator.h and its subclasses) sit one
// layer up; every translator implements this interface, so a Property can
// hold, consult and replace its translator without knowing the classes.
//
// asTranslator() hands the full class to code of the upper layers (observers
// receive it in translatorChanged); implementations that are not Translators
// return null.

#include "state/State.h"
#include "state/refcounted.h"

class Translator;

class ITranslator : public virtual vyr::Irefcounted
{
public:
    // Turns a change message into the new value; a message the translator does
    // not handle gives the current value back unchanged.
    virtual State translateMessage(State current, const State& message) = 0;
    virtual bool isMergeableMessage(const State& earlier, const State& later) const = 0;
    // Clears what a restored value must not carry over (display state and the like).
    virtual void resetNonValueRelated() = 0;
    // Called after every stored change that observers were told of, when the
    // map emits translator signals.
    virtual void onStateChanged() = 0;
    virtual Translator* asTranslator() = 0;

protected:
    ~ITranslator() override = default;
};
