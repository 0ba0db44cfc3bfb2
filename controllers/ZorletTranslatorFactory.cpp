/*
 * Adds makers for the three assignment state types to the base factory, so that a property holding
 * such a state gets the translator that understands it.
 */
#include "controllers/ZorletTranslatorFactory.h"

#include "controllers/KeyInputAssignmentTranslator.h"
#include "controllers/MIDIInputAssignmentTranslator.h"
#include "controllers/MIDIOutputAssignmentTranslator.h"

#include <new>

ZorletTranslatorFactory::ZorletTranslatorFactory()
{
    // Without memory for a translator the property simply has none.
    registerTranslator(StateType::MidiInputAssignment,
                       [](Property* p) -> Translator* { return new (std::nothrow) MIDIInputAssignmentTranslator(p); });
    // The maker captures nothing, so it depends on no object that could end before the factory
    // does.
    registerTranslator(StateType::MidiOutputAssignment,
                       [](Property* p) -> Translator* { return new (std::nothrow) MIDIOutputAssignmentTranslator(p); });
    registerTranslator(StateType::KeyInputAssignment,
                       [](Property* p) -> Translator* { return new (std::nothrow) KeyInputAssignmentTranslator(p); });
}
