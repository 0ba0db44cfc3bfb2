#pragma once
// What one MIDI input port delivers, on its way to the port's MIDIDevice.
// In forward mode every message goes to the device; in identification mode
// only the first system-exclusive answer to the identity request of the
// output under test counts: the handler pairs the input with that output
// and compares the answer with the known controllers.
//
//   MIDIListener listener(handler, 3);
//   listener.setMode(MIDIListener::Identify);
//   listener.setRequestingOutput(0);        // before the request goes out
//   listener.handleMessage(port, answer);   // the port's delivery thread
//   listener.setDevice(device);             // then setMode(Forward)
//
// Threads: handleMessage on the port's delivery thread and never waits
// (it takes a mutex only to wake a sleeping setDevice); the setters on the
// handler's thread. setDevice returns only when no delivery is still inside
// the device it replaced, so that device may be deleted then; it sleeps
// until then rather than spinning.

#include "devices/vyrMidiInDevice.h"
#include "devices/vyrMidiMessage.h"

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>

class ControllerDeviceHandler;
class MIDIDevice;

class MIDIListener
{
public:
    enum Mode : int32_t { Idle = 0, Forward = 1, Identify = 2 };

    MIDIListener(ControllerDeviceHandler* handler, int32_t inputIndex);
    virtual ~MIDIListener();
    MIDIListener(const MIDIListener&) = delete;
    MIDIListener& operator=(const MIDIListener&) = delete;

    void setMode(int32_t mode) noexcept { m_mode.store(mode); }
    int32_t mode() const noexcept { return m_mode.load(); }
    // The output whose identity request is outstanding; -1 for none.
    void setRequestingOutput(int32_t output) noexcept { m_requestingOutput.store(output); }
    int32_t requestingOutput() const noexcept { return m_requestingOutput.load(); }
    void setDevice(MIDIDevice* device);
    MIDIDevice* device() const noexcept { return m_device.load(); }
    int32_t inputIndex() const noexcept { return m_inputIndex; }

    void handleMessage(vyrMidiInDevice* port, const vyrMidiMessage& message);

private:
    // A delivery's way out: wakes setDevice when it waits for the last one.
    void leave();

    ControllerDeviceHandler* const m_handler;
    const int32_t m_inputIndex;
    std::atomic<int32_t> m_mode{Idle};
    std::atomic<int32_t> m_requestingOutput{-1};
    std::atomic<MIDIDevice*> m_device{nullptr};
    // Deliveries running inside handleMessage.
    std::atomic<int32_t> m_inside{0};
    // setDevice calls sleeping until m_inside drops to 0.
    std::atomic<int32_t> m_waiters{0};
    std::mutex m_drainMutex;
    std::condition_variable m_drained;
};
