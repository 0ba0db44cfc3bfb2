#include "state/MessageProtocol.h"

#include <QIODevice>

#include <algorithm>

namespace {

// Drops what has arrived of a frame being skipped; how many bytes that was.
int64_t skipArrived(QIODevice* device, int64_t remaining)
{
    const int64_t n = std::min<int64_t>(remaining, device->bytesAvailable());
    return n > 0 ? std::max<int64_t>(device->skip(n), 0) : 0;
}

} // namespace

void MessageProtocol::startSkip(QIODevice* device, int64_t frameLength)
{
    m_skip = frameLength - skipArrived(device, frameLength);
}

bool MessageProtocol::continueSkip(QIODevice* device)
{
    const int64_t skipped = skipArrived(device, m_skip);
    m_skip -= skipped;
    return skipped > 0;
}
