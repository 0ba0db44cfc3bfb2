/*
 * Draws nothing; a draw call only logs a warning.
 */
#include "svg/QSvgAnimation.h"

#include <QtDebug>

namespace Zorlet {

void QSvgAnimation::draw(QPainter*, QSvgPaintStates&)
{
    qWarning("<animation> no implemented");
}

} // namespace Zorlet
