/*
 * Checks the mapping from numeric type codes to translator classes. A real state map is built on
 * the base factory, a property is given a bare value of each listed code, and the class name of
 * the translator it then offers is compared with the table. Codes outside the table are put to the
 * factory directly.
 */
#include "state/Property.h"
#include "state/ZorletStateMap.h"
#include "translators/Translator.h"
#include "translators/TranslatorFactory.h"

#include <gtest/gtest.h>

#include <QByteArray>

// Every value type the base factory serves gets its own class. Codes 16 to 18
// belong to the application's factory; 15 is the assignment translator's.
TEST(BuiltinTranslatorsTest, EveryBuiltInValueTypeHasItsTranslatorClass)
{
    const std::pair<int32_t, const char*> expected[] = {
        {0, "NormalizedFloatTranslator"}, {1, "TwoStateTranslator"},     {2, "ActionHoldTranslator"},
        {3, "ActionTriggerTranslator"},   {4, "StringListTranslator"},   {5, "ChildListTranslator"},
        {6, "DeltaActionTranslator"},     {7, "StringTranslator"},       {8, "PingTranslator"},
        {9, "IntegerTranslator"},         {10, "BiLinearTranslator"},    {11, "TimeTranslator"},
        {12, "MeterTranslator"},          {13, "DoubleTranslator"},      {14, "ByteArrayTranslator"},
        {19, "AssignmentInfoTranslator"}, {20, "TimeCodeTranslator"},    {21, "TimeCodeLengthTranslator"},
        {22, "BufferTranslator"},         {23, "WzParamTranslator"},
    };
    vyr::ref_ptr<TranslatorFactory> factory(new TranslatorFactory);
    vyr::ref_ptr<StateMap> map(new ZorletStateMap(factory, nullptr));
    for (const auto& e : expected) {
        vyr::ref_ptr<Property> p = map->property(QByteArray("/Type") + QByteArray::number(e.first));
        // The value has a type code and no bytes, so the class must be chosen by the code alone.
        p->setValue(State::allocate(e.first, 0), true);
        vyr::ref_ptr<Translator> t = p->translator();
        // Stops the test here on a null translator, because the next line dereferences it.
        ASSERT_TRUE(t) << "no translator for code " << e.first;
        EXPECT_STREQ(t->metaObject()->className(), e.second) << "code " << e.first;
    }
    for (int32_t code : {16, 17, 18, 24, 1001, -1})
        EXPECT_FALSE(factory->hasTranslatorFor(code)) << code;
}
