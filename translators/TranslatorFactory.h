#pragma once
// Makes the translator for a value-type code, the default value of a type,
// and clears the change-tracking fields of a restored value.
//
// Each factory keeps a table of creators per value-type code (0 to 23). The
// constructor fills it with the built-in translators (BuiltinTranslators.cpp);
// a subclass or the application adds its own codes with registerTranslator()
// while it is being set up, before the factory is handed to a map:
//
//   factory->registerTranslator(StateType::MidiInputAssignment,
//       [](Property* p) -> Translator* { return new MIDIInputAssignmentTranslator(p); });
//
// Codes without a creator (and every code outside 0 to 23) give no
// translator; that is not an error. Codes 16 to 18 belong to the
// application's factory: the base registers none for them.
// Thread safety: any thread may ask; registration is atomic per code.

#include "state/ITranslatorFactory.h"
#include "state/State.h"
#include "state/StateTypes.h"
#include "state/refcounted.h"

#include <array>
#include <atomic>

class Property;
class Translator;

class TranslatorFactory : public vyr::refcounted, public ITranslatorFactory
{
public:
    using Creator = Translator* (*)(Property* property);
    using DefaultStateBuilder = State (*)();

    TranslatorFactory();
    ~TranslatorFactory() override;

    vyr::ref_ptr<ITranslator> createTranslatorForType(Property* property, int32_t type) override;
    State createDefaultState(int32_t type) const override;
    State& clearTransientFields(State& value) const override;

    // Replaces the creator of a code (null removes it); false for a code
    // outside the value-type table.
    bool registerTranslator(int32_t type, Creator creator);
    bool registerDefaultState(int32_t type, DefaultStateBuilder builder);
    bool hasTranslatorFor(int32_t type) const;

private:
    static constexpr int TableSize = StateType::LastValueType + 1;
    static bool inTable(int32_t type) { return type >= 0 && type < TableSize; }

    std::array<std::atomic<Creator>, TableSize> m_creators{};
    std::array<std::atomic<DefaultStateBuilder>, TableSize> m_defaults{};
};
