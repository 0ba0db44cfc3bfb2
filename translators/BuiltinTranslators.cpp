#include "translators/BuiltinTranslators.h"

#include "translators/ActionHoldTranslator.h"
#include "translators/ActionTriggerTranslator.h"
#include "translators/IntegerTranslator.h"
#include "translators/NormalizedFloatTranslator.h"
#include "translators/StringListTranslator.h"
#include "translators/StringTranslator.h"
#include "translators/TranslatorFactory.h"
#include "translators/TwoStateTranslator.h"

#include <limits>

void registerBuiltinTranslators(TranslatorFactory& factory)
{
    // One registerTranslator (and, for the types scripts may create,
    // registerDefaultState) per value type, in code order.
    (void)factory;

    // Controllable values, integers and texts.
    factory.registerTranslator(StateType::NormalizedFloat,
                               [](Property* p) -> Translator* { return new NormalizedFloatTranslator(p); });
    factory.registerTranslator(StateType::TwoState,
                               [](Property* p) -> Translator* { return new TwoStateTranslator(p); });
    // A fresh scripted switch is on, so its text reads "OFF", the name of state 1.
    factory.registerDefaultState(StateType::TwoState, [] { return makeTwoStateState(1, 1, "ON", "OFF"); });
    factory.registerTranslator(StateType::HoldAction,
                               [](Property* p) -> Translator* { return new ActionHoldTranslator(p); });
    factory.registerTranslator(StateType::TriggerAction,
                               [](Property* p) -> Translator* { return new ActionTriggerTranslator(p); });
    factory.registerTranslator(StateType::StringList,
                               [](Property* p) -> Translator* { return new StringListTranslator(p); });
    factory.registerDefaultState(StateType::StringList, [] { return makeStringListState(0, 0, QStringList()); });
    factory.registerTranslator(StateType::String,
                               [](Property* p) -> Translator* { return new StringTranslator(p); });
    factory.registerDefaultState(StateType::String, [] { return makeStringState("", false); });
    factory.registerTranslator(StateType::Integer,
                               [](Property* p) -> Translator* { return new IntegerTranslator(p); });
    factory.registerDefaultState(StateType::Integer, [] {
        return makeIntegerState(0, std::numeric_limits<int32_t>::min(), std::numeric_limits<int32_t>::max());
    });
}
