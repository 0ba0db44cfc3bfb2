/*
 * Supplies the drag zone base with what a file drag needs, both taken from one stored path: a file
 * URL as the data, and the plain path for the drag item.
 */
#include "qml/QmlFileDragZone.h"

#include <QMimeData>
#include <QUrl>

QmlFileDragZone::QmlFileDragZone(QQuickItem* parent) : QmlDragZoneBase(parent) {}

void QmlFileDragZone::setFilePath(const QString& path)
{
    m_filePath = path;
    emit filePathChanged();
}

QMimeData* QmlFileDragZone::createMimeData() const
{
    auto* data = new QMimeData;
    data->setUrls({QUrl::fromLocalFile(m_filePath)});
    return data;
}

void QmlFileDragZone::prepareDragItem(QQuickItem* item)
{
    item->setProperty("filePath", m_filePath);
}
