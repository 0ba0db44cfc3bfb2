#include "qml/QmlDragZoneBase.h"

#include <QDrag>
#include <QGuiApplication>
#include <QMimeData>
#include <QMouseEvent>
#include <QPixmap>
#include <QQuickItemGrabResult>
#include <QQuickRenderControl>
#include <QQuickWindow>
#include <QStyleHints>

namespace {

QmlDragZoneBase::DragRunner& dragRunner()
{
    static QmlDragZoneBase::DragRunner runner;
    return runner;
}

// Only a shown window renders, and grabToImage would wait for ever on any
// other; a QQuickWidget's scene lives in a window that is never shown itself.
bool isShown(QQuickWindow* window)
{
    if (!window)
        return false;
    if (QWindow* shownIn = QQuickRenderControl::renderWindowFor(window))
        return shownIn->isVisible();
    return window->isVisible();
}

} // namespace

QmlDragZoneBase::QmlDragZoneBase(QQuickItem* parent) : QQuickItem(parent)
{
    setAcceptedMouseButtons(Qt::LeftButton);
}

QmlDragZoneBase::~QmlDragZoneBase() = default;

void QmlDragZoneBase::setDragItem(QQuickItem* item)
{
    m_dragItem = item;
}

void QmlDragZoneBase::setAllowDrag(bool allow)
{
    m_allowDrag = allow;
}

void QmlDragZoneBase::setDragRunner(DragRunner runner)
{
    dragRunner() = std::move(runner);
}

void QmlDragZoneBase::mousePressEvent(QMouseEvent* event)
{
    // Taken either way, so the controls below never see a press meant for
    // the zone.
    event->accept();
    m_armed = false;
    if (!m_dragItem || !m_allowDrag)
        return;
    m_armed = true;
    m_pressPosition = event->localPos();
    prepareDragItem(m_dragItem);
    requestPicture();
}

void QmlDragZoneBase::mouseMoveEvent(QMouseEvent* event)
{
    event->accept();
    // One press, one drag: a press taken while dragging was not allowed has
    // no start point of its own (the deck may load while the button is
    // held), and the moves that follow a drag within the same gesture
    // belong to it, not to another.
    if (!m_armed || !m_allowDrag)
        return;
    if ((event->localPos() - m_pressPosition).manhattanLength() < QGuiApplication::styleHints()->startDragDistance())
        return;
    m_armed = false;
    // The drop can destroy the zone (a skin reloaded) while exec runs; the
    // drag, its child, goes with it then.
    QPointer<QDrag> drag = buildDrag();
    if (dragRunner())
        dragRunner()(drag);
    else
        drag->exec(Qt::CopyAction | Qt::MoveAction);
    delete drag.data();
}

void QmlDragZoneBase::mouseReleaseEvent(QMouseEvent* event)
{
    event->accept();
    m_armed = false;
}

void QmlDragZoneBase::mouseUngrabEvent()
{
    m_armed = false;
}

QDrag* QmlDragZoneBase::buildDrag()
{
    auto* drag = new QDrag(this);
    drag->setMimeData(createMimeData());
    if (!m_picture.isNull()) {
        QPixmap pixmap = QPixmap::fromImage(m_picture);
        drag->setPixmap(pixmap);
        const QSize logical = (QSizeF(pixmap.size()) / pixmap.devicePixelRatio()).toSize();
        drag->setHotSpot(QPoint(logical.width() / 2, logical.height()));
    }
    return drag;
}

void QmlDragZoneBase::requestPicture()
{
    if (m_pending)
        disconnect(m_pending.data(), nullptr, this, nullptr);
    m_pending.reset();
    m_picture = QImage();
    QQuickItem* item = m_dragItem;
    if (!item || item->width() < 1 || item->height() < 1 || !isShown(item->window()))
        return;
    m_pending = item->grabToImage(QSize(int(item->width()), int(item->height())));
    if (!m_pending)
        return;
    QQuickItemGrabResult* asked = m_pending.data();
    connect(asked, &QQuickItemGrabResult::ready, this, [this, asked] {
        if (m_pending.data() != asked)
            return;
        m_picture = asked->image();
        m_pending.reset();
        emit pictureReady();
    });
}
