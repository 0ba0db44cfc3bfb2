/*
 * Loads an SVG file into a fresh document on each file name write and paints that document's root
 * node at the item's size when a repaint comes.
 */
#include "qml/QmlSvgItem.h"

#include "svg/SvgDocNode.h"
#include "svg/SvgTreeDocument.h"

#include <QPainter>

using Zorlet::SvgTreeDocument;

QmlSvgItem::QmlSvgItem(QQuickItem* parent) : DevicePixelPaintedItem(parent) {}

QmlSvgItem::~QmlSvgItem() = default;

void QmlSvgItem::setFileName(const QString& fileName)
{
    // The name is cleared and the repaint requested before the load, so that a failed load also
    // wipes the earlier picture.
    m_fileName.clear();
    m_document = std::make_unique<SvgTreeDocument>();
    update();
    if (!m_document->load(fileName))
        return;
    m_fileName = fileName;
    emit fileNameChanged();
}

void QmlSvgItem::paintDevicePixels(QPainter* painter)
{
    painter->save();
    if (smooth())
        painter->setRenderHint(QPainter::Antialiasing, true);
    if (!m_document) {
        painter->setPen(QPen(Qt::black, 0));
        painter->drawLine(QPointF(0, 0), QPointF(int(width()), int(height())));
    } else if (Zorlet::SvgDocNode* root = m_document->root()) {
        root->paintScaled(painter, QSizeF(width(), height()));
    }
    painter->restore();
}
