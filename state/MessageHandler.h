#pragma once
// One incoming source of state messages: bytes arrive with receive(), are
// split into whole messages by the handler's protocol in collect(), and are
// handed to the channel with takeMessages().
//
// Thread safety: every operation takes the handler's lock, so bytes may arrive
// on one thread while another collects or takes.

#include "state/MessageProtocol.h"
#include "state/RingBuffer.h"

#include <QByteArray>
#include <QList>

#include <cstdint>
#include <memory>
#include <mutex>

class MessageHandler
{
public:
    MessageHandler();
    ~MessageHandler();
    MessageHandler(const MessageHandler&) = delete;
    MessageHandler& operator=(const MessageHandler&) = delete;

    // Takes ownership; replaces (and deletes) any earlier protocol.
    void setProtocol(MessageProtocol* protocol);
    void receive(const char* bytes, int32_t length);
    void collect();
    // The first max messages (all for -1), oldest first, removed from the handler.
    QList<QByteArray> takeMessages(int32_t max);

    int messageCount() const;
    int64_t bufferedBytes() const;

private:
    mutable std::mutex m_mutex;
    std::unique_ptr<MessageProtocol> m_protocol;
    vyrUtils::RingBuffer m_buffer;
    QList<QByteArray> m_messages;
};
