#pragma once
// The framing of one source of state messages. A MessageHandler owns its
// protocol and asks it, with the handler's byte buffer open for reading, for
// one message at a time.

#include <QByteArray>

class QIODevice;

class MessageProtocol
{
public:
    virtual ~MessageProtocol() = default;
    // True when one message was taken from the device: out holds it, or stays
    // null for a message the protocol skipped. False when no complete message
    // is available; the handler then keeps the remaining bytes for later.
    virtual bool take(QIODevice* device, QByteArray& out) = 0;
};
