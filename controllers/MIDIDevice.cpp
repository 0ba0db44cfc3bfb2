#include "controllers/MIDIDevice.h"

#include "controllers/ControllerDeviceHandler.h"
#include "core/ZorletTimer.h"

#include <QDebug>

MIDIDevice::MIDIDevice(int32_t deviceNumber, const QString& deviceName, StateMap* map, AssignmentLearner* learner,
                       ZorletTimer* timer, AssignmentOperator* editor, ControllerDeviceHandler* handler)
    : ControllerDevice(deviceNumber, deviceName, map, learner, editor), m_timer(timer), m_handler(handler)
{
}

MIDIDevice::~MIDIDevice()
{
    closeActionLog();
}

vyr::ref_ptr<ControllerDeviceHandler> MIDIDevice::handler() const
{
    return m_handler.lock();
}

void MIDIDevice::writeActionLog(const QString& text)
{
    const QByteArray line = text.toUtf8() + '\n';
    std::lock_guard<std::mutex> lock(m_logMutex);
    if (!m_actionLog)
        return;
    m_actionLog->write(line);
    m_actionLog->flush();
}

bool MIDIDevice::actionLogOpen() const
{
    std::lock_guard<std::mutex> lock(m_logMutex);
    return m_actionLog != nullptr;
}

bool MIDIDevice::openActionLog(const QString& filePath)
{
    std::unique_ptr<QFile> file(new QFile(filePath));
    if (!file->open(QIODevice::WriteOnly | QIODevice::Truncate | QIODevice::Text)) {
        qWarning().noquote() << "MIDI device" << deviceName() << ": cannot write the action log" << filePath << ":"
                             << file->errorString();
        return false;
    }
    std::unique_ptr<QFile> old;
    {
        std::lock_guard<std::mutex> lock(m_logMutex);
        old = std::move(m_actionLog);
        m_actionLog = std::move(file);
    }
    return true;
}

void MIDIDevice::closeActionLog()
{
    std::unique_ptr<QFile> old;
    {
        std::lock_guard<std::mutex> lock(m_logMutex);
        old = std::move(m_actionLog);
    }
}
