#include "qml/DeclarativeMouseAndWheelArea.h"

#include <QWheelEvent>

DeclarativeMouseAndWheelArea::DeclarativeMouseAndWheelArea(QQuickItem* parent) : QQuickMouseArea(parent) {}

bool DeclarativeMouseAndWheelArea::isAreaEnabled() const
{
    return QQuickMouseArea::isEnabled() && QQuickItem::isEnabled();
}

void DeclarativeMouseAndWheelArea::wheelEvent(QWheelEvent* event)
{
    // A disabled area still keeps the wheel: the knob under it must not
    // scroll what lies beneath.
    event->accept();
    if (!isAreaEnabled())
        return;
    const QPoint angle = event->angleDelta();
    emit wheel(angle.y() != 0 ? angle.y() : angle.x(), event->modifiers());
}
