/*
 * Fills the base class's drag with a deck index as raw bytes, which QmlDropZone checks for length
 * and copies back.
 */
#include "qml/QmlDragZone.h"

#include <QByteArray>
#include <QMimeData>

#include <cstdint>
#include <cstring>

const char* const QmlDragZone::kInstantDoubleFormat = "INSTANTDOUBLEPROVIDER";

QmlDragZone::QmlDragZone(QQuickItem* parent) : QmlDragZoneBase(parent) {}

void QmlDragZone::setDeckIndex(int index)
{
    m_deckIndex = index;
    emit deckIndexChanged();
}

QMimeData* QmlDragZone::createMimeData() const
{
    // The fixed-width copy keeps the payload at the four bytes the drop zone reads.
    const std::int32_t index = m_deckIndex;
    QByteArray payload(int(sizeof index), Qt::Uninitialized);
    std::memcpy(payload.data(), &index, sizeof index);
    auto* data = new QMimeData;
    data->setData(kInstantDoubleFormat, payload);
    return data;
}
