#pragma once
// The waveform framing of messages from another process: two 32-bit values
// carried through unread, a 32-bit length, then that many payload bytes; the
// message is the 12 header bytes followed by the payload.
//
//   handler.setProtocol(new Zorlet::MessageHandlerWaveformProtocol);
//
// The peer's length is capped at MaxLength: a longer frame is dropped whole,
// with one warning, also while its bytes are still arriving, so that a peer
// cannot make the handler hold gigabytes. A negative length cannot be a
// frame: only its header is dropped. Owned by one MessageHandler and used
// under its lock.

#include "state/MessageProtocol.h"

#include <cstdint>

namespace Zorlet {

class MessageHandlerWaveformProtocol : public MessageProtocol
{
public:
    static constexpr int32_t HeaderSize = 12;
    static constexpr int32_t MaxLength = 1 << 24;

    bool take(QIODevice* device, QByteArray& message) override;
};

} // namespace Zorlet
