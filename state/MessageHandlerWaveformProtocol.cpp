/*
 * Cuts one length-prefixed frame per call from the handler's buffer and keeps the header in the
 * message. A return of true means bytes were used up, with or without a message; false makes the
 * handler present the same bytes again.
 */
#include "state/MessageHandlerWaveformProtocol.h"

#include "state/ByteIO.h"

#include <QDebug>
#include <QIODevice>

#include <algorithm>


namespace Zorlet {

bool MessageHandlerWaveformProtocol::take(QIODevice* device, QByteArray& message)
{
    if (pendingSkip() > 0)
        return continueSkip(device);
    char header[HeaderSize];
    if (device->read(header, HeaderSize) != HeaderSize)
        return false;
    int32_t length = 0;
    // The length is in header bytes 8 to 11, after the two values carried through.
    vyr::readLE(header, HeaderSize, 8, length);
    if (length < 0 || length > MaxLength) {
        qWarning() << Q_FUNC_INFO << "Received invalid message size in waveform protocol:" << length;
        // A positive length here is above MaxLength; exactly 16777216 is still accepted.
        if (length > 0)
            startSkip(device, int64_t(length));
        return true;
    }
    // The header is already read, but false leaves it unconsumed, so the next pass starts from it
    // again.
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
