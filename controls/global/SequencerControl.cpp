/*
 * Gives the base class the fixed node name and otherwise adds no behaviour.
 */
#include "controls/global/SequencerControl.h"

#include "engine/EngineListener.h"

SequencerControl::SequencerControl(vyr::INode* parent, EngineListener* listener, StateMap* map)
    : ZorletNode(parent, "Sequencer", map, listener)
{
}

SequencerControl::~SequencerControl() = default;
