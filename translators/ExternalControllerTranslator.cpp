/*
 * Finds the controller interface of a translator by a runtime cast and uses it to read a setting
 * as a number, with plain text as the fallback.
 */
#include "translators/ExternalControllerTranslator.h"

#include "translators/Translator.h"

ExternalControllerTranslator* ExternalControllerTranslator::of(Translator* translator)
{
    return dynamic_cast<ExternalControllerTranslator*>(translator);
}

double ExternalControllerTranslator::unitValueOf(Translator* translator)
{
    if (!translator)
        return 0.0;
    if (const ExternalControllerTranslator* control = of(translator))
        return control->unnormalized();
    return translator->toFloat();
}
