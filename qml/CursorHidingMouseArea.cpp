/*
 * Left-drag handling in which the visible cursor gives way to a fixed reference point. A press
 * calls hideCursor(), which saves the cursor shape and press position and tries to move the
 * pointer to the screen centre. Each move is measured against m_reference, then the pointer is put
 * back so that it can't run into a screen edge. Release, lost grab, disabling, hiding, scene
 * removal and destruction all end in restoreCursor(), which m_hidden makes harmless to repeat.
 */
#include "qml/CursorHidingMouseArea.h"

#include "qml/PointerControl.h"

#include <QCursor>
#include <QGuiApplication>
#include <QMouseEvent>
#include <QQuickWindow>
#include <QScreen>
#include <QtQuick/private/qquickitem_p.h>

CursorHidingMouseArea::CursorHidingMouseArea(QQuickItem* parent) : DeclarativeMouseAndWheelArea(parent)
{
    setAcceptedButtons(Qt::LeftButton | Qt::RightButton);
    // Disabling the area mid-drag gives the cursor back at once.
    connect(this, &QQuickMouseArea::enabledChanged, this, [this] {
        if (!isAreaEnabled())
            restoreCursor();
    });
}

// Must happen here: once the base destructors run, virtual calls such as itemChange() no longer
// reach this class.
CursorHidingMouseArea::~CursorHidingMouseArea()
{
    restoreCursor();
}

void CursorHidingMouseArea::setAxis(const QString& axis)
{
    if (axis == QLatin1String("XAxis") || axis == QLatin1String("YAxis") || axis == QLatin1String("XYAxis"))
        m_axis = axis;
    else
        m_axis = QStringLiteral("XYAxis");
}

// Read only at a press, so switching it off during a drag lets that drag finish normally.
void CursorHidingMouseArea::setEnableMoveEvents(bool enable)
{
    if (enable == m_enableMoveEvents)
        return;
    m_enableMoveEvents = enable;
    emit enableMoveEventsChanged();
}

void CursorHidingMouseArea::mousePressEvent(QMouseEvent* event)
{
    if (!isAreaEnabled()) {
        QQuickMouseArea::mousePressEvent(event);
        return;
    }
    // True only when right is the sole button held; a right press added to a left drag takes the
    // path below.
    if (event->buttons() == Qt::RightButton) {
        emit learn();
        QQuickItem::mousePressEvent(event); // ignores it: the items below get the press
        return;
    }
    // A second button during a drag must not hide again, or the saved press position and cursor
    // would be overwritten.
    if (m_enableMoveEvents && !m_hidden)
        hideCursor(event->screenPos().toPoint());
    QQuickMouseArea::mousePressEvent(event);
    event->accept();
}

void CursorHidingMouseArea::mouseMoveEvent(QMouseEvent* event)
{
    const QPoint at = event->screenPos().toPoint();
    // Moving the pointer back to the pin can itself produce a move event; it arrives at
    // m_reference and is skipped here.
    if (isAreaEnabled() && m_hidden && at != m_reference) {
        const QPoint from = m_reference;
        if (m_relative) {
            m_reference = at;
        } else {
            PointerControl& pointer = PointerControl::instance();
            pointer.setPos(m_pinned);
            // The position is read back because the platform may refuse the move; from then on
            // each event becomes the next one's reference.
            if (pointer.pos() != m_pinned) {
                m_relative = true;
                m_reference = at;
            }
        }
        const float dx = float(at.x() - from.x());
        const float dy = float(from.y() - at.y());
        float value = 0.0f;
        if (m_axis == QLatin1String("XAxis"))
            value = dx;
        else if (m_axis == QLatin1String("YAxis"))
            value = dy;
        else
            value = dx + dy;
        // From pin (960, 540) to (970, 536), dx is 10 and dy is 4: "XAxis" reports 5, "YAxis" 2,
        // "XYAxis" 7. Opposite moves can cancel to 0, which emits nothing.
        const float distance = value * 0.5f;
        if (distance != 0.0f)
            emit moved(distance);
    }
    QQuickMouseArea::mouseMoveEvent(event);
}

void CursorHidingMouseArea::mouseReleaseEvent(QMouseEvent* event)
{
    // Also after the area was disabled mid-drag: the cursor never stays lost.
    restoreCursor();
    QQuickMouseArea::mouseReleaseEvent(event);
}

void CursorHidingMouseArea::mouseUngrabEvent()
{
    restoreCursor();
    QQuickMouseArea::mouseUngrabEvent();
}

void CursorHidingMouseArea::itemChange(ItemChange change, const ItemChangeData& value)
{
    if ((change == ItemVisibleHasChanged && !value.boolValue) || (change == ItemEnabledHasChanged && !value.boolValue)
        || (change == ItemSceneChange && !value.window))
        restoreCursor();
    DeclarativeMouseAndWheelArea::itemChange(change, value);
}

void CursorHidingMouseArea::hideCursor(QPoint pressPosition)
{
    QScreen* screen = window() ? window()->screen() : nullptr;
    if (!screen)
        screen = QGuiApplication::primaryScreen();
    if (!screen)
        return;
    // Remembers whether the item had its own cursor, so that restoring can unset it rather than
    // fix a default shape on the item.
    m_hadCursor = QQuickItemPrivate::get(this)->hasCursor;
    m_previousCursor = cursor();
    setCursor(QCursor(Qt::BlankCursor));
    const QRect geometry = screen->geometry();
    const QPoint centre(geometry.x() + geometry.width() / 2, geometry.y() + geometry.height() / 2);
    PointerControl& pointer = PointerControl::instance();
    pointer.setPos(centre);
    m_pinned = pointer.pos();
    m_relative = m_pinned != centre;
    m_reference = m_relative ? pressPosition : m_pinned;
    m_pressPosition = pressPosition;
    m_hidden = true;
}

void CursorHidingMouseArea::restoreCursor()
{
    if (!m_hidden)
        return;
    m_hidden = false;
    if (!m_relative)
        PointerControl::instance().setPos(m_pressPosition);
    if (m_hadCursor)
        setCursor(m_previousCursor);
    else
        unsetCursor();
}
