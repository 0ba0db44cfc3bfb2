#pragma once
// The regular framing of messages from another process: a 32-bit
// little-endian length, then that many payload bytes; the payload is the
// message. Lengths from 0 to MaxLength are messages.
//
//   handler.setProtocol(new Zorlet::MessageHandlerRegularProtocol);
//
// A frame that announces more than MaxLength bytes (but not a negative
// length) is dropped whole, with one warning, also while its bytes are still
// arriving, so the stream stays in step and nothing is held for it. A
// negative length cannot be a frame: only its header is dropped. Owned by one
// MessageHandler and used under its lock.

#include "state/MessageProtocol.h"

#include <cstdint>

namespace Zorlet {

class MessageHandlerRegularProtocol : public MessageProtocol
{
public:
    static constexpr uint32_t MaxLength = 65536;

    bool take(QIODevice* device, QByteArray& message) override;

};

} // namespace Zorlet
