/*
 * Reads and moves the pointer through QCursor, in global screen coordinates, unless install() has
 * put another control in front of the built-in one.
 */
#include "qml/PointerControl.h"

#include <QCursor>

namespace {

PointerControl* installed = nullptr;

} // namespace

PointerControl::~PointerControl() = default;

QPoint PointerControl::pos() const
{
    return QCursor::pos();
}

void PointerControl::setPos(QPoint globalPosition)
{
    QCursor::setPos(globalPosition);
}

PointerControl& PointerControl::instance()
{
    static PointerControl builtIn;
    return installed ? *installed : builtIn;
}

void PointerControl::install(PointerControl* control)
{
    installed = control;
}
