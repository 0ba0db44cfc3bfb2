#pragma once
// The common ground of the skin's two drag sources (QmlFileDragZone,
// QmlDragZone): an invisible item that takes left presses, and once the
// pointer has travelled the start-drag distance hands the window system a
// drag with a picture of the skin's drag item; one drag per press.
//
// QtQuick paints only on its render loop, so the picture is grabbed when the
// press is accepted; a drag that starts before the grab has arrived goes
// without one. Tests build a zone's drag with buildDrag() and replace the
// blocking QDrag::exec with setDragRunner(). GUI thread only.

#include <QImage>
#include <QPointF>
#include <QPointer>
#include <QQuickItem>
#include <QSharedPointer>

#include <functional>

class QDrag;
class QMimeData;
class QQuickItemGrabResult;

class QmlDragZoneBase : public QQuickItem
{
    Q_OBJECT
    Q_PROPERTY(QQuickItem* dragItem READ dragItem WRITE setDragItem)
    Q_PROPERTY(bool allowDrag READ allowDrag WRITE setAllowDrag)

public:
    explicit QmlDragZoneBase(QQuickItem* parent = nullptr);
    ~QmlDragZoneBase() override;

    QQuickItem* dragItem() const { return m_dragItem; }
    void setDragItem(QQuickItem* item);
    bool allowDrag() const { return m_allowDrag; }
    void setAllowDrag(bool allow);

    // The drag a move would run now: data, picture and hot spot; the caller
    // owns it.
    QDrag* buildDrag();
    // The press position of the last accepted press (item coordinates).
    QPointF pressPosition() const { return m_pressPosition; }
    // The picture grabbed at the last accepted press has arrived.
    bool hasPicture() const { return !m_picture.isNull(); }

    // Runs every drag the zones start; null restores QDrag::exec (copy, move).
    using DragRunner = std::function<void(QDrag*)>;
    static void setDragRunner(DragRunner runner);

signals:
    // The picture asked for at a press has arrived.
    void pictureReady();

protected:
    // The drag's data.
    virtual QMimeData* createMimeData() const = 0;
    // Called at an accepted press before the drag item is grabbed.
    virtual void prepareDragItem(QQuickItem* /*item*/) {}

    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseUngrabEvent() override;

private:
    void requestPicture();

    QPointer<QQuickItem> m_dragItem;
    bool m_allowDrag = false;
    // A press that may still start this gesture's drag.
    bool m_armed = false;
    QPointF m_pressPosition;
    QSharedPointer<QQuickItemGrabResult> m_pending;
    QImage m_picture;
};
