#include "controls/global/WaveFormControl.h"

#include "engine/EngineListener.h"

WaveFormControl::WaveFormControl(vyr::INode* parent, EngineListener* listener, StateMap* map,
                                 WaveformViewControl* view)
    : QObject(nullptr), ZorletNode(parent, "WaveForm", map, listener), m_view(view)
{
    if (listener)
        listener->addObserver(this);
}

WaveFormControl::~WaveFormControl()
{
    stopObserving();
}
