#include "state/MessageHandlerRegularProtocol.h"

#include "state/ByteIO.h"

#include <QDebug>
#include <QIODevice>


namespace Zorlet {

bool MessageHandlerRegularProtocol::take(QIODevice* device, QByteArray& message)
{
    if (pendingSkip() > 0)
        return continueSkip(device);
    char header[4];
    if (device->read(header, 4) != 4)
        return false;
    uint32_t length = 0;
    vyr::readLE(header, 4, 0, length);
    if (length > MaxLength) {
        qWarning() << Q_FUNC_INFO << "Received invalid message size in regular protocol:" << length;
        // A length a peer can have meant is skipped whole, so that the next
        // frame is read from its own header; a negative one cannot be a frame.
        if (int32_t(length) >= 0)
            startSkip(device, int64_t(length));
        return true;
    }
    if (device->bytesAvailable() < int64_t(length))
        return false;
    message.resize(int(length));
    if (length > 0 && device->read(message.data(), length) != int64_t(length)) {
        message = QByteArray();
        return false;
    }
    return true;
}

} // namespace Zorlet
