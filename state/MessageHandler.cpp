/*
 * Turns a byte stream into a list of messages in two stages. Arriving bytes only gather in a
 * buffer; collect() lets the protocol cut them into messages, which then wait in a list until they
 * are taken. The message count therefore does not grow on arrival, only when collect() runs. The
 * one mutex is not recursive and stays locked while the protocol works, so a protocol must not
 * call back into its handler.
 */
#include "state/MessageHandler.h"

MessageHandler::MessageHandler() = default;

MessageHandler::~MessageHandler() = default;

void MessageHandler::setProtocol(MessageProtocol* protocol)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_protocol.reset(protocol);
}

void MessageHandler::receive(const char* bytes, int32_t length)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_buffer.append(bytes, length);
}

void MessageHandler::collect()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    if (!m_protocol)
        return;
    m_buffer.open(QIODevice::ReadOnly | QIODevice::Unbuffered);
    const qint64 start = m_buffer.pos();
    qint64 end = start;
    while (!m_buffer.atEnd()) {
        QByteArray message;
        if (!m_protocol->take(&m_buffer, message))
            break;
        // Tests for null, not empty: a message with no bytes that is not null still counts.
        if (!message.isNull())
            m_messages.append(message);
        if (m_buffer.pos() == end)
            break; // a protocol that reads nothing would spin here forever
        // Moves only past finished takes. With a 14-byte frame followed by 2 bytes of the next
        // header, end - start is 14 and those 2 bytes stay, although the protocol has read them.
        end = m_buffer.pos();
    }
    m_buffer.close();
    // A message that has only partly arrived stays at the front for next time.
    m_buffer.consume(end - start);
}

QList<QByteArray> MessageHandler::takeMessages(int32_t max)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    // Clamped so that the erase below stays inside the list: asking for 10 when 3 wait takes 3.
    const int n = (max < 0) ? m_messages.size() : std::min<int>(max, m_messages.size());
    QList<QByteArray> taken = m_messages.mid(0, n);
    m_messages.erase(m_messages.begin(), m_messages.begin() + n);
    return taken;
}

int MessageHandler::messageCount() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_messages.size();
}

int64_t MessageHandler::bufferedBytes() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_buffer.size();
}
