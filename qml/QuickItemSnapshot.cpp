/*
 * Asks QtQuick for an item's picture ahead of need and keeps the answer with the text it was asked
 * for. A request forgets the earlier picture, the grab's signal stores the new one, and pixmap()
 * returns it only when the texts match. Otherwise the text is drawn with the application's font.
 */
#include "qml/QuickItemSnapshot.h"

#include <QFontMetrics>
#include <QGuiApplication>
#include <QPainter>
#include <QPalette>
#include <QQuickItem>
#include <QQuickItemGrabResult>
#include <QQuickWindow>

QuickItemSnapshot::QuickItemSnapshot(QObject* parent) : QObject(parent) {}

QuickItemSnapshot::~QuickItemSnapshot() = default;

void QuickItemSnapshot::request(QQuickItem* item, const QString& text)
{
    // A late answer to the earlier request must not be taken for this text's picture.
    if (m_pending)
        disconnect(m_pending.data(), nullptr, this, nullptr);
    m_pending.reset();
    m_item = item;
    m_text = text;
    m_image = QImage();
    m_ready = false;
    if (!item)
        return;
    item->setProperty("text", text);
    // Only a shown window renders; without one the plain text stands in.
    if (!item->window() || !item->window()->isVisible())
        return;
    m_pending = item->grabToImage();
    if (!m_pending)
        return;
    // Captured as a raw pointer, because a shared one held by its own connection would keep the
    // result alive.
    QQuickItemGrabResult* asked = m_pending.data();
    connect(asked, &QQuickItemGrabResult::ready, this, [this, asked] {
        if (m_pending.data() != asked)
            return;
        m_image = asked->image();
        m_ready = !m_image.isNull();
        m_pending.reset();
        emit ready();
    });
}

bool QuickItemSnapshot::isReady(const QString& text) const
{
    return m_ready && text == m_text;
}

QPixmap QuickItemSnapshot::pixmap(const QString& text) const
{
    if (isReady(text))
        return QPixmap::fromImage(m_image);
    // An item that has gone gives an empty size, so plainText() measures the text instead.
    const QSize size = m_item ? QSize(int(m_item->width()), int(m_item->height())) : QSize();
    return plainText(text, size);
}

QPixmap QuickItemSnapshot::plainText(const QString& text, QSize size)
{
    const QFont font = QGuiApplication::font();
    if (size.isEmpty()) {
        const QFontMetrics metrics(font);
        // Text measuring 50 by 14 gives a pixmap of 58 by 18.
        size = metrics.boundingRect(QRect(0, 0, 4096, 4096), Qt::AlignLeft | Qt::AlignTop, text).size()
               + QSize(8, 4);
    }
    QPixmap pixmap(size);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setFont(font);
    painter.setPen(QGuiApplication::palette().color(QPalette::Text));
    painter.drawText(pixmap.rect(), Qt::AlignCenter, text);
    return pixmap;
}
