#include "translators/BuiltinTranslators.h"

#include "translators/NormalizedFloatTranslator.h"
#include "translators/TranslatorFactory.h"

void registerBuiltinTranslators(TranslatorFactory& factory)
{
    // One registerTranslator (and, for the types scripts may create,
    // registerDefaultState) per value type, in code order.
    (void)factory;

    // Controllable values, integers and texts.
    factory.registerTranslator(StateType::NormalizedFloat,
                               [](Property* p) -> Translator* { return new NormalizedFloatTranslator(p); });
}
