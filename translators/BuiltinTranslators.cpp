#include "translators/BuiltinTranslators.h"

#include "translators/TranslatorFactory.h"

void registerBuiltinTranslators(TranslatorFactory& factory)
{
    // One registerTranslator (and, for the types scripts may create,
    // registerDefaultState) per value type, in code order.
    (void)factory;
}
