#pragma once
// The node of one timecode input, "CalibrationControl1" to
// "CalibrationControl4" below "/Engine/Preferences": the kind of timecode
// medium, its lead-in and the power threshold below which the signal counts
// as absent, passed to the engine's master section; and the decoder's live
// speed, position and error, shown as texts.
//
//   vyr::ref_ptr<ControlCalibrationControl> c(new ControlCalibrationControl(preferences, 0, listener, map));
//   preferences->addChild(c.get());
//
// Threads: built on the main thread; the handler runs on the thread that
// changed a choice, the live figures are written on the thread that raised
// the engine's calibration event.

#include "core/ZorletNode.h"
#include "engine/EngineObserver.h"
#include "state/Property.h"
#include "state/refcounted.h"

#include <QString>

#include <cstdint>

class EngineListener;
class StateMap;

class ControlCalibrationControl : public ZorletNode, public EngineObserver
{
public:
    // index: 0 to 3; the node is named after index + 1.
    ControlCalibrationControl(vyr::INode* parent, int32_t index, EngineListener* listener, StateMap* map);
    ~ControlCalibrationControl() override;
    ControlCalibrationControl(const ControlCalibrationControl&) = delete;
    ControlCalibrationControl& operator=(const ControlCalibrationControl&) = delete;

    int32_t index() const noexcept { return m_index; }

    // The error index as shown: 4 decimals below 0.001, 3 below 0.01, else 2.
    static QString errorText(double error);

    void stateChanged(Property* property) override;
    void timecodeCalibrationData(int input, double velocity, double position, double error) override;

    vyr::ref_ptr<Property> leadIn() const { return m_leadIn; }
    vyr::ref_ptr<Property> controlType() const { return m_controlType; }
    vyr::ref_ptr<Property> powerThreshold() const { return m_powerThreshold; }
    vyr::ref_ptr<Property> velocity() const { return m_velocity; }
    vyr::ref_ptr<Property> position() const { return m_position; }
    vyr::ref_ptr<Property> errorIndex() const { return m_errorIndex; }

private:
    const int32_t m_index;
    vyr::ref_ptr<Property> m_leadIn, m_controlType, m_powerThreshold, m_velocity, m_position, m_errorIndex;
};
