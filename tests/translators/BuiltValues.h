/*
 * Builds a fixed table of sample states, each paired with a short byte-array name, so that tests
 * and tools can walk over many value types in one loop. The builders come from the translator
 * headers, so a change in a builder's layout reaches the users of this table without an edit here.
 * The code keeps no state of its own: a call puts together a new vector and hands it over by
 * value.
 */
#pragma once
// One value of every type the built-in translators know, each made by its
// type's own builder and named by what it could be in a deck: the state-file
// tests save and restore them, the fuzzing seeds are written from them.

#include "state/State.h"
#include "translators/ActionHoldTranslator.h"
#include "translators/ActionTriggerTranslator.h"
#include "translators/AssignmentInfoTranslator.h"
#include "translators/BiLinearTranslator.h"
#include "translators/BufferTranslator.h"
#include "translators/ByteArrayTranslator.h"
#include "translators/DeltaActionTranslator.h"
#include "translators/DoubleTranslator.h"
#include "translators/IntegerTranslator.h"
#include "translators/MeterTranslator.h"
#include "translators/NormalizedFloatTranslator.h"
#include "translators/PingTranslator.h"
#include "translators/StringListTranslator.h"
#include "translators/StringTranslator.h"
#include "translators/TimeCodeTranslator.h"
#include "translators/TimeTranslator.h"
#include "translators/TwoStateTranslator.h"
#include "translators/WzParamTranslator.h"

#include <QByteArray>

#include <utility>
#include <vector>

namespace translatortest {

// Defined inline so that several source files can include the header without clashing at link
// time. A caller may change or reorder its copy, since the next call starts afresh.
inline std::vector<std::pair<QByteArray, State>> builtValues()
{
    // Names are unique, so a caller can use them as keys or path parts. The string list type
    // appears twice, as "Mode" and "Empty", so there are more rows than types.
    return {
        {"Gain", makeNormalizedFloatState(0.25f, 0.5f, -12.f, 12.f, 0.f, "%.1f dB", 0)},
        {"Sync", makeTwoStateState(0, 1, "ON", "OFF")},
        {"Cue", makeHoldActionState(0, 0, "Up", "Down")},
        {"Load", makeTriggerActionState(0, 0, "Idle", "Go")},
        {"Mode", makeStringListState(1, 0, {"Club", "Home", "Radio"})},
        {"Empty", makeStringListStateFromString(0, 0, "")},
        {"Nudge", makeDeltaActionState()},
        {"Title", makeStringState(QByteArray("Ünder"), true)},
        {"Ping", makePingState()},
        {"Count", makeIntegerState(7, 0, 10)},
        {"Pitch", BiLinearTranslator::createInitialState(0.5f, 0.5f, -8.f, 0.f, 8.f, 0.f, "%.2f")},
        {"Time", makeTimeState()},
        {"Meter", makeMeterState()},
        {"Rate", makeDoubleState(44100.5)},
        {"Blob", makeByteArrayState()},
        {"Info", makeAssignmentInfoState("/Engine/Deck1/Play", 3, 1, 2, 0)},
        {"Position", makeTimeCodeState(1, 2, 3)},
        {"Length", makeTimeCodeLengthState(4, 0, 0)},
        {"Buffer", makeBufferState(3, "abc", 3)},
        {"Param", makeWzParamState(0.5f, 0.25f, "Wet")},
    };
}

} // namespace translatortest
