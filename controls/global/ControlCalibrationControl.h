#pragma once
// The node of one control-input calibration set, "CalibrationControl1" to
// "CalibrationControl4" below "/Engine/Preferences". The engine root creates
// four and keeps counted references. For now the node publishes no
// properties of its own; it registers for engine events like every control.
// Built on the main thread; engine events may arrive on any thread.

#include "core/ZorletNode.h"
#include "engine/EngineObserver.h"

#include <cstdint>

class EngineListener;
class StateMap;

class ControlCalibrationControl : public ZorletNode, public EngineObserver
{
public:
    // index: 0 to 3; the node is named after index + 1.
    ControlCalibrationControl(vyr::INode* parent, int32_t index, EngineListener* listener, StateMap* map);
    ~ControlCalibrationControl() override;

    int32_t index() const noexcept { return m_index; }

private:
    const int32_t m_index;
};
