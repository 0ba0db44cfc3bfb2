#include "controllers/ControllerDeviceHandler.h"

#include "core/ZorletTimer.h"
#include "controllers/AssignmentLearner.h"

#include <algorithm>

// Counts one operation while it runs, and how many ran at once.
class ControllerDeviceHandler::Call
{
public:
    Call(ControllerDeviceHandler& handler, QChar kind) : m_handler(handler)
    {
        const int running = m_handler.m_running.fetch_add(1, std::memory_order_acq_rel) + 1;
        std::lock_guard<std::mutex> lock(m_handler.m_mutex);
        m_handler.m_calls.mostAtOnce = std::max(m_handler.m_calls.mostAtOnce, running);
        m_handler.m_calls.order += kind;
    }
    ~Call() { m_handler.m_running.fetch_sub(1, std::memory_order_acq_rel); }
    Call(const Call&) = delete;
    Call& operator=(const Call&) = delete;

private:
    ControllerDeviceHandler& m_handler;
};

ControllerDeviceHandler::ControllerDeviceHandler(vyr::INode* parent, StateMap* map, AssignmentLearner* learner,
                                                 MidiBeatClockHandler* beatClock, ZorletTimer* timer,
                                                 vyrDeviceManager* deviceManager)
    : ZorletNode(parent, "ControllerDevicesControl", map), m_learner(learner), m_timer(timer),
      m_deviceManager(deviceManager), m_beatClock(beatClock)
{
}

ControllerDeviceHandler::~ControllerDeviceHandler()
{
    stopObserving();
}

void ControllerDeviceHandler::setAssignmentPath(const QString& folder)
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_assignmentPath = folder;
    }
    m_known.setDeviceInfoFolder(folder + QStringLiteral("/DeviceInfoFiles/"));
}

void ControllerDeviceHandler::setUserAssignmentPath(const QString& folder)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_userAssignmentPath = folder;
}

void ControllerDeviceHandler::setMIDITranslatorPath(const QString& folder)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_midiTranslatorPath = folder;
}

QString ControllerDeviceHandler::assignmentPath() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_assignmentPath;
}

QString ControllerDeviceHandler::presetAssignmentPath() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_assignmentPath + QStringLiteral("/PresetAssignmentFiles/");
}

QString ControllerDeviceHandler::knownDevicesPath() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_assignmentPath.isEmpty())
        return QStringLiteral(":/KnownMIDIDevices.xml");
    return m_assignmentPath + QLatin1Char('/') + QLatin1String(KnownDevices::KnownDevicesFileName);
}

QString ControllerDeviceHandler::userAssignmentPath() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_userAssignmentPath;
}

QString ControllerDeviceHandler::midiTranslatorPath() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_midiTranslatorPath;
}

void ControllerDeviceHandler::analyseDevices(bool)
{
    Call call(*this, 'a');
    std::lock_guard<std::mutex> lock(m_mutex);
    ++m_calls.analyses;
}

void ControllerDeviceHandler::rescanDevices()
{
    Call call(*this, 'r');
    std::lock_guard<std::mutex> lock(m_mutex);
    ++m_calls.rescans;
    m_calls.lastRescanThread = std::this_thread::get_id();
}

void ControllerDeviceHandler::saveAssignments()
{
    Call call(*this, 's');
    std::lock_guard<std::mutex> lock(m_mutex);
    ++m_calls.saves;
}

void ControllerDeviceHandler::handleMidiInput(vyrDevice*, const vyrMidiMessage* records, int count)
{
    Call call(*this, 'm');
    std::lock_guard<std::mutex> lock(m_mutex);
    ++m_calls.midiBlocks;
    if (records && count > 0)
        m_calls.midiMessages += count;
}

void ControllerDeviceHandler::handleKeyEvent(const KeyEvent&)
{
    Call call(*this, 'k');
    std::lock_guard<std::mutex> lock(m_mutex);
    ++m_calls.keyEvents;
}

void ControllerDeviceHandler::pulseActivity(bool input)
{
    (input ? m_inputPulses : m_outputPulses).fetch_add(1, std::memory_order_relaxed);
}

ControllerDeviceHandler::Calls ControllerDeviceHandler::calls() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    Calls calls = m_calls;
    calls.inputPulses = m_inputPulses.load(std::memory_order_relaxed);
    calls.outputPulses = m_outputPulses.load(std::memory_order_relaxed);
    return calls;
}
