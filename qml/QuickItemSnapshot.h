#pragma once
// A picture of a QML item for a drag: QtQuick paints only on its render
// loop, so the picture is asked for ahead (when the press that may start a
// drag happens) and arrives later. Until it has arrived the drag shows the
// item's text drawn plainly.
//
//   snapshot.request(dragItem, "/music/a.mp3");   // at the press: sets "text", asks for the image
//   drag->setPixmap(snapshot.pixmap("/music/a.mp3"));   // at the drag's start
//
// GUI thread only. The item is not owned; a newer request replaces an
// unanswered one.

#include <QImage>
#include <QObject>
#include <QPixmap>
#include <QPointer>
#include <QQuickItem>
#include <QSharedPointer>

class QQuickItemGrabResult;

class QuickItemSnapshot : public QObject
{
    Q_OBJECT

public:
    explicit QuickItemSnapshot(QObject* parent = nullptr);
    ~QuickItemSnapshot() override;

    // Sets the item's QML property "text" and asks its window for a picture
    // of the item and its children.
    void request(QQuickItem* item, const QString& text);
    // The text of the last request.
    QString requestedText() const { return m_text; }
    QQuickItem* item() const { return m_item; }
    // The picture for this text has arrived.
    bool isReady(const QString& text) const;
    // The picture when it is ready for this text; otherwise the text drawn
    // on a transparent pixmap of the item's size (whole pixels).
    QPixmap pixmap(const QString& text) const;

    // The text plainly, on a transparent pixmap of that size (or the text's).
    static QPixmap plainText(const QString& text, QSize size);

signals:
    void ready();

private:
    QPointer<QQuickItem> m_item;
    QSharedPointer<QQuickItemGrabResult> m_pending;
    QString m_text;
    QImage m_image;
    bool m_ready = false;
};
