#pragma once
// The application's translator factory: the built-in value translators plus
// the three controller-assignment translators (MIDI input 16, MIDI output 17,
// key input 18). Created once at start-up and handed to the state map.
//
//   vyr::ref_ptr<TranslatorFactory> factory(new ZorletTranslatorFactory);
//   vyr::ref_ptr<StateMap> map(new ZorletStateMap(factory, nullptr));
//
// Default values and the clearing of transient fields are the base's: the
// assignment codes have neither (their values come from the builders
// makeMIDIInputAssignmentState, makeMIDIOutputAssignmentState and
// makeKeyInputAssignmentState). Stateless after construction: any thread may ask.

#include "translators/TranslatorFactory.h"

class ZorletTranslatorFactory : public TranslatorFactory
{
public:
    ZorletTranslatorFactory();
};
