#pragma once
// The framing of one source of state messages. A MessageHandler owns its
// protocol and asks it, with the handler's byte buffer open for reading, for
// one message at a time.

#include <QByteArray>

#include <cstdint>

class QIODevice;

class MessageProtocol
{
public:
    virtual ~MessageProtocol() = default;
    // True when one message was taken from the device: out holds it, or stays
    // null for a message the protocol skipped. False when no complete message
    // is available; the handler then keeps the remaining bytes for later.
    virtual bool take(QIODevice* device, QByteArray& out) = 0;

    // Bytes of an oversize frame still to be dropped.
    int64_t pendingSkip() const noexcept { return m_skip; }

protected:
    // An oversize frame is dropped whole, also while it is still arriving,
    // so that the next frame is read from its own header.
    void startSkip(QIODevice* device, int64_t frameLength);
    // While a frame is being dropped: drops what has arrived of it. True when
    // bytes went (the handler asks again), false when none had arrived yet.
    bool continueSkip(QIODevice* device);

private:
    int64_t m_skip = 0;
};
