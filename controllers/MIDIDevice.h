#pragma once
// One MIDI controller as a controller device: its input port and, when it has
// one, the output port paired with it. Its input assignments turn the
// controller's messages into property changes and send direct feedback and
// their action log lines through it.
//
//   if (MIDIDevice* midi = dynamic_cast<MIDIDevice*>(device))
//       midi->sendNoteOn(0, 36, 127);
//
// This class holds what the assignments call: the output sends, the start-up
// period after a synchronisation and the action log; the subclass that owns
// the ports implements the sends. Threads: the sends, isInStartupPeriod and
// writeActionLog may be called from any thread (the worker that dispatches
// the input, the thread that changes a fed-back property).

#include "controllers/ControllerDevice.h"
#include "state/refcounted.h"

#include <QFile>
#include <QString>

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>

class ControllerDeviceHandler;
class ZorletTimer;

class MIDIDevice : public ControllerDevice
{
public:
    MIDIDevice(int32_t deviceNumber, const QString& deviceName, StateMap* map, AssignmentLearner* learner,
               ZorletTimer* timer, AssignmentOperator* editor, ControllerDeviceHandler* handler);
    ~MIDIDevice() override;

    // The output road. Channels are 0 to 15; a pitch-wheel value is 0..1.
    virtual void sendControlChange(int32_t channel, int32_t number, int32_t value) = 0;
    virtual void sendNoteOn(int32_t channel, int32_t note, int32_t velocity) = 0;
    virtual void sendNoteOff(int32_t channel, int32_t note) = 0;
    virtual void sendPitchWheel(int32_t channel, float value) = 0;
    virtual void sendAftertouch(int32_t channel, int32_t note, int32_t pressure) = 0;
    virtual void sendProgramChange(int32_t channel, int32_t program) = 0;
    virtual void sendChannelPressure(int32_t channel, int32_t value) = 0;

    // True from a full synchronisation until its start-up period ends: the
    // positions the controller reports then take over their targets at once.
    bool isInStartupPeriod() const noexcept { return m_startupPeriod.load(std::memory_order_acquire); }
    // One line (a line feed is added) into the action log when it is open,
    // as UTF-8, flushed at once.
    void writeActionLog(const QString& text);
    bool actionLogOpen() const;

    ZorletTimer* timer() const noexcept { return m_timer.get(); }
    // The handler that created the device, while it lives. Held weakly: the
    // handler owns its devices.
    vyr::ref_ptr<ControllerDeviceHandler> handler() const;

protected:
    void setStartupPeriod(bool on) noexcept { m_startupPeriod.store(on, std::memory_order_release); }
    // Creates (truncates) the action log at that path; false, logged, when it
    // cannot be written. Replaces a log that is open.
    bool openActionLog(const QString& filePath);
    void closeActionLog();

private:
    const vyr::ref_ptr<ZorletTimer> m_timer;
    const vyr::weak_ref<ControllerDeviceHandler> m_handler;
    std::atomic<bool> m_startupPeriod{false};
    mutable std::mutex m_logMutex; // guards the log; held only while a line is written
    std::unique_ptr<QFile> m_actionLog;
};
