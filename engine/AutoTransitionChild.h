#pragma once
// The one operation the audio entry calls on the mixer for every buffer.
// Implemented by Device. Audio thread only: an implementation neither locks,
// allocates nor waits.

#include "engine/ChannelPair.h"

#include <cstdint>

class AutoTransitionChild
{
public:
    virtual ~AutoTransitionChild() = default;

    // Mixes one buffer into the output pairs. external and controlIn are
    // further output and input pairs, lineIn the per-deck inputs; null pairs
    // are skipped. masterDeck, tempo, barPhase, nextPointTempo,
    // nextPointDistance and masterJogHeld come in with the caller's values
    // and go out with what the mix found: the master deck (-1 for none), its
    // tempo and bar phase (the tempo -1 or -2 when there is no master deck to
    // follow), the tempo at and the distance in frames to its next quarter
    // beat, and whether its jog wheel is held.
    virtual void process(const ChannelPair& master, const ChannelPairs& external, const ChannelPair& cue,
                         const ChannelPairs& lineIn, const ChannelPairs& controlIn, int32_t numFrames,
                         int32_t& masterDeck, double& tempo, double& barPhase, double& nextPointTempo,
                         double& nextPointDistance, bool& masterJogHeld) = 0;
};
