#pragma once
// An in-process MIDI port pair: what an output connection sends to the pair
// arrives at the input connection of the same pair, through a delivery
// thread that plays the driver's part (time stamps, system-exclusive buffers
// of 256 bytes, long buffers held until delivered). Tests and headless runs
// use it where no sequencer exists; the pair is also listed as a port.
//
//   auto pair = MidiLoopback::create("Loop");
//   midiOutDevice out(MidiPortId::loopbackPair("Loop"), "Midi::Out::Loop");
//   out.send(...); pair->flush();          // delivered to the pair's input
//
// A pair made with Echo::Off plays a controller instead: what the program
// sends is only recorded (takeSent, the sent handler), and only what the
// test injects reaches the input, so a test answers like the device would.
//
//   auto ctl = MidiLoopback::create("Ctl", MidiLoopback::Echo::Off);
//   ctl->injectShort(0x004007B0);           // the controller moves a fader
//   ctl->takeSent();                        // the feedback the program sent
//
// A pair lives while someone holds it (the creator, or an open connection).
// Every member is safe to call from any thread; handlers run on the pair's
// delivery thread, one at a time.

#include "platform/MidiDriver.h"

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace vyr::platform {

class MidiLoopback
{
public:
    static constexpr size_t SysExChunk = 256;
    static constexpr size_t MaxRecorded = 1024;

    enum class Echo { On, Off };

    // The pair called name; made when there is none (an existing pair keeps
    // its echo).
    static std::shared_ptr<MidiLoopback> create(const std::string& name, Echo echo = Echo::On);
    static std::shared_ptr<MidiLoopback> find(const std::string& name);
    static std::vector<std::string> names();

    static std::unique_ptr<MidiInputConnection> openInput(const std::string& name, MidiInputHandler* handler,
                                                          int* error);
    static std::unique_ptr<MidiOutputConnection> openOutput(const std::string& name, int* error);

    ~MidiLoopback();
    MidiLoopback(const MidiLoopback&) = delete;
    MidiLoopback& operator=(const MidiLoopback&) = delete;

    const std::string& name() const { return m_name; }
    bool echoes() const { return m_echo; }

    // The driver's clock in milliseconds (steady clock unless set).
    void setClock(std::function<int64_t()> nowMs);

    // Input as a driver would hand it over, whatever it contains.
    void injectShort(uint32_t packed);
    void injectLong(const std::vector<uint8_t>& chunk);
    void injectLongError();

    // While held, the driver keeps long buffers (and what follows them)
    // instead of delivering them, like a driver that is slow to finish.
    void holdLongMessages(bool hold);
    // Long buffers of output connections that the driver still holds.
    size_t heldLongMessages() const;
    // Waits until everything sent so far has been delivered (held long
    // buffers and what queues behind them excepted).
    void flush();

    // What output connections sent, in order: isLong tells the long path
    // from the short one; a short message shows all three packed bytes.
    struct Sent
    {
        bool isLong = false;
        std::vector<uint8_t> bytes;
    };
    std::vector<Sent> takeSent();
    // Called with every message an output connection sends, after it was
    // recorded: on the sender's thread for short messages, on the delivery
    // thread for long ones; never under the pair's lock, so it may inject.
    // An empty handler removes it.
    void setSentHandler(std::function<void(const Sent&)> handler);

private:
    class Input;
    class Output;
    struct Item
    {
        enum Kind { Short, Chunk, Error, Long } kind = Short;
        uint32_t packed = 0;
        uint32_t timeMs = 0;
        std::vector<uint8_t> bytes;
        MidiLongBuffer* buffer = nullptr;
        const void* owner = nullptr;
    };

    MidiLoopback(const std::string& name, Echo echo);
    void run();
    void deliver(const Item& item, MidiInputHandler* handler);
    uint32_t stampLocked() const;
    void enqueue(Item item);
    // Keeps the last MaxRecorded messages; the caller holds the lock.
    void recordLocked(Sent sent);
    void notifySent(const Sent& sent);
    bool deliverableLocked() const;
    bool onDeliveryThread() const { return std::this_thread::get_id() == m_thread.get_id(); }

    // Called by the connections.
    int attachInput(const void* input, MidiInputHandler* handler);
    void startInput(const void* input);
    void stopInput(const void* input);
    void detachInput(const void* input);
    void sendShort(uint32_t packed);
    void sendLong(const void* owner, MidiLongBuffer& buffer);
    void resetOutput(const void* owner);

    const std::string m_name;
    const bool m_echo;
    mutable std::mutex m_lock;
    std::condition_variable m_cv;
    std::deque<Item> m_queue;
    std::function<int64_t()> m_clock;
    const void* m_input = nullptr;
    MidiInputHandler* m_handler = nullptr;
    bool m_inputActive = false;
    int64_t m_inputStartMs = 0;
    bool m_hold = false;
    bool m_busy = false;
    const void* m_busyOwner = nullptr;
    bool m_stopping = false;
    std::deque<Sent> m_sent;
    std::mutex m_sentHandlerLock; // guards m_sentHandler; held while it runs
    std::function<void(const Sent&)> m_sentHandler;
    std::thread m_thread;
};

} // namespace vyr::platform
