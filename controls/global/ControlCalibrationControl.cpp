/*
 * Carries choices one way and measurements the other. A change to one of the three choice
 * properties enters stateChanged, which looks up the master section afresh and passes a number to
 * it for this input. Calibration events come back through the listener the constructor registers
 * with, are filtered by input number and end as formatted text in the three figure properties. The
 * destructor leaves the listener first and then ends the property reactions.
 */
#include "controls/global/ControlCalibrationControl.h"

#include "controls/ControlValues.h"
#include "engine/EngineListener.h"
#include "engine/EngineWrapper.h"
#include "engine/MasterSectionWrapper.h"

using namespace controlvalue;

ControlCalibrationControl::ControlCalibrationControl(vyr::INode* parent, int32_t index, EngineListener* listener,
                                                     StateMap* map)
    : ZorletNode(parent, "CalibrationControl" + QByteArray::number(index + 1), map, listener), m_index(index)
{
    if (listener)
        listener->addObserver(this);
    createPropertyFlags(m_leadIn, "LeadIn", makeStringListState(0, 0, {"0", "1", "2", "3", "4", "5"}), O | L);
    // The skin shows the media's names in the user's language.
    const QStringList media = {"Gen1", "Gen2", "Gen3", QT_TRANSLATE_NOOP("ValueText", "Zorlet Vinyl"),
                               QT_TRANSLATE_NOOP("ValueText", "Zorlet CD")};
    // The list starts on index 3, the vinyl entry. The order matters because the engine receives
    // the position, not the name.
    createPropertyFlags(m_controlType, "ControlType", makeStringListState(3, 3, media), O | L);
    // The leaf's spelling is what saved states and skins know.
    createPropertyFlags(m_powerThreshold, "PowerThreashold(dB)",
                        makeStringListState(4, 4, {"-40", "-35", "-25", "-20", "-15", "-10", "-5", "0"}), O | L);
    createPropertyFlags(m_velocity, "Velocity", makeStringState(""), F);
    createPropertyFlags(m_position, "Position", makeStringState(""), F);
    createPropertyFlags(m_errorIndex, "ErrorIndex", makeStringState(""), F);
}

ControlCalibrationControl::~ControlCalibrationControl()
{
    if (vyr::ref_ptr<IEngineListener> listener = engineListener())
        listener->asEngineListener()->removeObserver(this);
    stopObserving();
}

QString ControlCalibrationControl::errorText(double error)
{
    const int decimals = error < 0.001 ? 4 : error < 0.01 ? 3 : 2;
    return QString::number(error, 'f', decimals);
}

void ControlCalibrationControl::stateChanged(Property* p)
{
    if (!p || isPresentationChange(p))
        return;
    // The reference is held until the handler returns, because the raw engine and master pointers
    // below are taken from it.
    vyr::ref_ptr<IEngineWrapper> hold = engineWrapper();
    EngineWrapper* engine = hold ? hold->asEngineWrapper() : nullptr;
    // Until the mixer exists (the start-up pass after it is built) the
    // choices only wait in their properties.
    MasterSectionWrapper* master = engine && engine->mixerAlive() ? engine->masterSection() : nullptr;
    if (!master)
        return;
    if (p == m_controlType.get()) {
        // The engine's types count from 1, so the initial index 3 is sent as 4.
        master->setTimecodeControlType(m_index, indexOf(m_controlType) + 1);
    } else if (p == m_powerThreshold.get()) {
        bool ok = false;
        // The threshold travels as the number in the entry's text, not as its index: index 4 sends
        // -15. An entry that does not parse as a whole number sends 0.
        const int decibels = displayTextOf(m_powerThreshold).toInt(&ok, 10);
        master->setTimecodePowerThreshold(m_index, ok ? decibels : 0);
    } else if (p == m_leadIn.get()) {
        master->setTimecodeLeadIn(m_index, indexOf(m_leadIn));
    }
}

void ControlCalibrationControl::timecodeCalibrationData(int input, double velocity, double position,
                                                        double error)
{
    // The event carries an input number, and figures of the other inputs must not overwrite this
    // node's texts.
    if (input != m_index)
        return;
    setText(m_errorIndex, errorText(error));
    setText(m_velocity, QString::number(velocity, 'f', 3));
    setText(m_position, QString::number(position, 'f', 0));
}
