/*
 * Fills the given factory with one creation function per built-in value type, keyed by type code,
 * and with default values for switches, string lists, texts and integers. A creation function
 * takes a property and returns a new translator for it as a base pointer; a default function takes
 * nothing and returns a fresh State. None of the functions captures anything, so they stay valid
 * after this call returns. The plain assignment relies on its constructor's default arguments: no
 * own block and the plain assignment type code.
 */
#include "translators/BuiltinTranslators.h"

#include "translators/ActionHoldTranslator.h"
#include "translators/ActionTriggerTranslator.h"
#include "translators/AssignmentTranslator.h"
#include "translators/IntegerTranslator.h"
#include "translators/NormalizedFloatTranslator.h"
#include "translators/StringListTranslator.h"
#include "translators/StringTranslator.h"
#include "translators/TranslatorFactory.h"
#include "translators/TwoStateTranslator.h"

#include <limits>

#include "translators/AssignmentInfoTranslator.h"
#include "translators/BiLinearTranslator.h"
#include "translators/BufferTranslator.h"
#include "translators/ByteArrayTranslator.h"
#include "translators/ChildListTranslator.h"
#include "translators/DeltaActionTranslator.h"
#include "translators/DoubleTranslator.h"
#include "translators/MeterTranslator.h"
#include "translators/PingTranslator.h"
#include "translators/TimeCodeLengthTranslator.h"
#include "translators/TimeCodeTranslator.h"
#include "translators/TimeTranslator.h"
#include "translators/WzParamTranslator.h"

void registerBuiltinTranslators(TranslatorFactory& factory)
{
    // One registerTranslator (and, for the types scripts may create,
    // registerDefaultState) per value type, in code order.

    // Child lists, delta actions, bilinear floats, meters, the plain value
    // types, time and ping.
    factory.registerTranslator(StateType::ChildList, [](Property* p) -> Translator* { return new ChildListTranslator(p); });
    // The explicit return type gives every creation function the same signature; without it each
    // lambda would return a pointer to its own derived class.
    factory.registerTranslator(StateType::DeltaAction,
                               [](Property* p) -> Translator* { return new DeltaActionTranslator(p); });
    factory.registerTranslator(StateType::Ping, [](Property* p) -> Translator* { return new PingTranslator(p); });
    // Bilinear floats need their own entry although their class derives from the normalized
    // float's: only this translator reads the centre and bends the mapping there.
    factory.registerTranslator(StateType::BiLinear, [](Property* p) -> Translator* { return new BiLinearTranslator(p); });
    factory.registerTranslator(StateType::Time, [](Property* p) -> Translator* { return new TimeTranslator(p); });
    factory.registerTranslator(StateType::Meter, [](Property* p) -> Translator* { return new MeterTranslator(p); });
    factory.registerTranslator(StateType::Double, [](Property* p) -> Translator* { return new DoubleTranslator(p); });
    // The code must match the one the translator checks for: under another code bytearray() would
    // return nothing and setBytearray() would drop its argument.
    factory.registerTranslator(StateType::ByteArray, [](Property* p) -> Translator* { return new ByteArrayTranslator(p); });
    factory.registerTranslator(StateType::AssignmentInfo,
                               [](Property* p) -> Translator* { return new AssignmentInfoTranslator(p); });
    factory.registerTranslator(StateType::TimeCode, [](Property* p) -> Translator* { return new TimeCodeTranslator(p); });
    factory.registerTranslator(StateType::TimeCodeLength,
                               [](Property* p) -> Translator* { return new TimeCodeLengthTranslator(p); });
    // The same holds here: subType() reads 0 and payload() is empty for a value that fails the
    // check for the buffer code.
    factory.registerTranslator(StateType::Buffer, [](Property* p) -> Translator* { return new BufferTranslator(p); });
    factory.registerTranslator(StateType::WzParam, [](Property* p) -> Translator* { return new WzParamTranslator(p); });

    (void)factory;

    // Plain controller assignments; the application's factory adds 16 to 18.
    factory.registerTranslator(StateType::Assignment,
                               [](Property* p) -> Translator* { return new AssignmentTranslator(p); });

    // Controllable values, integers and texts.
    factory.registerTranslator(StateType::NormalizedFloat,
                               [](Property* p) -> Translator* { return new NormalizedFloatTranslator(p); });
    factory.registerTranslator(StateType::TwoState,
                               [](Property* p) -> Translator* { return new TwoStateTranslator(p); });
    // A fresh scripted switch is on, so its text reads "OFF", the name of state 1.
    factory.registerDefaultState(StateType::TwoState, [] { return makeTwoStateState(1, 1, "ON", "OFF"); });
    // The two action types get a translator but no default value here.
    factory.registerTranslator(StateType::HoldAction,
                               [](Property* p) -> Translator* { return new ActionHoldTranslator(p); });
    factory.registerTranslator(StateType::TriggerAction,
                               [](Property* p) -> Translator* { return new ActionTriggerTranslator(p); });
    factory.registerTranslator(StateType::StringList,
                               [](Property* p) -> Translator* { return new StringListTranslator(p); });
    // The default is built anew on each call rather than stored once; this one starts with no
    // entries.
    factory.registerDefaultState(StateType::StringList, [] { return makeStringListState(0, 0, QStringList()); });
    factory.registerTranslator(StateType::String,
                               [](Property* p) -> Translator* { return new StringTranslator(p); });
    // A scripted text starts out empty.
    factory.registerDefaultState(StateType::String, [] { return makeStringState("", false); });
    factory.registerTranslator(StateType::Integer,
                               [](Property* p) -> Translator* { return new IntegerTranslator(p); });
    // A scripted integer starts at 0, with the ends of the int32 range, -2147483648 and
    // 2147483647, as its bounds, so every int32 lies within them.
    factory.registerDefaultState(StateType::Integer, [] {
        return makeIntegerState(0, std::numeric_limits<int32_t>::min(), std::numeric_limits<int32_t>::max());
    });
}
