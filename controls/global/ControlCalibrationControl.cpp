#include "controls/global/ControlCalibrationControl.h"

#include "engine/EngineListener.h"

ControlCalibrationControl::ControlCalibrationControl(vyr::INode* parent, int32_t index, EngineListener* listener,
                                                     StateMap* map)
    : ZorletNode(parent, "CalibrationControl" + QByteArray::number(index + 1), map, listener), m_index(index)
{
    if (listener)
        listener->addObserver(this);
}

ControlCalibrationControl::~ControlCalibrationControl()
{
    stopObserving();
}
