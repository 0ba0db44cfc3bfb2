#pragma once
// Fills a factory's tables with the translators and default values of the
// built-in value types. Each value type adds its line here when it is built.

class TranslatorFactory;

void registerBuiltinTranslators(TranslatorFactory& factory);
