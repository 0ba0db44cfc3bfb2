#include "translators/ExternalControllerTranslator.h"

#include "translators/Translator.h"

ExternalControllerTranslator* ExternalControllerTranslator::of(Translator* translator)
{
    return dynamic_cast<ExternalControllerTranslator*>(translator);
}
