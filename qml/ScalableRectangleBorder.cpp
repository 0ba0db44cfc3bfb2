/*
 * Holds the border's width and color and works out at each accepted write whether it is drawn.
 */
#include "qml/ScalableRectangleBorder.h"

#include <QtGlobal>

#include <cmath>

ScalableRectangleBorder::ScalableRectangleBorder(QObject* parent)
    : QObject(parent)
{
}

void ScalableRectangleBorder::setWidth(qreal width)
{
    if (!std::isfinite(width) || width < 0) {
        qWarning("ScalableRectangle: border.width %g refused", width);
        return;
    }
    // While invalid, even an unchanged value goes through, so writing width 1 turns the default
    // border on.
    if (width == m_width && m_valid)
        return;
    m_width = width;
    revalidate();
    emit changed();
}

void ScalableRectangleBorder::setColor(const QColor& color)
{
    if (color == m_color && m_valid)
        return;
    m_color = color;
    revalidate();
    emit changed();
}

void ScalableRectangleBorder::revalidate()
{
    // 0.5 rounds to 1 and draws; 0.4 does not. The upper limit keeps qRound() within int.
    m_valid = m_color.alpha() > 0 && m_width < 1e6 && qRound(m_width) >= 1;
}
