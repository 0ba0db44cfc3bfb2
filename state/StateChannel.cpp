/*
 * Turns state changes into framed messages for a pipe, and received messages back into calls of
 * the map's slots. send() packs a frame in the calling thread's own buffer and hands it to the
 * pipe in one write; without a pipe a Set goes straight to set(). On the way in, processMessages()
 * lets each registered handler collect, and processMessageHandler() decodes what it takes,
 * dropping a malformed message and going on with the next. A mutex guards the handler list but is
 * not held while messages are applied.
 */
#include "state/StateChannel.h"

#include "state/ByteIO.h"
#include "state/MessageHandler.h"
#include "state/StatePipe.h"

#include <QDebug>

#include <algorithm>
#include <cstring>

namespace {

// Each sending thread packs its messages here. The buffer only grows, so after
// the first few messages a thread sends without allocating.
std::vector<char>& messageBuffer()
{
    thread_local std::vector<char> buffer;
    return buffer;
}

// Reads from a received message; every read takes what was asked for or
// what remains, and says whether it got everything.
class MessageReader
{
public:
    explicit MessageReader(const QByteArray& bytes) : m_bytes(bytes) {}

    bool readInt(int32_t& out)
    {
        if (!vyr::readLE(m_bytes.constData(), m_bytes.size(), m_pos, out)) {
            // A failed read uses up the rest, so a later readInt() fails too instead of decoding
            // leftover bytes.
            m_pos = m_bytes.size();
            return false;
        }
        m_pos += 4;
        return true;
    }
    bool readBytes(char* out, uint32_t length)
    {
        const int64_t available = m_bytes.size() - m_pos;
        const int64_t n = std::min<int64_t>(length, available);
        if (n > 0)
            std::memcpy(out, m_bytes.constData() + m_pos, size_t(n));
        m_pos += n;
        return n == int64_t(length);
    }

private:
    const QByteArray& m_bytes;
    int64_t m_pos = 0;
};

} // namespace

StateChannel::StateChannel(StatePipe* pipe) : m_pipe(pipe) {}

StateChannel::~StateChannel() = default;

void StateChannel::send(int32_t kind, const char* path, const State& value)
{
    if (!m_pipe) {
        if (kind == Set)
            set(path, value);
        return;
    }
    const int32_t n = path ? int32_t(std::strlen(path)) : 0;
    const int32_t valueSize = std::max<int32_t>(value._size, 0);
    // Counts the bytes after the length field: kind and path length make 8, type and size another
    // 8. A Set of "a/b" with a 4-byte value has 16 + 3 + 4 = 23, and the buffer needs 27.
    const int32_t length = (kind == Request) ? 8 + n : 16 + n + valueSize;
    std::vector<char>& buffer = messageBuffer();
    if (buffer.size() < size_t(length) + 4)
        buffer.resize(size_t(length) + 4);
    char* out = buffer.data();
    const int64_t cap = int64_t(buffer.size());
    int64_t at = 4;
    vyr::writeLE(out, cap, at, kind);
    vyr::writeLE(out, cap, at + 4, n);
    at += 8;
    std::copy(path, path + n, out + at);
    at += n;
    if (kind != Request) {
        vyr::writeLE(out, cap, at, value._type);
        vyr::writeLE(out, cap, at + 4, valueSize);
        at += 8;
        if (valueSize > 0 && value.data())
            std::copy(value.data(), value.data() + valueSize, out + at);
        at += valueSize;
    }
    const int32_t written = int32_t(at - 4);
    // The length goes in last, into the four bytes that packing skipped by starting at 4.
    vyr::writeLE(out, cap, 0, written);
    m_pipe->write(out, written + 4);
}

void StateChannel::addMessageHandler(MessageHandler* handler)
{
    if (!handler)
        return;
    std::lock_guard<std::mutex> lock(m_handlersMutex);
    if (std::find(m_handlers.begin(), m_handlers.end(), handler) == m_handlers.end())
        m_handlers.push_back(handler);
}

void StateChannel::removeMessageHandler(MessageHandler* handler)
{
    std::lock_guard<std::mutex> lock(m_handlersMutex);
    m_handlers.erase(std::remove(m_handlers.begin(), m_handlers.end(), handler), m_handlers.end());
}

int32_t StateChannel::processMessageHandler(MessageHandler* handler, int32_t max)
{
    if (!handler)
        return 0;
    const QList<QByteArray> messages = handler->takeMessages(max);
    for (const QByteArray& message : messages) {
        MessageReader in(message);
        int32_t kind = 0;
        if (!in.readInt(kind)) {
            qWarning() << Q_FUNC_INFO << "Error reading message type";
            continue;
        }
        // An unknown kind is dropped without a warning, before anything else of the message is
        // read.
        if (kind < Set || kind > Changed)
            continue;
        int32_t pathLength = 0;
        // The unsigned comparison refuses negative lengths as well: -1 becomes 4294967295, far
        // above MaxPathLength.
        if (!in.readInt(pathLength) || uint32_t(pathLength) > MaxPathLength) {
            qWarning() << Q_FUNC_INFO << "Error reading path length:" << kind;
            continue;
        }
        QByteArray path(pathLength, '\0'); // QByteArray keeps a zero byte after the data
        if (!in.readBytes(path.data(), uint32_t(pathLength))) {
            qWarning() << Q_FUNC_INFO << "Error reading path";
            continue;
        }
        if (kind == Request) {
            State value;
            get(path.constData(), value);
            // A path without a value gets no answer at all, so the peer must not wait for one.
            if (value._type != State::Unset)
                send(Changed, path.constData(), value);
            continue;
        }
        int32_t type = 0;
        if (!in.readInt(type)) {
            qWarning() << Q_FUNC_INFO << "Error reading State::_type";
            continue;
        }
        int32_t size = 0;
        if (!in.readInt(size) || uint32_t(size) > MaxValueSize) {
            qWarning() << Q_FUNC_INFO << "Error reading State::_size";
            continue;
        }
        // The size is bounded before this allocation, so a damaged size field cannot ask for more
        // than MaxValueSize bytes.
        State value = State::allocate(type, size);
        if (!in.readBytes(value.mutableData(), uint32_t(size))) {
            qWarning() << Q_FUNC_INFO << "Error reading State::_data";
            continue;
        }
        switch (kind) {
        case Set: set(path.constData(), value); break;
        case Modify: modify(path.constData(), value); break;
        case Changed: changed(path.constData(), value); break;
        default: break;
        }
    }
    return int32_t(messages.size());
}

int32_t StateChannel::processMessages()
{
    std::vector<MessageHandler*> handlers;
    {
        std::lock_guard<std::mutex> lock(m_handlersMutex);
        // Works on a copy, so a slot called below can add or remove handlers without locking the
        // mutex twice. A handler removed meanwhile is still visited in this round and must stay
        // alive until it ends.
        handlers = m_handlers;
    }
    int32_t total = 0;
    for (MessageHandler* handler : handlers) {
        handler->collect();
        total += processMessageHandler(handler, -1);
    }
    return total;
}
