#pragma once
// The node "Sequencer" below "/Engine": only a reserved place in the state tree,
// so that "/Engine/Sequencer" and its "children" list exist for whatever the user interface keeps for the MIDI beat clock.
// It creates no property, reacts to none and hears no engine event: it is
// an EngineObserver like every control node but is never registered with
// the listener.
//
//   vyr::ref_ptr<SequencerControl> node(new SequencerControl(engineRoot, listener, map));
//   engineRoot->addChild(node.get());
//
// Built and destroyed on the main thread.

#include "core/ZorletNode.h"
#include "engine/EngineObserver.h"

class EngineListener;
class StateMap;

class SequencerControl : public ZorletNode, public EngineObserver
{
public:
    SequencerControl(vyr::INode* parent, EngineListener* listener, StateMap* map);
    ~SequencerControl() override;
    SequencerControl(const SequencerControl&) = delete;
    SequencerControl& operator=(const SequencerControl&) = delete;
};
