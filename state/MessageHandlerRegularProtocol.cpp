#include "state/MessageHandlerRegularProtocol.h"

#include "state/ByteIO.h"

#include <QDebug>
#include <QIODevice>

#include <algorithm>

namespace Zorlet {

namespace {

// Drops what has arrived of a frame being skipped; how many bytes that was.
int64_t skipArrived(QIODevice* device, int64_t remaining)
{
    const int64_t n = std::min<int64_t>(remaining, device->bytesAvailable());
    return n > 0 ? std::max<int64_t>(device->skip(n), 0) : 0;
}

} // namespace

bool MessageHandlerRegularProtocol::take(QIODevice* device, QByteArray& message)
{
    if (m_skip > 0) {
        const int64_t skipped = skipArrived(device, m_skip);
        if (skipped == 0)
            return false;
        m_skip -= skipped;
        return true;
    }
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
            m_skip = int64_t(length) - skipArrived(device, length);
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
