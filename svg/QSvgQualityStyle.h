#pragma once

// A colour-rendering hint. It changes nothing on the painter; it exists so
// that every style code has a class.

#include "svg/QSvgStyleProperty.h"

namespace Zorlet {

class QSvgQualityStyle : public QSvgStyleProperty
{
public:
    explicit QSvgQualityStyle(int colorRendering = 0) : m_colorRendering(colorRendering) {}
    void apply(QPainter*, const QSvgNode*, QSvgPaintStates&) override {}
    void revert(QPainter*, QSvgPaintStates&) override {}
    Type type() const override { return QUALITY; }
    int colorRendering() const { return m_colorRendering; }

private:
    int m_colorRendering;
};

} // namespace Zorlet
