#include "state/MessageHandlerWaveformProtocol.h"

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

bool MessageHandlerWaveformProtocol::take(QIODevice* device, QByteArray& message)
{
    if (m_skip > 0) {
        const int64_t skipped = skipArrived(device, m_skip);
        if (skipped == 0)
            return false;
        m_skip -= skipped;
        return true;
    }
    char header[HeaderSize];
    if (device->read(header, HeaderSize) != HeaderSize)
        return false;
    int32_t length = 0;
    vyr::readLE(header, HeaderSize, 8, length);
    if (length < 0 || length > MaxLength) {
        qWarning() << Q_FUNC_INFO << "Received invalid message size in waveform protocol:" << length;
        if (length > 0)
            m_skip = int64_t(length) - skipArrived(device, length);
        return true;
    }
    if (device->bytesAvailable() < int64_t(length))
        return false;
    message.resize(HeaderSize + length);
    std::copy(header, header + HeaderSize, message.data());
    if (length > 0 && device->read(message.data() + HeaderSize, length) != int64_t(length)) {
        message = QByteArray();
        return false;
    }
    return true;
}

} // namespace Zorlet
