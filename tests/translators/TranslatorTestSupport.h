#pragma once
// Translators for the tests: an integer that understands an add message and
// reads its value through checkState, and a text whose string() is its value.

#include "tests/state/StateTestSupport.h"
#include "translators/Translator.h"
#include "translators/TranslatorFactory.h"

#include <QString>

namespace translatortest {

using namespace statetest;

class IntTestTranslator : public Translator
{
public:
    using Translator::Translator;
    State translateMessage(State current, const State& message) override
    {
        int32_t delta = 0;
        if (message._type != AddMessage || !checkState(current, StateType::Integer)
            || !vyr::readLE(message, 0, delta))
            return current;
        return makeInt(intOf(current) + delta);
    }
    // The typed accessor pattern: check first, neutral result on a mismatch.
    int32_t value() const
    {
        const State s = propertyState();
        int32_t v = 0;
        if (!checkState(s, StateType::Integer) || !vyr::readLE(s, 0, v))
            return 0;
        return v;
    }
    QString string() const override { return QString::number(value()); }
};

class TextTestTranslator : public Translator
{
public:
    using Translator::Translator;
    QString string() const override
    {
        const State s = propertyState();
        if (!checkState(s, StateType::String) || s._size < 1)
            return QString();
        return QString::fromUtf8(s.data(), s._size - 1);
    }
};

inline vyr::ref_ptr<TranslatorFactory> makeTestFactory()
{
    vyr::ref_ptr<TranslatorFactory> f(new TranslatorFactory);
    f->registerTranslator(StateType::Integer, [](Property* p) -> Translator* { return new IntTestTranslator(p); });
    f->registerTranslator(StateType::String, [](Property* p) -> Translator* { return new TextTestTranslator(p); });
    f->registerDefaultState(StateType::Integer, [] { return makeInt(0); });
    return f;
}

} // namespace translatortest
