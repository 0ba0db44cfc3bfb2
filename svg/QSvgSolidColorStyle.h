#pragma once

// A paint server of one colour ("solidColor"), reached by fills and strokes
// through a paint reference.

#include "svg/QSvgStyleProperty.h"

#include <QColor>

namespace Zorlet {

class QSvgSolidColorStyle : public QSvgFillStyleProperty
{
public:
    explicit QSvgSolidColorStyle(const QColor& color = QColor()) : m_solidColor(color) {}

    Type type() const override { return SOLID_COLOR; }
    QBrush brush(QPainter*, QSvgPaintStates&) override { return QBrush(m_solidColor); }

    QColor qcolor() const { return m_solidColor; }
    void setColor(const QColor& color) { m_solidColor = color; }

private:
    QColor m_solidColor;
};

} // namespace Zorlet
