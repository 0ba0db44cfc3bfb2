#pragma once
// What the state layer needs of the translator factory: a translator for a
// property's current type code, the default value of a type, and the clearing
// of change-tracking fields of a restored value. TranslatorFactory
// (translators/) implements it; the map and every property hold a reference.

#include "state/ITranslator.h"
#include "state/State.h"
#include "state/refcounted.h"

class Property;

class ITranslatorFactory : public virtual vyr::Irefcounted
{
public:
    // A new translator bound to the property for the given type code; null
    // when the code has none. The property names the code it read under its
    // own lock, so a translator always matches the value it was made for.
    virtual vyr::ref_ptr<ITranslator> createTranslatorForType(Property* property, int32_t type) = 0;
    // The same, for the type code of the property's current value.
    vyr::ref_ptr<ITranslator> createTranslator(Property* property);
    // The default value of a type, or the unset value.
    virtual State createDefaultState(int32_t type) const = 0;
    // Resets change-tracking fields in place; the caller owns the bytes.
    virtual State& clearTransientFields(State& value) const = 0;

protected:
    ~ITranslatorFactory() override = default;
};

#include "state/Property.h"

inline vyr::ref_ptr<ITranslator> ITranslatorFactory::createTranslator(Property* property)
{
    return property ? createTranslatorForType(property, property->type()) : nullptr;
}
