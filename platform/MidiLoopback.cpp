/*
 * Runs one queue and one delivery thread for each named pair, in place of a driver. Sends and
 * injected input become items in m_queue; run takes them out in order and deliver turns them into
 * handler calls. m_lock guards the queue and the state flags but is released while handlers run,
 * so m_busy and m_busyOwner tell waiting callers what is still in progress. One condition variable
 * serves the delivery thread as well as flush, stopInput and resetOutput, which is why every
 * notification wakes all waiters. An input receives items only between startInput and stopInput.
 */
#include "platform/MidiLoopback.h"

#include <pthread.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <map>

namespace vyr::platform {

namespace {

std::mutex& registryLock()
{
    static std::mutex m;
    return m;
}
// Entries are weak: the registry finds a pair by name but does not keep it alive. Access needs
// registryLock.
std::map<std::string, std::weak_ptr<MidiLoopback>>& registry()
{
    static std::map<std::string, std::weak_ptr<MidiLoopback>> r;
    return r;
}

int64_t steadyMs()
{
    using namespace std::chrono;
    return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

} // namespace

// The connections only forward to the pair, which they keep alive.
class MidiLoopback::Input final : public MidiInputConnection
{
public:
    Input(std::shared_ptr<MidiLoopback> pair) : m_pair(std::move(pair)) {}
    ~Input() override
    {
        if (!m_attached)
            return;
        // Stopping has to come first: after detachInput the pair no longer knows this input, and
        // stopInput would return without waiting for a running handler call.
        m_pair->stopInput(this);
        m_pair->detachInput(this);
    }
    int start() override
    {
        m_pair->startInput(this);
        return 0;
    }
    int stop() override
    {
        m_pair->stopInput(this);
        return 0;
    }
    std::shared_ptr<MidiLoopback> m_pair;
    bool m_attached = false;
};

class MidiLoopback::Output final : public MidiOutputConnection
{
public:
    Output(std::shared_ptr<MidiLoopback> pair) : m_pair(std::move(pair)) {}
    ~Output() override { m_pair->resetOutput(this); }
    int sendShort(uint32_t packed) override
    {
        // The status is the lowest byte, 0x90 in 0x00403C90. A data byte there is refused before
        // anything is recorded or queued.
        if (midiMessageLength(uint8_t(packed)) == 0)
            return -EINVAL;
        m_pair->sendShort(packed);
        return 0;
    }
    int sendLong(MidiLongBuffer& buffer) override
    {
        if (!buffer.data || buffer.size == 0) {
            // Done is set on refusal too, so a sender waiting for it does not hang on a buffer the
            // pair never took.
            buffer.done.store(true);
            return -EINVAL;
        }
        m_pair->sendLong(this, buffer);
        return 0;
    }
    void reset() override { m_pair->resetOutput(this); }
    std::shared_ptr<MidiLoopback> m_pair;
};

std::shared_ptr<MidiLoopback> MidiLoopback::create(const std::string& name, Echo echo)
{
    std::lock_guard<std::mutex> g(registryLock());
    // A new name gets an empty slot, so it takes the same path as an expired pair. The registry
    // lock spans lookup and creation; otherwise two callers could each make a pair of this name.
    auto& slot = registry()[name];
    if (auto pair = slot.lock())
        return pair;
    std::shared_ptr<MidiLoopback> pair(new MidiLoopback(name, echo));
    slot = pair;
    return pair;
}

std::shared_ptr<MidiLoopback> MidiLoopback::find(const std::string& name)
{
    std::lock_guard<std::mutex> g(registryLock());
    auto it = registry().find(name);
    return it == registry().end() ? nullptr : it->second.lock();
}

std::vector<std::string> MidiLoopback::names()
{
    std::lock_guard<std::mutex> g(registryLock());
    std::vector<std::string> out;
    for (const auto& entry : registry())
        if (!entry.second.expired())
            out.push_back(entry.first);
    return out;
}

std::unique_ptr<MidiInputConnection> MidiLoopback::openInput(const std::string& name, MidiInputHandler* handler,
                                                             int* error)
{
    std::shared_ptr<MidiLoopback> pair = find(name);
    if (!pair || !handler) {
        *error = pair ? -EINVAL : -ENODEV;
        return nullptr;
    }
    std::unique_ptr<Input> in(new Input(pair));
    *error = pair->attachInput(in.get(), handler);
    if (*error != 0)
        return nullptr;
    // Set only once attachInput has accepted the connection; one refused with -EBUSY is destroyed
    // with the flag false and skips stop and detach.
    in->m_attached = true;
    return in;
}

std::unique_ptr<MidiOutputConnection> MidiLoopback::openOutput(const std::string& name, int* error)
{
    std::shared_ptr<MidiLoopback> pair = find(name);
    if (!pair) {
        *error = -ENODEV;
        return nullptr;
    }
    *error = 0;
    return std::unique_ptr<MidiOutputConnection>(new Output(pair));
}

MidiLoopback::MidiLoopback(const std::string& name, Echo echo)
    : m_name(name), m_echo(echo == Echo::On), m_clock(steadyMs)
{
    m_thread = std::thread([this] { run(); });
}

MidiLoopback::~MidiLoopback()
{
    {
        // This scope ends before the join below, because run needs m_lock to wake up and see
        // m_stopping.
        std::lock_guard<std::mutex> g(m_lock);
        m_stopping = true;
        // Whatever the driver still holds goes back to its senders.
        for (Item& item : m_queue)
            if (item.kind == Item::Long)
                item.buffer->done.store(true);
        m_queue.clear();
    }
    m_cv.notify_all();
    if (onDeliveryThread())
        m_thread.detach();
    else
        m_thread.join();
    // The name may already belong to a new pair made by create after the last holder let go; only
    // an expired entry is erased.
    std::lock_guard<std::mutex> g(registryLock());
    auto it = registry().find(m_name);
    if (it != registry().end() && it->second.expired())
        registry().erase(it);
}

void MidiLoopback::setClock(std::function<int64_t()> nowMs)
{
    std::lock_guard<std::mutex> g(m_lock);
    // A start time already taken stays on the former clock, so set the clock before the input
    // starts.
    m_clock = nowMs ? std::move(nowMs) : std::function<int64_t()>(steadyMs);
}

// Milliseconds since startInput, or 0 while the input is stopped. Started at 1000, a clock of 1250
// gives 250; a clock that fell back to 900 gives 0 instead of wrapping to a huge value. m_clock
// runs under m_lock, so it must not call back into the pair.
uint32_t MidiLoopback::stampLocked() const
{
    if (!m_inputActive)
        return 0;
    return uint32_t(std::max<int64_t>(0, m_clock() - m_inputStartMs));
}

void MidiLoopback::enqueue(Item item)
{
    {
        std::lock_guard<std::mutex> g(m_lock);
        if (m_stopping) {
            // No thread will deliver this any more, so the buffer goes straight back to its
            // sender.
            if (item.kind == Item::Long)
                item.buffer->done.store(true);
            return;
        }
        m_queue.push_back(std::move(item));
    }
    m_cv.notify_all();
}

void MidiLoopback::injectShort(uint32_t packed)
{
    Item item;
    item.kind = Item::Short;
    item.packed = packed;
    {
        std::lock_guard<std::mutex> g(m_lock);
        // Stamped at injection, so time spent in the queue does not change it.
        item.timeMs = stampLocked();
    }
    enqueue(std::move(item));
}

void MidiLoopback::injectLong(const std::vector<uint8_t>& chunk)
{
    Item item;
    item.kind = Item::Chunk;
    item.bytes = chunk;
    enqueue(std::move(item));
}

void MidiLoopback::injectLongError()
{
    Item item;
    item.kind = Item::Error;
    enqueue(std::move(item));
}

void MidiLoopback::holdLongMessages(bool hold)
{
    {
        std::lock_guard<std::mutex> g(m_lock);
        m_hold = hold;
    }
    // Releasing can make the front item deliverable for run, and holding can end a wait in flush.
    m_cv.notify_all();
}

size_t MidiLoopback::heldLongMessages() const
{
    std::lock_guard<std::mutex> g(m_lock);
    // The buffer being delivered has left the queue but still belongs to the driver, so it counts
    // too.
    size_t n = m_busyOwner ? 1 : 0;
    for (const Item& item : m_queue)
        if (item.kind == Item::Long)
            ++n;
    return n;
}

// Only the front item is looked at: a held long buffer also blocks the short messages behind it,
// which keeps the order.
bool MidiLoopback::deliverableLocked() const
{
    return !m_queue.empty() && !(m_hold && m_queue.front().kind == Item::Long);
}

void MidiLoopback::flush()
{
    std::unique_lock<std::mutex> g(m_lock);
    // A handler calling this runs while m_busy is set, so waiting here would never end.
    if (onDeliveryThread())
        return;
    m_cv.wait(g, [this] { return m_stopping || (!deliverableLocked() && !m_busy); });
}

// Waits for a running handler to return, since notifySent calls it under the same lock. That mutex
// is not recursive: the handler must not call this or send a short message to the pair, though
// injecting is fine.
void MidiLoopback::setSentHandler(std::function<void(const Sent&)> handler)
{
    std::lock_guard<std::mutex> g(m_sentHandlerLock);
    m_sentHandler = std::move(handler);
}

void MidiLoopback::recordLocked(Sent sent)
{
    m_sent.push_back(std::move(sent));
    if (m_sent.size() > MaxRecorded)
        m_sent.pop_front();
}

void MidiLoopback::notifySent(const Sent& sent)
{
    std::lock_guard<std::mutex> g(m_sentHandlerLock);
    if (m_sentHandler)
        m_sentHandler(sent);
}

// Hands over each record once. A long message appears only after run has taken it from the queue,
// so flush before looking for one.
std::vector<MidiLoopback::Sent> MidiLoopback::takeSent()
{
    std::lock_guard<std::mutex> g(m_lock);
    std::vector<Sent> out(m_sent.begin(), m_sent.end());
    m_sent.clear();
    return out;
}

int MidiLoopback::attachInput(const void* input, MidiInputHandler* handler)
{
    std::lock_guard<std::mutex> g(m_lock);
    // A pair has one input at a time; the next can attach only after detachInput.
    if (m_input)
        return -EBUSY;
    m_input = input;
    m_handler = handler;
    m_inputActive = false;
    return 0;
}

void MidiLoopback::startInput(const void* input)
{
    std::lock_guard<std::mutex> g(m_lock);
    if (m_input != input)
        return;
    m_inputActive = true;
    m_inputStartMs = m_clock();
}

void MidiLoopback::stopInput(const void* input)
{
    std::unique_lock<std::mutex> g(m_lock);
    if (m_input != input)
        return;
    m_inputActive = false;
    // A delivery in progress may still be inside the handler: wait for it,
    // unless the handler itself is stopping its port.
    if (!onDeliveryThread())
        m_cv.wait(g, [this] { return !m_busy; });
}

void MidiLoopback::detachInput(const void* input)
{
    std::lock_guard<std::mutex> g(m_lock);
    if (m_input != input)
        return;
    m_input = nullptr;
    m_handler = nullptr;
    m_inputActive = false;
}

void MidiLoopback::sendShort(uint32_t packed)
{
    Item item;
    item.kind = Item::Short;
    item.packed = packed;
    Sent s;
    // All three bytes are recorded whatever the message length: 0x00403C90 gives 90 3C 40.
    s.bytes = {uint8_t(packed), uint8_t(packed >> 8), uint8_t(packed >> 16)};
    {
        std::lock_guard<std::mutex> g(m_lock);
        item.timeMs = stampLocked();
        recordLocked(s);
    }
    // Called before the echo is queued, so whatever the handler injects reaches the input ahead of
    // the echo.
    notifySent(s);
    if (m_echo)
        enqueue(std::move(item));
}

void MidiLoopback::sendLong(const void* owner, MidiLongBuffer& buffer)
{
    // Cleared before queuing; afterwards it could overwrite the delivery thread's true.
    buffer.done.store(false);
    Item item;
    item.kind = Item::Long;
    item.buffer = &buffer;
    item.owner = owner;
    enqueue(std::move(item));
}

void MidiLoopback::resetOutput(const void* owner)
{
    std::unique_lock<std::mutex> g(m_lock);
    for (auto it = m_queue.begin(); it != m_queue.end();) {
        if (it->kind == Item::Long && it->owner == owner) {
            it->buffer->done.store(true);
            it = m_queue.erase(it);
        } else {
            ++it;
        }
    }
    // On the delivery thread this would wait for its own delivery to finish.
    if (!onDeliveryThread())
        m_cv.wait(g, [this, owner] { return m_busyOwner != owner; });
    g.unlock();
    // Removing a held buffer may have freed the items behind it or left nothing for flush to wait
    // for.
    m_cv.notify_all();
}

void MidiLoopback::run()
{
    // Linux accepts at most 15 characters here and refuses a longer name.
    pthread_setname_np(pthread_self(), "Vesklin MIDI Lp");
    std::unique_lock<std::mutex> g(m_lock);
    for (;;) {
        m_cv.wait(g, [this] { return m_stopping || deliverableLocked(); });
        if (m_stopping)
            return;
        Item item = std::move(m_queue.front());
        m_queue.pop_front();
        // Chosen under the lock together with m_busy, so stopInput either prevents this call or
        // waits for it. Items taken while the input is stopped are dropped.
        MidiInputHandler* handler = m_inputActive ? m_handler : nullptr;
        m_busy = true;
        m_busyOwner = item.kind == Item::Long ? item.owner : nullptr;
        Sent sent;
        if (item.kind == Item::Long) {
            sent.isLong = true;
            sent.bytes.assign(item.buffer->data, item.buffer->data + item.buffer->size);
            recordLocked(sent);
            // A pair that plays a controller keeps what the program sends.
            if (!m_echo)
                handler = nullptr;
        }
        g.unlock();
        if (item.kind == Item::Long)
            notifySent(sent);
        deliver(item, handler);
        g.lock();
        // Only now, since deliver reads the sender's memory directly. The sender may free the
        // buffer once this is set, so nothing may touch it afterwards.
        if (item.kind == Item::Long)
            item.buffer->done.store(true);
        m_busy = false;
        m_busyOwner = nullptr;
        m_cv.notify_all();
    }
}

// Runs without m_lock, so a handler may call back into the pair. A null handler still consumes the
// item.
void MidiLoopback::deliver(const Item& item, MidiInputHandler* handler)
{
    switch (item.kind) {
    case Item::Short:
        if (handler)
            handler->midiShortMessage(item.packed, item.timeMs);
        return;
    case Item::Chunk:
        if (handler)
            handler->midiLongData(item.bytes.data(), item.bytes.size());
        return;
    case Item::Error:
        if (handler)
            handler->midiLongError();
        return;
    case Item::Long:
        break;
    }
    // A long buffer is a byte stream: system-exclusive runs go out in the
    // driver's 256-byte chunks, everything else as short messages.
    const uint8_t* data = item.buffer->data;
    const size_t size = item.buffer->size;
    size_t pos = 0;
    while (pos < size) {
        const uint8_t status = data[pos];
        if (status == 0xF0) {
            size_t end = pos + 1;
            while (end < size && data[end] != 0xF7)
                ++end;
            end = std::min(size, end + 1); // include the F7
            while (pos < end) {
                // A run of 600 bytes goes out as 256, 256 and 88. One without F7 extends to the
                // end of the buffer.
                const size_t n = std::min(SysExChunk, end - pos);
                if (handler)
                    handler->midiLongData(data + pos, n);
                pos += n;
            }
            continue;
        }
        const int len = midiMessageLength(status);
        // Running status is not resolved: in 90 3C 40 3E 40 the last two bytes are skipped.
        if (len == 0) { // a stray data byte: nothing to attach it to
            ++pos;
            continue;
        }
        if (pos + size_t(len) > size)
            break; // an incomplete message at the end is dropped
        uint32_t packed = 0;
        // The first byte lands lowest: 90 3C 40 becomes 0x00403C90.
        for (int i = 0; i < len; ++i)
            packed |= uint32_t(data[pos + size_t(i)]) << (8 * i);
        uint32_t time;
        {
            std::lock_guard<std::mutex> g(m_lock);
            time = stampLocked();
        }
        if (handler)
            handler->midiShortMessage(packed, time);
        pos += size_t(len);
    }
}

} // namespace vyr::platform
